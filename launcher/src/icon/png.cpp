#include "icon/png.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include <fmt/format.h>

namespace ec::icon {
namespace {

constexpr png_alloc_size_t kDecodeLimit = 64 * 1024 * 1024;
// The largest width and height the PNG format allows; the icon size check comes after.
constexpr png_uint_32 kPngMaxSide = 0x7fffffff;

// libpng reports errors by longjmp. Every function that calls into libpng under setjmp below
// keeps only trivially destructible locals, so the jump skips no destructor; the message is
// copied here and turned into a Result by the caller.
struct ErrorSlot {
  char text[256] = "";
};

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
  auto* slot = static_cast<ErrorSlot*>(png_get_error_ptr(png));
  std::snprintf(slot->text, sizeof slot->text, "%s", message);
  png_longjmp(png, 1);
}

void ignore_warning(png_structp, png_const_charp) {}

struct Source {
  const unsigned char* data;
  size_t size;
  size_t pos;
};

void read_bytes(png_structp png, png_bytep out, size_t count) {
  auto* src = static_cast<Source*>(png_get_io_ptr(png));
  // libpng's own wording for a short read from a file.
  if (src->size - src->pos < count) png_error(png, "Read Error");
  std::memcpy(out, src->data + src->pos, count);
  src->pos += count;
}

struct ReadHandle {
  png_structp png = nullptr;
  png_infop info = nullptr;
  explicit ReadHandle(ErrorSlot* slot) {
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, slot, on_error, ignore_warning);
    if (png) info = png_create_info_struct(png);
  }
  ~ReadHandle() { png_destroy_read_struct(&png, &info, nullptr); }
  ReadHandle(const ReadHandle&) = delete;
  ReadHandle& operator=(const ReadHandle&) = delete;
};

bool read_header(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_user_limits(png, kPngMaxSide, kPngMaxSide);
  png_set_chunk_malloc_max(png, kDecodeLimit);
  png_read_info(png, info);
  return true;
}

// Sets the transformations that turn every layout into 8-bit RGBA. libpng allocates its row
// buffers here, so this runs only once the size has been checked.
bool start_rgba(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  return true;
}

bool read_rows(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  return true;
}

std::vector<png_bytep> row_pointers(uint8_t* pixels, uint32_t height, size_t stride) {
  std::vector<png_bytep> rows(height);
  for (uint32_t y = 0; y < height; ++y) rows[y] = pixels + y * stride;
  return rows;
}

}  // namespace

Result<Image> decode_png(std::string_view bytes) {
  ErrorSlot error;
  ReadHandle handle(&error);
  if (!handle.png || !handle.info) return fail("out of memory");
  Source source{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0};
  png_set_read_fn(handle.png, &source, read_bytes);
  if (!read_header(handle.png, handle.info)) return fail(error.text);

  const png_uint_32 width = png_get_image_width(handle.png, handle.info);
  const png_uint_32 height = png_get_image_height(handle.png, handle.info);
  if (height != 0 && size_t{width} * 4 > std::numeric_limits<size_t>::max() / height) {
    return fail("image too large");
  }
  if (width < 1 || width > kMaxIconSide || height < 1 || height > kMaxIconSide) {
    return fail(fmt::format("{}x{}: not an icon size", width, height));
  }
  if (!start_rgba(handle.png, handle.info)) return fail(error.text);
  const size_t stride = png_get_rowbytes(handle.png, handle.info);
  const png_byte color_type = png_get_color_type(handle.png, handle.info);
  if (color_type == PNG_COLOR_TYPE_PALETTE) return fail("palette image left unexpanded");
  if (color_type != PNG_COLOR_TYPE_RGB_ALPHA || png_get_bit_depth(handle.png, handle.info) != 8 ||
      stride != size_t{width} * 4) {
    return fail("PNG layout left unconverted");
  }

  Image image{width, height, std::vector<uint8_t>(stride * height)};
  auto rows = row_pointers(image.pixels.data(), height, stride);
  if (!read_rows(handle.png, rows.data())) return fail(error.text);
  return image;
}

Result<std::string> encode_png(const Image& image) {
  if (image.pixels.size() != size_t{image.width} * image.height * 4) {
    return fail(fmt::format("{}x{}: pixel buffer holds {} bytes", image.width, image.height,
                            image.pixels.size()));
  }
  PngWriter writer(image.width, image.height, PngColour::rgba);
  const size_t stride = size_t{image.width} * 4;
  for (uint32_t y = 0; y < image.height; ++y) writer.add_row(&image.pixels[y * stride]);
  return writer.finish();
}

}  // namespace ec::icon
