// The ZIP reader on arbitrary bytes; whatever it accepts must survive a write and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "zip/zip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr ec::zip::Limits limits{64, 1 << 20, 4 << 20};
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto entries = ec::zip::parse(bytes, "fuzz.zip", limits);
  if (!entries) return 0;
  for (const auto& e : *entries) {
    if (e.name.size() > 0xFFFF) return 0;  // lossy UTF-8 can outgrow the name field
  }
  auto rebuilt = ec::zip::build(*entries);
  if (!rebuilt) std::abort();
  auto again = ec::zip::parse(*rebuilt, "again.zip", limits);
  if (!again || again->size() != entries->size()) std::abort();
  for (size_t i = 0; i < again->size(); ++i) {
    const auto& a = (*again)[i];
    const auto& b = (*entries)[i];
    // Out-of-range DOS fields (hour 31, month 15) do not survive a second trip unchanged.
    const auto stamp = ec::zip::dos_from_unix(b.modified);
    if (a.name != b.name || a.data != b.data ||
        a.modified != ec::zip::unix_from_dos(stamp.time, stamp.date))
      std::abort();
  }
  return 0;
}
