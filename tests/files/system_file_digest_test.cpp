// The file fingerprint: MD5 over a prefix and a file's first bytes, read through the
// file system's search for system files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

#include "core/cvar.h"
#include "core/digest.h"
#include "core/zone.h"
#include "files/files.h"
#include "support/scratch_fs.h"

namespace {

std::string md5Hex(const void* bytes, size_t length) {
  md5Context_t context;
  Md5_Init(&context);
  Md5_Update(&context, bytes, length);
  uint8_t digest[16];
  Md5_Final(&context, digest);
  char text[33];
  for (int i = 0; i < 16; i++) {
    std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
  }
  return text;
}

TEST(DigestFileMd5, DigestsTheFileItsFirstBytesAndAPrefix) {
  Z_InitSmallZone();
  Z_InitMainZone();
  if (Cvar_ReadFlags("sv_cheats") & CVAR_NONEXISTENT) {
    Cvar_Startup();
  }
  corvane_test::ScratchFileSystem files;
  files.writeAtBase("abc.txt", "abc");
  files.writeAtBase("empty.txt", "");
  // Longer than one 2048-byte chunk, and not a whole number of them.
  const std::string big(5000, 'x');
  files.writeAtBase("big.txt", big);
  files.start();

  struct digestCase_t {
    const char* name;
    int32_t length;
    const char* prefix;
    int32_t prefixLength;
    std::string expected;
  };
  // md5Hex writes lower case; the fingerprint is upper case.
  const auto upper = [](std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
  };
  const std::string bigDigest = upper(md5Hex(big.data(), big.size()));
  const digestCase_t cases[] = {
      {"abc.txt", 0, nullptr, 0, "900150983CD24FB0D6963F7D28E17F72"},
      {"abc.txt", 2, nullptr, 0, "187EF4436122D1CC2F40DC2B92F0EBA0"},  // "ab"
      {"abc.txt", 9, nullptr, 0, "900150983CD24FB0D6963F7D28E17F72"},  // longer than the file
      {"abc.txt", 0, "12", 2, "42C56C61EE49C16375960C809C6A3EB0"},     // "12abc"
      {"abc.txt", 0, "12", 0, "900150983CD24FB0D6963F7D28E17F72"},     // prefix length 0
      {"abc.txt", 0, "", 3, "900150983CD24FB0D6963F7D28E17F72"},       // empty prefix
      {"big.txt", 0, nullptr, 0, bigDigest},
      {"big.txt", 3000, nullptr, 0, upper(md5Hex(big.data(), 3000))},
      {"empty.txt", 0, nullptr, 0, ""},
      {"missing.txt", 0, nullptr, 0, ""},
  };
  for (const digestCase_t& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.length));
    EXPECT_EQ(Com_DigestFileMd5(c.name, c.length, c.prefix, c.prefixLength), c.expected);
  }
}

}  // namespace
