// soundgen: tones, WAV writing, and Ogg Vorbis and Ogg Opus encoding into memory.
// May call libvorbisenc, libogg and libopusenc.
#include "soundgen/soundgen.h"

#include <ogg/ogg.h>
#include <opusenc.h>
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <stdexcept>

namespace {

// Writes the low bytes of value, least significant first, whatever the host's byte order; higher
// bytes are dropped. 22050 (0x5622) in 4 bytes becomes 22 56 00 00.
void putLittle(std::string* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; i++) {
    out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  }
}

// Without flush, libogg hands over a page only once it has gathered enough data, so the loop may
// append nothing. With flush it also gives up the partly filled last page. Header and body point
// into the stream's own buffers, so both are copied before the next call.
void appendPages(ogg_stream_state* stream, std::string* out, bool flush) {
  ogg_page page;
  while (flush ? ogg_stream_flush(stream, &page) : ogg_stream_pageout(stream, &page)) {
    out->append(reinterpret_cast<const char*>(page.header), static_cast<size_t>(page.header_len));
    out->append(reinterpret_cast<const char*>(page.body), static_cast<size_t>(page.body_len));
  }
}

// Returning 0 tells libopusenc that the write succeeded. The user pointer is the output string of
// Soundgen_Opus.
int writeToString(void* user, const unsigned char* bytes, opus_int32 length) {
  static_cast<std::string*>(user)->append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
  return 0;
}

// There is nothing to close: the string belongs to the caller and outlives the encoder.
int closeNothing(void*) { return 0; }

}  // namespace

std::vector<int16_t> Soundgen_Tone(int32_t frames, int32_t rate, int32_t channels, float frequency,
                                   float amplitude) {
  std::vector<int16_t> samples(static_cast<size_t>(frames) * static_cast<size_t>(channels));
  // Phase advance per frame for channel 0. Multiplying it by the frame number, instead of summing
  // it, keeps rounding errors from building up over a long tone.
  const double step = 2.0 * M_PI * frequency / rate;
  for (int32_t i = 0; i < frames; i++) {
    for (int32_t c = 0; c < channels; c++) {
      // Amplitude has to stay within -1 to 1 for the result to fit 16 bits. Frame 0 is zero in
      // each channel.
      samples[static_cast<size_t>(i) * channels + c] =
          static_cast<int16_t>(std::lround(32767.0 * amplitude * std::sin(step * (c + 1) * i)));
    }
  }
  return samples;
}

std::string Soundgen_Pcm16(const std::vector<int16_t>& samples) {
  std::string bytes;
  bytes.reserve(samples.size() * 2);
  for (const int16_t s : samples) {
    // The cast keeps the two's complement bits: -2 becomes 0xFFFE and is written FE FF.
    putLittle(&bytes, static_cast<uint16_t>(s), 2);
  }
  return bytes;
}

std::string Soundgen_Wav(const soundgenWav_t& header, const std::string& data) {
  std::string chunks;
  if (header.listBeforeFormat) {
    chunks += "LIST";
    // The length counts the five bytes of "INFOx" but not the pad byte, as RIFF requires; a reader
    // has to skip 6 bytes to reach "fmt ".
    putLittle(&chunks, 5, 4);
    chunks += "INFOx";
    chunks.push_back('\0');  // the pad byte of an odd length
  }
  chunks += "fmt ";
  putLittle(&chunks, static_cast<uint32_t>(header.formatLength), 4);
  // Bytes per frame: 2 channels of 16 bits give 4, and at 22050 Hz the byte rate below is 88200.
  const int32_t blockAlign = header.channels * (header.bits / 8);
  putLittle(&chunks, 1, 2);  // PCM
  putLittle(&chunks, static_cast<uint16_t>(header.channels), 2);
  putLittle(&chunks, static_cast<uint32_t>(header.rate), 4);
  putLittle(&chunks, static_cast<uint32_t>(header.rate * blockAlign), 4);
  putLittle(&chunks, static_cast<uint16_t>(blockAlign), 2);
  putLittle(&chunks, static_cast<uint16_t>(header.bits), 2);
  // A length below 16 changes only the length field, since the 16 bytes of fields above are
  // written regardless.
  if (header.formatLength > 16) {
    chunks.append(static_cast<size_t>(header.formatLength - 16), '\0');
  }
  chunks += "data";
  // Only the data chunk's length field takes the claimed value. The RIFF size below counts the
  // real bytes: a default header with 128 data bytes gives 4 + 32 + 128 = 164, in a file of 172
  // bytes.
  const uint64_t claimed = header.claimedDataLength < 0 ? data.size() : static_cast<uint64_t>(header.claimedDataLength);
  putLittle(&chunks, claimed, 4);
  std::string file = "RIFF";
  putLittle(&file, 4 + chunks.size() + data.size(), 4);
  file += "WAVE";
  return file + chunks + data;
}

std::string Soundgen_Vorbis(const std::vector<int16_t>& samples, int32_t rate, int32_t channels, float quality,
                            int32_t serial) {
  vorbis_info info;
  vorbis_info_init(&info);
  // These are C structs without destructors, so info has to be cleared by hand before throwing.
  if (vorbis_encode_init_vbr(&info, channels, rate, quality) != 0) {
    vorbis_info_clear(&info);
    throw std::runtime_error("vorbis_encode_init_vbr refused the format");
  }
  vorbis_comment comment;
  vorbis_comment_init(&comment);
  vorbis_dsp_state dsp;
  vorbis_analysis_init(&dsp, &info);
  vorbis_block block;
  vorbis_block_init(&dsp, &block);
  ogg_stream_state stream;
  ogg_stream_init(&stream, serial);

  std::string out;
  ogg_packet identification, comments, codebooks;
  vorbis_analysis_headerout(&dsp, &comment, &identification, &comments, &codebooks);
  ogg_stream_packetin(&stream, &identification);
  ogg_stream_packetin(&stream, &comments);
  ogg_stream_packetin(&stream, &codebooks);
  // Flushing here ends the page after the three header packets, because Vorbis requires audio to
  // begin on a fresh page.
  appendPages(&stream, &out, true);

  // Samples that don't fill a last frame are dropped: 7 samples in 2 channels make 3 frames.
  const size_t frames = samples.size() / static_cast<size_t>(channels);
  size_t done = 0;
  bool ended = false;
  while (!ended) {
    // 2500 frames go in as 1024, 1024 and 452; the next pass finds 0 left.
    const size_t chunk = frames - done < 1024 ? frames - done : 1024;
    if (chunk == 0) {
      // Writing zero frames tells libvorbis that the input is over, which makes it mark the last
      // packet with e_o_s. The outer loop ends on that mark, not on running out of samples.
      vorbis_analysis_wrote(&dsp, 0);
    } else {
      float** buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(chunk));
      for (size_t i = 0; i < chunk; i++) {
        for (int32_t c = 0; c < channels; c++) {
          // Maps -32768 to -1.0 and 32767 to just under 1.0, in one separate array per channel as
          // libvorbis expects.
          buffer[c][i] = samples[(done + i) * channels + c] / 32768.0f;
        }
      }
      vorbis_analysis_wrote(&dsp, static_cast<int>(chunk));
      done += chunk;
    }
    while (vorbis_analysis_blockout(&dsp, &block) == 1) {
      vorbis_analysis(&block, nullptr);
      vorbis_bitrate_addblock(&block);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
        ogg_stream_packetin(&stream, &packet);
        appendPages(&stream, &out, false);
        ended = ended || packet.e_o_s;
      }
    }
  }
  appendPages(&stream, &out, true);
  ogg_stream_clear(&stream);
  vorbis_block_clear(&block);
  vorbis_dsp_clear(&dsp);
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  return out;
}

std::string Soundgen_Opus(const std::vector<int16_t>& samples, int32_t rate, int32_t channels, int32_t bitrate,
                          int32_t serial) {
  std::string out;
  OggOpusComments* comments = ope_comments_create();
  const OpusEncCallbacks callbacks = {writeToString, closeNothing};
  int error = 0;
  OggOpusEnc* encoder =
      ope_encoder_create_callbacks(&callbacks, &out, comments, rate, channels, channels > 2 ? 1 : 0, &error);
  if (!encoder) {
    ope_comments_destroy(comments);
    throw std::runtime_error("ope_encoder_create_callbacks failed");
  }
  // Set before the first write, so that the pages carry this serial from the start.
  ope_encoder_ctl(encoder, OPE_SET_SERIALNO(serial));
  ope_encoder_ctl(encoder, OPUS_SET_BITRATE(bitrate));
  ope_encoder_write(encoder, samples.data(), static_cast<int>(samples.size() / static_cast<size_t>(channels)));
  // Pushes the audio still held in the encoder through writeToString; destroying the encoder
  // without it would lose the end of the file.
  ope_encoder_drain(encoder);
  ope_encoder_destroy(encoder);
  ope_comments_destroy(comments);
  return out;
}
