/*
 * Builds a fake Mac under one root folder so that code which runs Mac tools can be tested on
 * Linux. One Python script does the work of the replaced tools: their paths are symlinks to it,
 * and it picks its behaviour from the name it was called by. The host and the script talk through
 * files in state_dir(): the script logs calls and mounts there, while the host reads the calls
 * back and leaves canned answers, mounts, a brew delay and a process id. The constructor lays out
 * the tree that the other methods then change or query between tool runs. A long-running process
 * can be started to play Steam, and the destructor ends it.
 */
#include "support/standin_host.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace ec::test {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The body of every stand-in tool (the interpreter line is added when it is written).
constexpr const char* kStandinScript = R"PY(
# One script for every stand-in Mac tool; the tool is the name it is called by.
# Every call is recorded in ROOT/var/standin/calls/<tool>.jsonl (one JSON array per line).
# A canned answer in ROOT/var/standin/answers.json ([{"tool", "args" (null: any), "stdout",
# "stderr", "status", "sleep"}]) replaces the tool's own behaviour for a matching call.
import json, os, shutil, subprocess, sys, time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
STATE = os.path.join(ROOT, "var", "standin")
TOOL = os.path.basename(sys.argv[0])
ARGS = sys.argv[1:]


def text(arg):
    return arg.encode("utf-8", "surrogateescape").decode("utf-8", "replace")


def record():
    os.makedirs(os.path.join(STATE, "calls"), exist_ok=True)
    line = json.dumps([text(a) for a in ARGS]) + "\n"
    fd = os.open(os.path.join(STATE, "calls", TOOL + ".jsonl"),
                 os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
    os.write(fd, line.encode())
    os.close(fd)


def canned():
    try:
        with open(os.path.join(STATE, "answers.json")) as f:
            answers = json.load(f)
    except OSError:
        return
    for a in answers:
        if a.get("tool") == TOOL and a.get("args") in (None, [text(x) for x in ARGS]):
            time.sleep(a.get("sleep", 0))
            sys.stdout.write(a.get("stdout", ""))
            sys.stderr.write(a.get("stderr", ""))
            sys.exit(a.get("status", 0))


def out(data):
    sys.stdout.buffer.write(data if isinstance(data, bytes) else data.encode())


def fail(message, status=1):
    sys.stderr.write(message + "\n")
    sys.exit(status)


# ---- hdiutil: attach extracts the image under ROOT/Volumes with xorriso ----

PLIST_HEAD = (b'<?xml version="1.0" encoding="UTF-8"?>\n'
              b'<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" '
              b'"http://www.apple.com/DTDs/PropertyList-1.0.dtd">\n'
              b'<plist version="1.0">\n<dict>\n')
PLIST_TAIL = b"</dict>\n</plist>\n"


def esc(path):
    raw = os.fsencode(path)
    return raw.replace(b"&", b"&amp;").replace(b"<", b"&lt;").replace(b">", b"&gt;")


def hdi_state():
    try:
        with open(os.path.join(STATE, "hdiutil.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {"images": []}


def hdi_save(state):
    os.makedirs(STATE, exist_ok=True)
    tmp = os.path.join(STATE, "hdiutil.json.tmp")
    with open(tmp, "w") as f:
        json.dump(state, f)
    os.replace(tmp, os.path.join(STATE, "hdiutil.json"))


def entities(mounts, indent):
    t = b"\t" * indent
    body = t + b"<key>system-entities</key>\n" + t + b"<array>\n"
    for n, mount in enumerate(mounts):
        body += (t + b"\t<dict>\n"
                 + t + b"\t\t<key>content-hint</key>\n" + t + b"\t\t<string>CD_ROM_Mode_1</string>\n"
                 + t + b"\t\t<key>dev-entry</key>\n" + t + b"\t\t<string>/dev/disk%d</string>\n" % (4 + n)
                 + t + b"\t\t<key>mount-point</key>\n" + t + b"\t\t<string>" + esc(mount) + b"</string>\n"
                 + t + b"\t\t<key>potentially-mountable</key>\n" + t + b"\t\t<true/>\n"
                 + t + b"\t\t<key>volume-kind</key>\n" + t + b"\t\t<string>cd9660</string>\n"
                 + t + b"\t</dict>\n")
    return body + t + b"</array>\n"


def volume_name(image, header):
    name = header[40:72].decode("ascii", "replace").strip()
    if not name:
        name = os.path.splitext(os.path.basename(image))[0] or "Untitled"
    return name.replace("/", ":")


def hdi_attach(args):
    paths = [a for a in args if not a.startswith("-") or a.startswith("./")]
    if not paths:
        fail("hdiutil: attach: no image specified")
    image = os.path.abspath(paths[-1])
    if not os.path.isfile(image):
        fail("hdiutil: attach failed - No such file or directory")
    state = hdi_state()
    for entry in state["images"]:
        if entry.get("image-path") == image:
            out(PLIST_HEAD + entities(entry["mount-points"], 1) + PLIST_TAIL)
            return
    with open(image, "rb") as f:
        f.seek(32768)
        header = f.read(2048)
    if header[:6] != b"\x01CD001":
        fail("hdiutil: attach failed - image not recognized")
    volumes = os.path.join(ROOT, "Volumes")
    base = volume_name(image, header)
    mount, n = os.path.join(volumes, base), 0
    while os.path.lexists(mount):
        n += 1
        mount = os.path.join(volumes, "%s %d" % (base, n))
    os.makedirs(mount)
    xorriso = shutil.which("xorriso") or "/usr/bin/xorriso"
    done = subprocess.run([xorriso, "-osirrox", "on", "-indev", image, "-extract", "/", mount],
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    if done.returncode != 0:
        remove_tree(mount)
        fail("hdiutil: attach failed - image not recognized")
    state["images"].append({"image-path": image, "mount-points": [mount]})
    hdi_save(state)
    out(PLIST_HEAD + entities([mount], 1) + PLIST_TAIL)


def hdi_info():
    body = PLIST_HEAD + b"\t<key>framework</key>\n\t<string>671.100.2</string>\n"
    body += b"\t<key>images</key>\n\t<array>\n"
    for entry in hdi_state()["images"]:
        body += b"\t\t<dict>\n\t\t\t<key>autodiskmount</key>\n\t\t\t<true/>\n"
        body += b"\t\t\t<key>image-encrypted</key>\n\t\t\t<false/>\n"
        if entry.get("image-path") is not None:
            body += b"\t\t\t<key>image-path</key>\n\t\t\t<string>" + esc(entry["image-path"]) + b"</string>\n"
        body += b"\t\t\t<key>image-type</key>\n\t\t\t<string>read-only disk image</string>\n"
        body += entities(entry["mount-points"], 3)
        body += b"\t\t\t<key>writeable</key>\n\t\t\t<false/>\n\t\t</dict>\n"
    body += b"\t</array>\n\t<key>revision</key>\n\t<string>671.100.2</string>\n"
    out(body + PLIST_TAIL)


def remove_tree(folder):
    for top, dirs, _ in os.walk(folder):
        for d in dirs:
            os.chmod(os.path.join(top, d), 0o755)
    if os.path.isdir(folder):
        os.chmod(folder, 0o755)
    shutil.rmtree(folder, ignore_errors=True)


def hdi_detach(args):
    targets = [a for a in args if not a.startswith("-") or a.startswith("./")]
    if not targets:
        fail("hdiutil: detach: no device specified")
    target = os.path.abspath(targets[-1])
    state = hdi_state()
    for entry in state["images"]:
        if target in [os.path.abspath(m) for m in entry["mount-points"]]:
            for mount in entry["mount-points"]:
                remove_tree(mount)
            state["images"].remove(entry)
            hdi_save(state)
            out('"disk4" ejected.\n')
            return
    fail("hdiutil: detach failed - No such file or directory")


def hdiutil():
    verb = ARGS[0] if ARGS else ""
    if verb == "attach":
        hdi_attach(ARGS[1:])
    elif verb == "info":
        hdi_info()
    elif verb == "detach":
        hdi_detach(ARGS[1:])
    else:
        fail("hdiutil: unknown verb " + verb)


# ---- the other tools ----

BREW_FILES = {"cmake": ["bin/cmake"], "ninja": ["bin/ninja"], "sdl2": ["lib/libSDL2.dylib"],
              "glslang": ["bin/glslangValidator"], "spirv-cross": ["bin/spirv-cross"],
              "spirv-tools": ["bin/spirv-opt"],
              "ffmpeg": ["lib/libavcodec.dylib", "lib/libavutil.dylib"],
              "python@3.12": ["bin/python3.12"]}


def brew():
    prefix = os.path.dirname(os.path.dirname(os.path.abspath(sys.argv[0])))
    if ARGS[:1] == ["--prefix"]:
        out(prefix + "\n")
    elif ARGS[:1] == ["install"]:
        names = [a for a in ARGS[1:] if not a.startswith("-")]
        for name in names:
            if name not in BREW_FILES:
                fail('Error: No available formula with the name "%s".' % name)
        try:
            time.sleep(float(open(os.path.join(STATE, "brew-delay")).read()))
        except (OSError, ValueError):
            pass
        for name in names:
            out("==> Pouring %s\n" % name)
            sys.stdout.flush()
            for rel in BREW_FILES[name]:
                path = os.path.join(prefix, rel)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                open(path, "w").close()
            out("==> %s installed\n" % name)
    else:
        fail("Error: Unknown command: " + " ".join(ARGS))


def xcode_select():
    clt = os.path.join(ROOT, "Library", "Developer", "CommandLineTools")
    if ARGS == ["-p"]:
        if not os.path.isdir(clt):
            fail("xcode-select: error: unable to get active developer directory", 2)
        out(clt + "\n")
    elif ARGS == ["--install"]:
        sys.stderr.write("xcode-select: note: install requested for command line developer tools\n")
    else:
        fail("xcode-select: error: invalid argument")


def sw_vers():
    values = {"-productName": "macOS", "-productVersion": "14.5", "-buildVersion": "23F79"}
    if ARGS and ARGS[0] in values:
        out(values[ARGS[0]] + "\n")
    else:
        out("ProductName:\t\tmacOS\nProductVersion:\t\t14.5\nBuildVersion:\t\t23F79\n")


def sysctl():
    values = {"hw.model": "Mac14,2", "machdep.cpu.brand_string": "Apple M2",
              "hw.memsize": "17179869184", "hw.ncpu": "8"}
    names = [a for a in ARGS if a != "-n"]
    for name in names:
        if name not in values:
            fail("sysctl: unknown oid '%s'" % name)
        out(values[name] + "\n" if "-n" in ARGS else "%s: %s\n" % (name, values[name]))


def quit_steam():
    # Ends the stand-in Steam that StandinHost::start_steam runs, as Steam ends when asked.
    try:
        pid = int(open(os.path.join(STATE, "steam.pid")).read())
        if open("/proc/%d/comm" % pid).read().strip() == "steam_osx":
            os.kill(pid, 15)
    except (OSError, ValueError):
        pass


def osascript():
    if ARGS == ["-e", 'tell application "Steam" to quit']:
        quit_steam()
    elif "JavaScript" in ARGS and any("NSScreen" in a for a in ARGS):
        out(json.dumps([s["_name"] for s in SCREENS]) + "\n")


# A Mac with two screens and two audio outputs, the default output listed last (as macOS may
# list it), and a microphone that is no output.
SCREENS = [
    {"_name": "Built-in Retina Display", "_spdisplays_pixels": "3024 x 1964",
     "_spdisplays_resolution": "1512 x 982 @ 120.00Hz",
     "spdisplays_connection_type": "spdisplays_internal", "spdisplays_main": "spdisplays_yes",
     "spdisplays_mirror": "spdisplays_off", "spdisplays_online": "spdisplays_yes",
     "spdisplays_pixelresolution": "spdisplays_3024x1964Retina"},
    {"_name": "LG UltraFine", "_spdisplays_display-product-id": "5b71",
     "_spdisplays_display-vendor-id": "1e6d", "_spdisplays_pixels": "5120 x 2880",
     "_spdisplays_resolution": "2560 x 1440 @ 60.00Hz", "spdisplays_mirror": "spdisplays_off",
     "spdisplays_online": "spdisplays_yes", "spdisplays_pixelresolution": "spdisplays_5120x2880"},
]

AUDIO = [
    {"_name": "LG UltraFine Display Audio", "coreaudio_device_input": 1,
     "coreaudio_device_manufacturer": "LG Electronics Inc.", "coreaudio_device_output": 2,
     "coreaudio_device_srate": 48000, "coreaudio_device_transport": "coreaudio_device_type_usb"},
    {"_name": "MacBook Pro Microphone", "coreaudio_default_audio_input_device": "spaudio_yes",
     "coreaudio_device_input": 1, "coreaudio_device_manufacturer": "Apple Inc.",
     "coreaudio_device_srate": 48000,
     "coreaudio_device_transport": "coreaudio_device_type_builtin",
     "coreaudio_input_source": "MacBook Pro Microphone"},
    {"_name": "MacBook Pro Speakers", "coreaudio_default_audio_output_device": "spaudio_yes",
     "coreaudio_default_audio_system_device": "spaudio_yes",
     "coreaudio_device_manufacturer": "Apple Inc.", "coreaudio_device_output": 2,
     "coreaudio_device_srate": 48000,
     "coreaudio_device_transport": "coreaudio_device_type_builtin",
     "coreaudio_output_source": "MacBook Pro Speakers"},
]


def system_profiler():
    if "SPAudioDataType" in ARGS:
        data = {"SPAudioDataType": [{"_name": "coreaudio_device", "_items": AUDIO}]}
    elif "SPDisplaysDataType" in ARGS:
        data = {"SPDisplaysDataType": [{
            "_name": "Apple M2", "spdisplays_mtlgpufamilysupport": "spdisplays_metal3",
            "spdisplays_ndrvs": SCREENS, "spdisplays_vendor": "sppci_vendor_Apple",
            "sppci_bus": "spdisplays_builtin", "sppci_cores": "10",
            "sppci_device_type": "spdisplays_gpu", "sppci_model": "Apple M2"}]}
    else:
        data = {}
    out(json.dumps(data, indent=2) + "\n")


def caffeinate():
    wait_pid, seconds, rest, i = None, None, [], 0
    while i < len(ARGS):
        a = ARGS[i]
        if a in ("-w", "-t") and i + 1 < len(ARGS):
            if a == "-w":
                wait_pid = int(ARGS[i + 1])
            else:
                seconds = float(ARGS[i + 1])
            i += 2
        elif a.startswith("-"):
            i += 1
        else:
            rest = ARGS[i:]
            break
    if rest:
        os.execvp(rest[0], rest)
    if wait_pid is not None:
        while True:
            try:
                os.kill(wait_pid, 0)
            except ProcessLookupError:
                return
            except PermissionError:
                pass
            time.sleep(0.1)
    time.sleep(seconds if seconds is not None else 1e9)


def kill():
    import signal
    sig, i = "TERM", 0
    if ARGS[:1] == ["-s"] and len(ARGS) > 1:
        sig, i = ARGS[1], 2
    elif ARGS and ARGS[0].startswith("-") and ARGS[0] != "--":
        sig, i = ARGS[0][1:], 1
    if ARGS[i:i + 1] == ["--"]:
        i += 1
    try:
        signum = int(sig) if sig.isdigit() else getattr(signal, "SIG" + sig.upper().removeprefix("SIG"))
    except AttributeError:
        fail("kill: unknown signal %s" % sig, 2)
    status = 0
    for pid in ARGS[i:]:
        try:
            os.kill(int(pid), signum)
        except (OSError, ValueError) as e:
            sys.stderr.write("kill: %s: %s\n" % (pid, getattr(e, "strerror", None) or e))
            status = 1
    sys.exit(status)


TOOLS = {"hdiutil": hdiutil, "brew": brew, "xcode-select": xcode_select, "sw_vers": sw_vers,
         "sysctl": sysctl, "osascript": osascript, "system_profiler": system_profiler,
         "caffeinate": caffeinate, "kill": kill}

if __name__ == "__main__":
    record()
    canned()
    TOOLS.get(TOOL, lambda: None)()
)PY";

// The same table as BREW_FILES in the script: this side creates the files directly, the script
// creates them when `brew install` is run. A change to one table has to be made in the other too,
// or a package installed up front would differ from one installed during the test.
const std::vector<std::pair<std::string, std::vector<std::string>>> kBrewFiles = {
    {"cmake", {"bin/cmake"}},
    {"ninja", {"bin/ninja"}},
    {"sdl2", {"lib/libSDL2.dylib"}},
    {"glslang", {"bin/glslangValidator"}},
    {"spirv-cross", {"bin/spirv-cross"}},
    {"spirv-tools", {"bin/spirv-opt"}},
    {"ffmpeg", {"lib/libavcodec.dylib", "lib/libavutil.dylib"}},
    {"python@3.12", {"bin/python3.12"}},
};

// The real program of this name on PATH (or in the usual folders), if any.
std::optional<fs::path> real_tool(const std::string& name) {
  // With PATH unset the string starts with ":", which gives an empty first entry. That entry
  // yields a relative candidate and is skipped below, so the search goes straight to the usual
  // folders.
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  path += ":/usr/bin:/bin:/usr/sbin:/sbin";
  size_t start = 0;
  // Walks the entries between colons. For "/a:/b" (5 characters) the first pass takes 0 to 2, the
  // second starts at 3 and ends at 5, and the next start of 6 ends the loop.
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    fs::path candidate = fs::path(path.substr(start, end - start)) / name;
    std::error_code ec;
    // Relative entries are skipped because the result becomes a symlink target, which would be
    // resolved from the link's own folder. The regular-file test is needed beside X_OK, since a
    // searchable directory passes access() too. With the error code an unreadable entry counts as
    // no match instead of throwing.
    if (candidate.is_absolute() && fs::is_regular_file(candidate, ec) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

// Makes or replaces a symlink, creating the parent folders on the way. The target is stored as
// given and not checked.
void link(const fs::path& target, const fs::path& link_path) {
  fs::create_directories(link_path.parent_path());
  std::error_code ec;
  // create_symlink fails when the path exists, so an old link goes first. Removing a symlink
  // leaves its target alone, which matters because many links share the one script.
  fs::remove(link_path, ec);
  fs::create_symlink(target, link_path);
}

// Gives the fallback both when the file cannot be opened and when its text is not valid JSON, so
// the first write to a fresh state folder needs no special case. Callers change the returned value
// and write the whole file back.
json read_json(const fs::path& path, json fallback) {
  std::ifstream in(path);
  if (!in) return fallback;
  // The nullptr is the unused parser callback, and false turns exceptions off: bad text gives a
  // discarded value instead of a throw.
  json value = json::parse(in, nullptr, false);
  return value.is_discarded() ? fallback : value;
}

}  // namespace

// Creates the folders and the script first, then the links that point at it, and last the optional
// Homebrew and command line tools parts. Nothing already in the state folder is cleared, so a host
// made on a used root still sees the earlier calls, answers and mounts.
StandinHost::StandinHost(fs::path root, const StandinOptions& options) : root_(std::move(root)) {
  fs::create_directories(volumes());
  fs::create_directories(state_dir());
  // A script's interpreter line needs a path, not a bare name, so env does the PATH lookup when
  // python3 is not in /usr/bin.
  const char* python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "/usr/bin/env python3";
  // The script finds its root by resolving symlinks and going three levels up from its own file:
  // ROOT/var/standin/standin.py leads to ROOT. It therefore has to lie directly in that folder,
  // and the tools have to be links to it; a copy in usr/bin would take another folder as its root.
  const fs::path script = state_dir() / "standin.py";
  // The interpreter line has to be the very first bytes of the file. The script text itself begins
  // with a newline, so the line is put in front here.
  write_text(script, std::string("#!") + python + "\n" + kStandinScript);
  // Mode 0755. Running a symlink checks the permissions of its target, so setting them once covers
  // all the tool links.
  fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);

  // xdg-open and open have no function in the script's table. A call to them is recorded, gets a
  // canned answer if one matches, and otherwise prints nothing and ends with status 0.
  for (const char* tool :
       {"usr/bin/hdiutil", "usr/bin/caffeinate", "usr/bin/osascript", "usr/sbin/system_profiler",
        "bin/xcode-select", "bin/sw_vers", "bin/sysctl", "bin/kill", "bin/xdg-open", "bin/open"})
    link(script, root_ / tool);
  // These are links to the machine's real programs, so they do real work, are not recorded in
  // calls() and take no canned answers. One that real_tool() cannot find is left out, and its path
  // under the root then does not exist.
  for (auto [name, at] : {std::pair{"nice", "usr/bin/nice"},
                          {"curl", "usr/bin/curl"},
                          {"zsh", "bin/zsh"},
                          {"sh", "bin/sh"},
                          {"df", "bin/df"},
                          {"pgrep", "bin/pgrep"}}) {
    if (auto real = real_tool(name)) link(*real, root_ / at);
  }
  // The script's brew takes its prefix from the path it was called by, two levels up and without
  // resolving the link. The link therefore has to sit in the prefix's bin folder for `brew
  // --prefix` and `brew install` to use brew_prefix().
  if (options.brew) link(script, brew_prefix() / "bin" / "brew");
  // Does not depend on options.brew: packages can be present while the brew command is not. An
  // unknown name throws out of the constructor.
  for (const auto& name : options.brew_packages) install_brew_package(name);
  set_clt(options.clt);
}

// bin() comes first, so a program there hides one of the same name on the caller's PATH. The rest
// of PATH stays in place for programs that are not replaced, with two usual folders standing in
// when PATH is unset.
std::string StandinHost::path_env() const {
  const char* path = std::getenv("PATH");
  return bin().string() + ":" + (path ? path : "/usr/bin:/bin");
}

// The argument lists of this tool's calls, in the order they were logged and without the tool's
// name. `hdiutil info -plist` is logged as ["info", "-plist"] and comes back as those two strings.
// The script logs a call before it looks for a canned answer or does any work, so calls that were
// answered, failed or are still running are included. Bytes that are not valid UTF-8 come back as
// replacement characters.
std::vector<std::vector<std::string>> StandinHost::calls(const std::string& tool) const {
  std::vector<std::vector<std::string>> calls;
  // The log appears with the tool's first call. Until then the stream fails to open, the loop does
  // not run and the result is empty.
  std::ifstream in(state_dir() / "calls" / (tool + ".jsonl"));
  for (std::string line; std::getline(in, line);)
    calls.push_back(json::parse(line).get<std::vector<std::string>>());
  return calls;
}

// Adds a canned answer that replaces the tool's own behaviour. No args matches any call, while an
// empty list matches only a call without arguments; otherwise the whole list must be equal, in
// order. The script takes the first match and answers are not used up, so add specific ones before
// a general one: after an answer for any sw_vers call, a later one for -productVersion is not
// reached. The sleep comes before the output.
void StandinHost::answer(const std::string& tool, std::optional<std::vector<std::string>> args,
                         const std::string& out, int status, const std::string& err,
                         double sleep_secs) {
  const fs::path file = state_dir() / "answers.json";
  json answers = read_json(file, json::array());
  answers.push_back({{"tool", tool},
                     {"args", args ? json(*args) : json(nullptr)},
                     {"stdout", out},
                     {"stderr", err},
                     {"status", status},
                     {"sleep", sleep_secs}});
  // dump() throws on strings that are not valid UTF-8, so canned output has to be text in that
  // encoding.
  write_text(file, answers.dump());
}

// Makes hdiutil report an image as attached without running attach. With no image, `info` leaves
// out the image-path key. An attach of the same image answers with these mount points and extracts
// nothing; it compares absolute paths as text, so pass the image in that form. Nothing is created
// on disk here, but a detach naming one of the mount points deletes all of the entry's folders, so
// they must belong to the test.
void StandinHost::add_attached(const std::optional<std::string>& image,
                               const std::vector<std::string>& mount_points) {
  const fs::path file = state_dir() / "hdiutil.json";
  // The fallback has the shape the script itself starts from, so there is an "images" array to
  // append to even before the first attach.
  json state = read_json(file, json{{"images", json::array()}});
  state["images"].push_back(
      {{"image-path", image ? json(*image) : json(nullptr)}, {"mount-points", mount_points}});
  write_text(file, state.dump());
}

// Runs the real sleep program under the name steam_osx, so that a process with that name exists to
// be found and asked to quit. The script's osascript reads steam.pid and sends SIGTERM only if
// that process still has this name, which guards against a number reused by another process. A
// second call replaces both steam.pid and steam_, so quitting and the destructor then act on the
// newer process.
void StandinHost::start_steam() {
  auto sleep = real_tool("sleep");
  if (!sleep) throw std::runtime_error("no sleep program for the stand-in Steam");
  const fs::path program = state_dir() / "steam" / "steam_osx";
  link(*sleep, program);  // the process is named after the link it was started by
  // Shared between this object and the waiting thread below. The thread is detached and can
  // outlive the host, so it needs its own hold on the pid and the flag.
  auto steam = std::make_shared<StandinSteam>();
  steam->pid = fork();
  if (steam->pid < 0) throw std::runtime_error("fork");
  if (steam->pid == 0) {
    // The setting survives the exec. Linux ties it to the thread that forked, not to the whole
    // process, so start_steam() has to be called from a thread that lives as long as Steam is
    // needed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // gone with a test that crashes
    // The argument makes sleep last an hour, which also limits how long the process can remain.
    // execl returns only when it fails.
    execl(program.c_str(), "steam_osx", "3600", static_cast<char*>(nullptr));
    // _exit skips the exit handlers and stream buffers copied from the test process, which exit()
    // would run and flush a second time.
    _exit(127);
  }
  write_text(state_dir() / "steam.pid", std::to_string(steam->pid));
  // Reaped as soon as it ends: an unreaped process would still count as running.
  std::thread([steam] {
    // Blocks until the process ends by itself, by a quit request or by the destructor's signal,
    // and collects it. The flag is set afterwards, since the number may from then on belong to
    // another process.
    waitpid(steam->pid, nullptr, 0);
    steam->ended = true;
  }).detach();
  steam_ = steam;
}

// Sends the signal without waiting; the detached thread collects the process. The flag keeps a
// number that is no longer ours from being signalled. The files under the root are left in place.
StandinHost::~StandinHost() {
  if (steam_ && !steam_->ended) kill(steam_->pid, SIGKILL);
}

// Puts a package's files in the prefix as if it had been installed before the test. It does not go
// through the brew command, so no call is recorded and the brew delay does not apply. The files
// are empty: they can be found but not run. "ffmpeg", for example, gives two libraries in lib. A
// name missing from the table throws, as the script's brew fails for it.
void StandinHost::install_brew_package(const std::string& name) {
  for (const auto& [package, files] : kBrewFiles) {
    if (package != name) continue;
    for (const auto& file : files) write_text(brew_prefix() / file, "");
    return;
  }
  throw std::invalid_argument("no such Homebrew package: " + name);
}

// Makes a later `brew install` wait once, however many packages it names. The wait comes after the
// names are checked and before the first file is created, so a test can look at or stop an install
// in progress. The value is written as decimal text, 0.25 as "0.250000", and the script reads it
// on each install; without the file there is no wait.
void StandinHost::set_brew_delay(double secs) {
  write_text(state_dir() / "brew-delay", std::to_string(secs));
}

// The folder's existence is all that `xcode-select -p` checks: with it the path is printed,
// without it the tool fails with status 2. `xcode-select --install` only prints its note, so a
// test plays the finished install by calling this with true. Both directions can be repeated,
// since creating an existing folder or removing a missing one is no error.
void StandinHost::set_clt(bool installed) {
  const fs::path clt = root_ / "Library" / "Developer" / "CommandLineTools";
  if (installed) {
    fs::create_directories(clt / "usr" / "bin");
  } else {
    fs::remove_all(clt);
  }
}

}  // namespace ec::test
