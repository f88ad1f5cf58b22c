/*
 * Decodes a PNG held in memory into a DecodedPicture with libpng. DecodePng creates libpng's read
 * structs with OnError, OnWarning and ReadBytes, which feeds libpng from a Reader over the byte
 * vector. Decode sets up the conversions and reads the image straight into picture.bgra through
 * row pointers. An error inside libpng goes to OnError, which keeps the message in the Reader and
 * longjmps back to Decode's setjmp, so DecodePng sees false and reports that message.
 */
#include "sim/imaging/png_decode.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace sim::imaging {
namespace {

struct Reader {
  const std::vector<std::uint8_t>& bytes;
  std::size_t offset = 0;
  std::string error;
};

void ReadBytes(png_structp png, png_bytep out, png_size_t length) {
  auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
  // Subtracting first cannot overflow, because offset never passes size; a short file raises
  // png_error and so reaches OnError.
  if (reader->bytes.size() - reader->offset < length) png_error(png, "file ends early");
  std::memcpy(out, reader->bytes.data() + reader->offset, length);
  reader->offset += length;
}

void OnError(png_structp png, png_const_charp message) {
  auto* reader = static_cast<Reader*>(png_get_error_ptr(png));
  reader->error = message;
  // An error handler must not return to libpng; this jumps to the setjmp in Decode.
  png_longjmp(png, 1);
}

// Warnings are dropped, so they never fail a decode.
void OnWarning(png_structp, png_const_charp) {}

// The libpng part, apart from anything with a destructor: a longjmp out of
// libpng lands in this frame, whose locals do not change after setjmp.
bool Decode(png_structp png, png_infop info, DecodedPicture& picture,
            std::vector<png_bytep>& rows) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  // libpng refuses a header wider or taller than kMaxPictureSide while it reads the header.
  png_set_user_limits(png, kMaxPictureSide, kMaxPictureSide);
  // Reading starts at byte 0, so libpng checks the signature itself.
  png_set_sig_bytes(png, 0);
  png_read_info(png, info);
  const png_byte colorType = png_get_color_type(png, info);
  // Every layout to 8-bit BGRA: palette and grey to colour, tRNS to alpha,
  // 16 bits to 8 by their high byte, and an opaque fourth byte when there is
  // no alpha.
  png_set_expand(png);
  png_set_strip_16(png);
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
    png_set_gray_to_rgb(png);
  }
  png_set_bgr(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  (void)png_set_interlace_handling(png);
  png_read_update_info(png, info);
  picture.width = png_get_image_width(png, info);
  picture.height = png_get_image_height(png, info);
  // The side limits alone allow 16384 x 16384, which is 2^28 pixels, four times this limit; 8192 x
  // 8192 is exactly 2^26 and passes.
  if (std::uint64_t{picture.width} * picture.height > kMaxPicturePixels) {
    png_error(png, "picture too large");
  }
  // After the conversions every row must be four bytes a pixel; otherwise libpng would write past
  // the buffer's rows.
  if (png_get_rowbytes(png, info) != static_cast<png_size_t>(picture.width) * 4) {
    png_error(png, "unexpected row layout");
  }
  // The buffer is sized before the row pointers are taken, and it is not resized afterwards, so
  // those pointers stay valid.
  picture.bgra.assign(static_cast<std::size_t>(picture.width) * picture.height * 4, 0);
  rows.resize(picture.height);
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    rows[y] = picture.bgra.data() + static_cast<std::size_t>(y) * picture.width * 4;
  }
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  return true;
}

}  // namespace

bool IsPng(const std::vector<std::uint8_t>& bytes) {
  return bytes.size() >= 8 && png_sig_cmp(bytes.data(), 0, 8) == 0;
}

bool DecodePng(const std::vector<std::uint8_t>& bytes, DecodedPicture& picture,
               std::string& error) {
  // Cleared first, so a failure never leaves an earlier picture behind.
  picture = DecodedPicture();
  Reader reader{bytes, 0, {}};
  // The Reader is also the error pointer, which OnError fetches.
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, &OnError, &OnWarning);
  if (png == nullptr) {
    error = "libpng could not start";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  bool ok = info != nullptr;
  std::vector<png_bytep> rows;
  if (ok) {
    png_set_read_fn(png, &reader, &ReadBytes);
    ok = Decode(png, info, picture, rows);
  }
  // Both structs are freed on every path; a null info is passed as nullptr.
  png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  if (!ok) {
    // "not decodable" covers failures without a message, such as png_create_info_struct returning
    // null.
    error = reader.error.empty() ? "not decodable" : reader.error;
    // Decode may have set the size or filled part of bgra before failing; this drops it.
    picture = DecodedPicture();
  }
  return ok;
}

}  // namespace sim::imaging
