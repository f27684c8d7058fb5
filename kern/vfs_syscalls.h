// The file system calls and the routines they share with other callers.
#ifndef _KERN_VFS_SYSCALLS_H_
#define _KERN_VFS_SYSCALLS_H_

#include "sys/types.h"
#include "sys/uio.h"
#include "sys/mount.h"
#include "sys/syscallargs.h"

// Fixes the two layouts that leave the kernel, the packed statistics record and the file handle,
// and declares the routines that fill and use them. The sys_ entries take the calling thread, an
// argument record and a place for the result, while the helpers beside them take unpacked
// arguments, several with a uio_seg that tells whether pointers are user or kernel ones.
// statvfs_export32 turns the kernel's statvfs into the packed record. A handle is built by the
// vfs_composefh routines or copied in by vfs_copyinfh_alloc, and vfs_fhtovp turns it back into a
// vnode.
struct lwp;
struct file;
struct vnode;
struct pathbuf;
struct stat;
struct cwdinfo;

// The statistics record as programs receive it.
#pragma pack(push, 4)
struct statvfs32 {
	// The four 32-bit fields fill bytes 0 to 15, so the 64-bit counters start at 16 without
	// padding.
	uint32_t f_flag;
	uint32_t f_bsize;
	uint32_t f_frsize;
	uint32_t f_iosize;
	uint64_t f_blocks;
	uint64_t f_bfree;
	uint64_t f_bavail;
	uint64_t f_bresvd;
	uint64_t f_files;
	uint64_t f_ffree;
	uint64_t f_favail;
	uint64_t f_fresvd;
	uint64_t f_syncreads;
	uint64_t f_syncwrites;
	uint64_t f_asyncreads;
	uint64_t f_asyncwrites;
	// Both words of the mount's file system id, the same value that a file handle carries in
	// fh_fsid.
	uint32_t f_fsidx[2];
	uint32_t f_fsid;
	uint32_t f_namemax;
	uint32_t f_owner;
	// Sent to programs as zeros, because statvfs_export32 clears the whole record first.
	uint32_t f_spare[4];
	char	 f_fstypename[32];
	// The mount point as the caller sees it: dostatvfs has already cut off the caller's own root
	// directory.
	char	 f_mntonname[1024];
	char	 f_mntfromname[1024];
};
#pragma pack(pop)
// The fields add up to 2228, which is not a multiple of 8. With ordinary 8-byte alignment of the
// 64-bit counters the size would round up to 2232, and an array of records would have a different
// stride, so the 4-byte packing must stay.
static_assert(sizeof(struct statvfs32) == 2228);
// These offsets are what programs rely on. A field that is added, moved or resized stops the build
// here instead of shifting the fields behind it.
static_assert(offsetof(struct statvfs32, f_blocks) == 16);
static_assert(offsetof(struct statvfs32, f_files) == 48);
static_assert(offsetof(struct statvfs32, f_syncreads) == 80);
static_assert(offsetof(struct statvfs32, f_fsidx) == 112);
static_assert(offsetof(struct statvfs32, f_fsid) == 120);
static_assert(offsetof(struct statvfs32, f_namemax) == 124);
static_assert(offsetof(struct statvfs32, f_owner) == 128);
static_assert(offsetof(struct statvfs32, f_fstypename) == 148);
static_assert(offsetof(struct statvfs32, f_mntonname) == 180);
static_assert(offsetof(struct statvfs32, f_mntfromname) == 1204);

// A file handle: the file system's id, then its own file identifier.
struct fid {
	// Counts this header too, so a length of 20 means 4 bytes of header and 16 of data. The
	// handle's total size, and so the size given to kmem_free, is worked out from it.
	uint16_t fid_len;	// of the whole identifier, in bytes
	uint16_t fid_reserved;
	// Has no size of its own: sizeof leaves it out, so sizes are built from the offset of fh_fid
	// plus fid_len.
	char	 fid_data[];
};
struct fhandle {
	// Selects the mount: vfs_fhtovp looks it up first, and the rest of the handle means something
	// only to that mount's file system.
	fsid_t	 fh_fsid;
	struct fid fh_fid;
};
// The size calculations add this 8 to the identifier's length.
static_assert(offsetof(struct fhandle, fh_fid) == 8);
// Shorter identifiers are padded up to this: 28 less the 8 bytes of fsid leaves at least 20 for
// the fid.
constexpr size_t FHANDLE_SIZE_MIN = 28;
// Bounds the kernel memory that a caller's stated handle size can make vfs_copyinfh_alloc
// allocate.
constexpr size_t FHANDLE_SIZE_MAX = 1024;

// On failure it has already closed the vnode and given back the slot, so the caller must not call
// fd_abort or vput afterwards. On success the vnode is still locked and the descriptor still has
// to be published.
int	open_setfp(struct lwp *l, struct file *fp, struct vnode *vp, int indx, int flags);
int	do_open(struct lwp *l, struct pathbuf *pb, int open_flags, int open_mode, int *fd);
int	fd_open(const char *path, int open_flags, int open_mode, int *fd);
int	do_sys_mknod(struct lwp *l, const char *pathname, mode_t mode, dev_t dev, register_t *retval, enum uio_seg seg);
int	sys___mknod50(struct lwp *l, const struct sys___mknod50_args *uap, register_t *retval);
int	sys_mkfifo(struct lwp *l, const struct sys_mkfifo_args *uap, register_t *retval);
int	do_sys_mkdir(const char *path, mode_t mode, enum uio_seg seg);
int	sys_mkdir(struct lwp *l, const struct sys_mkdir_args *uap, register_t *retval);
int	do_sys_symlink(const char *patharg, const char *link, enum uio_seg seg);
int	sys_symlink(struct lwp *l, const struct sys_symlink_args *uap, register_t *retval);
int	do_sys_link(struct lwp *l, const char *path, const char *link, int follow, register_t *retval);
int	sys_link(struct lwp *l, const struct sys_link_args *uap, register_t *retval);
int	sys_linkat(struct lwp *l, const struct sys_linkat_args *uap, register_t *retval);
int	do_sys_unlink(const char *arg, enum uio_seg seg);
int	sys_unlink(struct lwp *l, const struct sys_unlink_args *uap, register_t *retval);
int	sys_undelete(struct lwp *l, const struct sys_undelete_args *uap, register_t *retval);
int	sys_rmdir(struct lwp *l, const struct sys_rmdir_args *uap, register_t *retval);
int	do_sys_rename(const char *from, const char *to, enum uio_seg seg, int retain);
int	sys_rename(struct lwp *l, const struct sys_rename_args *uap, register_t *retval);
int	sys___posix_rename(struct lwp *l, const struct sys___posix_rename_args *uap, register_t *retval);
int	chdir_lookup(const char *path, enum uio_seg seg, struct vnode **vpp, struct lwp *l);
int	sys_chdir(struct lwp *l, const struct sys_chdir_args *uap, register_t *retval);
int	sys_fchdir(struct lwp *l, const struct sys_fchdir_args *uap, register_t *retval);
void	change_root(struct cwdinfo *cwdi, struct vnode *vp, struct lwp *l);
int	sys_chroot(struct lwp *l, const struct sys_chroot_args *uap, register_t *retval);
int	sys_fchroot(struct lwp *l, const struct sys_fchroot_args *uap, register_t *retval);
int	sys_access(struct lwp *l, const struct sys_access_args *uap, register_t *retval);
int	do_sys_stat(const char *userpath, unsigned int nd_flag, struct stat *sb);
int	sys___stat50(struct lwp *l, const struct sys___stat50_args *uap, register_t *retval);
int	sys___lstat50(struct lwp *l, const struct sys___lstat50_args *uap, register_t *retval);
int	sys_pathconf(struct lwp *l, const struct sys_pathconf_args *uap, register_t *retval);
int	sys_readlink(struct lwp *l, const struct sys_readlink_args *uap, register_t *retval);
int	sys___getdents30(struct lwp *l, const struct sys___getdents30_args *uap, register_t *retval);
int	change_flags(struct vnode *vp, u_long flags, struct lwp *l);
int	sys_chflags(struct lwp *l, const struct sys_chflags_args *uap, register_t *retval);
int	sys_lchflags(struct lwp *l, const struct sys_lchflags_args *uap, register_t *retval);
int	sys_fchflags(struct lwp *l, const struct sys_fchflags_args *uap, register_t *retval);
int	change_mode(struct vnode *vp, int mode, struct lwp *l);
int	sys_chmod(struct lwp *l, const struct sys_chmod_args *uap, register_t *retval);
int	sys_lchmod(struct lwp *l, const struct sys_lchmod_args *uap, register_t *retval);
int	sys_fchmod(struct lwp *l, const struct sys_fchmod_args *uap, register_t *retval);
int	change_owner(struct vnode *vp, uid_t uid, gid_t gid, struct lwp *l, int posix_semantics);
int	do_sys_utimens(struct lwp *l, struct vnode *vp, const char *path, int flag, const struct timespec *tptr, enum uio_seg seg);
int	sys_utimensat(struct lwp *l, const struct sys_utimensat_args *uap, register_t *retval);
int	sys_futimens(struct lwp *l, const struct sys_futimens_args *uap, register_t *retval);
int	do_sys_utimes(struct lwp *l, struct vnode *vp, const char *path, int flag, const void *tptr, enum uio_seg seg);
int	sys___utimes50(struct lwp *l, const struct sys___utimes50_args *uap, register_t *retval);
int	sys___lutimes50(struct lwp *l, const struct sys___lutimes50_args *uap, register_t *retval);
int	sys___futimes50(struct lwp *l, const struct sys___futimes50_args *uap, register_t *retval);
int	sys_truncate(struct lwp *l, const struct sys_truncate_args *uap, register_t *retval);
int	sys_ftruncate(struct lwp *l, const struct sys_ftruncate_args *uap, register_t *retval);
int	sys_fsync(struct lwp *l, const struct sys_fsync_args *uap, register_t *retval);
int	sys_fdatasync(struct lwp *l, const struct sys_fdatasync_args *uap, register_t *retval);
int	sys_fsync_range(struct lwp *l, const struct sys_fsync_range_args *uap, register_t *retval);
int	sys_umask(struct lwp *l, const struct sys_umask_args *uap, register_t *retval);
int	dorevoke(struct vnode *vp, kauth_cred_t cred);
int	sys_revoke(struct lwp *l, const struct sys_revoke_args *uap, register_t *retval);
int	sys_chown(struct lwp *l, const struct sys_chown_args *uap, register_t *);
int	sys___posix_chown(struct lwp *l, const struct sys___posix_chown_args *uap, register_t *);
int	sys_lchown(struct lwp *l, const struct sys_lchown_args *uap, register_t *);
int	sys___posix_lchown(struct lwp *l, const struct sys___posix_lchown_args *uap, register_t *);
int	sys_fchown(struct lwp *l, const struct sys_fchown_args *uap, register_t *);
int	sys___posix_fchown(struct lwp *l, const struct sys___posix_fchown_args *uap, register_t *);
int	sys_openat(struct lwp *, const struct sys_openat_args *, register_t *);
int	sys_mknodat(struct lwp *, const struct sys_mknodat_args *, register_t *);
int	sys_mkfifoat(struct lwp *, const struct sys_mkfifoat_args *, register_t *);
int	sys_symlinkat(struct lwp *, const struct sys_symlinkat_args *, register_t *);
int	sys_unlinkat(struct lwp *, const struct sys_unlinkat_args *, register_t *);
int	sys_renameat(struct lwp *, const struct sys_renameat_args *, register_t *);
int	sys_mkdirat(struct lwp *, const struct sys_mkdirat_args *, register_t *);
int	sys_faccessat(struct lwp *, const struct sys_faccessat_args *, register_t *);
int	sys_fstatat(struct lwp *, const struct sys_fstatat_args *, register_t *);
int	sys_readlinkat(struct lwp *, const struct sys_readlinkat_args *, register_t *);
int	sys_fchmodat(struct lwp *, const struct sys_fchmodat_args *, register_t *);
int	sys_fchownat(struct lwp *, const struct sys_fchownat_args *, register_t *);
// A null vfsops means the type is found from the name, or from the existing mount for an update or
// a read-back. With UIO_USERSPACE the data is copied in and, for a read-back, out again; otherwise
// the caller's buffer is used directly.
int	do_sys_mount(struct lwp *l, struct vfsops *vfsops, const char *type, const char *path, int flags, void *data, enum uio_seg data_seg, size_t data_len, register_t *retval);
int	sys___mount50(struct lwp *l, const struct sys___mount50_args *uap, register_t *retval);
int	sys_unmount(struct lwp *l, const struct sys_unmount_args *uap, register_t *retval);
void	do_sys_sync(struct lwp *l);
// The call has no arguments, hence the untyped pointer, which is not read.
int	sys_sync(struct lwp *l, const void *uap, register_t *retval);
// A nonzero root shows a mount lying outside the caller's root as "/"; with zero it fails with
// EPERM, which lets a listing skip it.
int	dostatvfs(struct mount *mp, struct statvfs *sp, struct lwp *l, int flags, int root);
void	statvfs_export32(const struct statvfs *sp, struct statvfs32 *up);
// This and the descriptor variant fill a kernel statvfs; copying it out in the packed form is left
// to the caller.
int	do_sys_pstatvfs(struct lwp *l, const char *path, int flags, struct statvfs *sb);
int	do_sys_fstatvfs(struct lwp *l, int fd, int flags, struct statvfs *sb);
int	sys_statvfs1(struct lwp *l, const struct sys_statvfs1_args *uap, register_t *retval);
int	sys___quotactl(struct lwp *l, const struct sys___quotactl_args *uap, register_t *retval);
int	sys_fstatvfs1(struct lwp *l, const struct sys_fstatvfs1_args *uap, register_t *retval);
// copyfn receives a kernel statvfs, the destination and entry_sz. The destination moves on by
// entry_sz each time, so copyfn must write no more than that.
int	do_sys_getvfsstat(struct lwp *l, void *sfsp, size_t bufsize, int flags,
	    int (*copyfn)(const void *, void *, size_t), size_t entry_sz, register_t *retval);
int	sys_getvfsstat(struct lwp *l, const struct sys_getvfsstat_args *uap, register_t *retval);
// fh_size_p is the buffer's size on entry and the needed size on return. A size below 28 only asks
// for the length, and the buffer is not touched.
int	vfs_composefh(struct vnode *vp, struct fhandle *fhp, size_t *fh_size_p);
// The handle returned belongs to the caller, who gives it back with vfs_composefh_free.
int	vfs_composefh_alloc(struct vnode *vp, struct fhandle **fhpp);
// Takes null. The size to free is read from the handle, so fid_len must not be altered during its
// life.
void	vfs__fhfree(struct fhandle *fhp);
void	vfs_composefh_free(struct fhandle *fhp);
// The vnode comes back referenced and locked, and the callers here release it with vput.
int	vfs_fhtovp(struct fhandle *fhp, struct vnode **vpp);
// fhsize must lie between 28 and 1024 and agree with the length inside the handle, apart from one
// padded size that is trimmed.
int	vfs_copyinfh_alloc(const void *ufhp, size_t fhsize, struct fhandle **fhpp);
void	vfs_copyinfh_free(struct fhandle *fhp);
int	sys___getfh30(struct lwp *l, const struct sys___getfh30_args *uap, register_t *retval);
// Opens an existing file only: O_CREAT is refused, and so is a mode that neither reads nor writes.
int	dofhopen(struct lwp *l, const void *ufhp, size_t fhsize, int oflags, register_t *retval);
int	sys___fhopen40(struct lwp *l, const struct sys___fhopen40_args *uap, register_t *retval);
int	do_fhstat(struct lwp *l, const void *ufhp, size_t fhsize, struct stat *sb);
int	sys___fhstat50(struct lwp *l, const struct sys___fhstat50_args *uap, register_t *retval);
int	do_fhstatvfs(struct lwp *l, const void *ufhp, size_t fhsize, struct statvfs *sb, int flags);
int	sys___fhstatvfs140(struct lwp *l, const struct sys___fhstatvfs140_args *uap, register_t *retval);
int	sys___getcwd(struct lwp *l, const struct sys___getcwd_args *uap, register_t *retval);

#endif
