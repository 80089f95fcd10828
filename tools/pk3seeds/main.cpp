// pk3seeds: writes the pk3 fuzz target's seed archives (fuzz/corpus/pk3) into a
// directory: a stored entry, deflated entries with a directory and mixed separators,
// a broken central directory, and an entry whose header claims 3 GB.
// May call: the pk3 writer of tests/support (minizip's zip interface).
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "support/pk3_writer.h"

namespace {

using corvane_test::Pk3Method;
using corvane_test::Pk3Writer;

void writeSeeds(const std::string& dir) {
  std::filesystem::create_directories(dir);
  corvane_test::writePk3(dir + "/stored.pk3", {{"a.txt", "hello", Pk3Method::stored}});
  corvane_test::writePk3(dir + "/deflated.pk3",
                         {{"maps/", ""}, {"Maps\\A.bsp", std::string(64, 'm')}, {"b.cfg", "seta b 1\n"}});
  corvane_test::writePk3(dir + "/damaged.pk3", {{"one", "1"}, {"two", "22"}, {"three", "333"}});
  corvane_test::corruptCentralEntry(dir + "/damaged.pk3", 1);
  Pk3Writer writer(dir + "/oversized.pk3");
  writer.add("small", "s");
  writer.addRaw("huge", "tiny", 3000000000u, 0x12345678u);
  writer.close();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pk3seeds <directory>\n");
    return 2;
  }
  try {
    writeSeeds(argv[1]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "pk3seeds: %s\n", error.what());
    return 1;
  }
  return 0;
}
