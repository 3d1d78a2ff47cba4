/*
 * Serves the quorrel scheme from the embedded assets. register_app_scheme marks the scheme secure
 * and CORS-enabled and routes every request to serve. serve maps the URI to a path with
 * app_request_path, looks it up in the context's asset table, and answers with the bytes, their
 * media type and headers, or fails the request with a not-found error. is_app_uri decides what
 * lies inside the origin.
 */
#include "desktop/scheme.hpp"

#include <libsoup/soup.h>

#include <cstdio>
#include <optional>
#include <string>

#include "fmt/format.h"
#include "model/assert.hpp"
#include "platform/main_thread.hpp"

namespace desktop {

namespace {

void fail_request(WebKitURISchemeRequest* request, const std::string& message) {
  // Both kinds of failure, a URI outside the origin and a missing asset, are reported as
  // G_IO_ERROR_NOT_FOUND.
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& context = *static_cast<const AppContext*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto path = app_request_path(uri);
  // A null URI is printed as an empty text in the message.
  if (!path) return fail_request(request, fmt::format("Quorrel serves no page at {}.", uri ? uri : ""));

  auto asset = lookup_asset(*context.assets, *path);
  if (!asset) return fail_request(request, fmt::format("The asset {} is missing.", *path));
  // The page asks for its later views once its first view is drawn: a measure of start-up.
  static const bool log_requests = g_getenv("QUORREL_LOG_COMMANDS") != nullptr;
  if (log_requests) {
    std::fprintf(stderr, "quorrel: asset %s at %lld ms\n", asset->key.c_str(),
                 static_cast<long long>(g_get_monotonic_time() / 1000));
  }

  // The asset's bytes move to the heap so the GBytes can point at them without a copy; its free
  // function deletes the string when the last reference to the bytes goes.
  auto* text = new std::string(std::move(asset->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(
      text->data(), text->size(), [](gpointer owned) { delete static_cast<std::string*>(owned); }, text);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  // The media type is given both on the response and as a header, and nosniff keeps the browser
  // from guessing another type.
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, asset->media_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset->media_type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // Only HTML responses get a policy, each with a new nonce from make_nonce.
  if (asset->media_type == "text/html") {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                policy_header(context, asset->key, make_nonce()).c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The response, stream and bytes were each created here with one reference, which is released
  // once the response is handed over.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void register_app_scheme(WebKitWebContext* web_context, const AppContext& context) {
  QUORREL_ASSERT(platform::on_main_thread());
  std::string scheme(kScheme);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  // No destroy function is passed, so the context is only borrowed and must outlive the web
  // context.
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), serve, const_cast<AppContext*>(&context),
                                         nullptr);
}

std::optional<std::string> app_request_path(const char* uri) {
  if (!is_app_uri(uri)) return std::nullopt;
  // Split by hand: a URI parser refuses a malformed escape ("%zz") that the asset lookup, which
  // replaces invalid sequences, turns into the page.
  std::string_view rest = std::string_view(uri).substr(kOrigin.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  return rest.empty() ? std::string("/") : std::string(rest);
}

bool is_app_uri(const char* uri) {
  if (!uri) return false;
  std::string_view text(uri);
  return text == kOrigin ||
         (text.starts_with(kOrigin) && text.size() > kOrigin.size() &&
          (text[kOrigin.size()] == '/' || text[kOrigin.size()] == '?' || text[kOrigin.size()] == '#'));
}

}  // namespace desktop
