#pragma once
// The application's own URI scheme, quorrel://localhost/, which serves the embedded web UI.

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "desktop/context.hpp"

namespace desktop {

// Registers the scheme on `web_context` as secure (a secure context, so crypto.randomUUID and the
// like exist) and CORS-enabled (module scripts load across it), and serves every request from
// the context's asset table by the page server's lookup. Every HTML response carries the policy
// header with a fresh nonce. `context` must outlive `web_context`. Main thread.
void register_app_scheme(WebKitWebContext* web_context, const AppContext& context);

// The path of a request for `uri` (without query and fragment, "/" when empty, still
// percent-encoded as it came), or nothing when `uri` lies outside the application's origin.
std::optional<std::string> app_request_path(const char* uri);

// True when `uri` lies within the application's origin (quorrel://localhost).
bool is_app_uri(const char* uri);

}  // namespace desktop
