#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "util/files.h"
#include "util/parallel.h"
#include "util/text.h"
#include "zip/block.h"
#include "zip/content.h"
#include "zip/le.h"
#include "zip/output.h"
#include "zip/zip.h"

namespace ec::zip {
namespace fs = std::filesystem;
namespace {

constexpr uint64_t kMax32 = 0xFFFFFFFF;
constexpr uint16_t kUtf8Names = 0x0800;
constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;
// What a block counts for in flight besides its content (its record, buffers' slack), so that a
// run of tiny members is bounded too.
constexpr size_t kBlockOverhead = 4 << 10;
// Content bytes in flight (read or viewed, not yet in the archive) per packing thread: enough
// that a thread finishing a block finds the next one ready while the archive is written.
constexpr size_t kInFlightPerThread = 4 * kBlock;

// A member on its way into the archive, shared by its blocks.
struct Pending {
  std::string name;
  uint64_t modified = 0;
  Content content;
  std::string owned;           // bytes the content views, when the member keeps them
  uint64_t expected_size = 0;  // of a file, when it was opened
};

// A piece of a member's content, deflated on its own; see block.h. A block may instead carry
// the error that keeps its member out of the archive: the writer fails when its turn comes.
struct Block {
  std::shared_ptr<Pending> member;
  bool first = true;
  bool last = true;
  std::string read;         // a file's bytes: the window before `data`, then `data`
  std::string_view window;  // the content right before `data`
  std::string_view data;    // emptied once packed unless the block may be stored as it is
  size_t size = 0;          // of `data`, set when the block is queued
  std::optional<std::string> error;
  // Set by packing.
  uint32_t crc = 0;
  std::string packed;
  bool done = false;

  size_t cost() const { return size + kBlockOverhead; }
};

void free_buffer(std::string& buffer) {
  buffer.clear();
  buffer.shrink_to_fit();
}

std::unique_ptr<Block> error_block(std::string error) {
  auto block = std::make_unique<Block>();
  block->error = std::move(error);
  return block;
}

// Packed blocks can wait a while behind a slower one before their turn comes: what they no
// longer need goes at once. Only a member of one block that did not shrink is stored from its
// content; a longer one is read again from its source if need be (see close_member).
void release_what_packing_leaves(Block& block) {
  if (block.packed.capacity() > 2 * block.packed.size() + kBlockOverhead)
    block.packed.shrink_to_fit();
  const bool may_be_stored = block.first && block.last && block.packed.size() >= block.size;
  if (may_be_stored) return;
  block.window = {};
  block.data = {};
  free_buffer(block.read);
}

void pack(Block& block, BlockDeflater& deflater) {
  if (block.error) return;
  try {
    block.crc = crc_of(block.data);
    if (auto packed = deflater.deflate(block.window, block.data, block.last, block.packed); !packed)
      block.error = packed.error();
    else
      release_what_packing_leaves(block);
  } catch (const std::bad_alloc&) {
    block.error = "out of memory";
  }
}

struct Fields {
  uint16_t method;
  uint32_t crc;
  uint32_t stored;
  uint32_t size;
  DosStamp stamp;
};

// The fields from offset 4 of a local header (8 of a central one) up to the extra length.
void put_common(std::string& out, const Fields& f, uint16_t name_len) {
  le::put16(out, 20);  // version needed
  le::put16(out, kUtf8Names);
  le::put16(out, f.method);
  le::put16(out, f.stamp.time);
  le::put16(out, f.stamp.date);
  le::put32(out, f.crc);
  le::put32(out, f.stored);
  le::put32(out, f.size);
  le::put16(out, name_len);
  le::put16(out, 0);  // extra length
}

void put_central(std::string& central, const Fields& f, const std::string& name, uint32_t offset) {
  le::put32(central, le::kCentralSig);
  le::put16(central, 0x0314);  // made by Unix, 2.0
  put_common(central, f, static_cast<uint16_t>(name.size()));
  le::put16(central, 0);           // comment length
  le::put16(central, 0);           // disk number start
  le::put16(central, 0);           // internal attributes
  le::put32(central, 0x81A40000);  // regular file, mode 0644
  le::put32(central, offset);
  central += name;
}

std::string local_header(const Fields& f, const std::string& name) {
  std::string header;
  le::put32(header, le::kLocalSig);
  put_common(header, f, static_cast<uint16_t>(name.size()));
  header += name;
  return header;
}

// Whether a member whose local header goes at `offset` and whose data takes at least `stored`
// bytes leaves an archive that the 32-bit offset and size fields cannot describe. Header and
// name count too, and room for the directory.
bool too_large(uint64_t offset, const std::string& name, uint64_t stored) {
  return offset + le::kLocalSize + name.size() + stored + 4096 > kMax32;
}

std::string end_record(uint16_t count, uint32_t dir_size, uint32_t dir_offset) {
  std::string end;
  le::put32(end, le::kEndSig);
  le::put16(end, 0);  // this disk
  le::put16(end, 0);  // disk with the central directory
  le::put16(end, count);
  le::put16(end, count);
  le::put32(end, dir_size);
  le::put32(end, dir_offset);
  le::put16(end, 0);  // comment length
  return end;
}

}  // namespace

struct Writer::Impl {
  std::unique_ptr<Output> out;
  size_t threads;  // wanted; 0 lets the machine decide
  std::string central;
  uint64_t count = 0;
  uint64_t added_bytes = 0;
  std::optional<std::string> failure;
  bool finished = false;
  BlockDeflater deflater;  // the calling thread's
  std::string scratch;     // the calling thread's

  // The member whose blocks are going into the archive.
  struct Open {
    uint64_t header_at = 0;
    uint32_t crc = 0;
    uint64_t size = 0;
    uint64_t packed = 0;
  } open;

  // Blocks go out in order from the front of `window`; worker threads pack them from the front
  // of those not yet claimed (the first `claimed` are). `in_flight` counts their cost.
  std::mutex mu;
  std::condition_variable work_cv;
  std::condition_variable packed_cv;
  std::deque<std::unique_ptr<Block>> window;
  size_t claimed = 0;
  size_t in_flight = 0;
  bool stopping = false;
  bool workers_decided = false;
  std::vector<std::thread> workers;

  Impl(std::unique_ptr<Output> o, size_t t) : out(std::move(o)), threads(t) {}
  ~Impl() {
    stop_workers();
    if (!finished) out->discard();
  }

  Status add(std::shared_ptr<Pending> member, std::optional<std::string> error) {
    if (failure) return fail(*failure);
    if (finished) return fail("archive already written");
    ++count;
    if (error) return push(error_block(std::move(*error)));
    if (member->content.in_memory()) return add_bytes(std::move(member));
    return add_file(std::move(member));
  }

  // Blocks viewing the bytes where they are.
  Status add_bytes(std::shared_ptr<Pending> member) {
    const std::string_view bytes = member->content.bytes();
    if (bytes.size() > kMax32) return push(error_block("archive too large"));
    for (uint64_t at = 0;; at += kBlock) {
      auto block = std::make_unique<Block>();
      block->member = member;
      block->first = at == 0;
      block->last = at + kBlock >= bytes.size();
      const size_t before = static_cast<size_t>(std::min<uint64_t>(at, kWindow));
      block->window = bytes.substr(static_cast<size_t>(at) - before, before);
      block->data = bytes.substr(static_cast<size_t>(at), kBlock);
      const bool last = block->last;
      EC_TRY(push(std::move(block)));
      if (last) return {};
    }
  }

  // Blocks read from the file in order, each with the window from the block before. A full
  // block is the last when nothing follows it, which only the next read tells.
  Status add_file(std::shared_ptr<Pending> member) {
    auto block = read_block(member, 0, {});
    if (!block) return push(error_block(block.error()));
    for (uint64_t at = 0;; at += kBlock) {
      std::unique_ptr<Block> current = std::move(*block);
      if (at + current->data.size() > kMax32) return push(error_block("archive too large"));
      if (current->data.size() == kBlock) {
        block = read_block(member, at + kBlock, current->data.substr(kBlock - kWindow));
        if (!block) return push(error_block(block.error()));
        current->last = (*block)->data.empty();
      }
      const bool last = current->last;
      // A member of one block is never read again (it is stored from that block if need be).
      if (last && current->first) member->content.close();
      EC_TRY(push(std::move(current)));
      if (last) return {};
    }
  }

  // Up to a block of the file's bytes from `at`, after a copy of `window`.
  static Result<std::unique_ptr<Block>> read_block(const std::shared_ptr<Pending>& member,
                                                   uint64_t at, std::string_view window) {
    const Content& content = member->content;
    auto block = std::make_unique<Block>();
    block->member = member;
    block->first = at == 0;
    // Room for what the file held when it was opened and one byte more, which tells a file that
    // has grown since; such a file gets a whole block's room.
    const uint64_t expected = member->expected_size > at ? member->expected_size - at : 0;
    size_t room = static_cast<size_t>(std::min<uint64_t>(kBlock, expected + 1));
    size_t got = 0;
    std::optional<std::string> error;
    const auto fill = [&](char* p, size_t n) -> size_t {
      if (got == 0) std::copy(window.begin(), window.end(), p);
      auto read = content.read(at + got, p + window.size() + got, n - window.size() - got);
      if (!read) {
        error = read.error();
        return window.size() + got;
      }
      got += *read;
      return window.size() + got;
    };
    overwrite(block->read, window.size() + room, fill);
    if (!error && got == room && room < kBlock)
      overwrite(block->read, window.size() + kBlock, fill);
    if (error) return fail(*error);
    block->window = std::string_view(block->read).substr(0, window.size());
    block->data = std::string_view(block->read).substr(window.size());
    return block;
  }

  Status push(std::unique_ptr<Block> block) {
    block->size = block->data.size();
    added_bytes += block->size;
    if (!workers_decided) start_workers();
    if (workers.empty()) {
      pack(*block, deflater);
      return emit_or_fail(*block);
    }
    {
      std::lock_guard lock(mu);
      in_flight += block->cost();
      window.push_back(std::move(block));
    }
    work_cv.notify_one();
    return drain(kInFlightPerThread * workers.size());
  }

  Status finish() {
    if (failure) return fail(*failure);
    if (finished) return fail("archive already written");
    EC_TRY(drain(0));
    stop_workers();
    if (count > 0xFFFF) return failed("too many files");
    if (out->size() + central.size() + le::kEndSize > kMax32) return failed("archive too large");
    const auto dir_offset = static_cast<uint32_t>(out->size());
    const auto dir_size = static_cast<uint32_t>(central.size());
    Status done = out->put(central);
    free_buffer(central);
    if (done) done = out->put(end_record(static_cast<uint16_t>(count), dir_size, dir_offset));
    if (done) done = out->commit();
    if (!done) return failed(done.error());
    finished = true;
    return {};
  }

  // Threads are worth it once there is enough to pack; until then blocks pack on the caller's.
  void start_workers() {
    const size_t n =
        threads > 0 ? threads : worker_count(std::numeric_limits<size_t>::max(), added_bytes);
    if (threads == 0 && n < 2) return;  // asked again with the next block
    workers_decided = true;
    if (n < 2) return;
    for (size_t i = 0; i < n; ++i) {
      try {
        workers.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;
      }
    }
  }

  void work() {
    BlockDeflater own;
    std::unique_lock lock(mu);
    for (;;) {
      work_cv.wait(lock, [&] { return stopping || claimed < window.size(); });
      if (stopping) return;
      Block& block = *window[claimed++];
      lock.unlock();
      pack(block, own);
      lock.lock();
      block.done = true;
      packed_cv.notify_one();
    }
  }

  void stop_workers() {
    {
      std::lock_guard lock(mu);
      stopping = true;
    }
    work_cv.notify_all();
    for (std::thread& t : workers) t.join();
    workers.clear();
    window.clear();
    claimed = 0;
    in_flight = 0;
    stopping = false;
  }

  // Sends out the packed blocks at the front of the window, waiting for the front one while
  // more than `keep` bytes are in flight.
  Status drain(size_t keep) {
    for (;;) {
      std::unique_lock lock(mu);
      if (window.empty()) return {};
      if (!window.front()->done) {
        if (in_flight <= keep) return {};
        packed_cv.wait(lock, [&] { return window.front()->done; });
      }
      std::unique_ptr<Block> block = std::move(window.front());
      window.pop_front();
      --claimed;
      in_flight -= block->cost();
      lock.unlock();
      EC_TRY(emit_or_fail(*block));
    }
  }

  Status emit_or_fail(Block& block) {
    Status done = emit(block);
    if (!done) return failed(done.error());
    return done;
  }

  Status failed(std::string error) {
    failure = error;
    stop_workers();
    out->discard();
    return fail(std::move(error));
  }

  // A block into the archive. A member of several blocks gets a header whose fields are filled
  // in once its last block is out.
  Status emit(const Block& block) {
    if (block.error) return fail(*block.error);
    const Pending& m = *block.member;
    if (block.first && block.last) return emit_whole(m, block);
    if (block.first) {
      open = {out->size(), 0, 0, 0};
      EC_TRY(out->put(local_header(Fields{}, m.name)));
    }
    open.crc = block.first ? block.crc : crc_joined(open.crc, block.crc, block.size);
    open.size += block.size;
    open.packed += block.packed.size();
    // The member ends up at least this long, however it is stored.
    if (too_large(open.header_at, m.name, std::min(open.packed, open.size)))
      return fail("archive too large");
    EC_TRY(out->put(block.packed));
    return block.last ? close_member(m) : Status{};
  }

  // A member of one block: the headers and the data it gives, deflated when that is shorter.
  Status emit_whole(const Pending& m, const Block& block) {
    const bool deflated = block.packed.size() < block.size;
    const std::string_view data = deflated ? std::string_view(block.packed) : block.data;
    const uint64_t offset = out->size();
    if (too_large(offset, m.name, data.size())) return fail("archive too large");
    const Fields f = fields(m, deflated, block.crc, data.size(), block.size);
    EC_TRY(out->put(local_header(f, m.name)));
    EC_TRY(out->put(data));
    put_central(central, f, m.name, static_cast<uint32_t>(offset));
    return {};
  }

  // The last block of a longer member is out: its header gets the fields. Where the deflate
  // stream is not shorter than the content, the content goes over it as it is, read again: it
  // must read as it did.
  Status close_member(const Pending& m) {
    const bool deflated = open.packed < open.size;
    if (!deflated) {
      EC_TRY(out->rewind(open.header_at + le::kLocalSize + m.name.size()));
      const Emit to_archive = [&](std::string_view piece) { return out->put(piece); };
      auto again = copy_content(m.content, open.size, to_archive, scratch);
      if (!again) return fail(again.error());
      if (again->crc != open.crc || again->size != open.size) return fail(m.content.changed());
    }
    const uint64_t stored = deflated ? open.packed : open.size;
    if (too_large(open.header_at, m.name, stored)) return fail("archive too large");
    const Fields f = fields(m, deflated, open.crc, stored, open.size);
    EC_TRY(out->patch(open.header_at, local_header(f, m.name)));
    put_central(central, f, m.name, static_cast<uint32_t>(open.header_at));
    return {};
  }

  static Fields fields(const Pending& m, bool deflated, uint32_t crc, uint64_t stored,
                       uint64_t size) {
    return Fields{deflated ? kDeflated : kStored, crc, static_cast<uint32_t>(stored),
                  static_cast<uint32_t>(size), dos_from_unix(m.modified)};
  }
};

Writer::Writer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Writer::Writer(Writer&&) noexcept = default;
Writer& Writer::operator=(Writer&&) noexcept = default;
Writer::~Writer() = default;

fs::path Writer::partial_path(fs::path target) { return target.replace_extension("zip.partial"); }

Result<Writer> Writer::create(const fs::path& target, size_t threads) {
  auto out = partial_file(target);
  if (!out) return fail(out.error());
  return Writer(std::make_unique<Impl>(std::move(*out), threads));
}

Writer Writer::in_memory(size_t threads) {
  return Writer(std::make_unique<Impl>(string_output(), threads));
}

namespace {

// The member, or why its name keeps it out.
std::shared_ptr<Pending> named_pending(std::string name, uint64_t modified,
                                       std::optional<std::string>& error) {
  auto member = std::make_shared<Pending>();
  // Every name is flagged as UTF-8; a file name that is not (any bytes on Linux) goes in with
  // its invalid sequences replaced, as every other text of a path.
  member->name = valid_utf8(name) ? std::move(name) : s(name);
  member->modified = modified;
  if (member->name.size() > 0xFFFF) error = member->name + ": name too long";
  return member;
}

}  // namespace

Status Writer::add(std::string name, std::string data, uint64_t modified) {
  std::optional<std::string> error;
  auto member = named_pending(std::move(name), modified, error);
  member->owned = std::move(data);
  member->content = Content(member->owned);  // the member stays where it is on the heap
  return impl_->add(std::move(member), std::move(error));
}

Status Writer::add_view(std::string name, std::string_view data, uint64_t modified) {
  std::optional<std::string> error;
  auto member = named_pending(std::move(name), modified, error);
  member->content = Content(data);
  return impl_->add(std::move(member), std::move(error));
}

Status Writer::add_file(std::string name, fs::path path, uint64_t modified) {
  std::optional<std::string> error;
  auto member = named_pending(std::move(name), modified, error);
  if (!error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      error = path_error(path, errno);
    } else {
      struct stat st {};
      if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        member->expected_size = static_cast<uint64_t>(st.st_size);
      member->content = Content(fd, std::move(path));
    }
  }
  return impl_->add(std::move(member), std::move(error));
}

Status Writer::finish() { return impl_->finish(); }

std::string& Writer::bytes() { return impl_->out->bytes(); }

Status write(const fs::path& target, const std::vector<Entry>& entries) {
  auto writer = Writer::create(target);
  if (!writer) return fail(writer.error());
  for (const Entry& e : entries) EC_TRY(writer->add_view(e.name, e.data, e.modified));
  return writer->finish();
}

Result<std::string> build(const std::vector<Entry>& entries) {
  Writer writer = Writer::in_memory();
  for (const Entry& e : entries) EC_TRY(writer.add_view(e.name, e.data, e.modified));
  EC_TRY(writer.finish());
  return std::move(writer.bytes());
}

}  // namespace ec::zip
