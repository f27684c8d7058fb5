#ifndef _KERN_INIT_SYSCTL_BASE_H_
#define _KERN_INIT_SYSCTL_BASE_H_

// The general kern and hw nodes and what they expose.

#include "sys/types.h"
#include "sys/sysctl.h"

struct lwp;
struct kinfo_lwp;

extern char hostname[];
extern int hostnamelen;
extern char domainname[];
extern int domainnamelen;
extern long hostid;
extern int tickadj;
extern int kern_logsigexit;
extern int security_setidcore_dump;
extern char security_setidcore_path[];
extern uid_t security_setidcore_owner;
extern gid_t security_setidcore_group;
extern mode_t security_setidcore_mode;
extern int ksem_max;
extern int posix_semaphores;
extern int sb_max;
extern const char machine[];
extern const char machine_arch[];

int	sb_max_set(u_long);
// One record of the LWP listing; the caller holds the LWP's lock.
void	fill_lwp(struct lwp *, struct kinfo_lwp *);
// The console's device number, as 4 or 8 bytes.
int	sysctl_consdev(SYSCTLFN_PROTO);
// kern.vnode, beside the vnode code.
int	sysctl_kern_vnode(SYSCTLFN_PROTO);

#endif
