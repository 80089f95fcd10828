// limitseeds: writes the fuzz seeds whose point is their size, each just past (or
// exactly at) a limit of the engine: the command buffer, fragment reassembly, big
// info strings, long branches of the code generator, the clip map's model count and
// tree depth; and the binary record seeds of the targets whose inputs are records
// (SOCKS 5 replies, module cvar calls, journals, pipe reads). Run as
//   limitseeds <fuzz/corpus directory>
// May call: the kvmasm and mkmap libraries and the C++ library.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kvmasm/kvmasm.h"
#include "mkmap/mkmap.h"

namespace {

using bytes_t = std::vector<uint8_t>;

// The engine's limits these seeds aim at (the fuzz targets check them by name).
constexpr size_t COMMAND_BUFFER_BYTES = 131072;
constexpr size_t COMMAND_LINE_BYTES = 1024;
constexpr int32_t MESSAGE_BYTES = 16384;
constexpr int32_t FRAGMENT_BYTES = 1300;
constexpr uint32_t FRAGMENT_FLAG = 0x80000000u;
constexpr size_t BIG_INFO_BYTES = 8192;
constexpr int32_t MAX_SUBMODELS = 256;
constexpr int32_t MAX_TREE_DEPTH = 4096;
constexpr int32_t PIPE_BUFFER_BYTES = 1024;
constexpr int32_t JOURNAL_DATA_LIMIT = 4096;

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

// A small map (one clip brush) written with a fault: models added up to a count, or
// the node tree made a chain of a depth.
bytes_t faultyMap(mkmapFaultKind_t kind, int32_t value) {
  const std::string text = "shader clip flags nodraw\nbrush 0 0 0 64 64 64 shader clip\n";
  std::vector<uint8_t> file;
  std::string error;
  if (!Mkmap_FromText(text, {kind, 0, value}, &file, &error)) {
    std::fprintf(stderr, "limitseeds: mkmap: %s\n", error.c_str());
    return {};
  }
  return file;
}

// The socks target's input: setup flags, then the proxy's replies as chunks
// ([length][bytes]; 255 would block), then datagrams [length][from relay][bytes].
bytes_t socksSession(uint8_t flags, bool withAuthentication) {
  bytes_t out = {flags};
  auto chunk = [&](const bytes_t& bytes) {
    out.push_back(static_cast<uint8_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
  };
  chunk({5, static_cast<uint8_t>(withAuthentication ? 2 : 0)});
  if (withAuthentication) {
    out.push_back(255);
    chunk({1, 0});
  }
  // The associate reply in two pieces: relay 127.0.0.1:1080.
  chunk({5, 0, 0, 1});
  chunk({127, 0, 0, 1, 4, 56});
  chunk({1, 0, 0, 0, 1, 10, 0, 0, 9, 0x75, 0x2f, 'h', 'i'});  // through the relay
  chunk({1, 0, 0, 0, 3, 0, 0});                             // a header the relay never sends
  chunk({0, 'd', 'i', 'r', 'e', 'c', 't'});                  // not from the relay
  return out;
}

// The client_messages target's plain-body mode (0x20) with the level's server id (0x10)
// on an active slot (2): the acknowledges, then one voice block of the given op whose
// length field says declared and which carries sent bytes, then the end op.
constexpr int32_t VOICE_PAYLOAD_LIMIT = 4000;
bytes_t voiceBlock(uint8_t op, uint32_t declared, int32_t sent) {
  bytes_t out = {0x32};
  put32(&out, 0);   // replaced by the server id
  put32(&out, 39);  // a message the server sent
  put32(&out, 0);   // every reliable command acknowledged
  out.push_back(op);
  out.push_back(1);  // generation
  put32(&out, 100);  // sequence
  out.push_back(3);  // frames
  for (int32_t i = 0; i < 8; ++i) {
    out.push_back(0xFF);  // every slot a recipient
  }
  out.push_back(1);  // spatial
  put16(&out, declared);
  for (int32_t i = 0; i < sent; ++i) {
    out.push_back(static_cast<uint8_t>(i * 7));
  }
  out.push_back(5);  // end of message
  return out;
}

// The module_cvars target's operations ([operation | record << 4] and its fields).
bytes_t moduleCvarCalls() {
  bytes_t out;
  auto text = [&](const std::string& t) {
    out.push_back(static_cast<uint8_t>(t.size()));
    out.insert(out.end(), t.begin(), t.end());
  };
  auto registration = [&](uint8_t record, uint32_t flags, const std::string& name, const std::string& value) {
    out.push_back(static_cast<uint8_t>(record << 4));
    put32(&out, flags);
    text(name);
    text(value);
  };
  registration(0, 0x1, "g_speed", "320");
  registration(1, 0x40 | 0x1, "fuzz_rom", "changed");  // ROM with ARCHIVE
  registration(2, 0, "fuzz_secret", "guess");
  registration(3, 0, "fuzz_long", "short");
  out.push_back(5);  // the engine sets g_speed
  text("g_speed");
  text("400");
  for (uint8_t record = 0; record < 4; ++record) {
    out.push_back(static_cast<uint8_t>(2 | record << 4));
    out.push_back(0);
  }
  out.push_back(2);  // a record whose handle the module overwrote
  out.push_back(1);
  put32(&out, 5000);
  put32(&out, 0);
  out.push_back(3);
  text("fuzz_secret");
  text("set");
  out.push_back(4);
  text("g_speed");
  put32(&out, 0x7F800000u);  // infinity
  return out;
}

// A journal ([time][kind][value][value2][data length][0] and data per record): keys,
// characters, mouse motion merged in the ring, a console line, the end of a frame,
// then the longest data a record may carry.
bytes_t journalEvents() {
  bytes_t out;
  auto record = [&](int32_t time, int32_t kind, int32_t value, int32_t value2, const std::string& data) {
    for (const int32_t field : {time, kind, value, value2, static_cast<int32_t>(data.size()), 0}) {
      put32(&out, static_cast<uint32_t>(field));
    }
    out.insert(out.end(), data.begin(), data.end());
  };
  record(100, 1, 13, 1, "");
  record(101, 2, 'a', 0, "");
  record(102, 3, 5, -5, "");
  record(103, 3, 7, 7, "");
  record(104, 4, 1, -32768, "");
  record(105, 5, 0, 0, std::string("set fuzz_j 1; echo replayed", 28));
  record(106, 0, 0, 0, "");
  record(107, 5, 0, 0, "echo " + std::string(JOURNAL_DATA_LIMIT - 6, 'j'));
  record(108, 0, 0, 0, "");
  return out;
}

// The pipe target's reads ([size][bytes], size 0 ends a frame): lines split across
// reads and frames, a 0 byte, then more than the pipe's buffer without a line end.
bytes_t pipeReads() {
  bytes_t out;
  auto read = [&](const std::string& bytes) {
    out.push_back(static_cast<uint8_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
  };
  read("echo one");
  read(std::string(" line\0set fuzz_p", 16));
  out.push_back(0);
  read(" 2\r\nunset fuzz_p\n");
  out.push_back(0);
  for (int32_t sent = 0; sent <= PIPE_BUFFER_BYTES; sent += 200) {
    read("echo " + std::string(195, 'p'));
  }
  read("\n");
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: limitseeds <fuzz/corpus directory>\n");
    return 2;
  }
  const std::filesystem::path corpus = argv[1];
  const bytes_t module = longBranchModule();
  const bytes_t modelsAtCap = faultyMap(MKMAP_FAULT_TOO_MANY_MODELS, MAX_SUBMODELS);
  const bytes_t modelsPastCap = faultyMap(MKMAP_FAULT_TOO_MANY_MODELS, MAX_SUBMODELS + 1);
  const bytes_t treeAtCap = faultyMap(MKMAP_FAULT_DEEP_TREE, MAX_TREE_DEPTH);
  const bytes_t treePastCap = faultyMap(MKMAP_FAULT_DEEP_TREE, MAX_TREE_DEPTH + 1);
  const bool maps = !modelsAtCap.empty() && !modelsPastCap.empty() && !treeAtCap.empty() && !treePastCap.empty();
  const bool written = !module.empty() && maps && writeFile(corpus / "cbuf" / "limit_overflow", commandOverflow()) &&
                       writeFile(corpus / "clip_map_load" / "limit_models_at_cap.bsp", modelsAtCap) &&
                       writeFile(corpus / "clip_map_load" / "limit_models_past_cap.bsp", modelsPastCap) &&
                       writeFile(corpus / "clip_map_load" / "limit_tree_at_depth.bsp", treeAtCap) &&
                       writeFile(corpus / "clip_map_load" / "limit_tree_past_depth.bsp", treePastCap) &&
                       writeFile(corpus / "socks" / "plain", socksSession(0x02, false)) &&
                       writeFile(corpus / "socks" / "authenticated", socksSession(0x01 | 0x20, true)) &&
                       writeFile(corpus / "module_cvars" / "calls", moduleCvarCalls()) &&
                       writeFile(corpus / "journal" / "events", journalEvents()) &&
                       writeFile(corpus / "command_pipe" / "reads", pipeReads()) &&
                       writeFile(corpus / "netchan" / "limit_reassembly", fragmentsAtTheLimit()) &&
                       writeFile(corpus / "info" / "limit_big_pairs", bigInfoPairs()) &&
                       writeFile(corpus / "ppc_compile" / "limit_long_branches.kvm", module) &&
                       writeFile(corpus / "random_modules" / "limit_long_skip", longSkipChoices()) &&
                       writeFile(corpus / "client_messages" / "limit_voice_at_limit",
                                 voiceBlock(7, VOICE_PAYLOAD_LIMIT, VOICE_PAYLOAD_LIMIT)) &&
                       writeFile(corpus / "client_messages" / "limit_voice_past_limit",
                                 voiceBlock(7, 0x7FFF, VOICE_PAYLOAD_LIMIT + 1200)) &&
                       writeFile(corpus / "client_messages" / "limit_old_voice_past_limit",
                                 voiceBlock(6, VOICE_PAYLOAD_LIMIT + 1, VOICE_PAYLOAD_LIMIT + 1200));
  return written ? 0 : 1;
}
