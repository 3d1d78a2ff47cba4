// The compact JSON form's strings and reals, and the configuration records' writers, which walk
// the records' descriptions (config.hpp) with the generic writer. The bytes feed the rule-revision
// digest, so the same record must always give the same bytes: the writer appends straight to the
// caller's buffer and never goes through a JSON value tree whose layout could drift.

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <variant>

#include "model/config.hpp"

namespace model {

void write_string(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  for (char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 0xF]);
        } else {
          // Slash, DEL and every non-ASCII byte pass through unchanged.
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

void write_real(double value, std::string& out) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  // The shortest round-trip digits in scientific form ("d.ddde±x"), then laid out by hand so
  // the choice between plain and exponent form is ours, not the library's.
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc()) {
    out += "null";  // cannot happen for a finite double in 64 bytes
    return;
  }
  std::string_view text(buffer, static_cast<size_t>(end - buffer));
  if (text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  const size_t e_pos = text.find('e');
  std::string digits;
  for (char ch : text.substr(0, e_pos))
    if (ch != '.') digits.push_back(ch);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const long exponent = std::strtol(std::string(text.substr(e_pos + 1)).c_str(), nullptr, 10);
  const long n = static_cast<long>(digits.size());

  if (exponent >= -5 && exponent <= 15) {
    if (exponent >= n - 1) {
      out += digits;
      out.append(static_cast<size_t>(exponent - (n - 1)), '0');
      out += ".0";
    } else if (exponent >= 0) {
      out.append(digits, 0, static_cast<size_t>(exponent + 1));
      out.push_back('.');
      out.append(digits, static_cast<size_t>(exponent + 1));
    } else {
      out += "0.";
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out += digits;
    }
    return;
  }
  out.push_back(digits.front());
  if (n > 1) {
    out.push_back('.');
    out.append(digits, 1);
  }
  out.push_back('e');
  out.push_back(exponent > 0 ? '+' : '-');
  out += std::to_string(exponent > 0 ? exponent : -exponent);
}

void write_conditions(const std::vector<Condition>& conditions, std::string& out) { write_json(conditions, out); }

void write_actions(const std::vector<Action>& actions, std::string& out) { write_json(actions, out); }

void write_folders(const std::vector<Folder>& folders, std::string& out) { write_member("folders", folders, out); }

void write_rules(const std::vector<Rule>& rules, std::string& out) { write_member("rules", rules, out); }

void Config::serialize(std::string& out) const { write_json(*this, out); }

std::string Config::to_json() const {
  std::string out;
  serialize(out);
  return out;
}

}  // namespace model
