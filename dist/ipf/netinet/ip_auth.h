// The authentication queue: packets an auth rule holds for a program to
// judge, the program's records, and the pre-authenticated rules.

#ifndef DIST_IPF_NETINET_IP_AUTH_H
#define DIST_IPF_NETINET_IP_AUTH_H

#include "dist/ipf/netinet/ip_fil.h"
#include "dist/ipf/netinet/ip_fil_ctl.h"
#include "dist/ipf/netinet/ip_nat.h"

// One slot as the authenticator reads and answers it (OT_AUTHREC).
struct fr_authrec {
	int32_t ar_age;		// ticks left
	int32_t ar_len;		// wait: room at ar_buf
	int32_t ar_index;	// slot; -1 free, -2 answered
	uint32_t ar_pass;	// queued: the rule's flags; reply: the verdict
	struct fr_info32 ar_info;
	uint32_t ar_buf;	// wait: user address for the packet bytes
	uint32_t ar_flx;	// the packet's FIF_STATE and FIF_NATED
};
static_assert(sizeof(struct fr_authrec) == 180);
static_assert(offsetof(struct fr_authrec, ar_info) == 16);
static_assert(offsetof(struct fr_authrec, ar_buf) == 172);

// The queue's statistics (OT_AUTHSTAT); fas_faelist the list's 32-bit address.
struct fr_authstat {
	uint64_t fas_hits __attribute__((packed, aligned(4)));
	uint64_t fas_miss __attribute__((packed, aligned(4)));
	uint32_t fas_nospace;
	uint32_t fas_added;
	uint32_t fas_sendfail;
	uint32_t fas_sendok;
	uint32_t fas_queok;
	uint32_t fas_quefail;
	uint32_t fas_expire;
	uint32_t fas_faelist;
};
static_assert(sizeof(struct fr_authstat) == 48);
static_assert(offsetof(struct fr_authstat, fas_nospace) == 16);

constexpr int FR_NUMAUTH = 32;
constexpr int IPFGENITER_AUTH = 4;

// A pre-authenticated rule: its rule on the ipauth list, the entry on
// fae_list in the order added; guarded by ipf_auth.
struct fr_authent {
	struct frentry *ae_rule;	// null once taken off the list
	struct fr_authent *ae_next;
	int ae_age;
	int ae_ref;
};

inline constexpr u_long SIOCAUTHW = ipf_cmd(IOC_IN | IOC_OUT, 76, IPF_OBJ);
inline constexpr u_long SIOCAUTHR = ipf_cmd(IOC_IN | IOC_OUT, 77, IPF_OBJ);
inline constexpr u_long SIOCATHST = ipf_cmd(IOC_IN | IOC_OUT, 78, IPF_OBJ);
inline constexpr u_long SIOCAUTHITER = ipf_cmd(IOC_IN | IOC_OUT, 92, IPF_OBJ);

extern int fr_authsize, fr_authused, fr_authreplies, fr_defaultauthage;
extern int fr_authstart, fr_authend, fr_authnext;
extern struct fr_authstat fr_authstats;
extern struct fr_authent *fae_list;

int	fr_authinit(void);
void	fr_authunload(void);
int	fr_auth_waiting(void);
int	fr_authwait(void *);
int	fr_authreply(void *);
void	fr_authexpire(void);
int	fr_authflush(void);
int	fr_preauthcmd(u_long, struct frentry *, struct frentry **);
void	fr_authderef(struct fr_authent **);
int	fr_authgeniter(struct ipftoken *, struct fr_geniter *);
int	fr_auth_ioctl(void *, u_long, int, uid_t, void *);
int	ipf_inject(struct fr_info *, struct mbuf *);

#endif
