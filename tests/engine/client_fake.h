// A recording client table (engine/client_services.h) for the engine's tests, which
// no client implements in this tree yet: installed through the call a program's entry
// makes, it notes every call as one line of text, in order, so tests can check what
// the engine called.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvane_test {

// Installs the recording table with no calls noted and no bindings; the test puts
// the null table back with Com_SetClientEntries(nullptr).
void InstallClientFake();
// The calls since the last reset, e.g. "key 13 1 500", "init", "ensure 0".
std::vector<std::string>& ClientCalls();
// The msec of every client frame since the table was installed, in order.
std::vector<int32_t>& ClientFrames();
void ResetClientCalls();
// What Key_SaveBindings writes into the configuration file being written (default:
// nothing), through the core's file calls.
void SetFakeBindings(const std::string& text);

}  // namespace corvane_test
