#include "update/sources.h"

#include <charconv>
#include <sstream>

#include "util/child.h"
#include "util/text.h"

namespace ec {
namespace fs = std::filesystem;
namespace {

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

void fetch_remote(const fs::path& folder, Sources& out) {
  std::string remote = out.upstream.substr(0, out.upstream.find('/'));
  ChildCommand command{{"git", "-C", folder.string(), "fetch", "--quiet", remote},
                       std::nullopt,
                       {{"GIT_TERMINAL_PROMPT", "0"},
                        {"GIT_SSH_COMMAND", "ssh -o BatchMode=yes -o ConnectTimeout=10"}}};
  auto ran = run_captured(command);
  if (!ran) {
    out.error = "git: " + ran.error();
  } else if (ran->status == 0) {
    out.fetched = true;
  } else {
    std::string line = failure_line(ran->err);
    out.error = line.empty() ? "git fetch failed" : line;
  }
}

void count_ahead_behind(const fs::path& folder, Sources& out) {
  auto counts = git(folder, {"rev-list", "--left-right", "--count", "HEAD...@{u}"});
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

std::optional<std::string> git(const fs::path& folder, const std::vector<std::string>& args) {
  ChildCommand command{
      {"git", "-C", folder.string()}, std::nullopt, {{"GIT_TERMINAL_PROMPT", "0"}}};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  auto ran = run_captured(command);
  if (!ran || ran->status != 0) return std::nullopt;
  return std::string(trim(s(ran->out)));
}

Sources sources(const fs::path& folder, bool fetch) {
  Sources out;
  if (git(folder, {"rev-parse", "--is-inside-work-tree"}) != "true") return out;
  out.git = true;
  auto text = [&](std::vector<std::string> args) { return git(folder, args).value_or(""); };
  auto time = [&](std::vector<std::string> args) {
    return number_or_zero<uint64_t>(git(folder, args).value_or(""));
  };
  out.branch = text({"rev-parse", "--abbrev-ref", "HEAD"});
  out.commit = text({"rev-parse", "--short", "HEAD"});
  out.subject = text({"log", "-1", "--format=%s"});
  out.commit_time = time({"log", "-1", "--format=%ct"});
  out.sources_time = time({"log", "-1", "--format=%ct", "--", "port", "patches", "tools"});
  out.dirty = line_count(text({"status", "--porcelain", "--untracked-files=no"}));
  out.upstream = text({"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"});
  if (out.upstream.empty()) return out;
  if (fetch) fetch_remote(folder, out);
  count_ahead_behind(folder, out);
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
