#pragma once
// The default application menu: the entries a desktop application has (About, Quit; Undo, Redo,
// Cut, Copy, Paste, Select All; Full Screen; Minimise, Close Window; Help), acting through GTK's
// window calls and WebKit's editing commands. None of them reaches a handler of the shell's own.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "desktop/context.hpp"
#include "desktop/gobject.hpp"

namespace desktop {

// The menu bar model. Its entries name the actions that install_menu_actions adds.
GRef<GMenu> build_app_menu(const AppContext& context);

// Adds the window actions ("win.undo" ... "win.close") to the main window and "app.about" to the
// application, with their keyboard shortcuts. `context` and `view` must outlive the window.
void install_menu_actions(GtkApplication* app, GtkApplicationWindow* window, WebKitWebView* view,
                          const AppContext& context);

}  // namespace desktop
