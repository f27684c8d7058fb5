// The rows of the module "compat" on tmpfs with real user pages: the
// release-3.0 and release-5.0 stat records at their offsets, 32-bit time
// values in and out (time of day, interval timers, clocks, sleeps, file
// times), old usage records, the old socket call's error, and the module's
// set-up and its refusal to finish while an old frame is in use.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/lwp.h"
#include "sys/module.h"
#include "sys/device.h"
#include "sys/namei.h"
#include "sys/syscallvar.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/signalvar.h"
#include "sys/socket.h"
#include "sys/stat.h"
#include "sys/syscallargs.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "lib/libkern/libkern.h"
#include "kern/vfs_syscalls.h"
#include "compat/common/compat_old.h"
#include "tests/runner/ktest.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/compat/common/compat_files_standins.h"

// Runs the old stat, time, usage, wait and socket rows from user pages, then checks how the module
// puts its rows in the system-call table and takes them out. A test stores old-format bytes with
// put(), calls through usys(), which gives the result or a negated errno, and reads the answer at
// fixed offsets with le32(). For stat and clock resolution a native call supplies the expected
// values. tmpfs_env_boot() comes first in each test. Module commands go through cmd_locked(), and
// each successful set-up is followed by a finish, because the table and hooks are global.
#define OLD_ROW(name, ...)                                                                    \
	struct name##_args { __VA_ARGS__; };                                                  \
	int name(struct lwp *, const struct name##_args *, register_t *)
// Expands to struct compat_50_sys___stat30_args with these two fields and the prototype of the
// function that takes it; the semicolon here ends the prototype. User addresses are declared as
// uint32_t. Order and width of the fields must agree with the row's own definition, which reads
// the same memory.
OLD_ROW(compat_50_sys___stat30, uint32_t path; uint32_t ub);
OLD_ROW(compat_50_sys___lstat30, uint32_t path; uint32_t ub);
OLD_ROW(compat_50_sys___fstat30, int32_t fd; uint32_t sb);
OLD_ROW(compat_30_sys___stat13, uint32_t path; uint32_t ub);
OLD_ROW(compat_30_sys___lstat13, uint32_t path; uint32_t ub);
OLD_ROW(compat_30_sys___fstat13, int32_t fd; uint32_t sb);
OLD_ROW(compat_50_sys_gettimeofday, uint32_t tp; uint32_t tzp);
OLD_ROW(compat_50_sys_settimeofday, uint32_t tv; uint32_t tzp);
OLD_ROW(compat_50_sys_setitimer, int32_t which; uint32_t itv; uint32_t oitv);
OLD_ROW(compat_50_sys_getitimer, int32_t which; uint32_t itv);
OLD_ROW(compat_50_sys_clock_gettime, int32_t clock_id; uint32_t tp);
OLD_ROW(compat_50_sys_clock_getres, int32_t clock_id; uint32_t tp);
OLD_ROW(compat_50_sys_clock_settime, int32_t clock_id; uint32_t tp);
// The commas inside this declaration survive because the macro takes its fields as __VA_ARGS__.
OLD_ROW(compat_30_sys_socket, int32_t domain, type, protocol);
OLD_ROW(compat_50_sys_getrusage, int32_t who; uint32_t rusage);
OLD_ROW(compat_50_sys_nanosleep, uint32_t rqtp; uint32_t rmtp);
OLD_ROW(compat_50_sys_wait4, int32_t pid; uint32_t status; int32_t options; uint32_t rusage);
OLD_ROW(compat_50_sys_utimes, uint32_t path; uint32_t tptr);
OLD_ROW(compat_50_sys_lutimes, uint32_t path; uint32_t tptr);
OLD_ROW(compat_50_sys_futimes, int32_t fd; uint32_t tptr);
int	compat_modcmd(int, void *);
void	time_init(void);
void	time_init2(void);
extern bool compat_sysvipc50_on;
extern int (*ttcompatvec)(struct tty *, u_long, void *, int, struct lwp *);

namespace {

// ustr() gives the path a user address, as sys_open takes one. The result is the descriptor or a
// negated errno, so callers check for fd >= 0.
long u_open(const char *p, int flags, uint32_t mode = 0644)
	{ return usys(sys_open, sys_open_args{ustr(p), flags, mode}); }
long u_close(int fd) { return usys(sys_close, sys_close_args{fd}); }

// Reads one word of an old record through the kernel's view of the user page; memcpy makes the
// alignment of the address irrelevant.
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

// Stores through ukva() and not through a checked copy, so the address must lie in the user pages.
// BAD is meant for the calls under test, not for this.
void
put(vaddr_t a, const void *p, size_t n)
{
	memcpy(ukva(a), p, n);
}

// Holds the configuration lock around the command and releases it on failure as on success, so a
// refused command does not leave it held for the next one.
int
cmd_locked(int cmd, void *arg)
{
	kernconfig_lock();
	const int error = compat_modcmd(cmd, arg);
	kernconfig_unlock();
	return error;
}

// The two areas are 0x200 bytes apart, more than the largest fill of 128 bytes at U.
constexpr vaddr_t U = UBUF, U2 = UBUF + 0x200, BAD = 0x3000000;
// The first address past the user pages, for records made to run over the end by one byte.
constexpr vaddr_t UEND = TMPFS_UBASE + TMPFS_UPAGES * 4096;

} // namespace

// The native stat of /f, taken after its size is set, is what both old layouts are compared with.
// The three rows of a release must agree for a plain file; the symbolic link then tells the
// following form from the other.
KTEST(compat_mod, stat_records_of_3_0_and_5_0)
{
	tmpfs_env_boot(0);
	const int fd = (int)u_open("/f", O_RDWR | O_CREAT, 0604);
	KT_ASSERT(fd >= 0);
	KT_ASSERT_EQ(usys(sys_ftruncate, sys_ftruncate_args{fd, 0, 7000}), 0);
	struct stat st;
	KT_ASSERT_EQ(do_sys_stat((const char *)(vaddr_t)ustr("/f"), FOLLOW, &st), 0);
	KT_ASSERT_EQ(usys(sys_symlink, sys_symlink_args{ustr("/f"), ustr("/ln")}), 0);
	// 5.0: 100 bytes; the inode in 64 bits at 8, the size at 64.
	for (int via = 0; via < 3; via++) {
		memset(ukva(U), 0xEE, 128);
		// via 0 goes by path, 1 by path without following a link, 2 by descriptor.
		const long r = via == 0
		    ? usys(compat_50_sys___stat30, compat_50_sys___stat30_args{ustr("/f"), (uint32_t)U})
		    : via == 1
		    ? usys(compat_50_sys___lstat30, compat_50_sys___lstat30_args{ustr("/f"), (uint32_t)U})
		    : usys(compat_50_sys___fstat30, compat_50_sys___fstat30_args{fd, (uint32_t)U});
		KT_ASSERT_EQ(r, 0L);
		KT_EXPECT_EQ(le32(U + 4), (uint32_t)(S_IFREG | 0604));
		KT_EXPECT_EQ(le32(U + 8), (uint32_t)st.st_ino);
		// The high half of the inode number, which the 3.0 record has no room for.
		KT_EXPECT_EQ(le32(U + 12), (uint32_t)(st.st_ino >> 32));
		KT_EXPECT_EQ(le32(U + 16), (uint32_t)st.st_nlink);
		KT_EXPECT_EQ(le32(U + 40), (uint32_t)st.st_mtimespec.tv_sec);
		KT_EXPECT_EQ(le32(U + 44), (uint32_t)st.st_mtimespec.tv_nsec);
		KT_EXPECT_EQ(le32(U + 64), 7000u);
		KT_EXPECT_EQ(le32(U + 68), 0u);
		KT_EXPECT_EQ(le32(U + 80), (uint32_t)st.st_blksize);
		// The last two words must be written as 0 and not left at 0xEE.
		KT_EXPECT_EQ(le32(U + 92), 0u);
		KT_EXPECT_EQ(le32(U + 96), 0u);
		KT_EXPECT_EQ(ub(U)[100], 0xEE);
	}
	// 3.0: 96 bytes; the inode in 32 bits at 4, the mode at 8, the size at
	// 52, the birth time at 84.
	for (int via = 0; via < 3; via++) {
		memset(ukva(U), 0xEE, 128);
		const long r = via == 0
		    ? usys(compat_30_sys___stat13, compat_30_sys___stat13_args{ustr("/f"), (uint32_t)U})
		    : via == 1
		    ? usys(compat_30_sys___lstat13, compat_30_sys___lstat13_args{ustr("/f"), (uint32_t)U})
		    : usys(compat_30_sys___fstat13, compat_30_sys___fstat13_args{fd, (uint32_t)U});
		KT_ASSERT_EQ(r, 0L);
		// Inode and mode have changed places against 5.0, where the mode is at 4 and the inode at
		// 8.
		KT_EXPECT_EQ(le32(U + 4), (uint32_t)st.st_ino);
		KT_EXPECT_EQ(le32(U + 8), (uint32_t)(S_IFREG | 0604));
		KT_EXPECT_EQ(le32(U + 12), (uint32_t)st.st_nlink);
		KT_EXPECT_EQ(le32(U + 36), (uint32_t)st.st_mtimespec.tv_sec);
		KT_EXPECT_EQ(le32(U + 52), 7000u);
		KT_EXPECT_EQ(le32(U + 68), (uint32_t)st.st_blksize);
		KT_EXPECT_EQ(le32(U + 84), (uint32_t)st.st_birthtimespec.tv_sec);
		KT_EXPECT_EQ(le32(U + 80), 0u);
		KT_EXPECT_EQ(ub(U)[96], 0xEE);
	}
	// The link's own with the l-forms; the target's without.
	KT_ASSERT_EQ(usys(compat_50_sys___lstat30, compat_50_sys___lstat30_args{ustr("/ln"),
	    (uint32_t)U}), 0L);
	// Masked to the file type, as the link's permission bits are not under test. The mode is at 4
	// in this record and at 8 in the 3.0 one.
	KT_EXPECT_EQ(le32(U + 4) & S_IFMT, (uint32_t)S_IFLNK);
	KT_ASSERT_EQ(usys(compat_30_sys___lstat13, compat_30_sys___lstat13_args{ustr("/ln"),
	    (uint32_t)U}), 0L);
	KT_EXPECT_EQ(le32(U + 8) & S_IFMT, (uint32_t)S_IFLNK);
	KT_ASSERT_EQ(usys(compat_30_sys___stat13, compat_30_sys___stat13_args{ustr("/ln"),
	    (uint32_t)U}), 0L);
	KT_EXPECT_EQ(le32(U + 8) & S_IFMT, (uint32_t)S_IFREG);
	KT_ASSERT_EQ(usys(compat_50_sys___stat30, compat_50_sys___stat30_args{ustr("/ln"),
	    (uint32_t)U}), 0L);
	KT_EXPECT_EQ(le32(U + 4) & S_IFMT, (uint32_t)S_IFREG);
	// Errors.
	KT_EXPECT_EQ(usys(compat_50_sys___stat30, compat_50_sys___stat30_args{ustr("/none"),
	    (uint32_t)U}), -(long)ENOENT);
	// Descriptor 77 was not opened here.
	KT_EXPECT_EQ(usys(compat_30_sys___fstat13, compat_30_sys___fstat13_args{77, (uint32_t)U}),
	    -(long)EBADF);
	KT_EXPECT_EQ(usys(compat_50_sys___fstat30, compat_50_sys___fstat30_args{fd, BAD}),
	    -(long)EFAULT);
	// 95 bytes are left before UEND and the record has 96, so its last byte falls outside and the
	// call must fail. The 5.0 record of 100 bytes gets the same treatment with 99.
	KT_EXPECT_EQ(usys(compat_30_sys___stat13, compat_30_sys___stat13_args{ustr("/f"),
	    (uint32_t)UEND - 95}), -(long)EFAULT);
	KT_EXPECT_EQ(usys(compat_50_sys___stat30, compat_50_sys___stat30_args{ustr("/f"),
	    (uint32_t)UEND - 99}), -(long)EFAULT);
	u_close(fd);
}

// An old time is a pair of 32-bit words, the seconds and then microseconds or nanoseconds. The
// test really moves the clock, so later steps start from the time read back and not from the first
// one.
KTEST(compat_mod, time_values_of_32_bits)
{
	tmpfs_env_boot(0);
	// Time of day: 8 bytes, the zone 8 zero bytes.
	memset(ukva(U), 0xEE, 32);
	// The time goes to U and the zone to U + 16, which leaves marked bytes after each to show that
	// neither record is longer than 8.
	KT_ASSERT_EQ(usys(compat_50_sys_gettimeofday, compat_50_sys_gettimeofday_args{(uint32_t)U,
	    (uint32_t)U + 16}), 0L);
	struct timeval now;
	microtime(&now);
	// now was read after the call, so the old answer cannot be later; two seconds are allowed for
	// the time between.
	KT_EXPECT((int64_t)(int32_t)le32(U) <= (int64_t)now.tv_sec);
	KT_EXPECT((int64_t)(int32_t)le32(U) >= (int64_t)now.tv_sec - 2);
	KT_EXPECT(le32(U + 4) < 1000000u);
	KT_EXPECT_EQ(le32(U + 8), 0xEEEEEEEEu);
	KT_EXPECT_EQ(le32(U + 16), 0u);
	KT_EXPECT_EQ(le32(U + 20), 0u);
	KT_EXPECT_EQ(le32(U + 24), 0xEEEEEEEEu);
	KT_EXPECT_EQ(usys(compat_50_sys_gettimeofday, compat_50_sys_gettimeofday_args{BAD, 0}),
	    -(long)EFAULT);
	// The zone's address is checked even when no time is asked for. A null skips its record, as
	// the call with two nulls shows.
	KT_EXPECT_EQ(usys(compat_50_sys_gettimeofday, compat_50_sys_gettimeofday_args{0, BAD}),
	    -(long)EFAULT);
	KT_EXPECT_EQ(usys(compat_50_sys_gettimeofday, compat_50_sys_gettimeofday_args{0, 0}), 0L);
	// Setting it: back to what it is; the record out of reach.
	const int32_t tv[2] = {(int32_t)now.tv_sec + 100, 5};
	// The new time is 100 seconds ahead of now, so the clock merely running on during the test is
	// not mistaken for the setting.
	put(U, tv, 8);
	KT_EXPECT_EQ(usys(compat_50_sys_settimeofday, compat_50_sys_settimeofday_args{(uint32_t)U,
	    0}), 0L);
	struct timeval later;
	microtime(&later);
	KT_EXPECT(later.tv_sec >= now.tv_sec + 100);
	KT_EXPECT_EQ(usys(compat_50_sys_settimeofday, compat_50_sys_settimeofday_args{BAD, 0}),
	    -(long)EFAULT);

	// Clocks: 8 bytes; a resolution may go nowhere; ids checked.
	memset(ukva(U), 0xEE, 16);
	KT_ASSERT_EQ(usys(compat_50_sys_clock_gettime, compat_50_sys_clock_gettime_args{
	    CLOCK_MONOTONIC, (uint32_t)U}), 0L);
	// The test has no reference value for the monotonic clock, so it checks the range of the
	// nanoseconds and the length of the record.
	KT_EXPECT(le32(U + 4) < 1000000000u);
	KT_EXPECT_EQ(le32(U + 8), 0xEEEEEEEEu);
	struct timespec res;
	KT_ASSERT_EQ(clock_getres1(CLOCK_REALTIME, &res), 0);
	memset(ukva(U), 0xEE, 16);
	KT_ASSERT_EQ(usys(compat_50_sys_clock_getres, compat_50_sys_clock_getres_args{
	    CLOCK_REALTIME, (uint32_t)U}), 0L);
	KT_EXPECT_EQ(le32(U), (uint32_t)res.tv_sec);
	KT_EXPECT_EQ(le32(U + 4), (uint32_t)res.tv_nsec);
	KT_EXPECT_EQ(le32(U + 8), 0xEEEEEEEEu);
	// With a null address the call still succeeds and the resolution is not stored.
	KT_EXPECT_EQ(usys(compat_50_sys_clock_getres, compat_50_sys_clock_getres_args{
	    CLOCK_REALTIME, 0}), 0L);
	KT_EXPECT_EQ(usys(compat_50_sys_clock_gettime, compat_50_sys_clock_gettime_args{99,
	    (uint32_t)U}), -(long)EINVAL);
	KT_EXPECT_EQ(usys(compat_50_sys_clock_getres, compat_50_sys_clock_getres_args{99,
	    (uint32_t)U}), -(long)EINVAL);
	KT_EXPECT_EQ(usys(compat_50_sys_clock_gettime, compat_50_sys_clock_gettime_args{
	    CLOCK_REALTIME, BAD}), -(long)EFAULT);
	// Setting a clock: the nanoseconds within a second.
	const struct {
		// Covers both edges: -1 and 1000000000 are refused, 0 and 999999999 are accepted.
		int32_t nsec;
		long want;
	} ns[] = {{-1, -EINVAL}, {1000000000, -EINVAL}, {999999999, 0}, {0, 0}};
	for (const auto &c : ns) {
		// The seconds are the same valid value in each row, so the nanoseconds decide the outcome.
		const int32_t ts[2] = {(int32_t)later.tv_sec + 10, c.nsec};
		put(U, ts, 8);
		KT_EXPECT_EQ(usys(compat_50_sys_clock_settime, compat_50_sys_clock_settime_args{
		    CLOCK_REALTIME, (uint32_t)U}), c.want);
	}
	KT_EXPECT_EQ(usys(compat_50_sys_clock_settime, compat_50_sys_clock_settime_args{
	    CLOCK_REALTIME, BAD}), -(long)EFAULT);

	// Sleeps: the old time in, checked before any sleep.
	const int32_t badns[2] = {0, 1000000000};
	put(U, badns, 8);
	memset(ukva(U2), 0xEE, 16);
	KT_EXPECT_EQ(usys(compat_50_sys_nanosleep, compat_50_sys_nanosleep_args{(uint32_t)U,
	    (uint32_t)U2}), -(long)EINVAL);
	// The remaining time stays unwritten, because the request was refused before any sleep.
	KT_EXPECT_EQ(le32(U2), 0xEEEEEEEEu);
	const int32_t negns[2] = {0, -1};
	put(U, negns, 8);
	KT_EXPECT_EQ(usys(compat_50_sys_nanosleep, compat_50_sys_nanosleep_args{(uint32_t)U, 0}),
	    -(long)EINVAL);
	KT_EXPECT_EQ(usys(compat_50_sys_nanosleep, compat_50_sys_nanosleep_args{BAD, 0}),
	    -(long)EFAULT);
}

// The record has the interval at 0 and the value at 8, each as 32-bit seconds and microseconds.
// The real-time timer set first keeps running through the checks, and its remaining time tells
// whether a later call changed it.
KTEST(compat_mod, interval_timers_in_16_bytes)
{
	tmpfs_env_boot(0);
	// This test alone sets up the time code after the boot, and does so before its first timer
	// call.
	time_init();
	time_init2();
	// interval, value: four 32-bit words.
	const int32_t itv[4] = {0, 0, 100, 250000};
	// The interval is 0, so the timer would fire once, 100.25 seconds from now.
	put(U, itv, 16);
	memset(ukva(U2), 0xEE, 32);
	KT_ASSERT_EQ(usys(compat_50_sys_setitimer, compat_50_sys_setitimer_args{ITIMER_REAL,
	    (uint32_t)U, (uint32_t)U2}), 0L);
	// No timer was running before, so the old value is four zero words.
	for (int i = 0; i < 4; i++)
		KT_EXPECT_EQ(le32(U2 + 4 * i), 0u);
	KT_EXPECT_EQ(le32(U2 + 16), 0xEEEEEEEEu);
	memset(ukva(U2), 0xEE, 32);
	KT_ASSERT_EQ(usys(compat_50_sys_getitimer, compat_50_sys_getitimer_args{ITIMER_REAL,
	    (uint32_t)U2}), 0L);
	// Starting from 100.25 seconds, the timer reads 100 until a quarter of a second has passed and
	// 99 after that, so both are right.
	KT_EXPECT(le32(U2 + 8) == 100u || le32(U2 + 8) == 99u);
	KT_EXPECT(le32(U2 + 12) < 1000000u);
	KT_EXPECT_EQ(le32(U2 + 16), 0xEEEEEEEEu);
	// No new value: only the old one read.
	memset(ukva(U2), 0xEE, 32);
	KT_ASSERT_EQ(usys(compat_50_sys_setitimer, compat_50_sys_setitimer_args{ITIMER_REAL, 0,
	    (uint32_t)U2}), 0L);
	// Still at least 99: a null new value hands out the old one without stopping the timer, and
	// the read after it confirms that.
	KT_EXPECT(le32(U2 + 8) >= 99u);
	KT_ASSERT_EQ(usys(compat_50_sys_getitimer, compat_50_sys_getitimer_args{ITIMER_REAL,
	    (uint32_t)U2}), 0L);
	KT_EXPECT(le32(U2 + 8) >= 99u);
	// The timer numbers 0 to 2.
	const int32_t bad[] = {3, -1, 100};
	// U still holds the record accepted above, so the timer number is the one thing wrong.
	for (int32_t which : bad)
		KT_EXPECT_EQ(usys(compat_50_sys_setitimer, compat_50_sys_setitimer_args{which,
		    (uint32_t)U, 0}), -(long)EINVAL);
	KT_EXPECT_EQ(usys(compat_50_sys_setitimer, compat_50_sys_setitimer_args{ITIMER_PROF,
	    (uint32_t)U, 0}), 0L);
	KT_EXPECT_EQ(usys(compat_50_sys_setitimer, compat_50_sys_setitimer_args{ITIMER_REAL, BAD, 0}),
	    -(long)EFAULT);
	KT_EXPECT_EQ(usys(compat_50_sys_setitimer, compat_50_sys_setitimer_args{ITIMER_REAL,
	    (uint32_t)U, BAD}), -(long)EFAULT);
	KT_EXPECT_EQ(usys(compat_50_sys_getitimer, compat_50_sys_getitimer_args{ITIMER_REAL, BAD}),
	    -(long)EFAULT);
	memset(ukva(U2), 0xEE, 32);
	KT_EXPECT_EQ(usys(compat_50_sys_getitimer, compat_50_sys_getitimer_args{-1, (uint32_t)U2}),
	    -(long)EINVAL);
	// A refused timer number must not write the record.
	KT_EXPECT_EQ(le32(U2), 0xEEEEEEEEu);
	// The old value's copy failing leaves the timer as it was.
	const int32_t other[4] = {0, 0, 5000, 0};
	// 5000 seconds is far above what the running timer has left, so a remaining time under 1000
	// shows that the new value was not taken.
	put(U, other, 16);
	KT_EXPECT_EQ(usys(compat_50_sys_setitimer, compat_50_sys_setitimer_args{ITIMER_REAL,
	    (uint32_t)U, BAD}), -(long)EFAULT);
	KT_ASSERT_EQ(usys(compat_50_sys_getitimer, compat_50_sys_getitimer_args{ITIMER_REAL,
	    (uint32_t)U2}), 0L);
	KT_EXPECT(le32(U2 + 8) < 1000u);
	const int32_t off[4] = {0, 0, 0, 0};
	// A zero value disarms the real-time timer, so it is not left running after the test.
	put(U, off, 16);
	KT_EXPECT_EQ(usys(compat_50_sys_setitimer, compat_50_sys_setitimer_args{ITIMER_REAL,
	    (uint32_t)U, 0}), 0L);
}

// Four groups share one boot: usage records, wait4 answered through standin, the old socket call,
// and file times on /t and a link to it.
KTEST(compat_mod, usage_waits_sockets_and_file_times)
{
	tmpfs_env_boot(0);
	// Usage: 72 bytes, by who.
	memset(ukva(U), 0xEE, 96);
	KT_ASSERT_EQ(usys(compat_50_sys_getrusage, compat_50_sys_getrusage_args{RUSAGE_SELF,
	    (uint32_t)U}), 0L);
	// Offsets 4 and 12 hold the microseconds of the two times that open the record.
	KT_EXPECT(le32(U + 4) < 1000000u);
	KT_EXPECT(le32(U + 12) < 1000000u);
	KT_EXPECT_EQ(le32(U + 72), 0xEEEEEEEEu);
	memset(ukva(U), 0xEE, 96);
	KT_ASSERT_EQ(usys(compat_50_sys_getrusage, compat_50_sys_getrusage_args{RUSAGE_CHILDREN,
	    (uint32_t)U}), 0L);
	// 72 bytes are 18 words. The process has waited for no child, so each of them must be written
	// as 0.
	for (int i = 0; i < 18; i++)
		KT_EXPECT_EQ(le32(U + 4 * i), 0u);
	KT_EXPECT_EQ(le32(U + 72), 0xEEEEEEEEu);
	// RUSAGE_SELF is 0 and RUSAGE_CHILDREN is -1, so these lie just outside the valid pair and
	// well above it.
	const int32_t who[] = {1, -2, 7};
	for (int32_t w : who)
		KT_EXPECT_EQ(usys(compat_50_sys_getrusage, compat_50_sys_getrusage_args{w,
		    (uint32_t)U}), -(long)EINVAL);
	KT_EXPECT_EQ(usys(compat_50_sys_getrusage, compat_50_sys_getrusage_args{RUSAGE_SELF, BAD}),
	    -(long)EFAULT);

	// wait4: the usage record, then the status word.
	standin = {};
	memset(ukva(U), 0xEE, 96);
	memset(ukva(U2), 0xEE, 8);
	KT_EXPECT_EQ(usys(compat_50_sys_wait4, compat_50_sys_wait4_args{-1, (uint32_t)U2, 1,
	    (uint32_t)U}), 66L);
	KT_EXPECT_EQ(standin.which, 5);
	// The recorded words are the process argument, the options, and whether a usage record was
	// wanted: 1 here, 0 in the call with null addresses below.
	KT_EXPECT_EQ(standin.w[0], -1);
	KT_EXPECT_EQ(standin.w[1], 1);
	KT_EXPECT_EQ(standin.w[2], 1);
	KT_EXPECT_EQ(le32(U2), 0x1234u);
	KT_EXPECT_EQ(le32(U2 + 4), 0xEEEEEEEEu);
	// The child's usage: times, the largest size, thirteen counters.
	KT_EXPECT_EQ(le32(U + 0), 11u);
	KT_EXPECT_EQ(le32(U + 4), 12u);
	KT_EXPECT_EQ(le32(U + 8), 13u);
	KT_EXPECT_EQ(le32(U + 12), 14u);
	KT_EXPECT_EQ(le32(U + 16), 0x51u);
	KT_EXPECT_EQ(le32(U + 20), 0x52u);
	// Word 17 is the last of the 18, so the counters reach right up to the end of the record at
	// 72.
	KT_EXPECT_EQ(le32(U + 68), 0x53u);
	KT_EXPECT_EQ(le32(U + 72), 0xEEEEEEEEu);
	KT_EXPECT_EQ(usys(compat_50_sys_wait4, compat_50_sys_wait4_args{-1, 0, 0, 0}), 66L);
	KT_EXPECT_EQ(standin.w[2], 0);
	// The wait itself succeeds here; storing the status fails, and in the next call storing the
	// usage.
	KT_EXPECT_EQ(usys(compat_50_sys_wait4, compat_50_sys_wait4_args{-1, BAD, 0, 0}),
	    -(long)EFAULT);
	KT_EXPECT_EQ(usys(compat_50_sys_wait4, compat_50_sys_wait4_args{-1, 0, 0, BAD}),
	    -(long)EFAULT);
	standin.error = ECHILD;
	KT_EXPECT_EQ(usys(compat_50_sys_wait4, compat_50_sys_wait4_args{-1, (uint32_t)U2, 0, 0}),
	    -(long)ECHILD);
	// standin is global, so the error is cleared before anything else can meet it.
	standin.error = 0;

	// The old socket call: an unknown family is a protocol not there.
	KT_EXPECT_EQ(usys(compat_30_sys_socket, compat_30_sys_socket_args{99, SOCK_STREAM, 0}),
	    -(long)EPROTONOSUPPORT);

	// File times: two old time values, microseconds within a second.
	const int fd = (int)u_open("/t", O_RDWR | O_CREAT);
	KT_ASSERT(fd >= 0);
	const int32_t tv[4] = {1000, 5, 2000, 999999};
	// The access time comes first, then the modification time.
	put(U, tv, 16);
	KT_ASSERT_EQ(usys(compat_50_sys_utimes, compat_50_sys_utimes_args{ustr("/t"), (uint32_t)U}),
	    0L);
	struct stat st;
	KT_ASSERT_EQ(do_sys_stat((const char *)(vaddr_t)ustr("/t"), FOLLOW, &st), 0);
	KT_EXPECT_EQ((long)st.st_atimespec.tv_sec, 1000L);
	// Microseconds become nanoseconds: 5 gives 5000, and 999999, the largest valid count, gives
	// 999999000.
	KT_EXPECT_EQ(st.st_atimespec.tv_nsec, 5000L);
	KT_EXPECT_EQ((long)st.st_mtimespec.tv_sec, 2000L);
	KT_EXPECT_EQ(st.st_mtimespec.tv_nsec, 999999000L);
	const int32_t tv2[4] = {3000, 0, 4000, 1};
	put(U, tv2, 16);
	KT_ASSERT_EQ(usys(compat_50_sys_futimes, compat_50_sys_futimes_args{fd, (uint32_t)U}), 0L);
	KT_ASSERT_EQ(do_sys_stat((const char *)(vaddr_t)ustr("/t"), FOLLOW, &st), 0);
	KT_EXPECT_EQ((long)st.st_mtimespec.tv_sec, 4000L);
	KT_EXPECT_EQ(st.st_mtimespec.tv_nsec, 1000L);
	KT_ASSERT_EQ(usys(sys_symlink, sys_symlink_args{ustr("/t"), ustr("/tl")}), 0);
	const int32_t tv3[4] = {5000, 0, 6000, 0};
	put(U, tv3, 16);
	// Sets the times of the link itself: /t must keep the 4000 seconds it got by descriptor, while
	// /tl shows 6000.
	KT_ASSERT_EQ(usys(compat_50_sys_lutimes, compat_50_sys_lutimes_args{ustr("/tl"),
	    (uint32_t)U}), 0L);
	KT_ASSERT_EQ(do_sys_stat((const char *)(vaddr_t)ustr("/t"), FOLLOW, &st), 0);
	KT_EXPECT_EQ((long)st.st_mtimespec.tv_sec, 4000L);
	KT_ASSERT_EQ(do_sys_stat((const char *)(vaddr_t)ustr("/tl"), NOFOLLOW, &st), 0);
	KT_EXPECT_EQ((long)st.st_mtimespec.tv_sec, 6000L);
	// A bad count in either of the two times refuses the call: a negative one in the first, a full
	// second in the second, and a full second in the first.
	const int32_t bad[][4] = {{1, -1, 2, 0}, {1, 0, 2, 1000000}, {1, 1000000, 2, 0}};
	for (const auto &b : bad) {
		put(U, b, 16);
		KT_EXPECT_EQ(usys(compat_50_sys_utimes, compat_50_sys_utimes_args{ustr("/t"),
		    (uint32_t)U}), -(long)EINVAL);
	}
	KT_EXPECT_EQ(usys(compat_50_sys_utimes, compat_50_sys_utimes_args{ustr("/t"), BAD}),
	    -(long)EFAULT);
	KT_EXPECT_EQ(usys(compat_50_sys_futimes, compat_50_sys_futimes_args{77, (uint32_t)U}),
	    -(long)EBADF);
	// No times: now.
	KT_ASSERT_EQ(usys(compat_50_sys_utimes, compat_50_sys_utimes_args{ustr("/t"), 0}), 0L);
	KT_ASSERT_EQ(do_sys_stat((const char *)(vaddr_t)ustr("/t"), FOLLOW, &st), 0);
	// The exact present time is not known here, so the check is that the modification time is no
	// longer the 4000 seconds and 1000 nanoseconds set through the descriptor.
	KT_EXPECT(st.st_mtimespec.tv_sec != 4000 || st.st_mtimespec.tv_nsec != 1000);
	u_close(fd);
}

// Set-up fills table rows and hooks together, and finish undoes both. The test takes the module
// through a refused finish, a full cycle, a refused second set-up and another cycle, reading the
// global state along the way.
KTEST(compat_mod, the_module_installs_its_rows_and_finishes_only_when_unused)
{
	struct proc *p = tmpfs_env_boot(0);
	KT_ASSERT_EQ(cmd_locked(MODULE_CMD_INIT, nullptr), 0);
	KT_EXPECT(sendsig_sigcontext_vec != nullptr);
	KT_EXPECT(ttcompatvec != nullptr);
	KT_EXPECT(compat_sysvipc50_on);
	// The rows by number: the old stat row answers in its own record.
	extern struct sysent sysent[];
	// Compares addresses and calls nothing. The cast goes by way of void (*)(void) because the
	// row's argument type differs from that of sy_call_t.
	KT_EXPECT(sysent[278].sy_call == (sy_call_t *)(void (*)(void))compat_30_sys___stat13);
	KT_EXPECT(sysent[116].sy_call == (sy_call_t *)(void (*)(void))compat_50_sys_gettimeofday);
	KT_EXPECT(sysent[7].sy_call == (sy_call_t *)(void (*)(void))compat_50_sys_wait4);
	// Busy while a process has an old-frame action.
	p->p_flag |= PK_OLDSIGRETURN;
	KT_EXPECT_EQ(cmd_locked(MODULE_CMD_FINI, nullptr), EBUSY);
	KT_EXPECT(sendsig_sigcontext_vec != nullptr);
	// With the flag off, the same command goes through.
	p->p_flag &= ~PK_OLDSIGRETURN;
	KT_EXPECT_EQ(cmd_locked(MODULE_CMD_FINI, nullptr), 0);
	KT_EXPECT(sendsig_sigcontext_vec == nullptr);
	KT_EXPECT(ttcompatvec == nullptr);
	KT_EXPECT(!compat_sysvipc50_on);
	// The row must no longer lead to the old function; what it holds instead is not checked.
	KT_EXPECT(sysent[278].sy_call != (sy_call_t *)(void (*)(void))compat_30_sys___stat13);
	// A command the module does not handle is answered with an error and not passed off as
	// success.
	KT_EXPECT_EQ(cmd_locked(MODULE_CMD_STAT, nullptr), ENOTTY);
	// Its rows taken: a second set-up is refused and changes nothing.
	KT_ASSERT_EQ(cmd_locked(MODULE_CMD_INIT, nullptr), 0);
	// Cleared by hand as a probe. If the refused set-up stored its hook all the same, this would
	// be non-null afterwards.
	sendsig_sigcontext_vec = nullptr;
	KT_EXPECT_EQ(cmd_locked(MODULE_CMD_INIT, nullptr), EBUSY);
	KT_EXPECT(sendsig_sigcontext_vec == nullptr);
	// The refusal left the first set-up in force, so a single finish still succeeds, even with
	// this hook already null.
	KT_EXPECT_EQ(cmd_locked(MODULE_CMD_FINI, nullptr), 0);
	// Again, as a module may be.
	KT_ASSERT_EQ(cmd_locked(MODULE_CMD_INIT, nullptr), 0);
	// Finish must therefore give the rows back in a state that a new set-up accepts.
	KT_EXPECT(sysent[278].sy_call == (sy_call_t *)(void (*)(void))compat_30_sys___stat13);
	// Ends with the module finished, so that later tests find the table and hooks without it.
	KT_EXPECT_EQ(cmd_locked(MODULE_CMD_FINI, nullptr), 0);
}
