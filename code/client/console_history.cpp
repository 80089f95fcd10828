// The console's history of entered lines in the file "k3history": saved after every
// entered line, newest first, and read back at console start-up. A damaged file loads
// what it holds up to the damage and never more than a line's room.
// May call: the file system, printing, the string helpers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client_internal.h"
#include "core/common.h"
#include "files/files.h"

namespace {

constexpr const char* HISTORY_FILE = "k3history";
constexpr int32_t HISTORY_FILE_MAX = 1023;
// The most a record adds beside its text: three numbers of up to three digits and four
// blanks.
constexpr int32_t RECORD_OVERHEAD = 13;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Reads a blank-separated decimal number at *at; false (nothing consumed that
// matters) when the next token is missing or is not a whole number.
bool readNumber(const char* data, int32_t size, int32_t* at, int32_t* value) {
  int32_t i = *at;
  while (i < size && isBlank(data[i])) {
    i++;
  }
  const int32_t start = i;
  while (i < size && !isBlank(data[i])) {
    i++;
  }
  if (i == start || i - start > 11) {
    return false;
  }
  char token[12];
  std::memcpy(token, data + start, static_cast<size_t>(i - start));
  token[i - start] = '\0';
  char* end = nullptr;
  const long number = std::strtol(token, &end, 10);
  if (*end != '\0' || number < INT32_MIN || number > INT32_MAX) {
    return false;
  }
  *value = static_cast<int32_t>(number);
  *at = i;
  return true;
}

void corrupt() { Com_PrintDevMessage("^3WARNING: probable corrupt history\n"); }

}  // namespace

void Con_SaveHistory() {
  const clientKeyInput_t& input = clKeyInput();
  char text[HISTORY_FILE_MAX + 1];
  int32_t used = 0;
  text[0] = '\0';
  for (int32_t i = 0; i < CONSOLE_HISTORY_LINES; i++) {
    const int32_t slot = ((input.historyNext - 1 - i) % CONSOLE_HISTORY_LINES + CONSOLE_HISTORY_LINES) %
                         CONSOLE_HISTORY_LINES;
    const editLine_t& line = input.historyLines[slot];
    const int32_t length = static_cast<int32_t>(strnlen(line.text, EDIT_LINE_MAX_CHARS));
    if (length == 0) {
      continue;
    }
    if (length + RECORD_OVERHEAD + used > HISTORY_FILE_MAX) {
      break;
    }
    const int written = std::snprintf(text + used, sizeof(text) - static_cast<size_t>(used), "%d %d %d %.*s ",
                                      line.cursor, line.scroll, length, length, line.text);
    if (written < 0 || used + written > HISTORY_FILE_MAX) {
      // Only cursor or scroll values no edit line holds are this long: keep what fits.
      text[used] = '\0';
      break;
    }
    used += written;
  }
  const fsHandle_t handle = FS_FOpenFileWrite(HISTORY_FILE);
  if (handle == 0) {
    Com_PrintMessage("Couldn't write %s.\n", HISTORY_FILE);
    return;
  }
  const int32_t written = FS_Write(text, used, handle);
  FS_CloseHandle(handle);
  if (written != used) {
    Com_PrintMessage("Couldn't write %s.\n", HISTORY_FILE);
  }
}

void Con_LoadHistory() {
  fsHandle_t handle = 0;
  const int32_t size = FS_FOpenFileRead(HISTORY_FILE, &handle, 0);
  if (handle == 0) {
    Com_PrintMessage("Couldn't read %s.\n", HISTORY_FILE);
    return;
  }
  char data[HISTORY_FILE_MAX + 1];
  if (size < 0 || size > HISTORY_FILE_MAX || FS_Read(data, size, handle) != size) {
    // An empty file reads no bytes and is no fault.
    if (size != 0) {
      Com_PrintMessage("Couldn't read %s.\n", HISTORY_FILE);
      FS_CloseHandle(handle);
      return;
    }
  }
  FS_CloseHandle(handle);
  Con_ParseHistory(data, size);
}

void Con_ParseHistory(const char* data, int32_t size) {
  clientKeyInput_t& input = clKeyInput();
  if (size < 0) {
    size = 0;
  }
  editLine_t loaded[CONSOLE_HISTORY_LINES];
  int32_t count = 0;
  int32_t at = 0;
  while (count < CONSOLE_HISTORY_LINES) {
    int32_t cursor = 0;
    int32_t scroll = 0;
    int32_t length = 0;
    if (!readNumber(data, size, &at, &cursor) || !readNumber(data, size, &at, &scroll) ||
        !readNumber(data, size, &at, &length)) {
      break;
    }
    // A record longer than a line's room, or with a negative length, is damage: the
    // records before it stay.
    if (length < 0 || length > EDIT_LINE_MAX_CHARS) {
      corrupt();
      break;
    }
    at++;  // the blank before the text
    if (at > size || size - at < length) {
      corrupt();
      break;
    }
    editLine_t& line = loaded[count];
    line = editLine_t{};
    line.widthInChars = input.consoleLineWidth;
    std::memcpy(line.text, data + at, static_cast<size_t>(length));
    at += length;
    // Typing never puts a control byte into a line; one from the file would end the
    // command early or split it when the line is entered again.
    for (int32_t i = 0; i < length; i++) {
      if (static_cast<unsigned char>(line.text[i]) < ' ') {
        line.text[i] = '\0';
        break;
      }
    }
    const int32_t textLength = static_cast<int32_t>(std::strlen(line.text));
    line.cursor = cursor < 0 ? 0 : (cursor > textLength ? textLength : cursor);
    line.scroll = scroll < 0 ? 0 : (scroll > line.cursor ? line.cursor : scroll);
    count++;
  }
  for (int32_t i = 0; i < CONSOLE_HISTORY_LINES; i++) {
    editLine_t& slot = input.historyLines[i];
    if (i < count) {
      slot = loaded[count - 1 - i];
    } else {
      slot = editLine_t{};
      slot.widthInChars = input.consoleLineWidth;
    }
  }
  input.historyNext = count;
  input.historyCursor = count;
}
