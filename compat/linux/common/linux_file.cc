// Linux file-system rows: open flags, fcntl, the stat layouts, directory
// reading, split 64-bit offsets, pipes, statfs and the refused
// extended-attribute calls. Records are zero-filled before their fields
// are set.
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/dirent.h"
#include "sys/fcntl.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/stat.h"
#include "sys/syscallargs.h"
#include "sys/vnode.h"
#include "kern/vfs_syscalls.h"
#include "sys/socketvar.h"
#include "sys/conf.h"
#include "sys/kauth.h"
#include "sys/ttycom.h"
#include "compat/common/compat_exec.h"
#include "compat/linux/common/linux_emul.h"

// Carries Linux file calls over to the native ones and turns the answers back into Linux records.
// A row typically rebuilds its 32-bit arguments as a native argument record, runs the native call
// and converts what differs. The stat rows end in stat_out, the directory rows share
// linux_readdir_common, the lock commands share linux_fcntl_lock, and the statfs rows end in
// statfs_out or statfs64_out. One flag table serves both directions for open, pipe2 and fcntl. No
// state is kept here between calls; a directory's position lives in its open file.
int	do_sys_fstat(int, struct stat *);

// Linux stat (64 bytes) and stat64 (96 bytes, size at 44: no padding
// before the 64-bit fields in the old layout).
struct linux_stat {
	uint16_t lst_dev;
	uint16_t pad1;
	uint32_t lst_ino;
	uint16_t lst_mode;
	uint16_t lst_nlink;
	uint16_t lst_uid;
	uint16_t lst_gid;
	uint16_t lst_rdev;
	uint16_t pad2;
	uint32_t lst_size;
	uint32_t lst_blksize;
	uint32_t lst_blocks;
	uint32_t lst_atime, lst_atime_nsec;
	uint32_t lst_mtime, lst_mtime_nsec;
	uint32_t lst_ctime, lst_ctime_nsec;
	uint32_t unused[2];
};
// Programs read these records by fixed offsets, so the asserts stop the build if a field moves.
static_assert(sizeof(struct linux_stat) == 64);
static_assert(offsetof(struct linux_stat, lst_size) == 20);
static_assert(offsetof(struct linux_stat, lst_ctime) == 48);

// Packing keeps lst_size at 44; natural 8-byte alignment would push it to 48 and shift everything
// after it.
struct __attribute__((packed, aligned(4))) linux_stat64 {
	uint64_t lst_dev;
	uint32_t pad1;
	// The low 32 bits of the inode number; the full number is in lst_ino at the end.
	uint32_t lst_ino32;
	uint32_t lst_mode;
	uint32_t lst_nlink;
	uint32_t lst_uid;
	uint32_t lst_gid;
	uint64_t lst_rdev;
	uint32_t pad2;
	int64_t lst_size;
	uint32_t lst_blksize;
	uint64_t lst_blocks;
	uint32_t lst_atime, lst_atime_nsec;
	uint32_t lst_mtime, lst_mtime_nsec;
	uint32_t lst_ctime, lst_ctime_nsec;
	uint64_t lst_ino;
};
static_assert(sizeof(struct linux_stat64) == 96);
static_assert(offsetof(struct linux_stat64, lst_ino32) == 12);
static_assert(offsetof(struct linux_stat64, lst_rdev) == 32);
static_assert(offsetof(struct linux_stat64, lst_size) == 44);
static_assert(offsetof(struct linux_stat64, lst_blocks) == 56);
static_assert(offsetof(struct linux_stat64, lst_atime) == 64);
static_assert(offsetof(struct linux_stat64, lst_ctime) == 80);
static_assert(offsetof(struct linux_stat64, lst_ino) == 88);

// Declares a row's argument record and its prototype. User pointers arrive as uint32_t and are
// widened through vaddr_t where they are used.
#define LINUX_ARGS(name, ...)                                                                 \
	struct linux_sys_##name##_args { __VA_ARGS__; };                                      \
	int linux_sys_##name(struct lwp *, const struct linux_sys_##name##_args *, register_t *)

LINUX_ARGS(open, uint32_t path; int32_t flags; uint32_t mode);
LINUX_ARGS(creat, uint32_t path; uint32_t mode);
LINUX_ARGS(unlink, uint32_t path);
LINUX_ARGS(fcntl, int32_t fd; int32_t cmd; uint32_t arg);
LINUX_ARGS(fcntl64, int32_t fd; int32_t cmd; uint32_t arg);
LINUX_ARGS(stat, uint32_t path; uint32_t sp);
LINUX_ARGS(lstat, uint32_t path; uint32_t sp);
LINUX_ARGS(fstat, int32_t fd; uint32_t sp);
LINUX_ARGS(stat64, uint32_t path; uint32_t sp);
LINUX_ARGS(lstat64, uint32_t path; uint32_t sp);
LINUX_ARGS(fstat64, int32_t fd; uint32_t sp);
LINUX_ARGS(getdents, int32_t fd; uint32_t dent; uint32_t count);
LINUX_ARGS(getdents64, int32_t fd; uint32_t dent; uint32_t count);
LINUX_ARGS(readdir, int32_t fd; uint32_t dent; uint32_t count);
// The high half comes first here, unlike the 64-bit lengths of truncate64.
LINUX_ARGS(llseek, int32_t fd; uint32_t ohigh; uint32_t olow; uint32_t res; int32_t whence);
LINUX_ARGS(pread, int32_t fd; uint32_t buf; uint32_t nbyte; int32_t offset);
LINUX_ARGS(pwrite, int32_t fd; uint32_t buf; uint32_t nbyte; int32_t offset);
LINUX_ARGS(fdatasync, int32_t fd);
LINUX_ARGS(pipe, uint32_t pfds);
LINUX_ARGS(pipe2, uint32_t pfds; int32_t flags);
LINUX_ARGS(dup3, int32_t from; int32_t to; int32_t flags);
LINUX_ARGS(statfs, uint32_t path; uint32_t sp);
LINUX_ARGS(fstatfs, int32_t fd; uint32_t sp);
LINUX_ARGS(statfs64, uint32_t path; uint32_t sz; uint32_t sp);
LINUX_ARGS(fstatfs64, int32_t fd; uint32_t sz; uint32_t sp);

namespace {

struct flagmap {
	int lflag, nflag;
};
// Linux open bits and their native ones; the access mode passes as it is.
// Not following a last link is kept: a program asks it so that a link
// planted in its way is not opened.
constexpr flagmap open_flags[] = {{0x40, 0x200}, {0x80, 0x800}, {0x100, 0x8000},
    {0x200, 0x400}, {0x400, 0x8}, {0x800, 0x4}, {0x1000, 0x80}, {0x2000, 0x40},
    {0x4000, 0x200000}, {0x8000, 0x100}, {0x80000, 0x400000}};

// Keeps the two access-mode bits and maps the rest through the table; bits the table lacks are
// dropped. 0x241 gives mode 1, 0x40 becomes 0x200 and 0x200 becomes 0x400, together 0x601.
int
linux_to_native_oflags(int lf)
{
	int nf = lf & 3;
	for (const auto &m : open_flags)
		if ((lf & m.lflag) != 0)
			nf |= m.nflag;
	return nf;
}

// The same table read backwards, so a new pair serves both directions. Native 0x9 gives mode 1
// plus 0x400, that is 0x401.
int
native_to_linux_oflags(int nf)
{
	int lf = nf & 3;
	for (const auto &m : open_flags)
		if ((nf & m.nflag) != 0)
			lf |= m.lflag;
	return lf;
}

void
to_linux_stat(const struct stat *st, struct linux_stat *ls)
{
	// The record is copied out whole, so without this the padding and the nanosecond fields, which
	// are not set below, would carry old stack bytes to the program.
	memset(ls, 0, sizeof(*ls));
	ls->lst_dev = (uint16_t)st->st_dev;
	ls->lst_ino = (uint32_t)st->st_ino;
	ls->lst_mode = (uint16_t)st->st_mode;
	// Capped, not cut: 40000 links read as 32767, where the low 15 bits alone would give 7232.
	ls->lst_nlink = st->st_nlink > 0x7FFF ? 0x7FFF : (uint16_t)st->st_nlink;
	// An id the 16-bit record cannot hold reads as the overflow id, as the
	// 16-bit credential calls give it, never as its low half.
	ls->lst_uid = st->st_uid > 65535 ? 65534 : (uint16_t)st->st_uid;
	// Same rule as for the user id: group 70000 reads as 65534.
	ls->lst_gid = st->st_gid > 65535 ? 65534 : (uint16_t)st->st_gid;
	ls->lst_rdev = (uint16_t)st->st_rdev;
	ls->lst_size = (uint32_t)st->st_size;
	ls->lst_blksize = st->st_blksize;
	ls->lst_blocks = (uint32_t)st->st_blocks;
	ls->lst_atime = (uint32_t)st->st_atimespec.tv_sec;
	ls->lst_mtime = (uint32_t)st->st_mtimespec.tv_sec;
	ls->lst_ctime = (uint32_t)st->st_ctimespec.tv_sec;
}

void
to_linux_stat64(const struct stat *st, struct linux_stat64 *ls)
{
	memset(ls, 0, sizeof(*ls));
	ls->lst_dev = (uint16_t)st->st_dev;
	ls->lst_ino32 = (uint32_t)st->st_ino;
	ls->lst_mode = (uint16_t)st->st_mode;
	ls->lst_nlink = st->st_nlink > 0x7FFF ? 0x7FFF : st->st_nlink;
	ls->lst_uid = st->st_uid;
	ls->lst_gid = st->st_gid;
	ls->lst_rdev = (uint16_t)st->st_rdev;
	ls->lst_size = st->st_size;
	ls->lst_blksize = st->st_blksize;
	ls->lst_blocks = (uint32_t)st->st_blocks;
	ls->lst_atime = (uint32_t)st->st_atimespec.tv_sec;
	ls->lst_mtime = (uint32_t)st->st_mtimespec.tv_sec;
	ls->lst_ctime = (uint32_t)st->st_ctimespec.tv_sec;
	ls->lst_ino = st->st_ino;
}

// Takes the lookup's result as its first argument so that a row is a single expression. On error
// it returns before reading st, which the callers leave unset in that case.
int
stat_out(int error, const struct stat *st, uint32_t sp, bool big)
{
	if (error != 0)
		return error;
	if (big) {
		struct linux_stat64 ls;
		to_linux_stat64(st, &ls);
		return copyout(&ls, (void *)(vaddr_t)sp, sizeof(ls));
	}
	struct linux_stat ls;
	to_linux_stat(st, &ls);
	return copyout(&ls, (void *)(vaddr_t)sp, sizeof(ls));
}

// The follow argument is all that separates the stat rows from the lstat rows: with false, a last
// link is described itself.
int
path_stat(uint32_t path, bool follow, struct stat *st)
{
	return do_sys_stat((const char *)(vaddr_t)path, follow ? FOLLOW : NOFOLLOW, st);
}

enum readdir_kind { RD_GETDENTS, RD_GETDENTS64, RD_READDIR };

// The three directory-reading calls over the native entries and their
// offset cookies.
int
linux_readdir_common(struct lwp *l, int fd, uint32_t ubuf, uint32_t count, readdir_kind kind,
                     register_t *rv)
{
	struct file *fp = fd_getfile((unsigned)fd);
	if (fp == nullptr)
		return EBADF;
	// A descriptor not open for reading answers EBADF, as an unused one does. Every return from
	// here on must drop the reference taken above.
	if ((fp->f_flag & FREAD) == 0) {
		fd_putfile((unsigned)fd);
		return EBADF;
	}
	// A pipe or a socket is no directory either.
	struct vnode *vp = fp->f_type == DTYPE_VNODE ? (struct vnode *)fp->f_data : nullptr;
	if (vp == nullptr || vp->v_type != VDIR) {
		fd_putfile((unsigned)fd);
		return ENOTDIR;
	}
	struct stat st;
	int error;
	if ((error = vn_stat(vp, &st)) != 0) {
		fd_putfile((unsigned)fd);
		return error;
	}
	// The kernel buffer is at least one file-system block, even for a small user count, so that
	// the read has room for a whole directory block. The count is capped at 65536 to bound the
	// allocation.
	const u_int blk = st.st_blksize > 0 ? st.st_blksize : 512;
	u_int bufsize;
	if (kind == RD_READDIR)
		bufsize = 268;
	else
		bufsize = count > 65536 ? 65536 : count;
	if (bufsize < blk)
		bufsize = blk;
	// Room left in the user's buffer, counted apart from the kernel buffer's size. 268 is the
	// longest single record: a name of 255 gives (255 + 15) & ~3 = 268.
	size_t resid = kind == RD_READDIR ? 268 : count;
	char *const kbuf = (char *)kmem_alloc(bufsize, KM_SLEEP);
	size_t written = 0;
	for (;;) {
		// Read before vn_readdir, which moves the offset past the whole batch. The entries' own
		// positions are counted from here.
		mutex_enter(&fp->f_lock);
		const off_t start = fp->f_offset;
		mutex_exit(&fp->f_lock);
		off_t *cookies = nullptr;
		int ncookies = 0, done = 0;
		if ((error = vn_readdir(fp, kbuf, UIO_SYSSPACE, bufsize, &done, l, &cookies,
		                        &ncookies)) != 0)
			break;
		off_t off = start;
		size_t pos = 0;
		int ci = 0;
		bool full = false;
		// Walks the native entries. off is the position of the entry at hand and moves on only
		// once that entry was delivered or skipped, so it is where the next call has to resume.
		while (pos < (size_t)done) {
			const struct dirent *dp = (const struct dirent *)(kbuf + pos);
			// A zero length would keep this loop on the same entry for ever.
			if (dp->d_reclen == 0 || (dp->d_reclen & 3) != 0)
				panic("linux_readdir");
			if (pos + dp->d_reclen > (size_t)done)
				break;
			// The position after this entry. A cookie is preferred because a file system's offsets
			// need not be byte counts; without one the entry's length is added.
			const off_t next = cookies != nullptr && ci < ncookies ? cookies[ci]
			                                                        : off + dp->d_reclen;
			// An entry with file number 0 is an empty slot: it is passed over, but the position
			// still moves on.
			if (dp->d_fileno == 0) {
				off = next;
				pos += dp->d_reclen;
				ci++;
				continue;
			}
			const size_t nlen = dp->d_namlen;
			char rec[300];
			size_t rlen;
			memset(rec, 0, sizeof(rec));
			if (kind == RD_GETDENTS64) {
				// 19 header bytes, the name and its zero byte, padded to a multiple of 4. A name
				// of 5 needs 25 bytes and gets 29 & ~3 = 28.
				rlen = (nlen + 24) & ~3u;
				// No room: off still names this entry, so it comes first in the next call.
				if (rlen > resid) {
					full = true;
					break;
				}
				const uint64_t ino = dp->d_fileno, o = (uint64_t)next;
				const uint16_t rl = (uint16_t)rlen;
				memcpy(rec, &ino, 8);
				memcpy(rec + 8, &o, 8);
				memcpy(rec + 16, &rl, 2);
				rec[18] = (char)dp->d_type;
				memcpy(rec + 19, dp->d_name, nlen);
			} else {
				// Ten header bytes, the name, its zero byte and a type byte, rounded up to a
				// multiple of 4. A name of 5 needs 17 bytes and gets 20.
				rlen = (nlen + 15) & ~3u;
				if (rlen > resid) {
					full = true;
					break;
				}
				// This layout has 32 bits for the position. A larger one is refused, since a cut
				// value would send a later seek to the wrong place.
				if (kind == RD_GETDENTS && (uint64_t)off > 0xFFFFFFFFu) {
					compat_offseterr(vp, "linux_getdents");
					error = EINVAL;
					full = true;
					break;
				}
				const uint32_t ino = (uint32_t)dp->d_fileno;
				// The single-entry call uses these two fields differently: the record length goes
				// where getdents puts the position, and the name length where it puts the record
				// length.
				const uint32_t o = kind == RD_READDIR ? (uint32_t)rlen : (uint32_t)off;
				const uint16_t rl = kind == RD_READDIR ? (uint16_t)nlen : (uint16_t)rlen;
				memcpy(rec, &ino, 4);
				memcpy(rec + 4, &o, 4);
				memcpy(rec + 8, &rl, 2);
				memcpy(rec + 10, dp->d_name, nlen);
				rec[10 + nlen + 1] = (char)dp->d_type;
			}
			// On a fault off is not advanced, so the entry is not lost to a later call.
			if ((error = copyout(rec, (void *)(vaddr_t)(ubuf + written), rlen)) != 0) {
				full = true;
				break;
			}
			written += rlen;
			resid -= rlen;
			off = next;
			pos += dp->d_reclen;
			ci++;
			// This call hands over one entry at a time, whatever else the batch holds.
			if (kind == RD_READDIR) {
				full = true;
				break;
			}
		}
		// The cookie array was allocated by the read and belongs to this function, so it is freed
		// on each turn with the size its count gives.
		if (cookies != nullptr)
			kmem_free(cookies, (size_t)ncookies * sizeof(off_t));
		// Replaces the offset vn_readdir left at the end of its batch. Without this the entries
		// that were read but not delivered would be skipped.
		mutex_enter(&fp->f_lock);
		fp->f_offset = off;
		mutex_exit(&fp->f_lock);
		// Goes round again only when a batch held nothing but empty slots. Returning 0 for it
		// would look like the end of the directory.
		if (error != 0 || full || written > 0 || done == 0)
			break;
	}
	kmem_free(kbuf, bufsize);
	fd_putfile((unsigned)fd);
	if (error != 0)
		return error;
	// The single-entry call answers 1 for an entry and 0 at the end; the others answer the bytes
	// written, 0 at the end.
	rv[0] = kind == RD_READDIR ? (written > 0 ? 1 : 0) : (register_t)written;
	return 0;
}

// Linux magic numbers by native file-system type.
struct fstype_magic {
	const char *name;
	uint32_t magic;
};
constexpr fstype_magic linux_fstypes[] = {{"ffs", 0xEF53}, {"nfs", 0x6969}, {"mfs", 0xEF53},
    {"msdos", 0x4D44}, {"lfs", 0xEF53}, {"fdesc", 0xEF53}, {"null", 0xEF53},
    {"overlay", 0xEF53}, {"umap", 0xEF53}, {"kernfs", 0xEF53}, {"procfs", 0x9FA0},
    {"afs", 0xEF53}, {"cd9660", 0x9660}, {"union", 0xEF53}, {"adosfs", 0xADF5},
    {"ext2fs", 0xEF53}, {"coda", 0xEF53}, {"filecore", 0xEF53}, {"ntfs", 0xEF53},
    {"smbfs", 0x517B}, {"ptyfs", 0x1CD1}, {"tmpfs", 0x01021994}};

// A type missing from the table answers the same number as ffs.
uint32_t
fs_magic(const char *name)
{
	for (const auto &t : linux_fstypes)
		if (strcmp(t.name, name) == 0)
			return t.magic;
	return 0xEF53;
}

struct linux_statfs {
	uint32_t l_ftype, l_fbsize, l_fblocks, l_fbfree, l_fbavail, l_ffiles, l_fffree;
	uint32_t l_ffsid[2];
	uint32_t l_fnamelen, l_ffrsize;
	uint32_t spare[5];
};
static_assert(sizeof(struct linux_statfs) == 64);

// Packing also fixes the size: 84 is no multiple of 8, so natural 8-byte alignment would round it
// up to 88. The 64-bit rows compare the caller's size with this one exactly.
struct __attribute__((packed, aligned(4))) linux_statfs64 {
	uint32_t l_ftype, l_fbsize;
	uint64_t l_fblocks, l_fbfree, l_fbavail, l_ffiles, l_fffree;
	uint32_t l_ffsid[2];
	uint32_t l_fnamelen, l_ffrsize;
	uint32_t spare[5];
};
static_assert(sizeof(struct linux_statfs64) == 84);
static_assert(offsetof(struct linux_statfs64, l_ffsid) == 48);

int
statfs_out(const struct statvfs *sv, uint32_t sp)
{
	struct linux_statfs ls;
	memset(&ls, 0, sizeof(ls));
	ls.l_ftype = fs_magic(sv->f_fstypename);
	// The native counts are in units of f_frsize, so reporting that as the block size lets them
	// pass unscaled.
	ls.l_fbsize = (uint32_t)sv->f_frsize;
	ls.l_fblocks = (uint32_t)sv->f_blocks;
	ls.l_fbfree = (uint32_t)sv->f_bfree;
	ls.l_fbavail = (uint32_t)sv->f_bavail;
	ls.l_ffiles = (uint32_t)sv->f_files;
	ls.l_fffree = (uint32_t)sv->f_ffree;
	ls.l_ffsid[0] = (uint32_t)sv->f_fsidx.__fsid_val[0];
	ls.l_ffsid[1] = (uint32_t)sv->f_fsidx.__fsid_val[1];
	ls.l_fnamelen = (uint32_t)sv->f_namemax;
	return copyout(&ls, (void *)(vaddr_t)sp, sizeof(ls));
}

int
statfs64_out(const struct statvfs *sv, uint32_t sp)
{
	struct linux_statfs64 ls;
	memset(&ls, 0, sizeof(ls));
	// Fragments per block, used to turn counts of fragments into counts of blocks. With blocks of
	// 16384 and fragments of 2048 it is 8, so 80000 fragments are reported as 10000 blocks. File
	// counts are not scaled.
	uint64_t d = sv->f_frsize != 0 ? sv->f_bsize / sv->f_frsize : 1;
	// A block smaller than its fragment divides to 0, which would then be a divisor below.
	if (d == 0)
		d = 1;
	ls.l_ftype = fs_magic(sv->f_fstypename);
	ls.l_fbsize = (uint32_t)sv->f_bsize;
	ls.l_fblocks = sv->f_blocks / d;
	ls.l_fbfree = sv->f_bfree / d;
	ls.l_fbavail = sv->f_bavail / d;
	ls.l_ffiles = sv->f_files;
	ls.l_fffree = sv->f_ffree;
	ls.l_ffsid[0] = (uint32_t)sv->f_fsidx.__fsid_val[0];
	ls.l_ffsid[1] = (uint32_t)sv->f_fsidx.__fsid_val[1];
	ls.l_fnamelen = (uint32_t)sv->f_namemax;
	ls.l_ffrsize = (uint32_t)sv->f_frsize;
	return copyout(&ls, (void *)(vaddr_t)sp, sizeof(ls));
}

// The caller owns the result and frees it with the same size, on the error path as well.
struct statvfs *
statvfs_new(void)
{
	return (struct statvfs *)kmem_zalloc(sizeof(struct statvfs), KM_SLEEP);
}

} // namespace

int
linux_sys_open(struct lwp *l, const struct linux_sys_open_args *uap, register_t *rv)
{
	const struct sys_open_args a = {uap->path, linux_to_native_oflags(uap->flags), uap->mode};
	int error = sys_open(l, &a, rv);
	// A link refused by not following is a loop to a Linux program.
	if (error == EFTYPE && (uap->flags & 0x8000) != 0)
		error = ELOOP;
	// 0x100 is the request not to take a controlling terminal, so the steps below are left out.
	if (error != 0 || (uap->flags & 0x100) != 0)
		return error;
	// A session leader without a terminal takes the one it opens.
	struct proc *const p = l->l_proc;
	// The lock covers the group, the session and the flag, so they are read as one state. It is
	// released before the ioctl, which runs driver code.
	mutex_enter(proc_lock);
	const bool leader = p->p_pgrp != nullptr && p->p_pgrp->pg_session->s_leader == p &&
	    (p->p_lflag & PL_CONTROLT) == 0;
	mutex_exit(proc_lock);
	if (!leader)
		return 0;
	// Another thread may have closed the new descriptor by now, hence the null test. The ioctl's
	// result is ignored: a file that is no terminal refuses it, and the open has still succeeded.
	struct file *fp = fd_getfile((unsigned)rv[0]);
	if (fp != nullptr) {
		if (fp->f_type == DTYPE_VNODE)
			(void)(*fp->f_ops->fo_ioctl)(fp, TIOCSCTTY, nullptr);
		fd_putfile((unsigned)rv[0]);
	}
	return 0;
}

int
linux_sys_creat(struct lwp *l, const struct linux_sys_creat_args *uap, register_t *rv)
{
	// 0x601 is already in native bits, the value linux_to_native_oflags makes of 0x241, so it must
	// not be translated again.
	const struct sys_open_args a = {uap->path, 0x601, uap->mode};
	return sys_open(l, &a, rv);
}

int
linux_sys_unlink(struct lwp *l, const struct linux_sys_unlink_args *uap, register_t *rv)
{
	const struct sys_unlink_args a = {uap->path};
	int error = sys_unlink(l, &a, rv);
	// EPERM has other causes too, so the path is looked up and only a directory turns the error
	// into EISDIR.
	if (error == EPERM) {
		struct stat st;
		if (path_stat(uap->path, true, &st) == 0 && (st.st_mode & S_IFMT) == S_IFDIR)
			error = EISDIR;
	}
	return error;
}

int	do_fcntl_lock(int, int, struct flock *);

namespace {

struct linux_flock {
	int16_t l_type;
	int16_t l_whence;
	int32_t l_start;
	int32_t l_len;
	int32_t l_pid;
};
static_assert(sizeof(struct linux_flock) == 16);

// Packing puts l_start at 4 and l_len at 12; natural 8-byte alignment would give 8 and 16.
struct __attribute__((packed, aligned(4))) linux_flock64 {
	int16_t l_type;
	int16_t l_whence;
	int64_t l_start;
	int64_t l_len;
	int32_t l_pid;
};
static_assert(sizeof(struct linux_flock64) == 24);
static_assert(offsetof(struct linux_flock64, l_len) == 12);
static_assert(offsetof(struct linux_flock64, l_pid) == 20);

// An unknown type passes unchanged, which leaves the native lock call to judge it.
int
linux_to_native_locktype(int t)
{
	switch (t) {
	case 0: return F_RDLCK;
	case 1: return F_WRLCK;
	case 2: return F_UNLCK;
	default: return t;
	}
}

int
native_to_linux_locktype(int t)
{
	switch (t) {
	case F_RDLCK: return 0;
	case F_WRLCK: return 1;
	case F_UNLCK: return 2;
	default: return t;
	}
}

// The Linux lock commands: ncmd the native get, set or set-and-wait.
int
linux_fcntl_lock(int fd, int ncmd, uint32_t arg, bool big)
{
	struct flock fl;
	int error;
	if (big) {
		struct linux_flock64 lf;
		if ((error = copyin((const void *)(vaddr_t)arg, &lf, sizeof(lf))) != 0)
			return error;
		fl.l_start = lf.l_start;
		fl.l_len = lf.l_len;
		fl.l_pid = lf.l_pid;
		fl.l_type = (short)linux_to_native_locktype(lf.l_type);
		fl.l_whence = lf.l_whence;
	} else {
		struct linux_flock lf;
		if ((error = copyin((const void *)(vaddr_t)arg, &lf, sizeof(lf))) != 0)
			return error;
		// The 32-bit start and length are signed and widen with their sign, so a start of -10
		// relative to the end of the file stays -10.
		fl.l_start = lf.l_start;
		fl.l_len = lf.l_len;
		fl.l_pid = lf.l_pid;
		fl.l_type = (short)linux_to_native_locktype(lf.l_type);
		fl.l_whence = lf.l_whence;
	}
	// Only the query writes back. After a set, or on any error, the program's record is left as it
	// was.
	if ((error = do_fcntl_lock(fd, ncmd, &fl)) != 0 || ncmd != F_GETLK)
		return error;
	if (big) {
		struct linux_flock64 lf;
		memset(&lf, 0, sizeof(lf));
		lf.l_type = (int16_t)native_to_linux_locktype(fl.l_type);
		lf.l_whence = fl.l_whence;
		lf.l_start = fl.l_start;
		lf.l_len = fl.l_len;
		lf.l_pid = fl.l_pid;
		return copyout(&lf, (void *)(vaddr_t)arg, sizeof(lf));
	}
	struct linux_flock lf;
	memset(&lf, 0, sizeof(lf));
	lf.l_type = (int16_t)native_to_linux_locktype(fl.l_type);
	lf.l_whence = fl.l_whence;
	lf.l_start = (int32_t)fl.l_start;
	lf.l_len = (int32_t)fl.l_len;
	lf.l_pid = fl.l_pid;
	return copyout(&lf, (void *)(vaddr_t)arg, sizeof(lf));
}

// A descriptor naming a terminal device.
bool
is_terminal(int fd)
{
	struct file *fp = fd_getfile((unsigned)fd);
	if (fp == nullptr)
		return false;
	bool tty = false;
	if (fp->f_type == DTYPE_VNODE) {
		struct vnode *vp = (struct vnode *)fp->f_data;
		struct vattr va;
		// Only a character device is asked for its attributes, and that under a shared vnode lock.
		// The device number then tells whether the driver is a terminal.
		if (vp->v_type == VCHR) {
			vn_lock(vp, LK_SHARED | LK_RETRY);
			const int error = VOP_GETATTR(vp, &va, kauth_cred_get());
			VOP_UNLOCK(vp);
			tty = error == 0 && cdev_type(va.va_rdev) == D_TTY;
		}
	}
	fd_putfile((unsigned)fd);
	return tty;
}

} // namespace

int
linux_sys_fcntl(struct lwp *l, const struct linux_sys_fcntl_args *uap, register_t *rv)
{
	struct sys_fcntl_args a = {uap->fd, uap->cmd, uap->arg};
	switch (uap->cmd) {
	// These commands have the same number and argument on both sides.
	case 0: case 1: case 2:
		return sys_fcntl(l, &a, rv);
	// Reads the status flags: the native answer is mapped back to Linux bits, but only on success,
	// as rv[0] holds no flags otherwise.
	case 3: {
		const int error = sys_fcntl(l, &a, rv);
		if (error == 0)
			rv[0] = native_to_linux_oflags((int)rv[0]);
		return error;
	}
	case 4: {
		const int nflags = linux_to_native_oflags((int)uap->arg);
		struct file *fp = fd_getfile((unsigned)uap->fd);
		if (fp == nullptr)
			return EBADF;
		bool pipe_end = fp->f_type == DTYPE_PIPE;
		// Pipes can also be socket-backed: such a socket is told from an ordinary one by this
		// state bit.
		if (fp->f_type == DTYPE_SOCKET)
			pipe_end = (((struct socket *)fp->f_data)->so_state & 0x1000) != 0;
		fd_putfile((unsigned)uap->fd);
		// A pipe takes the asynchronous bit in its open file only: its
		// native request would refuse it.
		if ((nflags & FASYNC) == 0 || !pipe_end) {
			a.arg = (uint32_t)nflags;
			return sys_fcntl(l, &a, rv);
		}
		// The other flags go through the native call first. Only if that succeeds is the
		// asynchronous bit set by hand, under f_lock so that a concurrent change of f_flag is not
		// lost.
		a.arg = (uint32_t)(nflags & ~FASYNC);
		const int error = sys_fcntl(l, &a, rv);
		if (error == 0 && (fp = fd_getfile((unsigned)uap->fd)) != nullptr) {
			mutex_enter(&fp->f_lock);
			fp->f_flag |= FASYNC;
			mutex_exit(&fp->f_lock);
			fd_putfile((unsigned)uap->fd);
		}
		return error;
	}
	case 5: case 6: case 7:
		// Commands 5, 6 and 7 become the native 7, 8 and 9: get, set, and set with waiting.
		return linux_fcntl_lock(uap->fd, uap->cmd + 2, uap->arg, false);
	case 8:
	case 9: {
		// The owner of a terminal is its foreground process group, reached by ioctl below. Other
		// files use the native owner commands.
		if (!is_terminal(uap->fd)) {
			a.cmd = uap->cmd == 8 ? F_SETOWN : F_GETOWN;
			if (uap->cmd == 9)
				return sys_fcntl(l, &a, rv);
			const int error = sys_fcntl(l, &a, rv);
			rv[0] = 0;
			return error;
		}
		// is_terminal gave its reference back, so the descriptor is looked up anew and may be
		// gone.
		struct file *fp = fd_getfile((unsigned)uap->fd);
		if (fp == nullptr)
			return EBADF;
		int error;
		if (uap->cmd == 9) {
			int pg = -1;
			error = (*fp->f_ops->fo_ioctl)(fp, TIOCGPGRP, &pg);
			// A terminal without a foreground group answers -1.
			rv[0] = error == 0 ? pg : -1;
			error = 0;
		} else {
			const int32_t arg = (int32_t)uap->arg;
			// A negative argument names a group, a positive one a process whose group is used.
			// -300 gives group 300; process 1234 in group 1200 gives 1200.
			int pg = -arg;
			error = 0;
			// Held from the process lookup to the session test, so that neither the process nor
			// its group goes away in between.
			mutex_enter(proc_lock);
			if (arg > 0) {
				struct proc *p = proc_find(arg);
				if (p == nullptr)
					error = ESRCH;
				else
					pg = p->p_pgrp->pg_id;
			}
			if (error == 0) {
				// Group 0 names no group a program can own.
				struct pgrp *pgrp = pg > 0 ? pgrp_find(pg) : nullptr;
				// The group must exist and belong to the caller's own session.
				if (pgrp == nullptr ||
				    pgrp->pg_session != l->l_proc->p_pgrp->pg_session)
					error = EPERM;
			}
			mutex_exit(proc_lock);
			if (error == 0)
				error = (*fp->f_ops->fo_ioctl)(fp, TIOCSPGRP, &pg);
			rv[0] = 0;
		}
		fd_putfile((unsigned)uap->fd);
		return error;
	}
	default:
		return EOPNOTSUPP;
	}
}

int
linux_sys_fcntl64(struct lwp *l, const struct linux_sys_fcntl64_args *uap, register_t *rv)
{
	// Commands 12, 13 and 14 are the 64-bit lock forms and become the native 7, 8 and 9. The rest
	// is shared with the 32-bit row.
	if (uap->cmd >= 12 && uap->cmd <= 14)
		return linux_fcntl_lock(uap->fd, uap->cmd - 5, uap->arg, true);
	const struct linux_sys_fcntl_args a = {uap->fd, uap->cmd, uap->arg};
	return linux_sys_fcntl(l, &a, rv);
}

int
linux_sys_stat(struct lwp *, const struct linux_sys_stat_args *uap, register_t *)
{
	struct stat st;
	// path_stat fills st before stat_out runs, because arguments are evaluated before the call;
	// only the address of st is passed beside it.
	return stat_out(path_stat(uap->path, true, &st), &st, uap->sp, false);
}

int
linux_sys_lstat(struct lwp *, const struct linux_sys_lstat_args *uap, register_t *)
{
	struct stat st;
	return stat_out(path_stat(uap->path, false, &st), &st, uap->sp, false);
}

int
linux_sys_fstat(struct lwp *, const struct linux_sys_fstat_args *uap, register_t *)
{
	struct stat st;
	return stat_out(do_sys_fstat(uap->fd, &st), &st, uap->sp, false);
}

int
linux_sys_stat64(struct lwp *, const struct linux_sys_stat64_args *uap, register_t *)
{
	struct stat st;
	return stat_out(path_stat(uap->path, true, &st), &st, uap->sp, true);
}

int
linux_sys_lstat64(struct lwp *, const struct linux_sys_lstat64_args *uap, register_t *)
{
	struct stat st;
	return stat_out(path_stat(uap->path, false, &st), &st, uap->sp, true);
}

int
linux_sys_fstat64(struct lwp *, const struct linux_sys_fstat64_args *uap, register_t *)
{
	struct stat st;
	return stat_out(do_sys_fstat(uap->fd, &st), &st, uap->sp, true);
}

int
linux_sys_getdents(struct lwp *l, const struct linux_sys_getdents_args *uap, register_t *rv)
{
	return linux_readdir_common(l, uap->fd, uap->dent, uap->count, RD_GETDENTS, rv);
}

int
linux_sys_getdents64(struct lwp *l, const struct linux_sys_getdents64_args *uap, register_t *rv)
{
	return linux_readdir_common(l, uap->fd, uap->dent, uap->count, RD_GETDENTS64, rv);
}

int
linux_sys_readdir(struct lwp *l, const struct linux_sys_readdir_args *uap, register_t *rv)
{
	// The program's count is not used: this form always has room for one record.
	return linux_readdir_common(l, uap->fd, uap->dent, 0, RD_READDIR, rv);
}

int
linux_sys_llseek(struct lwp *l, const struct linux_sys_llseek_args *uap, register_t *)
{
	// The native record wants a padding word and then the low half before the high half, the
	// reverse of the Linux order.
	const struct sys_lseek_args a = {uap->fd, 0, uap->olow, uap->ohigh, uap->whence};
	// The native result goes to a local pair because the offset is returned through the user's
	// pointer and not in the result registers.
	register_t r[2] = {0, 0};
	const int error = sys_lseek(l, &a, r);
	if (error != 0)
		return error;
	// The native call answers the 64-bit offset in both result words.
	const uint64_t off = (uint64_t)(uint32_t)r[0] | (uint64_t)(uint32_t)r[1] << 32;
	return copyout(&off, (void *)(vaddr_t)uap->res, sizeof(off));
}

int
linux_sys_pread(struct lwp *l, const struct linux_sys_pread_args *uap, register_t *rv)
{
	// Widened with its sign before it is split: -1 becomes two words of 0xFFFFFFFF, so the native
	// call sees a negative offset and not one just below 4 GiB. The 0 in the record is padding.
	const int64_t off = uap->offset;
	const struct sys_pread_args a = {uap->fd, uap->buf, uap->nbyte, 0, (uint32_t)off,
	    (uint32_t)((uint64_t)off >> 32)};
	return sys_pread(l, &a, rv);
}

int
linux_sys_pwrite(struct lwp *l, const struct linux_sys_pwrite_args *uap, register_t *rv)
{
	const int64_t off = uap->offset;
	const struct sys_pwrite_args a = {uap->fd, uap->buf, uap->nbyte, 0, (uint32_t)off,
	    (uint32_t)((uint64_t)off >> 32)};
	return sys_pwrite(l, &a, rv);
}

int
linux_sys_fdatasync(struct lwp *l, const struct linux_sys_fdatasync_args *uap, register_t *rv)
{
	// A full fsync also writes out what fdatasync promises, at the cost of more work.
	const struct sys_fsync_args a = {uap->fd};
	return sys_fsync(l, &a, rv);
}

int
linux_sys_pipe(struct lwp *l, const struct linux_sys_pipe_args *uap, register_t *rv)
{
	const struct sys_pipe2_args a = {uap->pfds, 0};
	return sys_pipe2(l, &a, rv);
}

int
linux_sys_pipe2(struct lwp *l, const struct linux_sys_pipe2_args *uap, register_t *rv)
{
	const int f = uap->flags;
	// Just these two flags, alone or together, are accepted; another bit would be dropped silently
	// by the translation. 0x80800 becomes 0x400004.
	if (f != 0 && f != 0x800 && f != 0x80000 && f != 0x80800)
		return EINVAL;
	const struct sys_pipe2_args a = {uap->pfds, linux_to_native_oflags(f)};
	return sys_pipe2(l, &a, rv);
}

int
linux_sys_dup3(struct lwp *l, const struct linux_sys_dup3_args *uap, register_t *rv)
{
	const struct sys_dup2_args a = {uap->from, uap->to};
	const int error = sys_dup2(l, &a, rv);
	// The native dup2 takes no flags, so close-on-exec is set on the new descriptor afterwards,
	// and only if the copy succeeded.
	if (error == 0 && (uap->flags & 0x80000) != 0)
		fd_set_exclose(l, uap->to, true);
	return error;
}

int
linux_sys_statfs(struct lwp *l, const struct linux_sys_statfs_args *uap, register_t *)
{
	struct statvfs *sv = statvfs_new();
	int error = do_sys_pstatvfs(l, (const char *)(vaddr_t)uap->path, MNT_WAIT, sv);
	if (error == 0)
		error = statfs_out(sv, uap->sp);
	kmem_free(sv, sizeof(*sv));
	return error;
}

int
linux_sys_fstatfs(struct lwp *l, const struct linux_sys_fstatfs_args *uap, register_t *)
{
	struct statvfs *sv = statvfs_new();
	int error = do_sys_fstatvfs(l, uap->fd, MNT_WAIT, sv);
	if (error == 0)
		error = statfs_out(sv, uap->sp);
	kmem_free(sv, sizeof(*sv));
	return error;
}

int
linux_sys_statfs64(struct lwp *l, const struct linux_sys_statfs64_args *uap, register_t *)
{
	// The caller states the size of its record. Anything but 84 is refused before the path is
	// looked at.
	if (uap->sz != sizeof(struct linux_statfs64))
		return EINVAL;
	struct statvfs *sv = statvfs_new();
	int error = do_sys_pstatvfs(l, (const char *)(vaddr_t)uap->path, MNT_WAIT, sv);
	if (error == 0)
		error = statfs64_out(sv, uap->sp);
	kmem_free(sv, sizeof(*sv));
	return error;
}

int
linux_sys_fstatfs64(struct lwp *l, const struct linux_sys_fstatfs64_args *uap, register_t *)
{
	if (uap->sz != sizeof(struct linux_statfs64))
		return EINVAL;
	struct statvfs *sv = statvfs_new();
	int error = do_sys_fstatvfs(l, uap->fd, MNT_WAIT, sv);
	if (error == 0)
		error = statfs64_out(sv, uap->sp);
	kmem_free(sv, sizeof(*sv));
	return error;
}

// The twelve extended-attribute rows.
#define LINUX_NOXATTR(name, n)                                                               \
	struct linux_sys_##name##_args { uint32_t a[n]; };                                   \
	int linux_sys_##name(struct lwp *, const struct linux_sys_##name##_args *, register_t *); \
	int linux_sys_##name(struct lwp *, const struct linux_sys_##name##_args *, register_t *) \
	{                                                                                    \
		return EOPNOTSUPP;                                                           \
	}
// The number is the row's count of argument words. The arguments are not read: each row answers
// EOPNOTSUPP at once.
LINUX_NOXATTR(setxattr, 5)
LINUX_NOXATTR(lsetxattr, 5)
LINUX_NOXATTR(fsetxattr, 5)
LINUX_NOXATTR(getxattr, 4)
LINUX_NOXATTR(lgetxattr, 4)
LINUX_NOXATTR(fgetxattr, 4)
LINUX_NOXATTR(listxattr, 3)
LINUX_NOXATTR(llistxattr, 3)
LINUX_NOXATTR(flistxattr, 3)
LINUX_NOXATTR(removexattr, 2)
LINUX_NOXATTR(lremovexattr, 2)
LINUX_NOXATTR(fremovexattr, 2)
#undef LINUX_NOXATTR

// Owners of 16 bits, device nodes, times of whole seconds, 64-bit lengths
// and advice.
LINUX_ARGS(lchown16, uint32_t path; uint32_t uid; uint32_t gid);
LINUX_ARGS(fchown16, int32_t fd; uint32_t uid; uint32_t gid);
LINUX_ARGS(chown16, uint32_t path; uint32_t uid; uint32_t gid);
LINUX_ARGS(mknod, uint32_t path; uint32_t mode; uint32_t dev);
LINUX_ARGS(utime, uint32_t path; uint32_t times);
LINUX_ARGS(truncate64, uint32_t path; uint32_t len_lo; uint32_t len_hi);
LINUX_ARGS(ftruncate64, int32_t fd; uint32_t len_lo; uint32_t len_hi);
LINUX_ARGS(fadvise64_64, int32_t fd; int32_t offset; int32_t len; int32_t advice);

namespace {

// 0xFFFF in the 16-bit calls means "leave this id alone", which the native calls write as a 32-bit
// -1. Passed on unwidened it would set the id to 65535. Other values keep their low 16 bits, so
// 1000 stays 1000.
uint32_t
owner16(uint32_t v)
{
	return (v & 0xFFFF) == 0xFFFF ? (uint32_t)-1 : v & 0xFFFF;
}

} // namespace

int
linux_sys_lchown16(struct lwp *l, const struct linux_sys_lchown16_args *uap, register_t *rv)
{
	const struct sys___posix_lchown_args a = {uap->path, owner16(uap->uid), owner16(uap->gid)};
	return sys___posix_lchown(l, &a, rv);
}

int
linux_sys_fchown16(struct lwp *l, const struct linux_sys_fchown16_args *uap, register_t *rv)
{
	const struct sys___posix_fchown_args a = {uap->fd, owner16(uap->uid), owner16(uap->gid)};
	return sys___posix_fchown(l, &a, rv);
}

int
linux_sys_chown16(struct lwp *l, const struct linux_sys_chown16_args *uap, register_t *rv)
{
	const struct sys___posix_chown_args a = {uap->path, owner16(uap->uid), owner16(uap->gid)};
	return sys___posix_chown(l, &a, rv);
}

int
linux_sys_mknod(struct lwp *l, const struct linux_sys_mknod_args *uap, register_t *rv)
{
	// The type bits 0x1000 mark a FIFO, which has a native call of its own that gets only the
	// permission bits. Other types go on with the full mode.
	if ((uap->mode & 0xF000) == 0x1000) {
		const struct sys_mkfifo_args a = {uap->path, uap->mode & 07777};
		return sys_mkfifo(l, &a, rv);
	}
	const struct sys___mknod50_args a = {uap->path, uap->mode, (int64_t)uap->dev};
	return sys___mknod50(l, &a, rv);
}

int
linux_sys_utime(struct lwp *l, const struct linux_sys_utime_args *uap, register_t *)
{
	const char *path = (const char *)(vaddr_t)uap->path;
	// Without a times record the null is handed on, which sets both times to the present.
	if (uap->times == 0)
		return do_sys_utimens(l, nullptr, path, FOLLOW, nullptr, UIO_SYSSPACE);
	// Two 32-bit seconds, access time first, then modification time. The nanoseconds stay 0 from
	// the memset below.
	int32_t t[2];
	const int error = copyin((const void *)(vaddr_t)uap->times, t, sizeof(t));
	if (error != 0)
		return error;
	struct timespec ts[2];
	memset(ts, 0, sizeof(ts));
	ts[0].tv_sec = t[0];
	ts[1].tv_sec = t[1];
	return do_sys_utimens(l, nullptr, path, FOLLOW, ts, UIO_SYSSPACE);
}

int
linux_sys_truncate64(struct lwp *l, const struct linux_sys_truncate64_args *uap, register_t *rv)
{
	// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
	// Halves of 1 and 0 give 4294967296.
	const struct sys_truncate_args a = {uap->path, 0,
	    (int64_t)((uint64_t)uap->len_hi << 32 | uap->len_lo)};
	return sys_truncate(l, &a, rv);
}

int
linux_sys_ftruncate64(struct lwp *l, const struct linux_sys_ftruncate64_args *uap,
                      register_t *rv)
{
	const struct sys_ftruncate_args a = {uap->fd, 0,
	    (int64_t)((uint64_t)uap->len_hi << 32 | uap->len_lo)};
	return sys_ftruncate(l, &a, rv);
}

int
linux_sys_fadvise64_64(struct lwp *l, const struct linux_sys_fadvise64_64_args *uap,
                       register_t *rv)
{
	const int64_t off = uap->offset, len = uap->len;
	const struct sys___posix_fadvise50_args a = {uap->fd, 0, (uint32_t)off,
	    (uint32_t)((uint64_t)off >> 32), (uint32_t)len, (uint32_t)((uint64_t)len >> 32),
	    uap->advice};
	return sys___posix_fadvise50(l, &a, rv);
}
