#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "tressavo/app/links/deep_link_router.hpp"
#include "tressavo/app/platform/second_launch.hpp"

pid_t launch_second_instance(const std::vector<std::string>& args, const char* cwd,
                             const char* app_id);
int wait_pumping_main_loop(pid_t pid);

namespace {

using namespace tressavo::app::platform;
using namespace tressavo::app::links;

constexpr const char* second_launch_app_id = "org.velmora.tressavo.secondlaunchtest";

// What the first process saw.
struct FirstInstance {
  PendingGuestLink pending;
  std::vector<CommandLine> command_lines;
  std::vector<std::string> sign_ins;
  int focused = 0;
  DeepLinkRouter router{{[this](std::string link) { return pending.replace(std::move(link)); },
                         [this] { ++focused; }, [] {}, [] { return true; },
                         [this](std::string link) { sign_ins.push_back(std::move(link)); }}};
};

gint on_command_line(GApplication*, GApplicationCommandLine* line, gpointer data) {
  auto* first = static_cast<FirstInstance*>(data);
  CommandLine read = read_command_line(line);
  if (read.remote) first->router.on_second_instance(read.arguments, read.working_dir);
  first->command_lines.push_back(std::move(read));
  return 0;
}

TEST(SecondLaunch, ArgumentsReachTheFirstProcessWhichCompletesTheSignInOnce) {
  FirstInstance first;
  GApplication* app = g_application_new(second_launch_app_id, G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(app, "command-line", G_CALLBACK(on_command_line), &first);
  GError* error = nullptr;
  ASSERT_TRUE(g_application_register(app, nullptr, &error)) << (error ? error->message : "");
  ASSERT_FALSE(g_application_get_is_remote(app));

  const std::string redirect = "org.velmora.tressavo:/oauth?code=c1&state=s1";
  // The same redirect by two launches (the browser hands it over, the user clicks again).
  for (int launch = 0; launch < 2; ++launch) {
    const pid_t pid = launch_second_instance({redirect}, "/tmp", second_launch_app_id);
    EXPECT_EQ(wait_pumping_main_loop(pid), 0);
  }
  ASSERT_EQ(first.command_lines.size(), 2u);
  EXPECT_TRUE(first.command_lines[0].remote);
  EXPECT_EQ(first.command_lines[0].working_dir, "/tmp");
  ASSERT_EQ(first.command_lines[0].arguments.size(), 2u);
  EXPECT_EQ(first.command_lines[0].arguments[1], redirect);
  EXPECT_EQ(first.sign_ins, std::vector<std::string>{redirect});
  // Each launch brings the window forward, and so does the sign-in it resumes.
  EXPECT_EQ(first.focused, 3);
  g_object_unref(app);
}

}  // namespace

// Starts this test program again as a second launch of `app_id` and returns its pid.
pid_t launch_second_instance(const std::vector<std::string>& args, const char* cwd,
                             const char* app_id) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(cwd) != 0) ::_exit(90);
    ::setenv("TRESSAVO_TEST_SECOND_LAUNCH", app_id, 1);
    std::vector<char*> argv;
    std::string self = "/proc/self/exe";
    argv.push_back(self.data());
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv("/proc/self/exe", argv.data());
    ::_exit(91);
  }
  return pid;
}

// The process's exit code, running the first instance's main context meanwhile (the command
// line arrives there); -1 when it did not end within a generous bound.
int wait_pumping_main_loop(pid_t pid) {
  int status = -1;
  for (int i = 0; i < 60000; ++i) {
    g_main_context_iteration(nullptr, FALSE);
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    g_usleep(500);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

// The second launch: the same application id, so GApplication hands the command line to the
// first process and returns its exit status.
int run_second_launch_if_asked(int argc, char** argv) {
  const char* app_id = std::getenv("TRESSAVO_TEST_SECOND_LAUNCH");
  if (!app_id) return -1;
  GApplication* app = g_application_new(app_id, G_APPLICATION_HANDLES_COMMAND_LINE);
  // Had it become the first instance itself, it would have no command-line handler: GLib then
  // answers 1, and the first process would see no command line.
  const int status = g_application_run(app, argc, argv);
  g_object_unref(app);
  return status;
}
