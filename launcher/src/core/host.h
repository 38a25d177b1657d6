#pragma once
// The host profile: every absolute path of the platform in one record.
//
// The launcher is a macOS program. On any other system (and in tests) the environment variable
// EC_HOST_ROOT, when set and not empty, is put in front of every absolute platform path, so a
// folder can supply a whole stand-in Mac: stand-in programs where macOS has tools this system
// lacks, links to the real ones otherwise. Paths under HOME follow HOME, not the root.

#include <filesystem>
#include <string>
#include <string_view>

#include "util/process.h"

namespace ec {

struct Host {
  std::string root;  // the EC_HOST_ROOT prefix, or empty
  bool mac = false;  // the real macOS: `open` understands -R and bundle identifiers

  std::filesystem::path volumes;          // /Volumes
  std::filesystem::path hdiutil;          // /usr/bin/hdiutil
  std::filesystem::path osascript;        // /usr/bin/osascript
  std::filesystem::path system_profiler;  // /usr/sbin/system_profiler
  std::filesystem::path caffeinate;       // /usr/bin/caffeinate
  std::filesystem::path nice;             // /usr/bin/nice
  std::filesystem::path curl;             // /usr/bin/curl
  std::filesystem::path zsh;              // /bin/zsh
  std::filesystem::path sh;               // /bin/sh
  std::filesystem::path df;               // /bin/df
  std::filesystem::path homebrew_arm;     // /opt/homebrew
  std::filesystem::path homebrew_intel;   // /usr/local

  // Any other absolute platform path under the root.
  std::filesystem::path at(std::string_view absolute) const;

  // The program that opens links and folders: `open` on macOS, `xdg-open` elsewhere.
  std::string open_program() const;

  // The argument vector that opens a link, file or folder with its default application.
  Argv open_argv(const std::string& target) const;

  // The argument vector that shows `target` selected in the file manager: `open -R` on macOS;
  // elsewhere the file manager cannot select, so it opens `folder`, the plain folder that the
  // caller found holding the target.
  Argv select_argv(const std::filesystem::path& target, const std::filesystem::path& folder) const;

  // The profile of this process, from EC_HOST_ROOT.
  static Host from_env();
  // The profile under an explicit root ("" for the real system).
  static Host with_root(std::string root);
};

}  // namespace ec
