// The voice codec: Opus at 48000 Hz, one channel. Only this file sees the library's
// headers; the rest of the client holds the coder states as opaque records.
#include <opus.h>

#include "client_internal.h"

// Wraps the Opus encoder and decoder in small records that own them. The create calls report the
// library's status through error and return null on failure. Encode, decode and reset need a live
// record, while the destroy calls accept null. A coder carries state from one packet to the next,
// so each voice stream needs its own record.
struct voiceEncoder_t {
  OpusEncoder* opus;
};
struct voiceDecoder_t {
  OpusDecoder* opus;
};

voiceEncoder_t* Voice_CreateEncoder(int32_t* error) {
  int status = OPUS_OK;
  // 2048 is the library's voice application.
  OpusEncoder* opus = opus_encoder_create(VOICE_RATE, 1, OPUS_APPLICATION_VOIP, &status);
  *error = status;
  if (opus == nullptr || status != OPUS_OK) {
    opus_encoder_destroy(opus);
    return nullptr;
  }
  return new voiceEncoder_t{opus};
}

void Voice_DestroyEncoder(voiceEncoder_t* encoder) {
  if (encoder != nullptr) {
    opus_encoder_destroy(encoder->opus);
    delete encoder;
  }
}

void Voice_ResetEncoder(voiceEncoder_t* encoder) { opus_encoder_ctl(encoder->opus, OPUS_RESET_STATE); }

// Returns the packet's size in bytes or a negative Opus error; count must be a legal frame, such
// as 960 samples for 20 ms.
int32_t Voice_Encode(voiceEncoder_t* encoder, const int16_t* samples, int32_t count, uint8_t* out, int32_t room) {
  return opus_encode(encoder->opus, samples, count, out, room);
}

voiceDecoder_t* Voice_CreateDecoder(int32_t* error) {
  int status = OPUS_OK;
  OpusDecoder* opus = opus_decoder_create(VOICE_RATE, 1, &status);
  *error = status;
  if (opus == nullptr || status != OPUS_OK) {
    opus_decoder_destroy(opus);
    return nullptr;
  }
  return new voiceDecoder_t{opus};
}

void Voice_DestroyDecoder(voiceDecoder_t* decoder) {
  if (decoder != nullptr) {
    opus_decoder_destroy(decoder->opus);
    delete decoder;
  }
}

void Voice_ResetDecoder(voiceDecoder_t* decoder) { opus_decoder_ctl(decoder->opus, OPUS_RESET_STATE); }

// Null data makes Opus conceal a lost packet; room must then be the exact length of the gap, a
// multiple of 120 samples.
int32_t Voice_Decode(voiceDecoder_t* decoder, const uint8_t* data, int32_t size, int16_t* out, int32_t room) {
  return opus_decode(decoder->opus, data, data == nullptr ? 0 : size, out, room, 0);
}
