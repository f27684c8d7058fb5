// Address pools: named sets of networks, positive or negative, searched
// by longest match in a radix tree.

#ifndef DIST_IPF_NETINET_IP_POOL_H
#define DIST_IPF_NETINET_IP_POOL_H

#include "dist/ipf/netinet/ip_htable.h"
#include "net/radix.h"

enum : uint32_t { POOL_DELETE = 0x1, POOL_ANON = 0x2 };

// An address as the tree keys it: a length byte, padding, 16 bytes.
struct addrfamily {
	uint8_t adf_len;
	uint8_t adf_pad[3];
	uint32_t adf_addr[4];
};
static_assert(sizeof(struct addrfamily) == 20);

struct ip_pool_node {
	struct radix_tree_node ipn_nodes[2];	// first: the tree finds the node by it
	struct addrfamily ipn_addr;
	struct addrfamily ipn_mask;
	int ipn_info;		// 0 positive; otherwise what a search returns
	int ipn_ref;
	char ipn_name[16];
	uint32_t ipn_hits;
	struct ip_pool_node *ipn_next, **ipn_pnext;
};

struct ip_pool {
	struct ip_pool *ipo_next, **ipo_pnext;
	struct radix_head *ipo_head;
	struct ip_pool_node *ipo_list;
	uint32_t ipo_hits;
	int ipo_unit;
	uint32_t ipo_flags;
	int ipo_ref;
	char ipo_name[16];
};

struct ip_pool_stat {
	uint32_t ipls_pools;
	uint32_t ipls_tables;
	uint32_t ipls_nodes;
};

extern struct ip_pool *ip_pool_list[IPL_LOGSIZE];
extern struct ip_pool_stat ipoolstat;

int	ip_pool_create(struct lookup_op *);
struct ip_pool *ip_pool_exists(int, const char *);
struct ip_pool *ip_pool_find(int, const char *);
int	ip_pool_insert(struct ip_pool *, const uint32_t *, const uint32_t *, int);
struct ip_pool_node *ip_pool_findeq(struct ip_pool *, const uint32_t *, const uint32_t *);
int	ip_pool_remove(struct ip_pool *, struct ip_pool_node *);
int	ip_pool_destroy(int, const char *);
int	ip_pool_flush(int);
void	ip_pool_fini(void);
void	ip_pool_deref(struct ip_pool *);
void	ip_pool_node_deref(struct ip_pool_node *);
int	ip_pool_search(void *, int, void *);

#endif
