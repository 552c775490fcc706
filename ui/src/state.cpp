/*
 * Small operations on the window's state: the texts shown for jobs, projects and missing essences,
 * the test for whether a job may be processed, and lookup of jobs by id. They read the state they
 * are given; only apply_memory changes it.
 */
#include "ui/state.hpp"

#include <algorithm>
#include <atomic>

#include "ui/text.hpp"

namespace ui {

DialogInstance new_dialog_instance() {
  // Numbering starts at 1, so 0 does not come up as an instance. Relaxed order is enough because
  // only the uniqueness of the number matters, not the order of other memory.
  static std::atomic<DialogInstance> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

std::string project_label(const std::optional<std::string>& name) {
  if (!name || *name == kDefaultProject) {
    return "Default";
  }
  return *name;
}

// Takes over the stored settings except the destinations, which stay as they are now. They are
// moved out first because the assignment overwrites the whole struct.
void apply_memory(Settings& settings, const Settings& stored) {
  std::optional<std::string> destination = std::move(settings.destination);
  std::vector<std::string> more = std::move(settings.more_destinations);
  settings = stored;
  settings.destination = std::move(destination);
  settings.more_destinations = std::move(more);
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
        // Raises the first letter by ASCII arithmetic: 'c' is 99, minus 32 gives 67, 'C'. Other
        // characters stay as they are, and the check above guarantees there is a first one.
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
  // Reached only by a value outside the enumeration, as the cases above all return.
  return {"failed", "Failed"};
}

// Gives, for example, "2 of 5 essences missing: V1, A3"; without track names the text ends after
// "missing".
std::string EssenceGapView::text() const {
  std::string out =
      std::to_string(missing) + " of " + std::to_string(expected) + " essences missing";
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    out += i == 0 ? ": " : ", ";
    out += tracks[i];
  }
  return out;
}

bool Job::can_process() const {
  switch (state.kind()) {
    case JobState::Kind::Ready:
      return true;
    case JobState::Kind::DoneWithErrors:
    case JobState::Kind::RolledBack:
    case JobState::Kind::RolledBackWithErrors:
    case JobState::Kind::Failed:
      // After a run the earlier analysis no longer describes the files, so a new one must have
      // been made and be present.
      return analysed_after_run && analysis != nullptr;
    // Nothing is left of a run that did every file.
    case JobState::Kind::Done:
    case JobState::Kind::Analyzing:
    case JobState::Kind::Processing:
    case JobState::Kind::RollbackFound:
      return false;
  }
  return false;
}

std::string Job::title() const {
  if (paths.empty()) {
    return "Job";
  }
  // A trailing separator leaves an empty last component; the folder name is what users mean.
  std::filesystem::path p = paths.front();
  std::filesystem::path name = p.filename();
  if (name.empty() && p.has_relative_path()) {
    // For "/media/card/" the last component is empty and the parent path is "/media/card", which
    // gives "card". The root "/" has no relative part and falls through to "Job".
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
  // The pointer leads into the job list, so it should not be kept across changes to that list.
  return it == jobs.end() ? nullptr : &*it;
}

const Job* AppState::find_job(std::uint64_t id) const {
  // The cast only reuses the search above, which modifies nothing; the result is const again for
  // the caller.
  return const_cast<AppState*>(this)->find_job(id);
}

}  // namespace ui
