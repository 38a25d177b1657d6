// Whole-process peer of `curl -o` + `minisign -V` + `tar -xzf` for bench/update/run.sh: the
// launcher's updater downloads a package over HTTPS, verifies its signature, unpacks it beside a
// bundle and swaps it in.
//   bench_update URL MINISIG PUBKEY CA BUNDLE
// MINISIG and PUBKEY are minisign's own files; CA is the certificate the server presents.
#include <cstdio>
#include <string>
#include <vector>

#include "update/install.h"
#include "update/minisign.h"
#include "util/files.h"

namespace {

int failed(const std::string& error) {
  std::fprintf(stderr, "%s\n", error.c_str());
  return 1;
}

std::string base64(const std::string& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[k])); };
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t n = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(n >> shift) & 63];
  }
  if (size_t left = bytes.size() - i) {
    uint32_t n = at(i) << 16 | (left == 2 ? at(i + 1) << 8 : 0);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += left == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() != 5) {
    std::fprintf(stderr, "usage: bench_update URL MINISIG PUBKEY CA BUNDLE\n");
    return 2;
  }
  auto minisig = ec::read_file(args[1]);
  auto pubkey = ec::read_file(args[2]);
  if (!minisig) return failed(minisig.error());
  if (!pubkey) return failed(pubkey.error());
  auto key = ec::parse_public_key_file(*pubkey);
  if (!key) return failed(key.error());
  const ec::Release release{"bench", args[0], base64(*minisig)};
  const ec::TransferOptions options{std::chrono::seconds(300), args[3], true};
  uint64_t events = 0;
  auto installed =
      ec::install_release(release, *key, args[4], "Contents/MacOS/launcher", options,
                          [&](uint64_t, std::optional<uint64_t>, const char*) { ++events; });
  if (!installed) return failed(installed.error());
  std::printf("installed, %llu progress events\n", static_cast<unsigned long long>(events));
  return 0;
}
