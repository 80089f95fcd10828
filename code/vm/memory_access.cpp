// The module-memory accessors of system-call handlers: bounded string reads and
// writes, byte copies, fills and moves, and range-checked record pointers, each
// in the module's own byte order (mirrored within words for C modules loaded on
// a big-endian host).
// May call: the error routine.
#include <cstring>

#include "core/common.h"
#include "vm/vm.h"

namespace {

// Bytes of the module's addressable memory (P, a power of two).
uint64_t memoryBytes(const vm_t* vm) { return static_cast<uint64_t>(vm->dataAddressMask) + 1; }

void requireMemory(const vm_t* vm, const char* callName) {
  if (!vm || !vm->dataImage) {
    Com_RaiseError(ERRKIND_DROP, "%s: no module memory to address", callName);
  }
}

// The masked start of a span of length bytes that must lie in module memory.
uint32_t checkedStart(const vm_t* vm, int32_t address, int64_t length, const char* callName) {
  requireMemory(vm, callName);
  const uint32_t start = static_cast<uint32_t>(address) & vm->dataAddressMask;
  if (length < 0 || start + static_cast<uint64_t>(length) > memoryBytes(vm)) {
    Com_RaiseError(ERRKIND_DROP, "%s: %lld bytes at 0x%x lie outside the memory of module %s", callName,
                   static_cast<long long>(length), static_cast<uint32_t>(address), vm->name);
  }
  return start;
}

// Where module byte `at` (already inside memory) sits in the image. P is a
// multiple of 4, so a mirrored byte stays inside it.
uint32_t imageOffset(const vm_t* vm, uint32_t at) { return vm->bytesMirrored ? at ^ 3u : at; }

}  // namespace

void VM_ReadString(const vm_t* vm, int32_t address, char* buffer, int32_t size, const char* callName) {
  requireMemory(vm, callName);
  if (size < 1) {
    Com_RaiseError(ERRKIND_DROP, "%s: no room for a string", callName);
  }
  const uint32_t start = static_cast<uint32_t>(address) & vm->dataAddressMask;
  const uint64_t inMemory = memoryBytes(vm) - start;
  const uint64_t limit = inMemory < static_cast<uint64_t>(size) ? inMemory : static_cast<uint64_t>(size);
  if (!vm->bytesMirrored) {
    const void* end = std::memchr(vm->dataImage + start, 0, limit);
    if (end) {
      const size_t length = static_cast<const uint8_t*>(end) - (vm->dataImage + start);
      std::memcpy(buffer, vm->dataImage + start, length + 1);
      return;
    }
  } else {
    for (uint64_t i = 0; i < limit; ++i) {
      const uint8_t c = vm->dataImage[imageOffset(vm, start + static_cast<uint32_t>(i))];
      buffer[i] = static_cast<char>(c);
      if (c == 0) {
        return;
      }
    }
  }
  buffer[0] = 0;
  if (limit == inMemory && inMemory < static_cast<uint64_t>(size)) {
    Com_RaiseError(ERRKIND_DROP, "%s: the string at 0x%x has no end inside the memory of module %s", callName,
                   static_cast<uint32_t>(address), vm->name);
  }
  Com_RaiseError(ERRKIND_DROP, "%s: the string at 0x%x is longer than %i characters", callName,
                 static_cast<uint32_t>(address), size - 1);
}

void VM_WriteString(const vm_t* vm, int32_t address, int32_t size, const char* text, const char* callName) {
  if (size < 1) {
    return;
  }
  checkedStart(vm, address, size, callName);
  const size_t length = std::strlen(text);
  const int32_t copied = length < static_cast<size_t>(size) ? static_cast<int32_t>(length) : size - 1;
  VM_WriteBytes(vm, address, text, copied, callName);
  const char terminator = 0;
  VM_WriteBytes(vm, static_cast<int32_t>(static_cast<uint32_t>(address) + static_cast<uint32_t>(copied)),
                &terminator, 1, callName);
}

void VM_ReadBytes(const vm_t* vm, int32_t address, void* destination, int32_t length, const char* callName) {
  const uint32_t start = checkedStart(vm, address, length, callName);
  auto* out = static_cast<uint8_t*>(destination);
  if (!vm->bytesMirrored) {
    std::memcpy(out, vm->dataImage + start, static_cast<size_t>(length));
    return;
  }
  for (int32_t i = 0; i < length; ++i) {
    out[i] = vm->dataImage[imageOffset(vm, start + static_cast<uint32_t>(i))];
  }
}

void VM_WriteBytes(const vm_t* vm, int32_t address, const void* source, int32_t length, const char* callName) {
  const uint32_t start = checkedStart(vm, address, length, callName);
  const auto* in = static_cast<const uint8_t*>(source);
  if (!vm->bytesMirrored) {
    std::memcpy(vm->dataImage + start, in, static_cast<size_t>(length));
    return;
  }
  for (int32_t i = 0; i < length; ++i) {
    vm->dataImage[imageOffset(vm, start + static_cast<uint32_t>(i))] = in[i];
  }
}

void VM_FillBytes(const vm_t* vm, int32_t address, int32_t value, int32_t length, const char* callName) {
  const uint32_t start = checkedStart(vm, address, length, callName);
  if (!vm->bytesMirrored) {
    std::memset(vm->dataImage + start, value & 0xff, static_cast<size_t>(length));
    return;
  }
  // The same value everywhere, but a span that does not cover whole words has its
  // ends in other places of the image.
  for (uint32_t i = 0; i < static_cast<uint32_t>(length); ++i) {
    vm->dataImage[imageOffset(vm, start + i)] = static_cast<uint8_t>(value);
  }
}

void VM_MoveBytes(const vm_t* vm, int32_t destination, int32_t source, int32_t length, const char* callName) {
  const uint32_t to = checkedStart(vm, destination, length, callName);
  const uint32_t from = checkedStart(vm, source, length, callName);
  if (!vm->bytesMirrored) {
    std::memmove(vm->dataImage + to, vm->dataImage + from, static_cast<size_t>(length));
    return;
  }
  // Byte by byte in the module's order, in the direction that survives overlap.
  if (to < from) {
    for (uint32_t i = 0; i < static_cast<uint32_t>(length); ++i) {
      vm->dataImage[imageOffset(vm, to + i)] = vm->dataImage[imageOffset(vm, from + i)];
    }
  } else if (to > from) {
    for (uint32_t i = static_cast<uint32_t>(length); i-- > 0;) {
      vm->dataImage[imageOffset(vm, to + i)] = vm->dataImage[imageOffset(vm, from + i)];
    }
  }
}

void VM_CopyStringBounded(const vm_t* vm, int32_t destination, int32_t source, int32_t count, const char* callName) {
  const uint32_t to = checkedStart(vm, destination, count, callName);
  requireMemory(vm, callName);
  const uint32_t from = static_cast<uint32_t>(source) & vm->dataAddressMask;
  const uint64_t sourceRoom = memoryBytes(vm) - from;
  bool ended = false;
  // Byte by byte, as strncpy goes: an overlapping copy gives what it gives, but
  // never reads or writes outside the module.
  for (uint32_t i = 0; i < static_cast<uint32_t>(count); ++i) {
    uint8_t c = 0;
    if (!ended) {
      if (i >= sourceRoom) {
        Com_RaiseError(ERRKIND_DROP, "%s: the string at 0x%x has no end inside the memory of module %s", callName,
                       static_cast<uint32_t>(source), vm->name);
      }
      c = vm->dataImage[imageOffset(vm, from + i)];
      ended = c == 0;
    }
    vm->dataImage[imageOffset(vm, to + i)] = c;
  }
}

void* VM_RecordPointer(const vm_t* vm, int32_t address, int64_t size, const char* callName) {
  const uint32_t start = checkedStart(vm, address, size, callName);
  if ((start & 3u) != 0) {
    Com_RaiseError(ERRKIND_DROP, "%s: the record at 0x%x is not word-aligned in module %s", callName,
                   static_cast<uint32_t>(address), vm->name);
  }
  return vm->dataImage + start;
}

void* VM_OptionalRecordPointer(const vm_t* vm, int32_t address, int64_t size, const char* callName) {
  return address == 0 ? nullptr : VM_RecordPointer(vm, address, size, callName);
}
