/*
 * Supplies the one shared SteadyClock that states use when given no clock.
 */
#include "engine/clock.hpp"

namespace engine {

std::shared_ptr<const Clock> steady_clock() {
  // Built once on first call, safely even across threads, then shared by every caller.
  static const auto clock = std::make_shared<const SteadyClock>();
  return clock;
}

}  // namespace engine
