#ifndef _NET_IF_ETHER_H_
#define _NET_IF_ETHER_H_

// The Ethernet link layer: header format, the Ethernet extension of the
// interface record, multicast memberships, and the routines Ethernet
// drivers take their output, input and ioctls from.

#include "sys/types.h"
#include "sys/queue.h"
#include "net/if.h"

enum : int {
	ETHER_ADDR_LEN = 6,
	ETHER_TYPE_LEN = 2,
	ETHER_HDR_LEN = 14,
	ETHER_CRC_LEN = 4,
	ETHER_VLAN_ENCAP_LEN = 4,
	ETHER_PPPOE_ENCAP_LEN = 8,
	ETHERMIN = 46,
	ETHERMTU = 1500,
	ETHERMTU_JUMBO = 9000,
};

enum : uint16_t {
	ETHERTYPE_IP = 0x0800,
	ETHERTYPE_ARP = 0x0806,
	ETHERTYPE_REVARP = 0x8035,
	ETHERTYPE_IPV6 = 0x86dd,
	ETHERTYPE_VLAN = 0x8100,
	ETHERTYPE_SLOWPROTOCOLS = 0x8809,
	ETHERTYPE_MPLS = 0x8847,
	ETHERTYPE_PPPOEDISC = 0x8863,
	ETHERTYPE_PPPOE = 0x8864,
};

enum : uint32_t {
	ETHERCAP_VLAN_MTU = 0x1,
	ETHERCAP_VLAN_HWTAGGING = 0x2,
	ETHERCAP_JUMBO_MTU = 0x4,
};

struct ether_header {
	uint8_t ether_dhost[ETHER_ADDR_LEN];
	uint8_t ether_shost[ETHER_ADDR_LEN];
	uint16_t ether_type;
};
static_assert(sizeof(struct ether_header) == 14);

struct ether_multi {
	uint8_t enm_addrlo[ETHER_ADDR_LEN];
	uint8_t enm_addrhi[ETHER_ADDR_LEN];
	u_int	enm_refcount;
	LIST_ENTRY(ether_multi) enm_list;
};

struct mii_data;
struct ethercom {
	struct ifnet ec_if;
	LIST_HEAD(, ether_multi) ec_multiaddrs;
	int	ec_multicnt;
	uint32_t ec_capabilities;
	uint32_t ec_capenable;
	int	ec_nvlans;
	struct mii_data *ec_mii;
	int	(*ec_ifflags_cb)(struct ethercom *);
};
typedef struct ethercom ether_if;

extern const uint8_t etherbroadcastaddr[ETHER_ADDR_LEN];
extern const uint8_t ether_ipmulticast_min[ETHER_ADDR_LEN], ether_ipmulticast_max[ETHER_ADDR_LEN];
extern const uint8_t ether_ip6multicast_min[ETHER_ADDR_LEN], ether_ip6multicast_max[ETHER_ADDR_LEN];
extern struct ifqueue arpintrq;

// IPv4 address resolution, installed by ARP: fills desten and returns 0,
// or keeps or frees the packet and returns non-zero.
struct rtentry;
extern int (*ether_arpresolve)(struct ifnet *, struct rtentry *, struct mbuf *,
    const struct sockaddr *, uint8_t *);

void	ether_ifattach(struct ifnet *, const uint8_t *);
void	ether_ifdetach(struct ifnet *);
void	ether_set_ifflags_cb(struct ethercom *, int (*)(struct ethercom *));
int	ether_output(struct ifnet *, struct mbuf *, const struct sockaddr *, struct rtentry *);
void	ether_input(struct ifnet *, struct mbuf *);
int	ether_ioctl(struct ifnet *, u_long, void *);
int	ether_addmulti(const struct sockaddr *, struct ethercom *);
int	ether_delmulti(const struct sockaddr *, struct ethercom *);
int	ether_multiaddr(const struct sockaddr *, uint8_t[ETHER_ADDR_LEN], uint8_t[ETHER_ADDR_LEN]);
uint32_t ether_crc32_le(const uint8_t *, size_t);
uint32_t ether_crc32_be(const uint8_t *, size_t);
char	*ether_snprintf(char *, size_t, const uint8_t *);
char	*ether_sprintf(const uint8_t *);
int	ether_aton_r(uint8_t *, size_t, const char *);

inline bool
ETHER_IS_MULTICAST(const uint8_t *a)
{
	return (a[0] & 1) != 0;
}

#endif
