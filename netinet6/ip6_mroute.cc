// IPv6 multicast routing: the router socket a routing daemon opens, its
// multicast interfaces (mifs), the forwarding cache with stalled packets
// and upcalls, forwarding on the outgoing mifs, and PIM input with the
// Register decapsulation into the register pseudo-interface.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/malloc.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/protosw.h"
#include "sys/callout.h"
#include "sys/intr.h"
#include "sys/mutex.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "lib/libkern/libkern.h"
#include "net/if.h"
#include "net/if_loop.h"
#include "net/route.h"
#include "netinet6/in6.h"
#include "netinet6/ip6.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_var.h"
#include "netinet6/icmp6.h"
#include "netinet6/nd6.h"
#include "netinet6/scope6_var.h"
#include "netinet6/ip6_mroute.h"

// Keeps one router socket's state in file-level tables: interfaces numbered by mif, and a hash of
// (origin, group) entries. ip6_mforward looks a packet up: a complete entry takes it to ip6_mdq,
// which copies it to the mifs in the entry's set, while a miss parks it on a pending entry and
// tells the daemon. The daemon answers through ip6_mrouter_set, where add_m6fc completes the entry
// and replays the parked packets; a callout drops entries left unanswered. A router socket has to
// be installed first, because the other options are accepted only from it.
MALLOC_DEFINE(M_MRTABLE, "mrt", "multicast routing tables");

struct socket *ip6_mrouter;
// Holds the option name the router was started with, not a version number; set_msg picks the
// upcall layout from it, and 0 means no router.
int ip6_mrouter_ver;
int pim6;
uint64_t mrt6stat[MRT6_NSTATS];
uint64_t pim6stat[PIM6_NSTATS];

namespace {

// One slot of mif6table. A null m6_ifp marks the slot as free, and loops over the table have to
// test for it because numbering may have holes.
struct mif6_entry {
	uint8_t	m6_flags;
	u_int	m6_rate_limit;
	struct in6_addr m6_lcl_addr;
	struct ifnet *m6_ifp;
	uint64_t m6_pkt_in, m6_pkt_out, m6_bytes_in, m6_bytes_out;
};

// A packet waiting for a route. It owns m; ifp is the arrival interface, set to null by
// ip6_mrouter_detach when that interface goes away.
struct mf6c_stall {
	struct mbuf *m;
	struct ifnet *ifp;
	struct mf6c_stall *next;
};

// A cache entry is in one of two states, told apart by mf6c_stall alone: non-null means pending,
// null means complete. A pending entry is also counted in n6expire for its bucket, so both must
// change together.
struct mf6c_entry {
	struct sockaddr_in6 mf6c_origin;
	struct sockaddr_in6 mf6c_mcastgrp;
	uint16_t mf6c_parent;
	// Bitmap of outgoing mifs, 8 words of 32 bits, so it can name mifs 0 to 255.
	uint32_t mf6c_ifset[8];
	uint64_t mf6c_pkt_cnt, mf6c_byte_cnt, mf6c_wrong_if;
	// Runs of expire_upcalls left before a pending entry is dropped; 0 on complete entries.
	uint32_t mf6c_expire;
	struct mf6c_stall *mf6c_stall;
	struct mf6c_entry *mf6c_next;
};

constexpr int MF6CTBLSIZ = 256;
constexpr int UPCALL_EXPIRE = 6;	// ticks of hz / 4: 1.5 s
constexpr int MAX_UPQ6 = 4;

struct mif6_entry mif6table[MAXMIFS];
// Highest mif number in use plus one, not a count of mifs. Adding mif 3 to an empty table makes it
// 4, with slots 0 to 2 free.
int nummifs;
struct mf6c_entry *mf6ctable[MF6CTBLSIZ];
// Number of pending entries in each bucket, which lets the expiry and detach scans skip buckets
// that have none.
u_int n6expire[MF6CTBLSIZ];
struct ifnet multicast_register_if6;
bool register_attached;
// 0xffff stands for no register mif; pim6_input tests it before accepting a Register.
uint16_t reg_mif_num = 0xffff;
callout_t expire_upcalls_ch;
bool callout_ready;

// XORs the eight 32-bit words of both addresses and keeps the low 8 bits, giving a bucket from 0
// to 255. The words are in host order, so the bucket depends on the machine: 2001:db8::1 with
// ff0e::1 gives 0x20 ^ 0xff = 223 on little-endian and 0xb8 ^ 0x01 ^ 0x01 = 184 on big-endian. The
// result must not leave the host.
u_int
mf6c_hash(const struct in6_addr *a, const struct in6_addr *g)
{
	uint32_t x = 0;
	for (int i = 0; i < 4; i++) {
		uint32_t w;
		memcpy(&w, &a->s6_addr[4 * i], 4);
		x ^= w;
		memcpy(&w, &g->s6_addr[4 * i], 4);
		x ^= w;
	}
	return x & (MF6CTBLSIZ - 1);
}

// Mif 37, for example, is bit 5 of word 1. The caller keeps i within the 256 bits.
bool
ifset_has(const uint32_t *set, int i)
{
	return (set[i / 32] >> (i % 32)) & 1;
}

// The complete entry for (origin, group), counting lookups and misses.
struct mf6c_entry *
mf6c_find(const struct in6_addr *o, const struct in6_addr *g)
{
	mrt6stat[MRT6_STAT_MFC_LOOKUPS]++;
	for (struct mf6c_entry *rt = mf6ctable[mf6c_hash(o, g)]; rt != nullptr; rt = rt->mf6c_next)
		if (in6_equal(&rt->mf6c_origin.sin6_addr, o) &&
		    in6_equal(&rt->mf6c_mcastgrp.sin6_addr, g) && rt->mf6c_stall == nullptr)
			return rt;
	mrt6stat[MRT6_STAT_MFC_MISSES]++;
	return nullptr;
}

// Frees a whole list with its packets, and accepts null. It leaves n6expire alone, so a caller
// that drops a single pending entry has to lower the count itself.
void
free_stall(struct mf6c_stall *s)
{
	while (s != nullptr) {
		struct mf6c_stall *n = s->next;
		m_freem(s->m);
		free(s, M_MRTABLE);
		s = n;
	}
}

// Joining the unspecified address is the convention for asking an interface to receive all
// multicast groups. Each successful join needs one matching leave, which del_m6if or
// ip6_mrouter_done performs.
int
mif_allmulti(struct ifnet *ifp, bool on)
{
	struct sockaddr_in6 any;
	sockaddr_in6_init(&any, &in6addr_any, 0, 0, 0);
	const int s = splsoftnet();
	const int error = if_mcast_op(ifp, on ? SIOCADDMULTI : SIOCDELMULTI,
	    (const struct sockaddr *)&any);
	splx(s);
	return error;
}

// Nothing is transmitted through the pseudo-interface: ip6_mdq hands register mifs to
// pim6_register_send instead, so a packet that does arrive here is dropped and reported as sent.
int
register_output(struct ifnet *, struct mbuf *m, const struct sockaddr *, struct rtentry *)
{
	m_freem(m);
	return 0;
}

// The register pseudo-interface carries decapsulated Register packets
// into input; it is not in the interface list, so its index can be the
// register mif's number without taking another interface's slot.
void
register_attach(uint16_t mifi)
{
	if (register_attached)
		return;
	struct ifnet *ifp = &multicast_register_if6;
	memset(ifp, 0, sizeof(*ifp));
	strlcpy(ifp->if_xname, "register_mif", sizeof(ifp->if_xname));
	ifp->if_flags = IFF_LOOPBACK | IFF_UP | IFF_RUNNING;
	ifp->if_output = register_output;
	ifp->if_mtu = 1500;
	ifp->if_index = mifi;
	register_attached = true;
	reg_mif_num = mifi;
}

void
register_detach()
{
	register_attached = false;
	reg_mif_num = 0xffff;
}

// A copy of m whose 40-byte header is its own.
struct mbuf *
private_copy(struct mbuf *m)
{
	// m_copypacket may share external storage with the original, so writing an upcall header or
	// clearing scopes in the copy would alter the caller's packet too.
	struct mbuf *c = m_copypacket(m, M_DONTWAIT);
	if (c == nullptr)
		return nullptr;
	// A header in shared storage, or one split across mbufs, is moved into a fresh mbuf with
	// max_linkhdr bytes of room in front for a link header. m_copyup frees the chain when it
	// fails, so returning its null leaks nothing.
	if ((c->m_flags & M_EXT) || c->m_len < (int)sizeof(struct ip6_hdr))
		c = m_copyup(c, sizeof(struct ip6_hdr), max_linkhdr);
	return c;
}

// Queues an upcall on the router socket with the packet's source.
int
socket_send(struct mbuf *mm, const struct in6_addr *src)
{
	if (ip6_mrouter == nullptr) {
		m_freem(mm);
		return EINVAL;
	}
	struct sockaddr_in6 from;
	sockaddr_in6_init(&from, src, 0, 0, 0);
	if (sbappendaddr(&ip6_mrouter->so_rcv, (const struct sockaddr *)&from, mm, nullptr) != 0) {
		sorwakeup(ip6_mrouter);
		return 0;
	}
	m_freem(mm);
	return -1;
}

// Fills the first 40 bytes of mm as an upcall in the router's format.
void
set_msg(struct mbuf *mm, uint8_t type, uint16_t mifi)
{
	uint8_t *p = mtod(mm, uint8_t *);
	if (ip6_mrouter_ver == MRT6_OINIT) {
		p[4] = type;
		p[5] = 0;
		p[6] = (uint8_t)mifi;
	} else {
		p[0] = 0;
		p[1] = type;
		memcpy(p + 2, &mifi, 2);
	}
}

// Gives nummifs, a number no current mif has, when the interface is not in the table.
int
mif_of(struct ifnet *ifp)
{
	int i;
	for (i = 0; i < nummifs; i++)
		if (mif6table[i].m6_ifp == ifp)
			break;
	return i;
}

// Passes the whole packet to the daemon, which does the Register encapsulation. The message is a
// zeroed 40-byte header mbuf chained in front of a copy of the packet, so a 1000-byte packet makes
// a 1040-byte upcall. The caller keeps m, and a failed allocation just loses this copy.
void
pim6_register_send(struct mbuf *m, struct mif6_entry *mif)
{
	pim6stat[PIM6_STAT_SND_REGISTERS]++;
	struct mbuf *mm = m_gethdr(M_DONTWAIT, MT_HEADER);
	if (mm == nullptr)
		return;
	mm->m_data = (char *)mm->m_data + max_linkhdr;
	mm->m_len = (int)sizeof(struct ip6_hdr);
	struct mbuf *c = m_copypacket(m, M_DONTWAIT);
	if (c == nullptr) {
		m_freem(mm);
		return;
	}
	memset(mtod(mm, void *), 0, sizeof(struct ip6_hdr));
	mm->m_next = c;
	mm->m_pkthdr.len = m->m_pkthdr.len + (int)sizeof(struct ip6_hdr);
	const struct in6_addr src = mtod(m, const struct ip6_hdr *)->ip6_src;
	set_msg(mm, MRT6MSG_WHOLEPKT, (uint16_t)(mif - mif6table));
	if (socket_send(mm, &src) < 0)
		mrt6stat[MRT6_STAT_UPQ_SOCKFULL]++;
	else
		mrt6stat[MRT6_STAT_UPCALLS]++;
}

// Sends copies of m to the entry's outgoing mifs and never frees m itself, so the caller still
// owns it afterwards. A packet that came in on an interface other than the parent is counted but
// not forwarded, which stops loops and duplicates.
int
ip6_mdq(struct mbuf *m, struct ifnet *ifp, struct mf6c_entry *rt)
{
	const int parent = rt->mf6c_parent;
	const int plen = m->m_pkthdr.len;
	if (parent >= nummifs || mif6table[parent].m6_ifp != ifp) {
		mrt6stat[MRT6_STAT_WRONG_IF]++;
		rt->mf6c_wrong_if++;
		// The daemon hears of a wrong arrival only with PIM on and a live parent mif. Looped-back
		// copies of this host's own packets are left out, since their arrival interface says
		// nothing about the topology.
		if (parent < nummifs && mif6table[parent].m6_ifp != nullptr && pim6 &&
		    !(m->m_flags & M_LOOP)) {
			struct mbuf *mm = private_copy(m);
			if (mm == nullptr)
				return ENOBUFS;
			const struct in6_addr src = mtod(m, const struct ip6_hdr *)->ip6_src;
			set_msg(mm, MRT6MSG_WRONGMIF, (uint16_t)mif_of(ifp));
			if (socket_send(mm, &src) < 0) {
				mrt6stat[MRT6_STAT_UPQ_SOCKFULL]++;
				return ENOBUFS;
			}
			mrt6stat[MRT6_STAT_UPCALLS]++;
		}
		return 0;
	}
	// A null rcvif marks a packet this host originated, so it counts as output on the parent mif
	// rather than input.
	if (m->m_pkthdr.rcvif == nullptr) {
		mif6table[parent].m6_pkt_out++;
		mif6table[parent].m6_bytes_out += (uint64_t)plen;
	} else {
		mif6table[parent].m6_pkt_in++;
		mif6table[parent].m6_bytes_in += (uint64_t)plen;
	}
	rt->mf6c_pkt_cnt++;
	rt->mf6c_byte_cnt += (uint64_t)plen;
	const struct ip6_hdr *ip6 = mtod(m, const struct ip6_hdr *);
	uint32_t szone, dzone;
	// Works on copies with the embedded zone stripped, so that the zone can be worked out anew for
	// the arrival interface here and for each outgoing interface below.
	struct in6_addr a = ip6->ip6_src, b = ip6->ip6_dst;
	in6_clearscope(&a);
	in6_clearscope(&b);
	if (in6_setscope(&a, ifp, &szone) != 0 || in6_setscope(&b, ifp, &dzone) != 0) {
		ip6_statinc(IP6_STAT_BADSCOPE);
		return EINVAL;
	}
	for (int i = 0; i < nummifs; i++) {
		struct mif6_entry *mif = &mif6table[i];
		if (!ifset_has(rt->mf6c_ifset, i) || mif->m6_ifp == nullptr)
			continue;
		// A scoped address must not leave its zone, so the copy is skipped when either address
		// maps to a different zone on the outgoing interface. The test does not apply when the
		// parent or the outgoing mif is the register mif.
		if (!(mif6table[parent].m6_flags & MIFF_REGISTER) && !(mif->m6_flags & MIFF_REGISTER)) {
			uint32_t sz2, dz2;
			struct in6_addr a2 = a, b2 = b;
			in6_clearscope(&a2);
			in6_clearscope(&b2);
			if (in6_setscope(&a2, mif->m6_ifp, &sz2) != 0 ||
			    in6_setscope(&b2, mif->m6_ifp, &dz2) != 0 || sz2 != szone || dz2 != dzone) {
				ip6_statinc(IP6_STAT_BADSCOPE);
				continue;
			}
		}
		mif->m6_pkt_out++;
		mif->m6_bytes_out += (uint64_t)plen;
		if (mif->m6_flags & MIFF_REGISTER) {
			pim6_register_send(m, mif);
			continue;
		}
		struct mbuf *c = private_copy(m);
		if (c == nullptr)
			continue;
		c->m_flags |= M_MCAST;
		struct ifnet *oifp = mif->m6_ifp;
		struct ip6_hdr *cip6 = mtod(c, struct ip6_hdr *);
		struct sockaddr_in6 dst;
		sockaddr_in6_init(&dst, &cip6->ip6_dst, 0, 0, 0);
		const int s = splsoftnet();
		// Packets of local origin go through ip6_output with options built on the stack; the hop
		// limit is copied from the header so that output keeps the packet's own value. Received
		// packets skip that path and go straight to neighbour output.
		if (m->m_pkthdr.rcvif == nullptr) {
			struct ip6_mcast_opts im6o;
			memset(&im6o, 0, sizeof(im6o));
			im6o.im6o_multicast_ifp = oifp;
			im6o.im6o_multicast_hlim = cip6->ip6_hlim;
			im6o.im6o_multicast_loop = 1;
			struct route_cache ro;
			memset(&ro, 0, sizeof(ro));
			(void)ip6_output(c, nullptr, &ro, IPV6_FORWARDING, &im6o, nullptr, nullptr);
			rtcache_free(&ro);
		} else {
			// This host may itself be a member of the group on the outgoing link, and its
			// listeners there need a looped copy because the sender does not receive its own
			// transmission.
			if (in6_lookup_multi(&cip6->ip6_dst, oifp) != nullptr)
				ip6_mloopback(oifp, c, &dst);
			const u_long linkmtu = in6_linkmtu(oifp);
			// Routers do not fragment IPv6. With a link MTU of 1400, a 1500-byte copy is not sent;
			// it becomes a Packet Too Big error if ip6_mcast_pmtu is set and is dropped otherwise.
			// Links whose MTU is under the IPv6 minimum get the packet regardless of its length.
			if ((u_long)c->m_pkthdr.len <= linkmtu || linkmtu < IPV6_MMTU) {
				// Embedded zones are internal to the kernel and must not appear on the wire. dst
				// was filled earlier and keeps its zone for nd6_output.
				in6_clearscope(&cip6->ip6_src);
				in6_clearscope(&cip6->ip6_dst);
				(void)nd6_output(oifp, oifp, c, &dst, nullptr);
			} else if (ip6_mcast_pmtu)
				icmp6_error(c, ICMP6_PACKET_TOO_BIG, 0, (int)linkmtu);
			else
				m_freem(c);
		}
		splx(s);
	}
	return 0;
}

// Runs about four times a second and reschedules itself. A new entry starts at 6 and is freed on
// the run that brings it to 0, so it lives between roughly 1.25 and 1.5 seconds. The next packet
// for that pair then starts a new entry and a new upcall.
void
expire_upcalls(void *)
{
	// The callout is set up as CALLOUT_MPSAFE, so it is called without locks and has to take
	// softnet_lock itself.
	mutex_enter(softnet_lock);
	for (int i = 0; i < MF6CTBLSIZ; i++) {
		if (n6expire[i] == 0)
			continue;
		struct mf6c_entry **pp = &mf6ctable[i];
		while (*pp != nullptr) {
			struct mf6c_entry *rt = *pp;
			if (rt->mf6c_stall != nullptr && rt->mf6c_expire != 0 && --rt->mf6c_expire == 0) {
				free_stall(rt->mf6c_stall);
				mrt6stat[MRT6_STAT_CACHE_CLEANUPS]++;
				n6expire[i]--;
				*pp = rt->mf6c_next;
				free(rt, M_MRTABLE);
				// *pp already points at the following entry, so advancing here would skip it.
				continue;
			}
			pp = &rt->mf6c_next;
		}
	}
	callout_schedule(&expire_upcalls_ch, hz / 4 > 0 ? hz / 4 : 1);
	mutex_exit(softnet_lock);
}

int
add_m6if(const struct mif6ctl *mc)
{
	if (mc->mif6c_mifi >= MAXMIFS)
		return EINVAL;
	struct mif6_entry *mif = &mif6table[mc->mif6c_mifi];
	if (mif->m6_ifp != nullptr)
		return EADDRINUSE;
	// A register mif must also name an existing interface, although that interface is then
	// replaced by the pseudo-interface.
	if (mc->mif6c_pifi == 0 || mc->mif6c_pifi > if_index || ifindex2ifnet[mc->mif6c_pifi] == nullptr)
		return ENXIO;
	struct ifnet *ifp = ifindex2ifnet[mc->mif6c_pifi];
	if (mc->mif6c_flags & MIFF_REGISTER) {
		register_attach(mc->mif6c_mifi);
		ifp = &multicast_register_if6;
	} else {
		if (!(ifp->if_flags & IFF_MULTICAST))
			return EOPNOTSUPP;
		// Done before the slot is filled, so a refusal by the driver leaves the table unchanged.
		const int error = mif_allmulti(ifp, true);
		if (error != 0)
			return error;
	}
	memset(mif, 0, sizeof(*mif));
	mif->m6_flags = mc->mif6c_flags;
	mif->m6_ifp = ifp;
	if (nummifs <= mc->mif6c_mifi)
		nummifs = mc->mif6c_mifi + 1;
	return 0;
}

int
del_m6if(uint16_t mifi)
{
	if (mifi >= nummifs || mif6table[mifi].m6_ifp == nullptr)
		return EINVAL;
	struct mif6_entry *mif = &mif6table[mifi];
	if (mif->m6_flags & MIFF_REGISTER)
		register_detach();
	else
		(void)mif_allmulti(mif->m6_ifp, false);
	memset(mif, 0, sizeof(*mif));
	// Trims trailing free slots as well: with mifs 0, 1 and 3 in use, removing 3 brings nummifs
	// down to 2.
	while (nummifs > 0 && mif6table[nummifs - 1].m6_ifp == nullptr)
		nummifs--;
	return 0;
}

// Handles three cases: a complete entry gets a new parent and mif set but keeps its counters, a
// pending entry is completed and its parked packets are sent, and with neither a new complete
// entry is linked in.
int
add_m6fc(const struct mf6cctl *mfc)
{
	const int s = splsoftnet();
	const struct in6_addr *o = &mfc->mf6cc_origin.sin6_addr, *g = &mfc->mf6cc_mcastgrp.sin6_addr;
	struct mf6c_entry *rt = mf6c_find(o, g);
	if (rt != nullptr) {
		rt->mf6c_parent = mfc->mf6cc_parent;
		memcpy(rt->mf6c_ifset, mfc->mf6cc_ifset, sizeof(rt->mf6c_ifset));
		splx(s);
		return 0;
	}
	const u_int h = mf6c_hash(o, g);
	int pending = 0;
	for (rt = mf6ctable[h]; rt != nullptr; rt = rt->mf6c_next) {
		if (!in6_equal(&rt->mf6c_origin.sin6_addr, o) ||
		    !in6_equal(&rt->mf6c_mcastgrp.sin6_addr, g) || rt->mf6c_stall == nullptr)
			continue;
		// ip6_mforward keeps one pending entry per pair, so a second match is logged as an
		// inconsistency; it is still completed like the first.
		if (pending++ > 0)
			log(LOG_ERR, "add_m6fc: %s o %s g %s p %x dbx %p\n", "multiple kernel entries",
			    ip6_sprintf(o), ip6_sprintf(g), mfc->mf6cc_parent, (void *)rt->mf6c_stall);
		rt->mf6c_origin = mfc->mf6cc_origin;
		rt->mf6c_mcastgrp = mfc->mf6cc_mcastgrp;
		rt->mf6c_parent = mfc->mf6cc_parent;
		memcpy(rt->mf6c_ifset, mfc->mf6cc_ifset, sizeof(rt->mf6c_ifset));
		rt->mf6c_pkt_cnt = rt->mf6c_byte_cnt = rt->mf6c_wrong_if = 0;
		rt->mf6c_expire = 0;
		n6expire[h]--;
		struct mf6c_stall *q = rt->mf6c_stall;
		// The list is detached before replay, so the entry already counts as complete if sending a
		// packet leads to another lookup of the same pair.
		rt->mf6c_stall = nullptr;
		while (q != nullptr) {
			struct mf6c_stall *n = q->next;
			// A null ifp means the arrival interface has gone; the packet is freed without being
			// forwarded.
			if (q->ifp != nullptr)
				(void)ip6_mdq(q->m, q->ifp, rt);
			m_freem(q->m);
			free(q, M_MRTABLE);
			q = n;
		}
	}
	if (pending == 0) {
		rt = (struct mf6c_entry *)malloc(sizeof(*rt), M_MRTABLE, M_NOWAIT | M_ZERO);
		if (rt == nullptr) {
			splx(s);
			return ENOBUFS;
		}
		rt->mf6c_origin = mfc->mf6cc_origin;
		rt->mf6c_mcastgrp = mfc->mf6cc_mcastgrp;
		rt->mf6c_parent = mfc->mf6cc_parent;
		memcpy(rt->mf6c_ifset, mfc->mf6cc_ifset, sizeof(rt->mf6c_ifset));
		rt->mf6c_next = mf6ctable[h];
		mf6ctable[h] = rt;
	}
	splx(s);
	return 0;
}

// Removes complete entries only. For a pair that is still pending it returns EADDRNOTAVAIL and
// leaves the entry to add_m6fc or the expiry callout.
int
del_m6fc(const struct mf6cctl *mfc)
{
	const struct in6_addr *o = &mfc->mf6cc_origin.sin6_addr, *g = &mfc->mf6cc_mcastgrp.sin6_addr;
	const int s = splsoftnet();
	for (struct mf6c_entry **pp = &mf6ctable[mf6c_hash(o, g)]; *pp != nullptr;
	     pp = &(*pp)->mf6c_next) {
		struct mf6c_entry *rt = *pp;
		if (in6_equal(&rt->mf6c_origin.sin6_addr, o) &&
		    in6_equal(&rt->mf6c_mcastgrp.sin6_addr, g) && rt->mf6c_stall == nullptr) {
			*pp = rt->mf6c_next;
			free(rt, M_MRTABLE);
			splx(s);
			return 0;
		}
	}
	splx(s);
	return EADDRNOTAVAIL;
}

int
ip6_mrouter_init(struct socket *so, int v, int cmd)
{
	if (so->so_type != SOCK_RAW || so->so_proto->pr_protocol != IPPROTO_ICMPV6)
		return EOPNOTSUPP;
	if (v != 1)
		return ENOPROTOOPT;
	// One router at a time; a second socket is refused until ip6_mrouter_done clears the pointer.
	if (ip6_mrouter != nullptr)
		return EADDRINUSE;
	ip6_mrouter = so;
	ip6_mrouter_ver = cmd;
	memset(mf6ctable, 0, sizeof(mf6ctable));
	memset(n6expire, 0, sizeof(n6expire));
	pim6 = 0;
	// The callout is initialised once and kept across router restarts; later starts only schedule
	// it again.
	if (!callout_ready) {
		callout_init(&expire_upcalls_ch, CALLOUT_MPSAFE);
		callout_setfunc(&expire_upcalls_ch, expire_upcalls, nullptr);
		callout_ready = true;
	}
	callout_schedule(&expire_upcalls_ch, hz / 4 > 0 ? hz / 4 : 1);
	return 0;
}

// Points a copy of the node at a stack snapshot of the counters, so sysctl_lookup works on the
// snapshot and not on the live array.
int
sysctl_pim6_stats(SYSCTLFN_ARGS)
{
	uint64_t st[PIM6_NSTATS];
	memcpy(st, pim6stat, sizeof(st));
	struct sysctlnode node = *rnode;
	node.sysctl_data = st;
	node.sysctl_size = sizeof(st);
	return sysctl_lookup(SYSCTLFN_CALL(&node));
}

} // namespace

int
ip6_mrouter_set(struct socket *so, struct sockopt *sopt)
{
	const int name = sopt->sopt_name;
	// MRT6_INIT is exempt because no socket is the router yet when it arrives; ip6_mrouter_init
	// does its own checks.
	if (name != MRT6_INIT && so != ip6_mrouter)
		return EACCES;
	int error = 0;
	switch (name) {
	case MRT6_OINIT:
	case MRT6_INIT: {
		int v;
		if ((error = sockopt_getint(sopt, &v)) != 0)
			return error;
		return ip6_mrouter_init(so, v, name);
	}
	case MRT6_DONE:
		return ip6_mrouter_done();
	case MRT6_ADD_MIF: {
		struct mif6ctl mc;
		if ((error = sockopt_get(sopt, &mc, sizeof(mc))) != 0)
			return error;
		return add_m6if(&mc);
	}
	case MRT6_DEL_MIF: {
		uint16_t mifi;
		if ((error = sockopt_get(sopt, &mifi, sizeof(mifi))) != 0)
			return error;
		return del_m6if(mifi);
	}
	case MRT6_ADD_MFC:
	case MRT6_DEL_MFC: {
		struct mf6cctl mfc;
		if ((error = sockopt_get(sopt, &mfc, sizeof(mfc))) != 0)
			return error;
		return name == MRT6_ADD_MFC ? add_m6fc(&mfc) : del_m6fc(&mfc);
	}
	case MRT6_PIM: {
		int v;
		if ((error = sockopt_getint(sopt, &v)) != 0)
			return error;
		if (v != 0 && v != 1)
			return EINVAL;
		pim6 = v;
		return 0;
	}
	default:
		return EOPNOTSUPP;
	}
}

int
ip6_mrouter_get(struct socket *so, struct sockopt *sopt)
{
	if (so != ip6_mrouter)
		return EACCES;
	if (sopt->sopt_name == MRT6_PIM)
		return sockopt_setint(sopt, pim6);
	return EOPNOTSUPP;
}

// Undoes everything the router set up. The all-multicast joins have to be released before the
// table is cleared, since the interface pointers are found only there. Register mifs made no join
// and are passed over.
int
ip6_mrouter_done(void)
{
	const int s = splsoftnet();
	for (int i = 0; i < nummifs; i++)
		if (mif6table[i].m6_ifp != nullptr && !(mif6table[i].m6_flags & MIFF_REGISTER))
			(void)mif_allmulti(mif6table[i].m6_ifp, false);
	memset(mif6table, 0, sizeof(mif6table));
	nummifs = 0;
	pim6 = 0;
	// Stopped before the entries are freed, so that no further expiry run is left scheduled over
	// the emptied table.
	if (callout_ready)
		callout_stop(&expire_upcalls_ch);
	for (int i = 0; i < MF6CTBLSIZ; i++) {
		struct mf6c_entry *rt = mf6ctable[i];
		while (rt != nullptr) {
			struct mf6c_entry *n = rt->mf6c_next;
			free_stall(rt->mf6c_stall);
			free(rt, M_MRTABLE);
			rt = n;
		}
	}
	memset(mf6ctable, 0, sizeof(mf6ctable));
	memset(n6expire, 0, sizeof(n6expire));
	register_detach();
	ip6_mrouter = nullptr;
	ip6_mrouter_ver = 0;
	splx(s);
	return 0;
}

// Removes references to an interface that is going away: its mifs, and the arrival pointers of
// parked packets. Those packets stay queued and are freed when their entry completes or expires.
void
ip6_mrouter_detach(struct ifnet *ifp)
{
	if (ip6_mrouter == nullptr)
		return;
	// del_m6if may lower nummifs during the loop. Nothing is missed, because the slots it trims
	// off the end are already empty.
	for (int i = 0; i < nummifs; i++)
		if (mif6table[i].m6_ifp == ifp)
			(void)del_m6if((uint16_t)i);
	for (int i = 0; i < MF6CTBLSIZ; i++) {
		if (n6expire[i] == 0)
			continue;
		for (struct mf6c_entry *rt = mf6ctable[i]; rt != nullptr; rt = rt->mf6c_next)
			for (struct mf6c_stall *q = rt->mf6c_stall; q != nullptr; q = q->next)
				if (q->ifp == ifp)
					q->ifp = nullptr;
	}
}

int
mrt6_ioctl(u_long cmd, void *data)
{
	if (cmd == SIOCGETMIFCNT_IN6) {
		auto *req = (struct sioc_mif_req6 *)data;
		// Only the range is checked, so a free slot below nummifs reports zero counters instead of
		// an error.
		if (req->mifi >= nummifs)
			return EINVAL;
		const struct mif6_entry *mif = &mif6table[req->mifi];
		req->icount = mif->m6_pkt_in;
		req->ocount = mif->m6_pkt_out;
		req->ibytes = mif->m6_bytes_in;
		req->obytes = mif->m6_bytes_out;
		return 0;
	}
	if (cmd == SIOCGETSGCNT_IN6) {
		auto *req = (struct sioc_sg_req6 *)data;
		const int s = splsoftnet();
		struct sockaddr_in6 src = req->src, grp = req->grp;
		// Pending entries do not match, so a pair still waiting for the daemon gives ESRCH. The
		// query also adds to the lookup statistics.
		const struct mf6c_entry *rt = mf6c_find(&src.sin6_addr, &grp.sin6_addr);
		splx(s);
		if (rt == nullptr)
			return ESRCH;
		req->pktcnt = rt->mf6c_pkt_cnt;
		req->bytecnt = rt->mf6c_byte_cnt;
		req->wrong_if = rt->mf6c_wrong_if;
		return 0;
	}
	return EINVAL;
}

int
ip6_mforward(struct ip6_hdr *ip6, struct ifnet *ifp, struct mbuf *m)
{
	// Groups of scope 2 (link-local) or narrower must stay on their link, and a hop limit of 1
	// would reach 0 here. Such packets are not an error: 0 is returned and nothing is forwarded.
	if (ip6->ip6_hlim <= 1 || in6_mc_scope(&ip6->ip6_dst) <= 2)
		return 0;
	// Lowered before the lookup and before copies are made, so forwarded and parked copies carry
	// the reduced value.
	ip6->ip6_hlim--;
	if (in6_is_unspecified(&ip6->ip6_src)) {
		ip6_statinc(IP6_STAT_CANTFORWARD);
		if (ip6_log_allowed()) {
			log(LOG_DEBUG, "cannot forward from %s to %s nxt %d received on %s\n",
			    ip6_sprintf(&ip6->ip6_src), ip6_sprintf(&ip6->ip6_dst), ip6->ip6_nxt,
			    ifp != nullptr ? ifp->if_xname : "?");
		}
		return 0;
	}
	const int s = splsoftnet();
	struct mf6c_entry *rt = mf6c_find(&ip6->ip6_src, &ip6->ip6_dst);
	if (rt != nullptr) {
		const int error = ip6_mdq(m, ifp, rt);
		splx(s);
		return error;
	}
	mrt6stat[MRT6_STAT_NO_ROUTE]++;
	auto *rte = (struct mf6c_stall *)malloc(sizeof(struct mf6c_stall), M_MRTABLE, M_NOWAIT);
	if (rte == nullptr) {
		splx(s);
		return ENOBUFS;
	}
	struct mbuf *mb0 = private_copy(m);
	if (mb0 == nullptr) {
		free(rte, M_MRTABLE);
		splx(s);
		return ENOBUFS;
	}
	const u_int h = mf6c_hash(&ip6->ip6_src, &ip6->ip6_dst);
	for (rt = mf6ctable[h]; rt != nullptr; rt = rt->mf6c_next)
		if (in6_equal(&rt->mf6c_origin.sin6_addr, &ip6->ip6_src) &&
		    in6_equal(&rt->mf6c_mcastgrp.sin6_addr, &ip6->ip6_dst) && rt->mf6c_stall != nullptr)
			break;
	// An upcall for this pair is already out, so the packet joins the end of the list, keeping
	// arrival order, and no second upcall is sent.
	if (rt != nullptr) {
		int n = 0;
		struct mf6c_stall **pp = &rt->mf6c_stall;
		for (; *pp != nullptr; pp = &(*pp)->next)
			n++;
		// n counts packets already waiting: with 4 the new one is queued as the fifth, with 5 it
		// is dropped. The drop returns 0, not an error.
		if (n > MAX_UPQ6) {
			mrt6stat[MRT6_STAT_UPQ_OVFLW]++;
			m_freem(mb0);
			free(rte, M_MRTABLE);
			splx(s);
			return 0;
		}
		rte->m = mb0;
		rte->ifp = ifp;
		rte->next = nullptr;
		*pp = rte;
		splx(s);
		return 0;
	}
	rt = (struct mf6c_entry *)malloc(sizeof(*rt), M_MRTABLE, M_NOWAIT | M_ZERO);
	// The upcall needs just the 40-byte header; the full packet stays in mb0 for the replay.
	struct mbuf *mm = rt != nullptr ? m_copym(mb0, 0, (int)sizeof(struct ip6_hdr), M_DONTWAIT) :
	    nullptr;
	if (mm != nullptr && (mm->m_flags & M_EXT || mm->m_len < (int)sizeof(struct ip6_hdr)))
		mm = m_copyup(mm, sizeof(struct ip6_hdr), 0);
	if (rt == nullptr || mm == nullptr) {
		free(rte, M_MRTABLE);
		m_freem(mb0);
		if (rt != nullptr)
			free(rt, M_MRTABLE);
		splx(s);
		return ENOBUFS;
	}
	if (ip6_mrouter_ver != MRT6_OINIT && ip6_mrouter_ver != MRT6_INIT) {
		free(rte, M_MRTABLE);
		m_freem(mb0);
		m_freem(mm);
		free(rt, M_MRTABLE);
		splx(s);
		return EINVAL;
	}
	set_msg(mm, MRT6MSG_NOCACHE, (uint16_t)mif_of(ifp));
	const struct in6_addr src = ip6->ip6_src;
	// Sent before the entry is linked, so a failed upcall leaves no pending entry behind and the
	// next packet can try again.
	if (socket_send(mm, &src) < 0) {
		log(LOG_WARNING, "ip6_mforward: ip6_mrouter socket queue full\n");
		mrt6stat[MRT6_STAT_UPQ_SOCKFULL]++;
		free(rte, M_MRTABLE);
		m_freem(mb0);
		free(rt, M_MRTABLE);
		splx(s);
		return ENOBUFS;
	}
	mrt6stat[MRT6_STAT_UPCALLS]++;
	sockaddr_in6_init(&rt->mf6c_origin, &ip6->ip6_src, 0, 0, 0);
	sockaddr_in6_init(&rt->mf6c_mcastgrp, &ip6->ip6_dst, 0, 0, 0);
	rt->mf6c_expire = UPCALL_EXPIRE;
	// A placeholder until add_m6fc supplies the real parent.
	rt->mf6c_parent = MF6C_INCOMPLETE_PARENT;
	rte->m = mb0;
	rte->ifp = ifp;
	rte->next = nullptr;
	rt->mf6c_stall = rte;
	rt->mf6c_next = mf6ctable[h];
	mf6ctable[h] = rt;
	n6expire[h]++;
	splx(s);
	return 0;
}

// Validates a PIM message and passes it to raw input for the daemon. A data Register is split in
// two: the inner packet re-enters IPv6 input on the register interface, and the daemon gets just
// the headers.
int
pim6_input(struct mbuf **mp, int *offp, int proto)
{
	struct mbuf *m = *mp;
	const int off = *offp;
	pim6stat[PIM6_STAT_RCV_TOTAL]++;
	const int pimlen = m->m_pkthdr.len - off;
	if (pimlen < 8) {
		pim6stat[PIM6_STAT_RCV_TOOSHORT]++;
		m_freem(m);
		return IPPROTO_DONE;
	}
	// 48 is the 8-byte PIM Register header plus the 40-byte inner IPv6 header. Having them
	// contiguous lets both be read through plain pointers below.
	const int need = off + (pimlen >= 48 ? 48 : 8);
	// m_pullup frees the chain on failure, so there is nothing left to free here.
	if (m->m_len < need && (m = m_pullup(m, need)) == nullptr) {
		pim6stat[PIM6_STAT_RCV_TOOSHORT]++;
		return IPPROTO_DONE;
	}
	*mp = m;
	const uint8_t *pim = mtod(m, const uint8_t *) + off;
	if ((pim[0] >> 4) != 2) {
		pim6stat[PIM6_STAT_RCV_BADVERSION]++;
		m_freem(m);
		return IPPROTO_DONE;
	}
	// Type 1 is Register. Its checksum covers only the 8-byte PIM header, not the data packet,
	// whereas other types are summed over their full length.
	const bool reg = (pim[0] & 0xf) == 1;
	if (in6_cksum(m, IPPROTO_PIM, (uint32_t)off, (uint32_t)(reg ? 8 : pimlen)) != 0) {
		pim6stat[PIM6_STAT_RCV_BADSUM]++;
		m_freem(m);
		return IPPROTO_DONE;
	}
	if (!reg)
		return rip6_input(mp, offp, proto);
	pim6stat[PIM6_STAT_RCV_REGISTERS]++;
	// With no register mif, Registers are dropped here and do not reach the daemon either.
	if (reg_mif_num == 0xffff || reg_mif_num >= nummifs) {
		m_freem(m);
		return IPPROTO_DONE;
	}
	uint32_t flags;
	memcpy(&flags, pim + 4, 4);
	// This bit marks a Null-Register, which carries no data to forward, so it goes to the daemon
	// alone.
	if (ntohl(flags) & 0x40000000)
		return rip6_input(mp, offp, proto);
	if (pimlen < 48) {
		pim6stat[PIM6_STAT_RCV_TOOSHORT]++;
		pim6stat[PIM6_STAT_RCV_BADREGISTERS]++;
		m_freem(m);
		return IPPROTO_DONE;
	}
	const auto *inner = (const struct ip6_hdr *)(pim + 8);
	if ((ip6_vfc(inner) & IPV6_VERSION_MASK) != IPV6_VERSION) {
		pim6stat[PIM6_STAT_RCV_BADREGISTERS]++;
		m_freem(m);
		return IPPROTO_DONE;
	}
	if (!in6_is_multicast(&inner->ip6_dst)) {
		pim6stat[PIM6_STAT_RCV_BADREGISTERS]++;
		m_freem(m);
		return IPPROTO_DONE;
	}
	// Must be taken before m_adj cuts the front off m. It holds the outer headers, the PIM header
	// and the inner IPv6 header, without the payload.
	struct mbuf *mcp = m_copym(m, 0, off + 48, M_DONTWAIT);
	if (mcp == nullptr) {
		m_freem(m);
		return IPPROTO_DONE;
	}
	// Strips everything in front of the inner packet, which looutput then queues as if it had
	// arrived on the register interface. Only the address family of dst is filled in.
	m_adj(m, off + 8);
	struct sockaddr_in6 dst;
	memset(&dst, 0, sizeof(dst));
	dst.sin6_len = sizeof(dst);
	dst.sin6_family = AF_INET6;
	(void)looutput(mif6table[reg_mif_num].m6_ifp, m, (const struct sockaddr *)&dst, nullptr);
	*mp = mcp;
	return rip6_input(mp, offp, proto);
}

void
pim6_init(void)
{
	enum { NET = 4, INET6 = 24, PIM = 103 };
	// Creates the parent node first, since the stats leaf is attached beneath it by number; reads
	// of the leaf go through sysctl_pim6_stats.
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "pim6",
	    nullptr, nullptr, 0, nullptr, 0, NET, INET6, PIM, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRUCT, "stats",
	    nullptr, sysctl_pim6_stats, 0, nullptr, 0, NET, INET6, PIM, 1, CTL_EOL);
}
