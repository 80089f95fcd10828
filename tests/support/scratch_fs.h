// A file system over a scratch base path and home path, for tests outside the file
// system's own that read or write through it (modules, maps, digests): files and pk3
// archives are written under <base>/basek3 before start(), and the destructor tears
// the file system down again. Needs the zones, the cvars and the command table.
#pragma once

#include <string>
#include <vector>

#include "support/pk3_writer.h"
#include "support/test_support.h"

namespace corvane_test {

class ScratchFileSystem {
 public:
  ScratchFileSystem();
  ~ScratchFileSystem();
  ScratchFileSystem(const ScratchFileSystem&) = delete;
  ScratchFileSystem& operator=(const ScratchFileSystem&) = delete;

  // <base>/basek3/relative.
  void write(const std::string& relative, const std::string& contents);
  // <base>/relative, outside every game directory.
  void writeAtBase(const std::string& relative, const std::string& contents);
  // The archive <base>/basek3/name.
  void pk3(const std::string& name, const std::vector<Pk3Entry>& entries);
  std::string gamePath(const std::string& relative) const { return base_ + "/basek3/" + relative; }
  const std::string& basePath() const { return base_; }
  std::string homePath() const { return scratch_.path() + "/home"; }

  // Sets fs_basepath and fs_homepath (and the base game's cvars when missing) and
  // builds the search list of "basek3"; what it prints is swallowed.
  void start();

 private:
  ScratchDir scratch_;
  std::string base_;
};

}  // namespace corvane_test
