// Emulation roots and interpreter lookup, shared by the emulations.
#ifndef _COMPAT_COMMON_COMPAT_EXEC_H_
#define _COMPAT_COMMON_COMPAT_EXEC_H_

#include "sys/types.h"

struct lwp;
struct exec_package;
struct vnode;

// One entry: when (flags & omask) == oval, omask's bits become nval.
struct emul_flags_xtab {
	int omask;
	int oval;
	int nval;
};

int	emul_find_root(struct lwp *, struct exec_package *);
int	emul_find_interp(struct lwp *, struct exec_package *, const char *);
int	emul_flags_translate(const struct emul_flags_xtab *, int, int *);
void	compat_offseterr(struct vnode *, const char *);
int	compat_elf_check_interp(struct exec_package *, char *, const char *);

#endif
