// Whole-process side of bench/report/run.sh:
//   bench_report log OUT LINES      writes a game-like log of that many lines
//   bench_report frames DIR N       writes N game-like 1920x1080 frames DIR/shot{1..N}.ppm
//   bench_report triage LOG         analyses the log as a debug session's is analysed; prints
//                                   "lines errors warnings" (errors + warnings = the lines grep
//                                   counts with the same keywords)
//   bench_report pack FOLDER ZIP    packs the session folder as report_zip does
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include <fmt/format.h>

#include "report/pack.h"
#include "report/triage.h"
#include "util/files.h"

namespace fs = std::filesystem;

namespace {

// Returns the exit code as well, so a caller can report and leave in one statement.
int failed(const std::string& error) {
  std::fprintf(stderr, "%s\n", error.c_str());
  return 1;
}

// About 100 bytes a line: mostly chatter, a few warnings and errors with addresses and
// counters, a frame-rate line every second or so.
int write_log(const fs::path& out, uint64_t lines) {
  std::FILE* f = std::fopen(out.c_str(), "wb");
  if (!f) return failed(out.string() + ": cannot create");
  // The fixed seed makes the log repeatable: the same number of lines gives the same text.
  std::mt19937_64 rng(7);
  // Every format here and in kRare gets the same three integers. A format with fewer fields, such
  // as the sys_event_queue_receive one, leaves the last unused; one with a fourth field would
  // throw when formatted.
  static const char* kChatter[] = {
      "[RSX] upload texture {} bytes to heap slot {} (pitch {})",
      "[SPU] thread {} mailbox write 0x{:08x} channel {}",
      "[PPU] syscall sys_event_queue_receive({}) timeout {} us",
      "[AUDIO] buffer {} queued at {} samples, latency {} ms",
      "[VFS] open /dev_hdd0/game/BLUS47001/USRDIR/data{}.pak offset {} size {}",
      "[RSX] draw call {} with {} vertices in pass {}",
  };
  static const char* kRare[] = {
      "[RSX] warning: unimplemented blend mode {} in pass {} at 0x{:x}",
      "[VFS] file not found: /dev_hdd0/game/BLUS47001/USRDIR/movie{}.pam ({} tries, {})",
      "[PPU] Error: read at 0x{:08X} failed (thread {}, code {})",
      "[SPU] stub called: cellSpursAttributeSetNamePrefix({}, {}, {})",
      "[HLE] missing import 0x{:x} in module {} slot {}",
  };
  std::string buffer;
  for (uint64_t i = 1; i <= lines; ++i) {
    // One 64-bit draw supplies the whole line, with shifts picking out different bits for each
    // value. The picks are not all independent: a multiple of 40 is also a multiple of 8, so rare
    // lines carry only T00 or T08.
    const uint64_t r = rng();
    const double t = static_cast<double>(i) / 900.0;
    static const char* kThreads[] = {"ppu_main", "rsx_thread", "spu_worker", "audio_out"};
    buffer += fmt::format("[{:10.4f}] [T{:02} {:<16}] tid {:5} ", t, r % 16, kThreads[(r >> 4) % 4],
                          (r >> 20) % 30000);
    // Tested first, so every 900th line is a frame-rate line even when the draw would have made it
    // a rare one. About one in 40 of the others is rare.
    if (i % 900 == 0)
      buffer += fmt::format("[RSX FPS] display={:.1f} vsync on, frame time {} us",
                            55.0 + (r % 60) / 10.0, r % 20000);
    else if (r % 40 == 0)
      buffer += fmt::format(fmt::runtime(kRare[(r >> 8) % 5]), (r >> 16) & 0xFFFF, (r >> 32) % 977,
                            (r >> 40) % 31);
    else
      buffer += fmt::format(fmt::runtime(kChatter[(r >> 8) % 6]), (r >> 16) & 0xFFFFF,
                            (r >> 36) % 4096, (r >> 48) % 64);
    buffer += '\n';
    // Writing out at just over 1 MiB keeps memory use flat however many lines are asked for.
    if (buffer.size() > (1 << 20)) {
      std::fwrite(buffer.data(), 1, buffer.size(), f);
      buffer.clear();
    }
  }
  // Writes the remainder below the threshold, which for a short log is all of it.
  std::fwrite(buffer.data(), 1, buffer.size(), f);
  // Closing flushes what stdio still holds, so its result decides the exit code.
  return std::fclose(f) == 0 ? 0 : failed(out.string() + ": write failed");
}

// A sky gradient, a noisy textured ground that scrolls with the frame number, flat boxes.
std::string frame(uint32_t n) {
  constexpr uint32_t w = 1920, h = 1080;
  std::string out = fmt::format("P6\n{} {}\n255\n", w, h);
  // The pixels start right after the text header. The string is not resized again after the next
  // line, which keeps `px` valid.
  const size_t head = out.size();
  out.resize(head + size_t{w} * h * 3);
  auto* px = reinterpret_cast<unsigned char*>(out.data() + head);
  // Seeding with the frame number makes each frame repeatable yet different from its neighbours.
  std::mt19937 rng(n);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      unsigned char* p = px + (size_t{y} * w + x) * 3;
      if (y < h / 2) {
        // Runs from 0 at the top to 254 just above the horizon, so red climbs from 40 to 103 and
        // green from 80 to 164 while blue falls from 200 to 150.
        const uint32_t t = y * 255 / (h / 2);
        p[0] = static_cast<unsigned char>(40 + t / 4);
        p[1] = static_cast<unsigned char>(80 + t / 3);
        p[2] = static_cast<unsigned char>(200 - t / 5);
      } else {
        // The terms add up to between 60 and 161, so no channel wraps in a byte. The x term forms
        // bands 8 pixels wide that move 5 pixels left with each frame.
        const uint32_t g = 60 + ((y * 7 + n) & 0x3F) + (((x + n * 5) >> 3) & 15) + rng() % 24;
        p[0] = static_cast<unsigned char>(g / 2);
        p[1] = static_cast<unsigned char>(g);
        p[2] = static_cast<unsigned char>(g / 3);
      }
    }
  for (int b = 0; b < 12; ++b) {
    // The ranges keep every box inside the picture without clipping: the right edge is at most
    // 1719 + 180 = 1899 and the bottom at most 929 + 149 = 1078.
    const uint32_t x0 = rng() % (w - 200), y0 = rng() % (h - 150), bh = 40 + rng() % 110;
    const unsigned char c[3] = {static_cast<unsigned char>(rng()),
                                static_cast<unsigned char>(rng()),
                                static_cast<unsigned char>(rng())};
    for (uint32_t y = y0; y < y0 + bh; ++y)
      for (uint32_t x = x0; x < x0 + 180; ++x)
        for (int k = 0; k < 3; ++k) px[(size_t{y} * w + x) * 3 + k] = c[k];
  }
  return out;
}

int write_frames(const fs::path& dir, uint32_t count) {
  fs::create_directories(dir);
  // Numbering starts at 1, and a count of 0 writes nothing and succeeds. A failure stops the loop
  // and leaves the earlier frames in place.
  for (uint32_t n = 1; n <= count; ++n)
    if (auto written = ec::write_atomic(dir / fmt::format("shot{}.ppm", n), frame(n)); !written)
      return failed(written.error());
  return 0;
}

int triage(const fs::path& log) {
  ec::report::Tally tally;
  // tally_file fills the tally passed to it, and the totals are taken from it only once the read
  // has succeeded.
  if (auto read = ec::report::tally_file(log, tally); !read) return failed(read.error());
  const ec::report::Triage t = tally.result("bench");
  std::printf("%llu %llu %llu\n", static_cast<unsigned long long>(t.lines),
              static_cast<unsigned long long>(t.errors),
              static_cast<unsigned long long>(t.warnings));
  return 0;
}

int pack(const fs::path& folder, const fs::path& zip) {
  // getenv gives null when HOME is unset, and the current directory then stands in for it.
  const char* home = std::getenv("HOME");
  auto size = ec::report::pack(folder, zip, home ? home : ".");
  if (!size) return failed(size.error());
  std::printf("%llu\n", static_cast<unsigned long long>(*size));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // An empty command matches none of the branches, so a call without arguments ends at the usage
  // text. Exit code 2 marks wrong usage, 1 a command that failed.
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "log" && argc == 4) return write_log(argv[2], std::stoull(argv[3]));
  if (cmd == "frames" && argc == 4)
    return write_frames(argv[2], static_cast<uint32_t>(std::stoul(argv[3])));
  if (cmd == "triage" && argc == 3) return triage(argv[2]);
  if (cmd == "pack" && argc == 4) return pack(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: bench_report log OUT LINES | frames DIR N | triage LOG | pack FOLDER ZIP\n");
  return 2;
}
