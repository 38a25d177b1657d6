// Fuzzes the copy check of a disc image. The input is the image from its volume descriptor on:
// it is written to a file after 32 KiB of zeros (the system area, which the check never reads),
// so every mutated byte lands where the reader looks. The file lives in memory (memfd) and is
// checked through its /proc/self/fd path, which keeps the run fast and leaves nothing behind.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "disc/copy_check.h"
#include "disc/iso9660.h"

namespace {

constexpr off_t kSystemArea = 32768;

struct ImageFile {
  std::string path;
  int fd = -1;

  ImageFile() {
    fd = ::memfd_create("fuzz-iso", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    path = "/proc/self/fd/" + std::to_string(fd);
  }
  ~ImageFile() { ::close(fd); }

  void store(const uint8_t* data, size_t size) {
    if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, kSystemArea) != 0) std::abort();
    if (size && ::pwrite(fd, data, size, kSystemArea) != static_cast<ssize_t>(size)) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ImageFile image;
  image.store(data, size);
  auto result = ec::check_copy(image.path);
  if (result && result->kind != ec::CopyKind::Iso) std::abort();

  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)ec::sfb_title_id(bytes);
  (void)ec::iso_dir_records(bytes, 512);
  return 0;
}
