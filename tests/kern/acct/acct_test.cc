// Accounting through its kernel entry points on a tmpfs root: the
// compressed times at their edges, and the free-space thresholds that
// suspend and resume accounting (a record is written only while active).

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/stat.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/acct.h"
#include "kern/vfs_syscalls.h"
#include "sys/syscallargs.h"
#include "lib/libkern/libkern.h"
#include "fs/tmpfs/tmpfs_vnops.h"
#include "tests/runner/ktest.h"
#include "tests/fs/tmpfs/tmpfs_env.h"

namespace {

long u_open(const char *p, int flags, uint32_t mode = 0644)
	{ return usys(sys_open, sys_open_args{ustr(p), flags, mode}); }
long u_close(int fd) { return usys(sys_close, sys_close_args{fd}); }
long u_unlink(const char *p) { return usys(sys_unlink, sys_unlink_args{ustr(p)}); }
long u_acct(const char *p) { return usys(sys_acct, sys_acct_args{p ? ustr(p) : 0}); }

long
u_write(int fd, uint32_t n)
{
	memset(ukva(UBUF), 'x', n);
	return usys(sys_write, sys_write_args{fd, (uint32_t)UBUF, n});
}

long
file_size(const char *p)
{
	long r = usys(sys___stat50, sys___stat50_args{ustr(p), (uint32_t)UBUF});
	if (r != 0)
		return r;
	struct stat st;
	memcpy(&st, ukva(UBUF), sizeof(st));
	return (long)st.st_size;
}

// Fills the root with files of one page each until the next write fails.
int
fill(const char *prefix, int max)
{
	char name[32];
	int n = 0;
	for (; n < max; n++) {
		snprintf(name, sizeof(name), "/%s%d", prefix, n);
		const int fd = (int)u_open(name, O_WRONLY | O_CREAT, 0644);
		if (fd < 0)
			break;
		const long w = u_write(fd, PAGE_SIZE);
		u_close(fd);
		if (w != PAGE_SIZE) {
			u_unlink(name);
			break;
		}
	}
	return n;
}

} // namespace

KTEST(acct, compressed_times_at_their_edges)
{
	static const struct {
		uint64_t sec;
		uint32_t usec;
		uint16_t want;
	} cases[] = {
	    {1, 500000, 96},               // 1.5 s
	    {127, 984375, 8191},           // 8191/64 s, exponent 0
	    {128, 0, 0x2400},              // 8192 units: mantissa 1024, exponent 1
	    {128, 62500, 0x2401},          // 8196 units: the dropped bit 2 rounds up
	    {0, 15624, 0},
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(encode_comp_t(c.sec, c.usec), c.want);
	// Block counts: the count in the seconds argument.
	KT_EXPECT_EQ(encode_comp_t(8196 / 64, (8196 % 64) * 15625), 0x2401);
}

KTEST(acct, free_space_suspends_and_resumes)
{
	tmpfs_env_boot(0, 64 * PAGE_SIZE, 0);
	const int fd = (int)u_open("/acct", O_WRONLY | O_CREAT, 0644);
	KT_ASSERT(fd >= 0);
	u_close(fd);
	// Leave one page of 64 free (1.5 %): the first check suspends.
	const int n = fill("f", 64);
	KT_ASSERT(n > 4);
	KT_ASSERT_EQ(u_unlink("/f0"), 0);
	KT_ASSERT_EQ(u_acct("/acct"), 0);
	KT_EXPECT_EQ(acct_process(curlwp_get()), 0);
	KT_EXPECT_EQ(file_size("/acct"), 0);
	// Two pages free (3 %) keeps it suspended.
	KT_ASSERT_EQ(u_unlink("/f1"), 0);
	KT_EXPECT_EQ(acct_chkfree(), 0);
	KT_EXPECT_EQ(acct_process(curlwp_get()), 0);
	KT_EXPECT_EQ(file_size("/acct"), 0);
	// Four free (above 4 %) resumes, and the next exit is recorded.
	KT_ASSERT_EQ(u_unlink("/f2"), 0);
	KT_ASSERT_EQ(u_unlink("/f3"), 0);
	KT_EXPECT_EQ(acct_chkfree(), 0);
	KT_EXPECT_EQ(acct_process(curlwp_get()), 0);
	KT_EXPECT_EQ(file_size("/acct"), 56);
	// A file that cannot be opened for writing is refused before the old
	// accounting stops (the board test shows a character device's EACCES).
	KT_EXPECT_EQ(u_acct("/"), -EISDIR);
	KT_EXPECT_EQ(acct_process(curlwp_get()), 0);
	KT_EXPECT_EQ(file_size("/acct"), 112);
	KT_EXPECT_EQ(u_acct(nullptr), 0);
}
