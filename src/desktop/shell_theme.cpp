#include "desktop/shell_theme.hpp"

#include <atomic>
#include <string>
#include <utility>

#include "model/assert.hpp"
#include "platform/main_thread.hpp"

namespace desktop {

namespace {

// GTK's own default theme, which is light whatever theme the desktop names.
constexpr const char* kDefaultTheme = "Adwaita";

std::optional<model::ThemeMode> theme_of(const nlohmann::json& config) {
  if (!config.is_object()) return std::nullopt;
  auto theme = config.find("theme");
  if (theme == config.end() || !theme->is_string()) return std::nullopt;
  return model::from_string<model::ThemeMode>(theme->get_ref<const std::string&>());
}

// The theme of the configuration in a snapshot's answer.
std::optional<model::ThemeMode> theme_in_answer(const Answer& answer) {
  if (!answer.ok) return std::nullopt;
  auto snapshot = nlohmann::json::parse(answer.text, nullptr, false);
  if (!snapshot.is_object() || !snapshot.contains("config")) return std::nullopt;
  return theme_of(snapshot["config"]);
}

// The theme of the configuration among a command's arguments.
std::optional<model::ThemeMode> theme_in_arguments(const nlohmann::json& args) {
  return args.is_object() && args.contains("config") ? theme_of(args["config"]) : std::nullopt;
}

}  // namespace

std::optional<model::ThemeMode> chosen_theme(std::string_view name, const nlohmann::json& args, const Answer& answer) {
  if (!answer.ok) return std::nullopt;
  switch (CommandHost::theme_sign(name)) {
    case ThemeSign::None:
      return std::nullopt;
    case ThemeSign::Arguments:
      return theme_in_arguments(args);
    case ThemeSign::Answer:
      return theme_in_answer(answer);
  }
  return std::nullopt;
}

struct ShellTheme::Shared {
  GtkSettings* settings = nullptr;
  std::optional<model::ThemeMode> applied;  // main thread only
  // Set once a theme came in; later snapshots are not read, since only a save changes the theme.
  std::atomic<bool> known{false};

  // Main thread. A property the application sets outranks the desktop's; resetting it hands it
  // back to the desktop.
  void apply(model::ThemeMode mode) {
    if (applied == mode) return;
    applied = mode;
    switch (mode) {
      case model::ThemeMode::Dark:
        gtk_settings_reset_property(settings, "gtk-theme-name");
        g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
        break;
      case model::ThemeMode::Light:
        g_object_set(settings, "gtk-theme-name", kDefaultTheme, "gtk-application-prefer-dark-theme", FALSE, nullptr);
        break;
      case model::ThemeMode::System:
        gtk_settings_reset_property(settings, "gtk-theme-name");
        gtk_settings_reset_property(settings, "gtk-application-prefer-dark-theme");
        break;
    }
  }
};

ShellTheme::ShellTheme(GtkSettings* settings) : shared_(std::make_shared<Shared>()) {
  QUORREL_ASSERT(platform::on_main_thread());
  shared_->settings = settings;
}

Reply ShellTheme::observe(std::string_view name, const nlohmann::json& args, Reply done) {
  QUORREL_ASSERT(platform::on_main_thread());
  std::optional<model::ThemeMode> saved;
  switch (CommandHost::theme_sign(name)) {
    case ThemeSign::None:
      return done;
    case ThemeSign::Arguments:
      saved = theme_in_arguments(args);
      if (!saved) return done;
      break;
    case ThemeSign::Answer:
      // Only a save changes the theme once it is known.
      if (shared_->known) return done;
      break;
  }
  return [shared = shared_, saved, done = std::move(done)](Answer answer) {
    std::optional<model::ThemeMode> mode;
    if (!saved) {
      mode = theme_in_answer(answer);
    } else if (answer.ok) {
      mode = saved;
    }
    if (mode) {
      shared->known = true;
      struct Apply {
        std::shared_ptr<Shared> shared;
        model::ThemeMode mode;
      };
      g_main_context_invoke_full(
          nullptr, G_PRIORITY_DEFAULT,
          [](gpointer data) -> gboolean {
            auto* apply = static_cast<Apply*>(data);
            apply->shared->apply(apply->mode);
            return G_SOURCE_REMOVE;
          },
          new Apply{shared, *mode}, [](gpointer data) { delete static_cast<Apply*>(data); });
    }
    done(std::move(answer));
  };
}

}  // namespace desktop
