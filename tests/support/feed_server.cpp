/*
 * Runs a python3 HTTP and HTTPS server as a child process and steers it through files in one
 * directory. The C++ side rewrites routes.json, the script rereads it on each request, so a new
 * route needs no restart, and the script's request log comes back through requests(). The
 * certificate must exist before the script is spawned, since it loads the certificate at start,
 * ahead of printing its two ports. The remaining functions make keys, signatures, archives and
 * manifests for such a feed, mostly by running command-line tools whose failure becomes an
 * exception.
 */
#include "support/feed_server.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/temp_dir.h"
#include "util/child.h"

namespace ec::test {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Binding to port 0 lets the system pick free ports, which the script prints as "HTTP HTTPS" on
// one line. Unreadable routes count as none, so each path then answers 404. The stall budget spans
// chunks: with body "abcd", fill 100 and stall_after 10, the first chunk leaves a budget of 6,
// then 6 bytes of the next one go out and the handler sleeps with the connection open.
constexpr const char* kServerScript = R"PY(
import http.server, json, os, ssl, sys, threading, time

STATE = sys.argv[1]
LOCK = threading.Lock()
sys.stderr = open(os.path.join(STATE, "server.err"), "a")


def routes():
    try:
        with open(os.path.join(STATE, "routes.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self):
        line = json.dumps({"scheme": self.server.scheme, "path": self.path,
                           "agent": self.headers.get("User-Agent", ""),
                           "accept": self.headers.get("Accept", "")})
        with LOCK, open(os.path.join(STATE, "requests.jsonl"), "a") as f:
            f.write(line + "\n")

    def do_GET(self):
        self.record()
        r = routes().get(self.path)
        if r is None:
            r = {"status": 404, "body": "Not Found", "type": "text/plain"}
        body = r.get("body", "").encode()
        path = r.get("file")
        size = os.path.getsize(path) if path else r.get("fill") or len(body)
        self.send_response(r.get("status", 200))
        self.send_header("Content-Type", r.get("type", "application/json"))
        self.send_header("Content-Length", str(r.get("length", size)))
        self.send_header("Connection", "close")
        self.end_headers()
        budget = r.get("stall_after")
        try:
            for chunk in self.chunks(body, path, size):
                if budget is not None and len(chunk) >= budget:
                    self.wfile.write(chunk[:budget])
                    self.wfile.flush()
                    time.sleep(3600)
                if budget is not None:
                    budget -= len(chunk)
                self.wfile.write(chunk)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass
        self.close_connection = True

    def chunks(self, body, path, size):
        if path:
            with open(path, "rb") as f:
                while True:
                    chunk = f.read(1 << 20)
                    if not chunk:
                        return
                    yield chunk
        if len(body) >= size:
            yield body
            return
        yield body
        left = size - len(body)
        block = b"a" * (1 << 16)
        while left > 0:
            yield block[:left]
            left -= len(block)


def serve(scheme, context):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.scheme = scheme
    if context:
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(os.path.join(STATE, "cert.pem"), os.path.join(STATE, "key.pem"))
print(serve("http", None), serve("https", context), flush=True)
threading.Event().wait()
)PY";

// Returns the tool's standard output; a tool that cannot be run or exits with a nonzero status
// throws, with its error output in the message.
std::string run_checked(const Argv& argv, const std::optional<fs::path>& cwd = std::nullopt) {
  auto ran = run_captured(ChildCommand{argv, cwd, {}});
  if (!ran || ran->status != 0)
    throw std::runtime_error(argv[0] + " failed: " + (ran ? ran->err : ran.error()));
  return ran->out;
}

// The first line of the child's output, waiting at most 20 s.
std::string first_line(int fd) {
  std::string line;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polling in 100 ms slices lets the loop recheck the deadline while the child stays silent.
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[256];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // End of output, as when the script dies at startup, ends the wait early; the caller then
    // finds no ports in the text.
    if (n <= 0) break;
    line.append(buffer, static_cast<size_t>(n));
  }
  return line;
}

}  // namespace

FeedServer::FeedServer(const fs::path& dir) : dir_(dir) {
  fs::create_directories(dir_);
  // The address is in subjectAltName because clients connect by IP and check it there; -nodes
  // leaves the key unencrypted, so the script can load it without a passphrase.
  run_checked({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
               "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", (dir_ / "key.pem").string(),
               "-out", (dir_ / "cert.pem").string(), "-days", "2", "-subj", "/CN=127.0.0.1",
               "-addext", "subjectAltName=IP:127.0.0.1"});
  write_text(dir_ / "server.py", kServerScript);
  write_routes();
  auto child = spawn_child(
      ChildCommand{{"python3", (dir_ / "server.py").string(), dir_.string()}, std::nullopt, {}});
  if (!child) throw std::runtime_error("python3: " + child.error());
  // The descriptor is ours to close once the ports are read; the script prints nothing after that
  // line.
  int out = child->take_stdout();
  std::istringstream ports(first_line(out));
  ::close(out);
  pid_ = child->pid();
  // Missing or malformed text leaves a port at 0, which the next check takes as a failed start.
  ports >> http_port_ >> https_port_;
  // The child is reaped by Child's own waiter when it ends.
  if (!http_port_ || !https_port_) {
    // The destructor does not run for an object whose constructor throws, so the child has to be
    // stopped here.
    stop_group(pid_, std::chrono::seconds(1));
    throw std::runtime_error("the feed server did not start");
  }
}

FeedServer::~FeedServer() { stop_group(pid_, std::chrono::seconds(2)); }

std::string FeedServer::http_base() const {
  return "http://127.0.0.1:" + std::to_string(http_port_) + "/";
}

std::string FeedServer::https_base() const {
  return "https://127.0.0.1:" + std::to_string(https_port_) + "/";
}

// Optional settings are written only when present, so the script's own defaults apply otherwise:
// without "length", for example, Content-Length is the real size. A second call for the same path
// replaces the whole entry.
void FeedServer::route(const std::string& path, const FeedRoute& r) {
  json entry = {{"status", r.status}, {"body", r.body}, {"type", r.type}};
  if (r.file) entry["file"] = r.file->string();
  if (r.fill) entry["fill"] = *r.fill;
  if (r.length) entry["length"] = *r.length;
  if (r.stall_after) entry["stall_after"] = *r.stall_after;
  routes_[path] = entry;
  write_routes();
}

void FeedServer::clear_routes() {
  routes_ = json::object();
  write_routes();
}

// The rename swaps the finished file in at once. Writing routes.json in place could let a request
// read half of it, which the script would treat as no routes at all.
void FeedServer::write_routes() const {
  write_text(dir_ / "routes.json.tmp", routes_.dump());
  fs::rename(dir_ / "routes.json.tmp", dir_ / "routes.json");
}

// The script closes the log before it starts its reply, so a request whose answer has arrived is
// already listed. Before the first request there is no log file and the result is empty.
std::vector<json> FeedServer::requests() const {
  std::vector<json> out;
  std::ifstream in(dir_ / "requests.jsonl");
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(json::parse(line));
  return out;
}

std::string SigningKey::public_base64() const { return base64(read_text(public_file)); }

SigningKey make_signing_key(const fs::path& dir) {
  fs::create_directories(dir);
  SigningKey key{dir / "minisign.pub", dir / "minisign.key"};
  // -W makes the key without a password, so nothing prompts here or when signing, and -f
  // overwrites an earlier pair.
  run_checked({"minisign", "-G", "-f", "-W", "-p", key.public_file.string(), "-s",
               key.secret_file.string()});
  return key;
}

std::string sign_file(const SigningKey& key, const fs::path& file, bool legacy,
                      const std::string& trusted_comment) {
  // The suffix goes after the full name: "app.tar.gz" gives "app.tar.gz.minisig".
  fs::path sig = file.string() + ".minisig";
  Argv argv{"minisign", "-S",          "-s", key.secret_file.string(),
            "-m",       file.string(), "-x", sig.string()};
  if (legacy) argv.push_back("-l");
  if (!trusted_comment.empty()) {
    argv.push_back("-t");
    argv.push_back(trusted_comment);
  }
  run_checked(argv);
  return base64(read_text(sig));
}

std::string base64(const std::string& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Going through uint8_t first keeps bytes from 0x80 up from being sign-extended into the higher
  // bits.
  auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[k])); };
  for (; i + 2 < bytes.size(); i += 3) {
    // Three bytes become four 6-bit indexes: "Man" is 0x4D616E, which splits into 19, 22, 5, 46
    // and gives "TWFu".
    uint32_t n = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(n >> shift) & 63];
  }
  // One or two bytes may remain, and padding fills the group to four characters: "M" gives "TQ==",
  // "Ma" gives "TWE=". Empty input skips both steps and gives an empty string.
  if (size_t left = bytes.size() - i) {
    uint32_t n = byte(i) << 16 | (left == 2 ? byte(i + 1) << 8 : 0);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += left == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// The members reach python through a JSON file beside the archive. Their kind travels as a number
// that indexes the script's `kinds` list, so the order of TarMember::Kind and of that list must
// stay the same. Names and data must be valid UTF-8, or dump() throws.
void make_tar_gz(const fs::path& out, const std::vector<TarMember>& members) {
  json list = json::array();
  for (const auto& m : members)
    list.push_back({{"name", m.name},
                    {"kind", static_cast<int>(m.kind)},
                    {"data", m.data},
                    {"target", m.target},
                    {"mode", m.mode}});
  const fs::path spec = out.string() + ".members.json";
  write_text(spec, list.dump());
  run_checked({"python3", "-c", R"PY(
import io, json, sys, tarfile
members = json.load(open(sys.argv[2]))
kinds = [tarfile.REGTYPE, tarfile.DIRTYPE, tarfile.SYMTYPE, tarfile.LNKTYPE]
with tarfile.open(sys.argv[1], "w:gz", format=tarfile.PAX_FORMAT) as tar:
    for m in members:
        info = tarfile.TarInfo(m["name"])
        info.type = kinds[m["kind"]]
        info.mode = m["mode"]
        info.mtime = 1700000000
        data = m["data"].encode()
        if info.type == tarfile.REGTYPE:
            info.size = len(data)
        else:
            info.linkname = m["target"]
        tar.addfile(info, io.BytesIO(data) if info.type == tarfile.REGTYPE else None)
)PY",
               out.string(), spec.string()});
  // Reached only on success; when python fails, the exception leaves the member list on disk.
  fs::remove(spec);
}

// Changing to the parent first makes the archive's paths start at the folder's own name. The path
// must not end in a slash, as filename() would then be empty.
void pack_folder(const fs::path& out, const fs::path& folder) {
  run_checked({"tar", "-czf", out.string(), "-C", folder.parent_path().string(),
               folder.filename().string()});
}

std::string manifest_json(const std::string& version, const std::string& url,
                          const std::string& signature, const std::string& notes) {
  // Building the manifest as JSON, not as text, escapes quotes and line breaks in the notes.
  json manifest = {{"version", version},
                   {"notes", notes},
                   {"pub_date", "2025-01-02T03:04:05Z"},
                   {"platforms", {{"darwin-aarch64", {{"url", url}, {"signature", signature}}}}}};
  return manifest.dump();
}

}  // namespace ec::test
