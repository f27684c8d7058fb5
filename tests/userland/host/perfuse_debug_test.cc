// The relay library's operation names, request descriptions, exchange trace
// and trace dump, with the per-mount state and messages as fixtures.

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "userland/libperfuse/perfuse_priv.h"

// Tests operation naming, request description, exchange tracing and the trace dump against a
// made-up mount whose state is a plain struct. Requests are flat buffers of header and payload,
// reached through the two accessor functions that SetUp installs in the state. A trace starts with
// begin(), is finished by perfuse_trace_end, and waits in the state's queue until it is trimmed or
// TearDown frees it. The last test uses up memory in a child process to check both fatal exits.
struct puffs_framebuf {
  struct fuse_in_header hdr;
  char payload[2048];
};

struct puffs_usermount {
  struct perfuse_state *ps;
};

// Keeps the allocations of exhaust_memory from being elided.
void *volatile alloc_sink;

extern "C" {

// SetUp turns on PDF_TRACE; clearing the flags makes perfuse_trace_dump leave its file untouched.
int perfuse_diagflags;

void *puffs_getspecific(struct puffs_usermount *pu) { return pu->ps; }

// Node cookies in these tests are the node paths themselves.
const char *perfuse_node_path(struct perfuse_state *, puffs_cookie_t opc) {
  return static_cast<const char *>(opc);
}

// Copies at most size - 1 bytes and terminates them, but returns the full source length, so a
// caller can detect a cut: 400 characters into 256 bytes keep 255 and return 400. A size of 0
// leaves dst untouched.
size_t strlcpy(char *dst, const char *src, size_t size) {
  size_t n = strlen(src);
  if (size != 0) {
    size_t c = n < size - 1 ? n : size - 1;
    memcpy(dst, src, c);
    dst[c] = '\0';
  }
  return n;
}

}  // extern "C"

namespace {

struct fuse_in_header *get_inhdr(perfuse_msg_t *pm) { return &pm->hdr; }
char *get_inpayload(perfuse_msg_t *pm) { return pm->payload; }

// Each test gets an empty state with tracing on. The library allocates the trace entries, and
// those still queued at the end are released here.
class userland_perfuse : public ::testing::Test {
 protected:
  void SetUp() override {
    memset(&ps_, 0, sizeof ps_);
    ps_.ps_get_inhdr = get_inhdr;
    ps_.ps_get_inpayload = get_inpayload;
    // Zeroed memory is not a valid empty tail queue: the tail pointer has to refer to the queue's
    // own head.
    TAILQ_INIT(&ps_.ps_trace);
    pu_.ps = &ps_;
    perfuse_diagflags = PDF_TRACE;
  }
  void TearDown() override {
    while (struct perfuse_trace *pt = TAILQ_FIRST(&ps_.ps_trace)) {
      // Unlinked before it is freed, because removal reads the entry's links.
      TAILQ_REMOVE(&ps_.ps_trace, pt, pt_list);
      free(pt);
    }
  }
  perfuse_msg_t msg(int opcode, const std::string &payload = "") {
    perfuse_msg_t m;
    memset(&m, 0, sizeof m);
    m.hdr.opcode = opcode;
    // The buffer is already zero and its last byte is never written, so a long payload is cut but
    // still terminated.
    strncpy(m.payload, payload.c_str(), sizeof m.payload - 1);
    return m;
  }
  struct perfuse_trace *begin(int opcode, const char *path, const std::string &payload = "") {
    // The message dies when this function returns, so a test reading the trace afterwards also
    // checks that its description was copied.
    perfuse_msg_t m = msg(opcode, payload);
    return perfuse_trace_begin(&ps_, const_cast<char *>(path), &m);
  }
  std::string dump() {
    FILE *fp = tmpfile();
    // Old text longer than some dumps, so a dump that merely overwrote the start would leave a
    // visible remainder.
    fputs("an older, longer dump that must disappear entirely\n", fp);
    fflush(fp);
    perfuse_trace_dump(&pu_, fp);
    std::string out;
    rewind(fp);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0)
      out.append(buf, n);
    fclose(fp);
    return out;
  }

  struct perfuse_state ps_;
  struct puffs_usermount pu_;
};

TEST_F(userland_perfuse, opcode_names) {
  // Indexed by opcode; unassigned numbers such as 7 and 19 read UNKNOWN.
  const char *names[41] = {
      "UNKNOWN", "LOOKUP", "FORGET", "GETATTR", "SETATTR", "READLINK", "SYMLINK",
      "UNKNOWN", "MKNOD", "MKDIR", "UNLINK", "RMDIR", "RENAME", "LINK", "OPEN",
      "READ", "WRITE", "STATFS", "RELEASE", "UNKNOWN", "FSYNC", "SETXATTR",
      "GETXATTR", "LISTXATTR", "REMOVEXATTR", "FLUSH", "INIT", "OPENDIR",
      "READDIR", "RELEASEDIR", "FSYNCDIR", "GETLK", "SETLK", "SETLKW", "ACCESS",
      "CREATE", "INTERRUPT", "BMAP", "DESTROY", "IOCTL", "POLL"};
  for (int op = 0; op < 41; op++)
    EXPECT_STREQ(perfuse_opname(op), names[op]) << op;
  const struct {
    // The edges of the table: 41 is just past its end, 4096 is a single known code far above it,
    // and -1 must not index it.
    int op;
    const char *name;
  } others[] = {{41, "UNKNOWN"}, {4095, "UNKNOWN"}, {4096, "CUSE_INIT"},
                {4097, "UNKNOWN"}, {-1, "UNKNOWN"}};
  for (const auto &o : others)
    EXPECT_STREQ(perfuse_opname(o.op), o.name) << o.op;
}

TEST_F(userland_perfuse, queue_type_names) {
  // Indexed by the queue type's own value, so this order has to follow the enumeration.
  const char *names[] = {"READDIR", "READ", "WRITE", "AFTERWRITE",
                         "OPEN", "AFTERXCHG", "RESIZE", "REF"};
  for (int t = PCQ_READDIR; t <= PCQ_REF; t++)
    EXPECT_STREQ(perfuse_qtypestr[t], names[t]) << t;
}

TEST_F(userland_perfuse, lookup_is_described_by_its_name_others_empty) {
  perfuse_msg_t m = msg(1, "file.txt");
  EXPECT_STREQ(perfuse_opdump_in(&ps_, &m), "path = \"file.txt\"");
  m = msg(3, "file.txt");
  EXPECT_STREQ(perfuse_opdump_in(&ps_, &m), "");
  m = msg(1, std::string(1500, 'n'));
  // The description is limited to 1023 characters: 8 for the prefix and 1015 of the name, which
  // loses the closing quote.
  std::string want = "path = \"" + std::string(1500, 'n');
  EXPECT_EQ(std::string(perfuse_opdump_in(&ps_, &m)), want.substr(0, 1023));
}

TEST_F(userland_perfuse, trace_records_the_exchange) {
  struct timespec before, after;
  clock_gettime(CLOCK_REALTIME, &before);
  struct perfuse_trace *pt = begin(1, "/dir", "x");
  clock_gettime(CLOCK_REALTIME, &after);
  EXPECT_EQ(pt->pt_opcode, 1);
  EXPECT_STREQ(pt->pt_path, "/dir");
  EXPECT_STREQ(pt->pt_extra, "path = \"x\"");
  EXPECT_EQ(pt->pt_status, inxchg);
  // Seconds alone are compared, which is enough to place the start between the two clock readings.
  EXPECT_GE(pt->pt_start.tv_sec, before.tv_sec);
  EXPECT_LE(pt->pt_start.tv_sec, after.tv_sec);
  EXPECT_EQ(ps_.ps_tracecount, 1u);

  // A missing path is stored as an empty string, and new traces join at the tail.
  struct perfuse_trace *pt2 = begin(3, nullptr);
  EXPECT_STREQ(pt2->pt_path, "");
  EXPECT_EQ(TAILQ_NEXT(pt, pt_list), pt2);

  perfuse_trace_end(&ps_, pt, 2);
  EXPECT_EQ(pt->pt_status, done);
  EXPECT_EQ(pt->pt_error, 2);
  EXPECT_TRUE(pt->pt_end.tv_sec > pt->pt_start.tv_sec ||
              (pt->pt_end.tv_sec == pt->pt_start.tv_sec &&
               pt->pt_end.tv_nsec >= pt->pt_start.tv_nsec));
  // Ending an exchange keeps its entry in the queue for the dump.
  EXPECT_EQ(ps_.ps_tracecount, 2u);

  std::string longpath(400, 'p');
  struct perfuse_trace *pt3 = begin(3, longpath.c_str());
  EXPECT_EQ(std::string(pt3->pt_path), longpath.substr(0, 255));
}

TEST_F(userland_perfuse, queue_is_trimmed_to_4096_from_the_head) {
  std::vector<struct perfuse_trace *> all;
  for (int i = 0; i < 4097; i++)
    all.push_back(begin(3, nullptr));
  EXPECT_EQ(ps_.ps_tracecount, 4097u);
  // Ends all but the oldest. Trimming works from the head and stops at a pending entry, so the
  // queue may exceed 4096 meanwhile.
  for (int i = 1; i < 4097; i++)
    perfuse_trace_end(&ps_, all[i], 0);
  // The oldest exchange is still pending: nothing can go.
  EXPECT_EQ(ps_.ps_tracecount, 4097u);
  EXPECT_EQ(TAILQ_FIRST(&ps_.ps_trace), all[0]);
  // Now the head can go. One removal brings 4097 down to 4096, and all[0] must not be used after
  // this call.
  perfuse_trace_end(&ps_, all[0], 0);
  EXPECT_EQ(ps_.ps_tracecount, 4096u);
  EXPECT_EQ(TAILQ_FIRST(&ps_.ps_trace), all[1]);
}

// Each statistics line has a tab even after its last column.
std::string stat_line(const char *name, int count, const char *min, const char *avg,
                      const char *max) {
  return std::string(name) + "\t" + std::to_string(count) + "\t" + min + "\t" + avg + "\t" +
         max + "\t\n";
}

TEST_F(userland_perfuse, dump_lists_trace_statistics_and_counters) {
  struct perfuse_trace *a = begin(1, "/dir", "x");
  struct perfuse_trace *b = begin(1, "/dir", "y");
  struct perfuse_trace *c = begin(3, nullptr);
  struct perfuse_trace *d = begin(4096, nullptr);
  // Ending comes first because it stamps the real time, which the fixed times below then replace.
  perfuse_trace_end(&ps_, a, 0);
  perfuse_trace_end(&ps_, b, 5);
  perfuse_trace_end(&ps_, d, 0);
  // Fixed times: a borrows a second (1.2 s), b takes 0.3 s, d 1 s.
  a->pt_start = {5, 900000000};
  a->pt_end = {7, 100000000};
  b->pt_start = {8, 0};
  b->pt_end = {8, 300000000};
  // Never ended, so it is listed as ongoing and GETATTR still counts 0. The 5 nanoseconds check
  // the zero padding, 9.000000005.
  c->pt_start = {9, 5};
  // Opcode 4096 lies outside the 41 statistics rows, so it appears in the list of operations
  // alone.
  d->pt_start = {10, 0};
  d->pt_end = {11, 0};
  ps_.ps_nodecount = 3;
  ps_.ps_xchgcount = 17;
  ps_.ps_nodeleakcount = 1;

  std::string want =
      "Last 4 operations\n"
      "5.900000000 LOOKUP \"/dir\" path = \"x\" error = 0 elapsed = 1.200000000 \n"
      "8.000000000 LOOKUP \"/dir\" path = \"y\" error = 5 elapsed = 0.300000000 \n"
      "9.000000005 GETATTR   ongoing \n"
      "10.000000000 CUSE_INIT   error = 0 elapsed = 1.000000000 \n"
      "\nStatistics by operation\n"
      "operation\tcount\tmin\tavg\tmax\n";
  for (int op = 0; op < 41; op++) {
    // The two LOOKUPs take 1.2 s and 0.3 s, an average of 0.75 s; the failed one counts too.
    if (op == 1)
      want += stat_line("LOOKUP", 2, "0.300000000", "0.750000000", "1.200000000");
    else
      want += stat_line(perfuse_opname(op), 0, "0.000000000", "0.000000000", "0.000000000");
  }
  want += "\n\nGlobal statistics\nNodes: 3\nExchanges: 17\nNodes possibly leaked: 1\n";
  EXPECT_EQ(dump(), want);
  EXPECT_EQ(ps_.ps_tracecount, 4u) << "the dump changes nothing";
}

TEST_F(userland_perfuse, dump_without_tracing_leaves_the_file_alone) {
  begin(1, "/dir", "x");
  perfuse_diagflags = 0;
  EXPECT_EQ(dump(), "an older, longer dump that must disappear entirely\n");
}

// Leaves no memory to allocate: the address space is capped just above
// what is in use and the heap filled up to it.
void exhaust_memory() {
  // The first field of statm is the total program size in pages.
  long pages = 0;
  FILE *f = fopen("/proc/self/statm", "r");
  if (f == nullptr || fscanf(f, "%ld", &pages) != 1)
    abort();
  fclose(f);
  struct rlimit rl;
  // The cap is the current size plus 1 MiB, so the fill loop reaches it soon.
  rl.rlim_cur = rl.rlim_max = (rlim_t)pages * sysconf(_SC_PAGESIZE) + (1 << 20);
  if (setrlimit(RLIMIT_AS, &rl) != 0)
    _exit(99);
  // Large blocks first, so that reserved arena space is used up quickly.
  const size_t sizes[] = {1 << 20, 1 << 12, 1 << 9, 64};
  for (size_t size : sizes)
    for (int i = 0; i < (1 << 16); i++) {
      // Blocks are deliberately kept; a failure at one size moves on to the next smaller one, down
      // to 64 bytes.
      void *p = malloc(size);
      if (p == nullptr)
        break;
      alloc_sink = p;
    }
}

TEST_F(userland_perfuse, allocation_failure_is_fatal) {
  // The fast style forks and runs the statement straight in the child, so the memory limit never
  // touches the test process itself.
  GTEST_FLAG_SET(death_test_style, "fast");
  perfuse_diagflags = PDF_TRACE;
  EXPECT_EXIT(
      {
        exhaust_memory();
        begin(3, nullptr);
      },
      ::testing::ExitedWithCode(71), "malloc failed");
  // In the foreground the same failure aborts instead of exiting with 71, and the message also
  // carries the system's error text.
  perfuse_diagflags = PDF_TRACE | PDF_FOREGROUND;
  EXPECT_EXIT(
      {
        exhaust_memory();
        begin(3, nullptr);
      },
      ::testing::KilledBySignal(SIGABRT), "malloc failed: Cannot allocate memory$");
}

}  // namespace
