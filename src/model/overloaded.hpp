#pragma once
// An overload set of lambdas for std::visit. Give it one lambda per alternative and no catch-all
// (no `auto` parameter), so that a new alternative does not compile until every visit handles it.

namespace model {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace model
