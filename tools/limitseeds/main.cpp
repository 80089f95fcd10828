// limitseeds: writes the fuzz seeds whose only point is their size, each just past
// (or exactly at) a limit of the engine: the command buffer, fragment reassembly,
// big info strings, long branches of the code generator. Run as
//   limitseeds <fuzz/corpus directory>
// May call: the kvmasm library and the C++ library.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kvmasm/kvmasm.h"

namespace {

using bytes_t = std::vector<uint8_t>;

// The engine's limits these seeds aim at (the fuzz targets check them by name).
constexpr size_t COMMAND_BUFFER_BYTES = 131072;
constexpr size_t COMMAND_LINE_BYTES = 1024;
constexpr int32_t MESSAGE_BYTES = 16384;
constexpr int32_t FRAGMENT_BYTES = 1300;
constexpr uint32_t FRAGMENT_FLAG = 0x80000000u;
constexpr size_t BIG_INFO_BYTES = 8192;

bool writeFile(const std::filesystem::path& path, const bytes_t& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "limitseeds: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

bytes_t textBytes(const std::string& text) { return bytes_t(text.begin(), text.end()); }

void put16(bytes_t* out, uint32_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}
void put32(bytes_t* out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// Command text past the buffer's size, with one line past a line's limit first. The
// other lines are long, so that a run of the seed executes few of them.
bytes_t commandOverflow() {
  std::string text = "rec " + std::string(COMMAND_LINE_BYTES + 16, 'x') + "\n";
  while (text.size() <= COMMAND_BUFFER_BYTES + 64) {
    text += "rec \"quoted ; text\" " + std::string(COMMAND_LINE_BYTES - 40, 'y') + "\n";
  }
  return textBytes(text);
}

// The netchan target's input (side byte, challenge, length-prefixed datagrams) for a
// client channel of the older protocol: a message of exactly the reassembly limit in
// fragments, then one a fragment longer than the limit.
bytes_t fragmentsAtTheLimit() {
  bytes_t out = {2, 0, 0, 0, 0};
  auto message = [&](uint32_t sequence, int32_t length) {
    for (int32_t start = 0;; start += FRAGMENT_BYTES) {
      const int32_t piece = length - start < FRAGMENT_BYTES ? length - start : FRAGMENT_BYTES;
      put16(&out, static_cast<uint32_t>(8 + piece));
      put32(&out, sequence | FRAGMENT_FLAG);
      put16(&out, static_cast<uint32_t>(start));
      put16(&out, static_cast<uint32_t>(piece));
      for (int32_t i = 0; i < piece; ++i) {
        out.push_back(static_cast<uint8_t>(start + i));
      }
      if (piece < FRAGMENT_BYTES) {
        return;
      }
    }
  };
  message(1, MESSAGE_BYTES);
  message(2, (MESSAGE_BYTES / FRAGMENT_BYTES + 1) * FRAGMENT_BYTES + 1);
  return out;
}

// The info target's records ([operation][key length][value length][key][value]):
// long pairs set into the big string until it is full, then removed again.
bytes_t bigInfoPairs() {
  bytes_t out;
  size_t total = 0;
  for (int32_t k = 0; total < BIG_INFO_BYTES + 1024; ++k) {
    const std::string key = "key" + std::to_string(k);
    out.push_back(1);
    out.push_back(static_cast<uint8_t>(key.size()));
    out.push_back(250);
    out.insert(out.end(), key.begin(), key.end());
    out.insert(out.end(), 250, static_cast<uint8_t>('a' + k % 26));
    total += key.size() + 252;
  }
  for (const char* key : {"key0", "key7", "key30"}) {
    out.push_back(3);
    out.push_back(static_cast<uint8_t>(std::string(key).size()));
    out.push_back(0);
    out.insert(out.end(), key, key + std::string(key).size());
  }
  return out;
}

// A module whose conditional branches jump over more code than a one-word PowerPC
// branch reaches (32 KB), forward and back.
bytes_t longBranchModule() {
  std::string source = ".stack 4096\nproc main 16\nparam 1\nread32\nconst 0\nbr_eq far\nback:\n";
  for (int32_t i = 0; i < 3000; ++i) {
    source += "frame_addr 8\nframe_addr 8\nread32\nconst " + std::to_string(i) + "\nxor\nwrite32\n";
  }
  source += "param 1\nread32\nconst 1\nbr_eq back\nconst 1\nret\nfar:\nconst 2\nret\nendproc\n";
  const kvmasmResult_t assembled = KvmAsm_Assemble(source);
  if (!assembled.ok) {
    std::fprintf(stderr, "limitseeds: %s\n", assembled.error.c_str());
    return {};
  }
  return assembled.module;
}

// The random-module target's choices for one function of one long skip over about
// 2,200 statements (the generator's pick order: functions, statements, kind, the two
// compared values, the branch, the repeat count, the repeated constant).
bytes_t longSkipChoices() { return {0, 0, 3, 0, 1, 1, 0, 1, 2, 0, 0x03, 0xE7, 1, 2}; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: limitseeds <fuzz/corpus directory>\n");
    return 2;
  }
  const std::filesystem::path corpus = argv[1];
  const bytes_t module = longBranchModule();
  const bool written = !module.empty() && writeFile(corpus / "cbuf" / "limit_overflow", commandOverflow()) &&
                       writeFile(corpus / "netchan" / "limit_reassembly", fragmentsAtTheLimit()) &&
                       writeFile(corpus / "info" / "limit_big_pairs", bigInfoPairs()) &&
                       writeFile(corpus / "vmcompile" / "limit_long_branches.kvm", module) &&
                       writeFile(corpus / "vmrandom" / "limit_long_skip", longSkipChoices());
  return written ? 0 : 1;
}
