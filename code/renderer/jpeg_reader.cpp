// JPEG pictures through libjpeg, converted to RGB by the library and widened to RGBA.
// libjpeg reports a fatal problem by calling its error hook, which must not return.
// The hook jumps back to a recovery point armed in one of the two plain decoding steps
// below: they hold no objects with destructors, and between them and the hook there are
// only libjpeg's own C frames, so the jump skips no C++ clean-up. This file and the
// JPEG writer are the only places that jump so.
// May call: libjpeg, the host's file, memory, printing and error slots.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>

#include "renderer_internal.h"

namespace {

// libjpeg's error manager followed by the recovery point its fail hook jumps to.
struct jpegErrorRecord_t {
  jpeg_error_mgr manager;
  std::jmp_buf recovery;
};

struct jpegReadJob_t {
  jpeg_decompress_struct info;
  jpegErrorRecord_t error;
  jpeg_progress_mgr progress;
  const uint8_t* file;
  uint32_t fileLength;
  uint8_t* out;
};

extern "C" void R_JpegNoticeHook(j_common_ptr info) {
  char text[JMSG_LENGTH_MAX];
  info->err->format_message(info, text);
  ri.PrintAtLevel(PRINT_ALL, "%s\n", text);
}

extern "C" [[noreturn]] void R_JpegFailHook(j_common_ptr info) {
  char text[JMSG_LENGTH_MAX];
  info->err->format_message(info, text);
  ri.PrintAtLevel(PRINT_ALL, "Error: %s", text);
  // The manager is the record's first member.
  std::longjmp(reinterpret_cast<jpegErrorRecord_t*>(info->err)->recovery, 1);
}

// Creates the decompressor over the file and reads up to the output size. False after
// a libjpeg error (the decompressor is then destroyed).
// A progressive file may hold any number of scans, each a pass over the whole picture;
// far more than any encoder writes is refused through libjpeg's own error path.
constexpr int32_t JPEG_MAX_SCANS = 256;
extern "C" void R_JpegScanLimitHook(j_common_ptr info) {
  auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  if (decompress->is_decompressor && decompress->input_scan_number > JPEG_MAX_SCANS) {
    // The standard message table has no text of its own for this.
    info->err->msg_code = JERR_NOTIMPL;
    info->err->error_exit(info);
  }
}

bool startDecoding(jpegReadJob_t* job) {
  job->info.err = jpeg_std_error(&job->error.manager);
  job->error.manager.error_exit = R_JpegFailHook;
  job->error.manager.output_message = R_JpegNoticeHook;
  if (setjmp(job->error.recovery) != 0) {
    jpeg_destroy_decompress(&job->info);
    return false;
  }
  jpeg_create_decompress(&job->info);
  job->progress.progress_monitor = R_JpegScanLimitHook;
  job->info.progress = &job->progress;
  jpeg_mem_src(&job->info, job->file, job->fileLength);
  jpeg_read_header(&job->info, TRUE);
  job->info.out_color_space = JCS_RGB;
  // A side far beyond any texture is refused before libjpeg sizes its buffers by it.
  if (job->info.image_width > static_cast<JDIMENSION>(IMAGE_FILE_MAX_SIDE) ||
      job->info.image_height > static_cast<JDIMENSION>(IMAGE_FILE_MAX_SIDE)) {
    return true;
  }
  jpeg_start_decompress(&job->info);
  return true;
}

// Reads every scanline into job->out (3 bytes a pixel) and finishes. False after a
// libjpeg error. The decompressor is destroyed in both cases.
bool readScanlines(jpegReadJob_t* job) {
  if (setjmp(job->error.recovery) != 0) {
    jpeg_destroy_decompress(&job->info);
    return false;
  }
  const JDIMENSION rowBytes = job->info.output_width * 3;
  while (job->info.output_scanline < job->info.output_height) {
    JSAMPROW row = job->out + static_cast<size_t>(job->info.output_scanline) * rowBytes;
    jpeg_read_scanlines(&job->info, &row, 1);
  }
  jpeg_finish_decompress(&job->info);
  jpeg_destroy_decompress(&job->info);
  return true;
}

}  // namespace

void LoadJPG(const char* name, uint8_t** pixels, int32_t* width, int32_t* height) {
  void* file = nullptr;
  uint32_t length = 0;
  if (R_ReadImageFile(name, pixels, width, height, &file, &length) == nullptr) {
    return;
  }
  jpegReadJob_t job;
  std::memset(&job, 0, sizeof job);
  job.file = static_cast<const uint8_t*>(file);
  job.fileLength = length;
  if (!startDecoding(&job)) {
    ri.FS_FreeFile(file);
    ri.PrintAtLevel(PRINT_ALL, ", loading file %s\n", name);
    return;
  }
  // Before start-up the output size is 0, so a refused side shows as 0 here.
  const uint32_t columns = job.info.output_width;
  const uint32_t rows = job.info.output_height;
  const int32_t components = job.info.output_components;
  const int64_t bytes = static_cast<int64_t>(columns) * rows * 4;
  if (columns == 0 || rows == 0 || columns > static_cast<uint32_t>(IMAGE_FILE_MAX_SIDE) ||
      rows > static_cast<uint32_t>(IMAGE_FILE_MAX_SIDE) || components != 3) {
    ri.FS_FreeFile(file);
    jpeg_destroy_decompress(&job.info);
    ri.RaiseError(ERRKIND_DROP_CODE, "LoadJPG: %s has an invalid image format: %dx%d*4=%d, components: %d", name,
                  static_cast<int32_t>(columns), static_cast<int32_t>(rows), static_cast<int32_t>(bytes),
                  components);
  }
  job.out = static_cast<uint8_t*>(ri.TaggedZoneAlloc(static_cast<int32_t>(bytes)));
  if (!readScanlines(&job)) {
    ri.Z_Free(job.out);
    ri.FS_FreeFile(file);
    ri.PrintAtLevel(PRINT_ALL, ", loading file %s\n", name);
    return;
  }
  // Widen RGB to RGBA in place from the last pixel back, so nothing is overwritten
  // before it is read.
  for (int64_t k = static_cast<int64_t>(columns) * rows - 1; k >= 0; k--) {
    job.out[k * 4 + 3] = 255;
    job.out[k * 4 + 2] = job.out[k * 3 + 2];
    job.out[k * 4 + 1] = job.out[k * 3 + 1];
    job.out[k * 4 + 0] = job.out[k * 3 + 0];
  }
  ri.FS_FreeFile(file);
  *pixels = job.out;
  if (width != nullptr) {
    *width = static_cast<int32_t>(columns);
  }
  if (height != nullptr) {
    *height = static_cast<int32_t>(rows);
  }
}
