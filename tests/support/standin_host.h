#pragma once
// A stand-in Mac for EC_HOST_ROOT: a folder laid out like the Mac's root, with stand-in programs
// where macOS has tools this system lacks and links to the real ones otherwise.
//
//   usr/bin/hdiutil        attach: extracts the image with xorriso into Volumes/<volume name>
//                          (read-only, like a mount) and prints hdiutil's -plist output;
//                          info -plist: the attached images; detach <mount point>
//   usr/bin/caffeinate     -w PID waits for the process; with a command, runs it
//   usr/bin/osascript      the screen-list script answers the two screens' names;
//                          'tell application "Steam" to quit' ends the stand-in Steam
//   usr/sbin/system_profiler  SPAudioDataType / SPDisplaysDataType -json, as a Mac with two
//                          screens (built-in, then "LG UltraFine") and two audio outputs
//                          ("LG UltraFine Display Audio", then the default "MacBook Pro
//                          Speakers") beside a microphone that is no output
//   usr/bin/nice, usr/bin/curl, bin/zsh, bin/sh, bin/df    links to the real tools
//   bin/                   put first on PATH (path_env): xcode-select (-p answers
//                          Library/Developer/CommandLineTools when it exists), sw_vers, sysctl,
//                          kill (the Mac's: a negative pid signals a process group), pgrep
//                          (the real one), xdg-open and open (record their arguments only)
//   opt/homebrew/bin/brew  install <names> creates each package's files under opt/homebrew
//   Volumes/               where hdiutil mounts
//
// Every stand-in records its arguments (see calls()); a canned answer (answer()) replaces a
// stand-in's behaviour for one exact argument list. The stand-ins are one Python script,
// var/standin/standin.py, linked under each tool's name; its state lives in var/standin/.

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ec::test {

struct StandinOptions {
  bool clt = true;                         // Apple's Command Line Tools are installed
  bool brew = true;                        // Homebrew is at opt/homebrew/bin/brew
  std::vector<std::string> brew_packages;  // packages Homebrew has already
};

class StandinHost {
 public:
  // Builds the stand-in Mac in `root` (created when missing).
  explicit StandinHost(std::filesystem::path root, const StandinOptions& options = {});
  ~StandinHost();  // ends the stand-in Steam
  StandinHost(const StandinHost&) = delete;
  StandinHost& operator=(const StandinHost&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path volumes() const { return root_ / "Volumes"; }
  std::filesystem::path bin() const { return root_ / "bin"; }
  std::filesystem::path brew_prefix() const { return root_ / "opt" / "homebrew"; }
  // bin() in front of the current PATH.
  std::string path_env() const;

  // The argument lists a stand-in tool was called with, oldest first.
  std::vector<std::vector<std::string>> calls(const std::string& tool) const;

  // From now on the tool answers this exact argument list (nothing: any) with this output and
  // exit status, after `sleep_secs`, instead of doing its own work.
  void answer(const std::string& tool, std::optional<std::vector<std::string>> args,
              const std::string& out, int status = 0, const std::string& err = "",
              double sleep_secs = 0);

  // Records an attached image in hdiutil's list without mounting anything (the mount points'
  // contents are the caller's).
  void add_attached(const std::optional<std::string>& image,
                    const std::vector<std::string>& mount_points);

  // Creates a Homebrew package's files, as `brew install` does.
  void install_brew_package(const std::string& name);
  // Makes `brew install` wait this long before it installs anything.
  void set_brew_delay(double secs);
  void set_clt(bool installed);

  // Starts a stand-in Steam: a process named "steam_osx", as `pgrep -x` sees Steam, that runs
  // until the stand-in osascript asks Steam to quit (or this host goes).
  void start_steam();

 private:
  struct StandinSteam {
    pid_t pid = -1;
    std::atomic<bool> ended = false;
  };
  std::shared_ptr<StandinSteam> steam_;
  std::filesystem::path state_dir() const { return root_ / "var" / "standin"; }
  std::filesystem::path root_;
};

}  // namespace ec::test
