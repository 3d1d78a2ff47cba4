/*
 * Builds and runs the application's single web window: create sets up a WebKit context with the
 * app scheme, a locked-down view and a GTK application window, then loads the page at once or on
 * first showing. The page is kept to the app origin, denied permissions and new windows, and
 * closing the window only hides it. The window and view are not owned by the object; weak pointers
 * clear window_ and web_view_ when GTK destroys them, and the destructor checks them. find locates
 * a window by the label that create stores on it.
 */
#include "desktop/window.hpp"

#include <cstdio>
#include <string>

#include "desktop/dialogs.hpp"
#include "desktop/scheme.hpp"
#include "model/assert.hpp"
#include "platform/main_thread.hpp"

namespace desktop {

namespace {

// create stores a copy of the settings' label under this key, freed with the window; find compares
// against it.
constexpr const char* kLabelKey = "quorrel-window-label";

// Closing hides; the application ends only through "quit" or the system's own quit.
gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer) {
  // Returning TRUE stops GTK's default handler, which would destroy the window.
  gtk_widget_hide(widget);
  return TRUE;
}

// The page may move only within the application's origin; links elsewhere, new windows and
// dropped files are refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Refused here as well as in on_create, so no second view or window can appear.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    // Only URIs that is_app_uri accepts load; any other link is dropped without opening elsewhere.
    if (is_app_uri(webkit_uri_request_get_uri(request))) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }
  // FALSE leaves other decisions, such as responses, to WebKit's default handling.
  return FALSE;
}

// No camera, microphone, location, notifications or pointer lock: the page needs none.
gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

// Returning nullptr tells WebKit that no new view is created.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// window.close() from the page, or an automation session closing its browsing context: the same
// close request as the window's own, which hides it.
void on_view_close(WebKitWebView*, gpointer window) { gtk_window_close(GTK_WINDOW(window)); }

GtkWidget* on_automation_web_view(WebKitAutomationSession*, gpointer view) { return GTK_WIDGET(view); }

// Every view an automation session asks for is this one window's view, so a session drives the
// existing page.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_web_view), view);
}

// The first time the view is mapped (its window shown), the page it was kept from loading.
void on_first_map(GtkWidget* widget, gpointer uri) {
  // Copied first: disconnecting runs the closure's notify, which frees uri.
  std::string page(static_cast<const char*>(uri));
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_first_map), uri);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(widget), page.c_str());
}

void load_when_mapped(WebKitWebView* view, const std::string& uri) {
  // The handler owns a duplicate of the URI, freed when it is disconnected or the view is
  // finalized.
  g_signal_connect_data(
      view, "map", G_CALLBACK(on_first_map), g_strdup(uri.c_str()), [](gpointer data, GClosure*) { g_free(data); },
      G_CONNECT_DEFAULT);
}

}  // namespace

std::unique_ptr<MainWindow> MainWindow::create(GtkApplication* app, const AppContext& context, bool automation,
                                               bool load_when_shown) {
  QUORREL_ASSERT(platform::on_main_thread());
  std::unique_ptr<MainWindow> self(new MainWindow());
  const WindowSettings& settings = context.window;

  self->web_context_ = adopt(webkit_web_context_new());
  // The scheme is registered before any view uses this context.
  register_app_scheme(self->web_context_.get(), context);
  webkit_web_context_set_automation_allowed(self->web_context_.get(), automation);
  self->content_ = adopt(webkit_user_content_manager_new());

  auto web_settings = adopt(webkit_settings_new());
  webkit_settings_set_enable_javascript(web_settings.get(), settings.scripts);
  webkit_settings_set_enable_developer_extras(web_settings.get(), settings.developer_tools);
  webkit_settings_set_enable_back_forward_navigation_gestures(web_settings.get(), FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(web_settings.get(), FALSE);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", self->web_context_.get(), "user-content-manager", self->content_.get(),
      "settings", web_settings.get(), "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  self->web_view_ = view;
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  if (automation) {
    g_signal_connect(self->web_context_.get(), "automation-started", G_CALLBACK(on_automation_started), view);
  }

  GtkWidget* window = gtk_application_window_new(app);
  self->window_ = GTK_WINDOW(window);
  g_object_set_data_full(G_OBJECT(window), kLabelKey, g_strdup(settings.label.c_str()), g_free);
  gtk_window_set_title(self->window_, settings.title.c_str());
  gtk_window_set_default_size(self->window_, settings.width, settings.height);
  GdkGeometry hints{};
  hints.min_width = settings.min_width;
  hints.min_height = settings.min_height;
  gtk_window_set_geometry_hints(self->window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(self->window_, settings.centred ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
  gtk_window_set_resizable(self->window_, settings.resizable);
  gtk_window_set_decorated(self->window_, settings.decorated);
  // Only a buffer of exactly side × side × 4 bytes is used, e.g. 32 gives 4096; any other size
  // leaves GTK's default icon.
  if (context.window_icon.size() ==
      static_cast<size_t>(context.window_icon_size) * static_cast<size_t>(context.window_icon_size) * 4) {
    // g_bytes_new_static wraps the vector's memory without copying it; the pixbuf takes its own
    // reference, so the unref below drops only ours.
    GBytes* pixels = g_bytes_new_static(context.window_icon.data(), context.window_icon.size());
    auto icon = adopt(gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, context.window_icon_size,
                                                context.window_icon_size, context.window_icon_size * 4));
    gtk_window_set_icon(self->window_, icon.get());
    g_bytes_unref(pixels);
  }
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), nullptr);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), window);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  // These clear the members when GTK destroys the window or view, e.g. at application shutdown.
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&self->window_));
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&self->web_view_));

  // For page "index.html" the URI is kOrigin + "/"; for "log.html" it is kOrigin + "/log.html".
  self->uri_ = std::string(kOrigin) + "/" + (settings.page == "index.html" ? "" : settings.page);
  // The raw self pointer is valid because the destructor disconnects every handler with this data.
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_page_lost), self.get());
  if (load_when_shown) {
    load_when_mapped(view, self->uri_);
  } else {
    webkit_web_view_load_uri(view, self->uri_.c_str());
  }
  return self;
}

void MainWindow::on_page_lost(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  // Ended on the application's own request: it makes none.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto& self = *static_cast<MainWindow*>(data);
  // Every reason other than a crash, including the memory limit, is reported as
  // ExceededMemoryLimit.
  PageLoss loss = reason == WEBKIT_WEB_PROCESS_CRASHED ? PageLoss::Crashed : PageLoss::ExceededMemoryLimit;
  // A hidden window loads nothing until it is shown, as at a start in the background.
  auto step = self.recovery_.on_loss(gtk_widget_get_mapped(GTK_WIDGET(view)), PageRecovery::Clock::now());
  std::string message = page_loss_message(loss, step);
  std::fprintf(stderr, "%s\n", message.c_str());
  // ReloadWhenShown connects a fresh one-shot map handler, so a hidden window reloads only when
  // next shown.
  switch (step) {
    case PageRecovery::Step::ReloadNow:
      webkit_web_view_load_uri(view, self.uri_.c_str());
      break;
    case PageRecovery::Step::ReloadWhenShown:
      load_when_mapped(view, self.uri_);
      break;
    case PageRecovery::Step::GiveUp:
      show_error_dialog(std::move(message));
      break;
  }
}

// Weak pointers are removed before destroying, so GTK does not write into members of an object
// being torn down.
MainWindow::~MainWindow() {
  // The application's shutdown may have destroyed the window already; the weak pointers say so.
  if (web_view_) {
    // Destroying the window below ends the page's web process; nothing may call back in here then.
    g_signal_handlers_disconnect_by_data(web_view_, this);
    g_object_remove_weak_pointer(G_OBJECT(web_view_), reinterpret_cast<gpointer*>(&web_view_));
  }
  if (window_) {
    g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
}

// Windows without a label are skipped; the first window whose label matches is returned, nullptr
// when none does.
GtkWindow* MainWindow::find(GtkApplication* app, const char* label) {
  for (GList* item = gtk_application_get_windows(app); item; item = item->next) {
    auto* candidate = static_cast<const char*>(g_object_get_data(G_OBJECT(item->data), kLabelKey));
    if (candidate && g_strcmp0(candidate, label) == 0) return GTK_WINDOW(item->data);
  }
  return nullptr;
}

}  // namespace desktop
