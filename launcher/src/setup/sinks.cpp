#include "setup/sinks.h"

#include <fmt/format.h>

#include "core/links.h"
#include "util/text.h"

namespace ec {
namespace {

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

void WindowSink::line(const std::string& text) {
  try {
    app_.events.emit(line_event_, Value(text));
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

void Headless::line(const std::string& text) {
  std::string shown = strip_esc(text);
  if (shown.starts_with("progress")) shown.insert(0, "  ");
  print_(shown);
  {
    std::lock_guard lock(mutex_);
    auto* tracker = std::get_if<StepTracker>(&bar_);
    std::string_view view = shown;
    if (tracker && view.starts_with("==>") && space_at(view, 3)) {
      view.remove_prefix(3);
      while (space_at(view, 0)) view.remove_prefix(1);
      tracker->marker(view, elapsed());
    }
    if (shown.starts_with("ERROR:")) errors_.emplace_back(trim(std::string_view(shown).substr(6)));
    recent_.push_back(std::move(shown));
    if (recent_.size() > kRecentLines) recent_.pop_front();
  }
  tick();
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
  if (finished_) return;
  const double t = elapsed();
  if (auto out = reporter_.update(bar_label(bar_), bar_fraction(bar_, t))) print_(*out);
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
  ended.lines.assign(recent_.begin(), recent_.end());
  ended.code = code;
  return ended;
}

}  // namespace ec
