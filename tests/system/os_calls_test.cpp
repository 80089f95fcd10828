// The system call table under fault injection: for N = 1, 2, ... the Nth call an
// operation makes fails, until one run fails none; every run must end in a clean
// answer (the operation's failure value, or success with its effect in place).
#include "system/os_calls.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/cvar.h"
#include "core/zone.h"
#include "support/test_support.h"
#include "system/executable_memory.h"
#include "system/system.h"
#include "system_testing.h"

namespace {

using corvane_test::ScratchDir;

// No operation here makes anywhere near this many calls; reaching it means the loop
// never ran out of calls to fail.
constexpr int32_t kMostCalls = 500;

// Runs `run` with the Nth call failing for N = 1, 2, ...; `run` gets N and whether
// the fault fired is asked after it. Returns the number of failing runs.
template <typename Run>
int32_t failEachCallInTurn(Run run) {
  for (int32_t n = 1; n <= kMostCalls; ++n) {
    SCOPED_TRACE(testing::Message() << "call " << n << " fails");
    Sys_FailCallAt(SYS_CALL_ANY, n, EIO);
    run(n);
    const bool fired = Sys_CallFaultFired();
    Sys_ClearCallFault();
    if (!fired) {
      return n - 1;
    }
  }
  ADD_FAILURE() << "still failing after " << kMostCalls << " calls";
  return kMostCalls;
}

bool isDirectory(const std::string& path) { return std::filesystem::is_directory(path); }

class SysCalls : public testing::Test {
 protected:
  void SetUp() override {
    Z_InitSmallZone();
    Z_InitMainZone();
  }
  void TearDown() override {
    Sys_InstallCalls(nullptr);
    Sys_ClearCallFault();
    Sys_SetProgramKind(SYS_PROGRAM_CLIENT);
    Cvar_AssignString("fs_homepath", "");
  }
};

}  // namespace

TEST_F(SysCalls, AChosenCallFailsOnItsNthUseWithTheChosenError) {
  ScratchDir dir;
  Sys_FailCallAt(SYS_CALL_MKDIR, 2, EACCES);
  EXPECT_TRUE(Sys_MakeDir((dir.path() + "/first").c_str()));
  EXPECT_FALSE(Sys_CallFaultFired());
  errno = 0;
  struct stat info{};
  EXPECT_EQ(Sys_Calls().mkdir((dir.path() + "/second").c_str(), 0750), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_TRUE(Sys_CallFaultFired());
  EXPECT_NE(stat((dir.path() + "/second").c_str(), &info), 0);  // the system was never asked
  // One use fails; the next succeeds.
  EXPECT_TRUE(Sys_MakeDir((dir.path() + "/second").c_str()));
  // Other calls do not count against it, and an nth below 1 arms nothing.
  Sys_FailCallAt(SYS_CALL_UNLINK, 1, EPERM);
  EXPECT_TRUE(Sys_MakeDir((dir.path() + "/third").c_str()));
  Sys_FailCallAt(SYS_CALL_ANY, 0, EPERM);
  EXPECT_TRUE(Sys_MakeDir((dir.path() + "/fourth").c_str()));
  EXPECT_FALSE(Sys_CallFaultFired());
}

// A stand-in table answers in the real one's place until it is taken out again; the
// slots it copied from the real table still reach the system.
TEST_F(SysCalls, AnInstalledTableReplacesTheRealOneUntilRemoved) {
  ScratchDir dir;
  sysCalls_t table = Sys_PosixCalls();
  table.gethostbyname = [](const char*) -> hostent* {
    h_errno = TRY_AGAIN;
    return nullptr;
  };
  Sys_InstallCalls(&table);
  EXPECT_EQ(&Sys_Calls(), &table);
  EXPECT_EQ(Sys_Calls().gethostbyname("localhost"), nullptr);
  EXPECT_EQ(h_errno, TRY_AGAIN);
  EXPECT_TRUE(Sys_MakeDir((dir.path() + "/through-copy").c_str()));
  Sys_InstallCalls(nullptr);
  EXPECT_EQ(&Sys_Calls(), &Sys_PosixCalls());
}

TEST_F(SysCalls, MakeDirReportsEveryFailureAndNeverClaimsAMissingDirectory) {
  ScratchDir dir;
  const int32_t fresh = failEachCallInTurn([&](int32_t n) {
    const std::string path = dir.path() + "/fresh" + std::to_string(n);
    const bool made = Sys_MakeDir(path.c_str());
    EXPECT_EQ(made, isDirectory(path));
  });
  EXPECT_GE(fresh, 1);
  // An existing directory: the answer is true, or false when a fault hid it.
  const std::string existing = dir.path() + "/existing";
  ASSERT_TRUE(Sys_MakeDir(existing.c_str()));
  failEachCallInTurn([&](int32_t) {
    const bool made = Sys_MakeDir(existing.c_str());
    EXPECT_TRUE(made || Sys_CallFaultFired());
  });
  // A file in the way is never taken for a directory.
  const std::string file = dir.write("in_the_way", "x");
  failEachCallInTurn([&](int32_t) { EXPECT_FALSE(Sys_MakeDir(file.c_str())); });
}

TEST_F(SysCalls, DeletingThePidFileFailsWithoutHarm) {
  ScratchDir dir;
  Cvar_AssignString("fs_homepath", dir.path().c_str());
  Sys_SetProgramKind(SYS_PROGRAM_DEDICATED);
  failEachCallInTurn([&](int32_t) {
    const std::string pid = dir.write("ridge/Corvane_server.pid", "1");
    Sys_DeletePidFile("ridge");
    EXPECT_EQ(std::filesystem::exists(pid), Sys_CallFaultFired());
  });
}

TEST_F(SysCalls, NamedPipesAndFilesOpenOrReportNull) {
  ScratchDir dir;
  const int32_t pipeFaults = failEachCallInTurn([&](int32_t n) {
    const std::string path = dir.path() + "/pipe" + std::to_string(n);
    FILE* pipe = Sys_MakeFifo(path.c_str());
    EXPECT_EQ(pipe == nullptr, Sys_CallFaultFired());
    if (pipe) {
      EXPECT_EQ(std::fgetc(pipe), EOF);  // no writer yet: nothing, and no wait
      std::fclose(pipe);
    }
  });
  EXPECT_GE(pipeFaults, 2);  // at least the pipe's making and its opening
  const std::string file = dir.write("foundry.cfg", "seta x 1\n");
  failEachCallInTurn([&](int32_t) {
    FILE* opened = Sys_OpenFile(file.c_str(), "rb");
    EXPECT_EQ(opened == nullptr, Sys_CallFaultFired());
    if (opened) {
      EXPECT_EQ(std::fgetc(opened), 's');
      std::fclose(opened);
    }
  });
  // A stream whose kind cannot be asked is not taken for a file: it may be a directory.
  failEachCallInTurn([&](int32_t) { EXPECT_EQ(Sys_OpenFile(dir.path().c_str(), "rb"), nullptr); });
}

TEST_F(SysCalls, ListingsLoseOnlyWhatFailedAndNameNothingFalse) {
  ScratchDir dir;
  dir.write("maps/foundry.bsp", "");
  dir.write("maps/quarry.bsp", "");
  dir.write("maps/deeper/ridge.bsp", "");
  const std::set<std::string> every = {"maps", "maps/deeper", "maps/deeper/ridge.bsp", "maps/foundry.bsp",
                                       "maps/quarry.bsp"};
  const int32_t faults = failEachCallInTurn([&](int32_t) {
    int32_t count = -1;
    char** names = Sys_ListDirectory(dir.path().c_str(), nullptr, "*", &count, false);
    int32_t seen = 0;
    for (char** name = names; name && *name; ++name, ++seen) {
      std::string text = *name;
      if (!text.empty() && text[0] == '/') {
        text.erase(0, 1);
      }
      EXPECT_TRUE(every.count(text)) << text;
    }
    EXPECT_EQ(seen, count);
    if (!Sys_CallFaultFired()) {
      EXPECT_EQ(count, static_cast<int32_t>(every.size()));
    }
    Sys_ReleaseFileList(names);
  });
  EXPECT_GE(faults, 5);
}

TEST_F(SysCalls, RandomBytesAndExecutableMemoryReportFailure) {
  uint8_t bytes[64];
  failEachCallInTurn([&](int32_t) {
    const bool filled = Sys_ReadEntropy(bytes, sizeof(bytes));
    EXPECT_EQ(filled, !Sys_CallFaultFired());
  });
  failEachCallInTurn([&](int32_t) {
    void* block = Sys_AllocExecMemory(100);
    if (!block) {
      EXPECT_TRUE(Sys_CallFaultFired());
      return;
    }
    static_cast<uint8_t*>(block)[0] = 0x60;
    const bool sealed = Sys_SealExecMemory(block, 100);
    EXPECT_EQ(sealed, !Sys_CallFaultFired());
    Sys_FreeExecMemory(block, 100);
  });
}
