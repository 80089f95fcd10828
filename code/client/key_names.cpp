// Key numbers and their names, the key records (held state, repeats, binding text),
// and the bindings section of the configuration file.
// May call: the core (zone, strings, cvar change flags, printing) and the file system's
// formatted write.
#include <cstdio>
#include <cstring>

#include "client_internal.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/kscript.h"
#include "core/kstring.h"
#include "core/zone.h"
#include "files/files.h"

namespace {

struct keyNameRow_t {
  const char* name;
  int32_t key;
};

// Rows for a run of names that differ only in a counting suffix, e.g. F1..F15.
struct keyNameRun_t {
  const char* prefix;
  int32_t first;  // suffix of the first name
  int32_t count;
  int32_t firstKey;
};

// The table in its fixed order: single rows, with runs expanded where they stand. A
// run row has a null name and indexes RUNS.
constexpr keyNameRun_t RUNS[] = {
    {"F", 1, 15, 145}, {"MOUSE", 1, 5, 178}, {"JOY", 1, 32, 185}, {"AUX", 1, 16, 217}, {"WORLD_", 0, 96, 233},
};

constexpr keyNameRow_t ORDER[] = {
    {"TAB", 9}, {"ENTER", 13}, {"ESCAPE", 27}, {"SPACE", 32}, {"BACKSPACE", 127}, {"UPARROW", 132},
    {"DOWNARROW", 133}, {"LEFTARROW", 134}, {"RIGHTARROW", 135}, {"ALT", 136}, {"CTRL", 137}, {"SHIFT", 138},
    {"COMMAND", 128}, {"CAPSLOCK", 129}, {nullptr, 0}, {"INS", 139}, {"DEL", 140}, {"PGDN", 141},
    {"PGUP", 142}, {"HOME", 143}, {"END", 144}, {nullptr, 1}, {"MWHEELUP", 184}, {"MWHEELDOWN", 183},
    {nullptr, 2}, {nullptr, 3}, {"KP_HOME", 160}, {"KP_UPARROW", 161}, {"KP_PGUP", 162},
    {"KP_LEFTARROW", 163}, {"KP_5", 164}, {"KP_RIGHTARROW", 165}, {"KP_END", 166}, {"KP_DOWNARROW", 167},
    {"KP_PGDN", 168}, {"KP_ENTER", 169}, {"KP_INS", 170}, {"KP_DEL", 171}, {"KP_SLASH", 172},
    {"KP_MINUS", 173}, {"KP_PLUS", 174}, {"KP_NUMLOCK", 175}, {"KP_STAR", 176}, {"KP_EQUALS", 177},
    {"PAUSE", 131}, {"SEMICOLON", 59}, {nullptr, 4}, {"WINDOWS", 329}, {"COMPOSE", 330}, {"MODE", 331},
    {"HELP", 332}, {"PRINT", 333}, {"SYSREQ", 334}, {"SCROLLOCK", 335}, {"BREAK", 336}, {"MENU", 337},
    {"POWER", 130}, {"EURO", 338}, {"UNDO", 339}, {"PAD0_A", 340}, {"PAD0_B", 341}, {"PAD0_X", 342},
    {"PAD0_Y", 343}, {"PAD0_BACK", 344}, {"PAD0_GUIDE", 345}, {"PAD0_START", 346},
    {"PAD0_LEFTSTICK_CLICK", 347}, {"PAD0_RIGHTSTICK_CLICK", 348}, {"PAD0_LEFTSHOULDER", 349},
    {"PAD0_RIGHTSHOULDER", 350}, {"PAD0_DPAD_UP", 351}, {"PAD0_DPAD_DOWN", 352}, {"PAD0_DPAD_LEFT", 353},
    {"PAD0_DPAD_RIGHT", 354}, {"PAD0_LEFTSTICK_LEFT", 355}, {"PAD0_LEFTSTICK_RIGHT", 356},
    {"PAD0_LEFTSTICK_UP", 357}, {"PAD0_LEFTSTICK_DOWN", 358}, {"PAD0_RIGHTSTICK_LEFT", 359},
    {"PAD0_RIGHTSTICK_RIGHT", 360}, {"PAD0_RIGHTSTICK_UP", 361}, {"PAD0_RIGHTSTICK_DOWN", 362},
    {"PAD0_LEFTTRIGGER", 363}, {"PAD0_RIGHTTRIGGER", 364}, {"PAD0_MISC1", 365}, {"PAD0_PADDLE1", 366},
    {"PAD0_PADDLE2", 367}, {"PAD0_PADDLE3", 368}, {"PAD0_PADDLE4", 369}, {"PAD0_TOUCHPAD", 370},
};

constexpr int32_t KEY_NAME_ROWS = 249;
constexpr int32_t KEY_NAME_SIZE = 24;

// The expanded table, built once on first use; names of runs are made here.
struct keyNameTable_t {
  bool built;
  char names[KEY_NAME_ROWS][KEY_NAME_SIZE];
  int32_t keys[KEY_NAME_ROWS];
  // The row of each key number, or -1.
  int32_t rowOfKey[MAX_KEYS];
};

keyNameTable_t table;
keyState_t keys[MAX_KEYS];
char numberName[8];

const keyNameTable_t& names() {
  if (table.built) {
    return table;
  }
  int32_t row = 0;
  for (const keyNameRow_t& entry : ORDER) {
    if (entry.name) {
      std::snprintf(table.names[row], KEY_NAME_SIZE, "%s", entry.name);
      table.keys[row++] = entry.key;
      continue;
    }
    const keyNameRun_t& run = RUNS[entry.key];
    for (int32_t i = 0; i < run.count; i++) {
      std::snprintf(table.names[row], KEY_NAME_SIZE, "%s%d", run.prefix, run.first + i);
      table.keys[row++] = run.firstKey + i;
    }
  }
  for (int32_t& r : table.rowOfKey) {
    r = -1;
  }
  for (int32_t r = 0; r < row; r++) {
    table.rowOfKey[table.keys[r]] = r;
  }
  table.built = true;
  return table;
}

bool inRange(int32_t key) { return key >= 0 && key < MAX_KEYS; }

// A binding the configuration file reads back as the same single argument: a quote
// would end the quoted text and a line break the line, letting the rest run as
// commands of their own.
bool bindingReadsBack(const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
    if (*p < ' ' || *p == '"') {
      return false;
    }
  }
  return std::strlen(text) < static_cast<size_t>(KEY_BINDING_SIZE);
}

}  // namespace

static_assert(sizeof(ORDER) / sizeof(ORDER[0]) + 15 - 1 + 5 - 1 + 32 - 1 + 16 - 1 + 96 - 1 == KEY_NAME_ROWS,
              "the key-name table has 249 rows");

keyState_t* clKeys() { return keys; }

int32_t Key_NameToNumber(const char* name) {
  if (!name || name[0] == '\0') {
    return -1;
  }
  if (name[1] == '\0') {
    const auto c = static_cast<unsigned char>(name[0]);
    return K_IsUpperLetter(c) ? c - 'A' + 'a' : c;
  }
  if (name[0] == '0' && name[1] == 'x') {
    const int32_t value = Com_ParseHexNumber(name);
    if (value >= 0 && value < MAX_KEYS) {
      return value;
    }
  }
  const keyNameTable_t& t = names();
  for (int32_t r = 0; r < KEY_NAME_ROWS; r++) {
    if (K_CompareNoCase(t.names[r], name) == 0) {
      return t.keys[r];
    }
  }
  return -1;
}

const char* Key_NumberToName(int32_t key) {
  if (key == -1) {
    return "<KEY NOT FOUND>";
  }
  if (!inRange(key)) {
    return "<OUT OF RANGE>";
  }
  // Upper-case letters are named in hexadecimal: a one-letter name reads back as the
  // lower-case key, and the saved bindings must restore the same key.
  if (key > 32 && key < 127 && key != '"' && key != ';' && !K_IsUpperLetter(key)) {
    numberName[0] = static_cast<char>(key);
    numberName[1] = '\0';
    return numberName;
  }
  const keyNameTable_t& t = names();
  if (t.rowOfKey[key] >= 0) {
    return t.names[t.rowOfKey[key]];
  }
  std::snprintf(numberName, sizeof(numberName), "0x%02x", key);
  return numberName;
}

int32_t Key_IsHeld(int32_t key) { return inRange(key) ? keys[key].down : 0; }

const char* Key_BindingFor(int32_t key) { return inRange(key) ? keys[key].binding : ""; }

void Key_AssignBinding(int32_t key, const char* text) {
  if (!inRange(key) || !text) {
    return;
  }
  if (!bindingReadsBack(text)) {
    Com_PrintMessage(
        "^3WARNING: binding for \"%s\" refused: more than %d characters, a quote, a line break or a control "
        "character would not read back from the configuration file\n",
        Key_NumberToName(key), KEY_BINDING_SIZE - 1);
    return;
  }
  if (keys[key].binding) {
    Z_Free(keys[key].binding);
  }
  keys[key].binding = Z_DuplicateString(text);
  Cvar_AddChangedFlags(CVAR_ARCHIVE);
}

int32_t Key_FindBoundKey(const char* text) {
  if (!text) {
    return -1;
  }
  for (int32_t key = 0; key < MAX_KEYS; key++) {
    if (keys[key].binding && K_CompareNoCase(keys[key].binding, text) == 0) {
      return key;
    }
  }
  return -1;
}

void Key_CompleteKeyName(void (*callback)(const char* name)) {
  const keyNameTable_t& t = names();
  for (int32_t r = 0; r < KEY_NAME_ROWS; r++) {
    callback(t.names[r]);
  }
}

void Key_SaveBindings(int32_t fileHandle) {
  FS_WriteFormatted(fileHandle, "unbindall\n");
  for (int32_t key = 0; key < MAX_KEYS; key++) {
    const char* binding = keys[key].binding;
    if (!binding || binding[0] == '\0') {
      continue;
    }
    // Assignments refuse such texts; this keeps a file that reads back even so.
    if (!bindingReadsBack(binding)) {
      continue;
    }
    FS_WriteFormatted(fileHandle, "bind %s \"%s\"\n", Key_NumberToName(key), binding);
  }
}
