#include "ui/state.hpp"

#include <algorithm>
#include <atomic>

#include "ui/text.hpp"

namespace ui {

DialogInstance new_dialog_instance() {
  static std::atomic<DialogInstance> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

std::string project_label(const std::optional<std::string>& name) {
  if (!name || *name == kDefaultProject) {
    return "Default";
  }
  return *name;
}

void apply_memory(Settings& settings, const core::ProjectSettings& stored) {
  settings.mode = core::text_of(stored.mode);
  settings.pattern = stored.pattern;
  settings.prefix = stored.prefix;
  settings.res_marker = stored.res_marker;
  settings.in_place = stored.in_place;
  settings.operation = core::text_of(stored.operation);
  settings.slash_mode = core::text_of(stored.slash_mode);
  settings.slash_separator = stored.slash_separator;
  settings.convention = stored.convention;
  settings.slash_remembered = stored.slash_remembered;
  settings.set_aside_avid_databases = stored.set_aside_avid_databases;
}

core::ProjectSettings to_project_settings(const Settings& settings) {
  core::ProjectSettings stored;
  // The controls offer only the stored texts; anything else is stored as the default.
  stored.mode = core::parse_naming_mode(settings.mode).value_or(core::NamingMode::PackageName);
  stored.pattern = settings.pattern;
  stored.prefix = settings.prefix;
  stored.res_marker = settings.res_marker;
  stored.in_place = settings.in_place;
  stored.operation = core::parse_operation(settings.operation).value_or(core::Operation::Copy);
  stored.slash_mode =
      core::parse_slash_mode(settings.slash_mode).value_or(core::SlashMode::Combine);
  stored.slash_separator = settings.slash_separator;
  stored.convention = settings.convention;
  stored.slash_remembered = settings.slash_remembered;
  stored.set_aside_avid_databases = settings.set_aside_avid_databases;
  return stored;
}

Chip JobState::chip() const {
  switch (kind_) {
    case Kind::Analyzing:
      return {"analyzing", "Analyzing " + std::to_string(done_) + "/" + std::to_string(total_)};
    case Kind::Ready:
      return {"ready", "Ready"};
    case Kind::Processing:
      if (!message_.empty()) {
        // "Copying 3/10", "Verifying 3/10": the item being worked on and what is done to it.
        std::string stage = message_;
        stage[0] = static_cast<char>(stage[0] - ('a' <= stage[0] && stage[0] <= 'z' ? 32 : 0));
        return {"processing", stage + " " + std::to_string(done_) + "/" + std::to_string(total_)};
      }
      return {"processing", "Processing " + std::to_string(done_) + "/" + std::to_string(total_)};
    case Kind::Done:
      return {"done", "Done"};
    case Kind::RolledBack:
      return {"rolledback", "Rolled back"};
    case Kind::RollbackFound:
      return {"analyzing", "Rollback file found"};
    case Kind::Failed:
      return {"failed", "Failed"};
    case Kind::DoneWithErrors:
      return {"partial", "Done with errors"};
    case Kind::RolledBackWithErrors:
      return {"partial", "Rolled back with errors"};
  }
  return {"failed", "Failed"};
}

std::string EssenceGapView::text() const {
  std::string out =
      std::to_string(missing) + " of " + std::to_string(expected) + " essences missing";
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    out += i == 0 ? ": " : ", ";
    out += tracks[i];
  }
  return out;
}

std::string Job::title() const {
  if (paths.empty()) {
    return "Job";
  }
  // A trailing separator leaves an empty last component; the folder name is what users mean.
  std::filesystem::path p = paths.front();
  std::filesystem::path name = p.filename();
  if (name.empty() && p.has_relative_path()) {
    name = p.parent_path().filename();
  }
  if (name.empty() || name == "..") {
    return "Job";
  }
  return path_text(name);
}

std::string AppState::project_key() const {
  return current_project ? *current_project : std::string(kDefaultProject);
}

Job* AppState::find_job(std::uint64_t id) {
  auto it = std::find_if(jobs.begin(), jobs.end(), [id](const Job& j) { return j.id == id; });
  return it == jobs.end() ? nullptr : &*it;
}

const Job* AppState::find_job(std::uint64_t id) const {
  return const_cast<AppState*>(this)->find_job(id);
}

}  // namespace ui
