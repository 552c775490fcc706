// The system calls behind core/fs_ops, gathered in one table so that tests can make a call
// fail with a chosen errno and exercise the fallbacks. Production code never changes it;
// tests swap entries one at a time, from one thread.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace core::fs_seam {

struct Syscalls {
  int (*renameat2)(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
                   unsigned int flags);
  int (*link)(const char* oldpath, const char* newpath);
  int (*rename)(const char* oldpath, const char* newpath);
  ssize_t (*copy_file_range)(int fd_in, off_t* off_in, int fd_out, off_t* off_out, std::size_t len,
                             unsigned int flags);
  ssize_t (*sendfile)(int out_fd, int in_fd, off_t* offset, std::size_t count);
  ssize_t (*write)(int fd, const void* buf, std::size_t count);
  int (*fsync)(int fd);
  int (*fchmod)(int fd, mode_t mode);
};

// The live table.
Syscalls& syscalls();

// The real system calls.
const Syscalls& real_syscalls();

}  // namespace core::fs_seam
