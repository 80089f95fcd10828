// The file-system fixture for the listing, command, pure-list and download tests: the
// search-list fixture, plus the pure and referenced lists emptied after each test and
// a reader of packed name lists.
#pragma once

#include <string>
#include <vector>

#include "files/listings.h"
#include "files_fixture.h"

namespace fs_test {

class FsListsTest : public FsTest {
 protected:
  void TearDown() override {
    fsResetPakListsForTests();
    FsTest::TearDown();
  }

  // A name list as strings (null: empty), freed afterwards.
  static std::vector<std::string> taken(char** list, int32_t count) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < count; ++i) {
      out.emplace_back(list[i]);
    }
    if (list) {
      EXPECT_EQ(list[count], nullptr) << "a name list ends with a null pointer";
    }
    FS_FreeNameList(list);
    return out;
  }

  static std::vector<std::string> listed(const char* directory, const char* extension,
                                         int32_t allowPlainDirectories = 0) {
    int32_t count = -1;
    char** list = FS_ListMatchingFiles(directory, extension, &count, allowPlainDirectories);
    return taken(list, count);
  }

  // The 0-terminated texts of a packed list, count of them.
  static std::vector<std::string> unpacked(const char* buffer, int32_t count) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < count; ++i) {
      out.emplace_back(buffer);
      buffer += out.back().size() + 1;
    }
    return out;
  }

  // The checksum of the first pak whose file name ends with suffix.
  static int32_t checksumOf(const std::string& suffix) {
    const pakArchive_t* pak = pakNamed(suffix);
    EXPECT_NE(pak, nullptr) << suffix;
    return pak ? pak->checksum : 0;
  }
};

class FsListsTestDeathTest : public FsListsTest {};

}  // namespace fs_test
