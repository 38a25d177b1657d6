#include "setup/progress.h"

#include <fmt/format.h>

#include <stdio.h>
#include <algorithm>
#include <charconv>
#include <cstdio>

#include "util/text.h"

namespace ec {
namespace {

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The words of the text (split at white space) joined by single spaces.
std::string words(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && ascii_space(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !ascii_space(text[i])) ++i;
    if (i > start) {
      if (!out.empty()) out += ' ';
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

std::optional<unsigned long long> parse_count(std::string_view text) {
  text = trim(text);
  unsigned long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

double ramp(double u) { return std::min(u / (u + 120.0), 0.9); }

}  // namespace

std::string strip_esc(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t esc = text.find('\x1b', i);
    if (esc == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    if (esc + 1 == text.size() || text[esc + 1] != '[') {
      out.append(text.substr(i, esc + 1 - i));  // a lone ESC passes through
      i = esc + 1;
      continue;
    }
    out.append(text.substr(i, esc - i));
    size_t end = esc + 2;
    while (end < text.size() && !ascii_letter(text[end])) ++end;
    i = std::min(end + 1, text.size());  // past the final letter
  }
  return out;
}

void say_buffered(std::string_view text) {
  // Text and line break under one lock, so lines from several threads never interleave.
  ::flockfile(stdout);
  ::fwrite_unlocked(text.data(), 1, text.size(), stdout);
  ::fputc_unlocked('\n', stdout);
  ::funlockfile(stdout);
}

void say(std::string_view text) {
  say_buffered(text);
  std::fflush(stdout);
}

std::optional<size_t> StepTracker::current(bool or_failed) const {
  for (size_t i = 0; i < steps.size(); ++i) {
    auto st = steps[i].state;
    if (st == StepState::Running || (or_failed && st == StepState::Failed)) return i;
  }
  return std::nullopt;
}

void StepTracker::marker(std::string_view rest, double t) {
  if (rest.starts_with('[')) {
    auto close = rest.find(']', 1);
    auto slash = close == std::string_view::npos ? close : rest.substr(0, close).find('/', 1);
    if (slash == std::string_view::npos) return;
    auto i = parse_count(rest.substr(1, slash - 1));
    auto n = parse_count(rest.substr(slash + 1, close - slash - 1));
    auto running = current(false);
    if (i && n && running) {
      double sub = (static_cast<double>(*i) - 1.0) / static_cast<double>(std::max(*n, 1ULL));
      steps[*running].sub = std::clamp(sub, 0.0, 1.0);
    }
    return;
  }
  size_t len = 0;
  while (len < rest.size() && rest[len] >= 'a' && rest[len] <= 'z') ++len;
  std::string_view word = rest.substr(0, len);
  auto named =
      std::find_if(kSteps.begin(), kSteps.end(), [&](const StepInfo& s) { return s.name == word; });
  if (word != "done" && named == kSteps.end()) return;
  if (auto running = current(false)) steps[*running].state = StepState::Done;
  if (named == kSteps.end()) return;
  auto k = static_cast<size_t>(named - kSteps.begin());
  for (size_t j = 0; j < k; ++j)
    if (steps[j].state == StepState::Pending) steps[j].state = StepState::Skipped;
  steps[k] = Step{std::nullopt, t, StepState::Running};
}

double StepTracker::fraction(double t) const {
  double sum = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    const double weight = kSteps[i].weight;
    switch (step.state) {
      case StepState::Done:
      case StepState::Skipped:
        sum += weight;
        break;
      case StepState::Running:
        sum += weight * std::max(step.sub.value_or(0.0), ramp(std::max(t - step.started, 0.0)));
        break;
      case StepState::Pending:
      case StepState::Failed:
        break;
    }
  }
  return std::clamp(sum / 100.0, 0.0, 1.0) * 0.89 + 0.1;
}

std::string_view StepTracker::label() const {
  auto i = current(true);
  return i ? kSteps[*i].label : kStartingLabel;
}

double bar_fraction(const Bar& bar, double t) {
  if (const auto* phase = std::get_if<Phase>(&bar))
    return phase->start + ramp(t) * (phase->end - phase->start);
  return std::get<StepTracker>(bar).fraction(t);
}

std::string_view bar_label(const Bar& bar) {
  if (const auto* phase = std::get_if<Phase>(&bar)) return phase->label;
  return std::get<StepTracker>(bar).label();
}

std::optional<std::string> Reporter::update(std::string_view message, double x) {
  x = std::max(std::clamp(x, 0.0, 1.0), fraction_);
  fraction_ = x;
  if (any_printed_ && message == last_message_ && x < printed_ + 0.005 &&
      !(x >= 1.0 && printed_ < 1.0))
    return std::nullopt;
  last_message_ = message;
  printed_ = x;
  any_printed_ = true;
  return fmt::format("progress {:.3f} {}", x, words(message));
}

void Reporter::say(std::string_view message, double x) {
  if (auto line = update(message, x)) ec::say(*line);
}

void Reporter::fail(std::string_view message) {
  any_printed_ = false;
  say(message, fraction_);
}

FailureClass classify(std::optional<std::string_view> step, const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) text += '\n';
    text += lines[i];
  }
  std::transform(text.begin(), text.end(), text.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  auto any_of = [&](std::initializer_list<std::string_view> phrases) {
    return std::any_of(phrases.begin(), phrases.end(),
                       [&](std::string_view p) { return text.find(p) != std::string::npos; });
  };
  if (any_of({"another install is already running"})) return FailureClass::Busy;
  if (any_of({"not enough free disk space", "command line tools are missing",
              "homebrew's build tools are missing", "python 3.12 missing"}))
    return FailureClass::Prerequisites;
  if (any_of({"could not download", "could not resolve host", "failed to connect",
              "unable to access", "connection timed out", "network is unreachable",
              "connected to the internet", "check the internet connection", "newconnectionerror",
              "could not find a version that satisfies", "failed to download"}))
    return FailureClass::Download;
  if (step == "sources") return FailureClass::Download;
  if (any_of({"the disc is not mounted"})) return FailureClass::Copy;
  return FailureClass::Build;
}

}  // namespace ec
