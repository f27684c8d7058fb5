#ifndef _NETIPSEC_IPSEC_H_
#define _NETIPSEC_IPSEC_H_

// The policy engine's side shared with IPv4 and IPv6: system defaults,
// request levels, a packet's selector, per-socket policies with their
// cache, the output decision and the inbound protection check.

#include "sys/types.h"
#include "sys/kauth.h"
#include "netipsec/keydb.h"

struct mbuf;
struct socket;

extern int ip4_esp_trans_deflev, ip4_esp_net_deflev, ip4_ah_trans_deflev, ip4_ah_net_deflev;
extern int ip6_esp_trans_deflev, ip6_esp_net_deflev, ip6_ah_trans_deflev, ip6_ah_net_deflev;
extern struct secpolicy ip4_def_policy, ip6_def_policy;
// Generation of the policy database and the settings; never 0.
extern uint32_t ipsec_spdgen;

// Packet tag of a packet the input path has processed: the SA it used.
enum : int {
	PACKET_TAG_IPSEC_IN_CRYPTO_DONE = 16,
	PACKET_TAG_IPSEC_IN_DONE = 17,
	PACKET_TAG_IPSEC_OUT_DONE = 18,
	PACKET_TAG_IPSEC_NAT_T_PORTS = 25,
};
struct ipsec_sa_ident {
	union sockaddr_union dst;
	uint8_t proto;
	uint32_t spi;	// network order
};

enum : int { IPSEC_PCBHINT_MAYBE = 0, IPSEC_PCBHINT_YES = 1, IPSEC_PCBHINT_NO = 2 };
enum : u_int { IPSEC_PCBSP_CONNECTED = 0x1 };

struct ipsec_spcache {
	struct secpolicy *sp;
	struct secpolicyindex idx;
	int hint;
	uint32_t gen;
};

// A socket's own policies, one per direction, and its cache.
struct inpcbpolicy {
	struct secpolicy *sp_in;
	struct secpolicy *sp_out;
	int priv;
	struct ipsec_spcache spcache[IPSEC_DIR_MAX];
	u_int cacheflags;
};

// Counter indexes.
enum : int {
	IPSEC_STAT_IN_POLVIO = 0,
	IPSEC_STAT_OUT_POLVIO = 1,
	IPSEC_STAT_OUT_NOSA = 2,
	IPSEC_STAT_OUT_INVAL = 5,
	IPSEC_STAT_OUT_BUNDLESA = 6,
	IPSEC_STAT_MBCOALESCED = 7,
	IPSEC_STAT_CLCOALESCED = 8,
	IPSEC_STAT_CLCOPIED = 9,
	IPSEC_STAT_MBINSERTED = 10,
	IPSEC_STAT_SPDCACHELOOKUP = 11,
	IPSEC_STAT_SPDCACHEMISS = 12,
	IPSEC_STAT_INPUT_FRONT = 13,
	IPSEC_STAT_INPUT_MIDDLE = 14,
	IPSEC_STAT_INPUT_END = 15,
	IPSEC_NSTATS = 16,
};
void	ipsecstat_inc(int);
uint64_t ipsecstat_get(int);

// Use (1) or require (2); defaults outside 1-3 are first set to 2.
u_int	ipsec_get_reqlevel(const struct ipsecrequest *);

// 0 or EINVAL; ports only when needport.
int	ipsec_setspidx(struct mbuf *, struct secpolicyindex *, int);
// Every data byte of the chain, sixteen to a line, between "---" lines.
void	ipsec_dumpmbuf(const struct mbuf *);

int	ipsec_init_policy(struct socket *, struct inpcbpolicy **);
int	ipsec_copy_policy(const struct inpcbpolicy *, struct inpcbpolicy *);
int	ipsec_delete_pcbpolicy(struct inpcbpolicy **);
// The socket option: a policy extension for the inbound or outbound slot.
int	ipsec_set_policy(struct inpcbpolicy *, const void *, size_t, kauth_cred_t);
int	ipsec_get_policy(struct inpcbpolicy *, const void *, size_t, struct mbuf **);
struct inpcb;
struct in6pcb;
// The protocols' own front ends: the socket option's optname, request and
// length, and the caller's credential.
int	ipsec4_set_policy(struct inpcb *, int, const void *, size_t, kauth_cred_t);
int	ipsec6_set_policy(struct in6pcb *, int, const void *, size_t, kauth_cred_t);
int	ipsec4_get_policy(struct inpcb *, const void *, size_t, struct mbuf **);
int	ipsec6_get_policy(struct in6pcb *, const void *, size_t, struct mbuf **);
int	ipsec4_delete_pcbpolicy(struct inpcb *);
int	ipsec6_delete_pcbpolicy(struct in6pcb *);
void	ipsec_pcbconn(struct inpcbpolicy *);
void	ipsec_pcbdisconn(struct inpcbpolicy *);
void	ipsec_invalpcbcache(struct inpcbpolicy *, u_int);

struct secpolicy *ipsec_getpolicybysock(struct mbuf *, u_int, struct inpcbpolicy *, int *);
// The policy of a packet the input path processed (its input-done tag).
struct secpolicy *ipsec_getpolicy(const struct ipsec_sa_ident *, u_int);
// flag IP_FORWARDING: a forwarded packet, selector without ports.
struct secpolicy *ipsec_getpolicybyaddr(struct mbuf *, u_int, int, int *);
// The output decision: a policy to apply, or none with *error 0 (send in
// the clear) or nonzero (-EINVAL: drop).
struct secpolicy *ipsec4_checkpolicy(struct mbuf *, u_int, int, int *, struct inpcbpolicy *);
struct secpolicy *ipsec6_checkpolicy(struct mbuf *, u_int, int, int *, struct inpcbpolicy *);
// IPv6 output's front end: none for a packet already through IPsec or a
// connected socket known to need none; *needipsec 1 with a policy.
struct secpolicy *ipsec6_check_policy(struct mbuf *, struct inpcbpolicy *, int, int *, int *);
// 1 while a connected socket's cache says its packets of the direction
// need no IPsec (and no database change has come since).
int	ipsec_pcb_skip_ipsec(const struct inpcbpolicy *, u_int dir);
// 1 when the packet lacks the protection its policy requires.
int	ipsec_in_reject(struct secpolicy *, struct mbuf *);
int	ipsec4_in_reject(struct mbuf *, struct inpcbpolicy *);
// 1 when the inbound policy bound to the SA an input-done tag names, else
// the one for the packet's addresses (flag IP_FORWARDING: a selector
// without ports), refuses it; also when no policy can be had (nosp is the
// debug line then).
int	ipsec_tag_in_reject(struct mbuf *, int flag, const char *nosp);
int	ipsec6_in_reject(struct mbuf *, struct inpcbpolicy *);

// The anti-replay window: 1 when seq may be accepted; after the packet
// was verified, 0 when it is recorded and 1 when it must be dropped.
int	ipsec_chkreplay(uint32_t, const struct secasvar *);
int	ipsec_updatereplay(uint32_t, const struct secasvar *);
// Bytes the policy's requests add to a packet.
size_t	ipsec_hdrsiz(const struct secpolicy *);
struct inpcb;
struct in6pcb;
// By socket with a control block, else by address as forwarded traffic.
size_t	ipsec4_hdrsiz(struct mbuf *, u_int, struct inpcb *);
size_t	ipsec6_hdrsiz(struct mbuf *, u_int, struct in6pcb *);
// What IPsec adds to an IPv4 TCP connection's segments (its header template).
struct tcpcb;
size_t	ipsec4_hdrsiz_tcp(struct tcpcb *);
size_t	ipsec6_hdrsiz_tcp(struct tcpcb *);
// The transforms' own overheads (a request without an SA included).
size_t	ah_hdrsiz(const struct secasvar *);
size_t	esp_hdrsiz(const struct secasvar *);
// Message texts: four rotating address buffers and one SA buffer.
const char *ipsec_address(const union sockaddr_union *);
const char *ipsec_logsastr(const struct secasvar *);

// Start-up: the transforms' attach routines, each registering its
// transform; and the net.inet.ipsec and net.inet6.ipsec6 trees.
void	ipsec_attach(void);
void	ah_attach(void);
void	esp_attach(void);
void	ipcomp_attach(void);
void	ipe4_attach(void);
void	sysctl_net_inet_fast_ipsec_setup(void);
void	sysctl_net_inet6_fast_ipsec6_setup(void);
extern int ip4_ah_cleartos, ip4_ah_offsetmask, ip4_ipsec_dfbit, ip4_ipsec_ecn, ip6_ipsec_ecn;

// ICMP notices about packets sent under an SA: a too-big notice is
// trusted only when the quoted SPI names a live SA toward the address.
struct sockaddr;
void	*ah4_ctlinput(int, const struct sockaddr *, void *);
void	*esp4_ctlinput(int, const struct sockaddr *, void *);
void	*ah6_ctlinput(int, const struct sockaddr *, void *);
void	*esp6_ctlinput(int, const struct sockaddr *, void *);

// The outbound walk: each consumes the packet; 0 or an error.
int	ipsec4_process_packet(struct mbuf *, struct ipsecrequest *, int, int);
int	ipsec6_process_packet(struct mbuf *, struct ipsecrequest *);
// A transform of the request is done: the next request, or IP output.
int	ipsec_process_done(struct mbuf *, struct ipsecrequest *);
// The output-done mark: 0, or -1 with *error ENOMEM.
int	ipsec_register_done(struct mbuf *, int *);
int	ipsec_reinject_ipstack(struct mbuf *, int);

// The inbound entry: skip is the security header's offset, protoff the
// offset of the protocol field before it; consumes the packet.
int	ipsec_common_input(struct mbuf *, int, int, int, int);
void	ipsec4_common_input(struct mbuf *, ...);
int	ipsec6_common_input(struct mbuf **, int *, int);
// A transform's input is done: mark the packet and hand it up.
struct m_tag;
int	ipsec4_common_input_cb(struct mbuf *, struct secasvar *, int, int, struct m_tag *);
int	ipsec6_common_input_cb(struct mbuf *, struct secasvar *, int, int, struct m_tag *);

#endif
