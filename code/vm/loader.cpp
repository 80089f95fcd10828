// Loading modules: the module file's header checks, the data image, creating a
// module in a slot, reloading its data image, and reading its symbol map.
// May call: the error routine and printing, the hunk, the string, byte-order and
// token helpers, the cvar store, the interpreter's preparation, VM_Free, and the
// file system's module search and whole-file reads.
#include <bit>
#include <cstddef>
#include <cstring>

#include "core/common.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "core/kbyteorder.h"
#include "core/kscript.h"
#include "core/kstring.h"
#include "files/files.h"
#include "files/listings.h"
#include "vm/vm.h"
#include "vm_internal.h"
#include "ppc_internal.h"

namespace {

// Caps that keep every size derived from a header inside 32-bit arithmetic: the
// image is P + 4 bytes with P a power of two, the prepared code 4 bytes per code
// byte, the profile table 8 bytes per instruction.
constexpr int64_t MAX_IMAGE_TOTAL = int64_t{1} << 30;
constexpr int64_t MAX_CODE_LENGTH = int64_t{1} << 26;

int32_t readLittleWord(const uint8_t* at) {
  int32_t value;
  std::memcpy(&value, at, sizeof(value));
  return K_ByteSwap32(value);
}

// The smallest power of two not below total (1 for 0 and 1).
int64_t imageSizeFor(int64_t total) {
  int64_t size = 1;
  while (size < total) {
    size <<= 1;
  }
  return size;
}

// The header's sizes as the image needs them, with every segment inside the file.
bool headerIsSound(const vmHeader_t& h, int64_t fileLength, int64_t jumpTableBytes) {
  if (h.bssSize < 0 || h.dataSize < 0 || h.literalSize < 0 || h.codeLength < 1) {
    return false;
  }
  // Beyond the sizes' signs: a count the code cannot hold, segments outside the
  // file, or a total that does not fit the image's arithmetic are refused too.
  if (h.instructionTotal < 1 || h.instructionTotal > h.codeLength || h.codeLength > MAX_CODE_LENGTH) {
    return false;
  }
  if (h.codeStart < 0 || static_cast<int64_t>(h.codeStart) + h.codeLength > fileLength) {
    return false;
  }
  const int64_t dataEnd = static_cast<int64_t>(h.dataStart) + h.dataSize + h.literalSize + jumpTableBytes;
  if (h.dataStart < 0 || dataEnd > fileLength) {
    return false;
  }
  return static_cast<int64_t>(h.dataSize) + h.literalSize + h.bssSize <= MAX_IMAGE_TOTAL;
}

// Converts count little-endian words at words to host order in place.
void wordsToHostOrder(uint8_t* words, int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    const int32_t value = readLittleWord(words + 4 * i);
    std::memcpy(words + 4 * i, &value, sizeof(value));
  }
}

// Reads and checks the module file and fills the data image (and jump targets).
// file null or its bytes null: the file could not be read. On failure the record
// has been freed and false is returned.
// foundIn, when not null, is the search location the file was read from.
bool loadImage(vm_t* vm, bool firstLoad, const vmFileImage_t* file, vmHeader_t* header,
               const searchLocation_t* foundIn = nullptr) {
  char path[VM_NAME_SIZE];
  Com_sprintf(path, sizeof(path), "vm/%s.kvm", vm->name);
  Com_PrintMessage("Loading vm file %s...\n", path);

  if (!file || !file->bytes || file->length < 0) {
    Com_PrintMessage("Failed.\n");
    VM_Free(vm);
    Com_PrintMessage("^3Warning: Couldn't open VM file %s\n", path);
    return false;
  }
  if (foundIn) {
    FS_WhichInSearchLocation(path, foundIn);
  }
  const uint8_t* const bytes = file->bytes;
  const int64_t length = file->length;

  const int32_t magic = length >= 4 ? readLittleWord(bytes) : 0;
  int32_t headerWords;
  if (magic == VM_MAGIC_VER2) {
    Com_PrintMessage("...which has vmMagic VM_MAGIC_VER2\n");
    headerWords = VM_HEADER_WORDS_VER2;
  } else if (magic == VM_MAGIC_VER1) {
    headerWords = VM_HEADER_WORDS_VER1;
  } else {
    VM_Free(vm);
    Com_PrintMessage("^3Warning: %s does not have a recognisable magic number in its header\n", path);
    return false;
  }

  vmHeader_t h{};
  bool sound = length >= 4 * headerWords;
  if (sound) {
    int32_t words[VM_HEADER_WORDS_VER2] = {};
    for (int32_t i = 0; i < headerWords; ++i) {
      words[i] = readLittleWord(bytes + 4 * i);
    }
    h = vmHeader_t{words[VMH_MAGIC],     words[VMH_INSTRUCTION_TOTAL], words[VMH_CODE_START],
                   words[VMH_CODE_LENGTH], words[VMH_DATA_START],      words[VMH_DATA_SIZE],
                   words[VMH_LITERAL_SIZE], words[VMH_BSS_SIZE],       words[VMH_JUMP_TABLE_SIZE]};
    sound = h.jumpTableSize >= 0 && headerIsSound(h, length, h.jumpTableSize & ~3);
  }
  if (!sound) {
    VM_Free(vm);
    Com_PrintMessage("^3Warning: %s has bad header\n", path);
    return false;
  }

  // The layout word, where the header leaves room for it (only wasm2kvm writes
  // one). Bytes sit mirrored only where a big-endian host loaded the words.
  if (firstLoad) {
    const bool hasLayout = magic == VM_MAGIC_VER2 && h.codeStart >= 4 * VM_HEADER_WORDS_WITH_LAYOUT &&
                           length >= 4 * VM_HEADER_WORDS_WITH_LAYOUT;
    const int32_t layout = hasLayout ? readLittleWord(bytes + 4 * VMH_LAYOUT) : 0;
    vm->bytesMirrored = layout == VM_LAYOUT_C_BIG && std::endian::native == std::endian::big ? 1 : 0;
  }

  const int64_t total = static_cast<int64_t>(h.dataSize) + h.literalSize + h.bssSize;
  const int32_t imageSize = static_cast<int32_t>(imageSizeFor(total));
  if (firstLoad) {
    vm->dataAllocated = imageSize + 4;
    vm->dataImage = static_cast<uint8_t*>(Hunk_Alloc(imageSize + 4, HUNK_PREFER_HIGH));
    vm->dataAddressMask = static_cast<uint32_t>(imageSize - 1);
  } else if (vm->dataAllocated != imageSize + 4) {
    VM_Free(vm);
    Com_PrintMessage("^3Warning: Data region size of %s not matching after VM_Restart()\n", path);
    return false;
  } else {
    std::memset(vm->dataImage, 0, static_cast<size_t>(vm->dataAllocated));
  }

  // The initialised words go to host order; a size that is not a whole number of
  // words converts one more word, reaching into the first literal bytes (the image
  // is at least 4 bytes longer than the data, so the word is always inside it).
  std::memcpy(vm->dataImage, bytes + h.dataStart, static_cast<size_t>(h.dataSize) + h.literalSize);
  wordsToHostOrder(vm->dataImage, (static_cast<int64_t>(h.dataSize) + 3) / 4);

  if (magic == VM_MAGIC_VER2) {
    h.jumpTableSize &= ~3;
    const int32_t count = h.jumpTableSize / 4;
    Com_PrintMessage("Loading %d jump table targets\n", count);
    if (firstLoad) {
      vm->jumpTargets = static_cast<int32_t*>(Hunk_Alloc(h.jumpTableSize, HUNK_PREFER_HIGH));
      vm->jumpTargetCount = count;
    } else if (vm->jumpTargetCount != count) {
      VM_Free(vm);
      Com_PrintMessage("^3Warning: Jump table size of %s not matching after VM_Restart()\n", path);
      return false;
    } else if (count > 0) {
      std::memset(vm->jumpTargets, 0, static_cast<size_t>(h.jumpTableSize));
    }
    const uint8_t* const list = bytes + static_cast<int64_t>(h.dataStart) + h.dataSize + h.literalSize;
    for (int32_t i = 0; i < count; ++i) {
      vm->jumpTargets[i] = readLittleWord(list + 4 * i);
    }
  }
  *header = h;
  return true;
}

// Reads the symbol map while developer is set; text null: there is none.
void readSymbolMapFrom(vm_t* vm, const char* text) {
  if (Cvar_ReadInteger("developer") == 0) {
    return;
  }
  char base[VM_NAME_SIZE];
  char path[VM_NAME_SIZE + 8];
  K_CopyWithoutExtension(vm->name, base, sizeof(base));
  Com_sprintf(path, sizeof(path), "vm/%s.map", base);
  vmParseSymbolMap(vm, text, path);
}

// The hexadecimal reader of the symbol map: hex digits count, every other
// character is skipped.
int32_t hexValueOf(const char* text) {
  uint32_t value = 0;
  for (const char* c = text; *c; ++c) {
    int32_t digit;
    if (*c >= '0' && *c <= '9') {
      digit = *c - '0';
    } else if (*c >= 'a' && *c <= 'f') {
      digit = *c - 'a' + 10;
    } else if (*c >= 'A' && *c <= 'F') {
      digit = *c - 'A' + 10;
    } else {
      continue;
    }
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  return static_cast<int32_t>(value);
}

// The candidate module files of VM_Create, in the order the search tries them:
// one record with the state of either kind of source, and a table of its two steps.
struct moduleSource_t;

struct moduleSourceMethods_t {
  // The next candidate and where it was found (null: not the file system); false
  // when there is none. The previous candidate's bytes are released first.
  bool (*next)(moduleSource_t* source, vmFileImage_t* file, const searchLocation_t** foundIn);
  // Reads the module's symbol map, after the candidate's bytes were released.
  void (*readSymbols)(moduleSource_t* source, vm_t* vm);
};
static_assert(sizeof(moduleSourceMethods_t) == 2 * sizeof(void (*)()), "slot added or removed");

// No candidates, no symbols.
bool noNextCandidate(moduleSource_t*, vmFileImage_t*, const searchLocation_t**) { return false; }
void noSymbols(moduleSource_t*, vm_t*) {}

constexpr moduleSourceMethods_t nullSourceMethods = {
    .next = noNextCandidate,
    .readSymbols = noSymbols,
};

struct moduleSource_t {
  const moduleSourceMethods_t* methods = &nullSourceMethods;
  // Candidates handed over in memory (tests, fuzzing, the benchmark).
  const vmFileImage_t* images;
  int32_t count;
  int32_t current;
  // "vm/<name>.kvm" in each search location that holds it, read whole.
  const char* name;
  int32_t allowNative;
  char path[FS_OS_PATH_SIZE];
  searchLocation_t* cursor;
  fsFileBuffer_t buffer;  // the current candidate's bytes; freed by the owner on every way out
};

bool nextImage(moduleSource_t* source, vmFileImage_t* file, const searchLocation_t** foundIn) {
  if (source->current + 1 >= source->count) {
    return false;
  }
  *file = source->images[++source->current];
  *foundIn = nullptr;
  return true;
}

void imageSymbols(moduleSource_t* source, vm_t* vm) {
  readSymbolMapFrom(vm, source->images[source->current].symbolMap);
}

constexpr moduleSourceMethods_t imageSourceMethods = {
    .next = nextImage,
    .readSymbols = imageSymbols,
};

bool nextFile(moduleSource_t* source, vmFileImage_t* file, const searchLocation_t** foundIn) {
  source->buffer.reset();
  char nativePath[FS_OS_PATH_SIZE] = {};
  if (FS_LocateGameModule(&source->cursor, nativePath, sizeof(nativePath), source->name, source->allowNative) < 0) {
    return false;
  }
  void* bytes = nullptr;
  const int32_t length = FS_ReadFileFromSearchLocation(source->path, source->cursor, 0, &bytes);
  source->buffer.reset(bytes);
  *file = vmFileImage_t{source->buffer.bytes(), length, nullptr};
  *foundIn = source->cursor;
  return true;
}

void fileSymbols(moduleSource_t*, vm_t* vm) { VM_ReadSymbolMap(vm); }

constexpr moduleSourceMethods_t fileSystemSourceMethods = {
    .next = nextFile,
    .readSymbols = fileSymbols,
};

// Frees the slot it was given on every way out unless released: a drop while the
// module is read or prepared (its data image too big for the hunk, code the
// preparation refuses) must not leave a half-built record in the slot, where the
// next VM_Create of the same name would hand it out.
class slotClaim_t {
 public:
  explicit slotClaim_t(vm_t* vm) : vm_(vm) {}
  ~slotClaim_t() {
    if (vm_) {
      VM_Free(vm_);
    }
  }
  slotClaim_t(const slotClaim_t&) = delete;
  slotClaim_t& operator=(const slotClaim_t&) = delete;
  // The record stays as it is.
  vm_t* release() {
    vm_t* const vm = vm_;
    vm_ = nullptr;
    return vm;
  }

 private:
  vm_t* vm_;
};

// VM_Create's steps around the file search, over the source's candidates.
vm_t* createModule(const char* name, vmSyscallHandler_t handler, vmKind_t kind, moduleSource_t& source) {
  const int32_t remainingBefore = Hunk_RemainingBytes();
  vmState_t& state = vmState();
  for (vm_t& slot : state.slots) {
    if (slot.name[0] && K_CompareNoCase(slot.name, name) == 0) {
      return &slot;
    }
  }
  vm_t* vm = nullptr;
  for (vm_t& slot : state.slots) {
    if (!slot.name[0]) {
      vm = &slot;
      break;
    }
  }
  if (!vm) {
    Com_RaiseError(ERRKIND_FATAL, "VM_Create: no free vm_t");
  }
  K_strncpyz(vm->name, name, sizeof(vm->name));
  slotClaim_t claim(vm);

  // A native library is never found on this platform, so each candidate is a
  // bytecode file; a bad one is skipped for the next search location.
  vmHeader_t header{};
  vmFileImage_t file{};
  const searchLocation_t* foundIn = nullptr;
  bool loaded = false;
  while (!loaded && source.methods->next(&source, &file, &foundIn)) {
    vm->foundIn = foundIn;
    if (loadImage(vm, true, &file, &header, foundIn)) {
      loaded = true;
    } else {
      K_strncpyz(vm->name, name, sizeof(vm->name));
    }
  }
  if (!loaded) {
    *claim.release() = vm_t{};  // nothing usable: the slot stays free
    return nullptr;
  }

  vm->syscallHandler = handler;
  vm->instructionTotal = header.instructionTotal;
  vm->instructionTable = static_cast<int32_t*>(Hunk_Alloc(header.instructionTotal * 4, HUNK_PREFER_HIGH));
  vm->codeSize = header.codeLength;
  if (kind != VMKIND_INTERPRETED && vmHostRunsCompiledCode()) {
    vmCompileModule(vm, header, file.bytes + header.codeStart);
  } else {
    if (kind != VMKIND_INTERPRETED && !state.interpretedNoticePrinted) {
      state.interpretedNoticePrinted = true;
      Com_PrintMessage("Compiled bytecode needs a 32-bit PowerPC host: bytecode modules run interpreted\n");
    }
    vm->isCompiled = 0;
    vmPrepareInterpreter(vm, header, file.bytes + header.codeStart);
  }
  source.buffer.reset();
  source.methods->readSymbols(&source, vm);
  claim.release();

  vm->stackPointer = static_cast<int32_t>(vm->dataAddressMask + 1);
  Com_PrintMessage("%s loaded in %d bytes on the hunk\n", vm->name, remainingBefore - Hunk_RemainingBytes());
  return vm;
}

void checkCreateArguments(const char* name, vmSyscallHandler_t handler) {
  if (!name || !name[0] || !handler) {
    Com_RaiseError(ERRKIND_FATAL, "VM_Create: bad parms");
  }
}

vm_t* restartModule(vm_t* vm, const vmFileImage_t* file, const searchLocation_t* foundIn = nullptr) {
  Com_PrintMessage("VM_Restart()\n");
  vmHeader_t header{};
  if (!loadImage(vm, false, file, &header, foundIn)) {
    Com_RaiseError(ERRKIND_DROP, "VM_Restart failed");
  }
  return vm;
}

}  // namespace

vm_t* VM_Create(const char* name, vmSyscallHandler_t syscallHandler, vmKind_t kind) {
  checkCreateArguments(name, syscallHandler);
  moduleSource_t source{};
  source.methods = &fileSystemSourceMethods;
  source.name = name;
  source.allowNative = kind == VMKIND_NATIVE ? 1 : 0;
  Com_sprintf(source.path, sizeof(source.path), "vm/%s.kvm", name);
  return createModule(name, syscallHandler, kind, source);
}

vm_t* vmCreateFromImages(const char* name, vmSyscallHandler_t syscallHandler, vmKind_t kind,
                          const vmFileImage_t* images, int32_t count) {
  checkCreateArguments(name, syscallHandler);
  moduleSource_t source{};
  source.methods = &imageSourceMethods;
  source.images = images;
  source.count = count;
  source.current = -1;
  return createModule(name, syscallHandler, kind, source);
}

vm_t* VM_Restart(vm_t* vm, int32_t ignorePure) {
  if (vm->nativeHandle) {
    char name[VM_NAME_SIZE];
    K_strncpyz(name, vm->name, sizeof(name));
    const vmSyscallHandler_t handler = vm->syscallHandler;
    VM_Free(vm);
    return VM_Create(name, handler, VMKIND_NATIVE);
  }
  if (!vm->foundIn) {
    // Built from images in memory: there is no file to read again.
    return restartModule(vm, nullptr);
  }
  auto* foundIn = static_cast<searchLocation_t*>(const_cast<void*>(vm->foundIn));
  char path[FS_OS_PATH_SIZE];
  Com_sprintf(path, sizeof(path), "vm/%s.kvm", vm->name);
  void* bytes = nullptr;
  const int32_t length = FS_ReadFileFromSearchLocation(path, foundIn, ignorePure, &bytes);
  // Freed on the way out, also when the reload fails.
  const fsFileBuffer_t buffer(bytes);
  const vmFileImage_t file{buffer.bytes(), length, nullptr};
  return restartModule(vm, &file, foundIn);
}

vm_t* vmRestartFromImage(vm_t* vm, const vmFileImage_t& image) { return restartModule(vm, &image); }

void VM_ReadSymbolMap(vm_t* vm) {
  if (Cvar_ReadInteger("developer") == 0) {
    return;
  }
  char base[VM_NAME_SIZE];
  char path[VM_NAME_SIZE + 8];
  K_CopyWithoutExtension(vm->name, base, sizeof(base));
  Com_sprintf(path, sizeof(path), "vm/%s.map", base);
  // The owner frees the text also when the symbols' hunk allocation fails.
  fsFileBuffer_t text;
  if (FS_ReadFileOwned(path, &text) < 0 || !text) {
    vmParseSymbolMap(vm, nullptr, path);
    return;
  }
  vmParseSymbolMap(vm, static_cast<const char*>(text.get()), path);
}

void vmParseSymbolMap(vm_t* vm, const char* text, const char* path) {
  if (!text) {
    Com_PrintMessage("Couldn't load symbol file: %s\n", path);
    return;
  }
  vm->symbolList = nullptr;
  vm->symbolCount = 0;
  if (vm->symbolAtInstruction) {
    std::memset(vm->symbolAtInstruction, 0, sizeof(vmSymbolEntry_t*) * static_cast<size_t>(vm->instructionTotal));
  }
  vmSymbolEntry_t** tail = &vm->symbolList;
  int32_t count = 0;
  Com_BeginScript(path);
  const char* cursor = text;
  for (;;) {
    const char* token = Com_ReadTokenAcrossLines(&cursor);
    if (!token[0]) {
      break;
    }
    if (hexValueOf(token) != 0) {
      Com_ReadTokenAcrossLines(&cursor);
      Com_ReadTokenAcrossLines(&cursor);
      continue;
    }
    token = Com_ReadTokenAcrossLines(&cursor);
    if (!token[0]) {
      Com_PrintMessage("WARNING: incomplete line at end of file\n");
      break;
    }
    const int32_t value = hexValueOf(token);
    token = Com_ReadTokenAcrossLines(&cursor);
    if (!token[0]) {
      Com_PrintMessage("WARNING: incomplete line at end of file\n");
      break;
    }
    const size_t nameLength = std::strlen(token);
    auto* symbol = static_cast<vmSymbolEntry_t*>(
        Hunk_Alloc(static_cast<int32_t>(offsetof(vmSymbolEntry_t, name) + nameLength + 1), HUNK_PREFER_HIGH));
    std::memcpy(symbol->name, token, nameLength + 1);
    symbol->address = value;
    if (value >= 0 && value < vm->instructionTotal) {
      symbol->address = vm->instructionTable[value];
      // Calls are counted per function entry for "vmprofile".
      if (!vm->symbolAtInstruction) {
        vm->symbolAtInstruction = static_cast<vmSymbolEntry_t**>(Hunk_Alloc(
            static_cast<int32_t>(sizeof(vmSymbolEntry_t*) * static_cast<size_t>(vm->instructionTotal)),
            HUNK_PREFER_HIGH));
      }
      vm->symbolAtInstruction[value] = symbol;
    }
    *tail = symbol;
    tail = &symbol->next;
    ++count;
  }
  vm->symbolCount = count;
  Com_PrintMessage("%i symbols parsed from %s\n", count, path);
}
