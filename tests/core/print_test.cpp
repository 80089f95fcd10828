// Printing: the capture buffer and its flushes, developer messages, the 4095
// character cut, the console log ring, the log file "kconsole.log" and the
// info-string table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/cvar.h"
#include "core/zone.h"

namespace {

// Prints through the engine's output functions and compares what arrives with exact expected text.
// Captured output passes from a caller's buffer through keepFlush into the shared flushes vector,
// while uncaptured output is read back from the log ring with drainLogRing. Both outlive a single
// test, so flushes is cleared or the ring drained before a measurement. printedBy bundles
// clearing, capturing and joining for tests that care only about the text.
std::vector<std::string> flushes;
void keepFlush(char* buffer) { flushes.emplace_back(buffer); }

// Reads chunks until the ring returns no bytes, so it also leaves the ring empty; some calls are
// made for that alone. A chunk is appended by its count, not as a terminated string.
std::string drainLogRing() {
  std::string text;
  char chunk[1024];
  for (int32_t n; (n = Sys_LogRingRead(chunk, sizeof(chunk))) > 0;) {
    text.append(chunk, static_cast<size_t>(n));
  }
  return text;
}

// What one call printed, as the capture buffer received it.
template <typename Fn>
std::string printedBy(Fn fn) {
  static char buffer[16384];
  flushes.clear();
  Com_BeginCapture(buffer, sizeof(buffer), keepFlush);
  fn();
  Com_EndCapture();
  std::string all;
  for (const std::string& part : flushes) all += part;
  return all;
}

// 50 + 20 characters exceed the 63 that 64 bytes hold beside the terminator, so the a's are handed
// over first and the b's start again at the front of the buffer.
TEST(ComCapture, FullBufferIsFlushedBeforeTheTextThatDoesNotFit) {
  char buffer[64];
  flushes.clear();
  Com_BeginCapture(buffer, sizeof(buffer), keepFlush);
  Com_PrintMessage("%s", std::string(50, 'a').c_str());
  EXPECT_TRUE(flushes.empty());
  Com_PrintMessage("%s", std::string(20, 'b').c_str());
  ASSERT_EQ(flushes.size(), 1u);
  EXPECT_EQ(flushes[0], std::string(50, 'a'));
  EXPECT_EQ(std::string(buffer), std::string(20, 'b'));
  Com_EndCapture();
  ASSERT_EQ(flushes.size(), 2u);
  EXPECT_EQ(flushes[1], std::string(20, 'b'));
}

TEST(ComCapture, TextFillingTheLastByteStillFits) {
  char buffer[64];
  flushes.clear();
  Com_BeginCapture(buffer, sizeof(buffer), keepFlush);
  Com_PrintMessage("%s", std::string(40, 'a').c_str());
  Com_PrintMessage("%s", std::string(23, 'b').c_str());  // 63 characters: exactly full
  EXPECT_TRUE(flushes.empty());
  // One more character would need 65 bytes with the terminator, so the full 63 go out before it is
  // stored.
  Com_PrintMessage("c");
  ASSERT_EQ(flushes.size(), 1u);
  EXPECT_EQ(flushes[0].size(), 63u);
  Com_EndCapture();
}

TEST(ComCapture, CapturedTextReachesNothingElse) {
  drainLogRing();
  EXPECT_EQ(printedBy([] { Com_PrintMessage("for the remote %s\n", "operator"); }), "for the remote operator\n");
  EXPECT_EQ(Sys_LogRingUsed(), 0);
  Com_PrintMessage("after the capture\n");
  EXPECT_EQ(drainLogRing(), "after the capture\n");
}

TEST(ComCapture, IncompleteBeginDoesNothing) {
  char buffer[32] = "untouched";
  drainLogRing();
  // Each call lacks one part: the callback, the buffer, the size. Had one of them started a
  // capture, the next print would miss the log ring.
  Com_BeginCapture(buffer, sizeof(buffer), nullptr);
  Com_BeginCapture(nullptr, 32, keepFlush);
  Com_BeginCapture(buffer, 0, keepFlush);
  Com_PrintMessage("to the consoles\n");
  EXPECT_EQ(drainLogRing(), "to the consoles\n");
  EXPECT_STREQ(buffer, "untouched");
  flushes.clear();
  Com_EndCapture();
  EXPECT_TRUE(flushes.empty());
}

TEST(ComPrintMessage, CutsAt4095Characters) {
  const std::string printed = printedBy([] { Com_PrintMessage("%s", std::string(5000, 'z').c_str()); });
  EXPECT_EQ(printed, std::string(4095, 'z'));
}

TEST(ComPrintDevMessage, PrintsOnlyWhileDeveloperIsSet) {
  Z_InitSmallZone();
  Cvar_AssignString("developer", "0");
  EXPECT_EQ(printedBy([] { Com_PrintDevMessage("hidden %d\n", 1); }), "");
  Cvar_AssignString("developer", "1");
  EXPECT_EQ(printedBy([] { Com_PrintDevMessage("shown %d\n", 2); }), "shown 2\n");
  Cvar_AssignString("developer", "0");
}



TEST(SysLogRing, KeepsTheLast327WholeLinesOf400) {
  drainLogRing();
  const std::string tail(95, '.');
  for (int i = 0; i < 400; i++) {
    char line[101];
    std::snprintf(line, sizeof(line), "%04d%s\n", i, tail.c_str());
    ASSERT_EQ(Sys_LogRingWrite(line), 100);
  }
  // 400 lines are 40000 bytes; the oldest are dropped whole to fit new ones. 327 remain, numbers
  // 73 to 399, which is 32700 bytes.
  EXPECT_EQ(Sys_LogRingUsed(), 32700);
  const std::string kept = drainLogRing();
  ASSERT_EQ(kept.size(), 32700u);
  EXPECT_EQ(kept.substr(0, 4), "0073");
  EXPECT_EQ(kept.substr(kept.size() - 100, 4), "0399");
  EXPECT_EQ(Sys_LogRingUsed(), 0);
}

TEST(SysLogRing, ReadsAndWritesAcrossTheWrap) {
  drainLogRing();
  // Move the positions near the end of the data so the next texts wrap.
  const std::string filler(SYS_LOG_RING_SIZE - 10, 'f');
  ASSERT_EQ(Sys_LogRingWrite(filler.c_str()), SYS_LOG_RING_SIZE - 10);
  EXPECT_EQ(drainLogRing(), filler);

  struct step_t {
    const char* write;  // text to store, or null
    int32_t read;       // bytes to ask for afterwards (0: none)
    const char* expected;
  };
  const std::vector<step_t> steps = {
      {"0123456789abcdef\n", 5, "01234"},
      {nullptr, 4, "5678"},
      {"XYZ\n", 100, "9abcdef\nXYZ\n"},
      {nullptr, 10, ""},
  };
  for (const step_t& step : steps) {
    SCOPED_TRACE(step.expected);
    if (step.write) {
      Sys_LogRingWrite(step.write);
    }
    char buffer[128];
    // The result is a byte count and may be less than asked: the third step asks for 100 and gets
    // the 8 bytes left of the first text plus 4 new ones.
    const int32_t n = Sys_LogRingRead(buffer, step.read);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), step.expected);
  }
}

TEST(SysLogRing, TextLargerThanTheRingIsNotStored) {
  drainLogRing();
  const std::string huge(SYS_LOG_RING_SIZE, 'h');
  // A text as long as the ring is refused whole with 0 instead of being cut; the longest one
  // accepted is a byte shorter.
  EXPECT_EQ(Sys_LogRingWrite(huge.c_str()), 0);
  EXPECT_EQ(Sys_LogRingUsed(), 0);
  const std::string largest(SYS_LOG_RING_SIZE - 1, 'l');
  EXPECT_EQ(Sys_LogRingWrite(largest.c_str()), SYS_LOG_RING_SIZE - 1);
  EXPECT_EQ(drainLogRing(), largest);
}

TEST(SysLogRing, ALineWithoutNewlineIsDroppedWhole) {
  drainLogRing();
  const std::string unended(32000, 'u');
  Sys_LogRingWrite(unended.c_str());
  Sys_LogRingWrite("next line\n");
  EXPECT_EQ(drainLogRing(), std::string(32000, 'u') + "next line\n");
  Sys_LogRingWrite(unended.c_str());
  // The earlier 32010 bytes fitted together, but 32000 + 1000 do not. Room is made by dropping up
  // to a newline, and as the old text has none, all of it goes.
  Sys_LogRingWrite(std::string(1000, 'n').c_str());
  EXPECT_EQ(drainLogRing(), std::string(1000, 'n'));
}

TEST(SysWriteConsole, FeedsTheLogRing) {
  drainLogRing();
  Sys_WriteConsole("system print\n");
  EXPECT_EQ(drainLogRing(), "system print\n");
}

// A console that records what it was given, as a terminal (progress redrawn in
// place, noted as "[progress]") or as a pipe, on a clock the test moves.
struct recordingConsole_t {
  // The platform calls static functions without an object, so the record and the settings are
  // static too and carry over between cases unless reset.
  static inline std::string written;
  static inline bool terminal = false;
  static inline int32_t now = 0;
  static void write(const char* text) { written += text; }
  // The result tells the caller whether the progress was drawn; on false the text has to come
  // through write as a whole line.
  static bool progress(const char* text) {
    if (terminal) written += "[" + std::string(text) + "]";
    return terminal;
  }
  static int32_t clock() { return now; }
};

// A computation's progress as the bot library prints it, then the lines after it.
void printComputation() {
  Com_PrintMessage("calculating reachability...\n");
  // The leading carriage return marks the text as progress; width 6 pads 0.1 with three blanks.
  Com_PrintMessage("\r%6.1f%%", 0.1);
  Com_PrintMessage("\r%6.1f%%", 0.2);  // the same moment: held back
  recordingConsole_t::now += 1000;
  Com_PrintMessage("\r%6.1f%%", 50.0);
  Com_PrintMessage("\r%6.1f%%", 100.0);  // held back, then written before the next text
  // The newline at the front closes the progress line and must not add a blank line after 100.0%.
  Com_PrintMessage("\nplease wait while storing reachability...\n");
  Com_PrintMessage("\r%6.1f%%", 7.0);
  Com_PrintMessage("map: brinefold\n");
}

TEST(ComPrintProgress, ATerminalRedrawsInPlaceAndEverythingElseGetsWholeLinesOncePerSecond) {
  const comPlatform_t saved = Com_Platform();
  comPlatform_t platform = saved;
  platform.consoleWrite = recordingConsole_t::write;
  platform.consoleProgress = recordingConsole_t::progress;
  platform.elapsedMsec = recordingConsole_t::clock;
  Com_SetPlatform(&platform);
  const std::string lines =
      "calculating reachability...\n   0.1%\n  50.0%\n 100.0%\nplease wait while storing reachability...\n"
      "   7.0%\nmap: brinefold\n";
  struct case_t {
    bool terminal;
    std::string console;
  };
  const std::vector<case_t> cases = {
      {false, lines},
      {true,
       "calculating reachability...\n[   0.1%][   0.2%][  50.0%][ 100.0%]\nplease wait while storing "
       "reachability...\n[   7.0%]\nmap: brinefold\n"},
  };
  // The clock is not reset, so the second run starts at the moment the first ended. Its 0.1% is
  // still expected, as ordinary text came in between.
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.terminal ? "terminal" : "pipe");
    recordingConsole_t::terminal = c.terminal;
    recordingConsole_t::written.clear();
    drainLogRing();
    printComputation();
    EXPECT_EQ(recordingConsole_t::written, c.console);
    // The crash log's ring keeps lines either way, and no line is glued to another.
    EXPECT_EQ(drainLogRing(), lines);
  }
  // A captured computation (the remote console's reply) is whole lines too.
  EXPECT_EQ(printedBy(printComputation), lines);
  // Without this, later tests would print into the recorder and see a clock that stands still.
  Com_SetPlatform(&saved);
}

TEST(InfoPrintKeyValues, PadsKeysToTwentyColumns) {
  struct case_t {
    const char* info;
    std::string printed;
  };
  // A key is padded to 20 columns and followed by one blank; a longer key is not cut. The leading
  // backslash is optional. In the sixth case k has an empty value between two backslashes, while a
  // last key with no backslash after it counts as missing its value.
  const std::vector<case_t> cases = {
      {"\\name\\player", "name" + std::string(16, ' ') + " player\n"},
      {"name\\player\\rate\\25000",
       "name" + std::string(16, ' ') + " player\n" + "rate" + std::string(16, ' ') + " 25000\n"},
      {"\\name\\player\\model", "name" + std::string(16, ' ') + " player\nmodel" + std::string(15, ' ') +
                                     " MISSING VALUE\n"},
      {"\\averyveryverylongkeyname\\v", "averyveryverylongkeyname v\n"},
      {"\\exactlytwentycharsxx\\v", "exactlytwentycharsxx v\n"},
      {"\\k\\\\j\\w", "k" + std::string(19, ' ') + " \nj" + std::string(19, ' ') + " w\n"},
      {"", ""},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.info);
    EXPECT_EQ(printedBy([&] { Info_PrintKeyValues(c.info); }), c.printed);
  }
}

}  // namespace
