/*
 * Takes the program from its options to an exit code. run installs the logger first so that later
 * steps can log, filters the arguments, and fills a Builder with the shared states, the setup_app
 * hook and the event handlers. context_on_big_stack then assembles the application context on a
 * separate thread, and the application built from it runs its loop. A failed build is logged and
 * gives 1.
 */
#include "tressavo/app/shell/start.hpp"

#include <pthread.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tressavo/app/platform/shell_state.hpp"
#include "tressavo/app/shell/shell_handlers.hpp"
#include "tressavo/app/shell/shell_texts.hpp"
#include "tressavo/common/log.hpp"
#include "tressavo/common/log_spdlog.hpp"

namespace tressavo::app::shell {

using platform::BenchMode;

namespace {

constexpr std::string_view kAppId = "com.velmora.Tressavo";

void install_logger(BenchMode bench) {
  if (spdlog::get("tressavo")) return;  // one is installed already: keep it
  auto logger = std::make_shared<spdlog::logger>("tressavo",
                                                 std::make_shared<spdlog::sinks::stderr_sink_mt>());
  // The set-up timings are debug messages, so with this logger they appear in a bench run and not
  // in a normal one.
  logger->set_level(bench == BenchMode::off ? spdlog::level::info : spdlog::level::debug);
  spdlog::register_logger(logger);
  spdlog::set_default_logger(logger);
  common::install_spdlog_sink();
}

// Carries the inputs and the result through the single void pointer of pthread_create. It lives on
// the starter's stack, which holds because the starter joins the thread before it returns.
struct ContextJob {
  const RunOptions* options;
  bool automation;
  platform::AppContext context;
};

void* build_context(void* p) {
  auto* job = static_cast<ContextJob*>(p);
  platform::AppContext& ctx = job->context;
  ctx.product_name = std::string(kProductName);
  ctx.app_id = std::string(kAppId);
  ctx.policy = std::string(job->options->policy);
  ctx.files.assign(job->options->files.begin(), job->options->files.end());
  ctx.automation = job->automation;
  ctx.inspector = job->options->inspector;
  ctx.console_to_stdout = job->options->page_console;
  return nullptr;
}

// The context holds the whole embedded page's table; it is assembled on a stack of its own.
platform::AppContext context_on_big_stack(const RunOptions& options, bool automation) {
  ContextJob job{&options, automation, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, build_context, &job);
  // The attributes matter only during creation, so they are released before the result is checked,
  // on success and failure alike.
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // pthread_create returns its error code and does not set errno, hence strerror(rc).
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::fflush(stderr);
    std::abort();
  }
  // The thread writes to job.context until it ends, so the context may be moved out only after the
  // join.
  pthread_join(thread, nullptr);
  return std::move(job.context);
}

}  // namespace

int run(std::chrono::steady_clock::time_point started, RunOptions options) {
  const BenchMode bench = platform::bench_mode_from(std::getenv("TRESSAVO_BENCH"));
  install_logger(bench);
  common::log_debug("run",
                    {{"ms", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - started)
                                               .count())}});

  bool automation = false;
  std::vector<std::string> args;
  for (auto& a : options.args) {
    // The switch is taken out only where it is allowed. {"--automation", "x"} becomes {"x"} with
    // automation on, or stays whole with automation off and reaches the application as an ordinary
    // argument.
    if (a == "--automation" && options.allow_automation) {
      automation = true;
    } else {
      args.push_back(a);
    }
  }

  platform::Builder builder;
  for (auto& f : options.facilities) builder.plugin(std::move(f));
  // Both states must be in place before the hooks run: setup_app and the handlers fetch them with
  // app.state.
  builder.manage(std::make_shared<Core>());
  builder.manage(std::make_shared<platform::Shell>(started, bench));
  SetupOptions setup;
  setup.server_url_override = options.server_url_override;
  setup.data_dir_override = options.data_dir_override;
  setup.started = started;
  setup.bench = bench;
  setup.start_core = options.start_core;
  setup.nameservers = options.nameservers;
  setup.tray_png = options.tray_png;
  builder.setup([setup](platform::App& app) { return setup_app(app, setup); });
  builder.on_menu_event(on_app_menu_event);
  builder.on_menu_event(on_tray_menu_event);
  builder.on_page_load(
      [started](platform::Window&, platform::PageLoadEvent e) { on_page_load(started, e); });
  builder.on_window_event(on_window_event);
  builder.invoke_handler(options.dispatch);
  builder.args(std::move(args));
  // The last point at which the builder can be changed, after the shell's own registrations; the
  // build below consumes it.
  if (options.extend) options.extend(builder);

  auto context = context_on_big_stack(options, automation);
  auto app = std::move(builder).build(std::move(context));
  if (!app) {
    common::log_error("velmora Tressavo could not start", {{"error", app.error()}});
    return 1;
  }
  return (*app)->run();
}

}  // namespace tressavo::app::shell
