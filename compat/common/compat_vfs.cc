// The old-release file-system, file-handle, timer and select rows: each
// converts the old record, calls the current worker and answers in the old
// layout, every byte written.
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/kauth.h"
#include "sys/aio.h"
#include "sys/mount.h"
#include "sys/quota.h"
#include "sys/quotactl.h"
#include "ufs/ufs/quota1.h"
#include "sys/mqueue.h"
#include "sys/namei.h"
#include "sys/poll.h"
#include "sys/select.h"
#include "sys/stat.h"
#include "sys/syscallargs.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "sys/timex.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "sys/dirent.h"
#include "sys/fcntl.h"
#include "lib/libkern/libkern.h"
#include "kern/vfs_syscalls.h"
#include "compat/common/compat_exec.h"
#include "compat/common/compat_old.h"
#include "compat/common/compat_exec.h"
#include "sys/syscallvar.h"

#pragma weak quotavals_to_dqblk
#pragma weak dqblk_to_quotavals

// Runs old file-system, time, polling, queue and quota calls on top of the current workers.
// Helpers near the top convert statistics, file status and times; the handlers below copy
// arguments in, call a worker, and copy a converted answer out once it has succeeded. Statistics
// live in a heap record that the output helper frees, so a handler must not use it afterwards.
// Optional times and masks become null pointers when the user gives none. The assertions here pin
// the old statistics layout, because its bytes go straight to user memory.
static_assert(sizeof(struct old_statfs) == 256);
static_assert(offsetof(struct old_statfs, f_fsid) == 32);
static_assert(offsetof(struct old_statfs, f_owner) == 40);
static_assert(offsetof(struct old_statfs, f_syncwrites) == 48);
static_assert(offsetof(struct old_statfs, f_fstypename) == 60);
static_assert(offsetof(struct old_statfs, f_mntonname) == 76);
// The last path starts at 166 and takes 90 bytes, ending exactly at 256.
static_assert(offsetof(struct old_statfs, f_mntfromname) == 166);

namespace {

// Large counts saturate instead of wrapping negative: 0x80000000 becomes 0x7fffffff, while 1000
// stays 1000.
int32_t
clamp31(uint64_t v)
{
	return v > 0x7fffffff ? 0x7fffffff : (int32_t)v;
}

// Finds the number by comparing the whole name, so case and suffixes matter. A type missing from
// the table yields 0, which is not an error to the caller.
int16_t
fstype_number(const char *name)
{
	static const struct { const char *name; int16_t n; } types[] = {
		{"ffs", 1}, {"nfs", 2}, {"mfs", 3}, {"msdos", 4}, {"cd9660", 5}, {"fdesc", 6},
		{"kernfs", 7}, {"afs", 9},
	};
	for (const auto &t : types)
		if (strcmp(name, t.name) == 0)
			return t.n;
	return 0;
}

// Clearing comes first, because strlcpy writes nothing past the terminator and the tail would
// otherwise carry old stack bytes to the user. With a 90-byte field, a 100-character path keeps
// its first 89 characters.
void
copy_padded(char *dst, size_t n, const char *src)
{
	memset(dst, 0, n);
	strlcpy(dst, src, n);
}

} // namespace

void
statvfs_to_old_statfs(const struct statvfs *sb, struct old_statfs *o)
{
	// Gives the spare word and any member not set below a defined value.
	memset(o, 0, sizeof(*o));
	o->f_type = fstype_number(sb->f_fstypename);
	// The same flags are stored twice: the low 16 bits here and the 32-bit value in f_flags.
	o->f_oflags = (uint16_t)sb->f_flag;
	// The fragment size is used because statvfs counts its blocks in f_frsize units; using f_bsize
	// would make the program compute wrong totals.
	o->f_bsize = clamp31(sb->f_frsize);
	o->f_iosize = clamp31(sb->f_iosize);
	o->f_blocks = clamp31(sb->f_blocks);
	o->f_bfree = clamp31(sb->f_bfree);
	// Signed arithmetic allows a negative result: with 100 blocks free and 150 reserved, the old
	// record shows -50.
	const int64_t avail = (int64_t)sb->f_bfree - (int64_t)sb->f_bresvd;
	// The range is symmetric, so the lowest value is -0x7fffffff and not the most negative 32-bit
	// number.
	o->f_bavail = avail > 0x7fffffff ? 0x7fffffff :
	    avail < -0x7fffffff ? -0x7fffffff : (int32_t)avail;
	o->f_files = clamp31(sb->f_files);
	o->f_ffree = clamp31(sb->f_ffree);
	// Copies the 8 bytes of the old field, so the size is taken from the destination.
	memcpy(&o->f_fsid, &sb->f_fsidx, sizeof(o->f_fsid));
	o->f_owner = sb->f_owner;
	o->f_flags = (int32_t)sb->f_flag;
	copy_padded(o->f_fstypename, sizeof(o->f_fstypename), sb->f_fstypename);
	copy_padded(o->f_mntonname, sizeof(o->f_mntonname), sb->f_mntonname);
	copy_padded(o->f_mntfromname, sizeof(o->f_mntfromname), sb->f_mntfromname);
}

namespace {

// Has the shape of a copy callback, so it serves both as the per-mount step of getfsstat and as
// the body of old_statfs_out. The size argument is unused because the old record is always 256
// bytes.
int
old_statfs_copy(const void *kaddr, void *uaddr, size_t)
{
	struct old_statfs o;
	statvfs_to_old_statfs((const struct statvfs *)kaddr, &o);
	return copyout(&o, uaddr, sizeof(o));
}

// Statistics in a heap record (too large for the stack), out as old_statfs.
struct statvfs *
sb_alloc()
{
	// With KM_SLEEP the allocation waits for memory, so the callers do not test for null.
	return (struct statvfs *)kmem_zalloc(sizeof(struct statvfs), KM_SLEEP);
}

// Takes over the heap record and frees it whether or not the worker or the copy failed. Callers
// put the worker's call in the first argument, so the record is filled before this body runs.
int
old_statfs_out(int error, struct statvfs *sb, uint32_t ubuf)
{
	if (error == 0)
		error = old_statfs_copy(sb, syscallarg_uptr(ubuf), 0);
	kmem_free(sb, sizeof(*sb));
	return error;
}

// On an error the status record is not read, so callers may leave it uninitialized. The flag
// chooses between the 100-byte stat30 and the 96-byte stat13.
int
stat_out(int error, const struct stat *sb, uint32_t ub, bool thirty)
{
	if (error != 0)
		return error;
	if (thirty) {
		struct stat30 o;
		cvtstat(sb, &o);
		return copyout(&o, syscallarg_uptr(ub), sizeof(o));
	}
	struct stat13 o;
	stat_to_stat13(sb, &o);
	return copyout(&o, syscallarg_uptr(ub), sizeof(o));
}

// Keeps the low 32 bits of the seconds; 2147483647 is the largest value that survives unchanged.
void
ts_to_ts50(const struct timespec *ts, struct timespec50 *o)
{
	o->tv_sec = (int32_t)ts->tv_sec;
	o->tv_nsec = (int32_t)ts->tv_nsec;
}

// Negative seconds keep their sign when widened. The clearing also covers any padding in the wider
// record. The nanoseconds are not range-checked here.
void
ts50_to_ts(const struct timespec50 *o, struct timespec *ts)
{
	memset(ts, 0, sizeof(*ts));
	ts->tv_sec = o->tv_sec;
	ts->tv_nsec = o->tv_nsec;
}

// Leaves the destination alone when the copy fails, so callers must return the error before using
// it.
int
copyin_ts50(uint32_t up, struct timespec *ts)
{
	struct timespec50 o;
	int error = copyin(syscallarg_uptr(up), &o, sizeof(o));
	if (error == 0)
		ts50_to_ts(&o, ts);
	return error;
}

} // namespace

int
compat_50_sys_mknod(struct lwp *l, const struct compat_50_sys_mknod_args *uap, register_t *retval)
{
	// Only the device number differs from the current call: it arrives as 32 bits and is widened
	// without sign.
	return do_sys_mknod(l, (const char *)syscallarg_uptr(uap->path), (mode_t)uap->mode,
	    (dev_t)uap->dev, retval, UIO_USERSPACE);
}

int
compat_20_sys_statfs(struct lwp *l, const struct compat_20_sys_statfs_args *uap, register_t *)
{
	struct statvfs *sb = sb_alloc();
	// The path goes on as a user address, so the worker does the copying.
	return old_statfs_out(do_sys_pstatvfs(l, (const char *)syscallarg_uptr(uap->path), 0, sb),
	    sb, uap->buf);
}

int
compat_20_sys_fstatfs(struct lwp *l, const struct compat_20_sys_fstatfs_args *uap, register_t *)
{
	struct statvfs *sb = sb_alloc();
	return old_statfs_out(do_sys_fstatvfs(l, uap->fd, 0, sb), sb, uap->buf);
}

int
compat_20_sys_getfsstat(struct lwp *l, const struct compat_20_sys_getfsstat_args *uap,
    register_t *retval)
{
	// A zero buffer is passed on as null. The size is widened as unsigned, so it does not
	// sign-extend. The callback and the old record size go together: the second tells the worker
	// how much room an entry takes.
	return do_sys_getvfsstat(l, uap->buf == 0 ? nullptr : syscallarg_uptr(uap->buf),
	    (size_t)(uint32_t)uap->bufsize, uap->flags, old_statfs_copy, sizeof(struct old_statfs),
	    retval);
}

int
compat_20_sys_fhstatfs(struct lwp *l, const struct compat_20_sys_fhstatfs_args *uap, register_t *)
{
	struct statvfs *sb = sb_alloc();
	// The old call passes no handle size, so the smallest one, the fixed old size, is assumed.
	return old_statfs_out(do_fhstatvfs(l, syscallarg_uptr(uap->fhp), FHANDLE_SIZE_MIN, sb, 0),
	    sb, uap->buf);
}

int
compat_30_sys___fhstat30(struct lwp *l, const struct compat_30_sys___fhstat30_args *uap,
    register_t *)
{
	struct stat sb;
	// The false selects stat13, so this call and fhstat below give the same answer.
	return stat_out(do_fhstat(l, syscallarg_uptr(uap->fhp), FHANDLE_SIZE_MIN, &sb), &sb,
	    uap->sb, false);
}

int
compat_30_sys_fhstat(struct lwp *l, const struct compat_30_sys_fhstat_args *uap, register_t *)
{
	struct stat sb;
	return stat_out(do_fhstat(l, syscallarg_uptr(uap->fhp), FHANDLE_SIZE_MIN, &sb), &sb,
	    uap->sb, false);
}

int
compat_50_sys___fhstat40(struct lwp *l, const struct compat_50_sys___fhstat40_args *uap,
    register_t *)
{
	struct stat sb;
	// Here the caller states the handle size, and the answer uses the newer stat30 layout.
	return stat_out(do_fhstat(l, syscallarg_uptr(uap->fhp), uap->fh_size, &sb), &sb, uap->sb,
	    true);
}

int
compat_30_sys_fhopen(struct lwp *l, const struct compat_30_sys_fhopen_args *uap, register_t *retval)
{
	return dofhopen(l, syscallarg_uptr(uap->fhp), FHANDLE_SIZE_MIN, uap->flags, retval);
}

int
compat_30_sys_fhstatvfs1(struct lwp *l, const struct compat_30_sys_fhstatvfs1_args *uap,
    register_t *retval)
{
	// The buffer is passed through untouched, because only the handle size is missing from the old
	// call and the statistics need no conversion. The initializer follows the field order of the
	// current argument block.
	const struct sys___fhstatvfs140_args a = {uap->fhp, FHANDLE_SIZE_MIN, uap->buf, uap->flags};
	return sys___fhstatvfs140(l, &a, retval);
}

int
compat_30_sys_getfh(struct lwp *l, const struct compat_30_sys_getfh_args *uap, register_t *)
{
	// Permission is checked before the path is looked up, so an unprivileged caller learns nothing
	// about which paths exist.
	int error = kauth_authorize_system(l->l_cred, KAUTH_SYSTEM_FILEHANDLE, 0, nullptr, nullptr,
	    nullptr);
	if (error != 0)
		return error;
	struct pathbuf *pb;
	error = pathbuf_copyin((const char *)syscallarg_uptr(uap->fname), &pb);
	if (error != 0)
		return error;
	struct nameidata nd;
	// LOCKLEAF makes a successful lookup return the vnode locked and referenced, so it has to be
	// given up with vput below.
	NDINIT(&nd, LOOKUP, FOLLOW | LOCKLEAF | TRYEMULROOT, pb);
	nd.ni_cnd.cn_cred = l->l_cred;
	error = namei(&nd);
	// The path buffer is released before the error test, so it is freed on both outcomes.
	pathbuf_destroy(pb);
	if (error != 0)
		return error;
	unsigned char fh[FHANDLE_SIZE_MIN];
	// Holds the room available going in and the handle's real size coming out, which is why it is
	// compared with the array size afterwards.
	size_t sz = sizeof(fh);
	error = vfs_composefh(nd.ni_vp, (struct fhandle *)fh, &sz);
	// Drops the lock and the reference before the errors are examined, so the returns below have
	// nothing to release.
	vput(nd.ni_vp);
	// A file id that does not fit the old 28 bytes cannot be handed out.
	if (error == E2BIG || (error == 0 && sz != sizeof(fh)))
		return EINVAL;
	if (error != 0)
		return error;
	return copyout(fh, syscallarg_uptr(uap->fhp), sizeof(fh));
}

int
compat_40_sys_mount(struct lwp *l, const struct compat_40_sys_mount_args *uap, register_t *retval)
{
	// A zero data address becomes null, and the data length is given as 0 because the old call has
	// no such argument.
	return do_sys_mount(l, nullptr, (const char *)syscallarg_uptr(uap->type),
	    (const char *)syscallarg_uptr(uap->path), uap->flags,
	    uap->data == 0 ? nullptr : syscallarg_uptr(uap->data), UIO_USERSPACE, 0, retval);
}

int
compat_50_sys_adjtime(struct lwp *l, const struct compat_50_sys_adjtime_args *uap, register_t *)
{
	// Covers the whole call, so even a program that only asks for the remaining adjustment needs
	// this permission.
	int error = kauth_authorize_system(l->l_cred, KAUTH_SYSTEM_TIME,
	    KAUTH_REQ_SYSTEM_TIME_ADJTIME, nullptr, nullptr, nullptr);
	if (error != 0)
		return error;
	struct timeval delta, olddelta;
	memset(&delta, 0, sizeof(delta));
	memset(&olddelta, 0, sizeof(olddelta));
	if (uap->delta != 0) {
		struct timeval50 o;
		error = copyin(syscallarg_uptr(uap->delta), &o, sizeof(o));
		if (error != 0)
			return error;
		timeval50_to_timeval(&o, &delta);
	}
	// The user addresses decide which pointers are null, so setting and reading can be requested
	// separately. The old remainder is copied out after the new one is in place.
	error = adjtime1(uap->delta != 0 ? &delta : nullptr,
	    uap->olddelta != 0 ? &olddelta : nullptr, l->l_proc);
	if (error == 0 && uap->olddelta != 0) {
		struct timeval50 o;
		// Fills the 8-byte old form from the worker's answer; the direction is the reverse of the
		// conversion above.
		timeval_to_timeval50(&olddelta, &o);
		error = copyout(&o, syscallarg_uptr(uap->olddelta), sizeof(o));
	}
	return error;
}

namespace {

void
its_to_its50(const struct itimerspec *its, struct itimerspec50 *o)
{
	ts_to_ts50(&its->it_interval, &o->it_interval);
	ts_to_ts50(&its->it_value, &o->it_value);
}

} // namespace

int
compat_50_sys_timer_settime(struct lwp *l, const struct compat_50_sys_timer_settime_args *uap,
    register_t *)
{
	// This record is used twice, for the new setting and later for the previous one, so it must be
	// converted before it is refilled.
	struct itimerspec50 o;
	int error = copyin(syscallarg_uptr(uap->value), &o, sizeof(o));
	if (error != 0)
		return error;
	struct itimerspec value, ovalue;
	ts50_to_ts(&o.it_interval, &value.it_interval);
	ts50_to_ts(&o.it_value, &value.it_value);
	// ovalue is left uninitialized and is read only if the caller asked for it and the worker
	// succeeded.
	error = dotimer_settime(uap->timerid, &value, uap->ovalue != 0 ? &ovalue : nullptr,
	    uap->flags, l->l_proc);
	if (error == 0 && uap->ovalue != 0) {
		its_to_its50(&ovalue, &o);
		error = copyout(&o, syscallarg_uptr(uap->ovalue), sizeof(o));
	}
	return error;
}

int
compat_50_sys_timer_gettime(struct lwp *l, const struct compat_50_sys_timer_gettime_args *uap,
    register_t *)
{
	struct itimerspec its;
	// The output is converted only after success, so its uninitialized fields are not read when
	// the timer id is bad.
	int error = dotimer_gettime(uap->timerid, l->l_proc, &its);
	if (error != 0)
		return error;
	struct itimerspec50 o;
	its_to_its50(&its, &o);
	return copyout(&o, syscallarg_uptr(uap->value), sizeof(o));
}

int
compat_50_sys_select(struct lwp *, const struct compat_50_sys_select_args *uap, register_t *retval)
{
	struct timespec ts, *tsp = nullptr;
	if (uap->tv != 0) {
		struct timeval50 tv;
		int error = copyin(syscallarg_uptr(uap->tv), &tv, sizeof(tv));
		if (error != 0)
			return error;
		// Valid microseconds are multiplied by 1000: 999999 gives 999999000, which still fits in
		// 32 bits. The range test comes first, so the product cannot overflow.
		memset(&ts, 0, sizeof(ts));
		ts.tv_sec = tv.tv_sec;
		// A microsecond count out of range stays out of range.
		ts.tv_nsec = tv.tv_usec < 0 || tv.tv_usec >= 1000000 ? -1 : tv.tv_usec * 1000;
		// Without a user timeout the pointer stays null, which differs from a timeout of zero.
		tsp = &ts;
	}
	// The descriptor sets need no conversion and are passed on as user addresses; the last null
	// means that the signal mask stays as it is.
	return selcommon(retval, uap->nd, (uint32_t *)syscallarg_uptr(uap->in),
	    (uint32_t *)syscallarg_uptr(uap->ou), (uint32_t *)syscallarg_uptr(uap->ex), tsp, nullptr);
}

namespace {

// The two output pointers are written only for arguments that were given, so callers must set them
// to null first. The time has the old layout while the mask is copied at its current size.
int
ts_and_mask(uint32_t uts, uint32_t umask, struct timespec *ts, struct timespec **tsp,
    sigset_t *mask, sigset_t **maskp)
{
	int error;
	if (uts != 0) {
		if ((error = copyin_ts50(uts, ts)) != 0)
			return error;
		*tsp = ts;
	}
	if (umask != 0) {
		if ((error = copyin(syscallarg_uptr(umask), mask, sizeof(*mask))) != 0)
			return error;
		*maskp = mask;
	}
	return 0;
}

} // namespace

int
compat_50_sys_pselect(struct lwp *, const struct compat_50_sys_pselect_args *uap,
    register_t *retval)
{
	struct timespec ts, *tsp = nullptr;
	sigset_t mask, *maskp = nullptr;
	// tsp and maskp point at locals of this function, so they are valid only until it returns.
	int error = ts_and_mask(uap->ts, uap->mask, &ts, &tsp, &mask, &maskp);
	if (error != 0)
		return error;
	return selcommon(retval, uap->nd, (uint32_t *)syscallarg_uptr(uap->in),
	    (uint32_t *)syscallarg_uptr(uap->ou), (uint32_t *)syscallarg_uptr(uap->ex), tsp, maskp);
}

int
compat_50_sys_pollts(struct lwp *, const struct compat_50_sys_pollts_args *uap, register_t *retval)
{
	struct timespec ts, *tsp = nullptr;
	sigset_t mask, *maskp = nullptr;
	int error = ts_and_mask(uap->ts, uap->mask, &ts, &tsp, &mask, &maskp);
	if (error != 0)
		return error;
	// The poll entries are passed on in user memory; only the timeout needed converting.
	return pollcommon(retval, (struct pollfd *)syscallarg_uptr(uap->fds), uap->nfds, tsp, maskp);
}

int
compat_50_sys___ntp_gettime30(struct lwp *, const struct compat_50_sys___ntp_gettime30_args *uap,
    register_t *retval)
{
	// A zero address skips the record but still returns the clock status below.
	if (uap->ntvp != 0) {
		struct ntptimeval ntv;
		ntp_gettime(&ntv);
		struct ntptimeval50 o;
		// Takes only the low word of the seconds, which is all that the old time can hold.
		o.time.tv_sec = (int32_t)ntv.tv_sec_lo;
		o.time.tv_nsec = ntv.tv_nsec;
		o.maxerror = ntv.maxerror;
		o.esterror = ntv.esterror;
		o.tai = ntv.tai;
		// With this the six words of the 24-byte record are set, so no uninitialized byte is
		// copied out.
		o.time_state = ntv.time_state;
		int error = copyout(&o, syscallarg_uptr(uap->ntvp), sizeof(o));
		if (error != 0)
			return error;
	}
	*retval = ntp_timestatus();
	return 0;
}

// Every entry read is converted: a release-3.0 entry is never longer than
// the current one, so what fits the caller's count in the current layout
// fits in the old one, and the directory offset after the read is exact.
int
compat_30_sys_getdents(struct lwp *l, const struct compat_30_sys_getdents_args *uap,
    register_t *retval)
{
	struct file *fp;
	// Success leaves the descriptor held, so each later exit has to call fd_putfile.
	int error = fd_getvnode((unsigned)uap->fd, &fp);
	if (error != 0)
		return error;
	if ((fp->f_flag & FREAD) == 0) {
		fd_putfile((unsigned)uap->fd);
		return EBADF;
	}
	// Limits the kernel buffer to 64 KB whatever the program asks for; a shorter result is normal
	// for this call.
	const size_t count = MIN((size_t)(uint32_t)uap->count, (size_t)65536);
	// A count of 0 still allocates one byte, and the free at the end must repeat the same size
	// expression.
	char *kbuf = (char *)kmem_alloc(count == 0 ? 1 : count, KM_SLEEP);
	int done = 0;
	struct vnode *vp = (struct vnode *)fp->f_data;
	if (vp->v_type != VDIR) {
		error = EINVAL;
		goto out;
	}
	{
		struct iovec aiov = {kbuf, count};
		// The segment and the remaining length both equal count. The record is then switched to
		// kernel space, as the entries are read into kbuf and not into the user's buffer.
		struct uio auio = {&aiov, 1, 0, (int)count, UIO_READ, l->l_proc->p_vmspace};
		uio_setup_sysspace(&auio);
		int eofflag;
		vn_lock(vp, LK_SHARED | LK_RETRY);
		// The file offset is read under its own lock, while the vnode lock is held for the
		// directory read itself.
		mutex_enter(&fp->f_lock);
		auio.uio_offset = fp->f_offset;
		mutex_exit(&fp->f_lock);
		error = VOP_READDIR(vp, &auio, fp->f_cred, &eofflag, nullptr, nullptr);
		VOP_UNLOCK(vp);
		if (error != 0)
			goto out;
		// An offset beyond 32 bits is refused before anything is copied out, and the file offset
		// stays where it was.
		if ((uint64_t)auio.uio_offset > 0xffffffffu) {
			compat_offseterr(vp, "zorvex30_getdents");
			error = EINVAL;
			goto out;
		}
		// The bytes really read: a count of 4096 with 3000 left over gives 1096.
		const size_t got = count - (size_t)auio.uio_resid;
		char *out = (char *)syscallarg_uptr(uap->buf);
		// The loop goes on only while a whole entry header lies inside the bytes read, so the
		// fields tested next are valid.
		for (size_t pos = 0; pos + offsetof(struct dirent, d_name) <= got;) {
			const struct dirent *d = (const struct dirent *)(kbuf + pos);
			// A zero length would keep the loop in place, and a length past the end would read
			// beyond the buffer.
			if (d->d_reclen == 0 || pos + d->d_reclen > got)
				break;
			if ((d->d_reclen & 7) != 0)
				panic("zorvex30_getdents: bad reclen %d", d->d_reclen);
			// Room for the 8-byte header and the longest name. A 255-character name needs (255 +
			// 12) & ~3 = 264 of these 268 bytes.
			unsigned char rec[8 + 256 + 4];
			const size_t namlen = MIN((size_t)d->d_namlen, (size_t)255);
			// Header, name and terminator, rounded up to 4. A 5-character name gives 17 & ~3 = 16,
			// covering 8 + 5 + 1 = 14 bytes and 2 of padding.
			const uint16_t reclen = (uint16_t)((namlen + 12) & ~(size_t)3);
			// Supplies the name's terminator and the padding, neither of which is written
			// separately.
			memset(rec, 0, sizeof(rec));
			// The old entry stores 32 bits of the file number; higher bits are dropped.
			const uint32_t fileno = (uint32_t)d->d_fileno;
			memcpy(rec, &fileno, 4);
			memcpy(rec + 4, &reclen, 2);
			rec[6] = d->d_type;
			rec[7] = (unsigned char)namlen;
			memcpy(rec + 8, d->d_name, namlen);
			// A failure skips the offset update below, so the next call reads the same entries
			// again.
			if ((error = copyout(rec, out + done, reclen)) != 0)
				goto out;
			done += reclen;
			// The two positions advance differently: this one by the current entry's length, the
			// output by the shorter old length.
			pos += d->d_reclen;
		}
		// The offset moves only after the entries have been copied out, so none is skipped on an
		// error.
		mutex_enter(&fp->f_lock);
		fp->f_offset = auio.uio_offset;
		mutex_exit(&fp->f_lock);
	}
out:
	// All paths that allocated the buffer meet here, which keeps the free and the descriptor
	// release in one place.
	kmem_free(kbuf, count == 0 ? 1 : count);
	fd_putfile((unsigned)uap->fd);
	*retval = done;
	return error;
}

int
compat_50_sys__lwp_park(struct lwp *, const struct compat_50_sys__lwp_park_args *uap, register_t *)
{
	struct timespec ts;
	int timo = 0, error;
	// The time is copied in before anyone is woken, so a bad address fails the call without side
	// effects.
	if (uap->ts != 0 && (error = copyin_ts50(uap->ts, &ts)) != 0)
		return error;
	if (uap->unpark != 0 &&
	    (error = lwp_unpark(uap->unpark, syscallarg_uptr(uap->unparkhint))) != 0)
		return error;
	// The deadline is turned into a timeout after the wakeup, so an error here still leaves the
	// other thread unparked. Without a time, timo remains 0.
	if (uap->ts != 0 && (error = abstimeout2timo(&ts, &timo)) != 0)
		return error;
	return lwp_park(timo, syscallarg_uptr(uap->hint));
}

int
compat_50_sys_mq_timedsend(struct lwp *, const struct compat_50_sys_mq_timedsend_args *uap,
    register_t *)
{
	struct timespec ts;
	if (uap->abs_timeout != 0) {
		int error = copyin_ts50(uap->abs_timeout, &ts);
		if (error != 0)
			return error;
	}
	// Passes null when no deadline was given, and ts is then never read.
	return mq_send1(uap->mqdes, (const char *)syscallarg_uptr(uap->msg_ptr), uap->msg_len,
	    uap->msg_prio, uap->abs_timeout != 0 ? &ts : nullptr);
}

int
compat_50_sys_mq_timedreceive(struct lwp *,
    const struct compat_50_sys_mq_timedreceive_args *uap, register_t *retval)
{
	struct timespec ts;
	if (uap->abs_timeout != 0) {
		int error = copyin_ts50(uap->abs_timeout, &ts);
		if (error != 0)
			return error;
	}
	// The message length comes back separately from the error and becomes the call's result only
	// on success.
	ssize_t mlen = 0;
	int error = mq_recv1(uap->mqdes, (char *)syscallarg_uptr(uap->msg_ptr), uap->msg_len,
	    (uint32_t *)syscallarg_uptr(uap->msg_prio), uap->abs_timeout != 0 ? &ts : nullptr,
	    &mlen);
	if (error == 0)
		*retval = (register_t)mlen;
	return error;
}

int
compat_50_sys_aio_suspend(struct lwp *l, const struct compat_50_sys_aio_suspend_args *uap,
    register_t *)
{
	const int nent = uap->nent;
	// The sign is tested first, so the unsigned comparison sees a positive number. The upper limit
	// also bounds the allocation below.
	if (nent <= 0 || (u_int)nent > aio_listio_max)
		return EAGAIN;
	struct timespec ts;
	if (uap->timeout != 0) {
		int error = copyin_ts50(uap->timeout, &ts);
		if (error != 0)
			return error;
	}
	// The list holds 32-bit user addresses, so 3 entries take 12 bytes.
	const size_t len = (size_t)nent * sizeof(uint32_t);
	uint32_t *list = (uint32_t *)kmem_alloc(len, KM_SLEEP);
	// A failed copy skips the worker but still reaches the free below.
	int error = copyin(syscallarg_uptr(uap->list), list, len);
	if (error == 0)
		error = aio_suspend1(l, list, nent, uap->timeout != 0 ? &ts : nullptr);
	kmem_free(list, len);
	return error;
}

// The release-5.0 quota call: the command's high byte names the operation,
// its low byte the id type; the 32-byte record is the old quota file's.
int
compat_50_sys_quotactl(struct lwp *, const struct compat_50_sys_quotactl_args *uap, register_t *)
{
	struct vnode *vp;
	// The vnode comes back referenced, so each way out must call vrele.
	int error = namei_simple_user((const char *)syscallarg_uptr(uap->path),
	    NSM_FOLLOW_TRYEMULROOT, &vp);
	if (error != 0)
		return error;
	// Tested before v_mount is read, since a dead vnode no longer belongs to its file system.
	error = vnode_dead_check(vp);
	if (error != 0) {
		vrele(vp);
		return error;
	}
	struct mount *mp = vp->v_mount;
	// With command 0x0301 the low byte 1 selects group quotas and the high part 3 selects the get
	// operation.
	const int low = uap->cmd & 0xff;
	// Other low bytes give -1, which is passed on and not rejected here.
	const int type = low == 0 ? QUOTA_IDTYPE_USER : low == 1 ? QUOTA_IDTYPE_GROUP : -1;
	// The old record combines block and file limits, while the current interface keeps them apart,
	// so two keys are needed for one id.
	struct quotakeyrec key[2] = {{type, uap->id, QUOTA_OBJTYPE_BLOCKS},
	    {type, uap->id, QUOTA_OBJTYPE_FILES}};
	struct quotaval val[2];
	memset(val, 0, sizeof(val));
	struct dqblk dq;
	switch (uap->cmd >> 8) {
	case 1: {
		char *name = (char *)kmem_alloc(1024, KM_SLEEP);
		// The name must fit in 1024 bytes with its terminator. The buffer is freed after either
		// outcome.
		error = copyinstr(syscallarg_uptr(uap->arg), name, 1024, nullptr);
		if (error == 0)
			error = vfs_quotactl_quotaon(mp, type, name);
		kmem_free(name, 1024);
		break;
	}
	case 2:
		error = vfs_quotactl_quotaoff(mp, type);
		break;
	case 3:
		// The converter is a weak symbol and is null when no code in the kernel provides it; the
		// test prevents a call through a null address.
		if (quotavals_to_dqblk == nullptr) {
			error = EOPNOTSUPP;
			break;
		}
		// Both halves must be read before anything is copied out, so the program never gets a
		// record with only block limits.
		if ((error = vfs_quotactl_get(mp, &key[0], &val[0])) != 0 ||
		    (error = vfs_quotactl_get(mp, &key[1], &val[1])) != 0)
			break;
		// Cleared first so that whatever the converter does not set goes out as zero.
		memset(&dq, 0, sizeof(dq));
		quotavals_to_dqblk(&val[0], &val[1], &dq);
		error = copyout(&dq, syscallarg_uptr(uap->arg), sizeof(dq));
		break;
	case 4:
		if (dqblk_to_quotavals == nullptr) {
			error = EOPNOTSUPP;
			break;
		}
		// A bad user address is caught before either limit is changed.
		if ((error = copyin(syscallarg_uptr(uap->arg), &dq, sizeof(dq))) != 0)
			break;
		dqblk_to_quotavals(&dq, &val[0], &val[1]);
		// The block limits are stored first; if that fails, the file limits are left alone. If
		// only the second store fails, the block limits keep their new values.
		if ((error = vfs_quotactl_put(mp, &key[0], &val[0])) == 0)
			error = vfs_quotactl_put(mp, &key[1], &val[1]);
		break;
	case 6: {
		struct quotastat qs;
		// Only the error code matters here; the statistics themselves are not returned to the
		// program.
		error = vfs_quotactl_stat(mp, &qs);
		break;
	}
	// Unknown operations, for example 5, still fall through to the vrele below.
	default:
		error = EOPNOTSUPP;
	}
	vrele(vp);
	return error;
}

// Its system calls' records.
SYSCALL_RECORD(SYS_compat_50_mknod, compat_50_sys_mknod, const struct compat_50_sys_mknod_args *);
// Each entry ties a call number to a handler and to its argument block type, so the three names
// have to be kept in step.
SYSCALL_RECORD(SYS_compat_20_getfsstat, compat_20_sys_getfsstat, const struct compat_20_sys_getfsstat_args *);
SYSCALL_RECORD(SYS_compat_40_mount, compat_40_sys_mount, const struct compat_40_sys_mount_args *);
SYSCALL_RECORD(SYS_compat_50_select, compat_50_sys_select, const struct compat_50_sys_select_args *);
SYSCALL_RECORD(SYS_compat_50_adjtime, compat_50_sys_adjtime, const struct compat_50_sys_adjtime_args *);
SYSCALL_RECORD(SYS_compat_50_quotactl, compat_50_sys_quotactl, const struct compat_50_sys_quotactl_args *);
SYSCALL_RECORD(SYS_compat_20_statfs, compat_20_sys_statfs, const struct compat_20_sys_statfs_args *);
SYSCALL_RECORD(SYS_compat_20_fstatfs, compat_20_sys_fstatfs, const struct compat_20_sys_fstatfs_args *);
SYSCALL_RECORD(SYS_compat_30_getfh, compat_30_sys_getfh, const struct compat_30_sys_getfh_args *);
SYSCALL_RECORD(SYS_compat_50_timer_settime, compat_50_sys_timer_settime, const struct compat_50_sys_timer_settime_args *);
SYSCALL_RECORD(SYS_compat_50_timer_gettime, compat_50_sys_timer_gettime, const struct compat_50_sys_timer_gettime_args *);
SYSCALL_RECORD(SYS_compat_50_mq_timedsend, compat_50_sys_mq_timedsend, const struct compat_50_sys_mq_timedsend_args *);
SYSCALL_RECORD(SYS_compat_50_mq_timedreceive, compat_50_sys_mq_timedreceive, const struct compat_50_sys_mq_timedreceive_args *);
SYSCALL_RECORD(SYS_compat_30_getdents, compat_30_sys_getdents, const struct compat_30_sys_getdents_args *);
SYSCALL_RECORD(SYS_compat_30_fhopen, compat_30_sys_fhopen, const struct compat_30_sys_fhopen_args *);
SYSCALL_RECORD(SYS_compat_30_fhstat, compat_30_sys_fhstat, const struct compat_30_sys_fhstat_args *);
SYSCALL_RECORD(SYS_compat_20_fhstatfs, compat_20_sys_fhstatfs, const struct compat_20_sys_fhstatfs_args *);
SYSCALL_RECORD(SYS_compat_50__lwp_park, compat_50_sys__lwp_park, const struct compat_50_sys__lwp_park_args *);
SYSCALL_RECORD(SYS_compat_30_fhstatvfs1, compat_30_sys_fhstatvfs1, const struct compat_30_sys_fhstatvfs1_args *);
SYSCALL_RECORD(SYS_compat_50_pselect, compat_50_sys_pselect, const struct compat_50_sys_pselect_args *);
SYSCALL_RECORD(SYS_compat_50_pollts, compat_50_sys_pollts, const struct compat_50_sys_pollts_args *);
// This number has its own handler, though both it and fhstat answer in the stat13 layout.
SYSCALL_RECORD(SYS_compat_30___fhstat30, compat_30_sys___fhstat30, const struct compat_30_sys___fhstat30_args *);
SYSCALL_RECORD(SYS_compat_50___ntp_gettime30, compat_50_sys___ntp_gettime30, const struct compat_50_sys___ntp_gettime30_args *);
SYSCALL_RECORD(SYS_compat_50___fhstat40, compat_50_sys___fhstat40, const struct compat_50_sys___fhstat40_args *);
SYSCALL_RECORD(SYS_compat_50_aio_suspend, compat_50_sys_aio_suspend, const struct compat_50_sys_aio_suspend_args *);
