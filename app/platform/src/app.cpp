/*
 * Runs a desktop program whose interface is a web page embedded in the binary: GTK windows hold
 * WebKit views, and GApplication supplies the main loop and the single-instance rule. Builder
 * collects handlers and state, and build hands them to an AppImpl, which creates the GTK
 * application and web context. run then enters the loop, whose startup signal calls the setup
 * hooks. A page request travels from on_message through CommandDispatch and comes back through a
 * ScriptReply, while events go the other way through emit. Build, run and window work belong to
 * one thread; others reach it through post_to_main.
 */
#include "tressavo/app/platform/app.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

#include "bridge_scripts.hpp"
#include "tressavo/app/platform/app_scheme.hpp"
#include "tressavo/app/platform/main_loop.hpp"
#include "tressavo/app/platform/own_environment.hpp"
#include "tressavo/common/log.hpp"

namespace tressavo::app::platform {

// Filled by the Builder methods and then moved whole into AppImpl, which keeps it for the life of
// the program. The order inside each vector is the order of the calls.
struct Builder::Hooks {
  std::vector<std::unique_ptr<Facility>> facilities;
  std::vector<SetupHook> setup;
  std::vector<WindowEventHandler> window_event;
  std::vector<PageLoadHandler> page_load;
  std::vector<MenuEventHandler> menu_event;
  std::vector<SecondInstanceHandler> second_instance;
  std::vector<ExternalLinkHandler> external_link;
  std::shared_ptr<CommandDispatch> dispatch;
  // Must stay in place while the loop runs, because run hands GLib raw pointers into these
  // strings.
  std::vector<std::string> args;
};

// The command name is put in as it came, so "open" gives "Command open not found". The result is
// plain text: on_message still has to pass it through json_string.
std::string unknown_command_text(std::string_view command) {
  std::string text("Command ");
  text.append(command).append(" not found");
  return text;
}

namespace {

// Whether a program already owns the application's name on the session bus; without a bus (or
// an answer) it counts as taken, so nothing is forwarded to a program that may not be there.
bool application_name_taken(const std::string& app_id) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return true;
  }
  // A synchronous call that holds up startup for at most 2000 ms. Only a clear "no owner" from the
  // bus makes this function return false; a timeout or an error ends in the branch below and
  // counts as taken.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", app_id.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000,
      nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&error);
    return true;
  }
  gboolean owned = TRUE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// Goes from false to true once, when run leaves the loop, and is not reset. It is atomic because
// post_to_main reads it from any thread.
std::atomic<bool> loop_ended{false};
// Written at the start of Builder::build, before the facilities get a chance to start threads.
// Until then it holds the id of no thread, so a comparison with it fails everywhere.
std::thread::id main_thread_id;

// Returns the text as a quoted JSON string, ready to be put into a script or a reply. Quotes,
// backslashes and control characters are escaped; bytes from 0x80 up pass unchanged, so UTF-8 text
// stays UTF-8.
std::string json_string(std::string_view text) {
  std::string out("\"");
  // The bytes must be unsigned: as signed char, a UTF-8 byte such as 0xC3 would be negative, fall
  // under the 0x20 test and be escaped as a control character.
  for (const unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

class AppImpl;

// One answer to one page request. WebKit objects may be touched only on the main thread, so an
// answer given elsewhere, or a reply dropped unanswered on a pool thread, is moved there first.
class ScriptReply final : public IpcReply {
 public:
  // Takes its own reference to both objects, since the answer may come long after the signal
  // handler that received the message has returned. finish_now gives both references back.
  ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~ScriptReply() override {
    // A null reply_ means the answer was already given. Otherwise the page still gets a rejection
    // here, so that its call does not wait for ever.
    if (!reply_) return;
    finish_later(false, json_string("the command was dropped without an answer"), reply_, context_);
  }
  void resolve(std::string json) override { finish(true, std::move(json)); }
  void reject(std::string json) override { finish(false, std::move(json)); }

 private:
  // Emptying both fields makes the first answer the only one: a later resolve or reject returns at
  // once, and the destructor sends nothing. The exchange is not atomic, so one reply must not be
  // answered from two threads at the same time.
  void finish(bool ok, std::string json) {
    if (!reply_) return;
    finish_later(ok, std::move(json), std::exchange(reply_, nullptr),
                 std::exchange(context_, nullptr));
  }
  static void finish_now(bool ok, const std::string& json, WebKitScriptMessageReply* reply,
                         JSCContext* context) {
    // Success and failure both go back as an ordinary string value holding JSON, told apart by
    // "ok". An empty resolve gives {"ok":true,"value":null}. The json text goes in unescaped, so
    // callers must pass valid JSON and not plain text.
    std::string text(ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)");
    text.append(json.empty() ? "null" : json).push_back('}');
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  // Takes over the two references held by the caller. On the main thread the answer goes out
  // before this returns; elsewhere the raw pointers travel inside the posted job, which runs once
  // and releases them there.
  static void finish_later(bool ok, std::string json, WebKitScriptMessageReply* reply,
                           JSCContext* context) {
    if (std::this_thread::get_id() == main_thread_id) {
      finish_now(ok, json, reply, context);
      return;
    }
    if (!post_to_main([ok, json = std::move(json), reply, context] {
          finish_now(ok, json, reply, context);
        })) {
      // The loop has ended: the page is gone with it, and WebKit must not be touched here.
    }
  }
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// One top-level window with its web view. It is owned by AppImpl::windows_, and its signal
// handlers receive a bare pointer to it, so they must be disconnected before it goes.
class WindowImpl final : public Window {
 public:
  WindowImpl(AppImpl& app, const WindowOptions& options, bool with_ipc);
  ~WindowImpl() override;
  const std::string& label() const override { return label_; }
  void show() override { gtk_widget_show(GTK_WIDGET(window_)); }
  void hide() override { gtk_widget_hide(GTK_WIDGET(window_)); }
  // Three steps for three states: a minimised window is restored, a hidden one is shown, and one
  // behind others is brought forward.
  void focus() override {
    gtk_window_deiconify(window_);
    gtk_widget_show(GTK_WIDGET(window_));
    gtk_window_present(window_);
  }
  bool visible() const override { return gtk_widget_get_visible(GTK_WIDGET(window_)); }
  // Takes the same way as a click on the close button, through delete-event and on_delete, so a
  // close_requested handler can still keep the window open.
  void request_close() override { gtk_window_close(window_); }
  void emit(std::string_view name, std::string_view payload_json) override;
  GtkWindow* gtk_window() override { return window_; }
  WebKitWebView* web_view() override { return view_; }

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest*, gpointer);
  static gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*,
                             gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);
  void window_event(WindowEventKind kind, bool* prevented);

  // The app owns this window and clears its window list first in its own destructor, so the
  // reference stays valid for as long as the window exists.
  AppImpl& app_;
  std::string label_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
};

// Owns the GTK application, the web context, the windows and the managed state. The object must
// not move after init, because the signal and scheme handlers keep its address.
class AppImpl final : public App {
 public:
  AppImpl(AppContext context, std::unique_ptr<Builder::Hooks> hooks,
          std::vector<std::pair<std::type_index, std::shared_ptr<void>>> states)
      : context_(std::move(context)), hooks_(std::move(hooks)) {
    // With two values of the same type the first stays and the second is dropped, the same rule
    // manage_erased follows.
    for (auto& [type, value] : states) states_.emplace(type, std::move(value));
    for (const auto& f : context_.files) files_.emplace(f.path, f.bytes);
  }
  ~AppImpl() override {
    // The windows go first: their destructors call forget_main_view on this object, and their
    // views use the web context released next.
    windows_.clear();
    // Both pointers are tested because init can stop early: with an invalid application id it
    // returns before either object exists.
    if (web_context_) g_object_unref(web_context_);
    if (gtk_app_) g_object_unref(gtk_app_);
  }

  // Must succeed before run. Nothing is shown here; the facilities are initialised at the end,
  // when the GTK application and the web context are ready for them, and the setup hooks wait for
  // the startup signal.
  common::Result<void, std::string> init() {
    GApplicationFlags flags = G_APPLICATION_HANDLES_COMMAND_LINE;
    // Under WebDriver each session starts its own program: one started while another holds the
    // name runs beside it instead of forwarding to it and exiting. The first keeps the name, so
    // a second launch (a sign-in's redirect from the browser) still reaches it.
    if (context_.automation && application_name_taken(context_.app_id))
      flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
    if (!g_application_id_is_valid(context_.app_id.c_str()))
      return std::unexpected("invalid application id");
    gtk_app_ = gtk_application_new(context_.app_id.c_str(), flags);
    g_signal_connect(gtk_app_, "startup", G_CALLBACK(on_startup), this);
    g_signal_connect(gtk_app_, "command-line", G_CALLBACK(on_command_line), this);
    // An empty handler is enough to satisfy GLib, which warns when an application is activated
    // with nothing connected to this signal.
    g_signal_connect(gtk_app_, "activate", G_CALLBACK(+[](GApplication*, gpointer) {}), nullptr);

    web_context_ = webkit_web_context_new();
    // The page draws what other people send (messages, pictures, link previews): its web
    // process runs confined by bubblewrap, with no view of the person's files or session bus
    // beyond what WebKit grants it. Set before the first view starts a web process.
    webkit_web_context_set_sandbox_enabled(web_context_, TRUE);
    // The page's files must reach the memory cache: with none, a font or module asked for twice
    // (a preload, then its use; a module preload, then its import) is fetched and decoded twice,
    // and a preloaded face is not the one the first layout finds.
    webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    webkit_web_context_register_uri_scheme(web_context_, std::string(kAppScheme).c_str(),
                                           on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(security,
                                                          std::string(kAppScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                                std::string(kAppScheme).c_str());
    if (context_.automation) {
      webkit_web_context_set_automation_allowed(web_context_, TRUE);
      g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
    }
    // The first facility that fails ends the start, and its name is put before the error: "tray"
    // failing with "no host" gives "tray: no host". Those after it are not initialised.
    for (auto& facility : hooks_->facilities) {
      if (auto r = facility->init(*this); !r) {
        return std::unexpected(std::string(facility->name()) + ": " + r.error());
      }
    }
    return {};
  }

  const AppContext& context() const override { return context_; }
  std::span<const std::string> launch_args() const override { return hooks_->args; }
  WebKitWebContext* web_context() { return web_context_; }
  GtkApplication* gtk_app() { return gtk_app_; }
  Builder::Hooks& hooks() { return *hooks_; }

  common::Result<Window*, std::string> create_window(const WindowOptions& options) override {
    // GTK and WebKit objects belong to the main thread, so a call from elsewhere is stopped at
    // once rather than left to corrupt them.
    if (!on_main_thread()) std::abort();
    // Only the first window labelled "main" gets the command bridge. A second one made while the
    // first still exists opens without it, and main_view_ stays with the first.
    const bool first_main = options.label == "main" && window("main") == nullptr;
    auto w = std::make_unique<WindowImpl>(*this, options, first_main);
    Window* raw = w.get();
    windows_.push_back(std::move(w));
    // The constructor has already asked for the page to load, but messages from it arrive through
    // the main loop, so this is set before on_message compares a view with it.
    if (options.label == "main" && !main_view_) main_view_ = raw->web_view();
    return raw;
  }
  // Returns the first match, or null when no window has the label. The pointer is good only until
  // that window is closed and remove_window deletes it.
  Window* window(std::string_view label) override {
    for (auto& w : windows_) {
      if (w->label() == label) return w.get();
    }
    return nullptr;
  }
  void emit_to(std::string_view label, std::string_view name,
               std::string_view payload_json) override {
    for (auto& w : windows_) {
      if (w->label() == label) w->emit(name, payload_json);
    }
  }
  void emit_all(std::string_view name, std::string_view payload_json) override {
    for (auto& w : windows_) w->emit(name, payload_json);
  }
  void menu_event(std::string_view id) override {
    for (auto& h : hooks_->menu_event) h(*this, id);
  }
  // Only records the code and asks the loop to stop, then returns to its caller. The code becomes
  // the result of run, so exit(3) makes a started program return 3.
  void exit(int code) override {
    exit_code_ = code;
    if (gtk_app_) g_application_quit(G_APPLICATION(gtk_app_));
  }
  bool post(std::function<void()> job) override { return post_to_main(std::move(job)); }
  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_id; }

  int run() override {
    // GLib expects a C-style argument list ending in null, which the count leaves out: with two
    // arguments the vector holds four pointers and the count is 3.
    std::vector<char*> argv;
    std::string program = g_get_prgname() ? g_get_prgname() : "tressavo";
    argv.push_back(program.data());
    for (auto& a : hooks_->args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int status =
        g_application_run(G_APPLICATION(gtk_app_), static_cast<int>(argv.size() - 1), argv.data());
    loop_ended.store(true);
    // Startup is not signalled in a launch that hands its command line to a running instance, so
    // started_ stays false there and GLib's own status is returned. exit_code_ counts only for a
    // program that really started.
    if (!started_) return status;
    return exit_code_;
  }

  // Deletes the window, so it must not be called from inside one of that window's own signal
  // handlers; on_delete queues it for that reason. The pointer is only compared here and not
  // followed.
  void remove_window(WindowImpl* w) {
    std::erase_if(windows_, [w](const auto& p) { return p.get() == w; });
  }
  void external_link(std::string_view url) {
    for (auto& h : hooks_->external_link) h(*this, url);
  }
  CommandDispatch* dispatch() { return hooks_->dispatch.get(); }
  WebKitWebView* main_view() const { return main_view_; }
  void forget_main_view(WebKitWebView* v) {
    if (main_view_ == v) main_view_ = nullptr;
  }

 protected:
  // Returns false and keeps the earlier value when the type is already managed.
  bool manage_erased(std::type_index type, std::shared_ptr<void> value) override {
    return states_.emplace(type, std::move(value)).second;
  }
  // For state the caller cannot do without: a missing type ends the program with the type's name
  // on stderr. Use try_state_erased where absence is acceptable, as it returns null.
  void* state_erased(std::type_index type) override {
    void* p = try_state_erased(type);
    if (!p) {
      std::fprintf(stderr, "state not managed: %s\n", type.name());
      std::fflush(stderr);
      std::abort();
    }
    return p;
  }
  void* try_state_erased(std::type_index type) override {
    const auto it = states_.find(type);
    return it == states_.end() ? nullptr : it->second.get();
  }

 private:
  static void on_startup(GApplication* gapp, gpointer self_ptr) {
    auto* self = static_cast<AppImpl*>(self_ptr);
    self->started_ = true;
    // This hold is not released, so the loop goes on with no window open, for instance when the
    // last one has been closed. The program ends through exit.
    g_application_hold(gapp);
    for (auto& hook : self->hooks_->setup) {
      if (auto r = hook(*self); !r) {
        // _Exit runs no destructors or exit handlers and need not flush streams, so both are
        // flushed by hand around the message.
        std::fflush(stdout);
        std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                     r.error().c_str());
        std::fflush(stderr);
        std::_Exit(2);
      }
    }
  }
  // Runs in the first instance, for its own command line and for those forwarded by later
  // launches. Its own is skipped, since launch_args already gives those arguments to the hooks.
  static int on_command_line(GApplication*, GApplicationCommandLine* line, gpointer self_ptr) {
    auto* self = static_cast<AppImpl*>(self_ptr);
    if (!g_application_command_line_get_is_remote(line)) return 0;
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(line, &argc);
    std::vector<std::string> args;
    // Starts at 1 to leave out the program name: a later launch as "tressavo link" gives the
    // handlers just "link".
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    g_strfreev(argv);
    const gchar* cwd = g_application_command_line_get_cwd(line);
    for (auto& h : self->hooks_->second_instance) h(*self, args, cwd ? cwd : "");
    return 0;
  }
  // Serves the page's files from memory. A foreign address, a path embedded_path does not accept
  // and a file missing from files_ all end in the same "not found" error.
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
    auto* self = static_cast<AppImpl*>(self_ptr);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const auto path = is_app_uri(uri ? uri : "")
                          ? embedded_path(webkit_uri_scheme_request_get_path(request))
                          : std::nullopt;
    const auto it = path ? self->files_.find(*path) : self->files_.end();
    if (it == self->files_.end()) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such file");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    const auto bytes = it->second;
    // The stream reads the bytes in place and has no function to free them, so they must stay
    // alive and unchanged for as long as WebKit may read the response.
    GInputStream* stream = g_memory_input_stream_new_from_data(
        bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes.size()));
    const std::string type(mime_type_for(*path));
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Once headers are set WebKit takes the type from them alone.
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", self->context_.policy.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    // The response takes over the headers, which is why they are not freed here, while the
    // references to the response and the stream are dropped below.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self_ptr) {
    auto* self = static_cast<AppImpl*>(self_ptr);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->context_.product_name.c_str());
    webkit_application_info_set_version(info, 0, 1, 11);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // WebDriver gets the existing main view instead of a new one. WebKit accepts only a view
    // created as controlled by automation, which the WindowImpl constructor arranges for the
    // "main" label.
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer p) -> WebKitWebView* {
                       return static_cast<AppImpl*>(p)->main_view_;
                     }),
                     self);
  }

  AppContext context_;
  std::unique_ptr<Builder::Hooks> hooks_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
  // The spans own nothing: they point at bytes held elsewhere, which must outlive this map.
  std::map<std::string, std::span<const std::uint8_t>, std::less<>> files_;
  std::vector<std::unique_ptr<WindowImpl>> windows_;
  GtkApplication* gtk_app_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  // The one view whose messages on_message accepts. It is not a reference of its own, so the
  // window's destructor clears it through forget_main_view.
  WebKitWebView* main_view_ = nullptr;
  int exit_code_ = 0;
  bool started_ = false;
};

WindowImpl::WindowImpl(AppImpl& app, const WindowOptions& options, bool with_ipc)
    : app_(app), label_(options.label) {
  const AppContext& ctx = app.context();
  content_ = webkit_user_content_manager_new();
  if (with_ipc) {
    // Limits both scripts to the app's own address, and the top-frame flag keeps them out of
    // frames inside the page.
    const char* allow[] = {"app://main/*", nullptr};
    WebKitUserScript* isolated = webkit_user_script_new_for_world(
        detail::kIsolatedScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, detail::kBridgeWorld, allow, nullptr);
    WebKitUserScript* page =
        webkit_user_script_new(detail::kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content_, isolated);
    webkit_user_content_manager_add_script(content_, page);
    webkit_user_script_unref(isolated);
    webkit_user_script_unref(page);
    // Connected before the handler is registered, so that no message can arrive while nobody
    // listens.
    g_signal_connect(
        content_,
        (std::string("script-message-with-reply-received::") + detail::kHandlerName).c_str(),
        G_CALLBACK(on_message), this);
    // Registered in the bridge world only, so scripts in the page's normal world do not find this
    // handler. The isolated script runs in the same world and can reach it.
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content_, detail::kHandlerName, detail::kBridgeWorld);
  }
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, ctx.inspector);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, ctx.console_to_stdout);
  // The page is flat: no canvas, video or 3-D transform gains from compositing, while each
  // composited layer and scroller keeps its own tiles in the web process (through Mesa's software
  // GL where there is no GPU, three times the memory of the page painted directly).
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The web context, the content manager and the automation flag can be set only while the view is
  // being constructed, so they are passed here and not through setters afterwards.
  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context(), "user-content-manager",
                   content_, "settings", settings, "is-controlled-by-automation",
                   static_cast<gboolean>(ctx.automation && options.label == "main"), nullptr));
  g_object_unref(settings);
  // Turns the floating reference into one held by this object. The window adds its own when it
  // takes the view in, so view_ stays valid until the destructor releases it, even after the
  // widget is destroyed.
  g_object_ref_sink(view_);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission), this);
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
  if (!ctx.inspector) {
    g_signal_connect(view_, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                    WebKitHitTestResult*, gpointer) { return TRUE; }),
                     nullptr);
  }

  window_ = GTK_WINDOW(gtk_application_window_new(app.gtk_app()));
  g_object_ref_sink(window_);
  gtk_window_set_title(window_, options.title.c_str());
  gtk_window_set_default_size(window_, options.width, options.height);
  // The minimum is set on the view, so it measures the page area without the title bar; GTK does
  // not let the window shrink below what its child asks for.
  if (options.min_width > 0 || options.min_height > 0) {
    gtk_widget_set_size_request(GTK_WIDGET(view_), options.min_width, options.min_height);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  gtk_widget_show(GTK_WIDGET(view_));
  // Comes after the signals are connected, so the first load events and policy decisions reach the
  // handlers. A window created hidden loads its page just the same.
  webkit_web_view_load_uri(view_, app_uri(options.url).c_str());
  if (options.visible) gtk_widget_show(GTK_WIDGET(window_));
}

WindowImpl::~WindowImpl() {
  // The order matters: the app forgets the view, then the handlers carrying this pointer are cut
  // off, and only then is the window destroyed, so nothing emitted during the destruction can call
  // into a half-destroyed object. The references come last because the calls above still use the
  // objects.
  app_.forget_main_view(view_);
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(content_, this);
  gtk_widget_destroy(GTK_WIDGET(window_));
  g_object_unref(window_);
  g_object_unref(view_);
  g_object_unref(content_);
}

void WindowImpl::emit(std::string_view name, std::string_view payload_json) {
  const char* uri = webkit_web_view_get_uri(view_);
  if (!uri || !is_app_uri(uri)) return;  // events are for our own page only
  // The guard drops an event silently when the page has not yet defined its dispatch function. The
  // name is encoded here but the payload must already be JSON: "ready" with an empty payload calls
  // tressavoDispatch("ready",null).
  std::string script("window.tressavoDispatch&&window.tressavoDispatch(");
  script.append(json_string(name))
      .append(",")
      .append(payload_json.empty() ? "null" : payload_json)
      .append(");");
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void WindowImpl::window_event(WindowEventKind kind, bool* prevented) {
  WindowEvent event{kind};
  // Every handler sees the same event object, even after an earlier one has set prevent_default,
  // so the value left by the last write decides.
  for (auto& h : app_.hooks().window_event) h(*this, event);
  if (prevented) *prevented = event.prevent_default;
}

gboolean WindowImpl::on_delete(GtkWidget*, GdkEvent*, gpointer self_ptr) {
  auto* self = static_cast<WindowImpl*>(self_ptr);
  bool prevented = false;
  self->window_event(WindowEventKind::close_requested, &prevented);
  // TRUE stops GTK's default action, which would destroy the window. It is returned on both paths:
  // here to keep the window, below because the destructor destroys it instead.
  if (prevented) return TRUE;
  // Closed for good: the window object goes once GTK has finished with this event.
  AppImpl* app = &self->app_;
  self->hide();
  // An idle job runs after this signal has been fully handled. post_to_main would not do, because
  // on the main thread it runs its job at once and would delete the window inside its own handler.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer p) -> gboolean {
        auto* pair = static_cast<std::pair<AppImpl*, WindowImpl*>*>(p);
        pair->first->remove_window(pair->second);
        delete pair;
        return G_SOURCE_REMOVE;
      },
      new std::pair<AppImpl*, WindowImpl*>(app, self), nullptr);
  return TRUE;
}

gboolean WindowImpl::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<WindowImpl*>(self)->window_event(WindowEventKind::focused, nullptr);
  // FALSE lets GTK carry on with its own focus handling, which the widgets still need.
  return FALSE;
}

gboolean WindowImpl::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<WindowImpl*>(self)->window_event(WindowEventKind::unfocused, nullptr);
  return FALSE;
}

void WindowImpl::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self_ptr) {
  auto* self = static_cast<WindowImpl*>(self_ptr);
  // The redirected and committed stages in between are left out, so page-load handlers see only
  // the start and the end.
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
  const auto e = event == WEBKIT_LOAD_STARTED ? PageLoadEvent::started : PageLoadEvent::finished;
  for (auto& h : self->app_.hooks().page_load) h(*self, e);
}

gboolean WindowImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer self_ptr) {
  auto* self = static_cast<WindowImpl*>(self_ptr);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: WebKit's default
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri ? uri : "";
  // Only plain navigation inside the app is let through. A request for a new window is refused
  // even for an app address, so a clicked link that wants its own window goes to the external-link
  // handlers instead.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(target)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  // Only what the person asked for goes to the link policy; a page's own redirects, frames and
  // scripted loads do not open other programs.
  if (webkit_navigation_action_is_user_gesture(action) && !target.empty() &&
      !target.starts_with("about:")) {
    self->app_.external_link(target);
  }
  // Written for a refused target whether or not it was handed to the handlers above. The address
  // is cut to its first 200 bytes to keep the line short.
  common::log_info("navigation refused", {{"url", target.substr(0, 200)}});
  return TRUE;
}

gboolean WindowImpl::on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  // Whatever the page asks for is denied without a prompt, and TRUE tells WebKit that the request
  // is settled.
  webkit_permission_request_deny(request);
  return TRUE;
}

void WindowImpl::on_view_close(WebKitWebView*, gpointer self_ptr) {
  // Only WebDriver closes the view (ending its session); the program ends with it.
  auto* self = static_cast<WindowImpl*>(self_ptr);
  if (self->app_.context().automation) self->app_.exit(0);
}

// Turns one message from the page into an IpcRequest. Each path answers through a ScriptReply and
// returns TRUE, which tells WebKit that the reply is taken care of, now or later.
gboolean WindowImpl::on_message(WebKitUserContentManager*, JSCValue* message,
                                WebKitScriptMessageReply* reply, gpointer self_ptr) {
  auto* self = static_cast<WindowImpl*>(self_ptr);
  JSCContext* context = jsc_value_get_context(message);
  auto refuse = [&](std::string_view text) {
    ScriptReply r(reply, context);
    r.reject(json_string(text));
  };
  const char* uri = webkit_web_view_get_uri(self->view_);
  // Checked for each message, since the view's address can change during its life. The view must
  // also be the current main view, so other windows cannot issue commands.
  if (!uri || !is_app_uri(uri) || self->view_ != self->app_.main_view()) {
    refuse("refused: not the app's page");
    return TRUE;
  }
  if (!jsc_value_is_object(message)) {
    refuse("refused: not a request");
    return TRUE;
  }
  JSCValue* cmd = jsc_value_object_get_property(message, "cmd");
  JSCValue* payload = jsc_value_object_get_property(message, "payload");
  // Both fields must be strings already; a number or an object is refused rather than converted.
  const bool well_formed = jsc_value_is_string(cmd) && jsc_value_is_string(payload);
  IpcRequest request;
  if (well_formed) {
    gchar* c = jsc_value_to_string(cmd);
    gchar* p = jsc_value_to_string(payload);
    request.command = c;
    request.payload = p;
    g_free(c);
    g_free(p);
  }
  g_object_unref(cmd);
  g_object_unref(payload);
  if (!well_formed) {
    refuse("refused: not a request");
    return TRUE;
  }
  request.reply = std::make_unique<ScriptReply>(reply, context);
  request.app = &self->app_;
  CommandDispatch* dispatch = self->app_.dispatch();
  // Copied before the call, because the dispatcher may take the request apart and the name is
  // still needed for the error text.
  const std::string name = request.command;
  if (!dispatch || !dispatch->call(request)) {
    // The reply is tested because the dispatcher may have moved it out, and whoever holds it then
    // answers. If it is still here unanswered when this function returns, the ScriptReply
    // destructor rejects the request.
    if (request.reply) request.reply->reject(json_string(unknown_command_text(name)));
  }
  return TRUE;
}

}  // namespace

// True means that the job was accepted, false that the loop has ended and the job was dropped
// without running. While the loop runs, a call from another thread queues the job, but on the main
// thread the job runs before this returns.
bool post_to_main(std::function<void()> job) {
  if (loop_ended.load()) return false;
  auto* boxed = new std::function<void()>(std::move(job));
  // The job lives on the heap because it may outlast this call. GLib calls the last function to
  // delete it once the job is done, and G_SOURCE_REMOVE keeps it from running again.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      +[](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      boxed, +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  return true;
}

Builder::Builder() : hooks_(std::make_unique<Hooks>()) {}
// The destructor and the moves are defined here because Hooks is complete only in this source
// file, and unique_ptr needs the full type to delete it.
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::plugin(std::unique_ptr<Facility> facility) {
  hooks_->facilities.push_back(std::move(facility));
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  hooks_->setup.push_back(std::move(hook));
  return *this;
}
Builder& Builder::on_window_event(WindowEventHandler handler) {
  hooks_->window_event.push_back(std::move(handler));
  return *this;
}
Builder& Builder::on_page_load(PageLoadHandler handler) {
  hooks_->page_load.push_back(std::move(handler));
  return *this;
}
Builder& Builder::on_menu_event(MenuEventHandler handler) {
  hooks_->menu_event.push_back(std::move(handler));
  return *this;
}
Builder& Builder::on_second_instance(SecondInstanceHandler handler) {
  hooks_->second_instance.push_back(std::move(handler));
  return *this;
}
Builder& Builder::on_external_link(ExternalLinkHandler handler) {
  hooks_->external_link.push_back(std::move(handler));
  return *this;
}
Builder& Builder::invoke_handler(std::shared_ptr<CommandDispatch> dispatch) {
  // Unlike the handler lists there is one dispatcher, so a second call replaces the first. With
  // none set, on_message answers each well-formed request as an unknown command.
  hooks_->dispatch = std::move(dispatch);
  return *this;
}
Builder& Builder::args(std::vector<std::string> args) {
  hooks_->args = std::move(args);
  return *this;
}

// Uses up the builder, whose hooks and states are moved into the app. It must be called on the
// thread that will call run, because that thread is recorded here as the main one.
common::Result<std::unique_ptr<App>, std::string> Builder::build(AppContext context) && {
  main_thread_id = std::this_thread::get_id();
  // The page is painted without the GPU (see the web view's settings), and WebKit's DMA-BUF
  // renderer would still bring up EGL and Mesa's driver (with LLVM) in this process and in the web
  // process before the first page loads. No widget draws with GL either, yet GDK would load Mesa's
  // GLX driver while it opens the display, to choose a GL visual: here before the web view exists,
  // and again in the web process before its page can start. Set before any thread of ours or GTK's
  // runs; a value the person set stays.
  set_own_environment("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  set_own_environment("GDK_GL", "disable");
  int argc = 0;
  // GTK is given no arguments, so it takes none of its own options out of the program's list. The
  // checking form returns false without a display where gtk_init would end the process, and it
  // must come before init creates any GTK or WebKit object.
  if (!gtk_init_check(&argc, nullptr)) return std::unexpected("cannot open the display");
  auto app = std::make_unique<AppImpl>(std::move(context), std::move(hooks_), std::move(states_));
  TRY_VOID(app->init());
  return app;
}

}  // namespace tressavo::app::platform
