#include "desktop/application.hpp"

#include <glib-unix.h>
#include <pthread.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "desktop/blocking_pool.hpp"
#include "desktop/bridge.hpp"
#include "desktop/commands.hpp"
#include "desktop/context.hpp"
#include "desktop/dialogs.hpp"
#include "desktop/gobject.hpp"
#include "desktop/menu.hpp"
#include "desktop/shell_theme.hpp"
#include "desktop/tray.hpp"
#include "desktop/window.hpp"
#include "engine/app_state.hpp"
#include "model/assert.hpp"
#include "platform/login_item.hpp"
#include "platform/main_thread.hpp"
#include "platform/profile_lock.hpp"

namespace desktop {

bool has_background_flag(std::span<const std::string> args) {
  for (const auto& arg : args) {
    if (arg == "--background") return true;
  }
  return false;
}

model::Result<ProfileChoice> choose_profile(const std::optional<std::string>& profile_variable,
                                            const std::string& user_data_dir, const std::string& identifier) {
  ProfileChoice choice;
  if (profile_variable) {
    choice = {*profile_variable, true};
  } else {
    choice = {user_data_dir.empty() ? std::string() : user_data_dir + "/" + identifier, false};
  }
  if (choice.path.empty() || choice.path[0] != '/') return model::fail("The profile directory must be absolute.");
  return choice;
}

namespace {

// Everything the running application owns. Members are released in reverse order: the tray and
// the window go before the engine's last references, the pool last, once its work has ended.
struct Shell {
  std::vector<std::string> args;  // the process's own arguments, as given
  bool automation = false;
  AppContext context;
  GtkApplication* app = nullptr;
  BlockingPool pool;
  std::unique_ptr<CommandHost> commands;
  std::shared_ptr<engine::AppState> state;
  std::unique_ptr<MainWindow> window;
  std::unique_ptr<ShellTheme> theme;
  std::unique_ptr<Bridge> bridge;
  std::unique_ptr<Tray> tray;
  std::optional<platform::ProfileLock> profile_lock;  // held until the process ends
  std::vector<guint> signal_sources;                  // the quit signals and the tray follower, removed at exit
  std::optional<uint64_t> tray_changes;               // the engine's change counter the tray last followed
  bool set_up = false;
};

void activate_open(GSimpleAction*, GVariant*, gpointer data) { show_window(static_cast<Shell*>(data)->app); }

void activate_quit(GSimpleAction*, GVariant*, gpointer data) {
  g_application_quit(G_APPLICATION(static_cast<Shell*>(data)->app));
}

// The engine's pause toggle waits for the run lock, so it runs on the pool, never here.
void activate_toggle_pause(GSimpleAction*, GVariant*, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (!shell.state) return;
  auto submitted = shell.pool.submit([state = shell.state] {
    if (auto toggled = state->toggle_pause(); !toggled) {
      show_error_dialog("Cannot change watching: " + toggled.error().chain());
    }
  });
  if (!submitted) show_error_dialog("Cannot change watching: " + submitted.error().chain());
}

void add_app_actions(Shell& shell) {
  const std::pair<const char*, GCallback> actions[] = {
      {"open", G_CALLBACK(activate_open)},
      {"toggle-pause", G_CALLBACK(activate_toggle_pause)},
      {"quit", G_CALLBACK(activate_quit)},
  };
  for (const auto& [name, callback] : actions) {
    auto action = adopt(g_simple_action_new(name, nullptr));
    g_signal_connect(action.get(), "activate", callback, &shell);
    g_action_map_add_action(G_ACTION_MAP(shell.app), G_ACTION(action.get()));
  }
}

// How often the tray looks at the engine's published state. The worker publishes after every pass,
// so a pause from the window, the tray or an import shows within a pass and this interval.
constexpr guint kTrayFollowMilliseconds = 500;

// The tray's check mark and title follow the engine: the state word that the worker published
// says whether watching is paused; "starting" and "error" say nothing, and the tray keeps what it
// showed. Reads only the status, which the worker holds for a moment at a time, and only when the
// engine's change counter moved since the last look: an idle engine costs a tick an atomic load.
gboolean follow_engine_pause(gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (!shell.tray || !shell.state) return G_SOURCE_CONTINUE;
  // Read before the status: a change counted here is in place when the status is read below.
  const uint64_t changes = shell.state->changes.load();
  if (shell.tray_changes == changes) return G_SOURCE_CONTINUE;
  shell.tray_changes = changes;
  std::optional<bool> paused;
  if (auto status = engine::lock(shell.state->status); status) {
    switch ((**status).state) {
      case engine::EngineState::Paused:
        paused = true;
        break;
      case engine::EngineState::Watching:
      case engine::EngineState::Idle:
      case engine::EngineState::Working:
        paused = false;
        break;
      case engine::EngineState::Starting:
      case engine::EngineState::Error:
        break;
    }
  }
  if (paused) shell.tray->show_paused(*paused);
  return G_SOURCE_CONTINUE;
}

// SIGTERM, SIGINT and SIGHUP are the system's own quit: the loop ends with 0 through the exit event.
gboolean on_quit_signal(gpointer app) {
  g_application_quit(G_APPLICATION(app));
  return G_SOURCE_CONTINUE;
}

// The primary instance's start: the hidden main window with its bridge, the actions and the
// signal handlers. The framework's part, before the set-up step.
void on_startup(GApplication*, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  add_app_actions(shell);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    shell.signal_sources.push_back(g_unix_signal_add(signal, on_quit_signal, shell.app));
  }
  // Started for the tray, the page is loaded when the window is first asked for.
  shell.window = MainWindow::create(shell.app, shell.context, shell.automation, has_background_flag(shell.args));
  install_menu_actions(shell.app, GTK_APPLICATION_WINDOW(shell.window->window()), shell.window->web_view(),
                       shell.context);
  shell.theme = std::make_unique<ShellTheme>(gtk_settings_get_default());
  CommandHost* commands = shell.commands.get();
  ShellTheme* theme = shell.theme.get();
  shell.bridge = std::make_unique<Bridge>(
      shell.window->window(), shell.window->web_view(), shell.window->content_manager(), shell.context,
      [commands, theme](std::string_view name, const nlohmann::json& args, Reply done) {
        commands->dispatch(name, args, theme->observe(name, args, std::move(done)));
      });
}

// The set-up step, in its order; the first failure ends it.
model::Status setup(Shell& shell) {
  // Linux has no Dock, so making the application an accessory has nothing to do.
  auto menu = build_app_menu(shell.context);
  gtk_application_set_menubar(shell.app, G_MENU_MODEL(menu.get()));

  const char* variable = std::getenv("QUORREL_PROFILE_DIR");
  auto profile = choose_profile(variable ? std::optional<std::string>(variable) : std::nullopt, g_get_user_data_dir(),
                                shell.context.identity.identifier);
  if (!profile) return std::unexpected(profile.error());
  // Before the engine opens anything: a second engine on one profile would run every rule twice.
  auto locked = platform::ProfileLock::acquire(profile->path);
  if (!locked) return std::unexpected(locked.error());
  shell.profile_lock = std::move(*locked);
  auto state = engine::AppState::start(profile->path, profile->isolated);
  if (!state) return std::unexpected(state.error());
  shell.state = *state;
  shell.commands->register_state(shell.state);

  auto tray = Tray::create(shell.app);
  if (!tray) return std::unexpected(tray.error());
  shell.tray = std::move(*tray);
  follow_engine_pause(&shell);
  shell.signal_sources.push_back(g_timeout_add(kTrayFollowMilliseconds, follow_engine_pause, &shell));

  if (!has_background_flag(shell.args)) show_window(shell.app);
  return {};
}

std::vector<std::string> command_line_args(GApplicationCommandLine* command_line) {
  int argc = 0;
  char** argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  return args;
}

int on_command_line(GApplication* app, GApplicationCommandLine* command_line, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (g_application_command_line_get_is_remote(command_line) || shell.set_up) {
    const char* cwd = g_application_command_line_get_cwd(command_line);
    on_second_instance(shell.app, command_line_args(command_line), cwd ? cwd : "");
    return 0;
  }
  if (auto status = setup(shell); !status) {
    // The whole chain: an outer message alone ("Cannot open ...") would not say what went wrong.
    std::fprintf(stderr, "Quorrel could not be set up: %s\n", status.error().chain().c_str());
    g_application_quit(app);
    return kStartupFailure;
  }
  shell.set_up = true;
  g_application_hold(app);
  return 0;
}

// The reopen event: something asked the running application to show itself.
void on_activate(GApplication*, gpointer data) { show_window(static_cast<Shell*>(data)->app); }

// The exit event: stop the engine before the process ends; a failure is reported, and the
// process ends all the same.
void on_shutdown(GApplication*, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  for (guint source : shell.signal_sources) g_source_remove(source);
  shell.signal_sources.clear();
  if (!shell.state) return;
  if (auto stopped = shell.state->shutdown(); !stopped) {
    std::fprintf(stderr, "Quorrel shutdown failed: %s\n", stopped.error().chain().c_str());
  }
}

struct ContextBuild {
  std::optional<model::Result<AppContext>> result;
};

void* build_context_thread(void* data) {
  static_cast<ContextBuild*>(data)->result = build_app_context();
  return nullptr;
}

// The context is built once, on a thread of its own with an 8 MiB stack, while this one waits.
model::Result<AppContext> build_context_on_thread() {
  constexpr size_t kStack = 8 * 1024 * 1024;
  ContextBuild build;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int error = pthread_attr_setstacksize(&attributes, kStack);
  pthread_t thread{};
  if (error == 0) error = pthread_create(&thread, &attributes, build_context_thread, &build);
  pthread_attr_destroy(&attributes);
  if (error != 0) return std::unexpected(model::Error::from_errno("unable to create thread with 8MiB stack", error));
  pthread_setname_np(thread, "quorrel-context");
  pthread_join(thread, nullptr);
  if (!build.result || !*build.result) {
    std::string cause = build.result ? build.result->error().chain() : "no result";
    return model::fail("The generated application context failed during creation: " + cause);
  }
  return std::move(**build.result);
}

}  // namespace

void show_window(GtkApplication* app) {
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        GtkWindow* window = MainWindow::find(GTK_APPLICATION(data), "main");
        if (window) {
          gtk_widget_show(GTK_WIDGET(window));
          gtk_window_deiconify(window);
          gtk_window_present(window);
        }
        return G_SOURCE_REMOVE;
      },
      g_object_ref(app), g_object_unref);
}

void on_second_instance(GtkApplication* app, const std::vector<std::string>& args, const std::string&) {
  QUORREL_ASSERT(platform::on_main_thread());
  if (!has_background_flag(args)) show_window(app);
}

namespace {

// A relative base directory is to be ignored, leaving its default in force; GLib takes these as
// they stand, and WebKit's web processes inherit them.
void ignore_relative_base_dirs() {
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '/') ::unsetenv(name);
  }
}

// Without a display this process cannot be the primary instance, but it can still hand its
// arguments to one that runs: a plain GApplication registers on the bus without GTK.
int hand_over_without_display(const std::string& identifier, int argc, char** argv) {
  auto probe = adopt(g_application_new(identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
  if (probe && g_application_register(probe.get(), nullptr, nullptr) && g_application_get_is_remote(probe.get())) {
    return g_application_run(probe.get(), argc, argv);
  }
  return -1;
}

}  // namespace

int run(int argc, char** argv) {
  // Before any thread starts: changing the environment is not thread-safe.
  ignore_relative_base_dirs();

  auto shell = std::make_unique<Shell>();
  // A D-Bus activated launch asks for GLib's service mode, in which the command line, and with
  // it the set-up step, never comes. It is a start in the background instead, so the set-up
  // runs and a second such launch hands over like any other.
  std::vector<char*> arguments(argv, argv + argc);
  for (char*& arg : arguments) {
    if (std::string_view(arg) == "--gapplication-service") arg = const_cast<char*>("--background");
  }
  arguments.push_back(nullptr);
  argv = arguments.data();
  shell->args.assign(argv, argv + argc);
  for (const auto& arg : shell->args) {
    if (arg == "--automation") shell->automation = true;
  }

  auto context = build_context_on_thread();
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().chain().c_str());
    return kStartupFailure;
  }
  shell->context = std::move(*context);

  auto executable = platform::executable_path();
  shell->commands = std::make_unique<CommandHost>(
      platform::LoginItem::for_user(executable ? *executable : shell->args.front()), shell->pool);

  // Said like every other error chain, so the message's full stop gives way to the cause's colon.
  const auto could_not_start = [](const char* cause) {
    const model::Error error = model::Error(cause).context("Quorrel could not start; persistent state was not reset.");
    std::fprintf(stderr, "%s\n", error.chain().c_str());
  };
  // GTK would end the process with its own status when there is no display; say so here instead,
  // once it is clear that no running instance can take this launch over.
  if (!gtk_init_check(&argc, &argv)) {
    if (int status = hand_over_without_display(shell->context.identity.identifier, argc, argv); status >= 0) {
      return status;
    }
    could_not_start("Cannot open the display. Start Quorrel in a graphical session.");
    return kStartupFailure;
  }
  auto app = adopt(gtk_application_new(shell->context.identity.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
  if (!app) {
    could_not_start("The application identifier is not valid.");
    return kStartupFailure;
  }
  shell->app = app.get();
  // Lets the session manager end the application with the session, through the exit event.
  g_object_set(app.get(), "register-session", TRUE, nullptr);
  g_signal_connect(app.get(), "startup", G_CALLBACK(on_startup), shell.get());
  g_signal_connect(app.get(), "command-line", G_CALLBACK(on_command_line), shell.get());
  g_signal_connect(app.get(), "activate", G_CALLBACK(on_activate), shell.get());
  g_signal_connect(app.get(), "shutdown", G_CALLBACK(on_shutdown), shell.get());

  int status = g_application_run(G_APPLICATION(app.get()), argc, argv);

  shell->tray.reset();
  shell->bridge.reset();
  shell->window.reset();
  shell->state.reset();
  shell->commands.reset();
  // Released only after the parts that use it.
  app.reset();
  // The exit waits for the engine's worker, not for a command's work still on the pool: that
  // could take as long as a large preview, with the bus name already released. The journal
  // makes ending in the middle of it safe, as a crash would be.
  if (shell->pool.busy()) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
  shell.reset();
  return status;
}

}  // namespace desktop
