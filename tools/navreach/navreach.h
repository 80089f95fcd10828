// What navreach's two files share: the host table it gives the bot library and the
// navigation file it serves and captures.
// Calls the bot library's tables, the collision model and the C library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bots/bot_library.h"

// The files the host serves the library: the map's navigation file under the one
// name the library asks for, and what the library writes under that name.
struct navreachFiles_t {
  std::string navName;               // "maps/<map>.aas"
  std::vector<uint8_t> input;        // the navigation file read from the command line
  std::vector<uint8_t> written;      // the library's last write under navName
  bool wroteNav = false;             // the library opened navName for writing
  bool watching = false;             // set from the map's load on: problems count
  int32_t problems = 0;              // warnings, errors and exits printed while watching
  bool verbose = false;              // every print of the library goes to standard error
};

navreachFiles_t& Navreach_Files();

// The host table: prints to standard error, zone and hunk from the C heap, the files
// above, traces and contents through the loaded clip map (no entities), the clip
// map's entity text and inline model bounds. Slots it leaves empty keep the
// library's null versions.
botlibHost_t Navreach_HostTable();
// Frees the hunk blocks the library took (after its shutdown).
void Navreach_ReleaseHunk();
