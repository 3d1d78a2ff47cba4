/*
 * Builds the menu-bar model and installs the actions its entries name. build_app_menu makes a
 * GMenu of submenus whose items refer to "app." and "win." actions by name only.
 * install_menu_actions adds the window actions and app.about, with their keyboard shortcuts, so
 * that choosing an entry reaches a handler here. All editing entries share one handler, which
 * finds its WebKit command in kEditing by the action's name. Window handlers get the window as
 * user data, editing ones the web view, and About the context.
 */
#include "desktop/menu.hpp"

#include <string>

namespace desktop {

// The bar gets five submenus in this order: the product's own (About, then Quit in a section of
// its own), Edit, View, Window and Help. The caller receives the bar's only remaining local
// reference.
GRef<GMenu> build_app_menu(const AppContext& context) {
  const std::string& product = context.identity.product_name;
  auto bar = adopt(g_menu_new());

  // Each section and submenu is owned here; the menu it is appended to takes a reference of its own.
  auto app_menu = adopt(g_menu_new());
  // The temporary string lives until the end of the statement, so its c_str stays valid for the
  // call.
  g_menu_append(app_menu.get(), ("About " + product).c_str(), "app.about");
  auto quit_section = adopt(g_menu_new());
  g_menu_append(quit_section.get(), ("Quit " + product).c_str(), "app.quit");
  // Quit sits in an unlabelled section of its own, so the menu draws a separator between it and
  // About.
  g_menu_append_section(app_menu.get(), nullptr, G_MENU_MODEL(quit_section.get()));
  g_menu_append_submenu(bar.get(), product.c_str(), G_MENU_MODEL(app_menu.get()));

  // Undo and Redo form one section and the clipboard commands another, so Edit shows two separated
  // groups.
  auto edit = adopt(g_menu_new());
  auto history = adopt(g_menu_new());
  g_menu_append(history.get(), "Undo", "win.undo");
  g_menu_append(history.get(), "Redo", "win.redo");
  auto clipboard = adopt(g_menu_new());
  g_menu_append(clipboard.get(), "Cut", "win.cut");
  g_menu_append(clipboard.get(), "Copy", "win.copy");
  g_menu_append(clipboard.get(), "Paste", "win.paste");
  g_menu_append(clipboard.get(), "Select All", "win.select-all");
  g_menu_append_section(edit.get(), nullptr, G_MENU_MODEL(history.get()));
  g_menu_append_section(edit.get(), nullptr, G_MENU_MODEL(clipboard.get()));
  g_menu_append_submenu(bar.get(), "Edit", G_MENU_MODEL(edit.get()));

  auto view = adopt(g_menu_new());
  g_menu_append(view.get(), "Full Screen", "win.fullscreen");
  g_menu_append_submenu(bar.get(), "View", G_MENU_MODEL(view.get()));

  auto window = adopt(g_menu_new());
  g_menu_append(window.get(), "Minimise", "win.minimise");
  g_menu_append(window.get(), "Close Window", "win.close");
  g_menu_append_submenu(bar.get(), "Window", G_MENU_MODEL(window.get()));

  auto help = adopt(g_menu_new());
  // Help repeats the About entry; both entries activate the same app.about action.
  g_menu_append(help.get(), ("About " + product).c_str(), "app.about");
  g_menu_append_submenu(bar.get(), "Help", G_MENU_MODEL(help.get()));
  return bar;
}

namespace {

// One editing command: the action's name without its "win." prefix, the WebKit command it runs,
// and its shortcut.
struct EditingAction {
  const char* name;
  const char* command;
  const char* accel;
};

// Both the handler and the installer walk this list, so a row added here gets its action, its
// command and its shortcut together; the menu entries themselves are written separately in
// build_app_menu.
constexpr EditingAction kEditing[] = {
    {"undo", WEBKIT_EDITING_COMMAND_UNDO, "<Control>z"},
    {"redo", WEBKIT_EDITING_COMMAND_REDO, "<Control><Shift>z"},
    {"cut", WEBKIT_EDITING_COMMAND_CUT, "<Control>x"},
    {"copy", WEBKIT_EDITING_COMMAND_COPY, "<Control>c"},
    {"paste", WEBKIT_EDITING_COMMAND_PASTE, "<Control>v"},
    {"select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL, "<Control>a"},
};

// Activating "win.copy" gives the name "copy", which matches the fourth row and runs the copy
// command on the view passed as user data. A name with no row runs nothing.
void on_editing(GSimpleAction* action, GVariant*, gpointer view) {
  const char* name = g_action_get_name(G_ACTION(action));
  for (const auto& entry : kEditing) {
    if (g_strcmp0(entry.name, name) == 0) webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(view), entry.command);
  }
}

// Toggles from the window's current state; a window without a GdkWindow counts as not full screen,
// so it is asked to go full screen.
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

// The user data is the AppContext given to install_menu_actions. With no parent window, the dialog
// is not tied to the main window.
void on_about(GSimpleAction*, GVariant*, gpointer data) {
  const auto& context = *static_cast<const AppContext*>(data);
  gtk_show_about_dialog(nullptr, "program-name", context.identity.product_name.c_str(), "version",
                        context.identity.version_text.c_str(), "comments", context.identity.description.c_str(),
                        "logo-icon-name", context.identity.identifier.c_str(), "title",
                        ("About " + context.identity.product_name).c_str(), nullptr);
}

// The map takes a reference of its own when the action is added, so the map holds the action after
// the local reference is dropped. `data` is handed to the callback at every activation.
void add_action(GActionMap* map, const char* name, GCallback callback, gpointer data) {
  auto action = adopt(g_simple_action_new(name, nullptr));
  g_signal_connect(action.get(), "activate", callback, data);
  g_action_map_add_action(map, G_ACTION(action.get()));
}

}  // namespace

void install_menu_actions(GtkApplication* app, GtkApplicationWindow* window, WebKitWebView* view,
                          const AppContext& context) {
  auto* map = G_ACTION_MAP(window);
  for (const auto& entry : kEditing) {
    add_action(map, entry.name, G_CALLBACK(on_editing), view);
    // Shortcuts are set by the full action name, so the prefix must match the map the action went
    // into: "undo" becomes "win.undo" with <Control>z.
    std::string action = std::string("win.") + entry.name;
    // GTK reads the shortcut list up to its null entry; each editing action gets one shortcut.
    const char* accels[] = {entry.accel, nullptr};
    gtk_application_set_accels_for_action(app, action.c_str(), accels);
  }
  add_action(map, "fullscreen", G_CALLBACK(on_fullscreen), window);
  add_action(map, "minimise", G_CALLBACK(on_minimise), window);
  add_action(map, "close", G_CALLBACK(on_close), window);
  // About goes on the application's map, which is why both menus name it "app.about".
  add_action(G_ACTION_MAP(app), "about", G_CALLBACK(on_about), const_cast<AppContext*>(&context));
  const char* fullscreen[] = {"F11", nullptr};
  const char* close[] = {"<Control>w", nullptr};
  const char* quit[] = {"<Control>q", nullptr};
  gtk_application_set_accels_for_action(app, "win.fullscreen", fullscreen);
  gtk_application_set_accels_for_action(app, "win.close", close);
  // Only a shortcut is set here for app.quit; this function adds no quit action.
  gtk_application_set_accels_for_action(app, "app.quit", quit);
}

}  // namespace desktop
