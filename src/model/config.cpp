#include "model/config.hpp"

#include "model/overloaded.hpp"

namespace model {
ActionKind Action::kind() const {
  return std::visit(
      Overloaded{[](const Move&) { return ActionKind::Move; }, [](const Copy&) { return ActionKind::Copy; },
                 [](const Rename&) { return ActionKind::Rename; }, [](const Trash&) { return ActionKind::Trash; }},
      variant);
}

}  // namespace model
