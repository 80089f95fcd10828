// Pak downloads in band: blocks written, acknowledged and matched on their low 16
// bits, duplicates ignored, oversized chunks and refusals as drop errors, a block
// nobody asked for read past (the operations after it still parse), a pak whose
// checksum the server did not list deleted before it could take its final name, the
// client's permission bits, and a whole download from the built server into a game
// directory, after which the client connects.
#include <chrono>
#include <filesystem>
#include <fstream>

#include "client_fixture.h"
#include "files/files.h"
#include "files/listings.h"
#include "game/server_session.h"
#include "support/pk3_writer.h"
#include "support/test_support.h"

namespace {

using namespace cltest;
using namespace std::chrono_literals;

// A server message holding what write() puts after the acknowledge.
template <typename Write>
std::string parse(Write write) {
  static uint8_t data[MAX_MSGLEN];
  msg_t msg;
  MSG_InitBuffer(&msg, data, sizeof(data));
  MSG_WriteInt32(&msg, clLink().reliableSequence);
  write(&msg);
  MSG_WriteUint8(&msg, svc_EOF);
  msg.readOffset = 0;
  msg.bitOffset = 0;
  return DropTextOf([&] { PrintedBy([&] { CL_ParseServerMessage(&msg); }); });
}

void block(msg_t* msg, int32_t number, int32_t size, const std::string& chunk, bool withSize) {
  MSG_WriteUint8(msg, svc_download);
  MSG_WriteInt16(msg, number);
  if (withSize) MSG_WriteInt32(msg, size);
  MSG_WriteInt16(msg, static_cast<int32_t>(chunk.size()));
  MSG_WriteBytes(msg, chunk.data(), static_cast<int32_t>(chunk.size()));
}

class Downloads : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    clLink().state = CONN_CONNECTED;
    CL_CloseDownload();
  }
  void TearDown() override {
    CL_CloseDownload();
    ClientTest::TearDown();
  }
  std::vector<std::string> queued() const {
    std::vector<std::string> out;
    for (int32_t i = clLink().reliableAcknowledge + 1; i <= clLink().reliableSequence; i++) {
      out.push_back(clLink().reliableCommands[i & RELIABLE_MASK]);
    }
    clLink().reliableAcknowledge = clLink().reliableSequence;
    return out;
  }
  std::string home(const std::string& name) const { return files_.homePath() + "/" + name; }
};

TEST_F(Downloads, AnUnrequestedBlockIsReadPastAndRefused) {
  std::string printed;
  const std::string drop = DropTextOf([&] {
    printed = PrintedBy([] {
      static uint8_t data[MAX_MSGLEN];
      msg_t msg;
      MSG_InitBuffer(&msg, data, sizeof(data));
      MSG_WriteInt32(&msg, 0);
      block(&msg, 0, 3, "abc", true);
      MSG_WriteUint8(&msg, svc_serverCommand);
      MSG_WriteInt32(&msg, 1);
      MSG_WriteString(&msg, "print after");
      MSG_WriteUint8(&msg, svc_EOF);
      msg.readOffset = 0;
      msg.bitOffset = 0;
      CL_ParseServerMessage(&msg);
    });
  });
  EXPECT_EQ(drop, "<no drop>");
  EXPECT_NE(printed.find("Server sending download, but no download was requested"), std::string::npos);
  EXPECT_STREQ(clLink().serverCommands[1], "print after");
  EXPECT_EQ(queued(), std::vector<std::string>{"stopdl"});
}

TEST_F(Downloads, BlocksAreWrittenAcknowledgedAndMatchedOnTheirLow16Bits) {
  PrintedBy([] { CL_BeginDownload("basek3/fetched.pk3", "basek3/offered.pk3"); });
  EXPECT_EQ(queued(), std::vector<std::string>{"download basek3/offered.pk3"});
  EXPECT_STREQ(Cvar_ReadString("cl_downloadName"), "basek3/offered.pk3");

  EXPECT_EQ(parse([](msg_t* m) { block(m, 0, 20000, std::string(16384, '\0'), true); }), "<no drop>");
  EXPECT_EQ(queued(), std::vector<std::string>{"nextdl 0"});
  EXPECT_EQ(Cvar_ReadInteger("cl_downloadSize"), 20000);
  // A duplicate of block 0 (no size now: a block has arrived) is ignored.
  EXPECT_EQ(parse([](msg_t* m) { block(m, 0, 0, "zz", false); }), "<no drop>");
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(parse([](msg_t* m) { block(m, 1, 0, "bcd", false); }), "<no drop>");
  EXPECT_EQ(queued(), std::vector<std::string>{"nextdl 1"});
  EXPECT_EQ(Cvar_ReadInteger("cl_downloadCount"), 16387);
  EXPECT_TRUE(std::filesystem::exists(home("basek3/fetched.pk3.tmp")));

  // Past 65535 the numbers wrap on the wire and still match.
  clDownload().block = 65536 + 2;
  EXPECT_EQ(parse([](msg_t* m) { block(m, 2, 0, "e", false); }), "<no drop>");
  EXPECT_EQ(queued(), std::vector<std::string>{"nextdl 65538"});

  // 16385 bytes in one chunk is no chunk.
  EXPECT_EQ(parse([](msg_t* m) {
              MSG_WriteUint8(m, svc_download);
              MSG_WriteInt16(m, 3);
              MSG_WriteInt16(m, 16385);
            }),
            "CL_ParseDownload: Invalid size 16385 for download chunk");
}

TEST_F(Downloads, ARefusalIsADropWithTheServersReason) {
  PrintedBy([] { CL_BeginDownload("basek3/x.pk3", "basek3/x.pk3"); });
  EXPECT_EQ(parse([](msg_t* m) {
              MSG_WriteUint8(m, svc_download);
              MSG_WriteInt16(m, 0);
              MSG_WriteInt32(m, -1);
              MSG_WriteString(m, "File not found on server");
            }),
            "File not found on server");
}

TEST_F(Downloads, APakTheServerDidNotListIsDeletedBeforeItsRename) {
  FS_SetServerReferencedPaks("12345", "basek3/wanted");
  clDownload().list[0] = '\0';
  PrintedBy([] { CL_BeginDownload("basek3/wanted.pk3", "basek3/wanted.pk3"); });
  const std::string tmp = home("basek3/wanted.pk3.tmp");
  // A real archive, but not the one listed.
  std::filesystem::create_directories(files_.homePath());
  const std::string other = files_.homePath() + "/other.pk3";
  corvane_test::writePk3(other, {{"notes.txt", "not the pak the server has"}});
  const std::string bytes = corvane_test::readWholeFile(other);
  EXPECT_EQ(parse([&](msg_t* m) { block(m, 0, static_cast<int32_t>(bytes.size()), bytes, true); }), "<no drop>");
  EXPECT_EQ(parse([](msg_t* m) { block(m, 1, 0, "", false); }), "Incorrect checksum for file: basek3/wanted.pk3");
  EXPECT_FALSE(std::filesystem::exists(tmp));
  EXPECT_FALSE(std::filesystem::exists(home("basek3/wanted.pk3")));
}

TEST_F(Downloads, TheClientsPermissionBitsChooseTheTransfer) {
  // Nothing referenced: nothing to fetch, the level is handed over to the client-game
  // module, which primes the client.
  Cvar_AssignString("cl_allowDownload", "1");
  PrintedBy([] { CL_BeginPakDownloads(); });
  EXPECT_EQ(clLink().state, CONN_PRIMED);

  FS_SetServerReferencedPaks("777", "moddir/absent");
  const struct {
    const char* allow;
    const char* drop;
    const char* printed;
  } cases[] = {
      {"0", "<no drop>", "WARNING: You are missing some files referenced by the server:"},
      {"3", "<no drop>", "WARNING: server allows download redirection, but it disabled by client configuration (cl_allowDownload is 3)"},
      {"7", "UDP Downloads are disabled on your client. (cl_allowDownload is 7)", "Need paks: @moddir/absent.pk3@moddir/absent.pk3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.allow);
    CL_CloseDownload();
    clLink().state = CONN_CONNECTED;
    Cvar_AssignString("cl_allowDownload", c.allow);
    std::string drop;
    const std::string printed = PrintedBy([&] { drop = DropTextOf([] { CL_BeginPakDownloads(); }); });
    EXPECT_EQ(drop, c.drop);
    EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
  }
  // Allowed in band: one pair, one transfer from the remote name into the local one.
  EXPECT_EQ(queued().back(), "download moddir/absent.pk3");
}

// ---- From the built server: a pak of a game directory fetched, then connected ----

TEST_F(Downloads, APakOfAGameDirectoryComesFromTheServerAndTheClientConnects) {
  corvane_test::ScratchDir root;
  std::filesystem::create_directories(root.path() + "/home/moddir");
  corvane_test::writePk3(root.path() + "/home/moddir/extra.pk3",
                         {{"notes/extra.txt", std::string(40000, 'q') + "an extra pak of our own"}});
  const uint16_t port = corvane_test::FreeUdpPort();
  corvane_test::Session server({"+set", "fs_basepath", CORVANE_GAME_DIR, "+set", "fs_homepath", root.path() + "/home",
                                "+set", "fs_game", "moddir", "+set", "sv_pure", "0", "+set", "sv_allowDownload", "1",
                                "+set", "net_ip", "127.0.0.1", "+set", "net_port", std::to_string(port), "+map",
                                "brinefold"},
                               root.path());
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(server.waitFor("kagame: 3 spawn points", 0)) << server.output();
  Cvar_AssignString("cl_allowDownload", "1");
  run("connect 127.0.0.1:" + std::to_string(port));
  std::string printed;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  bool sawDownload = false;
  std::string drop = "<no drop>";
  while (clLink().state < CONN_LOADING && drop == "<no drop>" && std::chrono::steady_clock::now() < deadline) {
    drop = DropTextOf([&] {
      printed += PrintedBy([] {
        CL_AdvanceConnection(50);
        NET_WaitForPackets(20);
      });
    });
    sawDownload = sawDownload || clDownload().name[0] != '\0';
  }
  ASSERT_EQ(drop, "<no drop>") << printed << server.output();
  ASSERT_GE(clLink().state, CONN_LOADING) << printed << server.output();
  EXPECT_TRUE(sawDownload);
  EXPECT_NE(printed.find("Need paks: @moddir/extra.pk3@moddir/extra.pk3"), std::string::npos) << printed;
  const std::string fetched = files_.homePath() + "/moddir/extra.pk3";
  ASSERT_TRUE(std::filesystem::exists(fetched)) << printed;
  EXPECT_EQ(corvane_test::readWholeFile(fetched), corvane_test::readWholeFile(root.path() + "/home/moddir/extra.pk3"));
  EXPECT_FALSE(std::filesystem::exists(fetched + ".tmp"));
  // The reloaded search path holds the new pak.
  void* buffer = nullptr;
  const int32_t length = FS_ReadFile("notes/extra.txt", &buffer);
  EXPECT_EQ(length, 40023);
  if (buffer != nullptr) FS_FreeFile(buffer);
  server.quit();
}

}  // namespace
