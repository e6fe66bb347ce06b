// The reference of the shell's start-up benchmark: the least a WebKitGTK program does to show a
// page of its own — a 1280x820 window, a custom scheme serving a one-line page and its script,
// and one message posted back. TRESSAVO_BENCH as the program reads it: cold prints BARE_UI_MS
// (the page's own time, from its navigation start) and BARE_COLD_MS (from main) and exits;
// memory prints them and stays; warm then hides the window, waits 800 ms, shows it and prints
// BARE_WARM_MS at the page's first frame after that.
// roundtrip: the page runs the round-trip bench's script (ROUNDTRIP_SCRIPT, read at start)
// against a script message handler with reply that answers each message with its own JSON
// text, and the script's report is printed before the program ends.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

const auto started = std::chrono::steady_clock::now();
std::chrono::steady_clock::time_point shown_at;
std::string mode;
GtkWidget* window = nullptr;
bool warm_shown = false;

const char kPage[] = "<!doctype html><script src=\"a.js\"></script>";
std::string roundtrip_script;
const char kScript[] =
    "const post=(m)=>window.webkit.messageHandlers.bare.postMessage(m);"
    "requestAnimationFrame(()=>requestAnimationFrame(()=>post('ready '+performance.now())));"
    "document.addEventListener('visibilitychange',()=>{if(!document.hidden)"
    "requestAnimationFrame(()=>post('frame'));});";

long long ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t)
      .count();
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const bool script = std::strcmp(webkit_uri_scheme_request_get_path(request), "/a.js") == 0;
  const char* body = !script ? kPage : mode == "roundtrip" ? roundtrip_script.c_str() : kScript;
  const gsize len = std::strlen(body);
  GInputStream* stream =
      g_memory_input_stream_new_from_data(body, static_cast<gssize>(len), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(len));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", script ? "text/javascript" : "text/html");
  soup_message_headers_append(headers, "Content-Security-Policy",
                              "default-src 'none'; script-src 'self'");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

gboolean show_again(gpointer) {
  shown_at = std::chrono::steady_clock::now();
  warm_shown = true;
  gtk_widget_show(window);
  gtk_window_present(GTK_WINDOW(window));
  return G_SOURCE_REMOVE;
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  const std::string what = text;
  g_free(text);
  if (what.starts_with("ready ")) {
    // The page's own time first, as the program prints TRESSAVO_UI_MS before its cold line.
    std::printf("BARE_UI_MS=%.0f\nBARE_COLD_MS=%lld\n", std::atof(what.c_str() + 6),
                ms_since(started));
    std::fflush(stdout);
    if (mode == "cold") std::exit(0);
    if (mode == "warm") {
      gtk_widget_hide(window);
      g_timeout_add(800, show_again, nullptr);
    }
  } else if (what == "frame" && warm_shown) {
    std::printf("BARE_WARM_MS=%lld\n", ms_since(shown_at));
    std::fflush(stdout);
    std::exit(0);
  }
}

// {cmd, payload}: "result" carries the report's lines; everything else is echoed.
gboolean on_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                 gpointer) {
  gchar* cmd = nullptr;
  if (JSCValue* c = jsc_value_object_get_property(message, "cmd")) {
    cmd = jsc_value_to_string(c);
    g_object_unref(c);
  }
  if (cmd && std::strcmp(cmd, "result") == 0) {
    JSCValue* payload = jsc_value_object_get_property(message, "payload");
    JSCValue* lines = payload ? jsc_value_object_get_property(payload, "lines") : nullptr;
    gchar* text = lines ? jsc_value_to_string(lines) : nullptr;
    std::fputs(text ? text : "ERROR=no report\n", stdout);
    std::fflush(stdout);
    std::exit(0);
  }
  g_free(cmd);
  gchar* json = jsc_value_to_json(message, 0);
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(message), json ? json : "null");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  g_free(json);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* m = std::getenv("TRESSAVO_BENCH")) mode = m;
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "app", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "app");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (mode == "roundtrip") {
    std::ifstream in(ROUNDTRIP_SCRIPT);
    std::stringstream text;
    text << in.rdbuf();
    roundtrip_script = text.str();
    g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_call),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare",
                                                                            nullptr);
  } else {
    g_signal_connect(content, "script-message-received::bare", G_CALLBACK(on_message), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "bare");
  }
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://main/index.html");
  gtk_widget_show_all(window);
  gtk_main();
}
