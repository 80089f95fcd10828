// The ban list: add and delete sequences with their supersede rules, prefixes out
// of range, numbered deletes, the ban file written and read back (awkward lines
// too), a slot's own address, and the connection handler's refusal over UDP.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "client_script.h"

namespace {

using namespace svtest;

// Runs one console line through the command dispatcher and returns what it printed. The tests
// compare that text exactly, newline included, then use table() to see what the line did to the
// list.
std::string run(const std::string& line) {
  return PrintedBy([&] { Cmd_ExecuteLine(line.c_str()); });
}

std::vector<std::string> table() {
  std::vector<std::string> out;
  for (int32_t i = 0; i < svBanCount(); i++) {
    const banEntry_t* e = svBanEntry(i);
    out.push_back(std::string(e->isException ? "except " : "ban ") + NET_FormatAddress(&e->address) + "/" +
                  std::to_string(e->prefixBits));
  }
  return out;
}

class SvBans : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    svForgetOperatorCommands();
    SV_RegisterOperatorCommands();
    // The ban list outlives a test, so it is emptied here and again in TearDown.
    svForgetBans();
    files_.start();
    // With sv_running at 0, rehashbans prints nothing and a test could not tell why.
    Cvar_AssignString("sv_running", "1");
    makeClients(4);
  }
  void TearDown() override {
    Cvar_AssignString("sv_running", "0");
    svForgetBans();
    ServerTest::TearDown();
  }
  // Reads in binary so that line endings compare byte for byte. A file that is not there gives an
  // empty string.
  std::string banFile() const {
    std::ifstream in(files_.homePath() + "/basek3/serverbans.dat", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

TEST_F(SvBans, SequencesFollowTheSupersedeRules) {
  struct step_t {
    const char* line;
    const char* printed;
  };
  struct sequence_t {
    std::vector<step_t> steps;
    std::vector<std::string> after;
  };
  const std::vector<sequence_t> sequences = {
      {{{"banaddr 10.1.2.0/24", "Added ban: 10.1.2.0/24\n"},
        {"banaddr 10.1.2.7", "Error: Ban 10.1.2.0/24 supersedes ban 10.1.2.7/32\n"}},
       {"ban 10.1.2.0/24"}},
      {{{"banaddr 10.1.2.7", "Added ban: 10.1.2.7/32\n"}, {"banaddr 10.1.2.0/24", "Added ban: 10.1.2.0/24\n"}},
       {"ban 10.1.2.0/24"}},
      {{{"banaddr 10.1.2.0/24", "Added ban: 10.1.2.0/24\n"},
        {"exceptaddr 10.1.2.7", "Added ban exception: 10.1.2.7/32\n"},
        {"banaddr 10.1.2.7", "Error: Ban 10.1.2.0/24 supersedes ban 10.1.2.7/32\n"}},
       {"ban 10.1.2.0/24", "except 10.1.2.7/32"}},
      {{{"banaddr 10.1.2.0/24", "Added ban: 10.1.2.0/24\n"},
        {"exceptaddr 10.1.0.0/16", "Error: Exception 10.1.0.0/16 supersedes already existing ban 10.1.2.0/24\n"}},
       {"ban 10.1.2.0/24"}},
      {{{"exceptaddr 10.1.2.7", "Added ban exception: 10.1.2.7/32\n"},
        {"exceptaddr 10.1.0.0/16", "Added ban exception: 10.1.0.0/16\n"}},
       {"except 10.1.0.0/16"}},
      {{{"banaddr 10.9.9.9/0", "Added ban: 10.9.9.9/32\n"}, {"banaddr 10.9.9.8/33", "Added ban: 10.9.9.8/32\n"}},
       {"ban 10.9.9.9/32", "ban 10.9.9.8/32"}},
      {{{"banaddr 10.0.0.1", "Added ban: 10.0.0.1/32\n"},
        {"banaddr 10.0.0.2", "Added ban: 10.0.0.2/32\n"},
        {"exceptaddr 10.0.0.3", "Added ban exception: 10.0.0.3/32\n"},
        {"listbans", "Ban #1: 10.0.0.1/32\nBan #2: 10.0.0.2/32\nExcept #1: 10.0.0.3/32\n"},
        {"bandel 2", "Deleting ban 10.0.0.2/32\n"},
        {"exceptdel 2", ""},
        {"bandel 3", "Error: Invalid ban number given\n"},
        {"bandel 10.0.0.0/8", "Deleting ban 10.0.0.1/32\n"}},
       {"except 10.0.0.3/32"}},
      {{{"banaddr", "Usage: banaddr (ip[/subnet] | clientnum [subnet])\n"},
        {"bandel", "Usage: bandel (ip[/subnet] | num)\n"},
        {"banaddr 3", "Client 3 is not active\nError: Playernum 3 does not exist.\n"},
        {"banaddr 1", "Error: Can ban players connected via the internet only.\n"},
        {"banaddr 2 24", "Added ban: 10.7.7.7/24\n"},
        {"flushbans", "All bans and exceptions have been deleted.\n"}},
       {}},
  };
  for (size_t n = 0; n < sequences.size(); n++) {
    SCOPED_TRACE(n);
    svForgetBans();
    // Slot 1 is the local player whose ban must be refused; slot 2 below gets a real address, and
    // slot 3 stays free for the "not active" message.
    client(1, CS_ACTIVE)->channel.remoteAddress.type = ADDR_LOOPBACK;
    svClient_t* remote = client(2, CS_ACTIVE);
    const uint8_t ip[4] = {10, 7, 7, 7};
    std::memcpy(remote->channel.remoteAddress.ipv4, ip, 4);
    for (const step_t& step : sequences[n].steps) {
      EXPECT_EQ(run(step.line), step.printed) << step.line;
    }
    EXPECT_EQ(table(), sequences[n].after);
  }
}

TEST_F(SvBans, TheFileIsWrittenAfterEachChangeAndReadBack) {
  run("banaddr 10.1.2.0/24");
  run("exceptaddr 10.1.2.7");
  // Each line holds the flag (0 for a ban, 1 for an exception), the address and the prefix.
  EXPECT_EQ(banFile(), "0 10.1.2.0 24\n1 10.1.2.7 32\n");
  run("rehashbans");
  EXPECT_EQ(table(), (std::vector<std::string>{"ban 10.1.2.0/24", "except 10.1.2.7/32"}));

  // Awkward lines: flag 7 is an exception, a bad prefix is whole, a name or junk
  // uses up its entry but matches nobody, the last line without a newline is lost.
  std::ofstream(files_.homePath() + "/basek3/serverbans.dat", std::ios::binary)
      << "1 10.0.0.0 8\n7 10.2.0.0 16\n0 10.3.3.3 99\n0 some.host 32\n0 junk\nmore 5\n0 10.4.4.4 32";
  run("rehashbans");
  // Six finished lines give five entries: "0 junk" has no prefix of its own and together with
  // "more 5" makes a single one.
  EXPECT_EQ(table(), (std::vector<std::string>{"except 10.0.0.0/8", "except 10.2.0.0/16", "ban 10.3.3.3/32",
                                               "ban unknown/0", "ban unknown/0"}));
  netAddress_t probe{};
  probe.type = ADDR_IPV4;
  const uint8_t ip[4] = {10, 3, 3, 3};
  std::memcpy(probe.ipv4, ip, 4);
  // Banned, but the exception for 10/8 lets it through whatever the order.
  EXPECT_FALSE(svAddressBanned(&probe));
  SV_RemoveBanEntry(0);
  SV_RemoveBanEntry(0);
  EXPECT_TRUE(svAddressBanned(&probe));

  // No file name: nothing read, nothing written; no server: the reload is silent.
  Cvar_AssignString("sv_banFile", "");
  run("rehashbans");
  // The reload empties the list even though there is no file to refill it from.
  EXPECT_EQ(svBanCount(), 0);
  Cvar_AssignString("sv_running", "0");
  EXPECT_EQ(run("rehashbans"), "");
}

TEST_F(SvBans, ParsingStopsAtTheTableSizeAndAtTruncatedLines) {
  std::string text;
  for (int32_t i = 0; i < MAX_BAN_ENTRIES + 5; i++) text += "0 10.0.0.1 32\n";
  // Identical lines each take an entry, so parsing does not apply the supersede rules of the
  // commands.
  EXPECT_EQ(svParseBanText(text.data(), static_cast<int32_t>(text.size())), MAX_BAN_ENTRIES);
  // The last text has all three fields and lacks just its newline, which is enough to lose it.
  for (std::string cut : {"0 10.0.0.1", "0 10.0.0.1 ", "0 ", "0 10.0.0.1 32"}) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(svParseBanText(cut.data(), static_cast<int32_t>(cut.size())), 0);
  }
}

class SvBansOverUdp : public NetServerTest {};

TEST_F(SvBansOverUdp, ABannedAddressIsRefusedUnlessAnExceptionCoversIt) {
  svForgetOperatorCommands();
  SV_RegisterOperatorCommands();
  // Without a file name the ban commands below leave no file behind.
  Cvar_AssignString("sv_banFile", "");
  svForgetBans();
  run("banaddr 127.0.0.0/8");
  ScriptedClient banned("127.0.0.5", port_);
  std::vector<std::string> replies;
  EXPECT_EQ(connect(banned, "\\name\\Wren", 71, &replies), nullptr);
  EXPECT_EQ(replies, (std::vector<std::string>{"print\nYou are banned from this server.\n"}));

  run("exceptaddr 127.0.0.6");
  ScriptedClient excepted("127.0.0.6", port_);
  EXPECT_NE(connect(excepted), nullptr);
  // This fixture has no TearDown of its own to empty the list, so the test does it.
  svForgetBans();
}

}  // namespace
