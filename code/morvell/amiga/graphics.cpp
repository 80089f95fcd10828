// Text printing into a recording bitmap, in place of graphics.library's raster ports
// and intuition.library's text printing.
// May call: the C++ library only.
#include <string>

#include "morvell/amiga/graphics.h"

namespace amiga {

void InitRastPort(RastPort* port) { port->bitmap = nullptr; }

void PrintIText(RastPort* port, const IntuiText* text, int16_t left, int16_t top) {
  for (; port->bitmap != nullptr && text != nullptr; text = text->NextText) {
    port->bitmap->printed.push_back(
        std::to_string(left + text->LeftEdge) + "," + std::to_string(top + text->TopEdge) +
        " pen " + std::to_string(text->FrontPen) + "/" + std::to_string(text->BackPen) +
        " mode " + std::to_string(text->DrawMode) + ": " + text->IText);
  }
}

}  // namespace amiga
