// The GL context bridge: the version gates and failure paths of the library opening,
// the name lookup and its forwarders, the context table and the call orders around
// make-current, swap and destroy against recording stand-ins, and a real cleared
// frame through Mesa.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "morvell_fixture.h"

namespace {

using ContextBridge = MorvellFixture;

// rfind with start position 0 can match nowhere but at the front, so a prefix found later in a
// line is not counted. The comparison yields 0 or 1, which is added straight to the count.
size_t countPrefix(const std::vector<std::string>& log, const std::string& prefix) {
  size_t n = 0;
  for (const std::string& line : log) n += line.rfind(prefix, 0) == 0;
  return n;
}

// A version of 0 leaves that library unregistered, which is how the cases below stage a missing
// library. Warp3DNova gets no interface table, while ogles2 gets the recording fake unless a
// caller passes another table.
void registerLibraries(uint16_t w3dVersion, uint16_t w3dRevision, uint16_t version, uint16_t revision,
                       amiga::ogles2Iface_t* table = amiga::Ogles2FakeTable()) {
  if (w3dVersion != 0) amiga::RegisterLibrary("Warp3DNova.library", w3dVersion, w3dRevision, nullptr);
  if (version != 0) amiga::RegisterLibrary("ogles2.library", version, revision, table);
}

// Each row opens the bridge against one pair of library versions and checks the returned handle,
// the shared state and what is still held. A missing ogles2 differs from one that is too old: the
// first leaves wrapperReady at 1 and runs no cleanup, the second resets it to 0 and runs both the
// settings and the layer shutdown.
TEST_F(ContextBridge, OpeningPassesTheVersionGatesOrFailsEachItsOwnWay) {
  struct caseRow_t {
    const char* name;
    uint16_t w3d, w3dRev, gles, glesRev;
    bool failInterface;
    bool opened;          // handle set
    int16_t ready;        // wrapperReady afterwards
    bool savedSettings;   // shutdownENV_gl4es ran ("unsetenv" commands)
    bool layerShutdown;
    int32_t held;         // what stays open
  };
  // The gates sit at 54.16 and 3.3. The last row shows that a higher major passes whatever its
  // revision: 55.0 and 4.0 are accepted although revision 0 is below 16 and 3.
  const caseRow_t cases[] = {
      {"no Warp3DNova", 0, 0, 3, 3, false, false, 0, true, false, 0},
      {"Warp3DNova 54.15", 54, 15, 3, 3, false, false, 0, true, true, 0},
      {"no ogles2", 54, 16, 0, 0, false, false, 1, false, false, 1},
      {"ogles2 3.2", 54, 16, 3, 2, false, false, 0, true, true, 1},
      {"no interface", 54, 16, 3, 3, true, false, 0, true, true, 1},
      {"ogles2 3.3", 54, 16, 3, 3, false, true, 1, false, false, 3},
      {"newer majors", 55, 0, 4, 0, false, true, 1, false, false, 3},
  };
  for (const caseRow_t& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework has already run SetUp and will run TearDown at the end, so tearing down first
    // and setting up again keeps the pairs balanced and gives each row fresh libraries, logs and
    // fault switches.
    TearDown();
    SetUp();
    registerLibraries(c.w3d, c.w3dRev, c.gles, c.glesRev);
    if (c.failInterface) amiga::ExecFaults().failInterface = {"ogles2.library"};
    // The handle starts as its own address, a value no open can return. That tells a handle left
    // untouched from one overwritten with null, which a null start could not do.
    void* handle = &handle;
    testing::internal::CaptureStdout();
    agl_library_open(&handle);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the bridge prints nothing on these paths";
    EXPECT_EQ(handle == &handle, !c.opened);
    if (c.opened) {
      EXPECT_EQ(handle, Morvell_Shared().ogles2Base);
    }
    EXPECT_EQ(Morvell_Shared().wrapperReady, c.ready);
    // One run of the settings cleanup issues 27 unsetenv commands, so the exact count also catches
    // a second run.
    EXPECT_EQ(countPrefix(amiga::ShellLog(), "unsetenv "), c.savedSettings ? 27u : 0u);
    EXPECT_EQ(countPrefix(amiga::GLLayerFake().log, "Shutdown"), c.layerShutdown ? 1u : 0u);
    EXPECT_EQ(amiga::ExecHeld(), c.held);
    EXPECT_EQ(amiga::GLLayerFake().settings.programBinary, c.opened ? 1 : 0);
    EXPECT_EQ(agl_library_lookup("glClear") != nullptr, c.opened);
  }
}

// The first open accounts for both "open " lines, one per library. The second open adds none and
// just hands out the base that is already there.
TEST_F(ContextBridge, ASecondOpenReportsTheBaseAndCloseKeepsWarp3DNova) {
  registerLibraries(54, 16, 3, 3);
  void* first = nullptr;
  agl_library_open(&first);
  void* second = nullptr;
  agl_library_open(&second);
  EXPECT_EQ(first, second);
  // Still two after two calls: a reopened library would raise this, and the held count after the
  // close would no longer come down to 1.
  EXPECT_EQ(countPrefix(amiga::ExecLog(), "open "), 2u);
  agl_library_close();
  EXPECT_EQ(countPrefix(amiga::ShellLog(), "unsetenv "), 27u);
  EXPECT_EQ(amiga::ExecHeld(), 1) << "Warp3DNova is never closed";
  EXPECT_EQ(Morvell_Shared().ogles2Interface, nullptr);
  EXPECT_EQ(agl_library_lookup("glClear"), nullptr);
}

TEST_F(ContextBridge, LookupAnswersTheCoreNamesWithForwardersAndDefersTheRest) {
  EXPECT_EQ(agl_library_lookup("glClear"), nullptr) << "closed";
  registerLibraries(54, 16, 3, 3);
  void* handle = nullptr;
  agl_library_open(&handle);
  // A set drops duplicates, so two core names sharing one forwarder would leave fewer than 142
  // entries and fail the count below.
  std::set<void*> distinct;
  for (const char* name : amiga::gles2FunctionNames) {
    void* f = agl_library_lookup(name);
    ASSERT_NE(f, nullptr) << name;
    distinct.insert(f);
  }
  EXPECT_EQ(distinct.size(), 142u);
  EXPECT_EQ(countPrefix(amiga::Ogles2Fake().log, "aglGetProcAddress"), 0u) << "core names never reach the library";
  EXPECT_STREQ(amiga::gles2FunctionNames[141], "glViewport");

  // Emptying the log here makes the list below hold exactly the five forwarded calls, without the
  // lookups before them.
  amiga::ResetOgles2Fake();
  // Lookup returns an untyped pointer, so each is cast to the type of the real GL function before
  // the call; calling through a different signature would be undefined. The five chosen cover
  // integer, float and no-result calls as well as a returned pointer.
  reinterpret_cast<decltype(&::glClear)>(agl_library_lookup("glClear"))(GL_COLOR_BUFFER_BIT);
  reinterpret_cast<decltype(&::glViewport)>(agl_library_lookup("glViewport"))(1, 2, 3, 4);
  const GLubyte* vendor = reinterpret_cast<decltype(&::glGetString)>(agl_library_lookup("glGetString"))(GL_VENDOR);
  reinterpret_cast<decltype(&::glActiveTexture)>(agl_library_lookup("glActiveTexture"))(GL_TEXTURE0);
  reinterpret_cast<decltype(&::glVertexAttrib4f)>(agl_library_lookup("glVertexAttrib4f"))(0, 1, 2, 3, 4);
  EXPECT_EQ(amiga::Ogles2Fake().log,
            (std::vector<std::string>{"glClear", "glViewport", "glGetString", "glActiveTexture", "glVertexAttrib4f"}));
  EXPECT_EQ(amiga::Ogles2Fake().lastClearBits, static_cast<GLenum>(GL_COLOR_BUFFER_BIT));
  // Index 3 is the height, the last of the arguments 1, 2, 3, 4, so this shows that the whole
  // argument list arrives in order.
  EXPECT_EQ(amiga::Ogles2Fake().viewport[3], 4);
  EXPECT_STREQ(reinterpret_cast<const char*>(vendor), "fake");

  // The fake answers this name with the address of its own log, a pointer the test can recognise,
  // which proves that the library's answer is returned unchanged.
  EXPECT_EQ(agl_library_lookup("glFakeExtension"), &amiga::Ogles2Fake().log);
  EXPECT_EQ(agl_library_lookup("aglMakeCurrent"), nullptr);
  EXPECT_EQ(agl_library_lookup("glclear"), nullptr) << "names compare case-sensitively";
  // The misspelt name reached the library, so the null came after the core names had failed to
  // match, not instead of the query.
  EXPECT_EQ(amiga::Ogles2Fake().log.back(), "aglGetProcAddress glclear");
}

// Starts each test with the bridge open and both logs empty, so the expected call lists begin with
// the test's own calls and the fake contexts and layer states number from 1.
class ContextCalls : public MorvellFixture {
 protected:
  void SetUp() override {
    MorvellFixture::SetUp();
    registerLibraries(54, 16, 3, 3);
    void* handle = nullptr;
    agl_library_open(&handle);
    ASSERT_NE(handle, nullptr);
    amiga::ResetOgles2Fake();
    amiga::GLLayerFake().log.clear();
  }
  static std::vector<std::string>& gles() { return amiga::Ogles2Fake().log; }
  static std::vector<std::string>& layer() { return amiga::GLLayerFake().log; }
  // The two locals have no initial value, so this depends on the table function writing both even
  // when no table exists. The checks for 0 after the last destroy rely on that.
  static int32_t cap() {
    int32_t c, l;
    Morvell_ContextTableForTests(&c, &l);
    return c;
  }
  static int32_t len() {
    int32_t c, l;
    Morvell_ContextTableForTests(&c, &l);
    return l;
  }
  static bool table() {
    int32_t c, l;
    return Morvell_ContextTableForTests(&c, &l) != nullptr;
  }
};

TEST_F(ContextCalls, TheVideoDriversSequenceInOrderWithTraces) {
  Morvell_Shared().eglDebugOn = 1;
  testing::internal::CaptureStdout();
  const amiga::TagItem tags[] = {{amiga::OGLES2_TAG_WIDTH, 320}, {amiga::TAG_DONE, 0}};
  // Starts at a value other than the expected 0, so the check shows that creation really wrote the
  // code.
  uint32_t error = 99;
  void* context = aglCreateContext2_gl4es(&error, tags);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(error, 0u);
  EXPECT_FALSE(table()) << "creating a context does not touch the table";
  aglMakeCurrent_gl4es(context);
  // Making the same context current again still calls the library and activates the state, but
  // finds the existing entry: the layer log has one NewGLState and two ActivateGLState lines.
  aglMakeCurrent_gl4es(context);
  aglSwapBuffers_gl4es();
  EXPECT_EQ(aglSetParams2_gl4es(tags), 1);
  EXPECT_EQ(aglSetBitmap_gl4es(nullptr), 1);
  aglDestroyContext_gl4es(context);
  const std::string traces = testing::internal::GetCapturedStdout();

  // The last three entries all come from the destroy: it makes the context current, releases it,
  // then destroys it. No make-current trace follows the destroy trace, so it calls the interface
  // directly and not through the bridge's own entry point.
  EXPECT_EQ(gles(), (std::vector<std::string>{"aglCreateContext2", "aglMakeCurrent 0x1", "aglMakeCurrent 0x1",
                                              "aglSwapBuffers", "aglSetParams2", "aglSetBitmap",
                                              "aglMakeCurrent 0x1", "aglMakeCurrent 0", "aglDestroyContext 0x1"}));
  EXPECT_EQ(layer(), (std::vector<std::string>{"NewGLState 1", "GetHardwareExtensions 0", "ActivateGLState 1",
                                               "ActivateGLState 1", "PreSwap", "PostSwap", "DeleteGLState 1"}));
  EXPECT_FALSE(table()) << "the last context's destruction frees the table";
  // The first make-current traces the new table, the new length and the new state. The second
  // finds its entry and traces just the end line.
  EXPECT_EQ(traces,
            "Enter on aglCreateContext2_gl4es\n"
            "Enter on aglCreateContext_gl4es\n"
            "Enter on aglMakeCurrent_gl4es\n"
            "LIBGL: agl_context_find => agl_context\n"
            "LIBGL: agl_context_find => agl_context_len\n"
            "LIBGL: agl_context_find => agl_context[idx].glstate\n"
            "LIBGL: agl_context_find ended..\n"
            "Enter on aglMakeCurrent_gl4es\n"
            "LIBGL: agl_context_find ended..\n"
            "Enter on aglSwapBuffers_gl4es\n"
            "Enter on aglSetParams2_gl4es\n"
            "Enter on aglSetBitmap_gl4es\n"
            "Enter on aglDestroyContext_gl4es\n"
            "LIBGL: agl_context_remove agl_context[idx].glstate\n"
            "LIBGL: agl_context_remove agl_context_len\n"
            "LIBGL: agl_context_remove ended\n");
}

// Entries are added on first make-current, not on creation, so eleven contexts can exist before
// the table does. The first use allocates 10 slots and the eleventh raises the capacity to 20.
TEST_F(ContextCalls, TheTableGrowsByTenAndTrimsOnlyItsTail) {
  std::vector<void*> contexts;
  for (int i = 0; i < 11; ++i) contexts.push_back(aglCreateContext2_gl4es(nullptr, nullptr));
  aglMakeCurrent_gl4es(contexts[0]);
  EXPECT_EQ(cap(), 10);
  for (int i = 1; i < 10; ++i) aglMakeCurrent_gl4es(contexts[i]);
  EXPECT_EQ(cap(), 10);
  aglMakeCurrent_gl4es(contexts[10]);
  EXPECT_EQ(cap(), 20);
  EXPECT_EQ(len(), 11);
  // The fake layer hands out running numbers as state pointers, so the eleventh context made
  // current, at index 10, owns state 11.
  EXPECT_EQ(Morvell_ContextStateForTests(10), reinterpret_cast<void*>(11));
  EXPECT_EQ(Morvell_ContextAtForTests(11), nullptr) << "entries past the length are zero";

  // Indexes 0 to 9 become holes while index 10 is still in use, and the length has to reach past
  // that last live entry.
  for (int i = 0; i < 10; ++i) aglDestroyContext_gl4es(contexts[i]);
  EXPECT_EQ(len(), 11) << "freed entries before the last are not trimmed";
  EXPECT_EQ(Morvell_ContextAtForTests(0), nullptr);
  EXPECT_EQ(Morvell_ContextStateForTests(0), nullptr);
  void* late = aglCreateContext2_gl4es(nullptr, nullptr);
  aglMakeCurrent_gl4es(late);
  EXPECT_EQ(len(), 12) << "a new context is appended, not put into a hole";
  aglDestroyContext_gl4es(late);
  EXPECT_EQ(len(), 11);
  // With index 10 gone nothing live is left, so trimming runs back over the ten older holes as
  // well: the length drops from 11 to 0 and the table is freed.
  aglDestroyContext_gl4es(contexts[10]);
  EXPECT_FALSE(table());
  EXPECT_EQ(cap(), 0);
  EXPECT_EQ(len(), 0);
}

TEST_F(ContextCalls, TwoContextsAndTheEdgesOfMakeCurrentAndDestroy) {
  void* a = aglCreateContext2_gl4es(nullptr, nullptr);
  void* b = aglCreateContext2_gl4es(nullptr, nullptr);
  aglMakeCurrent_gl4es(a);
  aglMakeCurrent_gl4es(b);
  layer().clear();
  gles().clear();
  // A null context is passed to the library but skips the table and the layer, so the layer still
  // has state 2, that of b, as its current one.
  aglMakeCurrent_gl4es(nullptr);
  EXPECT_EQ(gles(), std::vector<std::string>{"aglMakeCurrent 0"});
  EXPECT_TRUE(layer().empty()) << "the layer's current state is left as it was";
  EXPECT_EQ(amiga::GLLayerFake().current, reinterpret_cast<void*>(2));

  // Slot 0 is cleared but b in slot 1 keeps the length at 2. Destroying b then trims both slots at
  // once.
  aglDestroyContext_gl4es(a);
  EXPECT_EQ(len(), 2);
  EXPECT_EQ(Morvell_ContextAtForTests(0), nullptr);
  aglDestroyContext_gl4es(b);
  EXPECT_EQ(len(), 0);
  EXPECT_FALSE(table());

  // Never made current: made current, uncurrent and destroyed; no table, no state.
  void* c = aglCreateContext2_gl4es(nullptr, nullptr);
  gles().clear();
  layer().clear();
  aglDestroyContext_gl4es(c);
  EXPECT_EQ(gles(), (std::vector<std::string>{"aglMakeCurrent 0x3", "aglMakeCurrent 0", "aglDestroyContext 0x3"}));
  EXPECT_TRUE(layer().empty());
  EXPECT_FALSE(table());
  gles().clear();
  // For null the destroy leaves out the make-current pair and still passes the call on to the
  // library.
  aglDestroyContext_gl4es(nullptr);
  EXPECT_EQ(gles(), std::vector<std::string>{"aglDestroyContext 0"});

  amiga::Ogles2Fake().failCreate = true;
  uint32_t error = 0;
  EXPECT_EQ(aglCreateContext2_gl4es(&error, nullptr), nullptr);
  EXPECT_EQ(error, 1u) << "the interface writes the error code";
}

// No library is opened here, so the made-up context pointer 1 is never handed to an interface.
// Creation returns null, the setters return 0 instead of 1, and the swap still runs both layer
// hooks.
TEST_F(ContextBridge, WithoutTheInterfaceEntryPointsDoNothingButTheSwapHooks) {
  Morvell_Shared().eglDebugOn = 1;
  testing::internal::CaptureStdout();
  uint32_t error = 5;
  EXPECT_EQ(aglCreateContext2_gl4es(&error, nullptr), nullptr);
  aglMakeCurrent_gl4es(reinterpret_cast<void*>(1));
  aglDestroyContext_gl4es(reinterpret_cast<void*>(1));
  EXPECT_EQ(aglSetParams2_gl4es(nullptr), 0);
  EXPECT_EQ(aglSetBitmap_gl4es(nullptr), 0);
  aglSwapBuffers_gl4es();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Enter on aglCreateContext2_gl4es\nEnter on aglCreateContext_gl4es\nNO agl Context Created\n"
            "Enter on aglMakeCurrent_gl4es\nEnter on aglDestroyContext_gl4es\nEnter on aglSetParams2_gl4es\n"
            "Enter on aglSetBitmap_gl4es\nEnter on aglSwapBuffers_gl4es\n");
  // The error code is written by the interface, so without one the caller's 5 survives; callers
  // have to test the returned context.
  EXPECT_EQ(error, 5u);
  EXPECT_EQ(amiga::GLLayerFake().log, (std::vector<std::string>{"PreSwap", "PostSwap"}));
}

TEST_F(ContextBridge, GlxStyleLookup) {
  using swapInterval_t = void (*)(int);
  auto mesa = reinterpret_cast<swapInterval_t>(wrapperGetProcAddress("glXSwapIntervalMESA"));
  ASSERT_NE(mesa, nullptr);
  mesa(1);
  // Both vendor names give one shared function, and calling it leaves the layer log empty.
  EXPECT_EQ(wrapperGetProcAddress("glXSwapIntervalSGI"), reinterpret_cast<void*>(mesa));
  EXPECT_EQ(wrapperGetProcAddress("glXGetProcAddress"), reinterpret_cast<void*>(&wrapperGetProcAddress));
  EXPECT_EQ(wrapperGetProcAddress("glXGetProcAddressARB"), reinterpret_cast<void*>(&wrapperGetProcAddress));
  // The glX names are answered before the layer is asked; the two lookups that follow are the
  // first to reach it.
  EXPECT_TRUE(amiga::GLLayerFake().log.empty());
  EXPECT_EQ(wrapperGetProcAddress("glLayerOwnFunction"), reinterpret_cast<void*>(&amiga::GLLayerOwnFunction));
  EXPECT_EQ(wrapperGetProcAddress("glClear"), nullptr) << "the layer's functions, not raw ogles2 ones";
  EXPECT_EQ(amiga::GLLayerFake().log,
            (std::vector<std::string>{"GetProcAddress glLayerOwnFunction", "GetProcAddress glClear"}));
  // There is no result to check: the call just has to return.
  wrapperEmptyFunction();
}

// The real thing: Mesa's EGL and GLES2 behind the ogles2 table, a context created and
// made current through the bridge, a frame cleared through looked-up forwarders and
// read back before the swap.
TEST_F(ContextBridge, MesaContextClearsAFrameReadBackByReadPixels) {
  amiga::ogles2Iface_t* mesa = amiga::Ogles2MesaTable();
  ASSERT_NE(mesa, nullptr) << "no EGL display with an OpenGL ES 2 pbuffer configuration";
  registerLibraries(54, 16, 3, 3, mesa);
  void* handle = nullptr;
  agl_library_open(&handle);
  ASSERT_NE(handle, nullptr);

  // The size matters below: with 32 by 16 pixels, (31, 15) is the corner opposite (0, 0), so the
  // two reads together show that the clear covered the full surface.
  const amiga::TagItem tags[] = {{amiga::OGLES2_TAG_WIDTH, 32}, {amiga::OGLES2_TAG_HEIGHT, 16}, {amiga::TAG_DONE, 0}};
  uint32_t error = 99;
  void* context = aglCreateContext2_gl4es(&error, tags);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(error, 0u);
  aglMakeCurrent_gl4es(context);

  auto clearColor = reinterpret_cast<decltype(&::glClearColor)>(agl_library_lookup("glClearColor"));
  auto clear = reinterpret_cast<decltype(&::glClear)>(agl_library_lookup("glClear"));
  auto readPixels = reinterpret_cast<decltype(&::glReadPixels)>(agl_library_lookup("glReadPixels"));
  auto getError = reinterpret_cast<decltype(&::glGetError)>(agl_library_lookup("glGetError"));
  auto getString = reinterpret_cast<decltype(&::glGetString)>(agl_library_lookup("glGetString"));
  ASSERT_TRUE(clearColor && clear && readPixels && getError && getString);
  const char* version = reinterpret_cast<const char*>(getString(GL_VERSION));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(std::string(version).rfind("OpenGL ES", 0), 0u) << version;

  clearColor(1.0f, 0.5f, 0.0f, 1.0f);
  clear(GL_COLOR_BUFFER_BIT);
  // Zeroed first, so a read that wrote nothing fails on the red and alpha checks.
  unsigned char corner[4] = {0, 0, 0, 0};
  unsigned char far[4] = {0, 0, 0, 0};
  readPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, corner);
  readPixels(31, 15, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, far);
  EXPECT_EQ(getError(), static_cast<GLenum>(GL_NO_ERROR));
  for (const unsigned char* px : {corner, far}) {
    EXPECT_EQ(px[0], 255);
    // 0.5 × 255 is 127.5, which may be stored as 127 or 128, hence the tolerance of 1. The values
    // 0.0 and 1.0 convert exactly.
    EXPECT_NEAR(px[1], 128, 1);
    EXPECT_EQ(px[2], 0);
    EXPECT_EQ(px[3], 255);
  }
  aglSwapBuffers_gl4es();
  EXPECT_EQ(amiga::GLLayerFake().log,
            (std::vector<std::string>{"NewGLState 1", "GetHardwareExtensions 0", "ActivateGLState 1", "PreSwap",
                                      "PostSwap"}));
  // The order matters: destroying the context needs the interface that the close drops, and Mesa
  // goes last because it stands behind that interface.
  aglDestroyContext_gl4es(context);
  agl_library_close();
  amiga::Ogles2MesaShutdown();
}

}  // namespace
