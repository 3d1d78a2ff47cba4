// The embedded asset table, the page server's lookup and the application context's policy,
// over a table generated from tests/desktop/site by the same build step as the program's own.

#include "desktop/context.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <sstream>
#include <string>

#include "desktop/application.hpp"
#include "desktop/assets.hpp"
#include "desktop/bridge.hpp"
#include "desktop/dialogs.hpp"
#include "support/temp_dir.hpp"

namespace desktop {
// Returns one shared table, and the tests below index its entries by position, so they depend on
// the order in which the table holds them.
const AssetTable& test_site_assets();  // generated from tests/desktop/site
}

namespace {

using desktop::test_site_assets;

// Reads in binary mode so that the bytes compare exactly with the unpacked ones; a file that
// cannot be opened gives an empty string rather than an error.
std::string site_file(const std::string& relative) {
  std::ifstream in(std::string(QUORREL_TEST_SITE) + "/" + relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Builds a script-src hash source from the raw SHA-256 digest. The 32 digest bytes encode to 44
// base64 characters with padding (11 groups of 4), which, with the terminating NUL that
// EVP_EncodeBlock adds, fits the 64-byte buffer; the result is wrapped as 'sha256-…' with its
// single quotes.
std::string sha256_source(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char base64[64];
  int written = EVP_EncodeBlock(base64, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(base64), static_cast<size_t>(written)) + "'";
}

TEST(AssetTable, EveryEntryUnpacksToItsFileSortedByKey) {
  const auto& table = test_site_assets();
  ASSERT_EQ(table.entries.size(), 3u);
  std::string previous;
  for (const auto& entry : table.entries) {
    // The first key only has to be non-empty to pass against the empty string; a strict less-than
    // also rules out duplicate keys.
    EXPECT_LT(previous, entry.key);
    previous = std::string(entry.key);
    auto bytes = desktop::unpack(entry);
    ASSERT_TRUE(bytes) << entry.key;
    // Dropping the key's leading slash turns "/assets/app.css" into the path "assets/app.css"
    // under the site directory.
    EXPECT_EQ(*bytes, site_file(std::string(entry.key.substr(1)))) << entry.key;
  }
  // Byte order puts "/assets/…" before "/index.html" ('a' < 'i'), and "app.css" before "app.js"
  // ('c' < 'j').
  EXPECT_EQ(table.entries[0].key, "/assets/app.css");
  EXPECT_EQ(table.entries[1].key, "/assets/app.js");
  EXPECT_EQ(table.entries[2].key, "/index.html");
}

TEST(AssetTable, DamagedStreamIsRefused) {
  const auto& good = test_site_assets().entries[0];
  // The table's bytes are const, so they are copied; the damaged entry points into this copy,
  // which has to outlive it.
  std::string packed(reinterpret_cast<const char*>(good.packed.data()), good.packed.size());
  // Flips several bits of the middle byte with an XOR by 0x5a, so the stream is changed but keeps
  // its length.
  packed[packed.size() / 2] ^= 0x5a;
  desktop::AssetEntry damaged{
      good.key, {reinterpret_cast<const unsigned char*>(packed.data()), packed.size()}, good.size};
  desktop::AssetEntry wrong_size{good.key, good.packed, good.size + 1};
  // Accepts either a refusal or bytes that differ from the file; the only outcome ruled out is
  // getting the original file back from a changed stream.
  EXPECT_FALSE(desktop::unpack(damaged) && *desktop::unpack(damaged) == site_file("assets/app.css"));
  // The packed stream is intact here, and only the recorded size is one too large, so the recorded
  // size is part of what decides whether unpack succeeds.
  EXPECT_FALSE(desktop::unpack(wrong_size));
}

TEST(AssetLookup, RequestPathsAndTheirFallbacks) {
  struct Row {
    const char* path;
    const char* key;
  };
  // Every path here resolves to some key: a path that names no entry falls back to "/index.html".
  // In "/%2Fassets/app.js" the escape decodes to a slash, so the result keeps two leading slashes
  // and matches nothing.
  const Row rows[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index", "/index.html"},  // "/index" + ".html"
      {"/assets/app.css", "/assets/app.css"},
      {"/assets/app.css/", "/assets/app.css"},  // one trailing slash dropped
      {"assets/app.js", "/assets/app.js"},
      {"/assets/%61pp.js", "/assets/app.js"},  // percent-decoded
      {"/assets/%zzapp.js", "/index.html"},    // a malformed escape stays as it is
      {"/rules/42", "/index.html"},            // client-side routes show the page
      {"/assets", "/index.html"},
      {"//assets/app.js", "/index.html"},  // only one leading slash is dropped
      {"/%2Fassets/app.js", "/index.html"},
  };
  for (const auto& row : rows) {
    auto key = desktop::resolve_asset_key(test_site_assets(), row.path);
    // Resolution does not fail for this table, because its index page is always there to fall back
    // on.
    ASSERT_TRUE(key) << row.path;
    EXPECT_EQ(*key, row.key) << row.path;
  }
}

TEST(AssetLookup, ServesDecompressedBytesWithTheirMediaType) {
  auto css = desktop::lookup_asset(test_site_assets(), "/assets/app.css");
  ASSERT_TRUE(css);
  EXPECT_EQ(css->bytes, site_file("assets/app.css"));
  EXPECT_EQ(css->media_type, "text/css");
  // The trailing slash is dropped, "/settings" names no entry, and the lookup reports the
  // fallback's own key and type rather than the requested path.
  auto page = desktop::lookup_asset(test_site_assets(), "/settings/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->key, "/index.html");
  EXPECT_EQ(page->media_type, "text/html");
  EXPECT_EQ(page->bytes, site_file("index.html"));

  // An empty table has no index page to fall back on, so even "/" finds nothing.
  desktop::AssetTable empty{};
  EXPECT_FALSE(desktop::lookup_asset(empty, "/"));
}

TEST(AssetLookup, MediaTypes) {
  const std::pair<const char*, const char*> rows[] = {
      {"/index.html", "text/html"},    {"/a/b.js", "text/javascript"}, {"/x.CSS", "text/css"},
      {"/i.svg", "image/svg+xml"},     {"/f.woff2", "font/woff2"},     {"/p.png", "image/png"},
      {"/m.json", "application/json"}, {"/README", "text/plain"},      {"/dir.d/file", "text/plain"},
      {"/x.unknown", "text/plain"},
  };
  // The type comes from the extension after the last dot of the final path segment, compared
  // without regard to case (".CSS"). A dot in a directory name ("/dir.d/file"), no extension at
  // all, or an unknown one gives text/plain.
  for (const auto& [key, type] : rows) EXPECT_EQ(desktop::media_type_for(key), type) << key;
}

TEST(AppContext, IdentityWindowAndPermissions) {
  auto context = desktop::build_app_context(test_site_assets(), std::vector<uint8_t>(4096, 0));
  ASSERT_TRUE(context);
  EXPECT_EQ(context->identity.product_name, "Quorrel");
  EXPECT_EQ(context->identity.identifier, "com.brisvane.quorrel");
  EXPECT_EQ(context->identity.version.major, 0u);
  EXPECT_EQ(context->identity.version.minor, 2u);
  EXPECT_EQ(context->identity.version.patch, 3u);
  const auto& window = context->window;
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.title, "Quorrel");
  EXPECT_EQ(std::pair(window.width, window.height), std::pair(1220, 820));
  EXPECT_EQ(std::pair(window.min_width, window.min_height), std::pair(920, 640));
  EXPECT_FALSE(window.visible_at_creation);
  EXPECT_TRUE(window.centred);

  const auto& allowed = context->permissions;
  // The first argument is the command and the second the window label. Only the two dialog
  // commands pass, and only from "main" with the third argument true.
  EXPECT_TRUE(allowed.allows("dialog_open", "main", true));
  EXPECT_TRUE(allowed.allows("dialog_save", "main", true));
  EXPECT_FALSE(allowed.allows("dialog_open", "main", false));
  EXPECT_FALSE(allowed.allows("dialog_open", "other", true));
  EXPECT_FALSE(allowed.allows("dialog_message", "main", true));
  EXPECT_FALSE(allowed.allows("get_snapshot", "main", true));  // the application's own need no entry
}

TEST(AppContext, VersionText) {
  EXPECT_TRUE(desktop::parse_version("0.2.3"));
  EXPECT_TRUE(desktop::parse_version("10.20.30-beta.1+build"));
  // A version needs exactly three dot-separated numbers without leading zeros, and nothing may
  // come before the first number. The error message repeats the input verbatim, even when it is
  // empty.
  for (const char* bad : {"", "1", "1.2", "1.2.x", "01.2.3", "1.2.3.4", "v1.2.3", "1..3"}) {
    auto version = desktop::parse_version(bad);
    ASSERT_FALSE(version) << bad;
    EXPECT_EQ(version.error().message(), std::string("Invalid version: ") + bad);
  }
}

TEST(AppContext, PolicyHeaderAdmitsTheScriptHashAndANonceInScriptSrcOnly) {
  auto context = desktop::build_app_context(test_site_assets(), {});
  ASSERT_TRUE(context);
  std::string hash = sha256_source(site_file("assets/app.js"));
  // The table's single script hash must equal one computed here, independently, from the file on
  // disk.
  ASSERT_EQ(test_site_assets().script_hashes.size(), 1u);
  EXPECT_EQ(test_site_assets().script_hashes[0], hash);
  EXPECT_TRUE(test_site_assets().page_hashes("/index.html").empty());

  // Only script-src carries the hash and the nonce, with the hash first; every other directive is
  // the same regardless of the page or the nonce.
  EXPECT_EQ(desktop::policy_header(*context, "/index.html", "bm9uY2U="),
            "default-src 'self'; script-src 'self' " + hash +
                " 'nonce-bm9uY2U='; connect-src quorrel:; img-src 'self' quorrel: data:; "
                "style-src 'self' 'unsafe-inline'; font-src 'self' data:; object-src 'none'; frame-src 'none'; "
                "base-uri 'none'");
  // Without a nonce there is none to admit.
  EXPECT_EQ(desktop::policy_header(*context, "/index.html", "").find("nonce"), std::string::npos);

  // Two consecutive nonces must differ.
  std::string first = desktop::make_nonce();
  EXPECT_EQ(first.size(), 24u);
  EXPECT_NE(first, desktop::make_nonce());
}

TEST(ProgramStart, BackgroundFlagIsOneWholeArgument) {
  using Args = std::vector<std::string>;
  // The match is on one whole, case-sensitive argument at any position. A value after "=" or a
  // single dash does not count, and an argument that is not valid UTF-8 does not stop the scan.
  EXPECT_TRUE(desktop::has_background_flag(Args{"/usr/bin/quorrel", "--background"}));
  EXPECT_TRUE(desktop::has_background_flag(Args{"--background"}));  // the program path counts too
  EXPECT_TRUE(desktop::has_background_flag(Args{"quorrel", "x", "--background", "y"}));
  EXPECT_TRUE(desktop::has_background_flag(Args{"quorrel", std::string("\xff\xfe"), "--background"}));
  EXPECT_FALSE(desktop::has_background_flag(Args{"quorrel"}));
  EXPECT_FALSE(desktop::has_background_flag(Args{"quorrel", "--background=1"}));
  EXPECT_FALSE(desktop::has_background_flag(Args{"quorrel", "--Background"}));
  EXPECT_FALSE(desktop::has_background_flag(Args{"quorrel", "-background"}));
}

TEST(ProgramStart, ProfileDirectoryChoice) {
  const std::string id = "com.brisvane.quorrel";
  // An override is used only if it is absolute and is then marked isolated; otherwise the
  // identifier is appended to the data directory after one slash.
  auto isolated = desktop::choose_profile(std::string("/tmp/p"), "/home/u/.local/share", id);
  ASSERT_TRUE(isolated);
  EXPECT_EQ(isolated->path, "/tmp/p");
  EXPECT_TRUE(isolated->isolated);
  auto normal = desktop::choose_profile(std::nullopt, "/home/u/.local/share", id);
  ASSERT_TRUE(normal);
  EXPECT_EQ(normal->path, "/home/u/.local/share/com.brisvane.quorrel");
  EXPECT_FALSE(normal->isolated);
  // Used byte for byte: no trimming or expansion.
  EXPECT_EQ(desktop::choose_profile(std::string("/a b/ "), "", id)->path, "/a b/ ");
  // A bad override is an error; it never falls back to the data directory. A leading space or "~"
  // counts as not absolute.
  for (const char* bad : {"", "relative/p", "~/p", " /p", "./p"}) {
    auto choice = desktop::choose_profile(std::string(bad), "/home/u/.local/share", id);
    ASSERT_FALSE(choice) << bad;
    EXPECT_EQ(choice.error().chain(), "The profile directory must be absolute.");
  }
  // A relative data directory is refused as well, even when no override is given.
  EXPECT_FALSE(desktop::choose_profile(std::nullopt, "relative/share", id));
}

TEST(Bridge, DialogOptionsAndRefusals) {
  // Unknown keys such as "extra" are ignored, and a null "defaultPath" counts as absent.
  auto options = desktop::read_dialog_options(
      "dialog_open", nlohmann::json::parse(R"({"title": "Import Quorrel rules", "directory": false, "multiple": true,
        "filters": [{"name": "Quorrel rules", "extensions": ["json"]}], "defaultPath": null, "extra": 1})"));
  ASSERT_TRUE(options);
  EXPECT_EQ(options->title, "Import Quorrel rules");
  EXPECT_TRUE(options->multiple);
  ASSERT_EQ(options->filters.size(), 1u);
  EXPECT_EQ(options->filters[0].name, "Quorrel rules");
  EXPECT_EQ(options->filters[0].extensions, std::vector<std::string>{"json"});
  EXPECT_FALSE(options->default_path);
  // Null arguments are accepted and give the default options.
  EXPECT_TRUE(desktop::read_dialog_options("dialog_save", nullptr));

  // Each message names the argument and the command, and the first offending argument decides
  // which message is given.
  const std::pair<const char*, const char*> bad[] = {
      {R"([])", "Invalid argument options for command dialog_save: expected an object."},
      {R"({"title": 3})", "Invalid argument title for command dialog_save: expected a string."},
      {R"({"multiple": "yes"})", "Invalid argument multiple for command dialog_save: expected true or false."},
      {R"({"filters": [{"name": "x"}]})",
       "Invalid argument filters for command dialog_save: each filter needs a name and a list of extensions."},
      {R"({"filters": [{"name": "x", "extensions": [1]}]})",
       "Invalid argument filters for command dialog_save: extensions must be strings."},
      {R"({"defaultPath": ["/"]})", "Invalid argument defaultPath for command dialog_save: expected a string."},
  };
  for (const auto& [args, message] : bad) {
    auto read = desktop::read_dialog_options("dialog_save", nlohmann::json::parse(args));
    ASSERT_FALSE(read) << args;
    EXPECT_EQ(read.error().chain(), message);
  }
  // The refused command's name is quoted in the text exactly as it was received.
  EXPECT_EQ(desktop::refused_command_text("plugin:dialog|message"),
            "The command \"plugin:dialog|message\" is not available to the Quorrel window; nothing was run.");
}

// A chooser never opens on "Recent" or the process's working folder: the folder being edited, the
// home folder, or for an export the documents folder.
TEST(Bridge, ChoosersStartInTheEditedFolderTheHomeFolderOrDocuments) {
  support::TempDir home;
  const std::string documents = home / "Documents";
  const std::string edited = home / "Inbox";
  const std::string file = home / "rules.json";
  std::filesystem::create_directory(edited);
  // The content does not matter; the path only has to exist as a regular file.
  std::ofstream(file) << "{}";
  using Place = desktop::ChooserPlace;
  using std::nullopt;
  // Never created, so this stands for a start folder that no longer exists.
  const std::string gone = home / "Gone";
  struct Case {
    const char* what;
    bool save;
    std::optional<std::string> path;
    bool documents_exist;
    Place want;
  };
  const Case cases[] = {
      {"folder being edited", false, edited, false, Place{edited, "", ""}},
      {"no start path", false, nullopt, false, Place{home.path(), "", ""}},
      {"an empty start path", false, "", false, Place{home.path(), "", ""}},
      {"a folder that is gone", false, gone, false, Place{home.path(), "", ""}},
      {"an existing file", false, file, false, Place{"", "", file}},
      {"export name, documents present", true, "quorrel-rules.json", true, Place{documents, "quorrel-rules.json", ""}},
      {"export name, no documents", true, "quorrel-rules.json", false, Place{home.path(), "quorrel-rules.json", ""}},
      {"export path", true, edited + "/x.json", true, Place{edited, "x.json", ""}},
  };
  // The cases share one temporary home and run in order, so the documents folder is created or
  // removed before each case. Removing a folder that does not exist returns false and does not
  // throw.
  for (const auto& c : cases) {
    if (c.documents_exist)
      std::filesystem::create_directory(documents);
    else
      std::filesystem::remove(documents);
    EXPECT_EQ(desktop::chooser_place(c.save, c.path, documents, home.path()), c.want) << c.what;
  }
}

}  // namespace
