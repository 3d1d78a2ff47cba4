#include "files/journal.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

#include "files/ops.hpp"
#include "files/path_text.hpp"
#include "model/paths.hpp"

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

// Whether the step puts the file into a folder the rule names, which may since have become watched.
bool files_into_folder(model::ActionKind kind) {
  switch (kind) {
    case model::ActionKind::Move:
    case model::ActionKind::Copy:
      return true;
    case model::ActionKind::Rename:
    case model::ActionKind::Trash:
      return false;
  }
  return false;
}

// The remaining destinations of a run must still be usable exactly as planned; the first problem is
// the reason the run cannot continue.
model::Status check_remaining(const RunProgress& progress, const model::Config& config, ReservedSet& working) {
  if (auto ok = progress.verify(); !ok) return ok;
  for (const PlannedStep& step : progress.steps) {
    if (step.no_op || !step.destination) continue;
    const std::string& destination = *step.destination;
    if (auto ok = check_parent(destination); !ok) return ok;
    if (files_into_folder(step.kind)) {
      const auto parent = parent_path(destination);
      if (!parent) return model::fail("Missing destination parent.");
      for (const model::Folder& folder : config.folders) {
        auto dir = model::directory(folder.path, false);
        if (!dir) return std::unexpected(std::move(dir.error()));
        if (model::is_watched_location(*parent, *dir, folder.recursive))
          return model::fail("A recovery destination is now inside a watched location.");
      }
    }
    // Recovery continues under the names the run chose; it never picks a numbered one.
    auto target = resolve_target(destination, step.source, false, working);
    if (!target) return std::unexpected(std::move(target.error()));
    working.insert(model::path_key(destination));
  }
  return {};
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

bool RunProgress::step_never_began() const {
  if (!uncertain || steps.empty()) return false;
  const PlannedStep& step = steps.front();
  if (step.no_op || step.source != source) return false;
  if (!check_source(source, fingerprint)) return false;
  if (!step.destination) return true;
  struct stat st {};
  if (::lstat(step.destination->c_str(), &st) != 0) return errno == ENOENT;
  // A copy, and the file a move or rename publishes, keeps the source's length and modification
  // time; whole seconds only, since some volumes keep no finer time.
  const bool may_be_the_copy = S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == fingerprint.length &&
                               static_cast<int64_t>(st.st_mtim.tv_sec) == fingerprint.modified_seconds;
  return !may_be_the_copy;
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
  out += fmt::format(",\"completed\":{},\"uncertain\":{}}}", completed, uncertain);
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
  static constexpr json::Field kFields[] = {{"original_source"}, {"source"},       {"fingerprint"},
                                            {"steps"},           {"fingerprints"}, {"destinations"},
                                            {"copies"},          {"completed"},    {"uncertain"}};
  auto fields = json::record_fields(value, kFields, "struct RunProgress");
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

RunProgress resumable(const RunProgress& progress) {
  RunProgress out = progress;
  if (out.step_never_began()) out.uncertain = false;
  return out;
}

Plan recovery_plan(const RunProgress& journal, const model::Config& config, ReservedSet& reserved) {
  const RunProgress progress = resumable(journal);
  Plan plan = progress.plan();
  ReservedSet working = reserved;
  if (auto ok = check_remaining(progress, config, working); !ok) {
    plan.blocked = ok.error().chain();
    return plan;
  }
  reserved = std::move(working);
  return plan;
}

}  // namespace files
