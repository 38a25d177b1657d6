#pragma once
// Streaming a child's output line by line to a sink, and its exit code once it has ended.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "util/child.h"
#include "util/result.h"

namespace ec {

// Where a child's output goes. Called from several threads at once: implementations must be
// safe for that. `exit` comes once, after the child ended (late lines of a grandchild holding
// a pipe may still follow it).
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  // One line of output without its line ending, invalid UTF-8 replaced by U+FFFD. The text
  // lives only for the call.
  virtual void line(std::string_view text) = 0;
  // Consecutive lines of one stream that arrived together, in order; each as `line` has it.
  // A sink with per-line overhead (locks, clocks) pays it once per batch here.
  virtual void lines(std::span<const std::string_view> batch) {
    for (std::string_view text : batch) line(text);
  }
  // The exit status, or -1 when a signal ended the child or waiting failed.
  virtual void exit(int code) = 0;
  // The reader has handed over every line of what it read at once: a sink that buffers its
  // output writes it out now (one write per burst instead of one per line).
  virtual void flush() {}
};

using SinkPtr = std::shared_ptr<OutputSink>;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
// An open log file that receives every line; closed when the last reader is done with it.
using LogFile = std::unique_ptr<std::FILE, FileCloser>;

// Opens the file for writing, created (mode 0666 before the umask) or emptied; nothing when it
// cannot be opened.
LogFile open_log(const std::filesystem::path& path);

// Starts two reader threads (standard output, standard error) and a waiter thread that reaps
// the child, waits up to 2 seconds for the readers to drain, then calls `exit` on the sink.
// Returns the waiter (join it, or detach it).
std::thread stream_output(Child child, LogFile log, SinkPtr sink);

// Spawns the command (see spawn_child) and streams it to the sink with no log. The error is
// the spawn error's text.
Result<std::thread> spawn_streamed(const ChildCommand& command, SinkPtr sink);

}  // namespace ec
