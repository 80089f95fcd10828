// mkmodel on the command line: one of the ready shapes written as MD3, MDR or IQM (by
// the output's extension), for sample data and for checking the writers by hand.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mkmodel/mkmodel.h"

namespace {

// Returns the exit status for a bad command line, so main can end with `return usage()`; a failed
// write gives 1 instead.
int usage() {
  std::fprintf(stderr,
               "usage: mkmodel [--frames N] [--half H] [--compressed] box|grid OUT.md3|OUT.mdr|OUT.iqm\n"
               "       mkmodel figure|tonic|plating|riveter|harpoon|held-nailer|held-riveter|held-harpoon OUT\n"
               "  box: a cube (MD3, MDR, IQM); grid: a 10 x 50 quad strip (MD3 only)\n"
               "  the sample game's shapes: the figure (MD3), the items (tonic and harpoon MD3,\n"
               "  plating MDR, riveter IQM) and the weapons in the hand (MD3)\n");
  return 2;
}

// The length test must come first: size() - n is unsigned and would wrap for a text shorter than
// the tail. The match is case-sensitive, so "BOX.MD3" does not end with ".md3".
bool endsWith(const std::string& text, const char* tail) {
  const size_t n = std::strlen(tail);
  return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  int32_t frames = 2;
  float half = 8;
  bool compressed = false;
  int i = 1;
  // Options end at the first argument without a leading '-'. An option that lacks its value fails
  // the i + 1 test and falls through to usage.
  for (; i < argc && argv[i][0] == '-'; i++) {
    if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
      // atoi gives 0 for text that is no number, which the range test after the loop turns away.
      frames = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--half") == 0 && i + 1 < argc) {
      half = static_cast<float>(std::atof(argv[++i]));
    } else if (std::strcmp(argv[i], "--compressed") == 0) {
      compressed = true;
    } else {
      return usage();
    }
  }
  // Exactly the shape and the output must remain: "--frames 3 box a.md3" has argc 5 and leaves i
  // at 3. An option placed after the shape breaks this count.
  if (argc - i != 2 || frames < 1 || frames > 1000) {
    return usage();
  }
  const std::string shape = argv[i];
  const std::string path = argv[i + 1];
  std::vector<uint8_t> bytes;
  // Shape and extension are matched as a pair, and an unmatched pair reaches usage before the
  // output is opened, so an existing file keeps its contents. Only the box takes all its settings
  // from the options; the grid heeds just the frame count.
  if (shape == "box" && endsWith(path, ".md3")) {
    bytes = Mkmodel_MD3(Mkmodel_BoxMD3(half, frames, 1));
  } else if (shape == "box" && endsWith(path, ".mdr")) {
    bytes = Mkmodel_MDR(Mkmodel_BoxMDR(half, frames, compressed));
  } else if (shape == "box" && endsWith(path, ".iqm")) {
    bytes = Mkmodel_IQM(Mkmodel_BoxIQM(half, frames));
  } else if (shape == "grid" && endsWith(path, ".md3")) {
    bytes = Mkmodel_MD3(Mkmodel_GridMD3(10, 50, frames));
  } else if (shape == "figure" && endsWith(path, ".md3")) {
    bytes = Mkmodel_MD3(Mkmodel_FigureMD3());
  } else if (shape == "tonic" && endsWith(path, ".md3")) {
    bytes = Mkmodel_MD3(Mkmodel_TonicMD3());
  } else if (shape == "plating" && endsWith(path, ".mdr")) {
    bytes = Mkmodel_MDR(Mkmodel_PlatingMDR());
  } else if (shape == "riveter" && endsWith(path, ".iqm")) {
    bytes = Mkmodel_IQM(Mkmodel_RiveterIQM());
  } else if (shape == "harpoon" && endsWith(path, ".md3")) {
    bytes = Mkmodel_MD3(Mkmodel_HarpoonMD3());
  } else if (shape.rfind("held-", 0) == 0 && endsWith(path, ".md3") &&
             !Mkmodel_HeldWeaponMD3(shape.substr(5)).surfaces.empty()) {
    // substr(5) drops "held-". The condition has already built the model once, since an unknown
    // weapon name shows only as a model without surfaces.
    bytes = Mkmodel_MD3(Mkmodel_HeldWeaponMD3(shape.substr(5)));
  } else {
    return usage();
  }
  FILE* out = std::fopen(path.c_str(), "wb");
  // fclose belongs to the test because buffered bytes may reach the disk, and fail, only there.
  if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0) {
    std::fprintf(stderr, "mkmodel: cannot write %s\n", path.c_str());
    return 1;
  }
  return 0;
}
