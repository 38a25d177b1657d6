// Builds the demo world in a folder and prints the environment to run the launcher in it:
//   WORLD/home      the player's HOME
//   WORLD/mac       the stand-in Mac (EC_HOST_ROOT; WORLD/mac/bin goes first on PATH)
//   WORLD/repo      the stand-in port repository and its bare remote (EC_SOURCES_URL)
//   WORLD/disc/Ember Crown.iso   a disc image of the supported US disc
#include <fmt/format.h>

#include <filesystem>
#include <iostream>

#include "support/iso_writer.h"
#include "support/standin_host.h"
#include "support/standin_port.h"
#include "support/xorriso.h"
#include "util/text.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 2) {
    fmt::print(stderr, "usage: ec-demo-world FOLDER\n");
    return 2;
  }
  try {
    const fs::path world = fs::absolute(argv[1]);
    fs::create_directories(world / "home");
    ec::test::StandinOptions options;
    options.brew_packages = {"cmake",       "ninja",       "sdl2",  "glslang",
                             "spirv-cross", "spirv-tools", "ffmpeg"};
    ec::test::StandinHost host(world / "mac",
                               options);  // python@3.12 is left for the setup to install
    ec::test::StandinPort port = ec::test::make_standin_port(world / "repo");

    ec::test::DiscFiles disc;
    disc.sfo = {{"TITLE_ID", "BLUS47001"}, {"TITLE", "Ember Crown"}, {"VERSION", "01.00"}};
    ec::test::write_disc_folder(world / "disc/tree", disc);
    const fs::path image = world / "disc/Ember Crown.iso";
    ec::test::make_iso_with_xorriso(world / "disc/tree", image, "EMBER_CROWN");
    fs::remove_all(world / "disc/tree");

    // Read back by the shell with eval: every value is quoted, whatever the folder's name holds.
    auto line = [](const char* name, const std::string& value) {
      fmt::print("export {}={}\n", name, ec::shell_quote(value));
    };
    line("HOME", (world / "home").string());
    line("EC_HOST_ROOT", host.root().string());
    line("PATH", host.path_env());
    line("EC_SOURCES_URL", port.url());
    line("EC_DEMO_DISC", image.string());
    return 0;
  } catch (const std::exception& e) {
    fmt::print(stderr, "ec-demo-world: {}\n", e.what());
    return 1;
  }
}
