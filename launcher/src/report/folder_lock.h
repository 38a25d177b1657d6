#pragma once
// An exclusive lock on a folder (flock on the folder itself), held for its lifetime. Packing,
// analysing and deleting a session each hold its folder's lock, so two of them never write the
// same "triage.md" or zip partial file at once, in this process or another launcher's.

#include <chrono>
#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace ec::report {

// The refusal when the lock stays taken: a pack (or an analysis) of the session is running.
inline constexpr std::string_view kBeingPacked =
    "the report is being packed: try again when it is done";

class FolderLock {
 public:
  // Takes the lock, waiting at most `patience` for its holder to let go (0: not at all, as on
  // the main thread); else fails with kBeingPacked. A folder that cannot be opened is not
  // locked: whatever the caller does next fails on its own.
  static Result<FolderLock> take(const std::filesystem::path& folder,
                                 std::chrono::milliseconds patience);

  ~FolderLock();
  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&&) = delete;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace ec::report
