#ifndef _KERN_KERN_PROT_H_
#define _KERN_KERN_PROT_H_

// Changing user and group ids: which unprivileged changes a call allows,
// one four-bit group per target id.

#include "sys/types.h"

struct lwp;

enum : u_int {
	ID_E_EQ_E = 0x001,
	ID_E_EQ_R = 0x002,
	ID_E_EQ_S = 0x004,
	ID_R_EQ_E = 0x010,
	ID_R_EQ_R = 0x020,
	ID_R_EQ_S = 0x040,
	ID_S_EQ_E = 0x100,
	ID_S_EQ_R = 0x200,
	ID_S_EQ_S = 0x400,
};

int do_setresuid(struct lwp *, uid_t, uid_t, uid_t, u_int);
int do_setresgid(struct lwp *, gid_t, gid_t, gid_t, u_int);

#endif
