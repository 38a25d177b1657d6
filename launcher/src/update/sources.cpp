#include "update/sources.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>
#include <sstream>

#include "util/text.h"

namespace ec {
namespace fs = std::filesystem;
namespace {

// A local git call (status, log, rev-list) answers in far less; this only bounds a stuck one.
constexpr std::chrono::seconds kLocalLimit{30};
// git's own limit for a transfer that has stalled: under 1000 bytes a second for 20 seconds.
constexpr const char* kLowSpeedLimit = "1000";
constexpr const char* kLowSpeedTime = "20";

template <class T>
T number_or_zero(std::string_view text) {
  T value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

uint32_t line_count(const std::string& text) {
  if (text.empty()) return 0;
  uint32_t lines = 1;
  for (char c : text) lines += c == '\n';
  return lines;
}

// What went wrong: the first line of git's standard error that is no warning or hint. git ends
// many failures with advice ("...and the repository exists."), after the line that names the
// cause (its own "fatal: ..." or ssh's "ssh: connect to host ...").
std::string failure_line(std::string_view text) {
  std::string_view last;
  while (!text.empty()) {
    size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    text.remove_prefix(feed == std::string_view::npos ? text.size() : feed + 1);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (!line.starts_with("warning:") && !line.starts_with("hint:")) return s(line);
    last = line;
  }
  return s(last);
}

// No prompt of any kind: not on a terminal, not through an askpass program (an empty
// GIT_ASKPASS makes git skip core.askPass and SSH_ASKPASS as well), ssh in batch mode with a
// ten-second connect limit, and a stalled HTTP transfer ended by git itself (the variables win
// over any configuration).
ChildCommand fetch_command(const fs::path& folder, const std::string& remote) {
  return {{"git", "-C", folder.string(), "fetch", "--quiet", remote},
          std::nullopt,
          {{"GIT_TERMINAL_PROMPT", "0"},
           {"GIT_ASKPASS", ""},
           {"GIT_SSH_COMMAND", "ssh -o BatchMode=yes -o ConnectTimeout=10"},
           {"GIT_HTTP_LOW_SPEED_LIMIT", kLowSpeedLimit},
           {"GIT_HTTP_LOW_SPEED_TIME", kLowSpeedTime}}};
}

void fetch_remote(const fs::path& folder, Sources& out, const GitRun& run) {
  std::string remote = out.upstream.substr(0, out.upstream.find('/'));
  auto ran = run_captured(fetch_command(folder, remote),
                          RunLimits{.deadline = run.fetch_limit, .groups = run.children});
  if (!ran) {
    out.error = "git: " + ran.error();
  } else if (ran->timed_out) {
    out.error =
        fmt::format("the sources' remote did not answer within {} s", run.fetch_limit.count());
  } else if (ran->status == 0) {
    out.fetched = true;
  } else {
    std::string line = failure_line(ran->err);
    out.error = line.empty() ? "git fetch failed" : line;
  }
}

void count_ahead_behind(const fs::path& folder, Sources& out, const GitRun& run) {
  auto counts = git(folder, {"rev-list", "--left-right", "--count", "HEAD...@{u}"}, run);
  if (!counts) return;
  std::istringstream words(*counts);
  std::string ahead, behind;
  words >> ahead >> behind;
  out.ahead = number_or_zero<uint32_t>(ahead);
  out.behind = number_or_zero<uint32_t>(behind);
}

}  // namespace

Value sources_json(const Sources& src) {
  Value json;
  json["git"] = src.git;
  json["branch"] = src.branch;
  json["commit"] = src.commit;
  json["subject"] = src.subject;
  json["commitTime"] = src.commit_time;
  json["upstream"] = src.upstream;
  json["behind"] = src.behind;
  json["ahead"] = src.ahead;
  json["dirty"] = src.dirty;
  json["sourcesTime"] = src.sources_time;
  json["fetched"] = src.fetched;
  json["error"] = or_null(src.error);
  return json;
}

std::chrono::seconds fetch_deadline() {
#ifdef EC_TEST_HOOKS
  if (const char* secs = std::getenv("EC_SOURCES_FETCH_TIMEOUT")) {
    char* end = nullptr;
    long value = std::strtol(secs, &end, 10);
    if (*secs && *end == '\0' && value > 0) return std::chrono::seconds(value);
  }
#endif
  return std::chrono::seconds(60);
}

std::optional<std::string> git(const fs::path& folder, const std::vector<std::string>& args,
                               const GitRun& run) {
  ChildCommand command{
      {"git", "-C", folder.string()}, std::nullopt, {{"GIT_TERMINAL_PROMPT", "0"}}};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  auto ran = run_captured(command, RunLimits{.deadline = kLocalLimit, .groups = run.children});
  if (!ran || ran->status != 0 || ran->timed_out) return std::nullopt;
  return std::string(trim(s(ran->out)));
}

Sources sources(const fs::path& folder, bool fetch, const GitRun& run) {
  Sources out;
  if (git(folder, {"rev-parse", "--is-inside-work-tree"}, run) != "true") return out;
  out.git = true;
  auto text = [&](std::vector<std::string> args) { return git(folder, args, run).value_or(""); };
  auto time = [&](std::vector<std::string> args) {
    return number_or_zero<uint64_t>(git(folder, args, run).value_or(""));
  };
  out.branch = text({"rev-parse", "--abbrev-ref", "HEAD"});
  out.commit = text({"rev-parse", "--short", "HEAD"});
  out.subject = text({"log", "-1", "--format=%s"});
  out.commit_time = time({"log", "-1", "--format=%ct"});
  out.sources_time = time({"log", "-1", "--format=%ct", "--", "port", "patches", "tools"});
  out.dirty = line_count(text({"status", "--porcelain", "--untracked-files=no"}));
  out.upstream = text({"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"});
  if (out.upstream.empty()) return out;
  if (fetch) fetch_remote(folder, out, run);
  count_ahead_behind(folder, out, run);
  return out;
}

bool rebuild_needed(std::optional<uint64_t> built_at, uint64_t sources_time) {
  return built_at && *built_at != 0 && *built_at < sources_time;
}

Value update_info_json(const UpdateInfo& info) {
  Value json;
  json["sources"] = sources_json(info.sources);
  json["rebuildNeeded"] = info.rebuild_needed;
  json["builtAt"] = or_null(info.built_at);
  json["app"] = info.app;
  return json;
}

}  // namespace ec
