/*
 * Serves the page's requests from the embedded assets. WebKit hands each request to serve, which
 * turns the address into an asset path, looks it up and replies through finish_with, so found
 * assets and 404 answers carry the same policy headers. The same origin prefix decides which
 * addresses count as the page's own.
 */
#include "shell/window/scheme.h"

#include <string>
#include <string_view>

#include "shell/assets.h"

namespace ec {
namespace {

constexpr std::string_view kOrigin = "app://main/";

void finish_with(WebKitURISchemeRequest* request, guint status, std::string_view body,
                 std::string_view type) {
  // The stream borrows the bytes without copying or freeing them, so the body must stay valid
  // until WebKit has read it.
  GInputStream* stream =
      g_memory_input_stream_new_from_data(body.data(), gssize(body.size()), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(body.size()));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  // A string_view need not end in NUL, which the C calls below rely on.
  const std::string content_type(type);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  // Custom headers replace the response's own, so the type goes in them too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", kWindowContentSecurityPolicy);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Drops only the references made here; the request keeps what it still needs.
  g_object_unref(response);
  g_object_unref(stream);
}

// The asset path of an app://main/... address: the part after the origin, without query or
// fragment; the bare origin is the start page. Nothing for any other address.
std::optional<std::string> asset_path(std::string_view uri) {
  if (!uri.starts_with(kOrigin)) return std::nullopt;
  std::string_view rest = uri.substr(kOrigin.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.empty()) return std::string("index.html");
  char* unescaped = g_uri_unescape_segment(rest.data(), rest.data() + rest.size(), "/");
  if (!unescaped) return std::nullopt;  // an escaped '/' or NUL
  std::string path = unescaped;
  g_free(unescaped);
  return path;
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  auto path = asset_path(webkit_uri_scheme_request_get_uri(request));
  auto bytes = path ? asset(*path) : std::nullopt;
  // A foreign address, a refused escape and an unknown asset all end in the same 404.
  if (!bytes) return finish_with(request, 404, "not found", "text/plain; charset=utf-8");
  finish_with(request, 200, *bytes, mime_type(*path));
}

}  // namespace

void register_app_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kAppScheme, serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Makes WebKit treat the page as a secure context, although it does not come over https.
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
}

bool is_app_address(const char* uri) { return uri && std::string_view(uri).starts_with(kOrigin); }

}  // namespace ec
