// Where the port's checkout stands, read from real git repositories: upstream ahead and
// behind, local changes, a detached head, no upstream, an unreachable remote, a remote that
// never answers or asks for a password.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "silent_remote.h"
#include "support/expect.h"
#include "support/feed_server.h"
#include "support/temp_dir.h"
#include "update/sources.h"
#include "util/child.h"

namespace ec {
namespace {

namespace fs = std::filesystem;
using test::EnvVar;
using test::TempDir;
using test::write_text;

// Commits made at fixed times by a fixed author, with no configuration from the machine.
struct Git : ::testing::Test {
  TempDir t;
  EnvVar home{"HOME", t.path().string()};
  EnvVar nosystem{"GIT_CONFIG_NOSYSTEM", "1"};
  EnvVar an{"GIT_AUTHOR_NAME", "Tester"}, ae{"GIT_AUTHOR_EMAIL", "t@example.org"};
  EnvVar cn{"GIT_COMMITTER_NAME", "Tester"}, ce{"GIT_COMMITTER_EMAIL", "t@example.org"};
  fs::path remote = t / "remote.git";
  fs::path port = t / "port";

  std::string run(const fs::path& dir, std::vector<std::string> args, uint64_t time = 0) {
    ChildCommand command{{"git", "-C", dir.string()}, std::nullopt, {}};
    command.argv.insert(command.argv.end(), args.begin(), args.end());
    if (time) {
      const std::string date = "@" + std::to_string(time) + " +0000";
      command.env = {{"GIT_AUTHOR_DATE", date}, {"GIT_COMMITTER_DATE", date}};
    }
    auto ran = run_captured(command);
    EXPECT_TRUE(ran && ran->status == 0) << (ran ? ran->err : ran.error());
    return ran ? ran->out : "";
  }
  void commit(const fs::path& dir, const std::string& file, const std::string& subject,
              uint64_t time) {
    write_text(dir / file, subject + "\n");
    run(dir, {"add", file});
    run(dir, {"commit", "-q", "-m", subject}, time);
  }
  // port/ tracking origin/main of a bare remote, with one commit under port/ at 1000.
  void clone_from_remote() {
    fs::create_directories(t / "seed");
    run(t / "seed", {"init", "-q", "-b", "main"});
    commit(t / "seed", "port/game.c", "first", 1000);
    run(t.path(), {"clone", "-q", "--bare", (t / "seed").string(), remote.string()});
    run(t.path(), {"clone", "-q", remote.string(), port.string()});
  }
  // Two commits pushed to the remote from another clone.
  void push_from_elsewhere() {
    run(t.path(), {"clone", "-q", remote.string(), (t / "other").string()});
    commit(t / "other", "tools/a.sh", "remote one", 3000);
    commit(t / "other", "patches/b.patch", "remote two", 3100);
    run(t / "other", {"push", "-q", "origin", "main"});
  }
};

TEST_F(Git, NotACheckoutLeavesEverythingEmpty) {
  fs::create_directories(t / "plain");
  EXPECT_EQ(sources(t / "plain", true), Sources{});
  EXPECT_EQ(sources(t / "missing", true), Sources{});
  EXPECT_EQ(sources_json(Sources{}).dump(),
            R"({"git":false,"branch":"","commit":"","subject":"","commitTime":0,"upstream":"",)"
            R"("behind":0,"ahead":0,"dirty":0,"sourcesTime":0,"fetched":false,"error":null})");
}

TEST_F(Git, ABranchWithoutUpstream) {
  fs::create_directories(port);
  run(port, {"init", "-q", "-b", "main"});
  commit(port, "port/game.c", "port change", 1000);
  commit(port, "README.md", "docs only", 2000);  // not under port/, patches/ or tools/
  auto src = sources(port, true);
  EXPECT_TRUE(src.git);
  EXPECT_EQ(src.branch, "main");
  EXPECT_EQ(src.commit + "\n", run(port, {"rev-parse", "--short", "HEAD"}));
  EXPECT_EQ(src.subject, "docs only");
  EXPECT_EQ(src.commit_time, 2000u);
  EXPECT_EQ(src.sources_time, 1000u);
  EXPECT_EQ(src.upstream, "");
  EXPECT_EQ(src.ahead, 0u);
  EXPECT_EQ(src.behind, 0u);
  EXPECT_FALSE(src.fetched);  // no fetch without an upstream, even online
  EXPECT_EQ(src.error, std::nullopt);
  EXPECT_FALSE(rebuild_needed(1500, src.sources_time));
  EXPECT_TRUE(rebuild_needed(999, src.sources_time));
  EXPECT_FALSE(rebuild_needed(0, src.sources_time));
  EXPECT_FALSE(rebuild_needed(std::nullopt, src.sources_time));
}

TEST_F(Git, ChangedTrackedFilesCountUntrackedOnesDoNot) {
  fs::create_directories(port);
  run(port, {"init", "-q", "-b", "main"});
  commit(port, "port/a.c", "a", 1000);
  commit(port, "port/b.c", "b", 1001);
  write_text(port / "port/a.c", "changed\n");
  write_text(port / "port/b.c", "changed\n");
  write_text(port / "untracked.txt", "new\n");
  EXPECT_EQ(sources(port, false).dirty, 2u);
}

TEST_F(Git, AheadAndBehindAfterTheFetch) {
  clone_from_remote();
  push_from_elsewhere();
  commit(port, "port/local.c", "local", 2000);
  auto offline = sources(port, false);
  EXPECT_EQ(offline.upstream, "origin/main");
  EXPECT_EQ(offline.ahead, 1u);
  EXPECT_EQ(offline.behind, 0u);  // the remote's commits are not known yet
  EXPECT_FALSE(offline.fetched);

  auto online = sources(port, true);
  EXPECT_TRUE(online.fetched);
  EXPECT_EQ(online.error, std::nullopt);
  EXPECT_EQ(online.ahead, 1u);
  EXPECT_EQ(online.behind, 2u);
  EXPECT_EQ(online.sources_time, 2000u);  // the working tree is untouched by the fetch
  EXPECT_EQ(online.dirty, 0u);
}

TEST_F(Git, AnUnreachableRemoteKeepsTheOldCounts) {
  clone_from_remote();
  push_from_elsewhere();
  ASSERT_TRUE(sources(port, true).fetched);
  run(port, {"remote", "set-url", "origin", (t / "gone.git").string()});
  // git ends with advice ("...and the repository exists."); the error is the line naming the cause.
  auto direct = run_captured(
      ChildCommand{{"git", "-C", port.string(), "fetch", "--quiet", "origin"}, {}, {}});
  ASSERT_TRUE(direct && direct->status != 0);
  ASSERT_NE(direct->err.find("and the repository exists."), std::string::npos) << direct->err;

  auto src = sources(port, true);
  EXPECT_FALSE(src.fetched);
  const std::string error = src.error.value_or("");
  EXPECT_TRUE(error.starts_with("fatal: ") && error.find("gone.git") != std::string::npos) << error;
  EXPECT_EQ(src.behind, 2u);  // from the earlier fetch
}

TEST_F(Git, TheFetchNeverPromptsAndSshRunsInBatchMode) {
  clone_from_remote();
  run(port, {"remote", "set-url", "origin", "ssh://git@example.invalid/port.git"});
  // A stand-in ssh first on PATH records how it was started and fails as ssh does.
  const fs::path bin = t / "bin";
  write_text(bin / "ssh",
             "#!/bin/sh\necho \"$@\" > \"" + (t / "ssh-args").string() +
                 "\"\necho \"prompt=$GIT_TERMINAL_PROMPT\" >> \"" + (t / "ssh-args").string() +
                 "\"\necho 'ssh: connect to host example.invalid port 22: Connection refused' >&2\n"
                 "exit 255\n");
  fs::permissions(bin / "ssh", fs::perms(0755));
  EnvVar path("PATH", bin.string() + ":" + std::getenv("PATH"));
  EnvVar inherited("GIT_SSH_COMMAND", "false");  // replaced for the fetch
  auto src = sources(port, true);
  EXPECT_FALSE(src.fetched);
  ASSERT_TRUE(src.error);
  EXPECT_EQ(*src.error, "ssh: connect to host example.invalid port 22: Connection refused");
  const std::string args = test::read_text(t / "ssh-args");
  EXPECT_TRUE(args.starts_with("-o BatchMode=yes -o ConnectTimeout=10 ")) << args;
  EXPECT_NE(args.find("prompt=0"), std::string::npos) << args;
}

TEST_F(Git, ARemoteThatNeverAnswersEndsAtTheDeadline) {
  clone_from_remote();
  push_from_elsewhere();
  ASSERT_TRUE(sources(port, true).fetched);
  test::SilentRemote silent;
  run(port, {"remote", "set-url", "origin", silent.url("/port.git")});
  ChildGroups children;
  auto src = sources(port, true, GitRun{std::chrono::seconds(2), &children});
  EXPECT_FALSE(src.fetched);
  EXPECT_EQ(src.error, "the sources' remote did not answer within 2 s");
  EXPECT_EQ(src.behind, 2u);  // from the earlier fetch
  EXPECT_TRUE(silent.wait_for("GET /port.git/info/refs", std::chrono::seconds(0)));
  // The fetch's whole process group is gone: git and its HTTP helper alike.
  EXPECT_EQ(test::processes_mentioning(silent.url("/")), std::vector<int>{});
  EXPECT_EQ(test::processes_mentioning(port.string()), std::vector<int>{});
}

TEST_F(Git, NoProgramIsAskedForAPassword) {
  clone_from_remote();
  test::FeedServer server(t / "server");
  server.route("/port.git/info/refs?service=git-upload-pack", test::answer(401, "", "text/plain"));
  run(port, {"remote", "set-url", "origin", server.http_base() + "port.git"});
  // An askpass program the launcher's environment names (an editor's, a desktop's) would wait
  // for the player; it is never started.
  const fs::path asked = t / "asked";
  write_text(t / "askpass", "#!/bin/sh\necho \"$1\" >> '" + asked.string() + "'\necho secret\n");
  fs::permissions(t / "askpass", fs::perms(0755));
  EnvVar git_askpass("GIT_ASKPASS", (t / "askpass").string());
  EnvVar ssh_askpass("SSH_ASKPASS", (t / "askpass").string());
  auto src = sources(port, true);
  EXPECT_FALSE(src.fetched);
  EXPECT_EQ(src.error, "fatal: could not read Username for '" +
                           server.http_base().substr(0, server.http_base().size() - 1) +
                           "': terminal prompts disabled");
  EXPECT_FALSE(fs::exists(asked)) << test::read_text(asked);
}

TEST_F(Git, ADetachedHead) {
  clone_from_remote();
  commit(port, "port/x.c", "second", 2000);
  run(port, {"checkout", "-q", "--detach", "HEAD~1"});
  auto src = sources(port, true);
  EXPECT_TRUE(src.git);
  EXPECT_EQ(src.branch, "HEAD");
  EXPECT_EQ(src.subject, "first");
  EXPECT_EQ(src.upstream, "");
  EXPECT_EQ(src.ahead, 0u);
  EXPECT_EQ(src.behind, 0u);
  EXPECT_FALSE(src.fetched);
}

TEST_F(Git, GitRunsInTheFolderAndTrims) {
  clone_from_remote();
  EXPECT_EQ(git(port, {"log", "-1", "--format=  %s  "}), "first");
  EXPECT_EQ(git(port, {"no-such-command"}), std::nullopt);
  EXPECT_EQ(git(t / "missing", {"status"}), std::nullopt);
}

}  // namespace
}  // namespace ec
