// Drawing the console: the dropped console (background, version text, scroll-back
// marks, text rows, the input line) and the notify lines with the chat prompt, with
// the screen's text routines.
// May call: the renderer (through the client's copy of its table), the screen's 2D
// drawing, the cvar store.
#include <cstring>

#include "client_internal.h"
#include "core/cvar.h"

namespace {

// Once per call, Con_Render picks one view: the dropped console over all or part of the screen,
// the recent lines with the chat prompt, or nothing. Both views read the same ring of text rows,
// whose cells pack a character with its colour, and send the renderer a colour only when it
// changes. drawDropped works in real pixels for text and in 640 by 480 units for the background,
// and it stores the xAdjust that drawNotify reads later.
constexpr float VIRTUAL_WIDTH = 640.0f;
constexpr float VIRTUAL_HEIGHT = 480.0f;
constexpr const char* VERSION_TEXT = "Corvane 1.36";

// The order matters: the renderer's table is looked at only once one is bound.
bool canDraw() { return CL_RendererBound() && clRenderer().RE_DrawStretchedPic != nullptr; }

void setColor(const float* rgba) {
  if (clRenderer().RE_SetDrawColor) {
    clRenderer().RE_SetDrawColor(rgba);
  }
}

// Falls back to 1 while the display width is not positive, so sizes never collapse to zero.
float scaleX() {
  const int32_t width = clHost().videoConfig.displayWidth;
  return width > 0 ? static_cast<float>(width) / VIRTUAL_WIDTH : 1.0f;
}
float scaleY() {
  const int32_t height = clHost().videoConfig.displayHeight;
  return height > 0 ? static_cast<float>(height) / VIRTUAL_HEIGHT : 1.0f;
}

// The dropped console over `fraction` of the screen.
void drawDropped(float fraction) {
  clientConsole_t& con = clConsole();
  const clientHost_t& host = clHost();
  const int32_t videoHeight = host.videoConfig.displayHeight;
  const int32_t videoWidth = host.videoConfig.displayWidth;
  int32_t lines = static_cast<int32_t>(static_cast<float>(videoHeight) * fraction);
  if (lines <= 0) {
    return;
  }
  if (lines > videoHeight) {
    lines = videoHeight;
  }
  con.xAdjust = 0.0f * scaleX();
  // The same height in 480 units: at fraction 0.5 on a 960-pixel display, lines is 480 and
  // virtualY is 240, which scaleY doubles back to 480. A tiny fraction can round this to 0 while
  // lines is still positive; then only the background is left out.
  const int32_t virtualY = static_cast<int32_t>(fraction * VIRTUAL_HEIGHT);
  if (virtualY > 0) {
    // The art in its own colours, whatever the frame set before.
    setColor(nullptr);
    clRenderer().RE_DrawStretchedPic(0, 0, VIRTUAL_WIDTH * scaleX(), static_cast<float>(virtualY) * scaleY(), 0, 0,
                                     1, 1, host.consoleShader);
    setColor(CONSOLE_COLORS[1]);
    clRenderer().RE_DrawStretchedPic(0, static_cast<float>(virtualY) * scaleY(), VIRTUAL_WIDTH * scaleX(),
                                     2.0f * scaleY(), 0, 0, 0, 0, host.whiteShader);
    setColor(nullptr);
  }
  setColor(CONSOLE_COLORS[1]);
  const int32_t versionLength = static_cast<int32_t>(std::strlen(VERSION_TEXT));
  for (int32_t i = 0; i < versionLength; i++) {
    // Right-aligned: the last character starts 16 pixels from the edge, and the first of the
    // twelve at 16 + 11 * 8 = 104.
    SCR_DrawTinyChar(videoWidth - 16 - (versionLength - 1 - i) * 8, lines - 16,
                     static_cast<unsigned char>(VERSION_TEXT[i]));
  }
  int32_t rows = (lines - 16) / 16;
  int32_t y = lines - 48;
  con.visibleLines = lines;
  const int32_t x0 = static_cast<int32_t>(con.xAdjust);
  // Scrolled back: a row of marks, one every four columns, takes the lowest text row, so the text
  // starts one row higher and has one row fewer.
  if (con.displayLine != con.currentLine) {
    for (int32_t k = 0; 4 * k < con.lineWidth; k++) {
      SCR_DrawTinyChar(x0 + 8 + 32 * k, y, '^');
    }
    y -= 16;
    rows--;
  }
  int32_t row = con.displayLine;
  // At column 0 the newest line holds no text yet, so drawing starts at the line above.
  if (con.column == 0) {
    row--;
  }
  int32_t currentColor = 7;
  setColor(CONSOLE_COLORS[currentColor]);
  for (int32_t i = 0; i < rows; i++, y -= 16, row--) {
    if (row < 0) {
      break;
    }
    // The ring keeps only the last totalLines rows; an older row's slot already holds newer text,
    // so it stays blank.
    if (con.currentLine - row >= con.totalLines) {
      continue;
    }
    const uint16_t* cells = &con.text[(row % con.totalLines) * con.lineWidth];
    for (int32_t column = 0; column < con.lineWidth; column++) {
      const int32_t character = cells[column] & 0xFF;
      if (character == ' ') {
        continue;
      }
      // The low byte is the character and the three bits above it the colour: 0x0141 is 'A' in
      // colour 1.
      const int32_t color = (cells[column] >> 8) & 7;
      if (color != currentColor) {
        currentColor = color;
        setColor(CONSOLE_COLORS[color]);
      }
      SCR_DrawTinyChar(x0 + 8 * (column + 1), y, character);
    }
  }
  if (clLink().state == CONN_DISCONNECTED || (clKeyInput().focusMask & KEYFOCUS_CONSOLE)) {
    setColor(con.inputColor);
    SCR_DrawTinyChar(x0 + 8, con.visibleLines - 32, ']');
    EditLine_RenderSmall(&clKeyInput().consoleLine, x0 + 16, con.visibleLines - 32, 616, 1, 1);
  }
  setColor(nullptr);
}

void drawNotify() {
  const clientConsole_t& con = clConsole();
  const clientKeyInput_t& input = clKeyInput();
  const bool modulesHaveFocus = (input.focusMask & (KEYFOCUS_UI | KEYFOCUS_CGAME)) != 0;
  const bool spectating = clLevel().snap.playerState.pm_type == 5;
  const float notifyMsec = Cvar_ReadFloat("con_notifytime") * 1000.0f;
  const int32_t x0 = Cvar_ReadInteger("cl_conXOffset") + static_cast<int32_t>(con.xAdjust);
  int32_t currentColor = 7;
  setColor(CONSOLE_COLORS[currentColor]);
  int32_t y = 0;
  // Oldest first, at most four lines; y advances only past a drawn line, so expired ones leave no
  // gap and the chat prompt follows directly below.
  for (int32_t line = con.currentLine - 3; line <= con.currentLine; line++) {
    if (line < 0) {
      continue;
    }
    const int32_t time = con.notifyTimes[line % CONSOLE_NOTIFY_LINES];
    if (time == 0 || static_cast<float>(clHost().realTime - time) > notifyMsec) {
      continue;
    }
    // A pm_type of 5 keeps these lines visible under module focus, but the chat prompt below has
    // no such exception.
    if (!spectating && modulesHaveFocus) {
      continue;
    }
    const uint16_t* cells = &con.text[(line % con.totalLines) * con.lineWidth];
    for (int32_t column = 0; column < con.lineWidth; column++) {
      const int32_t character = cells[column] & 0xFF;
      if (character == ' ') {
        continue;
      }
      const int32_t color = (cells[column] >> 8) & 7;
      if (color != currentColor) {
        currentColor = color;
        setColor(CONSOLE_COLORS[color]);
      }
      SCR_DrawTinyChar(x0 + 8 * (column + 1), y, character);
    }
    y += 16;
  }
  setColor(nullptr);
  if (modulesHaveFocus || !(input.focusMask & KEYFOCUS_CHAT)) {
    return;
  }
  editLine_t* chat = &clKeyInput().chatLine;
  if (input.chatToTeam) {
    SCR_DrawBigText(8, y, "say_team:", 0, 1.0f);
    EditLine_RenderLarge(chat, 160, y, 464, 1, 1);
  } else {
    SCR_DrawBigText(8, y, "say:", 0, 1.0f);
    EditLine_RenderLarge(chat, 80, y, 544, 1, 1);
  }
}

}  // namespace

void Con_Render() {
  // Runs before the renderer check, so the line width is applied even when nothing can be drawn.
  Con_ApplyLineWidth();
  if (!canDraw()) {
    return;
  }
  const clientConsole_t& con = clConsole();
  const int32_t mask = clKeyInput().focusMask;
  if (clLink().state == CONN_DISCONNECTED && !(mask & (KEYFOCUS_UI | KEYFOCUS_CGAME))) {
    drawDropped(1.0f);
  } else if (con.displayFraction != 0.0f) {
    drawDropped(con.displayFraction);
  } else if (clLink().state == CONN_ACTIVE) {
    drawNotify();
  }
}
