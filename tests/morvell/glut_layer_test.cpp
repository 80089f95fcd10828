// The matrix helpers and the GLUT-style layer's requests, options, queries, game
// mode and timers.
#include <cstring>

#include "morvell/es_utilities.h"
#include "morvell/glut_layer.h"
#include "morvell_fixture.h"

namespace {

using namespace morvell;

esMatrix_t identity() {
  esMatrix_t m;
  esMatrixLoadIdentity(&m);
  return m;
}

// Needs sixteen values in the matrix's own storage order, where elements 12 to 14 hold the
// translation. The small tolerance takes up the rounding of sines and divisions.
void expectNear(const esMatrix_t& m, const std::vector<float>& want) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(m.m[i], want[static_cast<size_t>(i)], 1e-5f) << "element " << i;
}

TEST(EsMatrices, RotateAboutALongAxis) {
  esMatrix_t m = identity();
  // The axis has length 2 and must be scaled to 1 first. A quarter turn about z then gives cosine
  // 0 and sine 1, so element 1 is 1 and element 4 is -1.
  esRotate(&m, 90.0f, 0.0f, 0.0f, 2.0f);
  expectNear(m, {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  const esMatrix_t before = m;
  // An axis of length zero has no direction. The matrix must stay as it was and not fill with the
  // results of a division by zero.
  esRotate(&m, 45.0f, 0.0f, 0.0f, 0.0f);
  expectNear(m, std::vector<float>(before.m, before.m + 16));
}

TEST(EsMatrices, ProjectionsAndTheirDegenerateInput) {
  esMatrix_t m = identity();
  // Half of 90 degrees has a tangent of 1, so the first two scales are 1. With near 1 and far 3,
  // element 10 is -(3+1)/(3-1) = -2 and element 14 is -2*3*1/(3-1) = -3.
  esPerspective(&m, 90.0f, 1.0f, 1.0f, 3.0f);
  expectNear(m, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -2, -1, 0, 0, -3, 0});
  struct degenerate_t {
    const char* what;
    void (*apply)(esMatrix_t*);
  };
  // Each of these would divide by zero or describe an impossible volume. The call must leave the
  // matrix untouched, which is compared byte for byte, without a tolerance.
  const degenerate_t cases[] = {
      {"perspective near 0", [](esMatrix_t* x) { esPerspective(x, 60, 1, 0, 10); }},
      {"frustum far before near", [](esMatrix_t* x) { esFrustum(x, -1, 1, -1, 1, 5, 2); }},
      {"frustum no width", [](esMatrix_t* x) { esFrustum(x, 1, 1, -1, 1, 1, 2); }},
      {"ortho no depth", [](esMatrix_t* x) { esOrtho(x, 0, 1, 0, 1, 3, 3); }},
  };
  for (const degenerate_t& c : cases) {
    esMatrix_t d = identity();
    c.apply(&d);
    const esMatrix_t i = identity();
    EXPECT_EQ(std::memcmp(d.m, i.m, sizeof d.m), 0) << c.what;
  }
  esMatrix_t o = identity();
  // A width of 640 maps to a range of 2, so the scale is 2/640 and the offset is -1. The depth
  // range from -1 to 1 is centred, so its offset is 0.
  esOrtho(&o, 0, 640, 0, 480, -1, 1);
  expectNear(o, {2.0f / 640, 0, 0, 0, 0, 2.0f / 480, 0, 0, 0, 0, -1, 0, -1, -1, 0, 1});
  esMatrix_t f = identity();
  // The frustum from -1 to 1 at near 1 is the 90 degree view above, so the same matrix is
  // expected.
  esFrustum(&f, -1, 1, -1, 1, 1, 3);
  expectNear(f, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -2, -1, 0, 0, -3, 0});
}

TEST(EsMatrices, TranslateScaleMultiplyTranspose) {
  esMatrix_t m = identity();
  esScale(&m, 2, 3, 4);
  // The translation is applied inside the existing scale, so the offset (1, 1, 1) is stored as (2,
  // 3, 4). In the other order it would stay (1, 1, 1).
  esTranslate(&m, 1, 1, 1);
  expectNear(m, {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 2, 3, 4, 1});
  // The product has to be finished before the result is written, or later elements would read
  // values already replaced. For x the scale is 2*2 = 4 and the offset is 2*2+2 = 6.
  esMatrixMultiply(&m, &m, &m);  // one matrix as all three arguments
  expectNear(m, {4, 0, 0, 0, 0, 9, 0, 0, 0, 0, 16, 0, 6, 12, 20, 1});
  esMatrix_t t;
  esMatrixTranspose(&t, &m);
  EXPECT_FLOAT_EQ(t.m[3], 6);
  EXPECT_FLOAT_EQ(t.m[12], 0);
  esMatrix_t n;
  // The normal matrix inverts the scale and drops the translation: 4 becomes 0.25, and elements 12
  // to 14 become 0.
  esNormalMatrix(&n, &m);
  expectNear(n, {0.25f, 0, 0, 0, 0, 1.0f / 9, 0, 0, 0, 0, 1.0f / 16, 0, 0, 0, 0, 1});
}

TEST(EsMatrices, LookAtBothWays) {
  // Left without initial values on purpose: the look-at functions must write every element and not
  // multiply into what is there.
  esMatrix_t a;
  esLookAt(&a, 0, 0, 5, 0, 0, 0, 0, 1, 0);
  expectNear(a, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -5, 1});
  esMatrix_t b;
  gluLookAt(&b, 0, 0, 5, 0, 0, 0, 0, 1, 0);
  expectNear(b, std::vector<float>(a.m, a.m + 16));
  // A slanted view with z as the up direction. The axis-aligned case before it could hide swapped
  // or negated axes.
  esLookAt(&a, 3, 2, 1, -1, 4, 2, 0, 0, 1);
  gluLookAt(&b, 3, 2, 1, -1, 4, 2, 0, 0, 1);
  expectNear(b, std::vector<float>(a.m, a.m + 16));
}

class GlutLayer : public MorvellFixture {
 protected:
  void SetUp() override {
    MorvellFixture::SetUp();
    Morvell_ResetRuntimeForTests();
    Morvell_ResetGlutForTests();
    // The clock is scripted to start at 0, so the timer and elapsed-time tests do not depend on
    // how fast the machine is.
    useScriptedClock(0);
  }
  void TearDown() override {
    Morvell_ResetGlutForTests();
    Morvell_ResetRuntimeForTests();
    MorvellFixture::TearDown();
  }
};

TEST_F(GlutLayer, GameModeStrings) {
  struct mode_t {
    const char* text;
    glutGameMode_t want;
    bool parsed;
  };
  // Every part of the string is optional, and what is missing comes from 640x480, depth 16 and
  // refresh 72, not from the string before: "@85" follows "1024x768" and still gives 640. Leading
  // zeros are read as decimal. One stray word at the end discards the whole string, so the 800 in
  // front of it is lost too.
  const mode_t cases[] = {
      {"800x600:24@60", {800, 600, 24, 60}, true}, {":32", {640, 480, 32, 72}, true},
      {"1024x768", {1024, 768, 16, 72}, true},      {"@85", {640, 480, 16, 85}, true},
      {"0800x0600", {800, 600, 16, 72}, true},      {"big and wide", {640, 480, 16, 72}, false},
      {"800x600:24@60 extra", {640, 480, 16, 72}, false},
  };
  glutInit(nullptr);
  for (const mode_t& c : cases) {
    ::testing::internal::CaptureStdout();
    glutGameModeString(c.text);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    const glutGameMode_t& g = glutGameMode();
    EXPECT_EQ(g.width, c.want.width) << c.text;
    EXPECT_EQ(g.height, c.want.height) << c.text;
    EXPECT_EQ(g.depth, c.want.depth) << c.text;
    EXPECT_EQ(g.refresh, c.want.refresh) << c.text;
    EXPECT_EQ(printed.find("unable to parse game mode string") != std::string::npos, !c.parsed) << c.text;
    EXPECT_EQ(glutGameModeGet(2), c.want.width);
    EXPECT_EQ(glutGameModeGet(5), c.want.refresh);
  }
  // A query the layer does not know answers -1, which cannot be mistaken for a size.
  EXPECT_EQ(glutGameModeGet(7), -1);
  // The game-mode size is not a window position.
  EXPECT_FALSE(wrapperRuntime().glutPositionUsed);
}

TEST_F(GlutLayer, InitClearsTheContextAndSettersFillIt) {
  appContext_t app{};
  // Filled in so that the null read after glutInit shows the context was cleared. Callbacks must
  // therefore be registered after glutInit, since earlier ones would be wiped.
  app.draw = [](appContext_t*) {};
  glutInit(&app);
  EXPECT_EQ(app.draw, nullptr);
  auto display = [](appContext_t*) {};
  auto joystick = [](appContext_t*, int32_t) {};
  // Registering a joystick callback copies this state into the context, and registering null sets
  // the copy to 0.
  wrapperRuntime().joystickState = 0x55;
  glutDisplayFunc(display);
  glutJoystickFunc(joystick);
  EXPECT_EQ(app.glutDisplay, display);
  EXPECT_EQ(app.glutJoystick, joystick);
  EXPECT_EQ(app.glutJoystickState, 0x55);
  glutJoystickFunc(nullptr);
  EXPECT_EQ(app.glutJoystickState, 0);
}

TEST_F(GlutLayer, OptionsAndQueries) {
  glutInit(nullptr);
  EXPECT_EQ(glutGet(700), 0);
  // Seconds and microseconds become milliseconds since the start: 2*1000 + 500000/1000 = 2500.
  scripted.timeOfDay = {2, 500000};
  EXPECT_EQ(glutGet(700), 2500);
  EXPECT_EQ(glutGet(505), 1);
  // The close action can be read back through the query and is also placed in the runtime.
  glutSetOption(505, 2);
  EXPECT_EQ(glutGet(505), 2);
  EXPECT_EQ(wrapperRuntime().glutCloseAction, 2);
  glutSetOption(509, 1);
  EXPECT_EQ(glutGet(509), 1);
  EXPECT_EQ(glutGet(508), 20503);
  EXPECT_EQ(glutGet(106), 24);
  EXPECT_EQ(glutGet(42), 0);
  EXPECT_EQ(glutDeviceGet(605), 3);
  EXPECT_EQ(glutDeviceGet(616), 0);
  EXPECT_EQ(glutDeviceGet(700), 0);
  // One negative coordinate is enough to leave the position unused, even though the other is
  // valid.
  glutInitWindowPosition(-1, 10);
  EXPECT_FALSE(wrapperRuntime().glutPositionUsed);
  glutInitWindowPosition(5, 10);
  EXPECT_TRUE(wrapperRuntime().glutPositionUsed);
}

TEST_F(GlutLayer, ExtensionsAreWholeWords) {
  // The test allocates this interface, so it also deletes it and clears the shared pointer, which
  // would otherwise dangle for later tests.
  Morvell_Shared().ogles2Interface = new amiga::Interface{amiga::Ogles2FakeTable()};
  glutInit(nullptr);
  EXPECT_EQ(glutExtensionSupported("fake"), 1);
  EXPECT_EQ(glutExtensionSupported("fak"), 0);
  EXPECT_EQ(glutExtensionSupported(""), 0);
  // A name containing a space is refused, since names are single words separated by spaces.
  EXPECT_EQ(glutExtensionSupported("fake fake"), 0);
  delete Morvell_Shared().ogles2Interface;
  Morvell_Shared().ogles2Interface = nullptr;
}

TEST_F(GlutLayer, TimersRunWhenDueAndRepeatingOnesRequestRedraws) {
  // Static because the timer callback is a plain function pointer and cannot capture a local. It
  // is set to 0 separately so that repeated runs of the test start afresh.
  static int fired = 0;
  fired = 0;
  glutInit(nullptr);
  // Due at 10 ms, and the repeating timer at 25 ms. The steps come at 5 ms, when nothing is due,
  // at 12 ms, when the callback adds 3, and at 30 ms, when the redraw is requested. The second
  // step at 12 ms adds nothing, because a timer of this kind runs once and is removed.
  glutTimerFunc(0, 10, [](int32_t value) { fired += value; }, 3);
  glutRepeatTimer(25, 0);
  EXPECT_EQ(wrapperRuntime().glutTimersUsed, 1);
  wrapperRuntime().glutRedisplay = 0;
  scripted.timeOfDay = {0, 5000};
  glutTimerStep();
  EXPECT_EQ(fired, 0);
  scripted.timeOfDay = {0, 12000};
  glutTimerStep();
  EXPECT_EQ(fired, 3);
  glutTimerStep();
  EXPECT_EQ(fired, 3);
  EXPECT_EQ(wrapperRuntime().glutRedisplay, 0);
  scripted.timeOfDay = {0, 30000};
  glutTimerStep();
  EXPECT_EQ(wrapperRuntime().glutRedisplay, 1);
  // The repeating timer is the one that stays on the list.
  EXPECT_EQ(wrapperRuntime().glutTimers.size(), 1u);
}

TEST_F(GlutLayer, StubsNoticeOnlyWhileDebugging) {
  ::testing::internal::CaptureStdout();
  // Made before the flag is set, so it must leave no text. The expected output holds this notice
  // once.
  glutWarpPointer(1, 2);
  Morvell_Shared().gluDebugOn = 1;
  glutWarpPointer(1, 2);
  glutPushWindow();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "W/glutWarpPointer not implemented !\nW/glutPopWindow not implemented !\n");
}

using GlutLayerDeathTest = GlutLayer;

// No glutInit is called here, and the fixture's reset leaves the layer uninitialised, so the
// assertion stops the program.
TEST_F(GlutLayerDeathTest, OptionsNeedTheLayerInitialised) {
  EXPECT_DEATH(glutSetOption(505, 0), "esGlu:[0-9]+: Assertion `gluInitialised' failed");
  EXPECT_DEATH(glutExtensionSupported("x"), "gluInitialised");
}

}  // namespace

namespace {

TEST_F(GlutLayer, SmallServices) {
  EXPECT_EQ(morvell::glutSetBoolean(5), 1);
  EXPECT_EQ(morvell::glutBoolean(), 1);
  EXPECT_EQ(morvell::glutSetBoolean(0), 0);
  EXPECT_EQ(morvell::glutPassThrough(-3), -3);
  ::testing::internal::CaptureStdout();
  // The formatted text is far longer than the limit. It is cut to 1023 characters and not written
  // past the buffer, and the newline makes 1024.
  morvell::glutDebugPrint("frame %d of %s", 3, std::string(2000, 'x').c_str());
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed.size(), 1024u);  // 1023 characters and the line's end
  EXPECT_EQ(printed.rfind("frame 3 of xx", 0), 0u);
}

}  // namespace
