// Release-4.3 calls that other emulations' tables use: 32-bit offsets and
// lengths, the 64-byte old stat record, the host name through the old
// sysctl interface.
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/namei.h"
#include "sys/stat.h"
#include "sys/sysctl.h"
#include "sys/syscallargs.h"
#include "kern/vfs_syscalls.h"

struct compat_43_sys_lseek_args { int32_t fd; int32_t offset; int32_t whence; };
struct compat_43_sys_truncate_args { uint32_t path; int32_t length; };
struct compat_43_sys_ftruncate_args { int32_t fd; int32_t length; };
struct compat_43_sys_lstat_args { uint32_t path; uint32_t ub; };
struct compat_43_sys_sethostname_args { uint32_t name; uint32_t len; };
int	compat_43_sys_lseek(struct lwp *, const struct compat_43_sys_lseek_args *, register_t *);
int	compat_43_sys_truncate(struct lwp *, const struct compat_43_sys_truncate_args *,
	    register_t *);
int	compat_43_sys_ftruncate(struct lwp *, const struct compat_43_sys_ftruncate_args *,
	    register_t *);
int	compat_43_sys_lstat(struct lwp *, const struct compat_43_sys_lstat_args *, register_t *);
int	compat_43_sys_sethostname(struct lwp *, const struct compat_43_sys_sethostname_args *,
	    register_t *);

namespace {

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
static_assert(offsetof(struct stat43, st_blksize) == 48);

void
stat_to_stat43(const struct stat *sb, struct stat43 *o)
{
	memset(o, 0, sizeof(*o));
	o->st_dev = (uint16_t)sb->st_dev;
	o->st_ino = (uint32_t)sb->st_ino;
	o->st_mode = (uint16_t)sb->st_mode;
	o->st_nlink = (uint16_t)sb->st_nlink;
	o->st_uid = (uint16_t)sb->st_uid;
	o->st_gid = (uint16_t)sb->st_gid;
	o->st_rdev = (uint16_t)sb->st_rdev;
	o->st_size = sb->st_size >= 0 && sb->st_size < ((int64_t)1 << 32) ? (int32_t)sb->st_size : -2;
	o->st_atime = (uint32_t)sb->st_atimespec.tv_sec;
	o->st_mtime = (uint32_t)sb->st_mtimespec.tv_sec;
	o->st_ctime = (uint32_t)sb->st_ctimespec.tv_sec;
	o->st_blksize = sb->st_blksize;
	o->st_blocks = (uint32_t)sb->st_blocks;
	o->st_flags = sb->st_flags;
	o->st_gen = sb->st_gen;
}

} // namespace

int
compat_43_sys_lseek(struct lwp *l, const struct compat_43_sys_lseek_args *uap, register_t *rv)
{
	const int64_t off = uap->offset;
	const struct sys_lseek_args a = {uap->fd, 0, (uint32_t)off, (uint32_t)((uint64_t)off >> 32),
	    uap->whence};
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

int
compat_43_sys_lstat(struct lwp *, const struct compat_43_sys_lstat_args *uap, register_t *)
{
	struct stat sb;
	int error = do_sys_stat((const char *)(vaddr_t)uap->path, NOFOLLOW, &sb);
	if (error != 0)
		return error;
	struct stat43 o;
	stat_to_stat43(&sb, &o);
	return copyout(&o, (void *)(vaddr_t)uap->ub, sizeof(o));
}

int
compat_43_sys_sethostname(struct lwp *l, const struct compat_43_sys_sethostname_args *uap,
                          register_t *)
{
	int name[2] = {CTL_KERN, KERN_HOSTNAME};
	return old_sysctl(name, 2, nullptr, nullptr, (void *)(vaddr_t)uap->name, uap->len, l);
}
