/*
 * Sends HTTP requests through libcurl, either keeping a small body in memory or streaming a body
 * to an open descriptor. Both paths build a handle in make_easy, attach their own write callback
 * and a state struct on the stack, and run the transfer synchronously. The callback records in
 * that struct why it stopped, and the caller reads this before curl's own result code, which says
 * only that writing failed. ProgressGate is separate: it thins out progress reports and keeps only
 * the time of the last one.
 */
#include "update/transfer.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "update/feed.h"
#include "util/files.h"

namespace ec {
namespace {

// Runs curl's process-wide setup once, even when several threads make their first request
// together; it has to precede the first curl_easy_init.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// A handle with the settings every request shares; `error` receives curl's message.
Result<Easy> make_easy(const std::string& url, const TransferOptions& options, char* error) {
  global_init();
  Easy easy(curl_easy_init());
  if (!easy) return fail("the updater cannot start libcurl");
  CURL* c = easy.get();
  const char* protocols = options.https_only ? "https" : "http,https";
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  // Keeps curl from using signals for its timeouts, which would disturb a process with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  // Redirects get the same list, so an https-only request cannot be led on to plain http.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(options.timeout.count()));
  curl_easy_setopt(c, CURLOPT_USERAGENT, "ember-crown-launcher");
  if (options.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file->c_str());
  return easy;
}

// The buffer stays empty when curl has no detail to give; the general text for the code is used
// then.
std::string curl_message(CURLcode code, const char* error) {
  return *error ? std::string(error) : std::string(curl_easy_strerror(code));
}

struct FetchState {
  std::string body;
  size_t limit = 0;
  bool oversized = false;
};

size_t fetch_write(char* data, size_t, size_t size, void* user) {
  auto* state = static_cast<FetchState*>(user);
  // Checked before appending, so the body never grows past the limit: with a limit of 10 and 8
  // bytes held, a chunk of 3 is refused whole. Returning 0 for a non-empty chunk makes curl abort.
  if (state->body.size() + size > state->limit) {
    state->oversized = true;
    return 0;
  }
  state->body.append(data, size);
  return size;
}

struct DownloadState {
  CURL* curl = nullptr;
  int fd = -1;
  uint64_t written = 0;
  int write_errno = 0;
  const ChunkFn* on_chunk = nullptr;
};

// Curl reports -1 when the server gave no length, which becomes nothing here rather than a huge
// unsigned number.
std::optional<uint64_t> announced_size(CURL* curl) {
  curl_off_t length = -1;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK ||
      length < 0)
    return std::nullopt;
  return static_cast<uint64_t>(length);
}

size_t download_write(char* data, size_t, size_t size, void* user) {
  auto* state = static_cast<DownloadState*>(user);
  size_t done = 0;
  // One write may take only part of the chunk, so the loop continues from `done` until all of it
  // is stored.
  while (done < size) {
    ssize_t n = ::write(state->fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno; EIO stands in so that download still sees a non-zero
      // error.
      state->write_errno = n < 0 ? errno : EIO;
      return 0;
    }
    done += static_cast<size_t>(n);
  }
  state->written += size;
  (*state->on_chunk)(state->written, announced_size(state->curl));
  return size;
}

}  // namespace

TransferOptions updater_transfer(bool https_only) {
  return {update_timeout(), update_ca_file(), https_only};
}

Result<HttpAnswer> fetch(const std::string& url, const TransferOptions& options, size_t limit) {
  // Declared before the handle so that it is destroyed after it: curl keeps the pointer for the
  // handle's whole life.
  char error[CURL_ERROR_SIZE] = {};
  auto easy = make_easy(url, options, error);
  if (!easy) return fail(easy.error());
  FetchState state;
  state.limit = limit;
  curl_easy_setopt(easy->get(), CURLOPT_WRITEFUNCTION, fetch_write);
  curl_easy_setopt(easy->get(), CURLOPT_WRITEDATA, &state);
  CURLcode code = curl_easy_perform(easy->get());
  if (state.oversized)
    return fail(fmt::format("{}: the answer is larger than {} bytes", url, limit));
  // Only transport errors fail here. An HTTP error such as 404 is returned as an answer, and the
  // caller must look at its status.
  if (code != CURLE_OK) return fail(fmt::format("{}: {}", url, curl_message(code, error)));
  HttpAnswer answer;
  curl_easy_getinfo(easy->get(), CURLINFO_RESPONSE_CODE, &answer.status);
  answer.body = std::move(state.body);
  return answer;
}

Result<uint64_t> download(const std::string& url, int fd, const TransferOptions& options,
                          const ChunkFn& on_chunk) {
  char error[CURL_ERROR_SIZE] = {};
  auto easy = make_easy(url, options, error);
  if (!easy) return fail(easy.error());
  DownloadState state{easy->get(), fd, 0, 0, &on_chunk};
  // Statuses from 400 up fail before their error page can be written into the file.
  curl_easy_setopt(easy->get(), CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(easy->get(), CURLOPT_WRITEFUNCTION, download_write);
  curl_easy_setopt(easy->get(), CURLOPT_WRITEDATA, &state);
  CURLcode code = curl_easy_perform(easy->get());
  if (state.write_errno) return fail("the update cannot be saved: " + os_error(state.write_errno));
  if (code != CURLE_OK)
    return fail(fmt::format("the download failed: {}", curl_message(code, error)));
  long status = 0;
  curl_easy_getinfo(easy->get(), CURLINFO_RESPONSE_CODE, &status);
  // Catches what the option above lets through, such as a 304.
  if (status < 200 || status > 299)
    return fail(fmt::format("the download failed: the server answered HTTP {}", status));
  auto total = announced_size(easy->get());
  if (total && *total != state.written)
    return fail(fmt::format("the download failed: {} of {} bytes arrived", state.written, *total));
  return state.written;
}

bool ProgressGate::pass(Clock::time_point now, uint64_t downloaded, std::optional<uint64_t> total) {
  // Skipped chunks leave `last_` alone: after a report at 0 ms, a chunk at 60 ms is dropped and
  // one at 100 ms passes.
  bool send =
      !last_ || now - *last_ >= std::chrono::milliseconds(100) || (total && downloaded >= *total);
  if (send) last_ = now;
  return send;
}

}  // namespace ec
