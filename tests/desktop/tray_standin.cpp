// A minimal host for the tray: a GtkApplication with the three actions the tray activates over a
// real engine on $QUORREL_PROFILE_DIR, and no window. The tray's panel test drives it through the
// session bus when the real program is not what is under test.

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "desktop/tray.hpp"
#include "engine/app_state.hpp"

namespace {

struct Host {
  std::shared_ptr<engine::AppState> state;
  std::unique_ptr<desktop::Tray> tray;
  std::mutex tasks_mutex;
  std::vector<std::thread> tasks;
  int status = 0;
};

void on_open(GSimpleAction*, GVariant*, gpointer) { std::puts("open"); }

void on_toggle_pause(GSimpleAction*, GVariant*, gpointer data) {
  auto* host = static_cast<Host*>(data);
  std::lock_guard lock(host->tasks_mutex);
  host->tasks.emplace_back([state = host->state] {
    if (auto toggled = state->toggle_pause(); !toggled)
      std::fprintf(stderr, "Cannot change watching: %s\n", toggled.error().chain().c_str());
  });
}

void on_quit(GSimpleAction*, GVariant*, gpointer app) { g_application_quit(G_APPLICATION(app)); }

void on_startup(GApplication* app, gpointer data) {
  auto* host = static_cast<Host*>(data);
  const char* profile = std::getenv("QUORREL_PROFILE_DIR");
  auto state = engine::AppState::start(profile ? profile : "", true);
  if (!state) {
    std::fprintf(stderr, "%s\n", state.error().chain().c_str());
    host->status = 101;
    return;
  }
  host->state = *state;
  const GActionEntry entries[] = {
      {"open", on_open, nullptr, nullptr, nullptr, {}},
      {"toggle-pause", on_toggle_pause, nullptr, nullptr, nullptr, {}},
  };
  g_action_map_add_action_entries(G_ACTION_MAP(app), entries, 2, host);
  const GActionEntry quit[] = {{"quit", on_quit, nullptr, nullptr, nullptr, {}}};
  g_action_map_add_action_entries(G_ACTION_MAP(app), quit, 1, app);
  auto tray = desktop::Tray::create(GTK_APPLICATION(app));
  if (!tray) {
    std::fprintf(stderr, "%s\n", tray.error().chain().c_str());
    host->status = 101;
    return;
  }
  host->tray = std::move(*tray);
  g_application_hold(app);
}

void on_activate(GApplication*, gpointer) {}

}  // namespace

int main(int, char** argv) {
  Host host;
  GtkApplication* app = gtk_application_new("com.brisvane.quorrel.traystandin", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "startup", G_CALLBACK(on_startup), &host);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), &host);
  // The host shows no window, so it takes the real program's arguments ("--background") and
  // ignores them.
  const int loop = g_application_run(G_APPLICATION(app), 1, argv);
  host.tray.reset();
  for (auto& task : host.tasks) task.join();
  if (host.state) {
    if (auto down = host.state->shutdown(); !down) {
      std::fprintf(stderr, "Quorrel shutdown failed: %s\n", down.error().chain().c_str());
    }
  }
  g_object_unref(app);
  return host.status != 0 ? host.status : loop;
}
