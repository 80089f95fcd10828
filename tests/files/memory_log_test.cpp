// The zone and hunk reports in the console log: written only while the log is open
// through a running file system, each under its banner with the zone's bytes and
// blocks in use.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "core/common.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "core/zone.h"
#include "support/scratch_fs.h"

namespace {

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class MemoryLog : public testing::Test {
 protected:
  void SetUp() override {
    Z_InitSmallZone();
    Z_InitMainZone();
    if (Cvar_ReadFlags("sv_cheats") & CVAR_NONEXISTENT) {
      Cvar_Startup();
    }
    Cvar_Get("logfile", "0", CVAR_TRANSIENT);
  }
  void TearDown() override {
    Com_CloseLogFile();
    Cvar_AssignString("logfile", "0");
  }
  std::string log() const { return fileText(files_.homePath() + "/basek3/kconsole.log"); }

  corvane_test::ScratchFileSystem files_;
};

TEST_F(MemoryLog, ZonesAndHunkAreReportedUnderTheirBanners) {
  files_.start();
  Cvar_AssignString("logfile", "1");
  Com_PrintMessage("opening line\n");
  // Three more small blocks of known size: the small zone's count grows by three.
  void* blocks[3] = {Z_AllocSmall(10), Z_AllocSmall(20), Z_AllocSmall(30)};
  Z_LogAllZones();
  Hunk_WriteLog();
  Hunk_WriteSmallLog();
  for (void* block : blocks) Z_Free(block);
  Com_CloseLogFile();
  const std::string text = log();

  const std::regex zone(
      "\r\n================\r\n(MAIN|SMALL) log\r\n================\r\n(\\d+) \\1 memory in (\\d+) blocks\r\n"
      "(\\d+) \\1 memory overhead\r\n");
  int32_t zones = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), zone); it != std::sregex_iterator(); ++it, ++zones) {
    const std::smatch& m = *it;
    SCOPED_TRACE(m[1].str());
    EXPECT_EQ(m[1].str(), zones == 0 ? "MAIN" : "SMALL");
    const long used = std::stol(m[2].str());
    const long count = std::stol(m[3].str());
    const long data = std::stol(m[4].str());
    EXPECT_GT(count, zones == 0 ? 0 : 2);
    // Every block in use pays its header; what is left is what callers hold.
    EXPECT_EQ(used - data, count * 32);
  }
  EXPECT_EQ(zones, 2) << text;
  EXPECT_NE(text.find("\r\n================\r\nHunk log\r\n================\r\n0 Hunk memory\r\n0 hunk blocks\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\r\n================\r\nHunk Small log\r\n================\r\n0 Hunk memory\r\n0 hunk blocks\r\n"),
            std::string::npos)
      << text;
}

TEST_F(MemoryLog, NothingIsWrittenWhileTheLogIsClosed) {
  files_.start();
  Z_LogAllZones();
  Hunk_WriteLog();
  Cvar_AssignString("logfile", "1");
  Com_PrintMessage("opening line\n");
  Com_CloseLogFile();
  Z_LogAllZones();
  Hunk_WriteSmallLog();
  EXPECT_EQ(log().find("log\r\n"), std::string::npos) << log();
}

}  // namespace
