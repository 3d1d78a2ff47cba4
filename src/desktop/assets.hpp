#pragma once
// The web UI carried in the executable: every file of its build output compressed with Brotli,
// keyed by its path from the site root ("/index.html", "/assets/index-D2SoC0ow.js"), with the
// script hashes that the content-security policy admits. The table is generated at build time
// (src/desktop/tools/embed_assets.cpp) and never changes while the program runs.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace desktop {

struct AssetEntry {
  std::string_view key;                   // "/" and the path from the site root
  std::span<const unsigned char> packed;  // Brotli stream
  size_t size = 0;                        // bytes after decompression
};

// The policy hashes of one page's inline scripts.
struct PageHashes {
  std::string_view key;
  std::span<const std::string_view> hashes;
};

struct AssetTable {
  std::span<const AssetEntry> entries;              // sorted by key
  std::span<const std::string_view> script_hashes;  // every script asset, as 'sha256-...'
  std::span<const PageHashes> pages;                // one per HTML asset

  const AssetEntry* find(std::string_view key) const;
  // The hashes of the page with this key; empty for any other key.
  std::span<const std::string_view> page_hashes(std::string_view key) const;
};

// The table built from the web UI; defined by the generated source.
const AssetTable& embedded_assets();

// A resolved page request: the key that was found and its decompressed bytes.
struct Asset {
  std::string key;
  std::string bytes;
  std::string media_type;
};

// Serves a request path as the application's page server does: percent-decodes it (invalid
// sequences kept as they are), drops one trailing and one leading "/", maps "" to "index.html",
// then tries "/path", "/path.html", "/path/index.html" and finally "/index.html". Nothing when
// every candidate misses (only a table without "/index.html") or the stored bytes do not
// decompress to their recorded size.
std::optional<Asset> lookup_asset(const AssetTable& table, std::string_view request_path);

// The key that lookup_asset would serve, without decompressing.
std::optional<std::string> resolve_asset_key(const AssetTable& table, std::string_view request_path);

// The media type for a key's extension; "text/plain" when the extension is unknown.
std::string_view media_type_for(std::string_view key);

// Decompresses one entry; nothing when the stream is damaged.
std::optional<std::string> unpack(const AssetEntry& entry);

}  // namespace desktop
