// The mknav command: a map description in mkmap's text format in, the
// navigation file for the map mkmap writes from the same text out.
//   mknav [--version 4|5] [--fault NAME [--value N]] [--list-faults] input.txt output.aas
// Calls the mknav library and the standard library.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "mknav/mknav.h"
#include "tool_args.h"

namespace {

// Hands back 2 so that main can return it directly. Status 2 stands for a bad command line, 1 for
// input that cannot be read or built or output that cannot be written.
int usage() {
  std::fprintf(stderr,
               "usage: mknav [--version 4|5] [--fault NAME [--value N]] input.txt output.aas\n"
               "       mknav --list-faults\n"
               "input \"-\" reads standard input.\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  mknavFault_t fault{MKNAV_FAULT_NONE, 0};
  int64_t version = NAV_VERSION;
  const char* paths[2] = {nullptr, nullptr};
  int32_t pathCount = 0;
  for (int i = 1; i < argc; i++) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--list-faults") == 0) {
      for (int32_t k = 0; k < MKNAV_FAULT_COUNT; k++) {
        std::printf("%s\n", Mknav_FaultName(static_cast<mknavFaultKind_t>(k)));
      }
      return 0;
    }
    if (std::strcmp(arg, "--fault") == 0 || std::strcmp(arg, "--value") == 0 || std::strcmp(arg, "--version") == 0) {
      if (i + 1 >= argc) {
        return usage();
      }
      // Takes the option's value and steps past it, so the value is never read as a path, even
      // when it begins with a dash as in --value -1.
      const char* value = argv[++i];
      int64_t number = 0;
      if (std::strcmp(arg, "--fault") == 0) {
        fault.kind = Mknav_FaultByName(value);
        // The count doubles as the "no such name" answer of Mknav_FaultByName.
        if (fault.kind == MKNAV_FAULT_COUNT) {
          std::fprintf(stderr, "mknav: unknown fault \"%s\" (see --list-faults)\n", value);
          return 2;
        }
      } else if (std::strcmp(arg, "--version") == 0) {
        if (!ToolArgs_ParseNumber("mknav", value, NAV_VERSION_OLD, NAV_VERSION, &version)) {
          return 2;
        }
      } else {
        if (!ToolArgs_ParseNumber("mknav", value, INT32_MIN, INT32_MAX, &number)) {
          return 2;
        }
        fault.value = static_cast<int32_t>(number);
      }
      continue;
    }
    // Whatever matched no option counts as a path, "-" included; a third one ends the run.
    if (pathCount == 2) {
      return usage();
    }
    paths[pathCount++] = arg;
  }
  if (pathCount != 2) {
    return usage();
  }
  std::string text;
  if (!ToolArgs_ReadInput("mknav", paths[0], &text)) {
    return 1;
  }
  mknavWorld_t world;
  std::vector<uint8_t> file;
  std::string error;
  // The file is built fully in memory before the output is opened, so input that fails leaves an
  // existing output file untouched. Both calls report through the same error string.
  if (!Mknav_FromText(text, &world, &error) ||
      !Mknav_WriteFile(world, static_cast<int32_t>(version), fault, &file, &error)) {
    std::fprintf(stderr, "mknav: %s: %s\n", paths[0], error.c_str());
    return 1;
  }
  std::ofstream out(paths[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  // Closing flushes the buffered bytes, so the test below also catches a write that fails only at
  // this point.
  out.close();
  if (!out) {
    std::fprintf(stderr, "mknav: cannot write %s\n", paths[1]);
    return 1;
  }
  return 0;
}
