#pragma once
// Replacing a small file of a session folder whole.

#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace ec::report {

// Writes the bytes to "{path}.tmp" and renames that over `path`, so a reader sees the old file
// or the whole new one. The error is the system's description alone (these files are named by
// the caller's message); the temporary file is removed on failure.
Status replace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace ec::report
