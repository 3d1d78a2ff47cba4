/*
 * Writes the command answers as compact JSON by appending to one string. Each writer opens a
 * brace, writes every member name with its leading comma as a literal, passes the value to its own
 * writer and closes the brace, so members always come out in the same order. Strings go through
 * model::write_string, lists of texts through files::write_destinations. Lists of records put a
 * comma before every element but the first.
 */
#include "desktop/results_json.hpp"

#include <fmt/format.h>

#include <iterator>

#include "files/journal.hpp"
#include "files/plan.hpp"
#include "model/pretty_writer.hpp"

namespace desktop {

namespace {

void write_bool(bool value, std::string& out) { out += value ? "true" : "false"; }

void write_optional(const std::optional<std::string>& value, std::string& out) {
  if (value) {
    model::write_string(*value, out);
  } else {
    out += "null";
  }
}

void write_status(const engine::EngineStatus& status, std::string& out) {
  out += "{\"state\":";
  model::write_string(model::to_string(status.state), out);
  out += ",\"lastScan\":";
  write_optional(status.last_scan, out);
  out += ",\"issues\":";
  // A list of texts has the same form wherever it stands.
  files::write_destinations(status.issues, out);
  // In "{}}}" the "{}" is the count and "}}" is the escaped brace that closes the status object.
  fmt::format_to(std::back_inserter(out), ",\"nativeWatches\":{}}}", status.native_watches);
}

void write_activity(const store::Activity& entry, std::string& out) {
  // "{{" is an escaped literal brace; the id is written as a bare number, not a string.
  fmt::format_to(std::back_inserter(out), "{{\"id\":{},\"timestamp\":", entry.id);
  model::write_string(entry.timestamp, out);
  out += ",\"ruleName\":";
  model::write_string(entry.rule_name, out);
  out += ",\"source\":";
  model::write_string(entry.source, out);
  out += ",\"outcome\":";
  model::write_string(model::to_string(entry.outcome), out);
  out += ",\"message\":";
  model::write_string(entry.message, out);
  out += ",\"destinations\":";
  files::write_destinations(entry.destinations, out);
  out += '}';
}

void write_startup(const StartupStatus& status, std::string& out) {
  out += "{\"enabled\":";
  write_bool(status.enabled, out);
  out += ",\"available\":";
  write_bool(status.available, out);
  out += ",\"message\":";
  write_optional(status.message, out);
  out += '}';
}

}  // namespace

void write_snapshot(const NativeSnapshot& value, std::string& out) {
  const engine::Snapshot& s = value.snapshot;
  out += "{\"config\":";
  s.config.serialize(out);
  fmt::format_to(std::back_inserter(out), ",\"generation\":{},\"status\":", s.generation);
  write_status(s.status, out);
  out += ",\"activity\":[";
  // The comma goes before every element after the first, so an empty list gives "[]" and there is
  // never a trailing comma.
  for (size_t i = 0; i < s.activity.size(); ++i) {
    if (i > 0) out += ',';
    write_activity(s.activity[i], out);
  }
  // The "]" closes the activity array opened above.
  fmt::format_to(std::back_inserter(out), "],\"processedCount\":{},\"profile\":", s.processed_count);
  model::write_string(s.profile, out);
  out += ",\"isolated\":";
  write_bool(s.isolated, out);
  out += ",\"startup\":";
  write_startup(value.startup, out);
  out += '}';
}

void write_preview(const engine::Preview& value, std::string& out) {
  out += "{\"token\":";
  model::write_string(value.token, out);
  out += ",\"ruleName\":";
  model::write_string(value.rule_name, out);
  out += ",\"entries\":[";
  for (size_t i = 0; i < value.entries.size(); ++i) {
    const engine::PreviewEntry& entry = value.entries[i];
    if (i > 0) out += ',';
    out += '{';
    // The braces of each entry are written here, so the plan's members and the two flags that
    // follow share one object.
    entry.plan.write_members(out);
    out += ",\"previouslyProcessed\":";
    write_bool(entry.previously_processed, out);
    out += ",\"resuming\":";
    write_bool(entry.resuming, out);
    out += '}';
  }
  out += "],\"truncated\":";
  write_bool(value.truncated, out);
  fmt::format_to(std::back_inserter(out), ",\"omittedEntries\":{}}}", value.omitted_entries);
}

void write_run_summary(const engine::RunSummary& value, std::string& out) {
  // For 3 succeeded, 1 skipped and 0 failed this gives {"succeeded":3,"skipped":1,"failed":0}.
  fmt::format_to(std::back_inserter(out), "{{\"succeeded\":{},\"skipped\":{},\"failed\":{}}}", value.succeeded,
                 value.skipped, value.failed);
}

void write_bundle(const model::RuleBundle& value, std::string& out) { model::write_bundle(value, out); }

}  // namespace desktop
