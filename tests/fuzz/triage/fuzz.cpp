// The log triage on arbitrary bytes: fed whole or in three pieces cut where the input says, it
// must give the same analysis; every title is UTF-8 of at most 200 characters; the JSON record
// reads back as the same analysis.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "report/triage.h"
#include "util/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t a = data[0] % (size - 1);
  const size_t b = a + data[1] % (size - 1 - a);
  const std::string_view log(reinterpret_cast<const char*>(data + 2), size - 2);
  const ec::report::Triage whole = ec::report::triage_text(log, "fuzz");

  ec::report::Tally tally;
  ec::report::LineSplitter lines(tally);
  lines.feed(log.substr(0, std::min(a, log.size())));
  lines.feed(log.substr(std::min(a, log.size()), b - std::min(a, b)));
  lines.feed(log.substr(std::min(b, log.size())));
  lines.finish();
  if (!(tally.result("fuzz") == whole)) std::abort();

  if (whole.top.size() > ec::report::kTopIssues) std::abort();
  for (const auto& issue : whole.top) {
    if (!ec::valid_utf8(issue.title)) std::abort();
    size_t chars = 0;
    for (char c : issue.title) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (chars > ec::report::kTitleChars || issue.count == 0 || issue.firstLine == 0) std::abort();
  }
  if (whole.errors + whole.warnings > whole.lines) std::abort();
  const auto back =
      ec::report::triage_from_json(nlohmann::json::parse(ec::report::triage_json(whole).dump()));
  if (!back || !(*back == whole)) std::abort();
  return 0;
}
