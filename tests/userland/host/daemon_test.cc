// daemon: the detached process's session, directory and descriptors, next
// to glibc's daemon(3) run under the same arguments.

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "userland/libc/gen/daemon.h"

namespace {

bool fail_fork;

}  // namespace

// The library-internal fork the object calls.
extern "C" pid_t _fork(void) {
  if (fail_fork) {
    errno = EAGAIN;
    return -1;
  }
  return fork();
}

namespace {

// The descriptor calls the object makes, while tracing (in a child).
bool tracing;
char trace[128];

void note(const char *what, int a, int b) {
  if (tracing) {
    size_t n = strlen(trace);
    snprintf(trace + n, sizeof trace - n, "%s(%d,%d) ", what, a, b);
  }
}

}  // namespace

extern "C" int dup2(int from, int to) {
  static auto real = reinterpret_cast<int (*)(int, int)>(dlsym(RTLD_NEXT, "dup2"));
  note("dup2", from, to);
  return real(from, to);
}

extern "C" int close(int fd) {
  static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "close"));
  note("close", fd, 0);
  return real(fd);
}

namespace {

using daemon_fn = int (*)(int, int);

struct Seen {
  int result;
  int err;
  bool session_leader;  // getsid(0) == getpid()
  bool group_leader;    // getpgrp() == getpid()
  pid_t sid;
  char cwd[256];
  unsigned before_mask;  // descriptors 0..31 open before the call, the pipe excluded
  unsigned open_mask;    // and after it
  dev_t dev[3];
  ino_t ino[3];
};

struct Case {
  const char *name;
  int nochdir;
  int noclose;
  bool close_stdin;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

const Case kCases[] = {
    {"chdir_and_redirect", 0, 0, false},
    {"keep_dir_redirect", 1, 0, false},
    {"chdir_keep_fds", 0, 1, false},
    {"keep_both", 1, 1, false},
    {"stdin_closed_before", 0, 0, true},
};

unsigned open_mask(int skip) {
  unsigned mask = 0;
  for (int i = 0; i < 32; i++) {
    struct stat st;
    if (i != skip && fstat(i, &st) == 0)
      mask |= 1u << i;
  }
  return mask;
}

// Runs fn in a forked child whose own child reports back; the child itself
// must leave with status 0 through the parent branch of daemon.
Seen run_detached(daemon_fn fn, const Case &c, const std::string &dir,
                  const std::string &file, int *child_status) {
  int p[2];
  Seen seen;
  memset(&seen, 0, sizeof seen);
  if (pipe(p) != 0) {
    ADD_FAILURE() << "pipe";
    return seen;
  }
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    if (chdir(dir.c_str()) != 0)
      _exit(2);
    int fd = open(file.c_str(), O_RDWR);
    if (fd < 0)
      _exit(3);
    for (int i = 0; i < 3; i++)
      dup2(fd, i);
    close(fd);
    if (c.close_stdin)
      close(0);
    Seen s;
    memset(&s, 0, sizeof s);
    s.before_mask = open_mask(p[1]);
    s.result = fn(c.nochdir, c.noclose);
    s.err = errno;
    s.session_leader = getsid(0) == getpid();
    s.group_leader = getpgrp() == getpid();
    s.sid = getsid(0);
    if (getcwd(s.cwd, sizeof s.cwd) == nullptr)
      s.cwd[0] = '\0';
    s.open_mask = open_mask(p[1]);
    for (int i = 0; i < 3; i++) {
      struct stat st;
      if (fstat(i, &st) == 0) {
        s.dev[i] = st.st_dev;
        s.ino[i] = st.st_ino;
      }
    }
    ssize_t n = write(p[1], &s, sizeof s);
    _exit(n == (ssize_t)sizeof s ? 0 : 4);
  }
  close(p[1]);
  waitpid(pid, child_status, 0);
  struct pollfd pfd = {p[0], POLLIN, 0};
  // A safety net only: the report normally arrives at once.
  if (poll(&pfd, 1, 20000) == 1) {
    if (read(p[0], &seen, sizeof seen) != (ssize_t)sizeof seen)
      ADD_FAILURE() << "short report";
  } else {
    ADD_FAILURE() << "no report from the detached process";
  }
  close(p[0]);
  return seen;
}

class DaemonTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/userland_daemon.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    file_ = dir_ + "/fds";
    int fd = open(file_.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    struct stat st;
    ASSERT_EQ(stat(file_.c_str(), &st), 0);
    file_dev_ = st.st_dev;
    file_ino_ = st.st_ino;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    null_dev_ = st.st_dev;
    null_ino_ = st.st_ino;
    char real[256];
    ASSERT_NE(realpath(dir_.c_str(), real), nullptr);
    real_dir_ = real;
  }
  void TearDown() override {
    unlink(file_.c_str());
    rmdir(dir_.c_str());
  }
  std::string dir_, file_, real_dir_;
  dev_t file_dev_, null_dev_;
  ino_t file_ino_, null_ino_;
};

TEST_P(DaemonTest, detached_child_matches_glibc) {
  const Case &c = GetParam();
  auto glibc = reinterpret_cast<daemon_fn>(dlsym(RTLD_NEXT, "daemon"));
  ASSERT_NE(glibc, nullptr);
  ASSERT_NE(reinterpret_cast<void *>(glibc), reinterpret_cast<void *>(&_daemon));

  int ours_status = -1, theirs_status = -1;
  Seen ours = run_detached(&_daemon, c, dir_, file_, &ours_status);
  Seen theirs = run_detached(glibc, c, dir_, file_, &theirs_status);

  ASSERT_TRUE(WIFEXITED(ours_status));
  EXPECT_EQ(WEXITSTATUS(ours_status), 0);
  ASSERT_TRUE(WIFEXITED(theirs_status));
  EXPECT_EQ(WEXITSTATUS(theirs_status), 0);

  EXPECT_EQ(ours.result, 0);
  EXPECT_TRUE(ours.session_leader);
  EXPECT_TRUE(ours.group_leader);
  EXPECT_NE(ours.sid, getsid(0));
  EXPECT_STREQ(ours.cwd, c.nochdir ? real_dir_.c_str() : "/");
  EXPECT_EQ(ours.open_mask, ours.before_mask | 0x7u)
      << "0..2 open, nothing else left behind";
  for (int i = 0; i < 3; i++) {
    bool to_null = !c.noclose;
    EXPECT_EQ(ours.dev[i], to_null ? null_dev_ : file_dev_) << "fd " << i;
    EXPECT_EQ(ours.ino[i], to_null ? null_ino_ : file_ino_) << "fd " << i;
  }

  EXPECT_EQ(ours.result, theirs.result);
  EXPECT_EQ(ours.session_leader, theirs.session_leader);
  EXPECT_EQ(ours.group_leader, theirs.group_leader);
  EXPECT_STREQ(ours.cwd, theirs.cwd);
  EXPECT_EQ(ours.open_mask, theirs.open_mask);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(ours.dev[i], theirs.dev[i]) << "fd " << i;
    EXPECT_EQ(ours.ino[i], theirs.ino[i]) << "fd " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(userland_daemon, DaemonTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) {
                           return std::string(i.param.name);
                         });

TEST(userland_daemon, stdin_closed_with_noclose_stays_closed) {
  // With the descriptors kept, a closed stdin is not reopened.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    close(0);
    int r = _daemon(1, 1);
    struct stat st;
    char rep[2] = {static_cast<char>(r == 0), static_cast<char>(fstat(0, &st) == 0)};
    _exit(write(p[1], rep, 2) == 2 ? 0 : 1);
  }
  close(p[1]);
  int status;
  waitpid(pid, &status, 0);
  struct pollfd pfd = {p[0], POLLIN, 0};
  char rep[2] = {0, 1};
  ASSERT_EQ(poll(&pfd, 1, 20000), 1);
  ASSERT_EQ(read(p[0], rep, 2), 2);
  close(p[0]);
  EXPECT_EQ(rep[0], 1);
  EXPECT_EQ(rep[1], 0);
}

TEST(userland_daemon, closed_stdin_takes_dev_null_as_0_and_keeps_it) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    close(0);
    tracing = true;
    int r = _daemon(1, 0);
    tracing = false;
    char rep[sizeof trace + 1];
    rep[0] = static_cast<char>(r == 0);
    memcpy(rep + 1, trace, sizeof trace);
    _exit(write(p[1], rep, sizeof rep) == (ssize_t)sizeof rep ? 0 : 1);
  }
  close(p[1]);
  int status;
  waitpid(pid, &status, 0);
  struct pollfd pfd = {p[0], POLLIN, 0};
  char rep[sizeof trace + 1] = {};
  ASSERT_EQ(poll(&pfd, 1, 20000), 1);
  ASSERT_EQ(read(p[0], rep, sizeof rep), (ssize_t)sizeof rep);
  close(p[0]);
  EXPECT_EQ(rep[0], 1);
  rep[sizeof rep - 1] = '\0';
  EXPECT_STREQ(rep + 1, "dup2(0,0) dup2(0,1) dup2(0,2) ");
}

TEST(userland_daemon, failed_fork_returns_minus_one_in_caller) {
  fail_fork = true;
  errno = 0;
  int r = _daemon(1, 1);
  int e = errno;
  fail_fork = false;
  EXPECT_EQ(r, -1);
  EXPECT_EQ(e, EAGAIN);
}

TEST(userland_daemon, public_name_is_the_internal_routine) {
  EXPECT_EQ(reinterpret_cast<void *>(&daemon), reinterpret_cast<void *>(&_daemon));
}

}  // namespace
