// The server-wide records and cvars: registration order and flags, the first
// client table and its sv_maxclients clamp, resizing with connected clients kept,
// the snapshot-entity store and its size check against the hunk, and the level reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "server_fixture.h"
#include "server_testing.h"

namespace {

using namespace svtest;

// Checks the server's long-lived records by setting a cvar, calling the routine that reads it and
// comparing both the record and the cvar afterwards. The fixture's SetUp has already registered
// the cvars and reset the records, so each case starts without a client table and builds its own.
// The table has to exist before the snapshot store is allocated, since the slot count and the
// dedicated setting decide the store's size.
class SvMain : public ServerTest {};

// Kept at namespace scope because collectName is passed as a plain function and can carry no state
// of its own.
std::vector<std::string> namesNewestFirst;
void collectName(const char* name) { namesNewestFirst.emplace_back(name); }

TEST_F(SvMain, CvarsAreRegisteredInOrderWithTheirFlags) {
  // sv_cheats is the cvar store's own and predates these.
  const std::vector<std::string> order = {
      "dmflags", "fraglimit", "timelimit", "g_gametype", "sv_keywords", "mapname", "sv_privateClients",
      "sv_hostname", "sv_maxclients", "sv_minRate", "sv_maxRate", "sv_dlRate", "sv_minPing", "sv_maxPing",
      "sv_floodProtect", "sv_serverid", "sv_pure", "sv_voip", "sv_voipProtocol", "sv_paks",
      "sv_pakNames", "sv_referencedPaks", "sv_referencedPakNames", "rconPassword", "sv_privatePassword",
      "sv_fps", "sv_timeout", "sv_zombietime", "nextmap", "sv_allowDownload", "sv_dlURL", "sv_master1",
      "sv_master2", "sv_master3", "sv_master4", "sv_master5", "sv_reconnectlimit", "sv_showloss",
      "sv_padPackets", "sv_killserver", "sv_mapChecksum", "sv_lanForceRate", "sv_banFile"};
  // The vector outlives the test, so a repeated run in one process would otherwise start with the
  // old names.
  namesNewestFirst.clear();
  Cvar_ForEachName(collectName);
  std::vector<std::string> seen;
  // The walk yields the newest cvar first, so reading it backwards restores registration order.
  // Cvars from other subsystems are skipped; a missing or misplaced server cvar still makes the
  // lists differ.
  for (auto it = namesNewestFirst.rbegin(); it != namesNewestFirst.rend(); ++it) {
    if (std::find(order.begin(), order.end(), *it) != order.end()) {
      seen.push_back(*it);
    }
  }
  EXPECT_EQ(seen, order);

  struct flagCase_t {
    const char* name;
    const char* value;
    int32_t flags;
  } cases[] = {
      {"g_gametype", "0", CVAR_IN_SERVERINFO | CVAR_APPLY_ON_RESTART},
      {"mapname", "nomap", CVAR_IN_SERVERINFO | CVAR_ROM},
      {"sv_maxclients", "8", CVAR_IN_SERVERINFO | CVAR_APPLY_ON_RESTART},
      {"sv_hostname", "noname", CVAR_IN_SERVERINFO | CVAR_ARCHIVE},
      {"sv_serverid", "0", CVAR_IN_SYSTEMINFO | CVAR_ROM},
      {"sv_pure", "1", CVAR_IN_SYSTEMINFO},
      {"sv_voipProtocol", "opus", CVAR_IN_SYSTEMINFO | CVAR_ROM},
      {"rconPassword", "", CVAR_TRANSIENT},
      {"sv_fps", "20", CVAR_TRANSIENT},
      {"sv_master1", "", 0},
      {"sv_master3", "", CVAR_ARCHIVE},
      {"sv_mapChecksum", "", CVAR_ROM},
      {"sv_banFile", "serverbans.dat", CVAR_ARCHIVE},
  };
  for (const flagCase_t& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(Cvar_ReadString(c.name), c.value);
    // Only the listed bits are required, so extra flags pass, and a row with 0 checks the value
    // alone.
    EXPECT_EQ(Cvar_ReadFlags(c.name) & c.flags, c.flags);
  }
  EXPECT_NE(svCvars().maxclients, nullptr);
  EXPECT_NE(Cmd_LookupCommand("sectorlist"), nullptr);
}

TEST_F(SvMain, TheFirstClientTableClampsSvMaxclients) {
  struct clampCase_t {
    const char* value;
    int32_t slots;
    const char* after;
  } cases[] = {{"0", 1, "1"}, {"-5", 1, "1"}, {"100", 64, "64"}, {"12", 12, "12"}};
  for (const clampCase_t& c : cases) {
    SCOPED_TRACE(c.value);
    // Without this reset the second row would meet the table left by the first instead of creating
    // one.
    svResetPersistent();
    Cvar_AssignString("sv_maxclients", c.value);
    svCreateClientTable();
    EXPECT_EQ(svs().clientCount, c.slots);
    EXPECT_STREQ(Cvar_ReadString("sv_maxclients"), c.after);
    EXPECT_EQ(svs().numSnapshotEntities, c.slots * SNAPSHOT_STATES_DEDICATED);
    EXPECT_EQ(svs().initialized, 1);
  }
}

TEST_F(SvMain, ResizingKeepsEveryConnectedClientInItsSlot) {
  makeClients(8);
  client(0, CS_ACTIVE);
  client(5, CS_CONNECTED);
  client(3, CS_ZOMBIE);
  // The names mark the records, so a client copied to the wrong slot would show after the resize.
  SV_SetUserinfo(0, "\\name\\Zero");
  SV_SetUserinfo(5, "\\name\\Five");

  // Lowered below the highest slot in use: raised to keep it.
  Cvar_AssignString("sv_maxclients", "3");
  // Slot 5 is the highest connected one, so the request for 3 becomes 5 + 1 = 6, and the cvar is
  // written back to match.
  SV_ResizeClientTable();
  EXPECT_EQ(svs().clientCount, 6);
  EXPECT_STREQ(Cvar_ReadString("sv_maxclients"), "6");
  EXPECT_STREQ(svs().clients[0].playerName, "Zero");
  EXPECT_STREQ(svs().clients[5].playerName, "Five");
  EXPECT_EQ(svs().clients[5].state, CS_CONNECTED);
  EXPECT_EQ(svs().clients[3].state, CS_FREE);  // below CS_CONNECTED: not kept
  EXPECT_EQ(svs().numSnapshotEntities, 6 * SNAPSHOT_STATES_DEDICATED);

  // Raised past 64: 64 slots, the listen server's smaller store.
  Cvar_AssignString("dedicated", "0");
  Cvar_AssignString("sv_maxclients", "80");
  // The dedicated cvar is changed before this call because the resize also recomputes the entity
  // count, now with the listen factor.
  SV_ResizeClientTable();
  EXPECT_EQ(svs().clientCount, 64);
  EXPECT_STREQ(svs().clients[5].playerName, "Five");
  EXPECT_EQ(svs().numSnapshotEntities, 64 * SNAPSHOT_STATES_LISTEN);
}

TEST_F(SvMain, TheSnapshotStoreMustFitTheHunk) {
  // 64 * 8192 * 216 is 113246208 bytes, exactly the 108 MB the error text below must name. Four
  // slots need a sixteenth of that, 6.75 MB.
  EXPECT_EQ(svSnapshotStoreBytes(64, 1), 64LL * 8192 * (208 + 8));
  EXPECT_EQ(svSnapshotStoreBytes(64, 0), 64LL * 1024 * (208 + 8));

  // 16 MB of hunk hold the store of 4 dedicated slots, not that of 64.
  makeClients(4);
  svAllocateSnapshotStore();
  EXPECT_NE(svs().snapshotEntities, nullptr);
  EXPECT_NE(svs().snapshotEntries, nullptr);
  EXPECT_NE(svs().snapshotStateCounters, nullptr);
  EXPECT_EQ(svs().snapFlagLevelBit, 4);
  Hunk_Clear();
  svAllocateSnapshotStore();
  // The level bit alternates with each allocation: 4 after the first, 0 after the second.
  EXPECT_EQ(svs().snapFlagLevelBit, 0);

  Hunk_Clear();
  // The records still describe the 4-slot table, so they are reset before one of 64 is created.
  svResetPersistent();
  makeClients(64);
  const std::string text = DropTextOf([] { svAllocateSnapshotStore(); });
  // Matching fragments leaves the wording free but insists on the cvar to raise, the slot count
  // and the size needed.
  EXPECT_NE(text.find("com_hunkMegs"), std::string::npos) << text;
  EXPECT_NE(text.find("sv_maxclients 64"), std::string::npos) << text;
  EXPECT_NE(text.find("needs 108 MB"), std::string::npos) << text;
}

TEST_F(SvMain, ResettingTheLevelEmptiesEveryConfigurationString) {
  svLevel().state = SVSTATE_GAME;
  SV_SetConfigstring(2, "two");
  SV_SetConfigstring(1023, "last");
  svResetLevel();
  EXPECT_EQ(svLevel().state, SVSTATE_DEAD);
  // Starting with "x" proves that the read writes an empty string rather than leaving the buffer
  // alone.
  char back[8] = "x";
  // Index 0 was never set, while 2 and 1023 were, so untouched and emptied entries must look the
  // same.
  for (int32_t index : {0, 2, 1023}) {
    SV_GetConfigstring(index, back, sizeof(back));
    EXPECT_STREQ(back, "");
    // An emptied entry still points at a string; null would be a different result, which the read
    // above might hide.
    EXPECT_NE(svLevel().configStrings[index], nullptr);
  }
}

}  // namespace
