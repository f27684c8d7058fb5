// VLAN interfaces over a recording Ethernet parent: configuration and its
// errors, MTUs, the tag on the way out, tagged input by identifier, the
// multicast and promiscuous mirrors, the parent's detach, a bounded fuzz.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/endian.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_dl.h"
#include "net/if_loop.h"
#include "net/if_vlanvar.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_allocfail.h"
#include "tests/net/net_env.h"
#include "tests/kern/proc/proc_env.h"

namespace {

struct ethercom pec;
struct ifqueue sent = {nullptr, nullptr, 0, 1000, 0};
const uint8_t parent_mac[6] = {0x02, 0x00, 0x00, 0x00, 0x11, 0x01};
const uint8_t peer_mac[6] = {0x02, 0x00, 0x00, 0x00, 0x11, 0x02};
int parent_inits;

void
parent_start(struct ifnet *ifp)
{
	struct mbuf *m;
	while ((m = IF_DEQUEUE(&ifp->if_snd)) != nullptr)
		IF_ENQUEUE(&sent, m);
}

int
parent_init(struct ifnet *ifp)
{
	parent_inits++;
	ifp->if_flags |= IFF_RUNNING;
	return 0;
}

int
parent_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	return ether_ioctl(ifp, cmd, data);
}

struct ifnet *
parent(uint32_t caps)
{
	struct ifnet *ifp = &pec.ec_if;
	if_initname(ifp, "tse", 0);
	ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST;
	ifp->if_start = parent_start;
	ifp->if_init = parent_init;
	ifp->if_ioctl = parent_ioctl;
	pec.ec_capabilities = caps;
	if_attach(ifp);
	ether_ifattach(ifp, parent_mac);
	ifp->if_flags |= IFF_UP | IFF_RUNNING;
	return ifp;
}

struct ifnet *
make_vlan(int unit)
{
	char name[IFNAMSIZ];
	snprintf(name, sizeof(name), "vlan%d", unit);
	KT_EXPECT_EQ(if_clone_create(name), 0);
	return ifunit(name);
}

int
setvlan(struct ifnet *v, const char *pname, int tag)
{
	struct vlanreq vlr;
	memset(&vlr, 0, sizeof(vlr));
	strlcpy(vlr.vlr_parent, pname, sizeof(vlr.vlr_parent));
	vlr.vlr_tag = (uint16_t)tag;
	return vlan_setvlan(v, &vlr);
}

int
req(struct ifnet *v, u_long cmd, struct ifreq *ifr)
{
	strlcpy(ifr->ifr_name, v->if_xname, sizeof(ifr->ifr_name));
	return ifioctl(nullptr, cmd, ifr, nullptr);
}

int
set_mtu(struct ifnet *v, int mtu)
{
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	ifr.ifr_mtu = mtu;
	return req(v, SIOCSIFMTU, &ifr);
}

// A tagged (tag >= 0) or untagged frame of len bytes from the peer to the parent.
struct mbuf *
frame(int len, int tag, uint16_t type, uint8_t fill)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	if (len > MHLEN)
		KT_EXPECT(m_clget(m, M_WAIT) != nullptr);
	m->m_len = m->m_pkthdr.len = len;
	m->m_pkthdr.rcvif = &pec.ec_if;
	uint8_t *p = mtod(m, uint8_t *);
	memset(p, fill, len);
	memcpy(p, parent_mac, 6);
	memcpy(p + 6, peer_mac, 6);
	if (tag >= 0) {
		p[12] = 0x81;
		p[13] = 0x00;
		p[14] = (uint8_t)(tag >> 8);
		p[15] = (uint8_t)tag;
		p[16] = (uint8_t)(type >> 8);
		p[17] = (uint8_t)type;
	} else {
		p[12] = (uint8_t)(type >> 8);
		p[13] = (uint8_t)type;
	}
	return m;
}

// Sends a frame of len bytes (header included) on the VLAN interface.
int
send_on(struct ifnet *v, int len, uint16_t type)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	if (len - ETHER_HDR_LEN > MHLEN)
		KT_EXPECT(m_clget(m, M_WAIT) != nullptr);	// no room before: a new buffer
	else
		MH_ALIGN(m, len - ETHER_HDR_LEN);
	m->m_len = m->m_pkthdr.len = len - ETHER_HDR_LEN;
	memset(mtod(m, uint8_t *), 0xa5, (size_t)m->m_len);
	struct sockaddr dst;
	memset(&dst, 0, sizeof(dst));
	dst.sa_len = 16;
	dst.sa_family = AF_UNSPEC;
	struct ether_header *eh = (struct ether_header *)dst.sa_data;
	memcpy(eh->ether_dhost, peer_mac, 6);
	be16enc(&eh->ether_type, type);
	return (*v->if_output)(v, m, &dst, nullptr);
}

} // namespace

KTEST(vlan, configuration_errors_and_what_configuring_changes)
{
	net_boot();
	vlanattach(0);
	struct ifnet *p = parent(ETHERCAP_VLAN_MTU);
	struct ifnet *v = make_vlan(0);
	KT_ASSERT(v != nullptr);
	// Unconfigured: its own type, no link address, no addresses or capabilities.
	KT_EXPECT_EQ((int)v->if_type, IFT_L2VLAN);
	KT_EXPECT_EQ((int)v->if_addrlen, 0);
	KT_EXPECT_EQ(v->if_flags, (short)(IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST));
	KT_EXPECT_EQ(vlan_ioctl(v, SIOCINITIFADDR, nullptr), EINVAL);
	struct ifcapreq cap;
	memset(&cap, 0, sizeof(cap));
	KT_EXPECT_EQ(vlan_ioctl(v, SIOCSIFCAP, &cap), EINVAL);
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	struct test_sin g = sin_make(0xe0010101);
	memcpy(&ifr.ifr_addr, &g, sizeof(g));
	KT_EXPECT_EQ(vlan_ioctl(v, SIOCADDMULTI, &ifr), EINVAL);
	KT_EXPECT_EQ(set_mtu(v, 1000), EINVAL);
	KT_EXPECT_EQ(send_on(v, 60, 0x0800), ENXIO);

	// A non-Ethernet parent.
	struct ifnet lp;
	memset(&lp, 0, sizeof(lp));
	if_initname(&lp, "tlo", 0);
	lp.if_ioctl = if_nullioctl;
	if_attach(&lp);
	lp.if_type = IFT_LOOP;

	struct {
		const char *parent;
		int tag;
		int error;
	} cases[] = {
	    {"tse0", 4096, EINVAL},
	    {"tse0", 0xffff, EINVAL},
	    {"none0", 5, ENOENT},
	    {"tlo0", 5, EPROTONOSUPPORT},
	    {"tse0", 4095, 0},
	    {"tse0", 7, EBUSY},
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(setvlan(v, c.parent, c.tag), c.error);

	KT_EXPECT_EQ((int)v->if_type, IFT_ETHER);
	KT_EXPECT_EQ((int)v->if_addrlen, ETHER_ADDR_LEN);
	KT_EXPECT_EQ(memcmp(CLLADDR(v->if_sadl), parent_mac, 6), 0);
	KT_EXPECT_EQ((int)v->if_hdrlen, 18);
	KT_EXPECT_EQ(v->if_flags & (IFF_UP | IFF_RUNNING), IFF_UP | IFF_RUNNING);
	KT_EXPECT_EQ(pec.ec_nvlans, 1);
	KT_EXPECT(pec.ec_capenable & ETHERCAP_VLAN_MTU);
	KT_EXPECT_EQ(parent_inits, 1);	// the parent picked up the capability
	KT_EXPECT_EQ(vlan_ioctl(v, SIOCINITIFADDR, nullptr), 0);

	// A second VLAN on the same parent changes nothing on it.
	struct ifnet *v2 = make_vlan(1);
	KT_EXPECT_EQ(setvlan(v2, "tse0", 1), 0);
	KT_EXPECT_EQ(pec.ec_nvlans, 2);
	KT_EXPECT_EQ(parent_inits, 1);

	// Unconfiguring restores the unconfigured settings.
	KT_EXPECT_EQ(setvlan(v, "", 0), 0);
	KT_EXPECT_EQ(setvlan(v, "", 0), 0);
	KT_EXPECT_EQ((int)v->if_type, IFT_L2VLAN);
	KT_EXPECT_EQ((int)v->if_addrlen, 0);
	KT_EXPECT_EQ(v->if_flags & (IFF_UP | IFF_RUNNING), 0);
	KT_EXPECT_EQ((long)v->if_mtu, 0);
	KT_EXPECT_EQ(pec.ec_nvlans, 1);
	KT_EXPECT(pec.ec_capenable & ETHERCAP_VLAN_MTU);
	KT_EXPECT_EQ(vlan_ioctl(v, SIOCINITIFADDR, nullptr), EINVAL);
	KT_EXPECT_EQ(if_clone_destroy("vlan1"), 0);
	KT_EXPECT_EQ(pec.ec_nvlans, 0);
	KT_EXPECT_EQ(pec.ec_capenable & ETHERCAP_VLAN_MTU, 0u);
	KT_EXPECT_EQ(parent_inits, 2);
	// Configurable again after unconfiguring.
	KT_EXPECT_EQ(setvlan(v, "tse0", 9), 0);
	KT_EXPECT_EQ(if_clone_destroy("vlan0"), 0);
	KT_EXPECT_EQ(pec.ec_nvlans, 0);
	(void)p;
}

KTEST(vlan, mtu_follows_the_parents_vlan_sized_frames)
{
	net_boot();
	vlanattach(0);
	parent(0);
	struct ifnet *v = make_vlan(0);
	KT_ASSERT_EQ(setvlan(v, "tse0", 3), 0);
	KT_EXPECT_EQ((long)v->if_mtu, 1496);
	struct {
		int mtu;
		int error;
	} small[] = {{1497, EINVAL}, {1500, EINVAL}, {41, EINVAL}, {42, 0}, {1496, 0}, {-1, EINVAL}};
	for (const auto &c : small)
		KT_EXPECT_EQ(set_mtu(v, c.mtu), c.error);
	KT_EXPECT_EQ((long)v->if_mtu, 1496);
	KT_EXPECT_EQ(setvlan(v, "", 0), 0);

	pec.ec_capabilities = ETHERCAP_VLAN_MTU;
	KT_ASSERT_EQ(setvlan(v, "tse0", 3), 0);
	KT_EXPECT_EQ((long)v->if_mtu, 1500);
	KT_EXPECT_EQ(set_mtu(v, 1501), EINVAL);
	KT_EXPECT_EQ(set_mtu(v, 1500), 0);
	KT_EXPECT_EQ(set_mtu(v, 46), 0);
	KT_EXPECT_EQ(set_mtu(v, 45), EINVAL);

	// Capabilities: only those the parent has enabled.
	struct ifcapreq cap;
	memset(&cap, 0, sizeof(cap));
	cap.ifcr_capenable = IFCAP_CSUM_IPv4_Tx;
	KT_EXPECT_EQ(vlan_ioctl(v, SIOCSIFCAP, &cap), EINVAL);
	cap.ifcr_capenable = 0;
	KT_EXPECT_EQ(vlan_ioctl(v, SIOCSIFCAP, &cap), 0);
}

KTEST(vlan, send_tags_and_pads_on_the_parent_queue)
{
	net_boot();
	vlanattach(0);
	struct ifnet *p = parent(ETHERCAP_VLAN_MTU);
	struct ifnet *v = make_vlan(0);
	KT_ASSERT_EQ(setvlan(v, "tse0", 0x123), 0);

	// 42 bytes leave as a 68-byte tagged frame, zero-padded.
	KT_EXPECT_EQ(send_on(v, 42, 0x88b5), 0);
	KT_ASSERT_EQ(sent.ifq_len, 1);
	struct mbuf *m = IF_DEQUEUE(&sent);
	KT_ASSERT_EQ(m->m_pkthdr.len, 68);
	uint8_t f[68];
	m_copydata(m, 0, 68, f);
	KT_EXPECT_EQ(memcmp(f, peer_mac, 6), 0);
	KT_EXPECT_EQ(memcmp(f + 6, parent_mac, 6), 0);
	const uint8_t tagged[6] = {0x81, 0x00, 0x01, 0x23, 0x88, 0xb5};
	KT_EXPECT_EQ(memcmp(f + 12, tagged, 6), 0);
	bool payload = true, pad = true;
	for (int i = 18; i < 46; i++)
		payload = payload && f[i] == 0xa5;
	for (int i = 46; i < 68; i++)
		pad = pad && f[i] == 0;
	KT_EXPECT(payload);
	KT_EXPECT(pad);
	m_freem(m);

	// Long frames keep their length plus the tag; no padding.
	static const int lens[] = {64, 65, 1514};
	for (int len : lens) {
		KT_EXPECT_EQ(send_on(v, len, 0x0800), 0);
		KT_ASSERT_EQ(sent.ifq_len, 1);
		m = IF_DEQUEUE(&sent);
		KT_EXPECT_EQ(m->m_pkthdr.len, len + 4);
		m_freem(m);
	}
	KT_EXPECT_EQ((long)v->if_opackets, 4);
	KT_EXPECT_EQ((long)v->if_oerrors, 0);

	// A full parent queue: dropped there, an output error here.
	p->if_flags |= IFF_OACTIVE;
	p->if_snd.ifq_maxlen = 1;
	KT_EXPECT_EQ(send_on(v, 60, 0x0800), 0);
	KT_EXPECT_EQ(send_on(v, 60, 0x0800), 0);
	KT_EXPECT_EQ(p->if_snd.ifq_len, 1);
	KT_EXPECT_EQ(p->if_snd.ifq_drops, 1);
	KT_EXPECT_EQ((long)v->if_oerrors, 1);
	IF_PURGE(&p->if_snd);
	p->if_flags &= ~IFF_OACTIVE;

	// A parent tagging in hardware gets the identifier as a packet tag.
	KT_EXPECT_EQ(setvlan(v, "", 0), 0);
	pec.ec_capabilities |= ETHERCAP_VLAN_HWTAGGING;
	KT_ASSERT_EQ(setvlan(v, "tse0", 77), 0);
	KT_EXPECT_EQ(send_on(v, 42, 0x0800), 0);
	KT_ASSERT_EQ(sent.ifq_len, 1);
	m = IF_DEQUEUE(&sent);
	KT_EXPECT_EQ(m->m_pkthdr.len, 42);
	struct m_tag *mt = m_tag_find(m, PACKET_TAG_VLAN, nullptr);
	KT_ASSERT(mt != nullptr);
	KT_EXPECT_EQ(*(u_int *)(mt + 1), 77u);
	m_freem(m);
}

KTEST(vlan, input_by_identifier_and_unknown_tags_counted_on_the_parent)
{
	net_boot();
	vlanattach(0);
	struct ifnet *p = parent(ETHERCAP_VLAN_MTU);
	struct ifnet *v = make_vlan(0);
	KT_ASSERT_EQ(setvlan(v, "tse0", 42), 0);

	ether_input(p, frame(64, 42, ETHERTYPE_IP, 0x45));
	KT_EXPECT_EQ(ipintrq.ifq_len, 1);
	KT_ASSERT(ipintrq.ifq_head != nullptr);
	KT_EXPECT(ipintrq.ifq_head->m_pkthdr.rcvif == v);
	KT_EXPECT_EQ(ipintrq.ifq_head->m_pkthdr.len, 64 - 18);
	KT_EXPECT_EQ((long)v->if_ipackets, 1);
	IF_PURGE(&ipintrq);

	// Priority bits do not change the identifier.
	ether_input(p, frame(64, 0xe000 | 42, ETHERTYPE_IP, 0x45));
	KT_EXPECT_EQ(ipintrq.ifq_len, 1);
	IF_PURGE(&ipintrq);

	const uint64_t noproto = p->if_noproto;
	ether_input(p, frame(64, 43, ETHERTYPE_IP, 0x45));
	KT_EXPECT_EQ((long)(p->if_noproto - noproto), 1);
	KT_EXPECT_EQ(ipintrq.ifq_len, 0);

	// A VLAN interface taken down takes nothing.
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	ifr.ifr_flags = (short)(v->if_flags & ~IFF_UP);
	KT_EXPECT_EQ(req(v, SIOCSIFFLAGS, &ifr), 0);
	ether_input(p, frame(64, 42, ETHERTYPE_IP, 0x45));
	KT_EXPECT_EQ((long)(p->if_noproto - noproto), 2);
	ifr.ifr_flags = (short)(v->if_flags | IFF_UP);
	KT_EXPECT_EQ(req(v, SIOCSIFFLAGS, &ifr), 0);

	// A tag the hardware took off, with the untagged frame.
	struct mbuf *m = frame(60, -1, ETHERTYPE_IP, 0x45);
	struct m_tag *mt = m_tag_get(PACKET_TAG_VLAN, sizeof(u_int), M_NOWAIT);
	*(u_int *)(mt + 1) = 0x1000 | 42;
	m_tag_prepend(m, mt);
	ether_input(p, m);
	KT_ASSERT_EQ(ipintrq.ifq_len, 1);
	KT_EXPECT(ipintrq.ifq_head->m_pkthdr.rcvif == v);
	KT_EXPECT_EQ(ipintrq.ifq_head->m_pkthdr.len, 60 - 14);
	KT_EXPECT(m_tag_find(ipintrq.ifq_head, PACKET_TAG_VLAN, nullptr) == nullptr);
	IF_PURGE(&ipintrq);

	// The parent's VLAN-sized frames: 1518 bytes tagged pass, 1519 do not.
	ether_input(p, frame(1518, 42, ETHERTYPE_IP, 0x45));
	ether_input(p, frame(1519, 42, ETHERTYPE_IP, 0x45));
	KT_EXPECT_EQ(ipintrq.ifq_len, 1);
	IF_PURGE(&ipintrq);

	// Without a VLAN left, tagged frames are freed.
	KT_EXPECT_EQ(if_clone_destroy("vlan0"), 0);
	ether_input(p, frame(64, 42, ETHERTYPE_IP, 0x45));
	KT_EXPECT_EQ(ipintrq.ifq_len, 0);
	KT_EXPECT_EQ((long)(p->if_noproto - noproto), 2);
}

KTEST(vlan, multicast_and_promiscuous_mirrors_on_the_parent)
{
	net_boot();
	vlanattach(0);
	struct ifnet *p = parent(ETHERCAP_VLAN_MTU);
	struct ifnet *v = make_vlan(0);
	KT_ASSERT_EQ(setvlan(v, "tse0", 5), 0);
	struct ifvlan *ifv = (struct ifvlan *)v->if_softc;

	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	struct test_sin g1 = sin_make(0xe0010101), g2 = sin_make(0xe0020202);
	memcpy(&ifr.ifr_addr, &g1, sizeof(g1));
	// Joined twice on the VLAN, once on the parent.
	KT_EXPECT_EQ(req(v, SIOCADDMULTI, &ifr), 0);
	KT_EXPECT_EQ(req(v, SIOCADDMULTI, &ifr), 0);
	KT_EXPECT_EQ(pec.ec_multicnt, 1);
	KT_ASSERT(LIST_FIRST(&pec.ec_multiaddrs) != nullptr);
	KT_EXPECT_EQ(LIST_FIRST(&pec.ec_multiaddrs)->enm_refcount, 1u);
	KT_EXPECT_EQ(ifv->ifv_ec.ec_multicnt, 1);
	// Left once: still joined; left again: gone from both.
	KT_EXPECT_EQ(req(v, SIOCDELMULTI, &ifr), 0);
	KT_EXPECT_EQ(pec.ec_multicnt, 1);
	KT_EXPECT_EQ(req(v, SIOCDELMULTI, &ifr), 0);
	KT_EXPECT_EQ(pec.ec_multicnt, 0);
	KT_EXPECT(LIST_FIRST(&ifv->ifv_mc_listhead) == nullptr);
	KT_EXPECT_EQ(req(v, SIOCDELMULTI, &ifr), ENXIO);

	// A unicast address is refused and leaves nothing behind.
	struct sockaddr uni;
	memset(&uni, 0, sizeof(uni));
	uni.sa_len = 16;
	uni.sa_family = AF_UNSPEC;
	memcpy(uni.sa_data, peer_mac, 6);
	memcpy(&ifr.ifr_addr, &uni, sizeof(uni));
	KT_EXPECT_EQ(req(v, SIOCADDMULTI, &ifr), EINVAL);
	KT_EXPECT_EQ(pec.ec_multicnt, 0);

	// Unconfiguring leaves every mirrored group on the parent.
	memcpy(&ifr.ifr_addr, &g1, sizeof(g1));
	KT_EXPECT_EQ(req(v, SIOCADDMULTI, &ifr), 0);
	memcpy(&ifr.ifr_addr, &g2, sizeof(g2));
	KT_EXPECT_EQ(req(v, SIOCADDMULTI, &ifr), 0);
	KT_EXPECT_EQ(pec.ec_multicnt, 2);
	KT_EXPECT_EQ(setvlan(v, "", 0), 0);
	KT_EXPECT_EQ(pec.ec_multicnt, 0);
	KT_EXPECT(LIST_FIRST(&ifv->ifv_mc_listhead) == nullptr);

	// Promiscuous mode on the VLAN asks the parent once, and lets it go.
	KT_ASSERT_EQ(setvlan(v, "tse0", 5), 0);
	KT_EXPECT_EQ(ifpromisc(v, 1), 0);
	KT_EXPECT_EQ(ifpromisc(v, 1), 0);
	KT_EXPECT_EQ(p->if_pcount, 1);
	KT_EXPECT(p->if_flags & IFF_PROMISC);
	KT_EXPECT_EQ(ifpromisc(v, 0), 0);
	KT_EXPECT_EQ(p->if_pcount, 1);
	KT_EXPECT_EQ(ifpromisc(v, 0), 0);
	KT_EXPECT_EQ(p->if_pcount, 0);
	KT_EXPECT_EQ(p->if_flags & IFF_PROMISC, 0);
	// Still promiscuous when destroyed: the parent is let go as well.
	KT_EXPECT_EQ(ifpromisc(v, 1), 0);
	KT_EXPECT_EQ(p->if_pcount, 1);
	KT_EXPECT_EQ(if_clone_destroy("vlan0"), 0);
	KT_EXPECT_EQ(p->if_pcount, 0);
}

KTEST(vlan, parent_detach_unconfigures_its_vlans)
{
	net_boot();
	vlanattach(0);
	struct ifnet *p = parent(ETHERCAP_VLAN_MTU);
	struct ifnet *v = make_vlan(0);
	struct ifnet *w = make_vlan(1);
	KT_ASSERT_EQ(setvlan(v, "tse0", 5), 0);
	KT_ASSERT_EQ(setvlan(w, "tse0", 6), 0);
	ether_ifdetach(p);
	if_detach(p);
	KT_EXPECT_EQ((int)v->if_type, IFT_L2VLAN);
	KT_EXPECT_EQ((int)w->if_type, IFT_L2VLAN);
	KT_EXPECT_EQ(pec.ec_nvlans, 0);
	KT_EXPECT_EQ(send_on(v, 60, 0x0800), ENXIO);
	KT_EXPECT_EQ(setvlan(v, "tse0", 5), ENOENT);
	KT_EXPECT_EQ(if_clone_destroy("vlan0"), 0);
	KT_EXPECT_EQ(if_clone_destroy("vlan1"), 0);
}

KTEST(vlan, bounded_fuzz_of_tagged_input_keeps_counters_consistent)
{
	net_boot();
	vlanattach(0);
	struct ifnet *p = parent(ETHERCAP_VLAN_MTU);
	struct ifnet *v = make_vlan(0);
	KT_ASSERT_EQ(setvlan(v, "tse0", 9), 0);
	uint32_t seed = 0x5eed1234;
	auto rnd = [&seed]() {
		seed = seed * 1103515245u + 12345u;
		return seed >> 8;
	};
	int mine = 0;
	for (int i = 0; i < 3000; i++) {
		const int len = (int)(rnd() % 200);
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m->m_len = m->m_pkthdr.len = len;
		m->m_pkthdr.rcvif = p;
		uint8_t *d = mtod(m, uint8_t *);
		for (int j = 0; j < len; j++)
			d[j] = (uint8_t)rnd();
		if (len >= 14) {
			memcpy(d, parent_mac, 6);
			d[12] = 0x81;
			d[13] = 0x00;
		}
		if (len >= 16 && (rnd() & 1)) {
			d[14] = (uint8_t)(d[14] & 0xf0);
			d[15] = 9;
		}
		if (len >= 18 && ((d[14] & 0x0f) << 8 | d[15]) == 9)
			mine++;
		ether_input(p, m);
		IF_PURGE(&ipintrq);
		IF_PURGE(&ip6intrq);
		IF_PURGE(&arpintrq);
	}
	// Every frame for identifier 9 reached the VLAN interface; every
	// other whole tagged frame is a parent's no-protocol count.
	KT_EXPECT_GT(mine, 300);
	KT_EXPECT_EQ((long)v->if_ipackets, mine);
	KT_EXPECT_GT((long)p->if_noproto, 0);
	KT_EXPECT_GT((long)p->if_ierrors, 0);
}

// A frame whose memory runs out on its way down is refused or counted as
// an output error, and nothing of it stays; the next frame leaves whole.
// Each no-wait request of the way fails in turn, on a parent that tags in
// software (the tag needs room before the frame) and on one in hardware
// (the tag is a packet tag).
KTEST(vlan, a_frame_out_of_memory_is_dropped_whole_and_counted)
{
	net_boot();
	vlanattach(0);
	parent(ETHERCAP_VLAN_MTU);
	struct ifnet *v = make_vlan(0);
	const uint32_t caps[] = {ETHERCAP_VLAN_MTU, ETHERCAP_VLAN_MTU | ETHERCAP_VLAN_HWTAGGING};
	for (uint32_t c : caps) {
		KT_ASSERT_EQ(setvlan(v, "", 0), 0);
		pec.ec_capabilities = c;
		KT_ASSERT_EQ(setvlan(v, "tse0", 9), 0);
		u_int refused = 0, dropped = 0;
		for (u_int n = 1;; n++) {
			const struct ktest_mem_out before = ktest_mem_out();
			const long oerrors = (long)v->if_oerrors, opackets = (long)v->if_opackets;
			ktest_allocfail_nth(n);
			const int error = send_on(v, 1514, 0x0800);
			const u_int failed = ktest_allocfail_off();
			if (failed == 0) {
				KT_EXPECT_EQ(error, 0);
				KT_ASSERT_EQ(sent.ifq_len, 1);
				struct mbuf *m = IF_DEQUEUE(&sent);
				const bool hw = (c & ETHERCAP_VLAN_HWTAGGING) != 0;
				KT_EXPECT_EQ(m->m_pkthdr.len, hw ? 1514 : 1518);
				KT_EXPECT_EQ(m_tag_find(m, PACKET_TAG_VLAN, nullptr) != nullptr, hw);
				m_freem(m);
				break;
			}
			KT_EXPECT_EQ(sent.ifq_len, 0);
			if (error != 0) {
				KT_EXPECT_EQ(error, ENOBUFS);
				refused++;
			} else {
				KT_EXPECT_EQ((long)v->if_oerrors, oerrors + 1);
				dropped++;
			}
			KT_EXPECT_EQ((long)v->if_opackets, opackets);
			KT_EXPECT_MEM_OUT(before);
		}
		// Only the packet tag is taken after the frame was accepted.
		KT_EXPECT_EQ(refused, 1u);
		KT_EXPECT_EQ(dropped, (c & ETHERCAP_VLAN_HWTAGGING) ? 1u : 0u);
	}
}

// A group joined out of memory is joined nowhere: not on the VLAN, not
// on the parent, not in the VLAN's own list; the join then works.
KTEST(vlan, a_group_joined_out_of_memory_is_joined_nowhere)
{
	net_boot();
	vlanattach(0);
	parent(ETHERCAP_VLAN_MTU);
	struct ifnet *v = make_vlan(0);
	KT_ASSERT_EQ(setvlan(v, "tse0", 5), 0);
	struct ifvlan *ifv = (struct ifvlan *)v->if_softc;
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	struct test_sin g = sin_make(0xe0010101);
	memcpy(&ifr.ifr_addr, &g, sizeof(g));
	// The VLAN's record, its own entry and the parent's record.
	const int expect[] = {ENOBUFS, ENOMEM, ENOBUFS};
	u_int n = 1;
	for (;; n++) {
		const struct ktest_mem_out before = ktest_mem_out();
		ktest_allocfail_nth(n);
		const int error = req(v, SIOCADDMULTI, &ifr);
		if (ktest_allocfail_off() == 0) {
			KT_EXPECT_EQ(error, 0);
			break;
		}
		KT_ASSERT(n <= __arraycount(expect));
		KT_EXPECT_EQ(error, expect[n - 1]);
		KT_EXPECT_EQ(pec.ec_multicnt, 0);
		KT_EXPECT_EQ(ifv->ifv_ec.ec_multicnt, 0);
		KT_EXPECT(LIST_FIRST(&ifv->ifv_mc_listhead) == nullptr);
		KT_EXPECT_MEM_OUT(before);
	}
	KT_EXPECT_EQ(n, __arraycount(expect) + 1);
	KT_EXPECT_EQ(pec.ec_multicnt, 1);
	KT_EXPECT_EQ(ifv->ifv_ec.ec_multicnt, 1);
	KT_EXPECT_EQ(req(v, SIOCDELMULTI, &ifr), 0);
	KT_EXPECT_EQ(pec.ec_multicnt, 0);
}

// The configuration requests through the interface: setting reads the
// request from the caller's memory, getting writes the parent's name and
// the tag there (an empty name and tag 0 when unconfigured); a request the
// caller's memory cannot hold is EFAULT.
KTEST(vlan, configuration_through_the_interface_requests)
{
	net_boot();
	vlanattach(0);
	parent(ETHERCAP_VLAN_MTU);
	struct ifnet *v = make_vlan(0);
	struct vlanreq *ureq = (struct vlanreq *)ukva(UBASE);
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	ifr.ifr_ifru.ifru_data = (uint32_t)UBASE;
	memset(ureq, 0x55, sizeof(*ureq));
	KT_EXPECT_EQ(req(v, SIOCGETVLAN, &ifr), 0);
	KT_EXPECT_STREQ(ureq->vlr_parent, "");
	KT_EXPECT_EQ(ureq->vlr_tag, 0);
	memset(ureq, 0, sizeof(*ureq));
	strlcpy(ureq->vlr_parent, "tse0", sizeof(ureq->vlr_parent));
	ureq->vlr_tag = 0x42;
	KT_EXPECT_EQ(req(v, SIOCSETVLAN, &ifr), 0);
	memset(ureq, 0x55, sizeof(*ureq));
	KT_EXPECT_EQ(req(v, SIOCGETVLAN, &ifr), 0);
	KT_EXPECT_STREQ(ureq->vlr_parent, "tse0");
	KT_EXPECT_EQ(ureq->vlr_tag, 0x42);
	struct ifvlan *ifv = (struct ifvlan *)v->if_softc;
	KT_EXPECT(ifv->ifv_p == &pec.ec_if);
	KT_EXPECT_EQ(ifv->ifv_tag, 0x42);
	ifr.ifr_ifru.ifru_data = 0;	// no caller memory there
	KT_EXPECT_EQ(req(v, SIOCGETVLAN, &ifr), EFAULT);
	KT_EXPECT_EQ(req(v, SIOCSETVLAN, &ifr), EFAULT);
	KT_EXPECT_EQ(ifv->ifv_tag, 0x42);
	KT_EXPECT_EQ(if_clone_destroy("vlan0"), 0);
}

// A group's address is kept whole up to the 128 bytes of its record: one
// of 128 bytes is joined and mirrored on the parent, one byte longer is
// refused and joins nothing.
KTEST(vlan, group_addresses_at_the_length_of_their_record)
{
	net_boot();
	vlanattach(0);
	(void)parent(ETHERCAP_VLAN_MTU);
	struct ifnet *v = make_vlan(0);
	KT_ASSERT_EQ(setvlan(v, "tse0", 5), 0);
	struct ifvlan *ifv = (struct ifvlan *)v->if_softc;
	static union {
		struct ifreq ifr;
		uint8_t room[IFNAMSIZ + 160];
	} u;
	static const struct {
		int sa_len, error, count;
	} cases[] = {{129, EINVAL, 0}, {128, 0, 1}};
	for (const auto &c : cases) {
		memset(&u, 0, sizeof(u));
		struct test_sin g = sin_make(0xe0030303);
		memcpy(&u.ifr.ifr_addr, &g, sizeof(g));
		u.ifr.ifr_addr.sa_len = (uint8_t)c.sa_len;
		memset(u.room + IFNAMSIZ + 16, 0x5c, (size_t)(c.sa_len - 16));
		KT_EXPECT_EQ(req(v, SIOCADDMULTI, &u.ifr), c.error);
		KT_EXPECT_EQ(pec.ec_multicnt, c.count);
		struct vlan_mc_entry *mc = LIST_FIRST(&ifv->ifv_mc_listhead);
		KT_EXPECT_EQ(mc != nullptr, c.count == 1);
		if (mc != nullptr) {
			KT_EXPECT_EQ(mc->mc_addr.sa.sa_len, 128);
			KT_EXPECT_EQ(mc->mc_addr.space[127], 0x5c);
		}
	}
	KT_EXPECT_EQ(req(v, SIOCDELMULTI, &u.ifr), 0);
	KT_EXPECT_EQ(pec.ec_multicnt, 0);
	KT_EXPECT_EQ(setvlan(v, "", 0), 0);
}
