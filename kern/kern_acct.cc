// Process accounting: one 56-byte record per exiting process appended to
// the accounting file, and a watcher thread that suspends accounting while
// the file's file system runs short of space.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "sys/kauth.h"
#include "sys/kthread.h"
#include "sys/resource.h"
#include "sys/rwlock.h"
#include "sys/fcntl.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/vnode.h"
#include "sys/sched.h"
#include "sys/syslog.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "sys/tty.h"
#include "sys/uio.h"
#include "sys/acct.h"
#include "sys/syscallargs.h"
#include "sys/kmem.h"
#include "sys/initstep.h"
#include "sys/syscallvar.h"

// sys_acct installs an opened file and its credential as the accounting state and starts acctwatch
// unless a watcher is still running. Exiting processes pass through acct_process, which builds and
// appends a record with acct_lock held as reader, so the file cannot be closed under a write.
// State changes take the lock as writer: sys_acct swaps files, and acctwatch periodically lets
// acct_chkfree suspend or resume. acct_stop and acct_chkfree take no lock themselves and rely on
// the caller's.
int acctsuspend = 2;
// Both marks are percentages of the file system's total blocks; the gap between them keeps
// accounting from flapping around a single limit.
int acctresume = 4;
int acctchkfreq = 15;

namespace {

enum : int { ACCT_STOP = 0, ACCT_ACTIVE = 1, ACCT_SUSPENDED = 2 };

int acct_state;
struct vnode *acct_vp;
kauth_cred_t acct_cred;
struct lwp *acct_dkwatcher;
krwlock_t acct_lock;

bool
acct_revoked(const struct vnode *vp)
{
	return vp->v_op == dead_vnodeop_p;
}

// Packs v as a base-8 floating number, exponent in the top 3 bits and mantissa in the low 13.
// Values up to 8191 are stored unchanged; 10004 shifts to 1250, the dropped 4 rounds it up to
// 1251, and the result is 8192 + 1251 = 9443.
uint16_t
encode_comp(uint64_t v)
{
	int exp = 0;
	bool rnd = false;
	while (v > 8191) {
		rnd = (v & 4) != 0;
		v >>= 3;
		exp++;
	}
	// Rounding can overflow the mantissa into the exponent: 65532 gives 8191, rounds to 8192, and
	// so is shifted again to 1024 with exponent 2, meaning 65536.
	if (rnd && ++v > 8191) {
		v >>= 3;
		exp++;
	}
	return (uint16_t)(exp * 8192 + v);
}

void
acctwatch(void *)
{
	log(LOG_NOTICE, "Accounting started\n");
	rw_enter(&acct_lock, RW_WRITER);
	while (acct_state != ACCT_STOP) {
		if (acct_revoked(acct_vp)) {
			log(LOG_NOTICE, "Accounting terminated\n");
			acct_stop();
			continue;
		}
		const int error = acct_chkfree();
		if (error != 0)
			printf("acctwatch: failed to statvfs, error = %d\n", error);
		// Exiting processes and sys_acct need the lock during the sleep. The state may have
		// changed by the time it is retaken, so the loop test runs before acct_vp is used.
		rw_exit(&acct_lock);
		const int serror = kpause("actwat", false, acctchkfreq * hz, nullptr);
		if (serror != 0 && serror != EWOULDBLOCK)
			printf("acctwatch: sleep error %d\n", serror);
		rw_enter(&acct_lock, RW_WRITER);
	}
	// Cleared under the lock, so sys_acct finds either a watcher that will still test the state
	// again or none.
	acct_dkwatcher = nullptr;
	rw_exit(&acct_lock);
	kthread_exit(0);
}

} // namespace

// Counts in units of 1/64 second, 15625 microseconds each: 1 s and 500000 us give 64 + 32 = 96.
uint16_t
encode_comp_t(uint64_t seconds, uint32_t microseconds)
{
	return encode_comp(seconds * 64 + microseconds / 15625);
}

void
acct_init(void)
{
	acct_state = ACCT_STOP;
	acct_vp = nullptr;
	acct_cred = nullptr;
	rw_init(&acct_lock);
}
INIT_STEP(acct_init);

void
acct_stop(void)
{
	if (acct_vp != nullptr && !acct_revoked(acct_vp)) {
		const int error = vn_close(acct_vp, FWRITE, acct_cred);
		if (error != 0)
			printf("acct_stop: failed to close, errno = %d\n", error);
		acct_vp = nullptr;
	}
	if (acct_cred != nullptr) {
		kauth_cred_free(acct_cred);
		acct_cred = nullptr;
	}
	acct_state = ACCT_STOP;
}

// Needs acct_vp set. With the default marks and 1000 blocks, accounting suspends at 20 available
// blocks or fewer and resumes at 41 or more; 30 changes nothing. An error leaves the state alone.
int
acct_chkfree(void)
{
	struct statvfs *sb = (struct statvfs *)kmem_alloc(sizeof(*sb), KM_SLEEP);
	struct mount *mp = acct_vp->v_mount;
	int error = mp != nullptr ? VFS_STATVFS(mp, sb) : ENOENT;
	if (error == 0) {
		// Clamped because the unsigned difference would wrap to a huge value.
		const uint64_t bavail =
		    sb->f_bfree > sb->f_bresvd ? sb->f_bfree - sb->f_bresvd : 0;
		if (acct_state == ACCT_ACTIVE &&
		    bavail <= (uint64_t)acctsuspend * sb->f_blocks / 100) {
			acct_state = ACCT_SUSPENDED;
			log(LOG_NOTICE, "Accounting suspended\n");
		} else if (acct_state == ACCT_SUSPENDED &&
		    bavail > (uint64_t)acctresume * sb->f_blocks / 100) {
			acct_state = ACCT_ACTIVE;
			log(LOG_NOTICE, "Accounting resumed\n");
		}
	}
	kmem_free(sb, sizeof(*sb));
	return error;
}

int
sys_acct(struct lwp *l, const struct sys_acct_args *uap, register_t *)
{
	int error = kauth_authorize_system(l->l_cred, KAUTH_SYSTEM_ACCOUNTING, 0, nullptr,
	    nullptr, nullptr);
	if (error != 0)
		return error;
	struct vnode *vp = nullptr;
	// A null path just turns accounting off. A new file is opened and checked before the old one
	// is stopped, so a failure here leaves running accounting untouched.
	if (uap->path != 0) {
		struct pathbuf *pb;
		error = pathbuf_copyin((const char *)syscallarg_uptr(uap->path), &pb);
		if (error != 0)
			return error;
		struct nameidata nd;
		NDINIT(&nd, LOOKUP, FOLLOW | TRYEMULROOT, pb);
		error = vn_open(&nd, FWRITE | O_APPEND, 0);
		pathbuf_destroy(pb);
		if (error != 0)
			return error;
		vp = nd.ni_vp;
		if (vp->v_type != VREG) {
			VOP_UNLOCK(vp);
			(void)vn_close(vp, FWRITE, l->l_cred);
			return EACCES;
		}
		struct vattr va;
		if ((error = VOP_GETATTR(vp, &va, l->l_cred)) == 0 &&
		    va.va_size % sizeof(struct acct) != 0) {
			printf("Size of accounting file not a multiple of %lu - incomplete record "
			    "truncated\n", (unsigned long)sizeof(struct acct));
			// A partial record would misalign those appended after it: a size of 150 is cut to
			// 112, two whole records.
			const uint64_t size = va.va_size - va.va_size % sizeof(struct acct);
			vattr_null(&va);
			va.va_size = size;
			error = VOP_SETATTR(vp, &va, l->l_cred);
		}
		if (error != 0) {
			VOP_UNLOCK(vp);
			(void)vn_close(vp, FWRITE, l->l_cred);
			return error;
		}
		VOP_UNLOCK(vp);
	}

	rw_enter(&acct_lock, RW_WRITER);
	if (acct_state != ACCT_STOP)
		acct_stop();
	if (vp != nullptr) {
		acct_state = ACCT_ACTIVE;
		acct_vp = vp;
		acct_cred = l->l_cred;
		// Later writes and the final close use this credential, so it needs its own reference.
		kauth_cred_hold(acct_cred);
		error = acct_chkfree();
		if (error != 0) {
			acct_stop();
		} else if (acct_dkwatcher == nullptr) {
			error = kthread_create(PRI_NONE, KTHREAD_MPSAFE, nullptr, acctwatch, nullptr,
			    &acct_dkwatcher, "acctwatch");
			if (error != 0)
				acct_stop();
		}
	}
	rw_exit(&acct_lock);
	return error;
}

int
acct_process(struct lwp *l)
{
	struct proc * const p = l->l_proc;
	struct acct acct;
	struct timeval ut, st, tmp;
	int error = 0;

	if (acct_state != ACCT_ACTIVE)
		return 0;
	rw_enter(&acct_lock, RW_READER);
	// The first test was made without the lock and may be stale.
	if (acct_state != ACCT_ACTIVE) {
		rw_exit(&acct_lock);
		return 0;
	}
	// The exiting process's own file-size limit cannot stop the record.
	lim_privatise(p);
	// lim_privatise comes first so that raising the limit does not reach processes sharing the
	// same limit structure.
	struct rlimit orlim = p->p_limit->pl_rlimit[RLIMIT_FSIZE];
	p->p_limit->pl_rlimit[RLIMIT_FSIZE].rlim_cur = RLIM_INFINITY;
	p->p_limit->pl_rlimit[RLIMIT_FSIZE].rlim_max = RLIM_INFINITY;

	memset(&acct, 0, sizeof(acct));
	memcpy(acct.ac_comm, p->p_comm, MIN(strlen(p->p_comm), sizeof(acct.ac_comm)));
	mutex_enter(&p->p_lock);
	calcru(p, &ut, &st, nullptr, nullptr);
	mutex_exit(&p->p_lock);
	acct.ac_utime = encode_comp_t((uint64_t)ut.tv_sec, (uint32_t)ut.tv_usec);
	acct.ac_stime = encode_comp_t((uint64_t)st.tv_sec, (uint32_t)st.tv_usec);
	static const struct pstats nostats = {};
	const struct pstats *ps = p->p_stats != nullptr ? p->p_stats : &nostats;
	const struct timeval start = ps->p_start;
	struct timeval now = start;
	microtime(&now);
	tmp.tv_sec = now.tv_sec - start.tv_sec;
	tmp.tv_usec = now.tv_usec - start.tv_usec;
	// Borrow a second: 10.9 to 12.1 gives 2 s and -800000 us, which becomes 1 s and 200000 us.
	if (tmp.tv_usec < 0) {
		tmp.tv_sec--;
		tmp.tv_usec += 1000000;
	}
	if (tmp.tv_sec < 0)
		tmp.tv_sec = tmp.tv_usec = 0;
	acct.ac_etime = encode_comp_t((uint64_t)tmp.tv_sec, (uint32_t)tmp.tv_usec);
	acct.ac_btime = start.tv_sec;
	acct.ac_uid = kauth_cred_getuid(l->l_cred);
	acct.ac_gid = kauth_cred_getgid(l->l_cred);
	const struct rusage * const ru = &ps->p_ru;
	// CPU time in clock ticks; the memory integrals grow per tick, so dividing by it yields an
	// average. Zero ticks must skip the division.
	const uint64_t ticks = ((uint64_t)ut.tv_sec + (uint64_t)st.tv_sec) * (uint64_t)hz +
	    ((uint64_t)ut.tv_usec + (uint64_t)st.tv_usec) /
	    (uint64_t)tick;
	acct.ac_mem = ticks != 0
	    ? (uint16_t)(((uint64_t)ru->ru_ixrss + (uint64_t)ru->ru_idrss +
	          (uint64_t)ru->ru_isrss) / ticks)
	    : 0;
	acct.ac_io = encode_comp_t((uint64_t)ru->ru_inblock + (uint64_t)ru->ru_oublock, 0);
	acct.ac_tty = ~(uint64_t)0;
	mutex_enter(proc_lock);
	if ((p->p_lflag & PL_CONTROLT) != 0 && p->p_pgrp != nullptr &&
	    p->p_pgrp->pg_session != nullptr && p->p_pgrp->pg_session->s_ttyp != nullptr)
		acct.ac_tty = (uint64_t)p->p_pgrp->pg_session->s_ttyp->t_dev;
	mutex_exit(proc_lock);
	acct.ac_flag = (uint8_t)p->p_acflag;

	// IO_APPEND places the record at the end of the file whatever the offset, and acct_cred, not
	// the exiting process's credential, authorises the write.
	error = vn_rdwr(UIO_WRITE, acct_vp, &acct, sizeof(acct), 0, UIO_SYSSPACE,
	    IO_APPEND | IO_UNIT, acct_cred, nullptr, l);
	if (error != 0)
		log(LOG_ERR, "Accounting: write failed %d\n", error);
	p->p_limit->pl_rlimit[RLIMIT_FSIZE] = orlim;
	rw_exit(&acct_lock);
	return error;
}

// Its system calls' records.
SYSCALL_RECORD(SYS_acct, sys_acct, const struct sys_acct_args *);
