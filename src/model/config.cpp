#include "model/config.hpp"

#include <array>

#include "model/overloaded.hpp"

namespace model {
namespace {

constexpr std::array kActionKinds{ActionKind::Move, ActionKind::Copy, ActionKind::Rename, ActionKind::Trash};

}  // namespace

std::optional<ActionKind> action_kind_named(std::string_view word) {
  for (const ActionKind kind : kActionKinds)
    if (action_kind_word(kind) == word) return kind;
  return std::nullopt;
}

ActionKind Action::kind() const {
  return std::visit(
      Overloaded{[](const Move&) { return ActionKind::Move; }, [](const Copy&) { return ActionKind::Copy; },
                 [](const Rename&) { return ActionKind::Rename; }, [](const Trash&) { return ActionKind::Trash; }},
      variant);
}

}  // namespace model
