// Helpers every test program may use: scratch directories and small file writers.
#pragma once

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

}  // namespace corvane_test
