// The sound codec layer: the codec list (WAV, Ogg Vorbis, Ogg Opus), whole-file loads
// into temporary hunk memory and streams read piece by piece, with the fallback to the
// other codecs' extensions when a file is missing or refused. Both back ends call it.
// Implemented in code/sound (codecs.cpp, wav_codec.cpp, vorbis_codec.cpp,
// opus_codec.cpp); may call the file system, the core, vorbisfile and opusfile.
#pragma once

#include <cstdint>

#include "files/files.h"

// ---- Decoded sound ----

// Samples are signed 16-bit in host order, or unsigned 8-bit (WAV only), interleaved
// by channel. Every codec hands out rate 1..192000, width 1 or 2 and channels 1 or 2.
struct soundInfo_t {
  int32_t rate;        // frames per second
  int32_t width;       // bytes per sample
  int32_t channels;
  int32_t samples;     // frames
  int32_t size;        // bytes of sample data
  int32_t dataOffset;  // always 0
};

struct soundStream_t;

// One codec of the list.
struct soundCodec_t {
  const char* extension;  // without the dot
  // The whole file decoded into temporary hunk memory (Hunk_FreeTempMemory), or null.
  void* (*load)(const char* name, soundInfo_t* info);
  soundStream_t* (*open)(const char* name);
  // Bytes delivered into buffer, at most `bytes`; 0 at the end.
  int32_t (*read)(soundStream_t* stream, int32_t bytes, void* buffer);
  void (*close)(soundStream_t* stream);
  soundCodec_t* next;
};

// An open stream: zeroed zone memory, freed at close. Its file handle is its own.
struct soundStream_t {
  soundCodec_t* codec;
  fsHandle_t file;
  soundInfo_t info;
  int32_t length;    // the file's length in bytes
  int32_t position;  // WAV: sample bytes delivered; Ogg: the decoder's file position
  void* codecState;  // the decoder's state (Ogg), null for WAV
};

// ---- The codec list ----

// Links WAV -> Ogg Vorbis -> Ogg Opus, WAV at the head. Called again it starts afresh.
void S_RegisterCodecs();
// Empties the list; loads and opens then fail. Open streams stay readable.
void S_ReleaseCodecs();

// ---- Whole files and streams, with the extension fallback ----

// Decodes name (at most 63 characters) into temporary hunk memory that the caller
// frees with Hunk_FreeTempMemory, filling info. A missing or refused file is tried
// with the other codecs' extensions; when none works prints
// "^3WARNING: Failed to load sound %s!" and returns null.
void* S_LoadSoundFile(const char* name, soundInfo_t* info);
// Opens name as a stream, with the same fallback; null (and the warning with "open")
// when none works.
soundStream_t* S_StreamOpen(const char* name);
// Bytes read into buffer through the stream's codec (0 at the end or for null).
int32_t S_StreamRead(soundStream_t* stream, int32_t bytes, void* buffer);
// Closes the stream through its codec; null does nothing.
void S_StreamClose(soundStream_t* stream);

// ---- Shared by the codecs ----

// Opens name for reading as a file of its own and wraps it in a zeroed stream record
// for codec; null (developer message "Can't read sound file %s") when it is missing.
soundStream_t* S_OpenSoundFileStream(const char* name, soundCodec_t* codec);
// Closes the stream's file and frees the record.
void S_CloseSoundFileStream(soundStream_t* stream);
