// Linux credential, limit and system-information rows: 16-bit ids, the
// saved ids, groups, resource limits, personality, sysinfo, the domain
// name, swap and times (the IPC row is linux_ipc.cc's, with System V IPC).
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/sched.h"
#include "sys/swap.h"
#include "sys/sysctl.h"
#include "sys/syscallargs.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_swap.h"
#include "compat/linux/common/linux_emul.h"

// Answers Linux calls by converting their 32-bit arguments to native form, passing them to native
// kernel functions and converting the results back. The 16-bit id rows widen their arguments with
// id16 and join the 32-bit or native path; the id getters collect three ids and share ids_out.
// User addresses arrive as plain integers and are reached through copyin and copyout, or handed on
// to native calls. A row returns 0 or a native error number, which the system-call entry
// translates, and puts its result in rv[0]. The state kept here is small: the personality of a
// process and the switch for register tracing.
extern int hz;

// The argument records are laid directly over the saved registers, so each member must be 32 bits
// wide and stand in register order.
struct linux_sys_setreuid16_args { uint32_t ruid, euid; };
struct linux_sys_setregid16_args { uint32_t rgid, egid; };
struct linux_sys_setresuid16_args { uint32_t ruid, euid, suid; };
struct linux_sys_setresgid16_args { uint32_t rgid, egid, sgid; };
struct linux_sys_getresuid16_args { uint32_t ruid, euid, suid; };
struct linux_sys_getresgid16_args { uint32_t rgid, egid, sgid; };
struct linux_sys_setresuid_args { uint32_t ruid, euid, suid; };
struct linux_sys_setresgid_args { uint32_t rgid, egid, sgid; };
struct linux_sys_getresuid_args { uint32_t ruid, euid, suid; };
struct linux_sys_getresgid_args { uint32_t rgid, egid, sgid; };
struct linux_sys_getgroups16_args { int32_t size; uint32_t list; };
struct linux_sys_setgroups16_args { int32_t size; uint32_t list; };
struct linux_sys_setfsuid_args { uint32_t uid; };
struct linux_sys_setfsgid_args { uint32_t gid; };
struct linux_sys_personality_args { uint32_t per; };
struct linux_sys_getrlimit_args { int32_t which; uint32_t rlp; };
struct linux_sys_ugetrlimit_args { int32_t which; uint32_t rlp; };
struct linux_sys_setrlimit_args { int32_t which; uint32_t rlp; };
struct linux_sys_swapon_args { uint32_t name; };
struct linux_sys_swapoff_args { uint32_t name; };
struct linux_sys_setdomainname_args { uint32_t name; int32_t len; };
struct linux_sys_sysinfo_args { uint32_t arg; };
struct linux_sys_times_args { uint32_t tms; };

#define LINUX_ROW(name) \
	int linux_sys_##name(struct lwp *, const struct linux_sys_##name##_args *, register_t *)
// The macro builds the type name from the row name, so a new row needs a record called
// linux_sys_NAME_args.
LINUX_ROW(setreuid16);
LINUX_ROW(setregid16);
LINUX_ROW(setresuid16);
LINUX_ROW(setresgid16);
LINUX_ROW(getresuid16);
LINUX_ROW(getresgid16);
LINUX_ROW(setresuid);
LINUX_ROW(setresgid);
LINUX_ROW(getresuid);
LINUX_ROW(getresgid);
LINUX_ROW(getgroups16);
LINUX_ROW(setgroups16);
LINUX_ROW(setfsuid);
LINUX_ROW(setfsgid);
LINUX_ROW(personality);
LINUX_ROW(getrlimit);
LINUX_ROW(ugetrlimit);
LINUX_ROW(setrlimit);
LINUX_ROW(swapon);
LINUX_ROW(swapoff);
LINUX_ROW(setdomainname);
LINUX_ROW(sysinfo);
LINUX_ROW(times);
#undef LINUX_ROW

int	do_setresuid(struct lwp *, uid_t, uid_t, uid_t, u_int);
int	do_setresgid(struct lwp *, gid_t, gid_t, gid_t, u_int);

namespace {

// Each new id may be any of the current real, effective or saved ones.
constexpr u_int ID_ANY = 0x777;

// The 16-bit "leave unchanged" value 0xFFFF must become the 32-bit -1, or it would be taken as id
// 65535. Upper bits are dropped: 0x103E8 gives 1000.
uint32_t
id16(uint32_t v)
{
	return (v & 0xFFFF) == 0xFFFF ? (uint32_t)-1 : v & 0xFFFF;
}

// An id too large for 16 bits is reported as 65534 and not cut off, since 70000 would otherwise
// look like the unrelated id 4464.
int
put16(uint32_t v, uint32_t uaddr)
{
	const uint16_t s = v > 65535 ? 65534 : (uint16_t)v;
	return copyout(&s, (void *)(vaddr_t)uaddr, sizeof(s));
}

int
put32(uint32_t v, uint32_t uaddr)
{
	return copyout(&v, (void *)(vaddr_t)uaddr, sizeof(v));
}

// Stops at the first failed copy; ids written before it stay in user memory.
int
ids_out(const uint32_t ids[3], const uint32_t addrs[3], bool narrow)
{
	for (int i = 0; i < 3; i++) {
		const int error = narrow ? put16(ids[i], addrs[i]) : put32(ids[i], addrs[i]);
		if (error != 0)
			return error;
	}
	return 0;
}

// The order real, effective, saved must match the address arrays that the callers give to ids_out.
void
uids_of(struct lwp *l, uint32_t ids[3])
{
	ids[0] = kauth_cred_getuid(l->l_cred);
	ids[1] = kauth_cred_geteuid(l->l_cred);
	ids[2] = kauth_cred_getsvuid(l->l_cred);
}

void
gids_of(struct lwp *l, uint32_t ids[3])
{
	ids[0] = kauth_cred_getgid(l->l_cred);
	ids[1] = kauth_cred_getegid(l->l_cred);
	ids[2] = kauth_cred_getsvgid(l->l_cred);
}

// Linux resource numbers to native ones; -1 unknown, -2 not supported.
int
linux_to_native_rlimit(int which)
{
	// Numbers 0 to 5 agree; 6, 7, 8 and 9 become 7, 8, 6 and 10. Linux resource 10 has no entry
	// and is caught before the lookup.
	static const int map[] = {0, 1, 2, 3, 4, 5, 7, 8, 6, 10};
	if (which < 0 || which > 10)
		return -1;
	if (which == 10)
		return -2;
	return map[which];
}

int
getrlimit_common(struct lwp *l, int which, uint32_t rlp)
{
	const int n = linux_to_native_rlimit(which);
	if (n == -1)
		return EINVAL;
	if (n == -2)
		return EOPNOTSUPP;
	struct proc *const p = l->l_proc;
	mutex_enter(&p->p_lock);
	// Both values are copied under the lock, so they belong together, and the lock is released
	// before copyout, which may have to wait for a page.
	const struct rlimit rl = p->p_limit->pl_rlimit[n];
	mutex_exit(&p->p_lock);
	// Infinity and anything of 4 GiB or more become all ones, the 32-bit form of "no limit"; 8 MiB
	// passes as 8388608.
	auto narrow = [](rlim_t v) -> uint32_t {
		return v == RLIM_INFINITY || v >= ((rlim_t)1 << 32) ? 0xFFFFFFFFu : (uint32_t)v;
	};
	const uint32_t out[2] = {narrow(rl.rlim_cur), narrow(rl.rlim_max)};
	return copyout(out, (void *)(vaddr_t)rlp, sizeof(out));
}

} // namespace

int
linux_sys_setreuid16(struct lwp *l, const struct linux_sys_setreuid16_args *uap, register_t *rv)
{
	// An id of 0xFFFF reaches the native call as -1 and leaves that id unchanged.
	const struct sys_setreuid_args a = {id16(uap->ruid), id16(uap->euid)};
	return sys_setreuid(l, &a, rv);
}

int
linux_sys_setregid16(struct lwp *l, const struct linux_sys_setregid16_args *uap, register_t *rv)
{
	const struct sys_setregid_args a = {id16(uap->rgid), id16(uap->egid)};
	return sys_setregid(l, &a, rv);
}

int
linux_sys_setresuid(struct lwp *l, const struct linux_sys_setresuid_args *uap, register_t *)
{
	// Ids are passed on unconverted, so an argument of 0xFFFFFFFF is already the native "no
	// change".
	return do_setresuid(l, uap->ruid, uap->euid, uap->suid, ID_ANY);
}

int
linux_sys_setresgid(struct lwp *l, const struct linux_sys_setresgid_args *uap, register_t *)
{
	return do_setresgid(l, uap->rgid, uap->egid, uap->sgid, ID_ANY);
}

int
linux_sys_setresuid16(struct lwp *l, const struct linux_sys_setresuid16_args *uap,
                      register_t *rv)
{
	// Only the width differs from the 32-bit row, so the ids are widened and that row does the
	// work.
	const struct linux_sys_setresuid_args a = {id16(uap->ruid), id16(uap->euid),
	    id16(uap->suid)};
	return linux_sys_setresuid(l, &a, rv);
}

int
linux_sys_setresgid16(struct lwp *l, const struct linux_sys_setresgid16_args *uap,
                      register_t *rv)
{
	const struct linux_sys_setresgid_args a = {id16(uap->rgid), id16(uap->egid),
	    id16(uap->sgid)};
	return linux_sys_setresgid(l, &a, rv);
}

int
linux_sys_getresuid(struct lwp *l, const struct linux_sys_getresuid_args *uap, register_t *)
{
	uint32_t ids[3];
	uids_of(l, ids);
	const uint32_t addrs[3] = {uap->ruid, uap->euid, uap->suid};
	return ids_out(ids, addrs, false);
}

int
linux_sys_getresgid(struct lwp *l, const struct linux_sys_getresgid_args *uap, register_t *)
{
	uint32_t ids[3];
	gids_of(l, ids);
	const uint32_t addrs[3] = {uap->rgid, uap->egid, uap->sgid};
	return ids_out(ids, addrs, false);
}

int
linux_sys_getresuid16(struct lwp *l, const struct linux_sys_getresuid16_args *uap,
                      register_t *)
{
	uint32_t ids[3];
	uids_of(l, ids);
	const uint32_t addrs[3] = {uap->ruid, uap->euid, uap->suid};
	return ids_out(ids, addrs, true);
}

int
linux_sys_getresgid16(struct lwp *l, const struct linux_sys_getresgid16_args *uap,
                      register_t *)
{
	uint32_t ids[3];
	gids_of(l, ids);
	const uint32_t addrs[3] = {uap->rgid, uap->egid, uap->sgid};
	return ids_out(ids, addrs, true);
}

int
linux_sys_getgroups16(struct lwp *l, const struct linux_sys_getgroups16_args *uap,
                      register_t *rv)
{
	const kauth_cred_t cred = l->l_cred;
	const u_int n = kauth_cred_ngroups(cred);
	// The count is the result in both uses: with size 0 nothing else happens, which lets a program
	// ask how much room it needs.
	rv[0] = (register_t)n;
	if (uap->size == 0)
		return 0;
	// A list that is too short is refused outright and not filled in part.
	if (uap->size < 0 || (u_int)uap->size < n)
		return EINVAL;
	uint16_t chunk[16];
	// Converts 16 groups at a time in a small stack buffer. With 20 groups, 32 bytes go to the
	// start of the list, then 8 bytes to offset 32.
	for (u_int i = 0; i < n; i += 16) {
		const u_int k = n - i < 16 ? n - i : 16;
		for (u_int j = 0; j < k; j++)
			chunk[j] = (uint16_t)kauth_cred_group(cred, i + j);
		const int error = copyout(chunk, (void *)(vaddr_t)(uap->list + 2 * i), 2 * k);
		if (error != 0)
			return error;
	}
	return 0;
}

int
linux_sys_setgroups16(struct lwp *l, const struct linux_sys_setgroups16_args *uap,
                      register_t *)
{
	// The bound matches the two stack arrays below and must change with them. Size 0 is allowed
	// and sets an empty list.
	if (uap->size < 0 || uap->size > 16)
		return EINVAL;
	uint16_t g16[16];
	gid_t g[16];
	int error = copyin((const void *)(vaddr_t)uap->list, g16, 2 * (size_t)uap->size);
	if (error != 0)
		return error;
	for (int i = 0; i < uap->size; i++)
		g[i] = g16[i];
	kauth_cred_t ncred = kauth_cred_alloc();
	// The list is already in kernel memory, hence UIO_SYSSPACE.
	error = kauth_cred_setgroups(ncred, g, (size_t)uap->size, (uid_t)-1, UIO_SYSSPACE);
	// A new credential that could not be filled is released here. After it is handed to
	// kauth_proc_setgroups, this function does not touch it again.
	if (error != 0) {
		kauth_cred_free(ncred);
		return error;
	}
	return kauth_proc_setgroups(l, ncred);
}

int
linux_sys_setfsuid(struct lwp *l, const struct linux_sys_setfsuid_args *uap, register_t *rv)
{
	// Nothing is stored: naming the current real user id succeeds and returns it, and any other id
	// goes to sys_nosys. linux_sys_setfsgid does the same with the real group id.
	if (uap->uid == kauth_cred_getuid(l->l_cred)) {
		rv[0] = uap->uid;
		return 0;
	}
	return sys_nosys(l, uap, rv);
}

int
linux_sys_setfsgid(struct lwp *l, const struct linux_sys_setfsgid_args *uap, register_t *rv)
{
	if (uap->gid == kauth_cred_getgid(l->l_cred)) {
		rv[0] = uap->gid;
		return 0;
	}
	return sys_nosys(l, uap, rv);
}

int
linux_sys_personality(struct lwp *l, const struct linux_sys_personality_args *uap,
                      register_t *rv)
{
	struct linux_emuldata *led = linux_emuldata_of(l);
	// All ones is a query and changes nothing. A process without emulation data reads as 0.
	if (uap->per == 0xFFFFFFFFu) {
		rv[0] = led != nullptr ? led->personality : 0;
		return 0;
	}
	// Only the low byte is checked and must be 0 or 8; higher bits are accepted as they come.
	// 0x12300 passes, 0x01 gives EINVAL.
	if ((uap->per & 0xFF) != 0 && (uap->per & 0xFF) != 8)
		return EINVAL;
	if (led != nullptr)
		led->personality = (int)uap->per;
	rv[0] = (register_t)uap->per;
	return 0;
}

int
linux_sys_getrlimit(struct lwp *l, const struct linux_sys_getrlimit_args *uap, register_t *)
{
	return getrlimit_common(l, uap->which, uap->rlp);
}

int
linux_sys_ugetrlimit(struct lwp *l, const struct linux_sys_ugetrlimit_args *uap, register_t *)
{
	return getrlimit_common(l, uap->which, uap->rlp);
}

int
linux_sys_setrlimit(struct lwp *l, const struct linux_sys_setrlimit_args *uap, register_t *)
{
	uint32_t in[2];
	// The limits are read before the resource number is checked, so a bad address is reported
	// first even when the number is bad too.
	int error = copyin((const void *)(vaddr_t)uap->rlp, in, sizeof(in));
	if (error != 0)
		return error;
	const int n = linux_to_native_rlimit(uap->which);
	if (n == -1)
		return EINVAL;
	if (n == -2)
		return EOPNOTSUPP;
	// All ones means no limit, matching what getrlimit_common writes for infinity.
	auto widen = [](uint32_t v) -> rlim_t {
		return v == 0xFFFFFFFFu ? RLIM_INFINITY : (rlim_t)(int64_t)(int32_t)v;
	};
	struct rlimit rl = {widen(in[0]), widen(in[1])};
	return dosetrlimit(l, l->l_proc, n, &rl);
}

int
linux_sys_swapon(struct lwp *l, const struct linux_sys_swapon_args *uap, register_t *rv)
{
	// The native call's last argument, the priority, is fixed at 0, since the record carries only
	// the name.
	const struct sys_swapctl_args a = {SWAP_ON, uap->name, 0};
	return sys_swapctl(l, &a, rv);
}

int
linux_sys_swapoff(struct lwp *l, const struct linux_sys_swapoff_args *uap, register_t *rv)
{
	const struct sys_swapctl_args a = {SWAP_OFF, uap->name, 0};
	return sys_swapctl(l, &a, rv);
}

int
linux_sys_setdomainname(struct lwp *l, const struct linux_sys_setdomainname_args *uap,
                        register_t *)
{
	// The name is set through the sysctl interface with no old value requested. A negative length
	// is widened as unsigned, so it arrives as a very large size.
	int name[2] = {CTL_KERN, KERN_DOMAINNAME};
	return old_sysctl(name, 2, nullptr, nullptr, (void *)(vaddr_t)uap->name,
	                  (size_t)(uint32_t)uap->len, l);
}

namespace {

// The layout is that of 32-bit Linux: procs ends at 42, the pad brings totalhigh to 44, and the
// filler rounds the record up to 64 bytes.
struct linux_sysinfo {
	int32_t uptime;
	uint32_t loads[3];
	uint32_t totalram, freeram, sharedram, bufferram, totalswap, freeswap;
	uint16_t procs;
	uint16_t pad;
	uint32_t totalhigh, freehigh, mem_unit;
	char filler[8];
};
static_assert(sizeof(struct linux_sysinfo) == 64);
static_assert(offsetof(struct linux_sysinfo, procs) == 40);
static_assert(offsetof(struct linux_sysinfo, mem_unit) == 52);

} // namespace

int
linux_sys_sysinfo(struct lwp *, const struct linux_sys_sysinfo_args *uap, register_t *)
{
	struct linux_sysinfo si;
	// The whole record is copied out, so the pad, the filler and the fields not set below must be
	// zero and not leftover stack contents.
	memset(&si, 0, sizeof(si));
	si.uptime = (int32_t)time_uptime;
	const long scale = averunnable.fscale > 0 ? averunnable.fscale : 1;
	// Linux expects load averages scaled by 65536. With a native scale of 2048, a stored 3072 is a
	// load of 1.5 and becomes 98304. The 64-bit product avoids overflow before the division.
	for (int i = 0; i < 3; i++)
		si.loads[i] = (uint32_t)((uint64_t)averunnable.ldavg[i] * 65536 / (uint64_t)scale);
	const uint32_t pg = (uint32_t)uvmexp.pagesize;
	si.totalram = (uint32_t)uvmexp.npages * 4096u;
	si.freeram = (uint32_t)uvmexp.free * pg;
	si.bufferram = (uint32_t)uvmexp.filepages * pg;
	si.totalswap = (uint32_t)uvmexp.swpages * pg;
	si.freeswap = (uint32_t)(uvmexp.swpages - uvmexp.swpginuse) * pg;
	si.procs = (uint16_t)nprocs;
	// A unit of 1 says that the memory and swap figures are in bytes.
	si.mem_unit = 1;
	return copyout(&si, (void *)(vaddr_t)uap->arg, sizeof(si));
}

namespace {

// Part of a tick is dropped. With hz at 100, 2 seconds and 350000 microseconds give 200 + 35 =
// 235.
uint32_t
ticks_of(int64_t sec, int64_t usec)
{
	return (uint32_t)(sec * hz + usec / (1000000 / hz));
}

uint32_t
tv_ticks(const struct timeval *tv)
{
	return ticks_of(tv->tv_sec, tv->tv_usec);
}

// The times inside struct rusage have a type of their own, so they need this second overload.
uint32_t
tv_ticks(const struct rutimeval *tv)
{
	return ticks_of(tv->tv_sec, tv->tv_usec);
}

} // namespace

int
linux_sys_times(struct lwp *l, const struct linux_sys_times_args *uap, register_t *rv)
{
	// A zero address asks only for the tick count, so the per-process times are skipped.
	if (uap->tms != 0) {
		struct proc *const p = l->l_proc;
		struct timeval ut, st;
		mutex_enter(&p->p_lock);
		calcru(p, &ut, &st, nullptr, nullptr);
		mutex_exit(&p->p_lock);
		const struct rusage *cru = p->p_stats != nullptr ? &p->p_stats->p_cru : nullptr;
		// The order is own user time, own system time, then the same pair for waited-for children,
		// which stays 0 if the process has no statistics.
		uint32_t t[4] = {tv_ticks(&ut), tv_ticks(&st), 0, 0};
		if (cru != nullptr) {
			t[2] = tv_ticks(&cru->ru_utime);
			t[3] = tv_ticks(&cru->ru_stime);
		}
		const int error = copyout(t, (void *)(vaddr_t)uap->tms, sizeof(t));
		if (error != 0)
			return error;
	}
	struct timeval up;
	// The result is the time since boot in ticks, not the processor time used.
	getmicrouptime(&up);
	rv[0] = (register_t)tv_ticks(&up);
	return 0;
}

// Process tracing: the requests with native counterparts; the register
// requests are the machine's, off while linux_ptrace_disabled is set.
struct linux_sys_ptrace_args { int32_t req; int32_t pid; uint32_t addr; uint32_t data; };
int	linux_sys_ptrace(struct lwp *, const struct linux_sys_ptrace_args *, register_t *);
// While this is nonzero, a request missing from the table in linux_sys_ptrace gets ENOSYS. Once
// cleared, such requests go to linux_ptrace_arch, which takes 12 and 13 and answers EIO to others.
int linux_ptrace_disabled = 1;
int	linux_ptrace_arch(struct lwp *, int, int, uint32_t, uint32_t, register_t *);

int
linux_sys_ptrace(struct lwp *l, const struct linux_sys_ptrace_args *uap, register_t *rv)
{
	// Pairs of Linux and native request numbers; 16, for instance, goes on as 9. A request is
	// refused or passed to the machine's part only after the whole table has been searched.
	static const struct { int linux_req, native_req; } reqs[] = {
	    {0, 0}, {1, 1}, {2, 2}, {4, 4}, {5, 5}, {7, 7}, {8, 8}, {16, 9}, {17, 10}, {24, 14}};
	for (const auto &r : reqs) {
		if (r.linux_req != uap->req)
			continue;
		uint32_t addr = uap->addr;
		// The native continue request takes address 1 to mean "from where it stopped", while 0
		// would be used as an address to resume at.
		if (r.linux_req == 7 && addr == 0)
			addr = 1;
		const struct sys_ptrace_args a = {r.native_req, uap->pid, addr, (int32_t)uap->data};
		const int error = sys_ptrace(l, &a, rv);
		// For requests 1 and 2 the native call returns the word it read in rv[0], but the Linux
		// caller expects it stored at the address in data.
		if (error == 0 && (r.linux_req == 1 || r.linux_req == 2)) {
			const uint32_t word = (uint32_t)rv[0];
			const int e = copyout(&word, (void *)(vaddr_t)uap->data, sizeof(word));
			if (e != 0)
				return e;
			rv[0] = (register_t)uap->data;
		}
		return error;
	}
	if (linux_ptrace_disabled)
		return ENOSYS;
	return linux_ptrace_arch(l, uap->req, uap->pid, uap->addr, uap->data, rv);
}
