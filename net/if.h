/*
 * Holds the structures and calls through which drivers, protocols and user requests share a
 * network interface. An owner allocates a record, names it, fills in callbacks and attaches it,
 * then sets the link-level address; teardown runs through if_deactivate, if_detach and if_free.
 * Attached records are found through a list or through tables indexed by if_index. Addresses hang
 * off the record and live by reference counts, while queues chain packets through the packets
 * themselves. The request structures have fixed layouts, checked at compile time, because user
 * programs pass them in.
 */
#ifndef _NET_IF_H_
#define _NET_IF_H_

// Network interfaces: the interface record, its addresses and queues, the
// registry and cloners, and the interface requests of user programs.

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/socket.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/time.h"
#include "sys/mbuf.h"
#include "net/pfil.h"

struct socket;
struct protosw;
struct lwp;
struct rtentry;
struct rt_addrinfo;
struct sockaddr_dl;
struct sysctllog;
struct percpu;

// Includes the terminator, so a name set by if_initname has at most 15 characters.
enum : int { IFNAMSIZ = 16 };

enum : short {
	IFF_UP = 0x0001,
	IFF_BROADCAST = 0x0002,
	IFF_DEBUG = 0x0004,
	IFF_LOOPBACK = 0x0008,
	IFF_POINTOPOINT = 0x0010,
	IFF_NOTRAILERS = 0x0020,
	IFF_RUNNING = 0x0040,
	IFF_NOARP = 0x0080,
	IFF_PROMISC = 0x0100,
	IFF_ALLMULTI = 0x0200,
	IFF_OACTIVE = 0x0400,
	IFF_SIMPLEX = 0x0800,
	IFF_LINK0 = 0x1000,
	IFF_LINK1 = 0x2000,
	IFF_LINK2 = 0x4000,
	// The cast makes this value negative, and it widens to an int with the upper bits set. Testing
	// it against the equally signed if_flags works; comparing it with 0x8000 as an int doesn't.
	IFF_MULTICAST = (short)0x8000,
};
// The union of BROADCAST, POINTOPOINT, RUNNING, PROMISC, ALLMULTI, OACTIVE, SIMPLEX and MULTICAST.
constexpr int IFF_CANTCHANGE = 0x8f52;

enum : int {
	IFT_ETHER = 6,
	IFT_LOOP = 24,
	IFT_IEEE1394 = 0x90,
	// Zero on purpose fits a freshly cleared record: the link is unknown until the driver reports
	// it.
	LINK_STATE_UNKNOWN = 0,
	LINK_STATE_DOWN = 1,
	LINK_STATE_UP = 2,
};

// Offload capabilities (if_capabilities, if_capenable).
enum : uint64_t {
	// For the checksum bits, each Tx value is the matching Rx value shifted left by one. if_attach
	// clears if_capenable but leaves if_capabilities as the driver set it.
	IFCAP_TSOv4 = 0x00080,
	IFCAP_CSUM_IPv4_Rx = 0x00100,
	IFCAP_CSUM_IPv4_Tx = 0x00200,
	IFCAP_CSUM_TCPv4_Rx = 0x00400,
	IFCAP_CSUM_TCPv4_Tx = 0x00800,
	IFCAP_CSUM_UDPv4_Rx = 0x01000,
	IFCAP_CSUM_UDPv4_Tx = 0x02000,
	IFCAP_CSUM_TCPv6_Rx = 0x04000,
	IFCAP_CSUM_TCPv6_Tx = 0x08000,
	IFCAP_CSUM_UDPv6_Rx = 0x10000,
	IFCAP_CSUM_UDPv6_Tx = 0x20000,
	IFCAP_TSOv6 = 0x40000,
};

// The interface data block (user-visible through SIOCGIFDATA).
struct __attribute__((packed, aligned(4))) if_data {
	uint8_t ifi_type;
	uint8_t ifi_addrlen;
	uint8_t ifi_hdrlen;
	uint8_t ifi_pad;
	int32_t ifi_link_state;
	uint64_t ifi_mtu;
	uint64_t ifi_metric;
	uint64_t ifi_baudrate;
	uint64_t ifi_ipackets;
	uint64_t ifi_ierrors;
	uint64_t ifi_opackets;
	uint64_t ifi_oerrors;
	uint64_t ifi_collisions;
	uint64_t ifi_ibytes;
	uint64_t ifi_obytes;
	uint64_t ifi_imcasts;
	uint64_t ifi_omcasts;
	uint64_t ifi_iqdrops;
	uint64_t ifi_noproto;
	// The time is stored as separate fields, not as a timespec, so its layout doesn't depend on
	// that type.
	int64_t ifi_lastchange_sec;
	int32_t ifi_lastchange_nsec;
};
static_assert(sizeof(struct if_data) == 132);
static_assert(__builtin_offsetof(struct if_data, ifi_mtu) == 8);
static_assert(__builtin_offsetof(struct if_data, ifi_lastchange_sec) == 120);

// A singly linked packet queue chained through m_nextpkt. Head and tail are both null when it is
// empty, and ifq_len matches the chain, so code that unlinks packets by hand must keep all three
// in step.
struct ifqueue {
	struct mbuf *ifq_head;
	struct mbuf *ifq_tail;
	int	ifq_len;
	// IF_ENQUEUE doesn't enforce this limit, so callers test IF_QFULL first.
	int	ifq_maxlen;
	int	ifq_drops;
};

// Using >= also covers a limit lowered below the present length through sysctl, and a limit of 0.
inline bool IF_QFULL(const struct ifqueue *q) { return q->ifq_len >= q->ifq_maxlen; }
// Only counts; freeing the packet is up to the caller.
inline void IF_DROP(struct ifqueue *q) { q->ifq_drops++; }
inline void
IF_ENQUEUE(struct ifqueue *q, struct mbuf *m)
{
	// The packet becomes the new end of the chain, so a stale link from an earlier queue must not
	// survive.
	m->m_nextpkt = nullptr;
	if (q->ifq_tail == nullptr)
		q->ifq_head = m;
	else
		q->ifq_tail->m_nextpkt = m;
	q->ifq_tail = m;
	q->ifq_len++;
}
inline struct mbuf *
IF_DEQUEUE(struct ifqueue *q)
{
	struct mbuf *m = q->ifq_head;
	if (m != nullptr) {
		q->ifq_head = m->m_nextpkt;
		// Without this reset, the next IF_ENQUEUE would link its packet behind one that has
		// already left the queue.
		if (q->ifq_head == nullptr)
			q->ifq_tail = nullptr;
		m->m_nextpkt = nullptr;
		q->ifq_len--;
	}
	return m;
}
void	IF_PURGE(struct ifqueue *);

// Serialises one interface's driver ioctls; detach waits out callers.
struct ifnet_lock {
	kmutex_t il_lock;	// the driver's ioctl path; leaf lock
	// Calls finished and calls started. The difference is the number still inside the driver, and
	// if_detach waits until it is zero.
	uint64_t il_nexit;
	uint64_t il_nenter;	// one CPU: a plain counter stands for the per-CPU sum
	kcondvar_t il_emptied;
};

struct ifaddr;
TAILQ_HEAD(ifaddrhead, ifaddr);

// One network interface. The owner fills in the callbacks and properties before if_attach, which
// sets the index, generation, lock and domain slots. The record must outlive if_detach, since that
// function works on it to the end.
struct ifnet {
	void	*if_softc;
	TAILQ_ENTRY(ifnet) if_list;
	struct ifaddrhead if_addrlist;
	char	if_xname[IFNAMSIZ];
	int	if_pcount;
	void	*if_bpf;
	uint16_t if_index;
	// Watchdog countdown in seconds, lowered by if_slowtimo; 0 turns it off.
	short	if_timer;
	short	if_flags;
	struct if_data if_data;
	int	(*if_output)(struct ifnet *, struct mbuf *, const struct sockaddr *,
		    struct rtentry *);
	void	(*if_input)(struct ifnet *, struct mbuf *);
	void	(*if_start)(struct ifnet *);
	// If left null, if_attach installs ifioctl_common.
	int	(*if_ioctl)(struct ifnet *, u_long, void *);
	int	(*if_init)(struct ifnet *);
	void	(*if_stop)(struct ifnet *, int);
	void	(*if_watchdog)(struct ifnet *);
	void	(*if_drain)(struct ifnet *);
	struct ifqueue if_snd;
	// if_dl owns a reference to the active link-level address, and if_hwdl owns one to the factory
	// address. if_sadl is a borrowed pointer without a reference, so it must change together with
	// if_dl.
	struct ifaddr *if_dl;
	const struct sockaddr_dl *if_sadl;
	struct ifaddr *if_hwdl;
	const uint8_t *if_broadcastaddr;
	void	*if_bridge;
	int	if_dlt;
	// Hooks for this interface alone, keyed by its record; the global if_pfil hears of every
	// attach and detach.
	struct pfil_head if_pfil;
	uint64_t if_capabilities;
	uint64_t if_capenable;
	int	if_csum_flags_tx;
	int	if_csum_flags_rx;
	// One slot per address family, holding what that domain's attach hook returned. The pointer
	// goes back to the same domain at detach.
	void	*if_afdata[AF_MAX];
	uint64_t if_index_gen;
	struct sysctllog *if_sysctl_log;
	int	(*if_initaddr)(struct ifnet *, struct ifaddr *, bool);
	int	(*if_mcastop)(struct ifnet *, const unsigned long, const struct sockaddr *);
	int	(*if_setflags)(struct ifnet *, const short);
	// Allocated by if_attach, then freed and set to null by if_detach.
	struct ifnet_lock *if_ioctl_lock;
};
// These macros replace the bare word wherever this header is included, so a variable or member
// called if_mtu or if_type elsewhere would be rewritten too.
#define if_type		if_data.ifi_type
#define if_addrlen	if_data.ifi_addrlen
#define if_hdrlen	if_data.ifi_hdrlen
#define if_link_state	if_data.ifi_link_state
#define if_mtu		if_data.ifi_mtu
#define if_metric	if_data.ifi_metric
#define if_baudrate	if_data.ifi_baudrate
#define if_ipackets	if_data.ifi_ipackets
#define if_ierrors	if_data.ifi_ierrors
#define if_opackets	if_data.ifi_opackets
#define if_oerrors	if_data.ifi_oerrors
#define if_collisions	if_data.ifi_collisions
#define if_ibytes	if_data.ifi_ibytes
#define if_obytes	if_data.ifi_obytes
#define if_imcasts	if_data.ifi_imcasts
#define if_omcasts	if_data.ifi_omcasts
#define if_iqdrops	if_data.ifi_iqdrops
#define if_noproto	if_data.ifi_noproto

// An address of an interface, freed as a whole by ifafree when its last reference goes. A protocol
// that embeds it in a larger record has to place it first, since the free is given this pointer.
struct ifaddr {
	struct sockaddr *ifa_addr;
	struct sockaddr *ifa_dstaddr;
	struct sockaddr *ifa_netmask;
	struct ifnet *ifa_ifp;
	TAILQ_ENTRY(ifaddr) ifa_list;
	uint64_t ifa_data[2];
	void	(*ifa_rtrequest)(int, struct rtentry *, const struct rt_addrinfo *);
	uint32_t ifa_flags;
	// A record from if_dl_create starts at 0, and ifa_insert takes the first reference. ifafree
	// frees only on reaching exactly 0, so it must never be called without a reference.
	int	ifa_refcnt;
	int	ifa_metric;
	struct ifaddr *(*ifa_getifa)(struct ifaddr *, const struct sockaddr *);
	uint32_t *ifa_seqno;
	int16_t	ifa_preference;
};
// Shares the slot with the destination address, so an address has either a peer or a broadcast
// address.
#define ifa_broadaddr ifa_dstaddr
enum : uint32_t { IFA_ROUTE = 0x01 };

inline void ifaref(struct ifaddr *ifa) { ifa->ifa_refcnt++; }
void	ifafree(struct ifaddr *);

// A factory for interfaces of one kind. The name is the part before the unit number and must not
// contain a digit, or if_clone_lookup could never match it.
struct if_clone {
	LIST_ENTRY(if_clone) ifc_list;
	const char *ifc_name;
	// Excludes the terminator and must stay below 16, or listing the cloners fails with
	// ENAMETOOLONG.
	size_t	ifc_namelen;
	int	(*ifc_create)(struct if_clone *, int);
	int	(*ifc_destroy)(struct ifnet *);
};
// The name must be a string literal: sizeof counts its characters, but for a pointer it would give
// the pointer's size.
#define IF_CLONE_INITIALIZER(name, create, destroy) \
	{ {nullptr, nullptr}, name, sizeof(name) - 1, create, destroy }

// User requests (ARM layouts).
struct ifreq {
	char	ifr_name[IFNAMSIZ];
	union {
		struct sockaddr ifru_addr;
		// Reserves room for socket addresses larger than struct sockaddr and fixes the size at 16
		// + 128 = 144 bytes.
		uint8_t ifru_space[128];
		int16_t ifru_flags;
		int32_t ifru_metric;
		int32_t ifru_mtu;
		int32_t ifru_dlt;
		int32_t ifru_media;
		uint32_t ifru_data;
	} ifr_ifru;
};
#define ifr_addr	ifr_ifru.ifru_addr
#define ifr_flags	ifr_ifru.ifru_flags
#define ifr_metric	ifr_ifru.ifru_metric
#define ifr_mtu		ifr_ifru.ifru_mtu
#define ifr_dlt		ifr_ifru.ifru_dlt
#define ifr_media	ifr_ifru.ifru_media
static_assert(sizeof(struct ifreq) == 144);

struct ifconf {
	int32_t	ifc_len;
	uint32_t ifc_buf;	// user address; 0 only measures
};
static_assert(sizeof(struct ifconf) == 8);

struct __attribute__((packed, aligned(4))) ifcapreq {
	char	ifcr_name[IFNAMSIZ];
	uint64_t ifcr_capabilities;
	uint64_t ifcr_capenable;
};
static_assert(sizeof(struct ifcapreq) == 32);

struct __attribute__((packed, aligned(4))) ifdatareq {
	char	ifdr_name[IFNAMSIZ];
	struct if_data ifdr_data;
};
static_assert(sizeof(struct ifdatareq) == 148);

struct if_clonereq {
	int32_t	ifcr_total;
	int32_t	ifcr_count;
	uint32_t ifcr_buffer;	// user address
};
static_assert(sizeof(struct if_clonereq) == 12);

struct if_addrprefreq {
	char	ifap_name[IFNAMSIZ];
	int16_t	ifap_preference;
	// Explicit padding: 16 + 2 + 2 puts the address at offset 20, and 128 more bytes make 148.
	uint8_t	ifap_pad[2];
	union {
		struct sockaddr sa;
		uint8_t space[128];
	} ifap_addr;
};
static_assert(sizeof(struct if_addrprefreq) == 148);

// The number carries the size of its argument in the upper half, below the direction bits.
// 0xc0906911 holds 0x90, or 144, the size of ifreq; 0xc0946985 holds 0x94, or 148, that of
// ifdatareq. Resizing a structure therefore breaks its requests.
enum : u_long {
	SIOCSIFDSTADDR = 0x8090690e,
	SIOCSIFFLAGS = 0x80906910,
	SIOCGIFFLAGS = 0xc0906911,
	SIOCGIFMETRIC = 0xc0906917,
	SIOCSIFMETRIC = 0x80906918,
	SIOCADDMULTI = 0x80906931,
	SIOCDELMULTI = 0x80906932,
	SIOCSIFMEDIA = 0xc0906935,
	SIOCGIFMEDIA = 0xc0286936,
	SIOCGIFCONF = 0xc0086926,
	SIOCSIFPHYADDR = 0x80406946,
	SIOCDIFPHYADDR = 0x80906949,
	SIOCSLIFPHYADDR = 0x8118694a,
	SIOCSIFPHYADDR_IN6 = 0x8080696e,
	SIOCSIFCAP = 0x80206975,
	SIOCGIFCAP = 0xc0206976,
	SIOCGIFDLT = 0xc0906977,
	SIOCIFGCLONERS = 0xc00c6978,
	SIOCIFDESTROY = 0x80906979,
	SIOCIFCREATE = 0x8090697a,
	SIOCSDRVSPEC = 0x801c697b,
	SIOCGIFMTU = 0xc090697e,
	SIOCSIFMTU = 0x8090697f,
	SIOCALIFADDR = 0x8118691c,
	SIOCGLIFADDR = 0xc118691d,
	SIOCDLIFADDR = 0x8118691e,
	SIOCSIFADDRPREF = 0x8094691f,
	SIOCGIFADDRPREF = 0xc0946920,
	SIOCINITIFADDR = 0xc0446984,
	SIOCGIFDATA = 0xc0946985,
	SIOCZIFDATA = 0xc0946986,
	SIOCSLINKSTR = 0x801c6988,
};

// Requests of the network scope's interface action.
enum : int {
	KAUTH_REQ_NETWORK_INTERFACE_GET = 17,
	KAUTH_REQ_NETWORK_INTERFACE_SET = 19,
	KAUTH_REQ_NETWORK_INTERFACE_GETPRIV = 18,
	KAUTH_REQ_NETWORK_INTERFACE_SETPRIV = 20,
};

TAILQ_HEAD(ifnet_head, ifnet);
extern struct ifnet_head ifnet_list;
// Neither loop macro tolerates removal of the current element in its body, as the next one is read
// from it afterwards. Save the successor first, as if_purgeaddrs does, or start again.
#define IFNET_FOREACH(ifp) TAILQ_FOREACH(ifp, &ifnet_list, if_list)
#define IFADDR_FOREACH(ifa, ifp) TAILQ_FOREACH(ifa, &(ifp)->if_addrlist, ifa_list)
extern struct ifnet **ifindex2ifnet;
extern struct ifaddr **ifnet_addrs;
// The number of slots in both tables, not of interfaces; it doubles from 8 as indexes grow.
extern size_t if_indexlim;
extern uint16_t if_index;
extern int ifqmaxlen;
extern struct pfil_head if_pfil;
extern struct ifqueue ipintrq, ip6intrq;

// Start-up.
void	ifinit1(void);
void	ifinit(void);
void	if_attachdomain(void);

// Owners of interfaces.
struct ifnet *if_alloc(u_char);
void	if_free(struct ifnet *);
void	if_initname(struct ifnet *, const char *, int);
void	if_attach(struct ifnet *);
void	if_deactivate(struct ifnet *);
void	if_detach(struct ifnet *);
void	if_up(struct ifnet *);
void	if_down(struct ifnet *);
void	if_link_state_change(struct ifnet *, int);
void	if_purgeaddrs(struct ifnet *, int, void (*)(struct ifaddr *));
void	ifa_insert(struct ifnet *, struct ifaddr *);
void	ifa_remove(struct ifnet *, struct ifaddr *);
const struct sockaddr_dl *if_alloc_sadl(struct ifnet *);
void	if_set_sadl(struct ifnet *, const void *, u_char, bool);
void	if_free_sadl(struct ifnet *);
void	if_activate_sadl(struct ifnet *, struct ifaddr *, const struct sockaddr_dl *);
struct ifaddr *if_dl_create(const struct ifnet *, const struct sockaddr_dl **);

// Lookup and cloners.
struct ifnet *ifunit(const char *);
// Unlike ifunit, this also returns interfaces that are deactivated but not yet detached.
struct ifnet *if_byindex(u_int);
void	if_clone_attach(struct if_clone *);
void	if_clone_detach(struct if_clone *);
int	if_clone_create(const char *);
int	if_clone_destroy(const char *);
extern int if_cloners_count;

// Null callbacks of deactivated and detached interfaces.
int	if_nulloutput(struct ifnet *, struct mbuf *, const struct sockaddr *, struct rtentry *);
void	if_nullinput(struct ifnet *, struct mbuf *);
void	if_nullstart(struct ifnet *);
int	if_nullioctl(struct ifnet *, u_long, void *);
int	if_nullinit(struct ifnet *);
void	if_nullstop(struct ifnet *, int);
void	if_nullwatchdog(struct ifnet *);
void	if_nulldrain(struct ifnet *);
void	if_slowtimo(void *);

// Requests, address lookups and queues.
int	ifioctl(struct socket *, u_long, void *, struct lwp *);
int	ifioctl_common(struct ifnet *, u_long, void *);
// ifioctl with the socket's protocol named (for the requests no driver knows).
int	ifioctl_pr(struct socket *, const struct protosw *, u_long, void *, struct lwp *);
int	if_clone_list_names(char *, int);
int	ifpromisc(struct ifnet *, int);
int	if_flags_set(struct ifnet *, const short);
int	if_addr_init(struct ifnet *, struct ifaddr *, bool);
int	if_mcast_op(struct ifnet *, const unsigned long, const struct sockaddr *);
int	ifreq_setaddr(u_long, struct ifreq *, const struct sockaddr *);
const struct sockaddr *ifreq_getaddr(u_long, const struct ifreq *);
int	ifq_enqueue(struct ifnet *, struct mbuf *);
int	ifq_enqueue2(struct ifnet *, struct ifqueue *, struct mbuf *);
struct ifaddr *ifa_ifwithaddr(const struct sockaddr *);
struct ifaddr *ifa_ifwithdstaddr(const struct sockaddr *);
struct ifaddr *ifa_ifwithnet(const struct sockaddr *);
struct ifaddr *ifa_ifwithladdr(const struct sockaddr *);
struct ifaddr *ifa_ifwithaf(int);
struct ifaddr *ifaof_ifpforaddr(const struct sockaddr *, struct ifnet *);
void	link_rtrequest(int, struct rtentry *, const struct rt_addrinfo *);
int	ifaddrpref_ioctl(struct socket *, u_long, void *, struct ifnet *, struct lwp *);

MALLOC_DECLARE(M_IFADDR);
MALLOC_DECLARE(M_IFMADDR);

#endif
