// The voice relay between scripted slots of an in-process server: who hears a
// spatial or a directed payload (and with which direct bit), ignores and mutes,
// downloads, the queue's cap, bogus and cut payloads, the caps on one talker's
// payloads per frame and on all queued voice memory, and the queue written into a
// recipient's message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cmd.h"
#include "net/msg.h"
#include "server_fixture.h"
#include "server_testing.h"
#include "system_testing.h"

namespace {

using namespace svtest;

struct payload_t {
  int32_t flags = 1;
  std::vector<int32_t> recipients;
  int32_t length = 40;
  int32_t declaredLength = -1;  // -1: length
};

class SvVoip : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    svForgetVoipState();
    makeClients(4);
    for (int32_t i = 0; i < 4; i++) {
      client(i, CS_ACTIVE)->voipCapable = 1;
    }
    svs().time = 1000;
  }
  void TearDown() override {
    ServerTest::TearDown();
    EXPECT_EQ(svVoipQueuedBytes(), 0);
    svForgetVoipState();
  }

  // Relays one payload from slot sender; returns what was printed.
  std::string relay(int32_t sender, const payload_t& p, int32_t discard = 0, int32_t cut = 0) {
    std::vector<uint8_t> bytes(MAX_MSGLEN);
    msg_t msg;
    MSG_InitBuffer(&msg, bytes.data(), static_cast<int32_t>(bytes.size()));
    MSG_WriteUint8(&msg, 3);
    MSG_WriteInt32(&msg, 777);
    MSG_WriteUint8(&msg, 2);
    uint8_t bits[8] = {};
    for (int32_t r : p.recipients) bits[r >> 3] |= static_cast<uint8_t>(1 << (r & 7));
    MSG_WriteBytes(&msg, bits, 8);
    MSG_WriteUint8(&msg, p.flags);
    MSG_WriteInt16(&msg, p.declaredLength >= 0 ? p.declaredLength : p.length);
    for (int32_t i = 0; i < p.length; i++) MSG_WriteUint8(&msg, i & 0xFF);
    MSG_WriteUint8(&msg, clo_EOF);
    msg.size -= cut;
    MSG_RewindForReading(&msg);
    std::string printed = PrintedBy([&] { SV_RelayClientVoip(&svs().clients[sender], &msg, discard); });
    nextOp_ = MSG_ReadUint8(&msg);
    return printed;
  }
  static std::vector<int32_t> queued() {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < 4; i++) out.push_back(svs().clients[i].voipQueueCount);
    return out;
  }
  static const svVoipPacket_t* last(int32_t slot) {
    const svClient_t* cl = &svs().clients[slot];
    return cl->voipQueue[(cl->voipQueueStart + cl->voipQueueCount - 1) & (VOIP_QUEUE_SIZE - 1)];
  }
  int32_t nextOp_ = 0;
};

TEST_F(SvVoip, SpatialAndDirectedPayloadsReachTheirListeners) {
  relay(0, {});
  EXPECT_EQ(queued(), (std::vector<int32_t>{0, 1, 1, 1}));
  EXPECT_EQ(last(1)->flags, 1);
  EXPECT_EQ(last(1)->sender, 0);
  EXPECT_EQ(last(1)->sequence, 777);
  EXPECT_EQ(last(1)->length, 40);
  EXPECT_EQ(last(1)->data[39], 39);
  EXPECT_EQ(nextOp_, clo_EOF);  // the rest of the message reads on

  relay(0, {.flags = 0, .recipients = {3}});
  EXPECT_EQ(queued(), (std::vector<int32_t>{0, 1, 1, 2}));
  EXPECT_EQ(last(3)->flags, 2);

  // Ignored, muted, not capable, not active, a downloading talker: nobody new.
  Cmd_Tokenize("voip ignore 0");
  SV_VoipCommand_f(&svs().clients[1]);
  Cmd_Tokenize("voip muteall");
  SV_VoipCommand_f(&svs().clients[2]);
  svs().clients[3].state = CS_PRIMED;
  relay(0, {});
  EXPECT_EQ(queued(), (std::vector<int32_t>{0, 1, 1, 2}));
  for (const char* line : {"voip unignore 0", "voip ignore x", "voip ignore 64", "voip MUTEALL"}) {
    Cmd_Tokenize(line);
    SV_VoipCommand_f(&svs().clients[1]);
  }
  Cmd_Tokenize("voip unmuteall");
  SV_VoipCommand_f(&svs().clients[2]);
  svs().clients[0].dlName[0] = 'x';
  relay(0, {});
  EXPECT_EQ(queued(), (std::vector<int32_t>{0, 1, 1, 2}));
  svs().clients[0].dlName[0] = '\0';
  relay(0, {});
  EXPECT_EQ(queued(), (std::vector<int32_t>{0, 2, 2, 2}));

  // The old codec's payload, a talker that cannot talk, and the relay off.
  relay(0, {}, 1);
  svs().clients[1].voipCapable = 0;
  relay(1, {});
  svs().clients[1].voipCapable = 1;
  Cvar_AssignString("sv_voip", "0");
  relay(0, {});
  Cvar_AssignString("sv_voip", "1");
  EXPECT_EQ(queued(), (std::vector<int32_t>{0, 2, 2, 2}));
}

TEST_F(SvVoip, BogusAndCutPayloadsAreReadPastAndDropped) {
  relay(0, {.flags = 1, .recipients = {}, .length = 10, .declaredLength = 4001});
  EXPECT_EQ(queued(), (std::vector<int32_t>{0, 0, 0, 0}));
  // A length far over the limit with more than the limit's bytes behind it, for both
  // codecs: the bytes are read past, nothing is stored anywhere (the sanitizer lane
  // sees any write past a buffer) and nobody hears it.
  for (int32_t discard : {0, 1}) {
    relay(0, {.flags = 1, .recipients = {}, .length = 9000, .declaredLength = 0x7FFF}, discard);
    EXPECT_EQ(queued(), (std::vector<int32_t>{0, 0, 0, 0}));
  }
  // Past the limit by one with the rest of the message after it: the skip stops at
  // the declared length and the next operation reads as usual.
  relay(0, {.flags = 1, .recipients = {}, .length = 4001, .declaredLength = 4001});
  EXPECT_EQ(nextOp_, clo_EOF);
  EXPECT_EQ(queued(), (std::vector<int32_t>{0, 0, 0, 0}));
  relay(0, {.flags = 1, .recipients = {}, .length = 10}, 0, 8);
  EXPECT_EQ(queued(), (std::vector<int32_t>{0, 0, 0, 0}));
  relay(0, {.flags = 1, .recipients = {}, .length = 4000});
  EXPECT_EQ(queued(), (std::vector<int32_t>{0, 1, 1, 1}));
}

TEST_F(SvVoip, QueuesTalkersAndMemoryAreCapped) {
  // A full queue refuses for that listener only.
  svs().clients[1].voipQueueCount = 0;
  for (int32_t i = 0; i < VOIP_QUEUE_SIZE; i++) {
    svs().time++;
    relay(0, {.flags = 0, .recipients = {1}, .length = 1});
  }
  // The platform clock stands still: the refusals below fall in one second.
  Sys_SetClockSource([] { return int64_t{7'000'000}; });
  svs().time++;
  EXPECT_EQ(relay(0, {.flags = 1, .recipients = {}, .length = 1}), "Too many VoIP packets queued for client #1\n");
  EXPECT_EQ(queued(), (std::vector<int32_t>{0, 64, 1, 1}));
  // More refusals in the same second are counted, not printed again.
  for (int32_t i = 0; i < 5; i++) {
    svs().time++;
    EXPECT_EQ(relay(0, {.flags = 0, .recipients = {1}, .length = 1}), "");
  }
  Sys_SetClockSource(nullptr);
  SV_ReleaseClientResources(&svs().clients[1]);

  // One talker within one frame: the cap, then a throttle said once.
  svs().time++;
  std::string printed;
  for (int32_t i = 0; i < VOIP_PAYLOADS_PER_FRAME + 3; i++) printed += relay(2, {.flags = 0, .recipients = {3}});
  EXPECT_EQ(printed, "VoIP from client #2 throttled: more than " + std::to_string(VOIP_PAYLOADS_PER_FRAME) +
                         " payloads in one frame\n");
  EXPECT_EQ(svs().clients[3].voipQueueCount, 1 + VOIP_PAYLOADS_PER_FRAME);
  svs().time++;
  relay(2, {.flags = 0, .recipients = {3}});
  EXPECT_EQ(svs().clients[3].voipQueueCount, 2 + VOIP_PAYLOADS_PER_FRAME);

  // Copies take their payload's length, and all of them one budget.
  for (int32_t i = 0; i < 4; i++) SV_ReleaseClientResources(&svs().clients[i]);
  EXPECT_EQ(svVoipQueuedBytes(), 0);
  relay(0, {.flags = 1, .recipients = {}, .length = 100});
  const int64_t one = svVoipQueuedBytes() / 3;
  EXPECT_LT(one, 200);
  // Sixteen slots whose listeners never drain: 15 queues of 64 full payloads would
  // hold almost 4 MB.
  for (int32_t i = 0; i < 4; i++) SV_ReleaseClientResources(&svs().clients[i]);
  svResetPersistent();
  makeClients(16);
  for (int32_t i = 0; i < 16; i++) client(i, CS_ACTIVE)->voipCapable = 1;
  int32_t refused = 0;
  for (int32_t frame = 1; frame <= VOIP_QUEUE_SIZE && refused == 0; frame++) {
    svs().time++;
    if (relay(0, {.flags = 1, .recipients = {}, .length = 4000}).find("VoIP memory full") != std::string::npos) {
      refused = frame;
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_LE(svVoipQueuedBytes(), VOIP_MEMORY_LIMIT);
}

TEST_F(SvVoip, TheQueueIsWrittenIntoHalfTheRoomAndDroppedWhileDownloading) {
  for (int32_t i = 0; i < 5; i++) {
    svs().time++;
    relay(0, {.flags = 0, .recipients = {1, 2}, .length = 1000});
  }
  std::vector<uint8_t> bytes(4000);
  msg_t msg;
  MSG_InitBuffer(&msg, bytes.data(), static_cast<int32_t>(bytes.size()));
  svWriteVoipPackets(&svs().clients[1], &msg);
  // 2000 bytes of room's half: two packets, the third stays.
  EXPECT_EQ(svs().clients[1].voipQueueCount, 3);
  MSG_RewindForReading(&msg);
  for (int32_t i = 0; i < 2; i++) {
    EXPECT_EQ(MSG_ReadUint8(&msg), svc_voipOpus);
    EXPECT_EQ(MSG_ReadInt16(&msg), 0);
    EXPECT_EQ(MSG_ReadUint8(&msg), 3);
    EXPECT_EQ(MSG_ReadInt32(&msg), 777);
    EXPECT_EQ(MSG_ReadUint8(&msg), 2);
    EXPECT_EQ(MSG_ReadInt16(&msg), 1000);
    EXPECT_EQ(MSG_ReadBitField(&msg, 2), 2);
    std::vector<uint8_t> data(1000);
    MSG_ReadBytes(&msg, data.data(), 1000);
    EXPECT_EQ(data[999], 999 & 0xFF);
  }
  svs().clients[2].dlName[0] = 'x';
  MSG_InitBuffer(&msg, bytes.data(), static_cast<int32_t>(bytes.size()));
  svWriteVoipPackets(&svs().clients[2], &msg);
  EXPECT_EQ(svs().clients[2].voipQueueCount, 0);
  EXPECT_EQ(msg.size, 0);
  svs().clients[2].dlName[0] = '\0';
}

}  // namespace
