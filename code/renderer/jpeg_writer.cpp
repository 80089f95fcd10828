// JPEG pictures written through libjpeg: an RGB picture (bottom row first, rows a gap
// apart, as glReadPixels leaves it) compressed into a memory buffer of the caller's,
// and a file written from such a buffer. Like the reader, libjpeg's error hook and the
// full-buffer hook jump back to a recovery point armed in one plain step that holds no
// objects with destructors; only libjpeg's C frames lie between.
// May call: libjpeg, the host's printing, temporary memory and file-writing slots.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "renderer_internal.h"

namespace {

struct jpegErrorRecord_t {
  jpeg_error_mgr manager;
  std::jmp_buf recovery;
};

// libjpeg's destination fields first, so the library's pointer to them is ours too.
struct jpegMemoryDest_t {
  jpeg_destination_mgr manager;
  uint8_t* outputBuffer;
  int32_t bufferSize;
};

struct jpegWriteJob_t {
  jpeg_compress_struct info;
  jpegErrorRecord_t error;
  uint8_t* buffer;
  int32_t bufferSize;
  int32_t quality;
  int32_t width, height;
  const uint8_t* image;
  int32_t rowGap;
  int32_t written;
};

// The recovery jump's values: a libjpeg error (its message printed without a line end)
// and a full output buffer (its warning printed whole).
constexpr int JPEG_JUMP_ERROR = 1;
constexpr int JPEG_JUMP_FULL = 2;

extern "C" void compressNoticeHook(j_common_ptr info) {
  char text[JMSG_LENGTH_MAX];
  info->err->format_message(info, text);
  ri.PrintAtLevel(PRINT_ALL, "%s\n", text);
}

extern "C" [[noreturn]] void compressFailHook(j_common_ptr info) {
  char text[JMSG_LENGTH_MAX];
  info->err->format_message(info, text);
  ri.PrintAtLevel(PRINT_ALL, "Error: %s", text);
  std::longjmp(reinterpret_cast<jpegErrorRecord_t*>(info->err)->recovery, JPEG_JUMP_ERROR);
}

extern "C" void destStart(j_compress_ptr info) {
  auto* dest = reinterpret_cast<jpegMemoryDest_t*>(info->dest);
  dest->manager.next_output_byte = dest->outputBuffer;
  dest->manager.free_in_buffer = static_cast<size_t>(dest->bufferSize);
}

// The buffer does not grow: the picture fails softly, and the caller may try a larger
// one. Ending the program here, as a fixed-size writer might, would let a high quality
// setting and a noisy frame stop the game.
extern "C" boolean destFull(j_compress_ptr info) {
  auto* dest = reinterpret_cast<jpegMemoryDest_t*>(info->dest);
  ri.PrintAtLevel(PRINT_WARNING, "Output buffer for encoded JPEG image has insufficient size of %d bytes\n",
                  dest->bufferSize);
  std::longjmp(reinterpret_cast<jpegErrorRecord_t*>(info->err)->recovery, JPEG_JUMP_FULL);
}

extern "C" void destEnd(j_compress_ptr) {}

// Compresses job's picture into its buffer; job->written is the byte count, 0 after a
// libjpeg error or a full buffer. The compressor is destroyed in every case.
void compress(jpegWriteJob_t* job) {
  job->info.err = jpeg_std_error(&job->error.manager);
  job->error.manager.error_exit = compressFailHook;
  job->error.manager.output_message = compressNoticeHook;
  switch (setjmp(job->error.recovery)) {
    case 0: break;
    case JPEG_JUMP_ERROR:
      jpeg_destroy_compress(&job->info);
      ri.PrintAtLevel(PRINT_ALL, "\n");
      job->written = 0;
      return;
    default:
      jpeg_destroy_compress(&job->info);
      job->written = 0;
      return;
  }
  jpeg_create_compress(&job->info);
  auto* dest = static_cast<jpegMemoryDest_t*>(job->info.mem->alloc_small(
      reinterpret_cast<j_common_ptr>(&job->info), JPOOL_PERMANENT, sizeof(jpegMemoryDest_t)));
  dest->manager.init_destination = destStart;
  dest->manager.empty_output_buffer = destFull;
  dest->manager.term_destination = destEnd;
  dest->outputBuffer = job->buffer;
  dest->bufferSize = job->bufferSize;
  job->info.dest = &dest->manager;

  job->info.image_width = static_cast<JDIMENSION>(job->width);
  job->info.image_height = static_cast<JDIMENSION>(job->height);
  job->info.input_components = 3;
  job->info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&job->info);
  jpeg_set_quality(&job->info, job->quality, TRUE);
  // At high quality the colour detail is kept whole, not averaged over 2 x 2 pixels.
  if (job->quality > 84) {
    job->info.comp_info[0].h_samp_factor = 1;
    job->info.comp_info[0].v_samp_factor = 1;
  }
  jpeg_start_compress(&job->info, TRUE);
  const size_t stride = static_cast<size_t>(job->width) * 3 + static_cast<size_t>(job->rowGap);
  while (job->info.next_scanline < job->info.image_height) {
    // The picture is stored bottom row first; the file holds the top row first.
    const size_t row = static_cast<size_t>(job->info.image_height - job->info.next_scanline - 1);
    JSAMPROW rowPointer = const_cast<JSAMPLE*>(job->image + row * stride);
    jpeg_write_scanlines(&job->info, &rowPointer, 1);
  }
  jpeg_finish_compress(&job->info);
  job->written = job->bufferSize - static_cast<int32_t>(dest->manager.free_in_buffer);
  jpeg_destroy_compress(&job->info);
}

}  // namespace

int32_t R_CompressJPEG(uint8_t* buffer, int32_t bufferSize, int32_t quality, int32_t width, int32_t height,
                       const uint8_t* image, int32_t rowGap) {
  if (buffer == nullptr || bufferSize <= 0 || width <= 0 || height <= 0 || rowGap < 0 || image == nullptr) {
    return 0;
  }
  jpegWriteJob_t job;
  std::memset(&job, 0, sizeof job);
  job.buffer = buffer;
  job.bufferSize = bufferSize;
  job.quality = quality;
  job.width = width;
  job.height = height;
  job.image = image;
  job.rowGap = rowGap;
  compress(&job);
  return job.written;
}

void R_WriteJPEGFile(const char* fileName, int32_t quality, int32_t width, int32_t height, const uint8_t* image,
                     int32_t rowGap) {
  // Three bytes a pixel holds every ordinary picture; a noisy one at the highest
  // quality can need more, so a full buffer is tried once more at four times the size.
  // The headers need room of their own for tiny pictures.
  const int64_t base = static_cast<int64_t>(width) * height * 3 + 1024;
  int32_t written = 0;
  for (int64_t size = base; size <= base * 4 && written == 0; size *= 4) {
    if (size > 0x7FFFFFFF) {
      break;
    }
    auto* buffer = static_cast<uint8_t*>(ri.Hunk_AllocateTempMemory(static_cast<int32_t>(size)));
    written = R_CompressJPEG(buffer, static_cast<int32_t>(size), quality, width, height, image, rowGap);
    if (written > 0) {
      ri.FS_WriteFile(fileName, buffer, written);
    }
    ri.Hunk_FreeTempMemory(buffer);
  }
  // An empty file would pass for a picture in a listing; nothing is written instead.
  if (written == 0) {
    ri.PrintAtLevel(PRINT_WARNING, "R_WriteJPEGFile: could not write %s\n", fileName);
  }
}
