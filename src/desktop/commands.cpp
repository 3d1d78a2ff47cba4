#include "desktop/commands.hpp"

#include <fmt/format.h>

#include <array>
#include <functional>
#include <future>
#include <limits>
#include <tuple>
#include <type_traits>
#include <utility>

#include "desktop/results_json.hpp"
#include "desktop/startup.hpp"
#include "engine/preview.hpp"
#include "files/json_read.hpp"
#include "model/assert.hpp"
#include "model/config.hpp"
#include "platform/main_thread.hpp"

namespace desktop {

namespace {

using nlohmann::json;

Answer failure(std::string message) { return Answer{.ok = false, .text = std::move(message)}; }

std::string state_error(std::string_view command) {
  return fmt::format("state not registered for command `{}`", command);
}

// How a value found in the wrong place is named, in the words of the configuration readers.
std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<uint64_t>());
    case json::value_t::number_integer:
      // The bridge's parser keeps a literal without a minus sign unsigned: a signed zero was -0.
      if (value.get<int64_t>() == 0) return "floating point `-0.0`";
      return fmt::format("integer `{}`", value.get<int64_t>());
    case json::value_t::number_float: {
      std::string out = "floating point `";
      model::write_real(value.get<double>(), out);
      return out + "`";
    }
    case json::value_t::string: {
      std::string out = "string ";
      model::write_string(value.get_ref<const std::string&>(), out);
      return out;
    }
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "binary or discarded value";
  }
}

// The JSON arguments of one command, read key by key.
class Arguments {
 public:
  Arguments(std::string_view command, const json& args) : command_(command), args_(args) {}

  // The argument `key` as a T: a string, a boolean, an unsigned 64-bit integer, or a record read
  // by its own reader from the parsed value.
  template <class T>
  std::expected<T, std::string> read(const char* key) const {
    if constexpr (std::is_same_v<T, std::string>) {
      return string(key);
    } else if constexpr (std::is_same_v<T, bool>) {
      return boolean(key);
    } else if constexpr (std::is_same_v<T, uint64_t>) {
      return unsigned64(key);
    } else {
      return record<T>(key);
    }
  }

 private:
  std::expected<std::string, std::string> string(const char* key) const {
    auto value = find(key);
    if (!value) return std::unexpected(value.error());
    if (!(*value)->is_string()) return std::unexpected(wrong_type(key, **value, "a string"));
    return (*value)->get<std::string>();
  }

  std::expected<bool, std::string> boolean(const char* key) const {
    auto value = find(key);
    if (!value) return std::unexpected(value.error());
    if (!(*value)->is_boolean()) return std::unexpected(wrong_type(key, **value, "a boolean"));
    return (*value)->get<bool>();
  }

  // A JSON integer from 0 to the largest unsigned 64-bit value: no fraction, no exponent, no sign.
  std::expected<uint64_t, std::string> unsigned64(const char* key) const {
    auto value = find(key);
    if (!value) return std::unexpected(value.error());
    const json& v = **value;
    if (v.is_number_unsigned()) return v.get<uint64_t>();
    if (v.is_number_integer() && v.get<int64_t>() > 0) return static_cast<uint64_t>(v.get<int64_t>());
    if (v.is_number_integer() && v.get<int64_t>() < 0) {
      return std::unexpected(invalid(key, "invalid value: " + describe(v) + ", expected u64"));
    }
    return std::unexpected(wrong_type(key, v, "u64"));
  }

  template <class Record>
  std::expected<Record, std::string> record(const char* key) const {
    auto value = find(key);
    if (!value) return std::unexpected(value.error());
    auto read = Record::read_value(**value);
    if (!read) return std::unexpected(invalid(key, read.error().chain()));
    return std::move(*read);
  }

  std::expected<const json*, std::string> find(const char* key) const {
    if (args_.is_object()) {
      if (auto it = args_.find(key); it != args_.end()) return &*it;
    }
    return std::unexpected(invalid(key, "missing required key"));
  }

  std::string wrong_type(const char* key, const json& value, std::string_view expected) const {
    return invalid(key, "invalid type: " + describe(value) + ", expected " + std::string(expected));
  }

  std::string invalid(const char* key, std::string_view problem) const {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, problem);
  }

  std::string_view command_;
  const json& args_;
};

// The answer's JSON text for each kind of result: "null" for none, the record's compact JSON.
void write_result(const engine::Preview& value, std::string& out) { write_preview(value, out); }
void write_result(const engine::RunSummary& value, std::string& out) { write_run_summary(value, out); }
void write_result(const model::RuleBundle& value, std::string& out) { write_bundle(value, out); }
// get_snapshot's answer, written by its work (which keeps it for the next call).
void write_result(std::string& text, std::string& out) { out = std::move(text); }

template <class T>
auto answer(Reply done) {
  return [done = std::move(done)](Outcome<T> outcome) {
    if (!outcome) return done(failure(std::move(outcome.error())));
    std::string text;
    if constexpr (std::is_void_v<T>) {
      text = "null";
    } else {
      write_result(*outcome, text);
    }
    done(Answer{.ok = true, .text = std::move(text)});
  };
}

}  // namespace

std::string background_failure(std::string_view task, std::string_view description) {
  return fmt::format("Background command failed: task `{}` {}", task, description);
}

// The last answer of get_snapshot with what it was built from: the engine's change count read
// before its snapshot, and the login-startup state. Any thread.
class SnapshotMemo {
 public:
  std::optional<std::string> find(uint64_t changes, const StartupStatus& startup) const {
    model::MutexHold hold(mutex_);
    if (!kept_ || kept_->changes != changes || kept_->startup != startup) return std::nullopt;
    return kept_->text;
  }
  void keep(uint64_t changes, StartupStatus startup, std::string text) {
    model::MutexHold hold(mutex_);
    // An answer built from an older count, finishing late, must not replace a newer one.
    if (kept_ && kept_->changes > changes) return;
    kept_ = Kept{.changes = changes, .startup = std::move(startup), .text = std::move(text)};
  }

 private:
  struct Kept {
    uint64_t changes = 0;
    StartupStatus startup;
    std::string text;
  };
  mutable model::PlainMutex mutex_;
  std::optional<Kept> kept_ QUORREL_GUARDED_BY(mutex_);
};

namespace {

// What a command's work is given besides its arguments, as its row of the table says. The work
// owns it and releases it when it ends.
struct Given {
  std::shared_ptr<engine::AppState> state;   // State::Held only, else null
  bool isolated = false;                     // the state's isolated flag, State::Isolated only
  std::optional<platform::LoginItem> login;  // Login::Given only
  std::shared_ptr<SnapshotMemo> snapshots;   // the host's memo of the last snapshot answer, or null
};

// The commands' work, on a pool thread, in their order of definition; each is named like its
// command and takes the arguments its row names, in that order.

model::Result<std::string> get_snapshot(const Given& given) {
  engine::AppState& state = *given.state;
  const platform::LoginItem& login = *given.login;
  // Another program's write to the store is a change too (the settings row rewritten or removed).
  state.count_writes_elsewhere();
  // Read before the snapshot: a change counted later makes the next read build again.
  const uint64_t changes = state.changes.load();
  // A failed lock is news that the memo cannot tell: the full read below reports it.
  if (given.snapshots && !state.store.failed() && !state.status.failed()) {
    if (auto text = given.snapshots->find(changes, startup(login, state.isolated))) return std::move(*text);
  }
  auto snapshot = state.snapshot();
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  // Asked only after a successful snapshot, with the snapshot's own isolated flag.
  StartupStatus status = startup(login, snapshot->isolated);
  std::string text;
  write_snapshot(NativeSnapshot{.snapshot = std::move(*snapshot), .startup = status}, text);
  if (given.snapshots) given.snapshots->keep(changes, std::move(status), text);
  return text;
}

model::Status save_config(const Given& given, model::Config config, uint64_t generation) {
  return given.state->save_config(std::move(config), generation);
}

model::Result<engine::Preview> preview_rule(const Given& given, model::Rule rule) {
  return given.state->preview(std::move(rule));
}

model::Result<engine::RunSummary> run_preview(const Given& given, std::string token) {
  return given.state->run_preview(token);
}

model::Status discard_preview(const Given& given, std::string token) { return given.state->discard_preview(token); }

model::Status export_rules(const Given& given, std::string path) { return given.state->export_rules(path); }

model::Result<model::RuleBundle> read_import(const Given&, std::string path) {
  return engine::AppState::read_import(path);
}

model::Status import_rules(const Given& given, model::RuleBundle bundle, bool replace, uint64_t generation) {
  return given.state->import_rules(std::move(bundle), replace, generation);
}

model::Status clear_activity(const Given& given) { return given.state->clear_activity(); }

model::Status retry_failures(const Given& given) { return given.state->retry_failures(); }

model::Status set_startup(const Given& given, bool enabled) {
  return apply_startup(*given.login, given.isolated, enabled);
}

// What a command needs of the shared state.
enum class State : uint8_t {
  None,      // nothing: it answers before set-up registered a state (read_import reads a file only)
  Held,      // its work holds a reference to the state for as long as it runs
  Isolated,  // it needs a registered state, but its work is given the isolated flag alone
};

// Whether a command's work is given the login item.
enum class Login : uint8_t { None, Given };

// One command being called: its name, its arguments, the pool and what its work is given.
struct Call {
  std::string_view name;
  Arguments args;
  BlockingPool& pool;
  Given given;
};

using Run = std::function<void(Call, Reply)>;

// Reads the arguments named by `keys` in their order, each as the type of the work's parameter
// at its place; the first bad one ends the command with its error and nothing runs. Then hands
// the work, owning what it is given and the values read, to the pool.
template <class Result, class... T, size_t... I>
void read_and_run(Result (*work)(const Given&, T...), const std::array<const char*, sizeof...(T)>& keys,
                  std::index_sequence<I...>, Call call, Reply done) {
  std::tuple<std::optional<T>...> values;
  std::string error;
  const bool read = ([&] {
    auto value = call.args.read<T>(keys[I]);
    if (!value) {
      error = std::move(value.error());
      return false;
    }
    std::get<I>(values) = std::move(*value);
    return true;
  }() && ...);
  if (!read) return done(failure(std::move(error)));
  background(
      call.pool, std::string(call.name),
      [work, given = std::move(call.given), values = std::move(values)]() mutable {
        return std::apply([&](std::optional<T>&... value) { return work(given, std::move(*value)...); }, values);
      },
      answer<typename Result::value_type>(std::move(done)));
}

// The command whose work is `work`, with the keys of its JSON arguments, one for each of the
// work's parameters after the first.
template <class Result, class... T, class... Keys>
Run command(Result (*work)(const Given&, T...), Keys... keys) {
  static_assert(sizeof...(T) == sizeof...(Keys), "one argument key for each parameter of the work");
  return [work, keys = std::array<const char*, sizeof...(T)>{keys...}](Call call, Reply done) {
    read_and_run(work, keys, std::index_sequence_for<T...>{}, std::move(call), std::move(done));
  };
}

struct Entry {
  std::string_view name;
  State state;
  Login login;
  ThemeSign theme;  // where its answer tells the theme the user chose
  Run run;
};

// The eleven commands, in their order of definition.
const std::array<Entry, 11>& commands() {
  static const std::array<Entry, 11> table{{
      {"get_snapshot", State::Held, Login::Given, ThemeSign::Answer, command(get_snapshot)},
      {"save_config", State::Held, Login::None, ThemeSign::Arguments, command(save_config, "config", "generation")},
      {"preview_rule", State::Held, Login::None, ThemeSign::None, command(preview_rule, "rule")},
      {"run_preview", State::Held, Login::None, ThemeSign::None, command(run_preview, "token")},
      {"discard_preview", State::Held, Login::None, ThemeSign::None, command(discard_preview, "token")},
      {"export_rules", State::Held, Login::None, ThemeSign::None, command(export_rules, "path")},
      {"read_import", State::None, Login::None, ThemeSign::None, command(read_import, "path")},
      {"import_rules", State::Held, Login::None, ThemeSign::None,
       command(import_rules, "bundle", "replace", "generation")},
      {"clear_activity", State::Held, Login::None, ThemeSign::None, command(clear_activity)},
      {"retry_failures", State::Held, Login::None, ThemeSign::None, command(retry_failures)},
      {"set_startup", State::Isolated, Login::Given, ThemeSign::None, command(set_startup, "enabled")},
  }};
  return table;
}

const Entry* find_command(std::string_view name) {
  for (const Entry& entry : commands()) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace

CommandHost::CommandHost(platform::LoginItem login, BlockingPool& pool)
    : login_(std::move(login)), pool_(pool), snapshots_(std::make_shared<SnapshotMemo>()) {}

void CommandHost::register_state(std::shared_ptr<engine::AppState> state) {
  QUORREL_ASSERT(platform::on_main_thread());
  model::MutexHold hold(mutex_);
  state_ = std::move(state);
}

std::shared_ptr<engine::AppState> CommandHost::state() const {
  model::MutexHold hold(mutex_);
  return state_;
}

bool CommandHost::is_command(std::string_view name) { return find_command(name) != nullptr; }

ThemeSign CommandHost::theme_sign(std::string_view name) {
  const Entry* entry = find_command(name);
  return entry != nullptr ? entry->theme : ThemeSign::None;
}

void CommandHost::dispatch(std::string_view name, const json& args, Reply done) {
  QUORREL_ASSERT(platform::on_main_thread());
  const Entry* entry = find_command(name);
  if (entry == nullptr) {
    std::string shown;
    model::write_string(name, shown);
    return done(failure(fmt::format("unknown command {}", shown)));
  }
  // The state first, then the arguments in the order of the row.
  Given given{.state = nullptr, .isolated = false, .login = std::nullopt, .snapshots = snapshots_};
  if (entry->state != State::None) {
    given.state = state();
    if (!given.state) return done(failure(state_error(entry->name)));
    if (entry->state == State::Isolated) given.isolated = std::exchange(given.state, nullptr)->isolated;
  }
  if (entry->login == Login::Given) given.login = login_;
  entry->run(Call{.name = entry->name, .args = Arguments(entry->name, args), .pool = pool_, .given = std::move(given)},
             std::move(done));
}

Answer CommandHost::call(std::string_view name, const json& args) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto answer = promise->get_future();
  dispatch(name, args, [promise](Answer a) { promise->set_value(std::move(a)); });
  return answer.get();
}

std::expected<Request, std::string> parse_request(std::string_view text) {
  if (text.size() > kMaxMessageBytes) {
    return std::unexpected(
        fmt::format("Command message is too large: {} bytes, at most {}.", text.size(), kMaxMessageBytes));
  }
  if (!files::json::nests_within(text, kMaxMessageDepth)) {
    return std::unexpected(fmt::format("Command message nests deeper than {} levels.", kMaxMessageDepth));
  }
  json message = json::parse(text, nullptr, false);
  if (message.is_discarded()) return std::unexpected(std::string("Command message is not valid JSON."));
  auto command = message.is_object() ? message.find("command") : message.end();
  if (!message.is_object() || command == message.end() || !command->is_string()) {
    return std::unexpected(std::string("Command message has no command name."));
  }
  Request request{.command = command->get<std::string>(),
                  .args = nullptr,
                  .known = std::nullopt,
                  .wait = false,
                  .id = std::nullopt};
  if (auto args = message.find("args"); args != message.end()) request.args = std::move(*args);
  if (auto known = message.find("known"); known != message.end() && known->is_number_unsigned()) {
    request.known = known->get<uint64_t>();
  }
  if (auto wait = message.find("wait"); wait != message.end() && wait->is_boolean()) request.wait = wait->get<bool>();
  if (auto id = message.find("id"); id != message.end() && id->is_string()) request.id = id->get<std::string>();
  return request;
}

}  // namespace desktop
