#pragma once
// The texts of the register statements, kept in one place so that the benchmark measures plain
// SQLite on exactly what the store runs. Only the store and its benchmark include this.

namespace store::statements {

inline constexpr char kSaveRun[] =
    "INSERT INTO pending_runs(id,rule_id,revision,json) VALUES(?1,?2,?3,?4)\n"
    "             ON CONFLICT(id) DO UPDATE SET json=excluded.json, retry_requested=0";

// The same save for a run whose journal recovery rewrote: a retry the user asked for still stands.
inline constexpr char kSaveRunKeepingRetry[] =
    "INSERT INTO pending_runs(id,rule_id,revision,json) VALUES(?1,?2,?3,?4)\n"
    "             ON CONFLICT(id) DO UPDATE SET json=excluded.json";

inline constexpr char kClaimFile[] = "INSERT OR IGNORE INTO pending_files(run_id,fingerprint) VALUES(?1,?2)";

inline constexpr char kPendingRuns[] =
    "SELECT id,json,retry_requested FROM pending_runs WHERE rule_id=?1 AND revision=?2 ORDER BY rowid";

inline constexpr char kHasProcessed[] =
    "SELECT 1 WHERE EXISTS (\n"
    "                   SELECT 1 FROM processed WHERE rule_id=?1 AND revision=?2 AND fingerprint=?3\n"
    "                 ) OR EXISTS (\n"
    "                   SELECT 1 FROM pending_files f JOIN pending_runs r ON r.id=f.run_id\n"
    "                   WHERE r.rule_id=?1 AND r.revision=?2 AND f.fingerprint=?3\n"
    "                 )";

// The keys kHasProcessed answers true for, all at once.
inline constexpr char kProcessedKeys[] =
    "SELECT fingerprint FROM processed WHERE rule_id=?1 AND revision=?2\n"
    "                 UNION SELECT f.fingerprint FROM pending_files f JOIN pending_runs r ON r.id=f.run_id\n"
    "                 WHERE r.rule_id=?1 AND r.revision=?2";

inline constexpr char kRecordProcessed[] =
    "INSERT INTO processed(rule_id,revision,fingerprint,outcome,processed_at)\n"
    "                 VALUES(?1,?2,?3,?4,?5)\n"
    "                 ON CONFLICT(rule_id,revision,fingerprint) DO UPDATE SET\n"
    "                 outcome=excluded.outcome, processed_at=excluded.processed_at";

inline constexpr char kRecordActivity[] =
    "INSERT INTO activity(timestamp,rule_name,source,outcome,message,destinations)\n"
    "             VALUES(?1,?2,?3,?4,?5,?6)";

// Keeps the newest 1,000 entries: every id below the 1,000th newest goes (none while fewer are
// kept, the comparison with NULL being never true). The ids are the rowid, so this walks 1,000
// index entries and no more, where a NOT IN over the newest 1,000 would build a table of them and
// test every row against it on every recorded result.
inline constexpr char kTrimActivity[] =
    "DELETE FROM activity WHERE id < (SELECT id FROM activity ORDER BY id DESC LIMIT 1 OFFSET 999)";

inline constexpr char kActivity[] =
    "SELECT id,timestamp,rule_name,source,outcome,message,destinations\n"
    "             FROM activity ORDER BY id DESC LIMIT 200";

inline constexpr char kRemoveRun[] = "DELETE FROM pending_runs WHERE id=?1";

}  // namespace store::statements
