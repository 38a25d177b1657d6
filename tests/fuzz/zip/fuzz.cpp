// The ZIP reader on arbitrary bytes; whatever it accepts must survive a write and read again,
// and the streaming reader must agree with it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "zip/zip.h"

namespace {

constexpr ec::zip::Limits kLimits{64, 1 << 20, 4 << 20};

// The members `parse` gave must be what opening and extracting member by member gives.
void expect_same_through_reader(std::string_view bytes,
                                const std::vector<ec::zip::Entry>& entries) {
  auto reader = ec::zip::Reader::open(bytes, "fuzz.zip", kLimits);
  if (!reader || reader->members().size() != entries.size()) std::abort();
  if (!reader->extract_all([](size_t) { return std::unique_ptr<ec::zip::Sink>(); })) std::abort();
  for (size_t i = 0; i < entries.size(); ++i) {
    auto data = reader->extract(i);
    if (!data || *data != entries[i].data || reader->members()[i].name != entries[i].name)
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto entries = ec::zip::parse(bytes, "fuzz.zip", kLimits);
  if (!entries) return 0;
  expect_same_through_reader(bytes, *entries);
  for (const auto& e : *entries) {
    if (e.name.size() > 0xFFFF) return 0;  // lossy UTF-8 can outgrow the name field
  }
  auto rebuilt = ec::zip::build(*entries);
  if (!rebuilt) std::abort();
  // Members handed over as owned bytes, packed on threads, give the same archive as viewed ones.
  auto owned = ec::zip::Writer::in_memory(3);
  for (const auto& e : *entries)
    if (!owned.add(e.name, e.data, e.modified)) std::abort();
  if (!owned.finish() || owned.bytes() != *rebuilt) std::abort();
  auto again = ec::zip::parse(*rebuilt, "again.zip", kLimits);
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
