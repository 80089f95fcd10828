// Voice chat: the microphone is read through the sound system in batches of up to
// three 20 ms frames, each batch one Opus packet handed to the next client packet;
// the batches the server forwards from the other players are decoded, one decoder
// per talker so their streams never mix state, and played on the raw streams.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client_internal.h"
#include "client_testing.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/kstring.h"
#include "core/services.h"
#include "sound/sound.h"
#include "vm/vm.h"

namespace {

constexpr int32_t SLOWEST_VOICE_RATE = 25000;
// Raw streams: 1..64 play a talker unpositioned, 65..128 at the talker's entity.
constexpr int32_t DIRECT_STREAM_BASE = 1;
constexpr int32_t POSITIONED_STREAM_BASE = 65;

// State shared by capture, sending, playback and the console command. A size above zero means a
// batch is waiting: CL_RecordVoice makes no new one until CL_WriteVoiceBatch has taken it.
voiceState_t voice;

constexpr voiceAudio_t SOUND_SYSTEM_AUDIO = {
    .captureBegin = S_CaptureBegin,
    .captureAvailable = S_CaptureAvailable,
    .captureRead = S_CaptureRead,
    .captureEnd = S_CaptureEnd,
    .setMasterGain = S_SetMasterGain,
    .queueRawSamples = S_QueueRawSamples,
};
voiceAudio_t audio = SOUND_SYSTEM_AUDIO;

// Callers keep the last count they saw and compare, which also notices a variable set again while
// its value reads the same.
int32_t changeCount(const char* name) {
  const cvar_t* cvar = Cvar_Get(name, "", 0);
  return cvar == nullptr ? 0 : cvar->changeCount;
}

// Goes from 255 to 1 and leaves out 0, the value a talker's record starts with, so the first
// packet heard from a talker counts as a new generation.
uint8_t nextGeneration(uint8_t generation) { return generation == 255 ? 1 : static_cast<uint8_t>(generation + 1); }

// Listeners reset their decoder when the generation changes, so the encoder has to be reset and
// the numbering restarted together with it.
void startNewGeneration() {
  voice.generation = nextGeneration(voice.generation);
  voice.sequence = 0;
  voice.capturePower = 0.0f;
  Voice_ResetEncoder(voice.encoder);
}

bool serverOffersVoice() { return clLink().voipEnabled != 0; }

// A player number as the command takes it: starts with a digit and is 0..63.
int32_t playerNumber(const char* text) {
  // Gives -1 for text that is no number, including an empty or a negative one, and VOICE_TALKERS
  // for a number too large, so the command can tell a usage mistake from a wrong player.
  if (!std::isdigit(static_cast<unsigned char>(text[0]))) {
    return -1;
  }
  const int32_t n = std::atoi(text);
  return n < VOICE_TALKERS ? n : VOICE_TALKERS;
}

void setTarget(int32_t client) {
  if (client >= VOICE_TALKERS) {
    Com_PrintMessage("^3WARNING: VoIP target %d is not a valid client number\n", client);
    return;
  }
  // One bit per player, eight to a byte: player 10 is bit 2 of byte 1. Negative numbers are not
  // tested here, so callers must filter them out.
  voice.targets[client >> 3] = static_cast<uint8_t>(voice.targets[client >> 3] | (1 << (client & 7)));
}

int32_t askGameModule(int32_t call) {
  vm_t* vm = CL_CGameModule();
  // Without a client-game module the answer is -1, which the target parser takes as no player.
  return vm == nullptr ? -1 : VM_Call(vm, call);
}

// Reads n samples, boosted by cl_voipCaptureMult, encodes them as one packet and
// leaves it as the waiting batch unless voice-activity detection calls it silence.
void encodeBatch(int32_t samples) {
  // The caller must ask for no more than VOICE_BATCH_SAMPLES, and for whole frames, since the
  // frame count below is a division.
  int16_t buffer[VOICE_BATCH_SAMPLES];
  audio.captureRead(samples, buffer);
  const float mult = Cvar_ReadFloat("cl_voipCaptureMult");
  float sum = 0.0f;
  for (int32_t i = 0; i < samples; i++) {
    const float s = buffer[i];
    // Power is summed before boosting, so changing cl_voipCaptureMult does not move the point at
    // which voice-activity detection opens.
    sum += s * s;
    int32_t boosted = static_cast<int32_t>(s * mult);
    // Boosting past the 16-bit range would wrap a loud sample into its opposite.
    boosted = boosted > 32767 ? 32767 : (boosted < -32768 ? -32768 : boosted);
    buffer[i] = static_cast<int16_t>(boosted);
  }
  const int32_t bytes = Voice_Encode(voice.encoder, buffer, samples, voice.data, VOICE_BATCH_BYTES);
  if (bytes < 0) {
    Com_PrintDevMessage("VoIP: Error encoding %d samples\n", samples);
  }
  // Mean square as a percentage of full scale, the divisor being 32768 squared. A steady level of
  // 16384 is half of full scale and gives 25.
  voice.capturePower = sum / (static_cast<float>(samples) * 1073741824.0f) * 100.0f;
  if (Cvar_ReadInteger("cl_voipUseVAD") != 0 && voice.capturePower < Cvar_ReadFloat("cl_voipVADThreshold")) {
    // Silence ends the generation. The next speech then starts at sequence 0 with a fresh decoder,
    // and listeners don't take the pause for lost frames.
    startNewGeneration();
    voice.size = 0;
    voice.frames = 0;
    return;
  }
  voice.size = bytes < 0 ? 0 : bytes;
  voice.frames = bytes < 0 ? 0 : samples / VOICE_FRAME_SAMPLES;
  if (voice.size > 0) {
    Com_PrintDevMessage("VoIP: Send %d frames, %d bytes, %f power\n", voice.frames, voice.size, voice.capturePower);
  }
}

// The game's sound is turned down while the microphone is open, and finishCapture sets it back to
// 1. Targets are read again at each start, so "attacker" and "crosshair" mean the players at that
// moment.
void startCapture() {
  float gain = Cvar_ReadFloat("cl_voipGainDuringCapture");
  gain = gain < 0.0f ? 0.0f : (gain > 1.0f ? 1.0f : gain);
  audio.setMasterGain(gain);
  audio.captureBegin();
  voice.capturing = 1;
  startNewGeneration();
  CL_ParseVoipTargets();
}

// Sends the end of the speech before the device is stopped. Only whole frames can be encoded, so
// with two and a half frames available two are sent and the rest is dropped. No batch may be
// waiting here, as it would be overwritten.
void finishCapture() {
  const int32_t available = audio.captureAvailable();
  if (available >= VOICE_FRAME_SAMPLES) {
    const int32_t room = available < VOICE_BATCH_SAMPLES ? available : VOICE_BATCH_SAMPLES;
    encodeBatch(room - room % VOICE_FRAME_SAMPLES);
  }
  audio.captureEnd();
  audio.setMasterGain(1.0f);
  voice.capturing = 0;
  voice.capturePower = 0.0f;
}

// Returns true so that a check can print its reason and refuse in one statement.
bool refused(const char* reason) {
  Com_PrintMessage("VoIP: command ignored: %s\n", reason);
  return true;
}

// The first reason that applies is the one printed. Playing a demo lifts the single-player test,
// but the other tests still hold.
bool commandRefused() {
  const clientLink_t& link = clLink();
  if (link.state != CONN_ACTIVE) {
    return refused("Not connected to a server");
  }
  if (!voice.codecsReady) {
    return refused("Voip codec not initialized");
  }
  if (!serverOffersVoice()) {
    return refused("Server doesn't support VoIP");
  }
  if (!link.demoPlaying &&
      (Cvar_ReadInteger("g_gametype") == 2 || Cvar_ReadInteger("ui_singlePlayerActive") != 0)) {
    return refused("running in single-player mode");
  }
  return false;
}

}  // namespace

voiceState_t& clVoice() { return voice; }

// Calling it again once the codecs are ready changes nothing. A failure leaves codecsReady at
// zero, which keeps recording, playback and the console command off.
void CL_VoiceSetup() {
  if (voice.codecsReady) {
    return;
  }
  int32_t error = 0;
  voice.encoder = Voice_CreateEncoder(&error);
  if (voice.encoder == nullptr) {
    Com_PrintDevMessage("VoIP: Error opus_encoder_create %d\n", error);
    return;
  }
  for (int32_t i = 0; i < VOICE_TALKERS; i++) {
    voice.decoders[i] = Voice_CreateDecoder(&error);
    if (voice.decoders[i] == nullptr) {
      Com_PrintDevMessage("VoIP: Error opus_decoder_create(%d) %d\n", i, error);
      // Half a set would leave voice on with talkers nobody can hear.
      CL_VoiceShutdown();
      return;
    }
    // No player ignored, normal gain, and a last generation of 0, which senders skip.
    voice.senders[i] = voiceSender_t{0, 1.0f, 0, 0};
  }
  voice.muteAll = 0;
  // Only a change of voice-activity detection during the connection turns sending
  // on or off, not its registration.
  voice.vadSeen = changeCount("cl_voipUseVAD");
  voice.codecsReady = 1;
  Cmd_AddCommand("voip", CL_VoipCommand_f);
  Cvar_AssignString("cl_voipSendTarget", "spatial");
  // Everyone is a target until the first capture parses cl_voipSendTarget.
  std::memset(voice.targets, 0xFF, sizeof(voice.targets));
}

// Also cleans up after a setup that failed halfway, so the device and the command are released
// only if they were in use. Clearing the whole record afterwards leaves no pointer to a destroyed
// codec.
void CL_VoiceShutdown() {
  if (voice.capturing) {
    audio.captureEnd();
    audio.setMasterGain(1.0f);
  }
  if (voice.codecsReady) {
    Cmd_DropCommand("voip");
  }
  Voice_DestroyEncoder(voice.encoder);
  for (voiceDecoder_t* decoder : voice.decoders) {
    Voice_DestroyDecoder(decoder);
  }
  // The generation lives on so a reconnect never reuses the last one.
  const uint8_t generation = voice.generation;
  std::memset(&voice, 0, sizeof(voice));
  voice.generation = generation;
  // No change count starts below zero, so the next CL_RecordVoice checks cl_voip and the rate
  // again.
  voice.voipSeen = -1;
  voice.rateSeen = -1;
}

void CL_VoipCommand_f() {
  if (commandRefused()) {
    return;
  }
  const char* sub = Cmd_ArgAt(1);
  if (std::strcmp(sub, "ignore") == 0 || std::strcmp(sub, "unignore") == 0) {
    const int32_t n = playerNumber(Cmd_ArgAt(2));
    if (n < 0 || n >= VOICE_TALKERS) {
      Com_PrintMessage("VoIP: invalid player ID#\n");
      return;
    }
    const bool ignore = sub[0] == 'i';
    // Takes effect here at once, since CL_ReadVoipPacket drops the player's packets; the server is
    // told as well.
    voice.senders[n].ignored = ignore ? 1 : 0;
    CL_QueueReliableCommand(K_FormatTemp("voip %s %d", sub, n), 0);
    Com_PrintMessage("VoIP: %s ignoring player #%d\n", ignore ? "Now" : "No longer", n);
  } else if (std::strcmp(sub, "gain") == 0) {
    const char* who = Cmd_ArgAt(2);
    // The count includes the command's own name: "voip gain 5 0.5" has four arguments and sets the
    // gain, while "voip gain 5" prints it.
    if (Cmd_ArgCount() > 3) {
      float value = static_cast<float>(std::atof(Cmd_ArgAt(3)));
      // A negative gain becomes 0, and CL_ReadVoipPacket drops the packets of a player with gain 0
      // before decoding.
      value = value < 0.0f ? 0.0f : value;
      const int32_t n = playerNumber(who);
      if (n >= 0 && n < VOICE_TALKERS) {
        voice.senders[n].gain = value;
        Com_PrintMessage("VoIP: player #%d gain now set to %f\n", n, value);
      }
      return;
    }
    const int32_t n = playerNumber(who);
    if (n < 0) {
      Com_PrintMessage("usage: voip gain <playerID#> [value]\n");
    } else if (n >= VOICE_TALKERS) {
      Com_PrintMessage("VoIP: invalid player ID#\n");
    } else {
      Com_PrintMessage("VoIP: current gain for player #%d is %f\n", n, voice.senders[n].gain);
    }
  } else if (std::strcmp(sub, "muteall") == 0) {
    Com_PrintMessage("VoIP: muting incoming voice\n");
    CL_QueueReliableCommand("voip muteall", 0);
    voice.muteAll = 1;
  } else if (std::strcmp(sub, "unmuteall") == 0) {
    Com_PrintMessage("VoIP: unmuting incoming voice\n");
    CL_QueueReliableCommand("voip unmuteall", 0);
    voice.muteAll = 0;
  } else {
    Com_PrintMessage(
        "usage: voip [un]ignore <playerID#>\n       voip [un]muteall\n       voip gain <playerID#> [value]\n");
  }
}

// Rebuilds the target bits and flags from a list separated by spaces or commas. "spatial,3 10"
// sets the spatial flag, bit 3 of byte 0 and bit 2 of byte 1; an empty list leaves no target.
void CL_ParseVoipTargets() {
  std::memset(voice.targets, 0, sizeof(voice.targets));
  voice.flags = 0;
  const char* p = Cvar_ReadString("cl_voipSendTarget");
  while (*p != 0) {
    while (*p == ' ' || *p == ',') {
      p++;
    }
    if (*p == 0) {
      break;
    }
    if (std::isdigit(static_cast<unsigned char>(*p))) {
      char* end = nullptr;
      const long n = std::strtol(p, &end, 10);
      if (n >= VOICE_TALKERS) {
        Com_PrintMessage("^3WARNING: VoIP target %ld is not a valid client number\n", n);
      } else {
        setTarget(static_cast<int32_t>(n));
      }
      p = end;
      continue;
    }
    // Ends the parsing: the rest of the list is not read, but a "spatial" that came before keeps
    // its flag.
    if (K_CompareNoCaseN(p, "all", 3) == 0) {
      std::memset(voice.targets, 0xFF, sizeof(voice.targets));
      return;
    }
    int32_t asked = -2;
    if (std::strncmp(p, "spatial", 7) == 0) {
      voice.flags = static_cast<uint8_t>(voice.flags | VOICE_FLAG_SPATIAL);
      p += 7;
      continue;
    }
    if (std::strncmp(p, "attacker", 8) == 0) {
      asked = askGameModule(CGMOD_LAST_ATTACKER);
      p += 8;
    } else if (std::strncmp(p, "crosshair", 9) == 0) {
      asked = askGameModule(CGMOD_CROSSHAIR_PLAYER);
      p += 9;
    } else {
      // An unknown word is skipped up to the next separator without a message; the loop would not
      // end if p stayed where it is.
      while (*p != 0 && *p != ' ' && *p != ',') {
        p++;
      }
      continue;
    }
    if (asked >= 0) {
      setTarget(asked);
    }
  }
}

void CL_RecordVoice() {
  if (Cvar_ReadInteger("cl_useMumble") != 0) {
    return;
  }
  const int32_t voipCount = changeCount("cl_voip");
  const int32_t rateCount = changeCount("rate");
  // The rate is tested only when one of the two variables changes, so the warning is not repeated
  // on each call.
  if (voipCount != voice.voipSeen || rateCount != voice.rateSeen) {
    if (Cvar_ReadInteger("cl_voip") != 0 && Cvar_ReadInteger("rate") < SLOWEST_VOICE_RATE) {
      Com_PrintMessage("^3Your network rate is too slow for VoIP.\n");
      Com_PrintMessage("Set 'Data Rate' to 'LAN/Cable/xDSL' in 'Setup/System/Network'.\n");
      Com_PrintMessage("Until then, VoIP is disabled.\n");
      Cvar_AssignString("cl_voip", "0");
    }
    Cvar_AssignString("cl_voipProtocol", Cvar_ReadInteger("cl_voip") != 0 ? "opus" : "");
    // Counts are read again because the assignment above may have changed cl_voip itself, and that
    // must not look like a new change next time.
    voice.voipSeen = changeCount("cl_voip");
    voice.rateSeen = changeCount("rate");
  }
  // A waiting batch still needs its data, sequence and generation, so nothing below may run until
  // it has been taken.
  if (!voice.codecsReady || voice.size > 0) {
    return;
  }
  const int32_t vadCount = changeCount("cl_voipUseVAD");
  const bool vad = Cvar_ReadInteger("cl_voipUseVAD") != 0;
  // Switching voice-activity detection on or off does the same to sending. While it stays on,
  // sending is kept on too, and the power test in encodeBatch decides what goes out.
  if (vadCount != voice.vadSeen) {
    Cvar_AssignString("cl_voipSend", vad ? "1" : "0");
    voice.vadSeen = vadCount;
  } else if (vad && Cvar_ReadInteger("cl_voipSend") == 0) {
    Cvar_AssignString("cl_voipSend", "1");
  }
  const int32_t sendCount = changeCount("cl_voipSend");
  if (sendCount != voice.sendSeen) {
    voice.sendSeen = sendCount;
    const clientLink_t& link = clLink();
    const bool on = Cvar_ReadInteger("cl_voipSend") != 0;
    if (on && (link.state != CONN_ACTIVE || !serverOffersVoice() || link.demoPlaying ||
               Cvar_ReadInteger("cl_voip") == 0 || Cvar_ReadFloat("cl_voipCaptureMult") == 0.0f)) {
      Cvar_AssignString("cl_voipSend", "0");
      // Takes note of the reset just made, so that it is not handled as a change on the next call.
      voice.sendSeen = changeCount("cl_voipSend");
      return;
    }
    if (on && !voice.capturing) {
      startCapture();
    } else if (!on && voice.capturing) {
      finishCapture();
      return;
    }
  }
  // During capture only full batches are encoded; a shorter one comes only from finishCapture.
  if (!voice.capturing || audio.captureAvailable() < VOICE_BATCH_SAMPLES) {
    return;
  }
  encodeBatch(VOICE_BATCH_SAMPLES);
}

// The fields must be read in this order, and the payload consumed even when the packet is then
// dropped, or the rest of the message would be read from the wrong place.
void CL_ReadVoipPacket(msg_t* msg, int32_t ignore) {
  const int32_t sender = MSG_ReadInt16(msg);
  const int32_t generation = MSG_ReadUint8(msg);
  const int32_t sequence = MSG_ReadInt32(msg);
  const int32_t frames = MSG_ReadUint8(msg);
  const int32_t size = MSG_ReadInt16(msg);
  const int32_t flags = MSG_ReadBitField(msg, 2);
  Com_PrintDevMessage("VoIP: %d-byte packet from client %d\n", size, sender);
  if (sender < 0 || generation < 0 || sequence < 0 || frames < 0 || size < 0) {
    return;
  }
  uint8_t data[VOICE_PACKET_BYTES];
  // A payload too large for the buffer is read away in pieces and dropped. The loop also stops
  // once reading has passed the end of the message.
  if (size > VOICE_PACKET_BYTES) {
    for (int32_t left = size; left > 0 && msg->readOffset <= msg->size;) {
      const int32_t piece = left < VOICE_PACKET_BYTES ? left : VOICE_PACKET_BYTES;
      MSG_ReadBytes(msg, data, piece);
      left -= piece;
    }
    return;
  }
  MSG_ReadBytes(msg, data, size);
  const clientLink_t& link = clLink();
  // Our own voice is played only from a demo, where CL_WriteVoiceBatch put it. Testing the
  // sender's range here keeps the array lookups below in bounds, and the last test drops a payload
  // cut short.
  if (ignore || !voice.codecsReady || sender >= VOICE_TALKERS || Cvar_ReadInteger("cl_voip") == 0 ||
      (sender == link.clientNum && !link.demoPlaying) || voice.muteAll || msg->readOffset > msg->size) {
    return;
  }
  voiceSender_t& talker = voice.senders[sender];
  if (talker.ignored || talker.gain == 0.0f) {
    return;
  }
  Com_PrintDevMessage("VoIP: packet accepted!\n");
  voiceDecoder_t* decoder = voice.decoders[sender];
  int16_t decoded[VOICE_DECODE_SAMPLES];
  int32_t samples = 0;
  if (generation != talker.lastGeneration) {
    Com_PrintDevMessage("VoIP: new generation %d!\n", generation);
    Voice_ResetDecoder(decoder);
    talker.lastGeneration = generation;
  } else {
    // Sequence numbers count frames, not packets. After a packet at 6 with 3 frames the next
    // should be 9; if 12 arrives, three frames are filled in. Four or more missing, or a step
    // backwards, reset the decoder with no filling.
    const int32_t gap = sequence - talker.nextSequence;
    if (gap < 0) {
      Com_PrintDevMessage("VoIP: misordered sequence! %d < %d!\n", sequence, talker.nextSequence);
      Voice_ResetDecoder(decoder);
    } else if (gap >= 4) {
      Com_PrintDevMessage("VoIP: Dropped way too many (%d) frames from client #%d\n", gap, sender);
      Voice_ResetDecoder(decoder);
    } else if (gap > 0) {
      Com_PrintDevMessage("VoIP: Dropped %d frames from client #%d\n", gap, sender);
      // Each lost frame is 20 ms of the talker's stream.
      for (int32_t i = 0; i < gap; i++) {
        // With no data to decode, Opus makes up a frame from what it heard before.
        const int32_t made = Voice_Decode(decoder, nullptr, 0, decoded + samples, VOICE_FRAME_SAMPLES);
        if (made < 0) {
          Com_PrintDevMessage("VoIP: Error decoding frame %d from client #%d\n", i, sender);
          continue;
        }
        samples += made;
      }
    }
  }
  // Decodes behind the filled-in frames and into what room they leave. If it fails, those frames
  // are still played and the sequence still moves on.
  int32_t made = Voice_Decode(decoder, data, size, decoded + samples, VOICE_DECODE_SAMPLES - samples);
  if (made < 0) {
    Com_PrintDevMessage("VoIP: Error decoding voip data from client #%d\n", sender);
    made = 0;
  }
  samples += made;
  Com_PrintDevMessage("VoIP: playback %d bytes, %d samples, %d frames\n", size, samples, frames);
  if (samples > 0) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(decoded);
    // Both flags may be set, and then the sound is queued twice: player 5 uses stream 6 with the
    // gain chosen for that player, and stream 70 at full volume from the player's entity.
    if ((flags & VOICE_PLAY_DIRECT) != 0) {
      audio.queueRawSamples(sender + DIRECT_STREAM_BASE, samples, VOICE_RATE, 2, 1, bytes, talker.gain, -1);
    }
    if ((flags & VOICE_PLAY_POSITIONED) != 0) {
      audio.queueRawSamples(sender + POSITIONED_STREAM_BASE, samples, VOICE_RATE, 2, 1, bytes, 1.0f, sender);
    }
  }
  talker.nextSequence = sequence + frames;
}

void CL_WriteVoiceBatch(msg_t* msg) {
  if (voice.size <= 0) {
    return;
  }
  // If this test fails nothing is written and the sequence stays, yet the batch is still discarded
  // below, so old speech does not hold up new.
  if ((voice.flags & VOICE_FLAG_SPATIAL) != 0 || Com_TestBitInArray(voice.targets, sizeof(voice.targets), -1) != 0) {
    MSG_WriteUint8(msg, clo_voipOpus);
    MSG_WriteUint8(msg, voice.generation);
    MSG_WriteInt32(msg, voice.sequence);
    MSG_WriteUint8(msg, voice.frames);
    MSG_WriteBytes(msg, voice.targets, sizeof(voice.targets));
    MSG_WriteUint8(msg, voice.flags);
    MSG_WriteInt16(msg, voice.size);
    MSG_WriteBytes(msg, voice.data, voice.size);
    const clientLink_t& link = clLink();
    if (link.demoRecording && !link.demoWaiting) {
      // The recorder hears itself on playback: its batch goes in as a server message.
      uint8_t buffer[VOICE_BATCH_BYTES + 64];
      msg_t demo;
      MSG_InitBuffer(&demo, buffer, sizeof(buffer));
      MSG_SelectBitstream(&demo);
      // The fields after the message code follow the order CL_ReadVoipPacket reads: sender first,
      // and the size before the flags, unlike the packet for the server.
      MSG_WriteInt32(&demo, link.reliableAcknowledge);
      MSG_WriteUint8(&demo, svc_voipOpus);
      MSG_WriteInt16(&demo, link.clientNum);
      MSG_WriteUint8(&demo, voice.generation);
      MSG_WriteInt32(&demo, voice.sequence);
      MSG_WriteUint8(&demo, voice.frames);
      MSG_WriteInt16(&demo, voice.size);
      // The reader takes exactly two bits here, so the flags are cut to match.
      MSG_WriteBits(&demo, voice.flags & 3, 2);
      MSG_WriteBytes(&demo, voice.data, voice.size);
      MSG_WriteUint8(&demo, svc_EOF);
      CL_AppendDemoMessage(&demo, 0);
    }
    // Moves on by frames, as listeners count them, and only after the demo copy has used the same
    // number.
    voice.sequence += voice.frames;
  }
  // Emptying the slot is what lets CL_RecordVoice encode the next batch.
  voice.size = 0;
  voice.frames = 0;
}

void CL_SetVoiceAudioForTests(const voiceAudio_t* table) { audio = table == nullptr ? SOUND_SYSTEM_AUDIO : *table; }
