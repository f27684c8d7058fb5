// Signals from an ARM program through the real exception path: the
// program runs on lwp0 over a VM address space, calls the signal system
// calls through the dispatcher, and its handler runs on the machine's
// signal frame. Its exit and output are caught in the native table.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/signalvar.h"
#include "sys/syscall.h"
#include "sys/syscallvar.h"
#include "sys/syscallargs.h"
#include "arch/arm/include/pcb.h"
#include "arch/arm/include/trap.h"
#include "arch/arm/include/uaccess.h"
#include "lib/libkern/libkern.h"
#include "secmodel/secmodel.h"
#include "tests/runner/ktest.h"
#include "tests/arch/arm/trap_env.h"
#include "tests/arch/arm/trap_run.h"
#include "tests/support/tsup_prog.h"
#include "sys/exec.h"
#include "sys/exec_elf.h"
#include "tests/kern/sig/exec_vnode.h"
#include "tests/kern/sig/host/exec_file.h"
#include "uvm/uvm_extern.h"
#include "tests/uvm/uvm_env.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"

namespace {

// The harness's own LWP ends the run; other processes exit for real.
int
t_exit(struct lwp *l, const void *v, register_t *rv)
{
	if (l != &lwp0)
		return sys_exit(l, (const struct sys_exit_args *)v, rv);
	tsup_prog_end((int)((const uint32_t *)v)[0]);
}

int
t_write(struct lwp *, const void *v, register_t *rv)
{
	const uint32_t *w = (const uint32_t *)v;
	size_t n = w[2];
	if (n > sizeof(trap_run.out) - 1 - trap_run.outlen)
		n = sizeof(trap_run.out) - 1 - trap_run.outlen;
	if (copyin((const void *)(vaddr_t)w[1], trap_run.out + trap_run.outlen, n) != 0)
		return 14;
	trap_run.outlen += n;
	*rv = (register_t)n;
	return 0;
}

} // namespace

#define KT_EXPECT_OUT(s)                                                                          \
	do {                                                                                      \
		if (!trap_run_out_has(s)) {                                                       \
			hw_test_note(trap_run.out);                                               \
			KT_EXPECT(trap_run_out_has(s));                                           \
		}                                                                                 \
	} while (0)

namespace {

// The program's process: lwp0 in process 0 with the signal code, the
// authorisation framework and a credential, under the test emulation.
struct proc *
arm_boot(void)
{
	trap_env_setup();
	kauth_init();
	secmodel_init();
	procinit();
	lwpinit();
	proc0_init();
	signal_init();
	struct lwp *l = curlwp;
	struct proc *p = l->l_proc;
	l->l_refcnt = 1; // as lwp_create leaves every LWP of a user process
	kauth_cred_t cred = kauth_cred_alloc();
	p->p_cred = cred;
	kauth_cred_hold(cred);
	l->l_cred = cred;
	// The native table with exit and write caught (exec keeps the native
	// emulation, so the table itself is changed).
	sysent[SYS_exit].sy_call = t_exit;
	sysent[SYS_write].sy_call = t_write;
	p->p_emul = &emul_zorvex;
	return p;
}

// The program's run; its status.
int
arm_run(const char *prog, uint32_t r0 = 0)
{
	struct lwp *l = curlwp;
	struct trapframe *tf = lwp_getpcb(l)->pcb_tf;
	if (!trap_env_load(prog, tf))
		return -98;
	tf->tf_r0 = r0;
	return tsup_prog_enter(l, tf);
}

} // namespace

KTEST(sig_arm, a_handler_runs_on_the_frame_and_sigtimedwait_takes_a_blocked_signal)
{
	(void)arm_boot();
	KT_EXPECT_EQ(arm_run("sig"), 0);
	KT_EXPECT_OUT("sigaction 00000000");
	KT_EXPECT_OUT("lwp_kill 00000000");
	// The handler saw SIGUSR1 sent to an LWP (code -5), with its own
	// signal and the action's mask blocked.
	KT_EXPECT_OUT("handler 0000001e fffffffb");
	KT_EXPECT_OUT("handler_mask 60000000");
	// setcontext restored the mask from before.
	KT_EXPECT_OUT("mask_after 00000000");
	KT_EXPECT_OUT("pending 40000000");
	KT_EXPECT_OUT("timedwait 0000001f fffffffb");
	KT_EXPECT_OUT("pending_after 00000000");
}

namespace {

// The process as one LWP, with the ELF and script formats and the exec
// program as /bin/execprog.
struct proc *
exec_boot(struct exec_file_req *req)
{
	struct proc *p = arm_boot();
	struct lwp *l = curlwp;
	LIST_INIT(&p->p_lwps);
	LIST_INSERT_HEAD(&p->p_lwps, l, l_sibling);
	p->p_nlwps = p->p_nrlwps = 1;
	test_vnode_init();
	KT_EXPECT_EQ(exec_add(&exec_elf32_execsw, 1), 0);
	KT_EXPECT_EQ(exec_add(&exec_script_execsw, 1), 0);
	KT_EXPECT(test_vnode_add_prog("/bin/execprog", "execprog.zorvex.elf", req) != nullptr);
	KT_EXPECT_EQ(hw_test_hook("exec_readelf", (int64_t)(uintptr_t)req), 0);
	return p;
}

} // namespace

KTEST(sig_arm, exec_gives_the_new_image_its_arguments_and_auxiliary_vector)
{
	struct exec_file_req req;
	struct proc *p = exec_boot(&req);
	struct lwp *l = curlwp;
	l->l_lid = 7;

	KT_EXPECT_EQ(arm_run("execprog"), 0);
	KT_EXPECT_OUT("strings execprog hello E=1");
	KT_EXPECT_OUT("argc_word 00000002 00000000");
	char want[64];
	snprintf(want, sizeof(want), "ps_strings %08x 00020001", 0xC0000000u - 16);
	KT_EXPECT_OUT(want);
	const uint32_t aux[][2] = {
	    {AT_PHDR, req.phdr}, {AT_PHENT, req.phentsize}, {AT_PHNUM, req.phnum},
	    {AT_PAGESZ, 4096},   {AT_BASE, 0},              {AT_ENTRY, req.entry},
	    {AT_STACKBASE, 0xC0000000u},
	};
	for (const auto &a : aux) {
		snprintf(want, sizeof(want), "aux %08x %08x", a[0], a[1]);
		KT_EXPECT_OUT(want);
	}
	snprintf(want, sizeof(want), "aux %08x", AT_SUN_EXECNAME);
	KT_EXPECT_OUT(want);
	KT_EXPECT_STREQ(p->p_comm, "execprog");
	KT_EXPECT_EQ(l->l_lid, 1);
	KT_EXPECT(p->p_execsw == &exec_elf32_execsw);
}

KTEST(sig_arm, two_lwps_park_unpark_and_exit)
{
	struct proc *p = arm_boot();
	struct lwp *l = curlwp;
	LIST_INIT(&p->p_lwps);
	LIST_INSERT_HEAD(&p->p_lwps, l, l_sibling);
	p->p_nlwps = p->p_nrlwps = 1;
	p->p_nlwpid = l->l_lid;

	KT_EXPECT_EQ(arm_run("lwpprog"), 0);
	KT_EXPECT_OUT("unpark 00000000");
	KT_EXPECT_OUT("park ffffffdb"); // EALREADY, once
	KT_EXPECT_OUT("getcontext 00000000");
	char want[64];
	snprintf(want, sizeof(want), "create 00000000 %08x", p->p_nlwpid);
	KT_EXPECT_OUT(want);
	snprintf(want, sizeof(want), "woken %08x", p->p_nlwpid);
	KT_EXPECT_OUT(want);
	snprintf(want, sizeof(want), "wait 00000000 %08x", p->p_nlwpid);
	KT_EXPECT_OUT(want);
	KT_EXPECT_EQ(p->p_nlwps, 1);
}

KTEST(sig_arm, an_argument_list_of_arg_max_bytes_fits_and_one_more_is_e2big)
{
	struct exec_file_req req;
	(void)exec_boot(&req);
	KT_EXPECT_EQ(arm_run("execprog", 1), 0);
	KT_EXPECT_OUT("e2big fffffff9"); // -E2BIG; the old image goes on
	KT_EXPECT_OUT("ps_strings bffffff0 00400000");
	KT_EXPECT_OUT("strings long long long long long long long long\n");
}

KTEST(sig_arm, a_script_passes_its_two_options_as_one_argument)
{
	struct exec_file_req req;
	struct proc *p = exec_boot(&req);
	const char script[] = "#!/bin/execprog -a -b\necho never\n";
	test_vnode_add("/bin/script", script, sizeof(script) - 1);
	KT_EXPECT_EQ(arm_run("execprog", 2), 0);
	KT_EXPECT_OUT("ps_strings bffffff0 00040001");
	KT_EXPECT_OUT("strings /bin/execprog -a -b /bin/script hello E=1");
	KT_EXPECT_STREQ(p->p_comm, "execprog");
}


// After a fork both spaces share the parent's pages read-only: a kernel
// store into one through copyout must give the parent a copy of its own and
// leave the child's view as it was.
KTEST(sig_arm, copyout_into_a_copy_on_write_page_after_fork)
{
	(void)arm_boot();
	struct proc *p = curlwp->l_proc;
	const uint32_t before = 0x11111111u, after = 0x22222222u;
	void * const uva = (void *)(vaddr_t)TRAP_RW_PAGE;
	KT_ASSERT_EQ(copyout(&before, uva, sizeof(before)), 0);
	// The page daemon's sweep leaves the mapping writable but invalid, to
	// see the next reference.
	uint32_t v = 0;
	const paddr_t pa = uvm_env_pa(&p->p_vmspace->vm_map, TRAP_RW_PAGE);
	KT_ASSERT(pa != ~(paddr_t)0);
	(void)pmap_clear_reference(PHYS_TO_VM_PAGE(pa));
	struct vmspace *child = uvmspace_fork(p->p_vmspace);
	KT_ASSERT(child != nullptr);
	KT_ASSERT_EQ(copyout(&after, uva, sizeof(after)), 0);
	KT_ASSERT_EQ(copyin(uva, &v, sizeof(v)), 0);
	KT_EXPECT_EQ(v, after);
	uint8_t b = 0;
	KT_EXPECT_EQ(uvm_env_read(&child->vm_map, TRAP_RW_PAGE, &b), 0);
	KT_EXPECT_EQ(b, 0x11);
	uvmspace_free(child);
}

// A set-user-id program run by another user takes its owner as the
// effective and saved user, keeps the real one, and marks the process.
KTEST(sig_arm, a_set_user_id_program_runs_as_its_owner)
{
	struct exec_file_req req;
	struct proc *p = exec_boot(&req);
	kauth_cred_t cred = kauth_cred_alloc();
	kauth_cred_setuid(cred, 1000);
	kauth_cred_seteuid(cred, 1000);
	kauth_cred_setsvuid(cred, 1000);
	kauth_cred_hold(cred);
	kauth_cred_free(p->p_cred);
	kauth_cred_free(curlwp->l_cred);
	p->p_cred = curlwp->l_cred = cred;
	test_files[0].va.va_mode |= S_ISUID;
	test_files[0].va.va_uid = 0;

	KT_EXPECT_EQ(arm_run("execprog"), 0);
	KT_EXPECT_OUT("strings execprog hello E=1");
	KT_EXPECT_EQ(kauth_cred_getuid(p->p_cred), 1000u);
	KT_EXPECT_EQ(kauth_cred_geteuid(p->p_cred), 0u);
	KT_EXPECT_EQ(kauth_cred_getsvuid(p->p_cred), 0u);
	KT_EXPECT(curlwp->l_cred == p->p_cred);
	KT_EXPECT((p->p_flag & PK_SUGID) != 0);
}

// The child gone before the parent stores: the parent's page is its own
// again and the store goes to it.
KTEST(sig_arm, copyout_after_the_forked_space_is_gone)
{
	(void)arm_boot();
	struct proc *p = curlwp->l_proc;
	const uint32_t before = 0x11111111u, after = 0x33333333u;
	void * const uva = (void *)(vaddr_t)(TRAP_RW_PAGE + 8);
	KT_ASSERT_EQ(copyout(&before, uva, sizeof(before)), 0);
	uvmspace_free(uvmspace_fork(p->p_vmspace));
	KT_ASSERT_EQ(copyout(&after, uva, sizeof(after)), 0);
	uint32_t v = 0;
	KT_ASSERT_EQ(copyin(uva, &v, sizeof(v)), 0);
	KT_EXPECT_EQ(v, after);
}
