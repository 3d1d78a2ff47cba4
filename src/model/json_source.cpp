/*
 * Implements the two sources the JSON reader pulls values from: TextSource parses raw text itself,
 * and BasicValueSource walks a tree already parsed by nlohmann::json. Both answer the same calls
 * (peek, begin_object/next_key, begin_array/next_element, skip_rest,
 * read_bool/read_string/read_number, fail_type), and the reader calls peek before each read_*
 * because read_* assume the kind peek reported. Both sort numbers into the forms Unsigned,
 * Negative and Real, and both read -0 as the real negative zero. Every fault throws ReadFailure
 * through fail. TextSource also tracks nesting depth and lets the reader capture a value's span
 * and reparse it later with sub.
 */
#include "model/json_source.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "model/config.hpp"
#include "model/text.hpp"

namespace model::json_input {

// Every fault in both sources leaves through this throw, so no caller ever receives a partly read
// value.
void fail(std::string message) { throw ReadFailure{std::move(message)}; }

namespace {

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// -1 marks a byte that is not a hex digit, which parse_hex4 reports as an invalid escape.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The decimal exponent of the first significant digit of a number literal that holds one, used
// only to tell an overflow from an underflow.
int64_t leading_exponent(std::string_view literal) {
  // Example "0.001e-400": the integer part has 1 digit, the first nonzero digit is at index 3 and
  // the exponent is -400, giving 1-1-3-400 = -403, an underflow; "1e400" gives 1-1-0+400 = 400, an
  // overflow.
  size_t i = literal.starts_with('-') ? 1 : 0;
  int64_t integer_digits = 0;
  int64_t first_significant = -1;
  int64_t digit_index = 0;
  bool in_fraction = false;
  for (; i < literal.size(); ++i) {
    const char c = literal[i];
    if (c == '.') {
      in_fraction = true;
      continue;
    }
    if (c == 'e' || c == 'E') break;
    if (c != '0' && first_significant < 0) first_significant = digit_index;
    if (!in_fraction) ++integer_digits;
    ++digit_index;
  }
  int64_t exponent = 0;
  if (i < literal.size()) {
    ++i;
    bool negative = false;
    if (literal[i] == '+' || literal[i] == '-') negative = literal[i++] == '-';
    // Saturate: any exponent this large is out of range whatever the digits say.
    for (; i < literal.size() && exponent < 1'000'000'000; ++i) exponent = exponent * 10 + (literal[i] - '0');
    if (negative) exponent = -exponent;
  }
  // A literal made only of zeros has no significant digit and is never taken as an overflow.
  if (first_significant < 0) return 0;
  return integer_digits - 1 - first_significant + exponent;
}

// The literal has already been checked against the JSON number grammar.
Number classify(std::string_view literal, bool integer) {
  Number number;
  const bool negative = literal.starts_with('-');
  // Integers that do not fit in u64 fall through to the real path, so "18446744073709551616"
  // becomes a Real double instead of failing.
  if (integer) {
    const std::string_view digits = negative ? literal.substr(1) : literal;
    uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (ec == std::errc{} && end == digits.data() + digits.size()) {
      if (!negative) {
        number.form = Number::Form::Unsigned;
        number.unsigned_value = magnitude;
        return number;
      }
      // 2^63 is the magnitude of int64's minimum; it is handled apart because negating 2^63 as an
      // int64 would overflow.
      constexpr uint64_t kMinMagnitude = uint64_t{1} << 63;
      if (magnitude != 0 && magnitude <= kMinMagnitude) {
        number.form = Number::Form::Negative;
        number.negative_value =
            magnitude == kMinMagnitude ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
        return number;
      }
      // -0 falls through: it is the real negative zero, not an integer.
    }
  }
  number.form = Number::Form::Real;
  double value = 0;
  const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  // from_chars reports both overflow and underflow as result_out_of_range, so leading_exponent
  // tells them apart.
  if (ec == std::errc::result_out_of_range) {
    // An underflow is the nearest double, a zero; only an overflow is out of range.
    if (leading_exponent(literal) > 0) fail("number out of range");
    value = negative ? -0.0 : 0.0;
  } else if (ec != std::errc{} || end != literal.data() + literal.size()) {
    fail("invalid number");
  }
  number.real = value;
  return number;
}

}  // namespace

// to_chars without a format gives the shortest text that reads back to the same double. A finite
// value printed without '.' or 'e' gets ".0" (1.0 prints "1" and becomes "1.0"), while "1e+20" and
// "inf" are left as they are. The text is empty if to_chars fails.
std::string shortest_real_text(double value) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, ec == std::errc{} ? end : buffer);
  if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// Builds the "found" half of type and value messages, for example "integer `-1`" or "floating
// point `0.5`".
std::string describe(const Number& number, RealText real_text) {
  switch (number.form) {
    case Number::Form::Unsigned:
      return "integer `" + std::to_string(number.unsigned_value) + "`";
    case Number::Form::Negative:
      return "integer `" + std::to_string(number.negative_value) + "`";
    case Number::Form::Real:
      break;
  }
  return "floating point `" + real_text(number.real) + "`";
}

std::string describe_string(std::string_view text) {
  std::string out = "string ";
  write_string(text, out);
  return out;
}

namespace {

// Names the next value, consuming as much of it as naming takes, and fails.
template <class S>
[[noreturn]] void fail_found(S& source, std::string_view expected) {
  std::string found;
  switch (source.peek()) {
    case Kind::Null:
      source.read_null();
      found = "null";
      break;
    case Kind::Boolean:
      found = source.read_bool() ? "boolean `true`" : "boolean `false`";
      break;
    case Kind::Number:
      found = describe(source.read_number(), source.real_text());
      break;
    case Kind::String:
      found = describe_string(source.read_string());
      break;
    case Kind::Array:
      source.begin_array();
      found = "sequence";
      break;
    case Kind::Object:
      source.begin_object();
      found = "map";
      break;
    case Kind::Other:
      found = "binary or discarded value";
      break;
  }
  fail("invalid type: " + found + ", expected " + std::string(expected));
}

}  // namespace

// ---- TextSource ----

void TextSource::skip_whitespace() {
  // Only the four whitespace bytes JSON allows are skipped; any other byte ends the run.
  while (!at_end()) {
    const unsigned char c = current();
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    ++pos_;
  }
}

Kind TextSource::peek() {
  if (colon_pending_) {
    // The colon after a key is read only now, so that a fault in the key itself is reported
    // where the key ends.
    colon_pending_ = false;
    skip_whitespace();
    if (at_end()) fail("EOF while parsing an object");
    if (current() != ':') {
      ++pos_;
      fail("expected `:`");
    }
    ++pos_;
  }
  skip_whitespace();
  // End of text where a value must start is a fault, so an empty document fails here.
  if (at_end()) fail("EOF while parsing a value");
  switch (current()) {
    case '{':
      return Kind::Object;
    case '[':
      return Kind::Array;
    case '"':
      return Kind::String;
    case 't':
    case 'f':
      return Kind::Boolean;
    case 'n':
      return Kind::Null;
    default:
      if (current() == '-' || is_digit(current())) return Kind::Number;
      // Each fault advances past the offending byte first, so position() reports that byte's
      // column.
      ++pos_;
      fail("expected value");
  }
}

void TextSource::enter() {
  // depth_ goes up at every opening bracket and step lowers it when the closing bracket is
  // consumed. The limit bounds the recursion of read_value and skip_value on deeply nested input.
  if (++depth_ > kMaxDepth) fail("recursion limit exceeded");
}

TextSource::Object TextSource::begin_object() {
  ++pos_;
  enter();
  return {};
}

// Shared by objects and arrays: it returns false once the closing bracket is consumed. The first
// call expects no comma, and every later call needs a comma not followed by the close, so "[1,]"
// fails with "trailing comma".
bool TextSource::step(bool& first, char close) {
  const bool object = close == '}';
  const char* const eof = object ? "EOF while parsing an object" : "EOF while parsing a list";
  skip_whitespace();
  if (at_end()) fail(eof);
  if (current() == static_cast<unsigned char>(close)) {
    ++pos_;
    --depth_;
    return false;
  }
  if (first) {
    first = false;
    return true;
  }
  if (current() != ',') {
    ++pos_;
    fail(object ? "expected `,` or `}`" : "expected `,` or `]`");
  }
  ++pos_;
  skip_whitespace();
  if (at_end()) fail(eof);
  if (current() == static_cast<unsigned char>(close)) {
    ++pos_;
    fail("trailing comma");
  }
  return true;
}

bool TextSource::next_key(Object& object, std::string& key) {
  // A key must be a string. The colon after it is left to the next peek.
  if (!step(object.first, '}')) return false;
  if (current() != '"') {
    ++pos_;
    fail("key must be a string");
  }
  parse_string(key);
  colon_pending_ = true;
  return true;
}

TextSource::Array TextSource::begin_array() {
  ++pos_;
  enter();
  return {};
}

bool TextSource::next_element(Array& array) { return step(array.first, ']'); }

// Called after next_element has already delivered one extra element, so that element counts as 1.
// For a 4-field strict record given 5 values this returns 1, and the message reads "invalid length
// 5".
size_t TextSource::skip_rest(Array& array) {
  skip_value();
  size_t count = 1;
  while (next_element(array)) {
    skip_value();
    ++count;
  }
  return count;
}

// Compares byte by byte: "nul" at the end of text fails with EOF, and "nulx" fails with "expected
// ident".
void TextSource::parse_literal(std::string_view word) {
  for (const char expected : word) {
    if (at_end()) fail("EOF while parsing a value");
    if (text_[pos_] != expected) {
      ++pos_;
      fail("expected ident");
    }
    ++pos_;
  }
}

// peek has already seen 't' or 'f', so anything other than 't' is checked as "false".
bool TextSource::read_bool() {
  if (current() == 't') {
    parse_literal("true");
    return true;
  }
  parse_literal("false");
  return false;
}

void TextSource::read_null() { parse_literal("null"); }

std::string TextSource::read_string() {
  std::string out;
  parse_string(out);
  return out;
}

// Exactly four hex digits are read. The cursor moves past a bad digit before the failure so the
// column points at it.
uint32_t TextSource::parse_hex4() {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    if (at_end()) fail("EOF while parsing a string");
    const int digit = hex_value(current());
    ++pos_;
    if (digit < 0) fail("invalid escape");
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  return value;
}

// Precondition: the cursor is on the opening quotation mark. Runs of plain bytes between escapes
// are appended whole, and a raw byte below 0x20 (a literal newline, say) is rejected.
void TextSource::parse_string(std::string& out) {
  out.clear();
  ++pos_;  // the opening quotation mark
  bool raw_non_ascii = false;
  for (;;) {
    const size_t start = pos_;
    while (!at_end()) {
      const unsigned char c = current();
      if (c == '"' || c == '\\' || c < 0x20) break;
      raw_non_ascii |= c >= 0x80;
      ++pos_;
    }
    out.append(text_.substr(start, pos_ - start));
    if (at_end()) fail("EOF while parsing a string");
    const unsigned char c = current();
    ++pos_;
    if (c == '"') break;
    if (c != '\\') fail("control character (\\u0000-\\u001F) found while parsing a string");
    if (at_end()) fail("EOF while parsing a string");
    const unsigned char escape = current();
    ++pos_;
    switch (escape) {
      case '"':
      case '\\':
      case '/':
        out += static_cast<char>(escape);
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        uint32_t code = parse_hex4();
        // A trailing surrogate without a leading one before it is rejected. A leading surrogate
        // must be followed at once by an escaped trailing one.
        if (code >= 0xDC00 && code <= 0xDFFF) fail("lone trailing surrogate in hex escape");
        if (code >= 0xD800 && code <= 0xDBFF) {
          if (text_.substr(pos_, 2) != "\\u") fail("lone leading surrogate in hex escape");
          pos_ += 2;
          const uint32_t low = parse_hex4();
          if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, static_cast<char32_t>(code));
        break;
      }
      default:
        fail("invalid escape");
    }
  }
  // Escapes always decode to well-formed UTF-8 that begins with a lead byte, so checking the
  // decoded text is the same as checking the raw bytes between them.
  if (raw_non_ascii && !is_valid_utf8(out)) fail("invalid unicode code point");
}

// Checks the JSON number grammar by hand: an optional minus, then 0 or digits not starting with 0,
// an optional fraction with at least one digit and an optional exponent. "01", "1." and "-" all
// fail. A fraction or exponent makes the literal non-integer, so "1e2" is read as Real.
Number TextSource::read_number() {
  const size_t start = pos_;
  if (current() == '-') ++pos_;
  auto need_digit = [this] {
    if (at_end()) fail("EOF while parsing a value");
    if (!is_digit(current())) {
      ++pos_;
      fail("invalid number");
    }
  };
  need_digit();
  if (current() == '0') {
    ++pos_;
    if (!at_end() && is_digit(current())) {
      ++pos_;
      fail("invalid number");
    }
  } else {
    while (!at_end() && is_digit(current())) ++pos_;
  }
  bool integer = true;
  if (!at_end() && current() == '.') {
    integer = false;
    ++pos_;
    need_digit();
    while (!at_end() && is_digit(current())) ++pos_;
  }
  if (!at_end() && (current() == 'e' || current() == 'E')) {
    integer = false;
    ++pos_;
    if (!at_end() && (current() == '+' || current() == '-')) ++pos_;
    need_digit();
    while (!at_end() && is_digit(current())) ++pos_;
  }
  return classify(text_.substr(start, pos_ - start), integer);
}

// Walks the whole value and checks its syntax as it goes. Strings and keys are decoded into
// scratch_ and then discarded.
void TextSource::skip_value() {
  switch (peek()) {
    case Kind::Object: {
      Object object = begin_object();
      while (next_key(object, scratch_)) skip_value();
      return;
    }
    case Kind::Array: {
      Array array = begin_array();
      while (next_element(array)) skip_value();
      return;
    }
    case Kind::String:
      parse_string(scratch_);
      return;
    case Kind::Number:
      read_number();
      return;
    case Kind::Boolean:
      read_bool();
      return;
    case Kind::Null:
    case Kind::Other:
      read_null();
      return;
  }
}

// peek runs first so that a pending colon and leading whitespace are consumed and begin lands on
// the value's first byte. A value given to sub later is reparsed from depth 0, and its positions
// count from the start of the span.
TextSource::Captured TextSource::capture() {
  peek();
  Captured captured;
  captured.begin = pos_;
  skip_value();
  captured.end = pos_;
  return captured;
}

TextSource TextSource::sub(const Captured& captured) const {
  return TextSource(text_.substr(captured.begin, captured.end - captured.begin));
}

void TextSource::fail_type(std::string_view expected) { fail_found(*this, expected); }

// After the top-level value only whitespace may remain.
void TextSource::finish() {
  skip_whitespace();
  if (!at_end()) {
    ++pos_;
    fail("trailing characters");
  }
}

std::string TextSource::position() const {
  const std::string_view read = text_.substr(0, pos_);
  size_t line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < read.size(); ++i) {
    if (read[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(read.size() - line_start);
}

// ---- ValueSource ----

template <class Json>
Kind BasicValueSource<Json>::peek() const {
  const Json& v = *current_;
  if (v.is_null()) return Kind::Null;
  if (v.is_boolean()) return Kind::Boolean;
  if (v.is_number()) return Kind::Number;
  if (v.is_string()) return Kind::String;
  if (v.is_array()) return Kind::Array;
  if (v.is_object()) return Kind::Object;
  return Kind::Other;  // binary or discarded: never made by the parser
}

template <class Json>
typename BasicValueSource<Json>::Object BasicValueSource<Json>::begin_object() const {
  // The started flag keeps the first next_key from advancing past the first member.
  return {current_->cbegin(), current_->cend(), false};
}

template <class Json>
bool BasicValueSource<Json>::next_key(Object& object, std::string& key) {
  if (object.started) {
    ++object.it;
  } else {
    object.started = true;
  }
  if (object.it == object.end) return false;
  // Pointing current_ at the member's value makes the following read_* call read that value.
  key = object.it.key();
  current_ = &object.it.value();
  return true;
}

template <class Json>
typename BasicValueSource<Json>::Array BasicValueSource<Json>::begin_array() const {
  return {current_, 0};
}

template <class Json>
bool BasicValueSource<Json>::next_element(Array& array) {
  if (array.next >= array.array->size()) return false;
  // Each delivered element becomes current_; next counts the elements handed out so far.
  current_ = &(*array.array)[array.next++];
  return true;
}

template <class Json>
size_t BasicValueSource<Json>::skip_rest(Array& array) const {
  // The +1 counts the element next_element already delivered, as TextSource does: 4 fields read
  // out of 5 gives next 5 and a rest of 1.
  const size_t rest = array.array->size() - array.next + 1;
  array.next = array.array->size();
  return rest;
}

template <class Json>
bool BasicValueSource<Json>::read_bool() const {
  return current_->template get<bool>();
}

template <class Json>
std::string BasicValueSource<Json>::read_string() const {
  const auto& text = current_->template get_ref<const std::string&>();
  // Applies the same is_valid_utf8 check that TextSource's parse_string applies to decoded
  // strings.
  if (!is_valid_utf8(text)) fail("invalid unicode code point");
  return text;
}

template <class Json>
Number BasicValueSource<Json>::read_number() const {
  Number number;
  switch (current_->type()) {
    case nlohmann::json::value_t::number_unsigned:
      number.unsigned_value = current_->template get<uint64_t>();
      return number;
    case nlohmann::json::value_t::number_integer: {
      const auto value = current_->template get<int64_t>();
      if (value == 0) {
        // The parser keeps every literal without a minus sign as unsigned, so a signed zero can
        // only have been written -0: the real negative zero, as the text reader takes it.
        number.form = Number::Form::Real;
        number.real = -0.0;
        return number;
      }
      if (value > 0) {
        number.unsigned_value = static_cast<uint64_t>(value);
      } else {
        number.form = Number::Form::Negative;
        number.negative_value = value;
      }
      return number;
    }
    default:
      number.form = Number::Form::Real;
      number.real = current_->template get<double>();
      // A non-finite double fails the way an overflowing literal does in classify.
      if (!std::isfinite(number.real)) fail("number out of range");
      return number;
  }
}

template <class Json>
void BasicValueSource<Json>::fail_type(std::string_view expected) {
  fail_found(*this, expected);
}

// The member templates are defined only in this file, so both json tree types are instantiated
// here.
template class BasicValueSource<nlohmann::json>;
template class BasicValueSource<nlohmann::ordered_json>;

}  // namespace model::json_input
