#pragma once
// Pieces shared by the engine's user-triggered operations (previews, runs, saves, import).
// Internal to module engine.

#include "engine/app_state.hpp"

namespace engine {

inline constexpr const char* kGenerationChanged =
    "Configuration changed elsewhere. Refresh and review before saving or running.";
inline constexpr const char* kShuttingDown = "Quorrel is shutting down.";

// The stored configuration, read under the store lock, which is released before returning.
// Fails with the lock error or the store's error.
model::Result<model::Config> read_stored_config(AppState& state);

}  // namespace engine
