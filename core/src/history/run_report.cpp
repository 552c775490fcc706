#include "core/history/run_report.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "core/disk/fs_ops.hpp"
#include "utf8_check.hpp"

namespace core {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "quillo-report-";
constexpr std::string_view kExtension = ".csv";

// One CSV field. A text a spreadsheet would take for a formula (a package name can be any
// text from a camera or another program) is kept as text by a leading apostrophe.
std::string field(std::string_view raw) {
  std::string text = utf8_check::lossy(std::string(raw));
  if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) {
    text.insert(text.begin(), '\'');
  }
  if (text.find_first_of(",\"\r\n") == std::string::npos) {
    return text;
  }
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') {
      quoted.push_back('"');
    }
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

std::string frame_size(const MxfMetadata& md) {
  if (!md.picture || !md.picture->width || !md.picture->height) {
    return {};
  }
  return std::to_string(*md.picture->width) + "x" + std::to_string(*md.picture->height);
}

// HH:MM:SS:FF (';' before the frames when they count drop-frame): spreadsheets keep it as
// text, where the eight bare digits of the label would lose their leading zeros. A label
// of another shape is written as it is.
std::string timecode(const MxfMetadata& md) {
  if (!md.start_timecode) {
    return {};
  }
  const std::string& label = *md.start_timecode;
  if (label.size() < 8 || label.find_first_not_of("0123456789") != std::string::npos) {
    return label;
  }
  const std::size_t hours = label.size() - 6;  // hours are not reduced to a day
  return label.substr(0, hours) + ':' + label.substr(hours, 2) + ':' + label.substr(hours + 2, 2) +
         (md.start_timecode_drop_frame ? ';' : ':') + label.substr(hours + 4, 2);
}

// Where the file is after the run: its new path when the run put it there, else where it was.
std::string size_of(const RollbackEntry& entry) {
  const fs::path& at = entry.status == EntryStatus::Done ? entry.new_path : entry.original_path;
  std::error_code ec;
  auto size = fs::file_size(at, ec);
  return ec ? std::string() : std::to_string(size);
}

std::string outcome(const RollbackEntry& entry) {
  std::string text(entry_status_text(entry.status));
  if (entry.error) {
    text += ": " + *entry.error;
  }
  return text;
}

}  // namespace

std::string run_stamp(std::string_view created_utc) {
  // Anything but the usual form is kept, minus what cannot be in a file name.
  std::string stamp;
  for (char c : created_utc) {
    if (c == 'T') {
      stamp.push_back('_');
    } else if (c != ':' && c != '/' && c != '\0') {
      stamp.push_back(c);
    }
  }
  return stamp;
}

std::string run_report_name(std::string_view created_utc) {
  return std::string(kPrefix) + run_stamp(created_utc) + std::string(kExtension);
}

bool is_run_report_name(std::string_view name) {
  return name.starts_with(kPrefix) && name.ends_with(kExtension) &&
         name.size() > kPrefix.size() + kExtension.size();
}

std::string run_report_text(const Plan& plan, std::span<const MxfFile> files,
                            const RollbackRecord& run) {
  std::string out =
      "old_path,new_path,package,track,tape_or_import_name,start_timecode,codec,resolution,"
      "size,xxh64,outcome\r\n";
  for (std::size_t i = 0; i < plan.items.size() && i < run.entries.size(); ++i) {
    if (plan.items[i].source >= files.size()) {
      continue;
    }
    const MxfFile& file = files[plan.items[i].source];
    const MxfMetadata& md = file.metadata;
    const RollbackEntry& entry = run.entries[i];
    const std::string fields[] = {entry.original_path.native(),
                                  entry.new_path.native(),
                                  md.package_name,
                                  file.track.track_identifier(),
                                  md.source_name.value_or(""),
                                  timecode(md),
                                  md.codec.value_or(""),
                                  frame_size(md),
                                  size_of(entry),
                                  entry.xxh64.value_or(""),
                                  outcome(entry)};
    bool first = true;
    for (const std::string& f : fields) {
      if (!first) {
        out.push_back(',');
      }
      first = false;
      out += field(f);
    }
    out += "\r\n";
  }
  return out;
}

Result<fs::path> write_run_report(const fs::path& folder, const Plan& plan,
                                  std::span<const MxfFile> files, const RollbackRecord& run) {
  const std::string text = run_report_text(plan, files, run);
  const std::string name = run_report_name(run.created_utc);
  const std::string stem = name.substr(0, name.size() - kExtension.size());
  for (int n = 1; n < 1000; ++n) {
    fs::path target = folder / (n == 1 ? name : stem + "-" + std::to_string(n) + ".csv");
    // Claim the name first, so that a report of another run of the same second is kept.
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) {
        continue;
      }
      return fail(Error::io("cannot write " + target.string() + ": " +
                            std::generic_category().message(errno)));
    }
    ::close(fd);
    if (auto written = write_file_atomic(target, text); !written) {
      std::error_code ignored;
      fs::remove(target, ignored);
      return fail(written.error());
    }
    return target;
  }
  return fail(Error::io("cannot write a report in " + folder.string() + ": every name is taken"));
}

}  // namespace core
