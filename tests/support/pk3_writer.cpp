// Pk3 archives for tests through minizip's zip writer; the damage helpers read the
// zip structures byte by byte (little-endian on every host).
#include "support/pk3_writer.h"

#include <minizip/zip.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace corvane_test {

namespace {

constexpr uint32_t END_OF_DIRECTORY_SIGNATURE = 0x06054b50u;
constexpr uint32_t CENTRAL_HEADER_SIGNATURE = 0x02014b50u;
// Sizes of the fixed parts only; names, extra fields and comments follow them.
constexpr size_t END_OF_DIRECTORY_SIZE = 22;
constexpr size_t CENTRAL_HEADER_SIZE = 46;

// Starts at the highest byte and shifts down to the lowest, so bytes 50 4b 05 06 give 0x06054b50.
// The unsigned cast prevents sign extension, and at() throws when the field runs past the end.
uint32_t readLittle(const std::string& bytes, size_t at, int width) {
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes.at(at + static_cast<size_t>(i)));
  }
  return value;
}

void require(bool ok, const char* what) {
  if (!ok) {
    throw std::runtime_error(what);
  }
}

void writeWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  require(static_cast<bool>(out), "cannot write the file");
}

}  // namespace

Pk3Writer::Pk3Writer(const std::string& path) : zip_(zipOpen64(path.c_str(), APPEND_STATUS_CREATE)) {
  require(zip_ != nullptr, "zipOpen64 failed");
}

Pk3Writer::~Pk3Writer() {
  // The result is dropped because a destructor must not throw; call close() first to learn of a
  // failure.
  if (zip_) {
    zipClose(static_cast<zipFile>(zip_), nullptr);
  }
}

Pk3Writer& Pk3Writer::add(const std::string& name, const std::string& data, Pk3Method method) {
  zip_fileinfo info{};
  const bool deflate = method == Pk3Method::deflated;
  require(zipOpenNewFileInZip64(static_cast<zipFile>(zip_), name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                deflate ? Z_DEFLATED : 0, deflate ? Z_DEFAULT_COMPRESSION : 0, 0) == ZIP_OK,
          "zipOpenNewFileInZip64 failed");
  // An empty entry needs no write: opening and closing it is enough.
  if (!data.empty()) {
    require(zipWriteInFileInZip(static_cast<zipFile>(zip_), data.data(), static_cast<unsigned>(data.size())) == ZIP_OK,
            "zipWriteInFileInZip failed");
  }
  require(zipCloseFileInZip(static_cast<zipFile>(zip_)) == ZIP_OK, "zipCloseFileInZip failed");
  return *this;
}

Pk3Writer& Pk3Writer::addRaw(const std::string& name, const std::string& rawBytes, uint64_t uncompressedSize,
                             uint32_t crc) {
  zip_fileinfo info{};
  // 0xffffffff in a 32-bit size field is the zip64 marker, so sizes from that value up need the
  // zip64 form; 0xfffffffe still fits without it.
  const int zip64 = uncompressedSize >= 0xffffffffu ? 1 : 0;
  // The 1 before zip64 selects raw mode: minizip passes the bytes through and takes the size and
  // CRC from the closing call instead of computing them.
  require(zipOpenNewFileInZip2_64(static_cast<zipFile>(zip_), name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, 0,
                                  0, 1, zip64) == ZIP_OK,
          "zipOpenNewFileInZip2_64 failed");
  if (!rawBytes.empty()) {
    require(zipWriteInFileInZip(static_cast<zipFile>(zip_), rawBytes.data(), static_cast<unsigned>(rawBytes.size())) ==
                ZIP_OK,
            "zipWriteInFileInZip failed");
  }
  require(zipCloseFileInZipRaw64(static_cast<zipFile>(zip_), uncompressedSize, crc) == ZIP_OK,
          "zipCloseFileInZipRaw64 failed");
  return *this;
}

void Pk3Writer::close() {
  if (zip_) {
    const int result = zipClose(static_cast<zipFile>(zip_), nullptr);
    // Cleared before the check, so that when require throws, the destructor does not close the
    // same handle again. It also makes a second close() do nothing.
    zip_ = nullptr;
    require(result == ZIP_OK, "zipClose failed");
  }
}

void writePk3(const std::string& path, const std::vector<Pk3Entry>& entries) {
  Pk3Writer writer(path);
  for (const Pk3Entry& entry : entries) {
    writer.add(entry.name, entry.data, entry.method);
  }
  // Closed explicitly so that a failure throws here; the destructor would hide it.
  writer.close();
}

uint32_t pk3Crc32(const std::string& data) {
  return static_cast<uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  require(static_cast<bool>(in), "cannot read the file");
  // Stream buffer iterators read raw characters, so whitespace bytes are kept.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void corruptCentralEntry(const std::string& path, int index) {
  std::string bytes = readWholeFile(path);
  require(bytes.size() >= END_OF_DIRECTORY_SIZE, "not a zip archive");
  // Starts at the last place the record fits and steps back, since an archive comment may follow
  // it. The check on end comes before the decrement, which would otherwise wrap at 0.
  size_t end = bytes.size() - END_OF_DIRECTORY_SIZE;
  while (readLittle(bytes, end, 4) != END_OF_DIRECTORY_SIGNATURE) {
    require(end > 0, "no end of central directory");
    --end;
  }
  // Offset 16 of the end record holds the file offset where the central directory starts.
  size_t at = readLittle(bytes, end + 16, 4);
  for (int i = 0; i < index; ++i) {
    require(readLittle(bytes, at, 4) == CENTRAL_HEADER_SIGNATURE, "central directory already broken");
    // The fields at 28, 30 and 32 are the lengths of the name, extra field and comment. An entry
    // with an 8-byte name and neither of the others takes 46 + 8 = 54 bytes.
    at += CENTRAL_HEADER_SIZE + readLittle(bytes, at + 28, 2) + readLittle(bytes, at + 30, 2) +
          readLittle(bytes, at + 32, 2);
  }
  // An index equal to the number of entries lands past the last header, where the signature
  // differs, so this throws before anything is overwritten.
  require(readLittle(bytes, at, 4) == CENTRAL_HEADER_SIGNATURE, "no such central directory entry");
  // Replaces bytes in place, so the file keeps its length and every stored offset still holds.
  for (size_t i = 0; i < 4; ++i) {
    bytes[at + i] = 'X';
  }
  writeWholeFile(path, bytes);
}

// A size above the current length would extend the file with zeros instead of cutting it.
void truncateFile(const std::string& path, uint64_t size) { std::filesystem::resize_file(path, size); }

}  // namespace corvane_test
