#include "setup/sinks.h"

#include <fmt/format.h>

#include "core/links.h"
#include "util/text.h"

namespace ec {
namespace {

// A slot of the ring keeps up to this much room from line to line, and the console text of a
// batch up to kKeptConsole.
constexpr size_t kKeptRoom = 4096;
constexpr size_t kKeptConsole = size_t{1} << 20;

bool space_at(std::string_view text, size_t i) {
  return i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'));
}

}  // namespace

WindowSink::WindowSink(App& app, std::string_view prefix, PidSlot slot)
    : app_(app),
      hold_(app.background.hold()),
      line_event_(fmt::format("{}-line", prefix)),
      exit_event_(fmt::format("{}-exit", prefix)),
      slot_(slot) {}

void WindowSink::line(std::string_view text) {
  try {
    app_.events.emit(line_event_, Value(std::string(text)));
  } catch (...) {
    // A transport that cannot take the event loses it; the child goes on.
  }
}

void WindowSink::exit(int code) {
  (app_.state.*slot_).take();
  try {
    app_.events.emit(exit_event_, Value(code));
  } catch (...) {
  }
}

void stream_child(App& app, Child child, std::string_view prefix, PidSlot slot) {
  auto sink = std::make_shared<WindowSink>(app, prefix, slot);
  stream_output(std::move(child), nullptr, std::move(sink)).detach();
}

Result<Value> cancel_child(App& app, PidSlot slot) {
  (app.state.*slot).with([](Pid& pid) {
    if (pid) kill_tree(*pid, false);
  });
  return Value(nullptr);
}

Headless::Headless(Reporter reporter, Bar bar, std::promise<int> exit_code, Printer print)
    : print_(std::move(print)),
      started_(std::chrono::steady_clock::now()),
      sender_(std::move(exit_code)),
      reporter_(std::move(reporter)),
      bar_(std::move(bar)) {}

double Headless::elapsed() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

void Headless::line(std::string_view text) { lines(std::span(&text, 1)); }

void Headless::lines(std::span<const std::string_view> batch) {
  std::lock_guard lock(mutex_);
  const double t = elapsed();
  // The bar's fraction and label depend only on the bar and t: once ticked at t, a tick can
  // print something again only after a step marker.
  bool ticked = false;
  console_.clear();
  for (std::string_view text : batch) {
    // Most lines are shown as they are; only escapes and a leading "progress" need a copy.
    std::string_view shown = text;
    std::string changed;
    if (shown.find('\x1b') != std::string_view::npos || shown.starts_with("progress")) {
      changed = strip_esc(text);
      if (changed.starts_with("progress")) changed.insert(0, "  ");
      shown = changed;
    }
    console_.append(shown).push_back('\n');
    if (follow(shown, t) || !ticked) {
      if (auto out = progress_at(t)) console_.append(*out).push_back('\n');
      ticked = true;
    }
  }
  if (console_.empty()) return;
  console_.pop_back();  // the printer adds the last line break
  print_(console_);
  if (console_.capacity() > kKeptConsole) std::string().swap(console_);
}

bool Headless::follow(std::string_view shown, double t) {
  bool marker = false;
  auto* tracker = std::get_if<StepTracker>(&bar_);
  if (tracker && shown.starts_with("==>") && space_at(shown, 3)) {
    std::string_view rest = shown.substr(3);
    while (space_at(rest, 0)) rest.remove_prefix(1);
    tracker->marker(rest, t);
    marker = true;
  }
  if (shown.starts_with("ERROR:")) errors_.emplace_back(trim(shown.substr(6)));
  if (recent_.size() < kRecentLines) {
    recent_.emplace_back(shown);
  } else {
    std::string& slot = recent_[recent_next_];
    if (slot.capacity() > kKeptRoom && shown.size() < slot.capacity() / 2)
      slot = std::string(shown);  // let an unusually long line's room go
    else
      slot.assign(shown);
    recent_next_ = (recent_next_ + 1) % kRecentLines;
  }
  return marker;
}

void Headless::exit(int code) {
  std::optional<std::promise<int>> sender;
  {
    std::lock_guard lock(sender_mutex_);
    sender.swap(sender_);
  }
  if (sender) sender->set_value(code);
}

void Headless::flush() { std::fflush(stdout); }

void Headless::tick() {
  std::lock_guard lock(mutex_);
  if (auto out = progress_at(elapsed())) print_(*out);
}

std::optional<std::string> Headless::progress_at(double t) {
  if (finished_) return std::nullopt;
  return reporter_.update(bar_label(bar_), bar_fraction(bar_, t));
}

Ended Headless::finish(int code) {
  std::lock_guard lock(mutex_);
  finished_ = true;
  Ended ended;
  if (auto* tracker = std::get_if<StepTracker>(&bar_)) {
    auto running = tracker->current(false);
    if (code != 0 && running) {
      tracker->steps[*running].state = StepState::Failed;
    } else if (code == 0) {
      if (running) tracker->steps[*running].state = StepState::Done;
      for (auto& step : tracker->steps)
        if (step.state == StepState::Pending) step.state = StepState::Skipped;
    }
    if (auto failed = tracker->current(true)) ended.failed_step = std::string(kSteps[*failed].name);
  }
  ended.message =
      errors_.empty() ? fmt::format("{} failed (code {}).", bar_label(bar_), code) : errors_.back();
  ended.reporter = std::exchange(reporter_, Reporter{});
  ended.lines.reserve(recent_.size());
  const auto oldest = recent_.begin() + static_cast<std::ptrdiff_t>(recent_next_);
  ended.lines.assign(oldest, recent_.end());
  ended.lines.insert(ended.lines.end(), recent_.begin(), oldest);
  ended.code = code;
  return ended;
}

}  // namespace ec
