// start_init: the body of process 1. It waits for kernel_main to mount the
// root, builds the argument page at the top of the user stack and executes
// the first program it can find, asking on the console when none works.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/reboot.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/namei.h"

#include "sys/syscallargs.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "dev/cons.h"
#include "secmodel/secmodel.h"
#include "lib/libkern/libkern.h"
#include "kern/init_main.h"

// sys/vnode.h needs the generated vnode operations header this library
// lacks.
struct vnode;
void	vrele(struct vnode *);

int (*start_init_execve)(struct lwp *, const struct sys_execve_args *, register_t *);

namespace {

constexpr vaddr_t USER_STACK_TOP = 0xC0000000;
constexpr vaddr_t ARG_PAGE = USER_STACK_TOP - PAGE_SIZE;
constexpr int INIT_PATH_MAX = 128;

void
wait_for_root(void)
{
	if (proc_lock == nullptr)
		return;
	mutex_enter(proc_lock);
	while (start_init_exec == 0)
		cv_wait(&lbolt, proc_lock);
	mutex_exit(proc_lock);
}

void
check_console(void)
{
	struct vnode *vp;
	int error = namei_simple_kernel("/dev/console", NSM_FOLLOW_NOEMULROOT, &vp);
	if (error == 0)
		vrele(vp);
	else if (error == ENOENT)
		printf("warning: no /dev/console\n");
	else
		printf("warning: lookup /dev/console: error %d\n", error);
}

void
map_argument_page(struct proc *p)
{
	if (p->p_vmspace == nullptr)
		return;
	vaddr_t addr = ARG_PAGE;
	if (uvm_map(&p->p_vmspace->vm_map, &addr, PAGE_SIZE, nullptr, UVM_UNKNOWN_OFFSET, 0,
		UVM_MAPFLAG(UVM_PROT_ALL, UVM_PROT_ALL, UVM_INH_COPY, UVM_ADV_NORMAL,
		    UVM_FLAG_FIXED | UVM_FLAG_ANONLAYER | UVM_FLAG_COW)) != 0)
		panic("init: couldn't allocate argument space");
	p->p_vmspace->vm_maxsaddr = ARG_PAGE;
}

// Asks for the program on the console. Returns false to ask again; the
// halt and reboot answers do not return.
bool
ask_init_path(char *path, int *index)
{
	const char *def = initpaths[*index];

	printf("init path");
	if (def != nullptr)
		printf(" (default %s)", def);
	printf(": ");
	int len = cngetsn(path, INIT_PATH_MAX);
	if (len == 4 && strncmp(path, "halt", 4) == 0)
		cpu_reboot(RB_HALT, nullptr);
	else if (len == 6 && strncmp(path, "reboot", 6) == 0)
		cpu_reboot(0, nullptr);
	else if (len == 3 && strncmp(path, "ddb", 3) == 0) {
		if (db_fromconsole)
			cpu_Debugger();
		return false;
	} else if (len == 0 && def != nullptr) {
		strlcpy(path, def, INIT_PATH_MAX + 1);
		(*index)++;
		return true;
	} else if (len > 0 && path[0] == '/') {
		path[len] = '\0';
		return true;
	}
	printf("use absolute path, ");
	printf("\"ddb\", ");
	printf("\"halt\", or \"reboot\"\n");
	return false;
}

// Lays out "-s" (single user), the path and the argument vector in the
// argument page; fills the exec request. Returns an error number.
int
build_arguments(const char *path, bool single, struct sys_execve_args *args)
{
	vaddr_t ucp = USER_STACK_TOP;
	vaddr_t flag = 0;
	if (single) {
		ucp -= 3;
		flag = ucp;
		if (int error = copyout("-s", (void *)ucp, 3); error != 0)
			return error;
	}
	size_t len = strlen(path) + 1;
	ucp -= len;
	const vaddr_t upath = ucp;
	if (int error = copyout(path, (void *)upath, len); error != 0)
		return error;
	const char *slash = strrchr(path, '/');
	const vaddr_t arg0 = slash != nullptr ? upath + (vaddr_t)(slash + 1 - path) : upath;
	const vaddr_t uap = (upath & ~(vaddr_t)7) - 12;
	if (suword((void *)uap, (long)arg0) != 0)
		return EFAULT;
	if (single) {
		if (suword((void *)(uap + 4), (long)flag) != 0 ||
		    suword((void *)(uap + 8), 0) != 0)
			return EFAULT;
	} else if (suword((void *)(uap + 4), 0) != 0)
		return EFAULT;
	args->path = (uint32_t)upath;
	args->argp = (uint32_t)uap;
	args->envp = 0;
	return 0;
}

} // namespace

void
start_init(void *arg)
{
	struct lwp *l = (struct lwp *)arg;
	struct proc *p = l->l_proc;
	char path[INIT_PATH_MAX + 1];

	strlcpy(p->p_comm, "init", sizeof(p->p_comm));
	wait_for_root();
	// With no model every question nobody answers would be allowed.
	secmodel_require_for_init();
	check_console();
	map_argument_page(p);

	int (*execve)(struct lwp *, const struct sys_execve_args *, register_t *) =
	    start_init_execve != nullptr ? start_init_execve : sys_execve;

	int index = 0;
	for (;;) {
		if (boothowto & RB_ASKNAME) {
			if (!ask_init_path(path, &index))
				continue;
		} else {
			if (initpaths[index] == nullptr) {
				boothowto |= RB_ASKNAME;
				index = 0;
				continue;
			}
			strlcpy(path, initpaths[index++], sizeof(path));
		}

		struct sys_execve_args args;
		const bool single = (boothowto & RB_SINGLE) != 0;
		if ((boothowto & RB_ASKNAME) || strcmp(path, initpaths[0]) != 0)
			printf("init: trying %s\n", path);
		int error = build_arguments(path, single, &args);
		if (error == 0) {
			register_t retval[2];
			error = (*execve)(l, &args, retval);
			if (error == 0 || error == EJUSTRETURN)
				return;
		}
		printf("exec %s: error %d\n", path, error);
	}
}
