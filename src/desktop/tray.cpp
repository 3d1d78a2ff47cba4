#include "desktop/tray.hpp"

#include <libayatana-appindicator/app-indicator.h>

#include <array>
#include <string>

#include "desktop/tray_icon.hpp"
#include "model/assert.hpp"
#include "platform/main_thread.hpp"

namespace desktop {

namespace {

struct MenuEntry {
  const char* id;  // what `on_tray_menu_event` dispatches on; nullptr for the separator
  const char* text;
};

constexpr std::array<MenuEntry, 4> kMenu{{
    {"open", kTrayOpenText},
    {"pause", kTrayPauseText},
    {nullptr, nullptr},
    {"quit", kTrayQuitText},
}};

constexpr char kItemIdKey[] = "quorrel-tray-id";

void on_item_activate(GtkMenuItem* item, gpointer app) {
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
  if (id != nullptr) on_tray_menu_event(GTK_APPLICATION(app), id);
}

}  // namespace

void on_tray_menu_event(GtkApplication* app, std::string_view id) {
  QUORREL_ASSERT(platform::on_main_thread());
  const char* action = id == "open" ? "open" : id == "pause" ? "toggle-pause" : id == "quit" ? "quit" : nullptr;
  if (action == nullptr || app == nullptr) return;
  auto* group = G_ACTION_GROUP(app);
  if (g_action_group_has_action(group, action)) g_action_group_activate_action(group, action, nullptr);
}

model::Result<std::unique_ptr<Tray>> Tray::create(GtkApplication* app) {
  QUORREL_ASSERT(platform::on_main_thread());
  if (app == nullptr) return model::fail("Cannot create the menu-bar icon without the application.");
  auto folder = install_tray_icon(g_get_user_runtime_dir());
  if (!folder) return model::fail(std::move(folder.error()).context("Cannot create the menu-bar icon"));

  std::unique_ptr<Tray> tray(new Tray());
  tray->app_ = retain(app);

  tray->menu_ = adopt(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
  GtkWidget* menu = tray->menu_.get();
  for (const auto& entry : kMenu) {
    GtkWidget* item = nullptr;
    if (entry.id == nullptr) {
      item = gtk_separator_menu_item_new();
    } else {
      // The pause item keeps its label and shows the engine's state by its check mark.
      const bool pause = std::string_view(entry.id) == "pause";
      item = pause ? gtk_check_menu_item_new_with_label(entry.text) : gtk_menu_item_new_with_label(entry.text);
      if (pause) tray->pause_item_ = item;
      gtk_widget_set_name(item, entry.id);
      g_object_set_data(G_OBJECT(item), kItemIdKey, const_cast<char*>(entry.id));
      // The menu and its items are destroyed before the tray drops its reference to the app.
      g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), tray->app_.get());
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  // The indicator mirrors only visible items to the panel.
  gtk_widget_show_all(menu);

  // Without a status-notifier host the indicator falls back to an XEmbed tray icon, and that
  // fallback looks our folder up in the default icon theme's search path with a loop that runs
  // past the end of the path list when the folder is missing, until it meets a non-null word or
  // unmapped memory. With the folder already on the path the loop stops at it, in bounds; it also
  // lets this process's own icon lookups find the glyph.
  if (GdkScreen* screen = gdk_screen_get_default(); screen != nullptr)
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_for_screen(screen), folder->c_str());

  tray->indicator_ = adopt(G_OBJECT(app_indicator_new_with_path(
      kTrayId, kTrayIconName.data(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder->c_str())));
  if (!tray->indicator_) return model::fail("Cannot create the menu-bar icon.");
  AppIndicator* indicator = APP_INDICATOR(tray->indicator_.get());
  app_indicator_set_icon_full(indicator, kTrayIconName.data(), "Quorrel");
  app_indicator_set_title(indicator, kTrayTitle);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return tray;
}

void Tray::show_paused(bool paused) {
  QUORREL_ASSERT(platform::on_main_thread());
  if (pause_item_ != nullptr) {
    auto* check = GTK_CHECK_MENU_ITEM(pause_item_);
    if (gtk_check_menu_item_get_active(check) != static_cast<gboolean>(paused)) {
      // Setting the mark activates the item, which would toggle the engine again.
      g_signal_handlers_block_by_func(pause_item_, reinterpret_cast<gpointer>(on_item_activate), app_.get());
      gtk_check_menu_item_set_active(check, paused);
      g_signal_handlers_unblock_by_func(pause_item_, reinterpret_cast<gpointer>(on_item_activate), app_.get());
    }
  }
  if (indicator_) {
    app_indicator_set_title(APP_INDICATOR(indicator_.get()), paused ? kTrayTitlePaused : kTrayTitleWatching);
  }
}

// The indicator goes first, then the menu (destroyed, so its items go with it), then the reference
// to the application that the items' handlers were given: the members' order, made explicit.
Tray::~Tray() {
  if (indicator_) app_indicator_set_status(APP_INDICATOR(indicator_.get()), APP_INDICATOR_STATUS_PASSIVE);
  indicator_.reset();
  if (menu_) gtk_widget_destroy(menu_.get());
  menu_.reset();
}

}  // namespace desktop
