/*
 * Checks that a descriptor handed between Fd owners stays open until the final owner is destroyed,
 * and that close returns an errno value.
 */
#include "disk/fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <gtest/gtest.h>

namespace core {
namespace {

bool is_open(int fd) {
  // F_GETFD changes nothing and fails once the number is closed.
  return ::fcntl(fd, F_GETFD) != -1;
}

TEST(Fd, ClosesOnceWhenItsLastOwnerGoes) {
  int raw = -1;
  {
    Fd outer;
    {
      Fd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
      ASSERT_TRUE(fd.valid());
      raw = fd.get();
      outer = std::move(fd);
      EXPECT_FALSE(fd.valid());
    }
    EXPECT_TRUE(is_open(raw)) << "the moved-from owner must not close it";
    EXPECT_EQ(outer.get(), raw);
  }
  EXPECT_FALSE(is_open(raw));
}

TEST(Fd, CloseReportsItsError) {
  Fd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int raw = fd.get();
  EXPECT_EQ(fd.close(), 0);
  EXPECT_FALSE(fd.valid());
  EXPECT_FALSE(is_open(raw));
  // With no descriptor to close, the result is EBADF itself, not -1.
  EXPECT_EQ(Fd(-1).close(), EBADF);
}

}  // namespace
}  // namespace core
