#pragma once
// The inputs that the generic reader (model/json_reader.hpp) pulls JSON from.
//
// Every source offers the same pull interface, so one reader serves them all: look at the kind of
// the next value, then consume it as that kind (or step into it when it is an array or an object).
// A source reports a fault by throwing ReadFailure; the reading functions that callers see catch it
// and turn it into a model::Error, so nothing thrown here leaves the module that reads.
//
// TextSource reads JSON text strictly and without building a tree; ValueSource walks a value that
// nlohmann::json parsed already (the command bridge's), TreeSource one that nlohmann::ordered_json
// parsed with its members in input order (the journal's). None holds state beyond one reading, and
// each reading belongs to one thread.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace model::json_input {

enum class Kind : uint8_t { Null, Boolean, Number, String, Array, Object, Other };

// A JSON number as its literal is classified: an integer literal that fits u64 is Unsigned; a
// negative integer literal that fits i64 is Negative; everything else (a fraction, an exponent,
// -0, an integer beyond 64 bits) is a Real holding the nearest double.
struct Number {
  enum class Form : uint8_t { Unsigned, Negative, Real };
  Form form = Form::Unsigned;
  uint64_t unsigned_value = 0;
  int64_t negative_value = 0;
  double real = 0;
};

// The one fault of a reading. Thrown only inside the readers.
struct ReadFailure {
  std::string message;
};

[[noreturn]] void fail(std::string message);

// How a real is shown where a message names a number it found.
using RealText = std::string (*)(double);
// The shortest text that reads back as the same double, with ".0" when it has neither a point nor
// an exponent: 1.5, 30.0, 1e+15, 18446744073709551616.0.
std::string shortest_real_text(double value);

// How a value found in the wrong place is named in messages: integer `5`, floating point `1.5`,
// string "abc", boolean `true`, null, sequence, map.
std::string describe(const Number& number, RealText real_text = shortest_real_text);
std::string describe_string(std::string_view text);

class TextSource {
 public:
  struct Object {
    bool first = true;
  };
  struct Array {
    bool first = true;
  };
  // A member value held back until the tag of its object is known: its span in the text,
  // already checked to be one well-formed value.
  struct Captured {
    size_t begin = 0;
    size_t end = 0;
  };

  // Arrays and objects may nest this deep; one more level fails.
  static constexpr int kMaxDepth = 127;

  // `text` must outlive the source.
  explicit TextSource(std::string_view text) : text_(text) {}

  // The kind of the next value, after whitespace; fails at the end of the text or on a byte
  // that cannot start a value.
  Kind peek();

  Object begin_object();
  // Steps to the next member: true with its decoded key, false once the object has ended.
  bool next_key(Object& object, std::string& key);
  Array begin_array();
  bool next_element(Array& array);
  // Once next_element has stepped to an element: skips it and every element after it, returning
  // how many that was.
  size_t skip_rest(Array& array);

  bool read_bool();
  void read_null();
  std::string read_string();
  Number read_number();
  Captured capture();
  // A source reading one captured value.
  TextSource sub(const Captured& captured) const;

  // Fails naming the next value (consumed as far as needed to name it) and what was expected.
  [[noreturn]] void fail_type(std::string_view expected);
  RealText real_text() const { return shortest_real_text; }

  // Fails unless nothing but whitespace is left.
  void finish();

  // " at line L column C" for where reading stopped: the line counts from 1, the column is the
  // number of bytes read on that line (so the last byte read stands in that column).
  std::string position() const;

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  unsigned char current() const { return static_cast<unsigned char>(text_[pos_]); }
  void skip_whitespace();
  void enter();
  // Moves past the separator before the next member or element; false once `close` ends it.
  bool step(bool& first, char close);
  void parse_string(std::string& out);
  uint32_t parse_hex4();
  void parse_literal(std::string_view rest);
  void skip_value();

  std::string_view text_;
  size_t pos_ = 0;
  int depth_ = 0;
  bool colon_pending_ = false;
  std::string scratch_;
};

// A value parsed by nlohmann's parser, which holds a literal without a minus sign as unsigned, so a
// signed integer zero is taken as the literal -0.
template <class Json>
class BasicValueSource {
 public:
  struct Object {
    typename Json::const_iterator it;
    typename Json::const_iterator end;
    bool started = false;
  };
  struct Array {
    const Json* array = nullptr;
    size_t next = 0;
  };
  using Captured = const Json*;

  // `value` must outlive the source; `shows_reals` shows the reals that messages name.
  explicit BasicValueSource(const Json& value, RealText shows_reals = shortest_real_text)
      : current_(&value), real_text_(shows_reals) {}

  Kind peek() const;
  Object begin_object() const;
  // Members come in the order of the parsed object: ascending byte order of the keys for
  // nlohmann::json, the order of the input for nlohmann::ordered_json.
  bool next_key(Object& object, std::string& key);
  Array begin_array() const;
  bool next_element(Array& array);
  size_t skip_rest(Array& array) const;

  bool read_bool() const;
  void read_null() const {}
  std::string read_string() const;
  Number read_number() const;
  Captured capture() const { return current_; }
  BasicValueSource sub(Captured captured) const { return BasicValueSource(*captured, real_text_); }

  [[noreturn]] void fail_type(std::string_view expected);
  RealText real_text() const { return real_text_; }

 private:
  const Json* current_;
  RealText real_text_;
};

using ValueSource = BasicValueSource<nlohmann::json>;
using TreeSource = BasicValueSource<nlohmann::ordered_json>;
extern template class BasicValueSource<nlohmann::json>;
extern template class BasicValueSource<nlohmann::ordered_json>;

}  // namespace model::json_input
