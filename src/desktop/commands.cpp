#include "desktop/commands.hpp"

#include <fmt/format.h>

#include <array>
#include <future>
#include <limits>

#include "desktop/results_json.hpp"
#include "desktop/startup.hpp"
#include "engine/preview.hpp"
#include "files/json_read.hpp"
#include "model/config.hpp"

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

  // A record read by its own reader from the parsed value.
  template <class Record>
  std::expected<Record, std::string> record(const char* key) const {
    auto value = find(key);
    if (!value) return std::unexpected(value.error());
    auto read = Record::read_value(**value);
    if (!read) return std::unexpected(invalid(key, read.error().chain()));
    return std::move(*read);
  }

 private:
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

// The reply for an outcome without a value ("null") or with a record written by `write`.
template <class T, class Write>
auto answer_with(Reply done, Write write) {
  return [done = std::move(done), write](Outcome<T> outcome) {
    if (!outcome) return done(failure(std::move(outcome.error())));
    std::string text;
    if constexpr (std::is_void_v<T>) {
      (void)write;  // commands without a result have nothing to write
      text = "null";
    } else {
      write(*outcome, text);
    }
    done(Answer{.ok = true, .text = std::move(text)});
  };
}

auto answer_null(Reply done) {
  return answer_with<void>(std::move(done), [](auto&&...) {});
}

// Each argument either yields its value or ends the command with its error.
#define QUORREL_ARG(var, expr) \
  auto var = (expr);           \
  if (!var) return done(failure(std::move(var.error())))

#define QUORREL_STATE(var, command)                      \
  std::shared_ptr<engine::AppState> var = context.state; \
  if (!var) return done(failure(state_error(command)))

}  // namespace

std::string background_failure(std::string_view task, std::string_view description) {
  return fmt::format("Background command failed: task `{}` {}", task, description);
}

// The last answer of get_snapshot with what it was built from: the engine's change count read
// before its snapshot, and the login-startup state. Any thread.
class SnapshotMemo {
 public:
  std::optional<std::string> find(uint64_t changes, const StartupStatus& startup) const {
    std::lock_guard hold(mutex_);
    if (!kept_ || kept_->changes != changes || kept_->startup != startup) return std::nullopt;
    return kept_->text;
  }
  void keep(uint64_t changes, StartupStatus startup, std::string text) {
    std::lock_guard hold(mutex_);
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
  mutable std::mutex mutex_;
  std::optional<Kept> kept_;  // guarded by mutex_
};

void get_snapshot(const CommandContext& context, const json&, Reply done) {
  QUORREL_STATE(state, "get_snapshot");
  background(
      context.pool, "get_snapshot",
      [state, login = context.login, memo = context.snapshots]() -> model::Result<std::string> {
        // Read before the snapshot: a change counted later makes the next read build again.
        const uint64_t changes = state->changes.load();
        // A failed lock is news that the memo cannot tell: the full read below reports it.
        if (memo && !state->store.failed() && !state->status.failed()) {
          if (auto text = memo->find(changes, startup(login, state->isolated))) return std::move(*text);
        }
        auto snapshot = state->snapshot();
        if (!snapshot) return std::unexpected(std::move(snapshot.error()));
        // Asked only after a successful snapshot, with the snapshot's own isolated flag.
        StartupStatus status = startup(login, snapshot->isolated);
        std::string text;
        write_snapshot(NativeSnapshot{.snapshot = std::move(*snapshot), .startup = status}, text);
        if (memo) memo->keep(changes, std::move(status), text);
        return text;
      },
      answer_with<std::string>(std::move(done), [](std::string& text, std::string& out) { out = std::move(text); }));
}

void save_config(const CommandContext& context, const json& args, Reply done) {
  QUORREL_STATE(state, "save_config");
  Arguments read("save_config", args);
  QUORREL_ARG(config, read.record<model::Config>("config"));
  QUORREL_ARG(generation, read.unsigned64("generation"));
  background(
      context.pool, "save_config",
      [state, config = std::move(*config), generation = *generation]() mutable {
        return state->save_config(std::move(config), generation);
      },
      answer_null(std::move(done)));
}

void preview_rule(const CommandContext& context, const json& args, Reply done) {
  QUORREL_STATE(state, "preview_rule");
  Arguments read("preview_rule", args);
  QUORREL_ARG(rule, read.record<model::Rule>("rule"));
  background(
      context.pool, "preview_rule",
      [state, rule = std::move(*rule)]() mutable { return state->preview(std::move(rule)); },
      answer_with<engine::Preview>(std::move(done), write_preview));
}

void run_preview(const CommandContext& context, const json& args, Reply done) {
  QUORREL_STATE(state, "run_preview");
  Arguments read("run_preview", args);
  QUORREL_ARG(token, read.string("token"));
  background(
      context.pool, "run_preview", [state, token = std::move(*token)] { return state->run_preview(token); },
      answer_with<engine::RunSummary>(std::move(done), write_run_summary));
}

void discard_preview(const CommandContext& context, const json& args, Reply done) {
  QUORREL_STATE(state, "discard_preview");
  Arguments read("discard_preview", args);
  QUORREL_ARG(token, read.string("token"));
  background(
      context.pool, "discard_preview", [state, token = std::move(*token)] { return state->discard_preview(token); },
      answer_null(std::move(done)));
}

void export_rules(const CommandContext& context, const json& args, Reply done) {
  QUORREL_STATE(state, "export_rules");
  Arguments read("export_rules", args);
  QUORREL_ARG(path, read.string("path"));
  background(
      context.pool, "export_rules", [state, path = std::move(*path)] { return state->export_rules(path); },
      answer_null(std::move(done)));
}

void read_import(const CommandContext& context, const json& args, Reply done) {
  // Reading a bundle file uses no state, so this command answers before set-up registered one.
  Arguments read("read_import", args);
  QUORREL_ARG(path, read.string("path"));
  background(
      context.pool, "read_import", [path = std::move(*path)] { return engine::AppState::read_import(path); },
      answer_with<model::RuleBundle>(std::move(done), write_bundle));
}

void import_rules(const CommandContext& context, const json& args, Reply done) {
  QUORREL_STATE(state, "import_rules");
  Arguments read("import_rules", args);
  QUORREL_ARG(bundle, read.record<model::RuleBundle>("bundle"));
  QUORREL_ARG(replace, read.boolean("replace"));
  QUORREL_ARG(generation, read.unsigned64("generation"));
  background(
      context.pool, "import_rules",
      [state, bundle = std::move(*bundle), replace = *replace, generation = *generation]() mutable {
        return state->import_rules(std::move(bundle), replace, generation);
      },
      answer_null(std::move(done)));
}

void clear_activity(const CommandContext& context, const json&, Reply done) {
  QUORREL_STATE(state, "clear_activity");
  background(
      context.pool, "clear_activity", [state] { return state->clear_activity(); }, answer_null(std::move(done)));
}

void retry_failures(const CommandContext& context, const json&, Reply done) {
  QUORREL_STATE(state, "retry_failures");
  background(
      context.pool, "retry_failures", [state] { return state->retry_failures(); }, answer_null(std::move(done)));
}

void set_startup(const CommandContext& context, const json& args, Reply done) {
  QUORREL_STATE(state, "set_startup");
  Arguments read("set_startup", args);
  QUORREL_ARG(enabled, read.boolean("enabled"));
  // The work needs only the isolated flag, read here; it holds no reference to the state.
  const bool isolated = state->isolated;
  state.reset();
  background(
      context.pool, "set_startup",
      [login = context.login, isolated, enabled = *enabled] { return apply_startup(login, isolated, enabled); },
      answer_null(std::move(done)));
}

#undef QUORREL_ARG
#undef QUORREL_STATE

namespace {

using Command = void (*)(const CommandContext&, const json&, Reply);

struct Entry {
  std::string_view name;
  Command run;
};

constexpr std::array<Entry, 11> kCommands{{
    {"get_snapshot", get_snapshot},
    {"save_config", save_config},
    {"preview_rule", preview_rule},
    {"run_preview", run_preview},
    {"discard_preview", discard_preview},
    {"export_rules", export_rules},
    {"read_import", read_import},
    {"import_rules", import_rules},
    {"clear_activity", clear_activity},
    {"retry_failures", retry_failures},
    {"set_startup", set_startup},
}};

const Entry* find_command(std::string_view name) {
  for (const Entry& entry : kCommands) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace

CommandHost::CommandHost(platform::LoginItem login, BlockingPool& pool)
    : login_(std::move(login)), pool_(pool), snapshots_(std::make_shared<SnapshotMemo>()) {}

void CommandHost::register_state(std::shared_ptr<engine::AppState> state) {
  std::lock_guard hold(mutex_);
  state_ = std::move(state);
}

std::shared_ptr<engine::AppState> CommandHost::state() const {
  std::lock_guard hold(mutex_);
  return state_;
}

bool CommandHost::is_command(std::string_view name) { return find_command(name) != nullptr; }

void CommandHost::dispatch(std::string_view name, const json& args, Reply done) {
  const Entry* entry = find_command(name);
  if (entry == nullptr) {
    std::string shown;
    model::write_string(name, shown);
    return done(failure(fmt::format("unknown command {}", shown)));
  }
  entry->run(CommandContext{.pool = pool_, .login = login_, .state = state(), .snapshots = snapshots_}, args,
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
