// The wrapper's module music player: one four-channel "M.K." module with 31 samples,
// loaded whole into memory and played through ahi.device, whose player hook advances
// the song one tick at a time, 50 times a second.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "morvell/amiga/ahi_device.h"

constexpr int MOD_SAMPLES = 31;
constexpr int MOD_CHANNELS = 4;
constexpr int MOD_ROWS = 64;
constexpr int MOD_ORDERS = 128;
constexpr int MOD_HEADER_BYTES = 1084;        // title, samples, song length, orders, tag
constexpr int MOD_PATTERN_BYTES = MOD_ROWS * MOD_CHANNELS * 4;
constexpr uint32_t MOD_SONG_END_SIGNAL = 16;  // sent to the starting task at the end

struct modSample_t {
  char name[22];
  uint32_t length;  // bytes
  uint8_t finetune;  // 0-15
  uint8_t volume;    // 0-64
  uint32_t loopStart;   // bytes, within the sample
  uint32_t loopLength;  // bytes, within the sample
  std::vector<int8_t> data;
};

struct modNote_t {
  uint8_t sample;  // 1-31, 0 none
  int16_t period;
  uint8_t effect;
  uint8_t param;
  uint8_t standard;  // the period is one of the 36 standard periods
  uint8_t index;     // its column in the period table
};

struct modChannel_t {
  uint8_t sample;  // index 0-30
  uint8_t volume;
  uint32_t sampleOffset;
  uint8_t portamentoSpeed, vibratoSpeed, vibratoDepth, tremoloSpeed, tremoloDepth;
  uint16_t stored;  // the parameter of effects 8 and E8
  int16_t period;
  uint8_t waveform;  // vibrato in the low nibble, tremolo in the high
  uint8_t vibratoPosition, tremoloPosition;
  int16_t portamentoTarget;
  uint8_t loopRow, loopCount;
};

struct modFile_t {
  char title[20];
  modSample_t samples[MOD_SAMPLES];
  uint8_t songLength;   // 1-128 order positions
  uint16_t patternCount;
  uint8_t order[MOD_ORDERS];
  uint8_t channelCount;
  std::vector<std::vector<modNote_t>> patterns;  // MOD_ROWS × channels cells each
  uint8_t playing;
  modChannel_t channels[MOD_CHANNELS];
  uint8_t speed;
  uint8_t position;
  uint8_t pattern;
  int16_t row;
  uint8_t patternDelay;
  uint32_t fileSize;
};

extern modFile_t modFile;

// Loads a module into `module`. A file that cannot be read as a module is refused:
// its reason and "LoadMOD() failed" go to standard error, the record is left empty
// and false is returned (startModule then ends the program with code 1).
bool LoadMOD(const char* path, modFile_t* module);
// One byte of the file; at its end 0 (after the end-of-file line). A read error ends
// the program with code 1.
uint8_t ReadByte(FILE* file);
void PrintDebug(const modFile_t* module);

// Start and stop; each failure along the way ends the program with code 1 after its
// messages.
void startModule(const char* path);
void stopModule();
void OpenSoundDevice();
void AllocAudio(modFile_t* module);
void FreeAudio(modFile_t* module);
void CloseSoundDevice();
void FreeMemoryEGL(modFile_t* module);

// The row step, the tick step and one call of the player hook. Called with a null
// module or row they end the program with code 1; the hook itself never calls them so.
void UpdateNote(modFile_t* module, const modNote_t* row);
void UpdateEffect(modFile_t* module, const modNote_t* row, uint8_t tick);
void PlayMOD(modFile_t* module);

// The period table, 16 finetune rows of 36 notes.
int16_t modPeriod(int finetune, int index);
