/*
 * Exercises the poster loader on real fixture files and on a fake decode that can block, then
 * checks the posters on the cards of a mounted analysis column. `Arrivals` hands the loader its
 * deliver callback and `Blocking` its make callback; each records calls under its own mutex and
 * wakes the test's thread through a condition variable. Both callbacks capture `this`, so a
 * recorder has to be declared before the loader that calls it and so outlive it. The card fixture
 * switches posters on for a temporary cache in SetUp and off in TearDown.
 */
#include "ui/posters.hpp"

#include "test_support.hpp"
#include "view_harness.hpp"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/components/analysis.hpp"

namespace ui {
namespace {

namespace fs = std::filesystem;
using testing::make_file;
using testing::TempDir;
using testing::ViewHarness;

const fs::path kMxf = fs::path(QUILLO_FIXTURES_DIR) / "mxf";

// What a loader delivered, waited for from the test's thread.
struct Arrivals {
  std::mutex mutex;
  std::condition_variable cv;
  std::map<std::string, PosterView> views;  // guarded by mutex
  // Written under the mutex too. It grows by one per delivery, while `views` holds one entry per
  // file name.
  std::vector<std::uint64_t> jobs;

  PosterLoader::Deliver deliver() {
    return [this](std::uint64_t job, fs::path file, PosterView view) {
      std::lock_guard lock(mutex);
      // The key is the name without its folder, so two files of the same name would share an entry
      // and wait_for() would count them once.
      views[file.filename().string()] = std::move(view);
      jobs.push_back(job);
      cv.notify_all();
    };
  }
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    // Gives up with false after 20 seconds, so a delivery that does not come fails the test
    // instead of hanging it.
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return views.size() >= n; });
  }
};

TEST(PosterLoader, MakesPicturesChannelCountsAndPlaceholdersIntoTheCache) {
  TempDir cache;
  Arrivals got;
  {
    // The block ends the loader's life before the checks below read `got` without its mutex.
    PosterLoader loader(cache.path(), got.deliver());
    loader.want(3, {kMxf / "ffmpeg_opatom/FFM_C001_0001.V01.60DF1E75.mxf",
                    kMxf / "card_A/SHOW-EP12-C1.A02.78C42003.mxf", kMxf / "not_mxf/broken.mxf"});
    ASSERT_TRUE(got.wait_for(3));
  }
  const PosterView& picture = got.views["FFM_C001_0001.V01.60DF1E75.mxf"];
  EXPECT_EQ(picture.kind, PosterView::Kind::Picture);
  // A JPEG starts with the bytes FF D8 FF, which base64 writes as "/9j/"; the check thus covers
  // the data as well as the declared type.
  EXPECT_TRUE(picture.src.starts_with("data:image/jpeg;base64,/9j/")) << picture.src.substr(0, 40);
  const PosterView& sound = got.views["SHOW-EP12-C1.A02.78C42003.mxf"];
  EXPECT_EQ(sound.kind, PosterView::Kind::Sound);
  EXPECT_EQ(sound.channels, 1);
  const PosterView& broken = got.views["broken.mxf"];
  EXPECT_EQ(broken.kind, PosterView::Kind::Placeholder);
  EXPECT_TRUE(broken.src.empty());
  EXPECT_EQ(got.jobs, (std::vector<std::uint64_t>{3, 3, 3}));
  // Three wanted files leave three entries, so the file that would not decode has one as well. The
  // iterator does not descend into subfolders.
  EXPECT_EQ(std::distance(fs::directory_iterator(cache.path()), fs::directory_iterator()), 3);
}

// A decode that waits until it is told to stop, as a slow file would.
struct Blocking {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> started;  // guarded by mutex

  PosterLoader::Make make() {
    return [this](const fs::path& file, std::stop_token stop) -> std::optional<PosterView> {
      {
        std::lock_guard lock(mutex);
        started.push_back(file.string());
      }
      // The lock is released before the wake-up, so the waiting test can take the mutex at once.
      cv.notify_all();
      if (file.string().starts_with("slow")) {
        std::mutex m;
        std::condition_variable_any wait;
        std::unique_lock lock(m);
        // The predicate stays false and nothing notifies this variable, so a stop request is the
        // one thing that ends the wait. It takes a condition_variable_any because the plain kind
        // has no wait that accepts a stop token.
        wait.wait(lock, stop, [] { return false; });
        return std::nullopt;
      }
      return PosterView{PosterView::Kind::Sound, {}, 2, {}};
    };
  }
  bool wait_started(std::size_t n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return started.size() >= n; });
  }
};

TEST(PosterLoader, AnotherJobCutsTheDecodesOfTheFirstShortAndDropsItsQueue) {
  Blocking make;
  Arrivals got;
  // The 1 allows one decode at a time: slow-a holds the place, and the two queued names must not
  // turn up in `started`.
  PosterLoader loader(make.make(), got.deliver(), 1);
  loader.want(1, {"slow-a", "queued-b", "queued-c"});
  // The second want() has to come after slow-a has begun; earlier, slow-a could still be in the
  // queue and be dropped with the rest, and the final list would lack it.
  ASSERT_TRUE(make.wait_started(1));
  EXPECT_EQ(loader.running(), 1u);
  loader.want(2, {"fast-d"});
  ASSERT_TRUE(got.wait_for(1));
  EXPECT_EQ(got.views.count("fast-d"), 1u);
  // The decode that was cut short returns nullopt, and no delivery for job 1 follows from it.
  EXPECT_EQ(got.jobs, std::vector<std::uint64_t>{2});
  std::lock_guard lock(make.mutex);
  EXPECT_EQ(make.started, (std::vector<std::string>{"slow-a", "fast-d"}));
}

TEST(PosterLoader, GoingAwayStopsADecodeUnderWay) {
  Blocking make;
  Arrivals got;
  {
    // Both decodes have to run at once here, since neither returns by itself and the wait below is
    // for two.
    PosterLoader loader(make.make(), got.deliver(), 2);
    loader.want(1, {"slow-a", "slow-b"});
    ASSERT_TRUE(make.wait_started(2));
  }  // would hang here if the decodes were not cut short
  EXPECT_TRUE(got.views.empty());
}

// The window's side: the cards on screen get their posters once they are made, and a
// package of sound alone counts its channels.
class PosterCards : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name :
         {"ffmpeg_opatom/FFM_C001_0001.V01.60DF1E75.mxf", "ffmpeg_opatom/FFM_C001_0001.A01.D686501E.mxf",
          "card_A/SHOW-EP12-C1.A01.866C4130.mxf", "card_A/SHOW-EP12-C1.A02.78C42003.mxf",
          "not_mxf/broken.mxf"}) {
      // The copies lie side by side in one folder, without the fixture subfolders.
      fs::copy_file(kMxf / name, media.path() / fs::path(name).filename());
    }
    enable_posters(cache.path());
  }
  void TearDown() override { disable_posters(); }

  // Builds one selected, ready job with three packages. It also writes a file to the media folder,
  // so call it once per test: a second fs::copy_file to the same target would throw.
  AppState state() const {
    core::Analysis a;
    const fs::path& m = media.path();
    a.files.push_back(make_file({m / "FFM_C001_0001.V01.60DF1E75.mxf", "FFM_C001_0001",
                                 core::TrackKind::Video, 1, "DNxHD 36"}));
    a.files.push_back(
        make_file({m / "FFM_C001_0001.A01.D686501E.mxf", "FFM_C001_0001", core::TrackKind::Audio}));
    a.files.push_back(
        make_file({m / "SHOW-EP12-C1.A01.866C4130.mxf", "SOUND_ONLY", core::TrackKind::Audio, 1}));
    a.files.push_back(
        make_file({m / "SHOW-EP12-C1.A02.78C42003.mxf", "SOUND_ONLY", core::TrackKind::Audio, 2}));
    a.files.push_back(make_file({m / "broken.V01.mxf", "BROKEN", core::TrackKind::Video}));
    fs::copy_file(m / "broken.mxf", m / "broken.V01.mxf");
    AppState s;
    Job job;
    job.id = 4;
    job.paths = {m};
    job.state = JobState::ready();
    job.analysis = std::make_shared<const core::Analysis>(std::move(a));
    s.jobs.push_back(std::move(job));
    s.selected_job = 4;
    return s;
  }

  const webui::Node* card(const ViewHarness& h, const std::string& name) const {
    for (const webui::Node* n : h.all("group-card")) {
      if (n->text_content().find(name) != std::string::npos) {
        return n;
      }
    }
    return nullptr;
  }

  // Searches depth first and tests the node itself before its children, so an outer match wins
  // over one nested in it. Null means no match.
  static const webui::Node* first(const webui::Node& under, std::string_view classes) {
    if (testing::has_classes(under, classes)) {
      return &under;
    }
    for (const webui::Node& c : under.children) {
      if (const webui::Node* n = first(c, classes)) {
        return n;
      }
    }
    return nullptr;
  }

  // As fixture members, both folders still exist while TearDown() turns the posters off.
  TempDir media;
  TempDir cache;
};

TEST_F(PosterCards, CardsOnScreenGetTheirPostersOnceMade) {
  testing::ScopedMemoryDb db;
  ViewHarness h(state());
  h.mount(AnalysisColumn);
  // Waits for two things: no slot is still loading, and the channel label is no longer the lone
  // "…" that stands in until the count is known.
  ASSERT_TRUE(h.pump_events_until([&] {
    return h.all("poster loading").empty() && h.texts("poster-channels") != std::vector<std::string>{"…"};
  }));
  const webui::Node* picture = card(h, "FFM_C001_0001");
  ASSERT_NE(picture, nullptr);
  EXPECT_TRUE(testing::has_classes(*picture, "group-card has-poster"));
  const webui::Node* slot = first(*picture, "poster");
  ASSERT_NE(slot, nullptr);
  ASSERT_EQ(slot->children.size(), 1u);
  const webui::Node& img = slot->children.front();
  EXPECT_EQ(img.tag, "img");
  ASSERT_NE(img.attr("src"), nullptr);
  EXPECT_TRUE(img.attr("src")->starts_with("data:image/jpeg;base64,"));
  // Focusable, so that a click (or the keyboard) shows it larger.
  EXPECT_NE(slot->attr("tabindex"), nullptr);

  const webui::Node* sound = card(h, "SOUND_ONLY");
  ASSERT_NE(sound, nullptr);
  ASSERT_NE(first(*sound, "poster sound"), nullptr);
  // The loader test finds 1 channel in the A02 file by itself, so the 2 here is counted over the
  // files of the package.
  EXPECT_EQ(first(*sound, "poster-channels")->text_content(), "2 channels");

  // The file that does not decode: a plain placeholder; its card is otherwise as before.
  const webui::Node* broken = card(h, "BROKEN");
  ASSERT_NE(broken, nullptr);
  const webui::Node* placeholder = first(*broken, "poster placeholder");
  ASSERT_NE(placeholder, nullptr);
  // Without a tabindex the placeholder takes no keyboard focus, unlike the picture above, which
  // can be shown larger.
  EXPECT_EQ(placeholder->attr("tabindex"), nullptr);
  EXPECT_NE(first(*broken, "rename-row"), nullptr);
  EXPECT_NE(first(*broken, "package-name"), nullptr);
}

}  // namespace
}  // namespace ui
