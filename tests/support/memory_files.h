// An in-memory stand-in for the core's file calls (core/engine.h), for core tests
// that run without the file system: named files held as strings (also read whole), a
// command pipe fed by the test, and faults on demand (a failing open, the Nth write
// cut short, a failing close or rename).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace corvane_test {

class MemoryFiles {
 public:
  // Installs itself as the core's file calls; the destructor puts the null table back.
  MemoryFiles();
  // Installs the live instance's calls again (after a file system's start-up replaced
  // them); nothing when none is alive.
  static void ReinstallIfAlive();
  static bool Alive() { return active_ != nullptr; }
  ~MemoryFiles();
  MemoryFiles(const MemoryFiles&) = delete;
  MemoryFiles& operator=(const MemoryFiles&) = delete;

  // Contents by name. openWrite truncates; writes append.
  std::map<std::string, std::string> files;
  // What the command pipe returns to reads, consumed from the front.
  std::string pipeInput;
  // Names passed to remove, in order.
  std::vector<std::string> removed;

  // Faults.
  bool failOpenWrite = false;
  bool failOpenRead = false;
  // The write call with this number (1 = the first since installing or the last
  // resetCounters) stores only half its bytes and reports that; 0 = never.
  int32_t shortWriteCall = 0;
  bool failClose = false;
  bool failRename = false;

  int32_t writeCalls = 0;
  // Whole-file buffers handed out and not yet given back.
  int32_t wholeReadsOut = 0;
  void resetCounters() { writeCalls = 0; }
  // Handles still open.
  int32_t openHandles() const { return static_cast<int32_t>(handles_.size()); }

 private:
  struct handle_t {
    std::string name;
    bool pipe;
    bool reading;
    size_t position;
  };
  static MemoryFiles* active_;
  std::map<int32_t, handle_t> handles_;
  int32_t nextHandle_ = 1;

  int32_t open(const char* name, bool reading, bool pipe);
  static int32_t openRead(const char* name);
  static int32_t openWrite(const char* name);
  static int32_t openPipe(const char* name);
  static int32_t read(void* buffer, int32_t length, int32_t handle);
  static int32_t write(const void* data, int32_t length, int32_t handle);
  static bool close(int32_t handle);
  static bool rename(const char* from, const char* to);
  static void remove(const char* name);
  static int32_t readWhole(const char* name, void** bufferOut);
  static void freeWhole(void* buffer);
};

}  // namespace corvane_test
