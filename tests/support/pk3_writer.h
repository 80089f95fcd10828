// Writes real pk3 archives with minizip's zip interface for the file system's tests,
// benchmarks and fuzz seeds: stored and deflated entries, raw entries whose headers
// claim any size and CRC, and damaged copies (a broken central directory, a cut file).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvane_test {

enum class Pk3Method { stored, deflated };

struct Pk3Entry {
  std::string name;
  std::string data;
  Pk3Method method = Pk3Method::deflated;
};

// One archive being written; entries appear in the order they are added. Every
// failure of the zip library throws std::runtime_error.
class Pk3Writer {
 public:
  explicit Pk3Writer(const std::string& path);
  ~Pk3Writer();
  Pk3Writer(const Pk3Writer&) = delete;
  Pk3Writer& operator=(const Pk3Writer&) = delete;

  Pk3Writer& add(const std::string& name, const std::string& data, Pk3Method method = Pk3Method::deflated);
  // Writes rawBytes as the entry's stored data while its headers claim
  // uncompressedSize and crc (for entries too large to write for real).
  Pk3Writer& addRaw(const std::string& name, const std::string& rawBytes, uint64_t uncompressedSize, uint32_t crc);
  // Writes the central directory; the destructor does it when not called.
  void close();

 private:
  void* zip_;
};

// The archive at path with the given entries.
void writePk3(const std::string& path, const std::vector<Pk3Entry>& entries);

// The zip CRC-32 of data.
uint32_t pk3Crc32(const std::string& data);

// Overwrites the signature of the central directory header of entry `index` (0-based,
// archive order), so a reader's walk of the directory stops before that entry.
void corruptCentralEntry(const std::string& path, int index);
// Cuts the file to its first `size` bytes.
void truncateFile(const std::string& path, uint64_t size);
// The whole file as bytes.
std::string readWholeFile(const std::string& path);

}  // namespace corvane_test
