#include "saves/tree.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2 and RENAME_EXCHANGE (glibc); renamex_np and RENAME_SWAP (macOS)
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "util/files.h"

namespace ec {
namespace fs = std::filesystem;

namespace {

// Copies the rest of `in` to `out`: in the kernel where it can, else through a buffer. The errno
// of a failure.
int copy_bytes(int in, int out) {
  bool in_kernel = true;
  char buf[1 << 16];
  for (;;) {
    if (in_kernel) {
      const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
      if (n == 0) return 0;
      if (n > 0) continue;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP &&
          errno != EBADF)
        return errno;
      in_kernel = false;
    }
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return errno;
      done += w;
    }
  }
}

Status copy_one_file(const fs::path& from, const fs::path& to) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return fail(path_error(from, errno));
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return fail(path_error(from, errno));
  UniqueFd out(
      ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, st.st_mode & 0777));
  if (out.get() < 0) return fail(path_error(from, errno));
  if (int err = copy_bytes(in.get(), out.get())) return fail(path_error(from, err));
  const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
  ::futimens(out.get(), times);  // a copy that keeps its own time is still a good copy
  if (int err = out.close()) return fail(path_error(from, err));
  return {};
}

// Exchanges two existing paths in one step; 0 or the errno.
int exchange(const fs::path& a, const fs::path& b) {
#ifdef EC_TEST_HOOKS
  // Lets tests take the two-rename path a file system without the exchange takes.
  if (const char* off = std::getenv("EC_TEST_NO_EXCHANGE"); off && *off == '1') return EINVAL;
#endif
#ifdef __APPLE__
  return ::renamex_np(a.c_str(), b.c_str(), RENAME_SWAP) == 0 ? 0 : errno;
#else
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
#endif
}

// Widens the instant between the two renames so that a test can kill a process inside it.
void pause_between_renames() {
#ifdef EC_TEST_HOOKS
  if (const char* micros = std::getenv("EC_TEST_SWAP_PAUSE_US")) ::usleep(std::atoi(micros));
#endif
}

bool exchange_unsupported(int err) {
  return err == EINVAL || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP;
}

// Removes the folder's sub-folders before the files at its top, then the folder: a folder
// described by a file at its top (a backup by its backup.json) keeps that description while
// anything else of it is left. The first error stops the removal.
std::error_code remove_folders_first(const fs::path& dir) {
  std::vector<fs::path> folders, files;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    const bool folder = it->symlink_status(type_ec).type() == fs::file_type::directory;
    (folder ? folders : files).push_back(it->path());
  }
  if (ec) return ec;
  for (const fs::path& folder : folders)
    if (auto err = remove_tree(folder)) return err;
  for (const fs::path& file : files)
    if (!fs::remove(file, ec) && ec) return ec;
  fs::remove(dir, ec);
  return ec;
}

}  // namespace

bool occupied(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

Status copy_tree(const fs::path& from, const fs::path& to, const std::vector<std::string>& skip,
                 TreeUse use) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return fail(path_error(to, ec));
  fs::directory_iterator it(from, ec);
  if (ec) return fail(path_error(from, ec));
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return fail(path_error(from, ec));
    const fs::path name = it->path().filename();
    if (std::find(skip.begin(), skip.end(), name.native()) != skip.end()) continue;
    std::error_code type_ec;
    const fs::file_status st = it->symlink_status(type_ec);
    if (type_ec) continue;
    if (fs::is_directory(st)) {
      EC_TRY(copy_tree(it->path(), to / name, {}, use));
    } else if (fs::is_regular_file(st)) {
      const bool moved =
          use == TreeUse::Move && ::rename(it->path().c_str(), (to / name).c_str()) == 0;
      if (!moved) EC_TRY(copy_one_file(it->path(), to / name));
    }
  }
  if (ec) return fail(path_error(from, ec));
  return {};
}

std::error_code remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  return ec;
}

Status create_fresh_dir(const fs::path& path) {
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(path_error(path.parent_path(), ec));
  if (::mkdir(path.c_str(), 0777) != 0) return fail(path_error(path, errno));
  return {};
}

Status install_dir(const fs::path& incoming, const fs::path& dest, const fs::path& previous) {
  const auto give_up = [&](int err) -> Status {
    remove_tree(incoming);
    return fail(path_error(dest, err));
  };
  if (!occupied(dest)) {
    if (::rename(incoming.c_str(), dest.c_str()) != 0) return give_up(errno);
    return {};
  }
  remove_tree(previous);
  const int err = exchange(incoming, dest);
  if (err == 0) {
    remove_tree(incoming);  // now the old tree
    return {};
  }
  if (!exchange_unsupported(err)) return give_up(err);
  if (::rename(dest.c_str(), previous.c_str()) != 0) return give_up(errno);
  pause_between_renames();
  if (::rename(incoming.c_str(), dest.c_str()) != 0) {
    const int rename_err = errno;
    ::rename(previous.c_str(), dest.c_str());
    return give_up(rename_err);
  }
  remove_tree(previous);
  return {};
}

Status remove_dir_safely(const fs::path& path, const fs::path& hidden) {
  remove_tree(hidden);
  if (::rename(path.c_str(), hidden.c_str()) != 0) return fail(path_error(path, errno));
  if (auto ec = remove_folders_first(hidden)) {
    // What is left goes back under its own name, where the player sees that it is still there;
    // should that fail too, the crash recovery removes the hidden remainder.
    ::rename(hidden.c_str(), path.c_str());
    return fail(path_error(path, ec));
  }
  return {};
}

uint64_t tree_bytes(const fs::path& folder) {
  uint64_t total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
      total += static_cast<uint64_t>(st.st_size);
  }
  return total;
}

}  // namespace ec
