#pragma once
// The application context: the fixed description of the application that the shell needs before
// it starts (identity, the main window's settings, the content-security policy, the framework
// commands the page may call, the window icon and the embedded web UI). Built once per process
// by build_app_context and never changed afterwards. No GTK here: tests read it directly.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/assets.hpp"
#include "model/error.hpp"

namespace desktop {

struct Version {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t patch = 0;
};

// Reads "major.minor.patch" (each a decimal number without a leading zero, optionally followed by
// a pre-release or build suffix, which is ignored). Fails with "Invalid version: {}".
model::Result<Version> parse_version(std::string_view text);

struct Identity {
  std::string product_name;
  std::string version_text;
  Version version;
  std::string identifier;
  std::string description;
  std::string package_name;
  std::vector<std::string> authors;
};

struct WindowSettings {
  std::string label;
  std::string page;  // the asset the window opens
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool centred = true;
  bool visible_at_creation = false;
  bool resizable = true;
  bool decorated = true;
  bool zoom_shortcuts = false;
  bool scripts = true;
  bool developer_tools = false;
};

struct PolicyDirective {
  std::string name;
  std::vector<std::string> sources;
};

// One framework command that the page may call, and where.
struct CommandPermission {
  std::string command;
  std::string window;  // the label of the only window granted
  bool own_origin_only = true;
};

// The framework commands of this shell that the page may call. The application's own commands
// need no entry; every name that is neither is refused.
struct CommandAllowList {
  std::vector<CommandPermission> entries;

  bool allows(std::string_view command, std::string_view window, bool own_origin) const;
};

struct AppContext {
  Identity identity;
  WindowSettings window;
  std::vector<PolicyDirective> policy;
  CommandAllowList permissions;
  std::vector<uint8_t> window_icon;  // window_icon_size squared pixels of straight RGBA
  int window_icon_size = 32;
  const AssetTable* assets = nullptr;
};

// The scheme that serves the embedded assets and the page's origin on it.
inline constexpr std::string_view kScheme = "quorrel";
inline constexpr std::string_view kOrigin = "quorrel://localhost";

// The context of this build, from the embedded asset table. Does no input or output.
model::Result<AppContext> build_app_context();
// The same over another asset table (tests).
model::Result<AppContext> build_app_context(const AssetTable& assets, std::vector<uint8_t> window_icon);

// The Content-Security-Policy header of one HTML response: the directives in their order, with
// script-src extended by the global script hashes, the page's own hashes and 'nonce-{nonce}'
// (left out when the nonce is empty).
// Directives are joined by "; ", sources by single spaces. The nonce goes to script-src only: a
// nonce in style-src would make the engine ignore 'unsafe-inline' and drop the page's run-time
// styles.
std::string policy_header(const AppContext& context, std::string_view page_key, std::string_view nonce);

// A fresh nonce: 16 random bytes in Base64; empty when the system has no random bytes to give.
std::string make_nonce();

}  // namespace desktop
