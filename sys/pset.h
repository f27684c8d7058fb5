#ifndef _SYS_PSET_H_
#define _SYS_PSET_H_

// Processor sets, and the scheduling parameters and affinity of LWPs.

#include "sys/types.h"
#include "sys/cpu.h"

typedef int32_t psetid_t;

// Set ids: 1 .. psets_max name sets; these are special.
enum : psetid_t {
	PSID_NONE = 0,		// the default set
	PSID_SELF = -1,		// the calling LWP's set
	PSID_QUERY = -2,	// report only
};

// Id types of pset_bind.
enum : int {
	P_PID = 1,
	P_LWPID = 2,
};

enum : u_int {
	PSET_BUSY = 0x1,	// a bind or a destruction is in progress
};

typedef struct pset_info {
	u_int	ps_flags;
} pset_info_t;

// The parameter record of the scheduling calls.
struct sched_param {
	int32_t	sched_priority;
};
static_assert(sizeof(struct sched_param) == 4);

extern int psets_max;
extern int psets_count;
extern pset_info_t **psets;

void	psets_init(void);
int	psid_validate(psetid_t, bool psid_special);
int	kern_pset_destroy(psetid_t);
// What the sysctl nodes kern.pset.psets_max and kern.pset.list do.
int	psets_setmax(int);
size_t	psets_list(char *buf, size_t len);

int	do_sched_setparam(pid_t, lwpid_t, int, const struct sched_param *);
int	do_sched_getparam(pid_t, lwpid_t, int *, struct sched_param *);
int	genkcpuset(kcpuset_t **, const void *, size_t);

// Authorisation listener of the system scope.
struct kauth_cred;
int	psets_listener_cb(struct kauth_cred *, int, void *, void *, void *, void *, void *);
// Listener of the process scope; sched_init installs it.
int	sched_listener_cb(struct kauth_cred *, int, void *, void *, void *, void *, void *);
void	sched_init(void);

#endif
