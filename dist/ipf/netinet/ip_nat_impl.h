// What the NAT files share among themselves: the tables and the small
// routines of rule and session bookkeeping.

#ifndef DIST_IPF_NETINET_IP_NAT_IMPL_H
#define DIST_IPF_NETINET_IP_NAT_IMPL_H

#include "dist/ipf/netinet/ip_nat.h"

extern struct nat **nat_table[2];
extern struct ipnat **nat_rules;
extern struct ipnat **rdr_rules;
extern struct nat_hostmap_entry **ipf_hm_maptable;
extern struct nat_hostmap_entry *ipf_hm_maplist;
extern uint32_t *nat_bucketlen[2];
extern uint32_t nat_masks, rdr_masks;
extern uint32_t nat_last_force_flush;
extern struct fr_timeoutq *nat_utqe;
// Table sizes as they were when the tables were made.
extern int nat_tabsz, nat_rulsz, rdr_rulsz, hm_sz;
extern int fr_tcptimeout, fr_tcpidletimeout, fr_tcphalfclosed, fr_tcplastack, fr_tcpclosewait,
    fr_tcptimewait, fr_tcpclosed;

uint32_t nat_hash(uint32_t, uint32_t, uint32_t);
uint32_t nat_fold(uint32_t);
uint32_t nat_newhandle(void);
uint32_t nat_sumdiff(uint32_t, uint32_t);
void	nat_ports(const struct fr_info *, uint32_t, uint16_t *, uint16_t *);
// The interface's first IPv4 address, host order; 0 for none.
uint32_t nat_ifaddr(struct ifnet *);
void	nat_sttab_init(struct fr_timeoutq *);
void	fr_setnatqueue(struct nat *, int);
struct nat_hostmap_entry *nat_hostmap(struct ipnat *, uint32_t, uint32_t, uint32_t, uint32_t);
void	fr_hostmapdel(struct nat_hostmap_entry **);
void	nat_addrdr(struct ipnat *);
void	nat_addnat(struct ipnat *);
void	nat_delrdr(struct ipnat *);
void	nat_delnat(struct ipnat *);
void	nat_free_rule(struct ipnat *);
void	nat_unlink_buckets(struct nat *);
void	nat_tabmove(struct nat *);
void	nat_update(struct fr_info *, struct nat *);
struct frentry *nat_newfr(const uint8_t *);

#endif
