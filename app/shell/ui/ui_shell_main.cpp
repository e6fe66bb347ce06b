// The program as the UI tests run it: the real start-up, set-up hook, framework, bridge and tray,
// with a test page and a dispatcher of the tests' own (a sync echo, a task answered from another
// thread through the main loop, core events sent through the real event sink). Lines on standard
// input let a test act as the window manager or read the shell's state:
//   close          ask the main window to close, as its close button does; CLOSED once handled
//   state          print one line "STATE {json}"
#include <gio/gio.h>
#include <glib-unix.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tressavo/app/platform/main_loop.hpp"
#include "tressavo/app/platform/shell_state.hpp"
#include "tressavo/app/shell/event_bridge.hpp"
#include "tressavo/app/shell/interim_commands.hpp"
#include "tressavo/app/shell/start.hpp"

namespace tressavo::app::shell::embedded {
std::span<const platform::WebFile> uipage_files();
std::string_view uipage_policy();
std::span<const platform::WebFile> tray_files();
}  // namespace tressavo::app::shell::embedded

namespace {

using namespace tressavo::app;
namespace front = tressavo::core::front;
using nlohmann::json;

struct Record {
  std::mutex mutex;
  std::vector<std::string> commands;
  std::vector<std::string> links;
  std::vector<std::string> notes;
  std::vector<std::uint32_t> launcher_badges;
};
Record record;
platform::App* the_app = nullptr;
json state_json();

class TestDispatch final : public platform::CommandDispatch {
 public:
  bool call(platform::IpcRequest& request) override {
    {
      std::lock_guard lock(record.mutex);
      record.commands.push_back(request.command);
    }
    if (marks_->call(request)) return true;
    const json payload = json::parse(request.payload, nullptr, false);
    if (request.command == "test_echo") {
      request.reply->resolve(payload.dump());
      return true;
    }
    if (request.command == "test_state") {
      request.reply->resolve(state_json().dump());
      return true;
    }
    if (request.command == "test_fail") {
      request.reply->reject(json{{"code", "INTERNAL"}, {"message", "asked to fail"}}.dump());
      return true;
    }
    if (request.command == "test_task") {
      // The answer is made on another thread and handed back through the main loop, as the
      // command layer's pool tasks do.
      std::thread([reply = std::move(request.reply), payload,
                   caller = std::this_thread::get_id()]() mutable {
        json answer{{"echo", payload}, {"fromOtherThread", std::this_thread::get_id() != caller}};
        platform::post_to_main([reply = std::shared_ptr<platform::IpcReply>(std::move(reply)),
                                text = answer.dump()] { reply->resolve(text); });
      }).detach();
      return true;
    }
    if (request.command == "test_emit") {
      // Core events arrive from the core's threads: emit from one.
      front::Event event;
      event.kind = front::event_kind_from_text(payload.value("type", ""))
                       .value_or(front::EventKind::SidebarChanged);
      event.json = payload.value("json", "");
      if (payload.contains("mentions")) event.badge = payload["mentions"].get<std::uint32_t>();
      if (payload.contains("note")) {
        front::Notification note;
        note.body = payload["note"].get<std::string>();
        event.notification = note;
      }
      auto sink = std::make_shared<shell::ShellEventSink>(*request.app);
      std::thread([sink, event] { sink->on_event(event); }).join();
      request.reply->resolve("null");
      return true;
    }
    return false;
  }

 private:
  std::shared_ptr<platform::CommandDispatch> marks_ = shell::start_marks_dispatch();
};

void print_state() {
  if (!the_app) return;
  std::printf("STATE %s\n", state_json().dump().c_str());
  std::fflush(stdout);
}

json state_json() {
  auto& shell = the_app->state<platform::Shell>();
  json state;
  auto* main = the_app->window("main");
  state["visible"] = main && main->visible();
  state["badge"] = shell.badge;
  {
    std::lock_guard lock(shell.tray_mutex);
    state["tooltip"] = shell.tray ? shell.tray->tooltip() : "";
  }
  {
    std::lock_guard lock(record.mutex);
    state["commands"] = record.commands;
    state["links"] = record.links;
    state["notes"] = record.notes;
    state["launcherBadges"] = record.launcher_badges;
  }
  return state;
}

gboolean on_stdin(gint fd, GIOCondition condition, gpointer) {
  static std::string buffer;
  char chunk[512];
  const ssize_t n = (condition & G_IO_IN) ? read(fd, chunk, sizeof chunk) : 0;
  if (n <= 0) return G_SOURCE_REMOVE;
  buffer.append(chunk, static_cast<std::size_t>(n));
  for (auto nl = buffer.find('\n'); nl != std::string::npos; nl = buffer.find('\n')) {
    const std::string line = buffer.substr(0, nl);
    buffer.erase(0, nl + 1);
    if (line == "close") {
      if (auto* w = the_app ? the_app->window("main") : nullptr) w->request_close();
      // GTK delivers the close from an idle of default priority: CLOSED follows once it has run,
      // so a test's next look at the window sees it handled.
      g_idle_add_full(
          G_PRIORITY_LOW,
          +[](gpointer) -> gboolean {
            std::printf("CLOSED\n");
            std::fflush(stdout);
            return G_SOURCE_REMOVE;
          },
          nullptr, nullptr);
    } else if (line == "state") {
      print_state();
    }
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  const auto started = std::chrono::steady_clock::now();
  shell::RunOptions options;
  std::vector<std::uint8_t> tray_override;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.starts_with("--tray-icon=")) {
      std::ifstream in(a.substr(12), std::ios::binary);
      tray_override.assign(std::istreambuf_iterator<char>(in), {});
    } else {
      options.args.push_back(a);
    }
  }
  options.allow_automation = true;
  if (const char* c = std::getenv("TRESSAVO_PAGE_CONSOLE")) options.page_console = std::string_view(c) == "1";
  options.dispatch = std::make_shared<TestDispatch>();
  options.files = shell::embedded::uipage_files();
  options.policy = shell::embedded::uipage_policy();
  for (const auto& f : shell::embedded::tray_files()) {
    if (f.path == "tray.png") options.tray_png = f.bytes;
  }
  if (!tray_override.empty() || argc > 1) {
    for (int i = 1; i < argc; ++i) {
      if (std::string(argv[i]).starts_with("--tray-icon=")) options.tray_png = tray_override;
    }
  }
  options.extend = [](platform::Builder& builder) {
    builder.setup([](platform::App& app) -> tressavo::common::Result<void, std::string> {
      the_app = &app;
      shell::DesktopActions actions;
      actions.notify = [](platform::App&, const shell::Note& note) {
        std::lock_guard lock(record.mutex);
        record.notes.push_back(note.body);
      };
      actions.launcher_badge = [](platform::App&, std::uint32_t count) {
        std::lock_guard lock(record.mutex);
        record.launcher_badges.push_back(count);
      };
      app.manage(std::make_shared<shell::DesktopActions>(std::move(actions)));
      g_unix_fd_add(0, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_stdin, nullptr);
      return {};
    });
    builder.on_external_link([](platform::App&, std::string_view url) {
      std::lock_guard lock(record.mutex);
      record.links.emplace_back(url);
    });
  };
  return shell::run(started, std::move(options));
}
