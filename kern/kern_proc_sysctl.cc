// The process-table queries: kern.proc (the raw process record and its
// extension), kern.proc2 (fixed-width records of the size the caller
// names) and kern.proc_args (another process's argument or environment
// strings, or their counts).

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/resource.h"
#include "sys/rwlock.h"
#include "sys/sysctl.h"
#include "sys/signalvar.h"
#include "sys/syscallvar.h"
#include "sys/exec.h"
#include "sys/tty.h"
#include "sys/uio.h"
#include "sys/initstep.h"
#include "sys/kinfo_proc.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_pmap.h"

namespace {

// Answers process queries from user space. sysctl_doeproc walks the live and then the zombie list,
// filters with proc_matches, and copies records out one by one with the mutexes dropped.
// sysctl_kern_proc_args looks up one process and has copy_procargs read strings from its memory.
// Both take proc_lock before p_lock and only try p_reflock, which they then keep while working
// without the mutexes. The sysctl lock is given up for the long part and retaken before returning.
// The constant is the size reported to callers who ask how much room the strings need.
constexpr size_t ARG_MAX_SPACE = 262144;

uint64_t
kaddr(const volatile void *p)
{
	return (uint64_t)(uintptr_t)p;
}

bool
state_is_gone(int stat)
{
	// SIDL is included, so a process still being created is treated like one that has ended.
	return stat == SIDL || stat == SDYING || stat == SZOMB || stat == SDEAD;
}

void
sigset_words(uint32_t *dst, const sigset_t *s)
{
	static_assert(sizeof(sigset_t) == 16);
	uint32_t w[4];
	memcpy(w, s, sizeof(w));
	// Merges instead of storing, so the pending sets of a process and its LWPs can be gathered in
	// one field; dst has to start out zeroed.
	for (int i = 0; i < 4; i++)
		dst[i] |= w[i];
}

struct tty_info {
	// All ones when there is no controlling terminal.
	uint32_t dev;
	// -1 without a terminal, or when the terminal has no foreground group.
	int32_t pgid;
	const struct session *tsess;
};

tty_info
proc_tty(const struct proc *p)
{
	tty_info t = {~0u, -1, nullptr};
	const struct session *sp = p->p_pgrp != nullptr ? p->p_pgrp->pg_session : nullptr;
	// The process flag alone is not enough: the session must still have a terminal whose fields
	// can be read.
	if ((p->p_lflag & PL_CONTROLT) != 0 && sp != nullptr && sp->s_ttyp != nullptr) {
		const struct tty *tp = sp->s_ttyp;
		t.dev = (uint32_t)tp->t_dev;
		t.pgid = tp->t_pgrp != nullptr ? tp->t_pgrp->pg_id : -1;
		t.tsess = tp->t_session;
	}
	return t;
}

// The exported flag bits of the five flag words, and "in memory".
int32_t
proc_flags(const struct proc *p)
{
	// Five words end up in one, so a bit added to one mask must not collide with a bit exported
	// from another word.
	return (p->p_flag & (PK_ADVLOCK | PK_SYSTEM | PK_SUGID | PK_SA | PK_EXEC |
	           PK_NOCLDWAIT | PK_32 | PK_CLDSIGIGN)) |
	    (p->p_sflag & (PS_NOCLDSTOP | PS_WEXIT | PS_STOPFORK | PS_STOPEXEC | PS_STOPEXIT)) |
	    (p->p_slflag & (PSL_TRACEFORK | PSL_TRACED | PSL_FSTRACE | PSL_CHTRACED |
	           PSL_SYSCALL)) |
	    (p->p_lflag & (PL_CONTROLT | PL_PPWAIT | PL_ORPHANPG)) | p->p_stflag | 0x4;
}

void
fill_kproc2(struct proc *p, struct kinfo_proc2 *ki, bool zombie)
{
	// proc_lock covers the group, session and parent links, p_lock the process's own fields. The
	// zombie argument is also true when the caller could not get p_reflock; address space and
	// resource usage are then left at zero.
	KASSERT(mutex_owned(proc_lock));
	KASSERT(mutex_owned(&p->p_lock));
	memset(ki, 0, sizeof(*ki));
	kauth_cred_t cred = p->p_cred;
	const struct session *sp = p->p_pgrp != nullptr ? p->p_pgrp->pg_session : nullptr;

	ki->p_paddr = kaddr(p);
	ki->p_fd = kaddr(p->p_fd);
	ki->p_cwdi = kaddr(p->p_cwdi);
	ki->p_stats = kaddr(p->p_stats);
	ki->p_limit = kaddr(p->p_limit);
	ki->p_vmspace = kaddr(p->p_vmspace);
	ki->p_sigacts = kaddr(p->p_sigacts);
	ki->p_sess = kaddr(sp);
	ki->p_ru = kaddr(p->p_stats);
	ki->p_exitsig = p->p_exitsig;
	ki->p_flag = proc_flags(p);
	ki->p_pid = p->p_pid;
	ki->p_ppid = p->p_pptr != nullptr ? p->p_pptr->p_pid : 0;
	if (sp != nullptr) {
		ki->p_sid = sp->s_sid;
		ki->p__pgid = p->p_pgrp->pg_id;
		ki->p_jobc = (int16_t)p->p_pgrp->pg_jobc;
		if (sp->s_ttyvp != nullptr)
			ki->p_eflag |= 0x1;
		if (sp->s_leader == p)
			ki->p_eflag |= 0x2;
		memcpy(ki->p_login, sp->s_login, MIN(sizeof(ki->p_login), sizeof(sp->s_login)));
	}
	const tty_info t = proc_tty(p);
	ki->p_tdev = t.dev;
	ki->p_tpgid = t.pgid;
	ki->p_tsess = kaddr(t.tsess);
	if (cred != nullptr) {
		ki->p_uid = kauth_cred_geteuid(cred);
		ki->p_ruid = kauth_cred_getuid(cred);
		ki->p_gid = kauth_cred_getegid(cred);
		ki->p_rgid = kauth_cred_getgid(cred);
		ki->p_svuid = kauth_cred_getsvuid(cred);
		ki->p_svgid = kauth_cred_getsvgid(cred);
		const u_int ng = MIN(kauth_cred_ngroups(cred), (u_int)KI_NGROUPS);
		for (u_int i = 0; i < ng; i++)
			ki->p_groups[i] = kauth_cred_group(cred, i);
		ki->p_ngroups = (int16_t)kauth_cred_ngroups(cred);
	}
	ki->p_tracep = kaddr(p->p_tracep);
	ki->p_traceflag = p->p_traceflag;
	sigset_words(ki->p_siglist, &p->p_sigpend.sp_set);
	sigset_words(ki->p_sigignore, &p->p_sigctx.ps_sigignore);
	sigset_words(ki->p_sigcatch, &p->p_sigctx.ps_sigcatch);
	ki->p_stat = (int8_t)p->p_stat;
	ki->p_nice = p->p_nice;
	ki->p_xstat = (uint16_t)p->p_xstat;
	ki->p_acflag = (uint16_t)p->p_acflag;
	memcpy(ki->p_comm, p->p_comm, MIN(sizeof(ki->p_comm), sizeof(p->p_comm)));
	// The source may fill the whole field, so the terminator is forced.
	ki->p_comm[sizeof(ki->p_comm) - 1] = '\0';
	if (p->p_emul != nullptr && p->p_emul->e_name != nullptr)
		strlcpy(ki->p_ename, p->p_emul->e_name, sizeof(ki->p_ename));
	ki->p_nlwps = (uint64_t)p->p_nlwps;
	// The process's own state is kept here, because p_stat is replaced below by the active LWP's
	// state for a live process.
	ki->p_realstat = (uint64_t)p->p_stat;
	ki->p_uticks = p->p_uticks;
	ki->p_sticks = p->p_sticks;
	ki->p_iticks = p->p_iticks;
	// Copied before the active LWP's bits 0x80 and 0x200 are added, so those appear in p_flag
	// only.
	ki->p_realflag = (uint64_t)(uint32_t)ki->p_flag;

	const bool live = !zombie && !state_is_gone(p->p_stat);
	// Nanoseconds: the process's own total plus that of each LWP on its list. A sum of 3250000000
	// is exported as 3 seconds and 250000 microseconds.
	uint64_t rtime = p->p_rtime;
	struct lwp *l;
	LIST_FOREACH(l, &p->p_lwps, l_sibling) {
		ki->p_estcpu += (uint32_t)l->l_estcpu;
		ki->p_cpticks += (int32_t)l->l_cpticks;
		ki->p_pctcpu += (uint32_t)l->l_pctcpu;
		rtime += l->l_rtime;
		sigset_words(ki->p_siglist, &l->l_sigpend.sp_set);
		sigset_words(ki->p_sigmask, &l->l_sigmask);
	}
	ki->p_pctcpu += (uint32_t)p->p_pctcpu;
	ki->p_rtime_sec = (uint32_t)(rtime / 1000000000);
	ki->p_rtime_usec = (uint32_t)(rtime % 1000000000 / 1000);

	if (live) {
		struct lwp *al = proc_active_lwp(p);
		if (al != nullptr) {
			ki->p_addr = kaddr(al->l_addr);
			ki->p_stat = (int8_t)al->l_stat;
			ki->p_slptime = al->l_slptime;
			pri_t pri = al->l_priority;
			// For an LWP marked l_kpriority, a value under 64 is halved and moved up to its kernel
			// base: 40 becomes l_kpribase + 20. p_usrpri keeps the plain value.
			if (pri < 64 && al->l_kpriority)
				pri = (pri_t)(al->l_kpribase + pri / 2);
			ki->p_priority = (uint8_t)MAX(pri, al->l_inheritedprio);
			ki->p_usrpri = (uint8_t)al->l_priority;
			// The terminator is not copied. A short text ends in the zeroed bytes after it, while
			// one that fills the field has no NUL.
			if (al->l_wmesg != nullptr)
				memcpy(ki->p_wmesg, al->l_wmesg, strnlen(al->l_wmesg, sizeof(ki->p_wmesg)));
			ki->p_wchan = kaddr(al->l_wchan);
			ki->p_cpuid = al->l_cpu != nullptr ? al->l_cpu->ci_data.cpu_index : 0;
			if ((al->l_flag & LW_SINTR) != 0)
				ki->p_flag |= 0x80;
			if ((al->l_flag & LW_SYSTEM) != 0)
				ki->p_flag |= 0x200;
		}
		ki->p_nrlwps = (uint64_t)p->p_nrlwps;
		struct vmspace *vm = p->p_vmspace;
		if (vm != nullptr) {
			ki->p_vm_rssize = (int32_t)pmap_resident_count(vm_map_pmap(&vm->vm_map));
			ki->p_vm_tsize = vm->vm_tsize;
			ki->p_vm_dsize = vm->vm_dsize;
			ki->p_vm_ssize = vm->vm_ssize;
			// The map size is in bytes, the exported figure in pages.
			ki->p_vm_vsize = (int64_t)(vm->vm_map.size / PAGE_SIZE);
			ki->p_vm_msize = ki->p_vm_vsize - vm->vm_issize + vm->vm_ssize;
		}
	}
	if (!zombie && p->p_stat != SDYING && p->p_stat != SZOMB && p->p_stat != SDEAD &&
	    p->p_stats != nullptr) {
		ki->p_uvalid = 1;
		ki->p_ustart_sec = (uint32_t)p->p_stats->p_start.tv_sec;
		ki->p_ustart_usec = (uint32_t)p->p_stats->p_start.tv_usec;
		const struct rusage *ru = &p->p_stats->p_ru;
		ki->p_uutime_sec = (uint32_t)ru->ru_utime.tv_sec;
		ki->p_uutime_usec = (uint32_t)ru->ru_utime.tv_usec;
		ki->p_ustime_sec = (uint32_t)ru->ru_stime.tv_sec;
		ki->p_ustime_usec = (uint32_t)ru->ru_stime.tv_usec;
		ki->p_uru_maxrss = (uint64_t)ru->ru_maxrss;
		ki->p_uru_ixrss = (uint64_t)ru->ru_ixrss;
		ki->p_uru_idrss = (uint64_t)ru->ru_idrss;
		ki->p_uru_isrss = (uint64_t)ru->ru_isrss;
		ki->p_uru_minflt = (uint64_t)ru->ru_minflt;
		ki->p_uru_majflt = (uint64_t)ru->ru_majflt;
		ki->p_uru_nswap = (uint64_t)ru->ru_nswap;
		ki->p_uru_inblock = (uint64_t)ru->ru_inblock;
		ki->p_uru_oublock = (uint64_t)ru->ru_oublock;
		ki->p_uru_msgsnd = (uint64_t)ru->ru_msgsnd;
		ki->p_uru_msgrcv = (uint64_t)ru->ru_msgrcv;
		ki->p_uru_nsignals = (uint64_t)ru->ru_nsignals;
		LIST_FOREACH(l, &p->p_lwps, l_sibling) {
			// l_ncsw counts both kinds of switch, so the voluntary ones are the difference: 10 in
			// total with 3 involuntary gives 7.
			ki->p_uru_nvcsw += l->l_ncsw - l->l_nivcsw;
			ki->p_uru_nivcsw += l->l_nivcsw;
		}
		const struct rusage *cru = &p->p_stats->p_cru;
		// User and system time of the children are added with a carry: 0.7 s and 0.6 s make
		// 1300000 microseconds, exported as 1 second and 300000.
		uint64_t usec = (uint64_t)cru->ru_utime.tv_usec + (uint64_t)cru->ru_stime.tv_usec;
		ki->p_uctime_sec = (uint32_t)(cru->ru_utime.tv_sec + cru->ru_stime.tv_sec +
		    (int64_t)(usec / 1000000));
		ki->p_uctime_usec = (uint32_t)(usec % 1000000);
	}
}

void
fill_eproc(struct proc *p, struct eproc32 *ep, bool zombie)
{
	// Same locks and same meaning of zombie as in fill_kproc2, but for the fixed 32-bit record, so
	// addresses are cut to their low 32 bits.
	KASSERT(mutex_owned(proc_lock));
	KASSERT(mutex_owned(&p->p_lock));
	memset(ep, 0, sizeof(*ep));
	ep->e_paddr = (uint32_t)kaddr(p);
	const struct session *sp = p->p_pgrp != nullptr ? p->p_pgrp->pg_session : nullptr;
	ep->e_sess = (uint32_t)kaddr(sp);
	if (p->p_cred != nullptr) {
		struct ki_pcred pc;
		struct ki_ucred uc;
		kauth_cred_topcred(p->p_cred, &pc);
		kauth_cred_toucred(p->p_cred, &uc);
		memcpy(ep->e_pcred, &pc, sizeof(pc));
		memcpy(ep->e_ucred, &uc, sizeof(uc));
	}
	if (!zombie && !state_is_gone(p->p_stat) && p->p_stat != SIDL && p->p_vmspace != nullptr) {
		const struct vmspace *vm = p->p_vmspace;
		const uint32_t words[5] = {(uint32_t)vm->vm_map.size, 0, 0, (uint32_t)vm->vm_tsize,
		                           (uint32_t)vm->vm_dsize};
		// e_vm is filled by byte offset, so these numbers are part of the layout that readers of
		// the record rely on. Bytes not written stay zero.
		memcpy(ep->e_vm + 144, &words[0], 4);
		memcpy(ep->e_vm + 180, &words[3], 4);
		memcpy(ep->e_vm + 184, &words[4], 4);
		const uint32_t ss = (uint32_t)vm->vm_ssize;
		memcpy(ep->e_vm + 188, &ss, 4);
		const uint32_t rss = (uint32_t)pmap_resident_count(vm_map_pmap(
		    const_cast<struct vm_map *>(&vm->vm_map)));
		memcpy(ep->e_vm + 172, &rss, 4);
		struct lwp *al = proc_active_lwp(p);
		// The wait text is given only for an LWP that is asleep, whereas fill_kproc2 copies it in
		// other states too.
		if (al != nullptr && al->l_stat == LSSLEEP && al->l_wmesg != nullptr)
			memcpy(ep->e_wmesg, al->l_wmesg, strnlen(al->l_wmesg, sizeof(ep->e_wmesg)));
	}
	ep->e_ppid = p->p_pptr != nullptr ? p->p_pptr->p_pid : 0;
	// Values for a process without a terminal; they stand if there is no session.
	ep->e_tdev = ~0u;
	ep->e_tpgid = -1;
	if (sp != nullptr) {
		ep->e_pgid = p->p_pgrp->pg_id;
		ep->e_jobc = (int16_t)p->p_pgrp->pg_jobc;
		const tty_info t = proc_tty(p);
		ep->e_tdev = t.dev;
		ep->e_tpgid = t.pgid;
		ep->e_tsess = (uint32_t)kaddr(t.tsess);
		if (sp->s_ttyvp != nullptr)
			ep->e_flag |= 0x1;
		if (sp->s_leader == p)
			ep->e_flag |= 0x2;
		memcpy(ep->e_login, sp->s_login, sizeof(ep->e_login));
		ep->e_sid = sp->s_sid;
	}
}

bool
proc_matches(struct proc *p, int op, int arg)
{
	// Runs with proc_lock and p_lock held. Ids are compared as int, so uid 4294967294 is matched
	// by -2.
	kauth_cred_t cred = p->p_cred;
	switch (op) {
	case KERN_PROC_ALL:
		return true;
	case KERN_PROC_PID:
		return p->p_pid == arg;
	case KERN_PROC_PGRP:
		return p->p_pgrp != nullptr && p->p_pgrp->pg_id == arg;
	case KERN_PROC_SESSION:
		return p->p_pgrp != nullptr && p->p_pgrp->pg_session != nullptr &&
		    p->p_pgrp->pg_session->s_sid == arg;
	case KERN_PROC_TTY: {
		const struct session *sp =
		    p->p_pgrp != nullptr ? p->p_pgrp->pg_session : nullptr;
		const bool ctty = (p->p_lflag & PL_CONTROLT) != 0 && sp != nullptr &&
		    sp->s_ttyp != nullptr;
		// Selects processes whose session still has its terminal but no longer the terminal's
		// vnode.
		if (arg == KERN_PROC_TTY_REVOKE)
			return ctty && sp->s_ttyvp == nullptr;
		if (arg == KERN_PROC_TTY_NODEV)
			return !ctty;
		return ctty && (int)sp->s_ttyp->t_dev == arg;
	}
	case KERN_PROC_UID:
		return cred != nullptr && (int)kauth_cred_geteuid(cred) == arg;
	case KERN_PROC_RUID:
		return cred != nullptr && (int)kauth_cred_getuid(cred) == arg;
	case KERN_PROC_GID:
		return cred != nullptr && (int)kauth_cred_getegid(cred) == arg;
	case KERN_PROC_RGID:
		return cred != nullptr && (int)kauth_cred_getgid(cred) == arg;
	default:
		return false;
	}
}

int
sysctl_doeproc(SYSCTLFN_ARGS)
{
	// Both nodes share this handler. With KERN_PROC2 the caller names record size and count; the
	// other node has one fixed record.
	const bool two = rnode->sysctl_num == KERN_PROC2;
	char *dp = (char *)oldp;
	// Stays 0 without a buffer, and the walk then just adds up the space needed.
	size_t buflen = oldp != nullptr && oldlenp != nullptr ? *oldlenp : 0;
	size_t needed = 0;
	size_t elem_size, elem_count = 0;
	int op, arg = 0;
	int error = 0;

	if (namelen == 1 && name[0] == CTL_QUERY)
		return sysctl_query(SYSCTLFN_CALL(rnode));
	if (oldlenp == nullptr)
		return EINVAL;
	if (two) {
		if (namelen != 4)
			return EINVAL;
		op = name[0];
		arg = name[1];
		// A negative size or count from the caller is refused rather
		// than read as a huge unsigned one.
		if (name[2] < 0 || name[3] < 0)
			return EINVAL;
		elem_size = (size_t)name[2];
		elem_count = (size_t)name[3];
	} else {
		op = namelen > 0 ? name[0] : -1;
		// KERN_PROC_ALL stands alone, and the other selectors take exactly one argument.
		if (!((namelen == 1 && op == KERN_PROC_ALL) || (namelen == 2 && op != KERN_PROC_ALL)))
			return EINVAL;
		if (namelen == 2)
			arg = name[1];
		elem_size = sizeof(struct kinfo_proc32);
	}
	if (op < KERN_PROC_ALL || op > KERN_PROC_RGID)
		return EINVAL;

	// From here on each way out has to pass sysctl_relock; the returns above come before the
	// unlock.
	sysctl_unlock();
	// Large enough for either record type, and allocated before the walk because KM_SLEEP may
	// wait.
	void *rec = kmem_zalloc(MAX(sizeof(struct kinfo_proc2), sizeof(struct kinfo_proc32)),
	    KM_SLEEP);
	struct proc *marker = (struct proc *)kmem_zalloc(sizeof(*marker), KM_SLEEP);
	marker->p_flag = PK_MARKER;

	mutex_enter(proc_lock);
	for (int list = 0; list < 2 && error == 0; list++) {
		struct proc *next = LIST_FIRST(list == 0 ? &allproc : &zombproc);
		for (struct proc *p = next; p != nullptr; p = next) {
			next = LIST_NEXT(p, p_list);
			// Other walkers' markers are not processes, and one in SIDL is still being set up.
			if ((p->p_flag & PK_MARKER) != 0 || p->p_stat == SIDL)
				continue;
			mutex_enter(&p->p_lock);
			// A process the caller may not see is passed over without an error and is left out of
			// the needed size.
			if (kauth_authorize_process(l->l_cred, KAUTH_PROCESS_CANSEE, p,
			    (void *)(intptr_t)KAUTH_REQ_PROCESS_CANSEE_ENTRY, nullptr, nullptr) != 0 ||
			    !proc_matches(p, op, arg)) {
				mutex_exit(&p->p_lock);
				continue;
			}
			bool zombie = p->p_stat == SZOMB || p->p_stat == SDEAD;
			bool held = false;
			// Only tried, because two mutexes are held and waiting is not an option. On failure
			// the process is reported like a zombie, without memory and usage figures; on success
			// the hold lasts across the copyout.
			if (!zombie && rw_tryenter(&p->p_reflock, RW_READER))
				held = true;
			else
				zombie = true;
			// The marker keeps the place while proc_lock is dropped.
			LIST_INSERT_AFTER(p, marker, p_list);
			// A full buffer ends the copying but not the walk, since the needed size has to cover
			// the remaining matches.
			if (buflen >= elem_size && (!two || elem_count > 0)) {
				size_t size;
				if (two) {
					fill_kproc2(p, (struct kinfo_proc2 *)rec, zombie);
					// A caller with a shorter record gets its first elem_size bytes. With a longer
					// one, the end of each element is left unwritten.
					size = MIN(sizeof(struct kinfo_proc2), elem_size);
				} else {
					struct kinfo_proc32 *kp = (struct kinfo_proc32 *)rec;
					proc_export32(p, &kp->kp_proc);
					fill_eproc(p, &kp->kp_eproc, zombie);
					size = elem_size;
				}
				// Copying to user memory can fault and sleep, so both mutexes are released first.
				// The record is a private snapshot, and p is not read meanwhile.
				mutex_exit(&p->p_lock);
				mutex_exit(proc_lock);
				error = sysctl_copyout(l, rec, dp, size);
				mutex_enter(proc_lock);
				dp += elem_size;
				buflen -= elem_size;
				if (two)
					elem_count--;
			} else {
				mutex_exit(&p->p_lock);
			}
			needed += elem_size;
			// Taken from the marker, because p or its former neighbour may have left the list
			// while proc_lock was free.
			next = LIST_NEXT(marker, p_list);
			LIST_REMOVE(marker, p_list);
			if (held)
				rw_exit(&p->p_reflock);
			if (error != 0)
				break;
		}
	}
	mutex_exit(proc_lock);
	kmem_free(marker, sizeof(*marker));
	kmem_free(rec, MAX(sizeof(struct kinfo_proc2), sizeof(struct kinfo_proc32)));
	if (error == 0) {
		// With elem_size 100, room for 250 bytes and three matches, two records are stored, the
		// length is set to 200, and the needed 300 gives ENOMEM. A size query gets room for five
		// kinfo_proc32 records on top, as processes may appear before the next call.
		if (oldp != nullptr) {
			*oldlenp = (size_t)(dp - (char *)oldp);
			if (needed > *oldlenp)
				error = ENOMEM;
		} else {
			*oldlenp = needed + 5 * sizeof(struct kinfo_proc32);
		}
	}
	sysctl_relock();
	return error;
}

// Lets the copy callback turn an offset within the collected strings into an address in the
// caller's buffer.
struct procargs_cookie {
	struct lwp *l;
	void *oldp;
};

int
copy_procargs_sysctl_cb(void *cookie, const void *src, size_t off, size_t len)
{
	struct procargs_cookie *c = (struct procargs_cookie *)cookie;
	// Does no bounds check of its own: copy_procargs has already cut len to the room left.
	return sysctl_copyout(c->l, src, (char *)c->oldp + off, len);
}

int
copyin_psstrings(struct proc *p, struct ps_strings *arginfo)
{
	// The block lies in the process's own memory, which the process can change, so its counts and
	// addresses are unverified input.
	return copyin_proc(p, (const void *)(uintptr_t)p->p_psstrp, arginfo, sizeof(*arginfo));
}

int
sysctl_kern_proc_args(SYSCTLFN_ARGS)
{
	if (namelen == 1 && name[0] == CTL_QUERY)
		return sysctl_query(SYSCTLFN_CALL(rnode));
	if (namelen != 2 || newp != nullptr || oldlenp == nullptr)
		return EINVAL;
	const pid_t pid = name[0];
	const int type = name[1];
	int req;
	switch (type) {
	case KERN_PROC_ARGV:
	case KERN_PROC_NARGV:
		req = KAUTH_REQ_PROCESS_CANSEE_ARGS;
		break;
	case KERN_PROC_ENV:
	case KERN_PROC_NENV:
		req = KAUTH_REQ_PROCESS_CANSEE_ENV;
		break;
	default:
		return EINVAL;
	}
	sysctl_unlock();
	int error = 0;
	mutex_enter(proc_lock);
	struct proc *p = proc_find(pid);
	if (p == nullptr) {
		mutex_exit(proc_lock);
		sysctl_relock();
		return EINVAL;
	}
	mutex_enter(&p->p_lock);
	error = kauth_authorize_process(l->l_cred, KAUTH_PROCESS_CANSEE, p, (void *)(intptr_t)req,
	    nullptr, nullptr);
	// A size query is answered after the permission check but without reading the process: 4 bytes
	// for a count, otherwise a fixed bound instead of the true length.
	if (error == 0 && oldp == nullptr) {
		*oldlenp = (type == KERN_PROC_NARGV || type == KERN_PROC_NENV) ? sizeof(int)
		                                                               : ARG_MAX_SPACE;
		mutex_exit(&p->p_lock);
		mutex_exit(proc_lock);
		sysctl_relock();
		return 0;
	}
	// PK_SYSTEM processes, proc0 among them, are refused before their memory is looked at.
	if (error == 0 && (state_is_gone(p->p_stat) || (p->p_flag & PK_SYSTEM) != 0))
		error = EINVAL;
	// Gives EBUSY instead of waiting, because both mutexes are held. The read hold then covers the
	// reads below, which run without them.
	if (error == 0 && !rw_tryenter(&p->p_reflock, RW_READER))
		error = EBUSY;
	mutex_exit(&p->p_lock);
	mutex_exit(proc_lock);
	if (error != 0) {
		sysctl_relock();
		return error;
	}
	if (type == KERN_PROC_NARGV || type == KERN_PROC_NENV) {
		struct ps_strings pss;
		error = copyin_psstrings(p, &pss);
		if (error == 0) {
			const int32_t n = type == KERN_PROC_NARGV ? pss.ps_nargvstr : pss.ps_nenvstr;
			error = sysctl_copyout(l, &n, oldp, sizeof(n));
			*oldlenp = sizeof(n);
		}
	} else {
		struct procargs_cookie c = {l, oldp};
		// Goes in as the size of the caller's buffer and comes back as the bytes delivered, even
		// when an error cut the copy short.
		size_t len = *oldlenp;
		error = copy_procargs(p, type, &len, copy_procargs_sysctl_cb, &c);
		*oldlenp = len;
	}
	rw_exit(&p->p_reflock);
	sysctl_relock();
	return error;
}

} // namespace

// Picks the LWP that stands for the whole process in exported records. The best-ranked state wins,
// a tie goes to the larger l_cpticks and then to the earlier list entry. The result is null if
// there are no LWPs.
struct lwp *
proc_active_lwp(struct proc *p)
{
	// Indexed by l_stat: state 7 has the top rank of 7, followed by state 2 with 6. States outside
	// 0 to 8 rank 0.
	static const int order[] = {0, 2, 6, 5, 4, 0, 1, 7, 3};
	struct lwp *best = nullptr;
	int bestval = -1;
	struct lwp *l;
	LIST_FOREACH(l, &p->p_lwps, l_sibling) {
		const int v = l->l_stat >= 0 && l->l_stat <= 8 ? order[l->l_stat] : 0;
		if (best == nullptr || v > bestval ||
		    (v == bestval && l->l_cpticks > best->l_cpticks)) {
			best = l;
			bestval = v;
		}
	}
	return best;
}

int
copy_procargs(struct proc *p, int which, size_t *limit,
    int (*cb)(void *, const void *, size_t, size_t), void *cookie)
{
	// One page holds string bytes and the other a batch of pointers. The strings go to cb back to
	// back with their NULs: for ls and -l it sees offsets 0 and 3 with 3 bytes each, and *limit
	// ends as 6.
	char *strs = (char *)kmem_alloc(PAGE_SIZE, KM_SLEEP);
	uint32_t *ptrs = (uint32_t *)kmem_alloc(PAGE_SIZE, KM_SLEEP);
	struct ps_strings pss;
	size_t off = 0;
	int error = copyin_psstrings(p, &pss);
	if (error != 0)
		goto out;
	{
		uint32_t vec;
		int32_t count;
		if (which == KERN_PROC_ARGV) {
			vec = pss.ps_argvstr;
			count = pss.ps_nargvstr;
		} else if (which == KERN_PROC_ENV) {
			vec = pss.ps_envstr;
			count = pss.ps_nenvstr;
		} else {
			error = EINVAL;
			goto out;
		}
		// The count comes from the process's memory, and a negative one would turn huge in the
		// size_t conversion below.
		if (count < 0) {
			error = EIO;
			goto out;
		}
		// Pointers are fetched a page at a time: with 4096-byte pages that is 1024, so 1500
		// strings take one batch of 1024 and one of 476.
		const size_t per = PAGE_SIZE / sizeof(uint32_t);
		int32_t i = 0;
		while (i < count && off < *limit && error == 0) {
			const size_t n = MIN(per, (size_t)(count - i));
			// The vector holds 32-bit addresses, hence the step of 4 bytes per entry.
			error = copyin_proc(p, (const void *)(uintptr_t)(vec + (uint32_t)i * 4), ptrs,
			    n * sizeof(uint32_t));
			if (error != 0)
				break;
			bool end = false;
			size_t j = 0;
			for (; j < n && off < *limit && error == 0; j++) {
				uint32_t addr = ptrs[j];
				// A null pointer ends the vector even if the count promises more.
				if (addr == 0) {
					end = true;
					break;
				}
				// Up to the end of the page, until the NUL is found.
				for (bool done = false; !done && off < *limit;) {
					// Stops at the page boundary, because the next page may be unmapped although
					// the string ended before it. With 4096-byte pages, address 0x8048ff0 leaves
					// 16 bytes.
					const size_t room = PAGE_SIZE - (addr & (PAGE_SIZE - 1));
					error = copyin_proc(p, (const void *)(uintptr_t)addr, strs, room);
					if (error != 0)
						break;
					size_t len = 0;
					while (len < room && strs[len] != '\0')
						len++;
					// The NUL was found inside this piece and is counted in, which keeps the
					// strings apart in the output. Otherwise the string runs on, and the loop
					// continues at the next page.
					if (len < room) {
						len++;
						done = true;
					}
					// Can cut the last string short, without its NUL; off then equals *limit,
					// which ends the enclosing loops as well.
					len = MIN(len, *limit - off);
					error = (*cb)(cookie, strs, off, len);
					if (error != 0)
						break;
					off += len;
					addr += (uint32_t)len;
				}
			}
			if (end)
				break;
			i += (int32_t)j;
		}
	}
// Failures arrive here too, so *limit then says how much was delivered before the error.
out:
	*limit = off;
	kmem_free(ptrs, PAGE_SIZE);
	kmem_free(strs, PAGE_SIZE);
	return error;
}

void
procinit_sysctl(void)
{
	// These are nodes with a handler of their own, so the name elements after the node reach the
	// handler, which reads them as selector and arguments instead of child nodes.
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "proc",
	    nullptr, sysctl_doeproc, 0, nullptr, 0, CTL_KERN, KERN_PROC, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "proc2",
	    nullptr, sysctl_doeproc, 0, nullptr, 0, CTL_KERN, KERN_PROC2, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "proc_args",
	    nullptr, sysctl_kern_proc_args, 0, nullptr, 0, CTL_KERN, KERN_PROC_ARGS, CTL_EOL);
}
INIT_STEP(procinit_sysctl);
