// The file, limit and name calls of releases 0.9 to 4.3 on tmpfs: the
// 96-byte stat record, old directory reads with their base, the 160-byte
// uname record, 32-bit limits, the old mapping's bits and the calls that
// pass on to the current ones.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/mman.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/stat.h"
#include "sys/swap.h"
#include "sys/syscallargs.h"
#include "lib/libkern/libkern.h"
#include "kern/init_main.h"
#include "kern/init_sysctl_base.h"
#include "kern/vfs_syscalls.h"
#include "compat/common/compat_files.h"
#include "tests/runner/ktest.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/compat/common/compat_files_standins.h"

int	do_sys_fstat(int, struct stat *);

namespace {

long u_open(const char *p, int flags, uint32_t mode = 0644)
	{ return usys(sys_open, sys_open_args{ustr(p), flags, mode}); }
long u_close(int fd) { return usys(sys_close, sys_close_args{fd}); }

uint32_t
le32(vaddr_t a)
{
	uint32_t v;
	memcpy(&v, ukva(a), 4);
	return v;
}

const uint8_t *
ub(vaddr_t a)
{
	return (const uint8_t *)ukva(a);
}

constexpr vaddr_t BAD = 0x3000000;

} // namespace

KTEST(compat_files, the_96_byte_stat_record)
{
	tmpfs_env_boot(0);
	const int fd = (int)u_open("/f", O_RDWR | O_CREAT, 0640);
	KT_ASSERT(fd >= 0);
	KT_ASSERT_EQ(usys(sys_ftruncate, sys_ftruncate_args{fd, 0, 12345}), 0);
	struct stat st;
	KT_ASSERT_EQ(do_sys_fstat(fd, &st), 0);
	for (int via = 0; via < 3; via++) {
		memset(ukva(UBUF), 0xEE, 128);
		const long r = via == 0
		    ? usys(compat_12_sys_stat, compat_12_sys_stat_args{ustr("/f"), (uint32_t)UBUF})
		    : via == 1
		    ? usys(compat_12_sys_lstat, compat_12_sys_lstat_args{ustr("/f"), (uint32_t)UBUF})
		    : usys(compat_12_sys_fstat, compat_12_sys_fstat_args{fd, (uint32_t)UBUF});
		KT_ASSERT_EQ(r, 0L);
		KT_EXPECT_EQ(le32(UBUF + 4), (uint32_t)st.st_ino);
		uint16_t mode;
		memcpy(&mode, ub(UBUF + 8), 2);
		KT_EXPECT_EQ(mode, (uint16_t)(S_IFREG | 0640));
		KT_EXPECT_EQ(le32(UBUF + 48), 12345u);
		KT_EXPECT_EQ(le32(UBUF + 52), 0u);
		KT_EXPECT_EQ(le32(UBUF + 64), (uint32_t)st.st_blksize);
		KT_EXPECT_EQ(le32(UBUF + 32), (uint32_t)st.st_mtimespec.tv_sec);
		KT_EXPECT_EQ(ub(UBUF)[96], 0xEE);
	}
	// lstat of a link is the link's own.
	KT_ASSERT_EQ(usys(sys_symlink, sys_symlink_args{ustr("/f"), ustr("/ln")}), 0);
	KT_ASSERT_EQ(usys(compat_12_sys_lstat, compat_12_sys_lstat_args{ustr("/ln"), (uint32_t)UBUF}),
	    0L);
	uint16_t mode;
	memcpy(&mode, ub(UBUF + 8), 2);
	KT_EXPECT_EQ(mode & S_IFMT, (uint16_t)S_IFLNK);
	KT_ASSERT_EQ(usys(compat_12_sys_stat, compat_12_sys_stat_args{ustr("/ln"), (uint32_t)UBUF}),
	    0L);
	memcpy(&mode, ub(UBUF + 8), 2);
	KT_EXPECT_EQ(mode & S_IFMT, (uint16_t)S_IFREG);
	KT_EXPECT_EQ(usys(compat_12_sys_stat, compat_12_sys_stat_args{ustr("/none"),
	    (uint32_t)UBUF}), -(long)ENOENT);
	KT_EXPECT_EQ(usys(compat_12_sys_fstat, compat_12_sys_fstat_args{77, (uint32_t)UBUF}),
	    -(long)EBADF);
	KT_EXPECT_EQ(usys(compat_12_sys_fstat, compat_12_sys_fstat_args{fd, BAD}), -(long)EFAULT);
	KT_EXPECT_EQ(usys(compat_12_sys_stat, compat_12_sys_stat_args{ustr("/f"), BAD}),
	    -(long)EFAULT);
	u_close(fd);
}

KTEST(compat_files, old_directory_reads_with_their_base)
{
	tmpfs_env_boot(0);
	KT_ASSERT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr("/d"), 0755}), 0);
	const long f = u_open("/d/x", O_RDWR | O_CREAT);
	u_close((int)f);
	const int fd = (int)u_open("/d", O_RDONLY);
	memset(ukva(UBUF + 0x800), 0xEE, 8);
	const long got = usys(compat_12_sys_getdirentries, compat_12_sys_getdirentries_args{fd,
	    (uint32_t)UBUF, 4096, (uint32_t)UBUF + 0x800});
	KT_ASSERT(got > 0);
	KT_EXPECT_EQ(le32(UBUF + 0x800), 0u);		// the offset before the read
	KT_EXPECT_EQ(le32(UBUF + 0x804), 0xEEEEEEEEu);
	off_t pos = 0;
	{
		struct file *fp = fd_getfile((unsigned)fd);
		pos = fp->f_offset;
		fd_putfile((unsigned)fd);
	}
	KT_EXPECT(pos > 0);
	KT_EXPECT_EQ(usys(compat_12_sys_getdirentries, compat_12_sys_getdirentries_args{fd,
	    (uint32_t)UBUF, 4096, (uint32_t)UBUF + 0x800}), 0L);
	KT_EXPECT_EQ(le32(UBUF + 0x800), (uint32_t)pos);
	KT_EXPECT_EQ(usys(compat_12_sys_getdirentries, compat_12_sys_getdirentries_args{fd,
	    (uint32_t)UBUF, 4096, BAD}), -(long)EFAULT);
	u_close(fd);
	const int w = (int)u_open("/d/x", O_WRONLY);
	KT_EXPECT_EQ(usys(compat_12_sys_getdirentries, compat_12_sys_getdirentries_args{w,
	    (uint32_t)UBUF, 4096, (uint32_t)UBUF + 0x800}), -(long)EBADF);
	u_close(w);
	KT_EXPECT_EQ(usys(compat_12_sys_getdirentries, compat_12_sys_getdirentries_args{77,
	    (uint32_t)UBUF, 4096, (uint32_t)UBUF + 0x800}), -(long)EBADF);
}

KTEST(compat_files, uname_limits_and_the_page_size)
{
	tmpfs_env_boot(0);
	// Five fields of 32 bytes.
	memset(ukva(UBUF), 0xEE, 200);
	KT_ASSERT_EQ(usys(compat_09_sys_uname, compat_09_sys_uname_args{(uint32_t)UBUF}), 0L);
	KT_EXPECT_EQ(strncmp((const char *)ub(UBUF), ostype, 31), 0);
	KT_EXPECT_EQ(strncmp((const char *)ub(UBUF + 32), hostname, 31), 0);
	KT_EXPECT_EQ(strncmp((const char *)ub(UBUF + 64), osrelease, 31), 0);
	char v[32];
	compat_09_version(version, v);
	KT_EXPECT_EQ(memcmp(ub(UBUF + 96), v, 32), 0);
	KT_EXPECT_EQ(strncmp((const char *)ub(UBUF + 128), machine, 31), 0);
	KT_EXPECT_EQ(ub(UBUF)[160], 0xEE);
	// A field exactly full is not terminated; a longer one is cut.
	char saved[MAXHOSTNAMELEN];
	strlcpy(saved, hostname, sizeof(saved));
	memset(hostname, 'h', 32);
	hostname[32] = 0;
	KT_ASSERT_EQ(usys(compat_09_sys_uname, compat_09_sys_uname_args{(uint32_t)UBUF}), 0L);
	KT_EXPECT_EQ(ub(UBUF + 32)[31], 'h');
	KT_EXPECT_EQ(ub(UBUF + 64)[0], (uint8_t)osrelease[0]);
	strlcpy(hostname, "ab", sizeof(saved));
	KT_ASSERT_EQ(usys(compat_09_sys_uname, compat_09_sys_uname_args{(uint32_t)UBUF}), 0L);
	for (int i = 2; i < 32; i++)
		KT_EXPECT_EQ(ub(UBUF + 32)[i], 0);
	strlcpy(hostname, saved, sizeof(saved));
	KT_EXPECT_EQ(usys(compat_09_sys_uname, compat_09_sys_uname_args{BAD}), -(long)EFAULT);
	KT_EXPECT_EQ(usys(compat_09_sys_uname, compat_09_sys_uname_args{(uint32_t)TMPFS_UBASE +
	    TMPFS_UPAGES * 4096 - 159}), -(long)EFAULT);

	register_t rv[2] = {0, 0};
	KT_ASSERT_EQ(compat_43_sys_getpagesize(curlwp_get(), nullptr, rv), 0);
	KT_EXPECT_EQ(rv[0], (register_t)PAGE_SIZE);

	// Limits in 32 bits: each number up to 10, the largest value for what
	// does not fit.
	struct proc *p = curlwp_get()->l_proc;
	for (int which = 0; which <= 10 && which < (int)RLIM_NLIMITS; which++) {
		memset(ukva(UBUF), 0xEE, 16);
		const long r = usys(compat_43_sys_getrlimit, compat_43_sys_getrlimit_args{which,
		    (uint32_t)UBUF});
		KT_ASSERT_EQ(r, 0L);
		KT_EXPECT_EQ((int32_t)le32(UBUF), compat_43_rlim(p->p_limit->pl_rlimit[which].rlim_cur));
		KT_EXPECT_EQ((int32_t)le32(UBUF + 4),
		    compat_43_rlim(p->p_limit->pl_rlimit[which].rlim_max));
		KT_EXPECT_EQ(le32(UBUF + 8), 0xEEEEEEEEu);
	}
	const int badwhich[] = {11, -1, 1000};
	for (int which : badwhich)
		KT_EXPECT_EQ(usys(compat_43_sys_getrlimit, compat_43_sys_getrlimit_args{which,
		    (uint32_t)UBUF}), -(long)EINVAL);
	KT_EXPECT_EQ(usys(compat_43_sys_getrlimit, compat_43_sys_getrlimit_args{0, BAD}),
	    -(long)EFAULT);
	// Set: the words widened as signed.
	const int32_t lim[2] = {4096, 8192};
	memcpy(ukva(UBUF), lim, 8);
	KT_ASSERT_EQ(usys(compat_43_sys_setrlimit, compat_43_sys_setrlimit_args{RLIMIT_CORE,
	    (uint32_t)UBUF}), 0L);
	KT_EXPECT_EQ((long)p->p_limit->pl_rlimit[RLIMIT_CORE].rlim_cur, 4096L);
	KT_EXPECT_EQ((long)p->p_limit->pl_rlimit[RLIMIT_CORE].rlim_max, 8192L);
	KT_EXPECT_EQ(usys(compat_43_sys_setrlimit, compat_43_sys_setrlimit_args{RLIMIT_CORE, BAD}),
	    -(long)EFAULT);
	const int32_t inv[2] = {9000, 100};
	memcpy(ukva(UBUF), inv, 8);
	KT_EXPECT_EQ(usys(compat_43_sys_setrlimit, compat_43_sys_setrlimit_args{RLIMIT_CORE,
	    (uint32_t)UBUF}), -(long)EINVAL);
	// wait: any child, no options; the pid and status in the two words.
	standin = {};
	rv[0] = rv[1] = 5;
	KT_EXPECT_EQ(compat_43_sys_wait(curlwp_get(), nullptr, rv), 0);
	KT_EXPECT_EQ(standin.which, 5);
	KT_EXPECT_EQ(standin.w[0], -1);
	KT_EXPECT_EQ(standin.w[1], 0);
	KT_EXPECT_EQ(standin.w[2], 0);
	KT_EXPECT_EQ(rv[0], 66);
	KT_EXPECT_EQ(rv[1], 0x1234);
	standin.error = ECHILD;
	KT_EXPECT_EQ(compat_43_sys_wait(curlwp_get(), nullptr, rv), ECHILD);
	standin.error = 0;
}

KTEST(compat_files, calls_passed_on_to_the_current_ones)
{
	tmpfs_env_boot(0);
	standin = {};
	standin.rv = 0x40000000;
	KT_EXPECT_EQ(usys(compat_12_sys_msync, compat_12_sys_msync_args{0x20000, 0x3000}), 0x40000000L);
	KT_EXPECT_EQ(standin.which, 1);
	KT_EXPECT_EQ(standin.w[0], 0x20000);
	KT_EXPECT_EQ(standin.w[1], 0x3000);
	KT_EXPECT_EQ(standin.w[2], MS_SYNC | MS_INVALIDATE);
	KT_EXPECT_EQ(usys(compat_12_sys_swapon, compat_12_sys_swapon_args{0x21000}), 0x40000000L);
	KT_EXPECT_EQ(standin.which, 2);
	KT_EXPECT_EQ(standin.w[0], SWAP_ON);
	KT_EXPECT_EQ(standin.w[1], 0x21000);
	KT_EXPECT_EQ(standin.w[2], 0);
	KT_EXPECT_EQ(usys(compat_12_sys_reboot, compat_12_sys_reboot_args{0x808}), 0x40000000L);
	KT_EXPECT_EQ(standin.which, 3);
	KT_EXPECT_EQ(standin.w[0], 0x808);
	KT_EXPECT_EQ(standin.w[1], 0);
	// The old mapping: protection bits reversed, flags renumbered, a
	// 32-bit offset widened as signed.
	const struct {
		int prot, nprot;
		int flags, nflags;
		int32_t pos;
		uint32_t lo, hi;
	} maps[] = {{1, 4, 0x0010, 0x0001, 0x1000, 0x1000, 0}, {2, 2, 0x0000, 0x0002, 0, 0, 0},
	    {4, 1, 0x0002, 0x1002, 0x2000, 0x2000, 0}, {7, 7, 0x0100, 0x0012, -4096,
	    0xFFFFF000u, 0xFFFFFFFFu}, {0, 0, 0x0800, 0x0082, 0, 0, 0},
	    {3, 6, 0x0004, 0x0002, 0, 0, 0}};
	for (const auto &c : maps) {
		KT_EXPECT_EQ(usys(compat_43_sys_mmap, compat_43_sys_mmap_args{0x30000, 0x4000, c.prot,
		    c.flags, 5, c.pos}), 0x40000000L);
		KT_EXPECT_EQ(standin.which, 4);
		KT_EXPECT_EQ(standin.w[0], 0x30000);
		KT_EXPECT_EQ(standin.w[1], 0x4000);
		KT_EXPECT_EQ(standin.w[2], c.nprot);
		KT_EXPECT_EQ(standin.w[3], c.nflags);
		KT_EXPECT_EQ(standin.w[4], 5);
		KT_EXPECT_EQ((uint32_t)standin.w[5], c.lo);
		KT_EXPECT_EQ((uint32_t)standin.w[6], c.hi);
	}
	standin.error = EPERM;
	KT_EXPECT_EQ(usys(compat_12_sys_reboot, compat_12_sys_reboot_args{0}), -(long)EPERM);
	KT_EXPECT_EQ(usys(compat_12_sys_swapon, compat_12_sys_swapon_args{0}), -(long)EPERM);
	standin.error = 0;
}
