/*
 * Runs built ARM programs as forked processes and gathers their output in one buffer.
 * proc_arm_boot must come first: it prepares the file system and exec formats, then replaces the
 * write system call. proc_arm_run hands the program's name and argument to the child's start
 * function through file-level variables and waits for the child. Output adds up over successive
 * runs, as nothing here empties the buffer.
 */
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/signalvar.h"
#include "sys/wait.h"
#include "sys/syscall.h"
#include "sys/syscallvar.h"
#include "sys/syscallargs.h"
#include "sys/vnode.h"
#include "sys/exec.h"
#include "sys/exec_elf.h"
#include "kern/vfs_syscalls.h"
#include "arch/arm/include/pcb.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/include/trap.h"
#include "arch/arm/include/uaccess.h"
#include "uvm/uvm_extern.h"
#include "lib/libkern/libkern.h"
#include "tests/arch/arm/trap_env.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/kern/sig/host/exec_file.h"
#include "tests/kern/sig/tmpfs_prog.h"
#include "tests/kern/sig/proc_arm_env.h"
#include "tests/support/tsup_proc.h"

struct proc *proc_arm_prog;

namespace {

char out[8192];
size_t outlen;
const char *prog_name;
uint32_t prog_arg;

// The program's own writes and those to a closed descriptor are the run's
// output; the others go to their files.
int
t_write(struct lwp *l, const void *v, register_t *rv)
{
	const uint32_t *w = (const uint32_t *)v;
	if (l->l_proc != proc_arm_prog) {
		// Only a probe for an open descriptor: the reference is put back at once, and sys_write is
		// then called directly, not through the table entry that leads here.
		struct file *fp = fd_getfile(w[0]);
		if (fp != nullptr) {
			fd_putfile(w[0]);
			return sys_write(l, (const struct sys_write_args *)v, rv);
		}
	}
	size_t n = w[2];
	// One byte stays free for the final NUL. With outlen at 8190, a 10-byte write stores 1 byte
	// and returns 1.
	if (n > sizeof(out) - 1 - outlen)
		n = sizeof(out) - 1 - outlen;
	if (copyin((const void *)(vaddr_t)w[1], out + outlen, n) != 0)
		return EFAULT;
	outlen += n;
	*rv = (register_t)n;
	return 0;
}

// The program's process, forked from process 0: its own address space
// with the program loaded, then user mode on the way out.
void
prog_start(void *)
{
	struct lwp *l = curlwp;
	struct proc *p = l->l_proc;
	struct vmspace *vm = p->p_vmspace;
	// The inherited space is taken off the CPU and unhooked from the process before its reference
	// is dropped.
	pmap_deactivate(l);
	p->p_vmspace = nullptr;
	uvmspace_free(vm);
	mutex_enter(&p->p_lock);
	// The program waits for children of its own; with this flag set they would leave no status to
	// collect.
	p->p_flag &= ~PK_NOCLDWAIT;
	mutex_exit(&p->p_lock);
	trap_env_forget(); // the last program's space went with its process
	trap_env_setup();
	struct trapframe *tf = lwp_getpcb(l)->pcb_tf;
	if (!trap_env_load(prog_name, tf))
		panic("%s not loaded", prog_name);
	tf->tf_r0 = prog_arg;
}

} // namespace

bool
proc_arm_boot(const struct prog_file *files, size_t n)
{
	(void)tmpfs_env_boot(0);
	signal_init();
	exec_vfs_init();
	bool ok = exec_add(&exec_elf32_execsw, 1) == 0 && exec_add(&exec_script_execsw, 1) == 0;
	ok = ok && usys(sys_mkdir, sys_mkdir_args{ustr("/bin"), 0755}) == 0 &&
	     usys(sys_mkdir, sys_mkdir_args{ustr("/libexec"), 0755}) == 0;
	struct exec_file_req req;
	for (size_t i = 0; ok && i < n; i++)
		ok = tmpfs_put_prog(files[i].path, files[i].prog, &req);
	tmpfs_env_user_unmap();

	tsup_proc_become(&proc0);
	sysent[SYS_write].sy_call = t_write;
	return ok;
}

int
proc_arm_run(const char *prog, uint32_t arg, pid_t *pidp)
{
	// Set before the fork, because the child reads both in prog_start.
	prog_name = prog;
	prog_arg = arg;
	if (fork1(curlwp, 0, SIGCHLD, nullptr, 0, prog_start, nullptr, nullptr, &proc_arm_prog) != 0)
		return -1;
	int pid = proc_arm_prog->p_pid, status = -1;
	if (pidp != nullptr)
		*pidp = pid;
	if (do_sys_wait(&pid, &status, 0, nullptr) != 0)
		return -1;
	// This is the raw wait status, so exit value 3 comes back as 0x300; -1 means the fork or the
	// wait failed.
	return status;
}

const char *
proc_arm_out(void)
{
	out[outlen] = '\0';
	return out;
}
