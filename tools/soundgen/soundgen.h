// soundgen: sound files made by code for the sound tests, benchmarks and fuzz seeds:
// tones, WAV files with any header (chunk order, format length, claimed sizes), and
// Ogg Vorbis and Ogg Opus files encoded with libvorbisenc and libopusenc.
// May call libvorbisenc, libogg and libopusenc.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Interleaved 16-bit frames: channel c is a sine of frequency × (c + 1) Hz.
std::vector<int16_t> Soundgen_Tone(int32_t frames, int32_t rate, int32_t channels, float frequency,
                                   float amplitude = 0.5f);
// The samples as little-endian bytes.
std::string Soundgen_Pcm16(const std::vector<int16_t>& samples);

// A WAV header's fields; each may be set to what no valid file holds.
struct soundgenWav_t {
  int32_t channels = 1;
  int32_t rate = 22050;
  int32_t bits = 16;
  int32_t formatLength = 16;        // 18 and more append zero bytes to the format chunk
  bool listBeforeFormat = false;    // a "LIST" chunk of odd length before "fmt "
  int64_t claimedDataLength = -1;   // the data chunk's length field; -1: the real one
};
// RIFF header, the chunks, then data (as given, not padded).
std::string Soundgen_Wav(const soundgenWav_t& header, const std::string& data);

// Ogg Vorbis of interleaved 16-bit frames; serial numbers the logical stream, so that
// two files joined make a chained file of two streams.
std::string Soundgen_Vorbis(const std::vector<int16_t>& samples, int32_t rate, int32_t channels, float quality,
                            int32_t serial);
// Ogg Opus of interleaved 16-bit frames (more than 2 channels: a multi-stream file).
std::string Soundgen_Opus(const std::vector<int16_t>& samples, int32_t rate, int32_t channels, int32_t bitrate,
                          int32_t serial);
