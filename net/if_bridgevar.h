// The Ethernet bridge: the records shared by the interface and its
// commands (if_bridge.cc), its frame paths and the spanning tree
// (bridgestp.cc), and the requests user programs send it.
#ifndef _NET_IF_BRIDGEVAR_H_
#define _NET_IF_BRIDGEVAR_H_

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/callout.h"
#include "net/if.h"

struct mbuf;
struct rtentry;
struct sockaddr;

// The get form of the driver-specific request (the set form is the
// interface layer's SIOCSDRVSPEC).
enum : u_long { SIOCGDRVSPEC = 0xc01c697b };

// Driver-specific request: the command, the argument's length and its
// user address.
struct ifdrv {
	char	ifd_name[IFNAMSIZ];
	uint32_t ifd_cmd;
	uint32_t ifd_len;
	uint32_t ifd_data;
};
static_assert(sizeof(struct ifdrv) == 28);
static_assert(offsetof(struct ifdrv, ifd_cmd) == 16);

// Command numbers of the driver-specific requests.
enum : uint32_t {
	BRDGADD = 0,
	BRDGDEL = 1,
	BRDGGIFFLGS = 2,
	BRDGSIFFLGS = 3,
	BRDGSCACHE = 4,
	BRDGGCACHE = 5,
	BRDGGIFS = 6,
	BRDGRTS = 7,
	BRDGSADDR = 8,
	BRDGSTO = 9,
	BRDGGTO = 10,
	BRDGDADDR = 11,
	BRDGFLUSH = 12,
	BRDGGPRI = 13,
	BRDGSPRI = 14,
	BRDGGHT = 15,
	BRDGSHT = 16,
	BRDGGFD = 17,
	BRDGSFD = 18,
	BRDGGMA = 19,
	BRDGSMA = 20,
	BRDGSIFPRIO = 21,
	BRDGSIFCOST = 22,
	BRDGGFILT = 23,
	BRDGSFILT = 24,
};

// Member flags.
enum : uint32_t {
	IFBIF_LEARNING = 0x1,
	IFBIF_DISCOVER = 0x2,
	IFBIF_STP = 0x4,
};
enum : uint32_t { IFBF_FLUSHALL = 0x1 };
// Address entry types (bits 0-1 of the flags).
enum : uint8_t {
	IFBAF_TYPEMASK = 0x3,
	IFBAF_DYNAMIC = 0x0,
	IFBAF_STATIC = 0x1,
};
enum : uint32_t { IFBF_FILT_USEIPF = 0x1 };
enum : int { IFT_BRIDGE = 209 };

// Port states.
enum : uint8_t {
	BSTP_IFSTATE_DISABLED = 0,
	BSTP_IFSTATE_LISTENING = 1,
	BSTP_IFSTATE_LEARNING = 2,
	BSTP_IFSTATE_FORWARDING = 3,
	BSTP_IFSTATE_BLOCKING = 4,
};

// Member request.
struct ifbreq {
	char	ifbr_ifsname[IFNAMSIZ];
	uint32_t ifbr_ifsflags;
	uint8_t	ifbr_state;
	uint8_t	ifbr_priority;
	uint8_t	ifbr_path_cost;
	uint8_t	ifbr_portno;
};
static_assert(sizeof(struct ifbreq) == 24);
static_assert(offsetof(struct ifbreq, ifbr_ifsflags) == 16);
static_assert(offsetof(struct ifbreq, ifbr_portno) == 23);

// Member list request: length in and out, user address of the array.
struct ifbifconf {
	uint32_t ifbic_len;
	uint32_t ifbic_buf;
};
static_assert(sizeof(struct ifbifconf) == 8);

// Address request.
struct ifbareq {
	char	ifba_ifsname[IFNAMSIZ];
	uint32_t ifba_expire;
	uint8_t	ifba_flags;
	uint8_t	ifba_dst[6];
	uint8_t	ifba_pad;
};
static_assert(sizeof(struct ifbareq) == 28);
static_assert(offsetof(struct ifbareq, ifba_expire) == 16);
static_assert(offsetof(struct ifbareq, ifba_flags) == 20);
static_assert(offsetof(struct ifbareq, ifba_dst) == 21);

struct ifbaconf {
	uint32_t ifbac_len;
	uint32_t ifbac_buf;
};
static_assert(sizeof(struct ifbaconf) == 8);

// One parameter, read at the width the command uses.
union ifbrparam {
	uint32_t ifbrp_csize;	// table limit, timeout, filter flags
	uint16_t ifbrp_prio;	// bridge priority
	uint8_t	ifbrp_time;	// whole seconds
};
static_assert(sizeof(union ifbrparam) == 4);

// A spanning-tree timer: times in 1/256 s.
struct bridge_timer {
	uint16_t active;
	uint16_t value;
};

// The configuration BPDU last built for a port.
struct bstp_config_unit {
	uint64_t cu_rootid;
	uint64_t cu_bridge_id;
	uint32_t cu_root_path_cost;
	uint16_t cu_message_age;
	uint16_t cu_max_age;
	uint16_t cu_hello_time;
	uint16_t cu_forward_delay;
	uint16_t cu_port_id;
	uint8_t	cu_message_type;
	uint8_t	cu_topology_change_acknowledgment;
	uint8_t	cu_topology_change;
};

struct bridge_iflist {
	LIST_ENTRY(bridge_iflist) bif_next;
	uint64_t bif_designated_root;
	uint64_t bif_designated_bridge;
	uint32_t bif_path_cost;
	uint32_t bif_designated_cost;
	struct bridge_timer bif_hold_timer;
	struct bridge_timer bif_message_age_timer;
	struct bridge_timer bif_forward_delay_timer;
	uint16_t bif_port_id;
	uint16_t bif_designated_port;
	struct bstp_config_unit bif_config_bpdu;
	uint8_t	bif_state;
	uint8_t	bif_topology_change_acknowledge;
	uint8_t	bif_config_pending;
	uint8_t	bif_change_detection_enabled;
	uint8_t	bif_priority;
	struct ifnet *bif_ifp;
	uint32_t bif_flags;
};

struct bridge_rtnode {
	LIST_ENTRY(bridge_rtnode) brt_hash;
	LIST_ENTRY(bridge_rtnode) brt_list;
	struct ifnet *brt_ifp;
	uint64_t brt_expire;
	uint8_t	brt_flags;
	uint8_t	brt_addr[6];
};

LIST_HEAD(bridge_iflist_head, bridge_iflist);
LIST_HEAD(bridge_rtnode_head, bridge_rtnode);

enum : int { BRIDGE_RTHASH_SIZE = 1024, BRIDGE_RTHASH_MASK = BRIDGE_RTHASH_SIZE - 1 };

struct bridge_softc {
	struct ifnet sc_if;			// its send queue is the forwarding queue
	LIST_ENTRY(bridge_softc) sc_list;
	uint64_t sc_designated_root;
	uint64_t sc_bridge_id;
	struct bridge_iflist *sc_root_port;
	uint32_t sc_root_path_cost;
	uint16_t sc_max_age;
	uint16_t sc_hello_time;
	uint16_t sc_forward_delay;
	uint16_t sc_bridge_max_age;
	uint16_t sc_bridge_hello_time;
	uint16_t sc_bridge_forward_delay;
	uint16_t sc_topology_change_time;
	uint16_t sc_hold_time;
	uint16_t sc_bridge_priority;
	uint8_t	sc_topology_change_detected;
	uint8_t	sc_topology_change;
	struct bridge_timer sc_hello_timer;
	struct bridge_timer sc_topology_change_timer;
	struct bridge_timer sc_tcn_timer;
	uint32_t sc_brtmax;
	uint32_t sc_brtcnt;
	uint32_t sc_brttimeout;
	callout_t sc_brcallout;
	callout_t sc_bstpcallout;
	struct bridge_iflist_head sc_iflist;
	struct bridge_rtnode_head *sc_rthash;
	struct bridge_rtnode_head sc_rtlist;
	uint32_t sc_rthash_key;
	uint32_t sc_filter_flags;
	void	*sc_softintr;
};

extern const uint8_t bstp_etheraddr[6];

void	bridgeattach(int);
void	bridge_ifdetach(struct ifnet *);
int	bridge_ioctl(struct ifnet *, u_long, void *);
int	bridge_init(struct ifnet *);
void	bridge_stop(struct ifnet *, int);

// The address table (callers at splnet).
struct bridge_rtnode *bridge_rtnode_lookup(struct bridge_softc *, const uint8_t *);
int	bridge_rtupdate(struct bridge_softc *, const uint8_t *, struct ifnet *, int, uint8_t);
void	bridge_rtnode_destroy(struct bridge_softc *, struct bridge_rtnode *);
void	bridge_rtage(struct bridge_softc *);
void	bridge_rtflush(struct bridge_softc *, int);
void	bridge_rtdelete(struct bridge_softc *, struct ifnet *);
uint32_t bridge_rthash(const struct bridge_softc *, const uint8_t *);
void	bridge_timer(void *);

// Frame paths.
struct mbuf *bridge_input(struct ifnet *, struct mbuf *);
int	bridge_output(struct ifnet *, struct mbuf *, const struct sockaddr *, struct rtentry *);
void	bridge_forward(void *);
void	bridge_enqueue(struct bridge_softc *, struct ifnet *, struct mbuf *, int);
struct bridge_iflist *bridge_lookup_member_if(struct bridge_softc *, struct ifnet *);

// The IP filter (a library of its own; absent, commands 23 and 24 are too).
int	bridge_ipf(void *, struct mbuf **, struct ifnet *, int);
int	bridge_ioctl_gfilt(struct bridge_softc *, void *);
int	bridge_ioctl_sfilt(struct bridge_softc *, void *);

// The spanning tree.
void	bstp_initialization(struct bridge_softc *);
void	bstp_stop(struct bridge_softc *);
struct mbuf *bstp_input(struct bridge_softc *, struct bridge_iflist *, struct mbuf *);
void	bstp_tick(void *);
void	bstp_set_bridge_priority(struct bridge_softc *, uint64_t);
void	bstp_set_port_priority(struct bridge_softc *, struct bridge_iflist *, uint16_t);
void	bstp_set_path_cost(struct bridge_softc *, struct bridge_iflist *, uint32_t);
void	bstp_enable_change_detection(struct bridge_iflist *);
void	bstp_disable_change_detection(struct bridge_iflist *);
void	bstp_enable_port(struct bridge_softc *, struct bridge_iflist *);
void	bstp_initialize_port(struct bridge_softc *, struct bridge_iflist *);

#endif
