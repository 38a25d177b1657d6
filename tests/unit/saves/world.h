#pragma once
// A throw-away saves world for the tests: the port side, RPCS3's folder and the backups root in
// one temporary folder, and slot folders made from a few lines.

#include <sys/stat.h>
#include <sys/time.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "saves/locations.h"
#include "support/psf_builder.h"
#include "support/temp_dir.h"

namespace ec::test {

// The clock of the saves tests: 2025-01-31 14:25:30 UTC.
inline constexpr uint64_t kNow = 1738333530;

using Files = std::map<std::string, std::string>;  // relative name → content

class SavesWorld {
 public:
  SavesWorld()
      : where{dir / "play/dev_hdd0/home/00000001/savedata", dir / "rpcs3/dev_hdd0",
              dir / "backups"} {}

  std::filesystem::path side_dir(Side side, const std::string& user = "00000001") const {
    return side == Side::Port ? where.port : rpcs3_savedata(where, user);
  }

  // Writes the files of a slot (replacing the folder when it exists).
  std::filesystem::path slot(Side side, const std::string& name, const Files& files,
                             const std::string& user = "00000001") const {
    const auto folder = side_dir(side, user) / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    for (const auto& [rel, content] : files) write_text(folder / rel, content);
    return folder;
  }

  // The files of a folder as a map (names relative to it); links and other kinds left out.
  static Files read_tree(const std::filesystem::path& folder) {
    Files files;
    if (!std::filesystem::is_directory(folder)) return files;
    for (auto it = std::filesystem::recursive_directory_iterator(folder);
         it != std::filesystem::recursive_directory_iterator(); ++it)
      if (it->is_regular_file() && !it->is_symlink())
        files[std::filesystem::relative(it->path(), folder).generic_string()] =
            read_text(it->path());
    return files;
  }

  // The entries of a folder, hidden ones included, sorted.
  static std::vector<std::string> entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(folder, ec))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  static void set_mtime(const std::filesystem::path& path, time_t secs) {
    const struct timeval times[2] = {{secs, 0}, {secs, 0}};
    ::utimes(path.c_str(), times);
  }

  TempDir dir;
  Locations where;
};

// A port slot's typical files: its descriptor, the protected list, the data and an icon.
inline Files port_slot_files(const std::string& title = "Chapter 1",
                             const std::string& data = "progress") {
  return {{"PARAM.SFO", psf_save_descriptor(title, "Sub " + title, "Detail")},
          {"PARAM.PFD", "SAVE.DAT\nICON0.PNG\n"},
          {"SAVE.DAT", data},
          {"ICON0.PNG", "\x89PNG icon"}};
}

}  // namespace ec::test
