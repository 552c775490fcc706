/*
 * Checks how paths are turned into comparable text keys, how these keys are ordered, and when two
 * paths count as the same. path_key gets its working folder as an argument, while same_path takes
 * none, so its relative case depends on the real current folder.
 */
#include "core/disk/path_key.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace core {
namespace {

namespace fs = std::filesystem;

TEST(PathKey, AbsoluteWithoutDotsEmptiesOrTrailingSeparators) {
  struct Case {
    const char* path;
    const char* cwd;
    const char* key;
  } cases[] = {
      {"/m/card/A.mxf", "/w", "/m/card/A.mxf"},
      {"A.mxf", "/w/d", "/w/d/A.mxf"},
      {"./x/./A.mxf", "/w", "/w/x/A.mxf"},
      {"/m//card///", "/w", "/m/card"},
      {"/m/x/../card", "/w", "/m/card"},
      {"../up", "/w/d", "/w/up"},
      {"/..", "/w", "/"},
      {"/", "/w", "/"},
      {"", "/w", "/w"},
      {"a", "", "/a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // An empty working folder acts as the root, so "a" becomes "/a", and ".." at the root stays
    // there.
    EXPECT_EQ(path_key(c.path, c.cwd), c.key);
  }
}

TEST(PathKey, KeysSortComponentByComponent) {
  std::vector<std::string> keys = {"/m/a-b/x", "/m/a/z", "/m/a", "/m/a.b", "/m/A"};
  // As plain text "-" and "." sort before "/", which would put "/m/a-b/x" between "/m/a" and
  // "/m/a/z". Comparing by component keeps a folder's contents next to it.
  std::sort(keys.begin(), keys.end(), key_before);
  EXPECT_EQ(keys, (std::vector<std::string>{"/m/A", "/m/a", "/m/a/z", "/m/a-b/x", "/m/a.b"}));
  // std::sort needs a strict order, in which no key comes before itself.
  EXPECT_FALSE(key_before("/m/a", "/m/a"));
  EXPECT_TRUE(key_before("/m/a", "/m/a/b"));
  EXPECT_FALSE(key_before("/m/a/b", "/m/a"));
}

TEST(SamePath, ComparesComponentsNotText) {
  const fs::path cwd = fs::current_path();
  struct Case {
    fs::path a, b;
    bool same;
  } cases[] = {
      {"/m/card/A.mxf", "/m/card/./A.mxf", true},    {"/m/card/", "/m/card", true},
      {"/m/x/../card/A.mxf", "/m/card/A.mxf", true}, {"A.mxf", cwd / "A.mxf", true},
      {"/m/card//A.mxf", "/m/card/A.mxf", true},     {"/m/card/A.mxf/..", "/m/card", true},
      {"/m/card/A.mxf", "/m/card/a.mxf", false},     {"/m/card/A.mxf", "/m/card/A.mxf/B", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a.string() + " vs " + c.b.string());
    EXPECT_EQ(same_path(c.a, c.b), c.same);
  }
}

}  // namespace
}  // namespace core
