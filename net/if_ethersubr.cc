// Ethernet framing: output with per-family destination mapping, input
// with size and address checks and hand-over to the protocol queues, the
// multicast list, the Ethernet ioctls, CRC-32 for hash filters and the
// textual form of addresses.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/malloc.h"
#include "sys/socket.h"
#include "sys/intr.h"
#include "sys/time.h"
#include "sys/endian.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/if_ether.h"
#include "net/bpf.h"
#include "net/if_loop.h"
#include "net/if_media.h"
#include "net/route.h"
#include "lib/libkern/libkern.h"
#include "machine/intr.h"
#include "netinet/if_inarp.h"
#include "net/if_vlanvar.h"
#include "netinet6/nd6.h"
#include "net/if_pppoe.h"
#include "netinet/ip_flow.h"
#include "netinet6/ip6_flow.h"
#include "net/if_bridgevar.h"

#pragma weak revarpinput
#pragma weak vlan_input
#pragma weak vlan_ifdetach
#pragma weak nd6_storelladdr
#pragma weak pppoe_ether_input
// Only kernels with the bridge have its hooks.
#pragma weak bridge_input
#pragma weak bridge_output
#pragma weak bridge_ifdetach
// Only gateway kernels have the flow caches.
#pragma weak ip6flow_fastforward
#pragma weak ipflow_fastforward

const uint8_t etherbroadcastaddr[ETHER_ADDR_LEN] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
const uint8_t ether_ipmulticast_min[ETHER_ADDR_LEN] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x00};
const uint8_t ether_ipmulticast_max[ETHER_ADDR_LEN] = {0x01, 0x00, 0x5e, 0x7f, 0xff, 0xff};
const uint8_t ether_ip6multicast_min[ETHER_ADDR_LEN] = {0x33, 0x33, 0x00, 0x00, 0x00, 0x00};
const uint8_t ether_ip6multicast_max[ETHER_ADDR_LEN] = {0x33, 0x33, 0xff, 0xff, 0xff, 0xff};
int (*ether_arpresolve)(struct ifnet *, struct rtentry *, struct mbuf *, const struct sockaddr *,
    uint8_t *);

// ARP's input queue is ARP's; this stands until it defines it.
__attribute__((weak)) struct ifqueue arpintrq = {nullptr, nullptr, 0, 50, 0};

namespace {

struct timeval bigpktppslim_last;
int bigpktpps_count;

int
ether_ifioctl_gone(struct ifnet *, u_long, void *)
{
	return ENXIO;
}

inline uint16_t
rd16be(const uint8_t *p)
{
	return (uint16_t)(p[0] << 8 | p[1]);
}

} // namespace

void
ether_ifattach(struct ifnet *ifp, const uint8_t *lla)
{
	struct ethercom *ec = (struct ethercom *)ifp;

	ifp->if_type = IFT_ETHER;
	ifp->if_hdrlen = ETHER_HDR_LEN;
	ifp->if_dlt = 1;
	ifp->if_mtu = ETHERMTU;
	ifp->if_output = ether_output;
	ifp->if_input = ether_input;
	if (ifp->if_baudrate == 0)
		ifp->if_baudrate = 10000000;
	if_set_sadl(ifp, lla, ETHER_ADDR_LEN, !ETHER_IS_MULTICAST(lla));
	LIST_INIT(&ec->ec_multiaddrs);
	ifp->if_broadcastaddr = etherbroadcastaddr;
	bpf_attach(ifp, 1, ETHER_HDR_LEN, (struct bpf_if **)&ifp->if_bpf);
}

void
ether_ifdetach(struct ifnet *ifp)
{
	struct ethercom *ec = (struct ethercom *)ifp;
	struct ether_multi *enm;

	if (ifp->if_bridge != nullptr && bridge_ifdetach != nullptr)
		bridge_ifdetach(ifp);
	ifp->if_ioctl = ether_ifioctl_gone;
	bpf_detach(ifp);
	if (ec->ec_nvlans != 0 && vlan_ifdetach != nullptr)
		vlan_ifdetach(ifp);
	const int s = splvm();
	while ((enm = LIST_FIRST(&ec->ec_multiaddrs)) != nullptr) {
		LIST_REMOVE(enm, enm_list);
		free(enm, M_IFMADDR);
		ec->ec_multicnt--;
	}
	splx(s);
}

void
ether_set_ifflags_cb(struct ethercom *ec, int (*cb)(struct ethercom *))
{
	ec->ec_ifflags_cb = cb;
}

int
ether_output(struct ifnet *ifp, struct mbuf *m, const struct sockaddr *dst, struct rtentry *rt0)
{
	uint8_t edst[ETHER_ADDR_LEN];
	const uint8_t *esrc = nullptr;
	uint16_t etype = 0;
	struct rtentry *rt = rt0;
	int error;

	if ((ifp->if_flags & (IFF_UP | IFF_RUNNING)) != (IFF_UP | IFF_RUNNING)) {
		error = ENETDOWN;
		goto bad;
	}
	if (rt != nullptr) {
		if ((rt->rt_flags & RTF_UP) == 0) {
			rt = rtalloc1(dst, 1);
			if (rt == nullptr) {
				error = EHOSTUNREACH;
				goto bad;
			}
			rt->rt_refcnt--;
			if (rt->rt_ifp != ifp)
				return (*rt->rt_ifp->if_output)(ifp, m, dst, rt);
			rt0 = rt;
		}
		if ((rt->rt_flags & RTF_GATEWAY) && dst->sa_family != AF_INET6) {
			if (rt->rt_gwroute != nullptr && (rt->rt_gwroute->rt_flags & RTF_UP))
				rt = rt->rt_gwroute;
			else {
				if (rt->rt_gwroute != nullptr) {
					RTFREE(rt->rt_gwroute);
					rt->rt_gwroute = nullptr;
				}
				rt->rt_gwroute = rtalloc1(rt->rt_gateway, 1);
				if (rt->rt_gwroute == nullptr) {
					error = EHOSTUNREACH;
					goto bad;
				}
				rt = rt->rt_gwroute;
			}
			if ((rt->rt_flags & RTF_GATEWAY) || rt->rt_ifp != ifp) {
				rt0->rt_gwroute = nullptr;
				RTFREE(rt);
				error = EHOSTUNREACH;
				goto bad;
			}
		}
		if ((rt->rt_flags & RTF_REJECT) &&
		    (rt->rt_rmx.rmx_expire == 0 || time_second < rt->rt_rmx.rmx_expire)) {
			error = rt == rt0 ? EHOSTDOWN : EHOSTUNREACH;
			goto bad;
		}
	}

	switch (dst->sa_family) {
	case AF_INET: {
		if (m->m_flags & M_BCAST)
			memcpy(edst, etherbroadcastaddr, sizeof(edst));
		else if (m->m_flags & M_MCAST) {
			const uint8_t *a = (const uint8_t *)dst->sa_data + 2;
			edst[0] = 0x01;
			edst[1] = 0x00;
			edst[2] = 0x5e;
			edst[3] = a[1] & 0x7f;
			edst[4] = a[2];
			edst[5] = a[3];
		} else if (ether_arpresolve == nullptr) {
			// No address resolution in this kernel: nobody can be reached.
			error = EHOSTUNREACH;
			goto bad;
		} else if ((*ether_arpresolve)(ifp, rt, m, dst, edst) != 0)
			return 0;
		if ((m->m_flags & M_BCAST) && (ifp->if_flags & IFF_SIMPLEX)) {
			struct mbuf *mcopy = m_copym(m, 0, M_COPYALL, M_DONTWAIT);
			if (mcopy != nullptr)
				(void)looutput(ifp, mcopy, dst, rt);
		}
		etype = ETHERTYPE_IP;
		break;
	}
	case AF_INET6:
		if (nd6_storelladdr == nullptr) {
			error = EAFNOSUPPORT;
			goto bad;
		}
		if (!nd6_storelladdr(ifp, rt, m, dst, edst, sizeof(edst)))
			return 0;	// freed
		etype = ETHERTYPE_IPV6;
		break;
	case AF_ARP: {
		if (m->m_flags & M_BCAST)
			memcpy(edst, etherbroadcastaddr, sizeof(edst));
		else {
			// Target hardware address: after the 8-byte header, the sender
			// hardware and protocol addresses.
			if (m->m_len < 8 && (m = m_pullup(m, 8)) == nullptr)
				return ENOBUFS;
			const uint8_t *ah = mtod(m, const uint8_t *);
			if (rd16be(ah) == 24) {
				m_freem(m);
				return 0;
			}
			const int hln = ah[4], pln = ah[5], off = 8 + hln + pln;
			if (m->m_pkthdr.len < off + hln || hln != ETHER_ADDR_LEN) {
				error = EINVAL;
				goto bad;
			}
			m_copydata(m, off, ETHER_ADDR_LEN, edst);
		}
		if (m->m_len < 8 && (m = m_pullup(m, 8)) == nullptr)
			return ENOBUFS;
		uint8_t *ah = mtod(m, uint8_t *);
		ah[0] = 0;
		ah[1] = 1;
		const uint16_t op = rd16be(ah + 6);
		etype = (op == 3 || op == 4) ? ETHERTYPE_REVARP : ETHERTYPE_ARP;
		break;
	}
	case 30: {
		const struct ether_header *eh = (const struct ether_header *)dst->sa_data;
		memcpy(edst, eh->ether_dhost, sizeof(edst));
		esrc = eh->ether_shost;
		etype = be16dec(&eh->ether_type);
		break;
	}
	case AF_UNSPEC: {
		const struct ether_header *eh = (const struct ether_header *)dst->sa_data;
		memcpy(edst, eh->ether_dhost, sizeof(edst));
		etype = be16dec(&eh->ether_type);
		break;
	}
	default:
		printf("%s: can't handle af%d\n", ifp->if_xname, dst->sa_family);
		error = EAFNOSUPPORT;
		goto bad;
	}

	if (etype == 0)
		etype = (uint16_t)m->m_pkthdr.len;
	{
		uint8_t src[ETHER_ADDR_LEN];
		memcpy(src, esrc != nullptr ? esrc : (const uint8_t *)CLLADDR(ifp->if_sadl),
		    sizeof(src));
		if (M_LEADINGSPACE(m) >= ETHER_HDR_LEN) {
			m->m_data = (char *)m->m_data - ETHER_HDR_LEN;
			m->m_len += ETHER_HDR_LEN;
		} else if ((m = m_prepend(m, ETHER_HDR_LEN, M_DONTWAIT)) == nullptr)
			return ENOBUFS;
		m->m_pkthdr.len += ETHER_HDR_LEN;
		struct ether_header *eh = mtod(m, struct ether_header *);
		be16enc(&eh->ether_type, etype);
		memcpy(eh->ether_dhost, edst, sizeof(edst));
		memcpy(eh->ether_shost, src, sizeof(src));
	}
	// A member's frames go where the bridge sends them.
	if (ifp->if_bridge != nullptr && bridge_output != nullptr)
		return bridge_output(ifp, m, nullptr, nullptr);
	if ((error = pfil_run_hooks(&ifp->if_pfil, &m, ifp, PFIL_OUT)) != 0)
		return error;
	if (m == nullptr)
		return 0;
	return ifq_enqueue(ifp, m);
bad:
	m_freem(m);
	return error;
}

void
ether_input(struct ifnet *ifp, struct mbuf *m)
{
	struct ethercom *ec = (struct ethercom *)ifp;

	if ((ifp->if_flags & IFF_UP) == 0) {
		m_freem(m);
		return;
	}
	// A frame shorter than the header it claims is an error, not a frame.
	if (m->m_pkthdr.len < ETHER_HDR_LEN ||
	    (m->m_len < ETHER_HDR_LEN && (m = m_pullup(m, ETHER_HDR_LEN)) == nullptr)) {
		if (m != nullptr)
			m_freem(m);
		ifp->if_ierrors++;
		return;
	}
	struct ether_header *eh = mtod(m, struct ether_header *);
	uint16_t etype = be16dec(&eh->ether_type);
	if (etype == ETHERTYPE_VLAN && m->m_pkthdr.len < ETHER_HDR_LEN + ETHER_VLAN_ENCAP_LEN) {
		m_freem(m);
		ifp->if_ierrors++;
		return;
	}

	if (etype != ETHERTYPE_MPLS) {
		uint64_t max = ifp->if_mtu + ETHER_HDR_LEN;
		if (m->m_flags & M_LINK0)
			max += ETHER_CRC_LEN;
		if (etype == ETHERTYPE_VLAN)
			max += ETHER_VLAN_ENCAP_LEN;
		if (etype == ETHERTYPE_PPPOE)
			max += ETHER_PPPOE_ENCAP_LEN;
		if ((uint64_t)m->m_pkthdr.len > max) {
			if (ppsratecheck(&bigpktppslim_last, &bigpktpps_count, 2))
				printf("%s: discarding oversize frame (len=%d)\n", ifp->if_xname,
				    m->m_pkthdr.len);
			m_freem(m);
			return;
		}
	}

	if (ETHER_IS_MULTICAST(eh->ether_dhost)) {
		if ((ifp->if_flags & IFF_SIMPLEX) == 0 && ifp->if_sadl != nullptr &&
		    memcmp(CLLADDR(ifp->if_sadl), eh->ether_shost, ETHER_ADDR_LEN) == 0) {
			m_freem(m);
			return;
		}
		if (memcmp(etherbroadcastaddr, eh->ether_dhost, ETHER_ADDR_LEN) == 0)
			m->m_flags |= M_BCAST;
		else
			m->m_flags |= M_MCAST;
		ifp->if_imcasts++;
	}
	if (m->m_flags & M_LINK0) {
		m_adj(m, -ETHER_CRC_LEN);
		m->m_flags &= ~M_LINK0;
	}
	ifp->if_ibytes += m->m_pkthdr.len;

	// A member's frames go to the bridge first; what comes back is for
	// this host, on the member it names.
	if (ifp->if_bridge != nullptr && bridge_input != nullptr) {
		m->m_flags &= ~M_LINK1;
		if ((m = bridge_input(ifp, m)) == nullptr)
			return;
		ifp = m->m_pkthdr.rcvif;
		ec = (struct ethercom *)ifp;
		eh = mtod(m, struct ether_header *);
	}

	if ((m->m_flags & (M_BCAST | M_MCAST | M_LINK1)) == 0 && (ifp->if_flags & IFF_PROMISC) &&
	    ifp->if_sadl != nullptr &&
	    memcmp(CLLADDR(ifp->if_sadl), eh->ether_dhost, ETHER_ADDR_LEN) != 0)
		m->m_flags |= M_LINK1;

	if ((m->m_flags & M_LINK1) == 0) {
		if (pfil_run_hooks(&ifp->if_pfil, &m, ifp, PFIL_IN) != 0 || m == nullptr)
			return;
		if (m->m_len < ETHER_HDR_LEN && (m = m_pullup(m, ETHER_HDR_LEN)) == nullptr)
			return;
		eh = mtod(m, struct ether_header *);
		etype = be16dec(&eh->ether_type);
	}

	// Frames whose tag the hardware took off.
	if (ec->ec_nvlans != 0 && vlan_input != nullptr &&
	    m_tag_find(m, PACKET_TAG_VLAN, nullptr) != nullptr) {
		vlan_input(ifp, m);
		return;
	}

	int hlen = ETHER_HDR_LEN;
	switch (etype) {
	case ETHERTYPE_VLAN: {
		// Priority-tagged frames of IPv4 and IPv6 go on untagged; the VLAN
		// layer takes the rest.
		if (m->m_len >= ETHER_HDR_LEN + ETHER_VLAN_ENCAP_LEN && (m->m_flags & M_LINK1) == 0) {
			const uint8_t *p = mtod(m, const uint8_t *);
			const uint16_t tag = rd16be(p + 14), inner = rd16be(p + 16);
			if ((tag & 0xfff) == 0 && (inner == ETHERTYPE_IP || inner == ETHERTYPE_IPV6)) {
				etype = inner;
				hlen = ETHER_HDR_LEN + ETHER_VLAN_ENCAP_LEN;
				break;
			}
		}
		if (ec->ec_nvlans != 0 && vlan_input != nullptr)
			vlan_input(ifp, m);
		else
			m_freem(m);
		return;
	}
	case ETHERTYPE_PPPOEDISC:
	case ETHERTYPE_PPPOE:
		// Broadcast, multicast and promiscuous frames are not for a client.
		if ((m->m_flags & (M_LINK1 | M_BCAST | M_MCAST)) != 0 || pppoe_ether_input == nullptr)
			m_freem(m);
		else
			pppoe_ether_input(m, etype);
		return;
	case ETHERTYPE_SLOWPROTOCOLS: {
		uint8_t subtype;
		if (m->m_pkthdr.len < ETHER_HDR_LEN + 1) {
			m_freem(m);
			return;
		}
		m_copydata(m, ETHER_HDR_LEN, 1, &subtype);
		if (subtype == 0 || subtype > 10) {
			m_freem(m);
			return;
		}
		break;
	}
	default:
		if (m->m_flags & M_LINK1) {
			m_freem(m);
			return;
		}
		break;
	}

	if (etype <= ETHERMTU + ETHER_HDR_LEN) {
		m_freem(m);
		return;
	}
	struct ifqueue *inq;
	int isr;
	switch (etype) {
	case ETHERTYPE_IP:
		inq = &ipintrq;
		isr = NETISR_IP;
		break;
	case ETHERTYPE_ARP:
		inq = &arpintrq;
		isr = NETISR_ARP;
		break;
	case ETHERTYPE_IPV6:
		inq = &ip6intrq;
		isr = NETISR_IPV6;
		break;
	case ETHERTYPE_REVARP:
		m_adj(m, hlen);
		if (revarpinput != nullptr)
			revarpinput(m);
		else
			m_freem(m);
		return;
	default:
		m_freem(m);
		return;
	}
	m_adj(m, hlen);
	// A packet of a cached flow is forwarded at once.
	if (etype == ETHERTYPE_IP && ipflow_fastforward != nullptr && ipflow_fastforward(m))
		return;
	if (etype == ETHERTYPE_IPV6 && ip6flow_fastforward != nullptr) {
		if (ip6flow_fastforward(&m))
			return;
		if (m == nullptr)
			return;
	}
	const int s = splvm();
	if (IF_QFULL(inq)) {
		IF_DROP(inq);
		m_freem(m);
	} else {
		IF_ENQUEUE(inq, m);
		schednetisr(isr);
	}
	splx(s);
}

int
ether_multiaddr(const struct sockaddr *sa, uint8_t addrlo[ETHER_ADDR_LEN],
    uint8_t addrhi[ETHER_ADDR_LEN])
{
	const uint8_t *d = (const uint8_t *)sa->sa_data;

	switch (sa->sa_family) {
	case AF_UNSPEC:
		memcpy(addrlo, d, ETHER_ADDR_LEN);
		memcpy(addrhi, addrlo, ETHER_ADDR_LEN);
		return 0;
	case AF_INET: {
		const uint8_t *a = d + 2;
		if (a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0) {
			memcpy(addrlo, ether_ipmulticast_min, ETHER_ADDR_LEN);
			memcpy(addrhi, ether_ipmulticast_max, ETHER_ADDR_LEN);
		} else {
			addrlo[0] = 0x01;
			addrlo[1] = 0x00;
			addrlo[2] = 0x5e;
			addrlo[3] = a[1] & 0x7f;
			addrlo[4] = a[2];
			addrlo[5] = a[3];
			memcpy(addrhi, addrlo, ETHER_ADDR_LEN);
		}
		return 0;
	}
	case AF_INET6: {
		// sockaddr_in6: port 2, flow info 4, then the 16 address bytes.
		const uint8_t *a = d + 6;
		bool zero = true;
		for (int i = 0; i < 16; i++)
			zero = zero && a[i] == 0;
		if (zero) {
			memcpy(addrlo, ether_ip6multicast_min, ETHER_ADDR_LEN);
			memcpy(addrhi, ether_ip6multicast_max, ETHER_ADDR_LEN);
		} else {
			addrlo[0] = 0x33;
			addrlo[1] = 0x33;
			memcpy(addrlo + 2, a + 12, 4);
			memcpy(addrhi, addrlo, ETHER_ADDR_LEN);
		}
		return 0;
	}
	default:
		return EAFNOSUPPORT;
	}
}

int
ether_addmulti(const struct sockaddr *sa, struct ethercom *ec)
{
	uint8_t lo[ETHER_ADDR_LEN], hi[ETHER_ADDR_LEN];
	int error = ether_multiaddr(sa, lo, hi);

	if (error)
		return error;
	if (!ETHER_IS_MULTICAST(lo) || !ETHER_IS_MULTICAST(hi))
		return EINVAL;
	const int s = splvm();
	struct ether_multi *enm;
	LIST_FOREACH(enm, &ec->ec_multiaddrs, enm_list)
	{
		if (memcmp(enm->enm_addrlo, lo, 6) == 0 && memcmp(enm->enm_addrhi, hi, 6) == 0)
			break;
	}
	if (enm != nullptr) {
		enm->enm_refcount++;
		splx(s);
		return 0;
	}
	enm = (struct ether_multi *)malloc(sizeof(*enm), M_IFMADDR, M_NOWAIT);
	if (enm == nullptr) {
		splx(s);
		return ENOBUFS;
	}
	memcpy(enm->enm_addrlo, lo, 6);
	memcpy(enm->enm_addrhi, hi, 6);
	enm->enm_refcount = 1;
	LIST_INSERT_HEAD(&ec->ec_multiaddrs, enm, enm_list);
	ec->ec_multicnt++;
	splx(s);
	return ENETRESET;
}

int
ether_delmulti(const struct sockaddr *sa, struct ethercom *ec)
{
	uint8_t lo[ETHER_ADDR_LEN], hi[ETHER_ADDR_LEN];
	int error = ether_multiaddr(sa, lo, hi);

	if (error)
		return error;
	const int s = splvm();
	struct ether_multi *enm;
	LIST_FOREACH(enm, &ec->ec_multiaddrs, enm_list)
	{
		if (memcmp(enm->enm_addrlo, lo, 6) == 0 && memcmp(enm->enm_addrhi, hi, 6) == 0)
			break;
	}
	if (enm == nullptr) {
		splx(s);
		return ENXIO;
	}
	if (--enm->enm_refcount != 0) {
		splx(s);
		return 0;
	}
	LIST_REMOVE(enm, enm_list);
	free(enm, M_IFMADDR);
	ec->ec_multicnt--;
	splx(s);
	return ENETRESET;
}

int
ether_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct ethercom *ec = (struct ethercom *)ifp;
	struct ifreq *ifr = (struct ifreq *)data;
	int error;

	switch (cmd) {
	case SIOCINITIFADDR:
		if ((ifp->if_flags & (IFF_UP | IFF_RUNNING)) != (IFF_UP | IFF_RUNNING)) {
			ifp->if_flags |= IFF_UP;
			if (ifp->if_init != nullptr && (error = (*ifp->if_init)(ifp)) != 0)
				return error;
		}
		// The IPv4 layer announces its address itself once we accepted it.
		return 0;
	case SIOCSIFMTU: {
		const uint64_t maxmtu =
		    (ec->ec_capabilities & ETHERCAP_JUMBO_MTU) ? ETHERMTU_JUMBO : ETHERMTU;
		if (ifr->ifr_mtu < ETHERMIN || (uint64_t)ifr->ifr_mtu > maxmtu)
			return EINVAL;
		if ((error = ifioctl_common(ifp, cmd, data)) != ENETRESET)
			return error;
		if ((ifp->if_flags & IFF_UP) && ifp->if_init != nullptr)
			return (*ifp->if_init)(ifp);
		return 0;
	}
	case SIOCSIFFLAGS:
		if ((error = ifioctl_common(ifp, cmd, data)) != 0)
			return error;
		switch (ifp->if_flags & (IFF_UP | IFF_RUNNING)) {
		case IFF_RUNNING:
			if (ifp->if_stop != nullptr)
				(*ifp->if_stop)(ifp, 1);
			return 0;
		case IFF_UP:
			return ifp->if_init != nullptr ? (*ifp->if_init)(ifp) : 0;
		case IFF_UP | IFF_RUNNING:
			error = ENETRESET;
			if (ec->ec_ifflags_cb != nullptr)
				error = (*ec->ec_ifflags_cb)(ec);
			if (error == ENETRESET)
				return ifp->if_init != nullptr ? (*ifp->if_init)(ifp) : 0;
			return error;
		default:
			return 0;
		}
	case SIOCADDMULTI:
		return ether_addmulti(ifreq_getaddr(cmd, ifr), ec);
	case SIOCDELMULTI:
		return ether_delmulti(ifreq_getaddr(cmd, ifr), ec);
	case SIOCSIFMEDIA:
	case SIOCGIFMEDIA:
		if (ec->ec_mii == nullptr)
			return ENOTTY;
		return ifmedia_ioctl(ifp, ifr, (struct ifmedia *)ec->ec_mii, cmd);
	case SIOCALIFADDR: {
		const struct if_laddrreq *iflr = (const struct if_laddrreq *)data;
		const struct sockaddr_dl *sdl = (const struct sockaddr_dl *)&iflr->addr.sa;
		if (sdl->sdl_family == AF_LINK && sdl->sdl_alen == ETHER_ADDR_LEN) {
			const uint8_t *a = (const uint8_t *)CLLADDR(sdl);
			static const uint8_t zero[ETHER_ADDR_LEN] = {};
			if (ETHER_IS_MULTICAST(a) || memcmp(a, zero, ETHER_ADDR_LEN) == 0)
				return EINVAL;
		}
		return ifioctl_common(ifp, cmd, data);
	}
	default:
		return ifioctl_common(ifp, cmd, data);
	}
}

uint32_t
ether_crc32_le(const uint8_t *buf, size_t len)
{
	static const uint32_t crctab[16] = {
	    0x00000000, 0x1db71064, 0x3b6e20c8, 0x26d930ac, 0x76dc4190, 0x6b6b51f4, 0x4db26158,
	    0x5005713c, 0xedb88320, 0xf00f9344, 0xd6d6a3e8, 0xcb61b38c, 0x9b64c2b0, 0x86d3d2d4,
	    0xa00ae278, 0xbdbdf21c};
	uint32_t crc = 0xffffffffu;

	for (size_t i = 0; i < len; i++) {
		crc ^= buf[i];
		crc = (crc >> 4) ^ crctab[crc & 0xf];
		crc = (crc >> 4) ^ crctab[crc & 0xf];
	}
	return crc;
}

uint32_t
ether_crc32_be(const uint8_t *buf, size_t len)
{
	uint32_t crc = 0xffffffffu;

	for (size_t i = 0; i < len; i++) {
		uint8_t rem = buf[i];
		for (int bit = 0; bit < 8; bit++, rem >>= 1) {
			const uint32_t carry = ((crc & 0x80000000u) ? 1 : 0) ^ (rem & 1);
			crc <<= 1;
			if (carry)
				crc = (crc ^ 0x04c11db6u) | carry;
		}
	}
	return crc;
}

char *
ether_snprintf(char *buf, size_t len, const uint8_t *ap)
{
	static const char digits[] = "0123456789abcdef";
	char *cp = buf;

	for (size_t i = 0; i < len / 3; i++) {
		*cp++ = digits[*ap >> 4];
		*cp++ = digits[*ap++ & 0xf];
		*cp++ = ':';
	}
	if (cp > buf)
		cp[-1] = '\0';
	return buf;
}

char *
ether_sprintf(const uint8_t *ap)
{
	static char etherbuf[18];
	return ether_snprintf(etherbuf, sizeof(etherbuf), ap);
}

int
ether_aton_r(uint8_t *dest, size_t len, const char *str)
{
	auto hex = [](char c) -> int {
		if (c >= '0' && c <= '9')
			return c - '0';
		if (c >= 'a' && c <= 'f')
			return c - 'a' + 10;
		if (c >= 'A' && c <= 'F')
			return c - 'A' + 10;
		return -1;
	};
	if (len < ETHER_ADDR_LEN)
		return ENOSPC;
	for (int i = 0; i < ETHER_ADDR_LEN; i++) {
		if (*str == '\0')
			return ENOBUFS;
		int v = hex(*str);
		if (v < 0)
			return EINVAL;
		str++;
		const int v2 = hex(*str);
		if (v2 >= 0) {
			v = v << 4 | v2;
			str++;
		}
		dest[i] = (uint8_t)v;
		if (*str == '-' || *str == '.' || *str == ':')
			str++;
	}
	return *str != '\0' ? ENAMETOOLONG : 0;
}
