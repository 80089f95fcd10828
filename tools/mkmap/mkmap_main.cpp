// The mkmap command: a map description in, a world map file out.
//   mkmap [--fault NAME [--lump N] [--value N]] [--list-faults] input.txt output.bsp
// Calls the mkmap library and the standard library.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "mkmap/mkmap.h"
#include "tool_args.h"

namespace {

// Reads one optional fault setting and two paths from the command line, loads the description text
// and has Mkmap_FromText build the whole map in memory. The output is opened only after that
// succeeds, so a description with errors leaves an existing output file as it was. Exit status 2
// means a bad command line, 1 a failure to read, build or write, and 0 success or a printed fault
// list.
int usage() {
  std::fprintf(stderr,
               "usage: mkmap [--fault NAME [--lump N] [--value N]] input.txt output.bsp\n"
               "       mkmap --list-faults\n"
               "input \"-\" reads standard input.\n");
  return 2;
}

bool readNumber(const char* text, int32_t* out) {
  char* end = nullptr;
  // Base 0 takes hex and octal too: "0x10" gives 16 and "010" gives 8.
  const long v = std::strtol(text, &end, 0);
  *out = static_cast<int32_t>(v);
  return end && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  mkmapFault_t fault{MKMAP_FAULT_NONE, 0, 0};
  const char* paths[2] = {nullptr, nullptr};
  int32_t pathCount = 0;
  for (int i = 1; i < argc; i++) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--list-faults") == 0) {
      for (int32_t k = 0; k < MKMAP_FAULT_COUNT; k++) {
        std::printf("%s\n", Mkmap_FaultName(static_cast<mkmapFaultKind_t>(k)));
      }
      return 0;
    }
    if ((std::strcmp(arg, "--fault") == 0 || std::strcmp(arg, "--lump") == 0 || std::strcmp(arg, "--value") == 0)) {
      if (i + 1 >= argc) {
        return usage();
      }
      const char* value = argv[++i];
      // The third character tells the options apart: f for --fault, l for --lump, otherwise
      // --value.
      if (arg[2] == 'f') {
        fault.kind = Mkmap_FaultByName(value);
        // MKMAP_FAULT_COUNT doubles as the answer for an unknown name.
        if (fault.kind == MKMAP_FAULT_COUNT) {
          std::fprintf(stderr, "mkmap: unknown fault \"%s\" (see --list-faults)\n", value);
          return 2;
        }
      } else if (!readNumber(value, arg[2] == 'l' ? &fault.lump : &fault.value)) {
        return usage();
      }
      continue;
    }
    if (pathCount == 2) {
      return usage();
    }
    paths[pathCount++] = arg;
  }
  if (pathCount != 2) {
    return usage();
  }
  std::string text;
  if (!ToolArgs_ReadInput("mkmap", paths[0], &text)) {
    return 1;
  }
  std::vector<uint8_t> file;
  std::string error;
  if (!Mkmap_FromText(text, fault, &file, &error)) {
    std::fprintf(stderr, "mkmap: %s: %s\n", paths[0], error.c_str());
    return 1;
  }
  std::ofstream out(paths[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  // A stream that did not open fails the write as well, so one test covers both.
  if (!out) {
    std::fprintf(stderr, "mkmap: cannot write %s\n", paths[1]);
    return 1;
  }
  return 0;
}
