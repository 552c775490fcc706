#include "history/confinement.hpp"

#include <algorithm>
#include <system_error>

#include "core/disk/fs_ops.hpp"
#include "core/plan/collect.hpp"
#include "history/history_files.hpp"
#include "utf8_check.hpp"

namespace core::rollback {
namespace {

namespace fs = std::filesystem;

// True when `inner` has every component of `outer` first and at least one more.
bool strictly_under(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o) {
    if (o->empty()) {
      continue;  // trailing separator
    }
    if (i == inner.end() || *i != *o) {
      return false;
    }
    ++i;
  }
  return i != inner.end() && !i->empty();
}

std::string shown_path(const fs::path& p) {
  std::string shown = utf8_check::lossy(p.native());
  std::replace(shown.begin(), shown.end(), '\0', '?');
  return shown;
}

}  // namespace

bool lies_inside(const fs::path& file, const fs::path& folder) {
  return Confinement(folder).holds(file);
}

Confinement::Confinement(const fs::path& folder)
    : folder_(folder), normal_(absolute_normal(folder)) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(normal_, ec);
  if (!ec) {
    real_ = std::move(real);
  }
}

bool Confinement::holds(const fs::path& file) const {
  for (const auto& part : file) {
    if (part == "..") {
      return false;
    }
  }
  // Judge where the parent really is, so that a symbolic link among the parents cannot lead
  // out of the folder, and a folder reached through a link still holds its own files.
  const fs::path normal_file = absolute_normal(file);
  // Directly in the folder: its parent is the folder, whose real place is known.
  if (real_ && normal_file.parent_path() == normal_) {
    return true;
  }
  std::error_code ec;
  fs::path real_parent = fs::weakly_canonical(normal_file.parent_path(), ec);
  if (ec || !real_) {
    return strictly_under(normal_file, normal_);
  }
  return real_parent == *real_ || strictly_under(real_parent, *real_);
}

Rebase::Rebase(const RollbackRecord& run, const fs::path& folder) {
  if (run.history_folder && run.history_folder->is_absolute()) {
    from_ = absolute_normal(*run.history_folder);
    to_ = absolute_normal(folder);
    active_ = from_ != to_;
  }
}

fs::path Rebase::operator()(const fs::path& p) const {
  if (!active_ || p.is_relative()) {
    return p;
  }
  fs::path n = p.lexically_normal();
  if (n == from_) {
    return to_;
  }
  return strictly_under(n, from_) ? to_ / n.lexically_relative(from_) : p;
}

fs::path common_folder(const std::vector<fs::path>& files) {
  std::optional<fs::path> common;
  for (const fs::path& file : files) {
    fs::path parent = absolute_normal(file).parent_path();
    if (!common) {
      common = parent;
      continue;
    }
    fs::path shared;
    for (auto a = common->begin(), b = parent.begin();
         a != common->end() && b != parent.end() && *a == *b; ++a, ++b) {
      shared /= *a;
    }
    common = shared;
  }
  return common.value_or(fs::path("/"));
}

RunContext context_of(const RollbackRecord& run, const Rebase& rebase, const fs::path& folder) {
  fs::path source_root;
  if (run.source_folder && run.source_folder->is_absolute()) {
    source_root = rebase(*run.source_folder);
  } else {
    std::vector<fs::path> originals;
    originals.reserve(run.entries.size());
    for (const auto& e : run.entries) {
      originals.push_back(rebase(e.original_path));
    }
    source_root = common_folder(originals);
  }
  return RunContext{Confinement(folder), Confinement(source_root),
                    run.done_as() == Operation::Copy};
}

std::optional<std::string> refusal(const Located& at, const RunContext& run) {
  for (const fs::path* p : {&at.original, &at.renamed}) {
    // JSON can carry a NUL, where every system call would cut the path short: a name
    // ending in ".mxf" would then reach whatever file the text before the NUL names.
    if (p->native().find('\0') != std::string::npos) {
      return "\"" + shown_path(*p) + "\" is not a usable path, refusing to touch it";
    }
    // Relative paths would resolve against whatever the working folder happens to be.
    if (p->is_relative()) {
      return p->string() + " is not an absolute path, refusing to touch it";
    }
    if (!has_mxf_extension(*p)) {
      return p->string() + " is not an MXF file, refusing to touch it";
    }
  }
  if (!run.folder.holds(at.renamed)) {
    return at.renamed.string() + " lies outside the history folder " +
           run.folder.folder().string() + ", refusing to touch it";
  }
  if (!run.source_root.holds(at.original)) {
    return at.original.string() + " lies outside the folder the run took its files from (" +
           run.source_root.folder().string() + "), refusing to touch it";
  }
  return std::nullopt;
}

}  // namespace core::rollback
