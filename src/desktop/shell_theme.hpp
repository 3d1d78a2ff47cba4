#pragma once
// The window's own widgets (the menu bar above the page) follow the theme the user chose in the
// page: GTK's dark variant for "dark", GTK's default light theme for "light", and whatever the
// desktop says for "system". The choice is read from the page's commands as they are answered:
// the first snapshot at start, then every saved configuration.

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string_view>

#include "desktop/commands.hpp"
#include "model/config.hpp"
#include "nlohmann/json.hpp"

namespace desktop {

// What the answer to one command says about the chosen theme: the theme of the saved
// configuration for a successful "save_config", the snapshot's for a successful "get_snapshot";
// nothing for any other command, for a refusal, or for a text without a known theme.
std::optional<model::ThemeMode> chosen_theme(std::string_view name, const nlohmann::json& args, const Answer& answer);

class ShellTheme {
 public:
  // Applies to `settings` (the default GtkSettings, which lives as long as the process). Main thread.
  explicit ShellTheme(GtkSettings* settings);

  // Wraps `done` so that a theme named by the answer is applied on the main thread; `done` is
  // called exactly once as before. The returned reply may be called on any thread. Main thread.
  Reply observe(std::string_view name, const nlohmann::json& args, Reply done);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace desktop
