#ifndef _NET_IF_VLANVAR_H_
#define _NET_IF_VLANVAR_H_

// IEEE 802.1Q VLAN interfaces over an Ethernet parent: the user request,
// the interface record and the calls the Ethernet layer makes.

#include "sys/types.h"
#include "sys/queue.h"
#include "net/if.h"
#include "net/if_ether.h"

// ETHER_MIN_LEN_TAGGED: the shortest frame (64) plus the tag; tagged frames are padded to it.
enum : int { IFT_L2VLAN = 135, EVL_VLID_MASK = 0x0fff, ETHER_MIN_LEN_TAGGED = 68 };

enum : u_long {
	SIOCSETVLAN = 0x80906939,
	SIOCGETVLAN = 0xc090693a,
};

// The request behind ifr_data of SIOCSETVLAN/SIOCGETVLAN.
struct vlanreq {
	char	vlr_parent[IFNAMSIZ];
	uint16_t vlr_tag;
};
static_assert(sizeof(struct vlanreq) == 18);

struct vlan_mc_entry {
	LIST_ENTRY(vlan_mc_entry) mc_entries;
	struct ether_multi *mc_enm;
	union {
		struct sockaddr sa;
		uint8_t space[128];
	} mc_addr;
};

struct ifvlan;
struct vlan_multisw {
	int	(*vmsw_addmulti)(struct ifvlan *, struct ifreq *);
	int	(*vmsw_delmulti)(struct ifvlan *, struct ifreq *);
	void	(*vmsw_purgemulti)(struct ifvlan *);
};

struct ifvlan {
	struct ethercom ifv_ec;
	struct ifnet *ifv_p;
	const struct vlan_multisw *ifv_msw;
	int	ifv_encaplen;
	int	ifv_mtufudge;
	int	ifv_mintu;
	uint16_t ifv_encap;
	uint16_t ifv_tag;
	LIST_HEAD(, vlan_mc_entry) ifv_mc_listhead;
	LIST_ENTRY(ifvlan) ifv_list;
	int	ifv_flags;
};
#define ifv_if ifv_ec.ec_if
enum : int { IFVF_PROMISC = 0x1 };

void	vlanattach(int);
void	vlan_input(struct ifnet *, struct mbuf *);
void	vlan_ifdetach(struct ifnet *);
int	vlan_ioctl(struct ifnet *, u_long, void *);
void	vlan_start(struct ifnet *);

// SIOCSETVLAN's work once the request is in the kernel (no permission check):
// configure on vlr_parent, or unconfigure with an empty name.
int	vlan_setvlan(struct ifnet *, const struct vlanreq *);

#endif
