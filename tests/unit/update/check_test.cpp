// The update check against a loopback feed, read with the system's curl.

#include <gtest/gtest.h>

#include <chrono>

#include "support/expect.h"
#include "support/feed_server.h"
#include "support/temp_dir.h"
#include "update/check.h"

namespace ec {
namespace {

namespace fs = std::filesystem;
using test::answer;
using test::FeedRoute;
using test::TempDir;

using test::kFixedManifestPath;
using test::kLatestManifestPath;

// Runs the update check against a local feed server and compares the record it returns. A fixture
// test registers answers for the fixed and the latest manifest path, changes the input where
// needed, calls check() and then reads the record and the requests the feed saw. The fixed path is
// asked first and the latest path is the fallback, so the routes decide which endpoint supplies
// the version or the error. Routes have to be set before check(), which returns a finished record.
std::string manifest(const std::string& version, const std::string& url = "https://x/p.tar.gz") {
  return test::manifest_json(version, url, "c2ln", "notes");
}

struct Check : ::testing::Test {
  TempDir t;
  // The feed's folder lies inside t, so t has to be declared first: members are built in the order
  // of their declaration.
  test::FeedServer feed{t / "feed"};
  Host host = Host::with_root("");
  // The starting point is version 1.4.0 with checks enabled and no blocker, installed version or
  // marker; a test changes single fields before it calls check().
  CheckInput input{"1.4.0", std::nullopt, std::nullopt, std::nullopt, false};

  AppUpdate check(bool online = true) {
    return check_with(host, input, online, std::nullopt, feed.http_base());
  }
};

TEST(CurlOutput, StatusIsTheLastLine) {
  struct Case {
    std::string out, body, status;
  };
  // The split is at the last line break, and the status is trimmed: "a\nb\n 404 \r" gives the body
  // "a\nb" and the status "404". Output without a line break is all status, which leaves the body
  // empty.
  const Case cases[] = {
      {"{}\n200", "{}", "200"},
      {"a\nb\n 404 \r", "a\nb", "404"},
      {"\n000", "", "000"},
      {"200", "", "200"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    auto answer = split_status(c.out);
    EXPECT_EQ(answer.body, c.body);
    EXPECT_EQ(answer.status, c.status);
  }
}

TEST_F(Check, FirstEndpointAnswers) {
  // The manifest carries a leading v and 5000 characters of notes; the record drops the v and
  // keeps the first 4000 characters.
  feed.route(kFixedManifestPath, answer(200, test::manifest_json("v1.5.0", "https://x/p.tar.gz",
                                                                 "c2ln", std::string(5000, 'n'))));
  auto u = check();
  EXPECT_TRUE(u.checked);
  EXPECT_EQ(u.latest, "1.5.0");
  EXPECT_TRUE(u.newer);
  // The address is the release's page under the feed's own base, with the v put back, and not the
  // package address from the manifest.
  EXPECT_EQ(u.url, feed.http_base() + "releases/tag/v1.5.0");
  EXPECT_EQ(u.notes, std::string(4000, 'n'));
  EXPECT_EQ(u.pub_date, "2025-01-02T03:04:05Z");
  EXPECT_EQ(u.error, std::nullopt);
  EXPECT_EQ(u.install_blocker, std::nullopt);
  // One request, with curl's headers as the check sends them.
  auto requests = feed.requests();
  // The size is asserted first because the next lines index into the list.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], kFixedManifestPath);
  EXPECT_EQ(requests[0]["agent"], "ember-crown-launcher");
  EXPECT_EQ(requests[0]["accept"], "application/json");
}

TEST_F(Check, NotFoundThenTheSecondEndpoint) {
  // The fixed path has no route and answers 404, which sends the check on to the second endpoint.
  // The version found equals the current 1.4.0, so it is not newer.
  feed.route(kLatestManifestPath, answer(200, manifest("1.4.0")));
  auto u = check();
  EXPECT_EQ(u.latest, "1.4.0");
  EXPECT_FALSE(u.newer);
  EXPECT_EQ(u.error, std::nullopt);
  auto requests = feed.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["path"], kFixedManifestPath);
  EXPECT_EQ(requests[1]["path"], kLatestManifestPath);
}

TEST_F(Check, FailuresOfBothEndpoints) {
  const std::string unexpected = "unexpected answer from GitHub";
  struct Case {
    std::optional<FeedRoute> fixed, latest;
    std::string error;
  };
  const FeedRoute html = answer(200, "<html><body>Rate limited</body></html>", "text/html");
  // A 404 is the weakest outcome: 500 then 404 reports the 500, and 404 then 503 reports the 503.
  // Between two other failures the later one is reported, so 500 followed by unreadable JSON gives
  // the "unexpected" text. Only when both answer 404 is there no release yet.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "no release with an update manifest (latest.json) yet"},
      {answer(500, "oops"), std::nullopt, "GitHub answered HTTP 500"},
      {std::nullopt, answer(503, "busy"), "GitHub answered HTTP 503"},
      {answer(500, "oops"), answer(200, "not json"), unexpected},
      {answer(200, "not json"), answer(502, ""), "GitHub answered HTTP 502"},
      {html, std::nullopt, unexpected},
      {answer(200, manifest("1.2.3.4")), std::nullopt, unexpected},
      {answer(200, manifest("1..2")), std::nullopt, unexpected},
      {answer(200, manifest("x")), std::nullopt, unexpected},
  };
  for (const auto& c : cases) {
    // A route kept from the previous case would answer where this one expects a 404.
    feed.clear_routes();
    if (c.fixed) feed.route(kFixedManifestPath, *c.fixed);
    if (c.latest) feed.route(kLatestManifestPath, *c.latest);
    auto u = check();
    EXPECT_TRUE(u.checked);
    EXPECT_EQ(u.error, c.error);
    EXPECT_EQ(u.latest, std::nullopt);
    EXPECT_FALSE(u.newer);
    EXPECT_EQ(u.url, std::nullopt);
  }
}

TEST_F(Check, NoInstallablePackageIsAPlatformBlocker) {
  const std::string without = R"({"version": "1.5.0", "platforms": {}})";
  // An empty platform list and a package offered over plain http have the same outcome: the new
  // version is still reported, but it cannot be installed from here.
  for (const std::string& body : {without, manifest("1.5.0", "http://x/p.tar.gz")}) {
    feed.route(kFixedManifestPath, answer(200, body));
    auto u = check();
    EXPECT_EQ(u.install_blocker, "platform");
    EXPECT_EQ(u.latest, "1.5.0");
    EXPECT_TRUE(u.newer);
  }
  // An earlier blocker stays.
  input.blocker = "dmg";
  EXPECT_EQ(check().install_blocker, "dmg");
}

TEST_F(Check, AHugeAnswerIsNotReadToItsEnd) {
  FeedRoute huge = answer(200, R"({"version": "1.5.0", "notes": ")");
  // The filler follows an opened JSON string, so the manifest would not be complete before the
  // whole gibibyte had arrived.
  huge.fill = 1ull << 30;  // 1 GiB of notes
  feed.route(kFixedManifestPath, huge);
  feed.route(kLatestManifestPath, answer(200, manifest("1.5.0")));
  const auto start = std::chrono::steady_clock::now();
  auto u = check();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  EXPECT_EQ(u.latest, "1.5.0");  // from the second endpoint
  feed.clear_routes();
  // With the latest route gone the second endpoint answers 404, and the error of the oversized
  // first answer is the one that remains.
  feed.route(kFixedManifestPath, huge);
  EXPECT_EQ(check().error, "unexpected answer from GitHub");
}

TEST_F(Check, NoAnswerAndNoCurl) {
  // Nothing listens on the port: curl's own message.
  auto u = check_with(host, input, true, std::nullopt, "http://127.0.0.1:1/");
  ASSERT_TRUE(u.error);
  EXPECT_TRUE(u.error->starts_with("curl: (7) Failed to connect to 127.0.0.1 port 1")) << *u.error;
  // A host rooted in an empty folder holds no curl, so starting it fails and the system's own
  // error text is passed on.
  TempDir empty_root;
  u = check_with(Host::with_root(empty_root.path().string()), input, true, std::nullopt,
                 feed.http_base());
  EXPECT_EQ(u.error, "curl: No such file or directory");
}

TEST_F(Check, OfflineOrDisabledReadsOnlyWhatIsHere) {
  feed.route(kFixedManifestPath, answer(200, manifest("1.5.0")));
  input.blocker = "dev";
  input.installed = "1.5.0";
  // The marker's target is 1.4.0, the version now running, so its starting version 1.3.0 shows up
  // as updated_from.
  input.marker = Updated{"1.3.0", "1.4.0", 2000};
  auto offline = check_with(host, input, false, 1000, feed.http_base());
  AppUpdate expected;
  expected.current = "1.4.0";
  expected.install_blocker = "dev";
  expected.installed_pending = "1.5.0";
  expected.updated_from = "1.3.0";
  // Comparing whole records also catches a field that was filled in without being expected, such
  // as latest.
  EXPECT_EQ(offline, expected);
  input.disabled = true;
  // Online is true this time, so the disabled setting alone has to hold back the request.
  auto disabled = check_with(host, input, true, 1000, feed.http_base());
  expected.disabled = true;
  EXPECT_EQ(disabled, expected);
  // The feed had a valid 1.5.0 manifest ready, so an empty list shows that neither call asked for
  // it.
  EXPECT_TRUE(feed.requests().empty());
}

TEST_F(Check, TheRecordsKeys) {
  AppUpdate u;
  u.current = "0.1.1";
  u.latest = "0.2.0";
  u.pub_date = "d";
  // The text is compared rather than the parsed value, which also fixes the order of the keys and
  // shows that absent values are written as null and not left out.
  EXPECT_EQ(app_update_json(u).dump(),
            R"({"current":"0.1.1","checked":false,"latest":"0.2.0","newer":false,"url":null,)"
            R"("notes":null,"pubDate":"d","disabled":false,"error":null,"installBlocker":null,)"
            R"("installedPending":null,"updatedFrom":null})");
}

TEST(CheckApp, TheRunningLauncher) {
  TempDir home;
  // HOME has to be replaced before write_marker runs below, since that call takes no path of its
  // own.
  test::EnvVar h("HOME", home.path().string());
  test::EnvVar base("EC_UPDATE_BASE", "http://127.0.0.1:1/");
  // The value "0" leaves the checks on.
  test::EnvVar on("EC_NO_UPDATE_CHECK", "0");
  test::EnvVar version("EC_UPDATE_VERSION", std::nullopt);
  App app;
  app.state.installed_update.set("0.2.0");
  write_marker({"0.1.0", "0.1.1", 5000});
  auto u = check_app(app, SelfImage::of_this_process(), false, 4000);
  EXPECT_EQ(u.current, "0.1.1");
  EXPECT_EQ(u.installed_pending, "0.2.0");
  EXPECT_EQ(u.updated_from, "0.1.0");
  EXPECT_EQ(u.install_blocker, "dev");
  EXPECT_FALSE(u.checked);
  // This hides the "0" set above for the rest of the test. It is destroyed before the earlier
  // object, so the variable is unwound in the right order.
  test::EnvVar off("EC_NO_UPDATE_CHECK", "1");
  u = check_app(app, SelfImage::of_this_process(), true, 4000);
  EXPECT_TRUE(u.disabled);
  EXPECT_FALSE(u.checked);
}

}  // namespace
}  // namespace ec
