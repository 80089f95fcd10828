// The server game's system calls over a fake 64 KB module image: every argument
// check as a table (bad addresses, lengths, modes, client numbers), the numbers
// outside the table, and the calls whose results or ignoring rules matter.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "server_fixture.h"
#include "server_testing.h"

namespace {

using namespace svtest;

// The size is a power of two, so kImage - 1 (0xffff) works as the address mask, and addresses near
// the end read easily in the expected texts: kImage - 8 is 0xfff8.
constexpr int32_t kImage = 65536;

// The fixture registers a hand-built vm_t whose memory is a plain byte vector, so a test can place
// arguments in module memory, issue a call by number and read back what the call wrote. No module
// code is run.
class SvGameTrap : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    // The four extra bytes lie past the masked range. Eight bytes at 0xfffc would end at 0x10004,
    // still inside this vector, yet the table expects a drop: the limit is the 65536 byte image,
    // not the allocation.
    image_.assign(kImage + 4, 0);
    std::strcpy(vm_.name, "kagame");
    vm_.dataImage = image_.data();
    vm_.dataAddressMask = kImage - 1;
    vm_.dataAllocated = kImage + 4;
    svSetGameModule(&vm_);
    // With two clients, 0 and 1 are the valid numbers and 2 is the first one out of range. The
    // client table's size in G_LOCATE_GAME_DATA follows from this count too.
    makeClients(2);
    client(0, CS_ACTIVE);
  }
  void TearDown() override {
    // The module is unregistered while vm_ and image_ still exist, since both die with the
    // fixture.
    svSetGameModule(nullptr);
    ServerTest::TearDown();
  }

  // Runs call number with up to six arguments; the drop text or "<no drop>".
  std::string run(std::vector<int32_t> words, int32_t* result = nullptr) {
    // Words the caller leaves out are passed as 0. The list, call number included, must fit in
    // VM_SYSCALL_BLOCK_WORDS because the copy below does not check it.
    int32_t block[VM_SYSCALL_BLOCK_WORDS] = {};
    for (size_t i = 0; i < words.size(); i++) block[i] = words[i];
    int32_t r = 0;
    // The print capture sits inside the drop capture, so console output is swallowed and only the
    // drop text comes back. When the call drops, r is never assigned and the result reads 0.
    const std::string text = DropTextOf([&] { PrintedBy([&] { r = SV_DispatchGameTrap(block); }); });
    if (result) *result = r;
    return text;
  }
  // The terminator is copied as well, and the whole text must fit between at and the end of
  // image_.
  void put(int32_t at, const char* text) { std::memcpy(&image_[at], text, std::strlen(text) + 1); }

  std::vector<uint8_t> image_;
  // dataImage points into image_, so the vector must not be resized once SetUp has run.
  vm_t vm_{};
};

TEST_F(SvGameTrap, NumbersOutsideTheTableAreBadTraps) {
  // The number is expected in unsigned form, so -1 must appear as 4294967295 in the message.
  for (const int32_t number : {46, 99, 112, 212, 319, 424, 582, -1}) {
    SCOPED_TRACE(number);
    EXPECT_EQ(run({number}), "Bad game system trap: " + std::to_string(static_cast<uint32_t>(number)));
  }
}

TEST_F(SvGameTrap, EveryArgumentIsCheckedBeforeUse) {
  put(16, "sv_hostname");
  put(64, "maps/evil.pk3");
  // The eight bytes fill 0xfff8 to 0xffff without a terminator. The zero bytes just behind the
  // image must not count as the string's end.
  std::memset(&image_[kImage - 8], 'x', 8);  // a string running into the image's end
  const int32_t tail = kImage - 8;
  // The first word is the call number and the rest are its arguments; expected is the exact drop
  // text.
  struct trapCase_t {
    std::vector<int32_t> words;
    const char* expected;
  };
  // Sizes in the texts are products: 1024 entities of 516 bytes make 528384, two clients of 468
  // make 936, and four entity numbers of 4 bytes make 16. Some rows also fix the order of checks.
  // Handle 1 is never valid here, yet a seek with origin 3 must name the origin and a read of -1
  // bytes must name the length, so both are checked before the handle.
  const trapCase_t cases[] = {
      {{0, tail}, "G_PRINT: the string at 0xfff8 has no end inside the memory of module kagame"},
      {{7, 16, kImage - 8, 16}, "G_CVAR_VARIABLE_STRING_BUFFER: 16 bytes at 0xfff8 lie outside the memory of module kagame"},
      {{9, 0, kImage - 4, 8}, "G_ARGV: 8 bytes at 0xfffc lie outside the memory of module kagame"},
      {{10, 16, 0, 7}, "G_FS_FOPEN_FILE: bad mode 7"},
      {{10, 16, 3, 0}, "G_FS_FOPEN_FILE: the record at 0x3 is not word-aligned in module kagame"},
      {{11, 256, -1, 1}, "G_FS_READ: -1 bytes at 0x100 lie outside the memory of module kagame"},
      {{12, kImage - 4, 8, 1}, "G_FS_WRITE: 8 bytes at 0xfffc lie outside the memory of module kagame"},
      // A module never ends the program through a protected name, nor uses the
      // engine's own handles.
      {{10, 64, 0, 1}, "G_FS_FOPEN_FILE: refusing to write maps/evil.pk3"},
      {{10, 64, 0, 2}, "G_FS_FOPEN_FILE: refusing to write maps/evil.pk3"},
      {{11, 256, 4, 1}, "G_FS_READ: handle 1 is not one the module opened"},
      {{12, 256, 4, 1}, "G_FS_WRITE: handle 1 is not one the module opened"},
      {{13, 1}, "G_FS_FCLOSE_FILE: handle 1 is not one the module opened"},
      {{45, 1, 0, 0}, "G_FS_SEEK: handle 1 is not one the module opened"},
      {{14, 3, 16}, "G_SEND_CONSOLE_COMMAND: bad mode 3"},
      {{15, 1024, 1025, 516, 8192, 468}, "G_LOCATE_GAME_DATA: bad tables (1025 entities of 516 bytes, clients of 468 bytes)"},
      {{15, 1024, 10, 512, 8192, 468}, "G_LOCATE_GAME_DATA: bad tables (10 entities of 512 bytes, clients of 468 bytes)"},
      {{15, 1024, 10, 516, 8192, 400}, "G_LOCATE_GAME_DATA: bad tables (10 entities of 516 bytes, clients of 400 bytes)"},
      {{15, 1024, 1024, 516, 8192, 468}, "G_LOCATE_GAME_DATA: 528384 bytes at 0x400 lie outside the memory of module kagame"},
      {{15, 1024, 4, 516, kImage - 468, 468}, "G_LOCATE_GAME_DATA: 936 bytes at 0xfe2c lie outside the memory of module kagame"},
      {{19, 2, 256, 0}, "SV_GetConfigstring: bufferSize == 0"},
      {{19, 1024, 256, 16}, "SV_GetConfigstring: bad index 1024"},
      {{19, 2, kImage - 8, 16}, "G_GET_CONFIGSTRING: 16 bytes at 0xfff8 lie outside the memory of module kagame"},
      {{20, 5, 256, 16}, "SV_GetUserinfo: bad index 5"},
      {{22, 256, 0}, "SV_GetServerinfo: bufferSize == 0"},
      {{23, kImage - 256, 16}, "G_SET_BRUSH_MODEL: 516 bytes at 0xff00 lie outside the memory of module kagame"},
      {{24, kImage - 32, 256, 0, 0, 256, 1023, 1}, "G_TRACE: 56 bytes at 0xffe0 lie outside the memory of module kagame"},
      {{24, 512, 258, 0, 0, 256, 1023, 1}, "G_TRACE: the record at 0x102 is not word-aligned in module kagame"},
      {{25, kImage - 4, 0}, "G_POINT_CONTENTS: 12 bytes at 0xfffc lie outside the memory of module kagame"},
      {{30, kImage - 4}, "G_LINKENTITY: 516 bytes at 0xfffc lie outside the memory of module kagame"},
      {{32, 256, 256, 512, -1}, "G_ENTITIES_IN_BOX: bad count -1"},
      {{32, 256, 256, kImage - 8, 4}, "G_ENTITIES_IN_BOX: 16 bytes at 0xfff8 lie outside the memory of module kagame"},
      {{36, 5, 256}, "SV_GetUsercmd: bad clientNum:5"},
      {{36, 0, kImage - 8}, "G_GET_USERCMD: 24 bytes at 0xfff8 lie outside the memory of module kagame"},
      {{37, kImage - 8, 16}, "G_GET_ENTITY_TOKEN: 16 bytes at 0xfff8 lie outside the memory of module kagame"},
      {{38, 16, 16, kImage - 8, 16}, "G_FS_GETFILELIST: 16 bytes at 0xfff8 lie outside the memory of module kagame"},
      {{41, kImage - 32}, "G_REAL_TIME: 36 bytes at 0xffe0 lie outside the memory of module kagame"},
      {{42, 2}, "G_SNAPVECTOR: the record at 0x2 is not word-aligned in module kagame"},
      {{45, 1, 0, 3}, "G_FS_SEEK: bad origin 3"},
      {{100, 256, 0, -1}, "G_MEMSET: -1 bytes at 0x100 lie outside the memory of module kagame"},
      {{101, 256, kImage - 4, 8}, "G_MEMCPY: 8 bytes at 0xfffc lie outside the memory of module kagame"},
      {{102, 256, 16, -5}, "G_STRNCPY: bad count -5"},
      {{107, 256, 512, kImage - 16}, "G_MATRIXMULTIPLY: 36 bytes at 0xfff0 lie outside the memory of module kagame"},
      {{108, 256, 0, kImage - 4, 0}, "G_ANGLEVECTORS: 12 bytes at 0xfffc lie outside the memory of module kagame"},
      {{109, kImage - 8, 256}, "G_PERPENDICULARVECTOR: 12 bytes at 0xfff8 lie outside the memory of module kagame"},
  };
  for (const trapCase_t& c : cases) {
    SCOPED_TRACE("call " + std::to_string(c.words[0]));
    EXPECT_EQ(run(c.words), c.expected);
  }
}

// A wrong client number here must neither drop nor queue anything, unlike the userinfo and usercmd
// calls in the table above, which drop.
TEST_F(SvGameTrap, InvalidClientNumbersAreIgnoredWhereTheCallsSaySo) {
  put(16, "some text");
  // The sequence number rises with each command queued for client 0, so an unchanged value proves
  // nothing was sent to it.
  const int32_t seqBefore = svs().clients[0].relCmdSeq;
  for (const std::vector<int32_t>& words : std::vector<std::vector<int32_t>>{
           {16, 2, 16}, {16, -1, 16}, {17, 2, 16}, {17, 99, 16}, {211, 7, 256}}) {
    SCOPED_TRACE(words[0]);
    // Starting from -7 shows that the 0 checked below was really written by run().
    int32_t result = -7;
    EXPECT_EQ(run(words, &result), "<no drop>");
    EXPECT_EQ(result, 0);
  }
  EXPECT_EQ(svs().clients[0].relCmdSeq, seqBefore);
  // -1 reaches every client.
  EXPECT_EQ(run({17, -1, 16}), "<no drop>");
  EXPECT_EQ(svs().clients[0].relCmdSeq, seqBefore + 1);
}

// Results travel in one 32-bit word, whether they are integers, module addresses or the bits of a
// float.
TEST_F(SvGameTrap, ResultsComeBackAsModuleWords) {
  int32_t result = 0;
  put(64, "abcdef");
  // The filler makes untouched bytes visible: copying three characters must give "abc" followed by
  // five z, with no terminator added.
  std::memset(&image_[256], 'z', 8);
  // strncpy with a short count leaves the destination unterminated and returns it.
  EXPECT_EQ(run({102, 256, 64, 3}, &result), "<no drop>");
  EXPECT_EQ(result, 256);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&image_[256]), 8), "abczzzzz");
  EXPECT_EQ(run({106, std::bit_cast<int32_t>(2.25f)}, &result), "<no drop>");
  // An exact comparison works because 2.25 and its square root 1.5 are both exact in binary.
  EXPECT_EQ(std::bit_cast<float>(result), 1.5f);
  EXPECT_EQ(run({105, std::bit_cast<int32_t>(-1.0f), std::bit_cast<int32_t>(-1.0f)}, &result), "<no drop>");
  // The expected angle is -3π/4. Both signs matter: the quotient of the two arguments is 1, which
  // alone would give π/4.
  EXPECT_FLOAT_EQ(std::bit_cast<float>(result), -2.3561945f);
  // The entity-token reader: each token, then 0 with an empty buffer, and 0 again.
  const char* text = "{ \"classname\" \"\" }";
  // The reader continues from this cursor on each call, so the text must outlive the loop; a
  // string literal does.
  svLevel().entityTextCursor = text;
  std::vector<std::string> tokens;
  // Six reads cover four tokens and two attempts past the end. The third token is an empty quoted
  // string, and only its result of 1 tells it apart from the end, which gives 0.
  for (int32_t i = 0; i < 6; i++) {
    ASSERT_EQ(run({37, 512, 64}, &result), "<no drop>");
    tokens.push_back(std::to_string(result) + ":" + reinterpret_cast<char*>(&image_[512]));
  }
  EXPECT_EQ(tokens, (std::vector<std::string>{"1:{", "1:classname", "1:", "1:}", "0:", "0:"}));
  // A cvar's text, cut to the buffer.
  put(16, "sv_hostname");
  EXPECT_EQ(run({7, 16, 768, 4}), "<no drop>");
  // A 4 byte buffer holds three characters and the terminator.
  EXPECT_STREQ(reinterpret_cast<char*>(&image_[768]), "non");
}

}  // namespace
