// IEEE 802.5 token-ring framing: the MAC header, the routing information
// field that source routing puts after it, and the LLC/SNAP header that
// carries the protocol type.
#ifndef _NET_IF_TOKEN_H_
#define _NET_IF_TOKEN_H_

#include "sys/types.h"

struct ifnet;
struct mbuf;
struct rtentry;
struct sockaddr;

enum : int {
	ISO88025_ADDR_LEN = 6,
	ISO88025_HDR_LEN = 14,
	ISO88025_MTU = 2002,
	ISO88025_MAX_RIF = 18,	// routing control + eight route designators
	LLC_SNAPLEN = 8,
	IFT_ISO88025 = 9,
	DLT_IEEE802 = 6,
};
enum : uint8_t {
	TOKEN_AC = 0x10,		// access control on output
	TOKEN_FC_LLC = 0x40,		// frame control: an LLC frame
	TOKEN_RI_PRESENT = 0x80,	// source byte 0: routing field follows
	TOKEN_RCF_LEN_MASK = 0x1F,	// routing control byte 0: field length
	LLC_SNAP_LSAP = 0xAA,
	LLC_UI = 0x03,
};
// Broadcast routing control fields (network order).
enum : uint16_t { TOKEN_RCF_ALL_ROUTES = 0x8220, TOKEN_RCF_SINGLE_ROUTE = 0xC220 };

struct token_header {
	uint8_t	token_ac;
	uint8_t	token_fc;
	uint8_t	token_dhost[ISO88025_ADDR_LEN];
	uint8_t	token_shost[ISO88025_ADDR_LEN];
};
static_assert(sizeof(struct token_header) == ISO88025_HDR_LEN);

// The routing field's length as its first byte gives it, within the
// largest field a frame may carry.
static inline int
token_rif_len(const uint8_t *rif)
{
	return rif[0] & TOKEN_RCF_LEN_MASK;
}

void	token_ifattach(struct ifnet *, const uint8_t *lla);
void	token_ifdetach(struct ifnet *);
int	token_output(struct ifnet *, struct mbuf *, const struct sockaddr *, struct rtentry *);
void	token_input(struct ifnet *, struct mbuf *);

#endif
