#pragma once
// A release feed on loopback for tests: one python3 process serving plain HTTP and HTTPS (its
// certificate made with openssl for 127.0.0.1 when the server starts, trusted by nothing but
// what the test points at it), with answers a test sets per path: a status, a body or a file,
// a body generated on the fly, a short body under a longer Content-Length, a stall.
// Every request is logged (scheme, path, User-Agent, Accept).

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ec::test {

// The two addresses of the release feed's manifest: the fixed "updater" release and the
// hosting's alias of the newest release.
inline const std::string kFixedManifestPath = "/releases/download/updater/latest.json";
inline const std::string kLatestManifestPath = "/releases/latest/download/latest.json";

struct FeedRoute {
  int status = 200;
  std::string body;                           // sent when no file and no fill is given
  std::optional<std::filesystem::path> file;  // the body from a file
  std::optional<uint64_t> fill;               // `body`, then "a" up to this many bytes in all
  std::optional<uint64_t> length;             // the Content-Length claimed (default: the real one)
  std::optional<uint64_t> stall_after;        // bytes sent before the server stops sending
  std::string type = "application/json";
};

// A route answering this status and body.
inline FeedRoute answer(int status, std::string body, std::string type = "application/json") {
  FeedRoute route;
  route.status = status;
  route.body = std::move(body);
  route.type = std::move(type);
  return route;
}

class FeedServer {
 public:
  // Starts the server with its state (routes, log, certificate) in `dir`.
  explicit FeedServer(const std::filesystem::path& dir);
  ~FeedServer();
  FeedServer(const FeedServer&) = delete;
  FeedServer& operator=(const FeedServer&) = delete;

  // "http://127.0.0.1:PORT/" and "https://127.0.0.1:PORT/".
  std::string http_base() const;
  std::string https_base() const;
  // The server's certificate, for EC_UPDATE_CA (and curl --cacert).
  std::filesystem::path ca_file() const { return dir_ / "cert.pem"; }

  // From now on `path` (the request target, "/x/latest.json") answers so.
  void route(const std::string& path, const FeedRoute& route);
  // Every path answers 404 again.
  void clear_routes();
  // The requests so far, oldest first: {"scheme", "path", "agent", "accept"}.
  std::vector<nlohmann::json> requests() const;

 private:
  void write_routes() const;
  std::filesystem::path dir_;
  nlohmann::json routes_ = nlohmann::json::object();
  pid_t pid_ = -1;
  int http_port_ = 0;
  int https_port_ = 0;
};

// A minisign key pair made by the real minisign tool (no password).
struct SigningKey {
  std::filesystem::path public_file;
  std::filesystem::path secret_file;
  // The form the launcher takes: base64 of the whole public-key file.
  std::string public_base64() const;
};

SigningKey make_signing_key(const std::filesystem::path& dir);

// Signs the file with minisign (prehashed unless `legacy`) and returns the base64 of the whole
// .minisig file, as a manifest carries it; the .minisig file is left beside the file.
std::string sign_file(const SigningKey& key, const std::filesystem::path& file, bool legacy = false,
                      const std::string& trusted_comment = "");

// Base64 of bytes (the standard alphabet, padded).
std::string base64(const std::string& bytes);

// One member of a test package.
struct TarMember {
  enum Kind { File, Dir, Symlink, Hardlink };
  std::string name;
  Kind kind = File;
  std::string data;    // for File
  std::string target;  // for Symlink and Hardlink
  int mode = 0644;
};

inline TarMember file_member(std::string name, std::string data, int mode = 0644) {
  return {std::move(name), TarMember::File, std::move(data), "", mode};
}
inline TarMember dir_member(std::string name) {
  return {std::move(name), TarMember::Dir, "", "", 0755};
}
inline TarMember link_member(std::string name, std::string target, bool hard = false) {
  return {std::move(name), hard ? TarMember::Hardlink : TarMember::Symlink, "", std::move(target),
          0777};
}

// Writes a gzip-compressed tar with exactly these members (python3's tarfile, so names such as
// "../x" go in as written).
void make_tar_gz(const std::filesystem::path& out, const std::vector<TarMember>& members);

// Packs a folder as the feed carries a bundle: tar -czf out -C folder's parent folder's name.
void pack_folder(const std::filesystem::path& out, const std::filesystem::path& folder);

// A manifest with one darwin-aarch64 entry.
std::string manifest_json(const std::string& version, const std::string& url,
                          const std::string& signature, const std::string& notes = "");

}  // namespace ec::test
