// shell_set_launch_at_login through the dispatcher and the program's body: the autostart file is
// written and flushed on the pool, never inside the main thread's call, and the answer (null, or
// INTERNAL with the file's error) reaches the page only from the main loop.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "states_only_app.hpp"
#include "tressavo/app/commands/dispatcher.hpp"
#include "tressavo/app/shell/command_bodies.hpp"
#include "tressavo/testing/temp_dir.hpp"

namespace tressavo::app::shell {
namespace launch_at_login_test {
namespace {

namespace fs = std::filesystem;

class Queue final : public commands::Executor {
 public:
  void post(std::move_only_function<void()> work) override { jobs_.push_back(std::move(work)); }
  bool empty() const { return jobs_.empty(); }
  void run_all() {
    while (!jobs_.empty()) {
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      job();
    }
  }

 private:
  std::deque<std::move_only_function<void()>> jobs_;
};

struct Answer {
  std::optional<std::string> resolved, rejected;
  bool given() const { return resolved || rejected; }
};

class KeptReply final : public platform::IpcReply {
 public:
  explicit KeptReply(Answer& a) : answer_(a) {}
  void resolve(std::string json) override { answer_.resolved = std::move(json); }
  void reject(std::string json) override { answer_.rejected = std::move(json); }

 private:
  Answer& answer_;
};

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
  Answer& send(const std::string& payload) {
    answers.emplace_back();
    platform::IpcRequest request{"shell_set_launch_at_login", payload,
                                 std::make_unique<KeptReply>(answers.back()), &app};
    EXPECT_TRUE(handler.call(request, {"app://main/index.html", true}));
    EXPECT_FALSE(answers.back().given()) << "answered inside the main thread's call";
    return answers.back();
  }

  // The pool's part, then the main loop's: the answer only comes with the latter.
  void settle(const Answer& a) {
    EXPECT_TRUE(main.empty());
    pool.run_all();
    EXPECT_FALSE(a.given()) << "answered on the pool";
    main.run_all();
    EXPECT_TRUE(a.given());
  }

  fs::path entry() const { return tmp.path() / "config" / "autostart" / "org.velmora.tressavo.desktop"; }

  tressavo::testing::TempDir tmp;
  ScopedEnv data_, config_;
  test_support::StatesOnlyApp app;
  HeldCore held;
  ShellBodies bodies{held};
  Queue main, pool;
  commands::InvokeHandler handler;
  std::deque<Answer> answers;
};

TEST_F(LaunchAtLoginCommand, WritesTheEntryOnThePoolReadsBackAndRemovesIt) {
  Answer& on = send(R"({"enabled":true})");
  EXPECT_FALSE(fs::exists(entry())) << "written inside the main thread's call";
  settle(on);
  EXPECT_EQ(on.resolved, "null");
  const std::string text = file_text(entry());
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\n")) << text;
  // The program itself, started with no arguments.
  const std::string self = fs::canonical("/proc/self/exe").string();
  EXPECT_NE(text.find("\nExec=\"" + self + "\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nX-GNOME-Autostart-enabled=true\n"), std::string::npos) << text;

  Answer& off = send(R"({"enabled":false})");
  EXPECT_TRUE(fs::exists(entry()));
  settle(off);
  EXPECT_EQ(off.resolved, "null");
  EXPECT_FALSE(fs::exists(entry()));

  // Turning off what is off is no error.
  Answer& again = send(R"({"enabled":false})");
  settle(again);
  EXPECT_EQ(again.resolved, "null");
}

TEST_F(LaunchAtLoginCommand, AFolderThatCannotBeWrittenAnswersTheError) {
  // The autostart folder's place is taken by a file (the test runs as root, so modes would not
  // stop it).
  fs::create_directories(tmp.path() / "config");
  std::ofstream(tmp.path() / "config" / "autostart") << "not a folder";
  Answer& a = send(R"({"enabled":true})");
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
    Answer& a = send(payload);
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
