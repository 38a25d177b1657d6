/*
 * Converts between the bytes of a PARAM.SFO and a list of PsfEntry values. psf_parse checks the
 * 20-byte header and lets parse_entry decode the index records, giving up on the first bad one.
 * psf_write goes the other way: it sorts the entries, grows the index, key table and data table
 * side by side, and joins them behind a header. sfo_values and read_sfo reduce a parsed file to a
 * map from key to text.
 */
#include "saves/psf.h"

#include <algorithm>

#include "util/files.h"
#include "util/little_endian.h"
#include "util/text.h"

namespace ec {
namespace {

// The explicit length is needed because the magic begins with a NUL: a view made from the bare
// literal would be empty.
constexpr std::string_view kMagic{"\0PSF", 4};
constexpr uint32_t kVersion = 0x101;
constexpr size_t kHeaderSize = 20;
constexpr size_t kIndexRecordSize = 16;

void put_le16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put_le32(std::string& out, uint32_t v) {
  put_le16(out, v & 0xFFFF);
  put_le16(out, v >> 16);
}

bool is_continuation(char c) { return (static_cast<uint8_t>(c) & 0xC0) == 0x80; }

// One index record. Offsets are computed in 64 bits so no field value can wrap around.
std::optional<PsfEntry> parse_entry(std::string_view bytes, uint64_t key_start, uint64_t data_start,
                                    size_t record) {
  if (record + kIndexRecordSize > bytes.size()) return std::nullopt;
  const uint64_t key_pos = key_start + le16(bytes, record);
  const uint32_t format = le16(bytes, record + 2);
  const uint32_t length = le32(bytes, record + 4);
  const uint32_t reserved = le32(bytes, record + 8);
  const uint64_t data_pos = data_start + le32(bytes, record + 12);

  if (key_pos >= bytes.size()) return std::nullopt;
  const size_t key_end = bytes.find('\0', key_pos);
  if (key_end == std::string_view::npos) return std::nullopt;
  // This also proves data_pos <= bytes.size(), so the subtraction for limit below cannot wrap. An
  // empty value placed exactly at the end of the file passes.
  if (data_pos + length > bytes.size()) return std::nullopt;

  PsfEntry entry;
  entry.key = s(bytes.substr(key_pos, key_end - key_pos));
  entry.data = std::string(bytes.substr(data_pos, length));
  // A file may end without the last entry's padding, so the reservation can reach past its
  // end, but never further than kPsfMaxPaddingPastEnd: a damaged field would otherwise make the
  // writer emit gigabytes of zeros.
  const uint64_t limit = bytes.size() - data_pos + kPsfMaxPaddingPastEnd;
  // With 5 bytes in use, 8 reserved and the file ending after the data, limit is 5 + 65536 = 65541
  // and max_len stays 8; a reservation of 0xFFFFFFFF becomes 65541. One smaller than length is
  // raised to length.
  entry.max_len =
      std::max<uint32_t>(length, static_cast<uint32_t>(std::min<uint64_t>(reserved, limit)));
  entry.format = static_cast<uint16_t>(format);
  return entry;
}

}  // namespace

std::string PsfEntry::as_string() const {
  // An integer entry holding fewer than 4 bytes falls through to the text form, which keeps le32
  // inside the data.
  if (format == kPsfInteger && data.size() >= 4) return std::to_string(le32(data, 0));
  std::string text = s(data);
  text.erase(text.find_last_not_of('\0') + 1);  // npos + 1 == 0 clears an all-NUL text
  return text;
}

void PsfEntry::set_str(std::string_view text) {
  const size_t room = max_len == 0 ? 0 : max_len - 1;
  size_t cut = std::min(room, text.size());
  // text[cut] is the first byte left out; if it continues a UTF-8 character, that character
  // straddles the cut and is dropped whole. With max_len 4, "ab" followed by C3 A9 gives cut 3,
  // lead steps back to 2, and the data becomes "ab" and a NUL. Malformed text without a lead byte
  // within 3 steps is cut at the byte limit.
  if (cut < text.size() && is_continuation(text[cut])) {
    size_t lead = cut;
    while (lead > 0 && cut - lead < 3 && is_continuation(text[lead])) --lead;
    if (static_cast<uint8_t>(text[lead]) >= 0xC0) cut = lead;
  }
  data.assign(text.substr(0, cut));
  data.push_back('\0');
}

PsfEntry psf_text_entry(std::string key, std::string_view value) {
  // 3 bytes of text need 4 with the NUL and reserve 4; 4 bytes need 5 and reserve 8. The room thus
  // covers the value, so set_str does not cut it.
  PsfEntry entry{
      std::move(key), {}, static_cast<uint32_t>((value.size() + 1 + 3) / 4 * 4), kPsfText};
  entry.set_str(value);
  return entry;
}

PsfEntry psf_integer_entry(std::string key, uint32_t value) {
  std::string data;
  put_le32(data, value);
  return PsfEntry{std::move(key), std::move(data), 4, kPsfInteger};
}

std::optional<std::vector<PsfEntry>> psf_parse(std::string_view bytes) {
  if (bytes.size() < kHeaderSize || bytes.substr(0, 4) != kMagic) return std::nullopt;
  const uint64_t key_start = le32(bytes, 8);
  const uint64_t data_start = le32(bytes, 12);
  // The cap also bounds the reserve below when a damaged header states a huge count.
  const size_t count = std::min<size_t>(le32(bytes, 16), kPsfMaxEntries);

  std::vector<PsfEntry> entries;
  entries.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    auto entry = parse_entry(bytes, key_start, data_start, kHeaderSize + i * kIndexRecordSize);
    if (!entry) return std::nullopt;
    entries.push_back(std::move(*entry));
  }
  return entries;
}

namespace {

SfoValues text_view(const std::vector<PsfEntry>& entries) {
  SfoValues values;
  for (const auto& entry : entries) values.insert_or_assign(entry.key, entry.as_string());
  return values;
}

}  // namespace

SfoValues sfo_values(std::string_view bytes) {
  auto entries = psf_parse(bytes);
  return entries ? text_view(*entries) : SfoValues{};
}

std::optional<SfoValues> read_sfo(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::nullopt;
  auto entries = psf_parse(*bytes);
  if (!entries) return std::nullopt;
  return text_view(*entries);
}

std::string psf_write(const std::vector<PsfEntry>& entries) {
  std::vector<const PsfEntry*> sorted;
  sorted.reserve(entries.size());
  for (const auto& entry : entries) sorted.push_back(&entry);
  // Stable by key bytes: equal keys keep their order, as the pointers rise with the position.
  std::ranges::sort(sorted, [](const PsfEntry* a, const PsfEntry* b) {
    const int order = a->key.compare(b->key);
    return order != 0 ? order < 0 : a < b;
  });

  std::string index, keys, data;
  uint32_t count = 0;
  for (const PsfEntry* entry : sorted) {
    // An entry built in code may hold more data than its max_len, so the larger size is reserved.
    const size_t reserved = std::max<size_t>(entry->data.size(), entry->max_len);
    // An entry the index fields cannot address would make the whole file unreadable; it is
    // left out instead (only reachable with tens of kilobytes of keys).
    if (keys.size() > 0xFFFF || data.size() + reserved > 0xFFFFFFFF) continue;
    // Both offsets are the table sizes before this entry is appended, so the index must be written
    // first.
    put_le16(index, static_cast<uint32_t>(keys.size()));
    put_le16(index, entry->format);
    put_le32(index, static_cast<uint32_t>(entry->data.size()));
    put_le32(index, static_cast<uint32_t>(reserved));
    put_le32(index, static_cast<uint32_t>(data.size()));
    keys.append(entry->key);
    keys.push_back('\0');
    data.append(entry->data);
    data.append(reserved - entry->data.size(), '\0');
    ++count;
  }
  // 10 key bytes get 2 NULs; the outer % 4 turns a padding of 4 into 0 when the size is already a
  // multiple.
  keys.append((4 - keys.size() % 4) % 4, '\0');

  const uint32_t key_start = static_cast<uint32_t>(kHeaderSize + index.size());
  std::string out(kMagic);
  put_le32(out, kVersion);
  put_le32(out, key_start);
  put_le32(out, static_cast<uint32_t>(key_start + keys.size()));
  // The number of records written, which is below entries.size() when one was left out.
  put_le32(out, count);
  out.reserve(out.size() + index.size() + keys.size() + data.size());
  out += index;
  out += keys;
  out += data;
  return out;
}

}  // namespace ec
