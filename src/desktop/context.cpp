/*
 * Builds the fixed application context and the text derived from it. parse_version turns the
 * version text into three numbers, and build_app_context fills the identity, window settings,
 * content-security policy and framework-command allow list; it fails only if its own version text
 * does not parse. policy_header flattens the policy into one header, adding the asset table's
 * script hashes and a per-response nonce to script-src. make_nonce draws that nonce from OpenSSL's
 * random generator, and CommandAllowList::allows checks a framework command against the entries
 * built here.
 */
#include "desktop/context.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>

#include "desktop/tray_icon.hpp"
#include "fmt/format.h"

namespace desktop {

namespace {

// Reads one decimal component and advances `text` past it, so "12.3" gives 12 and leaves ".3". A
// lone "0" passes, but "01" is refused. from_chars also fails when the number overflows uint32_t,
// so "4294967296" is refused.
bool read_number(std::string_view& text, uint32_t& out) {
  if (text.empty() || (text.size() > 1 && text[0] == '0' && text[1] >= '0' && text[1] <= '9')) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (error != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return true;
}

}  // namespace

model::Result<Version> parse_version(std::string_view text) {
  Version version;
  std::string_view rest = text;
  // The comma expressions drop each dot inside the && chain, so a step runs only when every
  // earlier step succeeded. "1.20.3+build" gives 1, 20, 3; "1.2" fails for want of a second dot;
  // "1.2.3x" fails on the trailing 'x'.
  bool ok = read_number(rest, version.major) && rest.starts_with('.') && (rest.remove_prefix(1), true) &&
            read_number(rest, version.minor) && rest.starts_with('.') && (rest.remove_prefix(1), true) &&
            read_number(rest, version.patch) && (rest.empty() || rest[0] == '-' || rest[0] == '+');
  if (!ok) return model::fail(fmt::format("Invalid version: {}", text));
  return version;
}

// Only the first entry naming the command decides; a later entry for the same name is never
// consulted. A name with no entry is refused, and an own_origin_only entry refuses calls from
// another origin.
bool CommandAllowList::allows(std::string_view command, std::string_view window, bool own_origin) const {
  for (const auto& entry : entries) {
    if (entry.command == command) return entry.window == window && (own_origin || !entry.own_origin_only);
  }
  return false;
}

model::Result<AppContext> build_app_context(const AssetTable& assets, std::vector<uint8_t> window_icon) {
  AppContext context;
  context.identity = Identity{
      .product_name = "Quorrel",
      .version_text = "0.2.3",
      .version = {},
      .identifier = "com.brisvane.quorrel",
      .description = "Local-first file automation, quietly in your menu bar",
      .package_name = "quorrel",
      .authors = {},
  };
  // Parsing the identity's own text keeps version and version_text in agreement; a failure is
  // passed on as the whole build's error.
  auto version = parse_version(context.identity.version_text);
  if (!version) return std::unexpected(version.error());
  context.identity.version = *version;

  context.window = WindowSettings{
      .label = "main",
      .page = "index.html",
      .title = "Quorrel",
      .width = 1220,
      .height = 820,
      .min_width = 920,
      .min_height = 640,
  };

  const std::string scheme = std::string(kScheme) + ":";
  context.policy = {
      {"default-src", {"'self'"}},
      {"script-src", {"'self'"}},
      // The command bridge is a message handler, not a network origin; the page's own scheme is
      // the only place it may fetch from.
      {"connect-src", {scheme}},
      {"img-src", {"'self'", scheme, "data:"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"font-src", {"'self'", "data:"}},
      {"object-src", {"'none'"}},
      {"frame-src", {"'none'"}},
      {"base-uri", {"'none'"}},
  };

  // The only framework commands this shell has are the open and save dialogs.
  context.permissions.entries = {
      {"dialog_open", context.window.label, true},
      {"dialog_save", context.window.label, true},
  };
  context.window_icon = std::move(window_icon);
  context.window_icon_size = kWindowIconSize;
  // Only the table's address is kept, so the caller's table must outlive the context.
  context.assets = &assets;
  return context;
}

model::Result<AppContext> build_app_context() { return build_app_context(embedded_assets(), window_icon_rgba()); }

std::string policy_header(const AppContext& context, std::string_view page_key, std::string_view nonce) {
  std::string header;
  for (const auto& directive : context.policy) {
    if (!header.empty()) header += "; ";
    header += directive.name;
    for (const auto& source : directive.sources) {
      header += ' ';
      header += source;
    }
    // Hashes and the nonce go after script-src's fixed sources and nowhere else.
    if (directive.name == "script-src") {
      if (context.assets) {
        for (auto hash : context.assets->script_hashes) {
          header += ' ';
          header += hash;
        }
        for (auto hash : context.assets->page_hashes(page_key)) {
          header += ' ';
          header += hash;
        }
      }
      // An empty nonce is left out entirely rather than written as an empty 'nonce-' source.
      if (!nonce.empty()) {
        header += " 'nonce-";
        header += nonce;
        header += '\'';
      }
    }
  }
  return header;
}

std::string make_nonce() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    // A predictable nonce would admit injected scripts; without one the page still runs its own
    // scripts, which 'self' admits.
    return {};
  }
  // 16 bytes make 24 Base64 characters, and EVP_EncodeBlock adds a terminating zero. The returned
  // length excludes that zero.
  unsigned char text[32];
  int length = EVP_EncodeBlock(text, bytes, sizeof bytes);
  return std::string(reinterpret_cast<char*>(text), static_cast<size_t>(length));
}

}  // namespace desktop
