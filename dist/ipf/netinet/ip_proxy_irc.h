// The IRC proxy: a DCC offer an inside client sends names the address
// the far side sees, and its connection is prepared in advance.

#ifndef DIST_IPF_NETINET_IP_PROXY_IRC_H
#define DIST_IPF_NETINET_IP_PROXY_IRC_H

#include "dist/ipf/netinet/ip_proxy.h"

constexpr int IRC_BUFSZ = 96;

// A recognised DCC line; the pointers are into the hook's copy of the
// payload and mean something only during one call.
struct irc_info {
	int ii_len;		// from the line's first byte through "\1\r\n"
	const char *ii_sender;
	const char *ii_target;
	const char *ii_type;
	const char *ii_arg;
	const char *ii_addrtext;
	uint32_t ii_addr;	// host order
	uint16_t ii_port;
};

extern struct frentry ircnatfr;

int	ippr_irc_init(void);
void	ippr_irc_fini(void);
int	ippr_irc_new(struct fr_info *, struct ap_session *, struct nat *);
int	ippr_irc_out(struct fr_info *, struct ap_session *, struct nat *);
// An inside client's DCC offer through the session's translation.
int	ippr_irc_send(struct fr_info *, struct nat *);
int	ippr_irc_complete(struct irc_info *, const char *, int);

#endif
