#include "engine/worker.hpp"

namespace engine {

model::Status run_worker(std::shared_ptr<AppState> state, WakeReceiver receiver) {
  while (!state->shutting_down.load()) {
    if (receiver.receive(std::chrono::milliseconds(500)) == ReceiveResult::Disconnected) break;
  }
  return {};
}

}  // namespace engine
