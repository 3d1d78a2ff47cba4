/*
 * Lays compact JSON out in a readable form for bundle files: write_bundle_pretty writes the bundle
 * compactly, then pretty_json makes one pass over that text, tracking nesting depth to indent each
 * line.
 */
#include "model/pretty_writer.hpp"

namespace model {

void write_bundle(const RuleBundle& bundle, std::string& out) { write_json(bundle, out); }

std::string pretty_json(std::string_view compact) {
  std::string out;
  out.reserve(compact.size() * 2);
  size_t depth = 0;
  auto newline = [&] {
    out += '\n';
    out.append(2 * depth, ' ');
  };
  for (size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    switch (c) {
      case '"': {
        // Copy the literal whole, so that brackets, commas and colons inside it stay text.
        size_t end = i + 1;
        while (end < compact.size() && compact[end] != '"') end += compact[end] == '\\' ? 2 : 1;
        out.append(compact.substr(i, end - i + 1));
        i = end;
        break;
      }
      case '{':
      case '[': {
        const char close = c == '{' ? '}' : ']';
        // An empty container is written as "{}" or "[]" on one line, with no depth change or
        // newline.
        if (i + 1 < compact.size() && compact[i + 1] == close) {
          out += c;
          out += close;
          ++i;
          break;
        }
        out += c;
        ++depth;
        newline();
        break;
      }
      case '}':
      case ']':
        // Depth drops before the newline, so the closing bracket lines up with its opener: {"a":1}
        // becomes "{", "  \"a\": 1", "}".
        if (depth > 0) --depth;
        newline();
        out += c;
        break;
      case ',':
        out += ',';
        newline();
        break;
      case ':':
        out += ": ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string write_bundle_pretty(const RuleBundle& bundle) {
  std::string compact;
  write_bundle(bundle, compact);
  return pretty_json(compact);
}

}  // namespace model
