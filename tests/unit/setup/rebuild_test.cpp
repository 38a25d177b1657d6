// Rebuilds, source pulls and their cancel, run for real against the stand-in port.

#include <algorithm>
#include <gtest/gtest.h>

#include <thread>

#include "setup/commands_setup.h"
#include "setup/rebuild.h"
#include "build_world.h"
#include "support/expect.h"
#include "support/standin_port.h"

namespace ec {
namespace {

namespace fs = std::filesystem;
using test::BuildWorld;
using test::EnvVar;
using test::read_text;

// Pins the whole shell text per step list. A list that names setup runs tools/setup.sh without a
// condition; a list without it runs setup only when .venv/bin/python is not executable. An empty
// list stands for all seven steps. Setup is never passed on to tools/rebuild.sh, so a list of
// setup alone has nothing to exec and the script prints the closing done marker itself.
TEST(RebuildScript, ExactTexts) {
  struct Case {
    std::vector<std::string> steps;
    std::string script;
  };
  const Case cases[] = {
      {{"lift", "setup"},
       "set -e\necho '==> setup'\ntools/setup.sh\nBUILD_ALLOW_FULL=1 exec tools/rebuild.sh lift\n"},
      {{"spu"},
       "set -e\nif [ ! -x .venv/bin/python ]; then\n  echo '==> setup'\n  tools/setup.sh\nfi\n"
       "BUILD_ALLOW_FULL=1 exec tools/rebuild.sh spu\n"},
      {{"setup"}, "set -e\necho '==> setup'\ntools/setup.sh\necho '==> done'\n"},
      {{},
       "set -e\necho '==> setup'\ntools/setup.sh\n"
       "BUILD_ALLOW_FULL=1 exec tools/rebuild.sh stage decrypt analyse lift spu build\n"},
      {{"build", "stage", "build"},  // canonical order, each once
       "set -e\nif [ ! -x .venv/bin/python ]; then\n  echo '==> setup'\n  tools/setup.sh\nfi\n"
       "BUILD_ALLOW_FULL=1 exec tools/rebuild.sh stage build\n"},
  };
  // The steps go in as the caller gave them, so {"lift", "setup"} also shows that setup comes
  // first whatever its place in the list.
  for (const auto& c : cases) EXPECT_EQ(rebuild_script(c.steps), c.script);
}

// Names must match exactly, case included. The error names the first word that is no step, not the
// first word of the list: {"lift", "sources"} reports sources.
TEST(RebuildScript, OnlyBuildStepsAreAccepted) {
  EXPECT_OK(check_steps({"setup", "build"}));
  EXPECT_ERROR(check_steps({"lift", "sources"}),
               "sources: not a step (setup stage decrypt analyse lift spu build)");
  EXPECT_ERROR(check_steps({"Lift"}),
               "Lift: not a step (setup stage decrypt analyse lift spu build)");
}

TEST(RebuildScript, PullCommand) {
  // A fixed PATH makes the expected text the same on every machine. The /usr/bin given here
  // appears once in the result, not twice.
  EnvVar path("PATH", "/usr/bin");
  auto command = pull_command(Host::with_root(""), "/ports/my port");
  // The folder is one argument of its own, so the space in it needs no quoting. --ff-only makes
  // git refuse a pull that would need a merge.
  EXPECT_EQ(command.argv, (Argv{"git", "-C", "/ports/my port", "pull", "--ff-only"}));
  // With the prompt off, git fails when it needs a password instead of waiting for an answer
  // nobody can type.
  EXPECT_EQ(command.env.at("GIT_TERMINAL_PROMPT"), "0");
  EXPECT_EQ(command.env.at("PATH"),
            "/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin");
}

struct Rebuild : ::testing::Test {
  BuildWorld w;
  fs::path port = w.tmp / "my port";

  // The commands must be bound before call() can find them by name, and the settings must point at
  // the port before a command reads them.
  void SetUp() override {
    test::write_standin_scripts(port);
    w.edit_settings([&](Settings& s) { s.portDir = port.string(); });
    bind_setup_commands(w.app.registry);
  }
  // Goes through the registry by name, so the decoding of the JSON arguments is tested along with
  // the command.
  Result<Value> call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    return w.app.registry.call(w.app, name, args);
  }
  // Wraps the steps and the job count under "req", the shape start_rebuild expects. A count of 3
  // reaches the child as JOBS=3, and null is sent when the test does not care.
  Result<Value> rebuild(std::vector<std::string> steps, nlohmann::json jobs = nullptr) {
    return call("start_rebuild", {{"req", {{"steps", steps}, {"jobs", jobs}}}});
  }
};

TEST_F(Rebuild, SetupThenTheRestWithTheBuildEnvironment) {
  ASSERT_OK(rebuild({"lift", "setup"}, 3));
  EXPECT_TRUE(w.app.state.build_pid.get().has_value());
  // Waiting for the exit comes before reading the lines and the record, which are complete only
  // once the child has ended.
  ASSERT_EQ(w.events.wait_exit("rebuild"), 0);
  EXPECT_EQ(w.app.state.build_pid.get(), std::nullopt);

  auto lines = w.events.lines("rebuild");
  ASSERT_FALSE(lines.empty());
  // The heading repeats the steps in the order they were asked for, while the lines after it show
  // setup running first.
  EXPECT_EQ(lines.front(), "$ cd " + port.string() + " && tools/rebuild.sh lift setup");
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
            (std::vector<std::string>{"==> setup", "==> lift", "==> done"}));
  std::string record = read_text(w.record());
  EXPECT_NE(record.find("setup.sh \n"), std::string::npos) << record;
  // JOBS comes from the job count in the request; BUILD_ALLOW_FULL is set by the script's own exec
  // line.
  EXPECT_NE(record.find("rebuild.sh lift\nEC_MOUNT=-\nJOBS=3\nBUILD_ALLOW_FULL=1\n"),
            std::string::npos)
      << record;
  EXPECT_NE(record.find("TERM=dumb\nGIT_TERMINAL_PROMPT=0\n"), std::string::npos);
}

TEST_F(Rebuild, SkipsSetupWhenThePythonEnvironmentExistsAndStreamsCountedMarkers) {
  // Has to come before the start: the script looks for .venv/bin/python as it runs, and finding it
  // is what leaves "==> setup" out of the lines expected below.
  test::write_standin_builds(port);
  EnvVar lines("EC_STANDIN_LINES", "2");
  ASSERT_OK(rebuild({"spu"}, 0));
  ASSERT_EQ(w.events.wait_exit("rebuild"), 0);
  auto shown = w.events.lines("rebuild");
  // The first line is the "$ cd" heading, hence begin() + 1. Counted markers such as "==> [1/2]"
  // reach the window unchanged, like any other line.
  EXPECT_EQ(std::vector<std::string>(shown.begin() + 1, shown.end()),
            (std::vector<std::string>{"==> spu", "==> [1/2]", "  working on spu (1 of 2)",
                                      "==> [2/2]", "  working on spu (2 of 2)", "==> done"}));
  EXPECT_NE(read_text(w.record()).find("JOBS=-\n"), std::string::npos);  // 0: all cores
}

TEST_F(Rebuild, AFailingStepEndsWithItsCodeAndErrorLine) {
  EnvVar fail("EC_STANDIN_FAIL_STEP", "analyse");
  test::write_text(port / "game/EBOOT.elf", "decrypted");
  ASSERT_OK(rebuild({}));
  // The script ends in exec, so the exit code of tools/rebuild.sh is the shell's own and arrives
  // here as it was.
  ASSERT_EQ(w.events.wait_exit("rebuild"), 1);
  auto lines = w.events.lines("rebuild");
  // An empty request is written out in the heading as the full list of steps.
  EXPECT_EQ(lines.front(), "$ cd " + port.string() +
                               " && tools/rebuild.sh setup stage decrypt analyse lift spu build");
  // The error goes to standard error, which is read beside standard output: its place among the
  // marker lines is not fixed, only that it arrives before the exit.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "ERROR: the stand-in step analyse failed"),
            lines.end());
}

TEST_F(Rebuild, CancelEndsTheWholeGroupAndOneRunAtATime) {
  // Thirty seconds is longer than the waits below, so the run can't pass by ending on its own.
  EnvVar sleep("EC_STANDIN_SLEEP", "30");
  test::write_standin_builds(port);
  ASSERT_OK(rebuild({"build"}));
  // Waits until the step has really begun, so that the refusals and the cancel meet a running
  // build and not a shell still starting.
  ASSERT_TRUE(w.events.wait_line("rebuild", "==> build"));
  // Rebuild, pull and install exclude one another, and each turns the request away in its own
  // words.
  EXPECT_ERROR(rebuild({"build"}), "a rebuild is already running");
  EXPECT_ERROR(call("pull_sources"), "a rebuild is running");
  EXPECT_ERROR(call("start_install"), "an install or a rebuild is already running");

  auto started = std::chrono::steady_clock::now();
  ASSERT_OK(call("cancel_rebuild"));
  ASSERT_EQ(w.events.wait_exit("rebuild", std::chrono::seconds(10)), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
  EXPECT_EQ(w.app.state.build_pid.get(), std::nullopt);
  EXPECT_OK(call("cancel_rebuild"));  // nothing running: nothing to do
}

TEST_F(Rebuild, ListenersMayReadTheSlotAndSeeTheRunningChild) {
  test::write_text(port / "game/EBOOT.elf", "decrypted");
  // Guards seen, which the listener fills while the test thread polls it.
  std::mutex mutex;
  std::vector<std::pair<std::string, Pid>> seen;
  int id = w.app.events.subscribe([&](const std::string& name, const Value&) {
    Pid slot = w.app.state.build_pid.get();  // would hang if emitted under the slot's lock
    std::lock_guard lock(mutex);
    seen.emplace_back(name, slot);
  });
  // Both commands use the build slot and the "rebuild" events, so one listener and one set of
  // checks serve both.
  for (const char* command : {"start_rebuild", "start_install"}) {
    SCOPED_TRACE(command);
    {
      std::lock_guard lock(mutex);
      // Both logs are emptied before the second command, or the exit event of the first run would
      // satisfy the waits at once.
      seen.clear();
    }
    w.events.clear();
    auto args = std::string(command) == "start_rebuild"
                    ? nlohmann::json{{"req", {{"steps", {"build"}}, {"jobs", nullptr}}}}
                    : nlohmann::json::object();
    ASSERT_OK(w.app.registry.call(w.app, command, args));
    ASSERT_EQ(w.events.wait_exit("rebuild"), 0);
    // This listener gets each event just after the recorder does.
    for (int i = 0; i < 200; ++i) {
      {
        // The lock is held for the check only and let go before the sleep, so the listener can add
        // its event. The loop gives up after 200 rounds of 10 ms, about 2 seconds.
        std::lock_guard lock(mutex);
        if (!seen.empty() && seen.back().first == "rebuild-exit") break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard lock(mutex);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_TRUE(seen.front().second.has_value());  // the first line: the child is running
    EXPECT_EQ(seen.back().first, "rebuild-exit");
    EXPECT_FALSE(seen.back().second.has_value());  // emptied before the exit event
  }
  // The listener refers to the local mutex and seen, so it has to be gone before they are.
  w.app.events.unsubscribe(id);
}

TEST_F(Rebuild, Refusals) {
  EXPECT_ERROR(rebuild({"sources"}),
               "sources: not a step (setup stage decrypt analyse lift spu build)");

  // Filling the slot is enough for the refusal; the test starts no game. Each state is put back
  // afterwards, so that the next refusal has only its own cause.
  w.app.state.game_pid.set(999999);
  EXPECT_ERROR(rebuild({}), "the game is running: close it before rebuilding");
  w.app.state.game_pid.set(std::nullopt);

  w.app.state.updating.set(true);
  EXPECT_ERROR(rebuild({}), "the launcher is installing its update: wait for it to finish");
  EXPECT_ERROR(call("pull_sources"),
               "the launcher is installing its update: wait for it to finish");
  w.app.state.updating.set(false);

  fs::path missing = w.tmp / "gone";
  // A folder that does not exist gets the same text as one without tools/rebuild.sh; an empty
  // setting, tried next, has its own.
  w.edit_settings([&](Settings& s) { s.portDir = missing.string(); });
  EXPECT_ERROR(rebuild({}),
               missing.string() + ": no tools/rebuild.sh (pick the ember-crown-recomp checkout)");

  w.edit_settings([&](Settings& s) { s.portDir = ""; });
  EXPECT_ERROR(rebuild({}), "no port folder (pick the ember-crown-recomp checkout)");
  // The pull's text is shorter because a pull asks only for a folder, not for a rebuild script in
  // it.
  EXPECT_ERROR(call("pull_sources"), "no port folder");
  EXPECT_EQ(w.app.state.build_pid.get(), std::nullopt);
}

TEST_F(Rebuild, PortFolderWithoutTheRebuildScript) {
  fs::remove(port / "tools/rebuild.sh");
  EXPECT_ERROR(rebuild({"lift"}),
               port.string() + ": no tools/rebuild.sh (pick the ember-crown-recomp checkout)");
}

TEST(Pull, FastForwardsFromTheRemote) {
  BuildWorld w;
  bind_setup_commands(w.app.registry);
  auto remote = test::make_standin_port(w.tmp / "upstream");
  fs::path checkout = w.tmp / "checkout";
  ASSERT_EQ(run_quiet({"git", "clone", "-q", remote.url(), checkout.string()}), 0);
  w.edit_settings([&](Settings& s) { s.portDir = checkout.string(); });
  // Pushed after the clone, so the checkout is one change behind and can fast-forward. Pushed
  // earlier, NEWS.md would already be there and the pull would prove nothing.
  test::push_standin_change(remote, "NEWS.md", "newer sources\n");

  ASSERT_OK(w.app.registry.call(w.app, "pull_sources", nlohmann::json::object()));
  // A pull reports under the same "rebuild" events as a build.
  ASSERT_EQ(w.events.wait_exit("rebuild"), 0);
  EXPECT_EQ(w.events.lines("rebuild").front(), "$ git -C " + checkout.string() + " pull --ff-only");
  EXPECT_EQ(read_text(checkout / "NEWS.md"), "newer sources\n");
  EXPECT_EQ(w.app.state.build_pid.get(), std::nullopt);
}

TEST(Pull, AFailingPullEndsWithItsCode) {
  BuildWorld w;
  bind_setup_commands(w.app.registry);
  fs::path not_git = w.tmp / "not-a-checkout";
  fs::create_directories(not_git);
  w.edit_settings([&](Settings& s) { s.portDir = not_git.string(); });
  // Starting succeeds even though the folder is no git checkout: git itself finds that out, so the
  // failure arrives as an exit code and not as an error of the command.
  ASSERT_OK(w.app.registry.call(w.app, "pull_sources", nlohmann::json::object()));
  auto code = w.events.wait_exit("rebuild");
  // The code is empty if no exit event came in time, so this is checked before it is dereferenced.
  ASSERT_TRUE(code.has_value());
  EXPECT_NE(*code, 0);
}

}  // namespace
}  // namespace ec
