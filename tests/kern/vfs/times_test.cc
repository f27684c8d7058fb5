// Setting a file's times through the calls with real user pages: given
// times are kept to the microsecond, and no times at all means now for
// both, bounded by the clock read before and after the call.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/namei.h"
#include "sys/time.h"
#include "sys/vnode.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/syscallargs.h"
#include "sys/syscall.h"
#include "sys/syscallvar.h"
#include "lib/libkern/libkern.h"
#include "kern/vfs_syscalls.h"
#include "tests/runner/ktest.h"
#include "tests/fs/tmpfs/tmpfs_env.h"

namespace {

long u_open(const char *p, int flags, uint32_t mode = 0644)
	{ return usys(sys_open, sys_open_args{ustr(p), flags, mode}); }
long u_close(int fd) { return usys(sys_close, sys_close_args{fd}); }
long u_utimes(const char *p, uint32_t tv)
	{ return usys(sys___utimes50, sys___utimes50_args{ustr(p), tv}); }

struct vattr
attrs(const char *p)
{
	struct vnode *vp;
	struct vattr va;
	vattr_null(&va);
	const int error = namei_simple_kernel(p, NSM_FOLLOW_NOEMULROOT, &vp);
	KT_EXPECT_EQ(error, 0);
	if (error != 0)
		return va;
	vn_lock(vp, LK_SHARED | LK_RETRY);
	KT_EXPECT_EQ(VOP_GETATTR(vp, &va, curlwp_get()->l_cred), 0);
	vput(vp);
	return va;
}

bool
within(const struct timespec &lo, const struct timespec &t, const struct timespec &hi)
{
	return timespeccmp(&lo, &t) <= 0 && timespeccmp(&t, &hi) <= 0;
}

} // namespace

KTEST(vfs_io, utimes_keeps_given_times_and_without_any_sets_both_to_now)
{
	tmpfs_env_boot(0);
	const long fd = u_open("/t", O_WRONLY | O_CREAT);
	KT_ASSERT(fd >= 0);
	u_close((int)fd);
	// Two user timevals, 12 bytes each: 64-bit seconds, 32-bit microseconds.
	uint8_t *u = (uint8_t *)ukva(UBUF);
	const int64_t sec[2] = {100, 200};
	const int32_t usec[2] = {250000, 999999};
	for (int i = 0; i < 2; i++) {
		memcpy(u + 12 * i, &sec[i], 8);
		memcpy(u + 12 * i + 8, &usec[i], 4);
	}
	KT_ASSERT_EQ(u_utimes("/t", (uint32_t)UBUF), 0);
	struct vattr va = attrs("/t");
	KT_EXPECT_EQ(va.va_atime.tv_sec, 100);
	KT_EXPECT_EQ(va.va_atime.tv_nsec, 250000000);
	KT_EXPECT_EQ(va.va_mtime.tv_sec, 200);
	KT_EXPECT_EQ(va.va_mtime.tv_nsec, 999999000);

	struct timespec lo, hi;
	nanotime(&lo);
	KT_EXPECT_EQ(u_utimes("/t", 0), 0);
	nanotime(&hi);
	va = attrs("/t");
	KT_EXPECT(within(lo, va.va_atime, hi));
	KT_EXPECT(within(lo, va.va_mtime, hi));
}
