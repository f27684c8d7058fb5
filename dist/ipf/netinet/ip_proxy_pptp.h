// The PPTP proxy: follows a translated PPTP control connection and opens
// the NAT session and state entry for a call's GRE traffic.

#ifndef DIST_IPF_NETINET_IP_PROXY_PPTP_H
#define DIST_IPF_NETINET_IP_PROXY_PPTP_H

#include "dist/ipf/netinet/ip_proxy.h"
#include "dist/ipf/netinet/ip_nat.h"

struct ipstate;

constexpr int PPTP_BUFSZ = 512;
constexpr uint32_t PPTP_MAGIC = 0x1a2b3c4d;

// One direction of the control stream: [0] the NAT session's direction.
struct pptp_side {
	uint32_t pts_nexthdr;	// where the next message starts
	uint32_t pts_next;	// next expected sequence number
	int pts_state;		// last control message type seen
	int pts_gothdr;
	int pts_len;
	int pts_bytes;
	uint8_t *pts_wptr;
	uint8_t pts_buf[PPTP_BUFSZ];
};

struct pptp_info {
	struct ipnat pi_rule;	// the GRE session's own rule
	struct nat *pi_nat;
	struct ipstate *pi_state;
	uint16_t pi_call[2];
	struct pptp_side pi_side[2];
};

extern struct frentry pptpfr;
extern int ippr_pptp_debug, ippr_pptp_gretimeout;

int	ippr_pptp_init(void);
void	ippr_pptp_fini(void);
int	ippr_pptp_new(struct fr_info *, struct ap_session *, struct nat *);
void	ippr_pptp_del(struct ap_session *);
int	ippr_pptp_inout(struct fr_info *, struct ap_session *, struct nat *);

#endif
