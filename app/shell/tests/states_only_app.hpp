#pragma once
// The application as the command bodies see it in tests: its registered states (the core holder
// above all) and nothing else, no window and no main loop.
#include <functional>
#include <map>
#include <memory>
#include <typeindex>

#include "tressavo/app/platform/app.hpp"

namespace tressavo::app::shell::test_support {

class StatesOnlyApp final : public platform::App {
 public:
  // With `run_posted`, work posted to the main loop runs at once on the poster's thread; else it
  // is refused, as by a loop that has ended.
  explicit StatesOnlyApp(bool run_posted = false) : run_posted_(run_posted) {}

  const platform::AppContext& context() const override { return context_; }
  platform::AppContext& edit_context() { return context_; }
  std::span<const std::string> launch_args() const override { return {}; }
  common::Result<platform::Window*, std::string> create_window(
      const platform::WindowOptions&) override {
    return std::unexpected(std::string("no windows here"));
  }
  platform::Window* window(std::string_view) override { return nullptr; }
  void emit_to(std::string_view, std::string_view, std::string_view) override {}
  void emit_all(std::string_view, std::string_view) override {}
  void menu_event(std::string_view) override {}
  void exit(int) override {}
  bool post(std::function<void()> job) override {
    if (!run_posted_) return false;
    job();
    return true;
  }
  bool on_main_thread() const override { return true; }
  int run() override { return 0; }

 protected:
  bool manage_erased(std::type_index type, std::shared_ptr<void> value) override {
    return states_.emplace(type, std::move(value)).second;
  }
  void* state_erased(std::type_index type) override { return states_.at(type).get(); }
  void* try_state_erased(std::type_index type) override {
    auto it = states_.find(type);
    return it == states_.end() ? nullptr : it->second.get();
  }

 private:
  bool run_posted_;
  platform::AppContext context_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace tressavo::app::shell::test_support
