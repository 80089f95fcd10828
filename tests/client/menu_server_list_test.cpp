// The menus module's ping and server-list calls over a bare module image: list and
// entry numbers checked at both ends, the lists the numbers name (1 and 2 the same),
// adding, removing and ordering entries, every buffer checked whole by the call's
// name, and the pings, the ping refresh and the status query against fake servers on
// 127.0.0.1.
#include <cstring>
#include <string>
#include <vector>

#include "core/info.h"
#include "menus_fixture.h"

namespace {

using namespace cltest;

// The browser's clock: pings are measured against it, so a slow run never times one out.
int32_t fakeNow = 100000;

// Drives the server-list calls with hand-made argument blocks over a zeroed image, as a module
// would, and looks at the results both through other calls and directly in the client's browser
// record.
class MenuServerList : public MenusTest {
 protected:
  static constexpr int32_t kImage = 4096;
  // Leaves 2048 bytes to the end of the image, enough for the largest text asked for here (1024),
  // and stays clear of the arguments placed at 0, 512 and 600.
  static constexpr int32_t kText = 2048;  // where the calls write their texts
  void SetUp() override {
    MenusTest::SetUp();
    // The browser record is global and would otherwise carry lists, pings and status slots over
    // from the test before.
    std::memset(&clBrowser(), 0, sizeof(clientBrowser_t));
    PrintedBy([] { CL_AddBrowserCommands(); });
    Cvar_Get("cl_maxPing", "800", 0);
    Cvar_Get("cl_serverStatusResendTime", "750", 0);
    // From here on time moves only when a test changes fakeNow.
    Com_SetClock([] { return fakeNow; });
    image_.assign(kImage + 4, 0);
    std::strcpy(vm_.name, "ui");
    vm_.dataImage = image_.data();
    vm_.dataAddressMask = kImage - 1;
    vm_.dataAllocated = kImage + 4;
    CL_SetUIModuleForTests(&vm_);
  }
  void TearDown() override {
    // The module record is a member of this fixture and the clock a function of this file, so both
    // are taken back before the fixture goes.
    CL_SetUIModuleForTests(nullptr);
    CL_DropBrowserCommands();
    Com_SetClock(nullptr);
    MenusTest::TearDown();
  }
  // The call number comes first, then its arguments; words not given are 0.
  int32_t call(std::initializer_list<int32_t> words) {
    int32_t block[VM_SYSCALL_BLOCK_WORDS] = {};
    int32_t i = 0;
    for (int32_t w : words) block[i++] = w;
    return CL_DispatchUITrap(block);
  }
  std::string dropOf(std::initializer_list<int32_t> words) {
    return DropTextOf([&] { call(words); });
  }
  void putText(int32_t at, const std::string& text) {
    std::memcpy(image_.data() + at, text.c_str(), text.size() + 1);
  }
  std::string textAt(int32_t at) const { return reinterpret_cast<const char*>(image_.data() + at); }
  // Copied out byte by byte, so the offset into the byte image needs no alignment.
  int32_t wordAt(int32_t at) const {
    int32_t w;
    std::memcpy(&w, image_.data() + at, 4);
    return w;
  }
  // UISYS_ADD_SERVER with the name and the address text put into the image.
  int32_t add(int32_t source, const std::string& name, const std::string& address) {
    putText(0, name);
    // The name starts at 0 and the address at 512, so a name must stay below 512 characters or its
    // end is overwritten.
    putText(512, address);
    return call({73, source, 0, 512});
  }
  std::string addressOf(int32_t source, int32_t n) {
    // Filled with x first, so an empty or short answer can only be read if the call itself wrote
    // the terminator.
    std::memset(image_.data() + kText, 'x', 64);
    call({66, source, n, kText, 64});
    return textAt(kText);
  }
  std::string infoOf(int32_t source, int32_t n) {
    call({67, source, n, kText, 1024});
    return textAt(kText);
  }
  std::vector<uint8_t> image_;
  vm_t vm_{};
};

// Adding answers 1 for a new entry, 0 for an address already listed and -1 when there is no such
// list, no address or no room.
TEST_F(MenuServerList, AddingCountsAndRemovingKeepTheListsInOrder) {
  EXPECT_EQ(add(0, "Fen", "127.0.0.1:27961"), 1);
  EXPECT_EQ(add(0, "Fen again", "127.0.0.1:27961"), 0) << "the same address and port is listed once";
  EXPECT_EQ(add(0, "A name well past the thirty-one characters", "127.0.0.1:27962"), 1);
  EXPECT_EQ(add(0, "Marsh", "127.0.0.1:27963"), 1);
  EXPECT_EQ(call({65, 0}), 3);
  EXPECT_EQ(addressOf(0, 1), "127.0.0.1:27962");
  EXPECT_STREQ(Info_ValueForKey(infoOf(0, 1).c_str(), "hostname"), "A name well past the thirty-one");
  // The name is cut to 31 characters plus its terminator, and the info string carries the cut
  // name.
  EXPECT_EQ(std::strlen(clBrowser().localServers[1].hostName), 31u);
  EXPECT_EQ(call({84, 0, 2}), 1) << "an added entry is visible";
  EXPECT_EQ(call({83, 0, 2}), -1) << "and not pinged";

  // Removing closes the gap; an address not listed changes nothing.
  putText(512, "127.0.0.1:27962");
  call({74, 0, 512});
  EXPECT_EQ(call({65, 0}), 2);
  EXPECT_EQ(addressOf(0, 1), "127.0.0.1:27963");
  EXPECT_EQ(clBrowser().localServers[2].address.port, 0) << "the slot left behind holds no address";
  putText(512, "127.0.0.1:5");
  call({74, 0, 512});
  // Number 7 names no list, so the removal must do nothing.
  call({74, 7, 512});
  EXPECT_EQ(call({65, 0}), 2);

  // 1 and 2 are the one internet list; other numbers have none.
  EXPECT_EQ(add(1, "Wide", "127.0.0.1:30000"), 1);
  // The entry went in through list 1 and is a duplicate through list 2, which shows that both
  // numbers reach the same storage.
  EXPECT_EQ(add(2, "Wide", "127.0.0.1:30000"), 0);
  EXPECT_EQ(add(2, "Wider", "127.0.0.1:30001"), 1);
  EXPECT_EQ(call({65, 1}), 2);
  EXPECT_EQ(call({65, 2}), 2);
  EXPECT_EQ(addressOf(1, 1), "127.0.0.1:30001");
  EXPECT_EQ(add(3, "Kept", "127.0.0.1:30002"), 1);
  EXPECT_EQ(call({65, 3}), 1);
  for (int32_t source : {-1, 4, 1000}) {
    SCOPED_TRACE(source);
    EXPECT_EQ(call({65, source}), 0);
    EXPECT_EQ(add(source, "Nowhere", "127.0.0.1:30003"), -1);
  }
  EXPECT_EQ(add(0, "Nameless", ""), -1) << "no address to list";

  // A full list takes no more.
  clBrowser().favouriteCount = MAX_OTHER_SERVERS;
  // The count is set by hand instead of adding entries until the list is full. The refused add
  // must leave it unchanged.
  EXPECT_EQ(add(3, "One too many", "127.0.0.1:30004"), -1);
  EXPECT_EQ(clBrowser().favouriteCount, MAX_OTHER_SERVERS);
  // A waiting master request (-1) is handed over as it is and counts as empty.
  clBrowser().globalCount = -1;
  EXPECT_EQ(call({65, 2}), -1);
  // Counting on from -1 would give 0 and write in front of the array; treating it as empty puts
  // the entry in slot 0 and makes the count 1.
  EXPECT_EQ(add(2, "First", "127.0.0.1:30005"), 1);
  EXPECT_EQ(call({65, 1}), 1);
}

TEST_F(MenuServerList, EntryNumbersAreCheckedAtBothEnds) {
  add(0, "Fen", "127.0.0.1:27961");
  // A known value in entry 0: a bad number that was clamped or wrapped to 0 would answer 40 or
  // change this entry.
  clBrowser().localServers[0].ping = 40;
  struct row_t {
    int32_t source;
    int32_t n;
  } const outside[] = {{0, -1}, {0, 128}, {3, 128}, {1, 4096}, {2, -2147483647 - 1}, {4, 0}, {-1, 0}};
  for (const row_t& row : outside) {
    SCOPED_TRACE(std::to_string(row.source) + " " + std::to_string(row.n));
    EXPECT_EQ(addressOf(row.source, row.n), "");
    EXPECT_EQ(infoOf(row.source, row.n), "");
    EXPECT_EQ(call({83, row.source, row.n}), -1);
    EXPECT_EQ(call({84, row.source, row.n}), 0);
    // -1 is left out because it would hide every slot, entry 0 included, and spoil the check after
    // the loop.
    if (row.n != -1) call({68, row.source, row.n, 0});  // -1 there means every slot
  }
  EXPECT_EQ(call({84, 0, 0}), 1) << "no call outside the list reached entry 0";
  EXPECT_EQ(call({83, 0, 0}), 40);
  // Inside the capacity but past the count is in range: an unused slot.
  EXPECT_EQ(addressOf(0, 127), "unknown");
  // The slot is still zeroed, so its ping is 0 and not the -1 that a number out of range gets.
  EXPECT_EQ(call({83, 0, 127}), 0);
}

TEST_F(MenuServerList, VisibilityAndPingResetsCoverEverySlotOfTheList) {
  add(0, "Fen", "127.0.0.1:27961");
  // Entry number -1 marks the whole capacity, not just the one entry that was added.
  call({68, 0, -1, 1});
  for (int32_t i = 0; i < MAX_OTHER_SERVERS; i++) EXPECT_EQ(clBrowser().localServers[i].visible, 1) << i;
  EXPECT_EQ(clBrowser().favouriteServers[0].visible, 0) << "other lists are untouched";
  call({68, 0, 5, 0});
  EXPECT_EQ(call({84, 0, 5}), 0);
  EXPECT_EQ(call({84, 0, 4}), 1);

  // 77 is neither the cleared value nor the reset value, so a slot that the reset skipped stands
  // out.
  for (int32_t i = 0; i < MAX_GLOBAL_SERVERS; i++) clBrowser().globalServers[i].ping = 77;
  call({70, 1});
  for (int32_t i = 0; i < MAX_GLOBAL_SERVERS; i++) EXPECT_EQ(clBrowser().globalServers[i].ping, -1) << i;
  // A number without a list must pass without effect.
  call({70, 9});
}

TEST_F(MenuServerList, ComparingOrdersByEachKeyBothWays) {
  // The values are picked to show the rules: "alder" before "Birch" and "Marsh" equal to "marsh"
  // need a comparison that ignores case, and the equal client counts leave the order to
  // maxClients, 8 before 16.
  browserEntry_t* list = clBrowser().localServers;
  std::strcpy(list[0].hostName, "alder");
  std::strcpy(list[1].hostName, "Birch");
  std::strcpy(list[0].mapName, "Marsh");
  std::strcpy(list[1].mapName, "marsh");
  list[0].clients = 4;
  list[1].clients = 4;
  list[0].maxClients = 8;
  list[1].maxClients = 16;
  list[0].gameType = 3;
  list[1].gameType = 1;
  list[0].ping = 50;
  list[1].ping = 50;
  clBrowser().localCount = 2;
  struct row_t {
    int32_t key;
    int32_t ascending;  // the sign for entries 0, 1
  } const rows[] = {{0, -1}, {1, 0}, {2, -1}, {3, 1}, {4, 0}};
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.key);
    // Only the sign of the answer matters for sorting, so it is reduced to -1, 0 or 1 before it is
    // compared.
    const int32_t up = call({85, 0, row.key, 0, 0, 1});
    EXPECT_EQ((up > 0) - (up < 0), row.ascending);
    EXPECT_EQ(call({85, 0, row.key, 1, 0, 1}), -row.ascending);
    // Swapping the two entries must turn the sign round. A comparison without that property would
    // give a sort contradictory answers.
    const int32_t back = call({85, 0, row.key, 0, 1, 0});
    EXPECT_EQ((back > 0) - (back < 0), -row.ascending);
  }
  EXPECT_EQ(call({85, 0, 5, 0, 0, 1}), 0) << "an unknown key";
  // An entry or list number out of range answers 0, the same as two equal entries.
  EXPECT_EQ(call({85, 0, 0, 0, 0, 128}), 0);
  EXPECT_EQ(call({85, 0, 0, 0, -1, 0}), 0);
  EXPECT_EQ(call({85, 4, 0, 0, 0, 1}), 0);
}

TEST_F(MenuServerList, EveryBufferIsCheckedOverItsWholeLength) {
  putText(0, "127.0.0.1:27961");
  struct row_t {
    std::vector<int32_t> words;
    const char* call;
  } const rows[] = {
      {{48, 0, kImage - 8, 64, 256}, "UISYS_PING_RESULT"},
      {{48, 0, 256, 64, kImage - 2}, "UISYS_PING_RESULT"},
      {{48, 0, 256, 64, 258}, "UISYS_PING_RESULT"},  // the ping word is aligned
      {{49, 0, kImage - 8, 64}, "UISYS_PING_INFO"},
      {{66, 0, 0, kImage - 8, 64}, "UISYS_SERVER_ADDRESS"},
      {{67, 0, 0, kImage - 8, 64}, "UISYS_SERVER_INFO"},
      {{82, 0, kImage - 8, 64}, "UISYS_SERVER_STATUS"},
      {{82, 0, 256, -1}, "UISYS_SERVER_STATUS"},
      {{67, 0, 0, 256, -1}, "UISYS_SERVER_INFO"},
  };
  // The status rows pass address 0, which asks for a reset, and are still refused: the buffer is
  // checked even when no server is named.
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.call);
    int32_t block[VM_SYSCALL_BLOCK_WORDS] = {};
    for (size_t i = 0; i < row.words.size(); i++) block[i] = row.words[i];
    const std::string drop = DropTextOf([&] { CL_DispatchUITrap(block); });
    EXPECT_NE(drop.find(row.call), std::string::npos) << drop;
  }
  // Texts without a terminator inside the module's memory.
  std::memset(image_.data() + kImage - 16, 'a', 16);
  // The letters run up to the end of the module's memory, and the spare bytes behind it are zero.
  // A reader that did not stop at the end would find a terminator there and accept the text.
  EXPECT_NE(dropOf({73, 0, kImage - 16, 0}).find("UISYS_ADD_SERVER"), std::string::npos);
  EXPECT_NE(dropOf({74, 0, kImage - 16}).find("UISYS_REMOVE_SERVER"), std::string::npos);
  EXPECT_NE(dropOf({82, kImage - 16, 256, 64}).find("UISYS_SERVER_STATUS"), std::string::npos);
  // The refused add must not have left a half-made entry.
  EXPECT_EQ(clBrowser().localCount, 0);
}

TEST_F(MenuServerList, PingSlotsReportTheFakeServersAnswer) {
  Peer server;
  run("ping " + server.name());
  EXPECT_EQ(server.texts(), std::vector<std::string>{"getinfo xxx"});
  EXPECT_EQ(call({46}), 1);
  call({48, 0, kText, 64, 256});
  EXPECT_EQ(textAt(kText), server.name());
  EXPECT_EQ(wordAt(256), 0) << "waiting";

  // The clock moves by 35 between the question and the answer, so the slot must report exactly 35.
  fakeNow += 35;
  server.sendText(clientPort_, "infoResponse\n\\gamename\\Kavrindome\\protocol\\71\\hostname\\Fen\\clients\\3");
  receive();
  call({48, 0, kText, 64, 256});
  EXPECT_EQ(wordAt(256), 35);
  call({49, 0, kText, 1024});
  EXPECT_STREQ(Info_ValueForKey(textAt(kText).c_str(), "hostname"), "Fen");
  // Short buffers are cut and terminated.
  std::memset(image_.data() + kText, 'x', 16);
  call({48, 0, kText, 5, 256});
  // Five bytes hold four characters and the terminator, so nothing of the x filling shows.
  EXPECT_EQ(textAt(kText), "127.");

  // There are 32 ping slots, so 32 is the first number past the end. The stale text shows that a
  // bad number still empties the buffer and does not leave it as it was.
  for (int32_t n : {-1, 32, 1000}) {
    SCOPED_TRACE(n);
    putText(kText, "stale");
    call({48, n, kText, 64, 256});
    EXPECT_EQ(textAt(kText), "");
    EXPECT_EQ(wordAt(256), 0);
    putText(kText, "stale");
    call({49, n, kText, 64});
    EXPECT_EQ(textAt(kText), "");
    call({47, n});
  }
  // Clearing slots out of range must not have touched the one in use.
  EXPECT_EQ(call({46}), 1);
  call({47, 0});
  EXPECT_EQ(call({46}), 0);
}

TEST_F(MenuServerList, TheRefreshPingsTheVisibleEntriesAndFillsThem) {
  Peer fen;
  Peer marsh;
  Peer hidden;
  add(0, "Fen", fen.name());
  add(0, "Marsh", marsh.name());
  add(0, "Hidden", hidden.name());
  // Hides entry 2 before the refresh, since entries are visible as soon as they are added.
  call({68, 0, 2, 0});
  EXPECT_EQ(call({69, 0}), 1) << "pings are outstanding";
  EXPECT_EQ(fen.texts(), std::vector<std::string>{"getinfo xxx"});
  EXPECT_EQ(marsh.texts(), std::vector<std::string>{"getinfo xxx"});
  EXPECT_TRUE(hidden.texts().empty()) << "an entry that is not visible is not pinged";

  fen.sendText(clientPort_, "infoResponse\n\\gamename\\Kavrindome\\protocol\\71\\hostname\\Fen Hall\\mapname\\brinefold"
                            "\\clients\\2\\sv_maxclients\\8");
  marsh.sendText(clientPort_, "infoResponse\n\\gamename\\Kavrindome\\protocol\\71\\hostname\\Marsh\\clients\\5");
  receive();
  // The module is meant to call again while the answer is 1. This round moves the answers into the
  // list and still says 1; the next finds nothing waiting and says 0.
  EXPECT_EQ(call({69, 0}), 1) << "the answers are taken on this round";
  EXPECT_EQ(call({69, 0}), 0) << "and nothing is left";
  // The fake clock stands still between question and answer, yet the stored ping must be above 0.
  EXPECT_GT(call({83, 0, 0}), 0);
  EXPECT_GT(call({83, 0, 1}), 0);
  // The hidden entry keeps the -1 it was added with.
  EXPECT_EQ(call({83, 0, 2}), -1);
  const std::string info = infoOf(0, 0);
  EXPECT_STREQ(Info_ValueForKey(info.c_str(), "hostname"), "Fen Hall");
  EXPECT_STREQ(Info_ValueForKey(info.c_str(), "mapname"), "brinefold");
  EXPECT_STREQ(Info_ValueForKey(info.c_str(), "sv_maxclients"), "8");
  EXPECT_STREQ(Info_ValueForKey(info.c_str(), "addr"), fen.name().c_str());
  EXPECT_LT(call({85, 0, 2, 0, 0, 1}), 0) << "two players before five";

  // After a reset the entries are pinged again.
  call({70, 0});
  // Entries that already had a ping were left alone in the round before; the reset to -1 makes
  // them due again.
  EXPECT_EQ(call({69, 0}), 1);
  EXPECT_EQ(fen.texts(), std::vector<std::string>{"getinfo xxx"});
  EXPECT_EQ(call({69, 7}), 0);
}

TEST_F(MenuServerList, TheStatusQueryAsksOnceAndHandsTheAnswerOver) {
  Peer server;
  // Address 0 is the module's null: the reset, which sends nothing.
  EXPECT_EQ(call({82, 0, kText, 1024}), 0);
  // The reset needs no buffer either, so address 0 with length 0 is accepted there.
  EXPECT_EQ(call({82, 0, 0, 0}), 0);
  putText(512, server.name());
  // The first call for an address sends the query and answers 0. Later calls with the same address
  // pick up the answer once it has come.
  EXPECT_EQ(call({82, 512, kText, 1024}), 0);
  EXPECT_EQ(server.texts(), std::vector<std::string>{"getstatus"});
  server.sendText(clientPort_, "statusResponse\n\\sv_hostname\\Fen\\mapname\\brinefold\n5 40 \"Wren\"\n");
  receive();
  putText(kText, "stale");
  EXPECT_EQ(call({82, 512, kText, 1024}), 1);
  // The line breaks of the answer become backslashes: two stand between the info string and the
  // first player, and one ends the player's line.
  EXPECT_EQ(textAt(kText), "\\sv_hostname\\Fen\\mapname\\brinefold\\\\5 40 \"Wren\"\\");
  // Cut to the module's buffer.
  clBrowser().statusSlots[0].retrieved = 0;
  // Clearing the mark above lets the same answer be handed over again. Eight bytes hold seven
  // characters and the terminator.
  EXPECT_EQ(call({82, 512, kText, 8}), 1);
  EXPECT_EQ(textAt(kText), "\\sv_hos");
  // No buffer: the slot is only marked retrieved.
  EXPECT_EQ(call({82, 512, 0, 0}), 0);
  putText(600, "not an address:x:y");
  // Text that is not an address answers 0, as a query still waiting does.
  EXPECT_EQ(call({82, 600, kText, 64}), 0);
  // The reset frees every slot.
  call({82, 0, 0, 0});
  for (const statusSlot_t& slot : clBrowser().statusSlots) EXPECT_EQ(slot.address.port, 0);
}

TEST_F(MenuServerList, TheCacheCallsSaveAndLoadTheLists) {
  add(2, "Wide", "127.0.0.1:30000");
  add(3, "Kept", "127.0.0.1:30002");
  add(3, "Kept too", "127.0.0.1:30003");
  call({72});
  // Wipes the lists in memory, so whatever the load brings back must come from the saved cache.
  std::memset(&clBrowser(), 0, sizeof(clientBrowser_t));
  call({71});
  EXPECT_EQ(call({65, 2}), 1);
  EXPECT_EQ(call({65, 3}), 2);
  // The second entry added is still the second one after loading, so the order survives along with
  // the counts.
  EXPECT_EQ(addressOf(3, 1), "127.0.0.1:30003");
}

}  // namespace
