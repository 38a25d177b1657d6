#pragma once
// Folder trees of saves: copying with modification times kept, removing, and putting a staged
// folder in place of another in one step.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "util/result.h"

namespace ec {

// What becomes of the source's files: copied, or moved when the source is a staging folder of
// our own that is removed afterwards (a file that cannot be moved, such as one on another file
// system, is copied).
enum class TreeUse { Copy, Move };

// Copies the folder tree `from` into `to` (created with its parents): folders recursively,
// regular files with their bytes, permission bits and modification time; links and other kinds
// are left out, and so are the top-level entries named in `skip`. Errors read "{path}: {error}"
// (the source file's path when a file fails).
Status copy_tree(const std::filesystem::path& from, const std::filesystem::path& to,
                 const std::vector<std::string>& skip = {}, TreeUse use = TreeUse::Copy);

// Removes the path and everything under it (a link itself, never what it points to); a missing
// path is no error.
std::error_code remove_tree(const std::filesystem::path& path);

// Creates a folder that did not exist before (its parents as needed): a staging folder that a
// failed removal left behind is never written into.
Status create_fresh_dir(const std::filesystem::path& path);

// Whether anything is at the path, a link itself included (lstat): what install_dir finds at
// its destination and puts aside, so what a change must back up before it writes a slot.
bool occupied(const std::filesystem::path& path);

// Puts the complete folder `incoming` in place of `dest`, so that `dest` is at every instant
// either the old tree or the new one. Where the file system can, the two are exchanged in one
// step; elsewhere `dest` goes to `previous` and `incoming` to `dest`, a window that the crash
// recovery closes (a `previous` without its `dest` is put back). On success the old tree is
// gone; on failure `dest` is as it was, `incoming` is removed and the error reads
// "{dest}: {error}".
Status install_dir(const std::filesystem::path& incoming, const std::filesystem::path& dest,
                   const std::filesystem::path& previous);

// Moves `path` out of sight to `hidden` in one step, then removes it: a crash leaves either the
// whole folder or a hidden remainder that the crash recovery removes. When something cannot be
// removed, what is left goes back to `path` (its sub-folders are removed before the files at
// its top, so a backup keeps its backup.json and stays listed). Errors read "{path}: {error}".
Status remove_dir_safely(const std::filesystem::path& path, const std::filesystem::path& hidden);

// The sum of the sizes of the regular files under the folder (links not followed).
uint64_t tree_bytes(const std::filesystem::path& folder);

}  // namespace ec
