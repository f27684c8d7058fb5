// Program execution through a test vnode: each file is an image in kernel
// memory, read from the built ARM programs by the host. The loader's
// results are compared with what arm-linux-gnueabi-readelf says of the
// same file.

#include "sys/types.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "sys/kmem.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/exec.h"
#include "sys/exec_elf.h"
#include "sys/signalvar.h"
#include "sys/syscallargs.h"
#include "sys/resource.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/kern/proc/proc_env.h"
#include "tests/kern/sig/sig_env.h"
#include "tests/kern/sig/host/exec_file.h"
#include "tests/kern/sig/exec_vnode.h"

namespace {

// Shared by every package that pack_init sets up, so only one package's attributes can be live at
// a time. The ELF test edits it directly to stage a set-uid program.
struct exec_vattr pack_va;

// Registers ELF and scripts only, so the switch holds two formats. The test process then becomes a
// child with user id 1000, the value the auxiliary vector's AT_RUID is checked against.
void
exec_boot(void)
{
	sig_boot();
	test_vnode_init();
	KT_ASSERT_EQ(exec_add(&exec_elf32_execsw, 1), 0);
	KT_ASSERT_EQ(exec_add(&exec_script_execsw, 1), 0);
	sig_become(sig_spawn(&proc0, 1000));
}

// Needs exec_boot first: exec_maxhdrsz, which sizes the header buffer, depends on the formats
// registered. The path is kept by pointer and must outlive the package.
void
pack_init(struct exec_package *epp, const char *path)
{
	memset(epp, 0, sizeof(*epp));
	epp->ep_name = path;
	epp->ep_hdrlen = (u_int)exec_maxhdrsz;
	epp->ep_hdr = kmem_zalloc(epp->ep_hdrlen, KM_SLEEP);
	epp->ep_vap = &pack_va;
}

// Runs after refused and successful checks alike, so parts may be absent: the vnode is released
// only if one is held. It does not free the script loader's ep_fa strings; that test does so
// itself.
void
pack_fini(struct exec_package *epp)
{
	kill_vmcmds(&epp->ep_vmcmds);
	exec_free_emul_arg(epp);
	if (epp->ep_vp != nullptr)
		test_vnode_rele(epp->ep_vp);
	kmem_free(epp->ep_hdr, epp->ep_hdrlen);
}

} // namespace

KTEST(exec, the_elf_loader_agrees_with_readelf_and_refuses_programs_without_the_note)
{
	exec_boot();
	struct exec_file_req req, lreq;
	struct vnode *native = test_vnode_add_prog("/bin/trap", "trap.zorvex.elf", &req);
	KT_ASSERT(native != nullptr);
	KT_ASSERT(test_vnode_add_prog("/bin/trap.linux", "trap.linux.elf", &lreq) != nullptr);
	// The host fills req through this address with what readelf says of the same program, giving
	// expected values that do not come from the loader under test.
	KT_ASSERT_EQ(hw_test_hook("exec_readelf", (int64_t)(uintptr_t)&req), 0);
	KT_EXPECT_EQ(req.has_interp, 0u);

	struct exec_package pack;
	pack_init(&pack, "/bin/trap");
	KT_ASSERT_EQ(check_exec(curlwp, &pack, "/bin/trap"), 0);
	KT_EXPECT(pack.ep_esch == &exec_elf32_execsw);
	KT_EXPECT_EQ(pack.ep_entry, req.entry);
	struct elf_args *ap = (struct elf_args *)pack.ep_emul_arg;
	KT_ASSERT(ap != nullptr); // static programs still get the full vector
	KT_EXPECT_EQ(ap->arg_phnum, req.phnum);
	KT_EXPECT_EQ(ap->arg_phentsize, req.phentsize);
	KT_EXPECT_EQ(ap->arg_phaddr, req.phdr);
	KT_EXPECT_EQ(ap->arg_interp, 0u);
	KT_EXPECT(pack.ep_vmcmds.evs_used >= 2);
	// Text and data where the program's own loadable headers put them.
	const struct Elf32_Ehdr *feh = (const struct Elf32_Ehdr *)native->data;
	int loads = 0;
	for (int i = 0; i < feh->e_phnum; i++) {
		const struct Elf32_Phdr *ph =
		    (const struct Elf32_Phdr *)(native->data + feh->e_phoff) + i;
		if (ph->p_type != PT_LOAD)
			continue;
		loads++;
		// % binds tighter than &, so this takes the offset within the page off the address:
		// 0x1FF10 with an alignment of 0x10000 leaves 0xFF10, then 0xF10, and the segment is
		// expected at 0x1F000.
		const vaddr_t at = ph->p_vaddr - (ph->p_vaddr % ph->p_align & PAGE_MASK);
		if (ph->p_flags & PF_X)
			KT_EXPECT_EQ(pack.ep_taddr, at);
		else
			KT_EXPECT_EQ(pack.ep_daddr, at);
	}
	KT_EXPECT_GE(loads, 2);
	KT_EXPECT_EQ(pack.ep_minsaddr, 0xC0000000u);
	KT_EXPECT_EQ(curproc->p_stackbase, 0xC0000000u);
	const struct exec_vmcmd *last = &pack.ep_vmcmds.evs_cmds[pack.ep_vmcmds.evs_used - 1];
	KT_EXPECT((last->ev_flags & VMCMD_STACK) != 0);
	KT_EXPECT_EQ(last->ev_addr + last->ev_len, 0xC0000000u);

	// The auxiliary vector, written after argc, argv and envp.
	const vaddr_t stack = UBASE + 4096;
	char *sp = (char *)stack;
	char strings[] = "one\0two";
	struct ps_strings arginfo = {0, 2, 0, 0};
	native->va.va_uid = 4242;
	// Set-uid to 4242 makes AT_EUID differ from the real id 1000, so a mix-up of the two shows.
	// The group is left alone, and both group entries are expected to be 100.
	pack_va.va_mode |= S_ISUID;
	pack_va.va_uid = 4242;
	KT_ASSERT_EQ(elf32_copyargs(curlwp, &pack, &arginfo, &sp, strings), 0);
	const uint32_t *w = (const uint32_t *)ukva(stack);
	KT_EXPECT_EQ(w[0], 2u);
	KT_EXPECT_EQ(arginfo.ps_argvstr, (uint32_t)stack + 4);
	KT_EXPECT_STREQ((const char *)ukva(w[1]), "one");
	KT_EXPECT_STREQ((const char *)ukva(w[2]), "two");
	KT_EXPECT_EQ(w[3], 0u); // end of argv
	KT_EXPECT_EQ(w[4], 0u); // end of the empty environment
	// One word for argc, two argv pointers and a null, then one null for the empty environment: 1
	// + 3 + 1 = 5 words before the first pair.
	const uint32_t *aux = &w[5];
	const uint32_t want[][2] = {
	    {AT_PHDR, req.phdr}, {AT_PHENT, req.phentsize}, {AT_PHNUM, req.phnum},
	    {AT_PAGESZ, 4096},   {AT_BASE, 0},              {AT_FLAGS, 0},
	    {AT_ENTRY, req.entry}, {AT_EUID, 4242},         {AT_RUID, 1000},
	    {AT_EGID, 100},      {AT_RGID, 100},            {AT_STACKBASE, 0xC0000000u},
	    {AT_NULL, 0},
	};
	for (size_t i = 0; i < sizeof(want) / sizeof(want[0]); i++) {
		KT_EXPECT_EQ(aux[2 * i], want[i][0]);
		KT_EXPECT_EQ(aux[2 * i + 1], want[i][1]);
	}
	KT_EXPECT(pack.ep_emul_arg == nullptr); // released by the copy
	pack_fini(&pack);

	pack_init(&pack, "/bin/trap.linux");
	KT_EXPECT_EQ(check_exec(curlwp, &pack, "/bin/trap.linux"), ENOEXEC);
	pack_fini(&pack);

	// A "Zorvex" note with a descriptor size other than 4 is ignored.
	char *img = (char *)kmem_alloc(native->len, KM_SLEEP);
	memcpy(img, native->data, native->len);
	size_t at = 0;
	// A note is three 4-byte words, name size, descriptor size and type, followed by the name.
	// Starting at 12 leaves room for those words, so 0 can stand for no match.
	for (size_t i = 12; i + 7 <= native->len; i++) {
		if (memcmp(img + i, "Zorvex", 7) == 0) {
			at = i;
			break;
		}
	}
	KT_ASSERT(at != 0);
	uint32_t eight = 8;
	// The descriptor size is the second word of the note header, 8 bytes before the name.
	memcpy(img + at - 8, &eight, 4);
	test_vnode_add("/bin/badnote", img, native->len);
	kmem_free(img, native->len);
	pack_init(&pack, "/bin/badnote");
	KT_EXPECT_EQ(check_exec(curlwp, &pack, "/bin/badnote"), ENOEXEC);
	pack_fini(&pack);

	// Not executable, and not a regular file.
	test_vnode_add("/bin/noexec", native->data, native->len, 0644);
	pack_init(&pack, "/bin/noexec");
	KT_EXPECT_EQ(check_exec(curlwp, &pack, "/bin/noexec"), EACCES);
	pack_fini(&pack);
	// The file added last is changed in place. With mode 0755 the execute bits no longer explain
	// EACCES, which leaves the directory type as the cause.
	test_files[test_nfiles - 1].va.va_type = VDIR;
	test_files[test_nfiles - 1].va.va_mode = 0755;
	pack_init(&pack, "/bin/noexec");
	KT_EXPECT_EQ(check_exec(curlwp, &pack, "/bin/noexec"), EACCES);
	pack_fini(&pack);
	KT_EXPECT_EQ(native->refs, 0);
}

// The program header table moved to the end of the file: ending exactly
// there it is read, one byte past it the program is refused; padded with
// empty entries to the largest count it loads, one more is refused.
KTEST(exec, program_headers_at_the_end_of_the_file_and_at_the_largest_count)
{
	exec_boot();
	struct exec_file_req req;
	struct vnode *native = test_vnode_add_prog("/bin/trap", "trap.zorvex.elf", &req);
	KT_ASSERT(native != nullptr);
	struct Elf32_Ehdr eh;
	memcpy(&eh, native->data, sizeof(eh));
	KT_ASSERT_EQ(eh.e_phentsize, sizeof(struct Elf32_Phdr));
	struct {
		const char *path;
		unsigned past; // bytes of the table past the end of the file
		unsigned phnum;
		int err;
	} cases[] = {
	    {"/bin/phend", 0, eh.e_phnum, 0},
	    {"/bin/phpast", 1, eh.e_phnum, ENOEXEC},
	    {"/bin/phmax", 0, ELF_MAXPHNUM, 0},
	    {"/bin/phover", 0, ELF_MAXPHNUM + 1, ENOEXEC},
	};
	for (const auto &c : cases) {
		const size_t phsize = c.phnum * sizeof(struct Elf32_Phdr);
		// With 32-byte entries, a table of three and past = 1, the file ends 95 bytes into the
		// table.
		const size_t len = native->len + phsize - c.past;
		// Allocated at full size even when the file is cut a byte short, since the whole table is
		// written into it. The zero fill turns the padding entries into PT_NULL headers, which
		// hold nothing to load.
		char *img = (char *)kmem_zalloc(native->len + phsize, KM_SLEEP);
		memcpy(img, native->data, native->len);
		memcpy(img + native->len, native->data + eh.e_phoff, eh.e_phnum * sizeof(struct Elf32_Phdr));
		struct Elf32_Ehdr *h = (struct Elf32_Ehdr *)img;
		h->e_phoff = (uint32_t)native->len;
		h->e_phnum = (uint16_t)c.phnum;
		test_vnode_add(c.path, img, len);
		kmem_free(img, native->len + phsize);
		struct exec_package pack;
		pack_init(&pack, c.path);
		const int error = check_exec(curlwp, &pack, c.path);
		if (error != c.err)
			ktest_fail_values(__FILE__, __LINE__, c.path, error, c.err);
		if (error == 0) {
			KT_EXPECT_EQ(pack.ep_entry, eh.e_entry);
			KT_EXPECT_EQ(((struct elf_args *)pack.ep_emul_arg)->arg_phnum, c.phnum);
		}
		pack_fini(&pack);
	}
}

KTEST(exec, scripts_pass_one_argument_and_refuse_nesting_and_long_lines)
{
	exec_boot();
	struct exec_file_req req;
	KT_ASSERT(test_vnode_add_prog("/bin/interp", "trap.zorvex.elf", &req) != nullptr);
	// Two spaces before -a and one inside the argument: blanks around the interpreter are dropped,
	// while everything from -a to the newline stays one argument.
	const char script[] = "#! /bin/interp  -a -b\nrest of the script\n";
	test_vnode_add("/bin/script", script, sizeof(script) - 1);

	struct exec_package pack;
	pack_init(&pack, "/bin/script");
	KT_ASSERT_EQ(check_exec(curlwp, &pack, "/bin/script"), 0);
	KT_EXPECT(pack.ep_esch == &exec_elf32_execsw);
	KT_EXPECT((pack.ep_flags & (EXEC_HASARGL | EXEC_SKIPARG)) == (EXEC_HASARGL | EXEC_SKIPARG));
	KT_ASSERT_EQ(pack.ep_fa_len, 3u);
	KT_EXPECT_STREQ(pack.ep_fa[0].fa_arg, "/bin/interp");
	KT_EXPECT_STREQ(pack.ep_fa[1].fa_arg, "-a -b");
	KT_EXPECT_STREQ(pack.ep_fa[2].fa_arg, "/bin/script");
	KT_EXPECT_EQ(test_files[1].refs, 0); // the script's vnode is released
	// pack_fini leaves these alone. The array is freed as four entries though ep_fa_len is 3,
	// because kmem_free needs the size that was allocated.
	for (size_t i = 0; i < pack.ep_fa_len; i++)
		kmem_free(pack.ep_fa[i].fa_arg, pack.ep_fa[i].fa_len);
	kmem_free(pack.ep_fa, 4 * sizeof(struct exec_fakearg));
	pack_fini(&pack);

	const char nested[] = "#!/bin/script\n";
	test_vnode_add("/bin/nested", nested, sizeof(nested) - 1);
	pack_init(&pack, "/bin/nested");
	KT_EXPECT_EQ(check_exec(curlwp, &pack, "/bin/nested"), ENOEXEC);
	pack_fini(&pack);

	// 1026 bytes after "#!" without a newline in the first 1028.
	char *longl = (char *)kmem_alloc(1100, KM_SLEEP);
	memset(longl, 'x', 1100);
	longl[0] = '#';
	longl[1] = '!';
	// The newline is at index 1028 and the header buffer ends at index 1027, so the loader sees a
	// line with no end even though the file has one.
	longl[1028] = '\n';
	test_vnode_add("/bin/long", longl, 1100);
	kmem_free(longl, 1100);
	pack_init(&pack, "/bin/long");
	KT_EXPECT_EQ(check_exec(curlwp, &pack, "/bin/long"), ENOEXEC);
	pack_fini(&pack);
	KT_EXPECT_EQ(test_files[0].refs, 0);
}

KTEST(exec, an_argument_list_of_exactly_arg_max_bytes_fits)
{
	exec_boot();
	// 64 arguments of 4095 characters and a NUL: 262144 bytes.
	char *s = (char *)ukva(UBASE);
	memset(s, 'a', 4095);
	s[4095] = '\0';
	*(char *)ukva(UBASE + 4096) = '\0'; // the empty string: one more byte
	uint32_t *argv = (uint32_t *)ukva(UBASE + 8192);
	// All 64 pointers name the same string, so one page of user memory yields 64 * 4096 = 262144
	// bytes of copied arguments.
	for (int i = 0; i < 64; i++)
		argv[i] = (uint32_t)UBASE;
	// Ends argv; slot 65, right after it, is later used as a separate environment vector.
	argv[64] = 0;
	argv[65] = 0;

	struct exec_package pack;
	memset(&pack, 0, sizeof(pack));
	char *buf = (char *)kmem_alloc(ARG_MAX, KM_SLEEP);
	size_t len = 0;
	int argc, envc;
	const char *const *uargv = (const char *const *)(UBASE + 8192);
	KT_ASSERT_EQ(exec_copyin_args(curlwp, &pack, uargv, nullptr, execve_fetch_element, buf, &len,
	                              &argc, &envc),
	             0);
	KT_EXPECT_EQ(len, (size_t)ARG_MAX);
	KT_EXPECT_EQ(argc, 64);
	// The empty environment string is the 262145th byte.
	const char *const *uenvp = (const char *const *)(UBASE + 8192 + 65 * 4);
	argv[65] = (uint32_t)(UBASE + 4096);
	argv[66] = 0;
	// The arguments alone already fill ARG_MAX, so the single NUL of the empty string is enough to
	// pass the limit.
	KT_EXPECT_EQ(exec_copyin_args(curlwp, &pack, uargv, uenvp, execve_fetch_element, buf, &len,
	                              &argc, &envc),
	             E2BIG);
	KT_EXPECT_EQ(exec_copyin_args(curlwp, &pack, nullptr, nullptr, execve_fetch_element, buf,
	                              &len, &argc, &envc),
	             EINVAL);
	kmem_free(buf, ARG_MAX);
}

KTEST(exec, the_switch_refuses_duplicates_and_removal_in_use)
{
	exec_boot();
	KT_EXPECT_EQ(nexecs, 2);
	// The script format asks for 1028 header bytes and ELF for 52, so the maximum has to drop once
	// scripts are removed.
	KT_EXPECT_EQ(exec_maxhdrsz, 1028);
	KT_EXPECT_EQ(exec_add(&exec_elf32_execsw, 1), EEXIST);
	// A format counts as in use while a process's p_execsw points at it; clearing the pointer
	// below is what lets the removal through.
	curproc->p_execsw = &exec_script_execsw;
	KT_EXPECT_EQ(exec_remove(&exec_script_execsw, 1), EBUSY);
	curproc->p_execsw = nullptr;
	KT_EXPECT_EQ(exec_remove(&exec_script_execsw, 1), 0);
	KT_EXPECT_EQ(nexecs, 1);
	KT_EXPECT_EQ(exec_maxhdrsz, 52);
}

KTEST(exec, execsigs_resets_caught_signals_and_keeps_ignored_ones)
{
	exec_boot();
	struct proc *p = curproc;
	struct sigaction sa = {};
	sa.sa_handler = 0x9000;
	KT_ASSERT_EQ(sigaction1(curlwp, SIGUSR1, &sa, nullptr, (void *)0x8000, 2), 0);
	KT_ASSERT_EQ(sigaction1(curlwp, SIGWINCH, &sa, nullptr, (void *)0x8000, 2), 0);
	sa.sa_handler = SIG_IGN;
	KT_ASSERT_EQ(sigaction1(curlwp, SIGTERM, &sa, nullptr, (void *)0x8000, 2), 0);
	KT_ASSERT_EQ(sigaction1(curlwp, SIGCHLD, &sa, nullptr, (void *)0x8000, 2), 0);
	mutex_enter(proc_lock);
	// Both are posted while caught. SIGWINCH is ignored by default, so posting it without a
	// handler would discard it at once and the later check would prove nothing.
	psignal(p, SIGWINCH);
	psignal(p, SIGUSR1);
	mutex_exit(proc_lock);

	execsigs(p);
	KT_EXPECT_EQ(SIGACTION(p, SIGUSR1).sa_handler, SIG_DFL);
	KT_EXPECT_EQ(SIGACTION(p, SIGWINCH).sa_handler, SIG_DFL);
	KT_EXPECT(!sigismember(&p->p_sigpend.sp_set, SIGWINCH)); // default ignore: discarded
	KT_EXPECT(sigismember(&p->p_sigpend.sp_set, SIGUSR1));
	KT_EXPECT(sigismember(&p->p_sigctx.ps_sigignore, SIGTERM));
	// SIGCHLD is the exception to keeping ignored signals: it goes back to the default, and the
	// flag that goes with ignoring it must be clear too.
	KT_EXPECT_EQ(SIGACTION(p, SIGCHLD).sa_handler, SIG_DFL);
	KT_EXPECT((p->p_flag & PK_CLDSIGIGN) == 0);
	KT_EXPECT(sigisempty(&p->p_sigctx.ps_sigcatch));
}

int execve1(struct lwp *, const char *, const char *const *, const char *const *,
            int (*)(const void *, size_t, void *));

namespace {

bool gate_open;
// Running totals: in_fetch is not lowered when a fetch returns, so it ends at 17 although no more
// than sixteen are inside at once.
int in_fetch, execs_done, execs_efault;

// Holds each exec inside its argument copy, with its buffer taken,
// until the gate opens; then the copy fails.
int
gated_fetch(const void *, size_t, void *)
{
	in_fetch++;
	while (!gate_open)
		(void)kpause("gate", false, 1, nullptr);
	return EFAULT;
}

void
gated_exec_main(void *)
{
	// gated_fetch makes the exec fail, so control comes back here and the process has to count the
	// result and exit by itself.
	const int error = execve1(curlwp, (const char *)UBASE, (const char *const *)(UBASE + 64),
	                          nullptr, gated_fetch);
	execs_done++;
	if (error == EFAULT)
		execs_efault++;
	struct sys_exit_args a = {0};
	register_t rv;
	(void)sys_exit(curlwp, &a, &rv);
}

} // namespace

// Sixteen execs hold argument buffers at once; the seventeenth waits for
// one of them to finish.
KTEST(exec, seventeen_execs_at_once_take_sixteen_buffers_and_the_last_waits)
{
	exec_boot();
	struct exec_file_req req;
	KT_ASSERT(test_vnode_add_prog("/bin/trap", "trap.zorvex.elf", &req) != nullptr);
	strlcpy((char *)ukva(UBASE), "/bin/trap", 64);
	*(uint32_t *)ukva(UBASE + 64) = (uint32_t)UBASE;
	gate_open = false;
	in_fetch = execs_done = execs_efault = 0;
	for (int i = 0; i < 17; i++)
		KT_ASSERT_EQ(fork1(curlwp, 0, SIGCHLD, nullptr, 0, gated_exec_main, nullptr, nullptr,
		                   nullptr), 0);
	// When the limit holds, in_fetch stops at 16 and all twenty rounds run, which gives a
	// seventeenth exec time to show up if it were let in.
	for (int i = 0; i < 20 && in_fetch < 17; i++)
		thread_sleep(1);
	KT_EXPECT_EQ(in_fetch, maxexec);
	KT_EXPECT_EQ(exec_pool_inuse(), maxexec);
	KT_EXPECT_EQ(execs_done, 0);
	gate_open = true;
	for (int i = 0; i < 50 && execs_done < 17; i++)
		thread_sleep(1);
	KT_EXPECT_EQ(in_fetch, 17);
	KT_EXPECT_EQ(execs_done, 17);
	KT_EXPECT_EQ(execs_efault, 17);
	KT_EXPECT_EQ(exec_pool_inuse(), 0);
}

// A process that changed its ids meets its user's process limit at exec;
// an untainted one over the same limit execs as before.
KTEST(exec, a_set_id_tainted_process_over_its_process_limit_gets_eagain)
{
	exec_boot();
	struct exec_file_req req;
	KT_ASSERT(test_vnode_add_prog("/bin/trap", "trap.zorvex.elf", &req) != nullptr);
	// The path does not exist, so ENOENT shows that a call got past the process limit, and the
	// test process is not replaced.
	strlcpy((char *)ukva(UBASE), "/missing", 64);
	*(uint32_t *)ukva(UBASE + 64) = (uint32_t)UBASE;
	*(uint32_t *)ukva(UBASE + 68) = 0;
	struct proc *p = curproc;
	const rlim_t saved = p->p_limit->pl_rlimit[RLIMIT_NPROC].rlim_cur;
	p->p_limit->pl_rlimit[RLIMIT_NPROC].rlim_cur = 0;
	const char *path = (const char *)UBASE;
	const char *const *argv = (const char *const *)(UBASE + 64);
	KT_EXPECT_EQ(execve1(curlwp, path, argv, nullptr, execve_fetch_element), ENOENT);
	p->p_flag |= PK_SUGID;
	KT_EXPECT_EQ(execve1(curlwp, path, argv, nullptr, execve_fetch_element), EAGAIN);
	p->p_limit->pl_rlimit[RLIMIT_NPROC].rlim_cur = saved;
	KT_EXPECT_EQ(execve1(curlwp, path, argv, nullptr, execve_fetch_element), ENOENT);
	p->p_flag &= ~PK_SUGID;
}
