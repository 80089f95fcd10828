// The in-memory file calls for the core's tests; see memory_files.h.
// Calls the core's file-call table only.
#include "support/memory_files.h"

#include <algorithm>
#include <cstring>

#include "engine/engine.h"

namespace corvane_test {

// The static callbacks take no instance argument, so they reach the live object through this
// pointer. The constructor overwrites it and the destructor nulls it, so one instance at a time is
// the rule.
MemoryFiles* MemoryFiles::active_ = nullptr;

MemoryFiles::MemoryFiles() {
  active_ = this;
  // Needs active_ set first, as the call does nothing while it is null.
  ReinstallIfAlive();
}

void MemoryFiles::ReinstallIfAlive() {
  if (!active_) {
    return;
  }
  const comFileCalls_t calls = {
      .openRead = openRead,
      .openWrite = openWrite,
      .openPipe = openPipe,
      .read = read,
      .write = write,
      .close = close,
      .rename = rename,
      .remove = remove,
      .readWhole = readWhole,
      .freeWhole = freeWhole,
      .unbuffer = [](int32_t) {},
      .wholeReadsOut = [] { return active_ ? active_->wholeReadsOut : 0; },
  };
  Com_SetFileCalls(&calls);
}

MemoryFiles::~MemoryFiles() {
  // The table goes before the pointer: most callbacks dereference active_ without a check.
  Com_SetFileCalls(nullptr);
  active_ = nullptr;
}

int32_t MemoryFiles::open(const char* name, bool reading, bool pipe) {
  // Numbers count up from 1 and are not reused, so 0 can mean a failed open and a closed handle is
  // not found again.
  const int32_t handle = nextHandle_++;
  handles_[handle] = handle_t{name, pipe, reading, 0};
  return handle;
}

int32_t MemoryFiles::openRead(const char* name) {
  MemoryFiles& self = *active_;
  if (self.failOpenRead || !self.files.count(name)) {
    return 0;
  }
  return self.open(name, true, false);
}

int32_t MemoryFiles::openWrite(const char* name) {
  MemoryFiles& self = *active_;
  if (self.failOpenWrite) {
    return 0;
  }
  // The index creates a missing file, so it exists, empty, before the first write.
  self.files[name].clear();
  return self.open(name, false, false);
}

int32_t MemoryFiles::openPipe(const char* name) { return active_->open(name, true, true); }

int32_t MemoryFiles::read(void* buffer, int32_t length, int32_t handle) {
  MemoryFiles& self = *active_;
  auto found = self.handles_.find(handle);
  // Ruling out a negative length here also keeps the casts to size_t below from turning it into a
  // huge count.
  if (found == self.handles_.end() || !found->second.reading || length < 0) {
    return -1;
  }
  handle_t& h = found->second;
  if (h.pipe) {
    // With "abcdef" waiting and length 4, this returns 4 and leaves "ef"; an empty pipe gives 0,
    // not -1.
    const size_t count = std::min(self.pipeInput.size(), static_cast<size_t>(length));
    std::memcpy(buffer, self.pipeInput.data(), count);
    self.pipeInput.erase(0, count);
    return static_cast<int32_t>(count);
  }
  const std::string& contents = self.files[h.name];
  // The inner min keeps the subtraction from wrapping when the file was truncated below the
  // handle's position. Size 10, position 8 and length 4 give 2.
  const size_t count = std::min(contents.size() - std::min(h.position, contents.size()), static_cast<size_t>(length));
  std::memcpy(buffer, contents.data() + h.position, count);
  h.position += count;
  return static_cast<int32_t>(count);
}

int32_t MemoryFiles::write(const void* data, int32_t length, int32_t handle) {
  MemoryFiles& self = *active_;
  auto found = self.handles_.find(handle);
  if (found == self.handles_.end() || found->second.reading || length < 0) {
    return 0;
  }
  int32_t stored = length;
  // Counted before comparing, so the first call is 1 and a shortWriteCall of 0 matches none.
  // Rejected calls returned earlier and do not count. A short write of 7 bytes stores 3.
  if (++self.writeCalls == self.shortWriteCall) {
    stored = length / 2;
  }
  self.files[found->second.name].append(static_cast<const char*>(data), static_cast<size_t>(stored));
  return stored;
}

bool MemoryFiles::close(int32_t handle) {
  MemoryFiles& self = *active_;
  // The handle is gone even when failClose reports a failure.
  self.handles_.erase(handle);
  return !self.failClose;
}

bool MemoryFiles::rename(const char* from, const char* to) {
  MemoryFiles& self = *active_;
  auto found = self.files.find(from);
  if (self.failRename || found == self.files.end()) {
    return false;
  }
  // Copied because erase destroys the string; erasing before storing also keeps the contents when
  // both names are equal.
  std::string contents = found->second;
  self.files.erase(found);
  self.files[to] = contents;
  return true;
}

void MemoryFiles::remove(const char* name) {
  MemoryFiles& self = *active_;
  self.removed.emplace_back(name);
  self.files.erase(name);
}

int32_t MemoryFiles::readWhole(const char* name, void** bufferOut) {
  MemoryFiles& self = *active_;
  auto found = self.files.find(name);
  if (self.failOpenRead || found == self.files.end()) {
    if (bufferOut) {
      *bufferOut = nullptr;
    }
    return -1;
  }
  const std::string& contents = found->second;
  // A null bufferOut asks for the size alone: nothing is allocated or counted.
  if (bufferOut) {
    // The extra byte holds a terminating zero that the returned size leaves out: 5 bytes of
    // contents allocate 6 and return 5.
    char* copy = new char[contents.size() + 1];
    std::memcpy(copy, contents.data(), contents.size());
    copy[contents.size()] = '\0';
    *bufferOut = copy;
    self.wholeReadsOut++;
  }
  return static_cast<int32_t>(contents.size());
}

void MemoryFiles::freeWhole(void* buffer) {
  delete[] static_cast<char*>(buffer);
  active_->wholeReadsOut--;
}

}  // namespace corvane_test
