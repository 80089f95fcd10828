// Stand-in for exec.library as the graphics wrapper uses it: libraries opened by name
// and version with their "main" interface, message ports, I/O requests and devices,
// signals, and the program's exit. A registry holds what "exists"; tests register
// libraries with the version and revision they want, make any step fail, and read
// back how often each thing was opened and closed and in what order.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace amiga {

struct Library {
  uint16_t lib_Version;
  uint16_t lib_Revision;
};

// An interface of a library. `table` is the library's own function table (the
// ogles2 interface, the timer's clock table), or null for libraries whose calls the
// wrapper does not make.
struct Interface {
  void* table;
};

struct MsgPort {
  uint8_t mp_SigBit;
};

struct Device;

// The common head of every I/O request; the rest of the requested size is zeroed
// and belongs to the device.
struct IORequest {
  MsgPort* io_Message_ReplyPort;
  Device* io_Device;
  uint32_t io_Unit;
};

// Libraries. OpenLibrary fails (null) for a name not registered, one made to fail,
// or a registered version below the one asked for.
Library* OpenLibrary(const char* name, uint32_t version);
void CloseLibrary(Library* library);
Interface* GetInterface(Library* library, const char* name, uint32_t version, const void* tags);
void DropInterface(Interface* iface);

// Ports, requests and devices. OpenDevice returns 0 on success and then sets
// io_Device; a device's interface is fetched by GetInterface on the device cast to
// its library head, as on the platform.
MsgPort* CreateMsgPort();
void DeleteMsgPort(MsgPort* port);
IORequest* CreateIORequest(MsgPort* port, uint32_t size);
void DeleteIORequest(IORequest* request);
int8_t OpenDevice(const char* name, int32_t unit, IORequest* request, uint32_t flags);
void CloseDevice(IORequest* request);
void* GetMsg(MsgPort* port);  // null: nothing is queued in the stand-in
uint32_t SetSignal(uint32_t newSignals, uint32_t mask);

// Tasks. The stand-in has one task, the program's; Signal may be called from another
// thread (an audio device's context) and only sets bits. SetSignal on the program's
// task clears the bits of its mask that newSignals does not set, and returns the
// bits held before.
struct Task {
  std::atomic<uint32_t> tc_SigRecvd{0};
};
Task* FindTask(const char* name);  // null name: the calling task
void Signal(Task* task, uint32_t signals);

// Ends the program through the installed exit function (std::exit by default).
[[noreturn]] void Exit(int code);
using exitFunction_t = void (*)(int code);
void SetExitFunction(exitFunction_t function);  // null restores std::exit

// Test seams.
void RegisterLibrary(const std::string& name, uint16_t version, uint16_t revision, void* mainTable);
void RegisterDevice(const std::string& name, void* mainTable);
struct execFaults_t {
  std::vector<std::string> failOpen;       // library or device names whose open fails
  std::vector<std::string> failInterface;  // library or device names without "main"
  bool failPort = false;
  bool failRequest = false;
};
execFaults_t& ExecFaults();
// Every open, close, fetch, drop, creation and deletion in order, as "open NAME",
// "close NAME", "get NAME", "drop NAME", "port", "delete port", "request 40",
// "delete request", "opendevice NAME UNIT", "closedevice NAME", "signal MASK".
std::vector<std::string>& ExecLog();
// What is still held: libraries and devices open, interfaces, ports and requests.
int32_t ExecHeld();
void ResetExec();  // forgets every registration, fault, record and holding

}  // namespace amiga
