// kvmasm: our assembler for the bytecode instruction set. Source text in, module
// file (version 1 or 2 header) and symbol map out; switches that write malformed
// files on purpose, for the loader's tests. The language is in README.md.
// Calls only the C++ library and the instruction-set table (vm/module_format.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Switches applied on top of the source's directives (a zero or empty field
// leaves the source's choice).
struct kvmasmOptions_t {
  int32_t version = 0;     // 1 or 2: header version
  bool setMagic = false;   // write `magic` as the magic word
  int32_t magic = 0;
  // Header words to overwrite after layout, by field name (instructionTotal,
  // codeStart, codeLength, dataStart, dataSize, literalSize, bssSize, jumpTableSize).
  std::vector<std::pair<std::string, int32_t>> headerWords;
  int32_t trimCode = 0;  // bytes dropped from the end of the code segment (a truncated instruction)
  int32_t trimFile = 0;  // bytes cut from the end of the finished file
};

struct kvmasmResult_t {
  bool ok = false;
  std::string error;  // "line N: what", when not ok
  std::vector<uint8_t> module;
  std::string symbolMap;  // "type value name" lines, hexadecimal, code symbols ascending
  // Code labels give instruction numbers, data labels byte addresses in the image.
  std::map<std::string, int32_t> labels;
  // The header as written (after the switches).
  int32_t header[9] = {};
  int32_t headerWordCount = 0;
};

// Assembles source. Never throws for bad source: ok is false and error says why.
kvmasmResult_t KvmAsm_Assemble(std::string_view source, const kvmasmOptions_t& options = {});

// The header word index of a field name as kvmasmOptions_t::headerWords takes it, or -1.
int32_t KvmAsm_HeaderFieldIndex(std::string_view field);
