// The baseline the shown window is measured against: a bare WebKitGTK page, a GtkWindow with one
// WebKitWebView and nothing else, in the same 1220 x 820 size as the program's window.
//
// Usage: bare_page shown|hidden PAGE
//
// PAGE is a file:// page (bench/desktop_cost.py writes it). Its script posts to the script message
// handler "bench" once it has drawn (or, hidden, once it has run); each message is printed on
// standard output as "ready MONOTONIC_MS TEXT", the time on CLOCK_MONOTONIC as Python's
// time.monotonic() reads it. SIGTERM or closing the window ends the program.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* text = jsc_value_to_string(value);
  std::printf("ready %lld %s\n", static_cast<long long>(g_get_monotonic_time() / 1000), text);
  std::fflush(stdout);
  g_free(text);
}

gboolean on_quit(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "shown") != 0 && std::strcmp(argv[1], "hidden") != 0)) {
    std::fprintf(stderr, "usage: bare_page shown|hidden PAGE\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::bench", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "bench");
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  g_object_unref(content);
  // The page's module scripts are files beside it.
  webkit_settings_set_allow_file_access_from_file_urls(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)), TRUE);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare page");
  gtk_window_set_default_size(GTK_WINDOW(window), 1220, 820);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_unix_signal_add(SIGTERM, on_quit, nullptr);
  g_unix_signal_add(SIGINT, on_quit, nullptr);

  char* uri = g_filename_to_uri(argv[2], nullptr, nullptr);
  if (uri == nullptr) {
    std::fprintf(stderr, "bare_page: %s is not an absolute path\n", argv[2]);
    return 2;
  }
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  g_free(uri);
  if (std::strcmp(argv[1], "shown") == 0) gtk_widget_show(window);
  gtk_main();
  return 0;
}
