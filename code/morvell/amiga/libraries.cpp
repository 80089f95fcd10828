// The exec.library stand-in: a registry of libraries and devices opened by name and
// version, their "main" interfaces, message ports, I/O requests, signals and the exit
// function, with counts and an ordered log for tests.
// May call: the C and C++ libraries only.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "morvell/amiga/exec.h"

namespace amiga {

// Keeps registered libraries and devices as heap entries in one process-wide state and hands out
// pointers into them as the bases callers hold. Opening finds an entry by name and counts it;
// closing and fetching an interface find it again by address. Interfaces, ports and requests are
// owned by lists in the same state, so ExecHeld can sum what is still out and ResetExec can
// release it. An entry must be registered before it can be opened, and ResetExec invalidates each
// base, interface, port and request given out before.
struct Device {
  Library dd_Library;
};

namespace {

struct entry_t {
  std::string name;
  Device base;  // libraries use base.dd_Library too, so both kinds share lookups
  void* table;
  bool device;
  int32_t opens;
};

struct heldInterface_t {
  std::unique_ptr<Interface> iface;
  entry_t* owner;
};

struct execState_t {
  // Held by pointer so an entry keeps its address when the vector grows; callers keep the base's
  // address and heldInterface_t keeps the owner's.
  std::vector<std::unique_ptr<entry_t>> entries;
  std::vector<heldInterface_t> interfaces;
  std::vector<std::unique_ptr<MsgPort>> ports;
  // Raw pointers, because the blocks come from calloc in a size the caller picks and must go back
  // through free.
  std::vector<IORequest*> requests;
  execFaults_t faults;
  std::vector<std::string> log;
  exitFunction_t exitFunction = nullptr;
};
// Built on the first call, so code that runs during static initialization elsewhere can already
// register entries.
execState_t& exec() {
  static execState_t state;
  return state;
}

bool listed(const std::vector<std::string>& names, const char* name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The kind is part of the key, so a library and a device may share a name. Of two entries with the
// same name and kind, the first registered is found.
entry_t* findByName(const char* name, bool device) {
  for (auto& e : exec().entries)
    if (e->device == device && e->name == name) return e.get();
  return nullptr;
}

// Compares addresses without reading through base, so a null or unknown pointer just finds
// nothing.
entry_t* findByBase(const Library* base) {
  for (auto& e : exec().entries)
    if (&e->base.dd_Library == base) return e.get();
  return nullptr;
}

void registerEntry(const std::string& name, uint16_t version, uint16_t revision, void* table,
                   bool device) {
  auto e = std::make_unique<entry_t>();
  e->name = name;
  e->base.dd_Library = Library{version, revision};
  e->table = table;
  e->device = device;
  e->opens = 0;
  exec().entries.push_back(std::move(e));
}

}  // namespace

// The attempt is logged before the checks, so failed opens show up too. The version is a minimum:
// an entry registered as 50 satisfies a request for 39 or 50 but not 51.
Library* OpenLibrary(const char* name, uint32_t version) {
  exec().log.push_back(std::string("open ") + name);
  entry_t* e = findByName(name, false);
  if (e == nullptr || listed(exec().faults.failOpen, name) ||
      e->base.dd_Library.lib_Version < version)
    return nullptr;
  ++e->opens;
  return &e->base.dd_Library;
}

void CloseLibrary(Library* library) {
  if (library == nullptr) return;
  entry_t* e = findByBase(library);
  if (e == nullptr || e->opens == 0) return;
  exec().log.push_back("close " + e->name);
  --e->opens;
}

// Leaves the open count alone. Each success makes a new Interface, even for the same library, so
// each needs its own DropInterface.
Interface* GetInterface(Library* library, const char* name, uint32_t, const void*) {
  entry_t* e = findByBase(library);
  if (e == nullptr) return nullptr;
  exec().log.push_back("get " + e->name);
  if (std::strcmp(name, "main") != 0 || listed(exec().faults.failInterface, e->name.c_str()))
    return nullptr;
  exec().interfaces.push_back({std::make_unique<Interface>(Interface{e->table}), e});
  return exec().interfaces.back().iface.get();
}

void DropInterface(Interface* iface) {
  auto& held = exec().interfaces;
  for (auto it = held.begin(); it != held.end(); ++it) {
    if (it->iface.get() != iface) continue;
    exec().log.push_back("drop " + it->owner->name);
    held.erase(it);
    return;
  }
}

MsgPort* CreateMsgPort() {
  exec().log.push_back("port");
  if (exec().faults.failPort) return nullptr;
  // Signal bits 0-15 belong to the system; the first free user bit is 16 and up.
  auto port = std::make_unique<MsgPort>(MsgPort{static_cast<uint8_t>(16 + exec().ports.size())});
  exec().ports.push_back(std::move(port));
  return exec().ports.back().get();
}

void DeleteMsgPort(MsgPort* port) {
  auto& ports = exec().ports;
  for (auto it = ports.begin(); it != ports.end(); ++it) {
    if (it->get() != port) continue;
    exec().log.push_back("delete port");
    ports.erase(it);
    return;
  }
}

// The size may exceed the structure for requests with extra fields behind it, but not fall below
// it. The zeroed block starts with a null io_Device, which CloseDevice reads as not open.
IORequest* CreateIORequest(MsgPort* port, uint32_t size) {
  exec().log.push_back("request " + std::to_string(size));
  if (exec().faults.failRequest || port == nullptr || size < sizeof(IORequest)) return nullptr;
  auto* request = static_cast<IORequest*>(std::calloc(1, size));
  if (request == nullptr) return nullptr;
  request->io_Message_ReplyPort = port;
  exec().requests.push_back(request);
  return request;
}

void DeleteIORequest(IORequest* request) {
  auto& requests = exec().requests;
  auto it = std::find(requests.begin(), requests.end(), request);
  if (it == requests.end()) return;
  exec().log.push_back("delete request");
  requests.erase(it);
  std::free(request);
}

// Returns 0 on success and -1 on failure, leaving the request untouched then. The stored io_Device
// is how CloseDevice finds the entry again.
int8_t OpenDevice(const char* name, int32_t unit, IORequest* request, uint32_t) {
  exec().log.push_back(std::string("opendevice ") + name + " " + std::to_string(unit));
  entry_t* e = findByName(name, true);
  if (request == nullptr || e == nullptr || listed(exec().faults.failOpen, name)) return -1;
  ++e->opens;
  request->io_Device = &e->base;
  request->io_Unit = static_cast<uint32_t>(unit);
  return 0;
}

void CloseDevice(IORequest* request) {
  if (request == nullptr || request->io_Device == nullptr) return;
  entry_t* e = findByBase(&request->io_Device->dd_Library);
  if (e == nullptr || e->opens == 0) return;
  exec().log.push_back("closedevice " + e->name);
  --e->opens;
  // Makes a second CloseDevice on the same request do nothing.
  request->io_Device = nullptr;
}

void* GetMsg(MsgPort*) { return nullptr; }

Task* FindTask(const char*) {
  static Task program;
  return &program;
}

// Replaces the bits in the mask, keeps the others and returns the old value. With 5 pending,
// newSignals 2 and mask 3, the result is (5 & ~3) | 2 = 6, and 5 is returned.
uint32_t SetSignal(uint32_t newSignals, uint32_t mask) {
  exec().log.push_back("signal " + std::to_string(mask));
  Task* self = FindTask(nullptr);
  const uint32_t before = self->tc_SigRecvd.load();
  self->tc_SigRecvd = (before & ~mask) | (newSignals & mask);
  return before;
}

void Signal(Task* task, uint32_t signals) {
  if (task != nullptr) task->tc_SigRecvd.fetch_or(signals);
}

void Exit(int code) {
  // A hook that returns falls through to std::exit; one that throws keeps the process alive.
  if (exec().exitFunction != nullptr) exec().exitFunction(code);
  std::exit(code);
}

void SetExitFunction(exitFunction_t function) { exec().exitFunction = function; }

void RegisterLibrary(const std::string& name, uint16_t version, uint16_t revision, void* mainTable) {
  registerEntry(name, version, revision, mainTable, false);
}

void RegisterDevice(const std::string& name, void* mainTable) {
  registerEntry(name, 0, 0, mainTable, true);
}

execFaults_t& ExecFaults() { return exec().faults; }
std::vector<std::string>& ExecLog() { return exec().log; }

// One open library, one interface and one port give 3; 0 means everything was given back.
int32_t ExecHeld() {
  int32_t held = 0;
  for (auto& e : exec().entries) held += e->opens;
  held += static_cast<int32_t>(exec().interfaces.size() + exec().ports.size() + exec().requests.size());
  return held;
}

void ResetExec() {
  // The list holds raw pointers, so clearing it alone would leak the blocks.
  for (IORequest* request : exec().requests) std::free(request);
  exec().requests.clear();
  exec().interfaces.clear();
  exec().ports.clear();
  exec().entries.clear();
  exec().faults = execFaults_t{};
  exec().log.clear();
  FindTask(nullptr)->tc_SigRecvd = 0;
}

}  // namespace amiga
