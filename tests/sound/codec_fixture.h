// What the codec tests share: the core with a small hunk and the developer cvar set,
// the codec list registered around each test, a scratch file system for plain files
// and pk3s, decoded-sample comparison against a tone, and file calls that raise a
// drop error in the middle of a decode.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "core/zone.h"
#include "sound/codecs.h"
#include "sound_internal.h"
#include "soundgen/soundgen.h"
#include "support/engine_output.h"
#include "support/scratch_fs.h"

namespace sndtest {

using corvane_test::PrintedBy;

inline void startCoreOnce() {
  static bool started = false;
  if (started) {
    return;
  }
  started = true;
  Z_InitSmallZone();
  Z_InitMainZone();
  if (Cvar_ReadFlags("sv_cheats") & CVAR_NONEXISTENT) {
    Cvar_Startup();
  }
  Cvar_AssignString("dedicated", "1");
  Cvar_AssignString("com_hunkMegs", "48");
  Cvar_AssignString("developer", "1");
  PrintedBy([] { Hunk_Startup(); });
}

class SoundCodecs : public ::testing::Test {
 protected:
  void SetUp() override {
    startCoreOnce();
    S_RegisterCodecs();
  }
  void TearDown() override {
    S_SetCodecFileCalls(nullptr);
    S_ReleaseCodecs();
    EXPECT_EQ(FS_OpenLoadCount(), 0);
  }
  corvane_test::ScratchFileSystem files;
};

// Root of the mean square of a, and of a - b over the first count samples.
struct errorMeasure_t {
  double signal;
  double error;
};
inline errorMeasure_t measure(const int16_t* decoded, const std::vector<int16_t>& source, size_t count) {
  double signal = 0;
  double error = 0;
  for (size_t i = 0; i < count; i++) {
    signal += static_cast<double>(source[i]) * source[i];
    const double d = static_cast<double>(decoded[i]) - source[i];
    error += d * d;
  }
  return {std::sqrt(signal / count), std::sqrt(error / count)};
}

// A lossy decode keeps the tone: the error stays well below the signal.
inline void expectCloseToTone(const int16_t* decoded, const std::vector<int16_t>& source, size_t count) {
  ASSERT_GT(count, 0u);
  const errorMeasure_t m = measure(decoded, source, count);
  EXPECT_GT(m.signal, 1000.0);
  EXPECT_LT(m.error, m.signal * 0.2) << "signal " << m.signal << " error " << m.error;
}

// Reads a whole stream in pieces of `piece` bytes.
inline std::vector<int16_t> readAll(soundStream_t* stream, int32_t piece) {
  std::vector<int16_t> out;
  std::vector<int16_t> buffer(static_cast<size_t>(piece) / 2 + 1);
  for (;;) {
    const int32_t got = S_StreamRead(stream, piece, buffer.data());
    if (got <= 0) {
      break;
    }
    out.insert(out.end(), buffer.begin(), buffer.begin() + got / 2);
  }
  return out;
}

// Loads name whole and hands back its samples (empty when the load failed).
inline std::vector<int16_t> loadSamples(const char* name, soundInfo_t* info) {
  void* data = S_LoadSoundFile(name, info);
  if (!data) {
    return {};
  }
  const auto* samples = static_cast<const int16_t*>(data);
  std::vector<int16_t> out(samples, samples + info->size / 2);
  Hunk_FreeTempMemory(data);
  return out;
}

// File calls over one in-memory file whose reads raise a drop error once `readsLeft`
// reads have passed: what a stream sees when its handle is taken away mid-decode.
struct droppingFile_t {
  std::string name;
  std::string bytes;
  int32_t position = 0;
  int32_t readsLeft = 0;
  bool open = false;
};
inline droppingFile_t& droppingFile() {
  static droppingFile_t file;
  return file;
}
inline sndFileCalls_t droppingCalls() {
  return {
      .openRead = [](const char* name, fsHandle_t* handleOut) -> int32_t {
        droppingFile_t& f = droppingFile();
        *handleOut = 0;
        if (f.name != name) {
          return -1;
        }
        f.open = true;
        f.position = 0;
        *handleOut = 1;
        return static_cast<int32_t>(f.bytes.size());
      },
      .read = [](void* buffer, int32_t length, fsHandle_t) -> int32_t {
        droppingFile_t& f = droppingFile();
        if (f.readsLeft-- <= 0) {
          Com_RaiseError(ERRKIND_DROP, "test: handle taken away");
        }
        const int32_t left = static_cast<int32_t>(f.bytes.size()) - f.position;
        const int32_t n = length < left ? length : left;
        std::memcpy(buffer, f.bytes.data() + f.position, static_cast<size_t>(n));
        f.position += n;
        return n;
      },
      .seek = [](fsHandle_t, int32_t offset, fsSeekOrigin_t origin) -> int32_t {
        droppingFile_t& f = droppingFile();
        const int64_t size = static_cast<int64_t>(f.bytes.size());
        const int64_t base = origin == FS_ORIGIN_SET ? 0 : origin == FS_ORIGIN_CUR ? f.position : size;
        const int64_t target = base + offset;
        if (target < 0 || target > size) {
          return -1;
        }
        f.position = static_cast<int32_t>(target);
        return 0;
      },
      .tell = [](fsHandle_t) -> int32_t { return droppingFile().position; },
      .close = [](fsHandle_t) { droppingFile().open = false; },
  };
}

}  // namespace sndtest
