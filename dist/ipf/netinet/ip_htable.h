// Hash tables of IPv4 networks: lookup tables and group maps.

#ifndef DIST_IPF_NETINET_IP_HTABLE_H
#define DIST_IPF_NETINET_IP_HTABLE_H

#include "dist/ipf/netinet/ip_fil.h"

enum : int { LOOKUP_POOL = 1, LOOKUP_HASH = 2 };
constexpr uint32_t LOOKUP_ANON = 0x80000000u;

enum : uint32_t {
	HTABLE_LOOKUP = 0,
	HTABLE_GROUPMAP = 1,
	HTABLE_ANON = 0x80000000u,
	HTABLE_DELETE = 0x2,
};

// A lookup request, as the lookup minor's operations take it (its table
// or entry record already copied in).
struct lookup_op {
	int32_t lo_type;
	int32_t lo_unit;
	uint32_t lo_arg;
	char lo_name[16];
	uint32_t lo_size;
	uint32_t lo_struct;	// user address
};
static_assert(sizeof(struct lookup_op) == 36);

struct iphtent {
	struct iphtent *ipe_next, **ipe_pnext;
	struct iphtent *ipe_hnext, **ipe_phnext;
	struct frentry **ipe_ptr;	// group maps: the group's rule list
	uint32_t ipe_addr[4];		// host order, masked
	uint32_t ipe_mask[4];		// host order
	int ipe_ref;
	int ipe_unit;
	char ipe_group[16];		// lookup tables: ipe_value in the first word
};

struct iphtable {
	struct iphtable *iph_next, **iph_pnext;
	struct iphtent **iph_table;
	struct iphtent *iph_list;
	uint32_t iph_size;
	uint32_t iph_flags;
	uint32_t iph_unit;
	uint32_t iph_ref;
	uint32_t iph_type;
	uint32_t iph_masks;
	char iph_name[16];
};

// A table as a program gives it: what creation reads of the 80 bytes.
struct iphtable_req {
	uint32_t iph_size;
	uint32_t iph_flags;
	uint32_t iph_unit;
	uint32_t iph_type;
	char iph_name[16];
};

// An entry as a program gives it: network order.
struct iphtent_req {
	uint32_t ipe_addr;
	uint32_t ipe_mask;
	char ipe_group[16];
};

extern krwlock_t ip_poolrw;
extern struct iphtable *ipf_htables[IPL_LOGSIZE];
extern uint32_t ipf_nhtables[IPL_LOGSIZE], ipf_nhtnodes[IPL_LOGSIZE], ipht_nomem[IPL_LOGSIZE];

void	ip_lookup_init(void);
void	ip_lookup_unload(void);
int	fr_newhtable(struct lookup_op *, const struct iphtable_req *);
int	fr_removehtable(int, const char *);
int	fr_flushhtable(int);
void	fr_htable_unload(void);
struct iphtable *fr_existshtable(int, const char *);
struct iphtable *fr_findhtable(int, const char *);
int	fr_addhtent(struct iphtable *, const struct iphtent_req *);
int	fr_delhtent_req(struct iphtable *, const struct iphtent_req *);
int	fr_derefhtable(struct iphtable *);
int	fr_derefhtent(struct iphtent *);
int	ip_lookup_stat(const struct lookup_op *);
int	ip_lookup_iter(void *, uid_t, void *);
void	ip_lookup_iterderef(uint32_t, void *);
int	fr_iphmfindip(void *, int, void *);
struct frentry **fr_iphmfindgroup(void *, void *);
void	*fr_resolvelookup(int, int, const void *, lookupfunc_t *);
void	ip_lookup_deref(int, void *);
int	ip_lookup_ioctl(void *, u_long, int, uid_t, void *);

#endif
