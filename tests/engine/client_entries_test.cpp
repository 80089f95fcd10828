// The table of client entry points: the null version every program starts from (the
// dedicated program's own), a table with empty slots, and the engine's routes and
// hooks reaching whichever table is installed at the time of the call.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/cvar.h"
#include "engine/client_services.h"
#include "engine/engine.h"
#include "engine_fixture.h"
#include "client_fake.h"
#include "files/files.h"
#include "net/dispatch.h"
#include "support/engine_output.h"

namespace {

using corvane_test::ClientCalls;
using corvane_test::EngineTest;

class ClientEntries : public EngineTest {};

constexpr size_t SLOTS = sizeof(comClientEntries_t) / sizeof(void (*)());

// Every slot of the installed table, as plain pointers.
std::vector<const void*> installedSlots() {
  std::vector<const void*> slots(SLOTS);
  std::memcpy(slots.data(), &Com_ClientEntries(), sizeof(comClientEntries_t));
  return slots;
}

TEST_F(ClientEntries, TheNullTableFillsEverySlotAndOnlyRegistersShownet) {
  Com_SetClientEntries(nullptr);
  for (size_t i = 0; i < SLOTS; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(installedSlots()[i], nullptr);
  }
  const comClientEntries_t& client = Com_ClientEntries();
  EXPECT_EQ(client.CL_CGameConsoleCommand(), 0);
  EXPECT_EQ(client.CL_UIConsoleCommand(), 0);
  ASSERT_NE(Cvar_ReadFlags("cl_shownet") & CVAR_NONEXISTENT, 0);
  const std::string printed = corvane_test::PrintedBy([&] {
    client.CL_InitSubsystem();
    client.CL_EnsureSubsystemsStarted(0);
    client.CL_ForwardUnknownCommand("nosuchcommand");
    client.Key_RegisterCommands();
    client.IN_Reopen();
    client.S_FlushSoundBuffer();
  });
  EXPECT_EQ(printed, "");
  EXPECT_STREQ(Cvar_ReadString("cl_shownet"), "0");
  EXPECT_NE(Cvar_ReadFlags("cl_shownet") & CVAR_TRANSIENT, 0);
  EXPECT_EQ(Cmd_LookupCommand("bind"), nullptr);
}

int32_t pumped = 0;
void countPump() { ++pumped; }

TEST_F(ClientEntries, EmptySlotsOfAnInstalledTableDoWhatTheNullOnesDo) {
  comClientEntries_t onlyInput{};
  onlyInput.IN_PumpEvents = countPump;
  Com_SetClientEntries(&onlyInput);
  for (size_t i = 0; i < SLOTS; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(installedSlots()[i], nullptr);
  }
  pumped = 0;
  Com_ClientEntries().IN_PumpEvents();
  EXPECT_EQ(pumped, 1);
  EXPECT_EQ(Com_ClientEntries().CL_UIConsoleCommand(), 0);
  // Putting the null table back leaves no trace of the installed one.
  Com_SetClientEntries(nullptr);
  Com_ClientEntries().IN_PumpEvents();
  EXPECT_EQ(pumped, 1);
}

TEST_F(ClientEntries, TheEnginesHooksReachTheTableInstalledAtTheCall) {
  start(SYS_PROGRAM_DEDICATED, "+set com_hunkMegs 1 ");
  // Installed after start-up put the engine's hooks in place: the hooks look the
  // table up at each call.
  corvane_test::InstallClientFake();
  FS_Hooks().stopSound();
  netAddress_t loopback{};
  loopback.type = ADDR_LOOPBACK;
  NET_DispatchPacket(SIDE_SERVER, 4, "ping", &loopback);
  // No server runs, so the datagram sent to the client's side reaches the client.
  NET_DeliverLoopbackPackets();
  EXPECT_EQ(ClientCalls(), (std::vector<std::string>{"flush_sound", "packet"}));

  Com_SetClientEntries(nullptr);
  corvane_test::ResetClientCalls();
  FS_Hooks().stopSound();
  NET_DispatchPacket(SIDE_SERVER, 4, "ping", &loopback);
  NET_DeliverLoopbackPackets();
  EXPECT_TRUE(ClientCalls().empty());
}

}  // namespace
