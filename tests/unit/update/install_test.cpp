// Installing an update from a loopback HTTPS feed into a bundle in a temporary folder: the
// bundle is replaced only by a whole, verified package, and left as it was otherwise.

#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>

#include "read_only.h"
#include "support/expect.h"
#include "support/feed_server.h"
#include "support/temp_dir.h"
#include "update/install.h"
#include "update/marker.h"
#include "util/text.h"
#include "util/time.h"

namespace ec {
namespace {

namespace fs = std::filesystem;
using test::answer;
using test::EnvVar;
using test::FeedRoute;
using test::read_text;
using test::TempDir;
using test::write_text;

using test::kFixedManifestPath;
using test::kLatestManifestPath;
// Installs signed packages from a local HTTPS feed into a bundle in a temporary folder, and checks
// that the bundle is either exchanged as a whole or not changed. The fixture packs, signs and
// serves a package and describes it with a Release, which install_release downloads, verifies,
// unpacks beside the bundle and swaps in. InstallCommand wraps the same steps in the launcher's
// command, with its state, events and marker. Separate tests cover the swap, the recovery after a
// killed install and the pacing of progress reports.
const fs::path kProgram = "Contents/MacOS/launcher";

// One call of the progress callback, kept for later comparison; the phase arrives as a bare
// character pointer and is copied into a string.
struct Progress {
  uint64_t downloaded;
  std::optional<uint64_t> total;
  std::string phase;
};

// A bundle of the stand-in launcher whose release.txt tells which one it is.
fs::path make_bundle(const fs::path& at, const std::string& release) {
  // The release name is in the program as well as in release.txt, so a bundle mixed from two
  // releases would show.
  write_text(at / kProgram, "#!/bin/sh\necho " + release + "\n");
  fs::permissions(at / kProgram, fs::perms(0755));
  write_text(at / "Contents/Resources/release.txt", release);
  return at;
}

// The order of the members matters: the feed and the key need the temporary folder, and the
// variables after them take their values from the feed and the key.
struct Install : ::testing::Test {
  TempDir t;
  test::FeedServer feed{t / "feed"};
  test::SigningKey key = test::make_signing_key(t / "key");
  EnvVar home{"HOME", (t / "home").string()};
  // The manifests are read over plain http, while the packages come from the feed's https address,
  // whose certificate is checked against the CA file set next.
  EnvVar base{"EC_UPDATE_BASE", feed.http_base()};
  EnvVar ca{"EC_UPDATE_CA", feed.ca_file().string()};
  EnvVar pubkey{"EC_UPDATE_PUBKEY", key.public_base64()};
  EnvVar checks{"EC_NO_UPDATE_CHECK", std::nullopt};
  EnvVar version{"EC_UPDATE_VERSION", std::nullopt};
  fs::path bundle = make_bundle(t / "Applications/Ember Crown Launcher.app", "old");
  std::vector<Progress> progress;

  PublicKey public_key() { return *decode_public_key(key.public_base64()); }

  // Serves `package` at /pkg/{name} over HTTPS; answers the release that names it.
  Release serve(const fs::path& package, const std::string& signature,
                const std::string& version = "1.5.0") {
    // The route is named after the file, so packages that are served at the same time need
    // different file names.
    const std::string name = package.filename().string();
    FeedRoute route;
    route.file = package;
    route.type = "application/gzip";
    feed.route("/pkg/" + name, route);
    return {version, feed.https_base() + "pkg/" + name, signature};
  }

  // A package of a new bundle, signed with the test key; large enough to come in many chunks.
  Release good_release(bool legacy = false, const std::string& name = "new") {
    auto fresh = make_bundle(t / "new/Ember Crown Launcher.app", "new");
    // 3 << 20 is 3145728 bytes. They are filled with noise because zeros would shrink to almost
    // nothing under gzip and arrive in one chunk.
    std::string noise(3 << 20, '\0');
    // A fixed start value gives the same bytes on each run.
    uint32_t x = 1;
    // The product wraps at 32 bits, which is well defined for an unsigned type. The top byte is
    // used because the low bits of such a generator repeat quickly. From x = 1 the first value is
    // 1015568748, whose top byte is 60.
    for (char& c : noise) c = static_cast<char>((x = x * 1664525 + 1013904223) >> 24);
    write_text(fresh / "Contents/Resources/data.bin", noise);
    auto package = t / ((legacy ? "legacy-" : "") + name + ".tar.gz");
    test::pack_folder(package, fresh);
    return serve(package, test::sign_file(key, package, legacy));
  }

  Status install(const Release& release) {
    // A test may install several times, and the reports of an earlier run would spoil the look at
    // the first and last ones.
    progress.clear();
    return install_release(release, public_key(), bundle, kProgram, updater_transfer(true),
                           [&](uint64_t done, std::optional<uint64_t> total, const char* phase) {
                             progress.push_back({done, total, phase});
                           });
  }

  // The bundle is the old one, whole, and no staging folder is left beside it.
  void expect_untouched() {
    // Both the resource and the program are read, so a half-replaced bundle would be noticed.
    EXPECT_EQ(read_text(bundle / "Contents/Resources/release.txt"), "old");
    EXPECT_EQ(read_text(bundle / kProgram), "#!/bin/sh\necho old\n");
    for (const auto& e : fs::directory_iterator(bundle.parent_path()))
      EXPECT_EQ(e.path(), bundle) << "left behind: " << e.path();
  }
};

TEST_F(Install, ASignedPackageReplacesTheBundle) {
  // Minisign has two forms of signature: the legacy one signs the file itself, the prehashed one a
  // hash of it. Both have to be accepted.
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    // The first pass left the new release in place, so the bundle is made old again before the
    // second.
    fs::remove_all(bundle);
    make_bundle(bundle, "old");
    ASSERT_OK(install(good_release(legacy)));
    EXPECT_EQ(read_text(bundle / "Contents/Resources/release.txt"), "new");
    EXPECT_EQ(read_text(bundle / kProgram), "#!/bin/sh\necho new\n");
    // The bundle is the sole entry left, so the staging folder has gone with the old release.
    EXPECT_EQ(std::distance(fs::directory_iterator(bundle.parent_path()), {}), 1);
    // Progress: the first chunk, then the one that reaches the total, then the install.
    ASSERT_GE(progress.size(), 3u);
    // The expected total is the size of the packed file, not of the bundle inside it.
    const uint64_t size = fs::file_size(t / (legacy ? "legacy-new.tar.gz" : "new.tar.gz"));
    EXPECT_EQ(progress.front().phase, "download");
    EXPECT_GT(progress.front().downloaded, 0u);
    EXPECT_EQ(progress.front().total, size);
    // The last report belongs to the install phase, so the final download report is the one before
    // it. The assertion on the size above keeps this index in range.
    const auto& last = progress[progress.size() - 2];
    EXPECT_EQ(last.downloaded, size);
    EXPECT_EQ(last.phase, "download");
    EXPECT_EQ(progress.back().phase, "install");
    // The install phase has no measure of its own and reports zero bytes with no total.
    EXPECT_EQ(progress.back().downloaded, 0u);
    EXPECT_EQ(progress.back().total, std::nullopt);
  }
}

TEST_F(Install, RefusedPackagesLeaveTheBundleAlone) {
  auto other = test::make_signing_key(t / "other");
  // These packages are signed with the key the launcher expects, so it is their contents that get
  // them refused and not the signature.
  auto signed_tar = [&](const std::string& name, const std::vector<test::TarMember>& members) {
    auto path = t / name;
    test::make_tar_gz(path, members);
    return serve(path, test::sign_file(key, path));
  };
  const std::string B = "Ember Crown Launcher.app";

  // The lambda is called on the spot, so by_other holds the finished Release and its package is
  // already served.
  auto by_other = [&] {
    auto fresh = make_bundle(t / "o/Ember Crown Launcher.app", "new");
    test::pack_folder(t / "other.tar.gz", fresh);
    return serve(t / "other.tar.gz", test::sign_file(other, t / "other.tar.gz"));
  }();
  auto changed_comment = [&] {
    Release r = good_release(false, "comment");
    std::string minisig = read_text(t / "comment.tar.gz.minisig");
    // The searched text is 18 characters long, so the position is where the comment's own words
    // begin. The leading line break keeps the search from stopping inside "untrusted comment: ".
    size_t at = minisig.find("\ntrusted comment: ") + 18;
    // The signature over the file stays valid. Minisign signs the trusted comment separately, and
    // that second signature is the one that no longer fits.
    minisig.insert(at, "x");
    // A Release carries the whole signature file as base64, not just its signature line.
    r.signature = test::base64(minisig);
    return r;
  }();
  auto not_tar = [&] {
    // The junk is properly signed, so the install gets past the signature and fails at the archive
    // format.
    write_text(t / "junk.tar.gz", "MZ this is no archive at all");
    return serve(t / "junk.tar.gz", test::sign_file(key, t / "junk.tar.gz"));
  }();
  // The program is included here and in the next package, so the refusal is for the stray member
  // and not for a missing program.
  auto dotdot =
      signed_tar("dotdot.tar.gz", {test::file_member(B + "/Contents/MacOS/launcher", "x", 0755),
                                   test::file_member(B + "/../../escaped", "x")});
  auto etc_link =
      signed_tar("etc.tar.gz", {test::file_member(B + "/Contents/MacOS/launcher", "x", 0755),
                                test::link_member(B + "/Contents/etc", "/etc")});
  auto no_program =
      signed_tar("empty.tar.gz", {test::file_member(B + "/Contents/Info.plist", "x")});
  // No route exists for this name, so the feed answers 404. The borrowed signature plays no part,
  // since the download fails first.
  auto missing = Release{"1.5.0", feed.https_base() + "pkg/missing.tar.gz", by_other.signature};
  auto garbled = good_release(false, "garbled");
  garbled.signature = "bm90IGEgc2lnbmF0dXJl";

  struct Case {
    const char* what;
    Release release;
    std::string error;  // the whole text, or its beginning when it ends in "…"
  };
  // The ids of both keys are needed because the message for a wrong key names the two.
  auto mine = public_key();
  auto theirs = *decode_public_key(other.public_base64());
  const Case cases[] = {
      {"another key", by_other,
       "the update is signed with another key (" + key_id_text(theirs.id) +
           ", not the launcher's " + key_id_text(mine.id) + ")"},
      {"changed comment", changed_comment,
       "the update's signature does not verify: its trusted comment was changed"},
      {"garbled signature", garbled, "the update's signature is not a minisign signature"},
      {"not a tar", not_tar,
       "the update package is not a gzip-compressed tar: Unrecognized archive format"},
      {"dot-dot member", dotdot,
       "the update package is refused: " + B + "/../../escaped lies outside " + B},
      {"link to /etc", etc_link,
       "the update package is refused: " + B + "/Contents/etc links outside " + B},
      {"no program", no_program,
       "the update package holds no program " + B + "/Contents/MacOS/launcher"},
      {"missing package", missing, "the download failed: The requested URL returned error: 404"},
      {"plain http", Release{"1.5.0", feed.http_base() + "pkg/new.tar.gz", by_other.signature},
       "the download failed: Protocol \"http\" not supported or disabled in libcurl"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_ERROR(install(c.release), c.error);
    // Checked after each refusal, so a failure is reported with the case that caused the damage.
    expect_untouched();
  }
  EXPECT_FALSE(fs::exists(t / "escaped"));
}

TEST_F(Install, BrokenTransfersLeaveTheBundleAlone) {
  Release release = good_release();
  const uint64_t size = fs::file_size(t / "new.tar.gz");
  FeedRoute route;
  route.file = t / "new.tar.gz";

  // The announced length is 1000 bytes more than the file holds, and the error names those 1000
  // missing bytes.
  route.length = size + 1000;  // the server closes before the length it announced
  feed.route("/pkg/new.tar.gz", route);
  auto truncated = install(release);
  ASSERT_FALSE(truncated);
  EXPECT_TRUE(truncated.error().starts_with("the download failed: transfer closed with 1000 bytes"))
      << truncated.error();
  expect_untouched();

  route.length.reset();
  // The server now sends half of the file and then goes quiet, with the true length announced
  // again.
  route.stall_after = size / 2;
  feed.route("/pkg/new.tar.gz", route);
  // Two seconds replace the default of 300. The limit of ten seconds below shows that the shorter
  // value was used.
  EnvVar timeout("EC_UPDATE_TIMEOUT", "2");
  const auto start = std::chrono::steady_clock::now();
  auto stalled = install_release(release, public_key(), bundle, kProgram, updater_transfer(true),
                                 [](uint64_t, std::optional<uint64_t>, const char*) {});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_FALSE(stalled);
  EXPECT_TRUE(stalled.error().starts_with("the download failed: Operation timed out after"))
      << stalled.error();
  expect_untouched();

  // Without the feed's CA file its certificate is signed by nobody the system knows.
  EnvVar untrusted("EC_UPDATE_CA", std::nullopt);
  // The route still stalls halfway, but the certificate is checked before the body is sent, so the
  // timeout is not reached.
  feed.route("/pkg/new.tar.gz", route);
  auto unknown_cert = install(release);
  ASSERT_FALSE(unknown_cert);
  EXPECT_TRUE(unknown_cert.error().starts_with("the download failed: SSL certificate problem"))
      << unknown_cert.error();
  expect_untouched();
}

TEST_F(Install, AFolderItCannotWriteIn) {
  // The package is made before the folder is closed, so that the install is the step that meets
  // the read-only folder.
  Release release = good_release();
  test::ReadOnlyFolder folder(bundle.parent_path());
  if (!folder.works()) GTEST_SKIP() << "cannot make a read-only folder here";
  // The staging folder carries this process's pid in its name. Permission bits do not hold back
  // root, so the refusal it gets has another text.
  EXPECT_ERROR(install(release),
               "the update cannot be prepared: " + s(staging_folder(bundle, ::getpid())) + ": " +
                   (::geteuid() == 0 ? "Operation not permitted" : "Permission denied"));
  EXPECT_EQ(read_text(bundle / "Contents/Resources/release.txt"), "old");
}

TEST_F(Install, StagingLeftByAKilledInstallIsRemoved) {
  // A pid that does not run (pid_max is below 2^22) and one that does.
  const fs::path dead = bundle.parent_path() / ".ember-crown-update-4194999";
  // Pid 1 is the system's first process and runs as long as the system does. The other number,
  // 4194999, lies 695 above 2^22 = 4194304.
  const fs::path alive = bundle.parent_path() / ".ember-crown-update-1";
  make_bundle(dead / "new/Ember Crown Launcher.app", "half");
  // Entries cannot be deleted from a folder without write permission, so for an ordinary user the
  // clean-up has to restore it first.
  fs::permissions(dead / "new", fs::perms(0500));
  fs::create_directories(alive);
  ASSERT_OK(install(good_release()));
  EXPECT_FALSE(fs::exists(dead));
  // A folder whose process still runs may belong to an install in progress, so it has to stay.
  EXPECT_TRUE(fs::exists(alive));
}

TEST(ExchangeBundles, SwapsAndPutsTheOldOneWhereTheNewWas) {
  TempDir t;
  auto old_one = make_bundle(t / "E.app", "old");
  auto fresh = make_bundle(t / ".staging/new/E.app", "new");
  // The arguments are the new bundle, the installed one, and a place to keep the old one. The
  // exchange swaps the first two in one step, so the third stays unused.
  ASSERT_OK(exchange_bundles(fresh, old_one, t / ".staging/kept.app"));
  EXPECT_EQ(read_text(old_one / "Contents/Resources/release.txt"), "new");
  EXPECT_EQ(read_text(fresh / "Contents/Resources/release.txt"), "old");
  EXPECT_FALSE(fs::exists(t / ".staging/kept.app"));
  // Neither bundle exists here; the error names the place to be filled, not the source.
  auto failed = exchange_bundles(t / ".staging/none.app", t / "Missing.app", t / ".staging/k.app");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "the new version cannot be put in place: " + s(t / "Missing.app") +
                                ": No such file or directory");
}

TEST(ExchangeBundles, WithoutTheExchangeTwoRenamesKeepTheOldOne) {
  EnvVar off("EC_TEST_NO_EXCHANGE", "1");
  TempDir t;
  auto old_one = make_bundle(t / "E.app", "old");
  auto fresh = make_bundle(t / ".staging/new/E.app", "new");
  // Without the exchange the old bundle is first renamed to the kept place and the new one then to
  // the bundle's place. That is why the new one's old path is empty afterwards.
  ASSERT_OK(exchange_bundles(fresh, old_one, t / ".staging/kept.app"));
  EXPECT_EQ(read_text(old_one / "Contents/Resources/release.txt"), "new");
  EXPECT_EQ(read_text(t / ".staging/kept.app/Contents/Resources/release.txt"), "old");
  EXPECT_FALSE(fs::exists(fresh));
  // The second rename fails (nothing to move): the old bundle goes back.
  auto failed = exchange_bundles(t / ".staging/none.app", old_one, t / ".staging/k2.app");
  ASSERT_FALSE(failed);
  // "new" is right here, because the first swap of this test put that release in place; what
  // counts is that it came back.
  EXPECT_EQ(read_text(old_one / "Contents/Resources/release.txt"), "new");
  EXPECT_FALSE(fs::exists(t / ".staging/k2.app"));
}

TEST_F(Install, WithoutTheExchangeTheInstallStillSwaps) {
  EnvVar off("EC_TEST_NO_EXCHANGE", "1");
  // On this path the old bundle is kept inside the staging folder, so removing that folder clears
  // both away.
  ASSERT_OK(install(good_release()));
  EXPECT_EQ(read_text(bundle / "Contents/Resources/release.txt"), "new");
  for (const auto& e : fs::directory_iterator(bundle.parent_path()))
    EXPECT_EQ(e.path(), bundle) << "left behind: " << e.path();
}

// What an install killed on the way leaves beside the bundle, and what the next start makes of it.
TEST(RecoverBundle, PutsTheKeptBundleBackOnlyWhereNoneIs) {
  const std::string dead = ".ember-crown-update-4194999";  // above pid_max: no such process
  const std::string alive = ".ember-crown-update-1";
  // One state a killed install can leave behind, and what has to be there after the next start.
  struct Case {
    std::string name;
    std::string staging;  // the killed install's folder
    bool bundle_there;    // the bundle's place still holds the "new" one
    bool kept;            // the staging folder keeps the "old" bundle
    bool run_from_kept;   // this launcher was started from the kept bundle
    std::string release;  // what the bundle's place holds afterwards ("" for nothing)
    bool staging_stays;
  };
  // The kept bundle returns if its place is empty and the installer's process is gone. If the
  // place is filled, the staging folder is simply removed. If the process still runs or no bundle
  // was kept, nothing is touched.
  const Case cases[] = {
      {"killed between the renames", dead, false, true, false, "old", false},
      {"started from the kept bundle", dead, false, true, true, "old", false},
      {"killed after the swap", dead, true, true, false, "new", false},
      {"another install still runs", alive, false, true, false, "", true},
      {"no kept bundle: nothing is removed", dead, false, false, false, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const fs::path bundle = t / "Applications/Ember Crown Launcher.app";
    const fs::path staging = t / "Applications" / c.staging;
    // The unpacked new release is there in each case, but it is not used to fill an empty place:
    // the kept old one is.
    make_bundle(staging / "new/Ember Crown Launcher.app", "new");
    if (c.kept) make_bundle(kept_bundle(staging), "old");
    if (c.bundle_there) make_bundle(bundle, "new");
    if (!c.bundle_there) fs::create_directories(bundle.parent_path());
    // A launcher started from the kept bundle passes that path, and the bundle's proper place has
    // to be worked out from it.
    recover_bundle(c.run_from_kept ? kept_bundle(staging) : bundle);
    if (c.release.empty())
      EXPECT_FALSE(fs::exists(bundle));
    else
      EXPECT_EQ(read_text(bundle / "Contents/Resources/release.txt"), c.release);
    EXPECT_EQ(fs::exists(staging), c.staging_stays);
  }
}

TEST(ProgressGate, FirstEveryHundredMillisecondsAndTheLast) {
  using namespace std::chrono_literals;
  ProgressGate gate;
  // The times are computed from one starting point and passed in, so the result does not depend on
  // how fast the test runs.
  const auto t0 = ProgressGate::Clock::now();
  struct Step {
    std::chrono::milliseconds at;
    uint64_t done;
    std::optional<uint64_t> total;
    bool sent;
  };
  // Reports pass when at least 100 ms lie behind the last one sent: 99 is held back and 100
  // passes. At 160 the download is complete (100 of 100), so it passes after only 60 ms. That one
  // restarts the interval, so 170 waits and 260 passes. Without a total no report can count as the
  // last.
  const Step steps[] = {
      {0ms, 10, 100, true},
      {50ms, 20, 100, false},
      {99ms, 30, 100, false},
      {100ms, 40, 100, true},
      {150ms, 50, 100, false},
      {160ms, 100, 100, true},
      {170ms, 110, std::nullopt, false},
      {260ms, 120, std::nullopt, true},
      {270ms, 130, std::nullopt, false},
  };
  for (const auto& s : steps)
    EXPECT_EQ(gate.pass(t0 + s.at, s.done, s.total), s.sent) << s.at.count() << " ms";
}

TEST_F(Install, FindsANewerInstallableRelease) {
  auto find = [&](std::string_view current = "1.4.0") {
    return find_update(feed.http_base(), current, updater_transfer(false));
  };
  // No routes are set yet, so both endpoints answer 404.
  EXPECT_ERROR(find(), "no release with an update manifest (latest.json) yet");
  feed.route(kFixedManifestPath, answer(500, "down"));
  EXPECT_ERROR(find(), feed.http_base() +
                           "releases/download/updater/latest.json: "
                           "the release feed answered HTTP 500");
  // The fixed path still answers 500. A usable manifest at the second endpoint makes up for that,
  // and the earlier error is dropped.
  feed.route(kLatestManifestPath,
             answer(200, test::manifest_json("v1.5.0", feed.https_base() + "p.tar.gz", "c2ln")));
  auto found = find();
  ASSERT_OK(found);
  EXPECT_EQ(found->version, "1.5.0");
  EXPECT_EQ(found->url, feed.https_base() + "p.tar.gz");
  EXPECT_EQ(found->signature, "c2ln");
  EXPECT_ERROR(find("1.5.0"), "there is no newer version");
  // The leading v is ignored and 1.6 is later than 1.5.0, so an older release is not offered.
  EXPECT_ERROR(find("v1.6"), "there is no newer version");
  // The latest path still offers a package that could be installed, but the first readable
  // manifest decides and its plain http address is refused.
  feed.route(kFixedManifestPath,
             answer(200, test::manifest_json("1.5.0", "http://x/p.tar.gz", "c2ln")));
  EXPECT_ERROR(find(), "release 1.5.0 has no package for this Mac (darwin-aarch64)");
  // A later 404 keeps the earlier endpoint's error.
  feed.clear_routes();
  feed.route(kFixedManifestPath, answer(200, "<html>"));
  EXPECT_ERROR(find(),
               feed.http_base() + "releases/download/updater/latest.json: not an update manifest");
}

// The command, with the launcher's own checks around the install.
struct InstallCommand : Install {
  App app;
  SelfImage self{bundle / kProgram, {(bundle / kProgram).string()}};
  std::vector<Value> events;
  std::vector<std::string> refusals;  // what a rebuild would have been told meanwhile
  std::mutex mutex;
  int sub = app.events.subscribe([this](const std::string& name, const Value& payload) {
    // The handler changes both lists, so the lock covers it in case an event is sent from another
    // thread.
    std::lock_guard lock(mutex);
    if (name == "update-progress") events.push_back(payload);
    // Asking at each event records whether a rebuild would be refused at that very moment, while
    // the install is under way.
    auto refused = refuse_while_updating(app.state);
    refusals.push_back(refused ? "" : refused.error());
  });
  // The body of the destructor runs before the members are destroyed, so no event can reach the
  // lists after they are gone.
  ~InstallCommand() override { app.events.unsubscribe(sub); }

  void serve_release(const std::string& version = "1.5.0") {
    Release r = good_release();
    // The version is changed in the manifest alone; the package and its signature stay the same.
    r.version = version;
    feed.route(kFixedManifestPath, answer(200, test::manifest_json(version, r.url, r.signature)));
  }
};

TEST_F(InstallCommand, InstallsWritesTheMarkerAndWaitsForTheRestart) {
  serve_release();
  // Taken before the install, so that the marker's time can be bracketed between this and the time
  // after it.
  const uint64_t before = now_secs();
  auto installed = install_update(app, self);
  ASSERT_OK(installed);
  EXPECT_EQ(*installed, "1.5.0");
  EXPECT_EQ(read_text(bundle / "Contents/Resources/release.txt"), "new");
  auto marker = read_marker(marker_path());
  ASSERT_TRUE(marker);
  // The marker runs from the launcher's own version to the installed one.
  EXPECT_EQ(marker->from, "0.1.1");
  EXPECT_EQ(marker->to, "1.5.0");
  EXPECT_GE(marker->at, before);
  EXPECT_LE(marker->at, now_secs());
  EXPECT_EQ(app.state.installed_update.get(), "1.5.0");
  EXPECT_FALSE(app.state.updating.get());
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front()["phase"], "download");
  // The text is compared, which fixes the keys, their order and the null total.
  EXPECT_EQ(events.back().dump(), R"({"downloaded":0,"total":null,"phase":"install"})");
  for (const auto& r : refusals)
    EXPECT_EQ(r, "the launcher is installing its update: wait for it to finish");
  // The version remembered in the state refuses a second install until the restart, although the
  // feed still offers the release.
  EXPECT_ERROR(install_update(app, self),
               "version 1.5.0 is already installed: restart the app to finish");
}

TEST_F(InstallCommand, RefusalsInTheirOrder) {
  serve_release();
  // This process runs outside a bundle and is blocked as "dev". Pairing it with another reason
  // shows which of the two is checked first.
  SelfImage dev = SelfImage::of_this_process();
  {
    EnvVar off("EC_NO_UPDATE_CHECK", "1");
    EXPECT_ERROR(install_update(app, dev), "updates are turned off (EC_NO_UPDATE_CHECK)");
  }
  app.state.installed_update.set("1.4.9");
  // With a version already installed, the blocker still comes first. The same state with the
  // bundled launcher gives the message about the restart.
  EXPECT_ERROR(install_update(app, dev), "blocked:dev");
  EXPECT_ERROR(install_update(app, self),
               "version 1.4.9 is already installed: restart the app to finish");
  app.state.installed_update.set(std::nullopt);

  app.state.updating.set(true);
  // The game's pid is set as well, so the next message shows that a running install is checked
  // before a running game.
  app.state.game_pid.set(::getpid());
  EXPECT_ERROR(install_update(app, self), "the update is already being installed");
  EXPECT_TRUE(app.state.updating.get());  // another install's flag stays
  app.state.updating.set(false);
  EXPECT_ERROR(install_update(app, self), "blocked:game");
  app.state.game_pid.set(std::nullopt);
  for (auto* slot : {&app.state.build_pid, &app.state.setup_pid}) {
    slot->set(::getpid());
    EXPECT_ERROR(install_update(app, self), "blocked:rebuild");
    slot->set(std::nullopt);
  }
  // The refused calls must not leave the flag set, or each later install would be refused.
  EXPECT_FALSE(app.state.updating.get());
  EXPECT_EQ(read_text(bundle / "Contents/Resources/release.txt"), "old");
  // A valid release was served throughout, so the refusals came before the network was used.
  EXPECT_TRUE(feed.requests().empty());
}

TEST_F(InstallCommand, FailuresClearTheFlagAndWriteNoMarker) {
  // The feed offers 0.1.1, the launcher's own version, so there is nothing newer to install.
  serve_release("0.1.1");
  EXPECT_ERROR(install_update(app, self), "there is no newer version");
  EXPECT_FALSE(app.state.updating.get());
  {
    EnvVar bad_key("EC_UPDATE_PUBKEY", "bm90IGEga2V5");
    EXPECT_ERROR(install_update(app, self), "the updater's key is not a minisign public key");
  }
  serve_release();
  // This has to follow serve_release, which sets a working route for the same package.
  feed.route("/pkg/new.tar.gz", answer(403, "no"));
  EXPECT_ERROR(install_update(app, self),
               "the download failed: The requested URL returned error: 403");
  EXPECT_FALSE(app.state.updating.get());
  EXPECT_EQ(app.state.installed_update.get(), std::nullopt);
  EXPECT_FALSE(fs::exists(marker_path()));
  expect_untouched();
}

TEST_F(InstallCommand, ADiskImageUnderVolumes) {
  TempDir root;
  EnvVar host_root("EC_HOST_ROOT", root.path().string());
  // The fixture's App was built before EC_HOST_ROOT was set, so a second one is made under the new
  // root.
  App mac;
  auto on_image = make_bundle(root / "Volumes/Ember Crown/Ember Crown Launcher.app", "old");
  // The bundle has to be written before its folder is made read-only.
  test::ReadOnlyFolder image(on_image.parent_path());
  if (!image.works()) GTEST_SKIP() << "cannot make a read-only folder here";
  EXPECT_ERROR(install_update(mac, SelfImage{on_image / kProgram, {}}), "blocked:dmg");
}

}  // namespace
}  // namespace ec
