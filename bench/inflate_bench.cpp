// DEFLATE decoding speed in MB/s of output, side by side with zlib's raw inflate on
// the same streams: a few MB of real files read at start (text from /usr/share,
// programs from /usr/bin), compressed by zlib at its default level. The Ratio
// benchmarks time both decoders in one loop and report engine / zlib. Both
// decoders' output is checked byte for byte before timing, and every timed
// decode must end its stream with the stream's size.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "files/inflate.h"

namespace {

using bytes_t = std::vector<uint8_t>;

// A raw deflate stream with the size it must inflate to. The decode loops use size both as the
// output room and as the expected result.
struct stream_t {
  bytes_t compressed;
  uint32_t size;  // inflated
};

// The totals feed the throughput and the label; largest sizes one output buffer that every stream
// can be decoded into in turn.
struct corpus_t {
  std::vector<stream_t> streams;
  uint64_t totalOut = 0;
  uint64_t totalIn = 0;
  uint32_t largest = 0;
};

// Returns an empty vector when the file cannot be opened, and makeCorpus skips empty results. The
// second resize trims the data to what fread delivered, so a short read leaves no zero padding.
bytes_t readFile(const std::filesystem::path& path) {
  bytes_t data;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    data.resize(size > 0 ? static_cast<size_t>(size) : 0);
    data.resize(std::fread(data.data(), 1, data.size(), f));
    std::fclose(f);
  }
  return data;
}

bytes_t deflateRaw(const bytes_t& data) {
  z_stream z{};
  // Negative window bits select raw deflate with a 32 KB window and no zlib header or checksum.
  // Each inflateInit2 here passes the same -15, as it has to for such a stream.
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound covers the worst case for these settings, which lets a single deflate call with
  // Z_FINISH complete the stream.
  bytes_t out(deflateBound(&z, static_cast<uLong>(data.size())));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) {
    std::fprintf(stderr, "deflate failed\n");
    std::exit(1);
  }
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Regular files (no links) under the roots, in name order, between the size bounds,
// until `budget` bytes are taken.
std::vector<std::filesystem::path> pickFiles(const std::vector<const char*>& roots, uintmax_t smallest,
                                             uintmax_t largest, uintmax_t budget) {
  std::vector<std::filesystem::path> picked;
  uintmax_t taken = 0;
  for (const char* root : roots) {
    // With an error code instead of exceptions, a root that does not exist simply contributes no
    // files. The increment sets ec afresh, so trouble with one entry does not end the walk.
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      // is_regular_file follows links, so the second test is what keeps them out; otherwise a
      // program with several linked names could be taken more than once.
      if (it->is_regular_file(ec) && !it->is_symlink(ec)) {
        const uintmax_t size = it->file_size(ec);
        if (!ec && size >= smallest && size <= largest) {
          files.push_back(it->path());
        }
      }
    }
    // Directory order is unspecified. Sorting makes the same installed files give the same
    // selection.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      // Tested before a file is added, so the last one may overshoot: with a 3 MB budget and files
      // up to 1 MB, the total can reach just under 4 MB.
      if (taken >= budget) {
        return picked;
      }
      taken += std::filesystem::file_size(file, ec);
      picked.push_back(file);
    }
  }
  return picked;
}

corpus_t makeCorpus(const std::vector<std::filesystem::path>& files) {
  corpus_t corpus;
  for (const auto& file : files) {
    const bytes_t data = readFile(file);
    if (data.empty()) {
      continue;
    }
    stream_t s{deflateRaw(data), static_cast<uint32_t>(data.size())};
    // Every stream must come back intact before any of it is timed.
    bytes_t check(data.size());
    // Both counts go in as the space and input available and are overwritten by the call, so they
    // are set anew for each stream.
    uint32_t written = s.size;
    uint32_t consumed = static_cast<uint32_t>(s.compressed.size());
    if (Deflate_InflateRaw(check.data(), &written, s.compressed.data(), &consumed) != DEFLATE_OK || check != data) {
      std::fprintf(stderr, "decoder disagrees on %s\n", file.c_str());
      std::exit(1);
    }
    bytes_t reference(data.size());
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = s.compressed.data();
    z.avail_in = static_cast<uInt>(s.compressed.size());
    z.next_out = reference.data();
    z.avail_out = static_cast<uInt>(reference.size());
    const int zresult = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    // zlib is held to the same check, so a ratio is never taken from a stream that either decoder
    // gets wrong.
    if (zresult != Z_STREAM_END || reference != data) {
      std::fprintf(stderr, "zlib disagrees on %s\n", file.c_str());
      std::exit(1);
    }
    corpus.totalOut += s.size;
    corpus.totalIn += s.compressed.size();
    corpus.largest = std::max(corpus.largest, s.size);
    // The move empties s, so it has to come after the totals have read its sizes.
    corpus.streams.push_back(std::move(s));
  }
  return corpus;
}

// 0: text, 1: programs.
const corpus_t& corpus(int64_t kind) {
  // The first call builds both corpora whatever kind it asks for. The benchmarks call this before
  // their loop, so reading, compressing and checking are not timed.
  static const corpus_t text =
      makeCorpus(pickFiles({"/usr/share/common-licenses", "/usr/share/perl", "/usr/share/perl5"}, 1, 1 << 20, 3 << 20));
  // Programs between 32 KB and 2 MB, until 4 MB are taken.
  static const corpus_t programs = makeCorpus(pickFiles({"/usr/bin"}, 32 << 10, 2 << 20, 4 << 20));
  return kind == 0 ? text : programs;
}

void label(benchmark::State& state, const corpus_t& c) {
  state.SetLabel(std::string(state.range(0) == 0 ? "text" : "programs") + ", " +
                 std::to_string(c.streams.size()) + " files, " + std::to_string(c.totalOut >> 10) + " KB -> " +
                 std::to_string(c.totalIn >> 10) + " KB");
}

// Both return the number of streams that did not end at their size.
int32_t inflateAllOurs(const corpus_t& c, uint8_t* out) {
  int32_t wrong = 0;
  // Each stream overwrites the last one in out, which must hold at least c.largest bytes. Only
  // status and size are checked here, as comparing contents would add to the timed work.
  for (const stream_t& s : c.streams) {
    uint32_t written = s.size;
    uint32_t consumed = static_cast<uint32_t>(s.compressed.size());
    const int32_t result = Deflate_InflateRaw(out, &written, s.compressed.data(), &consumed);
    wrong += result != DEFLATE_OK || written != s.size;
  }
  // Makes the compiler treat the output as read, so the decoder's writes cannot be dropped.
  benchmark::ClobberMemory();
  return wrong;
}

int32_t inflateAllZlib(const corpus_t& c, z_stream& z, uint8_t* out) {
  int32_t wrong = 0;
  for (const stream_t& s : c.streams) {
    // Reuses the state and window already allocated, so zlib is not charged for setup on every
    // stream. It also clears total_out, which the check below relies on.
    inflateReset(&z);
    z.next_in = const_cast<Bytef*>(s.compressed.data());
    z.avail_in = static_cast<uInt>(s.compressed.size());
    z.next_out = out;
    z.avail_out = s.size;
    wrong += inflate(&z, Z_FINISH) != Z_STREAM_END || z.total_out != s.size;
  }
  benchmark::ClobberMemory();
  return wrong;
}

// Called after the timed loop, so one bad stream in any iteration turns the whole run into an
// error instead of a speed.
void reportWrong(benchmark::State& state, int32_t wrong) {
  if (wrong != 0) state.SkipWithError("a decoder did not end a stream at its size");
}

void BM_InflateRaw(benchmark::State& state) {
  const corpus_t& c = corpus(state.range(0));
  bytes_t out(c.largest);
  int32_t wrong = 0;
  for (auto _ : state) {
    wrong += inflateAllOurs(c, out.data());
  }
  reportWrong(state, wrong);
  // Counts inflated bytes, so the rate is MB/s of output whatever the compression.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.totalOut));
  label(state, c);
}
BENCHMARK(BM_InflateRaw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The size-only pass the image loader makes before it allocates.
void BM_InflateRawMeasure(benchmark::State& state) {
  const corpus_t& c = corpus(state.range(0));
  int32_t wrong = 0;
  for (auto _ : state) {
    for (const stream_t& s : c.streams) {
      // With a null output there is no buffer to protect, so the limit is the largest value. The
      // call replaces it with the measured size, which must equal the known one.
      uint32_t written = UINT32_MAX;
      uint32_t consumed = static_cast<uint32_t>(s.compressed.size());
      const int32_t result = Deflate_InflateRaw(nullptr, &written, s.compressed.data(), &consumed);
      wrong += result != DEFLATE_OK || written != s.size;
    }
  }
  reportWrong(state, wrong);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.totalOut));
  label(state, c);
}
BENCHMARK(BM_InflateRawMeasure)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ZlibInflate(benchmark::State& state) {
  const corpus_t& c = corpus(state.range(0));
  bytes_t out(c.largest);
  z_stream z{};
  // Initialised once outside the loop; inflateAllZlib resets it before each stream.
  inflateInit2(&z, -15);
  int32_t wrong = 0;
  for (auto _ : state) {
    wrong += inflateAllZlib(c, z, out.data());
  }
  inflateEnd(&z);
  reportWrong(state, wrong);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.totalOut));
  label(state, c);
}
BENCHMARK(BM_ZlibInflate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Both decoders alternately in one loop, so both see the same machine state.
void BM_InflateRatio(benchmark::State& state) {
  const corpus_t& c = corpus(state.range(0));
  bytes_t out(c.largest);
  z_stream z{};
  inflateInit2(&z, -15);
  double oursSeconds = 0;
  double zlibSeconds = 0;
  int32_t wrong = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    wrong += inflateAllOurs(c, out.data());
    // One clock reading ends the engine's share and starts zlib's. The benchmark's own time covers
    // both, so the separate speeds appear only in the counters.
    const auto t1 = std::chrono::steady_clock::now();
    wrong += inflateAllZlib(c, z, out.data());
    const auto t2 = std::chrono::steady_clock::now();
    oursSeconds += std::chrono::duration<double>(t1 - t0).count();
    zlibSeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  inflateEnd(&z);
  reportWrong(state, wrong);
  const double megabytes = static_cast<double>(state.iterations()) * static_cast<double>(c.totalOut) / 1e6;
  state.counters["engine_MBps"] = megabytes / oursSeconds;
  state.counters["zlib_MBps"] = megabytes / zlibSeconds;
  // Both sides produce the same bytes, so the speed ratio reduces to a ratio of times. If zlib
  // takes 0.10 s and the engine 0.05 s, it is 2.0; above 1 the engine is faster.
  state.counters["ratio"] = zlibSeconds / oursSeconds;
  label(state, c);
}
// The argument becomes state.range(0), which selects the corpus: 0 for text, 1 for programs.
BENCHMARK(BM_InflateRatio)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
