#include "files/journal.hpp"

#include <fmt/format.h>

#include <span>

#include "files/ops.hpp"

namespace files {
namespace {

void write_strings(const std::vector<std::string>& texts, std::string& out) {
  out += '[';
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ',';
    model::write_string(texts[i], out);
  }
  out += ']';
}

model::Result<std::vector<std::string>> read_strings(const json::Value& value) {
  if (!value.is_array()) return std::unexpected(json::invalid_type(value, "a sequence"));
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    auto text = json::read_string(element);
    if (!text) return std::unexpected(std::move(text.error()));
    out.push_back(std::move(*text));
  }
  return out;
}

model::Result<CopyRecord> read_copy(const json::Value& value) {
  if (!value.is_array()) return std::unexpected(json::invalid_type(value, "a tuple of size 2"));
  if (value.size() != 2) return model::fail(fmt::format("invalid length {}, expected a tuple of size 2", value.size()));
  auto path = json::read_string(value[0]);
  if (!path) return std::unexpected(std::move(path.error()));
  auto fingerprint = read_fingerprint(value[1]);
  if (!fingerprint) return std::unexpected(std::move(fingerprint.error()));
  return CopyRecord{std::move(*path), std::move(*fingerprint)};
}

model::Result<OwnedName> read_owned(const json::Value& value) {
  static constexpr json::Field kFields[] = {{"kind"}, {"path"}};
  auto fields = json::record_fields(value, kFields, "struct OwnedName");
  if (!fields) return std::unexpected(std::move(fields.error()));
  auto kind = json::read_string(*(*fields)[0]);
  if (!kind) return std::unexpected(std::move(kind.error()));
  auto path = json::read_string(*(*fields)[1]);
  if (!path) return std::unexpected(std::move(path.error()));
  const std::optional<OwnedKind> named = model::from_string<OwnedKind>(*kind);
  if (!named) return model::fail("unknown variant `" + *kind + "`, expected `movedSource` or `trashInfo`");
  return OwnedName{*named, std::move(*path)};
}

}  // namespace

model::Result<RunProgress> RunProgress::create(const Plan& plan) {
  auto key = plan.fingerprint.key();
  if (!key) return std::unexpected(std::move(key.error()));
  RunProgress progress;
  progress.original_source = plan.source;
  progress.source = plan.source;
  progress.fingerprint = plan.fingerprint;
  progress.steps = plan.steps;
  progress.fingerprints.push_back(std::move(*key));
  return progress;
}

Plan RunProgress::plan() const {
  Plan out;
  out.source = source;
  out.bytes = fingerprint.length;
  out.steps = steps;
  out.fingerprint = fingerprint;
  return out;
}

model::Status RunProgress::verify() const {
  if (uncertain) {
    return model::fail(
        "An interrupted action may have changed files. Inspect the source and destinations before recovering "
        "manually; this run will not be repeated.");
  }
  if (!steps.empty()) {
    if (auto ok = check_source(source, fingerprint); !ok) return ok;
  }
  for (const CopyRecord& copy : copies) {
    if (auto ok = check_source(copy.path, copy.fingerprint); !ok) {
      return std::unexpected(std::move(ok.error())
                                 .context("A completed copy changed or is missing. Inspect files before recovering "
                                          "manually."));
    }
  }
  return {};
}

void RunProgress::serialize(std::string& out) const {
  out += "{\"original_source\":";
  model::write_string(original_source, out);
  out += ",\"source\":";
  model::write_string(source, out);
  out += ",\"fingerprint\":";
  fingerprint.serialize(out);
  out += ",\"steps\":";
  write_planned_steps(steps, out);
  out += ",\"fingerprints\":";
  write_strings(fingerprints, out);
  out += ",\"destinations\":";
  write_destinations(destinations, out);
  out += ",\"copies\":";
  write_copies(copies, out);
  out += fmt::format(",\"completed\":{},\"uncertain\":{}", completed, uncertain);
  if (!temporary.empty()) {
    out += ",\"temporary\":";
    model::write_string(temporary, out);
  }
  if (owned) {
    out += ",\"owned\":{\"kind\":";
    model::write_string(model::to_string(owned->kind), out);
    out += ",\"path\":";
    model::write_string(owned->path, out);
    out += '}';
  }
  out += '}';
}

std::string RunProgress::to_json() const {
  std::string out;
  serialize(out);
  return out;
}

model::Result<RunProgress> RunProgress::read_text(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(std::move(value.error()));
  return read_value(*value);
}

model::Result<RunProgress> RunProgress::read_value(const json::Value& value) {
  static constexpr json::Field kFields[] = {
      {"original_source"}, {"source"},    {"fingerprint"}, {"steps"}, {"fingerprints"}, {"destinations"},
      {"copies"},          {"completed"}, {"uncertain"},   {"owned", true}};
  // The array form has nine values, or ten with an owned name.
  std::span<const json::Field> declared(kFields);
  if (value.is_array() && value.size() != declared.size()) declared = declared.first(declared.size() - 1);
  auto fields = json::record_fields(value, declared, "struct RunProgress");
  if (!fields) return std::unexpected(std::move(fields.error()));
  const auto& f = *fields;
  RunProgress out;
  auto original_source = json::read_string(*f[0]);
  if (!original_source) return std::unexpected(std::move(original_source.error()));
  auto source = json::read_string(*f[1]);
  if (!source) return std::unexpected(std::move(source.error()));
  auto fingerprint = read_fingerprint(*f[2]);
  if (!fingerprint) return std::unexpected(std::move(fingerprint.error()));
  auto steps = read_planned_steps(*f[3]);
  if (!steps) return std::unexpected(std::move(steps.error()));
  auto fingerprints = read_strings(*f[4]);
  if (!fingerprints) return std::unexpected(std::move(fingerprints.error()));
  auto destinations = read_strings(*f[5]);
  if (!destinations) return std::unexpected(std::move(destinations.error()));
  auto copies = read_copies(*f[6]);
  if (!copies) return std::unexpected(std::move(copies.error()));
  auto completed = json::read_u64(*f[7]);
  if (!completed) return std::unexpected(std::move(completed.error()));
  auto uncertain = json::read_bool(*f[8]);
  if (!uncertain) return std::unexpected(std::move(uncertain.error()));
  out.original_source = std::move(*original_source);
  out.source = std::move(*source);
  out.fingerprint = std::move(*fingerprint);
  out.steps = std::move(*steps);
  out.fingerprints = std::move(*fingerprints);
  out.destinations = std::move(*destinations);
  out.copies = std::move(*copies);
  out.completed = *completed;
  out.uncertain = *uncertain;
  if (value.is_object()) {
    if (auto it = value.find("temporary"); it != value.end()) {
      auto temporary = json::read_string(*it);
      if (!temporary) return std::unexpected(std::move(temporary.error()));
      out.temporary = std::move(*temporary);
    }
  }
  if (f.size() > 9 && f[9] != nullptr) {
    auto owned = read_owned(*f[9]);
    if (!owned) return std::unexpected(std::move(owned.error()));
    out.owned = std::move(*owned);
  }
  return out;
}

void write_destinations(const std::vector<std::string>& destinations, std::string& out) {
  write_strings(destinations, out);
}

void write_copies(const std::vector<CopyRecord>& copies, std::string& out) {
  out += '[';
  for (size_t i = 0; i < copies.size(); ++i) {
    if (i > 0) out += ',';
    out += '[';
    model::write_string(copies[i].path, out);
    out += ',';
    copies[i].fingerprint.serialize(out);
    out += ']';
  }
  out += ']';
}

model::Result<std::vector<CopyRecord>> read_copies(const json::Value& value) {
  if (!value.is_array()) return std::unexpected(json::invalid_type(value, "a sequence"));
  std::vector<CopyRecord> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    auto copy = read_copy(element);
    if (!copy) return std::unexpected(std::move(copy.error()));
    out.push_back(std::move(*copy));
  }
  return out;
}

}  // namespace files
