// Model suites: files written by tools/mkmodel into a scratch game directory and read
// through the renderer's host table, with small helpers to damage them.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "core/kbyteorder.h"
#include "mkmodel/mkmodel.h"
#include "shader_fixture.h"

namespace rendertest {

inline std::string asText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A little-endian word of a file.
inline int32_t wordAt(const std::vector<uint8_t>& bytes, size_t at) {
  int32_t v;
  std::memcpy(&v, &bytes[at], 4);
  return K_ByteSwap32(v);
}
inline void setWord(std::vector<uint8_t>& bytes, size_t at, int32_t value) { K_CopyByteSwapped32(&bytes[at], &value); }

class ModelTest : public ShaderTest {
 protected:
  void put(const std::string& name, const std::vector<uint8_t>& bytes) { files.write(name, asText(bytes)); }

  // Registers under the files written so far (a fresh model table); what it printed.
  std::string registerAfterRestart(const char* name, refHandle_t* handle) {
    restart();
    Cvar_AssignString("developer", "1");
    const std::string printed = PrintedBy([&] { *handle = api->RE_RegisterModel(name); });
    Cvar_AssignString("developer", "0");
    return printed;
  }
};

}  // namespace rendertest
