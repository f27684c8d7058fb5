// The stages not built yet: no interface addresses.

#include "dist/pf/net/pf_absent.h"
#include "dist/pf/net/pf_ioctl.h"
#include "dist/pf/net/pf_state.h"
#include "sys/param.h"
#include "sys/errno.h"

struct pf_trace pf_trace;

int
pf_route_exists(const union pf_addr *, uint8_t)
{
	return 0;
}

void
pf_count_bad_cksum(uint8_t, uint8_t)
{
}

int
pf_read_absent(dev_t, struct uio *, int)
{
	return ENODEV;
}

int
pf_write_absent(dev_t, struct uio *, int)
{
	return ENODEV;
}

// The state and source-node commands; anything else is unknown.
int
pf_absent_command(unsigned long cmd, void *addr)
{
	const int handled = pf_state_command(cmd, addr);
	if (handled >= 0)
		return handled;
	return ENODEV;
}
