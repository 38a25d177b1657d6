#pragma once
// The immutable attribute of a file or folder for the length of a scope: while it is set, no
// one, root included, can remove, rename or change it, which makes a removal or a rename fail
// for real where permissions would not (tests run as root on some machines).

#include <filesystem>

namespace ec::test {

class Immutable {
 public:
  // Sets the attribute; ok() is false where the file system or the process cannot (the caller
  // then skips its test).
  explicit Immutable(const std::filesystem::path& path);
  // Clears it again, wherever the file or folder has moved meanwhile.
  ~Immutable();
  Immutable(const Immutable&) = delete;
  Immutable& operator=(const Immutable&) = delete;
  bool ok() const { return set_; }

 private:
  int fd_ = -1;
  bool set_ = false;
};

}  // namespace ec::test
