/*
 * Checks how the launcher's arguments and environment decide what it does at the start. mode(),
 * view_arg() and direct_play_requested() are checked as tables of input and result. The start-up
 * tests use an App: window_game() judges the given disc, and its result goes into start_up() as
 * the last argument, where false holds back the play request. What start_up() recorded is then
 * read from the state or through the take_ commands.
 */
#include <gtest/gtest.h>

#include "core/app.h"
#include "core/modes.h"
#include "support/temp_dir.h"

namespace ec {
namespace {

// --prepare wins over --play, and --play counts only when direct is true: rows two and three
// differ in that flag alone and give Window and DirectPlay.
TEST(Mode, Table) {
  using K = ModeKind;
  struct Case {
    Args args;
    bool direct;
    // The second member is the game path. The first --game decides even when it is empty, so
    // "--game=" before "--game /b.iso" gives no path. The next argument is taken as it stands:
    // "--game --prepare" gives the path "--prepare" and still Setup.
    RunMode expected;
  } cases[] = {
      {{"launcher"}, true, {K::Window, {}}},
      {{"launcher", "--play"}, false, {K::Window, {}}},
      {{"launcher", "--play"}, true, {K::DirectPlay, {}}},
      {{"launcher", "--play", "--prepare"}, true, {K::Setup, {}}},
      {{"launcher", "--prepare", "--game", "/d.iso"}, false, {K::Setup, "/d.iso"}},
      {{"launcher", "--game=/a.iso", "--game", "/b.iso"}, false, {K::Window, "/a.iso"}},
      {{"launcher", "--game", "/a.iso", "--game=/b.iso"}, false, {K::Window, "/a.iso"}},
      {{"launcher", "--game=", "--game", "/b.iso"}, false, {K::Window, {}}},
      {{"launcher", "--game", "", "--play"}, true, {K::DirectPlay, {}}},
      {{"launcher", "--game"}, false, {K::Window, {}}},
      {{"--prepare"}, false, {K::Window, {}}},  // the program path is never an option
      {{"launcher", "--game", "--prepare"}, false, {K::Setup, "--prepare"}},
      {{"launcher", "--PLAY"}, true, {K::Window, {}}},
  };
  for (const auto& c : cases) {
    // The brackets keep an empty argument visible in a failure message, as in [--game][].
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    EXPECT_EQ(mode(c.args, c.direct), c.expected) << shown << " direct=" << c.direct;
  }
}

// "--view=" gives an empty text, while a last "--view" without a value gives nothing.
TEST(Mode, ViewOption) {
  using V = std::optional<std::string>;
  struct Case {
    Args args;
    V view;
  } cases[] = {
      {{"l", "--view", "saves"}, "saves"},
      {{"l", "--view=controls", "--view", "saves"}, "controls"},
      {{"l", "--view="}, ""},
      {{"l", "--view"}, std::nullopt},
      {{"l"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(view_arg(c.args), c.view);
}

TEST(Mode, DirectFlagIsExactlyOneTrimmed) {
  struct Case {
    std::optional<std::string> value;
    bool direct;
  } cases[] = {{"1", true},   {" 1\n", true}, {"true", false},
               {"11", false}, {"", false},    {std::nullopt, false}};
  for (const auto& c : cases) {
    test::EnvVar var("RECOMPLAUNCHER", c.value);
    EXPECT_EQ(direct_play_requested(), c.direct) << c.value.value_or("(unset)");
  }
}

TEST(StartUp, RecordsAndConsumesTheStartValues) {
  App app;
  // An unbound command answers with an error, so this has to come before the take_ calls.
  bind_core_commands(app.registry);
  const Args args{"l", "--play", "--exit-with-game", "--view=saves"};
  start_up(app, args, true);
  EXPECT_TRUE(app.state.exit_with_game.get());
  // Taking the request clears it: the second call gives false, so one --play cannot start two
  // games.
  EXPECT_EQ(app.registry.call(app, "take_play_request", nlohmann::json::object()).value(), true);
  EXPECT_EQ(app.registry.call(app, "take_play_request", nlohmann::json::object()).value(), false);
  EXPECT_EQ(app.registry.call(app, "take_start_view", nlohmann::json::object()).value(), "saves");
  EXPECT_EQ(app.registry.call(app, "take_start_view", nlohmann::json::object()).value(), nullptr);
}

TEST(StartUp, FailedCopyCheckDropsOnlyThePlayRequest) {
  App app;
  app.services.remember_game = [](const std::string&) -> Result<std::string> {
    return fail("not the supported disc");
  };
  testing::internal::CaptureStderr();
  bool ok = window_game(app, "/x.iso", true);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[launcher] --game /x.iso: not the supported disc (--play is not started)\n");
  // The arguments still hold --play; it is the false in ok that keeps the request unset.
  start_up(app, {"l", "--game", "/x.iso", "--play"}, ok);
  EXPECT_FALSE(app.state.play_request.get());
  // Without --play there is no game start to call off.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(window_game(app, "/x.iso", false));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[launcher] --game /x.iso: not the supported disc\n");

  // The success message shows the path this service returns, not the one given.
  app.services.remember_game = [](const std::string&) -> Result<std::string> {
    return "/Volumes/EC";
  };
  testing::internal::CaptureStderr();
  EXPECT_TRUE(window_game(app, "/x.iso", true));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[launcher] --game: the disc is /Volumes/EC\n");
  // No --game counts as success, so it does not hold back --play.
  EXPECT_TRUE(window_game(app, std::nullopt, true));
}

TEST(StartUp, ExitWithGameNeedsPlay) {
  App app;
  start_up(app, {"l", "--exit-with-game"}, true);
  EXPECT_FALSE(app.state.exit_with_game.get());
  EXPECT_FALSE(app.state.play_request.get());
}

}  // namespace
}  // namespace ec
