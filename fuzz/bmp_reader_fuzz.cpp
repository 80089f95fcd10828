// Fuzz target for the BMP reader: the input is the whole file. No read past it, no
// crash, no buffer left behind, and pixels that cover the size reported.
#include "image_reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  imagefuzz::run(LoadBMP, data, size);
  return 0;
}
