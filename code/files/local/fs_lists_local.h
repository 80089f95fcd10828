// What the listing, command, pure-list and download files of the virtual file system
// share with each other and with the search list's start-up: the registration of the
// listing commands, and the server's referenced paks as the pure-list file keeps them.
// Only code in code/files (and its tests) includes this.
#pragma once

#include <cstdint>

// Registers "dir", "fdir", "touchFile" and "which" and lets the console's file-name
// completion list through this file system. FS_Startup calls it behind "path";
// FS_TearDown drops the commands with the others.
void fsRegisterListingCommands();

// The server's referenced paks (fs_pure.cpp): count, and checksum and name of entry
// i (0 <= i < count). A refused or missing name reads as the empty text.
int32_t fsServerRefCount();
int32_t fsServerRefChecksum(int32_t i);
const char* fsServerRefName(int32_t i);

// Frees the stored pure and referenced names and empties both lists, so a test can
// start afresh.
void fsResetPakListsForTests();
