// The system calls that read and change a process's identity. Every change
// builds a new credential and installs it whole through the process's
// credential-change section.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/kauth.h"
#include "sys/syscallargs.h"
#include "lib/libkern/libkern.h"
#include "kern/kern_prot.h"
#include "sys/syslog.h"
#include "sys/syscallvar.h"

// Serves the calls that read a process's ids, groups, session and login name, and those that
// change them. Readers fill retval from the LWP's credential or the process record, taking
// proc_lock where they follow p_pgrp. The uid and gid setters reduce their arguments to a real,
// effective and saved triple plus a permission mask, and do_setresuid or do_setresgid checks the
// triple and swaps the credential. Process group changes go to proc_enterpgrp instead, and the
// login name lives in the session, shared by its processes.
int
sys_getpid(struct lwp *l, const void *, register_t *retval)
{
	retval[0] = l->l_proc->p_pid;
	return 0;
}

int
sys_getpid_with_ppid(struct lwp *l, const void *, register_t *retval)
{
	retval[0] = l->l_proc->p_pid;
	retval[1] = l->l_proc->p_ppid;
	return 0;
}

int
sys_getppid(struct lwp *l, const void *, register_t *retval)
{
	retval[0] = l->l_proc->p_ppid;
	return 0;
}

// The group is reached through p_pgrp, so proc_lock is held to keep that pointer and its target
// steady during the read.
int
sys_getpgrp(struct lwp *l, const void *, register_t *retval)
{
	mutex_enter(proc_lock);
	retval[0] = l->l_proc->p_pgrp->pg_id;
	mutex_exit(proc_lock);
	return 0;
}

// Pid 0 stands for the caller. The result is a bare pointer with no reference taken, so callers
// hold proc_lock across both the lookup and their use of it. On ESRCH *pp is left unset.
static int
proc_or_self(struct lwp *l, pid_t pid, struct proc **pp)
{
	struct proc *p = pid == 0 ? l->l_proc : proc_find(pid);

	if (p == nullptr)
		return ESRCH;
	*pp = p;
	return 0;
}

int
sys_getpgid(struct lwp *l, const struct sys_getpgid_args *uap, register_t *retval)
{
	struct proc *p;

	mutex_enter(proc_lock);
	int error = proc_or_self(l, uap->pid, &p);
	if (error == 0)
		retval[0] = p->p_pgrp->pg_id;
	mutex_exit(proc_lock);
	return error;
}

int
sys_getsid(struct lwp *l, const struct sys_getsid_args *uap, register_t *retval)
{
	struct proc *p;

	mutex_enter(proc_lock);
	int error = proc_or_self(l, uap->pid, &p);
	// A process has no direct session pointer here; the session is found through its group, and
	// both steps need proc_lock.
	if (error == 0)
		retval[0] = p->p_pgrp->pg_session->s_sid;
	mutex_exit(proc_lock);
	return error;
}

int
sys_getuid(struct lwp *l, const void *, register_t *retval)
{
	retval[0] = kauth_cred_getuid(l->l_cred);
	return 0;
}

// Returns two values from one call: the real id in retval[0] and the effective id in retval[1].
int
sys_getuid_with_euid(struct lwp *l, const void *, register_t *retval)
{
	retval[0] = kauth_cred_getuid(l->l_cred);
	retval[1] = kauth_cred_geteuid(l->l_cred);
	return 0;
}

int
sys_geteuid(struct lwp *l, const void *, register_t *retval)
{
	retval[0] = kauth_cred_geteuid(l->l_cred);
	return 0;
}

int
sys_getgid(struct lwp *l, const void *, register_t *retval)
{
	retval[0] = kauth_cred_getgid(l->l_cred);
	return 0;
}

int
sys_getgid_with_egid(struct lwp *l, const void *, register_t *retval)
{
	retval[0] = kauth_cred_getgid(l->l_cred);
	retval[1] = kauth_cred_getegid(l->l_cred);
	return 0;
}

int
sys_getegid(struct lwp *l, const void *, register_t *retval)
{
	retval[0] = kauth_cred_getegid(l->l_cred);
	return 0;
}

int
sys_issetugid(struct lwp *l, const void *, register_t *retval)
{
	retval[0] = (l->l_proc->p_flag & PK_SUGID) != 0 ? 1 : 0;
	return 0;
}

int
sys_getgroups(struct lwp *l, const struct sys_getgroups_args *uap, register_t *retval)
{
	kauth_cred_t cred = l->l_cred;
	const u_int ngrp = kauth_cred_ngroups(cred);

	// The count is stored before the size is looked at, so a call with size 0 learns how large a
	// buffer it needs and copies nothing.
	retval[0] = ngrp;
	if (uap->gidsetsize == 0)
		return 0;
	// The cast keeps the comparison signed: with 3 groups a size of -1 fails here instead of
	// passing as a huge unsigned number. A larger buffer is fine, as just ngrp entries are copied.
	if (uap->gidsetsize < (int)ngrp)
		return EINVAL;
	return kauth_cred_getgroups(cred, (gid_t *)syscallarg_uptr(uap->gidset), ngrp,
	                            UIO_USERSPACE);
}

// The caller's own pid serves as both the process and the new group id, and the final true sets
// this apart from the call in sys_setpgid.
int
sys_setsid(struct lwp *l, const void *, register_t *retval)
{
	struct proc *p = l->l_proc;
	int error = proc_enterpgrp(p, p->p_pid, p->p_pid, true);

	if (error == 0)
		retval[0] = p->p_pid;
	return error;
}

int
sys_setpgid(struct lwp *l, const struct sys_setpgid_args *uap, register_t *)
{
	struct proc *p = l->l_proc;
	pid_t pid = uap->pid, pgid = uap->pgid;

	if (pgid < 0)
		return EINVAL;
	// Pid must be resolved before pgid, because a zero pgid takes the resolved pid. For process
	// 42, arguments (0, 0) become (42, 42), and (50, 0) becomes (50, 50).
	if (pid == 0)
		pid = p->p_pid;
	if (pgid == 0)
		pgid = pid;
	return proc_enterpgrp(p, pid, pgid, false);
}

// Whether an unprivileged change of one id passes the mask's group for it.
static bool
id_change_ok(uint32_t want, uint32_t eff, uint32_t real, uint32_t saved, u_int group)
{
	// The value -1 means leave this id alone, so it passes whatever the mask says.
	if (want == (uint32_t)-1)
		return true;
	return ((group & ID_E_EQ_E) != 0 && want == eff) ||
	       ((group & ID_E_EQ_R) != 0 && want == real) ||
	       ((group & ID_E_EQ_S) != 0 && want == saved);
}

// Lets the setters notice a request that would change nothing, with -1 counting as no change.
static bool
id_unchanged(uint32_t want, uint32_t cur)
{
	return want == (uint32_t)-1 || want == cur;
}

// Checks the three wanted ids against the current ones, then builds and installs a new credential.
// An id of -1 is kept. The flags hold the effective id's group in bits 0 to 3, the real id's in 4
// to 7 and the saved id's in 8 to 11.
int
do_setresuid(struct lwp *l, uid_t r, uid_t e, uid_t sv, u_int flags)
{
	struct proc *p = l->l_proc;
	// Allocated before the section is entered, so no allocation of the credential happens inside
	// it. Every exit hands ncred to proc_crmod_leave, as the first argument when installed and as
	// the second when not needed.
	kauth_cred_t ncred = kauth_cred_alloc();

	proc_crmod_enter();
	// Read from the process inside the section, so the checks and the clone work from the same
	// credential that will be replaced.
	kauth_cred_t cred = p->p_cred;
	const uid_t cr = kauth_cred_getuid(cred), ce = kauth_cred_geteuid(cred),
	            cs = kauth_cred_getsvuid(cred);

	// One failing id is enough to require KAUTH_PROCESS_SETID. With flags 0x222, real 100 and
	// effective 200, a wanted 100 passes for all three, while 200 fails because no group has the
	// effective bit.
	if (!id_change_ok(r, ce, cr, cs, (flags >> 4) & 0xf) ||
	    !id_change_ok(e, ce, cr, cs, flags & 0xf) ||
	    !id_change_ok(sv, ce, cr, cs, (flags >> 8) & 0xf)) {
		int error = kauth_authorize_process(cred, KAUTH_PROCESS_SETID, p, nullptr, nullptr,
		                                    nullptr);
		if (error != 0) {
			proc_crmod_leave(nullptr, ncred, false);
			return error;
		}
	}
	// Tested after the permission check, so a refused request fails even if it would have changed
	// nothing. Here the old credential stays in place.
	if (id_unchanged(r, cr) && id_unchanged(e, ce) && id_unchanged(sv, cs)) {
		proc_crmod_leave(nullptr, ncred, false);
		return 0;
	}

	// The clone supplies the values for ids passed as -1; the setters below overwrite the rest.
	// The live credential is never edited.
	kauth_cred_clone(cred, ncred);
	// The per-user process count follows the real uid, so one process moves from the old user to
	// the new. Skipping -1 also avoids counting against a uid that merely means no change.
	if (r != (uid_t)-1 && r != cr) {
		(void)chgproccnt(cr, -1);
		(void)chgproccnt(r, 1);
		kauth_cred_setuid(ncred, r);
	}
	if (sv != (uid_t)-1)
		kauth_cred_setsvuid(ncred, sv);
	if (e != (uid_t)-1)
		kauth_cred_seteuid(ncred, e);
	// The old credential goes in as the second argument and must not be used after this call.
	proc_crmod_leave(ncred, cred, true);
	return 0;
}

// Follows the same steps as do_setresuid for group ids. There is no count per group, so nothing is
// moved between ids before the install.
int
do_setresgid(struct lwp *l, gid_t r, gid_t e, gid_t sv, u_int flags)
{
	struct proc *p = l->l_proc;
	kauth_cred_t ncred = kauth_cred_alloc();

	proc_crmod_enter();
	kauth_cred_t cred = p->p_cred;
	const gid_t cr = kauth_cred_getgid(cred), ce = kauth_cred_getegid(cred),
	            cs = kauth_cred_getsvgid(cred);

	if (!id_change_ok(r, ce, cr, cs, (flags >> 4) & 0xf) ||
	    !id_change_ok(e, ce, cr, cs, flags & 0xf) ||
	    !id_change_ok(sv, ce, cr, cs, (flags >> 8) & 0xf)) {
		int error = kauth_authorize_process(cred, KAUTH_PROCESS_SETID, p, nullptr, nullptr,
		                                    nullptr);
		if (error != 0) {
			proc_crmod_leave(nullptr, ncred, false);
			return error;
		}
	}
	if (id_unchanged(r, cr) && id_unchanged(e, ce) && id_unchanged(sv, cs)) {
		proc_crmod_leave(nullptr, ncred, false);
		return 0;
	}

	kauth_cred_clone(cred, ncred);
	if (r != (gid_t)-1)
		kauth_cred_setgid(ncred, r);
	if (sv != (gid_t)-1)
		kauth_cred_setsvgid(ncred, sv);
	if (e != (gid_t)-1)
		kauth_cred_setegid(ncred, e);
	proc_crmod_leave(ncred, cred, true);
	return 0;
}

// Sets all three ids at once. The mask is 0x222, so without privilege the new id must equal the
// current real one.
int
sys_setuid(struct lwp *l, const struct sys_setuid_args *uap, register_t *)
{
	return do_setresuid(l, uap->uid, uap->uid, uap->uid, ID_R_EQ_R | ID_E_EQ_R | ID_S_EQ_R);
}

// Changes the effective id alone. The mask 0x006 lets an unprivileged caller switch to its real or
// saved id, which is how it can drop an identity and take it back.
int
sys_seteuid(struct lwp *l, const struct sys_seteuid_args *uap, register_t *)
{
	return do_setresuid(l, (uid_t)-1, uap->euid, (uid_t)-1, ID_E_EQ_R | ID_E_EQ_S);
}

enum : u_int {
	// Effective and saved ids may become any of the three current ids, but the real id may become
	// just the real or effective one, since ID_R_EQ_S is absent. That gives the groups 7, 3 and 7.
	SETRE_FLAGS = ID_R_EQ_R | ID_R_EQ_E | ID_E_EQ_E | ID_E_EQ_R | ID_E_EQ_S | ID_S_EQ_E |
	              ID_S_EQ_R | ID_S_EQ_S,
};
static_assert(SETRE_FLAGS == 0x737);

int
sys_setreuid(struct lwp *l, const struct sys_setreuid_args *uap, register_t *)
{
	kauth_cred_t cred = l->l_cred;
	uid_t ruid = uap->ruid, euid = uap->euid, svuid = (uid_t)-1;

	if (ruid == (uid_t)-1)
		ruid = kauth_cred_getuid(cred);
	// Filling in the current value matters beyond the check: svuid may be copied from euid below,
	// and a leftover -1 would then mean keep the saved id.
	if (euid == (uid_t)-1)
		euid = kauth_cred_geteuid(cred);
	// The saved id follows the effective one unless the real id stays.
	if (ruid != kauth_cred_getuid(cred))
		svuid = euid;
	// Swapping works without privilege: with real 100 and effective 200, a request for (200, 100)
	// also sets the saved id to 100, and each value matches a permitted current id.
	return do_setresuid(l, ruid, euid, svuid, SETRE_FLAGS);
}

int
sys_setgid(struct lwp *l, const struct sys_setgid_args *uap, register_t *)
{
	return do_setresgid(l, uap->gid, uap->gid, uap->gid, ID_R_EQ_R | ID_E_EQ_R | ID_S_EQ_R);
}

int
sys_setegid(struct lwp *l, const struct sys_setegid_args *uap, register_t *)
{
	return do_setresgid(l, (gid_t)-1, uap->egid, (gid_t)-1, ID_E_EQ_R | ID_E_EQ_S);
}

int
sys_setregid(struct lwp *l, const struct sys_setregid_args *uap, register_t *)
{
	kauth_cred_t cred = l->l_cred;
	gid_t rgid = uap->rgid, egid = uap->egid, svgid = (gid_t)-1;

	if (rgid == (gid_t)-1)
		rgid = kauth_cred_getgid(cred);
	if (egid == (gid_t)-1)
		egid = kauth_cred_getegid(cred);
	// As in sys_setreuid, changing the real id drags the saved id to the new effective one, so the
	// old saved id cannot be returned to.
	if (rgid != kauth_cred_getgid(cred))
		svgid = egid;
	return do_setresgid(l, rgid, egid, svgid, SETRE_FLAGS);
}

// The list is copied from user memory into a fresh credential first, so a failed copy leaves the
// process untouched and ncred is freed here. On success ncred is handed over to
// kauth_proc_setgroups.
int
sys_setgroups(struct lwp *l, const struct sys_setgroups_args *uap, register_t *)
{
	kauth_cred_t ncred = kauth_cred_alloc();
	int error = kauth_cred_setgroups(ncred, (const gid_t *)syscallarg_uptr(uap->gidset),
	                                 (size_t)(u_int)uap->gidsetsize, (uid_t)-1, UIO_USERSPACE);
	if (error != 0) {
		kauth_cred_free(ncred);
		return error;
	}
	return kauth_proc_setgroups(l, ncred);
}

int
sys___getlogin(struct lwp *l, const struct sys___getlogin_args *uap, register_t *)
{
	char login[sizeof(l->l_proc->p_pgrp->pg_session->s_login)];
	// A short buffer gets a truncated name without an error, and a long one gets no more than the
	// whole field.
	size_t n = uap->namelen < sizeof(login) ? uap->namelen : sizeof(login);

	mutex_enter(proc_lock);
	// Copied to the stack because copyout can fault and sleep, which must not happen with
	// proc_lock held.
	memcpy(login, l->l_proc->p_pgrp->pg_session->s_login, sizeof(login));
	mutex_exit(proc_lock);
	return copyout(login, syscallarg_uptr(uap->namebuf), n);
}

int
sys___setlogin(struct lwp *l, const struct sys___setlogin_args *uap, register_t *)
{
	struct proc *p = l->l_proc;
	// One byte more than the session field, so a name that exactly fills the field still fits with
	// its NUL. Anything longer makes copyinstr report ENAMETOOLONG, returned as EINVAL.
	char newname[sizeof(p->p_pgrp->pg_session->s_login) + 1];
	size_t done;

	int error = kauth_authorize_process(l->l_cred, KAUTH_PROCESS_SETID, p, nullptr, nullptr,
	                                    nullptr);
	if (error != 0)
		return error;
	error = copyinstr(syscallarg_uptr(uap->namebuf), newname, sizeof(newname), &done);
	if (error != 0)
		return error == ENAMETOOLONG ? EINVAL : error;

	mutex_enter(proc_lock);
	struct session *sp = p->p_pgrp->pg_session;
	// Worth a log line when a process other than the session leader replaces a name already set
	// with a different one. The %.*s bound is needed as s_login may have no NUL.
	if ((sp->s_flags & S_LOGIN_SET) != 0 && p->p_pid != sp->s_sid &&
	    strncmp(newname, sp->s_login, sizeof(sp->s_login)) != 0)
		log(LOG_WARNING, "%s (pid %d) changing logname from %.*s to %s\n", p->p_comm,
		    p->p_pid, (int)sizeof(sp->s_login), sp->s_login, newname);
	sp->s_flags |= S_LOGIN_SET;
	// Padded with NULs, not necessarily terminated.
	const size_t n = strlen(newname);
	// The whole field is cleared first, or the tail of a longer old name would remain and be
	// copied out by sys___getlogin.
	memset(sp->s_login, 0, sizeof(sp->s_login));
	memcpy(sp->s_login, newname, n < sizeof(sp->s_login) ? n : sizeof(sp->s_login));
	mutex_exit(proc_lock);
	return 0;
}

// Its system calls' records.
SYSCALL_RECORD(SYS_getpid, sys_getpid_with_ppid, const void *);
SYSCALL_RECORD(SYS_setuid, sys_setuid, const struct sys_setuid_args *);
// Registered with the variant that also fills retval[1] with the effective id, as getgid is below.
SYSCALL_RECORD(SYS_getuid, sys_getuid_with_euid, const void *);
SYSCALL_RECORD(SYS_geteuid, sys_geteuid, const void *);
SYSCALL_RECORD(SYS_getppid, sys_getppid, const void *);
SYSCALL_RECORD(SYS_getegid, sys_getegid, const void *);
SYSCALL_RECORD(SYS_getgid, sys_getgid_with_egid, const void *);
SYSCALL_RECORD(SYS___getlogin, sys___getlogin, const struct sys___getlogin_args *);
SYSCALL_RECORD(SYS___setlogin, sys___setlogin, const struct sys___setlogin_args *);
SYSCALL_RECORD(SYS_getgroups, sys_getgroups, const struct sys_getgroups_args *);
SYSCALL_RECORD(SYS_setgroups, sys_setgroups, const struct sys_setgroups_args *);
SYSCALL_RECORD(SYS_getpgrp, sys_getpgrp, const void *);
SYSCALL_RECORD(SYS_setpgid, sys_setpgid, const struct sys_setpgid_args *);
SYSCALL_RECORD(SYS_setreuid, sys_setreuid, const struct sys_setreuid_args *);
SYSCALL_RECORD(SYS_setregid, sys_setregid, const struct sys_setregid_args *);
SYSCALL_RECORD(SYS_setsid, sys_setsid, const void *);
SYSCALL_RECORD(SYS_setgid, sys_setgid, const struct sys_setgid_args *);
SYSCALL_RECORD(SYS_setegid, sys_setegid, const struct sys_setegid_args *);
SYSCALL_RECORD(SYS_seteuid, sys_seteuid, const struct sys_seteuid_args *);
SYSCALL_RECORD(SYS_getpgid, sys_getpgid, const struct sys_getpgid_args *);
SYSCALL_RECORD(SYS_getsid, sys_getsid, const struct sys_getsid_args *);
SYSCALL_RECORD(SYS_issetugid, sys_issetugid, const void *);
