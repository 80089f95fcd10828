// Wrapper support: the system libraries opened and closed in order under every
// injected failure, the time sources, the echoing setters, the overlay, the reshape,
// the dump and the quit path of the loop timing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "morvell_fixture.h"

namespace {

using WrapperSupport = MorvellFixture;

// The order matters: it is compared directly with the logged opens. The same list also supplies
// the names to register and the names to make fail.
const std::vector<std::string> libraries = {
    "intuition.library", "graphics.library", "Picasso96API.library", "keymap.library", "icon.library",
    "asl.library",       "layers.library",   "ogles2.library",       "lowlevel.library"};
// This is not a plain reversal of the opening list. lowlevel.library opens last but closes after
// Picasso96API.library, just ahead of graphics.library and intuition.library.
const std::vector<std::string> closing = {"ogles2.library",  "layers.library",       "asl.library",
                                          "icon.library",    "keymap.library",       "Picasso96API.library",
                                          "lowlevel.library", "graphics.library",    "intuition.library"};

// Has to run before openSystemLibraries, which finds only registered names. Each library gets
// version 54, revision 1, and only ogles2.library carries a function table, the fake that the
// viewport and string checks read back.
void registerSystem() {
  for (const std::string& name : libraries)
    amiga::RegisterLibrary(name, 54, 1, name == "ogles2.library" ? amiga::Ogles2FakeTable() : nullptr);
  amiga::RegisterDevice("timer.device", const_cast<amiga::timerClock_t*>(&amiga::Clock()));
  amiga::RegisterDevice("console.device", nullptr);
}

// Filters the exec log by prefix and returns what follows it, in log order. The trailing space
// matters to callers: "open " leaves out "opendevice" lines, while "close" catches both "close "
// and "closedevice".
std::vector<std::string> entriesStarting(const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& line : amiga::ExecLog())
    if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
  return out;
}

TEST_F(WrapperSupport, OpensInOrderAndClosesInTheReverseGroups) {
  registerSystem();
  useScriptedClock(0);
  scripted.timeOfDay = {12, 34};
  openSystemLibraries();
  EXPECT_EQ(entriesStarting("open "), libraries);
  EXPECT_EQ(wrapperDisplay().startTime.Seconds, 12u);
  EXPECT_EQ(Morvell_Shared().ogles2Interface->table, amiga::Ogles2FakeTable()) << "the bridge's pair is filled";
  // Worked out: 9 libraries with an interface each make 18, 2 devices with an interface each make
  // 4, then 2 requests and 1 port, 25 in total.
  EXPECT_EQ(amiga::ExecHeld(), 9 * 2 + 2 * 2 + 2 + 1) << "libraries, devices, requests, port";
  // The log keeps growing, so its length is noted here to compare only the entries that closing
  // adds.
  const size_t opened = amiga::ExecLog().size();
  closeSystemLibraries();
  const std::vector<std::string> tail(amiga::ExecLog().begin() + opened, amiga::ExecLog().end());
  // Devices go before libraries. Each device gives up its interface, then is closed, and only then
  // is its request deleted. The port goes after the timer's request and before the console is
  // touched.
  std::vector<std::string> expected = {"signal 65536",        "drop timer.device", "closedevice timer.device",
                                       "delete request",      "delete port",       "drop console.device",
                                       "closedevice console.device", "delete request"};
  // Every interface is dropped before the library it came from is closed.
  for (const std::string& name : closing) {
    expected.push_back("drop " + name);
    expected.push_back("close " + name);
  }
  EXPECT_EQ(tail, expected);
  EXPECT_EQ(amiga::ExecHeld(), 0);
  EXPECT_EQ(Morvell_Shared().ogles2Interface, nullptr);
}

// Runs one open and two closes per injected failure. Whatever part of the opening succeeded, the
// held count must return to 0, so closing has to cope with any partly opened state.
TEST_F(WrapperSupport, CloseReleasesExactlyWhatOpenGotUnderEveryFailure) {
  struct fault_t {
    std::string name;
    // A plain function pointer, so the lambdas cannot capture the library name. It is handed in as
    // the argument instead.
    void (*inject)(const std::string&);
  };
  std::vector<fault_t> faults;
  for (const std::string& name : libraries) {
    faults.push_back({name, [](const std::string& n) { amiga::ExecFaults().failOpen = {n}; }});
    faults.push_back({name + " interface", [](const std::string& n) {
                        // The name carries a suffix for the trace, so it is cut at the space:
                        // "ogles2.library interface" becomes "ogles2.library", the key the fault
                        // list expects.
                        amiga::ExecFaults().failInterface = {n.substr(0, n.find(' '))};
                      }});
  }
  for (const char* device : {"timer.device", "console.device"}) {
    faults.push_back({device, [](const std::string& n) { amiga::ExecFaults().failOpen = {n}; }});
    faults.push_back({std::string(device) + " interface", [](const std::string& n) {
                        amiga::ExecFaults().failInterface = {n.substr(0, n.find(' '))};
                      }});
  }
  faults.push_back({"port", [](const std::string&) { amiga::ExecFaults().failPort = true; }});
  faults.push_back({"request", [](const std::string&) { amiga::ExecFaults().failRequest = true; }});
  // Fails all the libraries, both devices and the port together, so closing starts with nothing
  // acquired.
  faults.push_back({"everything", [](const std::string&) {
                      amiga::ExecFaults().failOpen = libraries;
                      amiga::ExecFaults().failOpen.push_back("timer.device");
                      amiga::ExecFaults().failOpen.push_back("console.device");
                      amiga::ExecFaults().failPort = true;
                    }});
  for (const fault_t& f : faults) {
    SCOPED_TRACE(f.name);
    // Order matters in each round: clear the exec and wrapper state so nothing carries over from
    // the round before, register the names again, and inject the fault before the open that should
    // meet it.
    amiga::ResetExec();
    Morvell_ResetSupportForTests();
    registerSystem();
    f.inject(f.name);
    testing::internal::CaptureStdout();
    openSystemLibraries();
    const std::string out = testing::internal::GetCapturedStdout();
    // Only library faults have a checked message. Comparing the whole output also proves that one
    // failure prints one line and that the other libraries open silently.
    if (f.name.find(".library") != std::string::npos) {
      const std::string lib = f.name.substr(0, f.name.find(' '));
      const std::string message = f.name.find("interface") != std::string::npos
                                      ? "Unable to get the interface for '" + lib + "'\n"
                                      : "Unable to open '" + lib + "' version 0\n";
      EXPECT_EQ(out, message);
    }
    closeSystemLibraries();
    EXPECT_EQ(amiga::ExecHeld(), 0);
    closeSystemLibraries();  // a second close finds nothing held
    EXPECT_EQ(amiga::ExecHeld(), 0);
    if (f.name == "port") {
      EXPECT_TRUE(entriesStarting("opendevice").empty()) << "no port: no devices";
    }
    // With nothing opened, no close or drop may be logged at all. The prefixes have no trailing
    // space, so device closes are covered too.
    if (f.name == "everything") {
      EXPECT_TRUE(entriesStarting("close").empty());
      EXPECT_TRUE(entriesStarting("drop").empty());
    }
  }
}

TEST_F(WrapperSupport, TimeSources) {
  useScriptedClock(0);
  scripted.timeOfDay = {1234, 567890};
  // Seconds plus microseconds over a million: 1234 + 567890 / 1000000 = 1234.56789.
  EXPECT_DOUBLE_EQ(timeSeconds(), 1234.56789);
  EXPECT_EQ(timeMicroseconds(), 1234567890);
  // The 890 leftover microseconds are cut off, not rounded up to 1234568.
  EXPECT_EQ(timeMilliseconds(), 1234567);
  // 2^32 ticks need the high half of the counter, so losing it would give 0 here. Divided by 2^31
  // Hz the result is 2 seconds.
  scripted.eclock = 1ull << 32;
  scripted.eclockHz = 1u << 31;
  EXPECT_DOUBLE_EQ(eclockSeconds(), 2.0);
  scripted.eclock = 500;
  scripted.eclockHz = 1000;
  EXPECT_DOUBLE_EQ(eclockSeconds(), 0.5);
  scripted.eclockHz = 0;
  EXPECT_DOUBLE_EQ(eclockSeconds(), 0.0);
}

TEST_F(WrapperSupport, SettersEchoOncePerSwitch) {
  Morvell_Shared().eglDebugOn = 1;
  Morvell_Shared().gluDebugOn = 1;
  testing::internal::CaptureStdout();
  setVSync(1);
  // One line for each debug switch that is on, so the same text appears twice. With only the EGL
  // switch left on below, each setter echoes once.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " vsync=1\n vsync=1\n");
  Morvell_Shared().gluDebugOn = 0;
  testing::internal::CaptureStdout();
  setRenderBpp(32);
  setStencilBpp(0);
  setFullScreen(0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " renderbpp=32\n stencilbpp=0\n FullScreenActivated=0\n");
  EXPECT_EQ(wrapperDisplay().renderbpp, 32);
  EXPECT_EQ(wrapperDisplay().stencilbpp, 0);
  EXPECT_EQ(wrapperDisplay().FullScreenActivated, 0);
  // Turning full screen off clears FullScreenActivated, but these two still read 1, so the three
  // values must not be treated as copies of one another.
  EXPECT_EQ(wrapperDisplay().fullScreenRequested, 1);
  EXPECT_EQ(options.fullscreen, 1);

  wrapperSlotBlock_t block{};
  // Each setter in the table writes a different value, 100 to 111, so one that hit the wrong word
  // would show up in the second loop.
  for (int i = 0; i < 12; ++i) setRecordSlot[i](&block, 100 + i);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(block.word[i], 100 + i);
  // Rewrites one slot and checks the words on both sides, which must keep 102 and 104.
  setRecordSlot[3](&block, -1);
  EXPECT_EQ(block.word[2], 102);
  EXPECT_EQ(block.word[3], -1);
  EXPECT_EQ(block.word[4], 104);
}

TEST_F(WrapperSupport, OverlayDrawsOnlyWhenTheSwitchIsExactlyOne) {
  amiga::BitMap bitmap;
  Morvell_Shared().eglDebugOn = 1;
  // A value of 2 is nonzero but still draws nothing and echoes nothing, so the switch is not a
  // plain true or false test.
  wrapperDisplay().showFPSopenglES = 2;
  testing::internal::CaptureStdout();
  drawOverlayText(&bitmap, 5, 6, "fps %d", 60);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(bitmap.printed.empty());

  wrapperDisplay().showFPSopenglES = 1;
  testing::internal::CaptureStdout();
  drawOverlayText(&bitmap, 5, 6, "fps %d", 60);
  // A null format still echoes the coordinates but draws no text. Three calls therefore give six
  // echoed lines and only two printed entries.
  drawOverlayText(&bitmap, 7, 8, nullptr);
  const std::string longText(300, 'z');
  drawOverlayText(&bitmap, 0, 0, "%s", longText.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " x=5\n y=6\n x=7\n y=8\n x=0\n y=0\n");
  ASSERT_EQ(bitmap.printed.size(), 2u);
  EXPECT_EQ(bitmap.printed[0], "5,6 pen 1/0 mode 0: fps 60");
  // Text is cut to 255 characters, so the last 45 of the 300 are lost.
  EXPECT_EQ(bitmap.printed[1], "0,0 pen 1/0 mode 0: " + std::string(255, 'z'));

  testing::internal::CaptureStdout();
  // wrapperPrintf has its own, larger limit: 2000 characters come out as 1023.
  wrapperPrintf("%s", std::string(2000, 'q').c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(1023, 'q'));
}

TEST_F(WrapperSupport, ReshapeAndDumpGoThroughTheOgles2Interface) {
  registerSystem();
  openSystemLibraries();
  Morvell_Shared().eglDebugOn = 1;
  testing::internal::CaptureStdout();
  defaultReshape(640, 480);
  // The reshape echoes the current display settings along with the size. No setter has run in this
  // test, so these are the starting values, including a stencil depth of 8.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            " w=640\n h=480\n renderbpp=0\n stencilbpp=8\n vsync=0\n showFPSopenglES=0\n");
  EXPECT_EQ(amiga::Ogles2Fake().viewport[2], 640);
  EXPECT_EQ(amiga::Ogles2Fake().viewport[3], 480);
  testing::internal::CaptureStdout();
  dumpInfo();
  const std::string dump = testing::internal::GetCapturedStdout();
  // rfind with position 0 acts as a prefix test. What follows "CPU: " is left open, and only the
  // blank line that ends the dump is checked after it.
  EXPECT_EQ(dump.rfind("dumpInfo EGL:\nVendor: fake\nRenderer: fake\nVersion: fake\nGLSL: fake\nExtensions: fake\n"
                       "morvell.library: Version 0.7.21\nCPU: ",
                       0),
            0u)
      << dump;
  EXPECT_EQ(dump.substr(dump.size() - 2), "\n\n");
  closeSystemLibraries();
}

TEST_F(WrapperSupport, LoopTimingZeroesTheRecordOrQuits) {
  useScriptedClock(0);
  scripted.timeOfDay = {77, 1};
  // One byte longer than the record, as a guard. The nonzero fill shows both that every record
  // byte was cleared and that the byte after it was not touched.
  unsigned char record[WRAPPER_RECORD_BYTES + 1];
  std::memset(record, 0xAB, sizeof record);
  beginLoopTime(record);
  EXPECT_EQ(wrapperDisplay().loopStartTime.Seconds, 77u);
  for (size_t i = 0; i < WRAPPER_RECORD_BYTES; ++i) ASSERT_EQ(record[i], 0) << i;
  EXPECT_EQ(record[WRAPPER_RECORD_BYTES], 0xAB);
  // A null record is accepted, and simply returning from the call is the check.
  beginLoopTime(nullptr);

  registerSystem();
  openSystemLibraries();
  // Clearing this flag makes beginLoopTime leave the program instead of returning. The libraries
  // are opened first so that the quit path has something to release.
  Morvell_Shared().wrapperReady = 0;
  // The body runs in a child process, so the exit leaves this process with its libraries open for
  // the second check. The empty stderr pattern proves the call never reached the print after it.
  EXPECT_EXIT(
      {
        beginLoopTime(record);
        std::fprintf(stderr, "returned\n");
      },
      testing::ExitedWithCode(0), "^$");
  // The quit path closes the libraries first: seen through the exit function, which
  // runs in the child before it ends.
  EXPECT_EXIT(
      {
        amiga::SetExitFunction([](int code) {
          // Read inside the exit function, so "held 0" means the libraries were closed before the
          // exit was requested.
          std::fprintf(stderr, "held %d\n", static_cast<int>(amiga::ExecHeld()));
          // Adding 3 turns the quit code 0 into 3, which shows that this function ended the child
          // and not the ordinary exit. _Exit skips the exit handlers.
          std::_Exit(code + 3);
        });
        beginLoopTime(record);
      },
      testing::ExitedWithCode(3), "held 0");
}

TEST_F(WrapperSupport, SwapAndStubs) {
  swapBuffersFull();
  // Both pre-swap calls come before either post-swap call; they are not interleaved as pairs.
  EXPECT_EQ(amiga::GLLayerFake().log, (std::vector<std::string>{"PreSwap", "PreSwap", "PostSwap", "PostSwap"}));
  int x = 0;
  EXPECT_EQ(wrapperPassThrough(&x, nullptr), &x);
  EXPECT_EQ(wrapperPassThroughInt(5, 6), 5);
  storeValuePair(3, 4);
  EXPECT_EQ(wrapperDisplay().storedPair[0], 3);
  EXPECT_EQ(wrapperDisplay().storedPair[1], 4);
  EXPECT_EQ(wrapperLookupProc("glXGetProcAddress"), wrapperGetProcAddress("glXGetProcAddress"));
}

}  // namespace
