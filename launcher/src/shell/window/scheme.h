#pragma once
// The page's own origin: app://main/..., served from the assets embedded in the executable.

#include <webkit2/webkit2.h>

namespace ec {

inline constexpr const char* kAppScheme = "app";
inline constexpr const char* kStartPage = "app://main/index.html";

// The policy every page of the window runs under: its own origin only, never a remote one.
inline constexpr const char* kWindowContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
    "connect-src 'self'";

// Registers the app scheme on the context (a secure origin with a named host).
void register_app_scheme(WebKitWebContext* context);

// True for addresses of the page's own origin; the view refuses to navigate anywhere else.
bool is_app_address(const char* uri);

}  // namespace ec
