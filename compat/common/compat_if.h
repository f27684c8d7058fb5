// Old interface requests: the 32-byte request, the old list and statistics
// commands, translated for the interface-ioctl entry.
#ifndef _COMPAT_COMMON_COMPAT_IF_H_
#define _COMPAT_COMMON_COMPAT_IF_H_

#include "sys/types.h"

struct socket;
struct lwp;

// The old 32-byte request: a name and a 16-byte address.
struct oifreq {
	char	oifr_name[16];
	uint8_t	oifr_addr[16];
};
static_assert(sizeof(struct oifreq) == 32);

u_long	compat_cvtcmd(u_long);
int	compat_ifioctl(struct socket *, u_long, u_long, void *, struct lwp *);
int	compat_ifconf(u_long, void *);
int	compat_ifdatareq(struct lwp *, u_long, void *);

enum : u_long {
	OSIOCGIFCONF = 0xc0086914,
	OOSIOCGIFCONF_NEW = 0xc0086924,
	OSIOCGIFDATA = 0xc0906980,
	OSIOCZIFDATA = 0xc0906981,
};

#endif
