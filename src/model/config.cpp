#include "model/config.hpp"

#include <algorithm>

namespace model {

// Action::kind reads the kind off the variant's index, so the alternatives must stand in the
// order of the kinds, as their tags say.
static_assert(std::ranges::equal(kTags<Action>, kWords<ActionKind>));

}  // namespace model
