// The console commands that inspect the file system: "dir", "fdir", "touchFile" and
// "which" (with "path" in search_list.cpp), the report of where one file is found, and
// the console completion's source of file names.
// May call: the listings, the search list and handle table of this folder, the
// command table and arguments, printing and the completion's lister seam.
#include <cstring>

#include "core/cmd.h"
#include "core/common.h"
#include "core/completion.h"
#include "core/kstring.h"
#include "files/listings.h"
#include "files_internal.h"

namespace {

void completeIfReady(const char* directory, const char* extension, int32_t stripExtension,
                     completionMatch_t callback, int32_t allowPlainDirectories) {
  // Tab may come while no search list exists (a reload that failed): there is
  // nothing to offer then, and no reason for the listing's fatal error.
  if (FS_IsReady()) {
    FS_CompleteFileName(directory, extension, stripExtension, callback, allowPlainDirectories);
  }
}

void printNameList(char** names, int32_t count, bool slashes) {
  for (int32_t i = 0; i < count; ++i) {
    if (slashes) {
      for (char* c = names[i]; *c; ++c) {
        if (*c == '\\' || *c == ':') {
          *c = '/';
        }
      }
    }
    Com_PrintMessage("%s\n", names[i]);
  }
}

}  // namespace

void fsRegisterListingCommands() {
  Cmd_AddCommand("dir", FS_ListDirectory_f);
  Cmd_AddCommand("fdir", FS_FilterDirectory_f);
  Cmd_AddCommand("touchFile", FS_TouchFileCmd_f);
  Cmd_AddCommand("which", FS_WhichFile_f);
  Com_SetCompletionFileLister(completeIfReady);
}

void FS_ListDirectory_f() {
  const int32_t argc = Cmd_ArgCount();
  if (argc < 2 || argc > 3) {
    Com_PrintMessage("usage: dir <directory> [extension]\n");
    return;
  }
  char directory[FS_OS_PATH_SIZE];
  char extension[FS_OS_PATH_SIZE];
  Cmd_CopyArgAt(1, directory, sizeof(directory));
  Cmd_CopyArgAt(2, extension, sizeof(extension));
  Com_PrintMessage("Directory of %s %s\n", directory, extension);
  Com_PrintMessage("---------------\n");
  int32_t count = 0;
  char** names = FS_ListMatchingFiles(directory, extension, &count, 0);
  printNameList(names, count, false);
  FS_FreeNameList(names);
}

void FS_FilterDirectory_f() {
  if (Cmd_ArgCount() < 2) {
    Com_PrintMessage("usage: fdir <filter>\n");
    Com_PrintMessage("example: fdir *k3dm*.bsp\n");
    return;
  }
  char filter[FS_OS_PATH_SIZE];
  Cmd_CopyArgAt(1, filter, sizeof(filter));
  Com_PrintMessage("---------------\n");
  int32_t count = 0;
  char** names = FS_ListMatchingFilesWithFilter("", "", filter, &count, 0);
  FS_SortNameList(names, count);
  printNameList(names, count, true);
  Com_PrintMessage("%d files listed\n", count);
  FS_FreeNameList(names);
}

void FS_TouchFileCmd_f() {
  if (Cmd_ArgCount() != 2) {
    Com_PrintMessage("Usage: touchFile <file>\n");
    return;
  }
  char name[FS_OS_PATH_SIZE];
  Cmd_CopyArgAt(1, name, sizeof(name));
  fsHandle_t handle = 0;
  FS_FOpenFileRead(name, &handle, 0);
  if (handle) {
    FS_CloseHandle(handle);
  }
}

void FS_WhichFile_f() {
  char name[FS_OS_PATH_SIZE];
  Cmd_CopyArgAt(1, name, sizeof(name));
  if (name[0] == '\0') {
    Com_PrintMessage("Usage: which <file>\n");
    return;
  }
  const char* wanted = (name[0] == '/' || name[0] == '\\') ? name + 1 : name;
  for (const searchLocation_t* s = fsSearch().searchList; s; s = s->next) {
    if (FS_WhichInSearchLocation(wanted, s)) {
      return;
    }
  }
  Com_PrintMessage("File not found: \"%s\"\n", wanted);
}

int32_t FS_WhichInSearchLocation(const char* name, const searchLocation_t* location) {
  if (!name || !location) {
    return 0;
  }
  // Only the existence test runs: it neither takes a handle nor changes the location.
  if (FS_OpenInSearchLocation(name, const_cast<searchLocation_t*>(location), nullptr, 0, 0) <= 0) {
    return 0;
  }
  if (location->pak) {
    Com_PrintMessage("File \"%s\" found in \"%s\"\n", name, location->pak->fileName);
  } else {
    Com_PrintMessage("File \"%s\" found at \"%s\"\n", name, location->dir->fullPath);
  }
  return 1;
}
