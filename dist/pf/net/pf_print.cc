// The diagnostic forms of hosts, states and TCP flags; callers end the line.

#include "dist/pf/net/pf_print.h"
#include "dist/pf/net/pf_state.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/endian.h"
#include "netinet/in.h"

// Prints packet filter objects to the kernel log in pieces that can be joined on one line.
// pf_print_host is the building block: it takes the port in network byte order, leaves out a zero
// port, and prints nothing for an unknown address family. pf_print_state and pf_stateins_err call
// it for the three endpoints of a state key, and the latter also ends its line.
void
pf_print_host(const union pf_addr *addr, uint16_t p, uint8_t af)
{
	switch (af) {
	case PF_INET: {
		const uint8_t *b = addr->addr8;
		printf("%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
		if (p != 0)
			printf(":%u", ntohs(p));
		break;
	}
	case PF_INET6: {
		// The longest run of zero groups (the first of equal ones) is
		// written as "::", even a run of one group.
		int best = -1, bestlen = 0;
		// Finds the longest zero run. If groups 2 to 6 are zero, the scan ends with best 2 and
		// bestlen 5.
		for (int i = 0; i < 8;) {
			if (addr->addr16[i] != 0) {
				i++;
				continue;
			}
			int j = i;
			while (j < 8 && addr->addr16[j] == 0)
				j++;
			if (j - i > bestlen) {
				best = i;
				bestlen = j - i;
			}
			i = j;
		}
		for (int i = 0; i < 8; i++) {
			if (i == best) {
				// Past the start, the group before has already printed one colon, so a single one
				// completes the "::".
				printf(i == 0 ? "::" : ":");
				i += bestlen - 1;
				continue;
			}
			printf("%x", ntohs(addr->addr16[i]));
			if (i < 7)
				printf(":");
		}
		if (p != 0)
			printf("[%u]", ntohs(p));
		break;
	}
	default:
		break;
	}
}

namespace {

void
print_peer(const struct pf_state_peer *p, bool scaled)
{
	printf(" [lo=%u high=%u win=%u modulator=%u", p->seqlo, p->seqhi, p->max_win, p->seqdiff);
	// The mask strips the flag bit and leaves the shift count.
	if (scaled)
		printf(" wscale=%u", p->wscale & PF_WSCALE_MASK);
	printf("]");
}

}  // namespace

void
pf_print_state(const struct pf_state *s)
{
	const struct pf_state_key *sk = s->state_key;
	switch (sk->proto) {
	case 6:
		printf("TCP ");
		break;
	case 17:
		printf("UDP ");
		break;
	case 1:
		printf("ICMP ");
		break;
	case 58:
		printf("ICMPV6 ");
		break;
	default:
		printf("%u ", sk->proto);
		break;
	}
	pf_print_host(&sk->lan.addr, sk->lan.port, sk->af);
	printf(" ");
	pf_print_host(&sk->gwy.addr, sk->gwy.port, sk->af);
	printf(" ");
	pf_print_host(&sk->ext.addr, sk->ext.port, sk->af);
	// Window scaling is in force only if both ends offered it, so one side's value alone is not
	// shown.
	const bool scaled = s->src.wscale != 0 && s->dst.wscale != 0;
	print_peer(&s->src, scaled);
	print_peer(&s->dst, scaled);
	printf(" %u:%u", s->src.state, s->dst.state);
}

// Bit i selects letter i, so 0x12 prints " SA". Zero prints nothing, not even the space.
void
pf_print_flags(uint8_t f)
{
	static const char letters[] = "FSRPAUEW";
	if (f)
		printf(" ");
	for (int i = 0; i < 8; i++)
		if (f & (1u << i))
			printf("%c", letters[i]);
}

void
pf_stateins_err(const char *tree, const struct pf_state *s, const struct pfi_kif *kif)
{
	if (pf_status.debug < PF_DEBUG_MISC)
		return;
	const struct pf_state_key *sk = s->state_key;
	printf("pf: state insert failed: %s %s", tree, kif->pfik_name);
	printf(" lan: ");
	pf_print_host(&sk->lan.addr, sk->lan.port, sk->af);
	printf(" gwy: ");
	pf_print_host(&sk->gwy.addr, sk->gwy.port, sk->af);
	printf(" ext: ");
	pf_print_host(&sk->ext.addr, sk->ext.port, sk->af);
	if (s->sync_flags & PFSTATE_FROMSYNC)
		printf(" (from sync)");
	printf("\n");
}
