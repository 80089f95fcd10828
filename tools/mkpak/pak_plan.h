// mkpak's packing: a game directory's files split over a few pk3 archives by a plan
// of top-level paths, written with minizip's zip writer so that the same files give
// the same bytes on every build and lane (sorted entries, one fixed time stamp).
// Calls only the C++ library, the file system of the host and minizip.
#pragma once

#include <string>
#include <vector>

// One archive of a plan: its file name ("name.pk3") and the paths under the root it
// takes. A path names a file, a folder (every file below it) or "folder/*.ext" (the
// files below folder ending in ".ext"); "*" takes every file no other archive of the
// plan takes.
struct pakPlanItem_t {
  std::string pakName;
  std::vector<std::string> paths;
};

// Every regular file under root as a relative name with '/' separators, sorted by
// byte value. Per-user files that the engine never reads from an archive
// (k3config.cfg, k3config_server.cfg, autoexec.cfg) and unfinished downloads
// (".tmp") are left out, so a game directory a program has run in packs the same.
std::vector<std::string> MkPak_ListFiles(const std::string& root);

// True when path stays inside the root: not empty, not absolute, no "..".
bool MkPak_PathInside(const std::string& path);

// Parses "name.pk3=path,path,..." into *item. False with *error set when the text
// has no '=', the name does not end in ".pk3" or holds a separator, or a path is
// empty, absolute or climbs out of the root ("..").
bool MkPak_ParsePlanItem(const std::string& text, pakPlanItem_t* item, std::string* error);

// Assigns every listed file to the archive whose path takes it; files a path of
// leaveOut takes go nowhere (build leftovers). False with *error set when two
// archives take the same file, two archives share a name, or more than one archive
// is the "*" one. Files no archive takes stay out; groups come back in plan order,
// each sorted.
bool MkPak_AssignFiles(const std::vector<std::string>& files, const std::vector<pakPlanItem_t>& plan,
                       const std::vector<std::string>& leaveOut, std::vector<std::vector<std::string>>* groups,
                       std::string* error);

// Writes the archive path from the named files under root, in the order given, each
// deflated at the strongest level with the time stamp 1980-01-01 00:00. The
// archive is first written beside path and only moved over it when its bytes
// differ, so an unchanged archive keeps its time and its dependants stay built.
// False with *error set when a file cannot be read or the archive not written
// (nothing is left at path then, unless an older archive was there).
bool MkPak_WriteArchive(const std::string& path, const std::string& root, const std::vector<std::string>& names,
                        std::string* error);

// The whole plan: lists root, assigns its files (without leaveOut's) and writes each archive into
// outDir (created when missing); removes the other ".pk3" files of outDir, so an
// archive dropped from the plan does not linger. False with *error set on the
// first failure.
bool MkPak_WritePlan(const std::string& root, const std::string& outDir, const std::vector<pakPlanItem_t>& plan,
                     const std::vector<std::string>& leaveOut, std::string* error);
