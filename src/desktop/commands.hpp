#pragma once
// The eleven commands that the web UI calls, GTK-free: JSON in, JSON text out, over the shared
// engine::AppState.
//
// The commands are the rows of one table (commands.cpp): a command's name, what it needs (the
// shared state, the login item), the keys of its JSON arguments and its work, a function named
// like the command. A call reads what the row names on the calling thread (the shared state
// first, then the JSON arguments in the row's order; the first bad one ends the command and
// nothing runs), hands the work to the commands' own BlockingPool through desktop::background,
// and answers once. Success is JSON text: the record's compact JSON for get_snapshot, preview_rule,
// run_preview and read_import, "null" for the other seven. Failure is one message: an argument
// error "invalid args `KEY` for command `NAME`: PROBLEM", the state error "state not registered
// for command `NAME`", "Background command failed: ..." when the work itself broke, or the
// engine's error chain joined by ": ". Keys that a command does not name are ignored.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "desktop/blocking_pool.hpp"
#include "engine/app_state.hpp"
#include "model/error.hpp"
#include "model/plain_mutex.hpp"
#include "platform/login_item.hpp"

namespace desktop {

// ok: `text` is the answer's JSON text; else `text` is the error message itself (the bridge
// rejects the page's promise with it as a JSON string).
struct Answer {
  bool ok = false;
  std::string text;

  bool operator==(const Answer&) const = default;
};
using Reply = std::function<void(Answer)>;

// Where a command's successful answer tells the theme the user chose, for the window's own
// widgets to follow.
enum class ThemeSign : uint8_t {
  None,
  Arguments,  // the "config" argument, once the command succeeded (save_config)
  Answer,     // the "config" member of the answer (get_snapshot)
};

// The outcome of blocking work: its value, or the one message the UI is shown.
template <class T>
using Outcome = std::expected<T, std::string>;

// "Background command failed: " and the pool's description of what happened to task `task`.
std::string background_failure(std::string_view task, std::string_view description);

// Runs `work` (a callable owning everything it needs, returning model::Result<T> or
// model::Status) on a pool thread and calls `done` there with its value, its error chain joined
// by ": ", or "Background command failed: ..." when it threw. When the pool cannot start a
// thread, `done` is called at once on the calling thread with that failure. The work and what
// it owns are released before `done` is called.
template <class Work, class Done>
void background(BlockingPool& pool, std::string task, Work work, Done done) {
  using Value = typename std::invoke_result_t<Work&>::value_type;
  auto run = [task, held = std::optional<Work>(std::move(work)), done]() mutable {
    Outcome<Value> outcome;
    try {
      auto result = (*held)();
      if (!result) {
        outcome = std::unexpected(result.error().chain());
      } else if constexpr (!std::is_void_v<Value>) {
        outcome = std::move(*result);
      }
    } catch (const std::exception& e) {
      outcome = std::unexpected(background_failure(task, "panicked with message: " + std::string(e.what())));
    } catch (...) {
      outcome = std::unexpected(background_failure(task, "panicked"));
    }
    held.reset();
    done(std::move(outcome));
  };
  if (auto submitted = pool.submit(std::move(run)); !submitted) {
    done(Outcome<Value>(std::unexpected(background_failure(task, "could not start: " + submitted.error().chain()))));
  }
}

class SnapshotMemo;

class CommandHost {
 public:
  CommandHost(platform::LoginItem login, BlockingPool& pool);

  // Makes the shared state reachable by the commands. Set-up step, main thread, once.
  void register_state(std::shared_ptr<engine::AppState> state);
  // One of the eleven command names, byte for byte.
  static bool is_command(std::string_view name);
  // Where the answer of the command `name` tells the theme; None for a name that is no command.
  static ThemeSign theme_sign(std::string_view name);
  // Main thread. Decodes `args` at once; the engine work runs on the pool; `done` is called
  // exactly once: from a pool thread, or on the calling thread for an unknown command, an
  // argument or state error. The pool must outlive the work handed to it.
  void dispatch(std::string_view name, const nlohmann::json& args, Reply done);
  // The blocking form of dispatch (tests).
  Answer call(std::string_view name, const nlohmann::json& args);

 private:
  std::shared_ptr<engine::AppState> state() const;

  platform::LoginItem login_;
  BlockingPool& pool_;
  std::shared_ptr<SnapshotMemo> snapshots_;
  mutable model::PlainMutex mutex_;
  std::shared_ptr<engine::AppState> state_ QUORREL_GUARDED_BY(mutex_);
};

// A bridge message as the page sends it: {"command": NAME, "args": OBJECT, "id": TEXT}, and for
// get_snapshot optionally "known": the tag of the snapshot the page already holds (0 for none),
// which asks for a tagged answer that leaves the text out when it would be the same again
// (Bridge). "id" names the call when its answer comes later, through the view.
struct Request {
  std::string command;
  nlohmann::json args;            // as sent; null when the message had none
  std::optional<uint64_t> known;  // absent unless "known" is an unsigned integer
  bool wait = false;              // "wait": true, with "known": the answer may wait for a change
  std::optional<std::string> id;  // absent unless "id" is a string
};

// The largest message text the bridge accepts. A configuration or a rule bundle (whose file is
// at most 2 MiB) fits several times over.
inline constexpr size_t kMaxMessageBytes = 8 * 1024 * 1024;
// How deep arrays and objects may nest in a message: the message object, the arguments object,
// and the 127 levels that the configuration readers allow a record.
inline constexpr int kMaxMessageDepth = 129;

// Parses one bridge message. Fails with one message for a text over kMaxMessageBytes or nested
// deeper than kMaxMessageDepth (both refused before parsing, so a hostile page can neither make
// the parser build a huge tree nor hand later code a value too deep to walk), text that is not
// JSON, or a message without a command name.
std::expected<Request, std::string> parse_request(std::string_view text);

}  // namespace desktop
