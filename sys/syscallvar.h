#ifndef _SYS_SYSCALLVAR_H_
#define _SYS_SYSCALLVAR_H_

// System-call tables and the emulation record every process runs under.

#include "sys/types.h"
#include "sys/syscall.h"
#include "sys/link_set.h"

struct lwp;
struct proc;
struct exec_package;
struct ksiginfo;
struct trapframe;

typedef int sy_call_t(struct lwp *, const void *, register_t *);

// One slot of a system-call table.
struct sysent {
	int16_t	 sy_narg;	// 32-bit argument words, at most 10
	int16_t	 sy_argsize;	// bytes of the argument record
	int32_t	 sy_flags;	// SYCALL_*
	sy_call_t *sy_call;
};

enum : int32_t {
	SYCALL_INDIRECT = 0x2,		// carries another call's number
	SYCALL_NARGS64_SHIFT = 12,	// bits 12-15: 64-bit arguments
	SYCALL_RET_64 = 0x10000,	// the result is two words
	SYCALL_ARG64_SHIFT = 17,	// bit 17 + n: argument n is 64 bits
};

enum { SYSCALL_MAXARGS = 10 };

extern struct sysent sysent[SYS_NSYSENT];
extern const char *const syscallnames[SYS_NSYSENT];

// An unassigned slot: SIGSYS to the process, ENOSYS to the call.
int	sys_nosys(struct lwp *, const void *, register_t *);
// A slot kept for a module this kernel does not have: as sys_nosys.
int	sys_nomodule(struct lwp *, const void *, register_t *);
// Whether a module may install call in a native slot that holds current:
// the table's own entry, whose handler the image lacks or is call itself.
bool	sysent_fillable(u_int code, sy_call_t *current, sy_call_t *call);

// A native system call's handler: its record joins the link set
// syscall_records beside the handler, and the table's slot of that number
// calls the record the image holds (a slot without one answers as
// sys_nosys). The cast to the table's shape picks the handler of exactly
// that type, so a definition that drifted leaves the record unresolved at
// the link.
struct syscall_record {
	u_int		 sr_code;
	const char	*sr_name;	// the handler's, as the table's list has it
	sy_call_t	*sr_call;
};
#define SYSCALL_RECORD(code, fn, args)                                       \
	static const struct syscall_record syscall_record_##fn = {code, #fn,   \
	    (sy_call_t *)(void (*)(void))                                      \
	    static_cast<int (*)(struct lwp *, args, register_t *)>(fn)};       \
	__link_set_add_rodata(syscall_records, syscall_record_##fn)
__link_set_decl(syscall_records, const struct syscall_record);

// The emulation record (24 words on the board).
struct emul {
	const char	*e_name;
	const char	*e_path;
	struct sysent	*e_sysent;
	const char *const *e_syscallnames;
	void		(*e_sendsig)(const struct ksiginfo *, const void *mask);
	void		(*e_trapsignal)(struct lwp *, struct ksiginfo *);
	void		(*e_tracesig)(struct proc *, int);
	char		*e_sigcode;
	char		*e_esigcode;
	void		**e_sigobject;
	void		(*e_setregs)(struct lwp *, struct exec_package *, vaddr_t);
	void		(*e_proc_exec)(struct proc *, struct exec_package *);
	void		(*e_proc_fork)(struct proc *, struct lwp *, int);
	void		(*e_proc_exit)(struct proc *);
	void		(*e_lwp_fork)(struct lwp *, struct lwp *);
	void		(*e_lwp_exit)(struct lwp *);
	void		(*e_syscall_intern)(struct proc *);
	void		*e_sysctlovly;
	int		(*e_fault)(struct proc *, vaddr_t, int);
	vaddr_t		(*e_vm_default_addr)(struct proc *, vaddr_t, vsize_t);
	void		(*e_usertrap)(struct lwp *, vaddr_t, void *);
	const void	*e_sa;
	size_t		 e_ucsize;
	void		(*e_startlwp)(void *);
};

extern struct emul emul_zorvex;

#endif
