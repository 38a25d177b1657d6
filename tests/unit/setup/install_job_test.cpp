// The setup job: its script texts, and whole installs run for real from the stand-in remote.

#include <gtest/gtest.h>

#include "setup/commands_setup.h"
#include "setup/install_job.h"
#include "build_world.h"
#include "support/expect.h"
#include "support/iso_writer.h"
#include "support/standin_port.h"
#include "support/xorriso.h"

namespace ec {
namespace {

namespace fs = std::filesystem;
using test::BuildWorld;
using test::EnvVar;
using test::read_text;

const std::string kCloneError =
    "ERROR: could not download the port's sources. Check the internet connection and try again.";

// The clone goes to a .partial folder and is moved only when complete, so a failed download never
// looks like finished sources. A later run finds tools/install.sh and skips the block. If the tag
// is missing, the echo after || succeeds, so set -e doesn't stop the script and it goes on with
// the newest sources.
TEST(InstallScript, FirstInstallClonesBesideThenMovesInPlace) {
  // ${SRC:h} is the zsh form for the parent folder. The final exec replaces the shell, so the exit
  // code the job sees is the installer's own.
  EXPECT_EQ(
      install_script_fresh("/Users/me/Library/Application Support/ember-crown-recomp/src",
                           "https://example.org/port.git", "v0.1.1"),
      "set -e\n"
      "echo '==> sources (the port, from GitHub)'\n"
      "SRC='/Users/me/Library/Application Support/ember-crown-recomp/src'\n"
      "if [ ! -f \"$SRC/tools/install.sh\" ]; then\n"
      "  rm -rf \"$SRC.partial\"\n"
      "  mkdir -p \"${SRC:h}\"\n"
      "  git clone --quiet https://example.org/port.git \"$SRC.partial\" || { echo 'ERROR: "
      "could not download the port'\"'\"'s sources. Check the internet connection and try "
      "again.' >&2; exit 1; }\n"
      "  br=$(git -C \"$SRC.partial\" rev-parse --abbrev-ref HEAD)\n"
      "  git -C \"$SRC.partial\" checkout --quiet -B \"$br\" v0.1.1 2>/dev/null && echo \"  at "
      "v0.1.1\" || echo '  (no tag v0.1.1: the newest sources)'\n"
      "  rm -rf \"$SRC\"\n"
      "  mv \"$SRC.partial\" \"$SRC\"\n"
      "fi\n"
      "cd \"$SRC\"\n"
      "exec tools/install.sh\n");
}

// Inside single quotes each quote is written as a closing quote, an escaped quote and an opening
// one. The shell joins these pieces, so git receives the whole text, semicolons included, as one
// argument.
TEST(InstallScript, UrlIsOneQuotedWord) {
  std::string script = install_script_fresh("/d/src", "x'; touch /tmp/pwned; '", "v0.1.1");
  EXPECT_NE(script.find("git clone --quiet 'x'\\''; touch /tmp/pwned; '\\''' \"$SRC.partial\""),
            std::string::npos)
      << script;
}

// The flag chooses between the port's own installer and, without one, its setup script followed by
// the rebuild steps. Paths are quoted only where they need it, as the one with a blank shows.
TEST(InstallScript, ExistingPort) {
  EXPECT_EQ(install_script_for_port("/Users/me/ember-crown-recomp", true),
            "set -e\ncd /Users/me/ember-crown-recomp\nexec tools/install.sh\n");
  EXPECT_EQ(install_script_for_port("/Users/me/My Port", false),
            "set -e\ncd '/Users/me/My Port'\necho '==> setup'\ntools/setup.sh\n"
            "BUILD_ALLOW_FULL=1 exec tools/rebuild.sh stage decrypt analyse lift spu build\n");
}

TEST(InstallScript, SourcesUrl) {
  {
    // A value of nothing but blanks counts as unset and gives the default address. The block ends
    // this variable's life before the next one is set.
    EnvVar url("EC_SOURCES_URL", "  \t ");
    EXPECT_EQ(sources_url(), "https://github.com/ember-crown-recomp/ember-crown-recomp.git");
  }
  EnvVar url("EC_SOURCES_URL", "/srv/port.git");
  EXPECT_EQ(sources_url(), "/srv/port.git");
}

// The world is the first member because the others depend on it: disc lies in its temporary
// folder, and data_root() must be asked only after HOME points there.
struct Install : ::testing::Test {
  BuildWorld w;
  fs::path disc = w.tmp / "disc";
  fs::path src = data_root() / "src";

  // The disc folder is written but not entered in the settings. Tests that need a disc call
  // use_disc_folder, and the others show what happens without one.
  void SetUp() override {
    bind_setup_commands(w.app.registry);
    test::write_disc_folder(disc, {});
  }
  void use_disc_folder() {
    w.edit_settings([&](Settings& s) { s.discPath = disc.string(); });
  }
  // Goes through the command registry as the app would. Success returns the port folder once the
  // job has started; its end comes later as a "rebuild-exit" event.
  Result<Value> start() {
    return w.app.registry.call(w.app, "start_install", nlohmann::json::object());
  }
  std::string header(const fs::path& folder) {
    return "$ tools/install.sh   # in " + folder.string();
  }
};

// Runs the whole path: clone, tag, setup and build steps, then checks the output, the files, the
// log and the environment the installer saw.
TEST_F(Install, FirstInstallFromTheRemote) {
  auto remote = test::make_standin_port(w.tmp / "upstream");
  EnvVar url("EC_SOURCES_URL", remote.url());
  // Set here although the job must not pass them on: the record below shows EC_ROOT and EC_KEYS as
  // "-".
  EnvVar ec_root("EC_ROOT", (w.tmp / "not-there").string());
  EnvVar keys("EC_KEYS", (w.tmp / "keys.txt").string());
  // Removed from the environment, so the JOBS=2 in the record can only come from the settings.
  EnvVar jobs_unrelated("JOBS", std::nullopt);
  use_disc_folder();
  w.edit_settings([](Settings& s) { s.jobs = 2; });
  // Left over from an interrupted clone: replaced, never used.
  test::write_text(fs::path(src.string() + ".partial") / "stale", "x");

  auto folder = start();
  ASSERT_OK(folder);
  EXPECT_EQ(*folder, src.string());
  ASSERT_EQ(w.events.wait_exit("rebuild", std::chrono::seconds(60)), 0);

  // The full list is compared, so an extra, missing or reordered line fails. The header comes
  // first, before the script's own output.
  std::vector<std::string> expected = {header(src),   "==> sources (the port, from GitHub)",
                                       "  at v0.1.1", "==> setup",
                                       "==> stage",   "==> decrypt",
                                       "==> analyse", "==> lift",
                                       "==> spu",     "==> build",
                                       "==> done"};
  EXPECT_EQ(w.events.lines("rebuild"), expected);
  EXPECT_TRUE(fs::is_regular_file(src / "build/BLUS47001/EmberCrownRecomp"));
  EXPECT_TRUE(fs::is_regular_file(src / "game/EBOOT.BIN"));  // staged from the disc
  EXPECT_FALSE(fs::exists(src.string() + ".partial"));
  // Checked right after the exit event, so the pid must be cleared before that event is sent;
  // otherwise a listener could find the job still marked as running.
  EXPECT_EQ(w.app.state.build_pid.get(), std::nullopt);

  std::string log = read_text(install_log_path());
  EXPECT_TRUE(log.starts_with(header(src) + "\n==> sources (the port, from GitHub)\n")) << log;
  EXPECT_NE(log.find("==> done\n"), std::string::npos);

  std::string record = read_text(w.record());
  EXPECT_NE(record.find("install.sh \nEC_MOUNT=" + disc.string() +
                        "\nJOBS=2\nBUILD_ALLOW_FULL=-\nEC_ROOT=-\nPS3PORT_DIR=-\nEC_KEYS=-\n"
                        "TERM=dumb\nGIT_TERMINAL_PROMPT=0\n"),
            std::string::npos)
      << record;
}

TEST_F(Install, WithoutTheTagTheNewestSources) {
  auto remote = test::make_standin_port(w.tmp / "upstream", {.tag = false});
  EnvVar url("EC_SOURCES_URL", remote.url());
  use_disc_folder();
  ASSERT_OK(start());
  ASSERT_EQ(w.events.wait_exit("rebuild", std::chrono::seconds(60)), 0);
  EXPECT_EQ(w.events.lines("rebuild").at(2), "  (no tag v0.1.1: the newest sources)");
}

// The script's "exit 1" must arrive as the job's exit code. The sources folder stays absent
// because only the .partial folder is touched before the clone succeeds.
TEST_F(Install, CloneFailureLeavesNoSources) {
  EnvVar url("EC_SOURCES_URL", (w.tmp / "no-such-remote.git").string());
  use_disc_folder();
  ASSERT_OK(start());
  ASSERT_EQ(w.events.wait_exit("rebuild", std::chrono::seconds(60)), 1);
  auto lines = w.events.lines("rebuild");
  EXPECT_NE(std::find(lines.begin(), lines.end(), kCloneError), lines.end());
  EXPECT_FALSE(fs::exists(src));
  EXPECT_NE(read_text(install_log_path()).find(kCloneError), std::string::npos);
}

TEST_F(Install, ASecondInstallIsRefusedWhileOneRuns) {
  fs::path port = w.tmp / "port";
  test::write_standin_scripts(port);
  w.edit_settings([&](Settings& s) { s.portDir = port.string(); });
  use_disc_folder();
  // Keeps the job alive long enough for the second start to meet it.
  EnvVar sleep("EC_STANDIN_SLEEP", "30");

  ASSERT_OK(start());
  // Waiting for the script's first line makes sure that the job is running and not merely
  // requested.
  ASSERT_TRUE(w.events.wait_line("rebuild", "==> setup"));
  EXPECT_ERROR(start(), "an install or a rebuild is already running");
  auto pid = w.app.state.build_pid.get();
  ASSERT_TRUE(pid.has_value());
  // Signal 0 delivers nothing and only asks whether the process exists.
  EXPECT_EQ(::kill(*pid, 0), 0);  // the first one still runs

  ASSERT_OK(w.app.registry.call(w.app, "cancel_rebuild", nlohmann::json::object()));
  // A cancelled job reports -1. The limit of 10 seconds is shorter than the 30-second sleep, so a
  // job that simply ran to its end could not pass.
  EXPECT_EQ(w.events.wait_exit("rebuild", std::chrono::seconds(10)), -1);
  EXPECT_EQ(w.events.lines("rebuild").front(), header(port));
}

// A configured folder with tools/ but no rebuild script is no usable port. The setting is emptied
// on disk and the install goes on with a clone into the launcher's own folder.
TEST_F(Install, PortWithoutRebuildScriptIsForgottenAndSourcesCloned) {
  fs::path stray = w.tmp / "stray checkout";
  fs::create_directories(stray / "tools");
  w.edit_settings([&](Settings& s) { s.portDir = stray.string(); });
  use_disc_folder();
  auto remote = test::make_standin_port(w.tmp / "upstream");
  EnvVar url("EC_SOURCES_URL", remote.url());

  auto folder = start();
  ASSERT_OK(folder);
  EXPECT_EQ(*folder, src.string());
  EXPECT_EQ(load_settings_file().portDir, "");
  ASSERT_EQ(w.events.wait_exit("rebuild", std::chrono::seconds(60)), 0);
}

// game/EBOOT.elf shows that the port is already decrypted, so the start succeeds with no disc set
// and EC_MOUNT stays "-". With install.sh absent, the job calls rebuild.sh with the list of steps.
TEST_F(Install, DecryptedPortNeedsNoDiscAndRunsRebuildStepsWithoutInstaller) {
  fs::path port = w.tmp / "port";
  test::write_standin_scripts(port, {.install_sh = false});
  test::write_text(port / "game/EBOOT.elf", "decrypted");
  w.edit_settings([&](Settings& s) { s.portDir = port.string(); });

  ASSERT_OK(start());
  ASSERT_EQ(w.events.wait_exit("rebuild", std::chrono::seconds(60)), 0);
  EXPECT_NE(read_text(w.record())
                .find("rebuild.sh stage decrypt analyse lift spu build\n"
                      "EC_MOUNT=-\n"),
            std::string::npos);
}

TEST_F(Install, RelativePortFolderMeansTheSameFolderInTheScript) {
  fs::path port = w.tmp / "port";
  test::write_standin_scripts(port);
  test::write_text(port / "game/EBOOT.elf", "decrypted");
  fs::path before = fs::current_path();
  fs::current_path(w.tmp.path());
  w.edit_settings([](Settings& s) { s.portDir = "port"; });
  auto folder = start();
  // The folder is restored before any assertion can end the test, so later tests don't run from a
  // deleted folder. The relative setting must therefore have been resolved during start().
  fs::current_path(before);
  ASSERT_OK(folder);
  EXPECT_EQ(*folder, port.string());
  ASSERT_EQ(w.events.wait_exit("rebuild", std::chrono::seconds(60)), 0);
  EXPECT_TRUE(fs::is_regular_file(port / "build/BLUS47001/EmberCrownRecomp"));
}

// Each cause is undone before the next is set, so one error is tested at a time. No disc is
// configured throughout, which means the checks for the tools, the game and the update come before
// the one for the disc.
TEST_F(Install, Refusals) {
  EXPECT_ERROR(start(), "no-disc");
  EXPECT_EQ(w.app.state.build_pid.get(), std::nullopt);

  w.host.set_clt(false);
  EXPECT_ERROR(start(), "clt");
  w.host.set_clt(true);

  w.app.state.game_pid.set(999999);
  EXPECT_ERROR(start(), "the game is running: close it first");
  w.app.state.game_pid.set(std::nullopt);

  w.app.state.updating.set(true);
  EXPECT_ERROR(start(), "the launcher is installing its update: wait for it to finish");
}

// Only the image is configured, not a disc folder. EC_MOUNT below the host's volumes folder shows
// that the image was mounted, and the staged EBOOT.BIN that its files could be read.
TEST_F(Install, RemembersImageIsMountedForTheJob) {
  if (!test::have_xorriso()) GTEST_SKIP() << "xorriso is not installed";
  fs::path image = w.tmp / "ember.iso";
  test::make_iso_with_xorriso(disc, image);
  w.edit_settings([&](Settings& s) { s.discImage = image.string(); });
  fs::path port = w.tmp / "port";
  test::write_standin_scripts(port);
  w.edit_settings([&](Settings& s) { s.portDir = port.string(); });

  ASSERT_OK(start());
  ASSERT_EQ(w.events.wait_exit("rebuild", std::chrono::seconds(60)), 0);
  std::string record = read_text(w.record());
  std::string volumes = w.host.volumes().string();
  EXPECT_NE(record.find("EC_MOUNT=" + volumes + "/"), std::string::npos) << record;
  EXPECT_TRUE(fs::is_regular_file(port / "game/EBOOT.BIN"));
}

}  // namespace
}  // namespace ec
