#pragma once
// The main window: a GtkApplicationWindow labelled "main" holding the web view that shows the
// embedded web UI. Created hidden; closing it only hides it, so the page and its state survive
// until the next show_window.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "desktop/context.hpp"
#include "desktop/gobject.hpp"
#include "desktop/page_recovery.hpp"

namespace desktop {

class MainWindow {
 public:
  // Builds the window and its web view from the context and starts loading the page, or, with
  // `load_when_shown`, loads it when the window is first shown: a window that stays in the tray
  // then starts no web process, draws nothing and polls nothing. With `automation`, WebKit's
  // automation is allowed on the view's web context and the view, created as controlled by
  // automation, is what an automation session's "create-web-view" receives. `context` must
  // outlive the window. Main thread.
  static std::unique_ptr<MainWindow> create(GtkApplication* app, const AppContext& context, bool automation,
                                            bool load_when_shown = false);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* window() const { return window_; }
  WebKitWebView* web_view() const { return web_view_; }
  WebKitUserContentManager* content_manager() const { return content_.get(); }

  // The window that carries this label, among the application's windows; null when none does.
  static GtkWindow* find(GtkApplication* app, const char* label);

 private:
  MainWindow() = default;

  // The page's web process ended: say why on standard error and load the page again (or give up,
  // see PageRecovery).
  static void on_page_lost(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);

  std::string uri_;  // the page the view shows
  PageRecovery recovery_;
  GtkWindow* window_ = nullptr;        // owned by GTK (the application's window list)
  WebKitWebView* web_view_ = nullptr;  // owned by the window
  GRef<WebKitWebContext> web_context_;
  GRef<WebKitUserContentManager> content_;
};

}  // namespace desktop
