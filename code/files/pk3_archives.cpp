// Pk3 archives: opening and indexing a zip's central directory into a name hash,
// the plain and pure pak checksums, entry lookup and the "is this file in a pak" test.
// May call: minizip's unzip interface, the zone, string helpers, MD4, byte order and
// the search list state (search_list.cpp) and the regular-file open (os_files.cpp).
// 64-bit file offsets for every system header of this file, on 32-bit hosts too.
// minizip's ioapi.h switches the C library to them half-way through a file, which
// would give stat and pread two different layouts here.
#define _FILE_OFFSET_BITS 64

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <minizip/ioapi.h>
#include <minizip/unzip.h>

#include "core/common.h"
#include "core/digest.h"
#include "core/kbyteorder.h"
#include "core/kstring.h"
#include "core/zone.h"
#include "files_internal.h"

namespace {

// Bytes kept free in the main zone after a pak's index is allocated: a hostile
// archive claiming a huge directory must be skipped, not exhaust the zone.
constexpr int64_t ZONE_RESERVE = 1 << 20;

// ---- The zip reader's file access: positioned reads on a descriptor ----
// minizip seeks before every read; through stdio each seek throws the stream's buffer
// away and every read of compressed data is copied once more. Here the small reads of
// the central directory come from a window kept across seeks, and the large reads of
// compressed data go by pread straight into minizip's own buffer.

constexpr int64_t ZIP_WINDOW_SIZE = 65536;
// Reads of at least this many bytes bypass the window.
constexpr uLong ZIP_DIRECT_READ = 8192;

struct zipStream_t {
  int fd;
  int failed;
  int64_t position;
  int64_t size;
  int64_t windowStart;
  int64_t windowLength;
  unsigned char window[ZIP_WINDOW_SIZE];
};

// What the open callback receives in place of a file name: the descriptor fsOpenZip
// opened and checked (the reader's own open could not tell a pipe from a file without
// waiting on it first). The callback takes the descriptor over and sets it to -1.
struct zipOpenRequest_t {
  int fd;
  int64_t size;
};

voidpf ZCALLBACK zipOpenFile(voidpf, const void* opaqueRequest, int mode) {
  auto* request = static_cast<zipOpenRequest_t*>(const_cast<void*>(opaqueRequest));
  if (!request || request->fd < 0 || (mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) {
    return nullptr;
  }
  auto* stream = static_cast<zipStream_t*>(std::malloc(sizeof(zipStream_t)));
  if (!stream) {
    return nullptr;
  }
  stream->fd = request->fd;
  request->fd = -1;
  stream->failed = 0;
  stream->position = 0;
  stream->size = request->size;
  stream->windowStart = 0;
  stream->windowLength = 0;
  return stream;
}

// pread until count bytes or the end of the file; the count read, -1 on an error.
int64_t readAt(zipStream_t* stream, unsigned char* out, int64_t count, int64_t at) {
  int64_t done = 0;
  while (done < count) {
    const ssize_t got = pread(stream->fd, out + done, static_cast<size_t>(count - done), static_cast<off_t>(at + done));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      stream->failed = 1;
      return -1;
    }
    if (got == 0) {
      break;
    }
    done += got;
  }
  return done;
}

uLong ZCALLBACK zipReadFile(voidpf, voidpf opaqueStream, void* buffer, uLong size) {
  auto* stream = static_cast<zipStream_t*>(opaqueStream);
  auto* out = static_cast<unsigned char*>(buffer);
  // A damaged directory sends the reader past the end again and again: answer that
  // without asking the system.
  if (stream->position < 0 || stream->position >= stream->size) {
    return 0;
  }
  if (size >= ZIP_DIRECT_READ) {
    const int64_t got = readAt(stream, out, static_cast<int64_t>(size), stream->position);
    if (got <= 0) {
      return 0;
    }
    stream->position += got;
    return static_cast<uLong>(got);
  }
  const int64_t offset = stream->position - stream->windowStart;
  const bool inWindow = offset >= 0 && offset < stream->windowLength;
  const bool windowReachesEnd = stream->windowStart + stream->windowLength >= stream->size;
  if (!inWindow || (offset + static_cast<int64_t>(size) > stream->windowLength && !windowReachesEnd)) {
    const int64_t got = readAt(stream, stream->window, ZIP_WINDOW_SIZE, stream->position);
    stream->windowStart = stream->position;
    stream->windowLength = got > 0 ? got : 0;
  }
  const int64_t available = stream->windowLength - (stream->position - stream->windowStart);
  const int64_t count = available < static_cast<int64_t>(size) ? available : static_cast<int64_t>(size);
  if (count <= 0) {
    return 0;
  }
  std::memcpy(out, stream->window + (stream->position - stream->windowStart), static_cast<size_t>(count));
  stream->position += count;
  return static_cast<uLong>(count);
}

uLong ZCALLBACK zipWriteFile(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK zipTellFile(voidpf, voidpf opaqueStream) {
  return static_cast<ZPOS64_T>(static_cast<zipStream_t*>(opaqueStream)->position);
}

long ZCALLBACK zipSeekFile(voidpf, voidpf opaqueStream, ZPOS64_T offset, int origin) {
  auto* stream = static_cast<zipStream_t*>(opaqueStream);
  if (offset > static_cast<ZPOS64_T>(INT64_MAX / 2)) {
    return -1;
  }
  const auto amount = static_cast<int64_t>(offset);
  int64_t target = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      target = amount;
      break;
    case ZLIB_FILEFUNC_SEEK_CUR:
      target = stream->position + amount;
      break;
    case ZLIB_FILEFUNC_SEEK_END:
      target = stream->size + amount;
      break;
    default:
      return -1;
  }
  stream->position = target;
  return 0;
}

int ZCALLBACK zipCloseFile(voidpf, voidpf opaqueStream) {
  auto* stream = static_cast<zipStream_t*>(opaqueStream);
  const int result = close(stream->fd);
  std::free(stream);
  return result;
}

int ZCALLBACK zipFileError(voidpf, voidpf opaqueStream) { return static_cast<zipStream_t*>(opaqueStream)->failed; }

zlib_filefunc64_def zipFileAccess = {zipOpenFile, zipReadFile, zipWriteFile, zipTellFile,
                                     zipSeekFile, zipCloseFile, zipFileError, nullptr};

int32_t bucketCountFor(int32_t entryCount) {
  if (entryCount <= 0) {
    return 1;
  }
  if (entryCount >= FS_MAX_HASH_SIZE / 2) {
    return FS_MAX_HASH_SIZE;
  }
  int32_t size = 1;
  while (size <= entryCount) {
    size <<= 1;
  }
  return size;
}

// Reads the current entry's header: name (cut to 255 characters, always terminated),
// stored CRC and uncompressed size. False when the directory cannot be read here.
bool readEntryInfo(unzFile zip, char (&name)[FS_ENTRY_NAME_SIZE], unz_file_info64* info) {
  if (unzGetCurrentFileInfo64(zip, info, name, sizeof(name), nullptr, 0, nullptr, 0) != UNZ_OK) {
    return false;
  }
  // minizip leaves a name that fills the buffer unterminated.
  name[FS_ENTRY_NAME_SIZE - 1] = '\0';
  return true;
}

// The index stores lengths as int32: a larger entry cannot be handed out whole.
bool fitsIndex(const unz_file_info64& info) { return info.uncompressed_size <= static_cast<uint64_t>(INT32_MAX); }

bool roomInZone(int64_t bytes) { return bytes < INT32_MAX && bytes + ZONE_RESERVE <= Z_AvailableBytes(); }

void storeLittleWord(unsigned char* out, uint32_t value) {
  const int32_t host = static_cast<int32_t>(value);
  K_CopyByteSwapped32(out, &host);
}

int32_t foldedChecksum(const unsigned char* bytes, int64_t length) {
  return K_ByteSwap32(static_cast<int32_t>(Com_Md4Checksum(bytes, static_cast<int32_t>(length))));
}

}  // namespace

int32_t FS_HashName(const char* name, int32_t hashSize) {
  if (hashSize < 1) {
    return 0;
  }
  uint32_t sum = 0;
  uint32_t factor = 119;
  for (const char* p = name; *p && *p != '.'; ++p) {
    uint32_t c = static_cast<unsigned char>(*p);
    if (c >= 'A' && c <= 'Z') {
      c += 32;
    }
    if (c == '\\') {
      c = '/';
    }
    sum += c * factor;
    ++factor;
  }
  const auto s = static_cast<int32_t>(sum);
  return (s ^ (s >> 10) ^ (s >> 20)) & (hashSize - 1);
}

const pakEntry_t* fsFindPakEntry(const pakArchive_t* pak, const char* name) {
  for (const pakEntry_t* e = pak->hashTable[FS_HashName(name, pak->hashSize)]; e; e = e->next) {
    if (fsEntryNamesEqual(e->name, name)) {
      return e;
    }
  }
  return nullptr;
}

unzFile fsOpenZip(const char* osPath) {
  zipOpenRequest_t request{-1, 0};
  request.fd = fsOpenRegularDescriptor(osPath, &request.size);
  if (request.fd < 0) {
    return nullptr;
  }
  unzFile zip = unzOpen2_64(&request, &zipFileAccess);
  if (request.fd >= 0) {
    close(request.fd);  // the reader gave up before it took the descriptor
  }
  return zip;
}

pakArchive_t* FS_OpenPak(const char* osPath, const char* listedName) {
  unzFile zip = fsOpenZip(osPath);
  if (!zip) {
    return nullptr;
  }
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(zip, &global) != UNZ_OK) {
    unzClose(zip);
    return nullptr;
  }

  // First pass: what the directory really holds. A damaged directory ends the pass
  // early, and only what was read is indexed.
  char name[FS_ENTRY_NAME_SIZE];
  unz_file_info64 info{};
  int64_t readable = 0;
  int64_t indexable = 0;
  int64_t nameBytes = 0;
  if (global.number_entry > 0 && unzGoToFirstFile(zip) == UNZ_OK) {
    while (static_cast<uint64_t>(readable) < global.number_entry && readable < INT32_MAX) {
      if (!readEntryInfo(zip, name, &info)) {
        break;
      }
      ++readable;
      if (fitsIndex(info)) {
        ++indexable;
        nameBytes += static_cast<int64_t>(std::strlen(name)) + 1;
      }
      if (unzGoToNextFile(zip) != UNZ_OK) {
        break;
      }
    }
  }

  const int32_t hashSize = bucketCountFor(static_cast<int32_t>(indexable));
  const int64_t entryBytes = indexable * static_cast<int64_t>(sizeof(pakEntry_t)) + nameBytes;
  const int64_t wordBytes = (readable + 1) * 4;
  const int64_t recordBytes =
      static_cast<int64_t>(sizeof(pakArchive_t)) + hashSize * static_cast<int64_t>(sizeof(pakEntry_t*));
  if (!roomInZone(entryBytes + wordBytes + recordBytes)) {
    Com_PrintMessage("^3WARNING: %s lists too many files to index; skipped\n", osPath);
    unzClose(zip);
    return nullptr;
  }

  auto* entries = indexable > 0 ? static_cast<pakEntry_t*>(Z_AllocZeroed(static_cast<int32_t>(entryBytes))) : nullptr;
  auto* words = static_cast<unsigned char*>(Z_AllocZeroed(static_cast<int32_t>(wordBytes)));
  storeLittleWord(words, static_cast<uint32_t>(fsSearch().pureFeed));

  auto* pak = static_cast<pakArchive_t*>(Z_AllocZeroed(static_cast<int32_t>(recordBytes)));
  pak->hashTable = reinterpret_cast<pakEntry_t**>(pak + 1);
  pak->hashSize = hashSize;
  K_strncpyz(pak->fileName, osPath, sizeof(pak->fileName));
  K_strncpyz(pak->baseName, listedName, sizeof(pak->baseName));
  const size_t baseLength = std::strlen(pak->baseName);
  if (baseLength > 4 && K_CompareNoCase(pak->baseName + baseLength - 4, ".pk3") == 0) {
    pak->baseName[baseLength - 4] = '\0';
  }
  pak->zipHandle = zip;

  // Second pass: index the entries and gather the CRCs of those with contents.
  int32_t indexed = 0;
  int64_t crcCount = 0;
  char* nameArea = entries ? reinterpret_cast<char*>(entries + indexable) : nullptr;
  const char* nameEnd = nameArea ? nameArea + nameBytes : nullptr;
  if (readable > 0 && unzGoToFirstFile(zip) == UNZ_OK) {
    for (int64_t i = 0; i < readable; ++i) {
      if (!readEntryInfo(zip, name, &info)) {
        break;
      }
      if (info.uncompressed_size > 0) {
        storeLittleWord(words + 4 * (1 + crcCount), static_cast<uint32_t>(info.crc));
        ++crcCount;
      }
      if (fitsIndex(info) && indexed < indexable) {
        const size_t length = std::strlen(name);
        if (nameArea + length + 1 > nameEnd) {
          break;  // the archive changed between the passes
        }
        K_ToLower(name);
        std::memcpy(nameArea, name, length + 1);
        pakEntry_t& entry = entries[indexed++];
        entry.name = nameArea;
        nameArea += length + 1;
        entry.zipPosition = unzGetOffset64(zip);
        entry.length = static_cast<int32_t>(info.uncompressed_size);
        pakEntry_t*& head = pak->hashTable[FS_HashName(entry.name, hashSize)];
        entry.next = head;
        head = &entry;
      }
      if (unzGoToNextFile(zip) != UNZ_OK) {
        break;
      }
    }
  }
  pak->fileCount = indexed;
  pak->entries = entries;

  pak->checksum = foldedChecksum(words + 4, crcCount * 4);
  pak->pureChecksum = foldedChecksum(words, (crcCount + 1) * 4);
  Z_Free(words);
  return pak;
}

void fsFreePak(pakArchive_t* pak) {
  if (!pak) {
    return;
  }
  if (pak->zipHandle) {
    unzClose(pak->zipHandle);
  }
  if (pak->entries) {
    Z_Free(pak->entries);
  }
  Z_Free(pak);
}

int32_t FS_FileInsidePak(const char* name, int32_t* checksumOut) {
  fsRequireReady();
  if (!name) {
    Com_RaiseError(ERRKIND_FATAL, "FS_FOpenFileRead: NULL 'filename' parameter passed");
  }
  if (name[0] == '/' || name[0] == '\\') {
    ++name;
  }
  if (fsHasRelativePart(name)) {
    return -1;
  }
  for (const searchLocation_t* s = fsSearch().searchList; s; s = s->next) {
    const pakArchive_t* pak = s->pak;
    if (!pak || !pak->hashTable[FS_HashName(name, pak->hashSize)] || !fsChecksumOnPureList(pak->checksum)) {
      continue;
    }
    if (fsFindPakEntry(pak, name)) {
      if (checksumOut) {
        *checksumOut = pak->pureChecksum;
      }
      return 1;
    }
  }
  return -1;
}
