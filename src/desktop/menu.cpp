#include "desktop/menu.hpp"

#include <string>

namespace desktop {

GRef<GMenu> build_app_menu(const AppContext& context) {
  const std::string& product = context.identity.product_name;
  auto bar = adopt(g_menu_new());

  GMenu* app_menu = g_menu_new();
  g_menu_append(app_menu, ("About " + product).c_str(), "app.about");
  GMenu* quit_section = g_menu_new();
  g_menu_append(quit_section, ("Quit " + product).c_str(), "app.quit");
  g_menu_append_section(app_menu, nullptr, G_MENU_MODEL(quit_section));
  g_object_unref(quit_section);
  g_menu_append_submenu(bar.get(), product.c_str(), G_MENU_MODEL(app_menu));
  g_object_unref(app_menu);

  GMenu* edit = g_menu_new();
  GMenu* history = g_menu_new();
  g_menu_append(history, "Undo", "win.undo");
  g_menu_append(history, "Redo", "win.redo");
  GMenu* clipboard = g_menu_new();
  g_menu_append(clipboard, "Cut", "win.cut");
  g_menu_append(clipboard, "Copy", "win.copy");
  g_menu_append(clipboard, "Paste", "win.paste");
  g_menu_append(clipboard, "Select All", "win.select-all");
  g_menu_append_section(edit, nullptr, G_MENU_MODEL(history));
  g_menu_append_section(edit, nullptr, G_MENU_MODEL(clipboard));
  g_object_unref(history);
  g_object_unref(clipboard);
  g_menu_append_submenu(bar.get(), "Edit", G_MENU_MODEL(edit));
  g_object_unref(edit);

  GMenu* view = g_menu_new();
  g_menu_append(view, "Full Screen", "win.fullscreen");
  g_menu_append_submenu(bar.get(), "View", G_MENU_MODEL(view));
  g_object_unref(view);

  GMenu* window = g_menu_new();
  g_menu_append(window, "Minimise", "win.minimise");
  g_menu_append(window, "Close Window", "win.close");
  g_menu_append_submenu(bar.get(), "Window", G_MENU_MODEL(window));
  g_object_unref(window);

  GMenu* help = g_menu_new();
  g_menu_append(help, ("About " + product).c_str(), "app.about");
  g_menu_append_submenu(bar.get(), "Help", G_MENU_MODEL(help));
  g_object_unref(help);
  return bar;
}

namespace {

struct EditingAction {
  const char* name;
  const char* command;
  const char* accel;
};

constexpr EditingAction kEditing[] = {
    {"undo", WEBKIT_EDITING_COMMAND_UNDO, "<Control>z"},
    {"redo", WEBKIT_EDITING_COMMAND_REDO, "<Control><Shift>z"},
    {"cut", WEBKIT_EDITING_COMMAND_CUT, "<Control>x"},
    {"copy", WEBKIT_EDITING_COMMAND_COPY, "<Control>c"},
    {"paste", WEBKIT_EDITING_COMMAND_PASTE, "<Control>v"},
    {"select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL, "<Control>a"},
};

void on_editing(GSimpleAction* action, GVariant*, gpointer view) {
  const char* name = g_action_get_name(G_ACTION(action));
  for (const auto& entry : kEditing) {
    if (g_strcmp0(entry.name, name) == 0) webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(view), entry.command);
  }
}

void on_fullscreen(GSimpleAction*, GVariant*, gpointer window) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  bool full = surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FULLSCREEN);
  if (full) {
    gtk_window_unfullscreen(GTK_WINDOW(window));
  } else {
    gtk_window_fullscreen(GTK_WINDOW(window));
  }
}

void on_minimise(GSimpleAction*, GVariant*, gpointer window) { gtk_window_iconify(GTK_WINDOW(window)); }

// Goes through the close request, which hides the window.
void on_close(GSimpleAction*, GVariant*, gpointer window) { gtk_window_close(GTK_WINDOW(window)); }

void on_about(GSimpleAction*, GVariant*, gpointer data) {
  const auto& context = *static_cast<const AppContext*>(data);
  gtk_show_about_dialog(nullptr, "program-name", context.identity.product_name.c_str(), "version",
                        context.identity.version_text.c_str(), "comments", context.identity.description.c_str(),
                        "logo-icon-name", context.identity.identifier.c_str(), "title",
                        ("About " + context.identity.product_name).c_str(), nullptr);
}

void add_action(GActionMap* map, const char* name, GCallback callback, gpointer data) {
  GSimpleAction* action = g_simple_action_new(name, nullptr);
  g_signal_connect(action, "activate", callback, data);
  g_action_map_add_action(map, G_ACTION(action));
  g_object_unref(action);
}

}  // namespace

void install_menu_actions(GtkApplication* app, GtkApplicationWindow* window, WebKitWebView* view,
                          const AppContext& context) {
  auto* map = G_ACTION_MAP(window);
  for (const auto& entry : kEditing) {
    add_action(map, entry.name, G_CALLBACK(on_editing), view);
    std::string action = std::string("win.") + entry.name;
    const char* accels[] = {entry.accel, nullptr};
    gtk_application_set_accels_for_action(app, action.c_str(), accels);
  }
  add_action(map, "fullscreen", G_CALLBACK(on_fullscreen), window);
  add_action(map, "minimise", G_CALLBACK(on_minimise), window);
  add_action(map, "close", G_CALLBACK(on_close), window);
  add_action(G_ACTION_MAP(app), "about", G_CALLBACK(on_about), const_cast<AppContext*>(&context));
  const char* fullscreen[] = {"F11", nullptr};
  const char* close[] = {"<Control>w", nullptr};
  const char* quit[] = {"<Control>q", nullptr};
  gtk_application_set_accels_for_action(app, "win.fullscreen", fullscreen);
  gtk_application_set_accels_for_action(app, "win.close", close);
  gtk_application_set_accels_for_action(app, "app.quit", quit);
}

}  // namespace desktop
