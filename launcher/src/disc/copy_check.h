#pragma once
// The identity check of the player's copy: a decrypted disc image (.iso) or a folder holding
// PS3_GAME must be the one supported disc.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace ec {

// The one disc the port runs on.
inline constexpr std::string_view kSupportedTitleId = "BLUS47001";

enum class CopyKind { Folder, Iso };

// A copy that passed the check. For a folder, `path` is the disc root (the folder that directly
// holds PS3_GAME); for an image, the image path as given.
struct GameCopy {
  CopyKind kind = CopyKind::Folder;
  std::filesystem::path path;
  std::optional<std::string> version;

  bool operator==(const GameCopy&) const = default;
};

// The title ID reduced to its ASCII letters and digits, letters in upper case.
std::string id_key(std::string_view title_id);

// The message for a disc with another title ID, or with none (empty title).
std::string wrong_disc(std::string_view title);

// The "TITLE_ID" value of a PS3_DISC.SFB file, or nothing.
std::optional<std::string> sfb_title_id(std::string_view data);

// The disc root for a folder path: the path itself when it holds PS3_GAME/PARAM.SFO, its parent
// when it is a PS3_GAME folder holding PARAM.SFO; else nothing.
std::optional<std::filesystem::path> disc_root_of(const std::filesystem::path& path);

// "TITLE_ID" of root/PS3_GAME/PARAM.SFO, or nothing; never fails.
std::optional<std::string> disc_title_id(const std::filesystem::path& root);

// Checks that the path is the supported disc, as a folder or an image; the error is the message
// the player sees.
Result<GameCopy> check_copy(const std::filesystem::path& path);

}  // namespace ec
