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

// The state, source-node, fingerprint and interface-listing commands
// over a filter that keeps no states: nothing to list, remove or find.
int
pf_absent_command(unsigned long cmd, void *addr)
{
	const int handled = pf_state_command(cmd, addr);
	if (handled >= 0)
		return handled;
	switch (cmd) {
	case PFIOC_GET_SRC_NODES:
		((struct pf_states_request *)addr)->len = 0;
		return 0;
	case PFIOC_KILL_SRC_NODES:
		*(uint8_t *)addr = 0;
		return 0;
	case PFIOC_CLEAR_SRC_NODES:
		pf_status.src_nodes = 0;
		return 0;
	default:
		return ENODEV;
	}
}
