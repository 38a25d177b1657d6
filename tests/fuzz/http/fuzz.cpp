// Request heads from anyone on the machine: parsing must never crash, and what it accepts
// must hold no control character in its path and have a body length it can trust.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/http/request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto end = ec::http::head_end(bytes);
  if (!end) return 0;
  ec::http::HeadError error;
  auto head = ec::http::parse_head(bytes.substr(0, *end), error);
  if (!head) {
    if (error.status < 400 || error.text.empty()) std::abort();
    return 0;
  }
  for (unsigned char c : head->path)
    if (c < 0x20 || c == 0x7F) std::abort();
  if (head->path.empty() || head->path[0] != '/') std::abort();
  (void)ec::http::body_length(*head);
  (void)head->keep_alive();
  (void)head->query_param("token");
  return 0;
}
