// The Linux emulation's exec entry: the probe over ELF headers and notes
// made here byte by byte, the auxiliary vector word by word, the per-LWP
// records through exec, fork and exit, and the module's set-up.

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
#include "sys/specificdata.h"
#include "sys/sysctl.h"
#include "sys/syscallvar.h"
#include "lib/libkern/libkern.h"
#include "compat/common/compat_exec.h"
#include "compat/linux/common/linux_emul.h"
#include "compat/linux/common/linux_signal.h"
#include "tests/runner/ktest.h"
#include "tests/kern/proc/proc_env.h"
#include "tests/compat/linux/linux_exec_standins.h"

extern struct sysctlnode linux_sysctl_root;

// What the emulation record names: stand-ins, only their addresses matter.
struct sysent linux_sysent[SYS_NSYSENT];
const char *const linux_syscallnames[SYS_NSYSENT] = {};
char linux_sigcode[20], linux_esigcode[1];
void
linux_sendsig(const struct ksiginfo *, const void *)
{
}
void
linux_trapsignal(struct lwp *, struct ksiginfo *)
{
}
void
linux_syscall_intern(struct proc *)
{
}

namespace {

// The file the probe reads: an image in memory.
uint8_t image[8192];
int read_fail_at = -1; // the offset whose read fails
int reads;

struct {
	int calls, error;
	char path[64];
} interp_s, root_s;

struct {
	int calls, error;
	uint32_t addr;
} sigmap_s;

struct {
	int calls, error;
} copyargs_s, freearg_s, wake_s, robust_s, futexinit_s, futexfini_s, add_s, remove_s;
uint32_t wake_addr;


} // namespace

int
exec_elf32_makecmds(struct lwp *, struct exec_package *)
{
	return ENOEXEC;
}
int
exec_setup_stack(struct lwp *, struct exec_package *)
{
	return 0;
}
int
exec_read_from(struct lwp *, struct vnode *, u_long off, void *buf, size_t size)
{
	reads++;
	if ((int)off == read_fail_at || off + size > sizeof(image))
		return EIO;
	memcpy(buf, image + off, size);
	return 0;
}
int
emul_find_interp(struct lwp *, struct exec_package *, const char *itp)
{
	interp_s.calls++;
	strlcpy(interp_s.path, itp, sizeof(interp_s.path));
	return interp_s.error;
}
int
emul_find_root(struct lwp *, struct exec_package *)
{
	root_s.calls++;
	return root_s.error;
}
int
linux_sigcode_map(struct proc *, uint32_t *addr)
{
	sigmap_s.calls++;
	if (sigmap_s.error == 0)
		*addr = sigmap_s.addr;
	return sigmap_s.error;
}
int
copyargs(struct lwp *, struct exec_package *, struct ps_strings *, char **stackp, void *)
{
	copyargs_s.calls++;
	if (copyargs_s.error == 0)
		*stackp += 16;
	return copyargs_s.error;
}
void
exec_free_emul_arg(struct exec_package *epp)
{
	freearg_s.calls++;
	epp->ep_emul_arg = nullptr;
}
int
linux_futex_wake_exit(struct lwp *, uint32_t addr)
{
	wake_s.calls++;
	wake_addr = addr;
	return wake_s.error;
}
void
linux_robust_release(struct lwp *)
{
	robust_s.calls++;
}
void
linux_futex_init(void)
{
	futexinit_s.calls++;
}
void
linux_futex_fini(void)
{
	futexfini_s.calls++;
}
int
exec_add(const struct execsw *es, int count)
{
	add_s.calls++;
	KT_EXPECT_EQ(count, 1);
	KT_EXPECT_EQ(es, &linux_execsw);
	return add_s.error;
}
int
exec_remove(const struct execsw *, int)
{
	remove_s.calls++;
	return remove_s.error;
}

namespace {

Elf32_Ehdr *
eh(void)
{
	return (Elf32_Ehdr *)image;
}

// A header with no Linux mark, its program headers at 52.
void
plain_image(int phnum)
{
	memset(image, 0, sizeof(image));
	memcpy(image, "\177ELF", 4);
	image[4] = 1;
	image[5] = 1;
	image[6] = 1;
	eh()->e_phoff = 52;
	eh()->e_phnum = (uint16_t)phnum;
	eh()->e_phentsize = 32;
}

Elf32_Phdr *
ph(int i)
{
	return (Elf32_Phdr *)(image + 52 + 32 * i);
}

// A note at off: name size, descriptor size, type, the name, the first
// descriptor word.
void
note(int i, uint32_t off, uint32_t filesz, uint32_t namesz, uint32_t descsz, uint32_t type,
     const char *name, uint32_t os)
{
	ph(i)->p_type = 4;
	ph(i)->p_offset = off;
	ph(i)->p_filesz = filesz;
	uint32_t w[5] = {namesz, descsz, type, 0, os};
	memcpy(&w[3], name, 4);
	memcpy(image + off, w, sizeof(w));
}

struct exec_package epp;

int
probe(const char *itp)
{
	memset(&epp, 0, sizeof(epp));
	char buf[64] = "";
	if (itp != nullptr)
		strlcpy(buf, itp, sizeof(buf));
	interp_s.calls = root_s.calls = 0;
	return linux_elf32_probe(curlwp, &epp, image, itp != nullptr ? buf : nullptr, nullptr);
}

// The test body (lwp0) becomes p's only LWP.
void
become_only_lwp(struct proc *p)
{
	struct lwp *l = curlwp;
	struct proc *old = l->l_proc;
	mutex_enter(&old->p_lock);
	LIST_REMOVE(l, l_sibling);
	old->p_nlwps--;
	old->p_nrlwps--;
	mutex_exit(&old->p_lock);
	proc_become(p);
	mutex_enter(&p->p_lock);
	LIST_INSERT_HEAD(&p->p_lwps, l, l_sibling);
	p->p_nlwps++;
	p->p_nrlwps++;
	mutex_exit(&p->p_lock);
}

void
boot(void)
{
	proc_boot(true);
	become_only_lwp(proc_spawn(&proc0, 0, 0));
}

} // namespace

KTEST(linux_exec, the_probe_takes_the_abi_byte_the_brand_or_the_note)
{
	boot();
	// OS/ABI 3, or "Linux" and its zero at identification offset 8.
	plain_image(0);
	image[7] = 3;
	KT_EXPECT_EQ(probe(nullptr), 0);
	KT_EXPECT_EQ(epp.ep_flags & EXEC_FORCEAUX, (u_int)EXEC_FORCEAUX);
	KT_EXPECT_EQ(root_s.calls, 1);
	KT_EXPECT_EQ(interp_s.calls, 0);
	KT_EXPECT_EQ(reads, 0);
	image[7] = 2;
	KT_EXPECT_EQ(probe(nullptr), ENOEXEC);
	image[7] = 4;
	KT_EXPECT_EQ(probe(nullptr), ENOEXEC);
	memcpy(image + 8, "Linux", 6);
	image[7] = 0;
	KT_EXPECT_EQ(probe(""), 0);
	KT_EXPECT_EQ(root_s.calls, 1);
	image[13] = 'x';
	KT_EXPECT_EQ(probe(nullptr), ENOEXEC);
	memcpy(image + 8, "Linus", 6);
	KT_EXPECT_EQ(probe(nullptr), ENOEXEC);

	// The GNU note whose OS word is 0, within 32..1024 bytes.
	const struct {
		uint32_t filesz, namesz, descsz, type;
		const char *name;
		uint32_t os;
		int want;
	} notes[] = {{32, 4, 16, 1, "GNU", 0, 0}, {1024, 4, 16, 1, "GNU", 0, 0},
	    {31, 4, 16, 1, "GNU", 0, ENOEXEC}, {1025, 4, 16, 1, "GNU", 0, ENOEXEC},
	    {32, 4, 16, 1, "GNU", 1, ENOEXEC}, {32, 4, 16, 1, "GNU", 3, ENOEXEC},
	    {32, 5, 16, 1, "GNU", 0, ENOEXEC}, {32, 4, 15, 1, "GNU", 0, ENOEXEC},
	    {32, 4, 16, 2, "GNU", 0, ENOEXEC}, {32, 4, 16, 1, "GNX", 0, ENOEXEC},
	    {32, 3, 16, 1, "GNU", 0, ENOEXEC}, {32, 4, 17, 1, "GNU", 0, ENOEXEC}};
	for (const auto &c : notes) {
		plain_image(2);
		ph(0)->p_type = 1; // a load segment first
		note(1, 0x400, c.filesz, c.namesz, c.descsz, c.type, c.name, c.os);
		KT_EXPECT_EQ(probe(nullptr), c.want);
	}
	// A later note decides when an earlier segment is not one.
	plain_image(3);
	note(0, 0x400, 32, 4, 16, 3, "GNU", 0);
	ph(1)->p_type = 3;
	note(2, 0x500, 32, 4, 16, 1, "GNU", 0);
	KT_EXPECT_EQ(probe(nullptr), 0);
	// The first GNU note decides.
	plain_image(2);
	note(0, 0x400, 32, 4, 16, 1, "GNU", 2);
	note(1, 0x500, 32, 4, 16, 1, "GNU", 0);
	KT_EXPECT_EQ(probe(nullptr), ENOEXEC);
	// A note that cannot be read is passed over.
	plain_image(2);
	note(0, 0x400, 32, 4, 16, 1, "GNU", 0);
	note(1, 0x500, 32, 4, 16, 1, "GNU", 0);
	read_fail_at = 0x400;
	KT_EXPECT_EQ(probe(nullptr), 0);
	// Program headers that cannot be read: that error.
	read_fail_at = 52;
	KT_EXPECT_EQ(probe(nullptr), EIO);
	read_fail_at = -1;
	// Header counts: none, the limit, one more.
	plain_image(0);
	KT_EXPECT_EQ(probe("/lib/ld-linux.so.3"), ENOEXEC);
	plain_image(ELF_MAXPHNUM);
	note(ELF_MAXPHNUM - 1, 0x1800, 32, 4, 16, 1, "GNU", 0);
	KT_EXPECT_EQ(probe(nullptr), 0);
	plain_image(ELF_MAXPHNUM + 1);
	note(0, 0x1800, 32, 4, 16, 1, "GNU", 0);
	KT_EXPECT_EQ(probe(nullptr), ENOEXEC);
}

KTEST(linux_exec, without_a_note_the_interpreter_decides)
{
	boot();
	const struct {
		const char *itp;
		int want;
	} interps[] = {{"/lib/ld-linux.so.2", 0}, {"/lib/ld-linux-armhf.so.3", 0},
	    {"/lib/ld-linux", 0}, {"/lib/ld.so.1", 0}, {"/lib/ld.so.", 0}, {"/lib/ld-linu", ENOEXEC},
	    {"/lib/ld.so", ENOEXEC}, {"/usr/lib/ld-linux.so.2", ENOEXEC}, {"lib/ld-linux.so.2", ENOEXEC},
	    {"/libexec/ld.elf_so", ENOEXEC}, {"", ENOEXEC}};
	for (const auto &c : interps) {
		plain_image(1);
		ph(0)->p_type = 1;
		KT_EXPECT_EQ(probe(c.itp), c.want);
		if (c.want == 0) {
			KT_EXPECT_EQ(interp_s.calls, 1);
			KT_EXPECT_STREQ(interp_s.path, c.itp);
			KT_EXPECT_EQ(root_s.calls, 0);
		} else {
			KT_EXPECT_EQ(interp_s.calls + root_s.calls, 0);
			KT_EXPECT_EQ(epp.ep_flags & EXEC_FORCEAUX, 0u);
		}
	}
	plain_image(1);
	KT_EXPECT_EQ(probe(nullptr), ENOEXEC);
	// The interpreter's lookup error is the probe's; the root's is not.
	interp_s.error = ENOENT;
	KT_EXPECT_EQ(probe("/lib/ld-linux.so.2"), ENOENT);
	KT_EXPECT_EQ(epp.ep_flags & EXEC_FORCEAUX, 0u);
	interp_s.error = 0;
	image[7] = 3;
	root_s.error = ENOENT;
	KT_EXPECT_EQ(probe(nullptr), 0);
	root_s.error = 0;
}

KTEST(linux_exec, the_auxiliary_vector_word_by_word)
{
	boot();
	extern int hz;
	struct elf_args *ap = (struct elf_args *)kmem_zalloc(sizeof(*ap), KM_SLEEP);
	ap->arg_entry = 0x8074;
	ap->arg_interp = 0x40000000;
	ap->arg_phaddr = 0x8034;
	ap->arg_phentsize = 32;
	ap->arg_phnum = 7;
	struct exec_vattr va;
	memset(&va, 0, sizeof(va));
	va.va_uid = 501;
	va.va_gid = 502;
	va.va_mode = 0755;
	memset(&epp, 0, sizeof(epp));
	epp.ep_emul_arg = ap;
	epp.ep_vap = &va;
	memset(ukva(UBASE), 0xEE, 256);
	char *sp = (char *)UBASE;
	KT_ASSERT_EQ(linux_execsw.es_copyargs(curlwp, &epp, nullptr, &sp, nullptr), 0);
	KT_EXPECT_EQ(copyargs_s.calls, 1);
	KT_EXPECT_EQ(freearg_s.calls, 1);
	// After the 16 bytes of the arguments: type, value pairs.
	const uint32_t uid = kauth_cred_getuid(curlwp->l_cred);
	const uint32_t gid = kauth_cred_getgid(curlwp->l_cred);
	const uint32_t want[26] = {6, PAGE_SIZE, 3, 0x8034, 4, 32, 5, 7, 7, 0x40000000, 8, 0,
	    9, 0x8074, 17, (uint32_t)hz, 11, uid, 12, uid, 13, gid, 14, gid, 0, 0};
	const uint32_t *w = (const uint32_t *)ukva(UBASE + 16);
	for (int i = 0; i < 26; i++)
		KT_EXPECT_EQ(w[i], want[i]);
	KT_EXPECT_EQ(w[26], 0xEEEEEEEEu);
	KT_EXPECT_EQ((vaddr_t)sp, UBASE + 16 + 26 * 4);
	KT_EXPECT_EQ(linux_execsw.es_arglen, 26);
	// Set-id files: the file's owner and group as the effective ids.
	va.va_mode = 04755;
	sp = (char *)UBASE;
	epp.ep_emul_arg = nullptr;
	memset(ukva(UBASE), 0xEE, 256);
	KT_ASSERT_EQ(linux_execsw.es_copyargs(curlwp, &epp, nullptr, &sp, nullptr), 0);
	const uint32_t want_suid[16] = {6, PAGE_SIZE, 17, (uint32_t)hz, 11, uid, 12, 501, 13, gid,
	    14, gid, 0, 0};
	for (int i = 0; i < 14; i++)
		KT_EXPECT_EQ(w[i], want_suid[i]);
	KT_EXPECT_EQ(w[14], 0xEEEEEEEEu);
	KT_EXPECT_EQ((vaddr_t)sp, UBASE + 16 + 14 * 4);
	va.va_mode = 02755;
	sp = (char *)UBASE;
	KT_ASSERT_EQ(linux_execsw.es_copyargs(curlwp, &epp, nullptr, &sp, nullptr), 0);
	KT_EXPECT_EQ(w[7], uid);
	KT_EXPECT_EQ(w[11], 502u);
	// No file attributes: the credentials' own.
	epp.ep_vap = nullptr;
	sp = (char *)UBASE;
	KT_ASSERT_EQ(linux_execsw.es_copyargs(curlwp, &epp, nullptr, &sp, nullptr), 0);
	KT_EXPECT_EQ(w[7], uid);
	KT_EXPECT_EQ(w[11], gid);
	// The arguments' error, and a stack out of reach.
	copyargs_s.error = E2BIG;
	sp = (char *)UBASE;
	KT_EXPECT_EQ(linux_execsw.es_copyargs(curlwp, &epp, nullptr, &sp, nullptr), E2BIG);
	KT_EXPECT_EQ((vaddr_t)sp, (vaddr_t)UBASE);
	copyargs_s.error = 0;
	sp = (char *)(UBASE + UPAGES * PAGE_SIZE - 16 - 55);
	KT_EXPECT_EQ(linux_execsw.es_copyargs(curlwp, &epp, nullptr, &sp, nullptr), EFAULT);
	sp = (char *)(UBASE + UPAGES * PAGE_SIZE - 16 - 56);
	KT_EXPECT_EQ(linux_execsw.es_copyargs(curlwp, &epp, nullptr, &sp, nullptr), 0);
}

KTEST(linux_exec, lwp_records_through_exec_fork_and_exit)
{
	boot();
	KT_ASSERT_EQ(compat_linux_modcmd(MODULE_CMD_INIT, nullptr), 0);
	struct proc *p = curproc;
	struct lwp *l = curlwp;
	KT_ASSERT(linux_emuldata_of(l) == nullptr);
	// Exec: a fresh record with the trampoline's address; the main
	// thread's id is the process's.
	sigmap_s.addr = 0x7000;
	linux_e_proc_exec(p, nullptr);
	struct linux_emuldata *led = linux_emuldata_of(l);
	KT_ASSERT(led != nullptr);
	KT_EXPECT_EQ(led->sigcode_addr, 0x7000u);
	KT_EXPECT_EQ(led->clear_tid_addr, 0u);
	KT_EXPECT_EQ(led->personality, 0);
	KT_EXPECT_EQ(l->l_lid, (lwpid_t)p->p_pid);
	// A second exec clears what the first program left.
	led->clear_tid_addr = 0x1234;
	led->child_tid_addr = 0x5678;
	led->robust_list_head = 0x9ABC;
	led->personality = 8;
	sigmap_s.error = ENOMEM;
	linux_e_proc_exec(p, nullptr);
	KT_EXPECT_EQ(linux_emuldata_of(l), led);
	KT_EXPECT_EQ(led->clear_tid_addr, 0u);
	KT_EXPECT_EQ(led->child_tid_addr, 0u);
	KT_EXPECT_EQ(led->robust_list_head, 0u);
	KT_EXPECT_EQ(led->personality, 0);
	KT_EXPECT_EQ(led->sigcode_addr, 0u);
	sigmap_s.error = 0;
	linux_e_proc_exec(p, nullptr);

	// A new LWP: its own record, the trampoline only.
	struct lwp l2;
	memset(&l2, 0, sizeof(l2));
	specificdata_init(lwp_specificdata_domain, &l2.l_specdataref);
	led->child_tid_addr = 0x4444;
	linux_e_lwp_fork(l, &l2);
	struct linux_emuldata *led2 = linux_emuldata_of(&l2);
	KT_ASSERT(led2 != nullptr && led2 != led);
	KT_EXPECT_EQ(led2->sigcode_addr, 0x7000u);
	KT_EXPECT_EQ(led2->child_tid_addr, 0u);
	// Its exit: the id word cleared and its waiters woken, the list
	// released, the record gone.
	led2->clear_tid_addr = UBASE + 0x40;
	memset(ukva(UBASE + 0x40), 0xEE, 8);
	wake_s = {};
	robust_s = {};
	linux_e_lwp_exit(&l2);
	uint32_t w[2];
	memcpy(w, ukva(UBASE + 0x40), 8);
	KT_EXPECT_EQ(w[0], 0u);
	KT_EXPECT_EQ(w[1], 0xEEEEEEEEu);
	KT_EXPECT_EQ(wake_s.calls, 1);
	KT_EXPECT_EQ(wake_addr, (uint32_t)UBASE + 0x40);
	KT_EXPECT_EQ(robust_s.calls, 1);
	KT_EXPECT(linux_emuldata_of(&l2) == nullptr);
	// No id address: no wake; no record: nothing at all.
	linux_e_lwp_fork(l, &l2);
	linux_e_lwp_exit(&l2);
	KT_EXPECT_EQ(wake_s.calls, 1);
	KT_EXPECT_EQ(robust_s.calls, 2);
	linux_e_lwp_exit(&l2);
	KT_EXPECT_EQ(robust_s.calls, 2);

	// A forked process: its first LWP takes the process id and inherits
	// the child-id address and the trampoline.
	struct proc *q = proc_spawn(p, 0, 0);
	specificdata_fini(lwp_specificdata_domain, &l2.l_specdataref);
	memset(&l2, 0, sizeof(l2));
	specificdata_init(lwp_specificdata_domain, &l2.l_specdataref);
	LIST_INSERT_HEAD(&q->p_lwps, &l2, l_sibling);
	linux_e_proc_fork(q, l, 0);
	KT_EXPECT_EQ(l2.l_lid, (lwpid_t)q->p_pid);
	led2 = linux_emuldata_of(&l2);
	KT_ASSERT(led2 != nullptr);
	KT_EXPECT_EQ(led2->child_tid_addr, 0x4444u);
	KT_EXPECT_EQ(led2->sigcode_addr, 0x7000u);
	KT_EXPECT_EQ(led2->clear_tid_addr, 0u);
	// The process's exit is its first LWP's.
	led2->clear_tid_addr = UBASE + 0x40;
	memset(ukva(UBASE + 0x40), 0xEE, 4);
	linux_e_proc_exit(q);
	memcpy(w, ukva(UBASE + 0x40), 4);
	KT_EXPECT_EQ(w[0], 0u);
	KT_EXPECT(linux_emuldata_of(&l2) == nullptr);
	LIST_REMOVE(&l2, l_sibling);
	linux_e_proc_exit(q);
	// A fork with no LWP yet does nothing.
	linux_e_proc_fork(q, l, 0);
	linux_e_proc_exit(p);
	KT_EXPECT(linux_emuldata_of(l) == nullptr);
}

KTEST(linux_exec, the_module_installs_its_nodes_and_exec_entry)
{
	boot();
	ncreated = 0;
	linux_sysctl_root.sysctl_flags |= CTLFLAG_READWRITE;
	KT_ASSERT_EQ(compat_linux_modcmd(MODULE_CMD_INIT, nullptr), 0);
	KT_EXPECT_EQ(futexinit_s.calls, 1);
	KT_EXPECT_EQ(add_s.calls, 1);
	KT_EXPECT_EQ(linux_sysctl_root.sysctl_flags & CTLFLAG_READWRITE, 0);
	// The private tree: kern (1) with ostype 1, osrelease 2, version 4;
	// the global: emul (12), linux (1), kern (1) with 1, 2, 3.
	const struct {
		const char *name;
		int depth;
		int path[5];
		void *data;
		size_t size;
	} want[] = {{"kern", 1, {1}, nullptr, 0}, {"ostype", 1, {1}, linux_sysname, 0},
	    {"osrelease", 1, {2}, linux_release, 0}, {"version", 1, {4}, linux_version, 0},
	    {"emul", 1, {12}, nullptr, 0}, {"linux", 2, {12, 1}, nullptr, 0},
	    {"kern", 3, {12, 1, 1}, nullptr, 0},
	    {"ostype", 4, {12, 1, 1, 1}, linux_sysname, LINUX_UTSBUF},
	    {"osrelease", 4, {12, 1, 1, 2}, linux_release, LINUX_UTSBUF},
	    {"osversion", 4, {12, 1, 1, 3}, linux_version, LINUX_UTSBUF}};
	KT_ASSERT_EQ(ncreated, 10);
	for (int i = 0; i < 10; i++) {
		const struct created *c = &created_nodes[i];
		KT_EXPECT_STREQ(c->name, want[i].name);
		KT_EXPECT_EQ(c->depth, want[i].depth);
		for (int k = 0; k < want[i].depth; k++)
			KT_EXPECT_EQ(c->path[k], want[i].path[k]);
		KT_EXPECT_EQ(c->data, want[i].data);
		KT_EXPECT_EQ(c->size, want[i].size);
		KT_EXPECT_EQ(c->type, want[i].data != nullptr ? CTLTYPE_STRING : CTLTYPE_NODE);
		const bool rw = i >= 7;
		KT_EXPECT_EQ((c->flags & CTLFLAG_READWRITE) != 0, rw);
		KT_EXPECT((c->flags & CTLFLAG_PERMANENT) != 0);
	}
	// Finishing: the exec entry first; its refusal keeps everything.
	remove_s.error = EBUSY;
	KT_EXPECT_EQ(compat_linux_modcmd(MODULE_CMD_FINI, nullptr), EBUSY);
	KT_EXPECT_EQ(sysctl_teardowns, 0);
	KT_EXPECT_EQ(futexfini_s.calls, 0);
	remove_s.error = 0;
	KT_EXPECT_EQ(compat_linux_modcmd(MODULE_CMD_FINI, nullptr), 0);
	KT_EXPECT_EQ(sysctl_teardowns, 2);
	KT_EXPECT_EQ(sysctl_frees, 1);
	KT_EXPECT_EQ(futexfini_s.calls, 1);
	// An exec entry that cannot be added takes the nodes down again; the
	// key is made once.
	add_s.error = EEXIST;
	KT_EXPECT_EQ(compat_linux_modcmd(MODULE_CMD_INIT, nullptr), EEXIST);
	KT_EXPECT_EQ(sysctl_teardowns, 4);
	add_s.error = 0;
	KT_EXPECT_EQ(compat_linux_modcmd(MODULE_CMD_STAT, nullptr), ENOTTY);
	KT_EXPECT_EQ(compat_linux_modcmd(MODULE_CMD_AUTOUNLOAD, nullptr), ENOTTY);
}
