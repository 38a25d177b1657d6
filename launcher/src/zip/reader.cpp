/*
 * Opens an archive and turns its central directory into a list of members without inflating
 * anything. scan reads the tail, finds the end record and hands its count and offset to
 * walk_directory, which passes each header to locate_member. A failure before the walk is returned
 * as an error; one during the walk is stored in `refusal` beside the members already found, so
 * callers of scan must check it. Reader::open turns a refusal into a failure.
 */
#include <algorithm>
#include <optional>

#include "util/text.h"
#include "zip/le.h"
#include "zip/source.h"
#include "zip/zip.h"

namespace ec::zip {
namespace fs = std::filesystem;
namespace {

constexpr size_t kEndSearch = 65557;  // end record plus the longest comment
constexpr uint64_t kSizeSlack = 1 << 20;

using State = Reader::State;

std::optional<size_t> find_end_record(std::string_view bytes) {
  if (bytes.size() < le::kEndSize) return std::nullopt;
  const size_t last = bytes.size() - le::kEndSize;
  // Searches backwards, so the match nearest the end wins; testing before decrementing lets the
  // unsigned index reach 0 without wrapping.
  for (size_t at = last + 1; at-- > 0;) {
    if (le::get32(bytes, at) == le::kEndSig) return at;
  }
  return std::nullopt;
}

// The member whose central directory header (`header`, name included) is at `at`, with every
// check that needs no inflating; nothing for a folder member.
Result<std::optional<Member>> locate_member(State& st, std::string_view header) {
  const uint16_t flags = le::get16(header, 8);
  Member m;
  m.method = le::get16(header, 10);
  const uint16_t time = le::get16(header, 12);
  const uint16_t date = le::get16(header, 14);
  m.crc = le::get32(header, 16);
  m.stored = le::get32(header, 20);
  m.size = le::get32(header, 24);
  const uint32_t local = le::get32(header, 42);

  m.name = s(header.substr(le::kCentralSize));
  // Done before the folder test, so a name ending in a backslash counts as a folder too.
  std::replace(m.name.begin(), m.name.end(), '\\', '/');
  if (!m.name.empty() && m.name.back() == '/') return std::nullopt;
  if (flags & 1) return fail(m.name + ": encrypted archives are not supported");
  // All ones in a 32-bit size means the real value is in a ZIP64 extra field.
  if (m.stored == 0xFFFFFFFF || m.size == 0xFFFFFFFF)
    return fail(st.path + ": ZIP64 archives are not supported");
  if (m.size > st.limits.max_file_size) return fail(m.name + ": too large for a save file");
  // Extraction refuses output past the recorded size, so this sum bounds what unpacking can yield.
  st.total += m.size;
  if (st.total > st.limits.max_total) return fail(st.path + ": too large for a save archive");

  std::string scratch;
  auto local_header = st.bytes(local, le::kLocalSize, scratch);
  if (!local_header) return fail(local_header.error());
  if (le::get32(*local_header, 0) != le::kLocalSig) return fail(st.damaged());
  // The local header has its own name and extra lengths, which may differ from the central ones. A
  // header at 0 with an 8-byte name and no extra field puts the data at 38.
  m.data_at = uint64_t{local} + le::kLocalSize + le::get16(*local_header, 26) +
              le::get16(*local_header, 28);
  if (!st.holds(m.data_at, m.stored)) return fail(st.damaged());
  // Extraction copies whatever is not method 8 as stored, so other methods must stop here.
  if (m.method != 0 && m.method != 8)
    return fail(m.name + ": compression method " + std::to_string(m.method) + " is not supported");
  m.modified = unix_from_dos(time, date);
  return m;
}

// Walks `count` central directory headers from `at`, each within the archive, and locates their
// members, stopping at the first failed check.
void walk_directory(State& st, uint64_t at, uint16_t count) {
  std::string scratch;
  for (uint16_t i = 0; i < count; ++i) {
    auto fixed = st.bytes(at, le::kCentralSize, scratch);
    if (!fixed || le::get32(*fixed, 0) != le::kCentralSig) {
      st.refusal = fixed ? st.damaged() : fixed.error();
      return;
    }
    // The lengths are taken before the next st.bytes call, which may overwrite the scratch that
    // `fixed` points into.
    const uint16_t name_len = le::get16(*fixed, 28);
    const uint64_t len =
        le::kCentralSize + name_len + le::get16(*fixed, 30) + le::get16(*fixed, 32);
    if (!st.holds(at, len)) {
      st.refusal = st.damaged();
      return;
    }
    auto header = st.bytes(at, le::kCentralSize + name_len, scratch);
    if (!header) {
      st.refusal = header.error();
      return;
    }
    auto member = locate_member(st, *header);
    if (!member) {
      st.refusal = member.error();
      return;
    }
    // Folders come back empty and are left out, so member indexes count files only, in directory
    // order.
    if (*member) st.members.push_back(std::move(**member));
    at += len;
  }
}

}  // namespace

Result<std::unique_ptr<State>> scan(std::unique_ptr<Source> source, std::string path,
                                    const Limits& limits) {
  auto st = std::make_unique<State>(State{std::move(source), std::move(path), limits, {}, 0, {}});
  const uint64_t size = st->source->size();
  if (size > limits.max_total + kSizeSlack)
    return fail(st->path + ": too large for a save archive");
  // An archive shorter than the search window is read whole; one of 100000 bytes is read from
  // 34443.
  const uint64_t tail_at = size - std::min<uint64_t>(size, kEndSearch);
  std::string tail_scratch;
  auto tail = st->bytes(tail_at, size - tail_at, tail_scratch);
  if (!tail) return fail(tail.error());
  const auto end = find_end_record(*tail);
  if (!end) return fail(st->damaged());
  const uint16_t count = le::get16(*tail, *end + 10);
  const uint32_t dir_offset = le::get32(*tail, *end + 16);
  if (count == 0xFFFF || dir_offset == 0xFFFFFFFF)
    return fail(st->path + ": ZIP64 archives are not supported");
  if (count > limits.max_files)
    return fail(st->path + ": too many files (" + std::to_string(count) + ")");
  walk_directory(*st, dir_offset, count);
  return st;
}

Reader::Reader(std::unique_ptr<State> state) : state_(std::move(state)) {}
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

Result<Reader> Reader::open(const fs::path& archive, const Limits& limits) {
  auto source = file_source(archive);
  if (!source) return fail(source.error());
  auto st = scan(std::move(*source), s(archive), limits);
  if (!st) return fail(st.error());
  if ((*st)->refusal) return fail(*(*st)->refusal);
  return Reader(std::move(*st));
}

// The Reader keeps a view of `bytes`, so they must outlive it; `path` only names the archive in
// errors.
Result<Reader> Reader::open(std::string_view bytes, const fs::path& path, const Limits& limits) {
  auto st = scan(buffer_source(bytes), s(path), limits);
  if (!st) return fail(st.error());
  if ((*st)->refusal) return fail(*(*st)->refusal);
  return Reader(std::move(*st));
}

const std::vector<Member>& Reader::members() const { return state_->members; }

}  // namespace ec::zip
