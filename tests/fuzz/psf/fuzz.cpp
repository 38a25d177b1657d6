// PARAM.SFO parsing: never crashes; what it accepts is written back into a file that parses to
// the same entries (sorted by key), and text edits stay within the reserved sizes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "saves/psf.h"

namespace {

bool same(const ec::PsfEntry& a, const ec::PsfEntry& b) {
  return a.key == b.key && a.data == b.data && a.max_len == b.max_len && a.format == b.format;
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto entries = ec::psf_parse(bytes);
  const auto values = ec::sfo_values(bytes);
  check(entries.has_value() || values.empty());
  if (!entries) return 0;
  check(entries->size() <= ec::kPsfMaxEntries);

  size_t key_bytes = 0;
  for (const auto& e : *entries) {
    check(e.max_len >= e.data.size());
    check(e.max_len <= uint64_t{size} + ec::kPsfMaxPaddingPastEnd);
    key_bytes += e.key.size() + 1;
    (void)e.as_string();
  }

  const std::string written = ec::psf_write(*entries);
  auto back = ec::psf_parse(written);
  check(back.has_value());
  if (key_bytes <= 0x10000) {  // every key offset fits the 16-bit field
    std::vector<size_t> order(entries->size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::ranges::sort(order, [&](size_t a, size_t b) {
      const int c = (*entries)[a].key.compare((*entries)[b].key);
      return c != 0 ? c < 0 : a < b;
    });
    check(back->size() == order.size());
    for (size_t i = 0; i < order.size(); ++i) check(same((*back)[i], (*entries)[order[i]]));
    check(ec::psf_write(*back) == written);
  }

  for (auto& e : *entries) {
    e.set_str(e.as_string());
    check(!e.data.empty() && e.data.back() == '\0');
    check(e.data.size() <= std::max<size_t>(e.max_len, 1));
  }
  return 0;
}
