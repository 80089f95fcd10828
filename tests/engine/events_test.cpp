// The event queue: mouse merging, ring overflow, console lines, the pushed ring's
// order and overflow, the event loop's dispatch, and the journal's records, replay
// and refusal of bad records.
#include "engine/events.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "engine/engine.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "engine_fixture.h"
#include "client_fake.h"
#include "support/memory_files.h"

namespace {

using corvane_test::ClientCalls;
using corvane_test::EngineTest;
using corvane_test::MemoryFiles;

// Tests put events into the queue or into the ring of pushed events and let Com_EventLoop drain
// them; the fake client keeps each call it gets as a line of text, which the tests compare in
// order. The loop returns the time of the empty event that ends it, 5000 in tests that leave the
// clock where SetUp puts it. The journal tests take the same path over files held in memory,
// recording what the loop takes or feeding it prepared records.
class EventsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The tests here do not go through Com_Startup, so cvars, command buffer and commands are
    // started by hand. The output is cleared last, so that nothing printed by these steps shows up
    // in a test's comparison.
    Cvar_Startup();
    Cbuf_Startup();
    Cmd_RegisterBuiltins();  // "echo" for the console lines
    Com_CloseJournal();
    Com_ClearEventRings();
    corvane_test::setClockMsec(5000);
    clearOutput();
  }
  // A death test's fatal exit happens in a child process, so this one still holds the bad event or
  // the open journal; both go before the base fixture takes the core down.
  void TearDown() override {
    Com_CloseJournal();
    Com_ClearEventRings();
    EngineTest::TearDown();
  }
  // Starts the journal as a start-up line "set journal <mode>" would.
  void startJournal(const char* mode) {
    // The line is kept in a member, so its text outlives this call. Cvars start again after the
    // split so that "journal" takes its value from the new line, even when an earlier call set
    // another mode.
    std::snprintf(line_, sizeof(line_), "+set journal %s", mode);
    Com_SplitCommandLine(line_);
    Cvar_Startup();
    Com_StartJournal();
  }
  static int count(const std::string& text, const std::string& part) {
    int found = 0;
    // The search resumes one character after each match, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
      found++;
    }
    return found;
  }

 private:
  char line_[64];
};

using EventsDeathTest = EventsTest;

TEST_F(EventsTest, MouseMotionMergesIntoTheNewestMouseEvent) {
  // The three motions add up to one event: 2 + 3 + 1 = 6 across, 1 - 1 + 0 = 0 down, with the time
  // of the first, 100.
  Com_QueueEvent(100, SYSEV_MOUSE, 2, 1, 0, nullptr);
  Com_QueueEvent(105, SYSEV_MOUSE, 3, -1, 0, nullptr);
  Com_QueueEvent(110, SYSEV_MOUSE, 1, 0, 0, nullptr);
  EXPECT_EQ(Com_EventLoop(), 5000);
  EXPECT_EQ(ClientCalls(), std::vector<std::string>{"mouse 6 0 100"});

  corvane_test::ResetClientCalls();
  Com_QueueEvent(100, SYSEV_MOUSE, 2, 1, 0, nullptr);
  // The key is now the newest event, so the motion after it must not be added to the one before
  // it; merging past the key would change the order of input.
  Com_QueueEvent(101, SYSEV_KEY, 13, 1, 0, nullptr);
  Com_QueueEvent(102, SYSEV_MOUSE, 3, -1, 0, nullptr);
  Com_EventLoop();
  const std::vector<std::string> apart = {"mouse 2 1 100", "key 13 1 101", "mouse 3 -1 102"};
  EXPECT_EQ(ClientCalls(), apart);
}

TEST_F(EventsTest, EveryKindReachesItsHandlerAndTimeZeroMeansNow) {
  corvane_test::setClockMsec(7000);
  Com_QueueEvent(0, SYSEV_KEY, 9, 0, 0, nullptr);
  Com_QueueEvent(20, SYSEV_CHAR, 'a', 0, 0, nullptr);
  Com_QueueEvent(30, SYSEV_JOYSTICK_AXIS, 2, -300, 0, nullptr);
  Com_EventLoop();
  const std::vector<std::string> expected = {"key 9 0 7000", "char 97", "joystick 2 -300 30"};
  EXPECT_EQ(ClientCalls(), expected);
}

TEST_F(EventsTest, FullRingDropsTheOldestEventAndItsData) {
  const int32_t freeBefore = Z_AvailableBytes();
  // The bound is inclusive: with a ring of 256, keys 0 to 256 make 257 events. Key 0 is pushed
  // out, and its 16-byte block must be freed with it for the zone's free bytes to match again at
  // the end.
  for (int32_t key = 0; key <= EVENT_RING_SIZE; key++) {
    Com_QueueEvent(1, SYSEV_KEY, key, 1, 16, Z_AllocZeroed(16));
  }
  EXPECT_EQ(count(output(), "Com_QueueEvent: overflow\n"), 1);
  Com_EventLoop();
  ASSERT_EQ(ClientCalls().size(), static_cast<size_t>(EVENT_RING_SIZE));
  EXPECT_EQ(ClientCalls().front(), "key 1 1 1");
  EXPECT_EQ(ClientCalls().back(), "key 256 1 1");
  EXPECT_EQ(Z_AvailableBytes(), freeBefore);
}

TEST_F(EventsTest, ConsoleLinesRunThroughTheCommandBufferInTheSameFrame) {
  // The loop only hands the text on; the commands run in Cbuf_RunPending. The second entry holds a
  // line end of its own and so gives two commands.
  state().consoleLines = {"echo typed", "echo one\necho two"};
  Com_EventLoop();
  Cbuf_RunPending();
  Com_EventLoop();
  Cbuf_RunPending();
  EXPECT_EQ(output(), "typed\none\ntwo\n");
  EXPECT_TRUE(ClientCalls().empty());
}

TEST_F(EventsTest, EventMillisecondsKeepsPendingEventsForTheNextLoopInOrder) {
  Com_QueueEvent(10, SYSEV_KEY, 1, 1, 0, nullptr);
  Com_QueueEvent(11, SYSEV_KEY, 2, 1, 0, nullptr);
  // Asking for the time takes the waiting events off the queue and pushes them back without
  // dispatching them, so the client has seen nothing yet.
  EXPECT_EQ(Com_EventMilliseconds(), 5000);
  EXPECT_TRUE(ClientCalls().empty());
  // Events queued later come after the pushed ones.
  Com_QueueEvent(12, SYSEV_KEY, 3, 1, 0, nullptr);
  Com_EventLoop();
  const std::vector<std::string> expected = {"key 1 1 10", "key 2 1 11", "key 3 1 12"};
  EXPECT_EQ(ClientCalls(), expected);
}

TEST_F(EventsTest, FullPushedRingDropsTheOldestWithOneWarningPerBurst) {
  auto push = [](int32_t key) {
    // The event starts zeroed, so its second value is 0 and a call reads "key 2 0 1": key, second
    // value, time.
    queuedEvent_t event{};
    event.time = 1;
    event.kind = SYSEV_KEY;
    event.value = key;
    Com_PushEvent(&event);
  };
  // Keys 0 to 1025 are 1026 pushes into a ring of 1024: 0 and 1 are lost, yet the two overflows in
  // a row give a single warning.
  for (int32_t key = 0; key < PUSHED_RING_SIZE + 2; key++) {
    push(key);
  }
  EXPECT_EQ(count(output(), "WARNING: Com_PushEvent overflow\n"), 1);
  Com_EventLoop();
  ASSERT_EQ(ClientCalls().size(), static_cast<size_t>(PUSHED_RING_SIZE));
  EXPECT_EQ(ClientCalls().front(), "key 2 0 1");
  EXPECT_EQ(ClientCalls().back(), "key 1025 0 1");

  // A push that found room ends the burst: the next overflow warns again.
  for (int32_t key = 0; key < PUSHED_RING_SIZE + 1; key++) {
    push(key);
  }
  EXPECT_EQ(count(output(), "WARNING: Com_PushEvent overflow\n"), 2);
}

TEST_F(EventsDeathTest, AnUnknownEventKindIsFatal) {
  // The fast style forks at the statement itself, so the child starts with the event already
  // queued.
  GTEST_FLAG_SET(death_test_style, "fast");
  Com_QueueEvent(1, static_cast<eventKind_t>(9), 0, 0, 0, nullptr);
  EXPECT_EXIT(Com_EventLoop(), testing::ExitedWithCode(3), "Com_EventLoop: bad event type 9");
}

// ---- Journal ----------------------------------------------------------------------

int32_t wordAt(const std::string& bytes, size_t offset) {
  int32_t value;
  // Copying the bytes keeps this valid at odd offsets such as 62 + 4, where an int32_t may not be
  // read through a pointer.
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

void appendWord(std::string* bytes, int32_t value) {
  char word[4];
  std::memcpy(word, &value, 4);
  bytes->append(word, 4);
}

std::string record(int32_t time, int32_t kind, int32_t value, int32_t value2, int32_t dataLength) {
  std::string bytes;
  // Six words make the 24-byte record, the last one always 0 here. Data bytes are not included;
  // callers append them right behind it.
  for (int32_t field : {time, kind, value, value2, dataLength, 0}) {
    appendWord(&bytes, field);
  }
  return bytes;
}

TEST_F(EventsTest, RecordedEventsReplayWithTheirTimesAndNewInputIsIgnored) {
  MemoryFiles files;
  startJournal("1");
  EXPECT_EQ(Com_JournalMode(), JOURNAL_RECORD);
  EXPECT_NE(output().find("Journaling events\n"), std::string::npos);
  Com_QueueEvent(100, SYSEV_KEY, 13, 1, 0, nullptr);
  state().consoleLines = {"echo replayed"};
  EXPECT_EQ(Com_EventLoop(), 5000);
  Cbuf_RunPending();

  // One record per event taken, the empty event included, and the line's bytes.
  const std::string journal = files.files["journal.dat"];
  // The layout is 24 bytes for the key, 24 + 14 for the console line and 24 for the empty event,
  // 86 in all. The 14 are the 13 characters of the line and its terminating zero.
  ASSERT_EQ(journal.size(), 3u * JOURNAL_RECORD_SIZE + 14u);
  EXPECT_EQ(wordAt(journal, 0), 100);
  EXPECT_EQ(wordAt(journal, 4), SYSEV_KEY);
  EXPECT_EQ(wordAt(journal, 8), 13);
  EXPECT_EQ(wordAt(journal, 12), 1);
  EXPECT_EQ(wordAt(journal, 16), 0);
  EXPECT_EQ(wordAt(journal, 20), 0);
  EXPECT_EQ(wordAt(journal, 24 + 4), SYSEV_CONSOLE);
  EXPECT_EQ(wordAt(journal, 24 + 16), 14);
  EXPECT_EQ(wordAt(journal, 24 + 20), 0);
  EXPECT_EQ(journal.substr(48, 14), std::string("echo replayed", 14));
  EXPECT_EQ(wordAt(journal, 62 + 4), SYSEV_NONE);
  Com_CloseJournal();

  startJournal("2");
  EXPECT_EQ(Com_JournalMode(), JOURNAL_REPLAY);
  corvane_test::ResetClientCalls();
  clearOutput();
  // The later clock, the key 99 and the console line must all stay without effect: the loop
  // returns the recorded 5000, and the line is still waiting because the console was not polled.
  corvane_test::setClockMsec(9000);
  Com_QueueEvent(0, SYSEV_KEY, 99, 1, 0, nullptr);
  state().consoleLines = {"echo ignored"};
  EXPECT_EQ(Com_EventLoop(), 5000);
  Cbuf_RunPending();
  EXPECT_EQ(ClientCalls(), std::vector<std::string>{"key 13 1 100"});
  EXPECT_EQ(output(), "replayed\n");
  EXPECT_EQ(state().consoleLines.size(), 1u);
}

TEST_F(EventsTest, JournalFilesThatDoNotOpenTurnTheJournalOff) {
  {
    startJournal("1");  // the null file calls open nothing
    EXPECT_EQ(Com_JournalMode(), JOURNAL_OFF);
    EXPECT_STREQ(Cvar_ReadString("journal"), "0");
    EXPECT_NE(output().find("Couldn't open journal files\n"), std::string::npos);
  }
  MemoryFiles files;
  // Only one of the two files exists, so the handle already opened for it has to be closed again
  // when the second open fails.
  files.files["journal.dat"] = record(1, SYSEV_NONE, 0, 0, 0);
  startJournal("2");  // no journaldata.dat
  EXPECT_EQ(Com_JournalMode(), JOURNAL_OFF);
  EXPECT_EQ(files.openHandles(), 0);
}

TEST_F(EventsTest, ReplayAcceptsDataUpToTheLargestEventAndFreesAllOfIt) {
  MemoryFiles files;
  // The closing empty event carries 3 bytes as well, which no handler receives, so the loop itself
  // has to free them.
  files.files["journal.dat"] = record(7, SYSEV_KEY, 5, 1, MAX_EVENT_DATA) + std::string(MAX_EVENT_DATA, 'x') +
                               record(8, SYSEV_NONE, 0, 0, 3) + "abc";
  files.files["journaldata.dat"] = "";
  startJournal("2");
  // Taken after the journal is open, so only the events' own data can change the figure.
  const int32_t freeBefore = Z_AvailableBytes();
  EXPECT_EQ(Com_EventLoop(), 8);
  EXPECT_EQ(ClientCalls(), std::vector<std::string>{"key 5 1 7"});
  EXPECT_EQ(Z_AvailableBytes(), freeBefore);
}

TEST_F(EventsDeathTest, BadOrShortJournalRecordsAreFatal) {
  GTEST_FLAG_SET(death_test_style, "fast");
  struct badCase_t {
    const char* what;
    std::string journal;
    const char* message;
  };
  // The length has to be checked before any data is read: MAX_EVENT_DATA + 1 is followed by a
  // single byte and must still be reported as a bad record, not as a short read. A length of 10
  // with 3 bytes behind it passes the check and fails in the read.
  const badCase_t cases[] = {
      {"negative length", record(1, SYSEV_CONSOLE, 0, 0, -1), "bad journal record \\(data length -1\\)"},
      {"length above the largest event", record(1, SYSEV_CONSOLE, 0, 0, MAX_EVENT_DATA + 1) + "x",
       "bad journal record"},
      {"huge length", record(1, SYSEV_CONSOLE, 0, 0, 0x7fffffff), "bad journal record"},
      {"cut record", record(1, SYSEV_KEY, 0, 0, 0).substr(0, 10), "Error reading from journal file"},
      {"cut data", record(1, SYSEV_CONSOLE, 0, 0, 10) + "abc", "Error reading from journal file"},
      {"end of journal", "", "Error reading from journal file"},
  };
  for (const badCase_t& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFiles files;
    files.files["journal.dat"] = c.journal;
    files.files["journaldata.dat"] = "";
    startJournal("2");
    EXPECT_EXIT(Com_EventLoop(), testing::ExitedWithCode(3), c.message);
    // Only the child exited; here the journal still holds handles of this round's files, which go
    // away at the end of the loop body.
    Com_CloseJournal();
  }
}

TEST_F(EventsDeathTest, AJournalThatCannotBeWrittenIsFatal) {
  GTEST_FLAG_SET(death_test_style, "fast");
  MemoryFiles files;
  startJournal("1");
  // Nothing is queued, so the first write, the one cut short, is the record of the empty event.
  files.shortWriteCall = 1;
  EXPECT_EXIT(Com_EventLoop(), testing::ExitedWithCode(3), "Error writing to journal file");
}

}  // namespace
