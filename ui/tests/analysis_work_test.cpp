#include "ui/analysis_work.hpp"

#include "path_plan.hpp"
#include "test_support.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "ui/workers.hpp"

namespace ui {
namespace {

namespace fs = std::filesystem;
using core::testing::copy_fixture;
using testing::TempDir;

// The analysis thread hands over the plan view made with the settings the window last drew
// with; the card then shows what working it out on the window's thread would.
TEST(AnalysisThread, BringsThePlanViewOfThePublishedSettings) {
  TempDir tmp;
  const fs::path card = copy_fixture("card_A", tmp.path());
  Settings settings;
  settings.mode = core::NamingMode::Variables;
  settings.pattern = "{package}_{track}";
  publish_view_settings(settings);
  auto finished = std::make_shared<std::promise<AnalysisFinished>>();
  auto counts = std::make_shared<std::vector<std::uint64_t>>();  // the sender's thread only
  Workers workers;
  EventSender sender(workers, [finished, counts](JobEvent event) {
    if (auto* p = std::get_if<AnalysisProgress>(&event)) {
      EXPECT_EQ(p->total, 12u);
      counts->push_back(p->done);
    } else if (auto* f = std::get_if<AnalysisFinished>(&event)) {
      finished->set_value(std::move(*f));
    }
  });
  const auto start = std::chrono::steady_clock::now();
  start_analysis(sender, 3, {card});
  auto future = finished->get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto took = std::chrono::steady_clock::now() - start;
  AnalysisFinished done = future.get();
  // Counts at most one a frame (30 ms), rising, the last of them the whole.
  ASSERT_FALSE(counts->empty());
  EXPECT_LE(counts->size(), 2 + took / std::chrono::milliseconds(30));
  EXPECT_TRUE(std::is_sorted(counts->begin(), counts->end()));
  EXPECT_EQ(counts->back(), 12u);
  ASSERT_TRUE(done.result.has_value());
  ASSERT_EQ(done.result->files.size(), 12u);
  ASSERT_TRUE(done.prepared && done.prepared->plan && done.prepared->settings);
  EXPECT_EQ(*done.prepared->settings, settings);
  EXPECT_EQ(done.prepared->plan->view, compute_plan_view(*done.result, settings, {}, true));
  EXPECT_FALSE(done.prepared->plan->view.groups.empty());
  EXPECT_EQ(done.prepared->essence_gaps, compute_essence_gaps(*done.result));
}

}  // namespace
}  // namespace ui
