// mkpak's packing: listing a game directory, splitting it by the plan, and writing
// each archive through minizip's zip writer.
// Calls only the C++ library, the file system of the host and minizip.
#include "mkpak/pak_plan.h"

#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr const char* REST = "*";

// Never read from an archive by the engine, and rewritten by every program that
// runs in the directory: packing them would make archives differ from run to run.
constexpr const char* PER_USER_FILES[] = {"k3config.cfg", "k3config_server.cfg", "autoexec.cfg"};

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The path takes name when they are equal or name lies in the folder path; a path
// "folder/*.ext" takes the names below folder that end in ".ext".
bool takes(const std::string& path, const std::string& name) {
  if (path == REST) {
    return false;
  }
  const size_t star = path.find("/*.");
  if (star != std::string::npos) {
    const std::string folder = path.substr(0, star);
    const std::string tail = path.substr(star + 2);
    return takes(folder, name) && name != folder && endsWith(name, tail);
  }
  return name == path || (name.size() > path.size() && name.compare(0, path.size(), path) == 0 &&
                          name[path.size()] == '/');
}

bool readWhole(const fs::path& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return false;
  }
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// A zip handle closed on every way out.
struct zipCloser_t {
  void operator()(void* zip) const { zipClose(static_cast<zipFile>(zip), nullptr); }
};

bool writeZip(const std::string& path, const std::string& root, const std::vector<std::string>& names,
              std::string* error) {
  std::unique_ptr<void, zipCloser_t> zip(zipOpen64(path.c_str(), APPEND_STATUS_CREATE));
  if (!zip) {
    *error = "cannot create " + path;
    return false;
  }
  for (const std::string& name : names) {
    std::string bytes;
    if (!readWhole(fs::path(root) / name, &bytes)) {
      *error = "cannot read " + (fs::path(root) / name).string();
      return false;
    }
    // The time stamp of every entry: 1980-01-01 00:00:00, the first one zip can
    // hold, so the archive's bytes depend on nothing but the files.
    zip_fileinfo info{};
    info.tmz_date.tm_year = 1980;
    info.tmz_date.tm_mday = 1;
    if (zipOpenNewFileInZip64(zip.get(), name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              Z_BEST_COMPRESSION, bytes.size() >= 0xffffffffu ? 1 : 0) != ZIP_OK) {
      *error = "cannot add " + name + " to " + path;
      return false;
    }
    // zipWriteInFileInZip takes an unsigned count: large files go in slices.
    size_t done = 0;
    while (done < bytes.size()) {
      const size_t slice = std::min<size_t>(bytes.size() - done, 1u << 30);
      if (zipWriteInFileInZip(zip.get(), bytes.data() + done, static_cast<unsigned>(slice)) != ZIP_OK) {
        *error = "cannot write " + name + " into " + path;
        return false;
      }
      done += slice;
    }
    if (zipCloseFileInZip(zip.get()) != ZIP_OK) {
      *error = "cannot finish " + name + " in " + path;
      return false;
    }
  }
  const int closed = zipClose(static_cast<zipFile>(zip.release()), nullptr);
  if (closed != ZIP_OK) {
    *error = "cannot finish " + path;
    return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> MkPak_ListFiles(const std::string& root) {
  std::vector<std::string> files;
  std::error_code failed;
  for (fs::recursive_directory_iterator it(root, failed), end; !failed && it != end; it.increment(failed)) {
    if (!it->is_regular_file()) {
      continue;
    }
    const std::string name = it->path().lexically_relative(root).generic_string();
    const std::string leaf = it->path().filename().string();
    const bool perUser = std::any_of(std::begin(PER_USER_FILES), std::end(PER_USER_FILES),
                                     [&leaf](const char* n) { return leaf == n; });
    if (perUser || endsWith(name, ".tmp")) {
      continue;
    }
    files.push_back(name);
  }
  // Byte order, not the directory's own order or the locale's: the same on every host.
  std::sort(files.begin(), files.end());
  return files;
}

bool MkPak_PathInside(const std::string& path) {
  bool climbs = false;
  for (const fs::path& part : fs::path(path)) {
    climbs = climbs || part == "..";
  }
  return !path.empty() && path[0] != '/' && !climbs;
}

bool MkPak_ParsePlanItem(const std::string& text, pakPlanItem_t* item, std::string* error) {
  const size_t equals = text.find('=');
  if (equals == std::string::npos) {
    *error = "'" + text + "' is not name.pk3=path,...";
    return false;
  }
  pakPlanItem_t parsed;
  parsed.pakName = text.substr(0, equals);
  if (!endsWith(parsed.pakName, ".pk3") || parsed.pakName.size() <= 4 ||
      parsed.pakName.find_first_of("/\\") != std::string::npos) {
    *error = "'" + parsed.pakName + "' is not a pk3 file name";
    return false;
  }
  const std::string list = text.substr(equals + 1);
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(',', start);
    std::string path = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    while (path.size() > 1 && path.back() == '/') {
      path.pop_back();
    }
    if (!MkPak_PathInside(path)) {
      *error = "'" + path + "' in " + parsed.pakName + " is not a path inside the game directory";
      return false;
    }
    parsed.paths.push_back(path);
    if (comma == std::string::npos) {
      break;
    }
    start = comma + 1;
  }
  *item = parsed;
  return true;
}

bool MkPak_AssignFiles(const std::vector<std::string>& files, const std::vector<pakPlanItem_t>& plan,
                       const std::vector<std::string>& leaveOut, std::vector<std::vector<std::string>>* groups,
                       std::string* error) {
  int32_t rest = -1;
  std::set<std::string> names;
  for (size_t i = 0; i < plan.size(); ++i) {
    if (!names.insert(plan[i].pakName).second) {
      *error = plan[i].pakName + " is named twice";
      return false;
    }
    if (std::find(plan[i].paths.begin(), plan[i].paths.end(), REST) != plan[i].paths.end()) {
      if (rest >= 0) {
        *error = plan[static_cast<size_t>(rest)].pakName + " and " + plan[i].pakName + " both take the rest";
        return false;
      }
      rest = static_cast<int32_t>(i);
    }
  }
  groups->assign(plan.size(), {});
  for (const std::string& file : files) {
    if (std::any_of(leaveOut.begin(), leaveOut.end(), [&file](const std::string& path) { return takes(path, file); })) {
      continue;
    }
    int32_t owner = -1;
    for (size_t i = 0; i < plan.size(); ++i) {
      const bool mine = std::any_of(plan[i].paths.begin(), plan[i].paths.end(),
                                    [&file](const std::string& path) { return takes(path, file); });
      if (!mine) {
        continue;
      }
      // Two archives holding one name would leave it to their sort order which one
      // the engine reads: refused rather than guessed.
      if (owner >= 0) {
        *error = file + " is taken by both " + plan[static_cast<size_t>(owner)].pakName + " and " + plan[i].pakName;
        return false;
      }
      owner = static_cast<int32_t>(i);
    }
    if (owner < 0) {
      owner = rest;
    }
    if (owner >= 0) {
      (*groups)[static_cast<size_t>(owner)].push_back(file);
    }
  }
  for (auto& group : *groups) {
    std::sort(group.begin(), group.end());
  }
  return true;
}

bool MkPak_WriteArchive(const std::string& path, const std::string& root, const std::vector<std::string>& names,
                        std::string* error) {
  const std::string fresh = path + ".new";
  std::error_code ignored;
  fs::remove(fresh, ignored);
  if (!writeZip(fresh, root, names, error)) {
    fs::remove(fresh, ignored);
    return false;
  }
  std::string before;
  std::string after;
  if (fs::exists(path) && readWhole(path, &before) && readWhole(fresh, &after) && before == after) {
    fs::remove(fresh, ignored);
    return true;
  }
  std::error_code failed;
  fs::rename(fresh, path, failed);
  if (failed) {
    *error = "cannot move " + fresh + " to " + path + ": " + failed.message();
    fs::remove(fresh, ignored);
    return false;
  }
  return true;
}

bool MkPak_WritePlan(const std::string& root, const std::string& outDir, const std::vector<pakPlanItem_t>& plan,
                     const std::vector<std::string>& leaveOut, std::string* error) {
  if (!fs::is_directory(root)) {
    *error = root + " is not a directory";
    return false;
  }
  std::vector<std::vector<std::string>> groups;
  if (!MkPak_AssignFiles(MkPak_ListFiles(root), plan, leaveOut, &groups, error)) {
    return false;
  }
  std::error_code failed;
  fs::create_directories(outDir, failed);
  if (failed) {
    *error = "cannot create " + outDir + ": " + failed.message();
    return false;
  }
  std::set<std::string> written;
  for (size_t i = 0; i < plan.size(); ++i) {
    // An archive with nothing to hold is not written: an empty pak would only
    // enter the pure lists.
    if (groups[i].empty()) {
      continue;
    }
    if (!MkPak_WriteArchive((fs::path(outDir) / plan[i].pakName).string(), root, groups[i], error)) {
      return false;
    }
    written.insert(plan[i].pakName);
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(outDir, failed)) {
    const std::string leaf = entry.path().filename().string();
    if (entry.is_regular_file() && endsWith(leaf, ".pk3") && !written.count(leaf)) {
      fs::remove(entry.path(), failed);
    }
  }
  return true;
}
