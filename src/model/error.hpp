#pragma once
// The error type of every fallible call in Quorrel: a chain of messages, outermost first.

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace model {

class Error {
 public:
  explicit Error(std::string message) { messages_.push_back(std::move(message)); }

  // An error whose cause is an operating-system error number; the cause reads as strerror's text.
  static Error from_errno(std::string message, int err);
  // The bare system text of an error number, as a one-message error.
  static Error system(int err);

  // Wraps this error under a new outermost message; the old messages become causes.
  [[nodiscard]] Error context(std::string outer) const&;
  [[nodiscard]] Error context(std::string outer) &&;

  // The outermost message, written for the user.
  const std::string& message() const { return messages_.front(); }
  // Every message, outermost first.
  const std::vector<std::string>& messages() const { return messages_; }
  // The whole chain joined by ": ".
  std::string chain() const;

  bool operator==(const Error&) const = default;

 private:
  std::vector<std::string> messages_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// Shorthand for returning a failure: `return model::fail("...");`.
inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

// strerror's text for an error number, thread-safe.
std::string errno_text(int err);

}  // namespace model
