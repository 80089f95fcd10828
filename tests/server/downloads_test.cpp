// In-band downloads from an in-process server: generated paks of 0, 1024, 1025 and
// 2048 bytes sent through the window to a scripted receiver that loses a block and
// gets it again after the stall, the refusals in their order (a name differing only
// in case answers not found), the acknowledge rules and the download pass.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "files/files.h"
#include "net/msg.h"
#include "server_fixture.h"

namespace {

using namespace svtest;

// Runs the server's download code without a network and takes the part of the receiving client.
// command() feeds "download", "nextdl" and "stopdl" lines to the server, and write() calls the
// block writer once and parses what it wrote into this structure. A block of -1 means that nothing
// was due, and a refusal carries its text in place of data. A download moves on only when the
// expected block is acknowledged, and it ends with the acknowledge of an empty block. The clock is
// svs().time, which the tests move forward by hand to bring on a resend.
struct entry_t {
  int32_t block = -1;
  int32_t size = 0;  // block 0 only
  std::string data;
  std::string refusal;
  bool refused = false;
};

// Holds one connected client, cl_, whose download state the tests drive. A second slot stays free
// for a witness of a drop.
class SvDownload : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    files_.pk3("extra.pk3", {{"extra.dat2", "x"}});
    files_.pk3("pak0.pk3", {{"stock.dat2", "x"}});
    files_.pk3("unused.pk3", {{"unused.dat2", "x"}});
    files_.start();
    // Opening a file from a pak marks that pak as referenced. The one called unused is never
    // opened, so asking for it must be refused.
    for (const char* name : {"extra.dat2", "stock.dat2"}) {
      fsHandle_t handle = 0;
      FS_FOpenFileRead(name, &handle, 0);
      FS_CloseHandle(handle);
    }
    Cvar_AssignString("sv_allowDownload", "1");
    Cvar_AssignString("sv_pure", "0");
    makeClients(2);
    cl_ = client(0, CS_CONNECTED);
    svs().time = 10000;
  }
  void TearDown() override {
    // Releases an open file and any block buffers that a test left behind, before the base fixture
    // takes the server down.
    SV_ReleaseClientResources(cl_);
    ServerTest::TearDown();
  }
  void command(const std::string& line) {
    // The printed text is caught and thrown away. Tests that care about it call
    // SV_RunClientCommand themselves.
    PrintedBy([&] { SV_RunClientCommand(cl_, line.c_str(), 1); });
  }
  // One call of the writer, its entry parsed (block -1: nothing written).
  entry_t write(std::string* printed = nullptr) {
    std::vector<uint8_t> bytes(4096);
    msg_t msg;
    MSG_InitBuffer(&msg, bytes.data(), static_cast<int32_t>(bytes.size()));
    int32_t wrote = 0;
    const std::string text = PrintedBy([&] { wrote = SV_WriteDownloadBlocks(cl_, &msg); });
    if (printed) *printed = text;
    entry_t e;
    if (!wrote) return e;
    MSG_RewindForReading(&msg);
    EXPECT_EQ(MSG_ReadUint8(&msg), svc_download);
    e.block = MSG_ReadInt16(&msg);
    // Only block 0 carries the file's size. A size of -1 means a refusal: its text comes next and
    // no data length follows.
    if (e.block == 0) {
      e.size = MSG_ReadInt32(&msg);
      if (e.size == -1) {
        e.refused = true;
        e.refusal = MSG_ReadText(&msg);
        return e;
      }
    }
    const int32_t length = MSG_ReadInt16(&msg);
    e.data.resize(static_cast<size_t>(length));
    MSG_ReadBytes(&msg, e.data.data(), length);
    // The reader must not have gone past the end of what the writer produced.
    EXPECT_LE(msg.readOffset, msg.size);
    return e;
  }
  svClient_t* cl_ = nullptr;
};

TEST_F(SvDownload, FilesGoThroughTheWindowAndALostBlockIsSentAgain) {
  for (const int32_t size : {0, 1024, 1025, 2048, 60000}) {
    SCOPED_TRACE(size);
    std::string contents;
    for (int32_t i = 0; i < size; i++) contents.push_back(static_cast<char>((i * 7) & 0xFF));
    // Replaces the pak on disk after it was indexed and referenced. The server sends the file's
    // raw bytes, so it need not be a valid pak any more.
    std::ofstream(files_.gamePath("extra.pk3"), std::ios::binary | std::ios::trunc) << contents;

    command("download basek3/extra.pk3");
    std::string received;
    int32_t expected = 0;
    bool lost = false;
    bool done = false;
    int32_t resends = 0;
    // The limit on steps turns a download that never ends into a failed test instead of a hang.
    for (int32_t step = 0; step < 1000 && !done; step++) {
      const entry_t e = write();
      if (e.block < 0) {
        // Nothing due: the window waits for acknowledges, then resends.
        svs().time += 1001;
        resends++;
        continue;
      }
      ASSERT_FALSE(e.refused) << e.refusal;
      if (e.block == 0) {
        EXPECT_EQ(e.size, size);
      }
      // The first copy of block 1 is lost; blocks after it arrive out of order and
      // are ignored, as a client does.
      if (e.block == 1 && !lost) {
        lost = true;
        continue;
      }
      // After a resend, blocks the receiver already has can come again. Only the next one in order
      // is added and acknowledged.
      if (e.block != expected) continue;
      received += e.data;
      command("nextdl " + std::to_string(expected));
      // An empty block marks the end. It is acknowledged like the others, and that acknowledge
      // closes the download on the server.
      done = e.data.empty();
      expected++;
    }
    EXPECT_TRUE(done);
    EXPECT_EQ(received, contents);
    // The expected count is the full blocks, a partial one if there is any, and the empty end
    // block. With 1024-byte blocks a file of 1025 bytes gives 1 + 1 + 1 = 3, and an empty file
    // gives 1.
    EXPECT_EQ(expected, size / DL_BLOCK_BYTES + 1 + (size % DL_BLOCK_BYTES != 0 ? 1 : 0));
    // The lost block is number 1, which exists once the file fills at least one block. An empty
    // file has only block 0 and never waits.
    EXPECT_EQ(resends > 0, size >= DL_BLOCK_BYTES);
    EXPECT_EQ(cl_->dlName[0], '\0');  // the end block's acknowledge completes it
    EXPECT_EQ(cl_->dlFile, 0);
    EXPECT_EQ(cl_->state, CS_CONNECTED);
  }
}

TEST_F(SvDownload, RefusalsComeInTheirOrder) {
  struct refusalCase_t {
    const char* name;
    const char* allow;
    const char* pure;
    const char* refusal;
  };
  // The first three names fail the reference test, and a stock pak is refused though it is
  // referenced. With downloads off, by the value 5 as well as 0, sv_pure decides which advice the
  // text gives. The name in another case passes the earlier tests and fails only when the file is
  // opened.
  const std::vector<refusalCase_t> cases = {
      {"maps/brinefold.bsp", "1", "0", "File \"maps/brinefold.bsp\" is not referenced and cannot be downloaded."},
      {"basek3/unused.pk3", "1", "0", "File \"basek3/unused.pk3\" is not referenced and cannot be downloaded."},
      {"basek3/extra", "1", "0", "File \"basek3/extra\" is not referenced and cannot be downloaded."},
      {"basek3/pak0.pk3", "1", "0", "Cannot autodownload Ostrel pk3 file \"basek3/pak0.pk3\""},
      {"basek3/extra.pk3", "5", "1",
       "Could not download \"basek3/extra.pk3\" because autodownloading is disabled on the server.\n\nYou will need "
       "to get this file elsewhere before you can connect to this pure server.\n"},
      {"basek3/extra.pk3", "0", "0",
       "Could not download \"basek3/extra.pk3\" because autodownloading is disabled on the server.\n\nThe server you "
       "are connecting to is not a pure server, set autodownload to No in your settings and you might be able to "
       "join the game anyway.\n"},
      {"BaseK3/EXTRA.PK3", "1", "0", "File \"BaseK3/EXTRA.PK3\" not found on server for autodownloading.\n"},
  };
  for (const refusalCase_t& c : cases) {
    SCOPED_TRACE(c.name);
    Cvar_AssignString("sv_allowDownload", c.allow);
    Cvar_AssignString("sv_pure", c.pure);
    command(std::string("download ") + c.name);
    std::string printed;
    const entry_t e = write(&printed);
    EXPECT_TRUE(e.refused);
    EXPECT_EQ(e.refusal, c.refusal);
    // With position 0, rfind tests whether the line begins with this text.
    EXPECT_EQ(printed.rfind("clientDownload: 0 : \"" + std::string(c.name) + "\"", 0), 0u) << printed;
    EXPECT_EQ(cl_->dlName[0], '\0');
    // A refusal is sent once. It clears the name, so the next call has nothing to write.
    EXPECT_EQ(write().block, -1);
  }
}

TEST_F(SvDownload, AcknowledgesAndAborts) {
  std::ofstream(files_.gamePath("extra.pk3"), std::ios::binary | std::ios::trunc) << std::string(3000, 'a');
  // Without a download nothing happens; "stopdl" then says nothing either.
  command("nextdl 5");
  EXPECT_EQ(cl_->state, CS_CONNECTED);
  // Called directly because command() would discard the text that must be shown to be empty.
  EXPECT_EQ(PrintedBy([&] { SV_RunClientCommand(cl_, "stopdl", 1); }), "");

  command("download basek3/extra.pk3");
  EXPECT_EQ(write().block, 0);
  EXPECT_EQ(write().block, 1);
  command("download basek3/extra.pk3");  // restarts from block 0
  // Blocks 0 and 1 had already been sent, so getting 0 again shows that the second request started
  // afresh.
  EXPECT_EQ(write().block, 0);
  command("stopdl");
  EXPECT_EQ(cl_->dlName[0], '\0');
  for (const uint8_t* block : cl_->dlBlockData) EXPECT_EQ(block, nullptr);

  command("download basek3/extra.pk3");
  EXPECT_EQ(write().block, 0);
  command("nextdl 0");
  // The second client is made active so that somebody is there to be told why the first one was
  // dropped.
  client(1, CS_ACTIVE);
  // The first "nextdl 0" was accepted and moved the expected block to 1, so the same number again
  // no longer matches.
  command("nextdl 0");  // an earlier block: a broken download
  EXPECT_EQ(cl_->state, CS_ZOMBIE);
  ASSERT_FALSE(pending(&svs().clients[1]).empty());
  EXPECT_NE(pending(&svs().clients[1]).back().find("broken download"), std::string::npos);
  EXPECT_EQ(cl_->dlName[0], '\0');
}

TEST_F(SvDownload, ThePassSendsOneBlockPerDownloadingClient) {
  std::ofstream(files_.gamePath("extra.pk3"), std::ios::binary | std::ios::trunc) << std::string(3000, 'a');
  EXPECT_EQ(SV_SendDownloadBlocks(), 0);
  command("download basek3/extra.pk3");
  int32_t sent = 0;
  PrintedBy([&] { sent = SV_SendDownloadBlocks(); });
  EXPECT_EQ(sent, 1);
  // The pass moved the send position on by one block, though nothing has been acknowledged yet.
  EXPECT_EQ(cl_->dlSendBlock, 1);
  // 3000 bytes make blocks of 1024, 1024 and 952 bytes and an empty end block: four in all, one
  // sent above and three here.
  PrintedBy([&] { sent = SV_SendDownloadBlocks() + SV_SendDownloadBlocks() + SV_SendDownloadBlocks(); });
  EXPECT_EQ(sent, 3);
  // No block was acknowledged and the clock has not moved, so a resend is not due either.
  EXPECT_EQ(SV_SendDownloadBlocks(), 0);  // the whole window went out
}

}  // namespace
