// Stand-in for the bitmaps and text printing of graphics.library and intuition.library
// that the wrapper's overlay uses. A bitmap records what was printed into it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace amiga {

struct BitMap {
  std::vector<std::string> printed;  // "x,y pen f/b mode m: text" per print
};

struct RastPort {
  BitMap* bitmap;
};

struct TextAttr;

struct IntuiText {
  uint8_t FrontPen;
  uint8_t BackPen;
  uint8_t DrawMode;
  int16_t LeftEdge;
  int16_t TopEdge;
  const TextAttr* ITextFont;  // null: the default font
  const char* IText;
  IntuiText* NextText;
};

void InitRastPort(RastPort* port);
void PrintIText(RastPort* port, const IntuiText* text, int16_t left, int16_t top);

}  // namespace amiga
