#pragma once
// The small application framework the desktop program is written on: a builder that collects
// facilities, registered states and hooks; the application it builds owns the GTK main loop, the
// labelled windows with their web views and the IPC transport. Everything here runs on GTK's main
// thread except `App::post`, which any thread may call to get work onto it.

#include "tressavo/common/result.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "tressavo/app/platform/ipc.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace tressavo::app::platform {

// One file the app scheme serves; the bytes live in the program image.
struct WebFile {
  std::string_view path;  // "index.html", "assets/app.js" (no leading slash)
  std::span<const std::uint8_t> bytes;
};

// What the program is built with: fixed when the program is built, assembled once at start.
struct AppContext {
  std::string product_name;  // the window title and the tray's title
  std::string app_id;        // reverse-domain id: D-Bus name, data folder
  std::string policy;        // the whole Content-Security-Policy header value
  std::vector<WebFile> files;
  bool automation = false;  // let WebKitWebDriver drive the window (test builds only)
  bool inspector = false;   // the web inspector (never in release builds)
  bool console_to_stdout = false;
};

enum class WindowEventKind { close_requested, focused, unfocused };

struct WindowEvent {
  WindowEventKind kind;
  bool prevent_default = false;  // a handler that keeps the window sets it
};

enum class PageLoadEvent { started, finished };

struct WindowOptions {
  std::string label;
  std::string url = "index.html";  // a path of the embedded files, with its query
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool visible = true;
};

class App;

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  // Unminimise, show and give focus.
  virtual void focus() = 0;
  virtual bool visible() const = 0;
  // Asks to close as the window manager's close button does (the window-event handler decides).
  virtual void request_close() = 0;
  // Runs the page's dispatcher `window.tressavoDispatch(name, payload)`; payload is a JSON value's
  // text. Only a page of the app scheme hears it.
  virtual void emit(std::string_view name, std::string_view payload_json) = 0;
  virtual GtkWindow* gtk_window() = 0;
  virtual WebKitWebView* web_view() = 0;
};

// A facility (single instance, notifications, launch at login, ...) is initialised when the
// application is built, in the order it was registered.
class Facility {
 public:
  virtual ~Facility() = default;
  virtual std::string_view name() const = 0;
  virtual common::Result<void, std::string> init(App& app) = 0;
};

using SetupHook = std::function<common::Result<void, std::string>(App&)>;
using WindowEventHandler = std::function<void(Window&, WindowEvent&)>;
using PageLoadHandler = std::function<void(Window&, PageLoadEvent)>;
using MenuEventHandler = std::function<void(App&, std::string_view id)>;
// A later launch forwarded by the single-instance facility: its arguments and working directory.
using SecondInstanceHandler =
    std::function<void(App&, std::vector<std::string> args, std::string cwd)>;
// A navigation the web view refused because it leaves the app scheme (a link, window.open).
using ExternalLinkHandler = std::function<void(App&, std::string_view url)>;

// The application handle every hook and handler receives.
class App {
 public:
  virtual ~App() = default;

  // Registered states: one value per type, registered before use; the first registration stays.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return manage_erased(typeid(T), std::move(value));
  }
  // A state that was never registered is a programming error: the process stops.
  template <class T>
  T& state() {
    return *static_cast<T*>(state_erased(typeid(T)));
  }
  template <class T>
  T* try_state() {
    return static_cast<T*>(try_state_erased(typeid(T)));
  }

  virtual const AppContext& context() const = 0;
  virtual std::span<const std::string> launch_args() const = 0;

  // Creates a window with a web view showing `options.url` from the app scheme. Only the first
  // window labelled "main" gets the IPC transport.
  virtual common::Result<Window*, std::string> create_window(const WindowOptions& options) = 0;
  virtual Window* window(std::string_view label) = 0;
  // Emits to every window labelled `label`.
  virtual void emit_to(std::string_view label, std::string_view name,
                       std::string_view payload_json) = 0;
  virtual void emit_all(std::string_view name, std::string_view payload_json) = 0;

  // Delivers a menu click to the application-wide menu handlers (tray and app menus).
  virtual void menu_event(std::string_view id) = 0;

  // Ends the main loop; `run` returns `code`.
  virtual void exit(int code) = 0;

  // Any thread: queues `job` on the main loop. False when the loop has ended (the job is dropped).
  virtual bool post(std::function<void()> job) = 0;
  virtual bool on_main_thread() const = 0;

  // Runs the main loop until `exit`; the set-up hook runs first, on the loop, before any window
  // exists. A failed set-up hook ends the process with the failure on standard error.
  virtual int run() = 0;

 protected:
  virtual bool manage_erased(std::type_index type, std::shared_ptr<void> value) = 0;
  virtual void* state_erased(std::type_index type) = 0;
  virtual void* try_state_erased(std::type_index type) = 0;
};

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  Builder& plugin(std::unique_ptr<Facility> facility);
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    states_.emplace_back(typeid(T), std::move(value));
    return *this;
  }
  Builder& setup(SetupHook hook);
  Builder& on_window_event(WindowEventHandler handler);
  Builder& on_page_load(PageLoadHandler handler);
  Builder& on_menu_event(MenuEventHandler handler);
  Builder& on_second_instance(SecondInstanceHandler handler);
  Builder& on_external_link(ExternalLinkHandler handler);
  Builder& invoke_handler(std::shared_ptr<CommandDispatch> dispatch);
  // The process arguments (argv without the program name).
  Builder& args(std::vector<std::string> args);

  // Creates the GTK application and initialises the facilities in registration order.
  common::Result<std::unique_ptr<App>, std::string> build(AppContext context) &&;

  struct Hooks;  // what the built application keeps

 private:
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> states_;
  std::unique_ptr<Hooks> hooks_;
};

// The text a request for an unknown command is answered with.
std::string unknown_command_text(std::string_view command);

}  // namespace tressavo::app::platform
