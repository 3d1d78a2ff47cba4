// Every write of the stored configuration, and the two operations on the history.

#include <algorithm>

#include "engine/app_state.hpp"
#include "engine/ops_support.hpp"
#include "engine/preview.hpp"

namespace engine {

namespace {

const model::Folder* find_folder(const model::Config& config, std::string_view id) {
  auto found = std::ranges::find_if(config.folders, [&](const model::Folder& f) { return f.id == id; });
  return found == config.folders.end() ? nullptr : &*found;
}

// A sent `enabled` flag stands only for a rule that is unchanged in every other way since it
// was stored, together with its folder; every other rule is saved disabled.
void decide_enabled(const model::Config& stored, model::Config& next) {
  for (model::Rule& rule : next.rules) {
    auto before = std::ranges::find_if(stored.rules, [&](const model::Rule& r) { return r.id == rule.id; });
    if (before == stored.rules.end()) {
      rule.enabled = false;
      continue;
    }
    model::Rule compared = rule;
    compared.enabled = before->enabled;
    if (!(compared == *before)) {
      rule.enabled = false;
      continue;
    }
    const model::Folder* old_folder = find_folder(stored, rule.folder_id);
    const model::Folder* new_folder = find_folder(next, rule.folder_id);
    const bool same_folder = old_folder && new_folder ? *old_folder == *new_folder : old_folder == new_folder;
    if (!same_folder) rule.enabled = false;
  }
}

}  // namespace

model::Result<model::Config> read_stored_config(AppState& state) {
  auto db = lock(state.store);
  if (!db) return std::unexpected(db.error());
  return (*db)->config();
}

model::Status AppState::persist(const model::Config& config) {
  {
    auto db = lock(store);
    if (!db) return std::unexpected(db.error());
    auto stored = (*db)->config();
    if (!stored) return std::unexpected(stored.error());
    stored->paused = true;
    const bool pause_only = config == *stored;
    // The store checks paths but cannot know where the profile and the Trash are; every write
    // but a pause (a resume, a save, an import) is checked against them here.
    if (!pause_only) {
      if (auto valid = config.validate(true, off_limits()); !valid) return std::unexpected(valid.error());
    }
    auto written = pause_only ? (*db)->pause() : (*db)->save(config);
    if (!written) return std::unexpected(written.error());
    // Raised before the store is released, so a snapshot never pairs this configuration
    // with the previous generation.
    generation.fetch_add(1);
    changes.fetch_add(1);
  }
  {
    auto table = lock(previews);
    if (!table) return std::unexpected(table.error());
    (*table)->clear();
  }
  signal();
  return {};
}

model::Status AppState::save_config(model::Config config, uint64_t edited_generation) {
  auto run = lock(run_lock);
  if (!run) return std::unexpected(run.error());
  if (edited_generation != generation.load()) return model::fail(kGenerationChanged);
  if (shutting_down.load()) return model::fail(kShuttingDown);

  auto stored = read_stored_config(*this);
  if (!stored) return std::unexpected(stored.error());
  model::Config paused_copy = *stored;
  paused_copy.paused = true;
  if (config == paused_copy) return persist(config);

  decide_enabled(*stored, config);
  if (auto valid = config.validate(true, off_limits()); !valid) return std::unexpected(valid.error());
  return persist(config);
}

model::Status AppState::toggle_pause() {
  auto run = lock(run_lock);
  if (!run) return std::unexpected(run.error());
  auto stored = read_stored_config(*this);
  if (!stored) return std::unexpected(stored.error());
  stored->paused = !stored->paused;
  return persist(*stored);
}

model::Status AppState::clear_activity() {
  auto db = lock(store);
  if (!db) return std::unexpected(db.error());
  auto cleared = (*db)->clear_activity();
  changes.fetch_add(1);
  return cleared;
}

model::Status AppState::retry_failures() {
  auto run = lock(run_lock);
  if (!run) return std::unexpected(run.error());
  {
    auto db = lock(store);
    if (!db) return std::unexpected(db.error());
    if (auto marked = (*db)->retry_failures(); !marked) return marked;
  }
  signal();
  return {};
}

}  // namespace engine
