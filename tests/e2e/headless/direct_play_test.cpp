// Direct play (RECOMPLAUNCHER=1 with --play): the launcher executable prepares the run and
// becomes the game, or ends with the code of what stopped it.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/iso_writer.h"
#include "support/standin_host.h"
#include "support/standin_port.h"
#include "support/temp_dir.h"
#include "util/child.h"

namespace ec {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

class DirectPlay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("EC_LAUNCHER")) GTEST_SKIP() << "EC_LAUNCHER is not set";
    test::write_standin_scripts(port);
    test::write_standin_builds(port);
    test::write_disc_folder(disc, {});
  }

  fs::path data_root() const { return home / "Library/Application Support/ember-crown-recomp"; }
  void settings(const json& values) {
    test::write_text(data_root() / "launcher.json", values.dump());
  }

  // `args` follow --play, and `env` is laid over the defaults last, so a test can replace them; a
  // variable without a value is removed. The blanks in " 1 " show that the switch is read with
  // blanks around it. A launcher that could not be started fails the test and gives an empty Ran.
  Ran play(std::vector<std::string> args = {},
           std::map<std::string, std::optional<std::string>> env = {}) {
    ChildCommand command{{std::getenv("EC_LAUNCHER"), "--play"}, dir.path(), {}};
    command.argv.insert(command.argv.end(), args.begin(), args.end());
    command.env = {{"HOME", home.path().string()}, {"EC_HOST_ROOT", host.root().string()},
                   {"PATH", host.path_env()},      {"RECOMPLAUNCHER", " 1 "},
                   {"DISPLAY", std::nullopt},      {"EC_ROOT", std::nullopt}};
    for (auto& [key, value] : env) command.env[key] = value;
    auto ran = run_captured(command);
    EXPECT_TRUE(ran) << (ran ? "" : ran.error());
    return ran ? *ran : Ran{};
  }

  test::TempDir dir;
  test::TempDir home;
  test::StandinHost host{dir / "mac"};
  fs::path port = dir / "port";
  fs::path disc = dir / "disc";
};

TEST_F(DirectPlay, BecomesTheGameInItsLogAndKeepsTheMacAwake) {
  settings({{"portDir", port.string()}, {"discPath", disc.string()}, {"keepAwake", true}});
  Ran ran = play({}, {{"EC_STANDIN_GAME_EXIT", "7"}});
  EXPECT_EQ(ran.status, 7) << ran.err;
  const fs::path log = data_root() / "last.log";
  // An exact match: the game's own output belongs in the log and must not reach this stream.
  EXPECT_EQ(ran.err, "[launcher] --play: starting the game, log " + log.string() + "\n");
  EXPECT_NE(
      test::read_text(log).find("stand-in game started: " + (port / "game/EBOOT.elf").string()),
      std::string::npos)
      << test::read_text(log);
  // caffeinate was told to wait for the launcher's process, which became the game.
  auto calls = host.calls("caffeinate");
  // Waits at most 50 * 100 ms, about 5 seconds.
  for (int i = 0; i < 50 && calls.empty(); ++i) {  // it starts in the background
    std::this_thread::sleep_for(100ms);
    calls = host.calls("caffeinate");
  }
  ASSERT_EQ(calls.size(), 1u);
  // The process id that comes after -w differs from run to run, so only the two options are
  // compared.
  EXPECT_EQ(std::vector<std::string>(calls[0].begin(), calls[0].begin() + 2),
            (std::vector<std::string>{"-i", "-w"}));
}

TEST_F(DirectPlay, EachFailureEndsWithItsCode) {
  struct Case {
    std::string name;
    json settings;
    std::vector<std::string> args;
    int code;
    // What stderr must go on with after "[launcher] --play: "; an empty text accepts whatever
    // follows.
    std::string message;
  } cases[] = {
      {"no port folder",
       json::object(),
       {},
       45,
       "no port folder: pick it in Advanced > Install / rebuild"},
      {"no disc", {{"portDir", port.string()}}, {}, 40, "no-disc"},
      {"a copy that is not a disc",
       {{"portDir", port.string()}},
       {"--game", (dir / "nothing").string()},
       40,
       ""},
  };
  for (const auto& c : cases) {
    // Replaces launcher.json as a whole, so no case inherits a setting from the one before.
    settings(c.settings);
    Ran ran = play(c.args);
    EXPECT_EQ(ran.status, c.code) << c.name << ": " << ran.err;
    EXPECT_TRUE(ran.err.starts_with("[launcher] --play: " + c.message))
        << c.name << ": " << ran.err;
  }
}

TEST_F(DirectPlay, AGameAlreadyRunningIsLeftAloneWith44) {
  settings({{"portDir", port.string()}, {"discPath", disc.string()}});
  test::write_text(data_root() / "last.log", "the running game's log\n");
  // Started directly and not through the launcher, so the launcher has to find it as a running
  // process.
  ChildCommand running{{(port / "build/BLUS47001/EmberCrownRecomp").string()},
                       std::nullopt,
                       {{"EC_STANDIN_GAME_SLEEP", "30"}}};
  auto game = spawn_child(running);
  ASSERT_TRUE(game);
  std::this_thread::sleep_for(300ms);  // until it names itself the game
  Ran ran = play();
  ::kill(-game->pid(), SIGKILL);
  EXPECT_EQ(ran.status, 44) << ran.err;
  EXPECT_EQ(ran.err, "[launcher] --play: the game is already running\n");
  // The old text still being there shows that the refusal came before the log was started afresh.
  EXPECT_EQ(test::read_text(data_root() / "last.log"), "the running game's log\n");
}

}  // namespace
}  // namespace ec
