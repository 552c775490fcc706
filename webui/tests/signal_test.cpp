/*
 * Checks that copies of a signal share one value and version, that each write calls the render
 * trigger once while reads do not, and that conflicting borrows or access from another thread
 * abort the process.
 */
#include "webui/signal.hpp"

#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace webui {
namespace {

TEST(SignalTest, HandlesShareOneValueAndWritesAskForARender) {
  int requests = 0;
  auto trigger = std::make_shared<detail::RenderTrigger>();
  trigger->request = [&] { ++requests; };
  Signal<std::string> a(std::string("x"), trigger);
  Signal<std::string> b = a;
  b.set("y");
  a.update([](std::string& s) { s += "z"; });
  EXPECT_EQ(a.get(), "yz");
  EXPECT_EQ(requests, 2);
  EXPECT_EQ(a.version(), 2u);
  {
    auto r1 = a.read();
    auto r2 = b.read();  // several readers at once are fine
    EXPECT_EQ(*r1, *r2);
  }
  EXPECT_EQ(requests, 2);  // reading asks for nothing
  trigger.reset();
  a.set("after the runtime");  // a handle outliving its runtime is harmless
  EXPECT_EQ(b.get(), "after the runtime");
}

TEST(SignalDeathTest, BorrowRulesAbort) {
  // The threadsafe style re-executes the test binary for each death test instead of only forking.
  // The aborting statement runs in that child, so here in the parent s stays 1 and unborrowed.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Signal<int> s(1);
  EXPECT_DEATH(
      {
        auto r = s.read();
        s.set(2);
      },
      "written while it is borrowed");
  EXPECT_DEATH(
      {
        auto w = s.write();
        s.set(2);
      },
      "written while it is borrowed");
  EXPECT_DEATH(
      {
        auto w = s.write();
        (void)s.get();
      },
      "read while it is borrowed for writing");
  EXPECT_DEATH(std::thread([&] { (void)s.get(); }).join(), "off the thread that created it");
  // Released borrows leave the signal usable.
  { auto r = s.read(); }
  { auto w = s.write(); }
  // This would abort if either scope above had left its borrow open.
  s.set(3);
  EXPECT_EQ(s.get(), 3);
}

}  // namespace
}  // namespace webui
