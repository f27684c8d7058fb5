#ifndef _NET_IF_PPPOE_H_
#define _NET_IF_PPPOE_H_

// PPP over Ethernet, client side: discovery with an access concentrator,
// the session's frames, and the unit's requests.

#include "sys/types.h"

struct mbuf;

enum : u_long {
	PPPOECTL_SETPARMS = 0x8030696e,
	PPPOECTL_GETPARMS = 0xc030696f,
	PPPOECTL_GETSESSION = 0xc0206970,
};

// The parameter request: names, then user addresses of the two strings.
struct pppoediscparms {
	char	ifname[16];
	char	eth_ifname[16];
	uint32_t ac_name;
	uint32_t ac_name_len;
	uint32_t service_name;
	uint32_t service_name_len;
};
static_assert(sizeof(struct pppoediscparms) == 48);

struct pppoeconnectionstate {
	char	ifname[16];
	uint32_t state;
	uint32_t session_id;
	uint32_t padi_retry_no;
	uint32_t padr_retry_no;
};
static_assert(sizeof(struct pppoeconnectionstate) == 32);

void	pppoeattach(int);
// A discovery or session frame from Ethernet input, header included.
void	pppoe_ether_input(struct mbuf *, int);

#endif
