// The order in which the engine makes a step durable, read from a real system-call trace: the
// engine files by every action kind under strace, and every name it creates, links, renames or
// removes must have its directory synced before the database's log is next synced, since that
// sync is what makes a later "done" record durable. A trashed file's info entry must be synced,
// its data and its directory, before the file goes into files/, and a copy's data before its name
// is published; a move across volumes records its copy in the journal (the log synced) after the
// copy's data and before its name.
//
// The test runs its own executable again under strace as the driver; the driver finds the folders
// the parent made through an environment variable and only files.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine_fixture.hpp"
#include "files/fingerprint.hpp"
#include "files/plan.hpp"
#include "support/bind_mount.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace engine_test;
namespace fs = std::filesystem;

constexpr const char* kDriverVariable = "QUORREL_ORDER_DRIVER";
constexpr const char* kTraced =
    "trace=rename,renameat,renameat2,link,linkat,unlink,unlinkat,mkdir,mkdirat,openat,fsync,fdatasync";
// Files filed by each action kind: the second one shows what the first left behind.
constexpr int kFilesPerKind = 2;

// One action kind: its rule's folder (on the system disk or the other volume), the extension its
// files carry, and the action.
struct Kind {
  const char* what;
  bool on_other_volume;
  const char* extension;
  model::Action action;
};

std::vector<Kind> kinds(const std::string& work) {
  const std::string dest = work + "/dest";
  const std::string other_dest = work + "/other/dest";
  return {
      {"same-volume move", false, "mv", move_to(dest)},
      {"cross-volume move", false, "xmv", move_to(other_dest)},
      {"same-volume copy", false, "cp", copy_to(dest)},
      {"cross-volume copy", false, "xcp", copy_to(other_dest)},
      {"rename", false, "ren", rename_to("renamed-{name}{ext}")},
      {"home Trash", false, "trash", model::Action{model::Action::Trash{}}},
      {"volume Trash", true, "vtrash", model::Action{model::Action::Trash{}}},
  };
}

std::string inbox_of(const std::string& work, const Kind& kind) {
  return kind.on_other_volume ? work + "/other/inbox" : work + "/inbox";
}

std::string file_of(const std::string& work, const Kind& kind, int n) {
  return inbox_of(work, kind) + "/file" + std::to_string(n) + "." + kind.extension;
}

// The driver: opens a state on the profile in `work`, with the home Trash inside it too, and files
// every prepared file by its rule, as the worker does with a settled file.
void drive(const std::string& work) {
  ::setenv("XDG_DATA_HOME", (work + "/share").c_str(), 1);
  auto opened = engine::AppState::open(work + "/profile", false, {std::make_shared<ManualClock>(), {}});
  ASSERT_TRUE(opened) << opened.error().chain();
  std::shared_ptr<engine::AppState> state = opened->state;

  const model::Folder inbox{model::random_uuid(), "Inbox", work + "/inbox", false};
  const model::Folder other{model::random_uuid(), "Stick", work + "/other/inbox", false};
  model::Config config{
      .schema_version = 1, .folders = {inbox, other}, .rules = {}, .paused = false, .theme = model::ThemeMode::Light};
  const std::vector<Kind> all = kinds(work);
  for (const Kind& kind : all) {
    config.rules.push_back(model::Rule{.id = model::random_uuid(),
                                       .folder_id = kind.on_other_volume ? other.id : inbox.id,
                                       .name = kind.what,
                                       .enabled = true,
                                       .match_mode = model::MatchMode::All,
                                       .conditions = {extension(kind.extension)},
                                       .actions = {kind.action},
                                       .collision = model::CollisionPolicy::Skip});
  }
  auto saved = state->save_config(config, state->generation.load());
  ASSERT_TRUE(saved) << saved.error().chain();

  for (size_t i = 0; i < all.size(); ++i) {
    const model::Rule& rule = config.rules[i];
    const model::Folder& folder = all[i].on_other_volume ? other : inbox;
    const std::string revision = model::rule_revision(rule, folder).value();
    for (int n = 0; n < kFilesPerKind; ++n) {
      const std::string source = file_of(work, all[i], n);
      auto fingerprint = files::fingerprint(source);
      ASSERT_TRUE(fingerprint) << fingerprint.error().chain();
      auto plan = files::plan_file(config, rule, source, *fingerprint);
      ASSERT_TRUE(plan) << plan.error().chain();
      auto held = engine::lock(state->run_lock);  // run_plan's caller holds it
      auto outcome = state->run_plan(rule, revision, *plan, nullptr);
      ASSERT_TRUE(outcome) << outcome.error().chain();
      ASSERT_EQ(*outcome, files::Outcome::Success) << all[i].what << " of " << source;
    }
  }
}

std::optional<std::string> find_strace() {
  for (const char* candidate : {"/usr/bin/strace", "/bin/strace", "/usr/local/bin/strace"})
    if (::access(candidate, X_OK) == 0) return candidate;
  return std::nullopt;
}

// ---- reading the trace ---------------------------------------------------------------------------

// One finished system call of the trace.
struct Call {
  std::string line;
  std::string name;
  std::vector<std::string> args;
  long result = -1;
};

// Splits strace's argument text at the commas between arguments, not those inside strings,
// descriptor paths or flag sets.
std::vector<std::string> split_args(const std::string& text) {
  std::vector<std::string> out;
  std::string current;
  int depth = 0;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      current += c;
      if (c == '\\' && i + 1 < text.size()) {
        current += text[++i];
      } else if (c == '"') {
        quoted = false;
      }
      continue;
    }
    if (c == '"') quoted = true;
    if (c == '<' || c == '[' || c == '{' || c == '(') ++depth;
    if (c == '>' || c == ']' || c == '}' || c == ')') --depth;
    if (c == ',' && depth == 0) {
      out.push_back(current);
      current.clear();
      if (i + 1 < text.size() && text[i + 1] == ' ') ++i;
      continue;
    }
    current += c;
  }
  if (!current.empty()) out.push_back(current);
  return out;
}

// The calls of a trace written with -f -y, a call that another thread interrupted joined with
// its resumption.
std::vector<Call> read_trace(const std::string& path) {
  static constexpr std::string_view kUnfinished = " <unfinished ...>";
  static constexpr std::string_view kResumed = " resumed>";
  std::map<std::string, std::string> pending;
  std::vector<Call> calls;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    const std::string pid = line.substr(0, space);
    std::string rest = line.substr(line.find_first_not_of(' ', space));
    if (rest.ends_with(kUnfinished)) {
      pending[pid] = rest.substr(0, rest.size() - kUnfinished.size());
      continue;
    }
    if (rest.starts_with("<... ")) {
      const size_t resumed = rest.find(kResumed);
      if (resumed == std::string::npos) continue;
      rest = pending[pid] + rest.substr(resumed + kResumed.size());
      pending.erase(pid);
    }
    const size_t open = rest.find('(');
    const size_t close = rest.rfind(") = ");
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    Call call{line, rest.substr(0, open), split_args(rest.substr(open + 1, close - open - 1)),
              std::strtol(rest.c_str() + close + 4, nullptr, 10)};
    calls.push_back(std::move(call));
  }
  return calls;
}

// The path strace -y prints for a descriptor argument ("5</a/b>"), or the working directory for
// AT_FDCWD.
std::string descriptor_path(const std::string& arg, const std::string& cwd) {
  if (arg == "AT_FDCWD") return cwd;
  const size_t open = arg.find('<');
  if (open == std::string::npos || arg.back() != '>') return {};
  return arg.substr(open + 1, arg.size() - open - 2);
}

std::string unquoted(const std::string& arg) {
  if (arg.size() >= 2 && arg.front() == '"' && arg.back() == '"') return arg.substr(1, arg.size() - 2);
  return arg;
}

// The directory holding the entry named by `name` relative to the directory `base`.
std::string directory_of(const std::string& base, const std::string& name) {
  const fs::path full = name.starts_with("/") ? fs::path(name) : fs::path(base) / name;
  return full.lexically_normal().parent_path().string();
}

// The directories whose entries a call changed, or none for a call that changes no name.
std::vector<std::string> changed_directories(const Call& call, const std::string& cwd) {
  const auto& a = call.args;
  const std::string& n = call.name;
  if ((n == "rename" || n == "link") && a.size() >= 2) {
    std::vector<std::string> dirs{directory_of(cwd, unquoted(a[1]))};
    if (n == "rename") dirs.push_back(directory_of(cwd, unquoted(a[0])));
    return dirs;
  }
  if ((n == "renameat" || n == "renameat2" || n == "linkat") && a.size() >= 4) {
    std::vector<std::string> dirs{directory_of(descriptor_path(a[2], cwd), unquoted(a[3]))};
    if (n != "linkat") dirs.push_back(directory_of(descriptor_path(a[0], cwd), unquoted(a[1])));
    return dirs;
  }
  if ((n == "unlink" || n == "mkdir") && !a.empty()) return {directory_of(cwd, unquoted(a[0]))};
  if ((n == "unlinkat" || n == "mkdirat") && a.size() >= 2)
    return {directory_of(descriptor_path(a[0], cwd), unquoted(a[1]))};
  if (n == "openat" && a.size() >= 3 && a[2].find("O_CREAT") != std::string::npos &&
      a[2].find("O_TMPFILE") == std::string::npos)
    return {directory_of(descriptor_path(a[0], cwd), unquoted(a[1]))};
  return {};
}

bool inside(const std::string& path, const std::string& dir) { return path == dir || path.starts_with(dir + "/"); }

// The descriptor number of a descriptor argument ("5</a/b>"), or -1.
int descriptor_number(const std::string& arg) {
  if (arg.empty() || arg[0] < '0' || arg[0] > '9') return -1;
  return static_cast<int>(std::strtol(arg.c_str(), nullptr, 10));
}

// Every ordering rule the trace breaks, one line each: a name changed in a directory under `work`
// (the profile aside) whose directory was not synced before the next sync of the database's log;
// a Trash info entry, its directory and its data, not synced before its file went into files/; a
// copy's data not synced before its name was published (a link of the unnamed temporary file, or
// the rename of a named one); the copy of a move across volumes (its name ends with `recorded`)
// published without a sync of the log between its data's sync and its name, which is what
// records it in the journal before the name exists.
std::vector<std::string> broken_rules(const std::vector<Call>& calls, const std::string& work, const std::string& cwd,
                                      const std::string& recorded, int& log_syncs, int& name_changes, int& publishes) {
  const std::string profile = work + "/profile";
  std::vector<std::string> broken;
  std::map<std::string, std::string> unsynced;  // directory -> the call that changed it
  // Files whose data must reach the disk before a name makes them visible: descriptor -> the call
  // that made it, while it is not synced; and the name a named one was made under.
  std::map<int, std::string> unsynced_data;
  std::map<std::string, int> made_as;
  // Temporary files whose data is synced: descriptor -> whether the log was synced since.
  std::map<int, bool> logged_since_data;
  for (const Call& call : calls) {
    if (call.result < 0) continue;
    if (call.name == "openat" && call.args.size() >= 3) {
      unsynced_data.erase(static_cast<int>(call.result));
      logged_since_data.erase(static_cast<int>(call.result));
      const std::string name = unquoted(call.args[1]);
      const std::string dir = descriptor_path(call.args[0], cwd);
      const bool temporary = call.args[2].find("O_TMPFILE") != std::string::npos ||
                             (call.args[2].find("O_CREAT") != std::string::npos &&
                              fs::path(name).filename().string().starts_with(".tmp"));
      const bool trash_info = call.args[2].find("O_CREAT") != std::string::npos && name.ends_with(".trashinfo");
      if ((temporary || trash_info) && inside(dir, work) && !inside(dir, profile)) {
        unsynced_data[static_cast<int>(call.result)] = call.line;
        made_as[directory_of(dir, name) + "/" + fs::path(name).filename().string()] = static_cast<int>(call.result);
      }
    }
    if (call.name == "fsync" || call.name == "fdatasync") {
      const int fd = call.args.empty() ? -1 : descriptor_number(call.args[0]);
      if (unsynced_data.erase(fd) > 0) logged_since_data[fd] = false;
    }
    // A publish: a link of "/proc/self/fd/N", or a rename from the name a temporary file was made
    // under, or the Trash's rename of a file next to its info entry.
    std::optional<int> published;
    if (call.name == "linkat" && call.args.size() >= 2 && unquoted(call.args[1]).starts_with("/proc/self/fd/"))
      published = static_cast<int>(std::strtol(unquoted(call.args[1]).c_str() + 14, nullptr, 10));
    if (call.name.starts_with("rename") && call.args.size() >= 4) {
      const std::string from = directory_of(descriptor_path(call.args[0], cwd), unquoted(call.args[1])) + "/" +
                               fs::path(unquoted(call.args[1])).filename().string();
      if (auto it = made_as.find(from); it != made_as.end()) published = it->second;
      const std::string to_dir = directory_of(descriptor_path(call.args[2], cwd), unquoted(call.args[3]));
      if (fs::path(to_dir).filename() == "files") {
        const std::string info = (fs::path(to_dir).parent_path() / "info").string() + "/" +
                                 fs::path(unquoted(call.args[3])).filename().string() + ".trashinfo";
        if (auto it = made_as.find(info); it != made_as.end()) published = it->second;
      }
    }
    if (published) {
      ++publishes;
      if (auto it = unsynced_data.find(*published); it != unsynced_data.end())
        broken.push_back("data not synced before its name was published: " + it->second + "; " + call.line);
      if (call.args.size() >= 4 && unquoted(call.args[3]).ends_with(recorded) && !logged_since_data[*published])
        broken.push_back("a move's copy published before the journal recorded it: " + call.line);
    }
    if (call.name == "fsync" || call.name == "fdatasync") {
      const std::string target = call.args.empty() ? std::string() : descriptor_path(call.args[0], cwd);
      if (target.ends_with("-wal") || target.ends_with("-journal")) {
        ++log_syncs;
        for (auto& [fd, logged] : logged_since_data) logged = true;
        for (const auto& [dir, change] : unsynced)
          broken.push_back("not synced before the log was: " + dir + " changed by " + change + "; log: " + call.line);
        unsynced.clear();
      } else {
        unsynced.erase(target);
      }
      continue;
    }
    const std::vector<std::string> dirs = changed_directories(call, cwd);
    if (dirs.empty()) continue;
    if (call.name.starts_with("rename") && fs::path(dirs[0]).filename() == "files") {
      const std::string info = (fs::path(dirs[0]).parent_path() / "info").string();
      if (auto it = unsynced.find(info); it != unsynced.end())
        broken.push_back("info entry not synced before the file went into files/: " + it->second + "; " + call.line);
    }
    for (const std::string& dir : dirs) {
      if (!inside(dir, work) || inside(dir, profile)) continue;
      ++name_changes;
      unsynced.emplace(dir, call.line);
    }
  }
  return broken;
}

TEST(DurableOrder, EveryActionKindSyncsTheDirectoriesItChangedBeforeTheLogRecordsItDone) {
  if (const char* work = std::getenv(kDriverVariable)) {
    drive(work);
    return;
  }
  const auto strace = find_strace();
  if (!strace) GTEST_SKIP() << "strace is missing; install it (scripts/packages.txt)";
  support::TempDir dir;
  const std::string work = dir.path();
  fs::create_directories(work + "/other");
  support::VolumeMount other("tmpfs", work + "/other", "size=16m");
  if (!other.active()) GTEST_SKIP() << other.why();
  for (const char* sub : {"profile", "inbox", "dest", "other/inbox", "other/dest"})
    fs::create_directories(work + "/" + sub);
  for (const Kind& kind : kinds(work))
    for (int n = 0; n < kFilesPerKind; ++n) write(file_of(work, kind, n), std::string("content of ") + kind.what);

  const std::string trace = work + "/trace.txt";
  const std::string filter =
      "--gtest_filter=" + std::string(::testing::UnitTest::GetInstance()->current_test_suite()->name()) + "." +
      ::testing::UnitTest::GetInstance()->current_test_info()->name();
  char exe[PATH_MAX] = {};
  ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv(kDriverVariable, work.c_str(), 1);
    // The leak checker cannot run under a tracer; the same test without one checks for leaks.
    const char* asan = std::getenv("ASAN_OPTIONS");
    ::setenv("ASAN_OPTIONS", (std::string(asan != nullptr ? asan : "") + ":detect_leaks=0").c_str(), 1);
    const char* argv[] = {strace->c_str(), "-f", "-qq",          "-y",   "-e", kTraced, "-o",
                          trace.c_str(),   exe,  filter.c_str(), nullptr};
    ::execv(argv[0], const_cast<char**>(argv));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the traced driver failed; its output is above";

  for (const Kind& kind : kinds(work))
    for (int n = 0; n < kFilesPerKind; ++n)
      EXPECT_EQ(fs::exists(file_of(work, kind, n)), std::holds_alternative<model::Action::Copy>(kind.action.variant))
          << kind.what;
  EXPECT_TRUE(fs::exists(work + "/dest/file0.cp") && fs::exists(work + "/other/dest/file1.xcp"));

  char cwd[PATH_MAX] = {};
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  int log_syncs = 0;
  int name_changes = 0;
  int publishes = 0;
  const std::vector<std::string> broken =
      broken_rules(read_trace(trace), work, cwd, ".xmv", log_syncs, name_changes, publishes);
  // A trace without the calls would prove nothing.
  EXPECT_GE(log_syncs, static_cast<int>(kinds(work).size()) * kFilesPerKind);
  EXPECT_GE(name_changes, static_cast<int>(kinds(work).size()) * kFilesPerKind);
  // Two copies and one cross-volume move publish a copy, and two Trash kinds an info entry, per file.
  EXPECT_GE(publishes, 5 * kFilesPerKind);
  std::cout << name_changes << " name changes checked against " << log_syncs << " syncs of the database's log, "
            << publishes << " files published after their data\n";
  std::string report;
  for (const std::string& line : broken) report += line + "\n";
  EXPECT_TRUE(broken.empty()) << broken.size() << " broken ordering rules:\n" << report;
}

}  // namespace
