/*
 * Draws the Jobs column: a drop zone on top and one card per job below it. Dropped or picked paths
 * pass through add_jobs into the shared state, and the next render shows them as cards. Each card
 * is memoised on a plain copy of what it displays. Its click handlers carry only the job id, so
 * they look the job up again when they run and cope with one that has gone.
 */
#include "ui/components/sources.hpp"

#include "components/view_support.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "ui/dialogs.hpp"
#include "ui/text.hpp"

namespace ui {

void add_jobs(webui::Signal<AppState> state, const EventSender& sender,
              const std::vector<std::filesystem::path>& paths) {
  // One job per item, in the order delivered.
  for (const auto& path : paths) {
    // Each path is added under its own write borrow. As add_job selects what it adds, three
    // dropped folders give three jobs with the last one selected.
    state.update([&](AppState& s) { add_job(s, sender, {path}); });
  }
}

namespace {

using webui::el;
using webui::Node;

Node drop_zone(view::StateSignal state, const EventSender& sender, webui::Signal<bool> dragging) {
  return el("div")
      .cls("dropzone")
      .cls_if("dragging", dragging.get())
      .on_dragenter([dragging] { dragging.set(true); })
      .on_dragleave([dragging] { dragging.set(false); })
      .on_dragover([] {})
      .on_drop([state, sender, dragging](const std::vector<std::filesystem::path>& paths) {
        // The drop ends the drag, so the highlight is cleared here instead of waiting for a leave
        // event.
        dragging.set(false);
        add_jobs(state, sender, paths);
      })
      .on_click([state, sender] {
        webui::pick_folders(true, [state, sender](std::vector<std::filesystem::path> chosen) {
          add_jobs(state, sender, chosen);
        });
      })(el("div").cls("big")("Drop folders here"),
         el("div").cls("small")("or click to browse — e.g. Avid MediaFiles/MXF/1"));
}

// Everything a card shows: while it is unchanged (another job's progress), the card is not
// rendered again.
struct JobCardProps {
  std::uint64_t id = 0;
  std::string title;
  std::string summary;
  Chip chip;
  std::optional<JobOutcome> outcome;
  bool selected = false;
  bool removable = false;
  // The memo relies on this comparison of all fields. Anything new that a card displays must
  // become a field here, or the card would keep showing the old value.
  bool operator==(const JobCardProps&) const = default;
};

Node job_card(view::StateSignal state, const Job& job, bool selected) {
  // Filled by position, so the order must match the fields of JobCardProps.
  JobCardProps props{job.id,           job_card_title(job), job_card_summary(job),
                     job.state.chip(), job.outcome,         selected,
                     job_removable(job)};
  const std::string key = std::to_string(job.id);
  // The closure takes what it shows from the props and does not capture `job`, which is only a
  // reference into the state borrowed for this render.
  return webui::memo(key, std::move(props), [state, key](const JobCardProps& p) -> Node {
    const std::uint64_t id = p.id;
    Node remove;
    if (p.removable) {
      // Stopping propagation keeps the click from reaching the card's own handler. Otherwise
      // select_job would run after remove_job and leave selected_job naming a job that no longer
      // exists.
      remove = el("button")
                   .cls("job-remove")
                   .title("Remove job")
                   .on_click(view::write_op(state, [id](AppState& s) { remove_job(s, id); }),
                             webui::Propagation::Stop)("✕");
    }
    return el("div")
        .cls("job-card selectable")
        .cls(p.chip.css_class)
        .cls_if("selected", p.selected)
        .key(key)
        .on_click(view::write_op(state, [id](AppState& s) { select_job(s, id); }))(
            el("div").cls("job-title").title(p.title)(p.title),
            el("div").cls("job-sub")(p.summary),
            p.outcome ? el("div")
                            .cls("job-outcome")
                            .cls(p.outcome->level)
                            .title(p.outcome->summary)(p.outcome->summary)
                      : Node{},
            el("span").cls("chip").cls(p.chip.css_class)(p.chip.text), std::move(remove));
  });
}

}  // namespace

std::string job_card_title(const Job& job) {
  char id[32];
  // Pads to at least three digits without cutting longer ids: 7 gives "007" and 1234 stays "1234".
  // A 64-bit id has at most 20 digits, so it fits the buffer.
  std::snprintf(id, sizeof id, "%03llu", static_cast<unsigned long long>(job.id));
  return "JOB:" + std::string(id) + " · " + job.title();
}

void select_job(AppState& state, std::uint64_t job_id) {
  state.selected_job = job_id;
  // Shown again, the job's view looks at the disk again.
  if (Job* job = state.find_job(job_id)) {
    // Raised on every selection, even of the job already selected, so the counter changes each
    // time.
    ++job->disk_check;
  }
}

std::string job_card_summary(const Job& job) {
  // A job without an analysis counts as zero files. The folder part is added from two paths on, so
  // a job with three paths ends in " · 3 folders".
  const std::size_t files = job.analysis ? job.analysis->files.size() : 0;
  std::string text = count_of(files, "file", "files");
  if (job.paths.size() > 1) {
    text += " · " + std::to_string(job.paths.size()) + " folders";
  }
  return text;
}

bool job_removable(const Job& job) {
  return job.state.kind() != JobState::Kind::Processing;
}

void remove_job(AppState& state, std::uint64_t job_id) {
  const Job* job = state.find_job(job_id);
  // Checked again here although the card hides the button, because the job may have started
  // processing or vanished since the card was drawn.
  if (job == nullptr || !job_removable(*job)) {
    return;
  }
  std::erase_if(state.jobs, [job_id](const Job& j) { return j.id == job_id; });
  // The selection is cleared only when it named the removed job; another job's selection stays.
  if (state.selected_job == job_id) {
    state.selected_job.reset();
  }
}

Node SourcesColumn() {
  view::StateSignal state = view::use_state_signal();
  EventSender sender = view::use_event_sender();
  auto dragging = webui::use_signal(false);
  auto ref = state.read();
  // Valid only while `ref` lives, so both are kept for the whole render.
  const AppState& s = *ref;

  std::vector<Node> body;
  body.push_back(drop_zone(state, sender, dragging));
  if (s.jobs.empty()) {
    body.push_back(el("div").cls("analysis-empty")(
        "No jobs yet.\nDrop a folder of MXF media to get started."));
  }
  for (const Job& job : s.jobs) {
    body.push_back(job_card(state, job, s.selected_job == job.id));
  }
  return el("div").cls("column")(el("div").cls("column-header")(el("h2")("Jobs")),
                                 el("div").cls("column-body")(std::move(body)));
}

}  // namespace ui
