// mkpak: packs a game directory into pk3 archives by a plan.
//   mkpak [--leave path]... <game directory> <output directory> <name.pk3=path,...>...
// A path is a file or folder of the game directory, or "folder/*.ext"; "*" takes
// every file no other archive takes; --leave keeps build leftovers out of every
// archive. The same files give byte-identical archives on every run.
// Calls the packing of pak_plan.cpp.
#include <cstdio>
#include <cstring>

#include "mkpak/pak_plan.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: mkpak [--leave path]... <game directory> <output directory> <name.pk3=path,...>...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> leaveOut;
  int at = 1;
  while (at + 1 < argc && std::strcmp(argv[at], "--leave") == 0) {
    if (!MkPak_PathInside(argv[at + 1])) {
      std::fprintf(stderr, "mkpak: '%s' is not a path inside the game directory\n", argv[at + 1]);
      return 2;
    }
    leaveOut.push_back(argv[at + 1]);
    at += 2;
  }
  if (argc - at < 3) {
    return usage();
  }
  std::vector<pakPlanItem_t> plan;
  std::string error;
  for (int i = at + 2; i < argc; ++i) {
    pakPlanItem_t item;
    if (!MkPak_ParsePlanItem(argv[i], &item, &error)) {
      std::fprintf(stderr, "mkpak: %s\n", error.c_str());
      return 2;
    }
    plan.push_back(item);
  }
  if (!MkPak_WritePlan(argv[at], argv[at + 1], plan, leaveOut, &error)) {
    std::fprintf(stderr, "mkpak: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
