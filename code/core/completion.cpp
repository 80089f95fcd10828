// Command-line completion over one edit line: the candidate collector, the printers,
// the command-line walk and the file, key and list completers.
// May call: the command table and tokenizer, the cvar store, printing, the string
// helpers, byte escapes, the program kind, and the installed file and key listers.
#include "core/completion.h"

#include <cstring>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/kstring.h"
#include "core/services.h"

namespace {

void offerNoFiles(const char*, const char*, int32_t, completionMatch_t, int32_t) {}
void offerNoKeys(completionMatch_t) {}

struct completionState_t {
  editLine_t* edit;  // the line being completed; null outside a completion
  char partial[EDIT_LINE_SIZE];  // the word being completed (the tail of the line)
  int32_t matchCount;
  char shortestMatch[COMPLETION_MATCH_SIZE];  // common prefix of the candidates so far
  completionFileLister_t fileLister;
  completionKeyLister_t keyLister;
};

completionState_t completion = {nullptr, {}, 0, {}, offerNoFiles, offerNoKeys};

bool isBlankOrQuote(char c) { return c == ' ' || c == '"'; }
bool isSlash(char c) { return c == '/' || c == '\\'; }

char foldCase(char c) { return K_IsUpperLetter(c) ? static_cast<char>(c + ('a' - 'A')) : c; }

bool beginsWithNoCase(const char* name, const char* prefix) {
  return K_CompareNoCaseN(name, prefix, static_cast<int32_t>(std::strlen(prefix))) == 0;
}

void resetMatches() {
  completion.matchCount = 0;
  completion.shortestMatch[0] = '\0';
}

// The word is replaced where it stands: at the end of the edit line. A line whose
// tail is not the word (the tokenizer dropped a comment behind it) is left alone
// rather than overwritten in the wrong place.
void replaceWord() {
  editLine_t* edit = completion.edit;
  const size_t length = std::strlen(edit->text);
  const size_t wordLength = std::strlen(completion.partial);
  if (wordLength > length || std::strcmp(edit->text + length - wordLength, completion.partial) != 0) {
    return;
  }
  const auto start = static_cast<int32_t>(length - wordLength);
  K_strncpyz(edit->text + start, completion.shortestMatch, EDIT_LINE_SIZE - start);
  edit->cursor = static_cast<int32_t>(std::strlen(edit->text));
}

void appendBlank() {
  editLine_t* edit = completion.edit;
  const size_t length = std::strlen(edit->text);
  if (length + 1 < static_cast<size_t>(EDIT_LINE_SIZE)) {
    edit->text[length] = ' ';
    edit->text[length + 1] = '\0';
  }
  edit->cursor = static_cast<int32_t>(std::strlen(edit->text));
}

void printNameMatch(const char* name) {
  if (beginsWithNoCase(name, completion.shortestMatch)) {
    Com_PrintMessage("    %s\n", name);
  }
}

// Ends a file or key completion: the word replaced, a blank behind a unique
// candidate, the candidates listed behind the line when there are several.
void finishListedCompletion(void (*offerAgain)(completionMatch_t)) {
  if (completion.matchCount == 0) {
    return;
  }
  replaceWord();
  if (completion.matchCount == 1) {
    appendBlank();
    return;
  }
  Com_PrintMessage("]%s\n", completion.edit->text);
  offerAgain(printNameMatch);
}

struct fileRequest_t {
  const char* directory;
  const char* extension;
  int32_t stripExtension;
  int32_t allowPlainDirectories;
};
fileRequest_t fileRequest;

void offerRequestedFiles(completionMatch_t callback) {
  completion.fileLister(fileRequest.directory, fileRequest.extension, fileRequest.stripExtension, callback,
                        fileRequest.allowPlainDirectories);
}

void offerKeys(completionMatch_t callback) { completion.keyLister(callback); }

}  // namespace

// ---- Edit line ----

void Com_ClearEditLine(editLine_t* edit) {
  std::memset(edit->text, 0, sizeof(edit->text));
  edit->cursor = 0;
  edit->scroll = 0;
}

void Com_AutoCompleteEditLine(editLine_t* edit) {
  completion.edit = edit;
  Com_CompleteCommandLine(edit->text, 1, 1);
  // The line usually lives on a caller's stack: no completer may reach it later.
  completion.edit = nullptr;
}

// ---- Candidates and printing ----

void Com_NoteCompletionMatch(const char* candidate) {
  if (!beginsWithNoCase(candidate, completion.partial)) {
    return;
  }
  ++completion.matchCount;
  if (completion.matchCount == 1) {
    K_strncpyz(completion.shortestMatch, candidate, sizeof(completion.shortestMatch));
    return;
  }
  char* shortest = completion.shortestMatch;
  int32_t i = 0;
  while (shortest[i] && candidate[i] && foldCase(shortest[i]) == foldCase(candidate[i])) {
    ++i;
  }
  shortest[i] = '\0';
}

void Com_PrintCommandMatch(const char* name) { printNameMatch(name); }

void Com_PrintCvarMatch(const char* name) {
  if (!beginsWithNoCase(name, completion.shortestMatch)) {
    return;
  }
  char value[64];
  K_ShortenText(value, Cvar_ReadString(name));
  Com_PrintMessage("    %s = \"%s\"\n", name, value);
}

int Com_CompareStringPtrs(const void* a, const void* b) {
  return std::strcmp(*static_cast<const char* const*>(a), *static_cast<const char* const*>(b));
}

// ---- The command line ----

void Com_CompleteCommandLine(const char* text, int32_t completeCommands, int32_t completeCvars) {
  editLine_t* edit = completion.edit;
  if (!edit || !text) {
    return;
  }
  const bool dedicated = Com_Platform().isDedicated() != 0;

  // Callbacks tokenize again and may be handed a pointer into this text, so it
  // must not be the tokenizer's own storage or the edit line being rewritten.
  char line[EDIT_LINE_SIZE];
  K_strncpyz(line, text, sizeof(line));
  const char* start = line;
  while (isBlankOrQuote(*start)) {
    ++start;
  }
  Cmd_TokenizeIgnoringQuotes(start);
  int32_t words = Cmd_ArgCount();
  const size_t length = std::strlen(start);
  if (length > 0 && start[length - 1] == ' ') {
    completion.partial[0] = '\0';
    ++words;
  } else {
    Cmd_CopyArgAt(words - 1, completion.partial, sizeof(completion.partial));
  }

  // The client's console treats a bare line as chat; completing makes it a command.
  if (!dedicated && Cvar_ReadInteger("con_autochat") != 0 && edit->text[0] != '\0') {
    if (edit->text[0] == '/') {
      edit->text[0] = '\\';
    } else if (edit->text[0] != '\\') {
      const size_t editLength = std::strlen(edit->text);
      if (editLength + 1 > static_cast<size_t>(EDIT_LINE_SIZE - 1)) {
        return;
      }
      std::memmove(edit->text + 1, edit->text, editLength + 1);
      edit->text[0] = '\\';
      ++edit->cursor;
    }
  }

  if (words > 1) {
    if (const char* separator = std::strrchr(start, ';')) {
      Com_CompleteCommandLine(separator + 1, 1, 1);
      return;
    }
    char command[EDIT_LINE_SIZE];
    Cmd_CopyArgAt(0, command, sizeof(command));
    // The dedicated console hands a slashed command line to the executor as typed,
    // so its arguments complete only for the command spelled exactly so.
    const char* name = (!dedicated && isSlash(command[0])) ? command + 1 : command;
    Cmd_RunCompletion(name, start, words);
    return;
  }

  if (isSlash(completion.partial[0])) {
    std::memmove(completion.partial, completion.partial + 1, std::strlen(completion.partial));
  }
  resetMatches();
  if (completion.partial[0] == '\0') {
    return;
  }
  if (completeCommands) {
    Cmd_ForEachCommandName(Com_NoteCompletionMatch);
  }
  if (completeCvars) {
    Cvar_ForEachName(Com_NoteCompletionMatch);
  }
  if (completion.matchCount == 0) {
    return;
  }
  replaceWord();
  if (completion.matchCount == 1) {
    appendBlank();
    return;
  }
  Com_PrintMessage("]%s\n", edit->text);
  if (completeCommands) {
    Cmd_ForEachCommandName(Com_PrintCommandMatch);
  }
  if (completeCvars) {
    Cvar_ForEachName(Com_PrintCvarMatch);
  }
}

// ---- Argument completers ----

void Com_CompleteFileName(const char* directory, const char* extension, int32_t stripExtension,
                          int32_t allowFilesOutsidePurePaks) {
  if (!completion.edit) {
    return;
  }
  fileRequest = {directory ? directory : "", extension ? extension : "", stripExtension, allowFilesOutsidePurePaks};
  resetMatches();
  offerRequestedFiles(Com_NoteCompletionMatch);
  finishListedCompletion(offerRequestedFiles);
}

void Com_CompleteKeyName() {
  if (!completion.edit) {
    return;
  }
  resetMatches();
  offerKeys(Com_NoteCompletionMatch);
  finishListedCompletion(offerKeys);
}

void Com_CompleteFromList(const char* const* names, int32_t count) {
  if (!completion.edit) {
    return;
  }
  resetMatches();
  if (!names || count <= 0) {
    return;
  }
  // Names are offered in their escaped form, the form the line holds after a
  // completion: a name with a blank then stays one argument, and the next Tab
  // recognises it to step on to the following name.
  char escaped[COMPLETION_MATCH_SIZE];
  for (int32_t i = 0; i < count; ++i) {
    Com_EscapeBytes(escaped, sizeof(escaped), names[i]);
    Com_NoteCompletionMatch(escaped);
  }
  if (completion.partial[0] == '\0') {
    Com_EscapeBytes(completion.shortestMatch, sizeof(completion.shortestMatch), names[0]);
  } else if (count > 1 && K_CompareNoCase(completion.partial, completion.shortestMatch) == 0) {
    for (int32_t i = 0; i < count; ++i) {
      Com_EscapeBytes(escaped, sizeof(escaped), names[i]);
      if (K_CompareNoCase(escaped, completion.partial) == 0) {
        const int32_t next = i + 1 < count ? i + 1 : 0;
        Com_EscapeBytes(completion.shortestMatch, sizeof(completion.shortestMatch), names[next]);
        break;
      }
    }
  }
  if (completion.matchCount > 1) {
    Com_PrintMessage("]%s\n", completion.edit->text);
    for (int32_t i = 0; i < count; ++i) {
      Com_EscapeBytes(escaped, sizeof(escaped), names[i]);
      if (beginsWithNoCase(escaped, completion.shortestMatch)) {
        Com_PrintMessage("    %s\n", names[i]);
      }
    }
  }
  if (completion.matchCount > 0) {
    replaceWord();
    if (completion.matchCount == 1 && count == 1) {
      appendBlank();
    }
  }
}

// ---- Completions of the core's commands ----

void Cmd_CompleteConfigName(const char* lineText, int32_t argNumber) {
  static_cast<void>(lineText);
  if (argNumber == 2) {
    Com_CompleteFileName("", "cfg", 0, 1);
  }
}

// ---- Listers ----

void Com_SetCompletionFileLister(completionFileLister_t lister) {
  completion.fileLister = lister ? lister : offerNoFiles;
}

void Com_SetCompletionKeyLister(completionKeyLister_t lister) { completion.keyLister = lister ? lister : offerNoKeys; }
