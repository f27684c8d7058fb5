// Processes from an ARM program through the real exception path, on a
// mounted tmpfs: exec of a program written into the file system, fork and
// wait4 with exit and stop statuses, and posix_spawn's child applying its
// file actions and attributes. The program runs on lwp0 in process 0,
// which plays an ordinary process; its children are real processes that
// exit through the process layer.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/errno.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/signalvar.h"
#include "sys/wait.h"
#include "arch/arm/include/pmap.h"
#include "uvm/uvm_extern.h"
#include "sys/syscall.h"
#include "sys/syscallvar.h"
#include "sys/syscallargs.h"
#include "sys/vnode.h"
#include "sys/namei.h"
#include "sys/exec.h"
#include "sys/exec_elf.h"
#include "sys/lwpctl.h"
#include "sys/uio.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "tests/uvm/uvm_env.h"
#include "kern/vfs_syscalls.h"
#include "arch/arm/include/pcb.h"
#include "arch/arm/include/trap.h"
#include "arch/arm/include/uaccess.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/arch/arm/trap_env.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/kern/sig/host/exec_file.h"
#include "tests/kern/sig/tmpfs_prog.h"
#include "tests/kern/sig/proc_arm_env.h"

namespace {

bool
has(const char *s)
{
	return strstr(proc_arm_out(), s) != nullptr;
}

const struct prog_file procprog[] = {{"/bin/procprog", "procprog.zorvex.elf"}};

// The process program with more files beside it.
void
proc_boot(const struct prog_file *more = nullptr, size_t nmore = 0)
{
	struct prog_file files[4];
	files[0] = procprog[0];
	for (size_t i = 0; i < nmore && i < 3; i++)
		files[i + 1] = more[i];
	KT_ASSERT(proc_arm_boot(files, nmore + 1));
}

int
proc_run(uint32_t mode, pid_t *pidp = nullptr)
{
	return proc_arm_run("procprog", mode, pidp);
}

} // namespace

#define KT_EXPECT_OUT(s)                                                                          \
	do {                                                                                      \
		if (!has(s)) {                                                                    \
			hw_test_note(proc_arm_out());                                             \
			KT_EXPECT(has(s));                                                        \
		}                                                                                 \
	} while (0)

KTEST(proc_arm, exec_runs_a_program_from_tmpfs_with_its_arguments)
{
	proc_boot();
	pid_t pid = 0;
	KT_EXPECT_EQ(proc_run(0, &pid), 0);
	char want[64];
	snprintf(want, sizeof(want), "pid %08x", pid);
	KT_EXPECT_OUT(want);
	snprintf(want, sizeof(want), "argv procprog args one two\nargv_pid %08x", pid);
	KT_EXPECT_OUT(want);
	KT_EXPECT(!has("execve "));
}

KTEST(proc_arm, a_file_open_for_writing_does_not_run)
{
	proc_boot();
	KT_EXPECT_EQ(proc_run(11), 0);
	KT_EXPECT_OUT("wopen 00000001");
	KT_EXPECT_OUT("execve ffffffe6");	// ETXTBSY, and the old image goes on
	KT_EXPECT(!has("argv procprog"));
}

KTEST(proc_arm, wait4_collects_a_forked_childs_exit_status)
{
	proc_boot();
	KT_EXPECT_EQ(proc_run(1), 0);
	KT_EXPECT_OUT("fork 00000001 00000001");
	KT_EXPECT_OUT("status 00000300"); // 259 & 0xff
	KT_EXPECT_OUT("again fffffff6");   // ECHILD: the child is gone
}

KTEST(proc_arm, a_stopped_child_is_reported_once_and_sigkill_ends_it)
{
	proc_boot();
	KT_EXPECT_EQ(proc_run(2), 0);
	KT_EXPECT_OUT("stopped 00000001 0000117f");
	KT_EXPECT_OUT("stopped_again 00000000 ffffffff");
	KT_EXPECT_OUT("kill 00000000");
	KT_EXPECT_OUT("killed 00000001 00000009");
}

KTEST(proc_arm, a_forked_child_execs_from_tmpfs_and_its_status_comes_back)
{
	proc_boot();
	KT_EXPECT_EQ(proc_run(4), 0);
	KT_EXPECT_OUT("forkexec 00000001 00000600");
}

KTEST(proc_arm, posix_spawn_runs_the_child_with_its_actions_and_attributes)
{
	proc_boot();
	KT_EXPECT_EQ(proc_run(3), 0);
	KT_EXPECT(strncmp(proc_arm_out(), "held 00000000 00000003 \n", 24) == 0);
	KT_EXPECT_OUT("spawn 00000000 00000001");
	KT_EXPECT_OUT("spawn_wait 00000001 00000700");
	// The child's own group, the mask it was given, SIGUSR1 still ignored
	// and SIGUSR2 back to default, 3 closed, 4 a copy of 1.
	KT_EXPECT_OUT("file:\nreport_pgrp 00000001 00000001 \n");
	KT_EXPECT_OUT("report_mask 20000000");
	KT_EXPECT_OUT("report_actions 00000001 00000000");
	KT_EXPECT_OUT("report_close3 fffffff7");
	KT_EXPECT_OUT("dup2-ok\n");
	KT_EXPECT_OUT("parent_mask 00000000");
	// A failing action: its error for the parent, 127 for the child.
	KT_EXPECT_OUT("spawn_fail 00000002 ffffffff");
	KT_EXPECT_OUT("spawn_fail_wait 00000001 00007f00");
}

namespace {

uint32_t
hex_after(const char *key)
{
	const char *at = strstr(proc_arm_out(), key);
	if (at == nullptr)
		return 0;
	uint32_t v = 0;
	for (at += strlen(key); *at != ' ' && *at != '\0'; at++)
		v = v << 4 | (uint32_t)(*at <= '9' ? *at - '0' : *at - 'a' + 10);
	return v;
}

} // namespace

// The interpreter the program names is loaded after it as a whole: it
// runs first, finds itself where AT_BASE says, and starts the program at
// AT_ENTRY, which is the program's own entry.
KTEST(proc_arm, exec_loads_the_interpreter_the_program_names)
{
	const struct prog_file files[] = {
	    {"/bin/interpprog", "interpprog.zorvex.elf"}, {"/libexec/ld.zorvex", "interp.so.elf"}};
	proc_boot(files, 2);
	struct exec_file_req prog;
	char buf[64];
	prog = {"interpprog.zorvex.elf", buf, 0, 0, 0, 0, 0, 0, 0};
	KT_ASSERT_EQ(hw_test_hook("exec_readelf", (int64_t)(uintptr_t)&prog), 0);
	KT_EXPECT_EQ(prog.has_interp, 1u);

	KT_EXPECT_EQ(proc_run(5), 0);
	const uint32_t base = hex_after("interp_base ");
	KT_EXPECT(base != 0 && (base & PAGE_MASK) == 0);
	KT_EXPECT_EQ(hex_after("interp_aux_base "), base);
	KT_EXPECT_EQ(hex_after("interp_aux_entry "), prog.entry);
	KT_EXPECT_EQ(hex_after("interp_aux_phdr "), prog.phdr);
	KT_EXPECT_OUT("argv interpprog args x\n");
	KT_EXPECT(!has("execve "));
}

// A missing interpreter, or one that is no shared object: exec fails and
// the old image goes on.
KTEST(proc_arm, exec_fails_when_the_interpreter_is_missing)
{
	const struct prog_file missing[] = {{"/bin/interpprog", "interpprog.zorvex.elf"}};
	proc_boot(missing, 1);
	KT_EXPECT_EQ(proc_run(5), 0);
	KT_EXPECT_OUT("execve fffffffe"); // ENOENT
	KT_EXPECT(!has("interp_base"));
}

KTEST(proc_arm, exec_refuses_an_interpreter_that_is_no_shared_object)
{
	const struct prog_file files[] = {
	    {"/bin/interpprog", "interpprog.zorvex.elf"}, {"/libexec/ld.zorvex", "procprog.zorvex.elf"}};
	proc_boot(files, 2);
	KT_EXPECT_EQ(proc_run(5), 0);
	KT_EXPECT_OUT("execve fffffff8"); // ENOEXEC
}

// A suspended LWP does not run until continued; suspending the last
// running LWP would never end, and an unknown id is ESRCH.
KTEST(proc_arm, lwp_suspend_and_continue_from_a_program)
{
	proc_boot();
	KT_EXPECT_EQ(proc_run(6), 0);
	KT_EXPECT_OUT("suspended 00000000 00000001");
	KT_EXPECT_OUT("suspend_self 00000001");
	KT_EXPECT_OUT("suspend_unknown 00000001");
	KT_EXPECT_OUT("continue 00000000");
	KT_EXPECT_OUT("runs_again 00000001");
	KT_EXPECT_OUT("wait 00000000 00000001");
}

// Control blocks: CPU 0 in the caller's, the same block asked twice,
// unknown features ENODEV, the counter moving with the switches, and the
// second LWP's block the next slot of the page.
KTEST(proc_arm, lwp_control_blocks_from_a_program)
{
	proc_boot();
	KT_EXPECT_EQ(proc_run(7), 0);
	KT_EXPECT_OUT("lwpctl 00000000 00000001");
	KT_EXPECT_OUT("lwpctl_block 00000000");
	KT_EXPECT_OUT("lwpctl_again 00000000 00000001");
	KT_EXPECT_OUT("lwpctl_features 00000001 00000001");
	KT_EXPECT_OUT("lwpctl_pctr 00000001");
	KT_EXPECT_OUT("lwpctl_second 00000008");
	KT_EXPECT_OUT("wait 00000000 00000001");
}

// Blocks are handed out 512 to a page; the 513th starts the second page,
// the 8193rd finds the 64 KiB area used up; a freed block is the next
// one handed out; exit's teardown takes everything away.
KTEST(proc_arm, control_blocks_fill_pages_of_512_in_an_area_of_16_pages)
{
	proc_boot();
	trap_env_setup(); // process 0 gets an address space of its own
	struct lwp *l = curlwp;
	vaddr_t first = 0, u = 0, kept_u = 0;
	struct lwpctl *kept = nullptr;
	struct lcpage *kept_page = nullptr;
	int n = 0;
	for (; n < 8192; n++) {
		l->l_lwpctl = nullptr;
		if (lwp_ctl_alloc(&u) != 0)
			break;
		if (n == 0)
			first = u;
		if (n == 511)
			KT_EXPECT_EQ(u, first + 511 * 8);
		if (n == 512)
			KT_EXPECT_EQ(u, first + PAGE_SIZE);
		if (n == 700) {
			kept = l->l_lwpctl;
			kept_page = l->l_lcpage;
			kept_u = u;
		}
	}
	KT_EXPECT_EQ(n, 8192);
	l->l_lwpctl = nullptr;
	KT_EXPECT_EQ(lwp_ctl_alloc(&u), ENOMEM);
	KT_EXPECT_EQ(proc0.p_lwpctl->lp_cur, LWPCTL_UAREA_SZ);

	l->l_lwpctl = kept;
	l->l_lcpage = kept_page;
	lwp_ctl_free(l);
	KT_EXPECT(l->l_lwpctl == nullptr);
	KT_EXPECT_EQ(lwp_ctl_alloc(&u), 0);
	KT_EXPECT_EQ(u, kept_u);
	// The block is the program's memory too.
	l->l_lwpctl->lc_pctr = 0x1234;
	int32_t seen[2] = {0, 0};
	KT_EXPECT_EQ(copyin((const void *)u, seen, sizeof(seen)), 0);
	KT_EXPECT_EQ(seen[1], 0x1234);

	lwp_ctl_exit();
	KT_EXPECT(proc0.p_lwpctl == nullptr && l->l_lwpctl == nullptr);
	KT_EXPECT_EQ(copyin((const void *)u, seen, sizeof(seen)), EFAULT);
}

// Another process's address space: a reference while it lives, and copies
// through it; none once it is exiting (the caller's own exit still
// reaches its space).
KTEST(proc_arm, another_processes_space_by_reference)
{
	proc_boot();
	arm_trap_init(); // kernel faults on the copy window go to the abort handler
	struct vmspace *vm = uvm_env_vmspace();
	vaddr_t va = TRAP_RW_PAGE;
	KT_ASSERT_EQ(uvm_map(&vm->vm_map, &va, PAGE_SIZE, nullptr, UVM_UNKNOWN_OFFSET, 0,
	                     UVM_MAPFLAG(UVM_PROT_RW, UVM_PROT_ALL, UVM_INH_COPY, UVM_ADV_NORMAL,
	                                 UVM_FLAG_FIXED | UVM_FLAG_COW)),
	             0);
	static struct proc other;
	memset(&other, 0, sizeof(other));
	other.p_vmspace = vm;
	const int refs = vm->vm_refcnt;
	struct vmspace *got = nullptr;
	KT_ASSERT_EQ(proc_vmspace_getref(&other, &got), 0);
	KT_EXPECT(got == vm);
	KT_EXPECT_EQ(vm->vm_refcnt, refs + 1);
	uvmspace_free(got);
	KT_EXPECT_EQ(vm->vm_refcnt, refs);

	// A copy into it and back, through the reference.
	static const uint32_t word = 0x5a5a1234;
	static uint32_t back;
	void *const uva = (void *)(vaddr_t)(TRAP_RW_PAGE + 8);
	KT_EXPECT_EQ(copyout_proc(&other, &word, uva, sizeof(word)), 0);
	KT_EXPECT_EQ(copyin_proc(&other, uva, &back, sizeof(back)), 0);
	KT_EXPECT_EQ(back, word);
	uint8_t b = 0;
	KT_EXPECT_EQ(uvm_env_read(&vm->vm_map, TRAP_RW_PAGE + 8, &b), 0);
	KT_EXPECT_EQ(b, 0x34);
	KT_EXPECT_EQ(vm->vm_refcnt, refs);

	other.p_sflag = PS_WEXIT;
	got = nullptr;
	KT_EXPECT_EQ(proc_vmspace_getref(&other, &got), EFAULT);
	KT_EXPECT(got == nullptr);
	KT_EXPECT_EQ(copyin_proc(&other, uva, &back, sizeof(back)), EFAULT);
	KT_EXPECT_EQ(vm->vm_refcnt, refs);
	other.p_sflag = 0;
	other.p_vmspace = nullptr;
	KT_EXPECT_EQ(proc_vmspace_getref(&other, &got), EFAULT);

	struct proc *self = curlwp->l_proc;
	self->p_sflag |= PS_WEXIT;
	KT_EXPECT_EQ(proc_vmspace_getref(self, &got), 0);
	uvmspace_free(got);
	self->p_sflag &= ~PS_WEXIT;
	uvmspace_free(vm);
}

// exec closes the descriptors marked close-on-exec and keeps the others.
KTEST(proc_arm, exec_closes_close_on_exec_descriptors)
{
	proc_boot();
	KT_EXPECT_EQ(proc_run(8), 0);
	KT_EXPECT_OUT("opened 00000000 00000001");
	KT_EXPECT_OUT("fds fffffff7 00000000"); // 0 closed by exec (EBADF), 1 still open
	KT_EXPECT(!has("execve "));
}

// exit closes the files a process left open: the file's vnode is held by
// nobody else afterwards.
KTEST(proc_arm, exit_closes_the_files_left_open)
{
	proc_boot();
	KT_EXPECT_EQ(proc_run(9), 0);
	KT_EXPECT_OUT("held 00000000");
	struct vnode *vp = nullptr;
	KT_ASSERT_EQ(namei_simple_kernel("/held", NSM_FOLLOW_NOEMULROOT, &vp), 0);
	KT_EXPECT_EQ(vp->v_usecount, 1u);
	vrele(vp);
}

// A vfork child runs on its parent's control block (put on the CPU once,
// CPU 0) and cannot take one of its own while it shares the memory.
KTEST(proc_arm, a_vfork_child_borrows_its_parents_control_block)
{
	proc_boot();
	KT_EXPECT_EQ(proc_run(10), 0);
	KT_EXPECT_OUT("vfork_block 00000000 00000001");
	KT_EXPECT_OUT("vfork_ctl fffffff0 00000001"); // EBUSY
}

// A signal blocked and pending at exec is gone in the new image; the mask
// stays.
KTEST(proc_arm, a_blocked_pending_signal_does_not_survive_exec)
{
	proc_boot();
	KT_EXPECT_EQ(proc_run(12), 0);
	KT_EXPECT_OUT("pend_before 20000000");
	KT_EXPECT_OUT("pend_after 00000000 20000000");
	KT_EXPECT(!has("execve "));
}

// wait4 sees the low byte of the exit value in bits 8-15.
KTEST(proc_arm, exit_values_at_the_byte_bounds)
{
	proc_boot();
	KT_EXPECT_EQ(proc_run(13), 0);
	KT_EXPECT_OUT("exitv 0000007f 00007f00");
	KT_EXPECT_OUT("exitv 00000080 00008000");
	KT_EXPECT_OUT("exitv 000000ff 0000ff00");
	KT_EXPECT_OUT("exitv 00000100 00000000");
}

// The close-on-exec flag belongs to the slot: close clears it, dup3 sets
// it from its own flag, fork copies it, exec closes what carries it.
KTEST(proc_arm, close_on_exec_through_close_dup3_fork_and_exec)
{
	proc_boot();
	KT_EXPECT_EQ(proc_run(14), 0);
	KT_EXPECT_OUT("open_cloexec 00000001");
	KT_EXPECT_OUT("same_slot 00000001 00000000");
	KT_EXPECT_OUT("dup3_on 00000007 00000001");
	KT_EXPECT_OUT("dup3_off 00000008 00000000");
	KT_EXPECT_OUT("dup3_again 00000009 00000009");
	KT_EXPECT_OUT("dup3_cleared 00000000");
	KT_EXPECT_OUT("fork_flags 00000400");
	KT_EXPECT_OUT("cloexec_after fffffff7 00000000");
}
