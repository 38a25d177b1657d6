// Binary VDF parsing: never crashes, and every accepted input is written back byte for byte.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "steam/vdf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto list = ec::vdf::parse(bytes);
  if (!list) {
    // Position 0 makes rfind test only the start of the text, so an error must begin with this
    // prefix.
    if (list.error().rfind("binary VDF: ", 0) != 0) std::abort();
    return 0;
  }
  std::string out;
  ec::vdf::write_list(out, *list);
  if (out != bytes) std::abort();

  (void)list->get_str("shortcuts");
  // Lookups are tried for crashes alone and their results dropped; get_if gives null for a value
  // of another type, so a "shortcuts" that is no list is skipped.
  if (auto* shortcuts = list->find("shortcuts")) {
    if (auto* inner = std::get_if<ec::vdf::List>(shortcuts)) {
      for (const auto& entry : inner->entries) {
        if (auto* fields = std::get_if<ec::vdf::List>(&entry.value)) (void)fields->get_str("Exe");
      }
    }
  }
  return 0;
}
