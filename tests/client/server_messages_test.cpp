// Server messages built with the engine's own writers and read by the client's
// parser: the game state into the configstring pool and the baselines, snapshots
// into the ring with their entities merged against the delta base, reliable server
// commands, the reliable acknowledge, the system info's rules, and every field that
// indexes a ring or table checked, its fault a drop error with the parser's text.
#include <string>
#include <vector>

#include "client_fixture.h"

namespace {

using namespace cltest;

// One server message under construction (coded, as the server writes them).
class Message {
 public:
  // Reserves the whole buffer up front and writes the reliable acknowledge first, because the
  // parser reads that number before any operation. Operations must therefore be appended after
  // construction.
  explicit Message(int32_t reliableAcknowledge = 0) : data_(MAX_MSGLEN) {
    MSG_InitBuffer(&msg_, data_.data(), MAX_MSGLEN);
    MSG_WriteInt32(&msg_, reliableAcknowledge);
  }
  msg_t* operator->() { return &msg_; }
  msg_t* get() { return &msg_; }
  void configstring(int32_t index, const std::string& text) {
    MSG_WriteUint8(&msg_, svc_configstring);
    // The index is written unchecked, so tests can send values outside the table, such as 1024 or
    // -1, and watch the parser refuse them.
    MSG_WriteInt16(&msg_, index);
    MSG_WriteLargeString(&msg_, text.c_str());
  }
  void baseline(const entityState_t& state) {
    MSG_WriteUint8(&msg_, svc_baseline);
    // A null base writes the state against nothing, so a baseline does not depend on any earlier
    // message.
    MSG_WriteDeltaEntity(&msg_, nullptr, &state, 1);
  }
  void beginGamestate(int32_t commandSequence = 0) {
    MSG_WriteUint8(&msg_, svc_gamestate);
    // This number becomes the client's serverCommandSequence: after loadGamestate passes 5,
    // commands count on from 5.
    MSG_WriteInt32(&msg_, commandSequence);
  }
  void endGamestate(int32_t clientNum = 2, int32_t checksumFeed = 99) {
    // This svc_EOF closes only the game state's inner list. The message still needs end() for its
    // own svc_EOF, so a complete game state message holds two of them.
    MSG_WriteUint8(&msg_, svc_EOF);
    MSG_WriteInt32(&msg_, clientNum);
    MSG_WriteInt32(&msg_, checksumFeed);
  }
  void command(int32_t sequence, const std::string& text) {
    MSG_WriteUint8(&msg_, svc_serverCommand);
    MSG_WriteInt32(&msg_, sequence);
    MSG_WriteString(&msg_, text.c_str());
  }
  // A snapshot: entities written against base (by number; null for a new one).
  void snapshot(int32_t serverTime, int32_t deltaByte, const playerState_t* psBase, const playerState_t& ps,
                const std::vector<std::pair<const entityState_t*, entityState_t>>& entities, int32_t areaBytes = 4) {
    MSG_WriteUint8(&msg_, svc_snapshot);
    MSG_WriteInt32(&msg_, serverTime);
    // Counts messages back from the one being parsed: 1 in message 3 names message 2 as the base,
    // and 0 means a full snapshot with no base, which the client records as deltaNum -1.
    MSG_WriteUint8(&msg_, deltaByte);
    MSG_WriteUint8(&msg_, 0);
    MSG_WriteUint8(&msg_, areaBytes);
    for (int32_t i = 0; i < areaBytes; i++) MSG_WriteUint8(&msg_, 0xFF);
    MSG_WritePlayerStateDelta(&msg_, psBase, &ps);
    // Entities go out in the order given, and the parser expects rising numbers. Only changed or
    // new ones need listing, since those of the base frame that are left out are carried over.
    for (const auto& [base, state] : entities) {
      MSG_WriteDeltaEntity(&msg_, base, &state, 1);
    }
    // ENTITY_NONE in the entity number's place ends the list. Without it the parser reads on until
    // the message runs out.
    MSG_WriteBits(&msg_, ENTITY_NONE, GENTITYNUM_BITS);
  }
  void end() { MSG_WriteUint8(&msg_, svc_EOF); }

  // Parses it as the packet of sequence; the drop text or "<no drop>".
  std::string parse(int32_t sequence) {
    // Must be set before parsing: the snapshot takes its message number from here and finds its
    // delta base by subtracting the delta byte from it.
    clLink().serverMessageSequence = sequence;
    // Both offsets go back to the start so that the parser begins at the reliable acknowledge
    // rather than where the writers stopped.
    msg_.readOffset = 0;
    msg_.bitOffset = 0;
    // The print capture sits inside the drop capture, so printed_ is assigned only when PrintedBy
    // returns. Read printed() only after the result was "<no drop>".
    return DropTextOf([&] { printed_ = PrintedBy([&] { CL_ParseServerMessage(&msg_); }); });
  }
  const std::string& printed() const { return printed_; }

 private:
  // Holds the bytes that msg_ was initialised to write into, so it has to live as long as msg_.
  // Helpers take a Message by reference for that reason.
  std::vector<uint8_t> data_;
  msg_t msg_;
  std::string printed_;
};

entityState_t entity(int32_t number, int32_t modelindex) {
  entityState_t e{};
  e.number = number;
  e.modelindex = modelindex;
  e.otherEntityNum = ENTITY_NONE;
  return e;
}

// Lists a frame's entity numbers in stored order. A frame owns no entities, only a start and a
// count in the shared parseEntities ring, so the index is masked on each step to follow a frame
// across the ring's end.
std::vector<int32_t> frameEntities(const clFrame_t& frame) {
  std::vector<int32_t> numbers;
  for (int32_t i = 0; i < frame.entityCount; i++) {
    numbers.push_back(clLevel().parseEntities[(frame.firstParseEntity + i) & PARSE_ENTITIES_MASK].number);
  }
  return numbers;
}

class ServerMessages : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    // A game state is received by a connected client. Starting here also makes the later
    // CONN_PRIMED check show a real change of state.
    clLink().state = CONN_CONNECTED;
  }
  // A game state with the server id 77 and two baselines.
  void loadGamestate() {
    // Parsed as message 1, so tests that call this number their snapshots from 2. A failed ASSERT
    // inside a helper returns from the helper alone, not from the calling test.
    Message m;
    m.beginGamestate(5);
    m.configstring(0, "\\mapname\\brinefold\\sv_allowDownload\\1");
    // The system info string sits at index 1, and the client's serverId is taken from its
    // sv_serverid value.
    m.configstring(1, "\\sv_serverid\\77");
    m.baseline(entity(20, 7));
    m.baseline(entity(30, 8));
    m.endGamestate();
    m.end();
    ASSERT_EQ(m.parse(1), "<no drop>");
  }
};

TEST_F(ServerMessages, TheGameStateFillsThePoolAndTheBaselinesAndHandsTheLevelOver) {
  loadGamestate();
  EXPECT_STREQ(CL_ConfigString(0), "\\mapname\\brinefold\\sv_allowDownload\\1");
  EXPECT_STREQ(CL_ConfigString(1), "\\sv_serverid\\77");
  // Index 2 was not sent, and an unset configstring reads as an empty string rather than null.
  EXPECT_STREQ(CL_ConfigString(2), "");
  EXPECT_EQ(clLevel().serverId, 77);
  EXPECT_EQ(clLevel().entityBaselines[20].modelindex, 7);
  EXPECT_EQ(clLevel().entityBaselines[30].modelindex, 8);
  EXPECT_EQ(clLink().serverCommandSequence, 5);
  EXPECT_EQ(clLink().clientNum, 2);
  EXPECT_EQ(clLink().checksumFeed, 99);
  // Comes from sv_allowDownload in configstring 0.
  EXPECT_EQ(clLink().downloadPermission, 1);
  // Handed over: the client-game module started on it and primed the client.
  EXPECT_EQ(clLink().state, CONN_PRIMED);
  EXPECT_NE(corvane_test::LastPrinted().find("test_cgame: init map brinefold client 2"), std::string::npos)
      << corvane_test::LastPrinted();
}

TEST_F(ServerMessages, EveryGameStateFieldIsCheckedAgainstItsTable) {
  // 'h' has one of the shortest codes, so a full pool fits one message.
  const std::string a(8000, 'h');
  // The pool holds 16000 characters. One is taken by the shared empty string, then 8000 + 1 and
  // 7997 + 1 with their terminators give exactly 16000; one more 'h' goes past the end.
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas cannot capture; the long string is handed in as an
    // argument instead.
    void (*write)(Message&, const std::string&);
    const char* drop;
  } cases[] = {
      // 1 + 8001 + 7998: the pool exactly full.
      {"pool full", [](Message& m, const std::string& a) { m.configstring(2, a); m.configstring(3, std::string(7997, 'h')); },
       "<no drop>"},
      {"pool one past", [](Message& m, const std::string& a) { m.configstring(2, a); m.configstring(3, std::string(7998, 'h')); },
       "MAX_GAMESTATE_CHARS exceeded"},
      {"index 1024", [](Message& m, const std::string&) { m.configstring(1024, "x"); }, "configstring > MAX_CONFIGSTRINGS"},
      {"index -1", [](Message& m, const std::string&) { m.configstring(-1, "x"); }, "configstring > MAX_CONFIGSTRINGS"},
      {"snapshot inside", [](Message& m, const std::string&) { MSG_WriteUint8(m.get(), svc_snapshot); },
       "CL_ParseGamestate: bad command byte"},
      {"client 64", [](Message& m, const std::string&) { m.endGamestate(64); }, "CL_ParseServerMessage: Illegible server message"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Message m;
    m.beginGamestate();
    c.write(m, a);
    // The "client 64" case has already written its own ending with the bad client number, and a
    // second one would put stray bytes after it.
    if (std::string(c.name) != "client 64") m.endGamestate();
    m.end();
    EXPECT_EQ(m.parse(1), c.drop);
  }
}

TEST_F(ServerMessages, OperationsOutOfPlaceAndMessagesCutShortAreIllegible) {
  // Configstrings and baselines are accepted only within a game state. The "no end" case holds a
  // well-formed command and fails only because the closing svc_EOF is absent.
  struct Case {
    const char* name;
    void (*write)(Message&);
    const char* drop;
  } cases[] = {
      {"bad", [](Message& m) { MSG_WriteUint8(m.get(), svc_bad); }, "CL_ParseServerMessage: Illegible server message"},
      {"configstring at the top", [](Message& m) { m.configstring(3, "x"); }, "CL_ParseServerMessage: Illegible server message"},
      {"baseline at the top", [](Message& m) { m.baseline(entity(3, 1)); }, "CL_ParseServerMessage: Illegible server message"},
      {"eleven", [](Message& m) { MSG_WriteUint8(m.get(), 11); }, "CL_ParseServerMessage: Illegible server message"},
      {"no end", [](Message& m) { m.command(1, "print x"); }, "CL_ParseServerMessage: Illegible server message"},
      {"nop and end", [](Message& m) { MSG_WriteUint8(m.get(), svc_nop); m.end(); }, "<no drop>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Message m;
    c.write(m);
    EXPECT_EQ(m.parse(1), c.drop);
  }
}

TEST_F(ServerMessages, ServerCommandsAreKeptOnceEachInTheirSlot) {
  Message m;
  m.command(1, "print one");
  // Repeats sequence 1, which is no newer than the last one kept, so its text is ignored and slot
  // 1 still holds "print one".
  m.command(1, "print again");
  m.command(2, "print two");
  // Jumps over 3 to 65 and lands in slot 2, replacing "print two". A gap in the sequence is no
  // error.
  m.command(66, "print far");
  m.end();
  ASSERT_EQ(m.parse(1), "<no drop>");
  EXPECT_STREQ(clLink().serverCommands[1], "print one");
  EXPECT_STREQ(clLink().serverCommands[2], "print far");  // 66 & 63
  EXPECT_EQ(clLink().serverCommandSequence, 66);
}

// With 100 commands sent, an acknowledge from 36 (100 - 64) to 100 is kept. Anything older,
// negative or not yet sent is replaced by 100, and the message is parsed without a drop.
TEST_F(ServerMessages, TheReliableAcknowledgeIsHeldToTheLast64CommandsSent) {
  const struct {
    int32_t acknowledge;
    int32_t kept;
  } cases[] = {{100, 100}, {36, 36}, {35, 100}, {101, 100}, {-5, 100}, {0x7FFFFFFF, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.acknowledge);
    clLink().reliableSequence = 100;
    Message m(c.acknowledge);
    m.end();
    ASSERT_EQ(m.parse(1), "<no drop>");
    EXPECT_EQ(clLink().reliableAcknowledge, c.kept);
  }
}

TEST_F(ServerMessages, SnapshotsMergeTheirEntitiesWithTheBaseAndTheBaselines) {
  loadGamestate();
  playerState_t ps{};
  ps.commandTime = 900;
  ps.origin[0] = 64.0f;
  const entityState_t e3 = entity(3, 1);
  // A time of 5000 is above the player's command time of 900, so no packet matches at first and
  // the ping falls back to 999.
  const entityState_t e10 = entity(10, 2);
  // Every packet sent so far carried commands newer than the player's.
  for (sentPacket_t& sent : clLevel().sentPackets) sent.lastServerTime = 5000;
  clLink().netchan.outgoingSequence = 10;
  clHost().realTime = 1000;
  {
    Message m;
    m.snapshot(1000, 0, nullptr, ps, {{nullptr, e3}, {nullptr, e10}});
    m.end();
    ASSERT_EQ(m.parse(2), "<no drop>");
  }
  EXPECT_TRUE(clLevel().snap.valid);
  EXPECT_EQ(clLevel().snap.messageNum, 2);
  EXPECT_EQ(clLevel().snap.deltaNum, -1);
  EXPECT_EQ(clLevel().snap.serverTime, 1000);
  EXPECT_EQ(clLevel().snap.playerState.origin[0], 64.0f);
  EXPECT_EQ(frameEntities(clLevel().snap), (std::vector<int32_t>{3, 10}));
  // No packet was sent whose server time is at or below the command time.
  EXPECT_EQ(clLevel().snap.ping, 999);

  // Against message 2: 3 changes, 10 is carried over, 20 comes from its baseline.
  entityState_t e3b = e3;
  e3b.modelindex = 5;
  entityState_t e20 = entity(20, 9);
  // Packet 7 is the newest whose commands the server has run.
  clLevel().sentPackets[7] = {0, 850, 400};
  clLevel().sentPackets[6] = {0, 800, 300};
  playerState_t ps2 = ps;
  ps2.origin[1] = 32.0f;
  {
    Message m;
    // The writer has to use the same bases as the parser: message 2's state for entity 3, and the
    // baseline for entity 20, which message 2 did not contain.
    m.snapshot(1050, 1, &ps, ps2, {{&e3, e3b}, {&clLevel().entityBaselines[20], e20}});
    m.end();
    ASSERT_EQ(m.parse(3), "<no drop>");
  }
  const clFrame_t& snap = clLevel().snap;
  EXPECT_EQ(snap.deltaNum, 2);
  EXPECT_EQ(snap.ping, 600);
  EXPECT_EQ(frameEntities(snap), (std::vector<int32_t>{3, 10, 20}));
  EXPECT_EQ(clLevel().parseEntities[snap.firstParseEntity & PARSE_ENTITIES_MASK].modelindex, 5);
  EXPECT_EQ(clLevel().parseEntities[(snap.firstParseEntity + 2) & PARSE_ENTITIES_MASK].modelindex, 9);
  EXPECT_EQ(snap.playerState.origin[0], 64.0f);
  EXPECT_EQ(snap.playerState.origin[1], 32.0f);
  // The parsed frame is also stored in the ring under its message number, where later snapshots
  // look for their base.
  EXPECT_TRUE(clLevel().snapshots[3 & PACKET_MASK].valid);

  // A base 33 messages back has left the ring (its slot holds message 35 now):
  // printed, read to the end, not shown.
  {
    Message m;
    m.snapshot(1090, 0, nullptr, ps2, {});
    m.end();
    ASSERT_EQ(m.parse(35), "<no drop>");
  }
  {
    Message m;
    // Message 36 less 33 names message 3. The command written after the snapshot proves that the
    // rejected snapshot was still read to its exact end.
    m.snapshot(1100, 33, &ps2, ps2, {});
    m.command(9, "print after");
    m.end();
    ASSERT_EQ(m.parse(36), "<no drop>");
    EXPECT_NE(m.printed().find("Delta frame too old."), std::string::npos);
  }
  EXPECT_EQ(clLevel().snap.messageNum, 35);
  EXPECT_STREQ(clLink().serverCommands[9], "print after");

  // Sequence numbers come from the peer and wrap: a base 255 messages before the
  // smallest number is named by the wrapped number, which the ring does not hold.
  {
    Message m;
    m.snapshot(1110, 255, &ps2, ps2, {});
    m.end();
    // INT32_MIN + 1 less 255 wraps round to 2147483394. The snapshot is refused with a printed
    // line, not a drop, and message 35 stays current.
    ASSERT_EQ(m.parse(INT32_MIN + 1), "<no drop>");
    EXPECT_NE(m.printed().find("Delta "), std::string::npos) << m.printed();
  }
  EXPECT_EQ(clLevel().snap.messageNum, 35);
}

TEST_F(ServerMessages, SnapshotFieldsOutsideTheirRingsAreDropErrors) {
  loadGamestate();
  const playerState_t ps{};
  std::vector<std::pair<const entityState_t*, entityState_t>> tooMany;
  // Numbers rise from 0, so the order is valid and only the count is one too many. The last case
  // leaves off the final entry to reach the limit exactly.
  for (int32_t n = 0; n < MAX_SNAPSHOT_ENTITIES + 1; n++) tooMany.push_back({nullptr, entity(n, 1)});
  struct Case {
    const char* name;
    std::vector<std::pair<const entityState_t*, entityState_t>> entities;
    int32_t areaBytes;
    const char* drop;
  } cases[] = {
      {"area mask 33", {}, 33, "CL_ParseSnapshot: Invalid size 33 for areamask"},
      {"area mask 32", {}, 32, "<no drop>"},
      {"numbers out of order", {{nullptr, entity(9, 1)}, {nullptr, entity(4, 1)}}, 4,
       "CL_ParseServerMessage: Illegible server message"},
      {"a number twice", {{nullptr, entity(9, 1)}, {nullptr, entity(9, 2)}}, 4,
       "CL_ParseServerMessage: Illegible server message"},
      {"more than a frame holds", tooMany, 4, "CL_ParseServerMessage: Illegible server message"},
      {"as many as a frame holds", std::vector(tooMany.begin(), tooMany.end() - 1), 4, "<no drop>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Message m;
    // A delta byte of 0 keeps these cases free of any base, so a drop can come only from the area
    // mask size or the entity list.
    m.snapshot(1000, 0, nullptr, ps, c.entities, c.areaBytes);
    m.end();
    EXPECT_EQ(m.parse(2), c.drop);
  }
  // Cut inside the entity list.
  Message m;
  // Written by hand because snapshot() would add the ENTITY_NONE that ends the list. The message
  // stops right after the player state, so the first entity number is already out of reach.
  MSG_WriteUint8(m.get(), svc_snapshot);
  MSG_WriteInt32(m.get(), 1000);
  MSG_WriteUint8(m.get(), 0);
  MSG_WriteUint8(m.get(), 0);
  MSG_WriteUint8(m.get(), 0);
  MSG_WritePlayerStateDelta(m.get(), nullptr, &ps);
  EXPECT_EQ(m.parse(3), "CL_ParsePacketEntities: end of message");
}

TEST_F(ServerMessages, TheSystemInfoSetsOnlyWhatAServerMaySet) {
  // Registered beforehand with a value of its own, so the refusal is seen as 5 being kept instead
  // of 9.
  Cvar_Get("sensitivity", "5", CVAR_ARCHIVE);
  Cvar_Get("pmove_fixed", "0", 0);
  // Starts non-empty so that the empty value checked at the end can only come from the parser's
  // handling of the invalid "..".
  Cvar_SetWithForce("fs_game", "oldmod", 1);
  Message m;
  m.beginGamestate();
  m.configstring(1, "\\sv_serverid\\5\\sensitivity\\9\\nextdemo\\quit\\sv_fresh\\x\\pmove_fixed\\1\\fs_game\\..");
  m.endGamestate();
  m.end();
  ASSERT_EQ(m.parse(1), "<no drop>");
  const std::string& printed = m.printed();
  EXPECT_NE(printed.find("^3WARNING: server is not allowed to set sensitivity=9"), std::string::npos) << printed;
  EXPECT_NE(printed.find("^3WARNING: server is not allowed to set nextdemo=quit"), std::string::npos);
  EXPECT_NE(printed.find("^3WARNING: Server sent invalid fs_game value .."), std::string::npos);
  EXPECT_STREQ(Cvar_ReadString("sensitivity"), "5");
  EXPECT_STREQ(Cvar_ReadString("nextdemo"), "");
  EXPECT_STREQ(Cvar_ReadString("pmove_fixed"), "1");
  // A name the client did not know is created, marked as made by the server and read-only;
  // nextdemo is refused all the same.
  EXPECT_STREQ(Cvar_ReadString("sv_fresh"), "x");
  EXPECT_EQ(Cvar_ReadFlags("sv_fresh") & (CVAR_SERVER_CREATED | CVAR_ROM), CVAR_SERVER_CREATED | CVAR_ROM);
  EXPECT_STREQ(Cvar_ReadString("fs_game"), "");
}

TEST_F(ServerMessages, DownloadAndVoiceBlocksAreReadPastNotMisparsed) {
  Message m;
  MSG_WriteUint8(m.get(), svc_download);
  MSG_WriteInt16(m.get(), 0);
  MSG_WriteInt32(m.get(), 5);
  // The length must match the bytes that follow, since the reader skips the block by it. The voice
  // block below does the same with its 2 and "zz".
  MSG_WriteInt16(m.get(), 3);
  MSG_WriteBytes(m.get(), "abc", 3);
  MSG_WriteUint8(m.get(), svc_voipOpus);
  MSG_WriteInt16(m.get(), 1);
  MSG_WriteUint8(m.get(), 1);
  MSG_WriteInt32(m.get(), 0);
  MSG_WriteUint8(m.get(), 1);
  MSG_WriteInt16(m.get(), 2);
  MSG_WriteBits(m.get(), 1, 2);
  MSG_WriteBytes(m.get(), "zz", 2);
  // Placed after both blocks: it is parsed correctly only if each was read to its exact length.
  m.command(1, "print still here");
  m.end();
  ASSERT_EQ(m.parse(1), "<no drop>");
  EXPECT_NE(m.printed().find("Server sending download, but no download was requested"), std::string::npos);
  EXPECT_STREQ(clLink().serverCommands[1], "print still here");
  // The client answers the unrequested download by queuing "stopdl" as its newest reliable
  // command, found in the slot of the current sequence.
  EXPECT_STREQ(clLink().reliableCommands[clLink().reliableSequence & RELIABLE_MASK], "stopdl");
}

}  // namespace
