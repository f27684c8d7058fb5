// The Linux emulation: its emulation record, exec switch entry, per-LWP
// data and the calls the rows share.
#ifndef _COMPAT_LINUX_COMMON_LINUX_EMUL_H_
#define _COMPAT_LINUX_COMMON_LINUX_EMUL_H_

#include "sys/types.h"
#include "sys/syscallvar.h"

struct lwp;
struct proc;
struct trapframe;
struct execsw;

// One per LWP of a Linux process, zero-filled, kept as the LWP's specific
// datum under the emulation's key.
struct linux_emuldata {
	uint32_t child_tid_addr;	// the child of a process-style clone stores its id here
	uint32_t clear_tid_addr;	// zeroed and woken when the LWP exits
	uint32_t robust_list_head;	// 0: none
	int personality;
	uint32_t sigcode_addr;		// the process's signal trampoline
};

extern struct emul emul_linux;
extern const struct execsw linux_execsw;
extern struct sysent linux_sysent[SYS_NSYSENT];
extern const char *const linux_syscallnames[SYS_NSYSENT];

enum : int { LINUX_NERRNO = 131 };
// Indexed by native error number: the negated Linux one.
extern const int native_to_linux_errno[LINUX_NERRNO];

enum : size_t { LINUX_UTSBUF = 128 };
extern char linux_sysname[LINUX_UTSBUF];
extern char linux_release[LINUX_UTSBUF];
extern char linux_version[LINUX_UTSBUF];

void	linux_syscall_plain(struct trapframe *, struct lwp *, uint32_t);
void	linux_syscall_fancy(struct trapframe *, struct lwp *, uint32_t);
void	linux_syscall_intern(struct proc *);
// The table index a software-interrupt word selects.
u_int	linux_syscall_index(uint32_t insn);

int	linux_sys_nosys(struct lwp *, const void *, register_t *);

// The LWP's emulation data, or null.
struct linux_emuldata *linux_emuldata_of(struct lwp *);
void	linux_emuldata_set(struct lwp *, struct linux_emuldata *);

int	linux_elf32_probe(struct lwp *, struct exec_package *, void *, char *, vaddr_t *);

void	linux_e_proc_exec(struct proc *, struct exec_package *);
void	linux_e_proc_fork(struct proc *, struct lwp *, int);
void	linux_e_proc_exit(struct proc *);
void	linux_e_lwp_fork(struct lwp *, struct lwp *);
void	linux_e_lwp_exit(struct lwp *);

int	compat_linux_modcmd(int, void *);

#endif
