#pragma once
// Frames, logs and session folders for the report tests.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "util/child.h"

namespace ec::report::fixtures {

// What a report command answers while another one packs the folder.
inline constexpr const char* kBeingPacked = "the report is being packed: try again when it is done";

// A binary PPM (P6) of w x h pixels: a gradient with some noise, like a game frame.
std::string ppm(uint32_t width, uint32_t height, uint32_t seed = 1);
// A binary PGM (P5).
std::string pgm(uint32_t width, uint32_t height, uint32_t seed = 1);

// Runs python3 with the script and arguments; its standard output, or a failure with its error.
std::string python(const std::string& script, const std::vector<std::string>& args);

// The program's exit status and output (standard error appended to standard output).
struct Outcome {
  int status;
  std::string out;
};
Outcome run(const Argv& argv);

// Sets a file's modification time (seconds since 1970).
void set_mtime(const std::filesystem::path& path, uint64_t secs);

}  // namespace ec::report::fixtures
