// The RealAudio proxy: the UDP ports a client and server agree on in the
// control stream are opened for the media.

#ifndef DIST_IPF_NETINET_IP_PROXY_RAUDIO_H
#define DIST_IPF_NETINET_IP_PROXY_RAUDIO_H

#include "dist/ipf/netinet/ip_proxy.h"

enum : int {
	RA_UDP = 1,
	RA_ROBUST = 2,
	RA_TCP = 4,
};

struct raudio_info {
	int ra_pnaseen;
	int ra_verseen;
	int ra_version;
	int ra_eos;		// the client's end tag was seen
	int ra_gotid;
	int ra_gotlen;
	int ra_mode;
	int ra_svrdone;		// the server's answer complete, channels opened
	uint16_t ra_udpport;
	uint16_t ra_robport;
	uint16_t ra_svrport;
	uint8_t ra_svrbuf[19];	// the server's answer from "PNA" on
	uint8_t ra_pad[3];
	uint32_t ra_svrmask;	// bit i: ra_svrbuf[i] filled
	uint32_t ra_svrseq;	// sequence number of the segment holding "PNA"
	uint16_t ra_id;		// the tag being read
	uint16_t ra_len;
};

extern struct frentry raudiofr;

int	ippr_raudio_init(void);
void	ippr_raudio_fini(void);
int	ippr_raudio_new(struct fr_info *, struct ap_session *, struct nat *);
int	ippr_raudio_out(struct fr_info *, struct ap_session *, struct nat *);
int	ippr_raudio_in(struct fr_info *, struct ap_session *, struct nat *);

#endif
