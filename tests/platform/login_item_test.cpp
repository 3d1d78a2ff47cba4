/*
 * Tests the login item that registers a program for desktop autostart. enable writes a desktop
 * entry into the autostart folder, query reads it back and decides whether it would start this
 * program with --background, and disable removes it. session_argv parses a written entry the way
 * the session's launcher would, so the tests check the argument vector the desktop ends up with,
 * not only the text. The fixture gives each test a fresh temporary folder with an autostart path,
 * the entry path inside it and a real executable, because enabling refuses programs that are not
 * there. Errors come back as results whose chain() text is compared word for word.
 */
#include "platform/login_item.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/config_home.hpp"
#include "support/temp_dir.hpp"

namespace {

// The program's arguments as the session reads the entry: the key file's string value, the
// field-code escape %% undone, then split by GLib's shell rules, as GLib's launcher does.
std::vector<std::string> session_argv(const std::string& entry) {
  GKeyFile* file = g_key_file_new();
  GError* error = nullptr;
  // A load failure is reported but does not stop the function. get_string then finds no key, and
  // an empty vector comes back, which fails the caller's comparison.
  EXPECT_TRUE(g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, &error)) << (error ? error->message : "");
  if (error) g_error_free(error);
  // g_key_file_get_string undoes the key file's own backslash escapes, so exec holds the value one
  // level below the file's text.
  char* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
  g_key_file_free(file);
  if (exec == nullptr) return {};
  std::string line = exec;
  g_free(exec);
  // Erasing one character at `at` turns each %% into a single %. The search resumes at at + 1, so
  // %%%% becomes %% rather than collapsing further. Example: /tmp/100%%/q becomes /tmp/100%/q.
  for (auto at = line.find("%%"); at != std::string::npos; at = line.find("%%", at + 1)) line.erase(at, 1);
  int argc = 0;
  char** argv = nullptr;
  // Shell-style parsing keeps a double-quoted path with spaces as one argument and removes the
  // backslash escapes inside the quotes.
  EXPECT_TRUE(g_shell_parse_argv(line.c_str(), &argc, &argv, nullptr)) << line;
  // The vector copies the strings out of GLib's array before g_strfreev releases it.
  std::vector<std::string> out(argv, argv + argc);
  g_strfreev(argv);
  return out;
}

// Each test gets its own temporary folder, so entries and programs from one test never reach
// another.
class LoginItemTest : public ::testing::Test {
 protected:
  // An executable file at `path` inside the temporary folder: the desktop starts only a program
  // that is there.
  std::string make_program(const std::string& path) {
    // The path is appended to the folder as text, so it must begin with a slash. The rows' paths,
    // with spaces, quotes and % in them, become real folders here.
    std::string full = dir.path() + path;
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    support::write_file(full, "#!/bin/sh\n");
    // owner_all gives read, write and execute to the owner alone, which is enough for the
    // runnable-program check that enable makes.
    std::filesystem::permissions(full, std::filesystem::perms::owner_all);
    return full;
  }

  support::TempDir dir;
  std::string autostart = dir / "config/autostart";
  std::string entry = autostart + "/com.brisvane.quorrel.desktop";
  // Members are built in declaration order, so dir already exists when make_program runs. The
  // autostart folder itself is not created here; enable or the test must create it.
  std::string program = make_program("/opt/quorrel/bin/quorrel");
};

TEST_F(LoginItemTest, WritesReadsBackAndRemovesTheEntry) {
  platform::LoginItem item(autostart, program);
  // Before any enable there is no entry and not even an autostart folder, and query answers false
  // rather than an error.
  EXPECT_EQ(item.query(), false);
  ASSERT_TRUE(item.enable());
  EXPECT_EQ(item.query(), true);

  struct stat info {};
  ASSERT_EQ(::stat(entry.c_str(), &info), 0);
  // The entry is private to the user: mode 0600 with no other bits set.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  // Only the entry stands in the folder, so nothing left over from writing it remains.
  EXPECT_EQ(support::listing(autostart), std::vector<std::string>{"com.brisvane.quorrel.desktop"});
  // This is the desktop's view of the entry: the program path and --background as two separate
  // arguments.
  EXPECT_EQ(session_argv(entry), (std::vector<std::string>{program, "--background"}));
  const std::string text = support::read_file(entry);
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=" + program + " --background\n"), std::string::npos);

  // Enabling again replaces the entry in place.
  ASSERT_TRUE(item.enable());
  // A second enable leaves exactly one file of the same name instead of adding a copy.
  EXPECT_EQ(support::listing(autostart), std::vector<std::string>{"com.brisvane.quorrel.desktop"});

  ASSERT_TRUE(item.disable());
  EXPECT_EQ(item.query(), false);
  EXPECT_TRUE(support::listing(autostart).empty());
  // Removing an entry that is already gone succeeds, so disable can be repeated.
  EXPECT_TRUE(item.disable());  // already gone
}

TEST_F(LoginItemTest, QuotesTheProgramPathByTheDesktopEntryRules) {
  struct Row {
    std::string path;
    std::string exec;  // the Exec value before the key file's own escaping
  };
  // A plain path is written bare. A space, or a character such as a backslash, $ or `, forces
  // double quotes. Inside the quotes, ", \, $ and ` each gain a backslash, while ' stays as it is.
  // % is doubled to %% whether or not the path is quoted.
  const std::vector<Row> rows = {
      {"/opt/quorrel/quorrel", "/opt/quorrel/quorrel --background"},
      {"/home/a b/My Apps/quorrel", "\"/home/a b/My Apps/quorrel\" --background"},
      {"/tmp/say \"hi\"/it's", "\"/tmp/say \\\"hi\\\"/it's\" --background"},
      {"/tmp/back\\slash/$HOME/`x`", "\"/tmp/back\\\\slash/\\$HOME/\\`x\\`\" --background"},
      {"/tmp/100%/q", "/tmp/100%%/q --background"},
      {"/tmp/50% off/q", "\"/tmp/50%% off/q\" --background"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    // exec_line is checked on an item built from the bare path, which needs no file on disk.
    EXPECT_EQ(platform::LoginItem(autostart, row.path).exec_line(), row.exec);
    // The same path, for real, inside the temporary folder.
    platform::LoginItem item(autostart, make_program(row.path));
    if (row.path.find('%') != std::string::npos) {
      // The desktop's reader looks for the program before undoing %%, and never finds it.
      std::filesystem::remove(entry);
      auto enabled = item.enable();
      ASSERT_FALSE(enabled);
      EXPECT_EQ(enabled.error().chain(),
                "The desktop would not start " + item.executable() +
                    " at login: its autostart refuses a program path that contains \"%\". Move Quorrel to a "
                    "folder whose path has no \"%\", then turn login startup on again.");
      EXPECT_FALSE(std::filesystem::exists(entry));
      // One written by hand, or by an earlier version, does not count as registered.
      support::write_file(entry, "[Desktop Entry]\nType=Application\nName=Q\nExec=" + item.exec_line() + "\n");
      // query applies the same % rule when reading. An entry whose Exec matches exec_line exactly
      // is still reported as false.
      EXPECT_EQ(item.query(), false);
      std::filesystem::remove(entry);
      continue;
    }
    // The entry's file name does not depend on the program path, so each successful row replaces
    // the same single file.
    ASSERT_TRUE(item.enable());
    // This is the round trip: whatever quoting exec_line chose, the launcher's parse must give
    // back the exact path as one argument.
    EXPECT_EQ(session_argv(entry), (std::vector<std::string>{item.executable(), "--background"}));
    EXPECT_EQ(item.query(), true);
  }

  // Nor is a program that is not there.
  auto missing = platform::LoginItem(autostart, dir / "missing/quorrel").enable();
  ASSERT_FALSE(missing);
  // The message names the program path exactly as it was given.
  EXPECT_EQ(missing.error().chain(), "The desktop would not start " + (dir / "missing/quorrel") +
                                         " at login: it finds no program it can run there.");
}

TEST_F(LoginItemTest, EntriesThatWouldNotStartThisProgramAreNotRegistered) {
  platform::LoginItem item(autostart, program);
  struct Row {
    const char* name;
    std::string text;
  };
  // This is the matching Exec line, reused by the rows that differ only in another key.
  const std::string exec = "Exec=" + program + " --background\n";
  // Each row breaks one thing query checks. The cases are the program path, the --background
  // argument, Hidden=true, X-GNOME-Autostart-enabled=false, Type other than Application, a file
  // that will not parse, and an empty file.
  const std::vector<Row> rows = {
      {"another program", "[Desktop Entry]\nType=Application\nName=Q\nExec=/usr/bin/quorrel --background\n"},
      {"without --background", "[Desktop Entry]\nType=Application\nName=Q\nExec=" + program + "\n"},
      {"hidden", "[Desktop Entry]\nType=Application\nName=Q\nHidden=true\n" + exec},
      {"switched off", "[Desktop Entry]\nType=Application\nName=Q\nX-GNOME-Autostart-enabled=false\n" + exec},
      {"not an application", "[Desktop Entry]\nType=Link\nName=Q\n" + exec},
      {"not a key file", "this is not\x01 a desktop entry"},
      {"empty", ""},
  };
  // The folder is made by hand because these entries are written directly, without enable.
  std::filesystem::create_directories(autostart);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    support::write_file(entry, row.text);
    EXPECT_EQ(item.query(), false);
  }
  // An explicit Hidden=false does not stop the entry from counting as registered.
  support::write_file(entry, "[Desktop Entry]\nType=Application\nName=Q\nHidden=false\n" + exec);
  EXPECT_EQ(item.query(), true);
  // Enabling replaces whatever stood there.
  support::write_file(entry, rows[2].text);
  ASSERT_TRUE(item.enable());
  EXPECT_EQ(item.query(), true);
}

TEST_F(LoginItemTest, AnEntryThatCannotBeReadIsAnError) {
  platform::LoginItem item(autostart, "/opt/quorrel/bin/quorrel");
  std::filesystem::create_directories(entry);  // a directory under the entry's name
  auto registered = item.query();
  // Unlike a missing entry, an unreadable one gives an error rather than false, so callers can
  // tell the two apart.
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error().chain(), "Cannot read " + entry + ": Is a directory");
  auto removed = item.disable();
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().chain(), "Cannot remove the login item " + entry + ": Is a directory");
  std::filesystem::remove(entry);

  // An autostart folder that is a file: nothing is registered, and enabling says why it cannot.
  std::filesystem::remove(autostart);
  // The folder could be removed above only because removing entry had emptied it. The file written
  // here takes the folder's name.
  support::write_file(autostart, "");
  // A non-directory in the autostart folder's place counts as nothing registered, unlike the
  // unreadable entry above, which was an error.
  EXPECT_EQ(item.query(), false);
  auto enabled = item.enable();
  ASSERT_FALSE(enabled);
  EXPECT_EQ(enabled.error().chain(), "Cannot create the autostart folder " + autostart + ": Not a directory");
}

TEST_F(LoginItemTest, RefusesProgramPathsAnEntryCannotHold) {
  // Both refusals happen before anything is written, as the final check that the autostart folder
  // was never created shows.
  auto relative = platform::LoginItem(autostart, "bin/quorrel").enable();
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().chain(), "A login item needs the program's absolute path, not bin/quorrel.");
  // The \xff byte makes the path invalid UTF-8. The expected message shows the path with that byte
  // replaced.
  auto bytes = platform::LoginItem(autostart, "/opt/q\xff/quorrel").enable();
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().chain(),
            "A login item cannot name the program path /opt/q\xef\xbf\xbd/quorrel, which is not valid UTF-8 text.");
  EXPECT_FALSE(std::filesystem::exists(autostart));
}

TEST_F(LoginItemTest, ForUserFollowsTheEnvironment) {
  // Before the environment is changed, the default folder must agree with config_home plus
  // /autostart.
  EXPECT_EQ(platform::LoginItem::for_user("/q").directory(), support::config_home() + "/autostart");
  // Both variables are saved first, so they can be put back for the later tests of this process.
  const std::string saved_config = support::config_home();
  const char* home = std::getenv("HOME");
  const std::string saved_home = home != nullptr ? home : "";
  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);  // not absolute: ignored, as the standard says
  ::setenv("HOME", dir.path().c_str(), 1);
  // With the relative XDG_CONFIG_HOME ignored, the folder falls back to HOME/.config/autostart.
  EXPECT_EQ(platform::LoginItem::for_user("/q").directory(), dir.path() + "/.config/autostart");
  ::setenv("XDG_CONFIG_HOME", saved_config.c_str(), 1);
  if (home != nullptr) ::setenv("HOME", saved_home.c_str(), 1);

  // An empty folder stands for one that could not be found. query, enable and disable then each
  // fail.
  platform::LoginItem unknown("", "/q");
  auto registered = unknown.query();
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error().chain(),
            "Cannot find the autostart folder: neither XDG_CONFIG_HOME nor HOME names a directory.");
  EXPECT_FALSE(unknown.enable());
  EXPECT_FALSE(unknown.disable());
}

TEST(ExecutablePath, IsTheRunningProgram) {
  auto path = platform::executable_path();
  ASSERT_TRUE(path) << path.error().chain();
  EXPECT_EQ(path->front(), '/');
  // The path is absolute, and its last part is this test binary's own name.
  EXPECT_EQ(std::filesystem::path(*path).filename(), "platform_tests");
}

}  // namespace
