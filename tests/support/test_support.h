// Helpers every test program may use: scratch directories, small file writers and a
// free UDP port on 127.0.0.1.
#pragma once

#include <cstdint>
#include <string>

namespace corvane_test {

// A fresh directory under the system's temporary folder, removed with its
// contents when the object goes away.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes `contents` to path()/relative, creating the folders on the way.
  std::string write(const std::string& relative, const std::string& contents) const;

 private:
  std::string path_;
};

// A UDP port on 127.0.0.1 that nobody held a moment ago: bound once by a socket of
// the test's own, then released (tests beside this one may bind others).
uint16_t FreeUdpPort();

}  // namespace corvane_test
