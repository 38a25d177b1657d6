/*
 * Checks the table of commands and the gate in front of their handlers. A call looks up the name,
 * checks the JSON arguments against what that command accepts and only then runs the bound
 * handler; check() gives the same refusals without running one. A refusal names the command and
 * the path to the bad value, such as slots[1]. Handlers are bound separately, so a command can be
 * known and still not be available.
 */
#include <gtest/gtest.h>

#include "core/app.h"
#include "support/expect.h"

namespace ec {
namespace {
using nlohmann::json;

TEST(Registry, HoldsTheWholeSurface) {
  Registry r = Registry::with_all_commands();
  // The number is pinned, so adding or removing a command has to change it here too.
  EXPECT_EQ(r.commands().size(), 55u);
  EXPECT_EQ(r.find("get_status")->runs, Runs::Worker);
  EXPECT_EQ(r.find("saves_copy")->runs, Runs::Async);
  EXPECT_EQ(r.find("disc_status")->runs, Runs::Task);
  EXPECT_EQ(r.find("play")->runs, Runs::Main);
}

// Unknown keys are refused among the arguments and inside req, but accepted inside settings, as
// the somethingNew row shows. An optional argument such as maxBytes may be absent or null.
TEST(Registry, ArgumentsAreCheckedBeforeAnythingRuns) {
  App app;
  int calls = 0;
  // Each handler is replaced by a counting stub, so the accepted rows start no game or rebuild and
  // the counter shows whether a handler was reached.
  for (const auto& [name, command] : app.registry.commands())
    app.registry.bind(name, [&calls](App&, const json&) -> Result<Value> {
      ++calls;
      return nullptr;
    });
  struct Case {
    const char* name;
    // nlohmann turns a brace list into an object when each element is a pair that starts with a
    // text, and into a list otherwise: {"A", 2} is a list, {{"aniso", 4}} an object. Empty braces
    // would give null, so empty values are spelled json::object() or json::array().
    json args;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"play", json::object(), "play: missing argument \"diagnostic\""},
      {"play", {{"diagnostic", "yes"}}, "play: diagnostic: must be a boolean, not \"yes\""},
      {"play", {{"diagnostic", false}}, nullptr},
      {"read_game_log", {{"max_bytes", 10}}, "read_game_log: unexpected argument \"max_bytes\""},
      {"read_game_log", {{"maxBytes", 10}}, nullptr},
      {"read_game_log", {{"maxBytes", nullptr}}, nullptr},
      {"read_game_log", json::object(), nullptr},
      {"read_game_log",
       {{"maxBytes", -1}},
       "read_game_log: maxBytes: must be an unsigned integer, not -1"},
      {"Play", {{"diagnostic", false}}, "unknown command \"Play\""},
      {"get_settings", json::array(), "get_settings: the arguments are not an object"},
      {"saves_copy",
       {{"from", "port"}, {"to", "psp"}, {"user", "1"}, {"slot", "A"}},
       "saves_copy: to: must be \"port\" or \"rpcs3\", not \"psp\""},
      {"saves_copy", {{"from", "port"}, {"to", "rpcs3"}, {"user", "1"}, {"slot", "A"}}, nullptr},
      {"start_rebuild", {{"req", {{"steps", json::array({"lift"})}}}}, nullptr},
      {"start_rebuild", {{"req", {{"steps", json::array({"lift"})}, {"jobs", 4}}}}, nullptr},
      {"start_rebuild", {{"req", {{"jobs", 4}}}}, "start_rebuild: req.steps: missing"},
      {"saves_export_zip",
       {{"dest", "/x.zip"}, {"slots", {"A", 2}}},
       "saves_export_zip: slots[1]: must be a text, not 2"},
      {"save_settings",
       {{"settings", {{"aniso", -1}}}},
       "save_settings: settings.aniso: must be an unsigned 32-bit integer, not -1"},
      {"save_settings", {{"settings", {{"aniso", 4}, {"somethingNew", 1}}}}, nullptr},
      {"save_settings",
       {{"settings", {{"windowMode", 5}}}},
       "save_settings: settings.windowMode: must be a text, not 5"},
      {"save_settings",
       {{"settings", {{"rebuildSteps", {"lift", {{"x", 1}}}}}}},
       "save_settings: settings.rebuildSteps[1]: must be a text, not an object"},
      {"save_settings", {{"settings", 5}}, "save_settings: settings: must be an object, not 5"},
      {"launch_preview",
       {{"settings", {{"vsync", "on"}}}},
       "launch_preview: settings.vsync: must be a boolean, not \"on\""},
      {"open_url", {{"url", json::array()}}, "open_url: url: must be a text, not a list"},
      {"start_rebuild",
       {{"req", {{"steps", json::array()}, {"extra", 1}}}},
       "start_rebuild: req.extra: unexpected key"},
      {"start_rebuild",
       {{"req", {{"steps", json::array()}, {"jobs", "4"}}}},
       "start_rebuild: req.jobs: must be an unsigned integer, not \"4\""},
      {"save_input_map",
       {{"bindings",
         {{"keyboard", {{"jump", {"Space", 5}}}},
          {"mouseButtons", json::object()},
          {"controller", json::object()}}}},
       "save_input_map: bindings.keyboard.jump[1]: must be a text, not 5"},
      {"save_input_map",
       {{"bindings", {{"keyboard", json::object()}, {"controller", json::object()}}}},
       "save_input_map: bindings.mouseButtons: missing"},
      {"save_input_map",
       {{"bindings",
         {{"keyboard", {{"jump", json::array({"Space"})}}},
          {"mouseButtons", json::object()},
          {"controller", json::object()}}}},
       nullptr},
  };
  for (const auto& c : cases) {
    // The count is compared row by row: a refusal must leave it alone and an accepted call must
    // raise it by exactly one, so a handler that ran twice would show as well.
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

// Outside text in a refusal is cut to 200 characters (code points, never a UTF-8 sequence), so a
// huge value does not come back as a huge error.
TEST(Registry, RefusalsQuoteAtMost200CharactersOfTheInput) {
  App app;
  const std::string huge(1'000'000, 'x');
  const std::string quoted = std::string(200, 'x') + "\u2026";
  std::string wide;
  // This letter takes two bytes in UTF-8. A cut after 200 bytes would keep only 100 of them; the
  // expected text keeps 200 letters, which are 400 bytes, before the ellipsis.
  for (int i = 0; i < 300; ++i) wide += "\u00e3";
  std::string wide_quoted;
  for (int i = 0; i < 200; ++i) wide_quoted += "\u00e3";
  wide_quoted += "\u2026";
  // The limit covers command names, argument names and keys within a path as well as values. A
  // text of exactly 200 characters comes back whole, without the ellipsis.
  struct Case {
    std::string name;
    json args;
    std::string error;
  } cases[] = {
      {"play",
       {{"diagnostic", huge}},
       "play: diagnostic: must be a boolean, not \"" + quoted + "\""},
      {"play",
       {{"diagnostic", wide}},
       "play: diagnostic: must be a boolean, not \"" + wide_quoted + "\""},
      {"play",
       {{"diagnostic", std::string(200, 'x')}},
       "play: diagnostic: must be a boolean, not \"" + std::string(200, 'x') + "\""},
      {"read_game_log", {{huge, 1}}, "read_game_log: unexpected argument \"" + quoted + "\""},
      {huge, json::object(), "unknown command \"" + quoted + "\""},
      {"save_input_map",
       {{"bindings",
         {{"keyboard", {{huge, 5}}},
          {"mouseButtons", json::object()},
          {"controller", json::object()}}}},
       "save_input_map: bindings.keyboard." + quoted + ": must be a list of texts, not 5"},
      {"save_settings",
       {{"settings", {{"uiLang", json::array({huge})}}}},
       "save_settings: settings.uiLang: must be a text, not a list"},
  };
  // check() needs no handler, so nothing is bound in this test.
  for (const auto& c : cases) EXPECT_ERROR(app.registry.check(c.name, c.args), c.error);
}

TEST(Registry, UnboundCommandSaysItIsNotAvailable) {
  App app;
  // The name and the empty arguments pass the check first; the error comes from the handler that
  // was not bound.
  EXPECT_ERROR(app.registry.call(app, "steam_add", json::object()),
               "steam_add: not available in this build yet");
  // Binding a name outside the table is a programming error, so it throws instead of returning a
  // Result.
  EXPECT_THROW(app.registry.bind("no_such_command", nullptr), std::logic_error);
}

TEST(Registry, RefuseWhileUpdating) {
  // A fresh state is not updating, so the guard lets the first call pass and refuses once the flag
  // is set.
  AppState state;
  EXPECT_OK(refuse_while_updating(state));
  state.updating.set(true);
  EXPECT_ERROR(refuse_while_updating(state),
               "the launcher is installing its update: wait for it to finish");
}

}  // namespace
}  // namespace ec
