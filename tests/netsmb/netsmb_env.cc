// Boots the pieces the requester's tests need once per process.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/sysctl.h"
#include "sys/mbuf.h"
#include "tests/kern/proc/proc_env.h"
#include "tests/netsmb/netsmb_env.h"

// The memory of a 64 MiB board, which the VM system would count.
int physmem = 16384;
int nkmempages = 16384;

void
netsmb_env_boot(void)
{
	static bool started;
	if (started)
		return;
	started = true;
	proc_boot(false);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "kern",
	    nullptr, nullptr, 0, nullptr, 0, CTL_KERN, CTL_EOL);
	mbinit();
}

unsigned int
netsmb_mbufs_out(void)
{
	struct mbstat ms;
	size_t len = sizeof(ms);
	int name[3] = {CTL_KERN, 39, 6};
	old_sysctl(name, 3, &ms, &len, nullptr, 0, nullptr);
	unsigned int n = 0;
	for (int i = 0; i < 256; i++)
		n += ms.m_mtypes[i];
	return n;
}
