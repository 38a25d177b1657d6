/*
 * Builds ISO 9660 images as lists of (byte offset, bytes) chunks, along with the metadata files of
 * a PS3 disc. make_iso first computes directory sizes, then gives blocks to directories, then to
 * files, and only then emits records, because a record holds the final extent and size of what it
 * names. The space between chunks is implied until bytes() or write() fills it with zeros. The
 * same DiscFiles description can become an image tree through ps3_tree or a plain folder through
 * write_disc_folder.
 */
#include "support/iso_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "support/temp_dir.h"

namespace ec::test {
namespace fs = std::filesystem;
namespace {

// ISO 9660 leaves the first 16 sectors of 2048 bytes free; this offset holds whatever the block
// size is.
constexpr uint64_t kDescriptorOffset = 16 * 2048;

// Rounds up to a multiple of `unit`: 2049 to 4096 for 2048, while 0 and exact multiples stay as
// they are.
uint64_t round_up(uint64_t n, uint64_t unit) { return (n + unit - 1) / unit * unit; }

void put_le16(std::string& b, size_t at, uint32_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8 & 0xFF);
}
void put_be16(std::string& b, size_t at, uint32_t v) {
  b[at] = static_cast<char>(v >> 8 & 0xFF);
  b[at + 1] = static_cast<char>(v & 0xFF);
}
void put_le32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i) & 0xFF);
}
void put_be32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * (3 - i)) & 0xFF);
}
// ISO 9660 stores many numbers twice, little-endian then big-endian, so a 16-bit value takes 4
// bytes and a 32-bit value 8.
void put_both16(std::string& b, size_t at, uint32_t v) {
  put_le16(b, at, v);
  put_be16(b, at + 2, v);
}
void put_both32(std::string& b, size_t at, uint32_t v) {
  put_le32(b, at, v);
  put_be32(b, at + 4, v);
}

// 33 fixed bytes plus the identifier, padded to an even total: a 1-byte identifier gives 34, a
// 2-byte one 36.
size_t record_length(size_t id_length) { return 33 + id_length + (id_length % 2 == 0 ? 1 : 0); }

std::string record(std::string_view id, uint32_t extent, uint32_t size, bool directory) {
  std::string r(record_length(id.size()), '\0');
  // The length has a single byte, so identifiers may be at most 221 bytes long (254 in all); 222
  // would need 256.
  r[0] = static_cast<char>(r.size());
  put_both32(r, 2, extent);
  put_both32(r, 10, size);
  const char date[7] = {125, 1, 1, 0, 0, 0, 0};
  std::memcpy(r.data() + 18, date, 7);
  r[25] = directory ? 2 : 0;
  put_both16(r, 28, 1);
  r[32] = static_cast<char>(id.size());
  std::memcpy(r.data() + 33, id.data(), id.size());
  return r;
}

// Where each node lands: directories get their record offsets and size, files their extent.
struct Placed {
  explicit Placed(const IsoNode* n) : node(n) {}
  // Not owned: it points into the tree given to make_iso, which must outlive the plan.
  const IsoNode* node;
  uint32_t extent = 0;
  uint32_t size = 0;
  std::vector<size_t> record_offsets;  // of the children, inside this directory
  std::vector<Placed> children;
};

// Works out where each child's record sits and how large the directory becomes, children included.
// Extents stay 0 until the place functions run.
Placed plan_directory(const IsoNode& dir, uint32_t bs) {
  Placed p(&dir);
  uint64_t pos = 2 * record_length(1);  // "." and ".."
  for (const IsoNode& child : dir.children) {
    // Blank blocks start at a block boundary: with 2048-byte blocks, position 68 and one blank
    // block, the record lands at 4096.
    if (child.new_block_before || child.blank_blocks_before) pos = round_up(pos, bs);
    pos += uint64_t{child.blank_blocks_before} * bs;
    size_t length = record_length(child.name.size());
    // A record may not cross a block boundary: 44 bytes at position 2040 move to 2048, and the gap
    // stays zero.
    if (pos % bs + length > bs) pos = round_up(pos, bs);
    p.record_offsets.push_back(pos);
    pos += length;
    // Pushed in step with record_offsets, so one index serves both in emit().
    p.children.push_back(child.directory ? plan_directory(child, bs) : Placed(&child));
  }
  p.size = static_cast<uint32_t>(round_up(pos, bs));
  return p;
}

// Numbers a directory before its subdirectories; `next` is shared through the recursion and ends
// at the first block free for files.
void place_directories(Placed& dir, uint64_t& next, uint32_t bs) {
  dir.extent = static_cast<uint32_t>(next);
  next += dir.size / bs;
  for (Placed& child : dir.children)
    if (child.node->directory) place_directories(child, next, bs);
}

void place_files(Placed& dir, uint64_t& next, uint32_t bs) {
  for (Placed& child : dir.children) {
    if (child.node->directory) {
      place_files(child, next, bs);
      continue;
    }
    // The recorded size may differ from the real data length; the blocks reserved below follow the
    // data.
    child.size = child.node->recorded_size.value_or(static_cast<uint32_t>(child.node->data.size()));
    // A nonzero data_block fixes the extent and leaves `next` alone, so such data can overlap
    // other content or lie far out. Zero means the next free block.
    if (child.node->data_block) {
      child.extent = static_cast<uint32_t>(child.node->data_block);
    } else {
      child.extent = static_cast<uint32_t>(next);
      next += round_up(child.node->data.size(), bs) / bs;
    }
  }
}

void emit(const Placed& dir, const Placed& parent, uint32_t bs, IsoImage& image) {
  std::string bytes(dir.size, '\0');
  // The directory itself is named by a single zero byte and its parent by a single byte 1, so the
  // view needs an explicit length to keep the zero.
  std::string self = record(std::string_view("\0", 1), dir.extent, dir.size, true);
  std::string up = record(std::string_view("\1", 1), parent.extent, parent.size, true);
  bytes.replace(0, self.size(), self);
  bytes.replace(self.size(), up.size(), up);
  for (size_t i = 0; i < dir.children.size(); ++i) {
    const Placed& child = dir.children[i];
    std::string r = record(child.node->name, child.extent, child.size, child.node->directory);
    bytes.replace(dir.record_offsets[i], r.size(), r);
  }
  image.chunks.emplace_back(uint64_t{dir.extent} * bs, std::move(bytes));
  for (const Placed& child : dir.children) {
    // Subdirectories get this directory as parent for their second record; empty files add no
    // chunk.
    if (child.node->directory)
      emit(child, dir, bs, image);
    else if (!child.node->data.empty())
      image.chunks.emplace_back(uint64_t{child.extent} * bs, child.node->data);
  }
}

// Fills the primary volume descriptor at fixed offsets. No path table is written and its fields
// stay zero, so files are found by walking the directory records from the root.
std::string volume_descriptor(const Placed& root, uint64_t blocks, const IsoOptions& options) {
  std::string d(2048, '\0');
  d[0] = 1;
  std::memcpy(d.data() + 1, "CD001", 5);
  d[6] = 1;
  std::memset(d.data() + 8, ' ', 64);  // system and volume identifiers
  std::memcpy(d.data() + 40, "EC_TEST", 7);
  put_both32(d, 80, static_cast<uint32_t>(blocks));
  put_both16(d, 120, 1);
  put_both16(d, 124, 1);
  // The option zeroes only this field; the layout still uses the real block size.
  put_both16(d, 128, options.block_size_field_zero ? 0 : options.block_size);
  // The root record is 34 bytes long and exactly fills 156 to 189, ahead of the text fields at
  // 190.
  std::string r = record(std::string_view("\0", 1), root.extent, root.size, true);
  d.replace(156, r.size(), r);
  std::memset(d.data() + 190, ' ', 623);  // set, publisher, preparer, application, file ids
  // Four dates of 17 bytes each: 16 digits '0' and a last byte left zero, ending at 881.
  for (size_t at : {813, 830, 847, 864}) std::memset(d.data() + at, '0', 16);
  d[881] = 1;
  return d;
}

void append_le32(std::string& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b += static_cast<char>(v >> (8 * i) & 0xFF);
}

}  // namespace

IsoNode IsoNode::file(std::string name, std::string data) {
  IsoNode n;
  n.name = std::move(name);
  n.data = std::move(data);
  return n;
}

IsoNode IsoNode::dir(std::string name, std::vector<IsoNode> children) {
  IsoNode n;
  n.name = std::move(name);
  n.directory = true;
  n.children = std::move(children);
  return n;
}

IsoImage make_iso(const IsoNode& root, const IsoOptions& options) {
  const uint32_t bs = options.block_size;
  Placed tree = plan_directory(root, bs);
  // First block after the two descriptors: (32768 + 4096) / 2048 = 18, or 72 with 512-byte blocks.
  uint64_t next = round_up(kDescriptorOffset + 2 * 2048, bs) / bs;
  place_directories(tree, next, bs);
  place_files(tree, next, bs);

  IsoImage image;
  // The root is passed as its own parent, so its ".." record points back to itself.
  emit(tree, tree, bs, image);
  image.size = next * bs;
  // Data placed by data_block may end beyond `next`, so the image grows to cover each chunk;
  // image_size can only enlarge it further.
  for (const auto& [offset, bytes] : image.chunks)
    image.size = std::max<uint64_t>(image.size, round_up(offset + bytes.size(), bs));
  image.size = std::max(image.size, options.image_size);

  // Added last because it records the final block count.
  image.chunks.emplace_back(kDescriptorOffset, volume_descriptor(tree, image.size / bs, options));
  std::string terminator(2048, '\0');
  terminator[0] = '\xFF';
  std::memcpy(terminator.data() + 1, "CD001", 5);
  terminator[6] = 1;
  image.chunks.emplace_back(kDescriptorOffset + 2048, std::move(terminator));
  return image;
}

// Allocates the whole image in memory. Where chunks overlap, the later one wins, here and in
// write().
std::string IsoImage::bytes() const {
  std::string out(size, '\0');
  for (const auto& [offset, data] : chunks) out.replace(offset, data.size(), data);
  return out;
}

void IsoImage::write(const fs::path& path) const {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path.string());
  // Sets the full length first, so stretches without a chunk read as zeros. A short write counts
  // as a failure and stops further ones.
  bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  for (const auto& [offset, data] : chunks)
    ok = ok && ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset)) ==
                   static_cast<ssize_t>(data.size());
  ::close(fd);
  if (!ok) throw std::runtime_error("cannot write " + path.string());
}

// Layout: a 20-byte header, one 16-byte index entry per pair, the keys, then the values. For
// "TITLE" = "Demo" the length is 5 with its terminator and 8 bytes are reserved; keys start at 20
// + 16 = 36 and, padded from 6 to 8 bytes, put the data at 44.
std::string disc_sfo(const std::vector<std::pair<std::string, std::string>>& texts) {
  std::string index, keys, data;
  for (const auto& [key, value] : texts) {
    uint32_t length = static_cast<uint32_t>(value.size() + 1);
    uint32_t reserved = static_cast<uint32_t>(round_up(length, 4));
    index += static_cast<char>(keys.size() & 0xFF);
    index += static_cast<char>(keys.size() >> 8);
    index += std::string("\x04\x02", 2);
    append_le32(index, length);
    append_le32(index, reserved);
    append_le32(index, static_cast<uint32_t>(data.size()));
    keys += key;
    keys += '\0';
    data += value;
    // Adds the terminating zero and the padding together.
    data.append(reserved - value.size(), '\0');
  }
  keys.append(round_up(keys.size(), 4) - keys.size(), '\0');
  uint32_t key_start = static_cast<uint32_t>(20 + index.size());
  // The length is explicit because the literal begins with a zero byte and would otherwise be
  // empty.
  std::string out("\0PSF\x01\x01\0\0", 8);
  append_le32(out, key_start);
  append_le32(out, static_cast<uint32_t>(key_start + keys.size()));
  append_le32(out, static_cast<uint32_t>(texts.size()));
  return out + index + keys + data;
}

std::string disc_sfb(const std::string& title_id) {
  std::string b(1024, '\0');
  std::memcpy(b.data(), ".SFB", 4);
  put_be32(b, 4, 0x10000);
  // Entries are 32 bytes apart from byte 32 on: the key, then the value's offset at +16 and its
  // length at +20. The length is 16 even for a shorter value, which zeros then fill.
  auto entry = [&](size_t k, std::string_view key, uint32_t offset, std::string_view value) {
    std::memcpy(b.data() + 32 + 32 * k, key.data(), key.size());
    put_be32(b, 48 + 32 * k, offset);
    put_be32(b, 52 + 32 * k, 16);
    b.replace(offset, value.size(), value);
  };
  entry(0, "HYBRID_FLAG", 0x200, "g");
  // Cut to 16 characters to stay within the recorded length.
  entry(1, "TITLE_ID", 0x220, title_id.substr(0, 16));
  return b;
}

IsoNode ps3_tree(const DiscFiles& disc) {
  // Raw param_sfo_bytes replace the generated file, so a test can supply any content.
  std::string sfo = disc.param_sfo_bytes.value_or(disc_sfo(disc.sfo));
  std::vector<IsoNode> game = {IsoNode::file("PARAM.SFO;1", sfo)};
  if (disc.eboot) game.push_back(IsoNode::dir("USRDIR", {IsoNode::file("EBOOT.BIN;1", "EBOOT")}));
  std::vector<IsoNode> top;
  if (disc.sfb_title) top.push_back(IsoNode::file("PS3_DISC.SFB;1", disc_sfb(*disc.sfb_title)));
  top.push_back(IsoNode::dir("PS3_GAME", std::move(game)));
  return IsoNode::dir("", std::move(top));
}

void write_disc_folder(const fs::path& root, const DiscFiles& disc) {
  // Mirrors ps3_tree with the same contents, but without the ";1" version suffix that names carry
  // inside an image.
  write_text(root / "PS3_GAME" / "PARAM.SFO", disc.param_sfo_bytes.value_or(disc_sfo(disc.sfo)));
  if (disc.sfb_title) write_text(root / "PS3_DISC.SFB", disc_sfb(*disc.sfb_title));
  if (disc.eboot) write_text(root / "PS3_GAME" / "USRDIR" / "EBOOT.BIN", "EBOOT");
}

}  // namespace ec::test
