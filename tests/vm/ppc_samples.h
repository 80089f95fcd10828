// The PowerPC sample listings shared by the assembler's and the code generator's
// tests: reading a listing that binutils also assembles (one instruction per
// line), turning each line into a mnemonic index and operand values, and reading
// the golden words binutils made of it at build time.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/kbyteorder.h"
#include "vm/ppc_assembler.h"

namespace ppcsamples {

// The build writes these paths in (tests/vm/CMakeLists.txt); empty when the
// PowerPC binutils were not found at configure time.
#ifndef PPC_ASM_SAMPLES
#define PPC_ASM_SAMPLES ""
#define PPC_ASM_GOLDEN ""
#define PPC_ASM_SAMPLES64 ""
#define PPC_ASM_GOLDEN64 ""
#endif

struct sample_t {
  int32_t line;       // in the listing, from 1
  std::string text;   // as written
  int32_t mnemonic;   // index in the table, -1 when the name is unknown
  std::vector<int32_t> args;
  bool parsed;        // every operand was understood
};

struct listing_t {
  std::vector<sample_t> samples;
  int32_t stubBegin = -1;  // sample index of the first entry-stub line
  int32_t stubEnd = -1;    // one past its last
};

inline std::string trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  const size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

// One operand: a register (rN, fN, crN), a number, a relative target (.+N, .-N).
inline bool parseValue(const std::string& token, int32_t* value) {
  std::string t = trim(token);
  if (t.empty()) return false;
  size_t skip = 0;
  if (t[0] == '.') {
    if (t.size() < 3 || (t[1] != '+' && t[1] != '-')) return false;
    skip = 1;
  } else if (t.rfind("cr", 0) == 0) {
    skip = 2;
  } else if (t[0] == 'r' || t[0] == 'f') {
    skip = 1;
  }
  const std::string number = t.substr(skip);
  char* end = nullptr;
  const long long v = std::strtoll(number.c_str(), &end, 0);
  if (!end || *end != '\0' || number.empty()) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

inline int32_t mnemonicIndex(const std::string& name) {
  const auto table = PPC_MnemonicTable();
  for (size_t i = 0; i < table.size(); ++i) {
    if (name == table[i].name) return static_cast<int32_t>(i);
  }
  return -1;
}

inline listing_t readListing(const char* path) {
  listing_t listing;
  std::ifstream in(path);
  std::string line;
  int32_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::string text = trim(line);
    if (text.empty() || text[0] == '#') {
      if (text.find("begin entry-stub") != std::string::npos) {
        listing.stubBegin = static_cast<int32_t>(listing.samples.size());
      }
      if (text.find("end entry-stub") != std::string::npos) {
        listing.stubEnd = static_cast<int32_t>(listing.samples.size());
      }
      continue;
    }
    sample_t sample{number, text, -1, {}, true};
    const size_t space = text.find(' ');
    sample.mnemonic = mnemonicIndex(text.substr(0, space));
    if (space != std::string::npos) {
      std::stringstream operands(text.substr(space + 1));
      std::string operand;
      while (std::getline(operands, operand, ',')) {
        // "D(rA)" is two operands: the displacement, then the base.
        const size_t open = operand.find('(');
        int32_t value = 0;
        if (open != std::string::npos) {
          const size_t close = operand.find(')', open);
          sample.parsed = sample.parsed && close != std::string::npos &&
                          parseValue(operand.substr(0, open), &value);
          sample.args.push_back(value);
          sample.parsed = sample.parsed && parseValue(operand.substr(open + 1, close - open - 1), &value);
          sample.args.push_back(value);
        } else {
          sample.parsed = sample.parsed && parseValue(operand, &value);
          sample.args.push_back(value);
        }
      }
    }
    listing.samples.push_back(sample);
  }
  return listing;
}

// The big-endian words of a golden file.
inline std::vector<uint32_t> readGolden(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint32_t> words;
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    int32_t raw;
    std::memcpy(&raw, bytes.data() + i, 4);
    words.push_back(static_cast<uint32_t>(K_NoSwap32(raw)));
  }
  return words;
}

inline bool binutilsAvailable() { return PPC_ASM_GOLDEN[0] != '\0'; }

}  // namespace ppcsamples
