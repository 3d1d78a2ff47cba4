/*
 * Serves the embedded web UI from its table of compressed assets. A request path is
 * percent-decoded, trimmed and matched against the table through a fixed list of fallback keys.
 * The matching entry's Brotli stream is then decompressed into a buffer of its recorded size and
 * paired with a media type chosen by the key's extension. Every function only reads the table, and
 * find depends on the entries being sorted by key.
 */
#include "desktop/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

#include "model/text.hpp"

namespace desktop {

const AssetEntry* AssetTable::find(std::string_view key) const {
  // lower_bound gives the first key not less than the one wanted, so the equality check below
  // decides whether it is a hit.
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
                             [](const AssetEntry& entry, std::string_view wanted) { return entry.key < wanted; });
  return it != entries.end() && it->key == key ? &*it : nullptr;
}

std::span<const std::string_view> AssetTable::page_hashes(std::string_view key) const {
  for (const auto& page : pages) {
    if (page.key == key) return page.hashes;
  }
  return {};
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding that keeps a malformed escape as it stands and replaces ill-formed UTF-8.
std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both hex digits must lie inside the text, so a trailing "%4" or "%" is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        // For example "%2F" gives 2 * 16 + 15 = 47, the byte '/', and i then skips both digits.
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    bytes += text[i];
  }
  return model::lossy_utf8(bytes);
}

}  // namespace

std::optional<std::string> resolve_asset_key(const AssetTable& table, std::string_view request_path) {
  std::string path = percent_decode(request_path);
  // "/docs/" becomes "docs", and "/" becomes "", which maps to "index.html".
  if (path.ends_with('/')) path.pop_back();
  if (path.starts_with('/')) path.erase(0, 1);
  if (path.empty()) path = "index.html";
  std::string base = "/" + path;
  // For "docs" the tries are "/docs", "/docs.html", "/docs/index.html", then "/index.html", so any
  // unknown route falls back to the root page.
  for (std::string key : {base, base + ".html", base + "/index.html", std::string("/index.html")}) {
    if (table.find(key)) return key;
  }
  return std::nullopt;
}

std::optional<std::string> unpack(const AssetEntry& entry) {
  // The buffer is exactly the recorded size, and the decoder reports the bytes it wrote through
  // size.
  std::string bytes(entry.size, '\0');
  size_t size = entry.size;
  // The recorded size is exact, so a stream that needs more room is damaged.
  if (BrotliDecoderDecompress(entry.packed.size(), entry.packed.data(), &size,
                              reinterpret_cast<uint8_t*>(bytes.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
      size != entry.size) {
    return std::nullopt;
  }
  return bytes;
}

std::optional<Asset> lookup_asset(const AssetTable& table, std::string_view request_path) {
  auto key = resolve_asset_key(table, request_path);
  if (!key) return std::nullopt;
  // resolve_asset_key returns only keys that find matched, so this pointer is never null.
  auto bytes = unpack(*table.find(*key));
  if (!bytes) return std::nullopt;
  return Asset{*key, std::move(*bytes), std::string(media_type_for(*key))};
}

std::string_view media_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> types{{
      {".html", "text/html"},        {".htm", "text/html"},
      {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},          {".json", "application/json"},
      {".map", "application/json"},  {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},     {".png", "image/png"},
      {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},         {".webp", "image/webp"},
      {".avif", "image/avif"},       {".ico", "image/vnd.microsoft.icon"},
      {".woff", "font/woff"},        {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},          {".otf", "font/otf"},
      {".wasm", "application/wasm"}, {".txt", "text/plain"},
  }};
  size_t slash = key.rfind('/');
  size_t dot = key.rfind('.');
  // A dot before the last slash belongs to a directory, so "/v1.2/readme" is plain text.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "text/plain";
  // Lowercased so that ".PNG" matches ".png".
  std::string ext = model::to_lower(key.substr(dot));
  for (const auto& [suffix, type] : types) {
    if (ext == suffix) return type;
  }
  return "text/plain";
}

}  // namespace desktop
