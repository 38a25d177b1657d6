// minisign keys and signatures made by the real minisign tool, verified with libsodium.

#include <gtest/gtest.h>

#include "support/expect.h"
#include "support/feed_server.h"
#include "support/temp_dir.h"
#include "update/minisign.h"
#include "util/child.h"

namespace ec {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::write_text;

// The .minisig file's text with its trusted comment line replaced.
std::string with_comment(const std::string& minisig, const std::string& comment) {
  // "untrusted comment: " also contains "trusted comment: ", so the search includes the preceding
  // newline to match only at a line's start; the + 1 then steps over that newline.
  size_t start = minisig.find("\ntrusted comment: ") + 1;
  size_t end = minisig.find('\n', start);
  // The tail starts at the old comment's newline, so the signature line after it is kept byte for
  // byte.
  return minisig.substr(0, start) + "trusted comment: " + comment + minisig.substr(end);
}

// False also when the tool could not be run, so a refusal means something only beside an
// acceptance by the same key.
bool minisign_accepts(const test::SigningKey& key, const fs::path& file, const fs::path& sig) {
  auto ran = run_captured(ChildCommand{{"minisign", "-V", "-q", "-p", key.public_file.string(),
                                        "-m", file.string(), "-x", sig.string()},
                                       std::nullopt,
                                       {}});
  return ran && ran->status == 0;
}

// GoogleTest builds a new fixture for each test, so keys and files are not shared. `t` must stay
// the first member: the others are initialised from it, in declaration order.
struct Signing : ::testing::Test {
  TempDir t;
  test::SigningKey key = test::make_signing_key(t / "key");
  test::SigningKey other = test::make_signing_key(t / "other");
  fs::path file = t / "package.tar.gz";
  void SetUp() override { write_text(file, std::string(100000, 'p') + "end"); }
  PublicKey public_key() {
    auto k = decode_public_key(key.public_base64());
    EXPECT_TRUE(k.has_value());
    return *k;
  }
};

TEST_F(Signing, KeyFromItsBase64Form) {
  // Padded base64 writes 4 characters for each started group of 3 bytes: a 113-byte key file would
  // give (113 + 2) / 3 * 4 = 152.
  const std::string b64 = key.public_base64();
  // The base64 of the whole public-key file, as minisign -G writes it (its comment names the key
  // id without leading zeros, so the file is not always the same length).
  EXPECT_EQ(b64.size(), (fs::file_size(key.public_file) + 2) / 3 * 4);
  auto k = decode_public_key(b64);
  ASSERT_OK(k);
  // The key id is the one minisign writes in the comment.
  EXPECT_NE(read_text(key.public_file).find("public key " + key_id_text(k->id) + "\n"),
            std::string::npos);
  // Surrounding whitespace must not matter.
  EXPECT_OK(decode_public_key(" " + b64 + "\n"));
}

TEST_F(Signing, BadKeysAreRefused) {
  const std::string text = read_text(key.public_file);
  const std::string second_line = text.substr(text.find('\n') + 1);
  // In order: empty, not base64, no key line, no comment line, a key of only 3 bytes, a line too
  // many, and a text whose first 3 bytes are gone. Dropping 4 characters keeps the base64 itself
  // valid, so that last case has to fail on the content.
  for (const std::string& bad :
       {std::string(""), std::string("not base64!"), test::base64("just one line\n"),
        test::base64(second_line), test::base64("untrusted comment: x\nAAAA\n"),
        test::base64(text + "third line\n"), test::base64(text).substr(4)}) {
    SCOPED_TRACE(bad);
    EXPECT_ERROR(decode_public_key(bad), "the updater's key is not a minisign public key");
  }
}

TEST_F(Signing, BothAlgorithmsVerify) {
  for (bool legacy : {false, true}) {
    auto sig = decode_signature(test::sign_file(key, file, legacy));
    ASSERT_OK(sig);
    EXPECT_EQ(sig->prehashed, !legacy);
    EXPECT_OK(verify_file(public_key(), *sig, file));
    EXPECT_OK(verify_bytes(public_key(), *sig, read_text(file)));
    // One byte more than was signed is enough for a refusal.
    EXPECT_ERROR(verify_bytes(public_key(), *sig, read_text(file) + "x"),
                 "the update's signature does not verify: the package is not the one signed");
  }
}

TEST_F(Signing, AnEmptyFileVerifies) {
  write_text(file, "");
  for (bool legacy : {false, true}) {
    auto sig = decode_signature(test::sign_file(key, file, legacy));
    ASSERT_OK(sig);
    EXPECT_OK(verify_file(public_key(), *sig, file));
  }
}

TEST_F(Signing, AlteredFileIsRefused) {
  auto sig = decode_signature(test::sign_file(key, file));
  ASSERT_OK(sig);
  // Must come after signing. Only one letter's case changes and the length stays 100003 bytes, so
  // a comparison of sizes would not notice.
  write_text(file, std::string(100000, 'p') + "End");
  EXPECT_ERROR(verify_file(public_key(), *sig, file),
               "the update's signature does not verify: the package is not the one signed");
}

TEST_F(Signing, ChangedTrustedCommentIsRefusedHereAndByMinisign) {
  // Called for the .minisig file it leaves beside the package, which is read below.
  test::sign_file(key, file, false, "timestamp:1700000000\tfile:package.tar.gz\thashed");
  const fs::path sig_path = file.string() + ".minisig";
  const std::string changed =
      with_comment(read_text(sig_path), "timestamp:1800000000\tfile:package.tar.gz\thashed");
  write_text(t / "changed.minisig", changed);
  ASSERT_FALSE(minisign_accepts(key, file, t / "changed.minisig"));
  ASSERT_TRUE(minisign_accepts(key, file, sig_path));
  // Decoding checks the form alone, so the changed comment is still read; the refusal comes from
  // verify_file. The package is untouched, hence the message blames the comment.
  auto sig = decode_signature(test::base64(changed));
  ASSERT_OK(sig);
  EXPECT_EQ(sig->trusted_comment, "timestamp:1800000000\tfile:package.tar.gz\thashed");
  EXPECT_ERROR(verify_file(public_key(), *sig, file),
               "the update's signature does not verify: its trusted comment was changed");
}

TEST_F(Signing, AnotherKeysSignatureIsRefused) {
  auto sig = decode_signature(test::sign_file(other, file));
  ASSERT_OK(sig);
  auto mine = public_key();
  auto theirs = decode_public_key(other.public_base64());
  ASSERT_OK(theirs);
  EXPECT_ERROR(verify_file(mine, *sig, file),
               "the update is signed with another key (" + key_id_text(theirs->id) +
                   ", not the launcher's " + key_id_text(mine.id) + ")");
  // Another key's signature relabelled with this key's id does not verify either.
  sig->id = mine.id;
  // With equal ids the refusal has to come from the signature check, and the package's signature
  // is reported before the trusted comment's.
  EXPECT_ERROR(verify_file(mine, *sig, file),
               "the update's signature does not verify: the package is not the one signed");
}

TEST_F(Signing, MalformedSignaturesAreRefused) {
  test::sign_file(key, file);
  const std::string text = read_text(file.string() + ".minisig");
  // Lines without their newlines; text after the last newline would be dropped.
  auto lines = [&] {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      out.push_back(text.substr(start, end - start));
    return out;
  }();
  ASSERT_EQ(lines.size(), 4u);
  // Ends each line with a newline, so joining all four lines unchanged gives back `text`.
  auto join = [](std::initializer_list<std::string> ls) {
    std::string out;
    for (const auto& l : ls) out += l + "\n";
    return out;
  };
  std::string other_alg = lines[1];
  // The second base64 character holds the last 2 bits of the first byte and the top 4 of the
  // second. X is 23, binary 010111: 01 still completes "E", while 0111 turns 0x44 or 0x64 into
  // 0x74.
  other_alg[1] = 'X';  // the algorithm's second byte becomes neither "D" nor "d"
  // The substr(4) cases remove 3 decoded bytes, leaving valid base64 of the wrong length.
  const std::string bad[] = {
      "",
      "%%%",
      test::base64("hello"),
      test::base64(join({lines[0], lines[1], lines[2]})),
      test::base64(join({lines[1], lines[0], lines[2], lines[3]})),
      test::base64(join({lines[0], lines[1], "comment: x", lines[3]})),
      test::base64(join({lines[0], lines[1].substr(4), lines[2], lines[3]})),
      test::base64(join({lines[0], lines[1], lines[2], lines[3].substr(4)})),
      test::base64(join({lines[0], other_alg, lines[2], lines[3]})),
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b);
    EXPECT_ERROR(decode_signature(b), "the update's signature is not a minisign signature");
  }
  // The unedited text decodes, so the refusals above are due to the edits.
  EXPECT_OK(decode_signature(test::base64(text)));
  EXPECT_OK(decode_signature("\n" + test::base64(text) + "  "));
}

}  // namespace
}  // namespace ec
