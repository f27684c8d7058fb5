// Program execution: the exec switch, finding and recognising the file,
// copying the argument and environment strings, and writing them to the
// new stack.

#include "sys/types.h"
#include "sys/ras.h"
#include "sys/hook.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/exec.h"
#include "sys/module.h"
#include "sys/kauth.h"
#include "sys/signalvar.h"
#include "sys/syscallvar.h"
#include "sys/syscallargs.h"
#include "sys/wait.h"
#include "sys/timevar.h"
#include "sys/filedesc.h"
#include "sys/condvar.h"
#include "sys/mutex.h"
#include "sys/spawn.h"
#include "sys/lwpctl.h"
#include "sys/pool.h"
#include "sys/rwlock.h"
#include "sys/savar.h"
#include "machine/trap.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "lib/libkern/libkern.h"
#include "sys/pax.h"
#include "sys/verified_exec.h"

// Verified exec is an option.
#pragma weak veriexec_verify
#include "sys/ktrace.h"

// Registered entries, newest first, and the sorted switch built from them.
struct exec_entry {
	LIST_ENTRY(exec_entry) ex_list;
	// Only the address of the record is kept, so the array passed to exec_add must outlive its
	// registration, and exec_remove finds an entry by that same address.
	const struct execsw *ex_sw;
};
static LIST_HEAD(, exec_entry) ex_head = LIST_HEAD_INITIALIZER(ex_head);
const struct execsw **execsw;
int nexecs;
int exec_maxhdrsz;
// Bytes allocated for execsw. kmem_free must be given the size that was allocated, which is one
// byte more than the pointers take.
static size_t execsw_size;

// Reader: an exec from the format search to the end of the new image's
// set-up; writer: changing the switch (and the exit hooks). Taken after
// the process's p_reflock and before any vnode lock.
krwlock_t exec_lock;

// Argument buffers: one per exec in progress, at most maxexec at once.
int maxexec = 16;
static struct pool exec_pool;
static bool exec_ready;

// Kernel tracing and scheduler activations are options.
#pragma weak ktrace_on
#pragma weak ktr_execarg
#pragma weak ktr_execenv
#pragma weak sa_release

static bool
exec_pool_kmap(void)
{
	// Argument buffers come pageable from the kernel map once there is one.
	return kernel_map != nullptr;
}

// Back end of exec_pool. The pool's page size is ARG_MAX, so one call yields room for one argument
// buffer. PR_WAITOK decides in both branches whether the allocation may sleep.
static void *
exec_pool_alloc(struct pool *, int flags)
{
	if (exec_pool_kmap())
		return (void *)uvm_km_alloc(kernel_map, ARG_MAX, 0,
		    UVM_KMF_PAGEABLE | ((flags & PR_WAITOK) != 0 ? UVM_KMF_WAITVA : 0));
	return kmem_alloc(ARG_MAX, (flags & PR_WAITOK) != 0 ? KM_SLEEP : KM_NOSLEEP);
}

static void
exec_pool_free(struct pool *, void *addr)
{
	if (exec_pool_kmap())
		uvm_km_free(kernel_map, (vaddr_t)addr, ARG_MAX, UVM_KMF_PAGEABLE);
	else
		kmem_free(addr, ARG_MAX);
}

static struct pool_allocator exec_palloc;

// The lock and the pool exist before the first switch change or exec,
// whether or not start-up has run.
static void
exec_prepare(void)
{
	// Start-up, a switch change and an exec all call this, so whichever comes first does the work
	// and the later ones return here.
	if (exec_ready)
		return;
	exec_ready = true;
	rw_init(&exec_lock);
	exec_palloc.pa_alloc = exec_pool_alloc;
	exec_palloc.pa_free = exec_pool_free;
	exec_palloc.pa_pagesz = ARG_MAX;
	// Item and page are both ARG_MAX bytes. PR_NOTOUCH keeps the pool from storing its own
	// bookkeeping inside free buffers, which may be pageable memory.
	pool_init(&exec_pool, ARG_MAX, 0, 0, PR_NOALIGN | PR_NOTOUCH, "execargs", &exec_palloc,
	          IPL_NONE);
	// With the limit at 16, a seventeenth exec that asks with PR_WAITOK sleeps until
	// execve_free_data puts a buffer back.
	pool_sethardlimit(&exec_pool, maxexec, "should not happen", 0);
}

// Argument buffers now handed out. Before exec_prepare has run the pool has no valid counters, so
// the answer is zero.
int
exec_pool_inuse(void)
{
	return exec_ready ? (int)exec_pool.pr_nout : 0;
}

// Rebuilds execsw, nexecs and exec_maxhdrsz from the registered entries. exec_add and exec_remove
// call it with exec_lock held as writer, because check_exec walks the array under the reader lock
// alone.
void
exec_init(int init_boot)
{
	struct exec_entry *it;
	int n = 0;

	exec_prepare();

	LIST_FOREACH(it, &ex_head, ex_list)
		n++;
	// The extra byte keeps the size above zero when no format is registered, so there is still an
	// array to allocate and later to free.
	const size_t size = (size_t)n * sizeof(*execsw) + 1;
	const struct execsw **sw = (const struct execsw **)kmem_alloc(size, KM_SLEEP);
	// The header size starts at 4, so the buffer execve_loadvm allocates has at least four bytes
	// even if the formats ask for less or there are none.
	int i = 0, maxhdr = 4;
	// First, any, last; within each the order of registration.
	static const int order[] = {EXECSW_PRIO_FIRST, EXECSW_PRIO_ANY, EXECSW_PRIO_LAST};
	for (int prio : order) {
		const int start = i;
		LIST_FOREACH(it, &ex_head, ex_list) {
			const int p = it->ex_sw->es_prio;
			// An entry with another priority would be picked up by no pass and leave a slot of sw
			// unset, so it stops the system here.
			if (p != EXECSW_PRIO_FIRST && p != EXECSW_PRIO_ANY && p != EXECSW_PRIO_LAST)
				panic("%s", "exec_init");
			if (p == prio)
				sw[i++] = it->ex_sw;
		}
		// The list is newest first, so each priority's run is turned round. If A and then B were
		// registered, the walk stores B, A and the swap leaves A, B. Runs of other priorities,
		// outside start to i - 1, are not touched.
		for (int a = start, b = i - 1; a < b; a++, b--) {
			const struct execsw *t = sw[a];
			sw[a] = sw[b];
			sw[b] = t;
		}
	}
	for (int k = 0; k < n; k++)
		if ((int)sw[k]->es_hdrsz > maxhdr)
			maxhdr = (int)sw[k]->es_hdrsz;
	// Null on the first build only. The new array is complete before the old one goes.
	if (execsw != nullptr)
		kmem_free(execsw, execsw_size);
	execsw = sw;
	execsw_size = size;
	nexecs = n;
	exec_maxhdrsz = maxhdr;
}

namespace {

// The exec switch as start-up builds it.
void
exec_init_boot(void)
{
	exec_init(1);
}

} // namespace
INIT_STEP_AS(exec_init, exec_init_boot);

// Registers count formats, all or none: every entry is compared with the list before the first is
// inserted. Returns EEXIST if one is already there, and does nothing for a count of zero.
int
exec_add(const struct execsw *esp, int count)
{
	struct exec_entry *it;

	if (count == 0)
		return 0;
	exec_prepare();
	rw_enter(&exec_lock, RW_WRITER);
	for (int i = 0; i < count; i++) {
		LIST_FOREACH(it, &ex_head, ex_list) {
			// Two entries are the same format when the loader, the probe and the emulation all
			// match, even if the records lie at different addresses.
			if (it->ex_sw->es_makecmds == esp[i].es_makecmds &&
			    it->ex_sw->es_probe == esp[i].es_probe &&
			    it->ex_sw->es_emul == esp[i].es_emul) {
				rw_exit(&exec_lock);
				return EEXIST;
			}
		}
	}
	// Inserting at the head in array order puts the last element first, and exec_init turns that
	// round again, so formats of equal priority are tried in the order of the array.
	for (int i = 0; i < count; i++) {
		it = (struct exec_entry *)kmem_alloc(sizeof(*it), KM_SLEEP);
		it->ex_sw = &esp[i];
		LIST_INSERT_HEAD(&ex_head, it, ex_list);
	}
	exec_init(0);
	rw_exit(&exec_lock);
	return 0;
}

int
exec_modcmd(const struct execsw *esw, int cmd)
{
	switch (cmd) {
	case MODULE_CMD_INIT:
		return exec_add(esw, 1);
	case MODULE_CMD_FINI:
		return exec_remove(esw, 1);
	default:
		return ENOTTY;
	}
}

// Unregisters formats by address. The busy check covers the whole array before anything is
// unlinked, so EBUSY leaves the switch as it was. An entry that was not registered is passed over
// without an error.
int
exec_remove(const struct execsw *esp, int count)
{
	struct exec_entry *it, *next;
	struct proc *p;

	if (count == 0)
		return 0;
	exec_prepare();
	rw_enter(&exec_lock, RW_WRITER);
	mutex_enter(proc_lock);
	for (int i = 0; i < count; i++) {
		// Zombies count too, because a process keeps its p_execsw pointer after it has exited.
		// Marker entries are list placeholders and not processes, so they are skipped below.
		struct proclist *lists[] = {&allproc, &zombproc};
		for (struct proclist *pl : lists) {
			LIST_FOREACH(p, pl, p_list) {
				if ((p->p_flag & PK_MARKER) == 0 && p->p_execsw == &esp[i]) {
					mutex_exit(proc_lock);
					rw_exit(&exec_lock);
					return EBUSY;
				}
			}
		}
	}
	// The answer stays good without proc_lock: an exec sets p_execsw while exec_lock is held as
	// reader, and this thread holds it as writer until the switch is rebuilt.
	mutex_exit(proc_lock);
	for (int i = 0; i < count; i++) {
		for (it = LIST_FIRST(&ex_head); it != nullptr; it = next) {
			// The successor is read first because the entry may be freed below.
			next = LIST_NEXT(it, ex_list);
			if (it->ex_sw == &esp[i]) {
				LIST_REMOVE(it, ex_list);
				kmem_free(it, sizeof(*it));
			}
		}
	}
	exec_init(0);
	rw_exit(&exec_lock);
	return 0;
}

// Releases the emulation's argument through the function that came with it. Both fields are
// cleared, so a second call does nothing; check_exec may call this for a rejected image and
// execve_free_data calls it again.
void
exec_free_emul_arg(struct exec_package *epp)
{
	if (epp->ep_emul_arg_free != nullptr && epp->ep_emul_arg != nullptr)
		(*epp->ep_emul_arg_free)(epp->ep_emul_arg);
	epp->ep_emul_arg_free = nullptr;
	epp->ep_emul_arg = nullptr;
}

// Opens the file and finds the format that loads it.
int
check_exec(struct lwp *l, struct exec_package *epp, const char *path)
{
	struct exec_vattr va;
	struct vnode *vp;
	int error;

	if (exec_fileops == nullptr)
		return ENOENT;
	if ((error = exec_fileops->ef_lookup(l, path, &vp)) != 0)
		return error;
	epp->ep_vp = vp;
	if (epp->ep_resolvedname != nullptr)
		strlcpy(epp->ep_resolvedname, path, MAXINTERP);
	if ((error = exec_fileops->ef_getattr(vp, &va)) != 0)
		goto bad;
	if (va.va_type != VREG || va.va_noexec) {
		error = EACCES;
		goto bad;
	}
	if ((error = exec_fileops->ef_access_exec(vp, l)) != 0)
		goto bad;
	if (veriexec_verify != nullptr &&
	    (error = veriexec_verify(l, vp, path, (epp->ep_flags & EXEC_INDIR) != 0
	        ? VERIEXEC_INDIRECT : VERIEXEC_DIRECT, nullptr)) != 0)
		goto bad;
	// The set-id bits are dropped before the attributes are copied to ep_vap, which is what
	// execve_setid reads later, so such a file runs with the caller's ids.
	if (va.va_nosuid)
		va.va_mode &= ~(S_ISUID | S_ISGID);
	*epp->ep_vap = va;

	{
		// A file shorter than the header buffer is no error. With a 64-byte buffer and a 10-byte
		// file, resid is 54 and ep_hdrvalid becomes 10; bytes past ep_hdrvalid did not come from
		// the file.
		size_t resid = 0;
		if ((error = exec_fileops->ef_read(vp, epp->ep_hdr, epp->ep_hdrlen, 0, &resid)) != 0)
			goto bad;
		epp->ep_hdrvalid = epp->ep_hdrlen - (u_int)resid;
	}
	// Default address range, set before the formats are tried, so that a loader can replace it and
	// the entry point is checked against what the loader left.
	epp->ep_vm_minaddr = EXEC_DEFAULT_VM_MINADDR;
	epp->ep_vm_maxaddr = USRSTACK;

	// The result if no format knows the file. The formats are tried in switch order and the first
	// that returns 0 decides: its image is either accepted or refused, and no later format is
	// tried.
	error = ENOEXEC;
	for (int i = 0; i < nexecs; i++) {
		epp->ep_esch = execsw[i];
		const int newerror = (*execsw[i]->es_makecmds)(l, epp);
		if (newerror == 0) {
			// The upper bound is exclusive and the lower inclusive: an entry point equal to
			// ep_vm_maxaddr is refused, one equal to ep_vm_minaddr is accepted. Text is held to
			// MAXTSIZ and data to the process's RLIMIT_DATA.
			if (epp->ep_entry >= epp->ep_vm_maxaddr || epp->ep_entry < epp->ep_vm_minaddr)
				error = ENOEXEC;
			else if (epp->ep_tsize > MAXTSIZ)
				error = ENOMEM;
			else if (l->l_proc->p_limit != nullptr &&
			         (uint64_t)epp->ep_dsize >
			             (uint64_t)l->l_proc->p_limit->pl_rlimit[RLIMIT_DATA].rlim_cur)
				error = ENOMEM;
			else
				return 0;
			kill_vmcmds(&epp->ep_vmcmds);
			exec_free_emul_arg(epp);
			goto bad;
		}
		// References a failed format took are dropped before the next one is tried, which would
		// otherwise find or overwrite them.
		if (epp->ep_interp != nullptr) {
			exec_fileops->ef_rele(epp->ep_interp);
			epp->ep_interp = nullptr;
		}
		if (epp->ep_emul_root != nullptr) {
			exec_fileops->ef_rele(epp->ep_emul_root);
			epp->ep_emul_root = nullptr;
		}
		// The first error that says more than "not my format" is kept. If three formats return
		// ENOEXEC, ENOMEM and EACCES, the caller sees ENOMEM.
		if (newerror != ENOEXEC && error == ENOEXEC)
			error = newerror;
		// With EXEC_DESTR set the search ends at once and the release below is skipped; ep_vp is
		// left as the format left it.
		if ((epp->ep_flags & EXEC_DESTR) != 0)
			return error;
	}
	kill_vmcmds(&epp->ep_vmcmds);
bad:
	if (epp->ep_vp != nullptr)
		exec_fileops->ef_rele(epp->ep_vp);
	// Cleared because execve_free_data releases any vnode still recorded here, and this reference
	// has just been given up.
	epp->ep_vp = nullptr;
	return error;
}

// Reads one element of a user vector of 32-bit pointers: index 3 is read 12 bytes past array.
// Callers go by the returned error before they use the value.
int
execve_fetch_element(const void *array, size_t index, void *value)
{
	uint32_t v;
	const int error = copyin((const uint32_t *)array + index, &v, sizeof(v));
	*(uint32_t *)value = v;
	return error;
}

// Copies the fake arguments of a script, then the user's arguments and
// environment, into the ARG_MAX-byte buffer; *lenp is the bytes used.
int
exec_copyin_args(struct lwp *l, struct exec_package *epp, const char *const *argv,
                 const char *const *envp, int (*fetch)(const void *, size_t, void *),
                 char *buf, size_t *lenp, int *argcp, int *envcp)
{
	char *dp = buf;
	size_t left = ARG_MAX, len;
	int error;

	*argcp = *envcp = 0;
	if ((epp->ep_flags & EXEC_HASARGL) != 0) {
		for (size_t i = 0; i < epp->ep_fa_len; i++) {
			struct exec_fakearg *fa = &epp->ep_fa[i];
			len = strlen(fa->fa_arg) + 1;
			// len counts the terminating null, as copyinstr's does, so left is always the exact
			// room behind dp.
			if (len > left)
				return E2BIG;
			memcpy(dp, fa->fa_arg, len);
			dp += len;
			left -= len;
			(*argcp)++;
		}
	}
	// A missing argument vector is an error, while a missing environment further down only means
	// an empty one.
	if (argv == nullptr)
		return EINVAL;
	// EXEC_SKIPARG drops the user's first argument because the fake ones stand in for it. Fake
	// arguments "sh" and "run" with a user vector of "run" and "x" give sh, run, x and a count of
	// 3.
	for (size_t i = (epp->ep_flags & EXEC_SKIPARG) != 0 ? 1 : 0;; i++) {
		uint32_t sp;
		if ((error = (*fetch)(argv, i, &sp)) != 0)
			return error;
		if (sp == 0)
			break;
		// Arguments and environment share the one ARG_MAX budget through left, so a string that
		// does not fit is reported as E2BIG, the error for the whole list, and not as a name that
		// is too long.
		if ((error = copyinstr((const void *)(vaddr_t)sp, dp, left, &len)) != 0)
			return error == ENAMETOOLONG ? E2BIG : error;
		// ktrace_on is a weak symbol: its address must be tested before its value, since without
		// kernel tracing there is nothing to read.
		if (&ktrace_on != nullptr && ktrace_on != 0 && ktr_execarg != nullptr)
			ktr_execarg(dp, len);
		dp += len;
		left -= len;
		(*argcp)++;
	}
	if (envp != nullptr) {
		for (size_t i = 0;; i++) {
			uint32_t sp;
			if ((error = (*fetch)(envp, i, &sp)) != 0)
				return error;
			if (sp == 0)
				break;
			if ((error = copyinstr((const void *)(vaddr_t)sp, dp, left, &len)) != 0)
				return error == ENAMETOOLONG ? E2BIG : error;
			if (&ktrace_on != nullptr && ktrace_on != 0 && ktr_execenv != nullptr)
				ktr_execenv(dp, len);
			dp += len;
			left -= len;
			(*envcp)++;
		}
	}
	*lenp = (size_t)(dp - buf);
	return 0;
}

// One vector of n string pointers and its null word at *cpp, the strings
// copied from *sp to *dp.
static int
copy_vector(int n, uint32_t **cpp, char **dp, const char **sp)
{
	size_t len;
	int error;
	for (int i = 0; i < n; i++) {
		// The word stored is the string's address in the new image, so it is taken before dp moves
		// on past that string.
		const uint32_t word = (uint32_t)(vaddr_t)*dp;
		if ((error = copyout(&word, (*cpp)++, sizeof(word))) != 0 ||
		    (error = copyoutstr(*sp, *dp, ARG_MAX, &len)) != 0)
			return error;
		*sp += len;
		*dp += len;
	}
	const uint32_t zero = 0;
	// Stepping over the null word leaves *cpp at the next free word, which is where copyargs
	// starts the environment vector.
	return copyout(&zero, (*cpp)++, sizeof(zero));
}

// argc, the argument and environment vectors, then the strings after the
// format's reserve; *stackp ends after the environment's null word.
int
copyargs(struct lwp *l, struct exec_package *pack, struct ps_strings *arginfo, char **stackp,
         void *argp)
{
	uint32_t *cpp = (uint32_t *)(void *)*stackp;
	const int argc = arginfo->ps_nargvstr, envc = arginfo->ps_nenvstr;
	const size_t reserve = pack->ep_esch != nullptr ? (size_t)pack->ep_esch->es_arglen : 0;
	// The strings start behind all the words: the count, both vectors with their null words, and
	// the reserve, which is counted in 32-bit words because cpp is a word pointer. With two
	// arguments, one environment string and no reserve that is 1 + 2 + 1 + 1 + 1 = 6 words, or 24
	// bytes above the stack pointer.
	char *dp = (char *)(cpp + 1 + argc + 1 + envc + 1 + reserve);
	const char *sp = (const char *)argp;
	int error;

	uint32_t word = (uint32_t)argc;
	if ((error = copyout(&word, cpp++, sizeof(word))) != 0)
		return error;
	arginfo->ps_argvstr = (uint32_t)(vaddr_t)cpp;
	if ((error = copy_vector(argc, &cpp, &dp, &sp)) != 0)
		return error;
	arginfo->ps_envstr = (uint32_t)(vaddr_t)cpp;
	// sp and dp carry on from the arguments, because exec_copyin_args packed the environment
	// strings directly behind them.
	if ((error = copy_vector(envc, &cpp, &dp, &sp)) != 0)
		return error;
	*stackp = (char *)cpp;
	return 0;
}

// ---- execve ----

// Kernel tracing is an option.
#pragma weak ktrderef
#pragma weak ktr_point

vaddr_t
exec_entry_point(const struct exec_package *epp)
{
	return epp->ep_entry;
}

vaddr_t
proc_psstrp(const struct proc *p)
{
	return p->p_psstrp;
}

// One exec's working data, kept across the two halves.
struct execve_data {
	// Points into this same structure for the attributes, the path and the resolved name, so an
	// execve_data must stay where execve_loadvm filled it and must not be copied.
	struct exec_package ed_pack;
	struct exec_vattr ed_attr;
	struct ps_strings ed_arginfo;
	char *ed_argp;
	size_t ed_argslen;
	int ed_argc, ed_envc;
	char ed_path[MAXINTERP];
	char ed_resolved[MAXINTERP]; // the file last looked up: the interpreter of a script
};

// Gives back all that execve_loadvm gathered, whether it finished or stopped half way. It must run
// once per load: the header and the fake argument array are freed without clearing their pointers.
// It does not touch the locks.
static void
execve_free_data(struct execve_data *data)
{
	struct exec_package *epp = &data->ed_pack;

	kill_vmcmds(&epp->ep_vmcmds);
	if (epp->ep_vp != nullptr && exec_fileops != nullptr)
		exec_fileops->ef_rele(epp->ep_vp);
	epp->ep_vp = nullptr;
	struct vnode **held[2] = {&epp->ep_interp, &epp->ep_emul_root};
	for (struct vnode **vpp : held)
		if (*vpp != nullptr && exec_fileops != nullptr) {
			exec_fileops->ef_rele(*vpp);
			*vpp = nullptr;
		}
	exec_free_emul_arg(epp);
	if (data->ed_argp != nullptr)
		pool_put(&exec_pool, data->ed_argp);
	data->ed_argp = nullptr;
	if (epp->ep_hdr != nullptr)
		kmem_free(epp->ep_hdr, epp->ep_hdrlen);
	if (epp->ep_fa != nullptr) {
		// Each string is freed with its recorded fa_len, and the array as four entries however
		// many are used, so the format that builds ep_fa must allocate exactly four.
		for (size_t i = 0; i < epp->ep_fa_len; i++)
			kmem_free(epp->ep_fa[i].fa_arg, epp->ep_fa[i].fa_len);
		kmem_free(epp->ep_fa, 4 * sizeof(struct exec_fakearg));
	}
}

static int
execve_loadvm(struct lwp *l, const char *path, const char *const *argv,
              const char *const *envp, int (*fetch)(const void *, size_t, void *),
              struct execve_data *data)
{
	struct exec_package *epp = &data->ed_pack;
	size_t done;
	int error;

	// Zeroing first lets execve_free_data run after a failure at any later step, since it skips
	// whatever is still null.
	memset(data, 0, sizeof(*data));
	exec_prepare();
	// A daemon that changed user and then execs meets the process limit
	// its new user has.
	struct proc *p = l->l_proc;
	// A change of zero makes chgproccnt only report the count. With a limit of 160, a user with
	// 160 processes may still exec and one with 161 gets EAGAIN.
	if ((p->p_flag & PK_SUGID) != 0 &&
	    kauth_authorize_generic(l->l_cred, KAUTH_GENERIC_ISSUSER, nullptr) != 0 &&
	    (rlim_t)chgproccnt(kauth_cred_getuid(l->l_cred), 0) >
	        p->p_limit->pl_rlimit[RLIMIT_NPROC].rlim_cur)
		return EAGAIN;
	// Listings and debuggers stay out until the new image stands.
	rw_enter(&p->p_reflock, RW_WRITER);
	// Nothing is allocated yet, so this failure only has to undo the lock. On success the function
	// returns with p_reflock held as writer and exec_lock as reader; on failure it returns with
	// neither.
	if ((error = copyinstr(path, data->ed_path, sizeof(data->ed_path), &done)) != 0) {
		rw_exit(&p->p_reflock);
		return error;
	}
	epp->ep_name = data->ed_path;
	epp->ep_resolvedname = data->ed_resolved;
	epp->ep_hdrlen = (u_int)exec_maxhdrsz;
	epp->ep_hdr = kmem_zalloc(epp->ep_hdrlen, KM_SLEEP);
	epp->ep_vap = &data->ed_attr;
	if (data->ed_path[0] == '/')
		epp->ep_path = data->ed_path;

	// Held from before the search because ep_esch will point at a registered format, which must
	// not be unregistered until the new image is set up.
	rw_enter(&exec_lock, RW_READER);
	if ((error = check_exec(l, epp, data->ed_path)) != 0)
		goto bad;
	data->ed_argp = (char *)pool_get(&exec_pool, PR_WAITOK);
	if ((error = exec_copyin_args(l, epp, argv, envp, fetch, data->ed_argp, &data->ed_argslen,
	                              &data->ed_argc, &data->ed_envc)) != 0)
		goto bad;
	{
		// The same layout copyargs writes, plus the ps_strings record at the top. Two arguments,
		// one environment string, no reserve and 10 bytes of strings give 5 * 4 + 4 + 12 = 36
		// bytes plus the record, rounded up to a multiple of 8.
		const size_t reserve = epp->ep_esch != nullptr ? (size_t)epp->ep_esch->es_arglen : 0;
		size_t len = ((size_t)data->ed_argc + (size_t)data->ed_envc + 2 + reserve) * 4 + 4 +
		             ((data->ed_argslen + 3) & ~(size_t)3) + sizeof(struct ps_strings);
		len = (len + 7) & ~(size_t)7;
		// Up to here ep_ssize is the largest stack the image may have. Afterwards it is the size
		// of the initial contents, from which execve_runproc works out the stack pointer.
		if (len > epp->ep_ssize) {
			error = ENOMEM;
			goto bad;
		}
		epp->ep_ssize = len;
	}
	return 0;
bad:
	execve_free_data(data);
	rw_exit(&exec_lock);
	rw_exit(&p->p_reflock);
	return error;
}

// A set-id file gives the new image its owner or group as the effective
// ids, and the saved ids follow the effective ones.
static int
execve_setid(struct lwp *l, const struct exec_vattr *va)
{
	struct proc * const p = l->l_proc;
	// Changes are made on a duplicate, which takes the place of the thread's credential; the old
	// reference is dropped after that. The process's own credential follows at the end.
	kauth_cred_t cred = l->l_cred;
	if (cred == nullptr)
		return 0;
	// Each flag is set only if the id would really change, so a set-uid file run by its own owner
	// takes the other path.
	const bool setuid = (va->va_mode & S_ISUID) != 0 && kauth_cred_geteuid(cred) != va->va_uid;
	const bool setgid = (va->va_mode & S_ISGID) != 0 && kauth_cred_getegid(cred) != va->va_gid;
	// A traced process keeps its ids, so a debugger does not gain control of an image with the
	// file owner's rights.
	if ((p->p_slflag & PSL_TRACED) == 0 && (setuid || setgid)) {
		proc_crmod_enter();
		proc_crmod_leave(nullptr, nullptr, true);
		// Comes after fd_closeexec in execve_runproc, so it sees the standard descriptors as the
		// new image will find them, and before the ids change, so a failure leaves the credential
		// alone.
		const int error = fd_checkstd();
		if (error != 0)
			return error;
		// A set-id image is not traced on unless tracing is persistent.
		if (ktrderef != nullptr && p->p_tracep != nullptr &&
		    (p->p_traceflag & KTRFAC_PERSISTENT) == 0)
			ktrderef(p);
		kauth_cred_t ncred = kauth_cred_dup(cred);
		if (setuid)
			kauth_cred_seteuid(ncred, va->va_uid);
		if (setgid)
			kauth_cred_setegid(ncred, va->va_gid);
		l->l_cred = ncred;
		kauth_cred_free(cred);
		cred = ncred;
	} else if (kauth_cred_geteuid(cred) == kauth_cred_getuid(cred) &&
	           kauth_cred_getegid(cred) == kauth_cred_getgid(cred)) {
		// The effective ids equal the real ones, so the mark that ids were changed no longer
		// applies to the new image.
		mutex_enter(&p->p_lock);
		p->p_flag &= ~PK_SUGID;
		mutex_exit(&p->p_lock);
	}
	// If user 1000 runs a set-uid file owned by 0, the effective id is 0 by now and the saved id
	// becomes 0 as well, while the real id stays 1000.
	if (kauth_cred_geteuid(cred) != kauth_cred_getsvuid(cred) ||
	    kauth_cred_getegid(cred) != kauth_cred_getsvgid(cred)) {
		kauth_cred_t ncred = kauth_cred_dup(cred);
		kauth_cred_setsvuid(ncred, kauth_cred_geteuid(cred));
		kauth_cred_setsvgid(ncred, kauth_cred_getegid(cred));
		l->l_cred = ncred;
		kauth_cred_free(cred);
		cred = ncred;
	}
	if (cred != p->p_cred) {
		// The process needs a reference of its own beside the thread's. The old credential is
		// freed only after p_lock is dropped.
		kauth_cred_hold(cred);
		mutex_enter(&p->p_lock);
		kauth_cred_t ocred = p->p_cred;
		p->p_cred = cred;
		mutex_exit(&p->p_lock);
		kauth_cred_free(ocred);
	}
	return 0;
}

// Replaces the process image with the loaded one. The caller holds p_reflock, which is released
// here on every path. exec_lock is released here only for a plain exec; with spawn set it belongs
// to the parent, and a failure is returned instead of ending the process.
static int
execve_runproc(struct lwp *l, struct execve_data *data, bool spawn)
{
	struct proc *p = l->l_proc;
	struct exec_package *epp = &data->ed_pack;
	int error = 0;

	// The other threads must be gone before the address space they run in is replaced.
	mutex_enter(&p->p_lock);
	if (p->p_nlwps > 1)
		exit_lwps(l);
	mutex_exit(&p->p_lock);
	if (p->p_sa != nullptr && sa_release != nullptr)
		sa_release(p);
	if (p->p_lwpctl != nullptr)
		lwp_ctl_exit();
	timers_free(p, TIMERS_POSIX);

	// From here the old image is gone: a failure ends the process.
	uvmspace_exec(l, epp->ep_vm_minaddr, epp->ep_vm_maxaddr);
	struct vmspace *vm = p->p_vmspace;
	vm->vm_taddr = epp->ep_taddr;
	vm->vm_tsize = (segsz_t)(round_page(epp->ep_tsize) >> PAGE_SHIFT);
	vm->vm_daddr = epp->ep_daddr;
	vm->vm_dsize = (segsz_t)(round_page(epp->ep_dsize) >> PAGE_SHIFT);
	vm->vm_ssize = (segsz_t)(round_page(epp->ep_ssize) >> PAGE_SHIFT);
	vm->vm_issize = 0;
	vm->vm_maxsaddr = epp->ep_maxsaddr;
	vm->vm_minsaddr = epp->ep_minsaddr;
	pax_aslr_init(l, vm);

	{
		// A relative command is moved by the last base command before it. The base is recorded
		// after it has run, so its address is final: with a base at 0x40000, a relative address of
		// 0x3000 becomes 0x43000. The first error ends the loop.
		struct exec_vmcmd *base = nullptr;
		for (u_int i = 0; i < epp->ep_vmcmds.evs_used && error == 0; i++) {
			struct exec_vmcmd *vcp = &epp->ep_vmcmds.evs_cmds[i];
			if ((vcp->ev_flags & VMCMD_RELATIVE) != 0 && base != nullptr)
				vcp->ev_addr += base->ev_addr;
			error = (*vcp->ev_proc)(l, vcp);
			if ((vcp->ev_flags & VMCMD_BASE) != 0)
				base = vcp;
		}
	}
	kill_vmcmds(&epp->ep_vmcmds);
	if (error != 0)
		goto fail;

	data->ed_arginfo.ps_nargvstr = data->ed_argc;
	data->ed_arginfo.ps_nenvstr = data->ed_envc;
	{
		// The command name is the last path component, so "/bin/ls" gives "ls". For a script it
		// comes from the interpreter's path.
		const char *cp = strrchr(epp->ep_resolvedname != nullptr ? epp->ep_resolvedname
		                                                         : data->ed_path,
		                         '/');
		cp = cp != nullptr ? cp + 1 : data->ed_path;
		strlcpy(p->p_comm, cp, sizeof(p->p_comm));
	}
	// The new image's file, for the process file system's text links.
	if (exec_fileops != nullptr && epp->ep_vp != nullptr) {
		struct vnode *otext = p->p_textvp;
		// The process takes a reference of its own, since execve_free_data will release the one in
		// ep_vp. The old file is released last.
		exec_fileops->ef_ref(epp->ep_vp);
		p->p_textvp = epp->ep_vp;
		if (otext != nullptr)
			exec_fileops->ef_rele(otext);
	}
	{
		// The stack grows down from ep_minsaddr. Its initial contents start ep_ssize bytes below,
		// with the argument count lowest and the ps_strings record at the very top.
		char *stack = (char *)(epp->ep_minsaddr - epp->ep_ssize);
		if ((error = (*epp->ep_esch->es_copyargs)(l, epp, &data->ed_arginfo, &stack,
		                                           data->ed_argp)) != 0)
			goto fail;
		p->p_psstrp = epp->ep_minsaddr - sizeof(struct ps_strings);
		if ((error = copyout(&data->ed_arginfo, (void *)p->p_psstrp,
		                     sizeof(data->ed_arginfo))) != 0)
			goto fail;
	}

	// The new image's emulation root, if any, goes with its directories.
	cwdexec(p, epp->ep_emul_root);
	// Cleared after it has been handed to cwdexec, so execve_free_data does not release it.
	epp->ep_emul_root = nullptr;
	if (p->p_fd != nullptr)
		fd_closeexec();
	if (&ktrace_on != nullptr && ktrace_on != 0 && ktr_point != nullptr && p->p_fd != nullptr && ktr_point(KTRFAC(KTR_EXEC_FD)))
		fd_ktrexecfd();
	execsigs(p);
	l->l_ctxlink = 0;
	mutex_enter(&p->p_lock);
	p->p_acflag &= ~1;
	p->p_flag |= PK_EXEC;
	mutex_exit(&p->p_lock);
	mutex_spin_enter(&p->p_stmutex);
	stopprofclock(p);
	mutex_spin_exit(&p->p_stmutex);

	// A parent waiting after vfork may go on only now, when this process has left the address
	// space they shared.
	mutex_enter(proc_lock);
	if ((p->p_lflag & PL_PPWAIT) != 0) {
		if (l->l_lcpage == nullptr) // borrowed: the parent keeps it
			l->l_lwpctl = nullptr;
		p->p_lflag &= ~PL_PPWAIT;
		cv_broadcast(&p->p_pptr->p_waitcv);
	}
	mutex_exit(proc_lock);

	if ((error = execve_setid(l, epp->ep_vap)) != 0)
		goto fail;

	(void)ras_purgeall();
	doexechooks(p);
	// es_copyargs has moved its stack pointer past the vectors, so the address is worked out
	// again: it is that of the argument count. The format's own set-up comes second and can
	// override the general one.
	setregs(l, epp, (vaddr_t)(epp->ep_minsaddr - epp->ep_ssize));
	if (epp->ep_esch->es_setregs != nullptr)
		(*epp->ep_esch->es_setregs)(l, epp, (vaddr_t)(epp->ep_minsaddr - epp->ep_ssize));
	l->l_private = nullptr;

	mutex_enter(&p->p_lock);
	// One thread is left, whichever it was, and it is numbered 1 as in a newly created process.
	p->p_nlwpid = 1;
	l->l_lid = 1;
	{
		const struct emul *const oemul = p->p_emul;
		if (epp->ep_esch->es_emul != nullptr)
			p->p_emul = epp->ep_esch->es_emul;
		// From here exec_remove finds the format in use and refuses with EBUSY. exec_lock is still
		// held, so the format cannot have gone since the search.
		p->p_execsw = epp->ep_esch;
		mutex_exit(&p->p_lock);
		// The emulation left behind lets go of what it kept for the process.
		if (oemul != nullptr && oemul != p->p_emul && oemul->e_proc_exit != nullptr)
			(*oemul->e_proc_exit)(p);
	}
	if (p->p_emul != nullptr && p->p_emul->e_proc_exec != nullptr)
		(*p->p_emul->e_proc_exec)(p, epp);
	if (p->p_emul != nullptr && p->p_emul->e_syscall_intern != nullptr)
		(*p->p_emul->e_syscall_intern)(p);
	// Done last, because the emulation hooks above are still handed epp.
	execve_free_data(data);
	rw_exit(&p->p_reflock);
	// A spawning parent holds the lock for its child until it hears back.
	if (!spawn)
		rw_exit(&exec_lock);
	// The registers already hold the new image's start state, and this value keeps the system call
	// return from overwriting them with a result.
	return EJUSTRETURN;

fail:
	rw_exit(&p->p_reflock);
	// Whatever was mapped of the unfinished image is removed, so nothing of it remains in the
	// address space.
	uvm_unmap1(&p->p_vmspace->vm_map, EXEC_DEFAULT_VM_MINADDR, USRSTACK, 0);
	execve_free_data(data);
	if (spawn)
		return error;
	rw_exit(&exec_lock);
	// exit1 is entered with p_lock held. There is no old image to return an error to, so the
	// process ends as if by SIGABRT, with the error in its exit code.
	mutex_enter(&p->p_lock);
	exit1(l, W_EXITCODE(error, SIGABRT));
}

// Runs both halves of an exec for the calling process. Only an error from the first half, or a
// process without an address space, comes back to the caller as an error; a failure in the second
// half ends the process.
int
execve1(struct lwp *l, const char *path, const char *const *argv, const char *const *envp,
        int (*fetch)(const void *, size_t, void *))
{
	struct execve_data *data = (struct execve_data *)kmem_alloc(sizeof(*data), KM_SLEEP);
	// An activation's sleeps while the new image loads hand nothing on
	// and make no upcall; a failed exec gives the marks back.
	const int sabits = l->l_flag & (LW_SA | LW_SA_UPCALL);
	if (sabits != 0) {
		lwp_lock(l);
		l->l_flag &= ~sabits;
		lwp_unlock(l);
	}
	int error = execve_loadvm(l, path, argv, envp, fetch, data);
	if (error != 0 && sabits != 0) {
		lwp_lock(l);
		l->l_flag |= sabits;
		lwp_unlock(l);
	}

	if (error == 0) {
		// Without an address space there is nothing to replace. The load succeeded, so its data
		// and both locks are given back here.
		if (l->l_proc->p_vmspace == nullptr) {
			execve_free_data(data);
			rw_exit(&exec_lock);
			rw_exit(&l->l_proc->p_reflock);
			error = ENOEXEC;
		} else {
			error = execve_runproc(l, data, false);
		}
	}
	kmem_free(data, sizeof(*data));
	return error;
}

int
sys_execve(struct lwp *l, const struct sys_execve_args *uap, register_t *retval)
{
	return execve1(l, (const char *)syscallarg_uptr(uap->path),
	               (const char *const *)syscallarg_uptr(uap->argp),
	               (const char *const *)syscallarg_uptr(uap->envp), execve_fetch_element);
}

int
sys_fexecve(struct lwp *l, const struct sys_fexecve_args *uap, register_t *retval)
{
	return ENOSYS;
}

// Spawning: the parent loads the program, forks a child that applies the
// file actions and attributes and then replaces its image, and sleeps
// until the child tells it how that went.

// kern/vfs_syscalls.h needs the generated vnode operations header this
// library lacks.
int fd_open(const char *, int, int, int *);

// Shared by parent and child during a spawn and freed by whichever drops the last reference.
// sed_mtx guards sed_error and sed_done; the rest is filled in before the fork.
struct spawn_exec_data {
	struct execve_data sed_exec;
	struct posix_spawn_file_actions_entry *sed_actions;
	char **sed_paths; // the open actions' paths, one per action (or null)
	size_t sed_nactions;
	struct posix_spawnattr sed_attr;
	bool sed_hasattr;
	struct proc *sed_parent;
	kmutex_t sed_mtx;
	kcondvar_t sed_cv;
	int sed_error;
	bool sed_done; // the parent may go on
	volatile u_int sed_refcnt;
};

// Frees the copied file actions and their paths; either array may be null. n must be the count
// both were allocated with, as it gives their sizes.
void
posix_spawn_fa_free(struct posix_spawn_file_actions_entry *fae, char **paths, size_t n)
{
	if (paths != nullptr) {
		for (size_t i = 0; i < n; i++)
			if (paths[i] != nullptr)
				kmem_free(paths[i], strlen(paths[i]) + 1);
		kmem_free(paths, n * sizeof(*paths));
	}
	if (fae != nullptr)
		kmem_free(fae, n * sizeof(*fae));
}

// Does not free what sed_exec holds: execve_free_data must have run before, or the load must have
// failed and cleaned up after itself.
static void
spawn_exec_data_release(struct spawn_exec_data *sed)
{
	if (atomic_dec_uint_nv(&sed->sed_refcnt) != 0)
		return;
	posix_spawn_fa_free(sed->sed_actions, sed->sed_paths, sed->sed_nactions);
	cv_destroy(&sed->sed_cv);
	mutex_destroy(&sed->sed_mtx);
	kmem_free(sed, sizeof(*sed));
}

// Applies the actions in order in the child, each seeing the descriptors the earlier ones left,
// and stops at the first error. It runs before the exec closes the close-on-exec descriptors.
static int
spawn_fileactions(struct spawn_exec_data *sed)
{
	for (size_t i = 0; i < sed->sed_nactions; i++) {
		const struct posix_spawn_file_actions_entry *fae = &sed->sed_actions[i];
		int error = 0;
		switch (fae->fae_action) {
		case FAE_OPEN: {
			// fd_close drops the reference fd_getfile took.
			if (fd_getfile(fae->fae_fildes) != nullptr)
				(void)fd_close(fae->fae_fildes);
			int newfd = -1;
			error = fd_open(sed->sed_paths[i], (int)fae->fae_oflag, (int)fae->fae_mode,
			                &newfd);
			// The open takes whatever descriptor is free. If 5 was asked for and 3 came back, the
			// file is duplicated to 5 and 3 is closed, which also drops the reference taken by
			// fd_getfile. If it came back as 5 there is nothing to move.
			if (error == 0 && newfd != fae->fae_fildes) {
				struct file *fp = fd_getfile((unsigned)newfd);
				error = fp == nullptr ? EBADF : fd_dup2(fp, fae->fae_fildes, 0);
				if (fp != nullptr)
					(void)fd_close((unsigned)newfd);
			}
			break;
		}
		case FAE_DUP2: {
			struct file *fp = fd_getfile(fae->fae_fildes);
			if (fp == nullptr)
				return EBADF;
			error = fd_dup2(fp, fae->fae_newfildes, 0);
			fd_putfile(fae->fae_fildes);
			break;
		}
		case FAE_CLOSE:
			if (fd_getfile(fae->fae_fildes) == nullptr)
				return EBADF;
			error = fd_close(fae->fae_fildes);
			break;
		default:
			break;
		}
		if (error != 0)
			return error;
	}
	return 0;
}

// Applied before the image is replaced, so a set-id file still gives its ids after
// POSIX_SPAWN_RESETIDS has set the effective and saved ids back to the real ones.
static int
spawn_attributes(struct lwp *l, const struct posix_spawnattr *sa)
{
	struct proc *p = l->l_proc;
	int error = 0;

	if ((sa->sa_flags & POSIX_SPAWN_SETPGROUP) != 0) {
		// Group 0 asks for a new group named after the child itself.
		const pid_t pgid = sa->sa_pgroup != 0 ? sa->sa_pgroup : p->p_pid;
		if ((error = proc_enterpgrp(p->p_pptr, p->p_pid, pgid, false)) != 0)
			return error;
	}
	if ((sa->sa_flags & (POSIX_SPAWN_SETSCHEDULER | POSIX_SPAWN_SETSCHEDPARAM)) != 0) {
		// The scheduler keeps one class: only the default policy is taken.
		if ((sa->sa_flags & POSIX_SPAWN_SETSCHEDULER) != 0 && sa->sa_schedpolicy != 0)
			return EINVAL;
	}
	if ((sa->sa_flags & POSIX_SPAWN_RESETIDS) != 0 && l->l_cred != nullptr) {
		kauth_cred_t cred = kauth_cred_dup(l->l_cred);
		kauth_cred_setegid(cred, kauth_cred_getgid(cred));
		kauth_cred_setsvgid(cred, kauth_cred_getgid(cred));
		kauth_cred_seteuid(cred, kauth_cred_getuid(cred));
		kauth_cred_setsvuid(cred, kauth_cred_getuid(cred));
		kauth_cred_t ocred = l->l_cred;
		l->l_cred = cred;
		kauth_cred_free(ocred);
		kauth_cred_hold(cred);
		mutex_enter(&p->p_lock);
		ocred = p->p_cred;
		p->p_cred = cred;
		mutex_exit(&p->p_lock);
		kauth_cred_free(ocred);
	}
	if ((sa->sa_flags & POSIX_SPAWN_SETSIGMASK) != 0) {
		mutex_enter(&p->p_lock);
		error = sigprocmask1(l, SIG_SETMASK, &sa->sa_sigmask, nullptr);
		mutex_exit(&p->p_lock);
		if (error != 0)
			return error;
	}
	if ((sa->sa_flags & POSIX_SPAWN_SETSIGDEF) != 0) {
		struct sigaction dfl;
		memset(&dfl, 0, sizeof(dfl));
		// Signals already at their default are skipped. Ignored ones matter most here, because an
		// exec resets caught signals but leaves ignored ones ignored.
		for (int sig = 1; sig < NSIG; sig++) {
			if (!sigismember(&sa->sa_sigdefault, sig) ||
			    SIGACTION(p, sig).sa_handler == SIG_DFL)
				continue;
			// An action other than the default was set with a trampoline,
			// which the default keeps. The unblockable signals refuse a
			// change, and are at their default already.
			const struct sigact_sigdesc *sd = &p->p_sigacts->sa_sigdesc[sig];
			(void)sigaction1(l, sig, &dfl, nullptr, (const void *)(uintptr_t)sd->sd_tramp,
			                 sd->sd_vers);
		}
	}
	return 0;
}

// Wakes the parent with the outcome. Only the first report counts, and the flag is set under the
// mutex the parent sleeps with, so the wakeup cannot be missed.
static void
spawn_report(struct spawn_exec_data *sed, int error)
{
	mutex_enter(&sed->sed_mtx);
	if (!sed->sed_done) {
		sed->sed_error = error;
		sed->sed_done = true;
		cv_signal(&sed->sed_cv);
	}
	mutex_exit(&sed->sed_mtx);
}

// First code the child runs, with arg as its counted reference. The parent sleeps with exec_lock
// held, so the loaded format stays registered meanwhile.
static void
spawn_return(void *arg)
{
	struct spawn_exec_data *sed = (struct spawn_exec_data *)arg;
	struct lwp *l = curlwp;
	struct proc *p = l->l_proc;

	rw_enter(&p->p_reflock, RW_WRITER);
	int error = spawn_fileactions(sed);
	if (error == 0 && sed->sed_hasattr)
		error = spawn_attributes(l, &sed->sed_attr);
	if (error == 0) {
		// Releases p_reflock and frees the exec data whether it succeeds or not, so only the other
		// branch, where it was never called, has to do both.
		error = execve_runproc(l, &sed->sed_exec, true);
		if (error == EJUSTRETURN) {
			spawn_report(sed, 0);
			spawn_exec_data_release(sed);
			// The child never entered a system call of its own, so it reaches the new image this
			// way and not by returning EJUSTRETURN.
			cpu_spawn_return(l);
			return;
		}
	} else {
		rw_exit(&p->p_reflock);
		execve_free_data(&sed->sed_exec);
	}
	spawn_report(sed, error);
	spawn_exec_data_release(sed);
	// Nobody else can learn of the failure.
	mutex_enter(&p->p_lock);
	exit1(l, W_EXITCODE(127, 0));
}

// Takes over fae and paths on every path, including errors, so the caller must not free them.
// Returns the load or fork error, or the one the child reported.
int
do_posix_spawn(struct lwp *l1, pid_t *pidp, const char *path,
               struct posix_spawn_file_actions_entry *fae, char **paths, size_t nfae,
               const struct posix_spawnattr *sa, const char *const *argv,
               const char *const *envp, int (*fetch)(const void *, size_t, void *))
{
	struct spawn_exec_data *sed = (struct spawn_exec_data *)kmem_zalloc(sizeof(*sed), KM_SLEEP);
	sed->sed_refcnt = 1;
	mutex_init(&sed->sed_mtx, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&sed->sed_cv, "pspawn");
	sed->sed_actions = fae;
	sed->sed_paths = paths;
	sed->sed_nactions = nfae;
	int error = execve_loadvm(l1, path, argv, envp, fetch, &sed->sed_exec);
	if (error != 0) {
		spawn_exec_data_release(sed); // frees the actions too
		return error;
	}
	// From here until the child has answered, this exec holds exec_lock.
	if (l1->l_proc->p_vmspace == nullptr) {
		execve_free_data(&sed->sed_exec);
		rw_exit(&exec_lock);
		rw_exit(&l1->l_proc->p_reflock);
		spawn_exec_data_release(sed);
		return ENOEXEC;
	}
	if (sa != nullptr) {
		sed->sed_attr = *sa;
		sed->sed_hasattr = true;
	}
	sed->sed_parent = l1->l_proc;
	// One reference each for parent and child, set before the fork because the child may finish
	// and release its own first.
	sed->sed_refcnt = 2;

	register_t rv[2] = {0, 0};
	error = fork1(l1, 0, SIGCHLD, nullptr, 0, spawn_return, sed, rv, nullptr);
	if (error != 0) {
		// No child exists to drop the second reference, so the count is put back and the release
		// below frees everything.
		sed->sed_refcnt = 1;
		execve_free_data(&sed->sed_exec);
		rw_exit(&exec_lock);
		rw_exit(&l1->l_proc->p_reflock);
		spawn_exec_data_release(sed);
		return error;
	}
	mutex_enter(&sed->sed_mtx);
	// The loop tests sed_done again after each wakeup, and skips the wait if the child has already
	// answered.
	while (!sed->sed_done)
		cv_wait(&sed->sed_cv, &sed->sed_mtx);
	error = sed->sed_error;
	mutex_exit(&sed->sed_mtx);
	rw_exit(&l1->l_proc->p_reflock);
	rw_exit(&exec_lock);
	spawn_exec_data_release(sed);
	*pidp = (pid_t)rv[0];
	return error;
}

int
sys_posix_spawn(struct lwp *l, const struct sys_posix_spawn_args *uap, register_t *retval)
{
	struct posix_spawn_file_actions_entry *fae = nullptr;
	char **paths = nullptr;
	size_t n = 0;
	struct posix_spawnattr sa;
	int error = 0;

	if (uap->file_actions != 0) {
		struct posix_spawn_file_actions fa;
		if ((error = copyin(syscallarg_uptr(uap->file_actions), &fa, sizeof(fa))) != 0)
			goto out;
		n = fa.fa_len;
		struct proc *p = l->l_proc;
		// With 128 descriptors allowed, 256 actions pass and 257 give EINVAL. The bound also
		// limits what the user's count can make the kernel allocate.
		const rlim_t lim = MIN((rlim_t)maxfiles, p->p_limit->pl_rlimit[RLIMIT_NOFILE].rlim_cur);
		if ((rlim_t)n > 2 * lim) {
			n = 0;
			error = EINVAL;
			goto out;
		}
		if (n != 0) {
			fae = (struct posix_spawn_file_actions_entry *)kmem_alloc(n * sizeof(*fae),
			                                                         KM_SLEEP);
			// Zeroed so that, if a later path fails to copy, posix_spawn_fa_free skips the entries
			// not yet filled.
			paths = (char **)kmem_zalloc(n * sizeof(*paths), KM_SLEEP);
			if ((error = copyin((const void *)(vaddr_t)fa.fa_entries, fae,
			                    n * sizeof(*fae))) != 0)
				goto out;
			for (size_t i = 0; i < n; i++) {
				if (fae[i].fae_action != FAE_OPEN)
					continue;
				char buf[MAXPATHLEN];
				size_t done;
				if ((error = copyinstr((const void *)(vaddr_t)fae[i].fae_path, buf,
				                       sizeof(buf), &done)) != 0)
					goto out;
				// done counts the terminating null, which matches the strlen plus one that
				// posix_spawn_fa_free passes back: "/tmp/x" takes 7 bytes.
				paths[i] = (char *)kmem_alloc(done, KM_SLEEP);
				memcpy(paths[i], buf, done);
			}
		}
	}
	if (uap->attrp != 0 && (error = copyin(syscallarg_uptr(uap->attrp), &sa, sizeof(sa))) != 0)
		goto out;
	{
		pid_t pid = 0;
		error = do_posix_spawn(l, &pid, (const char *)syscallarg_uptr(uap->path), fae, paths, n,
		                       uap->attrp != 0 ? &sa : nullptr,
		                       (const char *const *)syscallarg_uptr(uap->argv),
		                       (const char *const *)syscallarg_uptr(uap->envp),
		                       execve_fetch_element);
		// Cleared so the common exit below does not free them a second time.
		fae = nullptr; // the spawn owns them now
		paths = nullptr;
		if (error == 0 && uap->pid != 0)
			error = copyout(&pid, syscallarg_uptr(uap->pid), sizeof(pid));
	}
out:
	posix_spawn_fa_free(fae, paths, n);
	// The error is the call's result; the call itself succeeds.
	retval[0] = error;
	return 0;
}

// Its system calls' records.
SYSCALL_RECORD(SYS_execve, sys_execve, const struct sys_execve_args *);
SYSCALL_RECORD(SYS_fexecve, sys_fexecve, const struct sys_fexecve_args *);
SYSCALL_RECORD(SYS_posix_spawn, sys_posix_spawn, const struct sys_posix_spawn_args *);
