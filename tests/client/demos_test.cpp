// Demos: recording against the built server with a bot and playing the file back
// to the same snapshots (protocols 71 and 68), automatic names, the search over the
// accepted protocols, damaged files that end playback with a message, a game state
// too large for the first record, the timedemo line and log, and "nextdemo".
#include <chrono>
#include <fstream>
#include <thread>

#include "client_fixture.h"
#include "core/kbyteorder.h"
#include "files/files.h"
#include "game/server_session.h"
#include "support/test_support.h"

namespace {

using namespace cltest;
using namespace std::chrono_literals;

// Exercises the client's demo commands and the reader and writer behind them, partly with files
// built byte by byte and partly with files the client records itself. The helpers below the
// fixture build single records, and the tests join them into whole files, put them in the demos
// folder and play them by command or one message at a time. RecordTest adds a made-up level so
// that recording needs no server, while DemoOfARealServer connects to a server process and
// compares live snapshots with played ones. Text printed and drops raised are captured and
// compared, so console output is part of what is checked here.
class DemoTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    PrintedBy([] { CL_AddDemoCommands(); });
  }
  // Undoes the set-up in reverse, with the base fixture last. Demo files are closed first because
  // a failed test may leave one open. Resetting the clock matters after the timedemo test, whose
  // fake time would otherwise reach later tests.
  void TearDown() override {
    PrintedBy([] { CL_CloseDemoFiles(); });
    CL_DropDemoCommands();
    Com_SetClock(nullptr);
    ClientTest::TearDown();
  }
  std::string demoPath(const std::string& name) const { return files_.homePath() + "/basek3/demos/" + name; }
  // Reads in binary mode so that the bytes can be compared exactly. A file that does not exist
  // gives an empty string, not an error.
  std::string readFile(const std::string& name) const {
    std::ifstream in(demoPath(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Client frames until the demo that plays has ended: its messages are read from the
  // frames once the client-game module is up, 50 ms of real time each.
  static void playOut() {
    // The bound keeps a demo that never ends from hanging the test: 20000 frames of 50 ms are 1000
    // seconds of demo time. When it is reached demoPlaying is still set, and it is left to the
    // caller's checks to notice.
    for (int32_t frame = 0; frame < 20000 && clLink().demoPlaying; frame++) {
      clHost().realTime += 50;
      CL_SetCGameTime();
    }
  }
  // A console line, then the frames of a demo it started.
  static std::string run(const std::string& line) {
    // The command and the playback share one capture, so messages printed in later frames are
    // returned too. For a line that starts no demo, such as "stoprecord", the loop in playOut ends
    // at once.
    return PrintedBy([&] {
      Cmd_ExecuteLine(line.c_str());
      playOut();
    });
  }
  // The length is passed explicitly because the records contain zero bytes. An existing file of
  // the same name is replaced, which the tests that loop over cases rely on.
  static void putFile(const std::string& name, const std::string& bytes) {
    PrintedBy([&] { FS_WriteFile(("demos/" + name).c_str(), bytes.data(), static_cast<int32_t>(bytes.size())); });
  }
};

// The four bytes of a number as they stand in a demo file. The recording test converts the length
// it reads with the same K_ByteSwap32 call, so both directions must stay in step.
std::string word(int32_t value) {
  const int32_t little = K_ByteSwap32(value);
  return std::string(reinterpret_cast<const char*>(&little), 4);
}

// A coded message body as a server writes it.
template <typename Write>
std::string body(Write write) {
  // The buffer is static and is reused by later calls with the same writer, so the bytes are
  // copied into the returned string before anything else can write to it. Just the msg.size bytes
  // in use are copied, not the whole buffer.
  static uint8_t data[MAX_MSGLEN];
  msg_t msg;
  MSG_InitBuffer(&msg, data, sizeof(data));
  write(&msg);
  return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(msg.size));
}

// A record is a sequence number, a body length and the body, so it has 8 bytes ahead of the body:
// a 10-byte body makes an 18-byte record. The damaged cases cut or forge exactly these parts.
std::string record(int32_t sequence, const std::string& bytes) { return word(sequence) + word(static_cast<int32_t>(bytes.size())) + bytes; }

// The smallest game state record: a server info and a system info, no baselines.
std::string gamestateRecord() {
  // The order of the writes is the format itself: the parser reads the fields back one after
  // another without names, so a write left out or moved shifts everything behind it.
  return record(1, body([](msg_t* msg) {
    MSG_WriteInt32(msg, 0);
    MSG_WriteUint8(msg, svc_gamestate);
    MSG_WriteInt32(msg, 0);
    MSG_WriteUint8(msg, svc_configstring);
    MSG_WriteInt16(msg, 0);
    MSG_WriteLargeString(msg, "\\mapname\\brinefold\\sv_maxclients\\8");
    MSG_WriteUint8(msg, svc_configstring);
    MSG_WriteInt16(msg, 1);
    // The number 77 comes back as clLevel().serverId once this record is parsed, which the
    // playback test uses as proof that the system info was read.
    MSG_WriteLargeString(msg, "\\sv_serverid\\77");
    // This svc_EOF ends the list of config strings inside the game state. Two more numbers follow
    // it, and the second svc_EOF ends the message.
    MSG_WriteUint8(msg, svc_EOF);
    MSG_WriteInt32(msg, 0);
    MSG_WriteInt32(msg, 0);
    MSG_WriteUint8(msg, svc_EOF);
  }));
}

// A server command record, so that a played record can be seen in the ring.
std::string commandRecord(int32_t sequence, const char* text) {
  // The sequence is used twice, as the record's number and as the command's number. The command
  // number selects the ring slot, so commandRecord(2, "print one") is found in serverCommands[2].
  return record(sequence, body([&](msg_t* msg) {
    MSG_WriteInt32(msg, 0);
    MSG_WriteUint8(msg, svc_serverCommand);
    MSG_WriteInt32(msg, sequence);
    MSG_WriteString(msg, text);
    MSG_WriteUint8(msg, svc_EOF);
  }));
}

// The end record has -1 for both sequence and length and no body, which makes eight bytes of 0xFF.
const std::string END = word(-1) + word(-1);

// The search resumes one character after each match, so overlapping matches count: "aa" occurs
// twice in "aaa".
size_t countOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

TEST_F(DemoTest, ADamagedFileEndsPlaybackWithAMessage) {
  // The cases share this valid start, so playback has good records behind it before it meets the
  // damage. The truncated body lacks the last 2 bytes its length promises; the truncated length
  // keeps 6 bytes, the whole sequence and half of the length, and ends quietly like a file without
  // an end record.
  const std::string good = gamestateRecord() + commandRecord(2, "print one");
  const std::string second = commandRecord(3, "print two");
  const struct {
    const char* what;
    std::string file;
    const char* printed;  // a part of what is printed
    // "<no drop>" is what DropTextOf gives when no error was raised. An empty string in the field
    // above matches any output, so those cases check nothing about the text.
    const char* drop;
  } cases[] = {
      {"complete", good + END, "", "<no drop>"},
      {"no end record", good, "", "<no drop>"},
      {"truncated body", good + second.substr(0, second.size() - 2), "Demo file was truncated.", "<no drop>"},
      {"truncated length", good + second.substr(0, 6), "", "<no drop>"},
      {"negative length", good + word(3) + word(-5) + "abcdefgh", "Demo file is corrupt", "<no drop>"},
      {"zero length", good + word(3) + word(0), "Demo file is corrupt", "<no drop>"},
      {"length 16385", good + word(3) + word(16385) + std::string(16385, 'x'), "", "CL_ReadDemoMessage: demoMsglen > MAX_MSGLEN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    putFile("damaged.dm_71", c.file);
    std::string drop;
    const std::string printed = PrintedBy([&] {
      // The drop is caught inside the print capture, so the printed text survives even when
      // playback is broken off. Playing out belongs inside as well, since the damage may be met in
      // a later frame and not in the command itself.
      drop = DropTextOf([] {
        Cmd_ExecuteLine("demo damaged");
        playOut();
      });
    });
    EXPECT_EQ(drop, c.drop);
    EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
    if (drop == "<no drop>") {
      // Played to the last good record, then the orderly end.
      EXPECT_EQ(clLink().state, CONN_DISCONNECTED);
      EXPECT_EQ(clLink().demoPlaying, 0);
      EXPECT_EQ(clDemo().file, 0);
    } else {
      // The error's handling drops the connection, which closes the file.
      PrintedBy([] { CL_DropConnection(1); });
      EXPECT_EQ(clDemo().file, 0);
    }
  }
}

TEST_F(DemoTest, PlaybackReadsTheRecordsThroughTheParser) {
  putFile("three.dm_71", gamestateRecord() + commandRecord(2, "print one") + END);
  // An empty "nextdemo" keeps the end of playback from running a chained command that could change
  // the state checked below.
  PrintedBy([] { Cvar_AssignString("nextdemo", ""); });
  char path[256];
  // Not found under the older protocol, found under the current one.
  ASSERT_EQ(PrintedBy([&] { EXPECT_EQ(CL_OpenDemoFile("three", path, sizeof(path)), 71); }),
            "Demo file: demos/three.dm_71\n");
  // The file was opened directly and not by the "demo" command, so the test puts the connection
  // into the playing state itself. It then reads one record per call: the game state moves it to
  // CONN_PRIMED, the command fills slot 2, and the end record disconnects.
  clLink().state = CONN_CONNECTED;
  clLink().demoPlaying = 1;
  PrintedBy([] { CL_ReadDemoMessage(); });
  EXPECT_EQ(clLink().state, CONN_PRIMED);
  EXPECT_EQ(clLevel().serverId, 77);
  PrintedBy([] { CL_ReadDemoMessage(); });
  EXPECT_EQ(clLink().serverCommandSequence, 2);
  EXPECT_STREQ(clLink().serverCommands[2], "print one");
  PrintedBy([] { CL_ReadDemoMessage(); });
  EXPECT_EQ(clLink().demoPlaying, 0);
  EXPECT_EQ(clLink().state, CONN_DISCONNECTED);
}

TEST_F(DemoTest, TheSearchTriesTheAcceptedProtocolsInOrder) {
  // dm_68 and the current protocol are tried first; only the last of the two is named.
  const struct {
    const char* protocol;
    const char* line;
    const char* printed;
  } cases[] = {
      {"71", "demo gone",
       "Not found: demos/gone.dm_71\nNot found: demos/gone.dm_67\nNot found: demos/gone.dm_66\n"},
      {"71", "demo gone.dm_12",
       "Protocol 12 not supported for demos\nNot found: demos/gone.dm_71\nNot found: demos/gone.dm_67\n"
       "Not found: demos/gone.dm_66\n"},
      // 67 is the connection's own: the list skips it.
      {"67", "demo gone", "Not found: demos/gone.dm_67\nNot found: demos/gone.dm_66\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Cvar_AssignString("com_protocol", c.protocol);
    std::string drop;
    const std::string printed = PrintedBy([&] { drop = DropTextOf([&] { Cmd_ExecuteLine(c.line); }); });
    // The error names the last file tried, which is the dm_66 one in all three cases whatever
    // protocol the search began with.
    EXPECT_EQ(drop, "couldn't open demos/gone.dm_66");
    EXPECT_NE(printed.find(c.printed), std::string::npos) << "[" << printed << "]";
  }
  // The last case left protocol 67 set; the files below are to be played with 71 as the
  // connection's own again.
  Cvar_AssignString("com_protocol", "71");

  // An accepted extension is opened as it is named; each accepted protocol plays.
  for (const char* extension : {"dm_71", "dm_68", "dm_67", "dm_66"}) {
    SCOPED_TRACE(extension);
    putFile(std::string("named.") + extension, gamestateRecord() + END);
    const std::string printed = run(std::string("demo named.") + extension);
    EXPECT_EQ(printed.find("Not found"), std::string::npos) << printed;
    EXPECT_EQ(clLink().state, CONN_DISCONNECTED);
  }
  // Any other number is searched for under the accepted ones.
  const std::string printed = run("demo named.dm_72");
  // The loop above left a "named" file under all four extensions, so the search succeeds at its
  // first try, dm_68, and no "Not found" line comes between the two expected ones.
  EXPECT_NE(printed.find("Protocol 72 not supported for demos\nDemo file: demos/named.dm_68\n"), std::string::npos)
      << printed;
}

// Stands in for a joined level: two config strings, an active connection and a message number are
// enough for "record" to write a game state.
class RecordTest : public DemoTest {
 protected:
  void SetUp() override {
    DemoTest::SetUp();
    gamestate_t& gs = clLevel().gameState;
    // Strings start at byte 1, which leaves offset 0 to mean that a config string is not set. The
    // first string has 34 characters and a terminating zero, so the second starts at offset 36.
    gs.dataCount = 1;
    addConfigString(0, "\\mapname\\brinefold\\sv_maxclients\\8");
    addConfigString(1, "\\sv_serverid\\9");
    clLink().state = CONN_ACTIVE;
    // The game state is recorded under the number before this one, so the file checked below
    // begins with 39.
    clLink().serverMessageSequence = 40;
  }
  // Appends the text with its terminating zero. The offset has to be stored before dataCount moves
  // on, because it is the old count that marks where the string starts.
  static void addConfigString(int32_t index, const std::string& text) {
    gamestate_t& gs = clLevel().gameState;
    std::memcpy(gs.stringData + gs.dataCount, text.c_str(), text.size() + 1);
    gs.offsets[index] = gs.dataCount;
    gs.dataCount += static_cast<int32_t>(text.size()) + 1;
  }
};

TEST_F(RecordTest, RecordsTheGameStateThenStopsWithTheEndRecord) {
  // Takes the names demo0000 to demo0004, so automatic naming has to settle on demo0005. Their
  // content does not matter, as it is their existence that counts.
  for (int32_t i = 0; i < 5; i++) putFile("demo000" + std::to_string(i) + ".dm_71", "x");
  std::string printed = run("record");
  EXPECT_NE(printed.find("recording to demos/demo0005.dm_71."), std::string::npos) << printed;
  EXPECT_EQ(clLink().demoRecording, 1);
  // No server sends anything in this test, so the recording stays in its waiting state and the
  // file receives nothing after the game state.
  EXPECT_EQ(clLink().demoWaiting, 1);
  EXPECT_EQ(run("record"), "Already recording.\n");
  EXPECT_EQ(run("stoprecord"), "Stopped demo.\n");
  EXPECT_EQ(run("stoprecord"), "Not recording a demo.\n");

  const std::string file = readFile("demo0005.dm_71");
  // Sixteen bytes are the least a finished file can have: 8 for the first record's header and 8
  // for the end record. The size has to be known before the header is read below.
  ASSERT_GT(file.size(), 16u);
  EXPECT_EQ(file.substr(0, 4), word(39));
  int32_t length = 0;
  std::memcpy(&length, file.data() + 4, 4);
  length = K_ByteSwap32(length);
  // The first body plus 16 bytes accounts for the whole file, which proves that exactly one record
  // stands before the end record.
  EXPECT_EQ(static_cast<size_t>(length) + 16, file.size());
  EXPECT_EQ(file.substr(file.size() - 8), END);

  // It plays back: the game state, then the end record.
  PrintedBy([] { CL_DropConnection(1); });
  EXPECT_NE(run("demo demo0005").find("Demo file: demos/demo0005.dm_71"), std::string::npos);
  EXPECT_EQ(clLink().state, CONN_DISCONNECTED);

  // The wrong states and usage.
  EXPECT_EQ(run("record"), "You must be in a level to record.\n");
  // The connection is already down here, yet the usage line is printed, so the arguments are
  // checked before the state.
  EXPECT_EQ(run("record a b"), "record <demoname>\n");
}

TEST_F(RecordTest, AGameStateTooLargeForOneMessageIsNotRecorded) {
  // Baselines are written as differences, and unchanged fields cost little. Giving nearly all
  // entities several nonzero, varying fields is what makes the game state outgrow one message.
  for (int32_t i = 1; i < MAX_GENTITIES - 1; i++) {
    entityState_t& e = clLevel().entityBaselines[i];
    e.number = i;
    e.time = 0x12345678 + i;
    e.time2 = 0x7654321 ^ (i << 12);
    e.modelindex = i;
    e.eventParm = i * 77;
  }
  const std::string printed = run("record big");
  EXPECT_NE(printed.find("not recording"), std::string::npos) << printed;
  EXPECT_EQ(clLink().demoRecording, 0);
  // The refusal must leave no file behind. The outer check also requires that looking for the file
  // prints nothing.
  EXPECT_FALSE(PrintedBy([] { EXPECT_EQ(FS_HomeFileExists("demos/big.dm_71"), 0); }).size() > 0);

  // Automatic recording meets the same refusal once in this level, not every frame.
  Cvar_AssignString("cl_autoRecordDemo", "1");
  std::string frames;
  for (int32_t i = 0; i < 5; i++) frames += PrintedBy([] { CL_AutoRecordDemo(); });
  // Five frames with one message mean that the refusal is remembered; a retry in each frame would
  // give five.
  EXPECT_EQ(countOf(frames, "not recording"), 1u) << frames;
  // The next level tries again.
  clLink().state = CONN_LOADING;
  // A frame seen outside CONN_ACTIVE is what allows a new attempt. Without this call the change of
  // state would pass unnoticed, since it is set back right afterwards.
  PrintedBy([] { CL_AutoRecordDemo(); });
  clLink().state = CONN_ACTIVE;
  frames = PrintedBy([] { CL_AutoRecordDemo(); });
  EXPECT_EQ(countOf(frames, "not recording"), 1u) << frames;
}

// Lives outside the test because the clock function is a lambda without captures and can reach
// just static data.
int32_t fakeNow = 0;

TEST_F(DemoTest, TimedemoPrintsItsLineAndLogAndRunsNextDemo) {
  Com_SetClock([] { return fakeNow; });
  Cvar_AssignString("timedemo", "1");
  Cvar_AssignString("cl_timedemoLog", "timedemo.log");
  const struct {
    // In the first case the times give durations of 10, 20 and 30 ms. The line's last four figures
    // are the shortest, the mean, the longest and the deviation: 1500 ms / 4 frames = 375.0, and
    // the square root of 200 / 3 is 8.2. The rate is 4 / 1.5 = 2.7.
    std::vector<int32_t> frameTimes;
    int32_t elapsed;
    const char* line;
    const char* log;
  } cases[] = {
      {{1000, 1010, 1030, 1060}, 1500, "4 frames 1.5 seconds 2.7 fps 10.0/375.0/30.0/8.2 ms", "10\n20\n30\n"},
      // One frame has no duration sample; none has no per-frame figure.
      {{1000}, 200, "1 frames 0.2 seconds 5.0 fps 0.0/200.0/0.0/0.0 ms", ""},
      {{}, 100, "0 frames 0.1 seconds 0.0 fps 0.0/0.0/0.0/0.0 ms", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Clears the frame count and durations of the case before, which would otherwise be added to
    // this one.
    std::memset(&clDemo(), 0, sizeof(clientDemo_t));
    fakeNow = 1000;
    clDemo().timedemoStartMsec = fakeNow;
    for (int32_t t : c.frameTimes) CL_NoteTimedemoFrame(t);
    // The total comes from the clock and the durations from the noted times, so the two need not
    // agree: 1500 ms pass here while the first case's frames span 60.
    fakeNow = 1000 + c.elapsed;
    const std::string printed = PrintedBy([] { CL_DemoFinished(); });
    EXPECT_NE(printed.find(std::string(c.line) + "\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("timedemo.log written"), std::string::npos) << printed;
    std::ifstream in(files_.homePath() + "/basek3/timedemo.log");
    const std::string log(std::istreambuf_iterator<char>(in), {});
    // Comparing the whole file shows that the log is rewritten for each demo and not appended to.
    EXPECT_EQ(log, "# " + std::string(c.line) + "\n" + c.log);
  }

  // The chained command runs once and is cleared.
  Cvar_AssignString("nextdemo", "set chained_ran 1");
  PrintedBy([] { CL_DemoFinished(); });
  // Read directly after the call, with no further frame in between, so the chained command must
  // have run before CL_DemoFinished returned.
  EXPECT_EQ(Cvar_ReadInteger("chained_ran"), 1);
  EXPECT_STREQ(Cvar_ReadString("nextdemo"), "");
}

// Numbers are clamped to 0 through 9999, at the lower end too, so the name keeps four digits:
// 10000 gives demo9999 and -3 gives demo0000.
TEST(DemoNames, FourDigitsAndTheLastForAnyAbove) {
  const struct {
    int32_t number;
    const char* name;
  } cases[] = {{0, "demo0000"}, {7, "demo0007"}, {1234, "demo1234"}, {9999, "demo9999"}, {10000, "demo9999"}, {-3, "demo0000"}};
  for (const auto& c : cases) {
    char name[64];
    CL_MakeDemoName(c.number, name, sizeof(name));
    EXPECT_STREQ(name, c.name);
  }
}

// ---- Against the built server: record a level with a bot, play it back ----

class DemoOfARealServer : public DemoTest, public testing::WithParamInterface<int32_t> {
 protected:
  void SetUp() override {
    DemoTest::SetUp();
    // Has to be set before the test connects, as it decides the protocol of the connection and
    // with it the extension of the recorded file.
    if (GetParam() == 68) Cvar_AssignString("com_protocol", "68");
    Cvar_AssignString("name", "Wren");
    serverPort_ = corvane_test::FreeUdpPort();
    // The server runs with a home directory of its own under root_, apart from the client's, and
    // on a port found free just before.
    server_ = std::make_unique<corvane_test::Session>(
        std::vector<std::string>{"+set", "fs_basepath", CORVANE_GAME_DIR, "+set", "fs_homepath", root_.path() + "/home",
                                 "+set", "sv_pure", "0", "+set", "net_ip", "127.0.0.1", "+set", "net_port",
                                 std::to_string(serverPort_), "+map", "brinefold"},
        root_.path());
    ASSERT_TRUE(server_->started());
    // The game module's line shows that the map is up. The assertion puts the server's output into
    // the failure message, which is the best clue when the start goes wrong.
    ASSERT_TRUE(server_->waitFor("kagame: 3 spawn points", 0)) << server_->output();
  }
  void TearDown() override {
    // TearDown also runs when SetUp ended early, so there may be no server to stop.
    if (server_) server_->quit();
    DemoTest::TearDown();
  }
  template <typename Done>
  bool framesUntil(Done done, std::vector<clFrame_t>* seen = nullptr) {
    // The limit is real time, since another process has to answer. A steady clock keeps it right
    // when the system time is changed. On a timeout the result is false and the caller's assertion
    // prints the server's output.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      PrintedBy([] {
        clientLevel_t& level = clLevel();
        if (clLink().state >= CONN_PRIMED) {
          // The number is raised first and the command is then written to the slot it selects. The
          // mask wraps the slot around the ring, while cmdNumber itself keeps growing.
          level.cmdNumber++;
          userCmd_t& cmd = level.cmds[level.cmdNumber & USERCMD_MASK];
          cmd = userCmd_t{};
          cmd.serverTime = level.snap.serverTime + 50;
          cmd.moveForward = 64;
        }
        CL_AdvanceConnection(50);
        NET_WaitForPackets(50);
      });
      // Snapshots are collected once the recording has stopped waiting, because earlier ones are
      // not in the file. Comparing message numbers keeps a pass without a new snapshot from
      // storing the last one twice.
      if (seen && !clLink().demoWaiting && clLevel().snap.valid &&
          (seen->empty() || seen->back().messageNum != clLevel().snap.messageNum)) {
        seen->push_back(clLevel().snap);
      }
    }
    return true;
  }
  // The entities of a frame as the parser left them.
  static std::vector<entityState_t> entitiesOf(const clFrame_t& frame) {
    // A frame holds just a start index and a count into a shared ring, so its entities have to be
    // copied out before later snapshots overwrite them. The mask handles a range that runs past
    // the ring's end.
    std::vector<entityState_t> out;
    for (int32_t i = 0; i < frame.entityCount; i++) {
      out.push_back(clLevel().parseEntities[(frame.firstParseEntity + i) & PARSE_ENTITIES_MASK]);
    }
    return out;
  }

  // Declared before server_, so it is destroyed after it: the directory outlasts the process that
  // writes there.
  corvane_test::ScratchDir root_;
  uint16_t serverPort_ = 0;
  std::unique_ptr<corvane_test::Session> server_;
};

TEST_P(DemoOfARealServer, RecordsALevelAndPlaysItBackToTheSameSnapshots) {
  run("connect 127.0.0.1:" + std::to_string(serverPort_));
  ASSERT_TRUE(framesUntil([] { return clLink().state >= CONN_LOADING; })) << server_->output();
  // No client-game module runs in this test, so the test makes the state changes itself. From
  // CONN_PRIMED on, framesUntil also produces user commands.
  clLink().state = CONN_PRIMED;
  ASSERT_TRUE(framesUntil([] { return clLevel().snap.valid && clLevel().snap.deltaNum > 0; })) << server_->output();
  // Marks the end of the output so far, so that the wait below is met by this bot's arrival and
  // not by older text.
  const size_t beforeBot = server_->output().size();
  server_->send("addbot veska 1");
  ASSERT_TRUE(server_->waitFor("Veska entered the arena\n", beforeBot)) << server_->output();

  // The client-game module makes the connection active; then "record".
  clLink().state = CONN_ACTIVE;
  const std::string printed = run("record live");
  const std::string extension = GetParam() == 68 ? "dm_68" : "dm_71";
  ASSERT_NE(printed.find("recording to demos/live." + extension + "."), std::string::npos) << printed;
  std::vector<clFrame_t> live;
  std::vector<std::vector<entityState_t>> liveEntities;
  ASSERT_TRUE(framesUntil([&] {
    // framesUntil asks this condition before each pass and adds at most one snapshot per pass, so
    // the newest snapshot's entities are copied while the ring still holds them, and both lists
    // have equal length when the wait ends.
    if (!live.empty() && liveEntities.size() < live.size()) liveEntities.push_back(entitiesOf(live.back()));
    return live.size() >= 12;
  }, &live)) << server_->output();
  EXPECT_EQ(run("stoprecord"), "Stopped demo.\n");

  // Played back message by message: every snapshot the live client saw comes again.
  PrintedBy([] { CL_DropConnection(1); });
  char path[256];
  PrintedBy([&] { EXPECT_EQ(CL_OpenDemoFile("live", path, sizeof(path)), GetParam()); });
  clLink().state = CONN_CONNECTED;
  clLink().demoPlaying = 1;
  // Opening the file directly does not go through the command, so the flag for the older protocol
  // is set here to match the file before the first message is read.
  clLink().legacyProtocol = GetParam() == 68 ? 1 : 0;
  size_t matched = 0;
  while (clLink().demoPlaying) {
    PrintedBy([] { CL_ReadDemoMessage(); });
    // The read that meets the end record disconnects, and after that there is no snapshot to
    // compare.
    if (!clLink().demoPlaying) break;
    const clFrame_t& snap = clLevel().snap;
    // The file may hold snapshots the live list lacks, when several arrived within one pass. With
    // 51 and 53 seen live, a played 52 is passed over and 53 still matches; the count after the
    // loop then proves that none of the live ones was missed.
    if (matched < live.size() && snap.valid && snap.messageNum == live[matched].messageNum) {
      SCOPED_TRACE(matched);
      EXPECT_EQ(snap.serverTime, live[matched].serverTime);
      EXPECT_EQ(std::memcmp(&snap.playerState, &live[matched].playerState, sizeof(playerState_t)), 0);
      const std::vector<entityState_t> entities = entitiesOf(snap);
      // Must stop the test on a mismatch, because the loop below indexes both lists by the same
      // number.
      ASSERT_EQ(entities.size(), liveEntities[matched].size());
      for (size_t i = 0; i < entities.size(); i++) {
        EXPECT_EQ(std::memcmp(&entities[i], &liveEntities[matched][i], sizeof(entityState_t)), 0);
      }
      matched++;
    }
  }
  EXPECT_EQ(matched, live.size());
  EXPECT_EQ(clLink().state, CONN_DISCONNECTED);

  // The command plays the whole file and ends normally.
  const std::string played = run("demo live");
  EXPECT_NE(played.find("Demo file: demos/live." + extension), std::string::npos) << played;
  EXPECT_EQ(clLink().state, CONN_DISCONNECTED);
}

// Runs the test once for each protocol, with names ending in protocol71 and protocol68.
INSTANTIATE_TEST_SUITE_P(Protocols, DemoOfARealServer, testing::Values(71, 68),
                         [](const testing::TestParamInfo<int32_t>& info) { return "protocol" + std::to_string(info.param); });

}  // namespace
