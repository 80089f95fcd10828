// The recording ogles2 interface: every slot logs its name, so tests can check the
// order in which the bridge and the support layer call the library.
// May call: the C++ library only.
#include <cstdio>
#include <string>
#include <type_traits>

#include "morvell/amiga/ogles2.h"

namespace amiga {

// Fills a complete interface table with functions that note their call in one shared record
// instead of drawing. Generated functions cover the GL slots from the function list, and a few
// written by hand then replace those that must return something particular or keep their
// arguments. A test fetches the table, runs the code under test and reads the record;
// ResetOgles2Fake restores the record's defaults while the table stays as built.
#define MORVELL_GLES2_NAME(name) #name,
const char* const gles2FunctionNames[MORVELL_GLES2_COUNT] = {MORVELL_GLES2_FUNCTIONS(MORVELL_GLES2_NAME)};
#undef MORVELL_GLES2_NAME

namespace {

ogles2Fake_t fake;

#define MORVELL_GLES2_ENUM(name) SLOT_##name,
// Expanded from the same list as gles2FunctionNames, so a slot's number is also the index of its
// name.
enum gles2Slot_t : int { MORVELL_GLES2_FUNCTIONS(MORVELL_GLES2_ENUM) };
#undef MORVELL_GLES2_ENUM

// One logging function per slot, with the header's signature.
template <int Slot, typename F>
struct fakeSlot;
// Matching on the function pointer type splits it into result and arguments, so one template
// yields a function of the exact signature for each slot. Slot also keeps functions with equal
// signatures apart.
template <int Slot, typename R, typename... A>
struct fakeSlot<Slot, R (*)(A...)> {
  static R call(A...) {
    fake.log.emplace_back(gles2FunctionNames[Slot]);
    // Non-void slots return zero or null; void ones must return nothing.
    if constexpr (!std::is_void_v<R>) return R{};
  }
};

std::string contextName(ogles2Context_t context) {
  char text[32];
  std::snprintf(text, sizeof text, "%#zx", reinterpret_cast<uintptr_t>(context));
  return context == nullptr ? "0" : text;
}

// A context is only a counter value cast to a pointer and must not be dereferenced. The first is
// 1, logged later as 0x1. A failed creation uses up no number.
ogles2Context_t create(const char* slot, uint32_t* errcode) {
  fake.log.emplace_back(slot);
  if (fake.failCreate) {
    if (errcode != nullptr) *errcode = 1;
    return nullptr;
  }
  if (errcode != nullptr) *errcode = 0;
  return reinterpret_cast<ogles2Context_t>(fake.nextContext++);
}

ogles2Context_t createContext(uint32_t* errcode, const TagItem*) { return create("aglCreateContext", errcode); }
ogles2Context_t createContext2(uint32_t* errcode, const TagItem*) { return create("aglCreateContext2", errcode); }
ogles2Context_t createContextTags(uint32_t* errcode, ...) { return create("aglCreateContextTags", errcode); }
void destroyContext(ogles2Context_t c) { fake.log.push_back("aglDestroyContext " + contextName(c)); }
void makeCurrent(ogles2Context_t c) { fake.log.push_back("aglMakeCurrent " + contextName(c)); }
void swapBuffers() { fake.log.emplace_back("aglSwapBuffers"); }
int32_t setBitmap(void*) {
  fake.log.emplace_back("aglSetBitmap");
  return 1;
}
int32_t setParams2(const TagItem*) {
  fake.log.emplace_back("aglSetParams2");
  return 1;
}
void* getProcAddress(const char* name) {
  fake.log.push_back(std::string("aglGetProcAddress ") + name);
  // The log's address serves as a non-null result that a test can recognize.
  return std::string(name) == "glFakeExtension" ? static_cast<void*>(&fake.log) : nullptr;
}

const GLubyte* getString(GLenum) {
  fake.log.emplace_back("glGetString");
  return reinterpret_cast<const GLubyte*>("fake");
}
void clear(GLbitfield bits) {
  fake.log.emplace_back("glClear");
  fake.lastClearBits = bits;
}
void viewport(GLint x, GLint y, GLsizei w, GLsizei h) {
  fake.log.emplace_back("glViewport");
  fake.viewport[0] = x;
  fake.viewport[1] = y;
  fake.viewport[2] = w;
  fake.viewport[3] = h;
}

ogles2Iface_t buildTable() {
  ogles2Iface_t t{};
  t.aglCreateContext = createContext;
  t.aglCreateContextTags = createContextTags;
  t.aglDestroyContext = destroyContext;
  t.aglMakeCurrent = makeCurrent;
  t.aglSwapBuffers = swapBuffers;
  t.aglSetBitmap = setBitmap;
#define MORVELL_GLES2_FAKE(name) t.name = fakeSlot<SLOT_##name, decltype(&::name)>::call;
  // Must run before the assignments of getString, clear and viewport below, or the generated
  // functions would overwrite them.
  MORVELL_GLES2_FUNCTIONS(MORVELL_GLES2_FAKE)
#undef MORVELL_GLES2_FAKE
  t.glGetString = getString;
  t.glClear = clear;
  t.glViewport = viewport;
  t.aglCreateContext2 = createContext2;
  t.aglSetParams2 = setParams2;
  t.aglGetProcAddress = getProcAddress;
  return t;
}

ogles2Iface_t table = buildTable();

}  // namespace

ogles2Iface_t* Ogles2FakeTable() { return &table; }
ogles2Fake_t& Ogles2Fake() { return fake; }
// Assigns in place, so references from Ogles2Fake stay valid.
void ResetOgles2Fake() { fake = ogles2Fake_t{}; }

}  // namespace amiga
