#ifndef _DIST_PF_NET_IF_PFLOG_H_
#define _DIST_PF_NET_IF_PFLOG_H_

// The log interfaces pflog0 to pflog15 and the header in front of every
// packet they hand to the capture layer.

#include "dist/pf/net/pfvar.h"

constexpr int PFLOGIFS_MAX = 16;
constexpr int PFLOG_HDRLEN = 64;
constexpr uint8_t PFLOG_REAL_HDRLEN = 61;
constexpr int DLT_PFLOG = 117;
constexpr int IFT_PFLOG = 245;
constexpr int PFLOGMTU = 32768 + 424;

struct pfloghdr {
	uint8_t length;
	uint8_t af;
	uint8_t action;
	uint8_t reason;
	char ifname[IFNAMSIZ_PF];
	char ruleset[IFNAMSIZ_PF];
	uint32_t rulenr;
	uint32_t subrulenr;
	uint32_t uid;
	int32_t pid;
	uint32_t rule_uid;
	int32_t rule_pid;
	uint8_t dir;
	uint8_t pad[3];
};
static_assert(sizeof(struct pfloghdr) == PFLOG_HDRLEN);
static_assert(__builtin_offsetof(struct pfloghdr, rulenr) == 36);
static_assert(__builtin_offsetof(struct pfloghdr, dir) == 60);

struct if_clone;
void	pflogattach(int);
int	pflog_clone_create(struct if_clone *, int);
int	pflog_clone_destroy(struct ifnet *);
int	pflog_packet(struct pfi_kif *, struct mbuf *, uint8_t, int, unsigned short,
	    const struct pf_rule *, const struct pf_rule *, const struct pf_ruleset *,
	    struct pf_pdesc *);
extern struct ifnet *pflogifs[PFLOGIFS_MAX];
extern struct if_clone pflog_cloner;

#endif
