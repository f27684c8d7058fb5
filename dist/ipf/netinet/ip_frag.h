// The fragment cache: the verdict of a series' first fragment, remembered
// for its later fragments.

#ifndef DIST_IPF_NETINET_IP_FRAG_H
#define DIST_IPF_NETINET_IP_FRAG_H

#include "dist/ipf/netinet/ip_fil.h"

// What makes two fragments one series.
struct ipfr_key {
	struct ifnet *fk_ifp;
	uint32_t fk_src[4];
	uint32_t fk_dst[4];
	uint32_t fk_optmsk;
	uint16_t fk_secmsk;
	uint16_t fk_auth;
	uint32_t fk_id;
	uint32_t fk_p;
	uint32_t fk_tos;
};

struct ipfr {
	struct ipfr *ipfr_hnext, **ipfr_hprev;
	struct ipfr *ipfr_next, **ipfr_prev;
	void *ipfr_data;
	struct frentry *ipfr_rule;
	uint32_t ipfr_ttl;
	int ipfr_ref;
	uint16_t ipfr_off;	// next expected offset, 8-byte units
	uint16_t ipfr_seen0;
	struct ipfr_key ipfr_key;
	uint32_t ipfr_pass;
};

// The fragment statistics (OT_FRAGSTAT).
struct ipfr_stats {
	uint32_t ifs_exists;
	uint32_t ifs_nomem;
	uint32_t ifs_new;
	uint32_t ifs_hits;
	uint32_t ifs_expire;
	uint32_t ifs_inuse;
	uint32_t ifs_retrans0;
	uint32_t ifs_short;
	uint32_t ifs_table;	// kernel addresses, 32 bits
	uint32_t ifs_nattab;
};
static_assert(sizeof(struct ipfr_stats) == 40);

extern struct ipfr_stats ipfr_stats;
extern int ipfr_inuse;
extern int ipfr_size, fr_ipfrttl;
extern int fr_frag_lock;

// An entry as iteration copies it out: the 32-bit layout, kernel
// references as their 32-bit addresses.
struct ipfr_rec {
	uint32_t fr_hnext, fr_hprev, fr_next, fr_prev;
	uint32_t fr_data, fr_rule;
	uint32_t fr_ttl;
	int32_t fr_ref;
	uint16_t fr_off, fr_seen0;
	uint32_t fr_ifp;
	uint32_t fr_src[4], fr_dst[4];
	uint32_t fr_optmsk;
	uint16_t fr_secmsk, fr_auth;
	uint32_t fr_id, fr_p, fr_tos;
	uint32_t fr_pass;
};
static_assert(sizeof(struct ipfr_rec) == 96);
static_assert(offsetof(struct ipfr_rec, fr_ifp) == 36);
static_assert(offsetof(struct ipfr_rec, fr_optmsk) == 72);
static_assert(offsetof(struct ipfr_rec, fr_pass) == 92);

constexpr int IPFGENITER_FRAG = 3;
constexpr int IPFGENITER_NATFRAG = 6;

struct ipftoken;
struct fr_geniter;
struct nat;
int	fr_nextfrag(struct ipftoken *, struct fr_geniter *);
void	fr_fragderef(struct ipfr **, int);
int	fr_nat_newfrag(struct fr_info *, uint32_t, struct nat *);
struct nat *fr_nat_knownfrag(struct fr_info *);
void	fr_forgetnat(void *);
int	fr_fraginit(void);
void	fr_fragunload(void);
void	fr_fragclear(void);
void	fr_fragexpire(void);
struct ipfr_stats *fr_fragstats(void);
int	fr_ipid_newfrag(struct fr_info *, uint32_t);
uint32_t fr_ipid_knownfrag(struct fr_info *);

#endif
