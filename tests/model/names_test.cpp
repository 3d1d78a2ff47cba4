// The count behind every name table's completeness check, on the shapes of enumeration it must
// count right on this compiler: a table that misses a value must not compile, so the count may
// neither stop early nor run past the last value. They stand in an anonymous namespace, which
// Clang spells in parentheses before their names.

#include "model/names.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

enum class Three : uint8_t { A, B, C };
enum class Gap { Zero = 0, Two = 2 };
struct Holder {
  enum class Nested { One, Two, Three, Four };
};
enum class Digits : uint8_t { V0, V1, V2 };

static_assert(model::names_detail::kEnumerators<Three> == 3);
// Only the values from 0 without a gap count: a table is indexed by value.
static_assert(model::names_detail::kEnumerators<Gap> == 1);
static_assert(model::names_detail::kEnumerators<Holder::Nested> == 4);
// A name ending in digits is still a name, not a number cast to the type.
static_assert(model::names_detail::kEnumerators<Digits> == 3);

constexpr auto name_table(Three) {
  return model::make_names<Three>("Three", {{Three::A, "a"}, {Three::B, "b"}, {Three::C, "c"}});
}

TEST(NameTables, WordsAreExactAndOnlyValuesHaveThem) {
  EXPECT_EQ(model::to_string(Three::C), "c");
  EXPECT_EQ(model::from_string<Three>("b"), Three::B);
  EXPECT_EQ(model::from_string<Three>("B"), std::nullopt);
  EXPECT_EQ(model::from_string<Three>(""), std::nullopt);
  EXPECT_EQ(model::to_string(static_cast<Three>(3)), "");
}

}  // namespace
