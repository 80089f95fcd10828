// File system speed: mounting 20 pk3s of 3000 entries each, existence lookups
// across them, and reading a deflated pak entry (in 64 KB reads, and whole)
// against its reference: zlib inflating the very bytes the archive stores for
// that entry, from memory into the same 64 KB pieces, with the CRC-32 the pak
// reader checks. Both sides compare every byte they produce with the original,
// so both do the same work apart from the archive's file reads and bookkeeping,
// which is what the ratio of the two shows.
#include <benchmark/benchmark.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "files/files.h"

namespace {

constexpr int PAK_COUNT = 20;
constexpr int ENTRIES_PER_PAK = 3000;
constexpr size_t ENTRY_BYTES = 8 * 1024 * 1024;
constexpr int32_t READ_CHUNK = 65536;

void discardPrints(char*) {}

// Quiets the console while fn runs.
template <typename Fn>
void quietly(Fn fn) {
  static char buffer[8192];
  Com_BeginCapture(buffer, sizeof(buffer), discardPrints);
  fn();
  Com_EndCapture();
}

std::string entryName(int pak, int entry) {
  return "dir" + std::to_string(entry % 40) + "/p" + std::to_string(pak) + "_e" + std::to_string(entry) + ".dat";
}

// Sound-like bytes: compressible, never periodic.
std::string patterned(size_t size) {
  std::string out(size, '\0');
  uint32_t state = 1;
  for (size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    out[i] = static_cast<char>((state >> 16) % 13);
  }
  return out;
}

// Writes entries (name, data, deflate) into a new zip archive. Benchmarks link only
// the engine's libraries, so this is minizip's writer used directly.
struct zipEntry_t {
  std::string name;
  const std::string* data;
  bool deflate;
};

void writeZip(const std::string& path, const std::vector<zipEntry_t>& entries) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zip) {
    throw std::runtime_error("zipOpen64 failed");
  }
  for (const zipEntry_t& e : entries) {
    zip_fileinfo info{};
    zipOpenNewFileInZip64(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, e.deflate ? Z_DEFLATED : 0,
                          e.deflate ? Z_DEFAULT_COMPRESSION : 0, 0);
    zipWriteInFileInZip(zip, e.data->data(), static_cast<unsigned>(e.data->size()));
    zipCloseFileInZip(zip);
  }
  zipClose(zip, nullptr);
}

// The raw deflate stream an archive stores for one entry, as written.
std::string storedStream(const std::string& path, const char* name) {
  std::string stream;
  unzFile zip = unzOpen64(path.c_str());
  int method = 0;
  int level = 0;
  unz_file_info64 info{};
  if (!zip || unzLocateFile(zip, name, 1) != UNZ_OK || unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0,
                                                                               nullptr, 0) != UNZ_OK ||
      unzOpenCurrentFile2(zip, &method, &level, 1) != UNZ_OK || method != Z_DEFLATED) {
    throw std::runtime_error("cannot read the stored entry back");
  }
  stream.resize(info.compressed_size);
  if (unzReadCurrentFile(zip, stream.data(), static_cast<unsigned>(stream.size())) !=
      static_cast<int>(stream.size())) {
    throw std::runtime_error("short read of the stored entry");
  }
  unzCloseCurrentFile(zip);
  unzClose(zip);
  return stream;
}

// One tree for all benchmarks: 20 paks of 3000 entries and one pak with a large
// deflated entry, under <temp>/basek3; that entry's stored deflate stream in memory.
struct benchTree_t {
  std::string root;
  std::string compressed;
  std::string original;
  uint32_t crc = 0;

  benchTree_t() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      throw std::runtime_error("mkdtemp failed");
    }
    root = pattern;
    const std::string game = root + "/basek3";
    std::filesystem::create_directories(game);
    const std::string tiny = "x";
    for (int p = 0; p < PAK_COUNT; ++p) {
      std::vector<zipEntry_t> entries;
      for (int e = 0; e < ENTRIES_PER_PAK; ++e) {
        entries.push_back({entryName(p, e), &tiny, false});
      }
      writeZip(game + "/pak" + std::to_string(10 + p) + ".pk3", entries);
    }
    original = patterned(ENTRY_BYTES);
    writeZip(game + "/big.pk3", {{"sound/long.raw", &original, true}});

    compressed = storedStream(game + "/big.pk3", "sound/long.raw");
    crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(original.data()),
                                      static_cast<uInt>(original.size())));

    Z_InitSmallZone();
    Z_InitMainZone();
    quietly([] { Cvar_Startup(); });
    Cvar_Get("com_basegame", "basek3", CVAR_STARTUP_ONLY);
    Cvar_AssignStringSoft("fs_basepath", root.c_str());
    Cvar_AssignStringSoft("fs_homepath", root.c_str());
    Com_ArmRecovery();
  }

  ~benchTree_t() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};

benchTree_t& tree() {
  static benchTree_t instance;
  return instance;
}

void startFileSystem() {
  quietly([] { FS_Startup("basek3"); });
}

void BM_MountTwentyPaksOf3000(benchmark::State& state) {
  tree();
  for (auto _ : state) {
    startFileSystem();
    state.PauseTiming();
    FS_TearDown(0);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_MountTwentyPaksOf3000)->Unit(benchmark::kMillisecond);

void BM_ExistenceLookup(benchmark::State& state) {
  tree();
  startFileSystem();
  std::vector<std::string> names;
  for (int i = 0; i < 1024; ++i) {
    // Spread over every pak of the search list, a quarter of them missing.
    names.push_back(i % 4 == 3 ? "dir1/absent" + std::to_string(i) + ".dat"
                               : entryName(i % PAK_COUNT, (i * 37) % ENTRIES_PER_PAK));
  }
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FS_FOpenFileRead(names[i++ & 1023].c_str(), nullptr, 0));
  }
  state.SetItemsProcessed(state.iterations());
  FS_TearDown(0);
}
BENCHMARK(BM_ExistenceLookup);

void BM_ReadDeflatedPakEntry(benchmark::State& state) {
  const benchTree_t& t = tree();
  startFileSystem();
  std::vector<char> buffer(READ_CHUNK);
  bool same = true;
  for (auto _ : state) {
    fsHandle_t handle = 0;
    FS_FOpenFileRead("sound/long.raw", &handle, 1);
    size_t at = 0;
    int32_t got = 0;
    while ((got = FS_Read(buffer.data(), READ_CHUNK, handle)) > 0) {
      same = same && at + static_cast<size_t>(got) <= ENTRY_BYTES &&
             std::memcmp(buffer.data(), t.original.data() + at, static_cast<size_t>(got)) == 0;
      at += static_cast<size_t>(got);
    }
    same = same && at == ENTRY_BYTES;
    FS_CloseHandle(handle);
  }
  if (!same) state.SkipWithError("the entry read back differs from the one written");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(ENTRY_BYTES));
  FS_TearDown(0);
}
BENCHMARK(BM_ReadDeflatedPakEntry)->Unit(benchmark::kMillisecond);

// The same entry read in one call, as whole-file reads do.
void BM_ReadDeflatedPakEntryWhole(benchmark::State& state) {
  const benchTree_t& t = tree();
  startFileSystem();
  std::vector<char> buffer(ENTRY_BYTES);
  bool same = true;
  for (auto _ : state) {
    fsHandle_t handle = 0;
    FS_FOpenFileRead("sound/long.raw", &handle, 1);
    const int32_t got = FS_Read(buffer.data(), static_cast<int32_t>(ENTRY_BYTES), handle);
    same = same && got == static_cast<int32_t>(ENTRY_BYTES) &&
           std::memcmp(buffer.data(), t.original.data(), ENTRY_BYTES) == 0;
    FS_CloseHandle(handle);
  }
  if (!same) state.SkipWithError("the entry read back differs from the one written");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(ENTRY_BYTES));
  FS_TearDown(0);
}
BENCHMARK(BM_ReadDeflatedPakEntryWhole)->Unit(benchmark::kMillisecond);

// The reference: the entry's stored stream inflated by zlib from memory into
// 64 KB pieces, each checked against the original and added to a CRC-32.
void BM_InflateTheEntrysStoredStreamWithZlib(benchmark::State& state) {
  const benchTree_t& t = tree();
  std::vector<char> buffer(READ_CHUNK);
  bool same = true;
  for (auto _ : state) {
    z_stream stream{};
    inflateInit2(&stream, -MAX_WBITS);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(t.compressed.data()));
    stream.avail_in = static_cast<uInt>(t.compressed.size());
    int result = Z_OK;
    size_t at = 0;
    uLong crc = crc32(0, nullptr, 0);
    while (result == Z_OK) {
      stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
      stream.avail_out = READ_CHUNK;
      result = inflate(&stream, Z_NO_FLUSH);
      const size_t got = READ_CHUNK - stream.avail_out;
      crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(got));
      same = same && at + got <= ENTRY_BYTES && std::memcmp(buffer.data(), t.original.data() + at, got) == 0;
      at += got;
    }
    same = same && result == Z_STREAM_END && at == ENTRY_BYTES && crc == t.crc;
    inflateEnd(&stream);
  }
  if (!same) state.SkipWithError("zlib's output differs from the original");
  state.SetLabel("zlib, from memory, 64 KB pieces, CRC-32 and check; no archive");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(ENTRY_BYTES));
}
BENCHMARK(BM_InflateTheEntrysStoredStreamWithZlib)->Unit(benchmark::kMillisecond);

}  // namespace
