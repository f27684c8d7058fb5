// Processor sets and the scheduling system calls. On one CPU the only CPU
// never leaves the default set, so binding and assignment change recorded
// values but never move an LWP.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/mutex.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/cpu.h"
#include "sys/pset.h"
#include "sys/kauth.h"
#include "sys/syscallargs.h"
#include "sys/savar.h"
#include "sys/syscallvar.h"

// Scheduler activations, where the image has them.
#pragma weak sa_preempt

static inline void *
iarg(intptr_t v)
{
	// Packs an integer into the pointer-sized slot that kauth passes to its listeners; the
	// listeners here cast it back through intptr_t, so a negative id survives the round trip.
	return (void *)v;
}

int psets_max;
// Number of non-null slots in psets. It changes under cpu_lock together with the slot itself, so a
// count below psets_max guarantees that a free slot exists.
int psets_count;
// Table of sets, indexed by set id minus one: id 1 lives in slot 0. A null slot is a free id. Both
// the pointer and its length psets_max can be replaced by psets_setmax, so they are read together
// under cpu_lock.
pset_info_t **psets;

// Answers the system scope's processor set questions. It approves one case, an assign or bind
// request whose set id is PSID_QUERY, because such a call reads the current set and changes
// nothing. All else is deferred, which leaves the decision to other listeners.
int
psets_listener_cb(struct kauth_cred *, int action, void *, void *arg0, void *arg1, void *,
    void *)
{
	if (action != KAUTH_SYSTEM_PSET)
		return KAUTH_RESULT_DEFER;
	const intptr_t req = (intptr_t)arg0;
	if ((req == KAUTH_REQ_SYSTEM_PSET_ASSIGN || req == KAUTH_REQ_SYSTEM_PSET_BIND) &&
	    (psetid_t)(intptr_t)arg1 == PSID_QUERY)
		return KAUTH_RESULT_ALLOW;
	return KAUTH_RESULT_DEFER;
}

// The process scope's scheduling questions: a user may see and lower the
// settings of its own processes.
int
sched_listener_cb(kauth_cred_t cred, int action, void *, void *arg0, void *arg1, void *arg2,
    void *arg3)
{
	// The meaning of the arguments follows the kauth_authorize_process calls below: arg0 is the
	// process, arg1 the LWP, arg2 the class and arg3 the kernel priority.
	struct proc *p = (struct proc *)arg0;

	switch (action) {
	case KAUTH_PROCESS_SCHEDULER_GETPARAM:
		return p != nullptr && kauth_cred_uidmatch(cred, p->p_cred) ? KAUTH_RESULT_ALLOW :
		    KAUTH_RESULT_DEFER;
	case KAUTH_PROCESS_SCHEDULER_SETPARAM: {
		struct lwp *t = (struct lwp *)arg1;
		const int policy = (int)(intptr_t)arg2;
		const pri_t pri = (pri_t)(intptr_t)arg3;
		if (p == nullptr || t == nullptr || !kauth_cred_uidmatch(cred, p->p_cred))
			return KAUTH_RESULT_DEFER;
		// Two conditions must hold together: the class stays as it is or the new one is not
		// real-time, and the priority does not rise. The priority compared is the kernel value
		// computed by do_sched_setparam, not the number the user passed in.
		if ((policy == t->l_class || (policy != SCHED_FIFO && policy != SCHED_RR)) &&
		    pri <= t->l_priority)
			return KAUTH_RESULT_ALLOW;
		return KAUTH_RESULT_DEFER;
	}
	// Reading an affinity is open to any caller, whoever owns the process.
	case KAUTH_PROCESS_SCHEDULER_GETAFFINITY:
		return KAUTH_RESULT_ALLOW;
	default:
		return KAUTH_RESULT_DEFER;
	}
}

void
sched_init(void)
{
	(void)kauth_listen_scope(KAUTH_SCOPE_PROCESS, sched_listener_cb, nullptr);
}
INIT_STEP(sched_init);

void
psets_init(void)
{
	// At least 32 slots, more when the machine may have more CPUs: maxcpus 8 gives 32, maxcpus 64
	// gives 64.
	psets_max = maxcpus > 32 ? (int)maxcpus : 32;
	psets = (pset_info_t **)kmem_zalloc((size_t)psets_max * sizeof(*psets), KM_SLEEP);
	psets_count = 0;
	(void)kauth_listen_scope(KAUTH_SCOPE_SYSTEM, psets_listener_cb, nullptr);
}
INIT_STEP(psets_init);

// Checks a set id; the caller must hold cpu_lock and keep holding it for as long as it relies on
// the answer. With psid_special the symbolic ids pass as well, and the caller then has to resolve
// them before using psid - 1 as an index. Returns EINVAL for an id that names no set and EBUSY for
// a set in the middle of a bind or a destroy.
int
psid_validate(psetid_t psid, bool psid_special)
{
	KASSERT(mutex_owned(&cpu_lock));

	if (psid_special && (psid == PSID_NONE || psid == PSID_SELF || psid == PSID_QUERY))
		return 0;
	// Range is tested before the slot is read, so ids 1 to psets_max are the ones that reach the
	// table.
	if (psid <= 0 || psid > psets_max || psets[psid - 1] == nullptr)
		return EINVAL;
	if ((psets[psid - 1]->ps_flags & PSET_BUSY) != 0)
		return EBUSY;
	return 0;
}

static bool
cpu_online_p(const struct cpu_info *ci)
{
	return (ci->ci_schedstate.spc_flags & SPCF_OFFLINE) == 0;
}

// Caller holds proc_lock. pid 0 is the calling process.
static struct proc *
pset_proc_find(pid_t pid)
{
	KASSERT(mutex_owned(proc_lock));

	return pid == 0 ? curproc : proc_find(pid);
}

// The LWP lid of process pid (0: the caller, or for another process its
// first), returned with the process's p_lock held.
static struct lwp *
lwp_find2(pid_t pid, lwpid_t lid)
{
	// The locks are taken hand over hand: proc_lock keeps the process from vanishing until its own
	// p_lock is held, and only then is proc_lock released.
	mutex_enter(proc_lock);
	struct proc *p = pset_proc_find(pid);
	if (p == nullptr) {
		mutex_exit(proc_lock);
		return nullptr;
	}
	mutex_enter(&p->p_lock);
	mutex_exit(proc_lock);
	// The caller asking about itself gets its own LWP, not the first on the list. p_lock stays
	// held on this return too, so callers can unlock the same way on each success.
	if (lid == 0 && p == curproc)
		return curlwp;
	struct lwp *t;
	LIST_FOREACH(t, &p->p_lwps, l_sibling) {
		// Zombies and LWPs still being set up are passed over, so a process with no other LWPs
		// counts as not found.
		if ((lid == 0 || t->l_lid == lid) && t->l_stat != LSZOMB && t->l_stat != LSIDL)
			return t;
	}
	// On failure the lock is dropped here; a caller that gets null must not unlock anything.
	mutex_exit(&p->p_lock);
	return nullptr;
}

int
sys_pset_create(struct lwp *l, const struct sys_pset_create_args *uap, register_t *retval)
{
	*retval = 0;
	if (kauth_authorize_system(kauth_cred_get(), KAUTH_SYSTEM_PSET, KAUTH_REQ_SYSTEM_PSET_CREATE,
	    nullptr, nullptr, nullptr) != 0)
		return EPERM;
	// An early test without the lock, to avoid a pointless allocation. The test that counts is
	// repeated under cpu_lock below.
	if (psets_count == psets_max)
		return ENOMEM;

	// Allocated before cpu_lock is taken, since KM_SLEEP may sleep. Another creator can fill the
	// table in that time, hence the second test.
	pset_info_t *pi = (pset_info_t *)kmem_zalloc(sizeof(*pi), KM_SLEEP);
	mutex_enter(&cpu_lock);
	if (psets_count == psets_max) {
		mutex_exit(&cpu_lock);
		kmem_free(pi, sizeof(*pi));
		return ENOMEM;
	}
	int i = 0;
	// Needs no bound check: psets_count is below psets_max here, so a null slot lies within the
	// table. The lowest free id is reused first; with ids 1 and 3 in use the new set gets id 2.
	while (psets[i] != nullptr)
		i++;
	psets[i] = pi;
	psets_count++;
	mutex_exit(&cpu_lock);

	const psetid_t psid = i + 1;
	int error = copyout(&psid, syscallarg_uptr(uap->psid), sizeof(psid));
	// The caller never learned the id, so the set is taken down again and does not hold a slot for
	// good.
	if (error != 0)
		(void)kern_pset_destroy(psid);
	return error;
}

// Removes a set in three steps: return its CPUs to the default set and mark it busy, return its
// LWPs, then free the slot. No authorization is done here; sys_pset_destroy does it first, and
// sys_pset_create uses this function to undo its own work.
int
kern_pset_destroy(psetid_t psid)
{
	mutex_enter(&cpu_lock);
	// The caller's own set may be PSID_NONE, in which case the validation below, called without
	// the special ids, refuses it with EINVAL.
	if (psid == PSID_SELF)
		psid = curlwp->l_psid;
	int error = psid_validate(psid, false);
	if (error != 0) {
		mutex_exit(&cpu_lock);
		return error;
	}
	for (u_int i = 0; i < maxcpus; i++) {
		struct cpu_info *ci = cpu_lookup(i);
		if (ci != nullptr && ci->ci_data.cpu_psid == psid)
			ci->ci_data.cpu_psid = PSID_NONE;
	}
	pset_info_t *pi = psets[psid - 1];
	// cpu_lock is about to be dropped for the walk over the processes. The busy mark makes
	// psid_validate answer EBUSY for this id in the meantime, so a second destroy cannot reach the
	// same set and free it twice.
	pi->ps_flags |= PSET_BUSY;
	mutex_exit(&cpu_lock);

	mutex_enter(proc_lock);
	struct proc *p;
	LIST_FOREACH(p, &allproc, p_list) {
		struct lwp *t;
		LIST_FOREACH(t, &p->p_lwps, l_sibling) {
			// l_psid is read and written under the LWP's own lock, as in sys__pset_bind.
			lwp_lock(t);
			if (t->l_psid == psid)
				t->l_psid = PSID_NONE;
			lwp_unlock(t);
		}
	}
	mutex_exit(proc_lock);

	mutex_enter(&cpu_lock);
	// The slot is looked up afresh, because psets_setmax may have swapped the table while cpu_lock
	// was free. Clearing it comes after the LWP walk, so the id cannot be handed to a new set
	// while LWPs still carry it.
	psets[psid - 1] = nullptr;
	psets_count--;
	mutex_exit(&cpu_lock);
	kmem_free(pi, sizeof(*pi));
	return 0;
}

int
sys_pset_destroy(struct lwp *l, const struct sys_pset_destroy_args *uap, register_t *retval)
{
	*retval = 0;
	if (kauth_authorize_system(kauth_cred_get(), KAUTH_SYSTEM_PSET, KAUTH_REQ_SYSTEM_PSET_DESTROY,
	    nullptr, nullptr, nullptr) != 0)
		return EPERM;
	return kern_pset_destroy(uap->psid);
}

// Records a CPU as a member of a set, or with PSID_QUERY only reports its present set. cpu_lock is
// held from validation to the final store, so the set and the count of default CPUs cannot change
// in between.
int
sys_pset_assign(struct lwp *l, const struct sys_pset_assign_args *uap, register_t *retval)
{
	psetid_t psid = uap->psid;

	*retval = 0;
	if (kauth_authorize_system(kauth_cred_get(), KAUTH_SYSTEM_PSET, KAUTH_REQ_SYSTEM_PSET_ASSIGN,
	    iarg(psid), nullptr, nullptr) != 0)
		return EPERM;

	mutex_enter(&cpu_lock);
	struct cpu_info *ci = cpu_lookup(uap->cpuid);
	int error = ci == nullptr ? EINVAL : psid_validate(psid, true);
	if (error != 0) {
		mutex_exit(&cpu_lock);
		return error;
	}
	// Saved before any change: the caller is given the previous set, for a query and for an
	// assignment alike.
	const psetid_t opsid = ci->ci_data.cpu_psid;
	if (psid != PSID_QUERY) {
		if (psid == PSID_SELF)
			psid = l->l_psid;
		if (psid != PSID_NONE) {
			// The default set keeps at least one online CPU.
			u_int ndefault = 0;
			for (u_int i = 0; i < maxcpus; i++) {
				struct cpu_info *t = cpu_lookup(i);
				if (t != nullptr && t->ci_data.cpu_psid == PSID_NONE &&
				    cpu_online_p(t))
					ndefault++;
			}
			// An offline CPU cannot join a set, nor can the last online CPU of the default set.
			// With one CPU, online and in the default set, ndefault is 1 and the result is EBUSY.
			if (!cpu_online_p(ci) ||
			    (ci->ci_data.cpu_psid == PSID_NONE && ndefault <= 1))
				error = EBUSY;
		}
		if (error == 0) {
			// An LWP whose affinity names this CPU keeps it.
			mutex_enter(proc_lock);
			struct proc *p;
			LIST_FOREACH(p, &allproc, p_list) {
				struct lwp *t;
				LIST_FOREACH(t, &p->p_lwps, l_sibling) {
					lwp_lock(t);
					// One LWP with this CPU in its affinity is enough to refuse the move.
					// sys__sched_setaffinity holds cpu_lock while it stores affinities, so none
					// can appear between this scan and the assignment.
					if (t->l_affinity != nullptr &&
					    kcpuset_isset(t->l_affinity, cpu_index(ci)))
						error = EPERM;
					lwp_unlock(t);
				}
			}
			mutex_exit(proc_lock);
		}
		// Moving the LWPs off the CPU needs a second CPU in the
		// default set, which the checks above guarantee exists.
		if (error == 0)
			ci->ci_data.cpu_psid = psid;
	}
	mutex_exit(&cpu_lock);

	// Done after cpu_lock is released, since copying to user memory may fault and sleep.
	if (error == 0 && uap->opsid != 0)
		error = copyout(&opsid, syscallarg_uptr(uap->opsid), sizeof(opsid));
	return error;
}

// Binds one LWP, or each LWP of a process, to a set, and reports the earlier set. With PSID_QUERY
// it only reports.
int
sys__pset_bind(struct lwp *l, const struct sys__pset_bind_args *uap, register_t *retval)
{
	psetid_t psid = uap->psid;

	*retval = 0;
	if (kauth_authorize_system(kauth_cred_get(), KAUTH_SYSTEM_PSET, KAUTH_REQ_SYSTEM_PSET_BIND,
	    iarg(psid), nullptr, nullptr) != 0)
		return EPERM;

	mutex_enter(&cpu_lock);
	int error = psid_validate(psid, true);
	if (error != 0) {
		mutex_exit(&cpu_lock);
		return error;
	}
	if (psid == PSID_SELF)
		psid = l->l_psid;
	// Holds the set in place after cpu_lock is dropped: while the flag is set, kern_pset_destroy
	// gets EBUSY from psid_validate. The exits past this point go through the out label, which
	// clears it; a plain return would leave the set busy for good.
	pset_info_t *busy = nullptr;
	if (psid != PSID_QUERY && psid != PSID_NONE) {
		busy = psets[psid - 1];
		busy->ps_flags |= PSET_BUSY;
	}
	mutex_exit(&cpu_lock);

	pid_t pid;
	lwpid_t lid;
	struct proc * const self = l->l_proc;
	psetid_t opsid = PSID_NONE;
	int nfound = 0;
	switch (uap->idtype) {
	case P_PID:
		// An id of -1 stands for the caller, and lid 0 selects each LWP of the process.
		pid = uap->first_id == -1 ? self->p_pid : uap->first_id;
		lid = 0;
		break;
	case P_LWPID:
		// For an LWP the roles shift: second_id is the process and first_id the LWP within it.
		pid = uap->second_id == -1 ? self->p_pid : uap->second_id;
		lid = uap->first_id == -1 ? l->l_lid : uap->first_id;
		break;
	default:
		error = EINVAL;
		goto out;
	}

	{
		// The enclosing block keeps p and t out of scope at the out label, since C++ forbids a
		// goto that jumps past an initialised variable into its scope.
		mutex_enter(proc_lock);
		// Process id 0 names process 0 here, never the caller.
		struct proc *p = pid == self->p_pid ? self : proc_find(pid);
		if (p == nullptr) {
			mutex_exit(proc_lock);
			error = ESRCH;
			goto out;
		}
		if ((p->p_flag & PK_SYSTEM) != 0) {
			mutex_exit(proc_lock);
			error = EPERM;
			goto out;
		}
		mutex_enter(&p->p_lock);
		mutex_exit(proc_lock);
		struct lwp *t;
		LIST_FOREACH(t, &p->p_lwps, l_sibling) {
			if (lid != 0 && t->l_lid != lid)
				continue;
			lwp_lock(t);
			// Overwritten for each match, so for a whole process the set reported is that of the
			// last LWP visited.
			opsid = t->l_psid;
			// One CPU: the scheduler's choice is where it is.
			if (psid != PSID_QUERY)
				t->l_psid = psid;
			lwp_unlock(t);
			nfound++;
		}
		mutex_exit(&p->p_lock);
	}
	if (nfound == 0)
		error = ESRCH;
	else if (uap->opsid != 0)
		error = copyout(&opsid, syscallarg_uptr(uap->opsid), sizeof(opsid));
out:
	if (busy != nullptr) {
		mutex_enter(&cpu_lock);
		busy->ps_flags &= ~PSET_BUSY;
		mutex_exit(&cpu_lock);
	}
	return error;
}

// Resizes the table of sets. Growing keeps all ids valid; shrinking works only if no set lies
// beyond the new end, because an id is a slot position and cannot be moved.
int
psets_setmax(int newmax)
{
	if (newmax <= 0)
		return EINVAL;
	pset_info_t **nt = (pset_info_t **)kmem_zalloc((size_t)newmax * sizeof(*nt), KM_SLEEP);

	mutex_enter(&cpu_lock);
	// When growing, the loop body does not run. When shrinking from 32 to 8, a set with id 10 sits
	// in slot 9 and yields EBUSY.
	for (int i = newmax; i < psets_max; i++) {
		if (psets[i] != nullptr) {
			mutex_exit(&cpu_lock);
			kmem_free(nt, (size_t)newmax * sizeof(*nt));
			return EBUSY;
		}
	}
	const int ncopy = newmax < psets_max ? newmax : psets_max;
	for (int i = 0; i < ncopy; i++)
		nt[i] = psets[i];
	// The old table is freed after the swap and outside the lock; readers take cpu_lock to use
	// psets, so none can still be looking at it.
	pset_info_t ** const old = psets;
	const int oldmax = psets_max;
	psets = nt;
	psets_max = newmax;
	mutex_exit(&cpu_lock);
	kmem_free(old, (size_t)oldmax * sizeof(*old));
	return 0;
}

// Writes the sets as text, the default set first, and returns the size needed with its terminator,
// even if buf is smaller. With sets 1 and 3 the text is "0:1,1:2,3:2" and the result 12; a len of
// 5 stores "0:1,".
size_t
psets_list(char *buf, size_t len)
{
	char s[1024];
	size_t n = (size_t)snprintf(s, sizeof(s), "0:1");

	mutex_enter(&cpu_lock);
	for (int i = 0; i < psets_max && n < sizeof(s); i++) {
		if (psets[i] != nullptr)
			n += (size_t)snprintf(s + n, sizeof(s) - n, ",%d:2", i + 1);
	}
	mutex_exit(&cpu_lock);
	// snprintf returns the length it wanted, not what it wrote, so n can pass the end of s. The
	// loop stops then, and n is brought back to what s really holds.
	if (n >= sizeof(s))
		n = sizeof(s) - 1;
	if (len > 0) {
		const size_t c = n + 1 < len ? n + 1 : len;
		memcpy(buf, s, c);
		buf[c - 1] = '\0';
	}
	return n + 1;
}

// Scheduling parameters.

int
do_sched_setparam(pid_t pid, lwpid_t lid, int policy, const struct sched_param *params)
{
	const int pri = params->sched_priority;

	if (policy == -1 && pri == -1)
		return 0;
	if (policy < -1 || policy > SCHED_RR || pri < -1 || pri > SCHED_PRI_MAX)
		return EINVAL;

	mutex_enter(proc_lock);
	struct proc *p = pset_proc_find(pid);
	if (p == nullptr) {
		mutex_exit(proc_lock);
		return ESRCH;
	}
	if ((p->p_flag & PK_SYSTEM) != 0) {
		mutex_exit(proc_lock);
		return EPERM;
	}
	mutex_enter(&p->p_lock);
	mutex_exit(proc_lock);

	int error = 0;
	int lcnt = 0;
	struct lwp *t;
	LIST_FOREACH(t, &p->p_lwps, l_sibling) {
		if (lid != 0 && t->l_lid != lid)
			continue;
		lcnt++;
		lwp_lock(t);
		const int c = policy == -1 ? t->l_class : policy;
		// The time-sharing class takes no explicit priority. This is tested per LWP because with
		// policy -1 the class comes from the LWP itself.
		if (c == SCHED_OTHER && pri != -1) {
			lwp_unlock(t);
			error = EINVAL;
			break;
		}
		pri_t kpri;
		// User priorities count from 0 and real-time kernel ones from PRI_USER_RT, so pri 10
		// becomes PRI_USER_RT + 10. Without an explicit priority, an LWP at PRI_USER_RT + 5 that
		// goes back to SCHED_OTHER gets 5, a change between the two real-time classes keeps the
		// value, and an LWP entering real time starts at PRI_USER_RT.
		if (pri != -1)
			kpri = (pri_t)(PRI_USER_RT + pri);
		else if (c == t->l_class)
			kpri = t->l_priority;
		else if (c == SCHED_OTHER)
			kpri = (pri_t)(t->l_priority - PRI_USER_RT);
		else if (t->l_class != SCHED_OTHER)
			kpri = t->l_priority;
		else
			kpri = PRI_USER_RT;
		// Asked with the LWP locked, as sched_listener_cb compares the request with the LWP's
		// current class and priority.
		error = kauth_authorize_process(kauth_cred_get(), KAUTH_PROCESS_SCHEDULER_SETPARAM, p,
		    t, iarg(c), iarg(kpri));
		if (error != 0) {
			lwp_unlock(t);
			break;
		}
		t->l_class = c;
		// The priority is not stored directly: the LWP may be sitting in a queue ordered by
		// priority, and its current sync object knows how to move it.
		if (kpri != t->l_priority)
			(*t->l_syncobj->sobj_changepri)(t, kpri);
		lwp_unlock(t);
	}
	mutex_exit(&p->p_lock);
	// ESRCH if no LWP matched; otherwise the result of the last one handled.
	return lcnt == 0 ? ESRCH : error;
}

int
do_sched_getparam(pid_t pid, lwpid_t lid, int *policy, struct sched_param *params)
{
	// On success p_lock is held, and it keeps the LWP in existence until the values are read; each
	// path below must release it.
	struct lwp *t = lwp_find2(pid, lid);
	if (t == nullptr)
		return ESRCH;
	struct proc * const p = t->l_proc;
	int error = kauth_authorize_process(kauth_cred_get(), KAUTH_PROCESS_SCHEDULER_GETPARAM, p,
	    t, nullptr, nullptr);
	if (error != 0) {
		mutex_exit(&p->p_lock);
		return error;
	}
	lwp_lock(t);
	const int lpolicy = t->l_class;
	int pri = t->l_priority;
	lwp_unlock(t);
	mutex_exit(&p->p_lock);

	// Undoes the offset added by do_sched_setparam, so a real-time LWP at PRI_USER_RT + 10 reports
	// 10.
	if (lpolicy == SCHED_FIFO || lpolicy == SCHED_RR)
		pri -= PRI_USER_RT;
	if (policy != nullptr)
		*policy = lpolicy;
	params->sched_priority = pri;
	return 0;
}

int
sys__sched_setparam(struct lwp *l, const struct sys__sched_setparam_args *uap,
    register_t *retval)
{
	struct sched_param params;

	*retval = 0;
	int error = copyin(syscallarg_uptr(uap->params), &params, sizeof(params));
	if (error != 0)
		return error;
	return do_sched_setparam(uap->pid, uap->lid, uap->policy, &params);
}

int
sys__sched_getparam(struct lwp *l, const struct sys__sched_getparam_args *uap,
    register_t *retval)
{
	struct sched_param params;
	int32_t policy;

	*retval = 0;
	int error = do_sched_getparam(uap->pid, uap->lid, &policy, &params);
	if (error != 0)
		return error;
	error = copyout(&params, syscallarg_uptr(uap->params), sizeof(params));
	if (error == 0 && uap->policy != 0)
		error = copyout(&policy, syscallarg_uptr(uap->policy), sizeof(policy));
	return error;
}

// Affinity.

int
genkcpuset(kcpuset_t **dset, const void *sset, size_t size)
{
	kcpuset_create(dset, true);
	int error = kcpuset_copyin(sset, *dset, size);
	if (error != 0)
		kcpuset_unuse(*dset, nullptr);
	return error;
}

int
sys__sched_setaffinity(struct lwp *l, const struct sys__sched_setaffinity_args *uap,
    register_t *retval)
{
	// cpulst gathers the sets whose last reference goes while locks are held. They are destroyed
	// at the end, once the locks are released.
	kcpuset_t *kcset, *cpulst = nullptr;
	struct cpu_info *ci = nullptr;
	struct proc *p;
	int lcnt = 0;

	*retval = 0;
	int error = genkcpuset(&kcset, syscallarg_uptr(uap->cpuset), uap->size);
	if (error != 0)
		return error;

	mutex_enter(&cpu_lock);
	if (kcpuset_iszero(kcset)) {
		// No CPU named: the restriction goes.
		kcpuset_unuse(kcset, &cpulst);
		kcset = nullptr;
	} else {
		// Each existing CPU named must be in the default set, and at least one of them must be
		// online, or the LWPs would have nowhere to run. Bits for CPUs that do not exist are
		// ignored.
		for (u_int i = 0; i < maxcpus; i++) {
			struct cpu_info *ici = cpu_lookup(i);
			if (ici == nullptr || !kcpuset_isset(kcset, i))
				continue;
			if (ici->ci_data.cpu_psid != PSID_NONE) {
				error = EPERM;
				goto out;
			}
			if (ci == nullptr && cpu_online_p(ici))
				ci = ici;
		}
		if (ci == nullptr) {
			error = EPERM;
			goto out;
		}
	}

	// Taken with cpu_lock still held, the same order as in sys_pset_assign. Reversing it in either
	// place could deadlock the two.
	mutex_enter(proc_lock);
	p = pset_proc_find(uap->pid);
	if (p == nullptr) {
		mutex_exit(proc_lock);
		error = ESRCH;
		goto out;
	}
	if ((p->p_flag & PK_SYSTEM) != 0) {
		mutex_exit(proc_lock);
		error = EPERM;
		goto out;
	}
	mutex_enter(&p->p_lock);
	mutex_exit(proc_lock);
	error = kauth_authorize_process(kauth_cred_get(), KAUTH_PROCESS_SCHEDULER_SETAFFINITY, p,
	    nullptr, nullptr, nullptr);
	if (error == 0 && (p->p_stat == SDYING || (p->p_flag & PK_SA) != 0))
		error = EINVAL;
	if (error == 0) {
		struct lwp *t;
		LIST_FOREACH(t, &p->p_lwps, l_sibling) {
			if ((uap->lid != 0 && t->l_lid != uap->lid) || t->l_stat == LSZOMB)
				continue;
			lwp_lock(t);
			if (t->l_affinity != nullptr)
				kcpuset_unuse(t->l_affinity, &cpulst);
			if (kcset != nullptr) {
				// The LWPs share one set, with a reference for each that stores it. The reference
				// from genkcpuset is dropped separately after the out label.
				kcpuset_use(kcset);
				t->l_affinity = kcset;
				// One CPU in the default set here: the target
				// is where it runs.
			} else {
				t->l_affinity = nullptr;
			}
			lwp_unlock(t);
			lcnt++;
		}
		if (lcnt == 0)
			error = ESRCH;
	}
	mutex_exit(&p->p_lock);
out:
	mutex_exit(&cpu_lock);
	// Null here means the empty set was already released above.
	if (kcset != nullptr)
		kcpuset_unuse(kcset, &cpulst);
	if (cpulst != nullptr)
		kcpuset_destroy(cpulst);
	return error;
}

int
sys__sched_getaffinity(struct lwp *l, const struct sys__sched_getaffinity_args *uap,
    register_t *retval)
{
	kcpuset_t *kcset;
	void * const uset = syscallarg_uptr(uap->cpuset);

	*retval = 0;
	// The copy in serves to size and check the user's buffer; its contents are overwritten below.
	int error = genkcpuset(&kcset, uset, uap->size);
	if (error != 0)
		return error;
	struct lwp *t = lwp_find2(uap->pid, uap->lid);
	if (t == nullptr) {
		kcpuset_unuse(kcset, nullptr);
		return ESRCH;
	}
	struct proc * const p = t->l_proc;
	if (kauth_authorize_process(kauth_cred_get(), KAUTH_PROCESS_SCHEDULER_GETAFFINITY, p, t,
	    nullptr, nullptr) != 0) {
		mutex_exit(&p->p_lock);
		kcpuset_unuse(kcset, nullptr);
		return EPERM;
	}
	lwp_lock(t);
	// An LWP without a restriction is reported as the empty set, the same form that
	// sys__sched_setaffinity accepts to lift one.
	if (t->l_affinity != nullptr)
		kcpuset_copy(kcset, t->l_affinity);
	else
		kcpuset_zero(kcset);
	lwp_unlock(t);
	mutex_exit(&p->p_lock);

	error = kcpuset_copyout(kcset, uset, uap->size);
	kcpuset_unuse(kcset, nullptr);
	return error;
}

int
sys_sched_yield(struct lwp *l, const void *, register_t *retval)
{
	*retval = 0;
	yield();
	// The symbol is weak, so its address is null in an image without scheduler activations, and it
	// has to be tested before the call.
	if ((l->l_flag & LW_SA) != 0 && sa_preempt != nullptr)
		sa_preempt(l);
	return 0;
}

// Its system calls' records.
SYSCALL_RECORD(SYS__sched_setparam, sys__sched_setparam, const struct sys__sched_setparam_args *);
SYSCALL_RECORD(SYS__sched_getparam, sys__sched_getparam, const struct sys__sched_getparam_args *);
SYSCALL_RECORD(SYS__sched_setaffinity, sys__sched_setaffinity, const struct sys__sched_setaffinity_args *);
SYSCALL_RECORD(SYS__sched_getaffinity, sys__sched_getaffinity, const struct sys__sched_getaffinity_args *);
SYSCALL_RECORD(SYS_sched_yield, sys_sched_yield, const void *);
SYSCALL_RECORD(SYS_pset_create, sys_pset_create, const struct sys_pset_create_args *);
SYSCALL_RECORD(SYS_pset_destroy, sys_pset_destroy, const struct sys_pset_destroy_args *);
SYSCALL_RECORD(SYS_pset_assign, sys_pset_assign, const struct sys_pset_assign_args *);
SYSCALL_RECORD(SYS__pset_bind, sys__pset_bind, const struct sys__pset_bind_args *);
