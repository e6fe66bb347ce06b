// shell_set_launch_at_login through the dispatcher and the program's body: the autostart file is
// written and flushed on the pool, never inside the main thread's call, and the answer (null, or
// INTERNAL with the file's error) reaches the page only from the main loop.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../../commands/tests/dispatch_fixture.hpp"
#include "states_only_app.hpp"
#include "tressavo/app/commands/dispatcher.hpp"
#include "tressavo/app/shell/command_bodies.hpp"
#include "tressavo/testing/temp_dir.hpp"

namespace tressavo::app::shell {
namespace launch_at_login_test {
namespace {

namespace fs = std::filesystem;
using commands::testing::QueueExecutor;
using commands::testing::RecordingReply;
using Answer = commands::testing::ReplyState;

// The XDG folders of the test, put back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::string file_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class LaunchAtLoginCommand : public ::testing::Test {
 protected:
  LaunchAtLoginCommand()
      : data_("XDG_DATA_HOME", (tmp.path() / "data").string()),
        config_("XDG_CONFIG_HOME", (tmp.path() / "config").string()),
        handler(bodies, held, main, pool, {}) {
    app.edit_context().app_id = "org.velmora.tressavo";
  }

  // The page's call as the main thread makes it: nothing may be answered inside it.
  const Answer& send(const std::string& payload) {
    auto answer = std::make_shared<Answer>();
    platform::IpcRequest request{"shell_set_launch_at_login", payload,
                                 std::make_unique<RecordingReply>(answer, pool), &app};
    EXPECT_TRUE(handler.call(request, {"app://main/index.html", true}));
    EXPECT_EQ(answer->answers, 0) << "answered inside the main thread's call";
    return *answers.emplace_back(std::move(answer));
  }

  // The pool's part, then the main loop's: the one answer only comes with the latter.
  void settle(const Answer& a) {
    EXPECT_TRUE(main.empty());
    pool.run_all();
    EXPECT_EQ(a.answers, 0) << "answered on the pool";
    main.run_all();
    EXPECT_EQ(a.answers, 1);
    EXPECT_TRUE(a.answered_on_main);
  }

  fs::path entry() const { return tmp.path() / "config" / "autostart" / "org.velmora.tressavo.desktop"; }

  tressavo::testing::TempDir tmp;
  ScopedEnv data_, config_;
  test_support::StatesOnlyApp app;
  HeldCore held;
  ShellBodies bodies{held};
  QueueExecutor main, pool;
  commands::InvokeHandler handler;
  std::vector<std::shared_ptr<Answer>> answers;
};

TEST_F(LaunchAtLoginCommand, WritesTheEntryOnThePoolReadsBackAndRemovesIt) {
  const Answer& on = send(R"({"enabled":true})");
  EXPECT_FALSE(fs::exists(entry())) << "written inside the main thread's call";
  settle(on);
  EXPECT_EQ(on.resolved, "null");
  const std::string text = file_text(entry());
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\n")) << text;
  // The program itself, started with no arguments.
  const std::string self = fs::canonical("/proc/self/exe").string();
  EXPECT_NE(text.find("\nExec=\"" + self + "\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nX-GNOME-Autostart-enabled=true\n"), std::string::npos) << text;

  const Answer& off = send(R"({"enabled":false})");
  EXPECT_TRUE(fs::exists(entry()));
  settle(off);
  EXPECT_EQ(off.resolved, "null");
  EXPECT_FALSE(fs::exists(entry()));

  // Turning off what is off is no error.
  const Answer& again = send(R"({"enabled":false})");
  settle(again);
  EXPECT_EQ(again.resolved, "null");
}

TEST_F(LaunchAtLoginCommand, AFolderThatCannotBeWrittenAnswersTheError) {
  // The autostart folder's place is taken by a file (the test runs as root, so modes would not
  // stop it).
  fs::create_directories(tmp.path() / "config");
  std::ofstream(tmp.path() / "config" / "autostart") << "not a folder";
  const Answer& a = send(R"({"enabled":true})");
  settle(a);
  ASSERT_FALSE(a.resolved) << *a.resolved;
  ASSERT_TRUE(a.rejected);
  EXPECT_TRUE(a.rejected->starts_with(R"({"code":"INTERNAL","message":")")) << *a.rejected;
  EXPECT_NE(a.rejected->find("autostart"), std::string::npos) << *a.rejected;
  EXPECT_EQ(a.rejected->find("reason"), std::string::npos) << *a.rejected;
  EXPECT_TRUE(fs::is_regular_file(tmp.path() / "config" / "autostart"));
}

TEST_F(LaunchAtLoginCommand, AnArgumentThatIsNoBooleanChangesNothing) {
  for (const char* payload : {R"({"enabled":"yes"})", R"({})", R"({"enabled":null})"}) {
    SCOPED_TRACE(payload);
    const Answer& a = send(payload);
    settle(a);
    ASSERT_TRUE(a.rejected);
    EXPECT_TRUE(a.rejected->starts_with(
        "\"invalid args `enabled` for command `shell_set_launch_at_login`"))
        << *a.rejected;
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_FALSE(fs::exists(tmp.path() / "config" / "autostart"));
  }
}

}  // namespace
}  // namespace launch_at_login_test
}  // namespace tressavo::app::shell
