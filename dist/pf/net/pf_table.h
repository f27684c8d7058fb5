/*
 * Lays out the records a table request carries and the kernel objects behind them. A pfr_ktable
 * embeds its exported pfr_tstats, which begins with the pfr_table descriptor, so one object serves
 * both lookup and copy-out. Its addresses are pfr_kentry nodes in two radix trees, one per address
 * family. Tables and entries also carry a work link, by which request code strings them into
 * temporary lists before a change is applied. The assertions pin the layout that 32-bit programs
 * share.
 */
#ifndef _DIST_PF_NET_PF_TABLE_H_
#define _DIST_PF_NET_PF_TABLE_H_

// Address tables: the element records a program exchanges (their 32-bit
// layouts), the kernel's tables and entries, and the table routines.

#include "dist/pf/net/pf_ioctl.h"
#include "net/radix.h"
#include "netinet/in.h"
#include "netinet6/in6.h"

// Lowering the alignment to 4 keeps 64-bit counters where a 32-bit layout puts them. With natural
// alignment pfras_packets would move from offset 20 to 24 and pfr_astats would outgrow its 88
// bytes.
typedef uint64_t pfr_u64_a4 __attribute__((aligned(4)));

struct pfr_addr {
	union pf_addr pfra_u;
	uint8_t pfra_af;
	uint8_t pfra_net;
	uint8_t pfra_not;
	uint8_t pfra_fback;
};
static_assert(sizeof(struct pfr_addr) == 20);

struct pfr_astats {
	struct pfr_addr pfras_a;
	pfr_u64_a4 pfras_packets[2][2];
	pfr_u64_a4 pfras_bytes[2][2];
	uint32_t pfras_tzero;
};
static_assert(sizeof(struct pfr_astats) == 88);
static_assert(__builtin_offsetof(struct pfr_astats, pfras_bytes) == 52);

struct pfr_tstats {
	struct pfr_table pfrts_t;
	uint64_t pfrts_packets[2][3];
	uint64_t pfrts_bytes[2][3];
	uint64_t pfrts_match;
	uint64_t pfrts_nomatch;
	uint32_t pfrts_tzero;
	int32_t pfrts_cnt;
	int32_t pfrts_refcnt[2];
};
static_assert(sizeof(struct pfr_tstats) == 1192);
static_assert(__builtin_offsetof(struct pfr_tstats, pfrts_match) == 1160);
static_assert(__builtin_offsetof(struct pfr_tstats, pfrts_cnt) == 1180);

enum : uint32_t {
	PFR_TBL_PERSIST = 0x01,
	PFR_TBL_CONST = 0x02,
	PFR_TBL_ACTIVE = 0x04,
	PFR_TBL_INACTIVE = 0x08,
	PFR_TBL_REFERENCED = 0x10,
	PFR_TBL_ANCHORREF = 0x20,
	// PERSIST and CONST are the bits a request may set; KEEPMASK is the other four, which a commit
	// carries over from the live table.
	PFR_TBL_USERMASK = 0x03,
	PFR_TBL_KEEPMASK = 0x3c,
	PFR_TBL_ALLMASK = 0x3f,
};

enum : uint8_t {
	PFR_RES_NONE = 0,
	PFR_RES_MATCH = 1,
	PFR_RES_ADDED = 2,
	PFR_RES_DELETED = 3,
	PFR_RES_CHANGED = 4,
	PFR_RES_CLEARED = 5,
	PFR_RES_DUPLICATE = 6,
	PFR_RES_NOTMATCH = 7,
	PFR_RES_CONFLICT = 8,
};

enum : int {
	PFR_REFCNT_RULE = 0,
	PFR_REFCNT_ANCHOR = 1,
};

// Stored as a shadow table's count when it was defined without an address list. A count of 0 means
// an empty list instead, and commit treats the two differently.
constexpr int PFR_NO_ADDRESSES = -1;

union pfr_sockaddr {
	struct sockaddr_in sin;
	struct sockaddr_in6 sin6;
	uint8_t bytes[28];
};

struct pfr_kentry {
	struct radix_tree_node pfrke_node[2];
	union pfr_sockaddr pfrke_sa;
	uint64_t pfrke_packets[2][2];
	uint64_t pfrke_bytes[2][2];
	// There is one link per entry, so an entry can sit on a single work list at a time.
	struct pfr_kentry *pfrke_workq;
	long pfrke_tzero;
	uint8_t pfrke_af;
	uint8_t pfrke_net;
	uint8_t pfrke_not;
	// Scratch state of one request: cleared first, then set on entries already handled or to be
	// kept.
	uint8_t pfrke_mark;
	uint8_t pfrke_intrpool;
};

struct pfr_ktable {
	struct pfr_tstats pfrkt_ts;
	rb_node_t pfrkt_tree;
	struct pfr_ktable *pfrkt_workq;
	struct radix_head *pfrkt_ip4;
	struct radix_head *pfrkt_ip6;
	// Pending definition, held between pfr_ina_define and commit or rollback.
	struct pfr_ktable *pfrkt_shadow;
	struct pfr_ktable *pfrkt_root;
	struct pf_ruleset *pfrkt_rs;
	long pfrkt_larg;
	// Flags staged by a request and applied later, which lets a dry run stop before pfrkt_flags
	// changes.
	uint32_t pfrkt_nflags;
};
#define pfrkt_t pfrkt_ts.pfrts_t
#define pfrkt_name pfrkt_t.name
#define pfrkt_anchor pfrkt_t.anchor
#define pfrkt_flags pfrkt_t.flags
#define pfrkt_cnt pfrkt_ts.pfrts_cnt
#define pfrkt_refcnt pfrkt_ts.pfrts_refcnt
#define pfrkt_packets pfrkt_ts.pfrts_packets
#define pfrkt_bytes pfrkt_ts.pfrts_bytes
#define pfrkt_match pfrkt_ts.pfrts_match
#define pfrkt_nomatch pfrkt_ts.pfrts_nomatch
#define pfrkt_tzero pfrkt_ts.pfrts_tzero

extern rb_tree_t pfr_ktables;
extern int pfr_ktable_cnt;

void	pfr_initialize(void);
int	pfr_validate_addr(const struct pfr_addr *);
int	pfr_validate_table(struct pfr_table *, int, int);
int	pfr_fix_anchor(char *);
struct pfr_ktable *pfr_lookup_table(const struct pfr_table *);
struct pfr_ktable *pfr_attach_table(struct pf_ruleset *, const char *);
void	pfr_update_stats(struct pfr_ktable *, const union pf_addr *, uint8_t, uint64_t, int, int,
	    int);
int	pfr_pool_get(struct pfr_ktable *, int *, union pf_addr *, union pf_addr **,
	    union pf_addr **, uint8_t);
struct pfr_kentry *pfr_kentry_byidx(struct pfr_ktable *, int, uint8_t);
int	pfr_insert_kentry(struct pfr_ktable *, const struct pfr_addr *, long);

// Request back-ends; the arrays are user addresses when the flags carry
// PFR_REQ_FROMUSER, kernel addresses otherwise.
int	pfr_clr_tables(struct pfr_table *, int *, int);
int	pfr_add_tables(const void *, int, int *, int);
int	pfr_del_tables(const void *, int, int *, int);
int	pfr_get_tables(struct pfr_table *, void *, int *, int);
int	pfr_get_tstats(struct pfr_table *, void *, int *, int);
int	pfr_clr_tstats(const void *, int, int *, int);
int	pfr_set_tflags(const void *, int, int, int, int *, int *, int);
int	pfr_clr_addrs(struct pfr_table *, int *, int);
int	pfr_add_addrs(struct pfr_table *, void *, int, int *, int);
int	pfr_del_addrs(struct pfr_table *, void *, int, int *, int);
int	pfr_set_addrs(struct pfr_table *, void *, int, int *, int *, int *, int *, int, uint32_t);
int	pfr_get_addrs(struct pfr_table *, void *, int *, int);
int	pfr_get_astats(struct pfr_table *, void *, int *, int);
int	pfr_clr_astats(struct pfr_table *, void *, int, int *, int);
int	pfr_tst_addrs(struct pfr_table *, void *, int, int *, int);
int	pfr_ina_begin(struct pfr_table *, uint32_t *, int *, int);
int	pfr_ina_define(struct pfr_table *, void *, int, int *, int *, uint32_t, int);
int	pfr_ina_commit(struct pfr_table *, uint32_t, int *, int *, int);
int	pfr_ina_rollback(struct pfr_table *, uint32_t, int *, int);

#endif
