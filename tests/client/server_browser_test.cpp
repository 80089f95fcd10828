// The server browser: master requests and answers (taken only from the masters
// asked, duplicates, the end mark, the overflow list), info answers and ping slots
// (slot numbers checked at both ends, the time-out), the ping refresh against the
// built server, the status cache and "serverstatus", the cache file's layout and its
// refusal of damaged counts, and the local scan inside a network namespace of the
// test's own.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "client_fixture.h"
#include "network_namespace.h"
#include "core/info.h"
#include "core/kstring.h"
#include "game/server_session.h"
#include "support/test_support.h"

namespace {

using namespace cltest;
using namespace std::chrono_literals;

// The time that the ping case's clock returns, in milliseconds. It is a global because the lambda
// given to Com_SetClock captures nothing and so can read only static storage.
int32_t fakeNow = 100000;

// Fixture for the browser cases. Peers are real loopback sockets that receive what the client
// sends, while their answers skip the network: deliver() and deliverText() put the datagram
// straight into CL_HandlePacket with a sender address the case chooses.
class Browser : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    // The browser's lists, ping slots and status slots are global, so each case starts them from
    // zero to keep out entries of the one before.
    std::memset(&clBrowser(), 0, sizeof(clientBrowser_t));
    PrintedBy([] { CL_AddBrowserCommands(); });
    Cvar_Get("cl_maxPing", "800", 0);
    Cvar_Get("cl_serverStatusResendTime", "750", 0);
    // The five masters start out blank, so only a master that a case assigns can be asked.
    for (int32_t n = 1; n <= 5; n++) Cvar_Get(("sv_master" + std::to_string(n)).c_str(), "", 0);
  }
  void TearDown() override {
    CL_DropBrowserCommands();
    Com_SetClock(nullptr);
    ClientTest::TearDown();
  }
  // A master's answer: the marker, the command word, then the entries.
  static std::vector<uint8_t> answer(const std::vector<std::pair<uint32_t, uint16_t>>& servers, bool endMark = true) {
    const std::string head = "\xff\xff\xff\xffgetserversResponse";
    std::vector<uint8_t> bytes(head.begin(), head.end());
    for (const auto& [ip, port] : servers) {
      bytes.push_back('\\');
      for (int shift : {24, 16, 8, 0}) bytes.push_back(static_cast<uint8_t>(ip >> shift));
      bytes.push_back(static_cast<uint8_t>(port >> 8));
      bytes.push_back(static_cast<uint8_t>(port));
    }
    // The mark with its three zero bytes is as long as one entry, seven bytes. It also provides
    // the separator after the last entry's port; without it the list ends directly at that port.
    if (endMark) {
      const std::string eot = "\\EOT";
      bytes.insert(bytes.end(), eot.begin(), eot.end());
      bytes.insert(bytes.end(), {0, 0, 0});
    }
    return bytes;
  }
  // Hands a datagram to the client as if it came from `from`.
  static std::string deliver(const netAddress_t& from, std::vector<uint8_t> bytes) {
    bytes.resize(MAX_MSGLEN);
    return PrintedBy([&] {
      msg_t msg;
      MSG_InitOutOfBandBuffer(&msg, bytes.data(), MAX_MSGLEN);
      msg.size = static_cast<int32_t>(bytes.size());
      CL_HandlePacket(&from, &msg);
    });
  }
  static std::string deliverText(const netAddress_t& from, const std::string& text) {
    std::vector<uint8_t> bytes = {0xFF, 0xFF, 0xFF, 0xFF};
    bytes.insert(bytes.end(), text.begin(), text.end());
    // The true length is taken before the buffer grows to MAX_MSGLEN, so the message ends where
    // the text does and not after the padding.
    const size_t size = bytes.size();
    bytes.resize(MAX_MSGLEN);
    return PrintedBy([&] {
      msg_t msg;
      MSG_InitOutOfBandBuffer(&msg, bytes.data(), MAX_MSGLEN);
      msg.size = static_cast<int32_t>(size);
      CL_HandlePacket(&from, &msg);
    });
  }
};

TEST_F(Browser, AMasterIsAskedAndOnlyItsAnswerIsTaken) {
  Peer master;
  Cvar_AssignString("sv_master1", master.name().c_str());
  const netAddress_t masterAddress = loopbackIp(master.port());
  // An answer nobody asked for fills nothing.
  deliver(masterAddress, answer({{0x7F000001, 27960}}));
  // The sender is the very address asked below, so what is missing here is the request and not the
  // right sender.
  EXPECT_EQ(clBrowser().globalCount, 0);

  // The first number picks sv_master1, the second is the protocol, and the remaining words are
  // passed on to the master as they stand.
  std::string printed = run("globalservers 1 71 full empty");
  EXPECT_NE(printed.find("Requesting servers from " + master.name() + " (" + master.name() + ")..."), std::string::npos)
      << printed;
  // -1 stands for a request that has been sent but not yet answered, as opposed to 0 for an empty
  // list.
  EXPECT_EQ(clBrowser().globalCount, -1);
  EXPECT_EQ(master.texts(), std::vector<std::string>{"getservers 71 full empty"});
  Cvar_AssignString("com_gamename", "Otherquest");
  run("globalservers 1 71");
  // A game name other than the default is put before the protocol; the request above, with the
  // default, carries none.
  EXPECT_EQ(master.texts(), std::vector<std::string>{"getservers Otherquest 71"});

  // The same address twice is listed once; the end mark adds nothing.
  printed = deliver(masterAddress, answer({{0x0A000001, 27960}, {0x0A000002, 27961}, {0x0A000001, 27960}}));
  // The first number counts the entries read, repeats included; the total counts what the list
  // holds after dropping them.
  EXPECT_NE(printed.find("3 servers parsed (total 2)"), std::string::npos) << printed;
  ASSERT_EQ(clBrowser().globalCount, 2);
  // A newly listed server starts with ping -1, which differs from the 0 of a ping that was lost.
  EXPECT_EQ(clBrowser().globalServers[1].ping, -1);
  EXPECT_STREQ(NET_FormatAddressWithPort(&clBrowser().globalServers[1].address), "10.0.0.2:27961");

  // Another sender, even with the master's address but another port, is not the master.
  Peer impostor;
  deliver(loopbackIp(impostor.port()), answer({{0x0B000001, 1}}));
  EXPECT_EQ(clBrowser().globalCount, 2);

  // An entry cut short, or without a separator after its port, ends the reading.
  std::vector<uint8_t> cut = answer({{0x0C000001, 5}, {0x0C000002, 6}}, false);
  cut.resize(cut.size() - 3);
  deliver(masterAddress, cut);
  EXPECT_EQ(clBrowser().globalCount, 3);  // the first is whole and followed by a separator
  std::vector<uint8_t> unseparated = answer({{0x0D000001, 5}}, false);
  unseparated.push_back('x');
  deliver(masterAddress, unseparated);
  EXPECT_EQ(clBrowser().globalCount, 3);

  // The usage and the master's errors.
  EXPECT_NE(run("globalservers 6 71").find("usage: globalservers <master# 0-5> <protocol> [keywords]"), std::string::npos);
  EXPECT_NE(run("globalservers 2 71").find("CL_GlobalServers_f: Error: No master server address given."), std::string::npos);
  Cvar_AssignString("sv_master1", "");
  // Master number 0 means all of them. With sv_master1 blanked again none has an address, so the
  // message is the general one and not the single master's.
  EXPECT_NE(run("globalservers 0 71").find("CL_GlobalServers_f: Error: No master server addresses."), std::string::npos);
}

TEST_F(Browser, Past4096AddressesGoToTheOverflowAndRefillSilentEntries) {
  Peer master;
  Cvar_AssignString("sv_master1", master.name().c_str());
  run("globalservers 1 71");
  const netAddress_t from = loopbackIp(master.port());
  // Counted up before each use, so every address in this case is new. A repeated one would be
  // listed only once and the totals below would fall short.
  uint32_t ip = 0x0A000000;
  for (int32_t datagram = 0; datagram < 16; datagram++) {
    std::vector<std::pair<uint32_t, uint16_t>> servers;
    for (int32_t i = 0; i < 256; i++) servers.push_back({++ip, 27960});
    deliver(from, answer(servers));
  }
  // 16 datagrams of 256 entries fill the list exactly, so the overflow must still be untouched.
  EXPECT_EQ(clBrowser().globalCount, 4096);
  EXPECT_EQ(clBrowser().overflowCount, 0);
  // 257 in one datagram: only 256 are read.
  std::vector<std::pair<uint32_t, uint16_t>> more;
  for (int32_t i = 0; i < 257; i++) more.push_back({++ip, 27960});
  const std::string printed = deliver(from, answer(more));
  // The total covers both lists: 4096 + 256 = 4352. The 257th entry is not counted as parsed.
  EXPECT_NE(printed.find("256 servers parsed (total 4352)"), std::string::npos) << printed;
  EXPECT_EQ(clBrowser().overflowCount, 256);

  // An entry whose ping came back lost takes the last overflow address.
  browserEntry_t& silent = clBrowser().globalServers[7];
  // Visible with ping 0 is how an entry looks after its ping was lost, which is what makes the
  // refresh replace its address.
  silent.visible = 1;
  silent.ping = 0;
  // Copied by value before the refresh, which takes this address off the end of the overflow list.
  const netAddress_t last = clBrowser().overflowAddresses[255];
  PrintedBy([] { CL_RefreshPings(BROWSER_GLOBAL); });
  EXPECT_EQ(clBrowser().overflowCount, 255);
  EXPECT_EQ(NET_CompareAdrAndPort(&silent.address, &last), 1);
  EXPECT_EQ(silent.visible, 1);
}

TEST_F(Browser, PingSlotsAnswerTimeOutAndRefuseNumbersOutsideThem) {
  Com_SetClock([] { return fakeNow; });
  Peer server;
  run("ping " + server.name());
  EXPECT_EQ(server.texts(), std::vector<std::string>{"getinfo xxx"});
  EXPECT_EQ(CL_CountPingSlots(), 1);
  char address[64];
  // Starts at something other than 0, so the 0 expected below has to be written by the call.
  int32_t ping = 7;
  // One below the first slot, one past the last of 32, and two far outside. The results must come
  // back empty, and a release must not free the slot in use, which the count after the loop
  // confirms.
  for (int32_t n : {-1, 32, 1000, -2147483647}) {
    SCOPED_TRACE(n);
    CL_PingResult(n, address, sizeof(address), &ping);
    EXPECT_STREQ(address, "");
    EXPECT_EQ(ping, 0);
    CL_PingSlotInfo(n, address, sizeof(address));
    EXPECT_STREQ(address, "");
    CL_ReleasePingSlot(n);
  }
  EXPECT_EQ(CL_CountPingSlots(), 1);

  // An answer of another game or protocol is no answer.
  const netAddress_t from = loopbackIp(server.port());
  Cvar_AssignString("com_legacyprotocol", "0");
  // The three answers fail in turn for having no game name, another game's name, and protocol 50.
  // The slot keeps its address with ping 0, which means it is still waiting.
  deliverText(from, "infoResponse\n\\protocol\\71\\hostname\\Fen");
  deliverText(from, "infoResponse\n\\gamename\\Otherquest\\protocol\\71\\hostname\\Fen");
  deliverText(from, "infoResponse\n\\gamename\\Kavrindome\\protocol\\50\\hostname\\Fen");
  CL_PingResult(0, address, sizeof(address), &ping);
  EXPECT_STREQ(address, server.name().c_str());
  EXPECT_EQ(ping, 0);

  // The ping is the clock's advance since the request, so moving it by 35 must give exactly 35.
  fakeNow += 35;
  deliverText(from, "infoResponse\n\\gamename\\Kavrindome\\protocol\\71\\hostname\\Fen\\clients\\3");
  CL_PingResult(0, address, sizeof(address), &ping);
  EXPECT_EQ(ping, 35);
  char info[MAX_STRING_CHARS];
  CL_PingSlotInfo(0, info, sizeof(info));
  // The answer holds no nettype; the client adds it to the stored info from the sender's address.
  EXPECT_STREQ(Info_ValueForKey(info, "nettype"), "1");
  EXPECT_STREQ(Info_ValueForKey(info, "hostname"), "Fen");
  CL_ReleasePingSlot(0);
  EXPECT_EQ(CL_CountPingSlots(), 0);

  // No answer: with cl_maxPing 50 the time-out is at 100 ms.
  Cvar_AssignString("cl_maxPing", "50");
  run("ping " + server.name());
  // One millisecond short of the limit the slot still reports 0. At the limit it reports the
  // elapsed 100 as its ping, so a silent server does not keep the slot waiting for ever.
  fakeNow += 99;
  CL_PingResult(0, address, sizeof(address), &ping);
  EXPECT_EQ(ping, 0);
  fakeNow += 1;
  CL_PingResult(0, address, sizeof(address), &ping);
  EXPECT_EQ(ping, 100);
}

TEST_F(Browser, EntryInfoStringsCheckTheirNumbers) {
  // favouriteCount is still 0 here, yet entry 3 can be read: the number is checked against the
  // size of the array and not against the count.
  clBrowser().favouriteServers[3].address = loopbackIp(27961);
  K_strncpyz(clBrowser().favouriteServers[3].hostName, "Fen", 32);
  clBrowser().favouriteServers[3].ping = 42;
  char out[MAX_STRING_CHARS];
  CL_ServerEntryInfoString(BROWSER_FAVOURITES, 3, out, sizeof(out));
  EXPECT_EQ(std::string(out).rfind("\\hostname\\Fen\\mapname\\\\clients\\0", 0), 0u) << out;
  EXPECT_STREQ(Info_ValueForKey(out, "ping"), "42");
  EXPECT_STREQ(Info_ValueForKey(out, "addr"), "127.0.0.1:27961");
  const struct {
    int32_t source;
    int32_t n;
  } outside[] = {{BROWSER_LOCAL, 128}, {BROWSER_LOCAL, -1}, {BROWSER_GLOBAL, 4096}, {1, -5}, {BROWSER_FAVOURITES, 128}, {4, 0}, {-1, 0}};
  for (const auto& c : outside) {
    SCOPED_TRACE(c.n);
    // Filled beforehand, so the empty string shows that a refused call clears the buffer instead
    // of leaving old text in it.
    std::strcpy(out, "stale");
    CL_ServerEntryInfoString(c.source, c.n, out, sizeof(out));
    EXPECT_STREQ(out, "");
  }
  EXPECT_FALSE(CL_RefreshPings(1));
  EXPECT_FALSE(CL_RefreshPings(4));
}

TEST_F(Browser, StatusAnswersArePrintedAndCached) {
  // Without a connection there is no server to fall back on, so the command needs an argument and
  // sends nothing.
  EXPECT_EQ(run("serverstatus"), "Not connected to a server.\nusage: serverstatus [-4|-6] server\n");
  Peer server;
  run("serverstatus " + server.name());
  EXPECT_EQ(server.texts(), std::vector<std::string>{"getstatus"});
  const std::string printed =
      deliverText(loopbackIp(server.port()), "statusResponse\n\\sv_hostname\\Fen\\mapname\\brinefold\n5 40 \"Wren\"\n2 999 \"Veska\"\n");
  // Keys are padded to 24 columns. In the player list the number in front is counted from 0 by the
  // client; the answer holds only score, ping and name.
  EXPECT_NE(printed.find("Server settings:\nsv_hostname             Fen\nmapname                 brinefold\n"),
            std::string::npos) << printed;
  EXPECT_NE(printed.find("\nPlayers:\nnum: score: ping: name:\n0    5      40    \"Wren\"\n1    2      999   \"Veska\"\n"),
            std::string::npos) << printed;
  // The cache hands the text to the menus.
  clBrowser().statusSlots[0].retrieved = 0;
  char text[STATUS_TEXT_CHARS];
  EXPECT_TRUE(CL_QueryServerStatus(server.name().c_str(), text, sizeof(text)));
  // In the cached text line ends become backslashes. Two of them in a row part the settings from
  // the players, a single one parts player from player, and one closes the text.
  EXPECT_STREQ(text, "\\sv_hostname\\Fen\\mapname\\brinefold\\\\5 40 \"Wren\"\\2 999 \"Veska\"\\");
  // A status answer nobody asked for is dropped.
  Peer other;
  deliverText(loopbackIp(other.port()), "statusResponse\n\\sv_hostname\\Other\n");
  // All slots are searched, since the stray answer could have landed in any of them.
  for (const statusSlot_t& slot : clBrowser().statusSlots) {
    EXPECT_EQ(std::string(slot.text).find("Other"), std::string::npos);
  }
}

// Adds the cache file's path and a writer for hand-made files. A case can thus give the reader a
// header that the client itself would not write.
class ServerCache : public Browser {
 protected:
  std::string cachePath() const { return files_.homePath() + "/servercache.dat"; }
  // Writes the three header words and then zeroed arrays. The default size is that of both lists,
  // (4096 + 128) x 172 = 726528 bytes; a smaller one makes a file that ends too early.
  void writeHeader(int32_t global, int32_t favourites, int32_t sizeWord, size_t arrays = 726528) {
    std::ofstream out(cachePath(), std::ios::binary);
    const int32_t header[3] = {global, favourites, sizeWord};
    out.write(reinterpret_cast<const char*>(header), sizeof(header));
    out << std::string(arrays, '\0');
  }
};

TEST_F(ServerCache, TheFileHoldsBothListsInItsExactLayoutAndRefusesDamagedCounts) {
  clBrowser().globalCount = 2;
  clBrowser().globalServers[1].address = loopbackIp(27999);
  K_strncpyz(clBrowser().globalServers[1].hostName, "Fen", 32);
  clBrowser().favouriteCount = 1;
  clBrowser().favouriteServers[0].ping = 77;
  PrintedBy([] { CL_WriteServerCache(); });
  {
    std::ifstream in(cachePath(), std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    // The 12 bytes of the header plus 726528 for the arrays. Both arrays are written whole,
    // however few entries are in use.
    ASSERT_EQ(bytes.size(), 726540u);
    int32_t header[3];
    std::memcpy(header, bytes.data(), sizeof(header));
    EXPECT_EQ(header[0], 2);
    EXPECT_EQ(header[1], 1);
    EXPECT_EQ(header[2], 726528);
    // Past the header and entry 0, the name sits 32 bytes into entry 1. A change to the entry's
    // fields that moves it would make existing cache files unreadable and fails here.
    EXPECT_EQ(bytes.substr(12 + 172 + 32, 3), "Fen");
    int32_t ping = 0;
    // The favourites begin after the header and all 4096 global entries: 12 + 4096 x 172 = 704524.
    // The ping is 152 bytes into the entry.
    std::memcpy(&ping, bytes.data() + 704524 + 152, 4);
    EXPECT_EQ(ping, 77);
  }
  // Emptied between writing and reading, so the values checked next can only have come from the
  // file.
  std::memset(&clBrowser(), 0, sizeof(clientBrowser_t));
  PrintedBy([] { CL_ReadServerCache(); });
  EXPECT_EQ(clBrowser().globalCount, 2);
  EXPECT_EQ(clBrowser().favouriteCount, 1);
  EXPECT_STREQ(clBrowser().globalServers[1].hostName, "Fen");
  EXPECT_EQ(clBrowser().favouriteServers[0].ping, 77);

  const struct {
    const char* what;
    int32_t global, favourites, sizeWord;
    size_t arrays;
  } damaged[] = {
      {"another size word", 2, 1, 726527, 726528},
      {"global count past its array", 4097, 1, 726528, 726528},
      {"favourite count past its array", 2, 129, 726528, 726528},
      {"negative count", -1, 1, 726528, 726528},
      {"the other word order", 0x02000000, 0x01000000, 0x00161600, 726528},
      {"short file", 2, 1, 726528, 1000},
  };
  for (const auto& c : damaged) {
    SCOPED_TRACE(c.what);
    writeHeader(c.global, c.favourites, c.sizeWord, c.arrays);
    // A count left over from before must be reset by the refusal; starting from 0 would not show
    // that.
    clBrowser().globalCount = 9;
    PrintedBy([] { CL_ReadServerCache(); });
    EXPECT_EQ(clBrowser().globalCount, 0);
    EXPECT_EQ(clBrowser().favouriteCount, 0);
    EXPECT_EQ(clBrowser().overflowCount, 0);
  }
  // No file: empty lists and nothing said.
  std::remove(cachePath().c_str());
  EXPECT_EQ(PrintedBy([] { CL_ReadServerCache(); }), "");
}

// ---- Against the built server: the refresh pings it and fills the entry ----

TEST_F(Browser, TheRefreshPingsARealServerAndFillsItsEntry) {
  corvane_test::ScratchDir root;
  // The server gets a free port of its own, so the case does not collide with one already running
  // on the usual port.
  const uint16_t port = corvane_test::FreeUdpPort();
  corvane_test::Session server({"+set", "fs_basepath", CORVANE_GAME_DIR, "+set", "fs_homepath", root.path() + "/home",
                                "+set", "net_ip", "127.0.0.1", "+set", "net_port", std::to_string(port), "+set",
                                "sv_hostname", "Brine", "+map", "brinefold"},
                               root.path());
  ASSERT_TRUE(server.started());
  // Waits until the map is up, because a server still loading might not answer the first ping.
  ASSERT_TRUE(server.waitFor("kagame: 3 spawn points", 0)) << server.output();
  clBrowser().favouriteCount = 1;
  const netAddress_t address = loopbackIp(port);
  CL_InitServerEntry(&clBrowser().favouriteServers[0], &address);
  clBrowser().favouriteServers[0].visible = 1;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // One refresh is not enough: a pass sends the ping, a later one copies the finished result into
  // the entry. Each pass waits up to 50 ms for packets, and ten seconds bound the whole loop if
  // nothing answers.
  while (clBrowser().favouriteServers[0].ping <= 0 && std::chrono::steady_clock::now() < deadline) {
    PrintedBy([] {
      CL_RefreshPings(BROWSER_FAVOURITES);
      NET_WaitForPackets(50);
    });
  }
  const browserEntry_t& entry = clBrowser().favouriteServers[0];
  EXPECT_GT(entry.ping, 0);
  // The name and the map are the ones given on the server's command line, so they must have
  // arrived in its answer.
  EXPECT_STREQ(entry.hostName, "Brine");
  EXPECT_STREQ(entry.mapName, "brinefold");
  EXPECT_EQ(entry.netType, 1);
  server.quit();
}

// ---- The local scan: only inside a network namespace the test makes ----

// Runs in the namespace (lo up, a route for the broadcast address over it): receivers
// on the four scanned ports count what the scan sends.
TEST_F(Browser, LanScanInsideNamespace) {
  // Anywhere else the scan would broadcast on the machine's real network, and other servers there
  // could upset the counts.
  if (!InsideOwnNetworkNamespace()) GTEST_SKIP() << "runs only inside the test's own namespace";
  std::vector<int> receivers;
  // The sockets are bound before the scan starts, because a datagram sent to a port nobody holds
  // is lost.
  for (int32_t port = 27960; port <= 27963; port++) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    receivers.push_back(fd);
  }
  // A used entry that the scan must treat in two ways: its visible mark is kept and its old ping
  // is cleared.
  clBrowser().localServers[5].visible = 1;
  clBrowser().localServers[5].ping = 9;
  EXPECT_NE(run("localservers").find("Scanning for servers on the local network..."), std::string::npos);
  EXPECT_EQ(clBrowser().localServers[5].visible, 1);
  EXPECT_EQ(clBrowser().localServers[5].ping, 0);
  for (int fd : receivers) {
    int32_t count = 0;
    for (;;) {
      pollfd wanted{fd, POLLIN, 0};
      // Waits up to 500 ms for each of the two datagrams expected, then only 50 ms more to notice
      // a third one that should not be there.
      if (poll(&wanted, 1, count < 2 ? 500 : 50) <= 0) break;
      uint8_t buffer[64];
      const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
      // Four marker bytes plus the eleven of "getinfo xxx".
      EXPECT_EQ(n, 15);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 15), "\xff\xff\xff\xffgetinfo xxx");
      count++;
    }
    EXPECT_EQ(count, 2);
    close(fd);
  }
  // A server that answers is listed; one that answers twice, once.
  Peer server;
  deliverText(loopbackIp(server.port()), "infoResponse\n\\gamename\\Kavrindome\\protocol\\71");
  deliverText(loopbackIp(server.port()), "infoResponse\n\\gamename\\Kavrindome\\protocol\\71");
  // The second answer finds the address already in the list and adds nothing.
  EXPECT_EQ(clBrowser().localCount, 1);
  const netAddress_t address = loopbackIp(server.port());
  EXPECT_EQ(NET_CompareAdrAndPort(&clBrowser().localServers[0].address, &address), 1);
}

// Starts the case above again in a fresh network namespace. Inside that namespace it skips itself,
// so a run there cannot start another, and it also skips on systems that forbid such namespaces.
TEST(BrowserLanScan, RunsInANetworkNamespaceOfItsOwn) {
  if (InsideOwnNetworkNamespace()) GTEST_SKIP();
  if (!NetworkNamespacesAllowed()) GTEST_SKIP() << "no user network namespaces here";
  // The case is chosen by this text, so renaming its fixture or test means changing the string as
  // well.
  ExpectPassesInOwnNetworkNamespace("Browser.LanScanInsideNamespace");
}

}  // namespace
