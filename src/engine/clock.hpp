#pragma once
// The monotonic clock of the engine's timing (settling, the pass gap, reconciliation, approval
// age), and the worker's wait on its wake channel, behind one interface so that tests can drive
// time instead of sleeping.

#include <chrono>
#include <memory>

#include "engine/wake.hpp"

namespace engine {

class Clock {
 public:
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  // The current instant; never goes back. Any thread.
  virtual time_point now() const = 0;
  // Waits for a message on `receiver` for at most `timeout` of this clock's time.
  virtual ReceiveResult wait(WakeReceiver& receiver, duration timeout) const = 0;
};

// std::chrono::steady_clock, which does not advance while the computer sleeps.
class SteadyClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  ReceiveResult wait(WakeReceiver& receiver, duration timeout) const override { return receiver.receive(timeout); }
};

// The clock every state uses unless told otherwise.
std::shared_ptr<const Clock> steady_clock();

}  // namespace engine
