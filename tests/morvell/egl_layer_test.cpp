// The EGL layer: context attribute lists accepted and refused (a refusal ends the
// program), the pbuffer request that sets the window size, fixed answers, and the
// stop flags a destroyed surface sets.
#include "morvell/egl_layer.h"
#include "morvell_fixture.h"

namespace {

using namespace morvell;

// The layer's answers rest on process-wide state (the runtime, the EGL error, the requested
// channels), so a test that changed it would leak into the next one. Both resets therefore run
// before every test, after the base fixture has set up its own part.
class EglLayer : public MorvellFixture {
 protected:
  void SetUp() override {
    MorvellFixture::SetUp();
    Morvell_ResetRuntimeForTests();
    Morvell_ResetEglForTests();
  }
  void TearDown() override {
    Morvell_ResetRuntimeForTests();
    MorvellFixture::TearDown();
  }
};

TEST_F(EglLayer, ContextListsWithClientVersionTwoAreAccepted) {
  // Each list is a run of name and value pairs closed by EGL_NONE. 0x3098 carries the client
  // version and has to be 2; the other names may stand before or after it, as the third and fourth
  // lists show.
  const std::vector<std::vector<EGLint>> accepted = {
      {0x3098, 2, EGL_NONE},
      {0x3098, 2, 0x30BF, 0, EGL_NONE},
      {0x3138, 0x31BE, 0x3098, 2, EGL_NONE},
      {0x3098, 2, 0x3138, 0x31BF, EGL_NONE},
  };
  for (const auto& list : accepted)
    EXPECT_EQ(eglCreateContext(eglDisplayToken(), eglSurfaceToken(), nullptr, list.data()), eglContextToken());
}

using EglLayerDeathTest = EglLayer;

// A refusal does not return an error to the caller: the process exits with code 1. Each case
// therefore runs in a child process, and the parent judges the exit code.
TEST_F(EglLayerDeathTest, RefusedContextListsEndTheProgram) {
  struct refusal_t {
    std::vector<EGLint> list;
    const char* message;
  };
  // The third row asks for version 2 and is still refused, because 0x30BF is 1 there, while the
  // accepted lists carry it as 0. An unknown name such as 0x3099 is refused as an attribute error,
  // and a list with no version as a configuration error.
  const refusal_t cases[] = {
      {{0x3098, 3, EGL_NONE}, "EGL_BAD_CONFIG, EGL_NO_CONTEXT"},
      {{EGL_NONE}, "EGL_BAD_CONFIG, EGL_NO_CONTEXT"},
      {{0x30BF, 1, 0x3098, 2, EGL_NONE}, "ERROR EGL_BAD_CONFIG, EGL_NO_CONTEXT"},
      {{0x3098, 2, 0x30BF, 7, EGL_NONE}, "ERROR EGL_BAD_ATTRIBUTE, EGL_NO_CONTEXT"},
      {{0x3098, 2, 0x3138, 5, EGL_NONE}, "ERROR EGL_BAD_ATTRIBUTE, EGL_NO_CONTEXT"},
      {{0x3099, 1, EGL_NONE}, "ERROR EGL_BAD_ATTRIBUTE, EGL_NO_CONTEXT"},
      {{0x30BF, 0, EGL_NONE}, "EGL_BAD_CONFIG, EGL_NO_CONTEXT"},  // no client version at all
  };
  for (const refusal_t& c : cases) {
    const EGLint* list = c.list.data();
    // If the call came back, the child would exit with 7 and not 1, so a return cannot pass for a
    // refusal. The pattern for standard error is empty, which leaves the exit code as the thing
    // compared; the message is shown when a case fails.
    EXPECT_EXIT(
        {
          eglCreateContext(eglDisplayToken(), eglSurfaceToken(), nullptr, list);
          std::fprintf(stderr, "returned\n");
          std::exit(7);
        },
        ::testing::ExitedWithCode(1), "")
        << c.message;
  }
  // A null attribute list counts as a list with no client version and ends the program in the same
  // way.
  EXPECT_EXIT(eglCreateContext(eglDisplayToken(), nullptr, nullptr, nullptr), ::testing::ExitedWithCode(1), "");
}

// A null display or a null count pointer exits with 1, whereas terminating exits with 0.
TEST_F(EglLayerDeathTest, LostDisplaysEndTheProgramAndTerminateEndsItCleanly) {
  EGLint count = 0;
  EXPECT_EXIT(eglInitialize(nullptr, nullptr, nullptr), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(eglQueryString(nullptr, 0x3053), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(eglChooseConfig(nullptr, nullptr, nullptr, 0, &count), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(eglChooseConfig(eglDisplayToken(), nullptr, nullptr, 0, nullptr), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(eglTerminate(eglDisplayToken()), ::testing::ExitedWithCode(0), "");
  // This is set in the parent because a child's writes are lost when it exits. With the flag at
  // zero even eglGetDisplay ends the program, with code 0.
  Morvell_Shared().wrapperReady = 0;
  EXPECT_EXIT(eglGetDisplay(nullptr), ::testing::ExitedWithCode(0), "");
}

TEST_F(EglLayer, RefusalMessagesAreTheLayersOwn) {
  const EGLint list[] = {0x3098, 3, EGL_NONE};
  // EXPECT_EXIT matches standard error, but the layer prints its refusals on standard output. The
  // exit handler bridges the two, and it runs because the refusal leaves through a normal exit,
  // which calls registered handlers.
  EXPECT_EXIT(
      {
        ::testing::internal::CaptureStdout();
        // Standard output is captured in the child: copy what it printed to stderr.
        std::atexit([] { std::fprintf(stderr, "%s", ::testing::internal::GetCapturedStdout().c_str()); });
        eglCreateContext(eglDisplayToken(), nullptr, nullptr, list);
      },
      ::testing::ExitedWithCode(1), "EGL_BAD_CONFIG, EGL_NO_CONTEXT\nmorvell.library: the wrapper library failed");
}

TEST_F(EglLayer, PbufferRequestSetsTheNextWindowSize) {
  // The width read below is 1024 as long as no pbuffer request has changed it.
  eglGetDisplay(nullptr);
  EGLint value = 0;
  EXPECT_EQ(eglQuerySurface(eglDisplayToken(), eglSurfaceToken(), 0x3057, &value), 1u);
  EXPECT_EQ(value, 1024);
  // 0x3057 is the width and 0x3056 the height. The pbuffer call returns the shared surface token
  // and stores the size for the window.
  const EGLint big[] = {0x3057, 640, 0x3056, 480, EGL_NONE};
  EXPECT_EQ(eglCreatePbufferSurface(eglDisplayToken(), nullptr, big), eglSurfaceToken());
  EXPECT_EQ(wrapperRuntime().windowWidth, 640);
  EXPECT_EQ(wrapperRuntime().windowHeight, 480);
  // A width of 8 is passed over in silence: nothing is printed and the stored 640 stays.
  const EGLint narrow[] = {0x3057, 8, 0x3056, 480, EGL_NONE};
  ::testing::internal::CaptureStdout();
  eglCreatePbufferSurface(eglDisplayToken(), nullptr, narrow);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(wrapperRuntime().windowWidth, 640);
  struct bad_t {
    std::vector<EGLint> list;
    const char* printed;
  };
  // Unlike a refused context, a bad pbuffer request prints its errors and returns. The whole
  // output is compared, so the number and order of the messages count too: the empty list gives
  // two attribute errors, and the last list gives three lines.
  const bad_t bad[] = {
      {{EGL_NONE}, "ERROR EGL_BAD_ATTRIBUTE, EGL_NO_SURFACE\nERROR EGL_BAD_ATTRIBUTE, EGL_NO_SURFACE\n"},
      {{0x3057, -5, 0x3056, 20, EGL_NONE}, "ERROR EGL_BAD_PARAMETER, EGL_NO_SURFACE\n"},
      {{0x3057, 20, 0x3056, 20, 0x3080, 0x305D, EGL_NONE}, "ERROR EGL_BAD_MATCH, EGL_NO_SURFACE\n"},
      {{0x3087, 1, 0x3057, 20, 0x3056, 20, EGL_NONE},
       "ERROR EGL_BAD_MATCH, EGL_NO_SURFACE\nERROR EGL_BAD_MATCH, EGL_NO_SURFACE\n"
       "ERROR EGL_BAD_ATTRIBUTE, EGL_NO_SURFACE\n"},
  };
  for (const bad_t& b : bad) {
    ::testing::internal::CaptureStdout();
    eglCreatePbufferSurface(eglDisplayToken(), nullptr, b.list.data());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), b.printed);
  }
  // The third and fourth bad lists ask for 20 by 20, so a request that printed an error has still
  // changed the window size from 640.
  EXPECT_EQ(wrapperRuntime().windowWidth, 20);
  // The error is the last one recorded, here from the final line of the last bad list. Reading it
  // also clears it, so the second read gives EGL_SUCCESS.
  EXPECT_EQ(eglGetError(), EGL_BAD_ATTRIBUTE);
  EXPECT_EQ(eglGetError(), EGL_SUCCESS);
}

TEST_F(EglLayer, FixedAnswers) {
  // The value -99 is one the layer would not give, so finding it unchanged after the unknown
  // attribute 0x302D proves that nothing was written.
  EGLint value = -99;
  EXPECT_EQ(eglGetConfigAttrib(eglDisplayToken(), nullptr, 0x303C, &value), 1u);
  EXPECT_EQ(value, 30);
  value = -99;
  EXPECT_EQ(eglGetConfigAttrib(eglDisplayToken(), nullptr, 0x302D, &value), 0u);
  EXPECT_EQ(value, -99);
  EXPECT_STREQ(eglQueryString(eglDisplayToken(), 0x3054), "1.4 (AmigaOS4 0.7.21.2)");
  EXPECT_STREQ(eglQueryString(eglDisplayToken(), 0x308D), "OpenGL_ES");
  EXPECT_EQ(eglQueryString(eglDisplayToken(), 0x3099), nullptr);
  EGLint major = 0, minor = 0;
  EXPECT_EQ(eglInitialize(eglDisplayToken(), &major, &minor), 1u);
  EXPECT_EQ(major * 10 + minor, 14);
  // A configuration is written only where there is room for it.
  EGLConfig configs[2] = {nullptr, nullptr};
  EGLint count = -1;
  // With room for zero entries the call still succeeds, but it stores no configuration and counts
  // none. With room for two, below, it stores one and counts one.
  EXPECT_EQ(eglChooseConfig(eglDisplayToken(), nullptr, configs, 0, &count), 1u);
  EXPECT_EQ(configs[0], nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(eglGetConfigs(eglDisplayToken(), configs, 2, &count), 1u);
  EXPECT_EQ(configs[0], eglSurfaceToken());
  EXPECT_EQ(count, 1);
  EXPECT_EQ(eglCreateWindowSurface(eglDisplayToken(), configs[0], nullptr, nullptr), eglSurfaceToken());
}

TEST_F(EglLayer, DestroyedSurfaceStopsTheLoopsWithoutEndingTheProgram) {
  // Set beforehand so that the zero read afterwards must come from the destroy call.
  wrapperRuntime().mainLoopRunning = 1;
  EXPECT_EQ(eglDestroySurface(eglDisplayToken(), eglSurfaceToken()), 1u);
  EXPECT_EQ(wrapperRuntime().quitEgl, 1);
  EXPECT_EQ(wrapperRuntime().quitGlues, 1);
  EXPECT_EQ(wrapperRuntime().mainLoopRunning, 0);
  EXPECT_EQ(eglDestroySurface(eglDisplayToken(), nullptr), 0u);
}

TEST_F(EglLayer, ChannelScannerSetsOnlyNamedChannels) {
  // Blue is set in advance and left out of the list, so it shows that the scanner keeps channels
  // the list does not name. Of those it names, sizes 8 and 4 give 1, and 0 and -1 give 0.
  eglRequestedChannels().blue = 1;
  const EGLint list[] = {0x3024, 8, 0x3023, 0, 0x3021, -1, 0x303D, 4, EGL_NONE};
  eglScanChannels(list);
  const eglChannels_t& c = eglRequestedChannels();
  EXPECT_EQ(c.red, 1);
  EXPECT_EQ(c.green, 0);
  EXPECT_EQ(c.blue, 1);
  EXPECT_EQ(c.alpha, 0);
  EXPECT_EQ(c.luminance, 1);
}

TEST_F(EglLayer, StubsAnnounceThemselvesWhileDebugging) {
  // The notices depend on this flag. It is cleared again further down, and the next stub then has
  // to stay silent.
  Morvell_Shared().eglDebugOn = 1;
  ::testing::internal::CaptureStdout();
  eglBindAPI(0x30A0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "ENTER on == eglBindAPI\neglBindAPI is UNIMPLIMENTED ACTUALY\n");
  Morvell_Shared().eglDebugOn = 0;
  ::testing::internal::CaptureStdout();
  eglWaitGL();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

}  // namespace
