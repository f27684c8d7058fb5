/*
 * Lays out the state and entry points of a PPP engine in which one automaton serves several
 * control protocols. Each protocol is described by a const sppp_cp table of callbacks, and the
 * event functions take that table together with the sppp record to act on. Frames come in through
 * sppp_input and leave through sppp_dequeue, while the link and phase function pointers in the
 * record let the engine call out. User requests enter through sppp_ioctl as fixed-size records
 * that carry strings as 32-bit user addresses.
 */
#ifndef _NET_IF_SPPPVAR_H_
#define _NET_IF_SPPPVAR_H_

// The synchronous PPP engine: a lower driver embeds `sppp` first in its
// interface record and hands it whole frames; the engine runs LCP, PAP,
// CHAP, IPCP and IPv6CP and the keepalives.

#include "sys/types.h"
#include "sys/callout.h"
#include "net/if.h"

struct mbuf;
struct sppp;

// These index the per-protocol arrays in sppp, so they run from 0 without gaps and IDX_COUNT stays
// last as the array size.
enum : int { IDX_LCP = 0, IDX_IPCP = 1, IDX_IPV6CP = 2, IDX_PAP = 3, IDX_CHAP = 4, IDX_COUNT = 5 };

enum : uint32_t {
	SPPP_KEEPALIVE = 0x01,
	SPPP_CISCO = 0x02,
	SPPP_CALLIN = 0x08,
	SPPP_NEEDAUTH = 0x10,
	SPPP_NOFRAMING = 0x20,
};

// Link phases.
enum : int { SPPP_PHASE_DEAD = 0, SPPP_PHASE_ESTABLISH = 1, SPPP_PHASE_TERMINATE = 2,
	// The numbers don't follow the life of a link: SPPP_PHASE_TERMINATE (2) lies below
	// SPPP_PHASE_AUTHENTICATE (3), so a test such as phase >= 2 also takes in a link that is
	// closing.
	SPPP_PHASE_AUTHENTICATE = 3, SPPP_PHASE_NETWORK = 4 };

// Automaton states.
enum : int { STATE_INITIAL = 0, STATE_STARTING = 1, STATE_CLOSED = 2, STATE_STOPPED = 3,
	// The numbering is that of the standard PPP automaton. States 4 to 8 are the ones in which its
	// restart timer runs.
	STATE_CLOSING = 4, STATE_STOPPING = 5, STATE_REQ_SENT = 6, STATE_ACK_RCVD = 7,
	STATE_ACK_SENT = 8, STATE_OPENED = 9 };

// Control packet codes.
enum : int { CONF_REQ = 1, CONF_ACK = 2, CONF_NAK = 3, CONF_REJ = 4, TERM_REQ = 5,
	TERM_ACK = 6, CODE_REJ = 7, PROTO_REJ = 8, ECHO_REQ = 9, ECHO_REPLY = 10, DISC_REQ = 11 };

// A network protocol's control number is its data number with the top bit set: 0x0021 | 0x8000 =
// 0x8021 and 0x0057 | 0x8000 = 0x8057.
enum : uint16_t { PPP_LCP = 0xc021, PPP_PAP = 0xc023, PPP_CHAP = 0xc223, PPP_IPCP = 0x8021,
	PPP_IPV6CP = 0x8057, PPP_IP = 0x0021, PPP_IPV6 = 0x0057 };

enum : uint32_t {
	LCP_OPT_MRU = 1, LCP_OPT_ASYNC_MAP = 2, LCP_OPT_AUTH_PROTO = 3, LCP_OPT_QUAL_PROTO = 4,
	LCP_OPT_MAGIC = 5, LCP_OPT_PROTO_COMP = 7, LCP_OPT_ADDR_COMP = 8,
};

// These are masks, unlike the LCP option types above, where 3 is a type and not 1 | 2.
// IPV6CP_MYIFID_DYN and IPCP_MYADDR_DYN are both 4, so the bit can be read only together with the
// sppp_ncp it came from.
enum : uint32_t { IPCP_HISADDR_SEEN = 1, IPCP_MYADDR_SEEN = 2, IPCP_MYADDR_DYN = 4,
	IPCP_HISADDR_DYN = 8, IPV6CP_MYIFID_DYN = 4 };

enum : uint16_t { SPPP_AUTHFLAG_NOCALLOUT = 1, SPPP_AUTHFLAG_NORECHALLENGE = 2 };

struct sppp_lcp {
	uint32_t options;
	uint32_t magic;
	uint32_t mru;
	uint32_t peer_mru;
	uint32_t started;
	uint8_t	echo_id;
	int	timeout;
	int	max_terminate;
	int	max_configure;
	int	max_failure;
};

struct sppp_ncp {
	uint32_t options;
	uint32_t flags;
	uint32_t saved_peer_addr;
	uint32_t req_peer_addr;
	uint32_t req_own_addr;
};

struct sppp_auth {
	uint16_t proto;
	uint16_t flags;
	char	*name;
	char	*secret;
	// One byte holds at most 255, while spppauthcfg carries 32-bit lengths: 256 stored here would
	// read back as 0.
	uint8_t	name_len;
	uint8_t	secret_len;
	uint8_t	challenge[16];
};

struct sppp {
	// Must stay the first member, so that a pointer to the ifnet is also a pointer to the sppp
	// around it; the lower layer's calls are handed a struct ifnet *.
	struct ifnet if_;
	struct ifqueue fast_queue;
	struct ifqueue cp_queue;
	struct sppp *next;
	uint32_t flags;
	uint32_t frame_bytes;
	uint32_t alive_count, loop_count, max_alive;
	uint32_t seq[IDX_COUNT];
	uint32_t peer_seq[IDX_COUNT];
	uint64_t saved_mtu;
	int64_t	last_receive;
	int64_t	max_noreceive;
	int64_t	last_activity;
	int64_t	idle_timeout;
	int	auth_failures, max_auth_failures;
	int	phase;
	uint32_t dns_query;
	uint32_t dns_addrs[2];
	int	state[IDX_COUNT];
	uint8_t	conf_id[IDX_COUNT];
	int	restart_count[IDX_COUNT];
	int	fail_count[IDX_COUNT];
	callout_t timer[IDX_COUNT];
	callout_t pap_peer_timer;
	struct sppp_lcp lcp;
	struct sppp_ncp ipcp;
	struct sppp_ncp ipv6cp;
	struct sppp_auth own_auth;
	struct sppp_auth peer_auth;
	void	(*link_up)(struct sppp *);
	void	(*link_down)(struct sppp *);
	void	(*link_start)(struct sppp *);
	void	(*link_finish)(struct sppp *);
	void	(*ncp_up_hook)(struct sppp *);
	void	(*phase_hook)(struct sppp *, int);
};

// One control protocol's operations on the shared automaton.
struct sppp_cp {
	uint16_t proto;
	uint8_t	protoidx;
	uint8_t	flags;
	const char *name;
	void	(*Up)(struct sppp *);
	void	(*Down)(struct sppp *);
	void	(*Open)(struct sppp *);
	void	(*Close)(struct sppp *);
	void	(*TO)(void *);
	int	(*RCR)(struct sppp *, const uint8_t *, int);
	void	(*RCN_rej)(struct sppp *, const uint8_t *, int);
	void	(*RCN_nak)(struct sppp *, const uint8_t *, int);
	void	(*tlu)(struct sppp *);
	void	(*tld)(struct sppp *);
	void	(*tls)(struct sppp *);
	void	(*tlf)(struct sppp *);
	void	(*scr)(struct sppp *);
};
enum : uint8_t { CP_LCP = 0x01, CP_AUTH = 0x02, CP_NCP = 0x04, CP_QUAL = 0x08 };

extern const struct sppp_cp lcp, ipcp, ipv6cp, pap, chap;
extern const struct sppp_cp *const cps[IDX_COUNT];

// The user requests: the interface name first, then the fields.
enum : u_long {
	// The numbers use the BSD ioctl encoding: direction, argument size, group, command. 0xc0406978
	// copies in and out, 0x40 = 64 bytes, group 0x69, command 0x78; the 64 is the size of
	// spppauthcfg asserted below. Changing a request's record size therefore changes its number,
	// and both must move together.
	SPPPCTL_GETAUTH = 0xc0406978, SPPPCTL_SETAUTH = 0x80406979,
	SPPPCTL_GETLCP = 0xc014697a, SPPPCTL_SETLCP = 0x8014697b,
	SPPPCTL_GETSTATUS = 0xc014697c, SPPPCTL_GETIDLE32 = 0xc014697d,
	// Shares command 0x7d with SPPPCTL_GETIDLE32 and differs only in size, 0x18 = 24 bytes against
	// 0x14 = 20. The whole number must be compared, not just its low bytes.
	SPPPCTL_SETIDLE32 = 0x8014697e, SPPPCTL_GETIDLE = 0xc018697d,
	SPPPCTL_SETIDLE = 0x8018697e, SPPPCTL_GETAUTHFAIL = 0xc018697f,
	SPPPCTL_SETAUTHFAIL = 0x80146980, SPPPCTL_SETDNS = 0x80146981,
	SPPPCTL_GETDNS = 0xc0146982, SPPPCTL_GETDNSADDRS = 0xc0186983,
	SPPPCTL_SETKEEPALIVE32 = 0x80186984, SPPPCTL_GETKEEPALIVE32 = 0xc0186985,
	SPPPCTL_SETKEEPALIVE = 0x801c6984, SPPPCTL_GETKEEPALIVE = 0xc01c6985,
	SPPPCTL_GETSTATUSNCP = 0xc0186986,
};

struct spppauthcfg {
	char	ifname[16];
	uint32_t hisauth;
	uint32_t myauth;
	uint32_t myname_length;
	uint32_t mysecret_length;
	uint32_t hisname_length;
	uint32_t hissecret_length;
	uint32_t myauthflags;
	uint32_t hisauthflags;
	uint32_t myname;	// user addresses
	uint32_t mysecret;
	uint32_t hisname;
	uint32_t hissecret;
};
static_assert(sizeof(struct spppauthcfg) == 64);

// Called by the lower layer.
void	sppp_attach(struct sppp *);
void	sppp_detach(struct sppp *);
void	sppp_input(struct ifnet *, struct mbuf *);
struct mbuf *sppp_dequeue(struct ifnet *);
int	sppp_isempty(struct ifnet *);
void	sppp_flush(struct ifnet *);
int	sppp_ioctl(struct ifnet *, u_long, void *);
int	sppp_output(struct ifnet *, struct mbuf *, const struct sockaddr *, struct rtentry *);
void	spppattach(int);

// Between the engine's parts.
void	sppp_up_event(const struct sppp_cp *, struct sppp *);
void	sppp_down_event(const struct sppp_cp *, struct sppp *);
void	sppp_open_event(const struct sppp_cp *, struct sppp *);
void	sppp_close_event(const struct sppp_cp *, struct sppp *);
void	sppp_to_event(const struct sppp_cp *, struct sppp *);
void	sppp_cp_input(const struct sppp_cp *, struct sppp *, struct mbuf *);
void	sppp_cp_change_state(const struct sppp_cp *, struct sppp *, int);
void	sppp_cp_send(struct sppp *, uint16_t, uint8_t, uint8_t, int, const void *);
const uint8_t *sppp_cp_flatten(struct mbuf *, int *);
// What a received Configure-Request makes us send back: whole options
// that go back as they came, or ones with our values in them.
struct sppp_opt_reply {
	uint8_t *buf;
	int len;
};
void	sppp_opt_reply_add(struct sppp_opt_reply *, const uint8_t *, int);
// Called once for each option of a received control packet, with the bytes
// left from it to the end; a result above zero ends the walk with it.
typedef int (*sppp_opt_visit)(struct sppp *, const uint8_t *opt, int left, void *arg);
enum : int { SPPP_OPTS_MALFORMED = -1 };
// The count given to the visitor covers all that remains, not just the current option. With a
// 4-byte MRU option followed by a 6-byte magic option it sees 10, then 6, and the option's own
// length is in its second byte. SPPP_OPTS_MALFORMED is negative, so it can't be confused with a
// visitor's result above zero.
int	sppp_cp_walk_opts(struct sppp *, const uint8_t *, int, sppp_opt_visit, void *,
	    const uint8_t **);
void	sppp_cp_rcn_opts(struct sppp *, const char *, const char *, const uint8_t *, int,
	    sppp_opt_visit, const char *);
void	sppp_cp_queue(struct sppp *, struct mbuf *);
const char *sppp_cp_type_name(int);
const char *sppp_proto_name(uint16_t);
const char *sppp_state_name(int);
const char *sppp_phase_name(int);
void	sppp_print_bytes(const uint8_t *, int);
void	sppp_print_string(const char *, int);
void	sppp_null(struct sppp *);
bool	sppp_debug(const struct sppp *);
void	sppp_dlog(const struct sppp *, const char *, ...) __printflike(2, 3);
void	sppp_dappend(const struct sppp *, const char *, ...) __printflike(2, 3);

void	sppp_lcp_up(struct sppp *);
void	sppp_lcp_down(struct sppp *);
void	sppp_lcp_open(struct sppp *);
void	sppp_lcp_close(struct sppp *);
void	sppp_lcp_tlf(struct sppp *);
void	sppp_lcp_echo_input(struct sppp *, int, uint8_t, const uint8_t *, int);
void	sppp_phase_network(struct sppp *);
void	sppp_lcp_check_and_close(struct sppp *);
int	sppp_ncp_check(struct sppp *);
void	sppp_get_ip_addrs(struct sppp *, uint32_t *, uint32_t *, uint32_t *);
void	sppp_pap_input(struct sppp *, struct mbuf *);
void	sppp_chap_input(struct sppp *, struct mbuf *);

#endif
