/*
 * Mounts the analysis column in a ViewHarness and checks the page it draws, the AppState it leaves
 * behind and, for processing runs, the files on disk. A test builds a core::Analysis from made-up
 * file records, wraps it in a state with with_job, mounts the column and then fires clicks,
 * changes and scrolls at nodes found by class, tag or text. Disk checks and runs finish outside
 * the click that starts them, so settle_checks or pump_events_until has to come before reading a
 * result that depends on them. The ViewText tests need no page and call the text helpers directly.
 */
#include "ui/components/analysis.hpp"

#include "test_support.hpp"
#include "view_harness.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "core/history/rollback.hpp"
#include "ui/plan_view.hpp"
#include "ui/text.hpp"

namespace ui {
namespace {

using testing::has_classes;
using testing::make_file;
using testing::ScopedMemoryDb;
using testing::scroll_event;
using testing::TempDir;
using testing::touch;
using testing::ViewHarness;

// Only the path and the package vary; track kind, track number and codec are fixed. Two such files
// with one package in one folder are therefore planned to the same name, which is how the tests
// make a naming conflict.
core::MxfFile video(const std::filesystem::path& path, const std::string& package) {
  return make_file({path, package, core::TrackKind::Video, 1, "DNxHD", 1});
}

// The state with one selected job of this analysis.
AppState with_job(core::Analysis analysis, JobState state, std::filesystem::path folder) {
  AppState s;
  Job job;
  // The same id goes into selected_job below; the two must agree or the column finds no job. The
  // size keys in the large-list test begin with this 9 as well.
  job.id = 9;
  job.paths = {folder};
  job.state = std::move(state);
  // The analysis is held as a shared const object, so copies of the state share it. A test that
  // wants a job without one has to reset the pointer, as ProcessDisabledReasons does.
  job.analysis = std::make_shared<const core::Analysis>(std::move(analysis));
  s.jobs.push_back(std::move(job));
  s.selected_job = 9;
  return s;
}

// The records name files that need not exist, which is enough for drawing. The packages differ, so
// the two planned names do not clash.
core::Analysis two_clips(const std::filesystem::path& dir) {
  core::Analysis a;
  a.files.push_back(video(dir / "one.V01.mxf", "CLIP1"));
  a.files.push_back(video(dir / "two.V01.mxf", "CLIP2"));
  return a;
}

// two_clips with its files on disk.
core::Analysis two_clips_on_disk(const std::filesystem::path& dir) {
  core::Analysis a = two_clips(dir);
  for (const auto& f : a.files) {
    // A run renames or copies real files, so tests that press Process and expect a result on disk
    // need them to be there.
    touch(f.path);
  }
  return a;
}

// Returns a node of the page as it is drawn now, so tests look the button up again after an event
// instead of holding on to an old reference.
const webui::Node& process_button(const ViewHarness& h) {
  return h.with_text("btn primary", "Process");
}

// Runs the column through each reason that holds Process back, plus the one case that may run.
// Every case checks the disabled attribute and the text beside the button together, so the two
// cannot drift apart.
TEST(AnalysisColumn, ProcessDisabledReasons) {
  TempDir dir;
  core::Analysis clash;  // two files planned to one name
  clash.files.push_back(video(dir / "a.V01.mxf", "CLIP"));
  clash.files.push_back(video(dir / "b.V01.mxf", "CLIP"));
  struct Case {
    std::string name;
    std::optional<core::Analysis> analysis;
    JobState state;
    bool in_place;
    std::optional<std::string> reason;
  };
  // The first case has a selected job but no analysis yet, and the column words that as "no job
  // selected". The clash case has two files of package CLIP in one folder, hence one name for
  // both.
  const Case cases[] = {
      {"still analysing", std::nullopt, JobState::analyzing(1, 4), true, "no job selected"},
      {"processed", two_clips(dir.path()), JobState::done_state(), true, "job is not ready"},
      {"no files", core::Analysis{}, JobState::ready(), true, "no usable MXF files"},
      {"conflict", clash, JobState::ready(), true, "naming conflicts must be resolved"},
      {"no destination", two_clips(dir.path()), JobState::ready(), false,
       "choose a destination folder"},
      {"ready", two_clips(dir.path()), JobState::ready(), true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppState s = with_job(c.analysis.value_or(core::Analysis{}), c.state, dir.path());
    // with_job always stores an analysis, even an empty one. Without this reset "still analysing"
    // would look like a job whose analysis found no files.
    if (!c.analysis) {
      s.jobs[0].analysis.reset();
    }
    s.settings.in_place = c.in_place;
    ViewHarness h(s);
    h.mount(AnalysisColumn);
    // Until its targets were looked at on disk (on another thread), a Ready job with files
    // may not run.
    const bool looked_at = c.reason != std::nullopt &&
                           *c.reason != "naming conflicts must be resolved";
    // Only "conflict" and "ready" come in here. The other four cases have a reason that is known
    // without the disk, and it shows from the first drawing.
    if (!looked_at) {
      EXPECT_EQ(h.texts("action-bar").at(0), "checking the targets on diskProcess");
      EXPECT_TRUE(process_button(h).attr("disabled"));
    }
    ASSERT_TRUE(h.settle_checks());
    const webui::Node& button = process_button(h);
    EXPECT_EQ(button.attr("disabled") != nullptr, c.reason.has_value());
    // The text of the bar runs the reason and the button label together, so the ready case reads
    // "Rename 2 files in placeProcess".
    auto reasons = h.texts("action-bar");
    ASSERT_EQ(reasons.size(), 1u);
    // A job that may run says what Process will do.
    EXPECT_EQ(reasons[0], c.reason.value_or("Rename 2 files in place") + "Process");
    // The settings bar, title and folders show whatever the job's state.
    EXPECT_TRUE(h.exists("settings-bar"));
    EXPECT_EQ(h.all("summary-line")[0]->text_content(), dir.path().string());
    // The cards depend on the analysis having files and not on the job's state: the processed and
    // the conflicting job show them, the job without an analysis and the one without files do not.
    EXPECT_EQ(h.exists("group-card"), c.analysis.has_value() && !c.analysis->files.empty());
  }
}

// Selects an id while the job list is empty, so the column has to cope with a selection that finds
// nothing and treat it as no selection.
TEST(AnalysisColumn, NothingSelectedShowsOnlyTheEmptyTextAndTheWizardButton) {
  AppState s;
  s.selected_job = 3;  // names no job
  ViewHarness h(s);
  h.mount(AnalysisColumn);
  EXPECT_EQ(h.one("analysis-empty").text_content(),
            "Nothing to analyse yet.\nDrop a folder in the Jobs column — its package groups and "
            "proposed new names will appear here.");
  EXPECT_FALSE(h.exists("settings-bar"));
  EXPECT_FALSE(h.exists("action-bar"));
  EXPECT_EQ(h.one("header-btn").text_content(), "Wizard");
  h.click(h.one("header-btn"));  // no analysed job: nothing to ask
  EXPECT_FALSE(h.state.get().wizard_dialog.has_value());
}

// Makes 25 packages of two files each, so 25 conflicts, and 12 extraction errors. Each banner
// lists ten entries and one closing line, which gives 11 children and the remainders 25 - 10 = 15
// and 12 - 10 = 2.
TEST(AnalysisColumn, ConflictRowsAndBannersAreCappedAtTen) {
  TempDir dir;
  core::Analysis a;
  for (int i = 0; i < 25; ++i) {
    const std::string pkg = "CLIP" + std::to_string(i);
    a.files.push_back(video(dir / (pkg + "a.V01.mxf"), pkg));
    a.files.push_back(video(dir / (pkg + "b.V01.mxf"), pkg));
  }
  for (int i = 0; i < 12; ++i) {
    a.errors.push_back({dir / ("bad" + std::to_string(i) + ".mxf"), "MXF native parse failed: x"});
  }
  ViewHarness h(with_job(a, JobState::ready(), dir.path()));
  h.mount(AnalysisColumn);
  ASSERT_TRUE(h.settle_checks());
  ASSERT_EQ(h.all("banner amber").size(), 1u);
  EXPECT_EQ(h.all("banner amber")[0]->children[0].text_content(),
            "Naming conflicts — resolve before processing");
  // Ten listed, then how many more.
  EXPECT_EQ(h.all("banner amber")[0]->children[1].children.size(), 11u);
  EXPECT_EQ(h.all("banner amber")[0]->children[1].children[10].text_content(), "… and 15 more");
  ASSERT_EQ(h.all("banner red").size(), 1u);
  EXPECT_EQ(h.all("banner red")[0]->children[0].text_content(),
            "12 file(s) failed metadata extraction");
  EXPECT_EQ(h.all("banner red")[0]->children[1].children.size(), 11u);
  EXPECT_EQ(h.all("banner red")[0]->children[1].children[10].text_content(), "… and 2 more");
  // Every group stays in the list; those far below the viewport render once scrolled to.
  EXPECT_EQ(*h.one("vlist").attr("data-vlist"), "25");
  // The list draws only the cards near the viewport, so the number of conflict rows is measured
  // against the cards on the page, two for each, and not against all 25 packages.
  EXPECT_EQ(h.all("rename-row conflict").size(), 2 * h.all("group-card").size());
  // A scroll position of 1 << 20 pixels lies far beyond 25 cards, so the drawn window must stop at
  // the end of the list instead of running past it.
  h.fire(*h.all("column-body")[0], scroll_event(1 << 20, 500));
  // The order is by text and not by number: CLIP9 comes after CLIP24 because '9' sorts after '2'.
  EXPECT_EQ(h.texts("package-name").back(), "CLIP9") << "the last in name order";
  EXPECT_EQ(h.all("rename-row conflict").size(), 2 * h.all("group-card").size());
  EXPECT_TRUE(process_button(h).attr("disabled"));
}

// Counts the given nodes and all their descendants. The large-list test uses it as a measure of
// how much is on the page.
std::size_t node_count(const std::vector<webui::Node>& nodes) {
  std::size_t n = nodes.size();
  for (const webui::Node& c : nodes) {
    n += node_count(c.children);
  }
  return n;
}

// The pixel heights of the list's two spacers (0 when absent).
std::pair<long long, long long> spacers(const ViewHarness& h) {
  // The list draws a window of cards between two padding elements that stand in for the height of
  // the cards left out. Both are looked up here so a test can add the whole height up again.
  const webui::Node& list = h.one("vlist");
  auto height = [](const webui::Node& n) {
    // Cuts off the "height: " prefix and lets stoll stop at the first character that is not a
    // digit, so a unit after the number does no harm. The style must begin with exactly that
    // prefix.
    return std::stoll(n.attr("style")->substr(std::string("height: ").size()));
  };
  const auto& kids = list.children;
  // The key decides which spacer it is, not the position alone: with a single child, front and
  // back are the same node, and only "^" or "$" tells top from bottom.
  const bool top =
      !kids.empty() && has_classes(kids.front(), "vlist-pad") && kids.front().key == "^";
  const bool bottom =
      !kids.empty() && has_classes(kids.back(), "vlist-pad") && kids.back().key == "$";
  return {top ? height(kids.front()) : 0, bottom ? height(kids.back()) : 0};
}

// Checks that the page stays small with 5000 packages while scrolling still behaves as if all were
// drawn. The steps build on one another: first drawing, measured sizes, middle, end, then updates
// that must or must not redraw cards.
TEST(AnalysisColumn, ALargeJobPutsOnlyTheCardsNearTheViewportOnThePage) {
  ScopedMemoryDb db;
  TempDir dir;
  core::Analysis a;
  constexpr int kPackages = 5000;
  auto name = [](int i) {
    char buf[16];
    // Padding to four digits makes text order equal number order, so name(0) is first and
    // name(4999) last in the list. Without it the index arithmetic below would point at other
    // packages.
    std::snprintf(buf, sizeof buf, "CLIP%04d", i);
    return std::string(buf);
  };
  for (int i = 0; i < kPackages; ++i) {
    a.files.push_back(video(dir / (name(i) + ".V01.mxf"), name(i)));
  }
  AppState s = with_job(a, JobState::ready(), dir.path());
  // This job is never selected. It is there so that its progress can change later while the list
  // of the selected job must stay untouched.
  Job other;
  other.id = 10;
  other.state = JobState::analyzing(0, 100);
  s.jobs.push_back(other);
  ViewHarness h(s);
  h.mount(AnalysisColumn);
  // Finds the element anew on every call, because each event may draw the page again.
  auto body = [&]() -> const webui::Node& { return *h.all("column-body")[0]; };
  EXPECT_EQ(*h.one("vlist").attr("data-vlist"), std::to_string(kPackages));
  // Drawing all 5000 cards would take at least 5000 nodes, so a page below 1000 proves that most
  // of them were left out.
  EXPECT_LT(node_count(h.rt.tree()), 1000u);
  EXPECT_EQ(h.texts("package-name").front(), name(0));
  EXPECT_EQ(spacers(h).first, 0);
  EXPECT_GT(spacers(h).second, 0) << "the height of what is not rendered stays scrollable";

  // The page reports a viewport 600px high and measures each card at 80px: the window moves
  // to what the viewport shows and the spacers add up to the measured list.
  std::vector<std::pair<std::string, int>> sizes;
  for (int i = 0; i < kPackages; ++i) {
    // The key of a card joins the job id, its index in the list and the package name, for example
    // "9:0|CLIP0000". Keys in another form would not match the cards, and the measured 80px would
    // be lost.
    sizes.emplace_back("9:" + std::to_string(i) + "|" + name(i), 80);
  }
  h.fire(body(), scroll_event(0, 600, 200, sizes));
  // The list starts 200px down the scrolled content, so position 200 + 80 * 2500 = 200200 puts
  // package 2500 at the top edge. The viewport shows 600 / 80 = 7.5 cards, so 2507 is the last one
  // partly in view.
  h.fire(body(), scroll_event(200 + 80 * 2500, 600, 200));
  const auto names = h.texts("package-name");
  ASSERT_FALSE(names.empty());
  EXPECT_NE(std::find(names.begin(), names.end(), name(2500)), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), name(2507)), names.end());
  const long long rendered = 80LL * static_cast<long long>(names.size());
  // Top spacer, drawn cards and bottom spacer must come to 80 * 5000 = 400000px wherever the
  // window stands. If they did not, the scroll range would change while scrolling.
  EXPECT_EQ(spacers(h).first + rendered + spacers(h).second, 80LL * kPackages);
  EXPECT_LT(node_count(h.rt.tree()), 1000u);

  // Scrolled to the end: the last package is on the page, nothing below it.
  h.fire(body(), scroll_event(200 + 80 * kPackages - 600, 600, 200));
  // The position 200 + 400000 - 600 = 399600 puts the lower edge of the viewport exactly on the
  // end of the list, so the last card is drawn and no bottom spacer is left.
  EXPECT_EQ(h.texts("package-name").back(), name(kPackages - 1));
  EXPECT_EQ(spacers(h).second, 0);

  // Another job's progress leaves the list as it is on the page.
  h.last_patch.clear();
  h.state.update([](AppState& st) { st.jobs[1].state = JobState::analyzing(1, 100); });
  h.settle();
  // Every package name holds "CLIP", so a patch without that text did not send a single card
  // again. The patch was emptied just before, which keeps earlier drawing out of the search.
  EXPECT_EQ(h.last_patch.find("CLIP"), std::string::npos) << h.last_patch.substr(0, 200);

  // A toggle that renames every row reaches every card on the page.
  h.change(*h.all_tags("input")[0], "", false);  // the marker checkbox
  for (const std::string& name : h.texts("new-name")) {
    // A name that still holds the marker would sit on a card kept from before the toggle, which is
    // what happens if the cards are not told that the naming settings changed.
    EXPECT_EQ(name.find("_Hi"), std::string::npos) << name;
  }
}

// The same two files are a conflict in a Ready job. Once the job is Done both rows stay with their
// old names, but the conflict marks and the banner are gone.
TEST(AnalysisColumn, ProcessedJobKeepsItsGroupsWithoutConflictMarks) {
  TempDir dir;
  core::Analysis clash;
  clash.files.push_back(video(dir / "a.V01.mxf", "CLIP"));
  clash.files.push_back(video(dir / "b.V01.mxf", "CLIP"));
  ViewHarness h(with_job(clash, JobState::done_state(), dir.path()));
  h.mount(AnalysisColumn);
  EXPECT_EQ(h.all("rename-row").size(), 2u);
  EXPECT_FALSE(h.exists("rename-row conflict"));
  EXPECT_FALSE(h.exists("banner"));
  EXPECT_EQ(h.texts("old-name"), (std::vector<std::string>{"a.V01.mxf", "b.V01.mxf"}));
}

TEST(AnalysisColumn, GroupWithoutCodecShowsOnlyTheResolutionBadge) {
  TempDir dir;
  core::Analysis a;
  // Only path and package are given, so the codec keeps its default, and this group must do
  // without a codec badge.
  a.files.push_back(make_file({dir / "x.V01.mxf", "PLAIN"}));
  a.files.push_back(video(dir / "y.V01.mxf", "CODED"));
  ViewHarness h(with_job(a, JobState::ready(), dir.path()));
  h.mount(AnalysisColumn);
  ASSERT_EQ(h.all("group-card").size(), 2u);
  for (const webui::Node* card : h.all("group-card")) {
    const webui::Node& header = card->children[0];
    const std::string name = header.children[0].text_content();
    SCOPED_TRACE(name);
    std::size_t codec_badges = 0;
    for (const webui::Node& c : header.children) {
      // Both classes have to match. The resolution badge has "res-badge" too and would be counted
      // if that class alone were enough.
      codec_badges += has_classes(c, "res-badge codec") ? 1 : 0;
    }
    EXPECT_EQ(codec_badges, name == "PLAIN" ? 0u : 1u);
    EXPECT_TRUE(has_classes(header.children.back(), "res-badge"));
  }
}

TEST(AnalysisColumn, UnnamedCodecLabelBadgeIsShortWithTheWholeLabelAsTooltip) {
  const std::string urn = "urn:smpte:ul:060e2b34.04010101.0e040201.02059900";
  struct Case {
    std::string codec;
    std::string badge;
    const char* title;
  };
  // A readable codec name is shown whole and needs no tooltip. The two URNs are cut to what
  // follows their last '.' or '-', with an ellipsis in front. The title of the second case points
  // into urn, which therefore has to outlive the table.
  const Case cases[] = {
      {"DNxHD 220x", "DNxHD 220x", nullptr},
      {urn, "…02059900", urn.c_str()},
      {"urn:uuid:14d51d6b-c05d-4f06-727e-3dd49c8b2024", "…3dd49c8b2024",
       "urn:uuid:14d51d6b-c05d-4f06-727e-3dd49c8b2024"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codec);
    TempDir dir;
    core::Analysis a;
    a.files.push_back(
        make_file({dir / "y.V01.mxf", "CODED", core::TrackKind::Video, 1, c.codec, 1}));
    ViewHarness h(with_job(a, JobState::ready(), dir.path()));
    h.mount(AnalysisColumn);
    const webui::Node& badge = h.one("res-badge codec");
    EXPECT_EQ(badge.text_content(), c.badge);
    // attr gives a null pointer when the attribute is absent, so the value may be read only after
    // the check below.
    const auto* title = badge.attr("title");
    if (c.title == nullptr) {
      EXPECT_EQ(title, nullptr);
    } else {
      ASSERT_NE(title, nullptr);
      EXPECT_EQ(*title, c.title);
    }
  }
}

// Walks through the settings bar in one go; each step starts from what the previous one left, so
// the order of the changes matters. Most steps compare the labels in the bar, the live state or
// the saved settings.
TEST(AnalysisColumn, SettingsControlsShowTheirFieldsAndSaveAtOnce) {
  ScopedMemoryDb db;
  TempDir dir;
  AppState s = with_job(two_clips(dir.path()), JobState::ready(), dir.path());
  // Starts as true so that choosing a slash mode further down can be seen to clear it.
  s.settings.slash_remembered = true;
  ViewHarness h(s);
  h.mount(AnalysisColumn);
  // Gives one entry for each control in page order, with "" where the first child has no text, as
  // with a checkbox. Comparing the whole list fixes the order and the number of controls, not just
  // their presence.
  auto labels = [&] {
    std::vector<std::string> out;
    for (const webui::Node& c : h.one("settings-bar").children) {
      out.push_back(c.children.empty() ? "" : c.children[0].text_content());
    }
    return out;
  };
  // Returns the first select or input in a control whose text contains the label. A miss records a
  // failure and hands back an empty static node, so the returned reference stays valid and the
  // test can go on.
  auto control = [&](const std::string& label) -> const webui::Node& {
    for (const webui::Node& c : h.one("settings-bar").children) {
      for (const webui::Node& k : c.children) {
        if (c.text_content().find(label) != std::string::npos &&
            (k.tag == "select" || k.tag == "input")) {
          return k;
        }
      }
    }
    ADD_FAILURE() << "no control " << label;
    static webui::Node none;
    return none;
  };
  EXPECT_EQ(labels(),
            (std::vector<std::string>{"Naming", "", "'/' in name", "Separator", "", "MHL hash",
                                      ""}));
  EXPECT_FALSE(h.state.get().settings.set_aside_avid_databases) << "off unless chosen";
  h.change(control("Set Avid databases aside"), "", true);
  // initial_state reads the stored settings again, so this shows that the change was saved and not
  // merely held in the live state.
  EXPECT_TRUE(initial_state().settings.set_aside_avid_databases);
  ASSERT_NE(control("MHL hash").attr("value"), nullptr);
  EXPECT_EQ(*control("MHL hash").attr("value"), "xxh64");
  h.change(control("MHL hash"), "md5");
  EXPECT_EQ(initial_state().settings.mhl_hash, "md5");
  h.change(control("MHL hash"), "sha256");
  EXPECT_EQ(initial_state().settings.mhl_hash, "md5") << "only a known format is taken";

  // The variables mode adds Pattern and Prefix right after Naming; the controls behind them keep
  // their order.
  h.change(control("Naming"), "variables");
  EXPECT_EQ(labels(), (std::vector<std::string>{"Naming", "Pattern", "Prefix", "", "'/' in name",
                                                "Separator", "", "MHL hash", ""}));
  h.input(control("Prefix"), "SHOW");
  EXPECT_EQ(initial_state().settings.prefix, "SHOW") << "saved on every keystroke";
  h.change(control("Naming"), "package_name");
  EXPECT_EQ(h.state.get().settings.prefix, "SHOW") << "hiding keeps the value";
  EXPECT_EQ(initial_state().settings.mode, core::NamingMode::PackageName);

  // An explicit choice clears slash_remembered, and with "left" the Separator field leaves the
  // bar, as nothing is joined any more.
  h.change(control("'/' in name"), "left");
  EXPECT_FALSE(h.state.get().settings.slash_remembered);
  EXPECT_EQ(labels(), (std::vector<std::string>{"Naming", "", "'/' in name", "", "MHL hash", ""}));

  // Switching in-place renaming off brings up the operation and the destination button. Until a
  // folder is chosen Process is held back for that reason.
  h.change(control("Rename in place"), "", false);
  EXPECT_EQ(labels(), (std::vector<std::string>{"Naming", "", "'/' in name", "", "MHL hash", "",
                                                "Operation", "Choose destination…"}));
  EXPECT_EQ(h.with_text("btn bar-btn", "Choose destination…").tag, "button");
  EXPECT_EQ(h.texts("action-bar")[0], "choose a destination folderProcess");
  h.click(h.with_text("btn bar-btn", "Choose destination…"));
  // The dialog was asked for a single folder. Further destinations are added one at a time with
  // their own button.
  EXPECT_FALSE(h.platform.last_multiple);
  h.platform.answer({dir / "out"});
  h.settle();
  EXPECT_EQ(h.all("btn bar-btn").at(0)->text_content(), "Dest: " + (dir / "out").string());
  // A copy may go to one more destination at once.
  EXPECT_EQ(h.one("add-destination").text_content(), "+ Destination");
  // A new destination means new targets, so the disk has to be looked at again before the button
  // can be free.
  ASSERT_TRUE(h.settle_checks());
  EXPECT_EQ(process_button(h).attr("disabled"), nullptr);
  EXPECT_FALSE(initial_state().settings.in_place);
  EXPECT_EQ(initial_state().settings.destination, std::nullopt) << "never remembered";
}

// Mounts the column and waits until the job's targets were looked at on disk; the names the
// rows propose.
std::vector<std::string> mount_looked_at(ViewHarness& h) {
  h.mount(AnalysisColumn);
  // EXPECT and not ASSERT, because a gtest ASSERT can only be used in a function that returns
  // void. The test runs on after a failure, so callers that index the names check their number
  // first.
  EXPECT_TRUE(h.settle_checks());
  return h.texts("new-name");
}

// Follows one press from start to end: the press sets process_intent and starts a disk check, the
// check's result starts the run, and the run ends in Done with one entry in the history.
TEST(AnalysisColumn, ProcessRenamesInPlaceOnceAndOnlyFromReady) {
  ScopedMemoryDb db;
  TempDir dir;
  core::Analysis a = two_clips_on_disk(dir.path());
  ViewHarness h(with_job(a, JobState::ready(), dir.path()));
  const std::vector<std::string> planned = mount_looked_at(h);
  ASSERT_EQ(planned.size(), 2u);

  // Pressed: the targets are looked at on disk once more before anything is renamed.
  h.click(process_button(h));
  // The press alone does not start the run. The job stays Ready and process_intent remembers the
  // wish until the disk check has come back.
  EXPECT_EQ(h.state.get().jobs[0].state, JobState::ready());
  EXPECT_TRUE(h.state.get().process_intent);
  EXPECT_EQ(h.texts("action-bar").at(0), "checking the targets on diskProcess");
  const std::uint64_t disk_check = h.state.get().jobs[0].disk_check;
  // A second press before the page has disabled the button must not start a second run.
  h.click(process_button(h));
  // An unchanged disk_check shows that the second press did not ask for another check, which could
  // otherwise have led to another run.
  EXPECT_EQ(h.state.get().jobs[0].disk_check, disk_check);
  ASSERT_TRUE(h.pump_events_until(
      [&] { return h.state.get().jobs[0].state.kind() == JobState::Kind::Done; }));
  EXPECT_FALSE(h.state.get().process_intent);
  for (const auto& name : planned) {
    EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
  }
  auto history = core::rollback::load_history(dir.path());
  ASSERT_TRUE(history.has_value());
  // The number of recorded runs is the proof on disk: a second run would have left a second entry,
  // even if the files looked the same afterwards.
  EXPECT_EQ(history->runs.size(), 1u);

  // Done keeps its analysis; pressing again (through the actions) changes nothing.
  AppState after = h.state.get();
  PlanViewMemo plans;
  // Calls the actions directly on a copy of the state, past the disabled button, so the guard in
  // the actions themselves is tested.
  EXPECT_FALSE(request_processing(after));
  EXPECT_FALSE(process_selected_job(after, [](JobEvent) { ADD_FAILURE() << "no work may start"; },
                                    plans));
  EXPECT_EQ(after.jobs[0].state, JobState::done_state());
}

// A copy to a second destination beside the first: every file lands in both, each with its
// own history; the second destination can be added and removed in the settings bar.
TEST(AnalysisColumn, ProcessCopiesToEveryDestination) {
  ScopedMemoryDb db;
  TempDir dir;
  TempDir work;
  TempDir backup;
  core::Analysis a = two_clips_on_disk(dir.path());
  AppState s = with_job(a, JobState::ready(), dir.path());
  s.settings.in_place = false;
  s.settings.operation = core::Operation::Copy;
  s.settings.destination = work.path().string();
  ViewHarness h(s);
  mount_looked_at(h);
  h.click(h.with_text("btn bar-btn add-destination", "+ Destination"));
  h.platform.answer({backup.path()});
  h.settle();
  EXPECT_EQ(h.state.get().settings.more_destinations,
            std::vector<std::string>{backup.path().string()});
  EXPECT_EQ(h.one("more-destination").text_content(),
            "Dest 2: " + backup.path().string() + " ✕");
  // The second destination brings targets that have not been looked at yet. Clicking before this
  // check is done would meet a disabled button.
  ASSERT_TRUE(h.settle_checks());
  h.click(process_button(h));
  ASSERT_TRUE(h.pump_events_until(
      [&] { return h.state.get().jobs[0].state.kind() == JobState::Kind::Done; }));
  // Counts only .mxf entries, so anything else a run leaves in a destination does not upset the
  // comparison with the number of source files.
  auto media_in = [](const std::filesystem::path& folder) {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      n += e.path().extension() == ".mxf";
    }
    return n;
  };
  EXPECT_EQ(media_in(work.path()), a.files.size());
  EXPECT_EQ(media_in(backup.path()), a.files.size());
  EXPECT_EQ(core::rollback::load_history(work.path())->runs.size(), 1u);
  EXPECT_EQ(core::rollback::load_history(backup.path())->runs.size(), 1u);
  // The button that names the second destination also removes it, as the cross at its end says.
  h.click(h.one("more-destination"));
  EXPECT_TRUE(h.state.get().settings.more_destinations.empty());
}

// After "Retry failed" the packages of the failed files are selected and Process carries out
// only those: a conflict in a package the run did is none of its business.
TEST(AnalysisColumn, RetryFailedProcessesOnlyThePackagesThatFailed) {
  ScopedMemoryDb db;
  TempDir dir;
  core::Analysis a = two_clips_on_disk(dir.path());
  AppState s = with_job(a, JobState::ready(), dir.path());
  std::vector<std::string> planned;
  {
    // This harness serves only to learn the planned names. It is gone before the disk and the job
    // are changed, and s is used again for the harnesses below.
    ViewHarness probe(s);
    planned = mount_looked_at(probe);
  }
  ASSERT_EQ(planned.size(), 2u);
  // The last run did CLIP1 (someone put a file on its name since) and failed on CLIP2.
  touch(dir / planned[0], "someone else's file");
  // A reference into s.jobs, so the changes below reach every harness built from s afterwards.
  // Adding a job to the vector in between could leave it dangling.
  Job& job = s.jobs[0];
  job.state = JobState::done_with_errors();
  job.report = core::ExecutionReport{};
  // The report names the failed file by its old path. That path leads to package CLIP2, the only
  // one a retry should select.
  job.report->failed.push_back({dir / "two.V01.mxf", "File exists"});
  job.analysed_after_run = true;

  {
    // Without the press the conflict holds the whole job back.
    ViewHarness h(s);
    h.mount(AnalysisColumn);
    ASSERT_TRUE(h.settle_checks());
    EXPECT_EQ(h.all("group-card selected").size(), 0u);
    EXPECT_TRUE(process_button(h).attr("disabled"));
  }
  // This flag is the only difference from the harness above: the same conflict on CLIP1 is still
  // on disk, but it no longer counts once only CLIP2 is selected.
  job.retrying = true;
  ViewHarness h(s);
  h.mount(AnalysisColumn);
  ASSERT_TRUE(h.settle_checks());
  const auto selected = h.all("group-card selected");
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_EQ(process_button(h).attr("disabled"), nullptr) << h.texts("action-bar").at(0);
  h.click(process_button(h));
  ASSERT_TRUE(h.pump_events_until(
      [&] { return h.state.get().jobs[0].state.kind() == JobState::Kind::Done; }));
  EXPECT_TRUE(std::filesystem::exists(dir / planned[1]));
  EXPECT_FALSE(std::filesystem::exists(dir / "two.V01.mxf"));
  EXPECT_TRUE(std::filesystem::exists(dir / "one.V01.mxf"));
  // The file that took the name planned for CLIP1 must keep its content; together with the two
  // lines above this shows that only CLIP2 was touched.
  EXPECT_EQ(core::testing::read_file(dir / planned[0]), "someone else's file");
  const Job after = h.state.get().jobs[0];
  ASSERT_TRUE(after.report);
  // The report now holds the retry alone, with its one file, and the retrying flag has fallen with
  // it.
  EXPECT_EQ(after.report->succeeded.size(), 1u);
  EXPECT_FALSE(after.retrying);
}

// Covers what can change around a press: the disk before it, and the settings or the selection
// while the check is under way. In each case the wish to process is dropped and the user has to
// press again.
TEST(AnalysisColumn, ProcessRunsOnlyThePlanShownAndLookedAtAfterThePress) {
  ScopedMemoryDb db;
  struct Case {
    const char* name;
    // A planned target is put on disk after the view was drawn, before the press.
    bool target_appears;
    // What changes between the press and the look at the disk coming back.
    std::function<void(AppState&)> meanwhile;
    std::string reason;  // the action bar afterwards; empty: no job shown
    bool conflict;
  };
  const Case cases[] = {
      {"a target appeared on disk", true, [](AppState&) {}, "naming conflicts must be resolved",
       true},
      {"the names changed", false,
       [](AppState& s) { s.settings.res_marker = !s.settings.res_marker; },
       "Rename 2 files in place", false},
      {"another job was selected", false, [](AppState& s) { s.selected_job.reset(); }, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    core::Analysis a = two_clips_on_disk(dir.path());
    ViewHarness h(with_job(a, JobState::ready(), dir.path()));
    const std::vector<std::string> planned = mount_looked_at(h);
    ASSERT_EQ(planned.size(), 2u);
    if (c.target_appears) {
      touch(dir / planned[1]);
    }
    // The button is still free although the target may already exist, because the page was drawn
    // from the earlier look at the disk. Only the check after the press can notice the new file.
    EXPECT_EQ(process_button(h).attr("disabled"), nullptr);
    h.click(process_button(h));
    // Runs right after the click, before the result of the check has been taken in, so the plan
    // that comes back no longer fits what the state says.
    h.state.update(c.meanwhile);
    ASSERT_TRUE(h.settle_checks());
    ASSERT_TRUE(h.pump_events_until([&] { return !h.state.get().process_intent; }));
    // Nothing ran: the job is still Ready, every file keeps its name, no run recorded.
    EXPECT_EQ(h.state.get().jobs[0].state, JobState::ready());
    EXPECT_TRUE(std::filesystem::exists(dir / "one.V01.mxf"));
    EXPECT_TRUE(std::filesystem::exists(dir / "two.V01.mxf"));
    auto history = core::rollback::load_history(dir.path());
    // A folder without a history and one with an empty history both mean that no run took place.
    EXPECT_TRUE(!history || history->runs.empty());
    if (!c.reason.empty()) {
      EXPECT_EQ(h.texts("action-bar").at(0), c.reason + "Process");
    }
    EXPECT_EQ(!h.all("banner amber").empty(), c.conflict);
    if (c.conflict) {
      EXPECT_NE(h.one("banner amber").text_content().find("target exists: "), std::string::npos);
    }
  }
}

// Sends values the selects do not list, as a page could in a forged or outdated event. The
// handlers have to check the value themselves and may not rely on the options drawn.
TEST(AnalysisColumn, AChoiceTheSelectsDoNotOfferChangesAndSavesNothing) {
  ScopedMemoryDb db;
  TempDir dir;
  core::Analysis a = two_clips_on_disk(dir.path());
  AppState state = with_job(a, JobState::ready(), dir.path());
  state.settings.in_place = false;
  state.settings.destination = (dir / "out").string();
  std::filesystem::create_directories(dir / "out");
  const Settings before = state.settings;
  ViewHarness h(state);
  h.mount(AnalysisColumn);
  // Takes the control whose text begins with the label and expects the select as its second child.
  // A miss records a failure and returns an empty static node.
  auto select = [&](const std::string& label) -> const webui::Node& {
    for (const webui::Node& c : h.one("settings-bar").children) {
      if (c.text_content().rfind(label, 0) == 0 && c.children.size() > 1 &&
          c.children[1].tag == "select") {
        return c.children[1];
      }
    }
    ADD_FAILURE() << "no select " << label;
    static const webui::Node none;
    return none;
  };
  // "Variables" differs from the offered "variables" only in its capital letter, so the comparison
  // has to be exact.
  const struct {
    const char* label;
    const char* value;
  } cases[] = {{"Operation", "rename"}, {"Naming", "Variables"}, {"'/' in name", "both"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    h.change(select(c.label), c.value);
    EXPECT_EQ(h.state.get().settings, before);
    // Nothing may be written at all: the store has to stay without an entry, not merely keep the
    // old values.
    EXPECT_EQ(*core::MemoryStore::open()->get("_default"), std::nullopt);
  }
  EXPECT_EQ(*select("Operation").attr("value"), "copy");
  EXPECT_EQ(h.state.get().jobs[0].state, JobState::ready());
  EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
}

// File names, package names and error texts come from outside and may hold markup or bytes that
// are not valid UTF-8. They have to arrive as text, in the tree and in the patch sent to the page.
TEST(AnalysisColumn, HostileFileAndPackageNamesReachThePageAsText) {
  TempDir dir;
  core::Analysis a;
  a.files.push_back(video(dir / "<img src=x onerror=\"alert(1)\">&\xfe.V01.mxf", "P&<b>\"'"));
  a.errors.push_back({dir / "</li><script>.mxf", "MXF native parse failed: <bad> & \xff"});
  ViewHarness h(with_job(a, JobState::ready(), dir.path()));
  h.mount(AnalysisColumn);
  EXPECT_EQ(h.one("package-name").text_content(), "P&<b>\"'");
  // Compares the beginning only, up to the '&', since the byte 0xFE after it cannot appear
  // unchanged in the drawn text.
  EXPECT_EQ(h.one("old-name").text_content().rfind("<img src=x onerror=\"alert(1)\">&", 0), 0u);
  EXPECT_TRUE(h.all_tags("img").empty());
  EXPECT_TRUE(h.all_tags("script").empty());
  EXPECT_TRUE(h.all_tags("b").empty());
  // The tree checks above see parsed nodes. This searches the patch itself, where an unescaped '<'
  // or an invalid byte would reach the page.
  for (const char* raw : {"<img", "<script", "<b>", "</li>", "\xfe", "\xff"}) {
    EXPECT_EQ(h.last_patch.find(raw), std::string::npos) << raw;
  }
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

// Finds the label by the start of its text and returns its second child, the select. The static
// node keeps the returned reference valid when there is none.
const webui::Node& slash_select(const ViewHarness& h) {
  for (const webui::Node* label : h.all_tags("label")) {
    if (label->text_content().rfind("'/' in name", 0) == 0) {
      return label->children[1];
    }
  }
  static const webui::Node none;
  ADD_FAILURE() << "no '/' select";
  return none;
}

// The select shows what is in force for the job: its own overrides when they agree for all names,
// otherwise the general setting or "Per package".
TEST(AnalysisColumn, TheSlashChoiceInForceIsShownAndChangingItApplies) {
  ScopedMemoryDb db;
  TempDir dir;
  core::Analysis a;
  a.files.push_back(video(dir / "a.V01.mxf", "LEFT1 / RIGHT1"));
  a.files.push_back(video(dir / "b.V01.mxf", "LEFT2 / RIGHT2"));
  AppState s = with_job(a, JobState::ready(), dir.path());
  // "Apply to All" with Take left recorded the job's own choice for both names.
  s.jobs[0].slash_overrides = {{"LEFT1 / RIGHT1", {core::SlashMode::Left, " - "}},
                               {"LEFT2 / RIGHT2", {core::SlashMode::Left, " - "}}};
  ViewHarness h(s);
  h.mount(AnalysisColumn);
  EXPECT_EQ(*slash_select(h).attr("value"), "left");
  EXPECT_FALSE(h.exists("settings-bar") && h.texts("settings-bar")[0].find("Separator") !=
                                               std::string::npos);
  // The drawn name follows the override and not the settings, so the select and the rows tell the
  // same story.
  EXPECT_EQ(h.texts("new-name")[0].rfind("LEFT1", 0), 0u) << h.texts("new-name")[0];

  h.change(slash_select(h), "right");
  EXPECT_TRUE(h.state.get().jobs[0].slash_overrides.empty()) << "the overrides give way";
  EXPECT_EQ(h.state.get().settings.slash.mode, core::SlashMode::Right);
  EXPECT_EQ(*slash_select(h).attr("value"), "right");
  EXPECT_EQ(h.texts("new-name")[0].rfind("RIGHT1", 0), 0u) << h.texts("new-name")[0];

  // Different choices per package: the select says so; the dialog can be asked again.
  h.state.update([](AppState& st) {
    st.jobs[0].slash_overrides = {{"LEFT1 / RIGHT1", {core::SlashMode::Left, " - "}}};
  });
  h.settle();
  // One of the two names has an override and the other follows the settings, here Left against
  // Right. No single mode fits both, so the value is empty and the first option reads "Per
  // package".
  EXPECT_EQ(*slash_select(h).attr("value"), "");
  EXPECT_EQ(slash_select(h).children[0].text_content(), "Per package");
  h.click(h.with_text("btn bar-btn", "Per package…"));
  ASSERT_TRUE(h.state.get().slash_dialog);
  EXPECT_EQ(h.state.get().slash_dialog->name, "LEFT1 / RIGHT1");
  // The dialog starts over with the first name, although that one already has a choice, and keeps
  // the second for afterwards.
  EXPECT_EQ(h.state.get().slash_dialog->remaining, std::vector<std::string>{"LEFT2 / RIGHT2"});
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

TEST(AnalysisColumn, GroupCardsNameTheirSubfolderAndNamesShortenInTheMiddle) {
  TempDir dir;
  core::Analysis a;
  // Equal package names in two subfolders of one dropped folder.
  a.files.push_back(video(dir / "MXF" / "1" / "a.V01.mxf", "CLIP"));
  a.files.push_back(video(dir / "MXF" / "2" / "b.V01.mxf", "CLIP"));
  a.files.push_back(video(dir / "MXF" / "2" / "c.V01.mxf", "OTHER"));
  ViewHarness h(with_job(a, JobState::ready(), dir.path()));
  h.mount(AnalysisColumn);
  // The folders are given relative to the dropped folder. CLIP has files in two of them and lists
  // both; OTHER has one.
  EXPECT_EQ(h.texts("group-folder"), (std::vector<std::string>{"MXF/1, MXF/2", "MXF/2"}));
  // A name keeps its ending visible when it is cut: the tail is its own element.
  const webui::Node& name = *h.all("new-name")[0];
  EXPECT_TRUE(has_classes(name, "mid-ellipsis"));
  // The visible name is split into two elements, so the tooltip and the joined text both have to
  // give the whole name.
  EXPECT_EQ(*name.attr("title"), name.text_content());
  ASSERT_EQ(name.children.size(), 2u);
  const std::string tail = name.children[1].text_content();
  EXPECT_EQ(tail.size(), 14u);
  // The 14 characters of the tail reach past the extension and the track, so "_V01.mxf" stays
  // readable when the head is cut.
  EXPECT_EQ(tail.substr(tail.size() - 8), "_V01.mxf");

  // One folder only: no folder names.
  core::Analysis one;
  one.files.push_back(video(dir / "a.V01.mxf", "CLIP"));
  ViewHarness flat(with_job(one, JobState::ready(), dir.path()));
  flat.mount(AnalysisColumn);
  EXPECT_FALSE(flat.exists("group-folder"));
}

// Each file of the clip lists the essences v, a1 and a2, but only v and a1 have a file. The
// missing a2 is found in the material tracks as audio track 2, which gives "1 of 3" and the name
// A02.
TEST(AnalysisColumn, IncompletePackageLineNamesTheMissingTracks) {
  TempDir dir;
  core::Analysis a;
  // V01 and A01 of a clip whose material package also lists A02; D is complete.
  const std::vector<core::MaterialTrack> tracks = {{{core::TrackKind::Video, 1}, "v"},
                                                   {{core::TrackKind::Audio, 1}, "a1"},
                                                   {{core::TrackKind::Audio, 2}, "a2"}};
  for (const auto& [name, kind, id] : {std::tuple{"c.V01.mxf", core::TrackKind::Video, "v"},
                                       std::tuple{"c.A01.mxf", core::TrackKind::Audio, "a1"}}) {
    core::MxfFile f = make_file({dir / name, "CLIP", kind, 1, "DNxHD", 1, id, {"v", "a1", "a2"}});
    f.metadata.material_tracks = tracks;
    a.files.push_back(std::move(f));
  }
  // This package lists only its own essence, so it is complete and must add no second warning.
  a.files.push_back(make_file({dir / "d.V01.mxf", "D", core::TrackKind::Video, 1, "DNxHD", 1,
                               "d", {"d"}}));
  ViewHarness h(with_job(a, JobState::ready(), dir.path()));
  h.mount(AnalysisColumn);
  EXPECT_EQ(h.texts("essence-warning"),
            (std::vector<std::string>{
                "⚠ 1 of 3 essences missing: A02 — the package may be incomplete"}));
}

// The pattern and the two essence counts in the metadata make up the note. The second file has
// none of them set and must stay without a note, so exactly one is expected.
TEST(AnalysisColumn, AnInterleavedFileSaysItHoldsEveryTrack) {
  TempDir dir;
  core::Analysis a;
  core::MxfFile op1a = video(dir / "OP1A_CLIP.mxf", "OP1A_CLIP");
  op1a.metadata.operational_pattern = "OP1a";
  op1a.metadata.picture_essences = 1;
  op1a.metadata.sound_essences = 2;
  a.files.push_back(std::move(op1a));
  a.files.push_back(video(dir / "atom.V01.mxf", "ATOM"));
  ViewHarness h(with_job(a, JobState::ready(), dir.path()));
  h.mount(AnalysisColumn);
  EXPECT_EQ(h.texts("group-note"),
            (std::vector<std::string>{"OP1a: one file holds 1 picture and 2 sound tracks"}));
}

TEST(ViewText, ControlCharactersBecomeTheirVisibleSymbols) {
  // A control character moves to U+2400 plus its code, so tab (9) becomes U+2409; 0x7F is the
  // exception and becomes U+2421. The NUL is added as a string of its own with a length, because a
  // plain literal would end at it.
  const std::pair<std::string, std::string> cases[] = {
      {"plain.V01.mxf", "plain.V01.mxf"},
      {std::string("a\tb\nc\x01", 6) + std::string(1, '\0') + "\x1f\x7f",
       "a\u2409b\u240ac\u2401\u2400\u241f\u2421"},
      {"caf\u00e9 \U0001F3AC", "caf\u00e9 \U0001F3AC"},  // other text as it is
  };
  for (const auto& [raw, shown] : cases) {
    EXPECT_EQ(visible_controls(raw), shown);
  }
}

// distinct_cuts picks for each name the stretch that must stay visible: keep_from to keep_to is
// kept, and what follows keep_to may give way. The limit of 14 is the length of the default tail.
TEST(ViewText, NamesSharingALongStartKeepThePartThatDiffers) {
  struct Case {
    std::string what;
    std::vector<std::string> names;
    std::vector<std::string> kept;  // the part each name always shows
    std::vector<std::string> ends;  // what gives way after the head
  };
  const std::string hash = "_8F3A2C1D9E7B6A5F4D3C2B1A0F9E8D7C.mxf";
  // In the TK03 and TK04 pair only the last digit differs, yet the kept part goes back to the
  // start of "TK03". With ".V01.mxf" behind it that makes 12 characters and fits into 14; with the
  // long hash it does not, so the hash gives way.
  const Case cases[] = {
      {"one name keeps its last characters", {"A001C003_220101_TK03.V01.mxf"},
       {"1_TK03.V01.mxf"}, {""}},
      {"a short shared start: the default", {"TK03_a_long_tail.mxf", "TK04_a_long_tail.mxf"},
       {"_long_tail.mxf", "_long_tail.mxf"}, {"", ""}},
      {"the take is kept whole, the short end with it",
       {"INTERVIEW_CAM_A_TK03.V01.mxf", "INTERVIEW_CAM_A_TK04.V01.mxf"},
       {"TK03.V01.mxf", "TK04.V01.mxf"}, {"", ""}},
      {"a long shared end gives way",
       {"INTERVIEW_CAM_A_TK03" + hash, "INTERVIEW_CAM_A_TK04" + hash},
       {"TK03", "TK04"}, {hash, hash}},
      {"equal names: the default", {"SAME_NAME_EVERYWHERE.mxf", "SAME_NAME_EVERYWHERE.mxf"},
       {"EVERYWHERE.mxf", "EVERYWHERE.mxf"}, {"", ""}},
      {"cut on code points", {"ÄÄÄÄÄÄÄÄÄÄ_é1", "ÄÄÄÄÄÄÄÄÄÄ_é2"}, {"é1", "é2"}, {"", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cuts are byte offsets, as the substr calls below use them. A cut inside a two-byte
    // letter such as "é" would leave half a character, which the last case would show.
    const std::vector<NameCut> cuts = distinct_cuts(c.names, 14);
    ASSERT_EQ(cuts.size(), c.names.size());
    for (std::size_t i = 0; i < cuts.size(); ++i) {
      const std::string& n = c.names[i];
      EXPECT_EQ(n.substr(cuts[i].keep_from, cuts[i].keep_to - cuts[i].keep_from), c.kept[i]);
      EXPECT_EQ(n.substr(cuts[i].keep_to), c.ends[i]);
    }
  }
}

TEST(AnalysisColumn, CardsShowControlCharactersAndHowToResolveConflicts) {
  TempDir dir;
  core::Analysis a;
  // Two files of one clip that the package name mode names alike.
  a.files.push_back(video(dir / "take\t1\n.V01.mxf", "CLIP\x01"));
  a.files.push_back(video(dir / "take 2.V01.mxf", "CLIP\x01"));
  ViewHarness h(with_job(a, JobState::ready(), dir.path()));
  h.mount(AnalysisColumn);
  ASSERT_TRUE(h.settle_checks());
  EXPECT_EQ(h.one("package-name").text_content(), "CLIP\u2401");
  const auto old_names = h.texts("old-name");
  EXPECT_EQ(old_names, (std::vector<std::string>{"take\u24091\u240a.V01.mxf", "take 2.V01.mxf"}));
  // The full name is the tooltip.
  EXPECT_EQ(*h.all("old-name")[0]->attr("title"), old_names[0]);
  const auto hints = h.texts("conflict-hint");
  // The conflict gets one hint for the group, not one for each of its two rows.
  ASSERT_EQ(hints.size(), 1u);
  EXPECT_EQ(hints[0].rfind("Duplicate targets: ", 0), 0u) << hints[0];
}

TEST(AnalysisColumn, TheSettingsBarNamesUnknownPatternVariables) {
  TempDir dir;
  AppState s = with_job(two_clips(dir.path()), JobState::ready(), dir.path());
  s.settings.mode = core::NamingMode::Variables;
  s.settings.pattern = "{camera}_{nonsense}";
  ViewHarness h(s);
  h.mount(AnalysisColumn);
  EXPECT_EQ(h.texts("pattern-warning"),
            (std::vector<std::string>{"⚠ Unknown variable in the pattern: {nonsense} — the names "
                                      "hold it as typed"}));
  EXPECT_TRUE(h.exists("pattern-unknown"));
  // h was built from s as it stood before, so the corrected pattern needs a harness of its own.
  s.settings.pattern = "{camera}_{track}";
  ViewHarness fine(s);
  fine.mount(AnalysisColumn);
  EXPECT_FALSE(fine.exists("pattern-warning"));
  EXPECT_FALSE(fine.exists("pattern-unknown"));
}

TEST(ViewText, CountsPluralsAndLocalTimes) {
  // Only a count of 1 takes the singular; 0 goes with the plural.
  EXPECT_EQ(count_of(1, "file", "files"), "1 file");
  EXPECT_EQ(count_of(0, "file", "files"), "0 files");
  EXPECT_EQ(count_of(2, "copy", "copies"), "2 copies");
  setenv("TZ", "Europe/Berlin", 1);
  // The C library may go on using the old zone until tzset is called, so the call follows each
  // change of TZ.
  tzset();
  // Berlin is one hour ahead of UTC in December and two in July, so 03:19 becomes 04:19 and 10:00
  // becomes 12:00. The seconds are dropped.
  EXPECT_EQ(local_time_text("2026-12-21T03:19:03Z"), "2026-12-21 04:19");
  EXPECT_EQ(local_time_text("2026-07-01T10:00:00Z"), "2026-07-01 12:00");
  unsetenv("TZ");
  tzset();
  EXPECT_EQ(local_time_text("yesterday"), "yesterday");
  // Text behind a valid time makes the whole string unreadable as a time, and it is returned
  // unchanged instead of being cut to the part that fits.
  EXPECT_EQ(local_time_text("2026-12-21T03:19:03Zjunk"), "2026-12-21T03:19:03Zjunk");
}

}  // namespace
}  // namespace ui
