/*
 * Parses minisign key and signature text and checks Ed25519 signatures over a message or a file.
 * The decode functions remove the outer base64 and pass the text to the parsers, which insist on
 * exact line counts, prefixes and byte lengths. Both public verify functions compare key ids
 * first, choose the signed data by the prehashed flag and end in verify_message, which succeeds
 * only when the message's signature and then the trusted comment's both hold.
 */
#include "update/minisign.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "util/files.h"
#include "util/text.h"

namespace ec {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr size_t kFileLimit = 64 * 1024;

bool sodium_ready() {
  // The static makes sodium_init run once, even when threads race here. It returns 1 when the
  // library was already set up, so only a negative result is a failure.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<std::vector<uint8_t>> from_base64(std::string_view text) {
  text = trim(text);
  // Four characters give three bytes, and the extra 3 leave room for an incomplete last group: 56
  // characters reserve 45 bytes for the 42 of a key.
  std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
  size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium may stop at a foreign character and still return 0, so the
  // comparison with the text's end is what refuses trailing junk. No characters are ignored, so a
  // line break inside the text fails too.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

// The lines of a small text file, without their line ends ("\n" or "\r\n").
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  // Blank lines at the end are gone by now, so a final line break does not upset the parsers'
  // exact counts; a blank line in between still counts.
  return lines;
}

// The array's size decides how many bytes are read, with no check of the source: callers must
// compare the decoded length first.
template <size_t N>
void copy_into(std::array<uint8_t, N>& out, const uint8_t* from) {
  std::memcpy(out.data(), from, N);
}

// Signed here are the 64 raw signature bytes followed directly by the comment's text. The message
// itself is not looked at, so this check only adds to the one in verify_message.
Status verify_global(const PublicKey& key, const Signature& sig) {
  std::vector<uint8_t> covered(sig.signature.begin(), sig.signature.end());
  covered.insert(covered.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), covered.data(), covered.size(),
                                  key.key.data()) != 0)
    return fail("the update's signature does not verify: its trusted comment was changed");
  return {};
}

// Neither signature covers the id, so a match proves nothing yet; it lets a wrong key be reported
// as such instead of as a changed package.
Status check_key_id(const PublicKey& key, const Signature& sig) {
  if (key.id != sig.id)
    return fail(fmt::format("the update is signed with another key ({}, not the launcher's {})",
                            key_id_text(sig.id), key_id_text(key.id)));
  return {};
}

Status verify_message(const PublicKey& key, const Signature& sig, const uint8_t* message,
                      size_t size) {
  if (crypto_sign_verify_detached(sig.signature.data(), message, size, key.key.data()) != 0)
    return fail("the update's signature does not verify: the package is not the one signed");
  return verify_global(key, sig);
}

constexpr const char* kNotKey = "the updater's key is not a minisign public key";
constexpr const char* kNotSignature = "the update's signature is not a minisign signature";

}  // namespace

std::string key_id_text(const KeyId& id) {
  uint64_t value = 0;
  // Going from the last byte to the first makes id[0] the lowest: 01 02 and six zero bytes give
  // 0x0201, printed as "201" without leading zeros.
  for (size_t i = id.size(); i-- > 0;) value = value << 8 | id[i];
  return fmt::format("{:X}", value);
}

Result<PublicKey> parse_public_key_file(std::string_view text) {
  if (!sodium_ready() || text.size() > kFileLimit) return fail(kNotKey);
  auto lines = lines_of(text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return fail(kNotKey);
  auto bytes = from_base64(lines[1]);
  // 42 is 2 + 8 + 32, which puts the id at offset 2 and the key at 10. A key is marked "Ed"
  // whichever form its signatures take.
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
    return fail(kNotKey);
  PublicKey key;
  copy_into(key.id, bytes->data() + 2);
  copy_into(key.key, bytes->data() + 10);
  return key;
}

Result<PublicKey> decode_public_key(std::string_view base64) {
  auto file = from_base64(base64);
  if (!file) return fail(kNotKey);
  return parse_public_key_file(
      std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

Result<Signature> parse_signature_file(std::string_view text) {
  if (!sodium_ready() || text.size() > kFileLimit) return fail(kNotSignature);
  auto lines = lines_of(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return fail(kNotSignature);
  auto bytes = from_base64(lines[1]);
  auto global = from_base64(lines[3]);
  // 74 is 2 + 8 + 64; the copies below rely on both lengths.
  if (!bytes || bytes->size() != 74 || !global || global->size() != 64) return fail(kNotSignature);
  Signature sig;
  if ((*bytes)[0] != 'E') return fail(kNotSignature);
  if ((*bytes)[1] == 'D')
    sig.prehashed = true;
  else if ((*bytes)[1] == 'd')
    sig.prehashed = false;
  else
    return fail(kNotSignature);
  copy_into(sig.id, bytes->data() + 2);
  copy_into(sig.signature, bytes->data() + 10);
  // Kept without its prefix but otherwise untrimmed, because verify_global needs the signed bytes
  // exactly.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_into(sig.global_signature, global->data());
  return sig;
}

Result<Signature> decode_signature(std::string_view base64) {
  auto file = from_base64(base64);
  if (!file) return fail(kNotSignature);
  return parse_signature_file(
      std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

Status verify_bytes(const PublicKey& key, const Signature& sig, std::string_view message) {
  if (!sodium_ready()) return fail("libsodium cannot start");
  EC_TRY(check_key_id(key, sig));
  const auto* data = reinterpret_cast<const uint8_t*>(message.data());
  if (!sig.prehashed) return verify_message(key, sig, data, message.size());
  std::array<uint8_t, crypto_generichash_BYTES_MAX> hash{};
  // Unkeyed and at the full 64 bytes: BLAKE2b mixes the output length into its state, so another
  // length would give an unrelated hash.
  crypto_generichash(hash.data(), hash.size(), data, message.size(), nullptr, 0);
  return verify_message(key, sig, hash.data(), hash.size());
}

namespace {

// Hashes in 1 MiB pieces, so memory use does not grow with the file. Reading starts at the
// descriptor's current offset, which must therefore be 0.
Result<std::array<uint8_t, crypto_generichash_BYTES_MAX>> blake2b_of(int fd, const fs::path& file) {
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<uint8_t> buffer(1 << 20);
  while (true) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(path_error(file, errno));
    if (n == 0) break;
    crypto_generichash_update(&state, buffer.data(), static_cast<size_t>(n));
  }
  std::array<uint8_t, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash_final(&state, hash.data(), hash.size());
  return hash;
}

Status verify_mapped(const PublicKey& key, const Signature& sig, int fd, const fs::path& file) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(path_error(file, errno));
  const auto size = static_cast<size_t>(st.st_size);
  // mmap refuses a length of 0, so an empty file is checked as a zero-length message with a valid
  // pointer.
  if (size == 0) {
    static const uint8_t nothing = 0;
    return verify_message(key, sig, &nothing, 0);
  }
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) return fail(path_error(file, errno));
  // The result is held until the mapping is released, so a failed check unmaps as well.
  auto verified = verify_message(key, sig, static_cast<const uint8_t*>(map), size);
  ::munmap(map, size);
  return verified;
}

}  // namespace

Status verify_file(const PublicKey& key, const Signature& sig, const fs::path& file) {
  if (!sodium_ready()) return fail("libsodium cannot start");
  EC_TRY(check_key_id(key, sig));
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(path_error(file, errno));
  if (!sig.prehashed) return verify_mapped(key, sig, fd.get(), file);
  auto hash = blake2b_of(fd.get(), file);
  if (!hash) return fail(hash.error());
  return verify_message(key, sig, hash->data(), hash->size());
}

}  // namespace ec
