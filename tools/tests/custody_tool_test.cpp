// quillo-apply and quillo-rollback on cards with an ASC MHL history, as an offload operator
// uses them, judged by the reference ascmhl tool.
#include "reference_ascmhl.hpp"
#include "scratch_folder.hpp"
#include "tool_run.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using core::testing::run_tool;
using core::testing::ScratchFolder;
using core::testing::ToolRun;
using ::testing::HasSubstr;

const fs::path kFixtures = fs::path(QUILLO_FIXTURES_DIR) / "mxf";

ToolRun ascmhl(std::vector<std::string> args, const fs::path& folder) {
  return core::testing::run_ascmhl(std::move(args), folder);
}

TEST(CustodyTools, InPlaceRunAndRollbackLeaveAHistoryTheReferenceToolAccepts) {
  QUILLO_NEED_REFERENCE_ASCMHL();
  ScratchFolder tmp;
  const fs::path card = tmp / "CARD";
  fs::copy(kFixtures / "card_A", card, fs::copy_options::recursive);
  ASSERT_EQ(ascmhl({"create", "-h", "xxh64"}, card).status, 0);
  ToolRun apply = run_tool("quillo-apply", {"--yes", card.string()});
  ASSERT_EQ(apply.status, 0) << apply.out;
  EXPECT_EQ(ascmhl({"diff"}, card).status, 0);
  ToolRun rollback = run_tool("quillo-rollback", {card.string(), "--to", "0", "--yes"});
  ASSERT_EQ(rollback.status, 0) << rollback.out;
  ToolRun diff = ascmhl({"diff"}, card);
  EXPECT_EQ(diff.status, 0) << diff.out;
  ToolRun create = ascmhl({"create", "-h", "xxh64"}, card);
  EXPECT_EQ(create.status, 0) << create.out;
  EXPECT_THAT(create.out, ::testing::Not(HasSubstr("missing")));
}

TEST(CustodyTools, HashOptionChoosesTheGenerationsFormat) {
  QUILLO_NEED_REFERENCE_ASCMHL();
  for (const char* format : {"xxh128", "xxh3", "md5", "sha1"}) {
    SCOPED_TRACE(format);
    ScratchFolder tmp;
    const fs::path card = tmp / "CARD";
    fs::copy(kFixtures / "reel_proxy", card, fs::copy_options::recursive);
    const fs::path dest = tmp / "DEST";
    fs::create_directory(dest);
    ToolRun apply = run_tool("quillo-apply", {"--hash", format, "--destination", dest.string(),
                                              "--copy", "--yes", card.string()});
    ASSERT_EQ(apply.status, 0) << apply.out;
    std::string mhl;
    for (const auto& e : fs::directory_iterator(dest / "ascmhl")) {
      if (e.path().extension() == ".mhl") {
        mhl += core::testing::read_file(e.path());
      }
    }
    EXPECT_THAT(mhl, HasSubstr("<" + std::string(format) + " action=\"original\""));
    EXPECT_THAT(mhl, ::testing::Not(HasSubstr("<xxh64 ")));
    // The reference tool checks the copies against the generation, in its format.
    ToolRun create = ascmhl({"create", "-h", format}, dest);
    EXPECT_EQ(create.status, 0) << create.out;
  }
  ToolRun bad = run_tool("quillo-apply", {"--hash", "sha256", "--yes", "somewhere"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_THAT(bad.out, HasSubstr("--hash: sha256 is not one of xxh64, xxh128, xxh3, md5, sha1"));
}

}  // namespace
