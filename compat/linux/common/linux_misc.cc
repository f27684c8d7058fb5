// Linux rows that need no file-system conversion: the empty row, exit,
// uname, thread ids, the break, the ARM-private calls and __sysctl.
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/signalvar.h"
#include "sys/sysctl.h"
#include "sys/syscallargs.h"
#include "sys/resource.h"
#include "sys/time.h"
#include "sys/wait.h"
#include "sys/mman.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "machine/frame.h"
#include "machine/pcb.h"
#include "machine/pmap.h"
#include "sys/ktrace.h"
#include "compat/linux/common/linux_emul.h"

// The process trace, where the image has it: the names __sysctl asks.
#pragma weak ktrace_on
#pragma weak ktr_mib
#include "compat/linux/common/linux_signal.h"

// Implements Linux calls for system information, thread ids, memory, waiting and reboot on top of
// the native kernel. Most handlers follow one path: check the Linux arguments, copy user records
// in, build a native argument record, call the native handler and turn its result into what a
// Linux program expects. User addresses arrive as 32-bit words and are widened through vaddr_t
// before copyin or copyout. Results go to rv[0] and errors come back as the return value. State
// that outlives a call sits in the LWP and its Linux emulation record, which the clone code in
// linux_sched.cc also sets.
extern char hostname[], domainname[];
extern const char machine[];
extern struct sysctlnode linux_sysctl_root;

struct linux_sys_exit_group_args { int32_t rval; };
struct linux_sys_uname_args { uint32_t up; };
struct linux_sys_olduname_args { uint32_t up; };
struct linux_sys_oldolduname_args { uint32_t up; };
struct linux_sys_brk_args { uint32_t nsize; };
struct linux_sys_cacheflush_args { uint32_t from, to, flags; };
struct linux_sys_set_tls_args { uint32_t tls; };
struct linux_sys___sysctl_args { uint32_t args; };
struct linux_sys_time_args { uint32_t t; };
struct linux_sys_set_tid_address_args { uint32_t tid; };

int	linux_sys_exit_group(struct lwp *, const struct linux_sys_exit_group_args *, register_t *);
int	linux_sys_uname(struct lwp *, const struct linux_sys_uname_args *, register_t *);
int	linux_sys_olduname(struct lwp *, const struct linux_sys_olduname_args *, register_t *);
int	linux_sys_oldolduname(struct lwp *, const struct linux_sys_oldolduname_args *, register_t *);
int	linux_sys_gettid(struct lwp *, const void *, register_t *);
int	linux_sys_brk(struct lwp *, const struct linux_sys_brk_args *, register_t *);
int	linux_sys_breakpoint(struct lwp *, const void *, register_t *);
int	linux_sys_cacheflush(struct lwp *, const struct linux_sys_cacheflush_args *, register_t *);
int	linux_sys_set_tls(struct lwp *, const struct linux_sys_set_tls_args *, register_t *);
int	linux_sys___sysctl(struct lwp *, const struct linux_sys___sysctl_args *, register_t *);
int	linux_sys_time(struct lwp *, const struct linux_sys_time_args *, register_t *);
int	linux_sys_set_tid_address(struct lwp *, const struct linux_sys_set_tid_address_args *,
	    register_t *);

int
linux_sys_nosys(struct lwp *, const void *, register_t *)
{
	return ENOSYS;
}

// Ends the whole process whatever the number of LWPs. linux_sys_exit in linux_sched.cc does so
// only for the last one.
int
linux_sys_exit_group(struct lwp *l, const struct linux_sys_exit_group_args *uap, register_t *rv)
{
	const struct sys_exit_args a = {uap->rval};
	return sys_exit(l, &a, rv);
}

namespace {

// Widths include the closing zero, so names hold at most 64 or 8 characters.
enum : size_t { UTS_FIELD = 65, UTS_OLDFIELD = 9 };

// Five or six fields of one width, each cut to fit and ending with a zero.
int
uname_out(uint32_t up, size_t width, int nfields)
{
	// The order is the order of the fields in the record. The domain name stands last so that the
	// five-field callers can leave it out.
	const char *const src[6] = {linux_sysname, hostname, linux_release, linux_version, machine,
	    domainname};
	// Sized for the largest record, 6 * 65 = 390 bytes; the others use 5 * 65 = 325 and 5 * 9 =
	// 45.
	char buf[6 * UTS_FIELD];
	// The copyout sends whole fields, including the bytes after each string, so the buffer has to
	// be zero first.
	memset(buf, 0, sizeof(buf));
	for (int i = 0; i < nfields; i++)
		strlcpy(buf + i * width, src[i], width);
	return copyout(buf, (void *)(vaddr_t)up, width * (size_t)nfields);
}

} // namespace

int
linux_sys_uname(struct lwp *, const struct linux_sys_uname_args *uap, register_t *)
{
	return uname_out(uap->up, UTS_FIELD, 6);
}

int
linux_sys_olduname(struct lwp *, const struct linux_sys_olduname_args *uap, register_t *)
{
	return uname_out(uap->up, UTS_FIELD, 5);
}

int
linux_sys_oldolduname(struct lwp *, const struct linux_sys_oldolduname_args *uap, register_t *)
{
	return uname_out(uap->up, UTS_OLDFIELD, 5);
}

int
linux_sys_gettid(struct lwp *l, const void *, register_t *rv)
{
	rv[0] = l->l_lid;
	return 0;
}

int
linux_sys_set_tid_address(struct lwp *l, const struct linux_sys_set_tid_address_args *uap,
                          register_t *rv)
{
	struct linux_emuldata *led = linux_emuldata_of(l);
	// Without an emulation record the address is dropped, but the call still succeeds and returns
	// the thread id. Clone with LINUX_CLONE_CHILD_CLEARTID sets the same field.
	if (led != nullptr)
		led->clear_tid_addr = uap->tid;
	rv[0] = l->l_lid;
	return 0;
}

// Linux reports the break itself and no error, so the native result is discarded. A program sees a
// refusal by finding the returned break short of what it asked for.
int
linux_sys_brk(struct lwp *l, const struct linux_sys_brk_args *uap, register_t *rv)
{
	struct vmspace *const vm = l->l_proc->p_vmspace;
	const struct sys_obreak_args a = {uap->nsize};
	register_t ignored[2];
	(void)sys_obreak(l, &a, ignored);
	// Read after the native call, so it shows the break now in force. vm_dsize counts pages: with
	// 4096-byte pages, 3 pages put the break 12288 bytes above vm_daddr.
	rv[0] = (register_t)(vm->vm_daddr + ptoa((vaddr_t)vm->vm_dsize));
	return 0;
}

int
linux_sys_breakpoint(struct lwp *l, const void *, register_t *)
{
	ksiginfo_t ksi;
	KSI_INIT_TRAP(&ksi);
	ksi.ksi_signo = SIGTRAP;
	ksi.ksi_code = TRAP_BRKPT;
	// The pc goes back onto the trapping instruction, where a debugger
	// expects it. Stepped here, before the signal, not by a restart
	// answer: a caught trap signal gets its frame at once, and the
	// restart would then move the handler's pc instead.
	lwp_trapframe(l)->tf_pc -= 4;
	linux_trapsignal(l, &ksi);
	// Tells the system call return path to leave the trap frame alone; writing a normal result
	// would overwrite registers that the signal delivery may just have set up.
	return EJUSTRETURN;
}

// The machine keeps decoded instructions per page: a program that wrote
// code runs it only after their lines are dropped. Only mapped pages of
// the user space are touched.
int
linux_sys_cacheflush(struct lwp *l, const struct linux_sys_cacheflush_args *uap, register_t *)
{
	struct vmspace *const vm = l->l_proc->p_vmspace;
	const vaddr_t top = vm_map_max(&vm->vm_map);
	// A reversed range or one starting beyond user space is no error, there is just nothing to do.
	if (uap->to < uap->from || uap->from >= top)
		return 0;
	// Turns the last byte in the request into an exclusive end: 0x8FFF becomes 0x9000. An end at
	// or above the top of user space is clipped to that top.
	const vaddr_t end = uap->to >= top ? top : (vaddr_t)uap->to + 1;
	pmap_icache_sync_range(vm_map_pmap(&vm->vm_map), uap->from, end);
	return 0;
}

int
linux_sys_set_tls(struct lwp *l, const struct linux_sys_set_tls_args *uap, register_t *)
{
	// The same field linux_clone_nptl fills for a new thread.
	l->l_private = (void *)(vaddr_t)uap->tls;
	return 0;
}

int
linux_sys_time(struct lwp *, const struct linux_sys_time_args *uap, register_t *rv)
{
	struct timeval tv;
	microtime(&tv);
	const int32_t t = (int32_t)tv.tv_sec;
	// The pointer is optional. If it is given and the copy fails, the call returns the error
	// without setting rv[0].
	if (uap->t != 0) {
		const int error = copyout(&t, (void *)(vaddr_t)uap->t, sizeof(t));
		if (error != 0)
			return error;
	}
	rv[0] = t;
	return 0;
}

// The 40-byte argument record of __sysctl.
struct linux___sysctl {
	// User address of the name, an array of nlen 32-bit integers.
	uint32_t name;
	int32_t nlen;
	uint32_t oldval;
	// User address of a 32-bit length, read as the room in oldval and written back as the length
	// of the data. Zero means no length is exchanged.
	uint32_t oldlenp;
	uint32_t newval;
	// A plain length, not an address, unlike oldlenp.
	uint32_t newlen;
	uint32_t unused[4];
};
static_assert(sizeof(struct linux___sysctl) == 40);

int
linux_sys___sysctl(struct lwp *l, const struct linux_sys___sysctl_args *uap, register_t *)
{
	struct linux___sysctl ls;
	int error = copyin((const void *)(vaddr_t)uap->args, &ls, sizeof(ls));
	if (error != 0)
		return error;
	uint32_t savelen = 0;
	if (ls.oldlenp != 0 &&
	    (error = copyin((const void *)(vaddr_t)ls.oldlenp, &savelen, sizeof(savelen))) != 0)
		return error;
	// Must come before the copy below: name has 12 entries, and a negative count would turn into a
	// huge size.
	if (ls.nlen < 1 || ls.nlen > 12)
		return ENOTDIR;
	int name[12];
	if ((error = copyin((const void *)(vaddr_t)ls.name, name, (size_t)ls.nlen * 4)) != 0)
		return error;
	// Both symbols are weak, so the address of ktrace_on is tested before its value is read, and
	// ktr_mib before it is called.
	if (&ktrace_on != nullptr && ktrace_on != 0 && ktr_mib != nullptr)
		ktr_mib(name, (u_int)ls.nlen);
	// The native dispatcher works with a size_t, so the 32-bit length is widened here and narrowed
	// again for the copy back.
	size_t oldlen = savelen;
	// The argument is true only when a new value is supplied, which separates writers from
	// readers.
	sysctl_lock(ls.newval != 0);
	error = sysctl_dispatch(name, (u_int)ls.nlen, (void *)(vaddr_t)ls.oldval, &oldlen,
	    (const void *)(vaddr_t)ls.newval, ls.newlen, name, l, &linux_sysctl_root);
	sysctl_unlock();
	int cerror = 0;
	// The length goes back even when the dispatch failed, so a caller with too small a buffer can
	// learn the size it needs. Its own error is held in cerror because a dispatch error takes
	// precedence.
	if (ls.oldlenp != 0) {
		const uint32_t out = (uint32_t)oldlen;
		cerror = copyout(&out, (void *)(vaddr_t)ls.oldlenp, sizeof(out));
	}
	if (error != 0)
		return error;
	if (cerror != 0)
		return cerror;
	// With room for 4 bytes and 10 bytes of data the answer is ENOMEM. With no oldval the same
	// lengths count as a size query and succeed.
	if (ls.oldval != 0 && savelen < oldlen)
		return ENOMEM;
	return 0;
}

struct linux_sys_reboot_args { uint32_t magic1, magic2, cmd, arg; };
int	linux_sys_reboot(struct lwp *, const struct linux_sys_reboot_args *, register_t *);

int
linux_sys_reboot(struct lwp *l, const struct linux_sys_reboot_args *uap, register_t *rv)
{
	// The privilege check comes first, so a caller without the right gets that error whatever its
	// other arguments are.
	int error = kauth_authorize_system(l->l_cred, KAUTH_SYSTEM_REBOOT, 0, nullptr, nullptr,
	    nullptr);
	if (error != 0)
		return error;
	// One value is accepted for magic1 and three for magic2; with any other pair cmd is not looked
	// at.
	if (uap->magic1 != 0xFEE1DEADu ||
	    (uap->magic2 != 0x28121969u && uap->magic2 != 0x05121996u && uap->magic2 != 0x16041998u))
		return EINVAL;
	struct sys_reboot_args a = {0, 0};
	switch (uap->cmd) {
	// Succeeds without reaching sys_reboot.
	case 0:
		return 0;
	case 0x01234567u:
		a.opt = 0;
		break;
	case 0x4321FEDCu:
		a.opt = 0x808;
		break;
	// The one command that uses arg, passed on as the address of the boot string; the other
	// commands leave bootstr at zero.
	case 0xA1B2C3D4u:
		a.opt = 0x400;
		a.bootstr = uap->arg;
		break;
	case 0xCDEF0123u:
		a.opt = 8;
		break;
	default:
		return EINVAL;
	}
	return sys_reboot(l, &a, rv);
}

// Waiting: Linux options, the Linux signal numbers in the status word, a
// 72-byte usage record.
struct linux_sys_wait4_args { int32_t pid; uint32_t status; int32_t options; uint32_t rusage; };
struct linux_sys_waitpid_args { int32_t pid; uint32_t status; int32_t options; };
int	linux_sys_wait4(struct lwp *, const struct linux_sys_wait4_args *, register_t *);
int	linux_sys_waitpid(struct lwp *, const struct linux_sys_waitpid_args *, register_t *);

// Linux's usage record on 32-bit ARM: two time values and fourteen words
// (the Linux caller's buffer holds 72 bytes, so no more is written).
struct linux_rusage {
	int32_t utime_sec, utime_usec, stime_sec, stime_usec;
	int32_t counters[14];
};
static_assert(sizeof(struct linux_rusage) == 72);

// Translates only the signal number inside a wait status. An ordinary exit has zero in the low
// seven bits and passes unchanged, so 0x0300 stays exit code 3.
int
linux_to_wstat(int st)
{
	const int low = st & 0x7F;
	// Ended by a signal. Bits above the low seven survive, so 0x8B keeps its 0x80 and only the 11
	// is translated.
	if (low >= 1 && low <= 63)
		return (st & ~0x7F) | native_to_linux_signo(low);
	// A stopped child has 0x7F in the low bits and the signal in the next byte. The shift binds
	// tighter than the or, so the translated number lands back in that byte.
	if (low == 0x7F && ((st >> 8) & 0xFF) < 64)
		return (st & ~0xFF00) | native_to_linux_signo((st >> 8) & 0xFF) << 8;
	return st;
}

int
linux_sys_wait4(struct lwp *l, const struct linux_sys_wait4_args *uap, register_t *rv)
{
	const uint32_t lopt = (uint32_t)uap->options;
	// Bits outside this set are refused rather than ignored. 0x20000000 is accepted but has no
	// effect on the native options.
	if ((lopt & ~(0x1u | 0x2u | 0x20000000u | 0x40000000u | 0x80000000u)) != 0)
		return EINVAL;
	int opt = (int)(lopt & 3) | WOPTSCHECKED;
	if ((lopt & 0x40000000u) != 0)
		opt |= WALLSIG;
	if ((lopt & 0x80000000u) != 0)
		opt |= WALTSIG;
	int pid = uap->pid, status = 0;
	struct rusage ru;
	// Usage is collected only on request; ru stays unset otherwise and is read below under the
	// same test.
	int error = do_sys_wait(&pid, &status, opt, uap->rusage != 0 ? &ru : nullptr);
	rv[0] = pid;
	// No child was collected, so there is no status or usage to write.
	if (pid == 0)
		return error;
	struct proc *p = l->l_proc;
	mutex_enter(&p->p_lock);
	// The child has been collected, so a SIGCHLD still pending on the process is withdrawn. p_lock
	// protects the pending set.
	sigdelset(&p->p_sigpend.sp_set, SIGCHLD);
	mutex_exit(&p->p_lock);
	if (uap->rusage != 0) {
		struct linux_rusage lru;
		memset(&lru, 0, sizeof(lru));
		lru.utime_sec = (int32_t)ru.ru_utime.tv_sec;
		lru.utime_usec = (int32_t)ru.ru_utime.tv_usec;
		lru.stime_sec = (int32_t)ru.ru_stime.tv_sec;
		lru.stime_usec = (int32_t)ru.ru_stime.tv_usec;
		memcpy(lru.counters, &ru.ru_maxrss, sizeof(lru.counters));
		// Usage goes out before the status, so a bad usage address returns an error with the
		// status unwritten, although the child is already collected.
		if ((error = copyout(&lru, (void *)(vaddr_t)uap->rusage, sizeof(lru))) != 0)
			return error;
	}
	if (uap->status != 0) {
		const int32_t ls = linux_to_wstat(status);
		return copyout(&ls, (void *)(vaddr_t)uap->status, sizeof(ls));
	}
	return 0;
}

int
linux_sys_waitpid(struct lwp *l, const struct linux_sys_waitpid_args *uap, register_t *rv)
{
	const struct linux_sys_wait4_args a = {uap->pid, uap->status, uap->options, 0};
	return linux_sys_wait4(l, &a, rv);
}

// Mappings: a write request grants read, the Linux flags become native,
// the offset comes in pages (mmap2) or bytes in a six-word record.
struct linux_sys_mmap2_args { uint32_t addr, len; int32_t prot, flags, fd; int32_t pgoff; };
struct linux_sys_old_mmap_args { uint32_t lmp; };
int	linux_sys_mmap2(struct lwp *, const struct linux_sys_mmap2_args *, register_t *);
int	linux_sys_old_mmap(struct lwp *, const struct linux_sys_old_mmap_args *, register_t *);

namespace {

// Shared by both mmap calls, which differ only in how arguments and offset arrive. The offset is
// in bytes here.
int
linux_mmap_common(struct lwp *l, uint32_t addr, uint32_t len, int prot, int lflags, int fd,
                  int64_t off, register_t *rv)
{
	if ((prot & 2) != 0)
		prot |= 1;
	int flags = (lflags & 3) | 0x400;
	if ((lflags & 0x10) != 0)
		flags |= 0x10;
	// The descriptor passed by the caller is replaced by -1, whatever it was.
	if ((lflags & 0x20) != 0) {
		flags |= 0x1000;
		fd = -1;
	}
	uint32_t s = 0;
	// Reserves the full stack limit but keeps the end of the area in place. With len 0x20000 and a
	// limit of 0x800000, s is 0x7E0000: the mapping grows to 0x800000 and a nonzero addr moves
	// down by s. A limit not above len, or from 0x80000000 up, leaves the request as it is.
	if ((lflags & 0x100) != 0 && l->l_proc->p_limit != nullptr) {
		const rlim_t lim = l->l_proc->p_limit->pl_rlimit[RLIMIT_STACK].rlim_cur;
		if (lim > len && lim < 0x80000000u) {
			s = (uint32_t)round_page(lim) - len;
			len = (uint32_t)lim;
			if (addr != 0)
				addr -= s;
		}
	}
	const struct sys_mmap_args a = {addr, len, prot, flags, fd, 0, (uint32_t)off,
	    (uint32_t)((uint64_t)off >> 32)};
	const int error = sys_mmap(l, &a, rv);
	// Moves the result up past the added space, so the program gets the start of the part it asked
	// for. s is zero for other mappings.
	if (error == 0)
		rv[0] += s;
	return error;
}

} // namespace

// Widens before multiplying: page 0x100000 is byte offset 0x100000000, which would not fit in 32
// bits.
int
linux_sys_mmap2(struct lwp *l, const struct linux_sys_mmap2_args *uap, register_t *rv)
{
	return linux_mmap_common(l, uap->addr, uap->len, uap->prot, uap->flags, uap->fd,
	    (int64_t)uap->pgoff * 4096, rv);
}

int
linux_sys_old_mmap(struct lwp *l, const struct linux_sys_old_mmap_args *uap, register_t *rv)
{
	uint32_t w[6];
	const int error = copyin((const void *)(vaddr_t)uap->lmp, w, sizeof(w));
	if (error != 0)
		return error;
	// The sixth word is an offset in bytes and has to be a multiple of 4096; the other five are
	// address, length, protection, flags and descriptor.
	if ((w[5] & 4095) != 0)
		return EINVAL;
	return linux_mmap_common(l, w[0], w[1], (int)w[2], (int)w[3], (int)w[4], (int64_t)w[5], rv);
}

struct linux_sys_mprotect_args { uint32_t start; uint32_t len; int32_t prot; };
struct linux_sys_mremap_args { uint32_t old_address; uint32_t old_size; uint32_t new_size;
	uint32_t flags; };
int	linux_sys_mprotect(struct lwp *, const struct linux_sys_mprotect_args *, register_t *);
int	linux_sys_mremap(struct lwp *, const struct linux_sys_mremap_args *, register_t *);

int
linux_sys_mprotect(struct lwp *l, const struct linux_sys_mprotect_args *uap, register_t *rv)
{
	enum : uint32_t { GROWSDOWN = 0x01000000, GROWSUP = 0x02000000, USRSTACK = 0xC0000000u };
	vaddr_t start = uap->start;
	if ((start & 4095) != 0)
		return EINVAL;
	// The length is rounded up, so 1 byte covers a whole page. The next test catches a sum that
	// wrapped around.
	vaddr_t end = start + round_page((vaddr_t)uap->len);
	if (end < start)
		return EINVAL;
	// An empty range succeeds before the protection bits are checked.
	if (end == start)
		return 0;
	const uint32_t prot = (uint32_t)uap->prot;
	// At most one of the two grow flags may be set, next to the three protection bits.
	if ((prot & ~(GROWSDOWN | GROWSUP | 7u)) != 0 || (prot & (GROWSDOWN | GROWSUP)) ==
	    (GROWSDOWN | GROWSUP))
		return EINVAL;
	struct proc *const p = l->l_proc;
	struct vm_map *map = &p->p_vmspace->vm_map;
	const vaddr_t ssize = (vaddr_t)p->p_limit->pl_rlimit[RLIMIT_STACK].rlim_cur;
	// The entry found below belongs to the map, so the read lock is held until start and end have
	// been taken from it.
	vm_map_lock_read(map);
	struct vm_map_entry *entry;
	if (!uvm_map_lookup_entry(map, start, &entry)) {
		vm_map_unlock_read(map);
		return ENOMEM;
	}
	if ((prot & GROWSDOWN) != 0) {
		// Inside the main stack's range the start drops to the lowest address the limit allows,
		// mapped or not: with 0x800000 that is 0xBF800000. Elsewhere it goes to the start of the
		// mapping found.
		if (start >= USRSTACK - ssize && start < USRSTACK)
			start = USRSTACK - ssize;
		else
			start = entry->start;
	} else if ((prot & GROWSUP) != 0) {
		// The mirror case: the end moves up, either by the stack limit above USRSTACK or to the
		// end of the mapping that holds start.
		if (end >= USRSTACK && end < USRSTACK + ssize)
			end = USRSTACK + ssize;
		else
			end = entry->end;
	}
	vm_map_unlock_read(map);
	// Only the three protection bits go on; the grow flags have already been worked into start and
	// end.
	const struct sys_mprotect_args a = {(uint32_t)start, (uint32_t)(end - start),
	    (int32_t)(prot & 7)};
	return sys_mprotect(l, &a, rv);
}

int
linux_sys_mremap(struct lwp *l, const struct linux_sys_mremap_args *uap, register_t *rv)
{
	enum : uint32_t { MAYMOVE = 1, FIXED = 2 };
	if (uap->flags > 3)
		return EINVAL;
	// A fixed target is not supported. FIXED without MAYMOVE is an invalid request in itself and
	// gets the other error.
	if ((uap->flags & FIXED) != 0)
		return (uap->flags & MAYMOVE) != 0 ? EOPNOTSUPP : EINVAL;
	const bool move = (uap->flags & MAYMOVE) != 0;
	// Without MAYMOVE the old address is passed as the new one together with flag 0x10, which ties
	// the result to that place. With it both are zero, leaving the choice to the native call.
	const struct sys_mremap_args a = {uap->old_address, (uint32_t)round_page(uap->old_size),
	    move ? 0 : uap->old_address, (uint32_t)round_page(uap->new_size), move ? 0 : 0x10};
	const int error = sys_mremap(l, &a, rv);
	if (error != 0)
		rv[0] = 0;
	return error;
}
