// The positional-audio link: here linking succeeds without a record and every update
// is skipped; with a record given through the test seam, the writers fill the
// published layout (both avatar and camera, version and tick, texts cut to their
// fields) and leave the bytes the client never writes alone.
#include <cstring>
#include <vector>

#include "client_fixture.h"
#include "client_testing.h"

namespace {

using namespace cltest;

class ClientAudioLink : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    Cvar_Get("cl_useMumble", "0", CVAR_ARCHIVE);
    Cvar_Get("cl_mumbleScale", "0.0254", CVAR_ARCHIVE);
  }
  void TearDown() override {
    Mumble_AttachRecordForTests(nullptr);
    ClientTest::TearDown();
  }
  static std::vector<float> floats(const std::vector<uint8_t>& r, int32_t at) {
    std::vector<float> v(3);
    std::memcpy(v.data(), r.data() + at, 12);
    return v;
  }
  static uint32_t word(const std::vector<uint8_t>& r, int32_t at) {
    uint32_t v;
    std::memcpy(&v, r.data() + at, 4);
    return v;
  }
};

TEST_F(ClientAudioLink, LinkingHereSucceedsWithoutARecordAndUpdatesAreSkipped) {
  EXPECT_EQ(PrintedBy([] { CL_LinkPositionalAudio(); }), "") << "cl_useMumble 0: nothing";
  Cvar_SetWithForce("cl_useMumble", "1", 1);
  // Every first snapshot links again, since nothing stays attached.
  for (int32_t i = 0; i < 2; i++) {
    EXPECT_EQ(PrintedBy([] { CL_LinkPositionalAudio(); }), "Mumble: Linking to Mumble application ok\n");
    EXPECT_FALSE(Mumble_IsAttached());
  }
  const float v[3] = {1, 2, 3};
  Mumble_UpdatePosition(v, v, v);
  Mumble_SetIdentity("someone");
  Mumble_SetContext(reinterpret_cast<const uint8_t*>("ctx"), 3);
  Mumble_SetDescription("text");
  // Not linked: the disconnect prints nothing.
  EXPECT_EQ(PrintedBy([] { CL_UnlinkPositionalAudio(); }), "");
}

TEST_F(ClientAudioLink, WithARecordTheWritersFillThePublishedLayout) {
  std::vector<uint8_t> r(MUMBLE_RECORD_BYTES, 0xAB);
  Mumble_AttachRecordForTests(r.data());
  ASSERT_TRUE(Mumble_IsAttached());
  const float origin[3] = {100, -200, 50};
  const float forward[3] = {1, 0, 0};
  const float up[3] = {0, 0, 1};
  CL_UpdatePositionalAudio(origin, forward, up);
  EXPECT_EQ(word(r, 0), 2u);
  const std::vector<float> metres = {100 * 0.0254f, -200 * 0.0254f, 50 * 0.0254f};
  for (const int32_t at : {8, 1068}) EXPECT_EQ(floats(r, at), metres) << at;
  for (const int32_t at : {20, 1080}) EXPECT_EQ(floats(r, at), (std::vector<float>{1, 0, 0})) << at;
  for (const int32_t at : {32, 1092}) EXPECT_EQ(floats(r, at), (std::vector<float>{0, 0, 1})) << at;
  for (int32_t i = 44; i < 1068; i++) ASSERT_EQ(r[static_cast<size_t>(i)], 0xAB) << "byte " << i << " is not ours";

  const float cam[3] = {7, 8, 9};
  Mumble_UpdatePositionAndCamera(origin, forward, up, cam, up, forward);
  EXPECT_EQ(floats(r, 8), (std::vector<float>{100, -200, 50}));
  EXPECT_EQ(floats(r, 1068), (std::vector<float>{7, 8, 9}));
  EXPECT_EQ(floats(r, 1092), (std::vector<float>{1, 0, 0}));

  // Texts and the context are cut to their fields.
  const std::string longText(5000, 'x');
  Mumble_SetIdentity(longText.c_str());
  EXPECT_EQ(strnlen(reinterpret_cast<const char*>(&r[1104]), 256), 255u);
  EXPECT_EQ(r[2128], 0xAB) << "the identity stays inside its 256 bytes";
  Mumble_SetIdentity("me");
  EXPECT_STREQ(reinterpret_cast<const char*>(&r[1104]), "me");
  const std::vector<uint8_t> context(400, 0x11);
  Mumble_SetContext(context.data(), 400);
  EXPECT_EQ(word(r, 2128), 256u);
  EXPECT_EQ(r[2132 + 255], 0x11);
  EXPECT_EQ(r[2388], 0xAB) << "the context stays inside its 256 bytes";
  Mumble_SetContext(context.data(), -5);
  EXPECT_EQ(word(r, 2128), 0u);
  Mumble_SetDescription(longText.c_str());
  EXPECT_EQ(strnlen(reinterpret_cast<const char*>(&r[2388]), 2048), 2047u);

  Cvar_SetWithForce("cl_useMumble", "1", 1);
  EXPECT_EQ(PrintedBy([] { CL_UnlinkPositionalAudio(); }), "Mumble: Unlinking from Mumble application\n");
  EXPECT_FALSE(Mumble_IsAttached());
}

}  // namespace
