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
#include "sys/time.h"
#include "sys/mman.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "compat/linux/common/linux_emul.h"

extern char hostname[], domainname[];
extern const char machine[];
extern struct sysctlnode linux_sysctl_root;

struct linux_sys_exit_args { int32_t rval; };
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

int	linux_sys_exit(struct lwp *, const struct linux_sys_exit_args *, register_t *);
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

int
linux_sys_exit(struct lwp *l, const struct linux_sys_exit_args *uap, register_t *rv)
{
	const struct sys_exit_args a = {uap->rval};
	return sys_exit(l, &a, rv);
}

int
linux_sys_exit_group(struct lwp *l, const struct linux_sys_exit_group_args *uap, register_t *rv)
{
	const struct sys_exit_args a = {uap->rval};
	return sys_exit(l, &a, rv);
}

namespace {

enum : size_t { UTS_FIELD = 65, UTS_OLDFIELD = 9 };

// Five or six fields of one width, each cut to fit and ending with a zero.
int
uname_out(uint32_t up, size_t width, int nfields)
{
	const char *const src[6] = {linux_sysname, hostname, linux_release, linux_version, machine,
	    domainname};
	char buf[6 * UTS_FIELD];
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
	if (led != nullptr)
		led->clear_tid_addr = uap->tid;
	rv[0] = l->l_lid;
	return 0;
}

int
linux_sys_brk(struct lwp *l, const struct linux_sys_brk_args *uap, register_t *rv)
{
	struct vmspace *const vm = l->l_proc->p_vmspace;
	const struct sys_obreak_args a = {uap->nsize};
	register_t ignored[2];
	(void)sys_obreak(l, &a, ignored);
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
	trapsignal(l, &ksi);
	return 0;
}

// The simulated caches are coherent with the instruction stream.
int
linux_sys_cacheflush(struct lwp *, const struct linux_sys_cacheflush_args *, register_t *)
{
	return 0;
}

int
linux_sys_set_tls(struct lwp *l, const struct linux_sys_set_tls_args *uap, register_t *)
{
	l->l_private = (void *)(vaddr_t)uap->tls;
	return 0;
}

int
linux_sys_time(struct lwp *, const struct linux_sys_time_args *uap, register_t *rv)
{
	struct timeval tv;
	microtime(&tv);
	const int32_t t = (int32_t)tv.tv_sec;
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
	uint32_t name;
	int32_t nlen;
	uint32_t oldval;
	uint32_t oldlenp;
	uint32_t newval;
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
	if (ls.nlen < 1 || ls.nlen > 12)
		return ENOTDIR;
	int name[12];
	if ((error = copyin((const void *)(vaddr_t)ls.name, name, (size_t)ls.nlen * 4)) != 0)
		return error;
	size_t oldlen = savelen;
	sysctl_lock(ls.newval != 0);
	error = sysctl_dispatch(name, (u_int)ls.nlen, (void *)(vaddr_t)ls.oldval, &oldlen,
	    (const void *)(vaddr_t)ls.newval, ls.newlen, name, l, &linux_sysctl_root);
	sysctl_unlock();
	int cerror = 0;
	if (ls.oldlenp != 0) {
		const uint32_t out = (uint32_t)oldlen;
		cerror = copyout(&out, (void *)(vaddr_t)ls.oldlenp, sizeof(out));
	}
	if (error != 0)
		return error;
	if (cerror != 0)
		return cerror;
	if (ls.oldval != 0 && savelen < oldlen)
		return ENOMEM;
	return 0;
}

struct linux_sys_reboot_args { uint32_t magic1, magic2, cmd, arg; };
int	linux_sys_reboot(struct lwp *, const struct linux_sys_reboot_args *, register_t *);

int
linux_sys_reboot(struct lwp *l, const struct linux_sys_reboot_args *uap, register_t *rv)
{
	int error = kauth_authorize_system(l->l_cred, KAUTH_SYSTEM_REBOOT, 0, nullptr, nullptr,
	    nullptr);
	if (error != 0)
		return error;
	if (uap->magic1 != 0xFEE1DEADu ||
	    (uap->magic2 != 0x28121969u && uap->magic2 != 0x05121996u && uap->magic2 != 0x16041998u))
		return EINVAL;
	struct sys_reboot_args a = {0, 0};
	switch (uap->cmd) {
	case 0:
		return 0;
	case 0x01234567u:
		a.opt = 0;
		break;
	case 0x4321FEDCu:
		a.opt = 0x808;
		break;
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
