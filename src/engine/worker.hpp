#pragma once
// The background worker: the loop of the thread "quorrel-engine".

#include <memory>

#include "engine/app_state.hpp"
#include "engine/wake.hpp"
#include "model/error.hpp"

namespace engine {

// Runs the worker loop until shutdown (success) or an error it cannot live with (the error).
model::Status run_worker(std::shared_ptr<AppState> state, WakeReceiver receiver);

}  // namespace engine
