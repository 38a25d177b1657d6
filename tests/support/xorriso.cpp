#include "support/xorriso.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "support/temp_dir.h"
#include "util/process.h"

extern char** environ;

namespace ec::test {
namespace fs = std::filesystem;

namespace {

// The exit status as text ("exit 32", "signal 9"), with both output streams in `log`.
std::string run_logged(const std::vector<std::string>& argv, const fs::path& log) {
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&files, 1, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int err = posix_spawnp(&pid, args[0], &files, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  if (err != 0) return std::string("not started: ") + std::strerror(err);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::string("not awaited: ") + std::strerror(errno);
  }
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  return "signal " + std::to_string(WTERMSIG(status));
}

}  // namespace

bool have_xorriso() { return run_quiet({"xorriso", "-version"}) == 0; }

void mkisofs(const fs::path& folder, const fs::path& image, const std::string& volume,
             const std::vector<std::string>& options) {
  std::vector<std::string> argv = {"xorriso", "-as",  "mkisofs", "-quiet",
                                   "-V",      volume, "-o",      image.string()};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(folder.string());
  const fs::path log = image.string() + ".xorriso.log";
  std::string failure;
  for (int attempt = 1; attempt <= 2; ++attempt) {
    std::string status = run_logged(argv, log);
    if (status == "exit 0") {
      fs::remove(log);
      return;
    }
    failure = "xorriso could not make " + image.string() + " (" + status + "): " + read_text(log);
    std::cerr << failure << '\n';
    fs::remove(image);
  }
  throw std::runtime_error(failure);
}

void make_iso_with_xorriso(const fs::path& folder, const fs::path& image,
                           const std::string& volume) {
  mkisofs(folder, image, volume, {"-r", "-J"});
}

}  // namespace ec::test
