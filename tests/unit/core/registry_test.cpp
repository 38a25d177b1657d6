#include <gtest/gtest.h>

#include "core/app.h"
#include "support/expect.h"

namespace ec {
namespace {
using nlohmann::json;

TEST(Registry, HoldsTheWholeSurface) {
  Registry r = Registry::with_all_commands();
  EXPECT_EQ(r.commands().size(), 55u);
  EXPECT_EQ(r.find("get_status")->runs, Runs::Worker);
  EXPECT_EQ(r.find("saves_copy")->runs, Runs::Async);
  EXPECT_EQ(r.find("disc_status")->runs, Runs::Task);
  EXPECT_EQ(r.find("play")->runs, Runs::Main);
}

TEST(Registry, ArgumentsAreCheckedBeforeAnythingRuns) {
  App app;
  int calls = 0;
  for (const auto& [name, command] : app.registry.commands())
    app.registry.bind(name, [&calls](App&, const json&) -> Result<Value> {
      ++calls;
      return nullptr;
    });
  struct Case {
    const char* name;
    json args;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"play", json::object(), "play: missing argument \"diagnostic\""},
      {"play", {{"diagnostic", "yes"}}, "play: argument \"diagnostic\" must be a boolean"},
      {"play", {{"diagnostic", false}}, nullptr},
      {"read_game_log", {{"max_bytes", 10}}, "read_game_log: unexpected argument \"max_bytes\""},
      {"read_game_log", {{"maxBytes", 10}}, nullptr},
      {"read_game_log", {{"maxBytes", nullptr}}, nullptr},
      {"read_game_log", json::object(), nullptr},
      {"read_game_log",
       {{"maxBytes", -1}},
       "read_game_log: argument \"maxBytes\" must be an unsigned integer"},
      {"Play", {{"diagnostic", false}}, "unknown command \"Play\""},
      {"get_settings", json::array(), "get_settings: the arguments are not an object"},
      {"saves_copy",
       {{"from", "port"}, {"to", "psp"}, {"user", "1"}, {"slot", "A"}},
       "saves_copy: argument \"to\" must be \"port\" or \"rpcs3\""},
      {"saves_copy", {{"from", "port"}, {"to", "rpcs3"}, {"user", "1"}, {"slot", "A"}}, nullptr},
      {"start_rebuild", {{"req", {{"steps", json::array({"lift"})}}}}, nullptr},
      {"start_rebuild", {{"req", {{"steps", json::array({"lift"})}, {"jobs", 4}}}}, nullptr},
      {"start_rebuild",
       {{"req", {{"jobs", 4}}}},
       "start_rebuild: argument \"req\" must be a rebuild request"},
      {"saves_export_zip",
       {{"dest", "/x.zip"}, {"slots", {"A", 2}}},
       "saves_export_zip: argument \"slots\" must be a list of texts"},
      {"save_settings",
       {{"settings", {{"aniso", -1}}}},
       "save_settings: argument \"settings\" must be a settings record"},
      {"save_settings", {{"settings", {{"aniso", 4}, {"somethingNew", 1}}}}, nullptr},
      {"save_input_map",
       {{"bindings",
         {{"keyboard", {{"jump", json::array({"Space"})}}},
          {"mouseButtons", json::object()},
          {"controller", json::object()}}}},
       nullptr},
  };
  for (const auto& c : cases) {
    int before = calls;
    auto r = app.registry.call(app, c.name, c.args);
    if (c.error) {
      EXPECT_ERROR(r, c.error);
      EXPECT_EQ(calls, before) << c.name << " ran despite bad arguments";
    } else {
      EXPECT_OK(r);
      EXPECT_EQ(calls, before + 1) << c.name;
    }
  }
}

TEST(Registry, UnboundCommandSaysItIsNotAvailable) {
  App app;
  EXPECT_ERROR(app.registry.call(app, "steam_add", json::object()),
               "steam_add: not available in this build yet");
  EXPECT_THROW(app.registry.bind("no_such_command", nullptr), std::logic_error);
}

TEST(Registry, RefuseWhileUpdating) {
  AppState state;
  EXPECT_OK(refuse_while_updating(state));
  state.updating.set(true);
  EXPECT_ERROR(refuse_while_updating(state),
               "the launcher is installing its update: wait for it to finish");
}

}  // namespace
}  // namespace ec
