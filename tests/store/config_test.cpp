// The configuration row: saving with the register clean-up, pausing, and all-or-nothing writes.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "store/store.hpp"
#include "store_fixture.hpp"

namespace {

using store_test::database_file;
using store_test::open_store;
using store_test::RawDb;
using store_test::root;
using store_test::TempDir;

constexpr char kFolderId[] = "6f1c2a3e-0000-4000-8000-000000000000";
constexpr char kRuleA[] = "6f1c2a3e-0000-4000-8000-00000000000a";
constexpr char kRuleB[] = "6f1c2a3e-0000-4000-8000-00000000000b";

std::string numbered_id(size_t n) {
  std::string digits = std::to_string(n);
  return "00000000-0000-4000-8000-" + std::string(12 - digits.size(), '0') + digits;
}

model::Rule trash_rule(std::string id, std::string name) {
  model::Rule rule;
  rule.id = std::move(id);
  rule.folder_id = kFolderId;
  rule.name = std::move(name);
  rule.conditions = {model::Condition{model::Condition::Extension{"pdf"}}};
  rule.actions.push_back({model::Action::Trash{}});
  return rule;
}

model::Config config_with(const std::filesystem::path& folder, std::vector<model::Rule> rules) {
  model::Config config;
  config.folders.push_back({kFolderId, "Inbox", folder.string(), false});
  config.rules = std::move(rules);
  return config;
}

class StoreConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = root(tmp_) / "watched";
    std::filesystem::create_directories(folder_);
  }
  std::filesystem::path profile() const { return root(tmp_) / "profile"; }
  std::filesystem::path file() const { return database_file(profile()); }

  // Register rows for rule A (revision v1), rule B (revisions v1 and v2) and a rule no
  // configuration ever held, each with a processed row and a pending run claiming one file.
  void fill_registers(RawDb& db) const {
    db.exec("PRAGMA foreign_keys=1");
    for (const char* rule : {kRuleA, kRuleB, "orphan"}) {
      const std::string r = rule;
      db.exec("INSERT INTO processed VALUES('" + r + "','v1','k-" + r + "','success','t')");
      db.exec("INSERT INTO pending_runs(id,rule_id,revision,json) VALUES('run-" + r + "','" + r + "','v1','{}')");
      db.exec("INSERT INTO pending_files VALUES('run-" + r + "','c-" + r + "')");
    }
    db.exec(std::string("INSERT INTO processed VALUES('") + kRuleB + "','v2','k2','error','t')");
  }

  // Everything the store keeps, for comparing before and after a failed write.
  static std::vector<std::string> everything(const RawDb& db) {
    std::vector<std::string> all;
    for (const char* query :
         {"SELECT * FROM settings", "SELECT * FROM processed ORDER BY 1,2,3", "SELECT * FROM pending_runs ORDER BY id",
          "SELECT * FROM pending_files ORDER BY 1,2", "SELECT * FROM activity ORDER BY id"}) {
      for (auto& row : db.rows(query)) all.push_back(query + (": " + row));
    }
    return all;
  }

  TempDir tmp_;
  std::filesystem::path folder_;
};

TEST_F(StoreConfig, SaveDropsTheHistoryOfRemovedRulesOnly) {
  auto store = open_store(profile());
  ASSERT_TRUE(store.save(config_with(folder_, {trash_rule(kRuleA, "A"), trash_rule(kRuleB, "B")})));
  RawDb db(file());
  fill_registers(db);

  // B is edited (new name, another action), A is removed.
  model::Rule edited = trash_rule(kRuleB, "B renamed");
  edited.conditions.push_back({model::Condition::Size{model::NumberOperator::GreaterThan, 10}});
  const auto next = config_with(folder_, {edited});
  auto saved = store.save(next);
  ASSERT_TRUE(saved) << saved.error().chain();

  EXPECT_EQ(db.value("SELECT json FROM settings"), next.to_json());
  EXPECT_EQ(db.rows("SELECT rule_id, revision FROM processed ORDER BY revision"),
            (std::vector<std::string>{std::string(kRuleB) + "|v1", std::string(kRuleB) + "|v2"}));
  EXPECT_EQ(db.rows("SELECT id FROM pending_runs"), std::vector<std::string>{std::string("run-") + kRuleB});
  // The claimed files of removed runs went with them.
  EXPECT_EQ(db.rows("SELECT fingerprint FROM pending_files"), std::vector<std::string>{std::string("c-") + kRuleB});
  auto config = store.config();
  ASSERT_TRUE(config);
  EXPECT_EQ(*config, next);
}

TEST_F(StoreConfig, SaveThatFailsHalfwayLeavesEverythingAsItWas) {
  auto store = open_store(profile());
  ASSERT_TRUE(store.save(config_with(folder_, {trash_rule(kRuleA, "A"), trash_rule(kRuleB, "B")})));
  RawDb db(file());
  fill_registers(db);
  // The settings row and the processed rows of the first removed rule are already rewritten when
  // the deletion of its pending runs is refused.
  db.exec("CREATE TRIGGER refuse BEFORE DELETE ON pending_runs BEGIN SELECT RAISE(ABORT, 'deletion refused'); END");
  const auto before = everything(db);

  auto saved = store.save(config_with(folder_, {}));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().chain(), "deletion refused");
  EXPECT_EQ(everything(db), before);
  EXPECT_EQ(db.value("PRAGMA integrity_check"), "ok");

  // The connection is usable again, outside any transaction.
  db.exec("DROP TRIGGER refuse");
  auto retried = store.save(config_with(folder_, {}));
  ASSERT_TRUE(retried) << retried.error().chain();
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM processed"), "0");
}

TEST_F(StoreConfig, SaveWaitsForAnotherWriterThenFailsUnchanged) {
  auto store = open_store(profile());
  RawDb db(file());
  const auto before = everything(db);
  db.exec("BEGIN IMMEDIATE");  // holds the write lock past the busy timeout
  const auto start = std::chrono::steady_clock::now();
  auto saved = store.save(config_with(folder_, {trash_rule(kRuleA, "A")}));
  const auto waited = std::chrono::steady_clock::now() - start;
  db.exec("ROLLBACK");

  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().chain(), "database is locked");
  EXPECT_GE(waited, std::chrono::milliseconds(4500));
  EXPECT_EQ(everything(db), before);
}

TEST_F(StoreConfig, SaveRefusesBeforeWriting) {
  auto store = open_store(profile());
  RawDb db(file());
  const auto before = everything(db);

  model::Config unsupported = config_with(folder_, {});
  unsupported.schema_version = 2;
  auto saved = store.save(unsupported);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().chain(), "Unsupported rule schema 2. This build supports version 1.");

  // Path checks apply: a rule moving files into its own watched folder.
  model::Rule into_watched = trash_rule(kRuleA, "A");
  into_watched.actions = {{model::Action::Move{folder_.string()}}};
  saved = store.save(config_with(folder_, {into_watched}));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().chain(),
            "Move/copy destinations cannot be watched folders or recursively watched subfolders.");
  EXPECT_EQ(everything(db), before);
}

// A valid configuration whose compact JSON has exactly `size` bytes: rules of up to twenty name
// conditions of 512 bytes each, grown past the size and then cut back by shortening texts.
model::Config config_of_size(const std::filesystem::path& folder, size_t size) {
  const model::Condition full{model::Condition::Name{model::TextOperator::Contains, std::string(512, 'a'), false}};
  auto filler = [&](size_t n) {
    model::Rule rule = trash_rule(numbered_id(n), "Filler");
    rule.conditions = {full};
    return rule;
  };
  // Writing the whole text after every addition would be slow; the growth per condition and per
  // rule is constant (identifiers have one length), so measure it once.
  model::Config config = config_with(folder, {});
  const size_t empty = config.to_json().size();
  config.rules.push_back(filler(0));
  const size_t first_rule = config.to_json().size() - empty;
  config.rules.back().conditions.push_back(full);
  const size_t condition = config.to_json().size() - empty - first_rule;
  config.rules.push_back(filler(1));
  const size_t rule = config.to_json().size() - empty - first_rule - condition;
  config.rules.clear();

  size_t current = empty;
  while (current < size) {
    if (config.rules.empty() || config.rules.back().conditions.size() == 20) {
      current += config.rules.empty() ? first_rule : rule;
      config.rules.push_back(filler(config.rules.size()));
    } else {
      current += condition;
      config.rules.back().conditions.push_back(full);
    }
  }
  size_t excess = config.to_json().size() - size;
  for (auto r = config.rules.rbegin(); excess > 0 && r != config.rules.rend(); ++r) {
    for (auto c = r->conditions.rbegin(); excess > 0 && c != r->conditions.rend(); ++c) {
      auto& text = std::get<model::Condition::Name>(c->variant).value;
      const size_t cut = std::min(excess, text.size() - 1);
      text.resize(text.size() - cut);
      excess -= cut;
    }
  }
  return config;
}

TEST_F(StoreConfig, SaveAcceptsTheSizeLimitAndRefusesOneByteMore) {
  auto store = open_store(profile());
  RawDb db(file());

  const auto at_limit = config_of_size(folder_, store::Store::kMaxConfigBytes);
  ASSERT_EQ(at_limit.to_json().size(), store::Store::kMaxConfigBytes);
  auto saved = store.save(at_limit);
  ASSERT_TRUE(saved) << saved.error().chain();
  EXPECT_EQ(db.value("SELECT length(CAST(json AS BLOB)) FROM settings"), std::to_string(store::Store::kMaxConfigBytes));

  const auto before = everything(db);
  const auto over = config_of_size(folder_, store::Store::kMaxConfigBytes + 1);
  ASSERT_EQ(over.to_json().size(), store::Store::kMaxConfigBytes + 1);
  saved = store.save(over);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().chain(), "Configuration exceeds 2 MiB.");
  EXPECT_EQ(everything(db), before);

  // Validation comes first, even for a configuration over the limit.
  auto invalid = over;
  invalid.schema_version = 7;
  saved = store.save(invalid);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().chain(), "Unsupported rule schema 7. This build supports version 1.");
}

TEST_F(StoreConfig, PauseRewritesTheStoredConfigurationWithoutValidating) {
  auto store = open_store(profile());
  RawDb db(file());
  fill_registers(db);
  // Stored behind the store's back: would fail any validation, and holds no rule at all, so a
  // save would also have cleared the registers.
  db.exec(R"(UPDATE settings SET json='{"schemaVersion":9,"folders":[],"rules":[],"paused":false,"theme":"dark"}')");
  auto paused = store.pause();
  ASSERT_TRUE(paused) << paused.error().chain();
  EXPECT_EQ(db.value("SELECT json FROM settings"),
            R"({"schemaVersion":9,"folders":[],"rules":[],"paused":true,"theme":"dark"})");
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM processed"), "4");

  db.exec("UPDATE settings SET json='broken'");
  paused = store.pause();
  ASSERT_FALSE(paused);
  EXPECT_EQ(paused.error().message(), "Saved configuration is invalid; it has not been reset.");
  EXPECT_EQ(db.value("SELECT json FROM settings"), "broken");
}

}  // namespace
