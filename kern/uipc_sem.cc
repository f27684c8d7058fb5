// Counting semaphores for programs, named (on a global list) or unnamed,
// each reached through a descriptor of type semaphore whose number is the
// identifier. A module: its system calls come and go with it, and it
// stays while any semaphore exists.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/atomic.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/fcntl.h"
#include "sys/kmem.h"
#include "sys/kauth.h"
#include "sys/module.h"
#include "sys/queue.h"
#include "sys/syscall.h"
#include "sys/syscallargs.h"
#include "sys/syscallvar.h"

// Implements counting semaphores that are found through the descriptor table, so that closing a
// descriptor drops a reference. The creating calls reserve a descriptor, copy its number out,
// attach the ksem and publish it last. Post, wait and getvalue go through ksem_get, which returns
// with the descriptor held and ks_lock taken, and end with ksem_release. Named semaphores also sit
// on ksem_head under ksem_lock, which is taken before ks_lock, and they outlive their last
// descriptor until they are unlinked.
constexpr size_t SEM_MAX_NAMELEN = 14;
constexpr u_int KS_UNLINKED = 0x1;
constexpr uint32_t SEM_VALUE_MAX = 0xffffffffu;

struct ksem {
	LIST_ENTRY(ksem) ks_entry;
	kmutex_t ks_lock;
	kcondvar_t ks_cv;
	// One for each open file pointing here; sleepers are counted in ks_waiters instead.
	u_int ks_ref;
	uint32_t ks_value;
	u_int ks_waiters;
	char *ks_name;
	// Allocated size of ks_name with its terminator, needed again by kmem_free; 0 when unnamed.
	size_t ks_namelen;
	u_int ks_flags;
	mode_t ks_mode;
	uid_t ks_uid;
	gid_t ks_gid;
};

namespace {

kmutex_t ksem_lock;
LIST_HEAD(, ksem) ksem_head;
// Counts the named semaphores on ksem_head and changes under ksem_lock; ksem_max limits this
// number.
u_int nsems;
// Counts unnamed semaphores too. It is atomic because ksem_create and ksem_free run without
// ksem_lock.
volatile u_int nsems_total;
const u_int ksem_max = 128;

int ksem_close_fop(struct file *);

const struct fileops semops = {
	fbadop_read, fbadop_write, fbadop_ioctl, fnullop_fcntl, fnullop_poll, fbadop_stat,
	ksem_close_fop, fnullop_kqfilter, fnullop_restart, nullptr, nullptr,
};

// The semaphore must already be out of reach, off the list and without a descriptor, and its lock
// must be free.
void
ksem_free(struct ksem *ks)
{
	if (ks->ks_name != nullptr)
		kmem_free(ks->ks_name, ks->ks_namelen);
	mutex_destroy(&ks->ks_lock);
	cv_destroy(&ks->ks_cv);
	kmem_free(ks, sizeof(*ks));
	atomic_dec_uint(&nsems_total);
}

// On success the caller has ks_lock and a hold on the descriptor, and gives both back through
// ksem_release. On failure it has neither.
int
ksem_get(int id, struct ksem **ksret)
{
	struct file *fp = fd_getfile((unsigned)id);
	if (fp == nullptr)
		return EBADF;
	if (fp->f_type != DTYPE_SEM) {
		fd_putfile((unsigned)id);
		return EBADF;
	}
	struct ksem *ks = (struct ksem *)fp->f_data;
	mutex_enter(&ks->ks_lock);
	*ksret = ks;
	return 0;
}

void
ksem_release(struct ksem *ks, int id)
{
	mutex_exit(&ks->ks_lock);
	fd_putfile((unsigned)id);
}

int
ksem_perm(struct lwp *l, struct ksem *ks)
{
	// Only write permission counts: 0x80, 0x10 and 0x2 are octal 0200, 0020 and 0002. The tests
	// are alternatives, so an owner without 0200 can still pass by group or other. Mode 0600
	// admits the owner and the superuser.
	kauth_cred_t uc = l->l_cred;
	if ((kauth_cred_geteuid(uc) == ks->ks_uid && (ks->ks_mode & 0x80) != 0) ||
	    (kauth_cred_getegid(uc) == ks->ks_gid && (ks->ks_mode & 0x10) != 0) ||
	    (ks->ks_mode & 0x2) != 0 ||
	    kauth_authorize_generic(uc, KAUTH_GENERIC_ISSUSER, nullptr) == 0)
		return 0;
	return EACCES;
}

// Needs ksem_lock held. A hit comes back with ks_lock taken, which the caller must release.
struct ksem *
ksem_lookup(const char *name)
{
	struct ksem *ks;
	LIST_FOREACH(ks, &ksem_head, ks_entry)
		if (strcmp(ks->ks_name, name) == 0) {
			mutex_enter(&ks->ks_lock);
			return ks;
		}
	return nullptr;
}

int
ksem_create(struct lwp *l, const char *name, struct ksem **ksret, mode_t mode, uint32_t value)
{
	// An early test made without ksem_lock; do_ksem_open repeats it under the lock before it
	// inserts.
	if (nsems >= ksem_max)
		return ENFILE;
	char *kname = nullptr;
	size_t len = 0;
	if (name != nullptr) {
		len = strlen(name);
		if (len > SEM_MAX_NAMELEN)
			return ENAMETOOLONG;
		// A name is a slash and at least one more character, with no second slash: "/a" passes,
		// "/" and "/a/b" give EINVAL.
		if (len < 2 || name[0] != '/' || strchr(name + 1, '/') != nullptr)
			return EINVAL;
		kname = (char *)kmem_alloc(++len, KM_SLEEP);
		memcpy(kname, name, len);
	}
	struct ksem *ks = (struct ksem *)kmem_zalloc(sizeof(*ks), KM_SLEEP);
	mutex_init(&ks->ks_lock, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&ks->ks_cv, "psem");
	ks->ks_name = kname;
	ks->ks_namelen = len;
	ks->ks_mode = mode;
	ks->ks_value = value;
	ks->ks_ref = 1;
	ks->ks_uid = kauth_cred_geteuid(l->l_cred);
	ks->ks_gid = kauth_cred_getegid(l->l_cred);
	atomic_inc_uint(&nsems_total);
	*ksret = ks;
	return 0;
}

int
ksem_close_fop(struct file *fp)
{
	struct ksem *ks = (struct ksem *)fp->f_data;
	fp->f_data = nullptr;
	mutex_enter(&ks->ks_lock);
	// Decide under ks_lock and free after leaving it. A named semaphore that nobody has open keeps
	// its value on the list until unlink frees it.
	bool release = --ks->ks_ref == 0 && (ks->ks_name == nullptr ||
	    (ks->ks_flags & KS_UNLINKED) != 0);
	mutex_exit(&ks->ks_lock);
	if (release)
		ksem_free(ks);
	return 0;
}

int
copyout_id(const void *k, void *u)
{
	return copyout(k, u, sizeof(int32_t));
}

int
ksem_waitcommon(int id, bool try_only)
{
	struct ksem *ks;
	int error = ksem_get(id, &ks);
	if (error != 0)
		return error;
	// The value is tested again after each wake-up: with two sleepers and one post, the first
	// takes the value from 1 to 0 and the second goes back to sleep. cv_wait_sig drops ks_lock
	// during the sleep and returns nonzero on a signal.
	while (ks->ks_value == 0) {
		ks->ks_waiters++;
		if (try_only)
			error = EAGAIN;
		else
			error = cv_wait_sig(&ks->ks_cv, &ks->ks_lock);
		// Every way out uncounts the waiter, or destroy stays EBUSY.
		ks->ks_waiters--;
		if (error != 0)
			goto out;
	}
	ks->ks_value--;
out:
	ksem_release(ks, id);
	return error;
}

} // namespace

int
do_ksem_init(struct lwp *l, unsigned int value, int32_t *idp, int (*docopyout)(const void *,
    void *))
{
	struct file *fp;
	int fd;
	int error = fd_allocfile(&fp, &fd);
	if (error != 0)
		return error;
	fp->f_type = DTYPE_SEM;
	fp->f_flag = FREAD | FWRITE;
	fp->f_ops = &semops;
	int32_t id = fd;
	// The copy can fail, so it comes before fd_affix, while fd_abort can still undo the
	// descriptor.
	error = (*docopyout)(&id, idp);
	if (error != 0) {
		fd_abort(l->l_proc, fp, (unsigned)fd);
		return error;
	}
	struct ksem *ks;
	error = ksem_create(l, nullptr, &ks, 0600, value);
	if (error != 0) {
		fd_abort(l->l_proc, fp, (unsigned)fd);
		return error;
	}
	fp->f_data = ks;
	fd_affix(l->l_proc, fp, (unsigned)fd);
	return 0;
}

int
do_ksem_open(struct lwp *l, const char *semname, int oflag, mode_t mode, unsigned int value,
    int32_t *idp, int (*docopyout)(const void *, void *))
{
	char name[SEM_MAX_NAMELEN + 1];
	int error = copyinstr(semname, name, sizeof(name), nullptr);
	if (error != 0)
		return error;
	struct file *fp;
	int fd;
	if ((error = fd_allocfile(&fp, &fd)) != 0)
		return error;
	fp->f_type = DTYPE_SEM;
	fp->f_flag = FREAD | FWRITE;
	fp->f_ops = &semops;
	int32_t id = fd;
	if ((error = (*docopyout)(&id, idp)) != 0) {
		fd_abort(l->l_proc, fp, (unsigned)fd);
		return error;
	}
	struct ksem *ksnew = nullptr, *ks;
	// Built before ksem_lock is taken, since the allocation may sleep. If the name turns out to
	// exist, this spare is freed below.
	if (oflag & O_CREAT) {
		if ((error = ksem_create(l, name, &ksnew, mode, value)) != 0) {
			fd_abort(l->l_proc, fp, (unsigned)fd);
			return error;
		}
	}
	mutex_enter(&ksem_lock);
	// An existing semaphore is shared unless O_CREAT and O_EXCL came together. ks_ref rises before
	// ks_lock is released, so a close or unlink in another thread cannot free it in between.
	if ((ks = ksem_lookup(name)) != nullptr) {
		if ((oflag & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL))
			error = EEXIST;
		else if ((error = ksem_perm(l, ks)) == 0)
			ks->ks_ref++;
		mutex_exit(&ks->ks_lock);
	} else if ((oflag & O_CREAT) == 0) {
		error = ENOENT;
	} else if (nsems >= ksem_max) {
		error = ENFILE;
	} else {
		ks = ksnew;
		// The list owns it from here, so the cleanup below must not free it.
		ksnew = nullptr;
		LIST_INSERT_HEAD(&ksem_head, ks, ks_entry);
		nsems++;
	}
	mutex_exit(&ksem_lock);
	if (ksnew != nullptr)
		ksem_free(ksnew);
	if (error != 0) {
		fd_abort(l->l_proc, fp, (unsigned)fd);
		return error;
	}
	fp->f_data = ks;
	fd_affix(l->l_proc, fp, (unsigned)fd);
	return 0;
}

int
sys__ksem_init(struct lwp *l, const struct sys__ksem_init_args *uap, register_t *)
{
	return do_ksem_init(l, uap->value, (int32_t *)syscallarg_uptr(uap->idp), copyout_id);
}

int
sys__ksem_open(struct lwp *l, const struct sys__ksem_open_args *uap, register_t *)
{
	return do_ksem_open(l, (const char *)syscallarg_uptr(uap->name), uap->oflag,
	    (mode_t)uap->mode, uap->value, (int32_t *)syscallarg_uptr(uap->idp), copyout_id);
}

int
sys__ksem_unlink(struct lwp *l, const struct sys__ksem_unlink_args *uap, register_t *)
{
	char name[SEM_MAX_NAMELEN + 1];
	int error = copyinstr(syscallarg_uptr(uap->name), name, sizeof(name), nullptr);
	if (error != 0)
		return error;
	mutex_enter(&ksem_lock);
	struct ksem *ks = ksem_lookup(name);
	if (ks == nullptr) {
		mutex_exit(&ksem_lock);
		return ENOENT;
	}
	if ((error = ksem_perm(l, ks)) != 0) {
		mutex_exit(&ks->ks_lock);
		mutex_exit(&ksem_lock);
		return error;
	}
	LIST_REMOVE(ks, ks_entry);
	nsems--;
	mutex_exit(&ksem_lock);
	// Off the list and with ks_ref 0, nobody can reach it and it is freed here. Otherwise the flag
	// leaves that to the last close.
	bool release = ks->ks_ref == 0;
	if (!release)
		ks->ks_flags |= KS_UNLINKED;
	mutex_exit(&ks->ks_lock);
	if (release)
		ksem_free(ks);
	return 0;
}

int
sys__ksem_close(struct lwp *, const struct sys__ksem_close_args *uap, register_t *)
{
	// Only a semaphore's descriptor: anything else stays open.
	struct file *fp = fd_getfile((unsigned)uap->id);
	if (fp == nullptr)
		return EBADF;
	if (fp->f_type != DTYPE_SEM) {
		fd_putfile((unsigned)uap->id);
		return EINVAL;
	}
	// fd_close takes over the reference.
	return fd_close((unsigned)uap->id);
}

int
sys__ksem_post(struct lwp *, const struct sys__ksem_post_args *uap, register_t *)
{
	struct ksem *ks;
	int error = ksem_get(uap->id, &ks);
	if (error != 0)
		return error;
	// At the maximum the post fails and changes nothing, as one more would wrap the value to 0.
	if (ks->ks_value == SEM_VALUE_MAX) {
		error = EOVERFLOW;
	} else {
		ks->ks_value++;
		if (ks->ks_waiters != 0)
			cv_broadcast(&ks->ks_cv);
	}
	ksem_release(ks, uap->id);
	return error;
}

int
sys__ksem_wait(struct lwp *, const struct sys__ksem_wait_args *uap, register_t *)
{
	return ksem_waitcommon(uap->id, false);
}

int
sys__ksem_trywait(struct lwp *, const struct sys__ksem_trywait_args *uap, register_t *)
{
	return ksem_waitcommon(uap->id, true);
}

int
sys__ksem_getvalue(struct lwp *, const struct sys__ksem_getvalue_args *uap, register_t *)
{
	struct ksem *ks;
	int error = ksem_get(uap->id, &ks);
	if (error != 0)
		return error;
	// Take a copy, so that copyout, which can fault and sleep, runs without ks_lock.
	uint32_t v = ks->ks_value;
	ksem_release(ks, uap->id);
	return copyout(&v, syscallarg_uptr(uap->value), sizeof(v));
}

int
sys__ksem_destroy(struct lwp *, const struct sys__ksem_destroy_args *uap, register_t *)
{
	struct ksem *ks;
	int error = ksem_get(uap->id, &ks);
	if (error != 0)
		return error;
	// Named semaphores go away by unlink and close, and one with sleepers must stay.
	if (ks->ks_name != nullptr)
		error = EINVAL;
	else if (ks->ks_waiters != 0)
		error = EBUSY;
	// Dropped before fd_close, because ksem_close_fop takes ks_lock itself.
	mutex_exit(&ks->ks_lock);
	if (error != 0) {
		fd_putfile((unsigned)uap->id);
		return error;
	}
	// fd_close takes over the reference.
	return fd_close((unsigned)uap->id);
}

namespace {

// The cast lets handlers with different argument structures share one table type.
#define KSEM_CALL(n, f) {n, 0, (int (*)(struct lwp *, const void *, register_t *))(void *)f}
const struct syscall_package ksem_syscalls[] = {
	KSEM_CALL(247, sys__ksem_init),
	KSEM_CALL(248, sys__ksem_open),
	KSEM_CALL(249, sys__ksem_unlink),
	KSEM_CALL(250, sys__ksem_close),
	KSEM_CALL(251, sys__ksem_post),
	KSEM_CALL(252, sys__ksem_wait),
	KSEM_CALL(253, sys__ksem_trywait),
	KSEM_CALL(254, sys__ksem_getvalue),
	KSEM_CALL(255, sys__ksem_destroy),
	{0, 0, nullptr},
};

int
ksem_sysinit(void)
{
	mutex_init(&ksem_lock, MUTEX_DEFAULT, IPL_NONE);
	LIST_INIT(&ksem_head);
	nsems = 0;
	nsems_total = 0;
	// The lock and the list must be ready before this, since calls can arrive as soon as it
	// succeeds.
	int error = syscall_establish(nullptr, ksem_syscalls);
	if (error != 0)
		mutex_destroy(&ksem_lock);
	return error;
}

int
ksem_sysfini(bool interface)
{
	if (interface) {
		// The calls are taken away first, so that no new semaphore appears while the total is
		// tested. If one is left, the calls are put back and the unload is refused; a named
		// semaphore that nobody has open counts as well.
		int error = syscall_disestablish(nullptr, ksem_syscalls);
		if (error != 0)
			return error;
		if (nsems_total != 0) {
			(void)syscall_establish(nullptr, ksem_syscalls);
			return EBUSY;
		}
	}
	mutex_destroy(&ksem_lock);
	return 0;
}

} // namespace

int
ksem_modcmd(int cmd, void *)
{
	switch (cmd) {
	case MODULE_CMD_INIT:
		return ksem_sysinit();
	case MODULE_CMD_FINI:
		return ksem_sysfini(true);
	}
	return ENOTTY;
}
MODULE(MODULE_CLASS_MISC, ksem, nullptr);

// Its system calls' records.
SYSCALL_RECORD(SYS__ksem_init, sys__ksem_init, const struct sys__ksem_init_args *);
SYSCALL_RECORD(SYS__ksem_open, sys__ksem_open, const struct sys__ksem_open_args *);
SYSCALL_RECORD(SYS__ksem_unlink, sys__ksem_unlink, const struct sys__ksem_unlink_args *);
SYSCALL_RECORD(SYS__ksem_close, sys__ksem_close, const struct sys__ksem_close_args *);
SYSCALL_RECORD(SYS__ksem_post, sys__ksem_post, const struct sys__ksem_post_args *);
SYSCALL_RECORD(SYS__ksem_wait, sys__ksem_wait, const struct sys__ksem_wait_args *);
SYSCALL_RECORD(SYS__ksem_trywait, sys__ksem_trywait, const struct sys__ksem_trywait_args *);
SYSCALL_RECORD(SYS__ksem_getvalue, sys__ksem_getvalue, const struct sys__ksem_getvalue_args *);
SYSCALL_RECORD(SYS__ksem_destroy, sys__ksem_destroy, const struct sys__ksem_destroy_args *);
