// Boots, once per process, a kernel with mbufs and local sockets on a tmpfs
// root for the requester's tests.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/mbuf.h"
#include "sys/domain.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/netsmb/netsmb_env.h"

void	soinit(void);
void	soinit1(void);

// The general kern nodes are not linked: their limit is defined here.
int sb_max = 262144;

void
netsmb_env_boot(void)
{
	static bool started;
	if (started)
		return;
	started = true;
	tmpfs_env_boot(0);
	mbinit();
	soinit();
	soinit1();
	domaininit(false);
}
