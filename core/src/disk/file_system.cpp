// What the file system under a folder allows: whether it folds case, how long a name and a
// path may be, and how FAT and exFAT count a name's length.
#include "core/disk/fs_ops.hpp"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>

#include "disk/fd.hpp"
#include "disk/fs_ops_seam.hpp"

namespace core {

namespace fs = std::filesystem;

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

namespace {

constexpr long kMsdosMagic = 0x4d44;
constexpr long kExfatMagic = 0x2011BAB0;

constexpr long kFuseMagic = 0x65735546;

// The mount-table line of the mount holding `folder`: its type and what it mounts.
struct Mount {
  std::string type;
  std::string source;
};

Mount mount_of(const fs::path& folder) {
  std::error_code ec;
  const std::string real = fs::weakly_canonical(folder, ec).native();
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  std::string best_point;
  Mount best;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string skip;
    std::string point;
    fields >> skip >> skip >> skip >> skip >> point;
    const std::size_t dash = line.find(" - ");
    if (dash == std::string::npos) {
      continue;
    }
    std::istringstream tail(line.substr(dash + 3));
    Mount mount;
    tail >> mount.type >> mount.source;
    const bool holds = real == point || point == "/" ||
                       (real.rfind(point, 0) == 0 && real.size() > point.size() &&
                        real[point.size()] == '/');
    if (holds && point.size() >= best_point.size()) {
      best_point = point;
      best = std::move(mount);
    }
  }
  return best;
}

// "exFAT" or "FAT" for a file-system type name that says so, else empty.
std::string fat_family_of_type(std::string type) {
  for (char& c : type) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (type.find("exfat") != std::string::npos) {
    return "exFAT";
  }
  return type.find("fat") != std::string::npos || type.find("msdos") != std::string::npos
             ? "FAT"
             : "";
}

// What a block device holds, for a FUSE mount of one ("fuseblk" names no file system):
// udev's record when there is one (readable by every user), else the boot sector.
std::string fat_family_of_device(const std::string& source) {
  struct stat st;
  if (::stat(source.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) {
    return "";
  }
  std::ifstream udev("/run/udev/data/b" + std::to_string(major(st.st_rdev)) + ":" +
                     std::to_string(minor(st.st_rdev)));
  for (std::string line; std::getline(udev, line);) {
    if (line.rfind("E:ID_FS_TYPE=", 0) == 0) {
      return fat_family_of_type(line.substr(13));
    }
  }
  Fd fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  char boot[90] = {};
  if (!fd.valid() || ::pread(fd.get(), boot, sizeof boot, 0) != static_cast<ssize_t>(sizeof boot)) {
    return "";
  }
  const std::string_view sector(boot, sizeof boot);
  if (sector.substr(3, 8) == "EXFAT   ") {
    return "exFAT";
  }
  return sector.substr(54, 3) == "FAT" || sector.substr(82, 5) == "FAT32" ? "FAT" : "";
}

// `folder`, or the nearest folder above it that exists: where a folder yet to be made would
// be made.
fs::path existing_folder(const fs::path& folder) {
  fs::path at = fs::absolute(folder).lexically_normal();
  std::error_code ec;
  while (!fs::is_directory(at, ec) && at.has_relative_path()) {
    at = at.parent_path();
  }
  return at;
}

// "exFAT" or "FAT" when the folder's file system is one of them, else empty.
std::string fat_family(const fs::path& folder) {
  struct statfs st;
  if (::statfs(folder.c_str(), &st) != 0) {
    return "";
  }
  if (st.f_type == kExfatMagic) {
    return "exFAT";
  }
  if (st.f_type == kMsdosMagic) {
    return "FAT";
  }
  if (st.f_type != kFuseMagic) {
    return "";
  }
  // FUSE mounts name their file system, or the device they mount.
  const Mount mount = mount_of(folder);
  if (std::string family = fat_family_of_type(mount.type); !family.empty()) {
    return family;
  }
  return mount.type == "fuseblk" ? fat_family_of_device(mount.source) : "";
}

// Asks the folder itself: a listed name with letters, looked up with its case swapped, is
// found although the folder does not list that spelling.
std::optional<bool> probe_folding(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end && names.size() < 4096;
       it.increment(ec)) {
    names.insert(it->path().filename().native());
  }
  for (const std::string& name : names) {
    std::string swapped = name;
    for (char& c : swapped) {
      unsigned char u = static_cast<unsigned char>(c);
      c = static_cast<char>(std::isupper(u) ? std::tolower(u) : std::toupper(u));
    }
    if (swapped == name || names.count(swapped) > 0) {
      continue;
    }
    struct stat st;
    return ::lstat((folder / swapped).c_str(), &st) == 0;
  }
  return std::nullopt;
}

}  // namespace

bool folds_case(const fs::path& folder) {
  const fs::path at = existing_folder(folder);
  if (!fat_family(at).empty()) {
    return true;
  }
  if (auto probed = probe_folding(at)) {
    return *probed;
  }
  // An empty folder says nothing of itself; a FUSE mount may still name its file system.
  return !fat_family_of_type(mount_of(at).type).empty();
}

NameLimits name_limits(const fs::path& folder) {
  const fs::path at = existing_folder(folder);
  NameLimits limits;
  errno = 0;
  if (const long name_max = ::pathconf(at.c_str(), _PC_NAME_MAX); name_max > 0) {
    limits.name_max = static_cast<std::size_t>(name_max);
  }
  if (const long path_max = ::pathconf(at.c_str(), _PC_PATH_MAX); path_max > 0) {
    limits.path_max = static_cast<std::size_t>(path_max);
  }
  limits.file_system = fat_family(at);
  if (!limits.file_system.empty()) {
    // FAT and exFAT keep 255 UTF-16 units, whatever the driver tells in bytes.
    limits.counts_utf16 = true;
    limits.name_max = std::min<std::size_t>(limits.name_max, 255);
  }
  return limits;
}

std::size_t utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const std::size_t width = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3
                              : (lead >> 3) == 0x1E ? 4 : 1;
    bool whole = i + width <= utf8.size();
    for (std::size_t k = 1; whole && k < width; ++k) {
      whole = (static_cast<unsigned char>(utf8[i + k]) & 0xC0) == 0x80;
    }
    // A byte that begins no whole character is one unit, as a file system would replace it.
    units += whole && width == 4 ? 2 : 1;
    i += whole ? width : 1;
  }
  return units;
}

}  // namespace core
