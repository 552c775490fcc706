/*
 * Exercises the window's top component by mounting it in a ViewHarness and reading the rendered
 * tree: class names, texts and attributes. The first tests call plain functions for the dialog
 * slots, the rights line and the embedded styles; the later ones click, type or drop and then look
 * at what is shown. The AppTest cases reach App through the tree, while the AppShell cases hand
 * the harness an AppState and change it directly. Where analysis runs in the background, the test
 * has to wait for a wakeup and settle the harness until the chips read Ready or a deadline passes.
 */
#include "ui/components/app.hpp"

#include "test_support.hpp"
#include "view_harness.hpp"

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quillo/version.hpp"
#include "ui/resources.hpp"
#include "webui/text.hpp"

namespace ui {
namespace {

using testing::drop_event;
using testing::has_classes;
using testing::ScopedMemoryDb;
using testing::TempDir;
using testing::ViewHarness;

// The flags stand for the slash, rollback, wizard, project and essence slots. The first two stay
// mounted in every case; the wizard gives way to either of them, the project dialog also to the
// wizard, and the essence dialog to all four.
TEST(ModalSlots, HigherDialogsKeepLowerSlotsUnmounted) {
  struct Case {
    std::string name;
    bool slash, rollback, wizard, project;
    ModalSlots expected;
  };
  const Case cases[] = {
      {"none", false, false, false, false, {true, true, true, true, true}},
      {"slash", true, false, true, true, {true, true, false, false, false}},
      {"rollback", false, true, false, false, {true, true, false, false, false}},
      {"wizard", false, false, true, true, {true, true, true, false, false}},
      {"project", false, false, false, true, {true, true, true, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppState s;
    if (c.slash)
      s.slash_dialog = SlashDialog{};
    if (c.rollback)
      s.rollback_dialog = RollbackDialog{};
    if (c.wizard)
      s.wizard_dialog = WizardDialog{};
    if (c.project)
      s.project_dialog = ProjectDialog{};
    // Set in every case, so a false last flag comes from a higher dialog being open and not from
    // there being no essence dialog to show.
    s.essence_dialog = EssenceDialog{};
    EXPECT_EQ(mounted_modal_slots(s), c.expected);
  }
}

TEST(RightsNotice, FollowsTheLocalYear) {
  auto local = [](int year, int month, int day, int hour) {
    std::tm t{};
    // std::tm counts years from 1900 and months from 0, so December 2026 is stored as 126 and 11.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    // A negative value lets mktime work out whether daylight saving applies on that date; a fixed
    // 0 or 1 could shift the hour, and near midnight also the year.
    t.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&t));
  };
  // The two moments are one hour apart around the local new year. A year taken from UTC would fail
  // one of them in any zone that is off from UTC: five hours behind, 23:00 on 31 December is
  // already 2027 in UTC.
  EXPECT_EQ(rights_notice(local(2026, 12, 31, 23)), "© 2026 Pellix. All rights reserved.");
  EXPECT_EQ(rights_notice(local(2027, 1, 1, 0)), "© 2027 Pellix. All rights reserved.");
}

TEST(AppResources, LogoIsTheEmbeddedIconAsDataUrl) {
  const std::string url = logo_data_url();
  const std::string prefix = "data:image/png;base64,";
  // rfind with start 0 can match at position 0 alone, so this is a "starts with" check that does
  // not search the rest of a long string.
  ASSERT_EQ(url.rfind(prefix, 0), 0u);
  EXPECT_EQ(url.substr(prefix.size()), webui::base64(icon_png()));
  // A PNG: the signature's Base64 form.
  EXPECT_EQ(url.substr(prefix.size(), 8), "iVBORw0K");
}

TEST(AppResources, StyleTextIsFontRulesThenTheStylesheet) {
  const std::string text = app_style_text();
  const std::string sheet(stylesheet());
  // An empty sheet would let the suffix comparison below pass without proving anything.
  ASSERT_FALSE(sheet.empty());
  // Guards the subtraction below: the sizes are unsigned, so a text shorter than the sheet would
  // wrap to a huge offset.
  ASSERT_GE(text.size(), sheet.size());
  EXPECT_EQ(text.substr(text.size() - sheet.size()), sheet);
  // Cutting the sheet off the end leaves just the font rules, which the checks below can then
  // count and compare.
  const std::string rules = text.substr(0, text.size() - sheet.size());
  // Without the embedded typeface there are no font rules to compare. The skip ends the test here,
  // so the state class checks at the end do not run in such a build either.
  if (outfit_latin_woff2().empty()) {
    GTEST_SKIP() << "built without the typeface (npm ci was not run)";
  }
  const std::string first =
      "@font-face { font-family: 'Outfit'; font-style: normal; font-weight: 100 900; "
      "font-display: swap; src: url(data:font/woff2;base64," +
      webui::base64(outfit_latin_woff2()) + ") format('woff2'); unicode-range: U+0000-00FF, ";
  EXPECT_EQ(rules.rfind(first, 0), 0u);
  std::size_t lines = 0;
  for (char c : rules) {
    lines += c == '\n' ? 1 : 0;
  }
  // Two newlines stand for two font rules, one per line. The first is compared from its start
  // above, and the range searched for below has to close a rule at the end of its line.
  EXPECT_EQ(lines, 2u);
  EXPECT_NE(rules.find("U+A720-A7FF; }\n"), std::string::npos);
  // Every state class the views use has its chip rule.
  for (const char* cls : {"analyzing", "ready", "processing", "done", "failed", "rolledback"}) {
    // The trailing " {" makes the class end the selector, so a longer class name that starts the
    // same way does not count.
    EXPECT_NE(sheet.find(std::string(".chip.") + cls + " {"), std::string::npos) << cls;
    EXPECT_NE(sheet.find(std::string(".job-card.") + cls + " {"), std::string::npos) << cls;
  }
}

class AppTest : public ::testing::Test {
 protected:
  // Declared before the harness, so it is set up before App mounts and, as members are destroyed
  // in reverse order, is still there while the harness goes away.
  ScopedMemoryDb db;
  ViewHarness h;
  void SetUp() override { h.mount(App); }
  // App owns its state; the tree is all a test can see of it.
  std::string switcher() const { return h.one("project-display").children[0].text_content(); }
  // Titles of the dialogs in the tree, in page order; an empty list means that no dialog is shown.
  std::vector<std::string> titles() const { return h.texts("modal-title"); }
};

TEST_F(AppTest, RendersHeaderColumnsAndStatusBar) {
  EXPECT_EQ(switcher(), "Default");
  EXPECT_EQ(h.texts("column-header").size(), 3u);
  // The text of nested elements is joined without separators, so the icon's name expand_more
  // directly follows the project name.
  EXPECT_EQ(h.one("brand-row").text_content(), "Pellix|Quillo|Defaultexpand_more");
  EXPECT_EQ(h.one("status-bar").text_content(), rights_notice(std::chrono::system_clock::now()));
  // The fonts and styles are the host's, set once: no render carries them.
  EXPECT_TRUE(h.all_tags("style").empty());
  const std::string page = page_style_text();
  // The component styles come last in the page's style text, after the icon font rule that is
  // checked below when that font is built in.
  EXPECT_EQ(page.substr(page.size() - app_style_text().size()), app_style_text());
  if (!icon_font_woff2().empty()) {
    EXPECT_EQ(page.rfind("@font-face { font-family: \"Material Icons Outlined\"", 0), 0u)
        << page.substr(0, 80);
  }
  const auto images = h.all_tags("img");
  ASSERT_FALSE(images.empty());
  EXPECT_EQ(*images[0]->attr("src"), logo_data_url());
  EXPECT_EQ(*images[0]->attr("alt"), "Quillo");
  EXPECT_TRUE(titles().empty());
}

TEST_F(AppTest, SwitcherOpensTheProjectDialogAndShowsTheChosenName) {
  h.click(h.one("project-display"));
  EXPECT_EQ(titles(), std::vector<std::string>{"Project"});
  // The angle brackets check that a project name is shown as text and not taken for markup.
  h.input(h.one("project-new").children[0], "Show <1>");
  h.click(h.with_text("btn primary", "Create"));
  // Create does two things at once: it makes the new project the current one, which the switcher
  // shows, and it closes the dialog.
  EXPECT_EQ(switcher(), "Show <1>");
  EXPECT_TRUE(titles().empty());
}

TEST_F(AppTest, AboutButtonOpensTheAboutPage) {
  const webui::Node& about = h.one("header-btn icon-btn");
  EXPECT_EQ(*about.attr("aria-label"), "About Pellix | Quillo");
  h.click(about);
  EXPECT_EQ(titles(), std::vector<std::string>{"Pellix | Quillo"});
  h.with_text("modal-sub", std::string("Version ") + quillo::kVersion);
  // No link to a web address that does not exist.
  EXPECT_FALSE(h.exists("about-link"));
  h.click(h.with_text("btn primary", "Close"));
  EXPECT_TRUE(titles().empty());
}

TEST_F(AppTest, DroppedFoldersAreAnalysedThroughTheEventChannel) {
  TempDir dir;
  std::vector<std::filesystem::path> folders;
  for (int i = 0; i < 6; ++i) {
    folders.push_back(dir / ("R" + std::to_string(i)));
    std::filesystem::create_directories(folders.back());
  }
  // One drop of six folders has to give six jobs, and their cards are there right away, before any
  // analysis has reported.
  h.fire(h.one("dropzone"), drop_event(folders));
  EXPECT_EQ(h.all("job-card selectable").size(), 6u);
  // Six analysis threads report at the same time through App's channel; every job gets its
  // result.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The whole list is compared, so the loop goes on while a chip is missing as well as while one
  // shows another state.
  while (h.texts("chip") != std::vector<std::string>(6, "Ready") &&
         std::chrono::steady_clock::now() < deadline) {
    // Waits at most 10 ms for a worker to report, then lets the harness handle what has arrived. A
    // wait that times out just leads to another look at the chips.
    h.sched.wait_for_wakeup(std::chrono::milliseconds(10));
    h.settle();
  }
  // Checked again because the loop also ends when the 20 seconds are over.
  EXPECT_EQ(h.texts("chip"), std::vector<std::string>(6, "Ready"));
  EXPECT_EQ(h.texts("job-card selected").size(), 1u);
  // The folders are empty, so the bar reports no usable files; "Process" is the button's label,
  // joined on without a space.
  EXPECT_EQ(h.texts("action-bar"), std::vector<std::string>{"no usable MXF filesProcess"});
}

// Waits until `n` job chips read Ready and returns the job cards' texts.
std::vector<std::string> cards_when_ready(ViewHarness& h, std::size_t n) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Needs exactly n chips, all Ready, so a job whose card has not appeared yet also keeps the loop
  // waiting.
  while (h.texts("chip") != std::vector<std::string>(n, "Ready") &&
         std::chrono::steady_clock::now() < deadline) {
    h.sched.wait_for_wakeup(std::chrono::milliseconds(10));
    h.settle();
  }
  // Tells a timeout from success. It is not fatal, so the cards are returned as they stand and the
  // caller's own checks still run.
  EXPECT_EQ(h.texts("chip"), std::vector<std::string>(n, "Ready"));
  return h.texts("job-card selectable");
}

TEST(AppOpening, NamedFoldersBecomeTheJobsADropOfThemMakes) {
  ScopedMemoryDb db;
  TempDir dir;
  const std::vector<std::filesystem::path> folders = {dir / "card A", dir / "reel"};
  for (const auto& f : folders) {
    std::filesystem::create_directories(f);
  }
  std::vector<std::string> dropped;
  {
    // The block ends the first window before the second one mounts. Each window numbers its jobs
    // from 000, which lets the card texts be compared as a whole.
    ViewHarness h;
    h.mount(App);
    h.fire(h.one("dropzone"), drop_event(folders));
    dropped = cards_when_ready(h, 2);
  }
  ViewHarness h;
  // The lambda refers to the folder list, which is declared before the harness and therefore
  // outlives every render that calls it.
  h.mount([&folders] { return AppOpening(folders); });
  const std::vector<std::string> opened = cards_when_ready(h, 2);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0].rfind("JOB:000 · card A", 0), 0u) << opened[0];
  EXPECT_EQ(opened[1].rfind("JOB:001 · reel", 0), 0u) << opened[1];
  // The whole card texts have to match, so an opened folder may differ from a dropped one neither
  // in its number and name nor in its analysis result.
  EXPECT_EQ(opened, dropped);
  // Later renders add nothing.
  h.click(h.one("header-btn icon-btn"));
  // Opening and closing the About page makes the component render again; were the folders added at
  // each render, there would now be more than two cards.
  h.click(h.with_text("btn primary", "Close"));
  EXPECT_EQ(h.all("job-card selectable").size(), 2u);
}

// Fills just the name and the choice. The other fields keep their defaults, which is enough to
// show the dialog without a job behind it.
SlashDialog named_slash(std::string name) {
  SlashDialog d;
  d.name = std::move(name);
  d.choice = {core::SlashMode::Combine, " - "};
  return d;
}

TEST(AppShell, ModalsFollowTheMountingRulesAsTheStateChanges) {
  AppState s;
  s.slash_dialog = named_slash("A/B");
  s.wizard_dialog = WizardDialog{};
  s.project_dialog = ProjectDialog{};
  s.essence_dialog = EssenceDialog{};
  ViewHarness h(s);
  h.mount(AppShell);
  auto titles = [&] { return h.texts("modal-title"); };
  // Four dialogs are set in the state, yet just one title shows, because an open slash dialog
  // keeps the wizard, project and essence slots unmounted.
  EXPECT_EQ(titles(), std::vector<std::string>{"'/' found in package name"});

  h.state.update([](AppState& st) { st.rollback_dialog = RollbackDialog{}; });
  // The update changes the state, and settling brings the tree in line with it; the titles are
  // read after that.
  h.settle();
  // Both shown, the rollback dialog later in the page, so on top.
  EXPECT_EQ(titles(),
            (std::vector<std::string>{"'/' found in package name", "Quillo rename history found"}));

  // Each step closes the dialog that is holding back the next one and names the title that must
  // then be alone on the page. The order matters: closing the project dialog before the wizard
  // would change nothing visible.
  const std::vector<std::pair<std::function<void(AppState&)>, std::string>> steps = {
      {[](AppState& st) { st.rollback_dialog.reset(); }, "'/' found in package name"},
      {[](AppState& st) { st.slash_dialog.reset(); }, "New naming convention"},
      {[](AppState& st) { st.wizard_dialog.reset(); }, "Project"},
      {[](AppState& st) { st.project_dialog.reset(); }, "Incomplete packages"},
  };
  for (const auto& [close, shown] : steps) {
    SCOPED_TRACE(shown);
    h.state.update(close);
    h.settle();
    EXPECT_EQ(titles(), std::vector<std::string>{shown});
  }
}

// No project and the stored name "_default" both read Default. The lower-case "default" is an
// ordinary project name and is shown as it is.
TEST(AppShell, SwitcherLabel) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "Default"},
      {"_default", "Default"},
      {"Show <1> & \"Co\"", "Show <1> & \"Co\""},
      {"default", "default"},
  };
  for (const auto& [project, label] : cases) {
    SCOPED_TRACE(label);
    AppState s;
    s.current_project = project;
    ViewHarness h(s);
    h.mount(AppShell);
    EXPECT_EQ(h.one("project-display").children[0].text_content(), label);
    EXPECT_EQ(*h.one("project-display").attr("title"), "Switch project");
  }
}

TEST(AppShell, WizardButtonOpensTheWizardForUnreadableNames) {
  ScopedMemoryDb db;
  AppState s;
  Job job;
  job.id = 1;
  job.state = JobState::ready();
  core::Analysis analysis;
  analysis.files.push_back(testing::make_file({"/m/R1/x.V01.mxf", "ODD-NAME-7"}));
  job.analysis = std::make_shared<const core::Analysis>(std::move(analysis));
  // The job is put in ready with a finished analysis, so the test needs no worker and no files on
  // disk.
  s.jobs.push_back(job);
  s.selected_job = 1;
  ViewHarness h(s);
  h.mount(AppShell);
  h.click(h.with_text("header-btn", "Wizard"));
  EXPECT_EQ(h.texts("modal-title"), std::vector<std::string>{"New naming convention"});
  // The second line of small text is the sample, here the name from the job's single file.
  EXPECT_EQ(h.texts("modal-sub")[1], "ODD-NAME-7");
}

}  // namespace
}  // namespace ui
