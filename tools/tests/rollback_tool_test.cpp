// quillo-rollback on folders whose history is missing, cut short or too large: each says
// which it is, and nothing on the card changes.
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/history/rollback.hpp"
#include "scratch_folder.hpp"
#include "tool_run.hpp"

namespace core {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::read_file;
using testing::ScratchFolder;
using testing::write_file;
using core::testing::run_tool;

// Each case starts from a good history, damages it in its own way and runs the tool. The status
// separates a history that cannot be read (1) from one that is not there (2).
TEST(QuilloRollback, AnUnreadableHistoryIsToldApartFromNone) {
  struct Case {
    const char* name;
    // Called after the history is written, with the card's folder, to spoil or remove it.
    std::function<void(const fs::path&)> make;
    std::vector<std::string> extra_args;
    int status;
    std::vector<std::string> texts;
  };
  const std::vector<Case> cases = {
      {"cut short",
       [](const fs::path& card) {
         const std::string whole = read_file(card / "rollback.quillo");
         write_file(card / "rollback.quillo", whole.substr(0, whole.size() / 2));
       },
       {},
       1,
       {"cannot be read: ", "rollback.quillo", "ends before the history does (cut short?)"}},
      {"cut short, asked to roll back",
       [](const fs::path& card) {
         // Only the last three bytes go. Even a history that is almost whole must be refused, and
         // not rolled back as far as it can be read.
         const std::string whole = read_file(card / "rollback.quillo");
         write_file(card / "rollback.quillo", whole.substr(0, whole.size() - 3));
       },
       {"--to", "0", "--yes"},
       1,
       {"cannot be read: ", "ends before the history does (cut short?)"}},
      {"too large",
       [](const fs::path& card) {
         // truncate also lengthens a file, so this gives one byte more than the limit without
         // writing that much data. ASSERT works here because the lambda returns nothing, but a
         // failure leaves only the lambda and the test goes on.
         ASSERT_EQ(::truncate((card / "rollback.quillo").c_str(),
                              static_cast<off_t>(kMaxHistoryBytes + 1)),
                   0);
       },
       {"--to", "0", "--yes"},
       1,
       {"cannot read ", "more than the 64 MiB a rename history may hold"}},
      {"none at all", [](const fs::path& card) { fs::remove(card / "rollback.quillo"); }, {}, 2,
       {"no rename history in "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder tmp;
    const fs::path card = tmp / "card";
    // The clip is created under its new name straight away. append_run then records that A.mxf
    // became SHOW_A.mxf, so there is a run to undo although no rename took place.
    write_file(card / "SHOW_A.mxf", "clip a");
    ASSERT_TRUE(rollback::append_run(card, {{card / "A.mxf", card / "SHOW_A.mxf"}},
                                     Operation::Move));
    c.make(card);
    std::vector<std::string> args{card.string()};
    args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
    const auto run = run_tool("quillo-rollback", args);
    // A tool that could not be started is reported as such, before its status is compared with the
    // expected one.
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.status, c.status) << run.out;
    EXPECT_THAT(run.out, HasSubstr("quillo-rollback: ")) << run.out;
    for (const auto& text : c.texts) {
      EXPECT_THAT(run.out, HasSubstr(text)) << run.out;
    }
    // A rollback that went ahead would have given the clip its old name back. The old name being
    // absent and the content unchanged show that nothing was done, also in the cases that pass
    // --yes.
    EXPECT_EQ(read_file(card / "SHOW_A.mxf"), "clip a");
    EXPECT_FALSE(fs::exists(card / "A.mxf"));
  }
}

}  // namespace
}  // namespace core
