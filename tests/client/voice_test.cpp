// Voice chat: the Opus coder round trip, the target list, the batch as the client
// packet carries it, capture from a generated tone at the capture seam, the voice
// messages a server forwards decoded per talker with their mute rules, and the
// "voip" command.
#include <cmath>
#include <string>
#include <vector>

#include "client_fixture.h"
#include "client_testing.h"
#include "core/services.h"

namespace {

using namespace cltest;

// The tone the capture seam hands out, and what playback was given.
struct FakeAudio {
  // Samples not yet captured, oldest first; a test fills this and captureRead takes from the
  // front.
  std::vector<int16_t> waiting;
  // Begin and end are counted rather than flagged, so a second opening of the device would show
  // up.
  int32_t begun = 0;
  int32_t ended = 0;
  float gain = 1.0f;
  struct Queued {
    int32_t stream;
    int32_t samples;
    float volume;
    int32_t entity;
  };
  // One entry per playback call; a single message can add two, one for each way of playing it.
  std::vector<Queued> queued;
};
// The seam's callbacks capture nothing, so they share this file-level object; the fixture resets
// it before each test.
FakeAudio fake;

std::vector<int16_t> tone(int32_t samples, int32_t amplitude = 8000) {
  std::vector<int16_t> out(samples);
  for (int32_t i = 0; i < samples; i++) {
    // The amplitude must stay within 16 bits; the largest one used here, 30000, is below 32767.
    out[i] = static_cast<int16_t>(amplitude * std::sin(2.0 * M_PI * 440.0 * i / VOICE_RATE));
  }
  return out;
}

constexpr voiceAudio_t FAKE_AUDIO = {
    .captureBegin = [] { fake.begun++; },
    .captureAvailable = [] { return static_cast<int32_t>(fake.waiting.size()); },
    .captureRead =
        [](int32_t samples, int16_t* buffer) {
          // There is no bounds check: the caller must not ask for more than captureAvailable
          // reported. Erasing what was copied lets tests read the remainder from the vector's
          // size.
          std::copy(fake.waiting.begin(), fake.waiting.begin() + samples, buffer);
          fake.waiting.erase(fake.waiting.begin(), fake.waiting.begin() + samples);
        },
    .captureEnd = [] { fake.ended++; },
    .setMasterGain = [](float gain) { fake.gain = gain; },
    .queueRawSamples =
        [](int32_t stream, int32_t samples, int32_t rate, int32_t width, int32_t channels, const uint8_t*, float volume,
           int32_t entity) {
          // The format is checked inside the callback, so a wrong one fails whichever test is
          // running.
          EXPECT_EQ(rate, VOICE_RATE);
          EXPECT_EQ(width, 2);
          EXPECT_EQ(channels, 1);
          fake.queued.push_back({stream, samples, volume, entity});
        },
};

// One Opus packet of the tone, as a talker's client makes it.
std::vector<uint8_t> encodedTone(int32_t samples) {
  int32_t error = 0;
  voiceEncoder_t* encoder = Voice_CreateEncoder(&error);
  EXPECT_NE(encoder, nullptr);
  std::vector<uint8_t> out(VOICE_BATCH_BYTES);
  const std::vector<int16_t> pcm = tone(samples);
  const int32_t bytes = Voice_Encode(encoder, pcm.data(), samples, out.data(), VOICE_BATCH_BYTES);
  Voice_DestroyEncoder(encoder);
  EXPECT_GT(bytes, 0);
  // A failed encode gives a negative count; turning it into an empty packet keeps resize from
  // receiving a huge size.
  out.resize(bytes > 0 ? bytes : 0);
  return out;
}

// Puts the client into the state of an active connection to a voice server without any network.
// Tests then call the voice functions directly and look at clVoice() and the fake audio.
class Voice : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    fake = FakeAudio{};
    // The fake table goes in before CL_VoiceSetup, so nothing in setup can reach a real device.
    CL_SetVoiceAudioForTests(&FAKE_AUDIO);
    clLink().state = CONN_ACTIVE;
    clLink().voipEnabled = 1;
    // Being client 0 makes sender 0 the client's own voice, which the unwanted-voice cases rely
    // on.
    clLink().clientNum = 0;
    PrintedBy([] { CL_VoiceSetup(); });
    ASSERT_EQ(clVoice().codecsReady, 1);
  }
  void TearDown() override {
    // Shutdown runs while the fake table is still in place; removing the table first would leave
    // it to the default audio.
    CL_VoiceShutdown();
    CL_SetVoiceAudioForTests(nullptr);
    ClientTest::TearDown();
  }

  // A forwarded voice message, its end and a server command after it (to show the
  // reader stopped where the message did).
  struct Forwarded {
    int32_t sender;
    int32_t generation;
    int32_t sequence;
    int32_t frames;
    int32_t flags;
    std::vector<uint8_t> data;
    // Negative means the true length of data is written; any other value goes out as the size,
    // even when it disagrees with data.
    int32_t declaredSize = -1;
  };
  // Writes the fields in the order CL_ReadVoipPacket takes them, lets it read the message, then
  // reads the next string. Getting "after" back proves that it consumed exactly its own bits: one
  // field too many or too few would garble the string.
  std::string deliver(const Forwarded& f) {
    std::vector<uint8_t> buffer(MAX_MSGLEN);
    msg_t msg;
    MSG_InitBuffer(&msg, buffer.data(), MAX_MSGLEN);
    MSG_WriteInt16(&msg, f.sender);
    MSG_WriteUint8(&msg, f.generation);
    MSG_WriteInt32(&msg, f.sequence);
    MSG_WriteUint8(&msg, f.frames);
    MSG_WriteInt16(&msg, f.declaredSize >= 0 ? f.declaredSize : static_cast<int32_t>(f.data.size()));
    MSG_WriteBits(&msg, f.flags, 2);
    MSG_WriteBytes(&msg, f.data.data(), static_cast<int32_t>(f.data.size()));
    MSG_WriteString(&msg, "after");
    // The same buffer is now read, so both positions go back to its start.
    msg.readOffset = 0;
    msg.bitOffset = 0;
    std::string tail;
    PrintedBy([&] {
      CL_ReadVoipPacket(&msg, 0);
      tail = MSG_ReadText(&msg);
    });
    return tail;
  }
};

// A plain TEST is enough, because the coder functions need no client state. Lengths of 1, 2 and 3
// frames are 20, 40 and 60 ms.
TEST(VoiceCodec, ATonePassesThroughEncoderAndDecoderForEveryBatchLength) {
  for (const int32_t frames : {1, 2, 3}) {
    const int32_t samples = frames * VOICE_FRAME_SAMPLES;
    const std::vector<uint8_t> packet = encodedTone(samples);
    ASSERT_FALSE(packet.empty());
    EXPECT_LE(static_cast<int32_t>(packet.size()), VOICE_BATCH_BYTES);
    int32_t error = 0;
    voiceDecoder_t* decoder = Voice_CreateDecoder(&error);
    ASSERT_NE(decoder, nullptr);
    std::vector<int16_t> out(VOICE_DECODE_SAMPLES);
    const int32_t decoded =
        Voice_Decode(decoder, packet.data(), static_cast<int32_t>(packet.size()), out.data(), VOICE_DECODE_SAMPLES);
    EXPECT_EQ(decoded, samples) << frames;
    double energy = 0;
    for (int32_t i = 0; i < decoded; i++) energy += static_cast<double>(out[i]) * out[i];
    // This is the mean square. A sine of amplitude 8000 has about 3.2e7, so the limit leaves ample
    // room for coding loss and still rejects near silence.
    EXPECT_GT(energy / decoded, 1e5) << "the tone came back as silence";
    // Loss concealment makes exactly the stretch asked for.
    EXPECT_EQ(Voice_Decode(decoder, nullptr, 0, out.data(), VOICE_FRAME_SAMPLES), VOICE_FRAME_SAMPLES);
    // Garbage is a decoder error, never a crash.
    const uint8_t junk[3] = {0xFF, 0xFF, 0xFF};
    // Decoding reports failure as a negative count, so callers must test the sign before using it
    // as a length.
    EXPECT_LT(Voice_Decode(decoder, junk, 3, out.data(), VOICE_DECODE_SAMPLES), 0);
    Voice_DestroyDecoder(decoder);
  }
}

TEST_F(Voice, TheSendTargetTextBecomesTheTargetSet) {
  // A null warning means the printed text is not checked for that case. The spatial value is
  // compared with the masked flag itself, so the flag has to be bit 0.
  struct Case {
    const char* text;
    std::vector<int32_t> bits;
    int32_t spatial;
    const char* warning;
  };
  const std::vector<Case> cases = {
      {"3,70,crosshair", {3}, 0, "^3WARNING: VoIP target 70 is not a valid client number\n"},
      {" 5 , 9,spatial", {5, 9}, 1, nullptr},
      {"none", {}, 0, nullptr},
      {"attacker", {}, 0, nullptr},  // no module: a negative answer adds nothing
      {"63,bogus 0", {0, 63}, 0, nullptr},
  };
  for (const Case& c : cases) {
    Cvar_AssignString("cl_voipSendTarget", c.text);
    const std::string printed = PrintedBy([] { CL_ParseVoipTargets(); });
    std::vector<int32_t> bits;
    for (int32_t i = 0; i < VOICE_TALKERS; i++) {
      // The set is 8 bytes with one bit per client, so client 9 is bit 1 of byte 1.
      if (Com_TestBitInArray(clVoice().targets, 8, i)) bits.push_back(i);
    }
    EXPECT_EQ(bits, c.bits) << c.text;
    EXPECT_EQ(clVoice().flags & VOICE_FLAG_SPATIAL, c.spatial) << c.text;
    if (c.warning != nullptr) {
      EXPECT_NE(printed.find(c.warning), std::string::npos) << printed;
    }
  }
  Cvar_AssignString("cl_voipSendTarget", "ALL, 3");
  CL_ParseVoipTargets();
  // The word is matched in upper case too, and the number after it does not narrow the set: all 64
  // bits stay on.
  for (const uint8_t byte : clVoice().targets) EXPECT_EQ(byte, 0xFF);
}

TEST_F(Voice, ABatchIsWrittenOnlyWithSomebodyToHearIt) {
  voiceState_t& v = clVoice();
  // Every call refills the whole batch, so each starts from sequence 6 whatever the previous write
  // did. The result is the list of fields read back, or an empty list when nothing was written.
  const auto write = [&](uint8_t flags, uint8_t firstTarget) {
    v.size = 5;
    v.frames = 3;
    v.sequence = 6;
    v.generation = 4;
    std::memset(v.targets, 0, sizeof(v.targets));
    // The value is a bit mask, not a client number: 0x10 addresses client 4.
    v.targets[0] = firstTarget;
    v.flags = flags;
    std::memcpy(v.data, "hello", 5);
    std::vector<uint8_t> buffer(MAX_MSGLEN);
    msg_t msg;
    MSG_InitBuffer(&msg, buffer.data(), MAX_MSGLEN);
    CL_WriteVoiceBatch(&msg);
    // The batch is emptied whether it was written or discarded, which makes room for the next
    // capture.
    EXPECT_EQ(v.size, 0);
    EXPECT_EQ(v.frames, 0);
    // Read back as the server reads it.
    std::vector<int32_t> fields;
    if (msg.size > 0) {
      // The end marker is read back as the last field, which shows that the batch ended where its
      // size said.
      MSG_WriteUint8(&msg, clo_EOF);
      msg.readOffset = 0;
      msg.bitOffset = 0;
      fields.push_back(MSG_ReadUint8(&msg));
      fields.push_back(MSG_ReadUint8(&msg));
      fields.push_back(MSG_ReadInt32(&msg));
      fields.push_back(MSG_ReadUint8(&msg));
      uint8_t targets[8];
      MSG_ReadBytes(&msg, targets, 8);
      fields.push_back(targets[0]);
      fields.push_back(MSG_ReadUint8(&msg));
      const int32_t size = MSG_ReadInt16(&msg);
      fields.push_back(size);
      // Six zeroed bytes leave a terminator after the five data bytes, as the string comparison
      // needs.
      char data[6] = {};
      MSG_ReadBytes(&msg, data, size);
      EXPECT_STREQ(data, "hello");
      fields.push_back(MSG_ReadUint8(&msg));
    }
    return fields;
  };
  EXPECT_TRUE(write(0, 0).empty()) << "an empty target set without the spatial flag is discarded";
  // A discarded batch does not use up sequence numbers, so listeners see no gap and conceal
  // nothing.
  EXPECT_EQ(v.sequence, 6);
  // In order: command, generation, sequence, frame count, first target byte, flags, data size, end
  // marker.
  const std::vector<int32_t> expected = {clo_voipOpus, 4, 6, 3, 0, VOICE_FLAG_SPATIAL, 5, clo_EOF};
  EXPECT_EQ(write(VOICE_FLAG_SPATIAL, 0), expected);
  EXPECT_EQ(v.sequence, 9) << "the sequence moves on by the frames sent";
  const std::vector<int32_t> targeted = {clo_voipOpus, 4, 6, 3, 0x10, 0, 5, clo_EOF};
  EXPECT_EQ(write(0, 0x10), targeted) << "one target is enough";
}

TEST_F(Voice, CaptureMakesFullBatchesAndAFinalShortOneWhenSendingStops) {
  Cvar_AssignString("cl_voipGainDuringCapture", "3");
  Cvar_AssignString("cl_voipSendTarget", "7");
  Cvar_AssignString("cl_voipSend", "1");
  // The first call after sending is switched on opens the device, sets the gain and parses the
  // targets; there are no samples to encode yet.
  PrintedBy([] { CL_RecordVoice(); });
  EXPECT_EQ(fake.begun, 1);
  EXPECT_FLOAT_EQ(fake.gain, 1.0f) << "the capture gain is clamped to 0..1";
  EXPECT_TRUE(Com_TestBitInArray(clVoice().targets, 8, 7)) << "capture rebuilds the targets";
  const uint8_t generation = clVoice().generation;
  EXPECT_NE(generation, 0);

  // A full batch is 3 frames of 960, or 2880 samples, so 2000 must stay in the queue untouched.
  fake.waiting = tone(2000);
  PrintedBy([] { CL_RecordVoice(); });
  EXPECT_EQ(clVoice().size, 0) << "less than 60 ms waits";
  const std::vector<int16_t> more = tone(1000);
  fake.waiting.insert(fake.waiting.end(), more.begin(), more.end());
  PrintedBy([] { CL_RecordVoice(); });
  EXPECT_GT(clVoice().size, 0);
  EXPECT_EQ(clVoice().frames, 3);
  // 2000 + 1000 samples less one batch of 2880 leave 120 for the next.
  EXPECT_EQ(fake.waiting.size(), 120u);
  EXPECT_GT(clVoice().capturePower, 0.0f);
  // A batch waiting for its packet holds back the next.
  fake.waiting.resize(1500);
  PrintedBy([] { CL_RecordVoice(); });
  EXPECT_EQ(clVoice().frames, 3);
  // Stands in for the packet writer, which clears these two fields when it takes the batch.
  clVoice().size = 0;
  clVoice().frames = 0;

  Cvar_AssignString("cl_voipSend", "0");
  PrintedBy([] { CL_RecordVoice(); });
  EXPECT_EQ(clVoice().frames, 1) << "1500 waiting samples make one last 960-sample batch";
  EXPECT_GT(clVoice().size, 0);
  // 1500 - 960 = 540 samples are left, too few for another frame, so they are not sent.
  EXPECT_EQ(fake.waiting.size(), 540u);
  EXPECT_EQ(fake.ended, 1);
  EXPECT_FLOAT_EQ(fake.gain, 1.0f);
  // Stopping also clears the power reading, so no level from the last batch remains.
  EXPECT_FLOAT_EQ(clVoice().capturePower, 0.0f);
}

TEST_F(Voice, SendingIsRefusedWithoutAVoiceServerAndSilenceStartsANewGeneration) {
  clLink().voipEnabled = 0;
  Cvar_AssignString("cl_voipSend", "1");
  PrintedBy([] { CL_RecordVoice(); });
  // The request itself is withdrawn: the variable goes back to 0 and the device is never opened.
  EXPECT_EQ(Cvar_ReadInteger("cl_voipSend"), 0);
  EXPECT_EQ(fake.begun, 0);

  clLink().voipEnabled = 1;
  // The refusal above left cl_voipSend at 0, so the 1 expected below can come only from
  // voice-activity detection.
  Cvar_AssignString("cl_voipUseVAD", "1");
  PrintedBy([] { CL_RecordVoice(); });
  EXPECT_EQ(Cvar_ReadInteger("cl_voipSend"), 1) << "voice-activity detection keeps sending on";
  PrintedBy([] { CL_RecordVoice(); });
  ASSERT_EQ(fake.begun, 1);
  const uint8_t generation = clVoice().generation;
  // An amplitude of 20 is under a thousandth of full scale, while the 30000 used further down is
  // close to the maximum.
  fake.waiting = tone(VOICE_BATCH_SAMPLES, 20);
  PrintedBy([] { CL_RecordVoice(); });
  EXPECT_EQ(clVoice().size, 0) << "a quiet batch is silence";
  // Silence ends a run of speech: the generation changes and the sequence restarts at 0, so a
  // listener does not take the pause for lost frames.
  EXPECT_NE(clVoice().generation, generation);
  EXPECT_EQ(clVoice().sequence, 0);
  fake.waiting = tone(VOICE_BATCH_SAMPLES, 30000);
  PrintedBy([] { CL_RecordVoice(); });
  EXPECT_GT(clVoice().size, 0);
}

TEST_F(Voice, SlowRatesSwitchVoiceOff) {
  Cvar_AssignString("rate", "8000");
  const std::string printed = PrintedBy([] { CL_RecordVoice(); });
  EXPECT_NE(printed.find("Your network rate is too slow for VoIP."), std::string::npos);
  // The slow rate changes both variables: voice goes off, and the emptied protocol stops
  // announcing a codec.
  EXPECT_EQ(Cvar_ReadInteger("cl_voip"), 0);
  EXPECT_STREQ(Cvar_ReadString("cl_voipProtocol"), "");
  Cvar_AssignString("rate", "25000");
  // Raising the rate is not enough, since the switch-off wrote 0 here; the protocol is then
  // restored by CL_RecordVoice itself.
  Cvar_AssignString("cl_voip", "1");
  PrintedBy([] { CL_RecordVoice(); });
  EXPECT_STREQ(Cvar_ReadString("cl_voipProtocol"), "opus");
}

TEST_F(Voice, ForwardedVoiceIsPlayedOnTheTalkersStreams) {
  const std::vector<uint8_t> packet = encodedTone(VOICE_BATCH_SAMPLES);
  // With both play flags set, one packet is queued twice, unpositioned first.
  EXPECT_EQ(deliver({2, 1, 0, 3, VOICE_PLAY_POSITIONED | VOICE_PLAY_DIRECT, packet}), "after");
  ASSERT_EQ(fake.queued.size(), 2u);
  // Sender 2 plays unpositioned on stream 2 + 1 = 3 with no entity. The positioned copy uses 2 +
  // 64 + 1 = 67 and entity 2, so the two never share a stream.
  EXPECT_EQ(fake.queued[0].stream, 3);
  EXPECT_EQ(fake.queued[0].entity, -1);
  EXPECT_EQ(fake.queued[0].samples, VOICE_BATCH_SAMPLES);
  EXPECT_EQ(fake.queued[1].stream, 67);
  EXPECT_EQ(fake.queued[1].entity, 2);
  // The next expected sequence is the packet's own plus its frames: 0 + 3.
  EXPECT_EQ(clVoice().senders[2].nextSequence, 3);

  // Two frames lost: each is concealed as 20 ms before the packet plays.
  fake.queued.clear();
  deliver({2, 1, 5, 3, VOICE_PLAY_DIRECT, packet});
  ASSERT_EQ(fake.queued.size(), 1u);
  // Sequence 3 was expected and 5 arrived, so 2 * 960 + 2880 = 4800 samples are queued in one
  // call.
  EXPECT_EQ(fake.queued[0].samples, 2 * VOICE_FRAME_SAMPLES + VOICE_BATCH_SAMPLES);
  // Way too many lost, or out of order: no concealment, the decoder starts over.
  for (const int32_t sequence : {20, 2}) {
    // After sequence 5 the next expected is 8, so 20 leaves a gap of 12. That packet moves the
    // expectation to 23, which puts 2 behind it.
    fake.queued.clear();
    deliver({2, 1, sequence, 3, VOICE_PLAY_DIRECT, packet});
    ASSERT_EQ(fake.queued.size(), 1u);
    EXPECT_EQ(fake.queued[0].samples, VOICE_BATCH_SAMPLES) << sequence;
  }
  // The talker's gain is the unpositioned stream's volume.
  clVoice().senders[2].gain = 0.5f;
  fake.queued.clear();
  // The new generation makes sequence 0 a fresh start instead of a late packet.
  deliver({2, 2, 0, 3, VOICE_PLAY_DIRECT, packet});
  ASSERT_EQ(fake.queued.size(), 1u);
  EXPECT_FLOAT_EQ(fake.queued[0].volume, 0.5f);
}

TEST_F(Voice, UnwantedVoiceIsReadPastAndNotPlayed) {
  const std::vector<uint8_t> packet = encodedTone(VOICE_FRAME_SAMPLES);
  struct Case {
    const char* what;
    Forwarded message;
    // Prepares client state for the case. The flags value 3 in each message asks for both kinds of
    // playback, so a rule that stopped just one would be caught.
    void (*arrange)();
  };
  const std::vector<Case> cases = {
      {"sender 64", {64, 1, 0, 1, 3, packet}, [] {}},
      {"own voice", {0, 1, 0, 1, 3, packet}, [] {}},
      {"ignored", {4, 1, 0, 1, 3, packet}, [] { clVoice().senders[4].ignored = 1; }},
      {"gain 0", {5, 1, 0, 1, 3, packet}, [] { clVoice().senders[5].gain = 0.0f; }},
      {"mute all", {6, 1, 0, 1, 3, packet}, [] { clVoice().muteAll = 1; }},
      {"voice off", {7, 1, 0, 1, 3, packet}, [] { Cvar_AssignString("cl_voip", "0"); }},
      {"oversized", {8, 1, 0, 1, 3, std::vector<uint8_t>(5000, 0x55)}, [] {}},
      {"bad data", {9, 1, 0, 1, 3, std::vector<uint8_t>(3, 0xFF)}, [] {}},
  };
  for (const Case& c : cases) {
    fake.queued.clear();
    // Undoes what an earlier case may have switched globally. The ignore and gain settings are
    // left alone, because each case has its own sender.
    clVoice().muteAll = 0;
    Cvar_AssignString("cl_voip", "1");
    c.arrange();
    // Rejected data must still be skipped to its exact end, or the server commands behind it would
    // be misread.
    EXPECT_EQ(deliver(c.message), "after") << c.what;
    EXPECT_TRUE(fake.queued.empty()) << c.what;
  }
  // A negative size reads no data: what follows is read as it stands.
  Forwarded negative{3, 1, 0, 1, 3, {}, 0};
  // Read as a signed 16-bit number, 0xFFFF is -1. It passes deliver's test for an explicit size
  // because it is positive there.
  negative.declaredSize = 0xFFFF;
  EXPECT_EQ(deliver(negative), "after");
}

TEST_F(Voice, TheVoipCommandSetsTheMuteRulesAndTellsTheServer) {
  // A null sent means the command must queue nothing for the server. The cases run in order on
  // shared state: the gain query for player 3 expects the 0.25 set just before it.
  struct Case {
    const char* line;
    const char* printed;
    const char* sent;
  };
  const std::vector<Case> cases = {
      {"voip ignore 5", "VoIP: Now ignoring player #5\n", "voip ignore 5"},
      {"voip unignore 5", "VoIP: No longer ignoring player #5\n", "voip unignore 5"},
      {"voip ignore 64", "VoIP: invalid player ID#\n", nullptr},
      {"voip ignore x", "VoIP: invalid player ID#\n", nullptr},
      {"voip gain 3 0.25", "VoIP: player #3 gain now set to 0.250000\n", nullptr},
      {"voip gain 3", "VoIP: current gain for player #3 is 0.250000\n", nullptr},
      {"voip gain x", "usage: voip gain <playerID#> [value]\n", nullptr},
      {"voip gain 70", "VoIP: invalid player ID#\n", nullptr},
      {"voip muteall", "VoIP: muting incoming voice\n", "voip muteall"},
      {"voip unmuteall", "VoIP: unmuting incoming voice\n", "voip unmuteall"},
      {"voip what", "usage: voip [un]ignore <playerID#>\n", nullptr},
  };
  for (const Case& c : cases) {
    // Taken before the command, so a case that stays local can show that nothing was added.
    const int32_t before = clLink().reliableSequence;
    const std::string printed = PrintedBy([&] {
      Cmd_Tokenize(c.line);
      CL_VoipCommand_f();
    });
    EXPECT_NE(printed.find(c.printed), std::string::npos) << c.line << ": " << printed;
    if (c.sent != nullptr) {
      // reliableSequence counts without wrapping, and the mask turns it into the slot of the
      // newest command.
      EXPECT_STREQ(clLink().reliableCommands[clLink().reliableSequence & RELIABLE_MASK], c.sent) << c.line;
    } else {
      EXPECT_EQ(clLink().reliableSequence, before) << c.line;
    }
  }
  // The pairs of opposite commands must cancel out, while the gain set for player 3 remains.
  EXPECT_EQ(clVoice().senders[5].ignored, 0);
  EXPECT_FLOAT_EQ(clVoice().senders[3].gain, 0.25f);
  EXPECT_EQ(clVoice().muteAll, 0);

  // A connection that is not yet active is refused before any rule changes, so the client never
  // mutes without the server being told.
  clLink().state = CONN_PRIMED;
  const std::string refused = PrintedBy([] {
    Cmd_Tokenize("voip muteall");
    CL_VoipCommand_f();
  });
  EXPECT_NE(refused.find("VoIP: command ignored: Not connected to a server"), std::string::npos);
  EXPECT_EQ(clVoice().muteAll, 0);
}

}  // namespace
