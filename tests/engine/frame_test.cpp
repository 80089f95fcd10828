// The frame loop: the minimum frame time with its overrun rule and limits, the wait,
// the adjusted frame milliseconds, the com_speeds line, recovery from a drop error,
// the checks of com_altivec and dedicated, the configuration save with its retries,
// and the command pipe.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "engine_testing.h"
#include "collision/collision.h"
#include "core/cmd.h"
#include "engine/engine.h"
#include "core/cvar.h"
#include "engine_fixture.h"
#include "client_fake.h"
#include "support/memory_files.h"

namespace {

using corvane_test::ClientCalls;
using corvane_test::EngineTest;
using corvane_test::MemoryFiles;

// Each test starts the core as a client or dedicated program, sets cvars or faults, and runs
// single frames whose start and preceding gap it chooses; the results are read from the recorded
// sleeps, the printed text, the fake client's calls or files in memory. Time moves only through
// the fixture's sleeps, which makes waits and the com_speeds figures exact. Many tests run one
// frame first, to get the work that start-up left pending out of the way. This start time, in
// milliseconds, lies well past the 1000000 at which the fixture's clock begins.
constexpr int32_t FRAME_TIME = 2000000;

class FrameTest : public EngineTest {
 protected:
  void startClient(const char* extra = "") {
    // The joined string is a temporary that lives until the call returns, which is enough because
    // start copies it into its own buffer.
    start(SYS_PROGRAM_CLIENT, (std::string("+set com_hunkMegs 56 ") + extra).c_str());
  }
  void startDedicated(const char* extra = "") {
    start(SYS_PROGRAM_DEDICATED, (std::string("+set com_hunkMegs 1 ") + extra).c_str());
  }
  // One frame that begins at FRAME_TIME, gap milliseconds after the frame before.
  void runFrameAfter(int32_t gap, int32_t overrun = 0) {
    // The gap is written into the frame times, not waited for, so the frame sees it as the length
    // of the last one. Sleeps are cleared just before the frame, leaving only its own in the list.
    comSetFrameTimes(FRAME_TIME - gap, FRAME_TIME, overrun);
    corvane_test::setClockMsec(FRAME_TIME);
    state().sleeps.clear();
    Com_RunFrame();
  }
  static int count(const std::string& text, const std::string& part) {
    int found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
      found++;
    }
    return found;
  }
};

// ---- Minimum frame time and wait -------------------------------------------------------

TEST_F(FrameTest, WaitFollowsTheFrameRateLimitsAndTheOverrunRule) {
  struct waitCase_t {
    const char* what;
    std::vector<std::pair<const char*, const char*>> cvars;
    int32_t gap;
    int32_t overrunBefore;
    std::vector<int64_t> sleeps;  // microseconds; 0 is a poll
    int32_t overrunAfter;
  };
  // At 85 fps the period is 1000 / 85 = 11 ms. A gap of 15 adds 15 - 11 = 4 to the overrun, and
  // the wait is 11 - 4 = 7 ms. A gap of 30 would add 19, which is cut to 11, so nothing is left to
  // wait and a single poll remains.
  const waitCase_t cases[] = {
      {"85 fps, last frames 15 ms apart: waits 7 ms", {}, 15, 0, {7000}, 4},
      {"earlier overrun shortens the wait", {}, 11, 4, {7000}, 4},
      {"an overrun above the period is cut to it and the frame does not wait", {}, 30, 0, {0}, 11},
      {"no limit gives a 1 ms minimum, slept whole", {{"com_maxfps", "0"}}, 1, 0, {1000}, 0},
      {"minimized limit wins over com_maxfps",
       {{"com_minimized", "1"}, {"com_maxfpsMinimized", "10"}, {"com_unfocused", "1"}, {"com_maxfpsUnfocused", "20"}},
       100, 0, {100000}, 0},
      {"minimized without a limit: the unfocused limit",
       {{"com_minimized", "1"}, {"com_unfocused", "1"}, {"com_maxfpsUnfocused", "20"}}, 50, 0, {50000}, 0},
      {"neither limit set: com_maxfps", {{"com_minimized", "1"}, {"com_unfocused", "1"}}, 11, 0, {11000}, 0},
      {"timedemo ignores the limits", {{"timedemo", "1"}, {"com_maxfps", "10"}}, 1, 0, {1000}, 0},
      {"busy wait only polls", {{"com_busyWait", "1"}}, 11, 0, std::vector<int64_t>(11, 0), 0},
  };
  startClient();
  for (const waitCase_t& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* name : {"com_minimized", "com_maxfpsMinimized", "com_unfocused", "com_maxfpsUnfocused",
                             "timedemo", "com_busyWait"}) {
      // Cvars keep their values from one case to the next, so each case starts from the same
      // settings.
      Cvar_AssignString(name, "0");
    }
    Cvar_AssignString("com_maxfps", "85");
    for (const auto& [name, value] : c.cvars) {
      Cvar_AssignString(name, value);
    }
    runFrameAfter(c.gap, c.overrunBefore);
    EXPECT_EQ(state().sleeps, c.sleeps);
    EXPECT_EQ(comFrameOverrun(), c.overrunAfter);
    // Every poll took the fake clock 1 ms: the frame began exactly when its wait ended.
    const int64_t waited = std::accumulate(c.sleeps.begin(), c.sleeps.end(), int64_t{0},
                                           [](int64_t sum, int64_t usec) { return sum + (usec > 0 ? usec / 1000 : 1); });
    EXPECT_EQ(Com_FrameStart(), FRAME_TIME + waited);
  }
}

TEST_F(FrameTest, AWaitBegunInsideAMillisecondSleepsToTheFramesEndInOneGo) {
  startClient();
  Cvar_AssignString("com_maxfps", "85");
  // A gap of 15 ms against a period of 11 leaves 7 ms to wait, as in the first case of the test
  // above.
  comSetFrameTimes(FRAME_TIME - 15, FRAME_TIME, 0);
  // 0.4 ms into the frame's first millisecond: 6.6 ms remain of the 7.
  corvane_test::engineState().clockMicros = static_cast<int64_t>(FRAME_TIME) * 1000 + 400;
  state().sleeps.clear();
  Com_RunFrame();
  // 400 + 6600 microseconds end exactly on the seventh millisecond. Counting the wait in whole
  // milliseconds would sleep past it or need a second sleep.
  EXPECT_EQ(state().sleeps, (std::vector<int64_t>{6600}));
  EXPECT_EQ(Com_FrameStart(), FRAME_TIME + 7);
}

TEST_F(FrameTest, DedicatedServerWithoutAMapPollsThenSleeps) {
  // The limit of 10 would ask for 100 ms, so a sleep of 50000 shows that it is not used.
  startDedicated("+set com_maxfps 10");
  runFrameAfter(1);
  // The wait lasts one server frame at sv_fps 20 whatever the frame gap (com_maxfps
  // does not apply), then the 10 ms sleep of a server without a map.
  EXPECT_EQ(state().sleeps, (std::vector<int64_t>{50000, -1}));
  runFrameAfter(50);
  EXPECT_EQ(state().sleeps, (std::vector<int64_t>{50000, -1}));
  // One server frame is now 1000 / 100 = 10 ms; the idle sleep, recorded as -1, still follows it.
  Cvar_AssignString("sv_fps", "100");
  runFrameAfter(1);
  EXPECT_EQ(state().sleeps, (std::vector<int64_t>{10000, -1}));
}

// ---- Adjusted milliseconds ----------------------------------------------------------------

TEST_F(FrameTest, AdjustedMillisecondsFollowTimescaleFixedtimeAndTheLimits) {
  struct msecCase_t {
    const char* what;
    std::vector<std::pair<const char*, const char*>> cvars;
    int32_t msec;
    int32_t expected;
  };
  // The result is scaled, then raised to at least 1, then limited: 5 ms at 0.1 is 0.5, which
  // becomes 1. A timescale of 0 on its own leaves the 5 ms as they are; only together with
  // com_cameraMode is the result 0. The value 1e30 would not fit an int32_t, so the limit has to
  // hold for it too.
  const msecCase_t cases[] = {
      {"unchanged", {}, 16, 16},
      {"timescale 2 doubles", {{"timescale", "2"}}, 10, 20},
      {"timescale 0.1 of 5 ms is raised to 1", {{"timescale", "0.1"}}, 5, 1},
      {"timescale 0 freezes time", {{"timescale", "0"}}, 5, 5},
      {"timescale 0 with the camera mode stops it", {{"timescale", "0"}, {"com_cameraMode", "1"}}, 5, 0},
      {"fixedtime always advances its value", {{"fixedtime", "50"}}, 5, 50},
      {"a negative fixedtime is raised to 1", {{"fixedtime", "-5"}}, 5, 1},
      {"a huge timescale is bounded", {{"timescale", "1e30"}}, 1000, 5000},
      {"client with a local server: 200 ms at most", {{"sv_running", "1"}}, 1000, 200},
      {"client without a server: 5000 ms at most", {}, 10000, 5000},
      {"dedicated with a server: 5000 ms at most", {{"dedicated", "1"}, {"sv_running", "1"}}, 6000, 5000},
      {"dedicated without a server", {{"dedicated", "1"}}, 4000, 4000},
  };
  startClient();
  for (const msecCase_t& c : cases) {
    SCOPED_TRACE(c.what);
    // The neutral timescale is 1, since 0 is a case of its own; the other cvars are off at 0.
    Cvar_AssignString("timescale", "1");
    for (const char* name : {"fixedtime", "com_cameraMode", "sv_running", "dedicated"}) {
      Cvar_AssignString(name, "0");
    }
    for (const auto& [name, value] : c.cvars) {
      Cvar_AssignString(name, value);
    }
    EXPECT_EQ(Com_AdjustFrameMsec(c.msec), c.expected);
  }
}

TEST_F(FrameTest, DedicatedServerWarnsOfHitchesWhileAServerRuns) {
  startClient();
  // The program was started as a client: the limits and the warning follow the cvar, not the kind
  // of program.
  Cvar_AssignString("dedicated", "1");
  Cvar_AssignString("sv_running", "1");
  clearOutput();
  // Of the two frames only the one of 800 ms is reported, and neither is shortened, both being
  // below the 5000 ms limit.
  EXPECT_EQ(Com_AdjustFrameMsec(500), 500);
  EXPECT_EQ(Com_AdjustFrameMsec(800), 800);
  EXPECT_EQ(output(), "Hitch warning: 800 msec frame time\n");
}

// ---- The rest of the frame --------------------------------------------------------------------

TEST_F(FrameTest, SpeedsLineOfTheDedicatedFrame) {
  startDedicated("+set com_speeds 1");
  runFrameAfter(1);
  clearOutput();
  // The line carries the count from before the frame is added to it, so the number is read ahead
  // of the frame.
  const int32_t frameNumber = Com_FramesRun();
  runFrameAfter(1);
  // ev spans the wait of one server frame, all and sv the 10 ms idle sleep; nothing
  // renders here.
  EXPECT_EQ(output(), "frame:" + std::to_string(frameNumber) +
                          " all: 10 sv: 10 ev: 50 cl:  0 gm:  0 rf:  0 bk:  0\n");
  EXPECT_EQ(Com_FramesRun(), frameNumber + 1);
}

TEST_F(FrameTest, SpeedsLineOfTheClientFrameSubtractsTheRendererTimes) {
  startClient("+set com_speeds 1");
  runFrameAfter(30);
  clearOutput();
  Com_SetGameMsec(0);
  // The fake client renders nothing and leaves these times alone. They are taken off the client's
  // share, which measured 0: 0 - 2 - 3 = -5. The gap of 30 ms leaves no wait, so ev is the 1 ms of
  // one poll.
  Com_SetRendererMsec(2, 3);
  runFrameAfter(30);
  EXPECT_EQ(output(), "frame:" + std::to_string(Com_FramesRun() - 1) +
                          " all:  0 sv:  0 ev:  1 cl: -5 gm:  0 rf:  2 bk:  3\n");
}

TEST_F(FrameTest, ShowtracePrintsAndClearsTheTraceCountersEachFrame) {
  startDedicated("+set com_showtrace 1");
  runFrameAfter(1);
  clearOutput();
  // The frame before printed and cleared whatever start-up had counted, so this one has only zeros
  // to show.
  runFrameAfter(1);
  EXPECT_EQ(output(), "   0 traces  (0b 0p)    0 points\n");
  EXPECT_EQ(CM_TraceCounters().traces, 0);
}

// Registered as a command, this raises the error from inside the command buffer, in the middle of
// a running frame.
void raiseDrop() { Com_RaiseError(ERRKIND_DROP, "broken command"); }

TEST_F(FrameTest, DropErrorEndsTheFrameAndTheNextOneRuns) {
  startDedicated();
  Cmd_AddCommand("breakframe", raiseDrop);
  runFrameAfter(1);
  const int32_t frames = Com_FramesRun();
  // Both lines are queued together: the error leaves the frame before the second is run, and that
  // line has to survive in the buffer for the next frame.
  Cbuf_AddText("breakframe\necho after\n");
  clearOutput();
  runFrameAfter(1);
  // The error jumps out of the frame before it is counted, so the number stands still; the next
  // frame raises it by one.
  EXPECT_EQ(Com_FramesRun(), frames);
  EXPECT_NE(output().find("ERROR: broken command\n"), std::string::npos);
  EXPECT_EQ(output().find("after"), std::string::npos);
  runFrameAfter(1);
  EXPECT_EQ(Com_FramesRun(), frames + 1);
  EXPECT_NE(output().find("after\n"), std::string::npos);
  Cmd_DropCommand("breakframe");
}

TEST_F(FrameTest, DropErrorDisconnectsTheClientAndReloadsItsMediaStartingItAgainAfterARestart) {
  startClient();
  Cmd_AddCommand("breakframe", raiseDrop);
  runFrameAfter(1);
  struct restartCase_t {
    int32_t restartingClient;
    const char* running;
    std::vector<std::string> calls;
  };
  // The client is started again only when a restart was under way and it is not running; in the
  // other two cases an extra "init" would start it twice or without need.
  const restartCase_t cases[] = {
      {0, "0", {"disconnect 1", "reload"}},
      {1, "1", {"disconnect 1", "reload"}},
      // A game restart shut the client down: it starts again first.
      {1, "0", {"init", "disconnect 1", "reload"}},
  };
  corvane_test::ResetClientCalls();
  for (const restartCase_t& c : cases) {
    // Cvar_Get makes sure the cvar exists; the assignment then sets the case's value whatever the
    // case before left behind.
    Cvar_Get("cl_running", "0", CVAR_ROM);
    Cvar_AssignString("cl_running", c.running);
    Com_SetRestarting(0, c.restartingClient);
    Cbuf_AddText("breakframe\n");
    runFrameAfter(1);
    std::vector<std::string> calls;
    for (const std::string& call : ClientCalls()) {
      // The frame's "pump" calls are left out, so that the lists hold just what the recovery does,
      // in its order.
      if (call != "pump") calls.push_back(call);
    }
    // Calls pile up across frames, so they are dropped before the next case.
    corvane_test::ResetClientCalls();
    EXPECT_EQ(calls, c.calls) << "restarting " << c.restartingClient << ", running " << c.running;
  }
  Cmd_DropCommand("breakframe");
}

TEST_F(FrameTest, AltivecIsTurnedOffAgainInTheNextFrame) {
  startDedicated();
  Cmd_ExecuteLine("com_altivec 1");
  EXPECT_STREQ(Cvar_ReadString("com_altivec"), "1");
  runFrameAfter(1);
  EXPECT_STREQ(Cvar_ReadString("com_altivec"), "0");
  // The check writes the cvar itself, and that write must not remain marked as a change, or later
  // frames would act on it again.
  EXPECT_EQ(Com_Cvars().altivec->changed, 0);
}

TEST_F(FrameTest, ClientFrameRunsWithTheAdjustedMsecOnlyInTheClientProgram) {
  startClient("+set fixedtime 7");
  corvane_test::ClientFrames().clear();
  runFrameAfter(30);
  runFrameAfter(10);
  // fixedtime replaces the measured time, so gaps of 30 and 10 ms both reach the client as 7.
  EXPECT_EQ(corvane_test::ClientFrames(), (std::vector<int32_t>{7, 7}));
  EXPECT_EQ(Com_FrameClock(), Com_FrameStart());

  // A second start in the same test: it stops the file system of the first and switches the
  // program kind, after which no client frame may run.
  startDedicated();
  corvane_test::ClientFrames().clear();
  runFrameAfter(30);
  EXPECT_TRUE(corvane_test::ClientFrames().empty());
}

TEST_F(FrameTest, ClientReloadsItsMediaWhenDedicatedTurnsToZero) {
  startClient();
  // The save that start-up leaves pending (it writes the bindings) goes first.
  Com_SaveConfigIfChanged();
  Cvar_AssignString("dedicated", "1");
  corvane_test::ResetClientCalls();
  runFrameAfter(30);
  // Start-up's intro cinematic names a command this client does not register: its
  // line goes on to the client's forwarding.
  EXPECT_EQ(ClientCalls(), (std::vector<std::string>{"pump", "forward cinematic ostrellogo.RoQ"}));
  // The frame with the value 1 made no "reload" call; it is the turn to 0 that asks for one. The
  // change mark is then cleared, so the reload is not repeated.
  Cvar_AssignString("dedicated", "0");
  corvane_test::ResetClientCalls();
  runFrameAfter(30);
  EXPECT_EQ(ClientCalls(), (std::vector<std::string>{"pump", "reload"}));
  EXPECT_EQ(Com_Cvars().dedicated->changed, 0);
}

// ---- Configuration save ------------------------------------------------------------------------

TEST_F(FrameTest, ChangedArchivedCvarRewritesTheDedicatedConfigNextFrame) {
  MemoryFiles files;
  startDedicated();
  runFrameAfter(1);  // start-up left a save pending
  ASSERT_TRUE(files.files.count("k3config_server.cfg"));
  Cmd_ExecuteLine("com_maxfps 60");
  runFrameAfter(1);
  const std::string text = files.files["k3config_server.cfg"];
  // With a start position of 0, rfind can match only at the very beginning, so this tests a
  // prefix.
  EXPECT_EQ(text.rfind("// generated by kavrin, do not modify\n", 0), 0u);
  EXPECT_NE(text.find("seta com_maxfps \"60\"\n"), std::string::npos);
  EXPECT_EQ(text.find("bind"), std::string::npos);
  EXPECT_EQ(files.files.count("k3config.cfg"), 0u);
  // The text is written to a .tmp file which is then renamed, so after a good save only the final
  // name is left.
  EXPECT_EQ(files.files.count("k3config_server.cfg.tmp"), 0u);
  EXPECT_EQ(Cvar_ChangedFlags() & CVAR_ARCHIVE, 0);
}

TEST_F(FrameTest, ClientConfigHoldsTheBindingsBetweenHeaderAndCvars) {
  MemoryFiles files;
  corvane_test::SetFakeBindings("unbindall\nbind x \"+attack\"\n");
  startClient();
  runFrameAfter(30);
  const std::string text = files.files["k3config.cfg"];
  // The prefix runs from the header through the bindings to the first "seta", so it also shows
  // that nothing stands between the parts.
  EXPECT_EQ(text.rfind("// generated by kavrin, do not modify\nunbindall\nbind x \"+attack\"\nseta ", 0), 0u);
}

TEST_F(FrameTest, FailedSaveKeepsTheOldFileAndTheChangeUntilAWriteSucceeds) {
  MemoryFiles files;
  startDedicated();
  runFrameAfter(1);
  // Each write of the file in turn comes up short, until a save needs fewer writes.
  for (int32_t failing = 1;; failing++) {
    SCOPED_TRACE(failing);
    files.files["k3config_server.cfg"] = "old";
    // Each round needs a value of its own (101, 102, ...), because assigning the same one again
    // would not count as a change to save.
    Cvar_AssignString("com_maxfps", std::to_string(100 + failing).c_str());
    files.resetCounters();
    files.shortWriteCall = failing;
    clearOutput();
    runFrameAfter(1);
    // Fewer writes than the chosen one means the fault was never reached and the save went
    // through.
    if (files.writeCalls < failing) {
      EXPECT_NE(files.files["k3config_server.cfg"], "old");
      break;
    }
    // The old file is replaced only by the final rename, so a short write must leave it whole,
    // remove the .tmp file and keep the archive flag set, which is what makes the next frame try
    // again.
    EXPECT_EQ(files.files["k3config_server.cfg"], "old");
    EXPECT_EQ(files.files.count("k3config_server.cfg.tmp"), 0u);
    EXPECT_NE(Cvar_ChangedFlags() & CVAR_ARCHIVE, 0);
    EXPECT_NE(output().find("Couldn't write k3config_server.cfg.\n"), std::string::npos);
    files.shortWriteCall = 0;
    runFrameAfter(1);
    EXPECT_NE(files.files["k3config_server.cfg"].find("seta com_maxfps \"" + std::to_string(100 + failing)),
              std::string::npos);
    EXPECT_EQ(Cvar_ChangedFlags() & CVAR_ARCHIVE, 0);
  }
}

TEST_F(FrameTest, EveryKindOfWriteFailureIsRetriedAndReportedOnce) {
  struct failureCase_t {
    const char* what;
    // A pointer to the member lets one loop switch on a different fault in each case.
    bool MemoryFiles::*fault;
  };
  const failureCase_t cases[] = {
      {"open", &MemoryFiles::failOpenWrite},
      {"close", &MemoryFiles::failClose},
      {"rename", &MemoryFiles::failRename},
  };
  MemoryFiles files;
  startDedicated();
  runFrameAfter(1);
  for (const failureCase_t& c : cases) {
    SCOPED_TRACE(c.what);
    files.files["k3config_server.cfg"] = "old";
    // The case before ended at 71, so going through 70 makes sure that 71 is a change again.
    Cmd_ExecuteLine("com_maxfps 70");
    Cmd_ExecuteLine("com_maxfps 71");
    files.*c.fault = true;
    clearOutput();
    // All three frames try and fail, but the message and its note may appear just once. Since
    // every case expects them anew, a successful save has to make the report ready again.
    for (int frame = 0; frame < 3; frame++) {
      runFrameAfter(1);
    }
    EXPECT_EQ(files.files["k3config_server.cfg"], "old");
    EXPECT_EQ(count(output(), "Couldn't write k3config_server.cfg.\n"), 1);
    EXPECT_EQ(count(output(), "trying again every frame"), 1);
    EXPECT_NE(Cvar_ChangedFlags() & CVAR_ARCHIVE, 0);
    files.*c.fault = false;
    runFrameAfter(1);
    EXPECT_NE(files.files["k3config_server.cfg"].find("seta com_maxfps \"71\""), std::string::npos);
    // Counted after the failures too: a failed close or rename must not leave a handle behind.
    EXPECT_EQ(files.openHandles(), 0);
  }
}

TEST_F(FrameTest, NothingIsSavedBeforeStartupIsDoneOrWithoutArchivedChanges) {
  MemoryFiles files;
  startDedicated();
  runFrameAfter(1);
  // With the files gone, any save at all would create one again, even one that wrote the same
  // text.
  files.files.clear();
  Cmd_ExecuteLine("com_speeds 0");  // not archived
  runFrameAfter(1);
  EXPECT_TRUE(files.files.empty());
}

// ---- Command pipe ----------------------------------------------------------------------------

std::vector<std::string> pipeLines;
// Commands are plain functions, so the lines go into a file-wide list, which the test has to clear
// before it counts on it.
void recordPipeLine() { pipeLines.push_back(Cmd_WholeLine()); }

TEST_F(FrameTest, PipeRunsCompleteLinesAndKeepsTheUnfinishedRest) {
  // The files in memory must exist before the start, because that is when start moves the opened
  // pipe over to them.
  MemoryFiles files;
  pipeLines.clear();
  Cmd_AddCommand("pipecheck", recordPipeLine);
  startDedicated("+set com_pipefile cmdpipe");
  // The zero byte ends a line just as a line end does, so "pipecheck thr" runs as it stands.
  // "pipecheck zero" has no end yet and is held until the "\n" arrives below.
  files.pipeInput = std::string("pipecheck one\npipecheck two\npipecheck thr") + '\0' + "pipecheck zero";
  // Two frames are run so that text read late in the first still gets its turn in the second.
  runFrameAfter(1);
  runFrameAfter(1);
  EXPECT_EQ(pipeLines, (std::vector<std::string>{"pipecheck one", "pipecheck two", "pipecheck thr"}));
  files.pipeInput = "\n";
  runFrameAfter(1);
  runFrameAfter(1);
  EXPECT_EQ(pipeLines.back(), "pipecheck zero");

  // 1100 bytes without a line end: a full 1023-byte piece goes at once, the rest waits.
  pipeLines.clear();
  // "pipecheck " is 10 characters, so this is 10 + 1013 = 1023 and the next 10 + 67 = 77, 1100
  // together. The cut falls exactly between the two commands, so each piece is a command of its
  // own.
  const std::string first = "pipecheck " + std::string(1013, 'a');
  const std::string rest = "pipecheck " + std::string(67, 'b');
  files.pipeInput = first + rest;
  runFrameAfter(1);
  runFrameAfter(1);
  EXPECT_EQ(pipeLines, std::vector<std::string>{first});
  files.pipeInput = "\n";
  runFrameAfter(1);
  runFrameAfter(1);
  EXPECT_EQ(pipeLines, (std::vector<std::string>{first, rest}));

  Com_CloseCommandPipe();
  // Closing the pipe also deletes its file, and nothing else was deleted during the test.
  EXPECT_EQ(files.removed, std::vector<std::string>{"cmdpipe"});
  Cmd_DropCommand("pipecheck");
}

}  // namespace
