// The stages not built yet: nothing to
// normalise, no fingerprints, no interface addresses. The packet log and
// the reset answer only record that they were asked for.

#include "dist/pf/net/pf_absent.h"
#include "dist/pf/net/pf_ioctl.h"
#include "sys/param.h"
#include "sys/errno.h"

struct pf_trace pf_trace;

void
pf_send_reset(struct mbuf *, int, struct pf_pdesc *, const struct pf_rule *)
{
	pf_trace.resets++;
}

int
pf_osfp_match_packet(struct mbuf *, int, struct pf_pdesc *, uint32_t)
{
	return 0;
}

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
pf_normalize_ip(struct mbuf **, int, struct pfi_kif *, unsigned short *, struct pf_pdesc *)
{
	return PF_PASS;
}

int
pf_normalize_ip6(struct mbuf **, int, struct pfi_kif *, unsigned short *, struct pf_pdesc *)
{
	return PF_PASS;
}

void
pf_purge_wakeup(void)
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
	switch (cmd) {
	case PFIOC_GET_STATES:
	case PFIOC_GET_SRC_NODES:
		((struct pf_states_request *)addr)->len = 0;
		return 0;
	case PFIOC_GET_STATE:
		return EBUSY;
	case PFIOC_CLEAR_STATES:
	case PFIOC_KILL_STATES:
	case PFIOC_KILL_SRC_NODES:
		*(uint8_t *)addr = 0;
		return 0;
	case PFIOC_CLEAR_SRC_NODES:
		pf_status.src_nodes = 0;
		return 0;
	case PFIOC_NAT_LOOKUP: {
		const struct pf_natlook_request *pnl = (const struct pf_natlook_request *)addr;
		if (pnl->proto == 0)
			return EINVAL;
		const int words = pnl->af == PF_INET ? 1 : 4;
		bool szero = true, dzero = true;
		for (int i = 0; i < words; i++) {
			szero = szero && pnl->saddr.addr32[i] == 0;
			dzero = dzero && pnl->daddr.addr32[i] == 0;
		}
		if (szero || dzero)
			return EINVAL;
		if ((pnl->proto == 6 || pnl->proto == 17) && (pnl->dport == 0 || pnl->sport == 0))
			return EINVAL;
		return ENOENT;
	}
	case PFIOC_OSFP_FLUSH:
		return 0;
	default:
		return ENODEV;
	}
}
