#pragma once
// Images made by xorriso, an independent ISO 9660 writer, for cross-checks.

#include <filesystem>
#include <string>
#include <vector>

namespace ec::test {

// True when xorriso can be run.
bool have_xorriso();

// Runs `xorriso -as mkisofs -quiet -V volume -o image [options] folder`. Throws with xorriso's
// exit status and messages when it fails twice in a row; a first failure is only reported on
// standard error, so a transient fault of the tool cannot fail the test that needs the image.
void mkisofs(const std::filesystem::path& folder, const std::filesystem::path& image,
             const std::string& volume, const std::vector<std::string>& options);

// An image of `folder` (e.g. one holding PS3_GAME) with Rock Ridge and Joliet names.
void make_iso_with_xorriso(const std::filesystem::path& folder, const std::filesystem::path& image,
                           const std::string& volume = "EMBER_CROWN");

}  // namespace ec::test
