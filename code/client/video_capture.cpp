// AVI capture: one RIFF AVI file of the frames the renderer reads back (Motion-JPEG or
// raw 24-bit) and, with the software mixer, its 16-bit stereo output as PCM. Chunks
// are appended as they come; their index collects in a side file that is appended
// when the recording closes, and the header is then written again with the final
// counts.
#include <cstddef>
#include <cstring>
#include <strings.h>

#include "client_internal.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/kbyteorder.h"
#include "core/kstring.h"
#include "core/zone.h"
#include "files/files.h"
#include "sound/sound.h"

namespace {

// The header nests at most three open chunks (RIFF, hdrl and one strl), so the limit is met only
// if a chunk is opened without being closed.
constexpr int32_t CHUNK_STACK = 16;
// Room for the header built in memory, and also the block size for copying the index. The header
// takes 224 bytes without sound and 326 with it; the put helpers do not check this bound, so
// whatever is added to the header must fit.
constexpr int32_t HEADER_BYTES = 2048;
constexpr int32_t AUDIO_BYTES = 44100;
// Sizes and offsets are kept as int32_t, so a file has to end before its length passes this value.
constexpr int32_t LARGEST_FILE = 0x7FFFFFFF;

// Field order matters: CL_AviOpen clears by offset, so whatever must start at zero has to stand
// before `buffer`. The bytes in audioBuffer and their count survive, so sound still pending when
// rollOver changes files goes into the next one.
struct aviCapture_t {
  // Opening clears everything up to `buffer`.
  int32_t fileOpen;
  fsHandle_t file;
  char fileName[64];
  // Counted by hand on each append and used as the file offset of the next chunk, so each write
  // that lengthens the file must add to it.
  int32_t fileSize;
  // Where the movi list's LIST code begins: its size field is 4 bytes further on and its "movi"
  // code 8. The offsets in the index are measured from that code.
  int32_t moviOffset;
  int32_t moviSize;
  fsHandle_t indexFile;
  int32_t numIndices;
  int32_t frameRate;
  int32_t framePeriod;
  int32_t width, height;
  int32_t numVideoFrames;
  // Size of the largest video frame so far. It is zero in the first header and gets its real value
  // when closing writes the header again.
  int32_t maxRecordSize;
  int32_t motionJpeg;
  int32_t audio;
  int32_t rate, format, channels, bits, sampleSize;
  int32_t numAudioBytes, numAudioChunks;
  // Offsets in `buffer` of the size fields still to be filled in, innermost last.
  int32_t chunkStack[CHUNK_STACK];
  int32_t chunkStackTop;
  uint8_t* captureBuffer;
  uint8_t* encodeBuffer;
  // Kept across recordings.
  uint8_t buffer[HEADER_BYTES];
  int32_t bufferUsed;
  uint8_t audioBuffer[AUDIO_BYTES];
  int32_t audioBufferUsed;
};
aviCapture_t avi;

// RIFF numbers are little-endian, hence the swap helper. The copy goes through memcpy because the
// 16-bit fields can leave the write position off a 4-byte boundary.
void put32(uint32_t v) {
  const int32_t le = K_ByteSwap32(static_cast<int32_t>(v));
  std::memcpy(avi.buffer + avi.bufferUsed, &le, 4);
  avi.bufferUsed += 4;
}
void put16(uint32_t v) {
  const int16_t le = K_ByteSwap16(static_cast<int16_t>(v));
  std::memcpy(avi.buffer + avi.bufferUsed, &le, 2);
  avi.bufferUsed += 2;
}
void putCode(const char* code) {
  std::memcpy(avi.buffer + avi.bufferUsed, code, 4);
  avi.bufferUsed += 4;
}
// Overwrites a size field already laid down and leaves bufferUsed alone, so it can be used in the
// middle of building the header or after it.
void store32(int32_t at, uint32_t v) {
  const int32_t le = K_ByteSwap32(static_cast<int32_t>(v));
  std::memcpy(avi.buffer + at, &le, 4);
}

// A chunk whose size is filled in when it closes.
void openChunk(const char* code) {
  putCode(code);
  if (avi.chunkStackTop == CHUNK_STACK) {
    Com_RaiseError(ERRKIND_DROP, "ERROR: Top of chunkstack breached");
  }
  // The position is remembered before the placeholder goes in, so closeChunk finds the size field
  // itself and not the chunk's contents.
  avi.chunkStack[avi.chunkStackTop++] = avi.bufferUsed;
  put32(0);
}
void closeChunk() {
  if (avi.chunkStackTop == 0) {
    Com_RaiseError(ERRKIND_DROP, "ERROR: Bottom of chunkstack breached");
  }
  const int32_t at = avi.chunkStack[--avi.chunkStackTop];
  // A chunk's size leaves out its code and the size field. The video strl list has its size field
  // at 92 and ends at 212, which gives 212 - 92 - 4 = 116.
  store32(at, static_cast<uint32_t>(avi.bufferUsed - at - 4));
}

// Stops the recording without another write to its files, then the drop error.
[[noreturn]] void writeError() {
  avi.fileOpen = 0;
  // Handles are tested one by one because CL_AviClose may have closed the index file already when
  // a write to the movie fails.
  if (avi.file != 0) FS_CloseHandle(avi.file);
  if (avi.indexFile != 0) FS_CloseHandle(avi.indexFile);
  avi.file = avi.indexFile = 0;
  Z_Free(avi.captureBuffer);
  Z_Free(avi.encodeBuffer);
  avi.captureBuffer = avi.encodeBuffer = nullptr;
  Com_RaiseError(ERRKIND_DROP, "Failed to write avi file");
}

// A short write counts as a failure and does not return to the caller, so callers go on without
// checking a result.
void writeAll(fsHandle_t file, const void* data, int32_t length) {
  if (FS_Write(data, length, file) != length) {
    writeError();
  }
}

// Runs once when opening, with zero counts, and again when closing, with the final ones. Both runs
// must give the same length, or the second would overwrite frames or shift the movi list. Only
// avi.audio changes the length, and it stays fixed while a file is open.
void CL_AviWriteHeader() {
  avi.bufferUsed = 0;
  avi.chunkStackTop = 0;
  const bool raw = avi.motionJpeg == 0;
  openChunk("RIFF");
  putCode("AVI ");
  openChunk("LIST");
  putCode("hdrl");
  // This chunk and the strh and strf chunks have fixed sizes, so they are written directly and do
  // not use the chunk stack. Adding a field means changing the size too.
  putCode("avih");
  put32(56);
  put32(static_cast<uint32_t>(avi.framePeriod));
  // An upper bound on the data rate: the largest frame times the frames per second, multiplied
  // unsigned so that a large product wraps and is not undefined.
  put32(static_cast<uint32_t>(avi.maxRecordSize) * static_cast<uint32_t>(avi.frameRate));
  put32(0);
  put32(0x110);
  put32(static_cast<uint32_t>(avi.numVideoFrames));
  put32(0);
  put32(avi.audio ? 2 : 1);
  put32(static_cast<uint32_t>(avi.maxRecordSize));
  put32(static_cast<uint32_t>(avi.width));
  put32(static_cast<uint32_t>(avi.height));
  for (int32_t i = 0; i < 4; i++) put32(0);

  openChunk("LIST");
  putCode("strl");
  putCode("strh");
  put32(56);
  putCode("vids");
  if (raw) put32(0); else putCode("MJPG");
  put32(0);
  put16(0);
  put16(0);
  put32(0);
  put32(1);
  put32(static_cast<uint32_t>(avi.frameRate));
  put32(0);
  put32(static_cast<uint32_t>(avi.numVideoFrames));
  put32(static_cast<uint32_t>(avi.maxRecordSize));
  put32(0xFFFFFFFFu);
  put32(0);
  put16(0);
  put16(0);
  put16(static_cast<uint32_t>(avi.width));
  put16(static_cast<uint32_t>(avi.height));
  putCode("strf");
  put32(40);
  put32(40);
  put32(static_cast<uint32_t>(avi.width));
  put32(static_cast<uint32_t>(avi.height));
  put16(1);
  put16(24);
  if (raw) put32(0); else putCode("MJPG");
  // Raw frames count three bytes per pixel, so 640x480 gives 921600; Motion-JPEG frames are
  // entered with one byte per pixel.
  put32(static_cast<uint32_t>(avi.width) * static_cast<uint32_t>(avi.height) * (raw ? 3u : 1u));
  for (int32_t i = 0; i < 4; i++) put32(0);
  closeChunk();

  if (avi.audio) {
    openChunk("LIST");
    putCode("strl");
    putCode("strh");
    put32(56);
    putCode("auds");
    put32(0);
    put32(0);
    put16(0);
    put16(0);
    put32(0);
    // The stream's rate is the second number divided by the first. With 4-byte samples at 44100 Hz
    // that is 176400 / 4, or 44100 sample frames per second.
    put32(static_cast<uint32_t>(avi.sampleSize));
    put32(static_cast<uint32_t>(avi.sampleSize) * static_cast<uint32_t>(avi.rate));
    put32(0);
    put32(avi.sampleSize > 0 ? static_cast<uint32_t>(avi.numAudioBytes / avi.sampleSize) : 0);
    put32(0);
    put32(0xFFFFFFFFu);
    put32(static_cast<uint32_t>(avi.sampleSize));
    put16(0);
    put16(0);
    put16(0);
    put16(0);
    putCode("strf");
    put32(18);
    put16(static_cast<uint32_t>(avi.format));
    put16(static_cast<uint32_t>(avi.channels));
    put32(static_cast<uint32_t>(avi.rate));
    put32(static_cast<uint32_t>(avi.sampleSize) * static_cast<uint32_t>(avi.rate));
    put16(static_cast<uint32_t>(avi.sampleSize));
    put16(static_cast<uint32_t>(avi.bits));
    put16(0);
    closeChunk();
  }
  closeChunk();  // hdrl
  // Taken before the list is opened, so it points at the LIST code and not at the size field
  // behind it.
  avi.moviOffset = avi.bufferUsed;
  openChunk("LIST");
  putCode("movi");
  // The RIFF and movi sizes stay open: closing the file stores them.
}

// One index entry into the side file.
void writeIndex(const char* code, uint32_t flags, int32_t chunkAt, int32_t size) {
  uint8_t entry[16];
  std::memcpy(entry, code, 4);
  // Offsets count from the "movi" code. The first chunk lies 12 bytes after moviOffset, so its
  // entry holds 12 - 8 = 4.
  const int32_t words[3] = {K_ByteSwap32(static_cast<int32_t>(flags)), K_ByteSwap32(chunkAt - avi.moviOffset - 8),
                            K_ByteSwap32(size)};
  std::memcpy(entry + 4, words, 12);
  writeAll(avi.indexFile, entry, 16);
  avi.numIndices++;
}

void writeChunk(const char* code, const uint8_t* data, int32_t size) {
  uint8_t head[8];
  std::memcpy(head, code, 4);
  const int32_t le = K_ByteSwap32(size);
  std::memcpy(head + 4, &le, 4);
  // The chunk's own start, saved because fileSize has moved past it by the time the index entry is
  // written.
  const int32_t at = avi.fileSize;
  writeAll(avi.file, head, 8);
  writeAll(avi.file, data, size);
  // RIFF chunks start at even offsets. A 5-byte payload takes 8 + 5 + 1 = 14 bytes in the file,
  // while the size in its head and in the index stays 5.
  const int32_t pad = size & 1;
  if (pad) {
    const uint8_t zero = 0;
    writeAll(avi.file, &zero, 1);
  }
  avi.fileSize += size + 8 + pad;
  avi.moviSize += size + 8 + pad;
  writeIndex(code, code[2] == 'd' ? 0x10 : 0, at, size);
}

// The file would pass 2 GB with `adding` more bytes: close it and go on in a new one.
bool rollOver(int32_t adding) {
  // The index is still in its side file but will be appended on closing, so its 16 bytes per entry
  // count already. The sum is made in 64 bits because it may pass the int32_t range it is tested
  // against.
  const int64_t total = int64_t{avi.fileSize} + adding + 10 + int64_t{16} * avi.numIndices + 4;
  if (total <= LARGEST_FILE) {
    return false;
  }
  // The new name is built first, since CL_AviOpen clears avi.fileName. One byte more than that
  // field leaves room for the added underscore.
  char next[sizeof(avi.fileName) + 1];
  std::snprintf(next, sizeof(next), "%s_", avi.fileName);
  CL_AviClose();
  CL_AviOpen(next);
  return true;
}

// Finds the frame rate to suggest by trying downwards: for 44100 Hz and a limit of 24, 23 and 22
// leave a remainder and 21 divides evenly. With no larger divisor the answer is 1.
int32_t largestDivisorBelow(int32_t rate, int32_t limit) {
  for (int32_t d = limit - 1; d > 1; d--) {
    if (rate % d == 0) return d;
  }
  return 1;
}

}  // namespace

int32_t CL_AviOpen(const char* fileName) {
  if (avi.fileOpen) {
    return 0;
  }
  // Nothing is open at this point, so no handle or buffer is lost by clearing.
  std::memset(&avi, 0, offsetof(aviCapture_t, buffer));
  const int32_t frameRate = Cvar_ReadInteger("cl_aviFrameRate");
  if (frameRate < 1) {
    Com_PrintMessage("^1cl_aviFrameRate must be >= 1\n");
    return 0;
  }
  avi.file = FS_FOpenFileWrite(fileName);
  if (avi.file <= 0) {
    avi.file = 0;
    return 0;
  }
  char indexName[MAX_STRING_CHARS];
  std::snprintf(indexName, sizeof(indexName), "%s.index.dat", fileName);
  avi.indexFile = FS_FOpenFileWrite(indexName);
  if (avi.indexFile <= 0) {
    avi.indexFile = 0;
    FS_CloseHandle(avi.file);
    avi.file = 0;
    return 0;
  }
  K_strncpyz(avi.fileName, fileName, sizeof(avi.fileName));
  avi.frameRate = frameRate;
  // Microseconds per frame, cut to a whole number: 30 frames per second gives 33333.
  avi.framePeriod = static_cast<int32_t>(1000000.0f / static_cast<float>(frameRate));
  avi.width = clHost().videoConfig.displayWidth;
  avi.height = clHost().videoConfig.displayHeight;
  avi.motionJpeg = Cvar_ReadInteger("cl_aviMotionJpeg") != 0;
  // The renderer's read may start up to 15 bytes in, to align its rows.
  avi.captureBuffer = static_cast<uint8_t*>(Z_AllocZeroed((avi.width * 4 + 15) * avi.height + 15));
  // Rows of 24-bit pixels rounded up to a multiple of four bytes: a width of 641 needs 1923 bytes
  // and gets 1924.
  avi.encodeBuffer = static_cast<uint8_t*>(Z_AllocZeroed((((avi.width + 1) * 3) & ~3) * avi.height));

  const mixOutput_t& out = SndDev_Output();
  avi.rate = out.rateHz;
  avi.format = 1;
  avi.channels = out.channels;
  avi.bits = out.bitsPerSample;
  avi.sampleSize = avi.bits / 8 * avi.channels;
  if (avi.rate % avi.frameRate != 0) {
    Com_PrintMessage("^3WARNING: cl_aviFrameRate is not a divisor of the audio rate, suggest %d\n",
                     largestDivisorBelow(avi.rate, avi.frameRate));
  }
  if (Cvar_ReadInteger("s_initsound") == 0) {
    avi.audio = 0;
  } else if (strcasecmp(Cvar_ReadString("s_backend"), "OpenAL") == 0) {
    avi.audio = 0;
    Com_PrintMessage(
        "^3WARNING: Audio capture is not supported with OpenAL. Set s_useOpenAL to 0 for audio capture\n");
  } else if (avi.bits == 16 && avi.channels == 2) {
    avi.audio = 1;
  } else {
    avi.audio = 0;
    Com_PrintMessage("^3WARNING: Audio format of %d bit/%d channels not supported", avi.bits, avi.channels);
  }

  CL_AviWriteHeader();
  writeAll(avi.file, avi.buffer, avi.bufferUsed);
  avi.fileSize = avi.bufferUsed;
  avi.bufferUsed = 0;
  // The index starts with its code and a size that closing fills in.
  const uint8_t indexHead[8] = {'i', 'd', 'x', '1', 0, 0, 0, 0};
  writeAll(avi.indexFile, indexHead, 8);
  // The movi list's size includes its own 4-byte code, which the header has just written.
  avi.moviSize = 4;
  // Set only after the header and the start of the index are written, so the write calls see no
  // half-opened recording.
  avi.fileOpen = 1;
  return 1;
}

int32_t CL_AviIsRecording() { return avi.fileOpen; }

void CL_AviCaptureFrame() {
  const refApi_t& re = clRenderer();
  if (avi.fileOpen && re.RE_CaptureVideoFrame != nullptr) {
    re.RE_CaptureVideoFrame(avi.width, avi.height, avi.captureBuffer, avi.encodeBuffer, avi.motionJpeg);
  }
}

// An empty frame is still written and counted; only a negative size is refused.
void CL_AviWriteVideo(const uint8_t* data, int32_t size) {
  if (!avi.fileOpen || size < 0) {
    return;
  }
  if (rollOver(size)) {
    return;
  }
  writeChunk("00dc", data, size);
  if (size > avi.maxRecordSize) avi.maxRecordSize = size;
  avi.numVideoFrames++;
}

void CL_AviWriteAudio(const uint8_t* data, int32_t size) {
  if (!avi.audio || !avi.fileOpen || size <= 0) {
    return;
  }
  // Bytes already waiting are counted too, because they will go into the same chunk as the new
  // ones.
  if (rollOver(avi.audioBufferUsed + size)) {
    return;
  }
  if (avi.audioBufferUsed + size > AUDIO_BYTES) {
    Com_PrintMessage("^3WARNING: Audio capture buffer overflow -- truncating\n");
    size = AUDIO_BYTES - avi.audioBufferUsed;
  }
  std::memcpy(avi.audioBuffer + avi.audioBufferUsed, data, static_cast<size_t>(size));
  avi.audioBufferUsed += size;
  // One video frame's worth of sound, rounded up to whole sample frames: 44100 Hz at 24 frames per
  // second gives 1838 of them, or 7352 bytes in 16-bit stereo. Once that much is waiting, the
  // whole buffer goes out as one chunk.
  const int32_t perFrame = (avi.rate + avi.frameRate - 1) / avi.frameRate * avi.sampleSize;
  if (avi.audioBufferUsed >= perFrame) {
    writeChunk("01wb", avi.audioBuffer, avi.audioBufferUsed);
    avi.numAudioBytes += avi.audioBufferUsed;
    avi.numAudioChunks++;
    avi.audioBufferUsed = 0;
  }
}

int32_t CL_AviClose() {
  if (!avi.fileOpen) {
    return 0;
  }
  avi.fileOpen = 0;
  char indexName[MAX_STRING_CHARS];
  std::snprintf(indexName, sizeof(indexName), "%s.index.dat", avi.fileName);
  // Steps over the "idx1" code to the size left at zero on opening; 100 entries make it 1600.
  FS_Seek(avi.indexFile, 4, FS_ORIGIN_SET);
  const int32_t indexSize = K_ByteSwap32(16 * avi.numIndices);
  writeAll(avi.indexFile, &indexSize, 4);
  FS_CloseHandle(avi.indexFile);
  avi.indexFile = 0;
  fsHandle_t index = 0;
  const int32_t length = FS_FOpenFileRead(indexName, &index, 1);
  if (length <= 0 || index == 0) {
    FS_CloseHandle(avi.file);
    avi.file = 0;
    Z_Free(avi.captureBuffer);
    Z_Free(avi.encodeBuffer);
    avi.captureBuffer = avi.encodeBuffer = nullptr;
    return 0;
  }
  uint8_t block[HEADER_BYTES];
  for (int32_t left = length; left > 0;) {
    const int32_t want = left < HEADER_BYTES ? left : HEADER_BYTES;
    const int32_t got = FS_Read(block, want, index);
    // writeError knows nothing of this local handle, so it is closed here first.
    if (got != want) {
      FS_CloseHandle(index);
      writeError();
    }
    writeAll(avi.file, block, got);
    // The index lies inside the RIFF chunk, so its bytes must be in fileSize before the RIFF size
    // is stored below.
    avi.fileSize += got;
    left -= got;
  }
  FS_CloseHandle(index);
  FS_HomeRemove(indexName);

  FS_Seek(avi.file, 0, FS_ORIGIN_SET);
  CL_AviWriteHeader();
  store32(4, static_cast<uint32_t>(avi.fileSize - 8));
  store32(avi.moviOffset + 4, static_cast<uint32_t>(avi.moviSize));
  // Stops just before the "movi" code, which is already in the file with the frames behind it.
  writeAll(avi.file, avi.buffer, avi.moviOffset + 8);
  avi.bufferUsed = 0;
  Z_Free(avi.captureBuffer);
  Z_Free(avi.encodeBuffer);
  avi.captureBuffer = avi.encodeBuffer = nullptr;
  FS_CloseHandle(avi.file);
  avi.file = 0;
  Com_PrintMessage("Wrote %d:%d frames to %s\n", avi.numVideoFrames, avi.numAudioChunks, avi.fileName);
  return 1;
}

// Returns the milliseconds the frame should last while recording, so game time follows the video's
// frame rate and not the speed of the machine. Otherwise msec comes back unchanged and no frame is
// captured.
int32_t CL_AviPaceFrame(int32_t msec) {
  static float carried = 0;
  if (!avi.fileOpen || Cvar_ReadInteger("cl_aviFrameRate") == 0 || msec == 0 ||
      (clLink().state != CONN_ACTIVE && Cvar_ReadInteger("cl_forceavidemo") == 0)) {
    return msec;
  }
  const float fps = Cvar_ReadFloat("cl_aviFrameRate") * Cvar_ReadFloat("timescale");
  float duration = 1.0f;
  if (fps < 1000.0f) {
    duration = 1000.0f / fps;
    if (duration < 1.0f) duration = 1.0f;
  }
  duration += carried;
  CL_AviCaptureFrame();
  const int32_t paced = static_cast<int32_t>(duration);
  // The fraction is carried on so that rounding does not add up. At 16 frames per second and
  // normal timescale a frame lasts 62.5 ms, and the calls return 62, 63, 62, 63.
  carried = duration - static_cast<float>(paced);
  return paced;
}
