/*
 * Declares the printing helpers for diagnostics, together with the bits that split a peer's wscale
 * byte and mark a state received from sync.
 */
#ifndef _DIST_PF_NET_PF_PRINT_H_
#define _DIST_PF_NET_PF_PRINT_H_

// How diagnostics show hosts, states and TCP flags.

#include "dist/pf/net/pfvar.h"

enum : uint8_t {
	PF_WSCALE_FLAG = 0x80,
	PF_WSCALE_MASK = 0x0f,
	PFSTATE_FROMSYNC = 0x02,
};

void	pf_print_host(const union pf_addr *, uint16_t, uint8_t);
void	pf_print_state(const struct pf_state *);
void	pf_print_flags(uint8_t);
void	pf_stateins_err(const char *, const struct pf_state *, const struct pfi_kif *);

#endif
