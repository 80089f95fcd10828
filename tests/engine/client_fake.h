// A recording stand-in for the client, key-binding, input and sound entry points
// (engine/client_services.h), which no client implements in this tree yet: every call
// is noted as one line of text, in order, so tests can check what the engine called.
#pragma once

#include <string>
#include <vector>

namespace corvane_test {

// The calls since the last reset, e.g. "key 13 1 500", "init", "ensure 0".
std::vector<std::string>& ClientCalls();
void ResetClientCalls();
// What Key_SaveBindings writes into the configuration file being written (default:
// nothing), through the core's file calls.
void SetFakeBindings(const std::string& text);

}  // namespace corvane_test
