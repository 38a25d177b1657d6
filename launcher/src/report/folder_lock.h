#pragma once
// An exclusive lock on a folder (flock on the folder itself), held for its lifetime. Packing,
// analysing and deleting a session each hold its folder's lock, so two of them never write the
// same "triage.md" or zip partial file at once, in this process or another launcher's.

#include <filesystem>

namespace ec::report {

class FolderLock {
 public:
  // Waits for the lock. A folder that cannot be opened is not locked: whatever the holder does
  // next fails on its own.
  explicit FolderLock(const std::filesystem::path& folder);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace ec::report
