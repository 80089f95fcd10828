// The module music player: the loader, the device lifecycle, and the player hook
// with its row and tick steps.
// May call: the exec and ahi.device stand-ins, the settings store's options.
#include "morvell/module_player.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "morvell/amiga/dos.h"
#include "morvell/amiga/exec.h"
#include "morvell/settings.h"
#include "morvell_internal.h"
#include "morvell_testing.h"

modFile_t modFile;

namespace {

constexpr uint32_t AHI_REQUEST_BYTES = 80;
constexpr uint32_t PAULA_CLOCK = 7093789;
constexpr int16_t PERIOD_MIN = 113;
constexpr int16_t PERIOD_MAX = 856;
constexpr int32_t ERROR_NO_FREE_STORE = 103;
constexpr int32_t ERROR_NO_MORE_ENTRIES = 232;

// Row 0 of the period table; the other rows are the same notes an eighth of a
// semitone apart (finetunes 1 to 7 up, 8 to 15 from -8 to -1), rounded.
constexpr int16_t periodRow0[36] = {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
                                    428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
                                    214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};

struct periodTable_t {
  int16_t p[16][36];
  periodTable_t() {
    for (int f = 0; f < 16; ++f) {
      const int eighths = f < 8 ? f : f - 16;
      for (int n = 0; n < 36; ++n)
        p[f][n] = static_cast<int16_t>(std::lround(periodRow0[n] * std::exp2(-eighths / 96.0)));
    }
  }
};
const periodTable_t periods;

constexpr uint8_t waveTable[32] = {0,   24,  49,  74,  97,  120, 141, 161, 180, 197, 212,
                                   224, 235, 244, 250, 253, 255, 253, 250, 244, 235, 224,
                                   212, 197, 180, 161, 141, 120, 97,  74,  49,  24};

struct playerState_t {
  bool debug = false;      // audiodebug
  bool fixedRate = false;  // envyht: always 44100 Hz
  bool requester = false;  // ahirequest
  amiga::MsgPort* port = nullptr;
  amiga::IORequest* request = nullptr;
  amiga::Interface* iface = nullptr;
  amiga::ahiIface_t* ahi = nullptr;
  amiga::AHIAudioCtrl* audio = nullptr;
  amiga::Hook hook{};
  uint32_t mixFreq = 0;
  bool loaded[MOD_SAMPLES] = {};
  uint8_t tick = 0;
  const modNote_t* lastRow = nullptr;  // the cells the last row step played
  bool jumped = false;                 // this row moved the position already
};
playerState_t player;

void debugLine(const char* text) {
  if (player.debug) std::printf("%s\n", text);
}

[[noreturn]] void fail(const char* first, const char* second) {
  if (first != nullptr) std::fprintf(stderr, "%s\n", first);
  if (second != nullptr) std::fprintf(stderr, "%s\n", second);
  amiga::Exit(1);
}

// --- channel operations --------------------------------------------------------------

void setVolume(int channel, int volume) {
  if (player.ahi == nullptr || player.audio == nullptr) return;
  const amiga::Fixed pan = (channel == 0 || channel == 3) ? amiga::FIXED_ONE : 0;
  player.ahi->AHI_SetVol(static_cast<uint16_t>(channel), volume * 1024, pan, player.audio, amiga::AHISF_IMM);
}

void setFrequency(int channel, int period) {
  if (player.ahi == nullptr || player.audio == nullptr) return;
  // Periods below the table's shortest (a fine slide, an arpeggio on no note) would
  // divide by zero or wrap the 16-bit rate: they play at the shortest.
  const int p = std::max<int>(period, PERIOD_MIN);
  const auto freq = static_cast<uint16_t>(PAULA_CLOCK / (2u * static_cast<uint32_t>(p)));
  player.ahi->AHI_SetFreq(static_cast<uint16_t>(channel), freq, player.audio, amiga::AHISF_IMM);
}

void startSample(const modFile_t* m, int channel) {
  if (player.ahi == nullptr || player.audio == nullptr) return;
  const modChannel_t& c = m->channels[channel];
  const modSample_t& s = m->samples[c.sample];
  if (c.sampleOffset >= s.length) return;
  const auto ch = static_cast<uint16_t>(channel);
  player.ahi->AHI_SetSound(ch, c.sample, c.sampleOffset, static_cast<int32_t>(s.length - c.sampleOffset),
                           player.audio, amiga::AHISF_IMM);
  if (s.loopLength > 2)
    player.ahi->AHI_SetSound(ch, c.sample, s.loopStart, static_cast<int32_t>(s.loopLength), player.audio, 0);
  else
    player.ahi->AHI_SetSound(ch, amiga::AHI_NOSOUND, 0, 0, player.audio, 0);
}

int waveValue(uint8_t position, int waveform) {
  switch (waveform) {
    case 1:
      return (position & 31) * 8;
    case 2:
      return 255;
    default:
      return waveTable[position & 31];
  }
}

uint8_t advance(uint8_t position, uint8_t speed) {
  auto next = static_cast<uint8_t>(position + speed);
  if (next > 31) next = static_cast<uint8_t>(next - 64);
  return next;
}

void volumeSlide(modChannel_t& c, uint8_t param) {
  int v = c.volume + (param >> 4);
  v = std::min(v, 64);
  v -= param & 0x0F;
  c.volume = static_cast<uint8_t>(std::clamp(v, 0, 64));
}

void tonePortamento(modChannel_t& c) {
  if (c.period < c.portamentoTarget)
    c.period = static_cast<int16_t>(std::min<int>(c.period + c.portamentoSpeed, c.portamentoTarget));
  else if (c.period > c.portamentoTarget)
    c.period = static_cast<int16_t>(std::max<int>(c.period - c.portamentoSpeed, c.portamentoTarget));
}

void vibrato(modChannel_t& c, int channel) {
  const int wave = waveValue(c.vibratoPosition, c.waveform & 0x0F);
  const int offset = (wave * c.vibratoDepth) / 128 * 4;
  setFrequency(channel, c.period + offset);
  c.vibratoPosition = advance(c.vibratoPosition, c.vibratoSpeed);
}

// The next order position, wrapping to the first past the song's end.
uint8_t nextPosition(const modFile_t* m, int position) {
  return position >= m->songLength ? 0 : static_cast<uint8_t>(position);
}

// --- the hook --------------------------------------------------------------------------

uint32_t playerHook(amiga::Hook* hook, void* object, void*) {
  auto* audio = static_cast<amiga::AHIAudioCtrl*>(object);
  auto* m = audio != nullptr ? static_cast<modFile_t*>(audio->ahiac_UserData) : nullptr;
  // This runs in the device's context: nothing here may end the program.
  if (m == nullptr || !m->playing) return 0;
  PlayMOD(m);
  if (!m->playing) amiga::Signal(static_cast<amiga::Task*>(hook->h_Data), MOD_SONG_END_SIGNAL);
  return 0;
}

void readSampleData(FILE* f, modFile_t* m, uint32_t& readBytes) {
  bool ended = false;
  for (modSample_t& s : m->samples) {
    s.data.assign(s.length, 0);
    if (s.length == 0 || ended) continue;
    const size_t got = std::fread(s.data.data(), 1, s.length, f);
    readBytes += static_cast<uint32_t>(got);
    // A truncated sample keeps silence where its data is missing.
    if (got < s.length) {
      std::printf("ReadByte: fread() end-of-file properly reached\n");
      ended = true;
    }
  }
}

bool refuse(modFile_t* m, const char* reason) {
  std::fprintf(stderr, "%s\n", reason);
  std::fprintf(stderr, "LoadMOD() failed\n");
  m->patterns.clear();
  for (modSample_t& s : m->samples) s.data.clear();
  *m = modFile_t{};
  return false;
}

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

}  // namespace

int16_t modPeriod(int finetune, int index) { return periods.p[finetune & 15][std::clamp(index, 0, 35)]; }

uint8_t ReadByte(FILE* file) {
  uint8_t byte = 0;
  if (std::fread(&byte, 1, 1, file) == 1) return byte;
  if (std::feof(file)) {
    std::printf("ReadByte: fread() end-of-file properly reached\n");
    return 0;
  }
  fail("ReadByte() failed", nullptr);
}

bool LoadMOD(const char* path, modFile_t* m) {
  *m = modFile_t{};
  debugLine("Loading now Amiga ProTracker MOD file ...");
  FILE* f = path != nullptr ? amiga::OpenFile(path, "rb") : nullptr;
  if (f == nullptr) return refuse(m, "fopen() failed");
  long size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
    std::fclose(f);
    return refuse(m, "fseek() failed");
  }
  m->fileSize = static_cast<uint32_t>(std::min<long>(size, UINT32_MAX));
  uint8_t header[MOD_HEADER_BYTES];
  if (std::fread(header, 1, sizeof header, f) != sizeof header) {
    std::fclose(f);
    return refuse(m, "Not a valid ProTracker [M.K.] mod with 31 samples and 4 channels");
  }
  if (std::memcmp(header + 1080, "M.K.", 4) != 0) {
    std::fclose(f);
    return refuse(m, "Not a valid ProTracker [M.K.] mod with 31 samples and 4 channels");
  }
  std::memcpy(m->title, header, sizeof m->title);
  for (int i = 0; i < MOD_SAMPLES; ++i) {
    const uint8_t* h = header + 20 + 30 * i;
    modSample_t& s = m->samples[i];
    std::memcpy(s.name, h, sizeof s.name);
    s.length = be16(h + 22) * 2u;
    s.finetune = h[24] & 0x0F;
    s.volume = std::min<uint8_t>(h[25], 64);
    // A loop reaching past its sample would have the device read beyond the data.
    s.loopStart = be16(h + 26) * 2u;
    s.loopLength = be16(h + 28) * 2u;
    if (s.loopStart >= s.length) {
      s.loopStart = 0;
      s.loopLength = 0;
    } else {
      s.loopLength = std::min(s.loopLength, s.length - s.loopStart);
    }
  }
  // The order table has 128 entries, however long the song claims to be.
  m->songLength = std::clamp<uint8_t>(header[950], 1, MOD_ORDERS);
  std::memcpy(m->order, header + 952, MOD_ORDERS);
  int highest = 0;
  for (uint8_t o : m->order) highest = std::max<int>(highest, o);
  if (highest >= MOD_ORDERS) {
    std::fclose(f);
    return refuse(m, "Order table names a pattern above 127");
  }
  m->patternCount = static_cast<uint16_t>(highest + 1);
  m->channelCount = MOD_CHANNELS;
  uint32_t readBytes = MOD_HEADER_BYTES;
  std::vector<uint8_t> block(MOD_PATTERN_BYTES);
  m->patterns.resize(m->patternCount);
  for (auto& pattern : m->patterns) {
    if (std::fread(block.data(), 1, block.size(), f) != block.size()) {
      std::fclose(f);
      return refuse(m, "Module ends inside its patterns");
    }
    readBytes += MOD_PATTERN_BYTES;
    pattern.resize(MOD_ROWS * MOD_CHANNELS);
    for (int c = 0; c < MOD_ROWS * MOD_CHANNELS; ++c) {
      const uint8_t* b = block.data() + 4 * c;
      modNote_t& n = pattern[c];
      n.sample = static_cast<uint8_t>((b[0] & 0xF0) | (b[2] >> 4));
      n.period = static_cast<int16_t>((b[0] & 0x0F) << 8 | b[1]);
      n.effect = b[2] & 0x0F;
      n.param = b[3];
      n.standard = 0;
      n.index = 0;
      for (int k = 0; k < 36; ++k) {
        if (periodRow0[k] == n.period) {
          n.standard = 1;
          n.index = static_cast<uint8_t>(k);
          break;
        }
      }
      // Sample numbers above 31 name nothing.
      if (n.sample > MOD_SAMPLES) n.sample = 0;
    }
  }
  readSampleData(f, m, readBytes);
  std::fclose(f);
  if (player.debug) {
    std::printf("File size: <%7u>, read bytes <%7u>\n", m->fileSize, readBytes);
    debugLine(readBytes == m->fileSize ? "End-of-file properly reached" : "End-of-file expected but not found");
    debugLine("LoadMOD() ................................................... [ OK ]");
  }
  m->speed = 6;
  m->position = 0;
  m->pattern = m->order[0];
  m->row = 0;
  m->playing = 0;
  player.tick = 0;
  player.lastRow = nullptr;
  return true;
}

void PrintDebug(const modFile_t* m) {
  if (m == nullptr) {
    std::printf("PrintDebug() failed\n");
    return;
  }
  std::printf("================================================================================\n");
  std::printf("File size: <%7u>\n", m->fileSize);
  std::printf("Name: <%-*.*s>\n", 20, 20, m->title);
  std::printf("Number of channels: <%1u>\n", m->channelCount);
  std::printf("Sample N. | Sample name | Sample length | Fine tune | Volume | Loop start | Loop length\n");
  std::printf("--------------------------------------------------------------------------------\n");
  for (int i = 0; i < MOD_SAMPLES; ++i) {
    const modSample_t& s = m->samples[i];
    // "%.2u": a zero flag beside a precision is ignored anyway.
    std::printf("<%.2u> |", static_cast<unsigned>(i + 1));
    std::printf(" <%-*.*s> |", 22, 22, s.name);
    std::printf(" <%6u> |", s.length);
    std::printf(" <%2u> |", s.finetune);
    std::printf(" <%2u> |", s.volume);
    std::printf(" <%6u> |", s.loopStart);
    std::printf(" <%6u>\n", s.loopLength);
  }
  std::printf("Song length: <%3u>\n", m->songLength);
  std::printf("Number of patterns: <%3u>\n", m->patternCount);
  for (int i = 0; i < MOD_ORDERS; ++i) std::printf("Order[ <%3u> ]: <%3u>\n", static_cast<unsigned>(i), m->order[i]);
  std::printf("PrintDebug() ................................................ [ OK ]\n");
}

void OpenSoundDevice() {
  player.port = amiga::CreateMsgPort();
  if (player.port == nullptr) fail("CreateMsgPort() failed", "OpenSoundDevice() failed");
  player.request = amiga::CreateIORequest(player.port, AHI_REQUEST_BYTES);
  if (player.request == nullptr) fail("CreateIORequest() failed", "OpenSoundDevice() failed");
  if (amiga::OpenDevice("ahi.device", -1, player.request, 0) != 0) {
    std::fprintf(stderr, "Unable to open %s version 4.x\n", "ahi.device");
    fail("OpenDevice() failed", "OpenSoundDevice() failed");
  }
  player.iface =
      amiga::GetInterface(reinterpret_cast<amiga::Library*>(player.request->io_Device), "main", 1, nullptr);
  if (player.iface == nullptr) {
    std::fprintf(stderr, "Unable to obtain AHI's main interface\n");
    amiga::Exit(1);
  }
  player.ahi = static_cast<amiga::ahiIface_t*>(player.iface->table);
  debugLine("OpenSoundDevice() ........................................... [ OK ]");
}

void CloseSoundDevice() {
  if (player.iface != nullptr) amiga::DropInterface(player.iface);
  if (player.request != nullptr) {
    if (player.request->io_Device != nullptr) amiga::CloseDevice(player.request);
    amiga::DeleteIORequest(player.request);
  }
  if (player.port != nullptr) amiga::DeleteMsgPort(player.port);
  player.iface = nullptr;
  player.ahi = nullptr;
  player.request = nullptr;
  player.port = nullptr;
  debugLine("CloseSoundDevice() .......................................... [ OK ]");
}

void AllocAudio(modFile_t* m) {
  amiga::ahiIface_t* ahi = player.ahi;
  if (ahi == nullptr || m == nullptr) fail("AllocAudio() failed", nullptr);
  amiga::ahiAllocSpec_t spec;
  spec.mixFreq = 44100;
  if (player.requester) {
    debugLine("AHI audio Requester ACTIVATED................................ [ OK ]");
    amiga::AHIAudioModeRequester* req =
        ahi->AHI_AllocAudioRequest("Please select AHI audio driver and mixing rate");
    if (req == nullptr) fail("AHI_AllocAudioRequest() failed", "AllocAudio() failed");
    if (!ahi->AHI_AudioRequest(req)) {
      const int32_t why = amiga::IoErr();
      std::fprintf(stderr, "%s\n",
                   why == ERROR_NO_FREE_STORE     ? "AHI ran out of memory!"
                   : why == ERROR_NO_MORE_ENTRIES ? "No available modes!"
                                                  : "User selected [ Cancel ]");
      std::fprintf(stderr, "AHI_AudioRequest() failed\n");
      std::fprintf(stderr, "AllocAudio() failed\n");
      ahi->AHI_FreeAudioRequest(req);
      CloseSoundDevice();
      FreeMemoryEGL(m);
      amiga::Exit(1);
    }
    spec.audioId = req->ahiam_AudioID;
    if (!player.fixedRate) spec.mixFreq = req->ahiam_MixFreq;
    ahi->AHI_FreeAudioRequest(req);
  } else {
    debugLine("AHI audio Requester DISABLED................................. [ OK ]");
  }
  spec.channels = m->channelCount;
  spec.sounds = MOD_SAMPLES;
  player.hook = amiga::Hook{playerHook, amiga::FindTask(nullptr)};
  spec.playerHook = &player.hook;
  spec.userData = m;
  player.audio = ahi->AHI_AllocAudio(&spec);
  if (player.audio == nullptr) fail("AHI_AllocAudio() failed", "AllocAudio() failed");
  player.audio->ahiac_UserData = m;
  ahi->AHI_ControlAudio(player.audio, -1, &player.mixFreq);
  for (int i = 0; i < MOD_SAMPLES; ++i) {
    const modSample_t& s = m->samples[i];
    if (s.length == 0) continue;
    const amiga::AHISampleInfo info{amiga::AHIST_M8S, s.data.data(), s.length};
    if (ahi->AHI_LoadSound(static_cast<uint16_t>(i), amiga::AHIST_SAMPLE, &info, player.audio) != amiga::AHIE_OK)
      fail("AHI_LoadSound() failed", "AllocAudio() failed");
    player.loaded[i] = true;
  }
  m->playing = 1;
  if (ahi->AHI_ControlAudio(player.audio, 1, nullptr) != amiga::AHIE_OK) {
    m->playing = 0;
    fail("AHI_ControlAudio() failed", "AllocAudio() failed");
  }
  debugLine("AllocAudio() ................................................ [ OK ]");
}

void FreeAudio(modFile_t* m) {
  if (m == nullptr) fail("FreeAudio() failed", nullptr);
  if (player.ahi == nullptr || player.audio == nullptr) return;
  if (player.ahi->AHI_ControlAudio(player.audio, 0, nullptr) != amiga::AHIE_OK)
    fail("AHI_ControlAudio() failed", "FreeAudio() failed");
  for (int i = 0; i < MOD_SAMPLES; ++i) {
    if (!player.loaded[i]) continue;
    player.ahi->AHI_UnloadSound(static_cast<uint16_t>(i), player.audio);
    player.loaded[i] = false;
  }
  player.ahi->AHI_FreeAudio(player.audio);
  player.audio = nullptr;
  debugLine("FreeAudio() ................................................. [ OK ]");
}

void FreeMemoryEGL(modFile_t* m) {
  if (m == nullptr) fail("FreeMemoryEGL() failed", nullptr);
  m->patterns.clear();
  m->patterns.shrink_to_fit();
  for (modSample_t& s : m->samples) {
    s.data.clear();
    s.data.shrink_to_fit();
  }
  debugLine("FreeMemoryEGL() ................................................ [ OK ]");
}

void startModule(const char* path) {
  player.fixedRate = options.envyht != 0;
  player.debug = options.audiodebug != 0;
  player.requester = options.ahirequest != 0;
  debugLine("*********Starting AHI Internal Engine for MORVELL --DEBUG--*********");
  Morvell_Shared().modulePlaying = 1;
  if (!LoadMOD(path, &modFile)) amiga::Exit(1);
  if (player.debug) std::printf("MORVELL AHI engine loading a sound MODULE named : ==> %s <==\n", path);
  OpenSoundDevice();
  amiga::SetSignal(0, MOD_SONG_END_SIGNAL);
  AllocAudio(&modFile);
}

void stopModule() {
  modFile.playing = 0;
  FreeAudio(&modFile);
  debugLine("MOD finished to play......................................... [ OK ]");
  CloseSoundDevice();
  FreeMemoryEGL(&modFile);
  Morvell_Shared().modulePlaying = 0;
  debugLine("*********END AHI Internal Engine for MORVELL --DEBUG--*********");
}

void UpdateNote(modFile_t* m, const modNote_t* row) {
  if (m == nullptr || row == nullptr) fail("UpdateNote() failed", nullptr);
  player.jumped = false;
  for (int ch = 0; ch < MOD_CHANNELS; ++ch) {
    const modNote_t& n = row[ch];
    modChannel_t& c = m->channels[ch];
    const uint8_t x = n.param >> 4;
    const uint8_t y = n.param & 0x0F;
    const bool noteDelay = n.effect == 0x0E && x == 0x0D;
    const bool portamento = n.effect == 0x03 || n.effect == 0x05;
    c.sampleOffset = 0;
    if (n.sample != 0) {
      c.sample = static_cast<uint8_t>(n.sample - 1);
      if (!noteDelay) c.volume = m->samples[c.sample].volume;
    }
    if (n.standard) {
      if ((c.waveform & 0x0F) <= 3) c.vibratoPosition = 0;
      if (c.waveform <= 63) c.tremoloPosition = 0;
      if (!portamento) c.period = modPeriod(m->samples[c.sample].finetune, n.index);
    }
    switch (n.effect) {
      case 0x03:
        if (n.param != 0) c.portamentoSpeed = n.param;
        [[fallthrough]];
      case 0x05:
        if (n.standard) c.portamentoTarget = n.period;
        break;
      case 0x04:
        if (x != 0) c.vibratoSpeed = x;
        if (y != 0) c.vibratoDepth = y;
        break;
      case 0x07:
        if (x != 0) c.tremoloSpeed = x;
        if (y != 0) c.tremoloDepth = y;
        break;
      case 0x08:
        c.stored = n.param;
        break;
      case 0x09:
        c.sampleOffset = std::min<uint32_t>(n.param * 256u, m->samples[c.sample].length);
        break;
      case 0x0B:
        m->position = nextPosition(m, n.param);
        m->row = -1;
        player.jumped = true;
        break;
      case 0x0C:
        c.volume = std::min<uint8_t>(n.param, 64);
        break;
      case 0x0D: {
        const int target = 10 * x + y;
        if (!player.jumped) m->position = nextPosition(m, m->position + 1);
        player.jumped = true;
        m->row = static_cast<int16_t>((target >= 1 && target <= 63 ? target : 0) - 1);
        break;
      }
      case 0x0E:
        switch (x) {
          case 0x1:
            c.period = static_cast<int16_t>(c.period - y);
            break;
          case 0x2:
            c.period = static_cast<int16_t>(c.period + y);
            break;
          case 0x4:
            c.waveform = static_cast<uint8_t>((c.waveform & 0xF0) | y);
            break;
          case 0x5:
            m->samples[c.sample].finetune = y;
            break;
          case 0x6:
            if (y == 0) {
              c.loopRow = static_cast<uint8_t>(m->row);
            } else if (c.loopCount == 0) {
              c.loopCount = y;
              m->row = static_cast<int16_t>(c.loopRow - 1);
            } else {
              const uint8_t was = c.loopCount--;
              if (was != 1) m->row = static_cast<int16_t>(c.loopRow - 1);
            }
            break;
          case 0x7:
            c.waveform = static_cast<uint8_t>((c.waveform & 0x0F) | (y << 4));
            break;
          case 0x8:
            c.stored = y;
            break;
          case 0xA:
            c.volume = static_cast<uint8_t>(std::min(c.volume + y, 64));
            break;
          case 0xB:
            c.volume = static_cast<uint8_t>(std::max(c.volume - y, 0));
            break;
          case 0xE:
            m->patternDelay = y;
            break;
          default:
            break;
        }
        break;
      case 0x0F:
        if (n.param <= 31) m->speed = n.param;
        break;
      default:
        break;
    }
    if (noteDelay) continue;
    if (n.effect != 0x07) setVolume(ch, c.volume);
    if (c.period > 0) setFrequency(ch, c.period);
    if (n.standard && !portamento) startSample(m, ch);
  }
}

void UpdateEffect(modFile_t* m, const modNote_t* row, uint8_t tick) {
  if (m == nullptr || row == nullptr) fail("UpdateEffect() failed", nullptr);
  for (int ch = 0; ch < MOD_CHANNELS; ++ch) {
    const modNote_t& n = row[ch];
    modChannel_t& c = m->channels[ch];
    const uint8_t x = n.param >> 4;
    const uint8_t y = n.param & 0x0F;
    switch (n.effect) {
      case 0x00:
        if (n.param == 0) break;
        setFrequency(ch, c.period + (tick % 3 == 0 ? 0 : tick % 3 == 1 ? x : y));
        break;
      case 0x01:
        c.period = static_cast<int16_t>(std::max(c.period - n.param, static_cast<int>(PERIOD_MIN)));
        setFrequency(ch, c.period);
        break;
      case 0x02:
        c.period = static_cast<int16_t>(std::min(c.period + n.param, static_cast<int>(PERIOD_MAX)));
        setFrequency(ch, c.period);
        break;
      case 0x03:
        tonePortamento(c);
        setFrequency(ch, c.period);
        break;
      case 0x04:
        vibrato(c, ch);
        break;
      case 0x05:
        tonePortamento(c);
        setFrequency(ch, c.period);
        volumeSlide(c, n.param);
        setVolume(ch, c.volume);
        break;
      case 0x06:
        vibrato(c, ch);
        volumeSlide(c, n.param);
        setVolume(ch, c.volume);
        break;
      case 0x07: {
        const int wave = waveValue(c.tremoloPosition, c.waveform >> 4);
        setVolume(ch, std::min(c.volume + (wave * c.tremoloDepth) / 64, 64));
        c.tremoloPosition = advance(c.tremoloPosition, c.tremoloSpeed);
        break;
      }
      case 0x0A:
        volumeSlide(c, n.param);
        setVolume(ch, c.volume);
        break;
      case 0x0E:
        if (x == 0x9 && y != 0 && tick % y == 0) startSample(m, ch);
        if (x == 0xC && tick == y) {
          c.volume = 0;
          setVolume(ch, 0);
        }
        if (x == 0xD && tick == y) {
          if (n.sample != 0) c.volume = m->samples[c.sample].volume;
          setFrequency(ch, c.period);
          setVolume(ch, c.volume);
          startSample(m, ch);
        }
        break;
      default:
        break;
    }
  }
}

void PlayMOD(modFile_t* m) {
  if (m == nullptr) fail("PlayMOD() failed", nullptr);
  if (!m->playing || m->patterns.empty()) return;
  ++player.tick;
  m->pattern = m->order[m->position];
  if (player.tick < m->speed) {
    if (player.lastRow != nullptr) UpdateEffect(m, player.lastRow, player.tick);
    return;
  }
  if (m->patternDelay > 0) {
    --m->patternDelay;
  } else {
    const modNote_t* row = m->patterns[m->pattern].data() + m->row * MOD_CHANNELS;
    UpdateNote(m, row);
    player.lastRow = row;
    ++m->row;
  }
  player.tick = 0;
  if (m->row > 63) {
    const int next = m->position + 1;
    if (next < m->songLength) {
      m->position = static_cast<uint8_t>(next);
      m->pattern = m->order[m->position];
      m->row = 0;
    } else {
      m->playing = 0;
    }
  }
}

void Morvell_ResetPlayerForTests() {
  player = playerState_t{};
  modFile = modFile_t{};
}
