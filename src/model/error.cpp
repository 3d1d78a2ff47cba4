#include "model/error.hpp"

#include <cstring>

namespace model {

std::string errno_text(int err) {
  char buf[256];
  // GNU strerror_r returns a pointer that may or may not be buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return text;
}

Error Error::from_errno(std::string message, int err) { return system(err).context(std::move(message)); }

Error Error::system(int err) { return Error(errno_text(err)); }

Error Error::context(std::string outer) const& {
  Error copy = *this;
  return std::move(copy).context(std::move(outer));
}

Error Error::context(std::string outer) && {
  messages_.insert(messages_.begin(), std::move(outer));
  return std::move(*this);
}

// A message written as a full sentence keeps its words but gives up its final full stop to the
// colon that introduces its cause, so the user never reads ".: " ("Scan failed: Cannot inspect
// ..."); the last message is shown as written.
std::string Error::chain() const {
  std::string out;
  for (const auto& m : messages_) {
    if (!out.empty()) {
      // An ellipsis is not a full stop, nor the dot of a path ("/a/.").
      if (out.ends_with('.') && !out.ends_with("..") && !out.ends_with("/.")) out.pop_back();
      out += ": ";
    }
    out += m;
  }
  return out;
}

}  // namespace model
