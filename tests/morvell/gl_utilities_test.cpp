// The GL utilities: shader files, program building (on Mesa), the error check's
// repeat suppression, the key table and the compatibility notices.
#include <cstring>

#include "morvell/gl_utilities.h"
#include "morvell/glut_layer.h"
#include "morvell_fixture.h"

namespace {

// The recording fake with a scripted GL error queue and info-log length.
std::vector<GLenum> errorQueue;
// Length reported for every shader log. It also bounds how much of the scripted text the code
// under test can receive.
GLint scriptedLogLength = 0;
// A private copy of the recording fake's table, so single entries can be replaced without touching
// the fake. It and the queue are globals because the replacements are plain function pointers, and
// a lambda that captures anything cannot become one.
amiga::ogles2Iface_t scriptedTable;
// Points at the table for the whole run, so refilling the table in SetUp is enough to renew what
// the interface offers.
amiga::Interface scriptedInterface{&scriptedTable};

class GlUtilities : public MorvellFixture {
 protected:
  void SetUp() override {
    MorvellFixture::SetUp();
    Morvell_ResetGlUtilitiesForTests();
    Morvell_ResetGlutForTests();
    errorQueue.clear();
    scriptedLogLength = 0;
    // The copy has to come before the replacements below, since it overwrites every entry. The
    // interface is published last, once the table is complete.
    scriptedTable = *amiga::Ogles2FakeTable();
    // Hands out one error for each call, oldest first, and then GL_NO_ERROR. A loop that reads
    // until there is no error therefore ends.
    scriptedTable.glGetError = [] {
      if (errorQueue.empty()) return static_cast<GLenum>(GL_NO_ERROR);
      const GLenum e = errorQueue.front();
      errorQueue.erase(errorQueue.begin());
      return e;
    };
    // Every query other than the log length answers 1, so a status query reads as success.
    scriptedTable.glGetShaderiv = [](GLuint, GLenum what, GLint* out) {
      *out = what == GL_INFO_LOG_LENGTH ? scriptedLogLength : 1;
    };
    // snprintf cuts the text to the given size and ends it with a zero byte, so a size of 9 yields
    // the eight characters "bad line".
    scriptedTable.glGetShaderInfoLog = [](GLuint, GLsizei size, GLsizei*, GLchar* out) {
      std::snprintf(out, static_cast<size_t>(size), "%s", "bad line 3 in this shader");
    };
    Morvell_Shared().ogles2Interface = &scriptedInterface;
  }
  void TearDown() override {
    Morvell_Shared().ogles2Interface = nullptr;
    Morvell_ResetGlutForTests();
    MorvellFixture::TearDown();
  }
  // The stream is a temporary and closes at the end of the statement, so the file is complete
  // before the code under test reads it. Binary mode keeps the bytes as given.
  void writeFile(const char* amigaPath, const std::string& text) {
    std::ofstream(host(amigaPath), std::ios::binary) << text;
  }
};

// The text comes back in an array the caller must free with delete[]. An empty file gives an empty
// string and a missing file gives null, so callers can tell the two apart.
TEST_F(GlUtilities, ReadsTextFilesWhole) {
  writeFile("PROGDIR:shade.vert", "void main() {}\n");
  char* text = readTextFile("PROGDIR:shade.vert");
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "void main() {}\n");
  delete[] text;
  writeFile("PROGDIR:empty.frag", "");
  text = readTextFile("PROGDIR:empty.frag");
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "");
  delete[] text;
  EXPECT_EQ(readTextFile("PROGDIR:missing.vert"), nullptr);
}

// Both files are tried even when the first is missing, so one call names every missing file,
// vertex shader first. The returned program is then 0.
TEST_F(GlUtilities, MissingShaderFilesAreNamed) {
  writeFile("PROGDIR:shade.vert", "void main() {}\n");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(buildProgramFromFiles("PROGDIR:shade.vert", "PROGDIR:shade.frag"), 0u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to read PROGDIR:shade.frag from disk.\n");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(buildProgramFromFiles("PROGDIR:a.vert", "PROGDIR:b.frag"), 0u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Failed to read PROGDIR:a.vert from disk.\nFailed to read PROGDIR:b.frag from disk.\n");
}

TEST_F(GlUtilities, ShortShaderLogsPrintNothing) {
  struct log_t {
    GLint length;
    const char* printed;
  };
  // Lengths 0 and 2 print neither heading nor text. At 9 the heading appears, followed by the
  // eight characters that fit before the terminating zero.
  for (const log_t c : {log_t{2, ""}, log_t{0, ""}, log_t{9, "[From edge.vert:]\nbad line\n"}}) {
    scriptedLogLength = c.length;
    ::testing::internal::CaptureStderr();
    printShaderLog(1, "edge.vert");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.printed) << c.length;
  }
}

TEST_F(GlUtilities, RepeatedErrorsPrintOncePerContextName) {
  // Each step assigns a whole new queue, so errors left from the step before do not count. Two
  // equal errors under one name give one line.
  errorQueue = {GL_INVALID_ENUM, GL_INVALID_ENUM};
  ::testing::internal::CaptureStderr();
  checkGlError("drawSky");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "GL error 0x500 detected in drawSky\n");
  errorQueue = {GL_INVALID_ENUM};
  ::testing::internal::CaptureStderr();
  checkGlError("drawSky");
  checkGlError("drawSky");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // The same error code under another name is news again and is printed.
  errorQueue = {GL_INVALID_ENUM};
  ::testing::internal::CaptureStderr();
  checkGlError("drawFloor");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "GL error 0x500 detected in drawFloor\n");
  // A long name is kept only as far as its copy goes, and still matches itself.
  const std::string longName(200, 'n');
  // Two errors are queued under the long name and one line is expected. If the full name were
  // compared with its shortened copy, they would never match and the second error would print as
  // well. The printed line still carries all 200 characters.
  errorQueue = {GL_OUT_OF_MEMORY, GL_OUT_OF_MEMORY};
  ::testing::internal::CaptureStderr();
  checkGlError(longName.c_str());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "GL error 0x505 detected in " + longName + "\n");
}

TEST_F(GlUtilities, KeyTableIgnoresCodesOutsideIt) {
  appContext_t app{};
  // The tracking handlers are stored in the context given here, so this has to come before
  // installKeyTracking. The test then calls them through the context, as the main loop would.
  morvell::glutInit(&app);
  installKeyTracking();
  ASSERT_NE(app.glutKeyboard, nullptr);
  ASSERT_NE(app.glutKeyboardUp, nullptr);
  app.glutKeyboard(&app, 'w', 0, 0);
  EXPECT_EQ(keyState('w'), 1);
  app.glutKeyboardUp(&app, 'w', 0, 0);
  EXPECT_EQ(keyState('w'), 0);
  // A code outside the table is handed back unchanged but not recorded, so its state reads 0. Code
  // 255 is recorded like any other.
  EXPECT_EQ(keyDown(300), 300);
  EXPECT_EQ(keyDown(-4), -4);
  EXPECT_EQ(keyState(300), 0);
  EXPECT_EQ(keyState(-4), 0);
  EXPECT_EQ(keyDown(255), 255);
  EXPECT_EQ(keyState(255), 1);
}

TEST_F(GlUtilities, CompatibilityEntryPointsOnlyAnnounceThemselves) {
  ::testing::internal::CaptureStdout();
  // Called with the debug flag off, this prints nothing, which is why the expected text holds one
  // line for it although it is called twice.
  morvell::glEnableClientState(0x8074);
  Morvell_Shared().eglDebugOn = 1;
  morvell::glEnableClientState(0x8074);
  morvell::ANativeWindow_getWidth(nullptr);
  Morvell_Shared().eglDebugOn = 0;
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "W/glEnableClientState not implemented on Morvell library !\n"
            "W/ANativeWindow_getWidth not implemented on Morvell library !\n");
}

TEST_F(GlUtilities, VertexBufferUploadsThroughTheInterface) {
  amiga::ResetOgles2Fake();
  // The replacement gives the buffer the name 7 and does not log itself. The returned 7 shows that
  // the name comes from the interface.
  scriptedTable.glGenBuffers = [](GLsizei, GLuint* out) { *out = 7; };
  const float data[] = {1, 2, 3};
  EXPECT_EQ(createVertexBuffer(sizeof data, data, GL_STATIC_DRAW), 7u);
  const std::vector<std::string>& log = amiga::Ogles2Fake().log;
  // Stops the test before the indexes below, which would wrap round to huge values on a shorter
  // log. The last three calls must be bind, upload and bind again.
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[log.size() - 3], "glBindBuffer");
  EXPECT_EQ(log[log.size() - 2], "glBufferData");
  EXPECT_EQ(log[log.size() - 1], "glBindBuffer");
}

using GlUtilitiesDeathTest = GlUtilities;

TEST_F(GlUtilitiesDeathTest, VertexBufferAssertions) {
  const float data[] = {1};
  EXPECT_DEATH(createVertexBuffer(4, nullptr, GL_STATIC_DRAW), "Assertion `data != NULL' failed");
  // The data is valid here, so the first assertion passes and the second is reached. It fires
  // because this test does not replace glGenBuffers, and no buffer name other than 0 arrives.
  EXPECT_DEATH(createVertexBuffer(4, data, GL_STATIC_DRAW), "Assertion `vbo_object != 0' failed");
}

// A plain test without the fixture, because it needs a real compiler behind the interface. It is
// skipped where no such context can be had.
TEST(GlUtilitiesOnMesa, BuildProgramReportsFailureAsZero) {
  amiga::ogles2Iface_t* gles = amiga::Ogles2MesaTable();
  if (gles == nullptr) GTEST_SKIP() << "no EGL display with OpenGL ES 2 here";
  uint32_t error = 0;
  void* context = gles->aglCreateContext2(&error, nullptr);
  ASSERT_NE(context, nullptr);
  // GL calls act on the current context, so this has to come before any program is built.
  gles->aglMakeCurrent(context);
  amiga::Interface iface{gles};
  Morvell_Shared().ogles2Interface = &iface;
  const char* vertex = "attribute vec4 p; void main() { gl_Position = p; }";
  EXPECT_NE(buildProgram(vertex, "void main() { gl_FragColor = vec4(1.0); }", "v", "f"), 0u);
  ::testing::internal::CaptureStderr();
  // The fragment shader uses an undeclared name, so compiling it fails. The search is for the
  // heading alone, because the wording after it belongs to the driver.
  EXPECT_EQ(buildProgram(vertex, "void main() { gl_FragColor = missing; }", "good.vert", "bad.frag"), 0u);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("[From bad.frag:]\n"), std::string::npos) << printed;
  // The interface is a local variable, so the shared pointer must be cleared before it goes out of
  // scope. The context goes before the display is shut down.
  Morvell_Shared().ogles2Interface = nullptr;
  gles->aglDestroyContext(context);
  amiga::Ogles2MesaShutdown();
}

}  // namespace
