/*
 * Writes down the machine, the launcher, the disc and the command of a debug run as plain text.
 * system_info asks one program after another, mostly through command_line, which turns a failure
 * into an empty string, and its header helper drops lines with an empty value. The text is built
 * in memory, has the home folder hidden as the last step, and is then handed to replace_file by
 * write_system_info.
 */
#include "report/system_info.h"

#include <charconv>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/config.h"
#include "core/paths.h"
#include "report/home_text.h"
#include "report/replace_file.h"
#include "report/sessions.h"
#include "saves/psf.h"
#include "util/child.h"
#include "util/text.h"
#include "util/time.h"

namespace ec::report {
namespace fs = std::filesystem;

namespace {

#if defined(__APPLE__)
// This name and the one below are fixed when the launcher is compiled: they tell its build target,
// not what the running machine reports.
constexpr const char* kOs = "macos";
#elif defined(__linux__)
constexpr const char* kOs = "linux";
#else
constexpr const char* kOs = "unknown";
#endif

#if defined(__aarch64__)
constexpr const char* kArch = "aarch64";
#elif defined(__x86_64__)
constexpr const char* kArch = "x86_64";
#else
constexpr const char* kArch = "unknown";
#endif

// "{n} GB" of a byte count printed as an unsigned decimal number greater than 0; else empty.
std::string memory_text(std::string_view bytes) {
  if (bytes.starts_with('+')) bytes.remove_prefix(1);
  if (bytes.empty() || bytes[0] < '0' || bytes[0] > '9') return "";
  uint64_t value = 0;
  const auto [ptr, ec] = std::from_chars(bytes.data(), bytes.data() + bytes.size(), value);
  if (ec != std::errc() || ptr != bytes.data() + bytes.size() || value == 0) return "";
  // Whole units of 2^30 bytes, rounded down: 17179869184 gives "16 GB", and anything under one
  // unit gives "0 GB".
  return fmt::format("{} GB", value >> 30);
}

// The graphics adapters' models from system_profiler's JSON, joined by ", ".
std::string gpu_text(const Host& host) {
  const auto out =
      command_stdout({{host.system_profiler.native(), "SPDisplaysDataType", "-json"}, {}, {}});
  if (!out) return "";
  // With exceptions off, a parse error gives a discarded value, which is no object, so the next
  // test covers bad JSON too.
  const auto doc = nlohmann::json::parse(*out, nullptr, false);
  if (!doc.is_object()) return "";
  const auto list = doc.find("SPDisplaysDataType");
  if (list == doc.end() || !list->is_array()) return "";
  std::string joined;
  for (const auto& adapter : *list) {
    if (!adapter.is_object()) continue;
    const auto model = adapter.find("sppci_model");
    if (model == adapter.end() || !model->is_string()) continue;
    if (!joined.empty()) joined += ", ";
    joined += model->get<std::string>();
  }
  return joined;
}

std::string disc_text(const fs::path& disc_folder) {
  const auto values = read_sfo(disc_folder / "PS3_GAME" / "PARAM.SFO");
  auto value = [&](const char* key) -> std::string {
    if (!values) return "";
    const auto it = values->find(key);
    return it == values->end() ? "" : it->second;
  };
  // The two blanks stay even when there is no PARAM.SFO, so the value is never empty and the disc
  // line is printed regardless.
  return fmt::format("{} {} {}", value("TITLE_ID"), value("TITLE"), value("APP_VER"));
}

}  // namespace

std::string command_line(const std::string& program, const std::vector<std::string>& args) {
  ChildCommand command;
  command.argv.push_back(program);
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  const auto out = command_stdout(command);
  return out ? std::string(trim_white_space(*out)) : "";
}

std::string system_info(const Host& host, const SystemInputs& in) {
  std::string text;
  auto header = [&](std::string_view key, const std::string& value) {
    if (!value.empty()) text += fmt::format("{}: {}\n", key, value);
  };
  const std::string root = s(in.builds.root);
  header("report", utc_text(in.start));
  header("launcher", std::string(config::kVersion));
  header("os", fmt::format("{} {}", kOs, kArch));
  const std::string product = command_line("sw_vers", {"-productVersion"});
  const std::string build = command_line("sw_vers", {"-buildVersion"});
  // The brackets keep this value from being empty, so the line appears even when both probes gave
  // nothing.
  header("macos", fmt::format("{} ({})", product, build));
  header("model", command_line("sysctl", {"-n", "hw.model"}));
  header("cpu", command_line("sysctl", {"-n", "machdep.cpu.brand_string"}));
  header("memory", memory_text(command_line("sysctl", {"-n", "hw.memsize"})));
  header("gpu", gpu_text(host));
  header("disc", disc_text(in.disc_folder));
  header("port folder", root);
  header("built", utc_text(in.builds.builtAt));
  // Without a port folder git would describe whatever checkout the launcher runs in.
  if (!root.empty())
    header("commit", command_line("git", {"-C", root, "rev-parse", "--short", "HEAD"}));
  // From here on text is appended directly, so both headings appear even with no arguments or
  // variables.
  text += "\ncommand:\n  ";
  for (size_t i = 0; i < in.argv.size(); ++i) {
    if (i > 0) text += ' ';
    text += shell_quote(in.argv[i]);
  }
  text += "\n\nenvironment:\n";
  for (const auto& [name, value] : in.env)
    text += fmt::format("  {}={}\n", name, shell_quote(value));
  // One pass over the finished text covers probes, paths, arguments and variables alike; a line
  // appended after it would keep the full home path.
  return hide_home(text, s(home_dir()));
}

// The probes run to their end before the file is touched, so an earlier system.txt stays readable
// meanwhile.
void write_system_info(const fs::path& folder, const Host& host, const SystemInputs& inputs) {
  (void)replace_file(folder / kSystemInfo, system_info(host, inputs));
}

}  // namespace ec::report
