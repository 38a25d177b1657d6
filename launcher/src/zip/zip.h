#pragma once
// A small ZIP reader and writer: single-disk, non-ZIP64 archives, members stored or
// raw-deflated, every member verified on reading. Both sides stream: the writer sends members
// block by block straight to the archive file as they are packed, the reader inflates members
// chunk by chunk into a sink, so memory use does not grow with the archive (only its directory
// is held).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace ec::zip {

// One archive member held in memory.
struct Entry {
  std::string name;   // path inside the archive, '/' between folders
  std::string data;   // uncompressed content
  uint64_t modified;  // Unix seconds
};

// Bounds the reader holds an archive to before and while inflating it.
struct Limits {
  uint64_t max_files;      // member count as stated by the archive
  uint64_t max_file_size;  // uncompressed bytes of one member
  uint64_t max_total;      // uncompressed bytes of all members
};

// The limits of a save archive import.
inline constexpr Limits kSaveImportLimits{4096, 64ull << 20, 256ull << 20};

// --- Writing -------------------------------------------------------------------------------

// Builds an archive member by member. Each member is deflated at level 6 when that is strictly
// shorter, else stored. Members are cut into blocks of 1 MiB that a few threads deflate at once,
// each block primed with the 32 KiB of content before it, and joined into one deflate stream per
// member (as pigz does), so one large member keeps every thread busy too. The blocks go out in
// the order they were added; only a bounded number of bytes is in flight, so memory does not
// grow with the members' sizes. The archive's bytes do not depend on the number of threads.
//
// The first failure (a member's or the output's) ends the writer: that call and every later one
// answer the same error, and a partial archive file is removed.
class Writer {
 public:
  // Writes to "{target with extension zip.partial}", renamed over `target` by `finish`, so the
  // target name never holds a partial archive. `threads`: how many threads deflate (1: only the
  // caller's); 0 lets the writer choose from the machine's cores.
  static Result<Writer> create(const std::filesystem::path& target, size_t threads = 0);
  // Where `create` writes the archive for `target` until `finish`.
  static std::filesystem::path partial_path(std::filesystem::path target);

  // Builds the archive in memory instead (for small archives and tests); `finish` then returns
  // nothing and `bytes` gives the archive.
  static Writer in_memory(size_t threads = 0);

  Writer(Writer&&) noexcept;
  Writer& operator=(Writer&&) noexcept;
  ~Writer();  // without a successful `finish`, removes the partial archive

  // A member whose content is these bytes. Names are written as UTF-8 (flagged so), a name
  // that is not valid UTF-8 with its invalid sequences replaced by U+FFFD.
  Status add(std::string name, std::string data, uint64_t modified);
  // The same without a copy: `data` must stay alive and unchanged until `finish` returns.
  Status add_view(std::string name, std::string_view data, uint64_t modified);
  // A member whose content is the file at `path`, opened and read now, block by block, to its
  // end (a file that cannot be read fails with "{path}: {error}"). A file of more than one
  // block that does not shrink is read a second time when it goes into the archive stored: it
  // must read the same, else "{path}: changed while being archived"; bytes appended to it
  // meanwhile are left out.
  Status add_file(std::string name, std::filesystem::path path, uint64_t modified);

  // Writes the central directory and the end record, flushes the partial file to disk and
  // renames it over the target.
  Status finish();

  // The archive of an `in_memory` writer after `finish`.
  std::string& bytes();

  struct Impl;

 private:
  explicit Writer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Writes the members, in order, to "{target with extension zip.partial}" and renames that over
// `target`, so the target name never holds a partial archive.
Status write(const std::filesystem::path& target, const std::vector<Entry>& entries);

// The archive bytes `write` stores.
Result<std::string> build(const std::vector<Entry>& entries);

// --- Reading -------------------------------------------------------------------------------

// A file member as the central directory and its local header place it.
struct Member {
  std::string name;   // UTF-8 (invalid sequences replaced), '\' turned into '/'
  uint32_t size;      // uncompressed bytes
  uint64_t modified;  // Unix seconds
  uint16_t method;    // 0 stored, 8 deflated
  uint32_t crc;       // CRC-32 of the content
  uint64_t data_at;   // where the stored bytes start in the archive
  uint32_t stored;    // stored bytes
};

// Where an extracted member's content goes, piece by piece, in order.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual Status write(std::string_view piece) = 0;
  // Called once after the whole content was written and found sound (size and CRC).
  virtual Status commit() { return {}; }
};

// A sink for each member index; no sink means the member is only verified.
using SinkFor = std::function<Result<std::unique_ptr<Sink>>(size_t index)>;

// An archive opened for reading: the end record, the central directory, every member's local
// header and the limits are checked on opening, before anything is inflated; members are then
// inflated on demand, chunk by chunk, and verified.
class Reader {
 public:
  // The file is read at offsets as needed, never whole.
  static Result<Reader> open(const std::filesystem::path& archive, const Limits& limits);
  // Archive bytes in memory, which must outlive the reader; `path` names them in errors.
  static Result<Reader> open(std::string_view bytes, const std::filesystem::path& path,
                             const Limits& limits);

  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;
  ~Reader();

  // The file members in central directory order; folder members are left out.
  const std::vector<Member>& members() const;

  // Streams member `index` into the sink and commits it once its size and CRC check out. A
  // member that inflates past its recorded size stops one byte beyond it. Members may be
  // extracted from several threads at once.
  Status extract(size_t index, Sink& sink) const;
  // The content in memory.
  Result<std::string> extract(size_t index) const;
  // The content written to `dest` through a temporary file in its folder, renamed over `dest`
  // only once the member was found sound: a damaged member leaves `dest` as it was.
  Status extract_to(size_t index, const std::filesystem::path& dest) const;
  // Every member, on a few threads, into the sink `sink_for` gives it. The error is that of the
  // first failing member in order; members after a failure may be left out.
  Status extract_all(const SinkFor& sink_for) const;

  struct State;

 private:
  explicit Reader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Reads and verifies every member into memory; folder members are left out. A member that fails
// a check of the directory leaves the members before it to be inflated first, so an earlier
// damaged member still decides the error.
Result<std::vector<Entry>> read(const std::filesystem::path& archive, const Limits& limits);

// The members of archive bytes; `path` is the name used in error texts.
Result<std::vector<Entry>> parse(std::string_view bytes, const std::filesystem::path& path,
                                 const Limits& limits);

// --- DOS time ------------------------------------------------------------------------------

// MS-DOS time and date fields (two-second resolution, years 1980 to 2107).
struct DosStamp {
  uint16_t time;
  uint16_t date;
};

// `secs` as UTC; before 1980 gives 1980-01-01 00:00:00, after 2107 keeps all but the year.
DosStamp dos_from_unix(uint64_t secs);

// The UTC moment of a DOS time and date; out-of-range day and month fields are clamped.
uint64_t unix_from_dos(uint16_t time, uint16_t date);

}  // namespace ec::zip
