/*
 * Builds a run's journal from its plan, turns the remaining work back into a plan, and decides
 * from the file system whether a saved run may continue. The rest hands the journal, its
 * destination list and its copy records to the generic JSON writer and reader. A journal comes
 * only from `create` or `read_text`.
 */
#include "files/journal.hpp"

#include "files/ops.hpp"

namespace files {
model::Result<RunProgress> RunProgress::create(const Plan& plan) {
  // The key is computed before anything else, so a digest failure returns no journal at all; on
  // success `fingerprints` starts with exactly one key.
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
  // The size comes from the current fingerprint, so it is the file's length at its present path.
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
  // With no steps left the source is not checked, so a finished run verifies even if the file has
  // changed or gone since; only its copies are still compared.
  if (!steps.empty()) {
    if (auto ok = check_source(source, fingerprint); !ok) return ok;
  }
  for (const CopyRecord& copy : copies) {
    // The first copy that differs from its fingerprint at publication stops the loop, and its
    // error is wrapped in the recovery advice.
    if (auto ok = check_source(copy.path, copy.fingerprint); !ok) {
      return std::unexpected(std::move(ok.error())
                                 .context("A completed copy changed or is missing. Inspect files before recovering "
                                          "manually."));
    }
  }
  return {};
}

void RunProgress::serialize(std::string& out) const { model::write_json(*this, out); }

std::string RunProgress::to_json() const {
  std::string out;
  serialize(out);
  return out;
}

model::Result<RunProgress> RunProgress::read_text(std::string_view text) {
  // A parse failure (a repeated key, nesting deeper than 127, a byte-order mark) returns parse's
  // own message before any field is read.
  auto value = json::parse(text);
  if (!value) return std::unexpected(std::move(value.error()));
  return json::read<RunProgress>(*value);
}

void write_destinations(const std::vector<std::string>& destinations, std::string& out) {
  model::write_json(destinations, out);
}

void write_copies(const std::vector<CopyRecord>& copies, std::string& out) { model::write_json(copies, out); }

model::Result<std::vector<CopyRecord>> read_copies(const json::Value& value) {
  return json::read<std::vector<CopyRecord>>(value);
}

}  // namespace files
