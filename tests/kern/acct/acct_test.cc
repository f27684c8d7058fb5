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
#include "sys/time.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "sys/kauth.h"
#include "sys/resource.h"
#include "sys/namei.h"
#include "sys/uio.h"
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
	    {0, 15625, 1},
	    {128, 15625, 0x2400},          // 8193: only the dropped bits 0 and 1 count for nothing
	    {128, 46875, 0x2400},          // 8195
	    {1023, 812500, 0x3fff},        // 65524: 8190 rounds up to 8191, still exponent 1
	    {1023, 875000, 0x3fff},        // 65528 units: 8191 at exponent 1, no rounding
	    {1023, 937500, 0x4400},        // 65532: rounding up carries into exponent 2
	    {1024, 0, 0x4400},             // 65536: 1024 at exponent 2
	    {8192, 0, 0x6400},             // 524288: 1024 at exponent 3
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

namespace {

// The record just written, field by field from its bytes (little-endian).
struct acct
last_record(const char *path)
{
	struct acct a;
	memset(&a, 0x55, sizeof(a));
	const long size = file_size(path);
	if (size < (long)sizeof(a))
		return a;
	struct vnode *vp = nullptr;
	if (namei_simple_kernel(path, NSM_NOFOLLOW_NOEMULROOT, &vp) != 0)
		return a;
	struct lwp *l = curlwp_get();
	(void)vn_rdwr(UIO_READ, vp, &a, (int)sizeof(a), size - (long)sizeof(a), UIO_SYSSPACE, 0,
	    l->l_cred, nullptr, l);
	vrele(vp);
	return a;
}

} // namespace

KTEST(acct, a_record_field_by_field)
{
	struct proc *p = tmpfs_env_boot(0);
	struct lwp *l = curlwp_get();
	// Real ids that differ from the effective ones (root's, to start it).
	kauth_cred_t c = kauth_cred_dup(l->l_cred);
	kauth_cred_setuid(c, 77);
	kauth_cred_setgid(c, 88);
	l->l_cred = c;
	// Statistics to read: the environment's processes have none.
	static struct pstats stats;
	struct pstats *const saved = p->p_stats;
	if (p->p_stats == nullptr)
		p->p_stats = &stats;
	const int fd = (int)u_open("/acct", O_WRONLY | O_CREAT, 0644);
	KT_ASSERT(fd >= 0);
	// A partial record at the end is cut off when accounting starts.
	KT_ASSERT_EQ(u_write(fd, sizeof(struct acct) + 4), (long)sizeof(struct acct) + 4);
	u_close(fd);
	KT_ASSERT_EQ(u_acct("/acct"), 0);
	KT_EXPECT_EQ(file_size("/acct"), (long)sizeof(struct acct));

	static const struct {
		const char *comm;
		uint32_t inblock, oublock;
		int acflag;
		uint16_t io;
	} cases[] = {
	    // A name of 16 or more is cut to 16 without a NUL.
	    {"a-name-of-twenty-chars", 100, 28, 0x1, 0x2400},
	    {"sixteen-chars-ab", 5, 0, 0x2, 320},
	    {"short", 0, 1, 0x10 | 0x2, 64},
	};
	long size = sizeof(struct acct);
	for (const auto &k : cases) {
		strlcpy(p->p_comm, k.comm, sizeof(p->p_comm));
		p->p_stats->p_ru.ru_inblock = k.inblock;
		p->p_stats->p_ru.ru_oublock = k.oublock;
		p->p_acflag = k.acflag;
		p->p_stats->p_start.tv_sec = 1000;
		p->p_stats->p_start.tv_usec = 250000;
		KT_ASSERT_EQ(acct_process(l), 0);
		size += sizeof(struct acct);
		KT_EXPECT_EQ(file_size("/acct"), size);
		const struct acct a = last_record("/acct");
		char comm[16];
		memset(comm, 0, sizeof(comm));
		memcpy(comm, k.comm, MIN(strlen(k.comm), sizeof(comm)));
		KT_EXPECT_EQ(memcmp(a.ac_comm, comm, 16), 0);
		KT_EXPECT_EQ(a.ac_io, k.io);
		KT_EXPECT_EQ(a.ac_btime, 1000);
		KT_EXPECT_EQ(a.ac_uid, 77u);
		KT_EXPECT_EQ(a.ac_gid, 88u);
		KT_EXPECT_EQ(a.ac_tty, ~(uint64_t)0);
		KT_EXPECT_EQ(a.ac_flag, (uint8_t)k.acflag);
		KT_EXPECT_EQ(a.ac_pad0, 0);
		KT_EXPECT_EQ(a.ac_pad1[0] | a.ac_pad1[1] | a.ac_pad1[2], 0);
		if (a.ac_utime == 0 && a.ac_stime == 0)
			KT_EXPECT_EQ(a.ac_mem, 0);
	}
	// The elapsed time since a start in the future is none; since a start
	// just now, under a second.
	struct timeval now;
	microtime(&now);
	p->p_stats->p_start.tv_sec = now.tv_sec + 100;
	KT_ASSERT_EQ(acct_process(l), 0);
	KT_EXPECT_EQ(last_record("/acct").ac_etime, 0);
	microtime(&now);
	p->p_stats->p_start = now;
	KT_ASSERT_EQ(acct_process(l), 0);
	KT_EXPECT_LT(last_record("/acct").ac_etime, 64);
	// Two and a half seconds ago, the microseconds borrowed from.
	microtime(&now);
	p->p_stats->p_start.tv_sec = now.tv_sec - 3;
	p->p_stats->p_start.tv_usec = now.tv_usec + 500000;
	if (p->p_stats->p_start.tv_usec >= 1000000) {
		p->p_stats->p_start.tv_sec++;
		p->p_stats->p_start.tv_usec -= 1000000;
	}
	KT_ASSERT_EQ(acct_process(l), 0);
	const uint16_t et = last_record("/acct").ac_etime;
	KT_EXPECT_GE(et, 160);
	KT_EXPECT_LT(et, 160 + 64);

	// Only the superuser starts or stops it.
	KT_EXPECT_EQ(u_acct(nullptr), 0);
	KT_ASSERT_EQ(acct_process(l), 0);
	KT_EXPECT_EQ(file_size("/acct"), size + 3 * (long)sizeof(struct acct));
	p->p_stats = saved;
	tmpfs_env_become(100, 100);
	KT_EXPECT_EQ(u_acct("/acct"), -EPERM);
	KT_EXPECT_EQ(u_acct(nullptr), -EPERM);
}
