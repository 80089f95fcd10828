// Precompiler throughput on a generated bot script of about 1 MB with defines,
// defines with arguments and includes: tokens and bytes per second, against a
// plain split of the same bytes at white space, and the ratio of the two.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "bots/bot_library.h"
#include "script_internal.h"

namespace {

// Filled by script() and searched by fileOpen. Map entries keep their address when others are
// added, so the pointer fileOpen keeps in openFile stays good.
std::map<std::string, std::string>& files() {
  static std::map<std::string, std::string> table;
  return table;
}
// One read position serves all handles: opening a file redirects later reads to it, so a file has
// to be read before the next one is opened.
const std::string* openFile = nullptr;
size_t openPosition = 0;

void print(int32_t, const char*, ...) {}
void* zoneAlloc(int32_t size) { return std::malloc(static_cast<size_t>(size)); }
void zoneFree(void* block) { std::free(block); }
int32_t zoneAvailable() { return 1 << 24; }
// Zeroed, unlike zoneAlloc's blocks, and with no matching free among these callbacks.
void* hunkAlloc(int32_t size) { return std::calloc(1, static_cast<size_t>(size)); }
// Returns the file's size with handle 1, or -1 with handle 0 when the table has no such path.
int32_t fileOpen(const char* path, int32_t* handle, int32_t) {
  const auto found = files().find(path);
  *handle = found == files().end() ? 0 : 1;
  if (!*handle) {
    return -1;
  }
  openFile = &found->second;
  openPosition = 0;
  return static_cast<int32_t>(found->second.size());
}
// Does no clamping: the lengths asked for must add up to no more than the size fileOpen returned.
int32_t fileRead(void* buffer, int32_t length, int32_t) {
  std::memcpy(buffer, openFile->data() + openPosition, static_cast<size_t>(length));
  openPosition += static_cast<size_t>(length);
  return length;
}
void fileClose(int32_t) {}

// A header of 500 defines, two included headers, and lines that use them until
// the main script holds about 1 MB.
const std::string& script() {
  // Non-empty text marks the work as done, so later calls neither rebuild the script nor register
  // the files again.
  static std::string text;
  if (!text.empty()) {
    return text;
  }
  std::string header;
  for (int32_t i = 0; i < 500; i++) {
    header += "#define W" + std::to_string(i) + " " + std::to_string(i * 3) + "\n";
  }
  header += "#define SCALE(a, b) ((a) * (b) + 1)\n#define NAME(n) item_ ## n\n#define LABEL(x) #x\n";
  files()["botfiles/weights.h"] = header;
  files()["botfiles/items.h"] = "#ifndef ITEMS\n#define ITEMS\n#define HEALTH 25\n#endif\n";
  text = "#include \"weights.h\"\n#include \"items.h\"\n";
  // The remainder keeps n within the defined W0 to W499. With n = 7, NAME(7) gives item_7 and
  // SCALE(W7, HEALTH) becomes ((21) * (25) + 1).
  for (int32_t line = 0; text.size() < 1000000; line++) {
    const std::string n = std::to_string(line % 500);
    text += "weight NAME(" + n + ") { switch(W" + n + ") { case 1: return SCALE(W" + n +
            ", HEALTH); default: return \"balance\" \"x\"; } } // note\n";
    // Here n is a multiple of 50. W0 is 0 and takes the #else branch; W50 is 150, so it and the
    // higher ones take the first branch.
    if (line % 50 == 0) {
      text += "#if W" + n + " > 100\nbig LABEL(heavy item)\n#else\nsmall 0x1F 1.5\n#endif\n";
    }
  }
  files()["botfiles/bench.c"] = text;
  return text;
}

void startLibrary() {
  // Static, so the address handed over outlives this call; callbacks not set below stay null.
  static botlibHost_t host = {};
  host.PrintTyped = print;
  host.ZoneAlloc = zoneAlloc;
  host.ZoneFree = zoneFree;
  host.ZoneAvailable = zoneAvailable;
  host.HunkAllocate = hunkAlloc;
  host.FileOpen = fileOpen;
  host.FileRead = fileRead;
  host.FileClose = fileClose;
  BotLibExchangeTables(BOTLIB_API_VERSION, &host);
  Precomp_SetRootFolder("botfiles");
}

// Needs startLibrary() and script() to have run, since the load goes through the host callbacks to
// the file table. Loading and freeing count towards the measured time.
int64_t precompileOnce() {
  precompSource_t* source = Precomp_LoadFile("bench.c");
  scriptToken_t token;
  int64_t tokens = 0;
  while (Precomp_GetToken(source, &token)) {
    tokens++;
  }
  Precomp_Free(source);
  return tokens;
}

// Counts the places where a word starts, so a run of blanks separates only once: "a  b" gives 2.
int64_t splitOnce(const std::string& text) {
  int64_t words = 0;
  bool inWord = false;
  for (const char c : text) {
    // Without the cast, bytes from 128 up would be negative where char is signed and would pass
    // for blanks.
    const bool blank = static_cast<unsigned char>(c) < 33;
    words += !blank && !inWord;
    inWord = !blank;
  }
  return words;
}

void BM_Precompile(benchmark::State& state) {
  startLibrary();
  // Fetched before the loop, so generating the text is not timed.
  const std::string& text = script();
  int64_t tokens = 0;
  for (auto _ : state) {
    tokens += precompileOnce();
  }
  state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
  // The sum over all iterations, which kIsRate divides by the elapsed time.
  state.counters["tokens/s"] = benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Precompile)->Unit(benchmark::kMillisecond);

void BM_WhitespaceSplit(benchmark::State& state) {
  const std::string& text = script();
  int64_t words = 0;
  for (auto _ : state) {
    words += splitOnce(text);
    benchmark::DoNotOptimize(words);
  }
  state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
  state.counters["tokens/s"] = benchmark::Counter(static_cast<double>(words), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WhitespaceSplit)->Unit(benchmark::kMillisecond);

// How many times longer precompiling the bytes takes than splitting them.
void BM_PrecompileOverSplit(benchmark::State& state) {
  startLibrary();
  const std::string& text = script();
  double precompileSeconds = 0;
  double splitSeconds = 0;
  // Both passes run in each iteration, so a change in machine speed affects the two sums alike.
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(precompileOnce());
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(splitOnce(text));
    const auto t2 = std::chrono::steady_clock::now();
    precompileSeconds += std::chrono::duration<double>(t1 - t0).count();
    splitSeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  // A ratio of total times, so longer iterations weigh more: 40 ms against 4 ms gives 10. The test
  // avoids dividing by zero.
  state.counters["ratio"] = splitSeconds > 0 ? precompileSeconds / splitSeconds : 0;
}
BENCHMARK(BM_PrecompileOverSplit)->Unit(benchmark::kMillisecond);

}  // namespace
