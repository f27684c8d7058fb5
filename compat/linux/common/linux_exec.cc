// The Linux emulation's spine: the emulation record, the exec switch entry
// and its probe, the auxiliary vector, the per-LWP data and its hooks, the
// emul.linux sysctl nodes and the module that installs them.
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/exec.h"
#include "sys/exec_elf.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/module.h"
#include "sys/proc.h"
#include "sys/core.h"
#include "sys/specificdata.h"
#include "sys/sysctl.h"
#include "sys/syscallvar.h"
#include "sys/timevar.h"
#include "machine/trap.h"
#include "compat/common/compat_exec.h"
#include "compat/linux/common/linux_emul.h"
#include "compat/linux/common/linux_signal.h"

// The core writer, where the image has the core-dump code.
#pragma weak coredump_elf32

char linux_sysname[LINUX_UTSBUF] = "Linux";
// These buffers are shared storage: both sysctl trees point at them, so a value written through
// emul.linux.kern is also what the private tree returns. Writes are bounded by LINUX_UTSBUF, so a
// replacement text must stay within 128 bytes.
char linux_release[LINUX_UTSBUF] = "2.6.18";
char linux_version[LINUX_UTSBUF] = "#0 Wed Mar 3 03:03:03 PST 2010";

// Filled by the exec code with the object that holds the trampoline.
static void *emul_linux_object;

extern char linux_sigcode[], linux_esigcode[];
void	linux_sendsig(const struct ksiginfo *, const void *);

namespace {

void
linux_setregs(struct lwp *l, struct exec_package *epp, vaddr_t stack)
{
	setregs(l, epp, stack);
}

void
linux_usertrap(struct lwp *, vaddr_t, void *)
{
}

// Lets the native copyargs lay out arguments and environment, then appends the auxiliary vector at
// the place *stackp was left. If either step fails the error goes back and the vector's length is
// not added to *stackp.
int
linux_elf32_copyargs(struct lwp *l, struct exec_package *pack, struct ps_strings *arginfo,
                     char **stackp, void *argp)
{
	int error = copyargs(l, pack, arginfo, stackp, argp);
	if (error != 0)
		return error;
	// Exactly full in the longest case: 13 pairs of type and value take 26 words, 104 bytes.
	// Without ELF arguments only 7 pairs, 56 bytes, are written. A further put() needs a larger
	// array here and a larger count in linux_execsw.
	uint32_t av[26], *a = av;
	auto put = [&a](uint32_t type, uint32_t value) {
		*a++ = type;
		*a++ = value;
	};
	put(6, PAGE_SIZE);
	const struct elf_args *ap = (const struct elf_args *)pack->ep_emul_arg;
	if (ap != nullptr) {
		put(3, (uint32_t)ap->arg_phaddr);
		put(4, (uint32_t)ap->arg_phentsize);
		put(5, (uint32_t)ap->arg_phnum);
		put(7, (uint32_t)ap->arg_interp);
		put(8, 0);
		put(9, (uint32_t)ap->arg_entry);
		// The values now sit in av, so the ELF arguments can be released; ap must not be read
		// after this.
		exec_free_emul_arg(pack);
	}
	put(17, (uint32_t)hz);
	kauth_cred_t cred = l->l_cred;
	const struct exec_vattr *vap = pack->ep_vap;
	put(11, (uint32_t)kauth_cred_getuid(cred));
	// A set-uid file reports its owner as the effective id, taken from the file's attributes and
	// not from the current credential. A file of owner 0 run by user 1000 gives 1000 for type 11
	// and 0 for type 12. The group pair below works alike with the set-gid bit.
	put(12, (uint32_t)(vap != nullptr && (vap->va_mode & 0x800) != 0 ? vap->va_uid
	                                                                  : kauth_cred_geteuid(cred)));
	put(13, (uint32_t)kauth_cred_getgid(cred));
	put(14, (uint32_t)(vap != nullptr && (vap->va_mode & 0x400) != 0 ? vap->va_gid
	                                                                  : kauth_cred_getegid(cred)));
	// A pair of type 0 ends the vector, so it has to stay last.
	put(0, 0);
	const size_t len = (size_t)(a - av) * sizeof(uint32_t);
	if ((error = copyout(av, *stackp, len)) != 0)
		return error;
	*stackp += len;
	return 0;
}

// KM_SLEEP waits for memory instead of failing, so callers use the result without a null test.
struct linux_emuldata *
emuldata_new(void)
{
	return (struct linux_emuldata *)kmem_zalloc(sizeof(struct linux_emuldata), KM_SLEEP);
}

specificdata_key_t linux_emuldata_key;
bool linux_emuldata_keyed; // the key outlives the module: LWPs may hold data

// Frees data still attached when an LWP's specific data is torn down. linux_e_lwp_exit empties the
// slot before it frees the record itself, which keeps this from freeing it twice.
void
emuldata_dtor(void *v)
{
	kmem_free(v, sizeof(struct linux_emuldata));
}

} // namespace

struct linux_emuldata *
linux_emuldata_of(struct lwp *l)
{
	return (struct linux_emuldata *)_lwp_getspecific_by_lwp(l, linux_emuldata_key);
}

void
linux_emuldata_set(struct lwp *l, struct linux_emuldata *led)
{
	specificdata_setspecific(lwp_specificdata_domain, &l->l_specdataref, linux_emuldata_key, led);
}

struct emul emul_linux = {
	.e_name = "linux",
	.e_path = "/emul/linux",
	.e_sysent = linux_sysent,
	.e_syscallnames = linux_syscallnames,
	.e_sendsig = linux_sendsig,
	.e_trapsignal = linux_trapsignal,
	.e_tracesig = nullptr,
	.e_sigcode = linux_sigcode,
	.e_esigcode = linux_esigcode,
	.e_sigobject = &emul_linux_object,
	.e_setregs = linux_setregs,
	.e_proc_exec = linux_e_proc_exec,
	.e_proc_fork = linux_e_proc_fork,
	.e_proc_exit = linux_e_proc_exit,
	.e_lwp_fork = linux_e_lwp_fork,
	.e_lwp_exit = linux_e_lwp_exit,
	.e_syscall_intern = linux_syscall_intern,
	.e_sysctlovly = nullptr,
	.e_fault = nullptr,
	.e_vm_default_addr = nullptr,
	.e_usertrap = linux_usertrap,
	.e_sa = nullptr,
	.e_ucsize = 0,
	.e_startlwp = nullptr,
};

// The initializers are positional, so their order must follow struct execsw. The 26 equals the
// word count of av in linux_elf32_copyargs; change the two together.
const struct execsw linux_execsw = {
	sizeof(struct Elf32_Ehdr), exec_elf32_makecmds, linux_elf32_probe, &emul_linux,
	EXECSW_PRIO_ANY, 26, linux_elf32_copyargs, nullptr, coredump_elf32, exec_setup_stack,
};

// Decides in three steps whether an ELF file is a Linux program: the brand in its identification
// bytes, then an ABI note, then the interpreter's path. The first step that gives an answer
// settles it, and ENOEXEC leaves the file to other exec entries.
int
linux_elf32_probe(struct lwp *l, struct exec_package *epp, void *ehp, char *itp, vaddr_t *)
{
	const struct Elf32_Ehdr *eh = (const struct Elf32_Ehdr *)ehp;
	// Six bytes are compared, so the zero after "Linux" must match too and a longer brand with the
	// same start does not pass.
	bool linux = eh->e_ident[7] == 3 || memcmp(&eh->e_ident[8], "Linux", 6) == 0;
	if (!linux) {
		// Bounds the header count before it sizes the allocation.
		if (eh->e_phnum == 0 || eh->e_phnum > ELF_MAXPHNUM)
			return ENOEXEC;
		const size_t phsize = eh->e_phnum * sizeof(struct Elf32_Phdr);
		struct Elf32_Phdr *ph = (struct Elf32_Phdr *)kmem_alloc(phsize, KM_SLEEP);
		int error = exec_read_from(l, epp->ep_vp, eh->e_phoff, ph, phsize);
		if (error != 0) {
			kmem_free(ph, phsize);
			return error;
		}
		int verdict = -1; // -1: no note, 0: Linux, else refused
		for (u_int i = 0; i < eh->e_phnum && verdict < 0; i++) {
			// Eight words are read from the segment below, hence the minimum of 32 bytes. Type 4
			// is a note segment, and only the note at its start is examined.
			if (ph[i].p_type != 4 || ph[i].p_filesz < 32 || ph[i].p_filesz > 1024)
				continue;
			uint32_t note[8];
			// An unreadable note is passed over, not fatal: a later segment or the interpreter may
			// still decide.
			if (exec_read_from(l, epp->ep_vp, ph[i].p_offset, note, sizeof(note)) != 0)
				continue;
			// name size, descriptor size, type, "GNU\0", first descriptor word
			if (note[2] == 1 && note[0] == 4 && note[1] == 16 && memcmp(&note[3], "GNU", 4) == 0)
				verdict = note[4] == 0 ? 0 : 1;
		}
		kmem_free(ph, phsize);
		// A note naming another system refuses the file even if its interpreter looks like a Linux
		// one.
		if (verdict > 0)
			return ENOEXEC;
		if (verdict < 0) {
			if (itp == nullptr || itp[0] == '\0')
				return ENOEXEC;
			// Prefix matches, so the loader's version does not matter: "/lib/ld-linux.so.2" passes
			// on its first 13 characters. A program with neither brand, note nor interpreter was
			// already refused above.
			if (strncmp(itp, "/lib/ld-linux", 13) != 0 && strncmp(itp, "/lib/ld.so.", 11) != 0)
				return ENOEXEC;
		}
	}
	// The interpreter is tried under the emulation root first; a program
	// without one still gets the root for its own lookups.
	if (itp != nullptr && itp[0] != '\0') {
		const int error = emul_find_interp(l, epp, itp);
		if (error != 0)
			return error;
	} else {
		(void)emul_find_root(l, epp);
	}
	// Asks for the ELF arguments even when there is no interpreter, so that linux_elf32_copyargs
	// finds them in ep_emul_arg.
	epp->ep_flags |= EXEC_FORCEAUX;
	return 0;
}

void
linux_e_proc_exec(struct proc *p, struct exec_package *)
{
	struct lwp *l = LIST_FIRST(&p->p_lwps);
	struct linux_emuldata *led = linux_emuldata_of(l);
	// Null when the process was not a Linux one before this exec. Otherwise the record is reused
	// but cleared, since its user addresses belonged to the replaced image.
	if (led == nullptr) {
		led = emuldata_new();
		linux_emuldata_set(l, led);
	} else {
		memset(led, 0, sizeof(*led));
	}
	// This kernel's exec maps no signal code for an emulation: the
	// emulation maps its trampoline itself. Without it a caught signal
	// cannot be delivered (the handler address stays 0: SIGILL).
	if (linux_sigcode_map(p, &led->sigcode_addr) != 0)
		led->sigcode_addr = 0;
	// A Linux main thread's id is its process id.
	mutex_enter(&p->p_lock);
	l->l_lid = p->p_pid;
	mutex_exit(&p->p_lock);
}

void
linux_e_proc_fork(struct proc *p2, struct lwp *l1, int)
{
	struct lwp *l2 = LIST_FIRST(&p2->p_lwps);
	if (l2 == nullptr)
		return;
	l2->l_lid = p2->p_pid;
	struct linux_emuldata *led = linux_emuldata_of(l2);
	// Data already attached to the child is kept; a second record would leak the first.
	if (led == nullptr) {
		led = emuldata_new();
		linux_emuldata_set(l2, led);
	}
	const struct linux_emuldata *pled = linux_emuldata_of(l1);
	if (pled != nullptr) {
		led->child_tid_addr = pled->child_tid_addr;
		led->sigcode_addr = pled->sigcode_addr;
	}
}

// A new LWP starts from a zeroed record and inherits only the trampoline address. The exit word
// and the robust list belong to one thread and must not be carried over.
void
linux_e_lwp_fork(struct lwp *l1, struct lwp *l2)
{
	struct linux_emuldata *led = emuldata_new();
	const struct linux_emuldata *pled = linux_emuldata_of(l1);
	if (pled != nullptr)
		led->sigcode_addr = pled->sigcode_addr;
	linux_emuldata_set(l2, led);
}

// Wakes the waiters on the exiting thread's id word.
int	linux_futex_wake_exit(struct lwp *, uint32_t);
void	linux_robust_release(struct lwp *);

void
linux_e_lwp_exit(struct lwp *l)
{
	struct linux_emuldata *led = linux_emuldata_of(l);
	// Also makes a repeated call harmless: the first one leaves the slot null.
	if (led == nullptr)
		return;
	// The zero is stored before the wake, so a woken waiter that reads the word finds the thread
	// gone. A failed store is ignored because the exit has to go on.
	if (led->clear_tid_addr != 0) {
		const uint32_t zero = 0;
		(void)copyout(&zero, (void *)(vaddr_t)led->clear_tid_addr, sizeof(zero));
		if (linux_futex_wake_exit(l, led->clear_tid_addr) != 0)
			printf("%s: linux_sys_futex failed\n", "linux_e_lwp_exit");
	}
	// The robust list head lives in this record, so the release comes before the record is
	// detached and freed.
	linux_robust_release(l);
	linux_emuldata_set(l, nullptr);
	kmem_free(led, sizeof(*led));
}

void
linux_e_proc_exit(struct proc *p)
{
	struct lwp *l = LIST_FIRST(&p->p_lwps);
	if (l != nullptr)
		linux_e_lwp_exit(l);
}

// The private tree that __sysctl sees, and emul.linux.kern in the global one.
struct sysctlnode linux_sysctl_root = {
    .sysctl_flags = SYSCTL_VERSION | CTLFLAG_ROOT | CTLFLAG_READWRITE | CTLTYPE_NODE,
    .sysctl_num = 0,
    .sysctl_name = "(linux_root)",
    .sysctl_ver = 0,
    .__rsvd = 0,
    .sysctl_un = {},
    ._sysctl_size = sizeof(struct sysctlnode),
    ._sysctl_func = nullptr,
    ._sysctl_parent = nullptr,
    ._sysctl_desc = nullptr,
};

namespace {

// What each tree created, for its teardown: the first logs the private tree, the second
// emul.linux.kern.
struct sysctllog *linux_clog1, *linux_clog2;

void
linux_sysctl_init(void)
{
	const struct sysctlnode *rnode = &linux_sysctl_root, *cnode;
	sysctl_createv(&linux_clog1, 0, &rnode, &cnode, CTLFLAG_PERMANENT, CTLTYPE_NODE, "kern",
	    nullptr, nullptr, 0, nullptr, 0, 1, CTL_EOL);
	const struct sysctlnode *kern = cnode;
	struct {
		const char *name;
		int num;
		char *buf;
	} const priv[] = {{"ostype", 1, linux_sysname}, {"osrelease", 2, linux_release},
	    {"version", 4, linux_version}};
	for (const auto &s : priv) {
		// The root is passed by address and the call may change it, so each turn sets it to kern
		// again.
		rnode = kern;
		sysctl_createv(&linux_clog1, 0, &rnode, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRING,
		    s.name, nullptr, nullptr, 0, s.buf, 0, s.num, CTL_EOL);
	}
	// Closed to changes only now, because nodes could not be added under a read-only root.
	linux_sysctl_root.sysctl_flags &= ~CTLFLAG_READWRITE;

	// Parents come before children: 12, then 12.1, then 12.1.1, and the strings below that.
	sysctl_createv(&linux_clog2, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "emul",
	    nullptr, nullptr, 0, nullptr, 0, 12, CTL_EOL);
	sysctl_createv(&linux_clog2, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "linux",
	    nullptr, nullptr, 0, nullptr, 0, 12, 1, CTL_EOL);
	sysctl_createv(&linux_clog2, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "kern",
	    nullptr, nullptr, 0, nullptr, 0, 12, 1, 1, CTL_EOL);
	struct {
		const char *name;
		int num;
		char *buf;
	} const pub[] = {{"ostype", 1, linux_sysname}, {"osrelease", 2, linux_release},
	    {"osversion", 3, linux_version}};
	for (const auto &s : pub)
		sysctl_createv(&linux_clog2, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
		    CTLTYPE_STRING, s.name, nullptr, nullptr, 0, s.buf, LINUX_UTSBUF, 12, 1, 1, s.num,
		    CTL_EOL);
}

void
linux_sysctl_fini(void)
{
	sysctl_teardown(&linux_clog2);
	sysctl_teardown(&linux_clog1);
	sysctl_free(&linux_sysctl_root);
}

} // namespace

int	exec_add(const struct execsw *, int);
int	exec_remove(const struct execsw *, int);
void	linux_futex_init(void);
void	linux_futex_fini(void);

int
compat_linux_modcmd(int cmd, void *)
{
	switch (cmd) {
	case MODULE_CMD_INIT: {
		// The key is created once and survives a FINI, so a later INIT uses the same one.
		if (!linux_emuldata_keyed) {
			const int kerror = lwp_specific_key_create(&linux_emuldata_key, emuldata_dtor);
			if (kerror != 0)
				return kerror;
			linux_emuldata_keyed = true;
		}
		linux_futex_init();
		linux_sysctl_init();
		// Last step, since from here on Linux programs can start and need the key, the futex state
		// and the sysctl nodes.
		const int error = exec_add(&linux_execsw, 1);
		if (error != 0)
			linux_sysctl_fini();
		return error;
	}
	case MODULE_CMD_FINI: {
		// Removal comes first: if it is refused, nothing has been taken down and the emulation
		// keeps working.
		const int error = exec_remove(&linux_execsw, 1);
		if (error != 0)
			return error;
		linux_sysctl_fini();
		linux_futex_fini();
		return 0;
	}
	default:
		return ENOTTY;
	}
}

// Requires exec_elf32 and the sound translation; not "compat": the
// old-release handlers its rows call are built in and stay when "compat"
// is finished, and "compat" stays finishable.
MODULE(MODULE_CLASS_MISC, compat_linux, "exec_elf32,compat_ossaudio");
