/*
 * Probes the Mac for what building and playing the port needs, turns the findings into a report,
 * and starts the installs that can fill the gaps. gather_prereq_facts does the probing and fills a
 * PrereqFacts; prereqs_from derives the rows and flags from that record alone, so its result
 * depends on nothing but its argument; prereqs_json shapes it for the page. install_deps probes
 * again rather than relying on an earlier report, then records its child in setup_pid.
 * cancel_setup works through that same slot.
 */
#include "setup/prereqs.h"
#include "util/files.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "setup/sinks.h"
#include "core/app.h"
#include "core/paths.h"
#include "core/settings.h"
#include "disc/images.h"
#include "util/process.h"
#include "util/text.h"

namespace ec {
namespace fs = std::filesystem;

namespace {

// All four parameters are strings, so a swapped pair still compiles. The key comes before the
// message here, the reverse of their order in CheckItem.
CheckItem row(std::string level, std::string name, std::string key, std::string message) {
  CheckItem item;
  item.level = std::move(level);
  item.name = std::move(name);
  item.key = std::move(key);
  item.message = std::move(message);
  return item;
}

// A plain "ok" row that shows a path as its message.
CheckItem path_row(std::string name, const fs::path& path) {
  CheckItem item = row("ok", std::move(name), "", s(path));
  item.path = s(path);
  return item;
}

CheckItem clt_row(bool clt) {
  if (clt) return row("ok", "xcode-clt", "cltOk", "installed");
  return row("fail", "xcode-clt", "cltMissing",
             "not installed (Apple's installer: the compiler and git)");
}

// Without brew the row fails, whatever the missing list holds. Missing packages only warn, so they
// leave the report's ok true while its deps is false.
CheckItem brew_row(const PrereqFacts& f) {
  if (!f.brew)
    return row("fail", "brew", "brewMissing",
               "Homebrew is not installed (brew.sh): the build tools come from it");
  if (!f.missing.empty()) {
    std::string names = join(f.missing, " ");
    CheckItem item = row("warn", "deps", "depsMissing",
                         fmt::format("missing: {} (Install the build tools)", names));
    item.vars = {{"missing", names}};
    return item;
  }
  CheckItem item = row("ok", "deps", "depsBrew", "Homebrew's");
  item.path = s(f.brew_prefix);
  return item;
}

// The level depends on whether the decrypted EBOOT exists: with it the disc is needed only to
// play, so its absence warns; without it the install cannot go on and the row fails.
CheckItem disc_row(const PrereqFacts& f, bool elfs) {
  if (f.disc) return path_row("disc", *f.disc);
  if (elfs) return row("warn", "disc", "discForPlay", "not mounted (needed to play)");
  return row("fail", "disc", "discMissing", "not mounted (needed to install and to play)");
}

// Adds one row and stops when there is no port folder or no rebuild script in it, since toolkit,
// venv and keys matter only to a rebuild from this folder. Otherwise it adds exactly three rows,
// none of them at level "fail".
void add_source_rows(const PrereqFacts& f, bool elfs, std::vector<CheckItem>& rows) {
  if (!f.builds) {
    CheckItem item = row("warn", "rebuild", "noSources",
                         "no port folder yet: Install the game downloads the sources");
    item.path = s(f.data_root / "src");
    rows.push_back(item);
    return;
  }
  if (!f.builds->rebuildSh) {
    rows.push_back(row("info", "rebuild", "rebuildElsewhere",
                       "use the ember-crown-recomp checkout to rebuild"));
    return;
  }
  rows.push_back(f.toolkit_git ? path_row("toolkit", f.toolkit)
                               : row("warn", "toolkit", "toolkitLater",
                                     "not set up yet (the setup step does it)"));
  rows.push_back(f.venv
                     ? path_row("venv", f.builds->root / ".venv")
                     : row("warn", "venv", "venvLater", "not made yet (the setup step makes it)"));
  if (f.keys_file) {
    rows.push_back(path_row("keys", f.keys));
  } else if (elfs) {
    // A missing keys file is harmless once the EBOOT is decrypted, hence "optional" instead of a
    // warning.
    CheckItem item =
        row("optional", "keys", "keysNotNeeded", "not needed: the EBOOT is decrypted already");
    item.optional = true;
    rows.push_back(item);
  } else {
    rows.push_back(row("warn", "keys", "keysLater",
                       "not downloaded yet (the setup step gets them from RPCS3's public source; "
                       "internet needed once)"));
  }
}

// Both figures are whole GB. A need of 0 means the builds are complete, so no amount is compared
// or shown.
CheckItem disk_row(uint64_t free, uint64_t need) {
  std::string f = std::to_string(free), n = std::to_string(need);
  if (need == 0) {
    CheckItem item = row("ok", "disk", "diskEnough", fmt::format("{} GB free: enough", free));
    item.vars = {{"free", f}};
    return item;
  }
  // Equality is enough: with a need of 6, 5 free warns and 6 free is ok.
  CheckItem item =
      free < need ? row("warn", "disk", "diskLow",
                        fmt::format("only {} GB free; the install needs about {} GB", free, need))
                  : row("ok", "disk", "diskNeed",
                        fmt::format("{} GB free; the install needs about {} GB", free, need));
  item.vars = {{"free", f}, {"need", n}};
  return item;
}

CheckItem builds_row(const Builds& b) {
  if (b.ok) return path_row("builds", b.root);
  std::string missing = join(b.missing, ", ");
  CheckItem item = row("warn", "builds", "buildsMissing", "missing: " + missing);
  item.vars = {{"missing", missing}};
  return item;
}

}  // namespace

// A command that yields no output counts as not installed. The folder test matters because the
// printed path may name a folder that has since been removed; the error_code form makes a failed
// test false instead of an exception.
bool clt_installed() {
  ChildCommand command;
  command.argv = {"xcode-select", "-p"};
  auto out = command_stdout(command);
  if (!out) return false;
  std::error_code ec;
  auto dir = trim(*out);
  return !dir.empty() && fs::is_directory(fs::path(std::string(dir)), ec);
}

// Success means only that the installer was started; clt_installed has to be asked again to learn
// whether the tools arrived.
Status open_clt_installer() {
  auto pid = spawn_detached({"xcode-select", "--install"});
  if (!pid) {
    // spawn_detached words its error "{program}: {error}" already.
    return fail(pid.error());
  }
  return {};
}

// The ARM prefix is tried first, so it wins on a Mac that has both.
std::optional<fs::path> find_brew(const Host& host) {
  for (const auto& prefix : {host.homebrew_arm, host.homebrew_intel})
    if (fs::path brew = prefix / "bin/brew"; is_file(brew)) return brew;
  return std::nullopt;
}

// Going up twice from {prefix}/bin/brew gives the prefix. With no brew the ARM prefix is returned,
// so a result here does not prove that Homebrew exists.
fs::path brew_prefix(const Host& host) {
  auto brew = find_brew(host);
  if (!brew || !brew->parent_path().has_parent_path()) return host.homebrew_arm;
  return brew->parent_path().parent_path();
}

std::vector<std::string> packages_missing_under(const fs::path& prefix) {
  std::vector<std::string> missing;
  for (const auto& package : kBrewPackages) {
    bool found = false;
    // The empty second slot of the table must be skipped: prefix / "" names the prefix folder
    // itself, which would make every package look installed. For glslang either of its two
    // binaries is enough.
    for (auto file : package.files) found = found || (!file.empty() && path_exists(prefix / file));
    if (!found) missing.emplace_back(package.name);
  }
  return missing;
}

std::vector<std::string> brew_missing(const Host& host) {
  // Asked first because brew_prefix falls back to a default folder, where leftover files could
  // pass for installed packages.
  if (!find_brew(host)) {
    std::vector<std::string> every;
    for (const auto& package : kBrewPackages) every.emplace_back(package.name);
    return every;
  }
  return packages_missing_under(brew_prefix(host));
}

ChildCommand brew_install_command(const Host& host, const fs::path& brew,
                                  const std::vector<std::string>& names) {
  ChildCommand command;
  command.argv = {s(brew), "install"};
  command.argv.insert(command.argv.end(), names.begin(), names.end());
  // The search path is set explicitly, as an app's own PATH may lack Homebrew's folders. The
  // variables below stop brew from updating itself first, hide its hints, keep it from asking
  // questions nobody could answer, and ask for plain terminal output.
  command.env["PATH"] = tool_path(host);
  command.env["HOMEBREW_NO_AUTO_UPDATE"] = "1";
  command.env["HOMEBREW_NO_ENV_HINTS"] = "1";
  command.env["NONINTERACTIVE"] = "1";
  command.env["TERM"] = "dumb";
  return command;
}

// Returns nothing, rather than 0, for output it cannot read, so that a failed reading is not
// reported as a full disk.
std::optional<uint64_t> free_gb_from_df(std::string_view output) {
  size_t first_end = output.find('\n');
  if (first_end == std::string_view::npos) return std::nullopt;
  std::string_view rest = output.substr(first_end + 1);
  std::string second(rest.substr(0, rest.find('\n')));
  if (!second.empty() && second.back() == '\r') second.pop_back();
  std::istringstream fields(second);
  std::string field;
  // Each pass overwrites field, leaving the fourth one, the available blocks, after the loop.
  for (int i = 0; i < 4; ++i)
    if (!(fields >> field)) return std::nullopt;
  std::string_view digits = field;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // Nineteen digits at most stay below the limit of uint64_t, so the sum below cannot overflow.
  if (digits.empty() || digits.size() > 19) return std::nullopt;
  uint64_t blocks = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    blocks = blocks * 10 + static_cast<uint64_t>(c - '0');
  }
  // df -k counts blocks of 1 KiB and 1048576 of them make a GiB, rounded down: 52428800 blocks
  // give 50, and 1048575 give 0.
  return blocks / 1048576;
}

std::optional<uint64_t> free_gb(const Host& host, const fs::path& folder) {
  ChildCommand command;
  command.argv = {s(host.df), "-k", s(folder)};
  auto out = command_stdout(command);
  if (!out) return std::nullopt;
  return free_gb_from_df(*out);
}

// Adds up file lengths, not disk blocks, and counts a link as itself. An entry that cannot be
// examined is skipped; an error while walking ends the loop and leaves the totals so far, so a
// folder that cannot be opened gives zeros.
DirUsage dir_usage(const fs::path& folder) {
  DirUsage usage;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    usage.bytes += static_cast<uint64_t>(st.st_size);
    usage.files += 1;
  }
  return usage;
}

std::optional<fs::path> ffmpeg_libs(std::string_view override_path, const fs::path& lib_dir,
                                    std::string_view name) {
  // The override is returned without a test that it exists.
  if (auto given = trim(override_path); !given.empty()) return fs::path(std::string(given));
  if (fs::path plain = lib_dir / (std::string(name) + ".dylib"); path_exists(plain)) return plain;
  // The dot keeps out other libraries that merely begin with the name: "libavcodec." accepts
  // libavcodec.61.dylib but not libavcodecx.dylib.
  std::string prefix = std::string(name) + ".";
  std::optional<fs::path> last;
  std::error_code ec;
  for (fs::directory_iterator it(lib_dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string file = it->path().filename().string();
    // Directory order is unspecified, so the greatest path is kept: libavcodec.61.dylib beats
    // libavcodec.60.dylib whichever comes first.
    if (file.starts_with(prefix) && file.ends_with(".dylib") && (!last || it->path() > *last))
      last = it->path();
  }
  return last;
}

Value check_item_json(const CheckItem& item) {
  Value vars = Value::object();
  for (const auto& [k, v] : item.vars) vars[k] = v;
  Value out = Value::object();
  out["level"] = item.level;
  out["name"] = item.name;
  out["message"] = item.message;
  out["key"] = item.key;
  out["vars"] = vars;
  out["path"] = or_null(item.path);
  out["optional"] = item.optional;
  return out;
}

Value prereqs_json(const Prereqs& r) {
  Value checks = Value::array();
  for (const auto& item : r.checks) checks.push_back(check_item_json(item));
  Value out = Value::object();
  out["supported"] = true;
  out["clt"] = r.clt;
  out["checks"] = checks;
  out["ok"] = r.ok;
  out["deps"] = r.deps;
  out["brew"] = r.brew;
  out["brewMissing"] = r.brewMissing;
  out["sources"] = or_null(r.sources);
  out["elfs"] = r.elfs;
  out["disc"] = r.disc;
  out["buildsOk"] = r.buildsOk;
  out["freeGb"] = or_null(r.freeGb);
  out["needGb"] = r.needGb;
  return out;
}

Prereqs prereqs_from(const PrereqFacts& f) {
  Prereqs r;
  r.clt = f.clt;
  r.brew = f.brew.has_value();
  r.brewMissing = f.missing;
  r.deps = f.missing.empty();
  r.elfs = f.builds && f.builds->ebootElf;
  r.disc = f.disc.has_value();
  r.buildsOk = f.builds && f.builds->ok;
  // Set only when the folder can be rebuilt; a folder with finished builds alone leaves sources
  // null.
  if (f.builds && f.builds->rebuildSh) r.sources = s(f.builds->root);
  r.freeGb = f.free_gb;
  // Must come before the disk row, which reads it.
  r.needGb = r.buildsOk ? 0 : 6;

  r.checks.push_back(clt_row(f.clt));
  r.checks.push_back(brew_row(f));
  r.checks.push_back(disc_row(f, r.elfs));
  add_source_rows(f, r.elfs, r.checks);
  // An unknown amount of free space adds no row, so it neither warns nor blocks.
  if (f.free_gb) r.checks.push_back(disk_row(*f.free_gb, r.needGb));
  if (f.builds) r.checks.push_back(builds_row(*f.builds));
  // Only "fail" rows count, which leaves three blockers: no Command Line Tools, no Homebrew, or no
  // disc while the EBOOT is absent too.
  r.ok = std::none_of(r.checks.begin(), r.checks.end(),
                      [](const CheckItem& item) { return item.level == "fail"; });
  return r;
}

PrereqFacts gather_prereq_facts(const Host& host) {
  PrereqFacts f;
  Settings settings = load_settings_file();
  f.clt = clt_installed();
  f.brew = find_brew(host);
  f.brew_prefix = brew_prefix(host);
  f.missing = brew_missing(host);
  f.data_root = data_root();
  if (auto port = port_root(settings)) {
    Builds b = resolve_builds(*port);
    // port_root does not test a folder taken from the settings, so one with neither a rebuild
    // script nor complete builds is treated here as no port folder.
    if (b.rebuildSh || b.ok) f.builds = b;
  }
  f.disc = find_disc(host, settings);
  if (f.builds) {
    const char* toolkit = std::getenv("PS3PORT_DIR");
    // An unset or empty PS3PORT_DIR falls back to a folder beside the port folder.
    f.toolkit = toolkit && *toolkit ? fs::path(toolkit) : f.builds->root / "../ps3port-ec";
    f.toolkit_git = path_exists(f.toolkit / ".git");
    if (f.toolkit_git) {
      std::error_code ec;
      // Resolving turns the ".." of the default into a plain path for the report; on failure the
      // unresolved path stays.
      auto resolved = fs::canonical(f.toolkit, ec);
      if (!ec) f.toolkit = resolved;
    }
    f.venv = is_file(f.builds->root / ".venv/bin/python");
  }
  f.keys = keys_path();
  f.keys_file = is_file(f.keys);
  // df needs an existing path, and the data folder may not have been made yet, so the home folder
  // and then the current one stand in.
  fs::path measured = f.builds ? f.builds->root : f.data_root;
  if (!path_exists(measured)) measured = home_dir();
  if (!path_exists(measured)) measured = ".";
  f.free_gb = free_gb(host, measured);
  return f;
}

Result<Value> check_prereqs(App& app) {
  return prereqs_json(prereqs_from(gather_prereq_facts(app.host)));
}

Result<Value> install_clt(App&) {
  EC_TRY(open_clt_installer());
  return Value(nullptr);
}

// Each refusal comes before anything is started; in particular an empty list must not reach brew
// install, which needs names.
Result<Value> install_deps(App& app) {
  if (!clt_installed()) return fail("install the Xcode Command Line Tools first");
  auto brew = find_brew(app.host);
  if (!brew) return fail("homebrew");
  auto missing = brew_missing(app.host);
  if (missing.empty()) return fail("Homebrew has every build tool already");
  // Testing the slot, spawning and storing the pid belong in one call under the slot's access, so
  // two requests cannot both find it empty and start brew twice.
  auto child = app.state.setup_pid.with([&](Pid& slot) -> Result<Child> {
    if (slot) return fail("an install is already running");
    auto spawned = spawn_child(brew_install_command(app.host, *brew, missing));
    if (!spawned) return fail("brew: " + spawned.error());
    slot = spawned->pid();
    return spawned;
  });
  if (!child) return fail(child.error());
  // Sent before streaming starts, so the command line appears above brew's own output.
  app.events.emit("setup-line", "$ brew install " + join(missing, " "));
  stream_child(app, std::move(*child), "setup", &AppState::setup_pid);
  return Value(nullptr);
}

Result<Value> cancel_setup(App& app) { return cancel_child(app, &AppState::setup_pid); }

}  // namespace ec
