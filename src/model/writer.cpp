// The compact JSON form of the configuration records. The bytes feed the rule-revision digest,
// so the same record must always give the same bytes: the writer appends straight to the
// caller's buffer and never goes through a JSON value tree whose layout could drift.

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <variant>

#include "model/config.hpp"
#include "model/overloaded.hpp"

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

namespace {

void write_key(std::string_view key, std::string& out) {
  write_string(key, out);
  out.push_back(':');
}

// Writes one object: the opening brace, a comma before every member but the first, and the
// closing brace on close().
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  // The buffer positioned after `"key":`, for a value written by another writer.
  std::string& member(std::string_view key) {
    write_key(key, member_without_key());
    return out_;
  }
  // The buffer positioned for a member whose key the caller writes.
  std::string& member_without_key() {
    if (!first_) out_.push_back(',');
    first_ = false;
    return out_;
  }
  void text(std::string_view key, std::string_view value) { write_string(value, member(key)); }
  void boolean(std::string_view key, bool value) { member(key) += value ? "true" : "false"; }
  void number(std::string_view key, uint64_t value) { member(key) += std::to_string(value); }
  void real(std::string_view key, double value) { write_real(value, member(key)); }
  void close() { out_.push_back('}'); }

 private:
  std::string& out_;
  bool first_ = true;
};

void write_condition(const Condition& condition, std::string& out) {
  ObjectWriter object(out);
  std::visit(Overloaded{[&object](const Condition::Name& c) {
                          object.text("field", "name");
                          object.text("operator", to_string(c.op));
                          object.text("value", c.value);
                          object.boolean("caseSensitive", c.case_sensitive);
                        },
                        [&object](const Condition::Extension& c) {
                          object.text("field", "extension");
                          object.text("value", c.value);
                        },
                        [&object](const Condition::Size& c) {
                          object.text("field", "size");
                          object.text("operator", to_string(c.op));
                          object.number("value", c.value);
                        },
                        [&object](const Condition::ModifiedAge& c) {
                          object.text("field", "modifiedAge");
                          object.text("operator", to_string(c.op));
                          object.real("value", c.value);
                        }},
             condition.variant);
  object.close();
}

void write_action(const Action& action, std::string& out) {
  ObjectWriter object(out);
  object.text("kind", to_string(action.kind()));
  std::visit(Overloaded{[&object](const Action::Move& a) { object.text("destination", a.destination); },
                        [&object](const Action::Copy& a) { object.text("destination", a.destination); },
                        [&object](const Action::Rename& a) { object.text("template", a.template_); },
                        [](const Action::Trash&) {}},
             action.variant);
  object.close();
}

void write_folder(const Folder& folder, std::string& out) {
  ObjectWriter object(out);
  object.text("id", folder.id);
  object.text("name", folder.name);
  object.text("path", folder.path);
  object.boolean("recursive", folder.recursive);
  object.close();
}

void write_rule(const Rule& rule, std::string& out) {
  ObjectWriter object(out);
  object.text("id", rule.id);
  object.text("folderId", rule.folder_id);
  object.text("name", rule.name);
  object.boolean("enabled", rule.enabled);
  object.text("matchMode", to_string(rule.match_mode));
  write_conditions(rule.conditions, object.member("conditions"));
  write_actions(rule.actions, object.member("actions"));
  object.text("collision", to_string(rule.collision));
  object.close();
}

template <class T, class Write>
void write_array(const std::vector<T>& items, std::string& out, Write write) {
  out.push_back('[');
  bool first = true;
  for (const T& item : items) {
    if (!first) out.push_back(',');
    first = false;
    write(item, out);
  }
  out.push_back(']');
}

}  // namespace

void write_conditions(const std::vector<Condition>& conditions, std::string& out) {
  write_array(conditions, out, write_condition);
}

void write_actions(const std::vector<Action>& actions, std::string& out) { write_array(actions, out, write_action); }

void write_folders(const std::vector<Folder>& folders, std::string& out) {
  write_key("folders", out);
  write_array(folders, out, write_folder);
}

void write_rules(const std::vector<Rule>& rules, std::string& out) {
  write_key("rules", out);
  write_array(rules, out, write_rule);
}

void Config::serialize(std::string& out) const {
  ObjectWriter object(out);
  object.number("schemaVersion", schema_version);
  // The list writers write their own key.
  write_folders(folders, object.member_without_key());
  write_rules(rules, object.member_without_key());
  object.boolean("paused", paused);
  object.text("theme", to_string(theme));
  object.close();
}

std::string Config::to_json() const {
  std::string out;
  serialize(out);
  return out;
}

}  // namespace model
