// Zone memory: first-fit allocation from a rover over an address-ordered circular
// list of blocks, guard words, split and merge, and the "meminfo" report.
// May call: the error routine and printing, the cvar store, the command arguments
// and the hunk's bookkeeping (for meminfo).
#include "core/zone.h"

#include <cstdlib>
#include <cstring>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "memory_internal.h"

namespace {

// Each zone is kept twice: the aligned header that the code works with and the raw pointer calloc
// gave, which can lie up to 15 bytes lower. Static storage starts zeroed, so a null header means
// the zone has not been created yet.
struct zoneState_t {
  zoneHeader_t* mainZone;
  void* mainAllocation;
  // Set only after the main zone has been created, so the reports show 0 until then.
  int32_t mainZoneBytes;
  zoneHeader_t* smallZone;
  void* smallAllocation;
};

zoneState_t zone;

// The results of Z_DuplicateString for "" and "0".."9": shared, never freed, no
// trailer (Z_Free returns before it would look for one).
struct alignas(16) zoneConstantText_t {
  // Must sit directly before the text: Z_Free steps back one block header from the pointer it gets
  // and has to find this id and tag there.
  zoneBlock_t block;
  char text[16];
};

// The fields follow zoneBlock_t's order: size, tag, next, prev, id. The links stay null because
// these blocks belong to no zone's list, so no walk over a zone meets them.
#define CONSTANT_TEXT(t) {{static_cast<int32_t>(sizeof(zoneConstantText_t)), ZONE_TAG_STATIC, nullptr, nullptr, ZONEID}, t}
zoneConstantText_t constantTexts[11] = {
    CONSTANT_TEXT(""),  CONSTANT_TEXT("0"), CONSTANT_TEXT("1"), CONSTANT_TEXT("2"),
    CONSTANT_TEXT("3"), CONSTANT_TEXT("4"), CONSTANT_TEXT("5"), CONSTANT_TEXT("6"),
    CONSTANT_TEXT("7"), CONSTANT_TEXT("8"), CONSTANT_TEXT("9"),
};
#undef CONSTANT_TEXT

unsigned char* bytesOf(zoneBlock_t* block) { return reinterpret_cast<unsigned char*>(block); }

// The guard word fills the last four bytes of the block, wherever the rounding put them. A request
// for 10 bytes makes a 48-byte block, with its guard at offset 44, which is 12 bytes into the
// data.
int32_t readTrailer(zoneBlock_t* block) {
  int32_t word;
  std::memcpy(&word, bytesOf(block) + block->size - ZONE_TRAILER_BYTES, sizeof(word));
  return word;
}

void writeTrailer(zoneBlock_t* block) {
  const int32_t word = ZONEID;
  std::memcpy(bytesOf(block) + block->size - ZONE_TRAILER_BYTES, &word, sizeof(word));
}

// The platform's calloc promises less alignment than the blocks need on some
// hosts, so the zone starts at the first 16-byte boundary of its allocation.
zoneHeader_t* createZone(int32_t size, void** allocation) {
  *allocation = std::calloc(static_cast<size_t>(size) + ZONE_ALIGN - 1, 1);
  // The caller tells failure by the null result and raises the error with its own text.
  if (!*allocation) {
    return nullptr;
  }
  const uintptr_t address = reinterpret_cast<uintptr_t>(*allocation);
  // Rounds up to a multiple of 16: an address ending in 0x8 moves up 8 bytes, and one ending in
  // 0x0 stays. The move is at most 15 bytes, which the larger allocation covers.
  auto* header = reinterpret_cast<zoneHeader_t*>((address + ZONE_ALIGN - 1) & ~uintptr_t{ZONE_ALIGN - 1});
  header->size = size;
  header->used = 0;
  auto* block = reinterpret_cast<zoneBlock_t*>(header + 1);
  header->blocklist.size = 0;
  // A tag other than free makes the sentinel look like a block in use, so searches step over it
  // and merging stops at both ends of the zone.
  header->blocklist.tag = ZONE_TAG_OTHER;
  header->blocklist.id = 0;
  header->blocklist.next = block;
  header->blocklist.prev = block;
  header->rover = block;
  // One free block covers everything after the 64-byte zone header. For the small zone that is
  // 524288 - 64 = 524224 bytes.
  block->size = size - static_cast<int32_t>(sizeof(zoneHeader_t));
  block->tag = ZONE_TAG_FREE;
  block->id = ZONEID;
  block->next = &header->blocklist;
  block->prev = &header->blocklist;
  return header;
}

// Every tag except ZONE_TAG_SMALL leads to the main zone. The result is null while that zone does
// not exist.
zoneHeader_t* zoneForTag(int32_t tag) { return tag == ZONE_TAG_SMALL ? zone.smallZone : zone.mainZone; }
const char* zoneNameForTag(int32_t tag) { return tag == ZONE_TAG_SMALL ? "small" : "main"; }

// The checks of Z_Free; fatal on a foreign, freed or overrun block. Returns false
// for the constant blocks, which are never freed.
bool checkBlockForFree(zoneBlock_t* block) {
  // The id comes first because the tag and size mean nothing in memory that is not a zone block.
  if (block->id != ZONEID) {
    Com_RaiseError(ERRKIND_FATAL, "Z_Free: freed a pointer without ZONEID");
  }
  // Tested before the trailer: releasing a block overwrites its guard word, so a second free would
  // otherwise be reported as an overrun.
  if (block->tag == ZONE_TAG_FREE) {
    Com_RaiseError(ERRKIND_FATAL, "Z_Free: freed a freed pointer");
  }
  if (block->tag == ZONE_TAG_STATIC) {
    return false;
  }
  if (readTrailer(block) != ZONEID) {
    Com_RaiseError(ERRKIND_FATAL, "Z_Free: memory block wrote past end");
  }
  return true;
}

// Returns a checked block to its zone and joins it with free neighbours on both sides, so that two
// free blocks never lie side by side. The search in Z_TagMalloc and the heap check rely on that.
// On return the rover points at the resulting free block, which Z_FreeAllWithTag uses to continue
// its walk.
void releaseBlock(zoneHeader_t* header, zoneBlock_t* block) {
  header->used -= block->size;
  // Filling makes a later use of the freed memory show, and clears the trailer.
  std::memset(block + 1, 0xAA, static_cast<size_t>(block->size) - sizeof(zoneBlock_t));
  block->tag = ZONE_TAG_FREE;

  zoneBlock_t* other = block->prev;
  if (other->tag == ZONE_TAG_FREE) {
    // The predecessor grows over the freed block: 96 free bytes followed by a freed block of 48
    // become one block of 144. The old header is then just part of the free space.
    other->size += block->size;
    other->next = block->next;
    other->next->prev = other;
    block = other;
  }
  // Set before the forward merge, which keeps this block's address but swallows its successor. A
  // rover left on either swallowed header would point into the middle of a free block.
  header->rover = block;

  other = block->next;
  if (other->tag == ZONE_TAG_FREE) {
    block->size += other->size;
    block->next = other->next;
    block->next->prev = block;
  }
}

struct zoneUsage_t {
  int32_t bytes;
  int32_t blocks;
};

// Counts whole blocks, with headers, trailers and rounding, so the bytes exceed what callers asked
// for. A zone that does not exist gives zeros.
zoneUsage_t usageOf(zoneHeader_t* header) {
  zoneUsage_t usage{0, 0};
  if (!header) {
    return usage;
  }
  for (zoneBlock_t* block = header->blocklist.next; block != &header->blocklist; block = block->next) {
    if (block->tag != ZONE_TAG_FREE) {
      usage.bytes += block->size;
      ++usage.blocks;
    }
  }
  return usage;
}

void printHunkEnd(const char* side, const hunkEnd_t& end) {
  Com_PrintMessage("%8i %s mark\n", end.mark, side);
  Com_PrintMessage("%8i %s permanent\n", end.permanent, side);
  // Temporary bytes include the permanent ones, so equal values mean that no temporary memory is
  // live and the line is left out.
  if (end.temp != end.permanent) {
    Com_PrintMessage("%8i %s temp\n", end.temp, side);
  }
  Com_PrintMessage("%8i %s tempHighwater\n", end.tempHighwater, side);
}

}  // namespace

zoneHeader_t* Z_MainZone() { return zone.mainZone; }
zoneHeader_t* Z_SmallZone() { return zone.smallZone; }

bool Z_SmallZoneExists() { return zone.smallZone != nullptr; }

void Z_InitSmallZone() {
  if (zone.smallZone) {
    return;
  }
  zone.smallZone = createZone(SMALL_ZONE_SIZE, &zone.smallAllocation);
  if (!zone.smallZone) {
    Com_RaiseError(ERRKIND_FATAL, "Small zone data failed to allocate %1.1f megs",
                   static_cast<double>(SMALL_ZONE_SIZE) / (1024 * 1024));
  }
}

void Z_InitMainZone() {
  if (zone.mainZone) {
    return;
  }
  // Cvar texts live in the small zone, so Z_InitSmallZone has to run before this call.
  const cvar_t* megsVar = Cvar_Get("com_zoneMegs", "24", CVAR_ARCHIVE | CVAR_APPLY_ON_RESTART);
  const int32_t megs = megsVar->intValue < 24 ? 24 : megsVar->intValue;
  // A zone's byte counts are 32-bit, so larger settings cannot be honoured.
  const int64_t bytes = static_cast<int64_t>(megs) * 1048576;
  // 2047 megabytes still pass; 2048 are 2147483648 bytes and do not. The zone pointer then stays
  // null and the setting ends in the same fatal error as a failed allocation.
  if (bytes <= INT32_MAX - ZONE_ALIGN) {
    zone.mainZone = createZone(static_cast<int32_t>(bytes), &zone.mainAllocation);
  }
  if (!zone.mainZone) {
    Com_RaiseError(ERRKIND_FATAL, "Zone data failed to allocate %i megs", megs);
  }
  zone.mainZoneBytes = static_cast<int32_t>(bytes);
}

// Rounds the request up to a whole block, finds a free block from the rover on, splits off a large
// remainder and marks the rest as used. The returned data starts 32 bytes after the block's
// header.
void* Z_TagMalloc(int32_t size, int32_t tag) {
  if (tag == ZONE_TAG_FREE) {
    Com_RaiseError(ERRKIND_FATAL, "Z_TagMalloc: tried to use a 0 tag");
  }
  zoneHeader_t* header = zoneForTag(tag);
  if (!header) {
    Com_RaiseError(ERRKIND_FATAL, "Z_TagMalloc: the %s zone does not exist", zoneNameForTag(tag));
  }
  // 64-bit arithmetic, so a negative or near-INT32_MAX request is refused here
  // instead of wrapping into a small block.
  const int64_t needed =
      (static_cast<int64_t>(size) + ZONE_HEADER_BYTES + ZONE_TRAILER_BYTES + ZONE_ALIGN - 1) &
      ~int64_t{ZONE_ALIGN - 1};
  // A size of 0 is valid and takes a 48-byte block. The message shows the rounded size, or the
  // caller's own number when that is negative or the rounded one does not fit 32 bits.
  if (size < 0 || needed > header->size) {
    const int32_t shown = (size < 0 || needed > INT32_MAX) ? size : static_cast<int32_t>(needed);
    Com_RaiseError(ERRKIND_FATAL, "Z_Malloc: failed on allocation of %i bytes from the %s zone", shown,
                   zoneNameForTag(tag));
  }
  const int32_t blockSize = static_cast<int32_t>(needed);

  // First fit from the rover. `base` is the candidate; a block in use moves it to
  // its successor. Coming back to the block before the rover means no block fits.
  zoneBlock_t* base = header->rover;
  // `walk` runs ahead of `base`. When a free base is too small, the walk reaches its successor,
  // which is in use, and both move on behind it. The block before the rover still gets its turn,
  // because the loop condition tests a new base before the next pass compares the walk with
  // `start`.
  zoneBlock_t* walk = base;
  zoneBlock_t* const start = base->prev;
  do {
    if (walk == start) {
      Com_RaiseError(ERRKIND_FATAL, "Z_Malloc: failed on allocation of %i bytes from the %s zone", blockSize,
                     zoneNameForTag(tag));
    }
    if (walk->tag != ZONE_TAG_FREE) {
      base = walk = walk->next;
    } else {
      walk = walk->next;
    }
  } while (base->tag != ZONE_TAG_FREE || base->size < blockSize);

  const int32_t extra = base->size - blockSize;
  // Taking 48 bytes from a free block of 112 leaves 64, which is not split, so the caller's block
  // keeps all 112. From 128 the remaining 80 become a free block of their own.
  if (extra > ZONE_MIN_SPLIT) {
    auto* rest = reinterpret_cast<zoneBlock_t*>(bytesOf(base) + blockSize);
    rest->size = extra;
    rest->tag = ZONE_TAG_FREE;
    rest->id = ZONEID;
    rest->prev = base;
    // Reads the old successor before base->next is overwritten. That successor is in use or the
    // sentinel, so the remainder needs no merging.
    rest->next = base->next;
    rest->next->prev = rest;
    base->next = rest;
    base->size = blockSize;
  }

  base->tag = tag;
  base->id = ZONEID;
  // Only now is the size final, and the guard word's place is computed from it.
  writeTrailer(base);
  header->rover = base->next;
  // Adds the whole block including any unsplit remainder, the same amount releaseBlock subtracts
  // later.
  header->used += base->size;
  return base + 1;
}

// Clearing is needed even though the zone starts zero-filled, because freed blocks are filled with
// 0xAA and then reused.
void* Z_AllocZeroed(int32_t size) {
  void* data = Z_TagMalloc(size, ZONE_TAG_OTHER);
  std::memset(data, 0, static_cast<size_t>(size));
  return data;
}

void* Z_AllocSmall(int32_t size) { return Z_TagMalloc(size, ZONE_TAG_SMALL); }

// The text must not be null. Empty and one-digit results are shared between callers, so they must
// not be written to; longer texts such as "10" get a block of their own.
char* Z_DuplicateString(const char* text) {
  if (text[0] == '\0') {
    return constantTexts[0].text;
  }
  if (text[0] >= '0' && text[0] <= '9' && text[1] == '\0') {
    // Index 0 holds the empty text, so digits are shifted by one: "7" gives index 8.
    return constantTexts[1 + (text[0] - '0')].text;
  }
  const size_t length = std::strlen(text);
  // A text too long for a 32-bit size asks for the impossible size and is refused.
  const size_t request = length < static_cast<size_t>(INT32_MAX) ? length + 1 : static_cast<size_t>(INT32_MAX);
  char* copy = static_cast<char*>(Z_AllocSmall(static_cast<int32_t>(request)));
  std::memcpy(copy, text, length + 1);
  return copy;
}

void Z_Free(void* data) {
  if (!data) {
    Com_RaiseError(ERRKIND_DROP, "Z_Free: NULL pointer");
  }
  // Undoes the step from header to data, so only the exact pointer an allocation returned will do,
  // not one into the middle of the data.
  zoneBlock_t* block = static_cast<zoneBlock_t*>(data) - 1;
  if (!checkBlockForFree(block)) {
    return;
  }
  // The zone is looked up from the tag before releaseBlock changes that tag to free.
  releaseBlock(zoneForTag(block->tag), block);
}

void Z_FreeAllWithTag(int32_t tag) {
  zoneHeader_t* header = zoneForTag(tag);
  // Free blocks carry tag 0 themselves, so that tag would match blocks which are not allocated.
  if (tag == ZONE_TAG_FREE || !header) {
    return;
  }
  for (zoneBlock_t* block = header->blocklist.next; block != &header->blocklist; block = block->next) {
    if (block->tag == tag && checkBlockForFree(block)) {
      releaseBlock(header, block);
      // The freed block may have merged into its predecessor; go on from the result.
      block = header->rover;
    }
  }
}

int32_t Z_AvailableBytes() {
  if (!zone.mainZone) {
    return 0;
  }
  // A sum over the whole zone, including its 64-byte header, not the largest free block. A single
  // request of this size can therefore fail.
  return zone.mainZoneBytes - zone.mainZone->used;
}

void Com_TouchMemory() {
  zoneHeader_t* header = zone.mainZone;
  if (!header) {
    return;
  }
  const int32_t start = Com_ElapsedMsec();
  // Stops at the last block, whose successor is the sentinel: that one lies in the zone header, so
  // the address test cannot hold for it.
  for (zoneBlock_t* block = header->blocklist.next; block->next != &header->blocklist; block = block->next) {
    if (bytesOf(block) + block->size != bytesOf(block->next)) {
      Com_RaiseError(ERRKIND_FATAL, "Z_CheckHeap: block size does not touch the next block");
    }
    if (block->next->prev != block) {
      Com_RaiseError(ERRKIND_FATAL, "Z_CheckHeap: next block doesn't have proper back link");
    }
    if (block->tag == ZONE_TAG_FREE && block->next->tag == ZONE_TAG_FREE) {
      Com_RaiseError(ERRKIND_FATAL, "Z_CheckHeap: two consecutive free blocks");
    }
  }
  // Reading one word per cache line of every block brings the zone's pages in
  // before the client game starts using them.
  volatile uint32_t sink = 0;
  for (zoneBlock_t* block = header->blocklist.next; block != &header->blocklist; block = block->next) {
    // The bound keeps each four-byte read inside its block: a block of 48 bytes is read at offset
    // 0 only, one of 96 at 0 and 64.
    for (int32_t offset = 0; offset + 4 <= block->size; offset += 64) {
      uint32_t word;
      std::memcpy(&word, bytesOf(block) + offset, sizeof(word));
      // The sink is volatile, so the compiler must keep these reads although nobody uses the sum.
      sink = sink + word;
    }
  }
  Com_PrintMessage("Com_TouchMemory: %i msec\n", Com_ElapsedMsec() - start);
}

// Walks the main zone with the same three chain checks as Com_TouchMemory, but prints what it
// finds and goes on instead of raising an error. Free blocks appear in the listing but not in the
// totals.
void Com_ReportMemory_f() {
  const bool listBlocks = Cmd_ArgCount() > 1;
  int32_t zoneBytes = 0;
  int32_t zoneBlocks = 0;
  int32_t botlibBytes = 0;
  int32_t rendererBytes = 0;

  if (zoneHeader_t* header = zone.mainZone) {
    for (zoneBlock_t* block = header->blocklist.next; block != &header->blocklist; block = block->next) {
      if (listBlocks) {
        Com_PrintMessage("block:%p    size:%7i    tag:%3i\n", static_cast<void*>(block), block->size, block->tag);
      }
      if (block->tag != ZONE_TAG_FREE) {
        zoneBytes += block->size;
        ++zoneBlocks;
        if (block->tag == ZONE_TAG_BOTLIB) {
          botlibBytes += block->size;
        } else if (block->tag == ZONE_TAG_RENDERER) {
          rendererBytes += block->size;
        }
      }
      if (block->next == &header->blocklist) {
        break;
      }
      if (bytesOf(block) + block->size != bytesOf(block->next)) {
        Com_PrintMessage("ERROR: block size does not touch the next block\n");
      }
      if (block->next->prev != block) {
        Com_PrintMessage("ERROR: next block doesn't have proper back link\n");
      }
      if (block->tag == ZONE_TAG_FREE && block->next->tag == ZONE_TAG_FREE) {
        Com_PrintMessage("ERROR: two consecutive free blocks\n");
      }
    }
  }
  const int32_t smallBytes = usageOf(zone.smallZone).bytes;

  const hunkReport_t hunk = Hunk_Report();
  Com_PrintMessage("%8i bytes total hunk\n", hunk.total);
  Com_PrintMessage("%8i bytes total zone\n", zone.mainZoneBytes);
  Com_PrintMessage("\n");
  printHunkEnd("low", hunk.low);
  Com_PrintMessage("\n");
  printHunkEnd("high", hunk.high);
  Com_PrintMessage("\n");
  Com_PrintMessage("%8i total hunk in use\n", hunk.low.permanent + hunk.high.permanent);
  int32_t unused = 0;
  // The highest temporary use beyond the permanent size: 1000 permanent bytes with a highwater of
  // 1500 add 500. A highwater that permanent memory has since passed adds nothing, rather than a
  // negative amount.
  if (hunk.low.tempHighwater > hunk.low.permanent) {
    unused += hunk.low.tempHighwater - hunk.low.permanent;
  }
  if (hunk.high.tempHighwater > hunk.high.permanent) {
    unused += hunk.high.tempHighwater - hunk.high.permanent;
  }
  Com_PrintMessage("%8i unused highwater\n", unused);
  Com_PrintMessage("\n");
  Com_PrintMessage("%8i bytes in %i zone blocks\n", zoneBytes, zoneBlocks);
  Com_PrintMessage("        %8i bytes in dynamic botlib\n", botlibBytes);
  Com_PrintMessage("        %8i bytes in dynamic renderer\n", rendererBytes);
  // What is neither bot library nor renderer, so the three lines add up to the main zone's bytes;
  // the small zone is counted apart.
  Com_PrintMessage("        %8i bytes in dynamic other\n", zoneBytes - (botlibBytes + rendererBytes));
  Com_PrintMessage("        %8i bytes in small Zone memory\n", smallBytes);
}
