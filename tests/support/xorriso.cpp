/*
 * Makes ISO images by running the xorriso program, with one retry.
 */
#include "support/xorriso.h"

#include <iostream>
#include <stdexcept>

#include "util/child.h"
#include "util/process.h"

namespace ec::test {
namespace fs = std::filesystem;

// When the program cannot be started there is no status to equal 0, so the answer is false.
bool have_xorriso() { return run_quiet({"xorriso", "-version"}) == 0; }

void mkisofs(const fs::path& folder, const fs::path& image, const std::string& volume,
             const std::vector<std::string>& options) {
  std::vector<std::string> argv = {"xorriso", "-as",  "mkisofs", "-quiet",
                                   "-V",      volume, "-o",      image.string()};
  // Options go before the folder, which is the last argument.
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(folder.string());
  const ChildCommand command{argv, {}, {}};
  std::string failure;
  for (int attempt = 1; attempt <= 2; ++attempt) {
    auto ran = run_captured(command);
    if (ran && ran->status == 0) return;
    // Keeps the latest failure for the exception: either the exit status with both output streams,
    // or the reason the program did not run.
    failure = "xorriso could not make " + image.string() + " (" +
              (ran ? "exit " + std::to_string(ran->status) + "): " + ran->err + ran->out
                   : ran.error() + ")");
    std::cerr << failure << '\n';
    // The second attempt must not meet a partial image; removing a file that does not exist is no
    // error.
    fs::remove(image);
  }
  throw std::runtime_error(failure);
}

void make_iso_with_xorriso(const fs::path& folder, const fs::path& image,
                           const std::string& volume) {
  mkisofs(folder, image, volume, {"-r", "-J"});
}

}  // namespace ec::test
