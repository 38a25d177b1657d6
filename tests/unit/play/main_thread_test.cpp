// Commands that run on the window's main thread never wait behind a change of saves, which
// holds the game's slot for its whole run: they answer at once.
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/app.h"
#include "play/commands_play.h"
#include "play/session.h"
#include "setup/commands_setup.h"
#include "support/answered.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace ec {
namespace {

using nlohmann::json;

TEST(MainThread, CommandsRefuseInsteadOfWaitingForAChangeOfSaves) {
  test::TempDir home;
  test::EnvVar home_var("HOME", home.path().string());
  App app;
  bind_launch_commands(app);
  bind_session_commands(app);
  bind_setup_commands(app.registry);

  struct Case {
    std::string command;
    json args;
    std::optional<std::string> refusal;  // nothing: answers without an error
  } cases[] = {
      {"play", {{"diagnostic", false}}, std::string(kSavesBeingChanged)},
      {"start_install", json::object(), std::string(kSavesBeingChanged)},
      {"start_rebuild",
       {{"req", {{"steps", json::array()}, {"jobs", nullptr}}}},
       std::string(kSavesBeingChanged)},
      {"shader_cache_clear", json::object(), std::string(kSavesBeingChanged)},
      {"stop_game", json::object(), std::nullopt},  // no game can run while saves change
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    std::latch held(1), done(1);
    std::thread saves([&] {
      app.state.game_pid.with([&](Pid&) {
        held.count_down();
        done.wait();
      });
    });
    held.wait();
    auto [answered, result] = test::answered_without_waiting(
        [&] { return app.registry.call(app, c.command, c.args); }, [&] { done.count_down(); });
    saves.join();
    EXPECT_TRUE(answered) << "waited for the change of saves";
    if (c.refusal)
      EXPECT_ERROR(result, *c.refusal);
    else
      EXPECT_OK(result);
  }
}

}  // namespace
}  // namespace ec
