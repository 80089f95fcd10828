// Sound decode speed: a 5 MB Ogg Vorbis and a 5 MB Ogg Opus file streamed through the
// codec layer from a plain file and from pk3 entries (stored and deflated), against
// the libraries decoding the same bytes straight from memory. Bytes per second count
// the decoded PCM; the ratio to the memory figure is what the glue and the file
// system cost (a pk3 entry's seeks back re-inflate it, and both decoders seek to the
// end while they open).
#include <benchmark/benchmark.h>
#include <minizip/zip.h>
#include <opusfile.h>
#include <vorbis/vorbisfile.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "files/files.h"
#include "sound/codecs.h"
#include "soundgen/soundgen.h"

namespace {

// Size aimed for in encoded bytes, 5242880, not in decoded PCM. fiveMegabytes lands near it, not
// exactly on it.
constexpr size_t TARGET_BYTES = 5 * 1024 * 1024;
constexpr int32_t READ_BYTES = 30000;  // what the mixer's music refill asks for at most

void discardPrints(char*) {}

// The buffer is static inside a template, so each callable type passed in gets its own 8 KB. fn
// must return normally, because the capture ends only on the line after it.
template <typename Fn>
void quietly(Fn fn) {
  static char buffer[8192];
  Com_BeginCapture(buffer, sizeof(buffer), discardPrints);
  fn();
  Com_EndCapture();
}

// A tone under noise, so the encoders spend bits as they would on music.
std::vector<int16_t> music(int32_t frames, int32_t rate) {
  std::vector<int16_t> samples = Soundgen_Tone(frames, rate, 2, 330, 0.3f);
  // The fixed seed makes the noise, and so the encoder input, the same on every run.
  uint32_t state = 1;
  for (int16_t& s : samples) {
    state = state * 1103515245u + 12345u;
    // The noise spans -4096 to 4095, so the sum fits in 16 bits while the tone stays within 28672
    // either side of zero. The first step gives state 1103527590, whose upper half 16838 leaves
    // 454 modulo 8192, hence an offset of -3642.
    s = static_cast<int16_t>(s + static_cast<int16_t>((state >> 16) % 8192) - 4096);
  }
  return samples;
}

// Encodes ten seconds to learn the rate of bytes, then enough for TARGET_BYTES.
template <typename Encode>
std::string fiveMegabytes(int32_t rate, Encode encode) {
  const size_t probe = encode(music(10 * rate, rate)).size();
  // The division truncates and the added second rounds it up. A probe of 250000 bytes gives
  // 52428800 / 250000 = 209, then 210 seconds, or about 5250000 bytes at the same rate. The probe
  // must not be empty, since it is the divisor.
  const int32_t seconds = static_cast<int32_t>(TARGET_BYTES * 10 / probe) + 1;
  return encode(music(seconds * rate, rate));
}

// Makes an archive with a single entry. Method and level switch together: Z_DEFLATED at the
// default level, or method 0, which stores the bytes as they are. The size is passed as unsigned,
// so data has to stay below 4 GB.
void writeZip(const std::string& path, const std::string& name, const std::string& data, bool deflate) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zip) {
    throw std::runtime_error("zipOpen64 failed");
  }
  zip_fileinfo info{};
  zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, deflate ? Z_DEFLATED : 0,
                        deflate ? Z_DEFAULT_COMPRESSION : 0, 0);
  zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size()));
  zipCloseFileInZip(zip);
  zipClose(zip, nullptr);
}

// Owns the temporary game directory and keeps both encoded files in memory. The memory benchmarks
// decode these same strings, so their input is byte for byte what the engine reads from disk.
// Construction also brings up the engine parts the streams need.
struct benchFiles_t {
  std::string root;
  std::string vorbis;
  std::string opus;

  benchFiles_t() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-sndbench-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer,
    // and root is copied only afterwards.
    if (!mkdtemp(pattern.data())) {
      throw std::runtime_error("mkdtemp failed");
    }
    root = pattern;
    // The rate appears twice and must agree: the first sets how many frames are generated per
    // second, the second is what the encoder is told.
    vorbis = fiveMegabytes(44100, [](const std::vector<int16_t>& s) { return Soundgen_Vorbis(s, 44100, 2, 0.6f, 1); });
    opus = fiveMegabytes(48000, [](const std::vector<int16_t>& s) { return Soundgen_Opus(s, 48000, 2, 160000, 1); });
    const std::string game = root + "/basek3";
    std::filesystem::create_directories(game + "/music");
    std::ofstream(game + "/music/plain.ogg", std::ios::binary) << vorbis;
    std::ofstream(game + "/music/plain.opus", std::ios::binary) << opus;
    // Each storage form has its own entry name, so the name passed to S_StreamOpen alone decides
    // which path through the file system is measured.
    writeZip(game + "/stored.pk3", "music/stored.ogg", vorbis, false);
    writeZip(game + "/storedopus.pk3", "music/stored.opus", opus, false);
    writeZip(game + "/deflated.pk3", "music/deflated.ogg", vorbis, true);
    writeZip(game + "/deflatedopus.pk3", "music/deflated.opus", opus, true);

    // Order matters from here: zones and cvars come up first, the paths are set before FS_Startup
    // uses them, and the paks above are already on disk by then.
    Z_InitSmallZone();
    Z_InitMainZone();
    quietly([] { Cvar_Startup(); });
    Cvar_Get("com_basegame", "basek3", CVAR_STARTUP_ONLY);
    Cvar_AssignStringSoft("fs_basepath", root.c_str());
    Cvar_AssignStringSoft("fs_homepath", root.c_str());
    Com_ArmRecovery();
    quietly([] { FS_Startup("basek3"); });
    S_RegisterCodecs();
  }

  ~benchFiles_t() {
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};

benchFiles_t& files() {
  // Built on the first call and destroyed at program exit, so all benchmarks share one encode and
  // one mount. Callers reach it before their timed loop, which keeps the setup out of the figures.
  static benchFiles_t instance;
  return instance;
}

void streamWhole(benchmark::State& state, const char* name) {
  files();
  std::vector<char> buffer(READ_BYTES);
  int64_t decoded = 0;
  for (auto _ : state) {
    // Opening and closing are inside the timed loop, so the rate includes the decoder's seeks at
    // open.
    soundStream_t* stream = S_StreamOpen(name);
    if (!stream) {
      state.SkipWithError("the stream did not open");
      return;
    }
    int32_t got;
    while ((got = S_StreamRead(stream, READ_BYTES, buffer.data())) > 0) {
      decoded += got;
    }
    S_StreamClose(stream);
  }
  state.SetBytesProcessed(decoded);
}

// vorbisfile has no memory source of its own: the smallest callbacks over a buffer.
struct memorySource_t {
  // Borrowed: the string must outlive the decoder reading it.
  const std::string* bytes;
  size_t position;
};

size_t memoryRead(void* out, size_t size, size_t count, void* source) {
  auto* m = static_cast<memorySource_t*>(source);
  // Cannot underflow, because memorySeek never lets position pass the end. At the end left is 0,
  // the copy is empty and the return is 0, which vorbisfile takes as end of data.
  const size_t left = m->bytes->size() - m->position;
  const size_t n = size * count < left ? size * count : left;
  std::memcpy(out, m->bytes->data() + m->position, n);
  m->position += n;
  return n / size;
}

int memorySeek(void* source, ogg_int64_t offset, int whence) {
  auto* m = static_cast<memorySource_t*>(source);
  const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<int64_t>(m->position)
                                                                   : static_cast<int64_t>(m->bytes->size());
  const int64_t target = base + offset;
  // A target equal to the size is valid: seeking to the end and then asking memoryTell is how the
  // decoder learns the length. A rejected seek leaves position unchanged.
  if (target < 0 || target > static_cast<int64_t>(m->bytes->size())) {
    return -1;
  }
  m->position = static_cast<size_t>(target);
  return 0;
}

long memoryTell(void* source) { return static_cast<long>(static_cast<memorySource_t*>(source)->position); }

void BM_VorbisFromMemory(benchmark::State& state) {
  const std::string& bytes = files().vorbis;
  std::vector<char> buffer(READ_BYTES);
  int64_t decoded = 0;
  // The null entry is the close callback, so ov_clear leaves the source alone; it is a local that
  // needs no closing.
  const ov_callbacks callbacks = {memoryRead, memorySeek, nullptr, memoryTell};
  const int bigEndian = std::endian::native == std::endian::big ? 1 : 0;
  for (auto _ : state) {
    memorySource_t source = {&bytes, 0};
    OggVorbis_File vf;
    if (ov_open_callbacks(&source, &vf, nullptr, 0, callbacks) != 0) {
      state.SkipWithError("ov_open_callbacks failed");
      return;
    }
    int bitstream = 0;
    long got;
    // ov_read may return far less than asked, hence the loop. The arguments 2 and 1 request signed
    // 16-bit samples, in the machine's own byte order.
    while ((got = ov_read(&vf, buffer.data(), READ_BYTES, bigEndian, 2, 1, &bitstream)) > 0) {
      decoded += got;
    }
    ov_clear(&vf);
  }
  state.SetBytesProcessed(decoded);
}

void BM_OpusFromMemory(benchmark::State& state) {
  const std::string& bytes = files().opus;
  // op_read takes its capacity in 16-bit values over all channels, so 15000 of them match the
  // 30000 bytes of the other benchmarks.
  std::vector<opus_int16> buffer(READ_BYTES / 2);
  int64_t decoded = 0;
  for (auto _ : state) {
    int error = 0;
    OggOpusFile* of =
        op_open_memory(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &error);
    if (!of) {
      state.SkipWithError("op_open_memory failed");
      return;
    }
    int got;
    while ((got = op_read(of, buffer.data(), static_cast<int>(buffer.size()), nullptr)) > 0) {
      // op_read returns samples per channel. With two channels, 960 of them count as 960 * 2 * 2 =
      // 3840 bytes, the same unit ov_read reports directly.
      decoded += static_cast<int64_t>(got) * op_channel_count(of, -1) * 2;
    }
    op_free(of);
  }
  state.SetBytesProcessed(decoded);
}

void BM_VorbisStreamPlain(benchmark::State& state) { streamWhole(state, "music/plain.ogg"); }
void BM_VorbisStreamPk3Stored(benchmark::State& state) { streamWhole(state, "music/stored.ogg"); }
void BM_VorbisStreamPk3Deflated(benchmark::State& state) { streamWhole(state, "music/deflated.ogg"); }
void BM_OpusStreamPlain(benchmark::State& state) { streamWhole(state, "music/plain.opus"); }
void BM_OpusStreamPk3Stored(benchmark::State& state) { streamWhole(state, "music/stored.opus"); }
void BM_OpusStreamPk3Deflated(benchmark::State& state) { streamWhole(state, "music/deflated.opus"); }

// Opening alone: both decoders look for the last page, which in a deflated entry
// means inflating it to the end and back.
void openOnly(benchmark::State& state, const char* name) {
  // Called only for its side effect of building and mounting the tree outside the timed loop.
  files();
  for (auto _ : state) {
    soundStream_t* stream = S_StreamOpen(name);
    if (!stream) {
      state.SkipWithError("the stream did not open");
      return;
    }
    S_StreamClose(stream);
  }
}
void BM_VorbisOpenPk3Deflated(benchmark::State& state) { openOnly(state, "music/deflated.ogg"); }
void BM_OpusOpenPk3Deflated(benchmark::State& state) { openOnly(state, "music/deflated.opus"); }

}  // namespace

// The fixed iteration count replaces the library's own search for one, which would repeat these
// long decodes many more times.
BENCHMARK(BM_VorbisFromMemory)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VorbisStreamPlain)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VorbisStreamPk3Stored)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VorbisStreamPk3Deflated)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpusFromMemory)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpusStreamPlain)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpusStreamPk3Stored)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpusStreamPk3Deflated)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VorbisOpenPk3Deflated)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OpusOpenPk3Deflated)->Unit(benchmark::kMillisecond)->Iterations(5);
