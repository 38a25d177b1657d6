#pragma once
// minisign public keys and signatures (Ed25519 through libsodium), as the release feed carries
// them: the base64 text of the whole key file and of the whole ".minisig" file.
//
//   key file:        "untrusted comment: ..." / base64("Ed" | key id (8) | public key (32))
//   signature file:  "untrusted comment: ..." / base64(algorithm | key id (8) | signature (64))
//                    "trusted comment: ..."   / base64(signature over signature | comment)
//
// The algorithm "ED" signs the BLAKE2b-512 hash of the file (minisign's default), "Ed" the file
// itself (the legacy form). The trusted comment is covered by the second signature.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace ec {

using KeyId = std::array<uint8_t, 8>;

struct PublicKey {
  KeyId id{};
  std::array<uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = true;
  KeyId id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};
};

// The key id as minisign prints it: the little-endian number in upper-case hexadecimal.
std::string key_id_text(const KeyId& id);

// Parsing the files themselves, and their base64 forms.
Result<PublicKey> parse_public_key_file(std::string_view text);
Result<PublicKey> decode_public_key(std::string_view base64);
Result<Signature> parse_signature_file(std::string_view text);
Result<Signature> decode_signature(std::string_view base64);

// Verifies the signature of a message held in memory.
Status verify_bytes(const PublicKey& key, const Signature& signature, std::string_view message);

// Verifies the signature of a file: streamed through BLAKE2b for the prehashed form, mapped
// into memory for the legacy one.
Status verify_file(const PublicKey& key, const Signature& signature,
                   const std::filesystem::path& file);

}  // namespace ec
