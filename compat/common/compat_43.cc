// Release-4.3 calls: 32-bit offsets and lengths, the 64-byte old stat
// record, old directory records, the host name and id through the old
// sysctl interface. Only other emulations' tables install them.
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/namei.h"
#include "sys/stat.h"
#include "sys/time.h"
#include "sys/sysctl.h"
#include "sys/syscallargs.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/fcntl.h"
#include "sys/kmem.h"
#include "sys/kauth.h"
#include "sys/mount.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "sys/dirent.h"
#include "lib/libkern/libkern.h"
#include "kern/vfs_syscalls.h"
#include "compat/common/compat_43.h"

// Widens or repacks a caller's 32-bit arguments, hands the work to the native service and narrows
// the answer on the way back. User addresses arrive as 32-bit words and become pointers at the
// point of use. The stat calls share one converter. The host name calls give old_sysctl the
// caller's lwp, so their buffers count as user memory; the kinfo helpers and sethostid pass a null
// lwp because their buffers are in the kernel. Directory reads go through a kernel buffer, since
// the entries are rewritten before they are copied out.
extern long hostid;
int	do_sys_fstat(int, struct stat *);

namespace {

// Old programs have this layout built in, so the asserts below pin its size and main offsets. Both
// pads are spelled out and the compiler adds none: 24 bytes come before the times, 24 hold the
// times and 16 follow.
struct stat43 {
	uint16_t st_dev;
	uint16_t pad1;
	uint32_t st_ino;
	uint16_t st_mode;
	uint16_t st_nlink;
	uint16_t st_uid;
	uint16_t st_gid;
	uint16_t st_rdev;
	uint16_t pad2;
	int32_t st_size;
	uint32_t st_atime, st_atimensec;
	uint32_t st_mtime, st_mtimensec;
	uint32_t st_ctime, st_ctimensec;
	uint32_t st_blksize;
	uint32_t st_blocks;
	uint32_t st_flags;
	uint32_t st_gen;
};
static_assert(sizeof(struct stat43) == 64);
static_assert(offsetof(struct stat43, st_size) == 20);
static_assert(offsetof(struct stat43, st_ino) == 4);
static_assert(offsetof(struct stat43, st_rdev) == 16);
static_assert(offsetof(struct stat43, st_atime) == 24);
static_assert(offsetof(struct stat43, st_mtime) == 32);
static_assert(offsetof(struct stat43, st_ctime) == 40);
static_assert(offsetof(struct stat43, st_blksize) == 48);
static_assert(offsetof(struct stat43, st_gen) == 60);

void
stat_to_stat43(const struct stat *sb, struct stat43 *o)
{
	// Clears the pads and the nanosecond words, which nothing below sets. The record is copied out
	// whole, so without this they would carry stale stack bytes to the program.
	memset(o, 0, sizeof(*o));
	o->st_dev = (uint16_t)sb->st_dev;
	o->st_ino = (uint32_t)sb->st_ino;
	o->st_mode = (uint16_t)sb->st_mode;
	o->st_nlink = (uint16_t)sb->st_nlink;
	// The 16-bit fields keep just the low bits: a uid of 65537 reads as 1.
	o->st_uid = (uint16_t)sb->st_uid;
	o->st_gid = (uint16_t)sb->st_gid;
	o->st_rdev = (uint16_t)sb->st_rdev;
	// A size below 4 GiB keeps its bit pattern, so 3 GiB is stored as -1073741824 and reads
	// correctly as unsigned. A size of 5 GiB, or a negative one, becomes -2.
	o->st_size = sb->st_size >= 0 && sb->st_size < ((int64_t)1 << 32) ? (int32_t)sb->st_size : -2;
	o->st_atime = (uint32_t)sb->st_atimespec.tv_sec;
	o->st_mtime = (uint32_t)sb->st_mtimespec.tv_sec;
	o->st_ctime = (uint32_t)sb->st_ctimespec.tv_sec;
	o->st_blksize = sb->st_blksize;
	o->st_blocks = (uint32_t)sb->st_blocks;
	o->st_flags = sb->st_flags;
	o->st_gen = sb->st_gen;
}

// A kernel-side read of a sysctl node; 0 when it is absent.
int32_t
kinfo_int(int n0, int n1)
{
	int name[2] = {n0, n1};
	int32_t v = 0;
	size_t len = sizeof(v);
	if (old_sysctl(name, 2, &v, &len, nullptr, 0, nullptr) != 0)
		return 0;
	return v;
}

// Appends the node's string (empty when absent) at *pos; its offset.
uint32_t
kinfo_str(int n0, int n1, char *rec, size_t cap, size_t *pos)
{
	int name[2] = {n0, n1};
	const uint32_t at = (uint32_t)*pos;
	size_t len = cap - *pos;
	if (old_sysctl(name, 2, rec + *pos, &len, nullptr, 0, nullptr) != 0 || len == 0) {
		rec[*pos] = '\0';
		len = 1;
	}
	// Forces a terminator on the last stored byte so that strlen stays inside the record; the next
	// string starts right after the NUL. With *pos at 88 and a five-letter string, 88 is returned
	// and *pos becomes 94.
	rec[*pos + len - 1] = '\0';
	*pos += strlen(rec + *pos) + 1;
	return at;
}

// The system information record: 22 words, then the strings they point at.
constexpr size_t KINFO_HDR = 88;
constexpr size_t KINFO_MAX = KINFO_HDR + 6 * 1024;

// Fills rec, which must have room for KINFO_MAX bytes, and sets *lenp to the bytes used. String
// words are offsets from the start of rec, so they hold wherever the record is copied. The
// kinfo_str calls share pos, so their order is the order of the strings.
int
kinfo_sysinfo(char *rec, size_t *lenp)
{
	uint32_t w[22];
	size_t pos = KINFO_HDR;
	// Zeroed because the result of the read is ignored: if it fails, the hz and profhz words are
	// 0.
	struct clockinfo32 ci = {};
	int cname[2] = {CTL_KERN, KERN_CLOCKRATE};
	size_t clen = sizeof(ci);
	(void)old_sysctl(cname, 2, &ci, &clen, nullptr, 0, nullptr);
	w[0] = kinfo_str(CTL_HW, HW_MACHINE, rec, KINFO_MAX, &pos);
	w[1] = kinfo_str(CTL_HW, HW_MODEL, rec, KINFO_MAX, &pos);
	w[2] = (uint32_t)kinfo_int(CTL_HW, HW_NCPU);
	w[3] = 40;
	w[4] = 0;
	w[5] = w[6] = (uint32_t)kinfo_int(CTL_HW, HW_PHYSMEM);
	w[7] = 4096;
	w[8] = kinfo_str(CTL_KERN, KERN_OSTYPE, rec, KINFO_MAX, &pos);
	w[9] = kinfo_str(CTL_KERN, KERN_OSRELEASE, rec, KINFO_MAX, &pos);
	w[10] = 199905;
	w[11] = 200112;
	w[12] = kinfo_str(CTL_KERN, KERN_VERSION, rec, KINFO_MAX, &pos);
	w[13] = (uint32_t)ci.hz;
	w[14] = (uint32_t)ci.profhz;
	w[15] = 16;
	w[16] = 0x40000;
	w[17] = 128;
	w[18] = 160;
	w[19] = (uint32_t)boottime.tv_sec;
	w[20] = (uint32_t)(boottime.tv_nsec / 1000);
	w[21] = kinfo_str(CTL_KERN, KERN_HOSTNAME, rec, KINFO_MAX, &pos);
	// The words go in last, once the string offsets are known.
	memcpy(rec, w, sizeof(w));
	*lenp = pos;
	return 0;
}
// The word count and KINFO_HDR must change together, or the copy of w would run over the first
// string.
static_assert(sizeof(uint32_t[22]) == KINFO_HDR);

} // namespace

int
compat_43_sys_lseek(struct lwp *l, const struct compat_43_sys_lseek_args *uap, register_t *rv)
{
	// Widened as a signed value so that a backward seek survives the split: -1 gives 0xffffffff in
	// both halves.
	const int64_t off = uap->offset;
	const struct sys_lseek_args a = {uap->fd, 0, (uint32_t)off, (uint32_t)((uint64_t)off >> 32),
	    uap->whence};
	// Room for two result words, of which the old call returns the first; on failure rv is left
	// alone.
	register_t r[2] = {0, 0};
	const int error = sys_lseek(l, &a, r);
	if (error == 0)
		rv[0] = r[0];
	return error;
}

int
compat_43_sys_truncate(struct lwp *l, const struct compat_43_sys_truncate_args *uap,
                       register_t *rv)
{
	const struct sys_truncate_args a = {uap->path, 0, uap->length};
	return sys_truncate(l, &a, rv);
}

int
compat_43_sys_ftruncate(struct lwp *l, const struct compat_43_sys_ftruncate_args *uap,
                        register_t *rv)
{
	const struct sys_ftruncate_args a = {uap->fd, 0, uap->length};
	return sys_ftruncate(l, &a, rv);
}

// stat and lstat: the path's attributes in the old record.
static int
stat43_path(vaddr_t path, int follow, vaddr_t ub)
{
	struct stat sb;
	// The attributes land in a kernel stat first, and a failed lookup returns before ub is
	// touched.
	int error = do_sys_stat((const char *)path, follow, &sb);
	if (error != 0)
		return error;
	struct stat43 o;
	stat_to_stat43(&sb, &o);
	return copyout(&o, (void *)ub, sizeof(o));
}

int
compat_43_sys_lstat(struct lwp *, const struct compat_43_sys_lstat_args *uap, register_t *)
{
	// A symbolic link at the end of the path is itself described; compat_43_sys_stat passes FOLLOW
	// and describes its target.
	return stat43_path((vaddr_t)uap->path, NOFOLLOW, (vaddr_t)uap->ub);
}

int
compat_43_sys_sethostname(struct lwp *l, const struct compat_43_sys_sethostname_args *uap,
                          register_t *)
{
	int name[2] = {CTL_KERN, KERN_HOSTNAME};
	return old_sysctl(name, 2, nullptr, nullptr, (void *)(vaddr_t)uap->name, uap->len, l);
}

int
compat_43_sys_stat(struct lwp *, const struct compat_43_sys_stat_args *uap, register_t *)
{
	return stat43_path((vaddr_t)uap->path, FOLLOW, (vaddr_t)uap->ub);
}

int
compat_43_sys_fstat(struct lwp *, const struct compat_43_sys_fstat_args *uap, register_t *)
{
	struct stat sb;
	int error = do_sys_fstat(uap->fd, &sb);
	if (error != 0)
		return error;
	struct stat43 o;
	stat_to_stat43(&sb, &o);
	return copyout(&o, (void *)(vaddr_t)uap->sb, sizeof(o));
}

int
compat_43_sys_creat(struct lwp *l, const struct compat_43_sys_creat_args *uap, register_t *rv)
{
	// creat is an open for writing that makes the file or empties an existing one.
	const struct sys_open_args a = {uap->path, O_WRONLY | O_CREAT | O_TRUNC, uap->mode};
	return sys_open(l, &a, rv);
}

int
compat_43_sys_quota(struct lwp *, const struct compat_43_sys_quota_args *, register_t *)
{
	return ENOSYS;
}

int
compat_43_sys_getdtablesize(struct lwp *l, const struct compat_43_sys_getdtablesize_args *,
                            register_t *rv)
{
	struct proc *p = l->l_proc;
	mutex_enter(&p->p_lock);
	const rlim_t soft = p->p_limit->pl_rlimit[RLIMIT_NOFILE].rlim_cur;
	mutex_exit(&p->p_lock);
	// Compared as rlim_t, so an unlimited soft limit counts as large and maxfiles wins. With
	// maxfiles at 1024, a soft limit of 64 returns 64 and an unlimited one returns 1024.
	rv[0] = soft < (rlim_t)maxfiles ? (register_t)soft : (register_t)maxfiles;
	return 0;
}

int
compat_43_sys_gethostid(struct lwp *, const struct compat_43_sys_gethostid_args *,
                        register_t *rv)
{
	rv[0] = (int32_t)hostid;
	return 0;
}

// The value is the caller's own, so the sysctl layer copies it as kernel data.
int
compat_43_sys_sethostid(struct lwp *l, const struct compat_43_sys_sethostid_args *uap,
                        register_t *)
{
	// old_sysctl gets a null lwp below, since id is a kernel variable, and so has no caller to
	// judge. The right to change the node must be checked here first.
	int error = kauth_authorize_system(l->l_cred, KAUTH_SYSTEM_SYSCTL,
	    KAUTH_REQ_SYSTEM_SYSCTL_MODIFY, nullptr, nullptr, nullptr);
	if (error != 0)
		return error;
	int name[2] = {CTL_KERN, KERN_HOSTID};
	int id = uap->hostid;
	return old_sysctl(name, 2, nullptr, nullptr, &id, sizeof(id), nullptr);
}

int
compat_43_sys_gethostname(struct lwp *l, const struct compat_43_sys_gethostname_args *uap,
                          register_t *)
{
	int name[2] = {CTL_KERN, KERN_HOSTNAME};
	// The length old_sysctl writes back stays in this local, as the old call has no place to
	// return it.
	size_t len = uap->len;
	return old_sysctl(name, 2, (void *)(vaddr_t)uap->hostname, &len, nullptr, 0, l);
}

// Reads one block of entries, rewrites them and copies them out. fd_getvnode takes a hold on the
// file, so each return after it succeeds must first call fd_putfile.
int
compat_43_sys_getdirentries(struct lwp *l, const struct compat_43_sys_getdirentries_args *uap,
                            register_t *rv)
{
	struct file *fp;
	int error = fd_getvnode((unsigned)uap->fd, &fp);
	if (error != 0)
		return error;
	if ((fp->f_flag & FREAD) == 0) {
		fd_putfile((unsigned)uap->fd);
		return EBADF;
	}
	struct vnode *vp = (struct vnode *)fp->f_data;
	if (vp->v_type != VDIR) {
		fd_putfile((unsigned)uap->fd);
		return EINVAL;
	}
	// Caps the kernel buffer at 64 KiB; a larger request gets a short read. A count of 0 still
	// allocates one byte, and kmem_free below must be given the same size.
	const size_t count = MIN((size_t)uap->count, (size_t)65536);
	char *kbuf = (char *)kmem_alloc(count == 0 ? 1 : count, KM_SLEEP);
	size_t got;
	off_t loff;
	for (;;) {
		struct iovec aiov = {kbuf, count};
		struct uio auio = {&aiov, 1, 0, (int)count, UIO_READ, l->l_proc->p_vmspace};
		uio_setup_sysspace(&auio);
		int eofflag;
		// The vnode lock is held from fetching the offset to storing the new one, so two readers
		// of one open file do not get the same entries. f_lock covers just the accesses to the
		// file's own fields.
		vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
		mutex_enter(&fp->f_lock);
		loff = auio.uio_offset = fp->f_offset;
		mutex_exit(&fp->f_lock);
		error = VOP_READDIR(vp, &auio, fp->f_cred, &eofflag, nullptr, nullptr);
		mutex_enter(&fp->f_lock);
		fp->f_offset = auio.uio_offset;
		mutex_exit(&fp->f_lock);
		got = count - (size_t)auio.uio_resid;
		struct vnode *covered = vp->v_mount->mnt_vnodecovered;
		// The loop ends on an error, on any data, or when there is no layer to go down to: the
		// vnode must be a mount's root, the mount a union, and a covered directory must exist.
		if (error != 0 || got != 0 || (vp->v_vflag & VV_ROOT) == 0 ||
		    (vp->v_mount->mnt_flag & MNT_UNION) == 0 || covered == nullptr) {
			VOP_UNLOCK(vp);
			break;
		}
		// An empty union root goes on in the directory it covers; the
		// file's reference moves to it.
		vref(covered);
		mutex_enter(&fp->f_lock);
		fp->f_data = covered;
		fp->f_offset = 0;
		mutex_exit(&fp->f_lock);
		// Drops the lock and the reference the file held on the old vnode. The new reference was
		// taken before f_data changed, so f_data does not name an unheld vnode in between.
		vput(vp);
		vp = covered;
	}
	for (size_t pos = 0; error == 0 && pos + offsetof(struct dirent, d_name) <= got;) {
		struct dirent *d = (struct dirent *)(kbuf + pos);
		// A zero length would leave pos where it is and the loop would not end.
		if (d->d_reclen == 0) {
			error = EIO;
			break;
		}
		// The low byte of the name length replaces the type byte, and d_namlen is cleared only
		// after it has been read. A five-letter name leaves 5 and 0.
		kbuf[pos + offsetof(struct dirent, d_type)] = (char)(d->d_namlen & 0xff);
		d->d_namlen = 0;
		pos += d->d_reclen;
	}
	if (error == 0)
		error = copyout(kbuf, (void *)(vaddr_t)uap->buf, got);
	if (error == 0) {
		// The offset at which this block began, not the one where the next will; after a move to a
		// covered directory it is 0.
		const uint32_t base = (uint32_t)loff;
		error = copyout(&base, (void *)(vaddr_t)uap->basep, sizeof(base));
	}
	if (error == 0)
		rv[0] = (register_t)got;
	kmem_free(kbuf, count == 0 ? 1 : count);
	fd_putfile((unsigned)uap->fd);
	return error;
}

// Maps op onto a sysctl name, except for group 0x6500, which builds its own record. size is the
// address of a word used both ways: the room at where on entry, the length on return.
int
compat_43_sys_getkerninfo(struct lwp *l, const struct compat_43_sys_getkerninfo_args *uap,
                          register_t *rv)
{
	int32_t size = 0;
	int error;
	if (uap->size != 0 && (error = copyin((const void *)(vaddr_t)uap->size, &size,
	    sizeof(size))) != 0)
		return error;
	void *where = (void *)(vaddr_t)uap->where;
	size_t len = size < 0 ? 0 : (size_t)size;
	const int op = uap->op;
	int name[6];
	u_int namelen;
	switch (op & 0xff00) {
	case 0x0000:
		// An op of 3 with arg 42 gives the name CTL_KERN, 14, 3, 42.
		name[0] = CTL_KERN; name[1] = 14; name[2] = op & 0xff; name[3] = uap->arg;
		namelen = 4;
		break;
	case 0x0100:
		// Bits 16 to 23 of op and its low byte become separate components: op 0x00020103 gives 2
		// and 3.
		name[0] = CTL_NET; name[1] = 34; name[2] = 0; name[3] = (op >> 16) & 0xff;
		name[4] = op & 0xff; name[5] = uap->arg;
		namelen = 6;
		break;
	case 0x0200:
		name[0] = CTL_KERN; name[1] = KERN_VNODE; namelen = 2;
		break;
	case 0x0300:
		name[0] = CTL_KERN; name[1] = 15; namelen = 2;
		break;
	case 0x0400:
		name[0] = CTL_VM; name[1] = 1; namelen = 2;
		break;
	case 0x0500:
		name[0] = CTL_VM; name[1] = 2; namelen = 2;
		break;
	case 0x0600:
		name[0] = CTL_KERN; name[1] = KERN_CLOCKRATE; namelen = 2;
		break;
	case 0x6500: {
		char *rec = (char *)kmem_zalloc(KINFO_MAX, KM_SLEEP);
		size_t total;
		error = kinfo_sysinfo(rec, &total);
		// A null where asks for the size alone. A short buffer gets the first len bytes without an
		// error, and the count copied is returned.
		if (error == 0 && where != nullptr) {
			len = MIN(len, total);
			error = copyout(rec, where, len);
		} else
			len = total;
		kmem_free(rec, KINFO_MAX);
		// Keeps the old_sysctl call below from running; error already holds the outcome.
		namelen = 0;
		break;
	}
	default:
		return EOPNOTSUPP;
	}
	if (namelen != 0)
		error = old_sysctl(name, namelen, where, &len, nullptr, 0, l);
	if (error != 0)
		return error;
	rv[0] = (register_t)len;
	if (uap->size != 0) {
		const int32_t out = (int32_t)len;
		error = copyout(&out, (void *)(vaddr_t)uap->size, sizeof(out));
	}
	return error;
}
