// Token-ring framing: output with the broadcast routing the link flags
// choose and the routing field an address entry keeps, LLC/SNAP
// encapsulation, and input that finds the SNAP header behind a routing
// field of any length and hands IPv4 and ARP to their queues.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/intr.h"
#include "sys/time.h"
#include "sys/endian.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/if_ether.h"
#include "net/if_token.h"
#include "net/bpf.h"
#include "net/if_loop.h"
#include "net/route.h"
#include "lib/libkern/libkern.h"

namespace {

const uint8_t token_broadcastaddr[ISO88025_ADDR_LEN] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
const uint8_t llc_snap[6] = {LLC_SNAP_LSAP, LLC_SNAP_LSAP, LLC_UI, 0, 0, 0};

struct rif {
	uint8_t	b[ISO88025_MAX_RIF];
	int	len;
};

// The explorer field the link flags ask broadcasts to carry.
void
broadcast_rif(const struct ifnet *ifp, struct rif *r)
{
	r->len = 0;
	if ((ifp->if_flags & IFF_LINK0) == 0)
		return;
	const uint16_t rcf = (ifp->if_flags & IFF_LINK1) ? TOKEN_RCF_ALL_ROUTES : TOKEN_RCF_SINGLE_ROUTE;
	be16enc(r->b, rcf);
	r->len = 2;
}

// The routing field kept after the address in an entry's link-level
// address; a length that is odd, too short or beyond what the entry
// holds names none.
void
entry_rif(const struct rtentry *rt, struct rif *r)
{
	r->len = 0;
	if (rt == nullptr || rt->rt_gateway == nullptr || rt->rt_gateway->sa_family != AF_LINK)
		return;
	const struct sockaddr_dl *sdl = (const struct sockaddr_dl *)rt->rt_gateway;
	const int at = (int)__builtin_offsetof(struct sockaddr_dl, sdl_data) + sdl->sdl_nlen +
	    sdl->sdl_alen;
	if (sdl->sdl_alen != ISO88025_ADDR_LEN || at + 2 > sdl->sdl_len)
		return;
	const uint8_t *p = (const uint8_t *)sdl + at;
	const int n = token_rif_len(p);
	if (n < 2 || (n & 1) || n > ISO88025_MAX_RIF || at + n > sdl->sdl_len)
		return;
	memcpy(r->b, p, (size_t)n);
	r->len = n;
}

// The routing field of the frame an ARP request arrived in, found in
// front of its data when the mbuf still holds that header: the one
// routing length whose header and SNAP header line up there.
void
arrival_rif(const struct mbuf *m, struct rif *r)
{
	r->len = 0;
	const uint8_t *data = mtod(m, const uint8_t *);
	const int lead = M_LEADINGSPACE(m);
	const uint8_t *snap = data - LLC_SNAPLEN;
	if (lead < ISO88025_HDR_LEN + LLC_SNAPLEN || memcmp(snap, llc_snap, sizeof(llc_snap)) != 0)
		return;
	// A field's length byte and the routing bit must agree; without
	// either, the header sits right before the SNAP header.
	for (int n = ISO88025_MAX_RIF; n >= 2; n -= 2) {
		if (lead < ISO88025_HDR_LEN + n + LLC_SNAPLEN)
			continue;
		const uint8_t *h = snap - n - ISO88025_HDR_LEN;
		if ((h[1] & 0xC0) == TOKEN_FC_LLC && (h[8] & TOKEN_RI_PRESENT) &&
		    token_rif_len(h + ISO88025_HDR_LEN) == n) {
			memcpy(r->b, h + ISO88025_HDR_LEN, (size_t)n);
			r->len = n;
			return;
		}
	}
}

// Room for len bytes in front of the chain, in its own leading space
// when there is enough.
struct mbuf *
token_prepend(struct mbuf *m, int len)
{
	if (M_LEADINGSPACE(m) >= len) {
		m->m_data = (char *)m->m_data - len;
		m->m_len += len;
	} else if ((m = m_prepend(m, len, M_DONTWAIT)) == nullptr)
		return nullptr;
	m->m_pkthdr.len += len;
	return m;
}

// Route checks as Ethernet output makes them: 0, or the error.
int
token_route(struct ifnet *ifp, const struct sockaddr *dst, struct rtentry **rtp)
{
	struct rtentry *rt0 = *rtp, *rt = rt0;
	if (rt == nullptr)
		return 0;
	if ((rt->rt_flags & RTF_UP) == 0) {
		rt = rtalloc1(dst, 1);
		if (rt == nullptr)
			return EHOSTUNREACH;
		rt->rt_refcnt--;
		rt0 = rt;
	}
	if (rt->rt_flags & RTF_GATEWAY) {
		if (rt->rt_gwroute != nullptr && (rt->rt_gwroute->rt_flags & RTF_UP))
			rt = rt->rt_gwroute;
		else {
			if (rt->rt_gwroute != nullptr) {
				RTFREE(rt->rt_gwroute);
				rt->rt_gwroute = nullptr;
			}
			rt->rt_gwroute = rtalloc1(rt->rt_gateway, 1);
			if (rt->rt_gwroute == nullptr)
				return EHOSTUNREACH;
			rt = rt->rt_gwroute;
		}
		if ((rt->rt_flags & RTF_GATEWAY) || rt->rt_ifp != ifp) {
			rt0->rt_gwroute = nullptr;
			RTFREE(rt);
			return EHOSTUNREACH;
		}
	}
	if ((rt->rt_flags & RTF_REJECT) &&
	    (rt->rt_rmx.rmx_expire == 0 || time_second < rt->rt_rmx.rmx_expire))
		return rt == *rtp ? EHOSTDOWN : EHOSTUNREACH;
	*rtp = rt;
	return 0;
}

} // namespace

void
token_ifattach(struct ifnet *ifp, const uint8_t *lla)
{
	ifp->if_type = IFT_ISO88025;
	ifp->if_hdrlen = ISO88025_HDR_LEN;
	ifp->if_addrlen = ISO88025_ADDR_LEN;
	ifp->if_dlt = DLT_IEEE802;
	ifp->if_mtu = ISO88025_MTU;
	ifp->if_metric = 0;
	ifp->if_output = token_output;
	ifp->if_input = token_input;
	ifp->if_broadcastaddr = token_broadcastaddr;
	ifp->if_flags |= IFF_NOTRAILERS;
	if (ifp->if_baudrate == 0)
		ifp->if_baudrate = 16000000;
	if_set_sadl(ifp, lla, ISO88025_ADDR_LEN, true);
	bpf_attach(ifp, DLT_IEEE802, ISO88025_HDR_LEN, (struct bpf_if **)&ifp->if_bpf);
}

void
token_ifdetach(struct ifnet *ifp)
{
	bpf_detach(ifp);
}

int
token_output(struct ifnet *ifp, struct mbuf *m, const struct sockaddr *dst, struct rtentry *rt0)
{
	uint8_t edst[ISO88025_ADDR_LEN];
	uint16_t etype = 0;
	struct rif r;
	struct rtentry *rt = rt0;
	int error;
	r.len = 0;

	if ((ifp->if_flags & (IFF_UP | IFF_RUNNING)) != (IFF_UP | IFF_RUNNING)) {
		error = ENETDOWN;
		goto bad;
	}
	if ((error = token_route(ifp, dst, &rt)) != 0)
		goto bad;

	switch (dst->sa_family) {
	case AF_INET:
		if (m->m_flags & M_BCAST) {
			memcpy(edst, token_broadcastaddr, sizeof(edst));
			broadcast_rif(ifp, &r);
		} else if (ether_arpresolve == nullptr) {
			error = EHOSTUNREACH;
			goto bad;
		} else if ((*ether_arpresolve)(ifp, rt, m, dst, edst) != 0) {
			return 0;	// held by address resolution
		} else {
			// Resolution may have cloned the entry it answered from.
			if (rt == nullptr || (rt->rt_flags & RTF_LLINFO) == 0) {
				struct rtentry *e = rtalloc1(dst, 0);
				if (e != nullptr) {
					entry_rif(e, &r);
					e->rt_refcnt--;
				}
			} else
				entry_rif(rt, &r);
		}
		if ((m->m_flags & M_BCAST) && (ifp->if_flags & IFF_SIMPLEX)) {
			struct mbuf *mcopy = m_copym(m, 0, M_COPYALL, M_DONTWAIT);
			if (mcopy != nullptr)
				(void)looutput(ifp, mcopy, dst, rt);
		}
		etype = ETHERTYPE_IP;
		break;
	case AF_ARP: {
		if (m->m_len < 8 && (m = m_pullup(m, 8)) == nullptr)
			return ENOBUFS;
		uint8_t *ah = mtod(m, uint8_t *);
		ah[0] = 0;
		ah[1] = DLT_IEEE802;	// hardware type IEEE 802
		const uint16_t op = (uint16_t)(ah[6] << 8 | ah[7]);
		etype = (op == 3 || op == 4) ? ETHERTYPE_REVARP : ETHERTYPE_ARP;
		if (m->m_flags & M_BCAST) {
			memcpy(edst, token_broadcastaddr, sizeof(edst));
			broadcast_rif(ifp, &r);
			break;
		}
		// A reply goes back the way its request came.
		const int hln = ah[4], pln = ah[5], off = 8 + hln + pln;
		if (hln != ISO88025_ADDR_LEN || m->m_pkthdr.len < off + hln) {
			error = EINVAL;
			goto bad;
		}
		m_copydata(m, off, ISO88025_ADDR_LEN, edst);
		arrival_rif(m, &r);
		break;
	}
	case AF_UNSPEC: {
		const struct ether_header *eh = (const struct ether_header *)dst->sa_data;
		memcpy(edst, eh->ether_dhost, sizeof(edst));
		etype = be16dec(&eh->ether_type);
		if (edst[0] & 0x01) {
			m->m_flags |= M_BCAST | M_MCAST;
			broadcast_rif(ifp, &r);
		}
		break;
	}
	default:
		printf("%s: can't handle af%d\n", ifp->if_xname, dst->sa_family);
		error = EAFNOSUPPORT;
		goto bad;
	}

	if (etype != 0) {
		if ((m = token_prepend(m, LLC_SNAPLEN)) == nullptr)
			return ENOBUFS;
		uint8_t *s = mtod(m, uint8_t *);
		memcpy(s, llc_snap, sizeof(llc_snap));
		be16enc(s + 6, etype);
	}
	{
		const int hlen = ISO88025_HDR_LEN + r.len;
		if ((m = token_prepend(m, hlen)) == nullptr)
			return ENOBUFS;
		struct token_header *th = mtod(m, struct token_header *);
		th->token_ac = TOKEN_AC;
		th->token_fc = TOKEN_FC_LLC;
		memcpy(th->token_dhost, edst, sizeof(edst));
		memcpy(th->token_shost, CLLADDR(ifp->if_sadl), ISO88025_ADDR_LEN);
		if (r.len != 0) {
			th->token_shost[0] |= TOKEN_RI_PRESENT;
			memcpy(mtod(m, uint8_t *) + ISO88025_HDR_LEN, r.b, (size_t)r.len);
		}
	}
	return ifq_enqueue(ifp, m);
bad:
	m_freem(m);
	return error;
}

void
token_input(struct ifnet *ifp, struct mbuf *m)
{
	if ((ifp->if_flags & IFF_UP) == 0) {
		m_freem(m);
		return;
	}
	ifp->if_ibytes += (uint64_t)m->m_pkthdr.len;
	if (m->m_pkthdr.len < ISO88025_HDR_LEN ||
	    (m->m_len < ISO88025_HDR_LEN && (m = m_pullup(m, ISO88025_HDR_LEN)) == nullptr)) {
		if (m != nullptr)
			m_freem(m);
		ifp->if_ierrors++;
		return;
	}
	const struct token_header *th = mtod(m, const struct token_header *);
	if (memcmp(th->token_dhost, token_broadcastaddr, ISO88025_ADDR_LEN) == 0)
		m->m_flags |= M_BCAST;
	else if (th->token_dhost[0] & 0x01)
		m->m_flags |= M_MCAST;
	if (m->m_flags & (M_BCAST | M_MCAST))
		ifp->if_imcasts++;

	int hlen = ISO88025_HDR_LEN;
	if (th->token_shost[0] & TOKEN_RI_PRESENT) {
		if (m->m_pkthdr.len < hlen + 1 ||
		    (m->m_len < hlen + 1 && (m = m_pullup(m, hlen + 1)) == nullptr)) {
			if (m != nullptr)
				m_freem(m);
			ifp->if_ierrors++;
			return;
		}
		hlen += token_rif_len(mtod(m, const uint8_t *) + ISO88025_HDR_LEN);
	}
	// The LLC byte after the header must name SNAP; the rest of a full
	// SNAP header gives the type.
	uint8_t snap[LLC_SNAPLEN];
	if (m->m_pkthdr.len < hlen + 1) {
		m_freem(m);
		ifp->if_ierrors++;
		return;
	}
	m_copydata(m, hlen, 1, snap);
	if (snap[0] != LLC_SNAP_LSAP) {
		ifp->if_noproto++;
		m_freem(m);
		return;
	}
	if (m->m_pkthdr.len < hlen + LLC_SNAPLEN) {
		m_freem(m);
		return;
	}
	m_copydata(m, hlen, LLC_SNAPLEN, snap);
	if (memcmp(snap, llc_snap, sizeof(llc_snap)) != 0) {
		m_freem(m);
		return;
	}
	const uint16_t etype = be16dec(snap + 6);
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
	default:
		ifp->if_noproto++;
		m_freem(m);
		return;
	}
	m_adj(m, hlen + LLC_SNAPLEN);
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
