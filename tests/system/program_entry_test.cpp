// The program entry's steps before the engine starts: joining the arguments into the
// command line, the URI link, and the version switch's output and exit code.
#include "system/program_entry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/version.h"
#include "core/common.h"
#include "support/engine_output.h"
#include "support/test_support.h"
#include "system/system.h"

namespace {

using corvane_test::PrintedBy;

std::string join(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  static char program[] = "corvane_server";
  argv.push_back(program);
  for (std::string& argument : arguments) {
    argv.push_back(argument.data());
  }
  char commandLine[MAX_COMMAND_LINE];
  Sys_JoinArguments(static_cast<int>(argv.size()), argv.data(), commandLine, sizeof(commandLine));
  return commandLine;
}

TEST(SysJoinArguments, FollowsEveryArgumentWithABlankAndQuotesThoseHoldingOne) {
  struct joinCase_t {
    std::vector<std::string> arguments;
    std::string expected;
  };
  const std::vector<joinCase_t> cases = {
      {{}, ""},
      {{"+set", "fs_game", "mymod", "+map", "arena1"}, "+set fs_game mymod +map arena1 "},
      {{"+set", "sv_hostname", "my server", "+map", "arena1"}, "+set sv_hostname \"my server\" +map arena1 "},
      {{"--version", "x"}, "--version x "},
      {{"--uri", "kavrin3://connect/10.0.0.1:27960?x", "+map", "q"}, "+connect 10.0.0.1:27960"},
      {{"+set", "a", "1", "--uri", "kavrin3:connect/host"}, "+set a 1 +connect host"},
      {{"+set", "a", "1", "--uri"}, "+set a 1 "},
      {{"--uri", "http://connect/host", "+map", "q"}, ""},
  };
  for (const joinCase_t& c : cases) {
    SCOPED_TRACE(c.expected);
    std::string got;
    PrintedBy([&] { got = join(c.arguments); });
    EXPECT_EQ(got, c.expected);
  }
}

TEST(SysJoinArguments, CutsTextBeyondTheBuffer) {
  const std::string joined = join(std::vector<std::string>(300, "abcd"));
  EXPECT_EQ(joined.size(), static_cast<size_t>(MAX_COMMAND_LINE - 1));
  EXPECT_EQ(joined.substr(0, 10), "abcd abcd ");
}

TEST(SysParseProtocolUri, AcceptsConnectLinksAndSaysWhyOthersAreRefused) {
  struct uriCase_t {
    const char* uri;
    const char* result;  // null: refused
    const char* printed;
  };
  const uriCase_t cases[] = {
      {"kavrin3://connect/10.0.0.1:27960?x", "connect 10.0.0.1:27960",
       "Sys_ParseProtocolUri: connect/10.0.0.1:27960?x\n"},
      {"kavrin3:connect/10.0.0.1:27960", "connect 10.0.0.1:27960", "Sys_ParseProtocolUri: connect/10.0.0.1:27960\n"},
      {"kavrin3://connect/[::1]:27960", "connect [::1]:27960", "Sys_ParseProtocolUri: connect/[::1]:27960\n"},
      {"kavrin3://connect/my-host.example", "connect my-host.example",
       "Sys_ParseProtocolUri: connect/my-host.example\n"},
      {"kavrin3://connect/", nullptr,
       "Sys_ParseProtocolUri: connect/\nSys_ParseProtocolUri: missing argument.\n"},
      {"kavrin3://connect/?port=1", nullptr,
       "Sys_ParseProtocolUri: connect/?port=1\nSys_ParseProtocolUri: missing argument.\n"},
      {"kavrin3://connect/my_host", nullptr,
       "Sys_ParseProtocolUri: connect/my_host\nSys_ParseProtocolUri: hostname contains unsupported character.\n"},
      {"kavrin3://connect/host;quit", nullptr,
       "Sys_ParseProtocolUri: connect/host;quit\n"
       "Sys_ParseProtocolUri: hostname contains unsupported character.\n"},
      {"KAVRIN3://connect/host", nullptr, "Sys_ParseProtocolUri: unsupported protocol.\n"},
      {"kavrin3", nullptr, "Sys_ParseProtocolUri: unsupported protocol.\n"},
      {"kavrin3://join/host", nullptr,
       "Sys_ParseProtocolUri: join/host\nSys_ParseProtocolUri: unsupported command.\n"},
      {"kavrin3:///connect/host", nullptr,
       "Sys_ParseProtocolUri: /connect/host\nSys_ParseProtocolUri: unsupported command.\n"},
  };
  for (const uriCase_t& c : cases) {
    SCOPED_TRACE(c.uri);
    char* result = nullptr;
    const std::string printed = PrintedBy([&] { result = Sys_ParseProtocolUri(c.uri); });
    EXPECT_EQ(printed, c.printed);
    if (c.result) {
      ASSERT_NE(result, nullptr);
      EXPECT_STREQ(result, c.result);
    } else {
      EXPECT_EQ(result, nullptr);
    }
    std::free(result);
  }
}

TEST(SysHandleVersionArg, ReturnsQuietlyForAnythingButTheOneSwitch) {
  struct quietCase_t {
    const char* name;
    std::vector<std::string> arguments;  // after the program name
  } cases[] = {
      {"no argument", {}},
      {"the switch and one more", {"--version", "x"}},
      {"a longer word", {"--versions"}},
      {"capital V", {"-V"}},
      {"no dashes", {"version"}},
      {"a single dash and the word", {"-version"}},
  };
  for (const quietCase_t& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> words = {"corvane"};
    words.insert(words.end(), c.arguments.begin(), c.arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
      argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Were the switch taken, the program would end here and the test with it.
    Sys_HandleVersionArg(static_cast<int>(words.size()), argv.data());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

TEST(SysHandleVersionArgDeathTest, PrintsTheProgramsVersionLineAndExitsWithZero) {
  GTEST_FLAG_SET(death_test_style, "fast");
  struct versionCase_t {
    sysProgramKind_t kind;
    const char* argument;
    const char* program;
  };
  const versionCase_t cases[] = {
      {SYS_PROGRAM_CLIENT, "--version", "client"},
      {SYS_PROGRAM_CLIENT, "-v", "client"},
      {SYS_PROGRAM_DEDICATED, "--version", "dedicated server"},
      {SYS_PROGRAM_DEDICATED, "-v", "dedicated server"},
  };
  corvane_test::ScratchDir scratch;
  const std::string outputPath = scratch.path() + "/stdout.txt";
  for (const versionCase_t& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.argument);
    char program[] = "corvane";
    std::string argument = c.argument;
    char* argv[] = {program, argument.data(), nullptr};
    EXPECT_EXIT(
        {
          Sys_SetProgramKind(c.kind);
          if (!std::freopen(outputPath.c_str(), "w", stdout)) {
            std::abort();
          }
          Sys_HandleVersionArg(2, argv);
        },
        testing::ExitedWithCode(0), "");
    std::ifstream file(outputPath);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(), std::string("Corvane 1.36 ") + c.program + " (" + Com_BuildDate() + ")\n");
  }
}

}  // namespace
