// The edit line the console and the chat prompt type into: characters, editing keys,
// pasting from the clipboard, and drawing it with its blinking cursor.
// May call: the core (edit-line clearing, the error routine), the system layer's
// clipboard, the zone, and the console's text drawing.
#include <cstring>

#include "client_internal.h"
#include "core/common.h"
#include "core/zone.h"
#include "system/system.h"

namespace {

constexpr int32_t MAX_DRAW_CHARS = 1024;
constexpr int32_t CURSOR_BLINK_BIT = 256;
constexpr int32_t CURSOR_INSERT = 10;
constexpr int32_t CURSOR_OVERSTRIKE = 11;

int32_t textLength(const editLine_t* line) { return static_cast<int32_t>(std::strlen(line->text)); }

// A line may come from a module, the history file or a caller that set its fields
// directly: keep it terminated within its text, at most 254 characters long, with the
// cursor inside the text and the scroll not negative, before anything indexes it.
int32_t settle(editLine_t* line) {
  line->text[EDIT_LINE_MAX_CHARS] = '\0';
  const int32_t length = textLength(line);
  if (line->cursor < 0) {
    line->cursor = 0;
  } else if (line->cursor > length) {
    line->cursor = length;
  }
  if (line->scroll < 0) {
    line->scroll = 0;
  }
  return length;
}

bool shiftHeld() { return clKeys()[KEY_SHIFT].down != 0; }

}  // namespace

void EditLine_PasteClipboard(editLine_t* line) {
  char* clip = Sys_FetchClipboard();
  if (!clip) {
    return;
  }
  for (const char* p = clip; *p; p++) {
    EditLine_TypeChar(line, static_cast<unsigned char>(*p));
  }
  Z_Free(clip);
}

void EditLine_TypeChar(editLine_t* line, int32_t character) {
  const int32_t length = settle(line);
  switch (character) {
    case 22:  // ctrl-V
      EditLine_PasteClipboard(line);
      return;
    case 3:  // ctrl-C
      Com_ClearEditLine(line);
      return;
    case 8:  // backspace
      if (line->cursor > 0) {
        std::memmove(line->text + line->cursor - 1, line->text + line->cursor,
                     static_cast<size_t>(length - line->cursor + 1));
        line->cursor--;
        if (line->cursor < line->scroll) {
          line->scroll--;
        }
      }
      return;
    case 1:  // ctrl-A
      line->cursor = 0;
      line->scroll = 0;
      return;
    case 5:  // ctrl-E
      line->cursor = length;
      // A line shorter than its width starts at its first character, not before it.
      line->scroll = length - line->widthInChars > 0 ? length - line->widthInChars : 0;
      return;
    default:
      break;
  }
  // The lines hold single bytes: a wider code point would be cut to a different
  // byte (U+0100 to the terminator, U+010A to a line end inside a command).
  if (character < 32 || character == 127 || character > 255) {
    return;
  }
  if (clKeyInput().overstrike) {
    if (line->cursor == EDIT_LINE_MAX_CHARS) {
      return;
    }
  } else {
    if (length == EDIT_LINE_MAX_CHARS) {
      return;
    }
    std::memmove(line->text + line->cursor + 1, line->text + line->cursor,
                 static_cast<size_t>(length - line->cursor + 1));
  }
  line->text[line->cursor] = static_cast<char>(character);
  line->cursor++;
  if (line->cursor >= line->widthInChars) {
    line->scroll++;
  }
  if (line->cursor > length) {
    line->text[line->cursor] = '\0';
  }
}

void EditLine_HandleKey(editLine_t* line, int32_t key) {
  const int32_t length = settle(line);
  if ((key == KEY_INS || key == KEY_KP_INS) && shiftHeld()) {
    EditLine_PasteClipboard(line);
    return;
  }
  if (key >= 'A' && key <= 'Z') {
    key = key - 'A' + 'a';
  }
  switch (key) {
    case KEY_DEL:
      if (line->cursor < length) {
        std::memmove(line->text + line->cursor, line->text + line->cursor + 1,
                     static_cast<size_t>(length - line->cursor));
      }
      break;
    case KEY_RIGHTARROW:
      if (line->cursor < length) {
        line->cursor++;
      }
      break;
    case KEY_LEFTARROW:
      if (line->cursor > 0) {
        line->cursor--;
      }
      break;
    case KEY_HOME:
      line->cursor = 0;
      break;
    case KEY_END:
      line->cursor = length;
      break;
    case KEY_INS:
      clKeyInput().overstrike = !clKeyInput().overstrike;
      break;
    default:
      break;
  }
  if (line->cursor < line->scroll) {
    line->scroll = line->cursor;
  } else if (line->cursor >= line->scroll + line->widthInChars && line->cursor <= textLength(line)) {
    line->scroll = line->cursor - line->widthInChars + 1;
  }
}

void EditLine_RenderSized(editLine_t* line, int32_t x, int32_t y, int32_t size, int32_t showCursor,
                          int32_t noColorEscape) {
  const int32_t length = settle(line);
  const int32_t shown = line->widthInChars - 1;
  int32_t first = 0;
  if (length > shown) {
    if (line->scroll + shown > length) {
      line->scroll = length - shown;
      if (line->scroll < 0) {
        line->scroll = 0;
      }
    }
    first = line->scroll;
  }
  if (first > length) {
    first = length;
  }
  int32_t drawLength = length - first;
  if (drawLength > shown) {
    drawLength = shown > 0 ? shown : 0;
  }
  if (drawLength >= MAX_DRAW_CHARS) {
    Com_RaiseError(ERRKIND_DROP, "drawLen >= MAX_STRING_CHARS");
  }
  char text[MAX_DRAW_CHARS];
  std::memcpy(text, line->text + first, static_cast<size_t>(drawLength));
  text[drawLength] = '\0';
  // The screen's text routines draw through the renderer's table unchecked.
  if (!CL_RendererBound() || clRenderer().RE_DrawStretchedPic == nullptr || clRenderer().RE_SetDrawColor == nullptr) {
    return;
  }
  if (size == 8) {
    static constexpr float white[4] = {1, 1, 1, 1};
    SCR_DrawSmallText(x, y, text, white, 0, noColorEscape);
  } else {
    SCR_DrawBigText(static_cast<float>(x), static_cast<float>(y), text, noColorEscape, 1.0f);
  }
  if (!showCursor || (clHost().realTime & CURSOR_BLINK_BIT) != 0) {
    return;
  }
  const int32_t cursorChar = clKeyInput().overstrike ? CURSOR_OVERSTRIKE : CURSOR_INSERT;
  const int32_t cursorX = x + (line->cursor - first) * size;
  if (size == 8) {
    SCR_DrawTinyChar(cursorX, y, cursorChar);
  } else {
    const char one[2] = {static_cast<char>(cursorChar), '\0'};
    SCR_DrawBigText(static_cast<float>(cursorX), static_cast<float>(y), one, 0, 1.0f);
  }
}

// The pixel width is the caller's room; the characters shown follow the line's own
// visible width.
void EditLine_RenderSmall(editLine_t* line, int32_t x, int32_t y, int32_t, int32_t showCursor,
                          int32_t noColorEscape) {
  EditLine_RenderSized(line, x, y, 8, showCursor, noColorEscape);
}

void EditLine_RenderLarge(editLine_t* line, int32_t x, int32_t y, int32_t, int32_t showCursor,
                          int32_t noColorEscape) {
  EditLine_RenderSized(line, x, y, 16, showCursor, noColorEscape);
}
