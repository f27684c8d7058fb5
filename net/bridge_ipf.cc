// The bridge's IP filter: bridged IPv4 and IPv6 (also inside 802.3/SNAP)
// shown to the stack's packet-filter heads after the input checks the
// stack itself would make; ARP passes, other types are dropped. And the
// two commands that turn it on and off.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/endian.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/pfil.h"
#include "net/if_bridgevar.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "netinet/ip.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"
#include "netinet6/in6_var.h"
#include "lib/libkern/libkern.h"

// A bridged frame enters bridge_ipf as an mbuf chain behind its Ethernet header and leaves either
// whole again or gone, with *mp then null. The link headers are saved in a local buffer and
// stripped, so the hooks see a bare IP packet, and bridge_restore puts them back afterwards.
// Inbound packets first go through bridge_ip_checkbasic or bridge_ip6_checkbasic, which may
// replace the chain through *mp. The two ioctl handlers report and change sc_filter_flags, which
// records whether bridge_ipf is attached to the bridge interface's own hook list.
extern struct pfil_head inet6_pfil_hook;

// A kernel may have either stack, or neither.
#pragma weak inet_pfil_hook
#pragma weak inet6_pfil_hook
#pragma weak ip_statinc
#pragma weak ip6_statinc
#pragma weak in_cksum
#pragma weak in6_ifstat_inc

namespace {

constexpr int SNAP_LEN = 8;

inline void
ipstat(u_int which)
{
	// A weak symbol that nothing defines has a null address, so the count is skipped in a kernel
	// without that stack.
	if (ip_statinc != nullptr)
		ip_statinc(which);
}

inline void
ip6stat(struct ifnet *ifp, u_int which)
{
	if (ip6_statinc != nullptr)
		ip6_statinc(which);
	if (in6_ifstat_inc != nullptr)
		in6_ifstat_inc(ifp, IFS6_IN_HDRERR);
}

// Makes the first len bytes contiguous and 4-byte aligned.
struct mbuf *
bridge_ip_align(struct mbuf *m, int len)
{
	// Taking 14 bytes of Ethernet header off an aligned frame leaves the IP header 2 bytes past a
	// 4-byte boundary. The rounded offset given to m_copyup restores the alignment and leaves room
	// in front for a link header.
	if (((uintptr_t)mtod(m, uint8_t *) & 3) != 0)
		return m_copyup(m, len, (max_linkhdr + 3) & ~3);
	if (m->m_len < len)
		return m_pullup(m, len);
	return m;
}

// The IPv4 input checks; false drops (the chain may be gone).
bool
bridge_ip_checkbasic(struct mbuf **mp)
{
	struct mbuf *m = *mp;

	// m_copyup and m_pullup free the chain when they fail, so *mp must be cleared or bridge_ipf
	// would free it again.
	if ((m = bridge_ip_align(m, (int)sizeof(struct ip))) == nullptr) {
		*mp = nullptr;
		ipstat(IP_STAT_TOOSMALL);
		return false;
	}
	*mp = m;
	struct ip *ip = mtod(m, struct ip *);
	if (ip_v(ip) != 4) {
		ipstat(IP_STAT_BADVERS);
		return false;
	}
	// The field counts 4-byte words: 5 gives 20, the smallest accepted, and 15 gives 60, so
	// options may still lie in a later mbuf.
	const int hlen = ip_hl(ip) << 2;
	if (hlen < (int)sizeof(struct ip)) {
		ipstat(IP_STAT_BADHLEN);
		return false;
	}
	if (hlen > m->m_len) {
		if ((m = m_pullup(m, hlen)) == nullptr) {
			*mp = nullptr;
			ipstat(IP_STAT_BADHLEN);
			return false;
		}
		*mp = m;
		ip = mtod(m, struct ip *);
	}
	const struct ifnet *rcv = m->m_pkthdr.rcvif;
	// The verdict in the mbuf counts only if the receiving interface has this offload enabled and
	// marked the packet; otherwise the sum is computed here.
	const bool hw = rcv != nullptr && (rcv->if_csum_flags_rx & M_CSUM_IPv4) != 0 &&
	    (m->m_pkthdr.csum_flags & M_CSUM_IPv4) != 0;
	if (hw) {
		if (m->m_pkthdr.csum_flags & M_CSUM_IPv4_BAD)
			return false;
	} else if (in_cksum == nullptr || in_cksum(m, hlen) != 0)
		return false;
	const int len = be16dec(&ip->ip_len);
	if (len < hlen) {
		ipstat(IP_STAT_BADLEN);
		return false;
	}
	// Only a chain shorter than ip_len fails. Ethernet pads short frames, so a 40-byte packet may
	// arrive with 46 bytes and passes.
	if (m->m_pkthdr.len < len) {
		ipstat(IP_STAT_TOOSHORT);
		return false;
	}
	return true;
}

bool
bridge_ip6_checkbasic(struct mbuf **mp)
{
	struct mbuf *m = *mp;
	// Read before the alignment, because a failure there frees the mbuf that holds it.
	struct ifnet *ifp = m->m_pkthdr.rcvif;

	if ((m = bridge_ip_align(m, (int)sizeof(struct ip6_hdr))) == nullptr) {
		*mp = nullptr;
		ip6stat(ifp, IP6_STAT_TOOSMALL);
		return false;
	}
	*mp = m;
	if ((mtod(m, const uint8_t *)[0] & 0xf0) != 0x60) {
		ip6stat(ifp, IP6_STAT_BADVERS);
		return false;
	}
	return true;
}

// Puts the saved headers back in front, in one piece.
struct mbuf *
bridge_restore(struct mbuf *m, const void *hdr, int len)
{
	if (M_LEADINGSPACE(m) >= len) {
		m->m_data = (char *)m->m_data - len;
		m->m_len += len;
		m->m_pkthdr.len += len;
	} else if ((m = m_prepend(m, len, M_DONTWAIT)) == nullptr)
		return nullptr;
	else
		m->m_pkthdr.len += len;
	memcpy(mtod(m, void *), hdr, (size_t)len);
	return m;
}

} // namespace

// Returns 0 with the frame in *mp, or nonzero with *mp null. A hook may also take the packet and
// return 0, so the caller must test *mp too.
int
bridge_ipf(void *, struct mbuf **mp, struct ifnet *ifp, int dir)
{
	struct mbuf *m = *mp;
	uint8_t hdr[ETHER_HDR_LEN + SNAP_LEN];	// the Ethernet header, then the SNAP one
	bool is_snap = false;
	int error, hlen;

	if (m->m_len < ETHER_HDR_LEN && (m = *mp = m_pullup(m, ETHER_HDR_LEN)) == nullptr)
		return -1;
	uint16_t type = be16dec(mtod(m, const uint8_t *) + 12);
	// An LLC/SNAP header split from the Ethernet header is still one.
	if (type <= ETHERMTU && m->m_len < ETHER_HDR_LEN + SNAP_LEN &&
	    m->m_pkthdr.len >= ETHER_HDR_LEN + SNAP_LEN &&
	    (m = *mp = m_pullup(m, ETHER_HDR_LEN + SNAP_LEN)) == nullptr)
		return -1;
	const uint8_t *p = mtod(m, const uint8_t *);
	// A value up to ETHERMTU is an 802.3 length, not a type. After the LLC bytes AA AA 03 come 3
	// more SNAP bytes, which puts the real type at offset 14 + 6 = 20.
	if (type <= ETHERMTU && m->m_len >= ETHER_HDR_LEN + SNAP_LEN && p[14] == 0xaa &&
	    p[15] == 0xaa && p[16] == 0x03) {
		type = be16dec(p + 20);
		is_snap = true;
	}
	switch (type) {
	case ETHERTYPE_ARP:
	case ETHERTYPE_REVARP:
		return 0;
	case ETHERTYPE_IP:
	case ETHERTYPE_IPV6:
		break;
	default:
		goto bad;
	}
	hlen = is_snap ? ETHER_HDR_LEN + SNAP_LEN : ETHER_HDR_LEN;
	// The copy must come before m_adj, since the checks and hooks may move or replace the front of
	// the chain and leave p stale.
	memcpy(hdr, p, (size_t)hlen);
	m_adj(m, hlen);
	*mp = m;
	if (dir == PFIL_IN) {
		const bool ok = type == ETHERTYPE_IP ? bridge_ip_checkbasic(mp) : bridge_ip6_checkbasic(mp);
		if (!ok)
			goto bad;
	}
	{
		struct pfil_head *ph = type == ETHERTYPE_IP ? &inet_pfil_hook : &inet6_pfil_hook;
		if (ph != nullptr) {
			error = pfil_run_hooks(ph, mp, ifp, dir);
			if (*mp == nullptr)
				return error;
			if (error != 0) {
				m_freem(*mp);
				*mp = nullptr;
				return error;
			}
		}
	}
	m = *mp;
	if ((m = bridge_restore(m, hdr, hlen)) == nullptr) {
		*mp = nullptr;
		return -1;
	}
	*mp = m;
	return 0;
bad:
	if (*mp != nullptr)
		m_freem(*mp);
	*mp = nullptr;
	return -1;
}

int
bridge_ioctl_gfilt(struct bridge_softc *sc, void *arg)
{
	((union ifbrparam *)arg)->ifbrp_csize = sc->sc_filter_flags;
	return 0;
}

int
bridge_ioctl_sfilt(struct bridge_softc *sc, void *arg)
{
	const uint32_t nflags = ((union ifbrparam *)arg)->ifbrp_csize;

	if (nflags > IFBF_FILT_USEIPF)
		return EINVAL;
	// Acting only on a change of the flag keeps a repeated request from adding the hook twice or
	// removing one that is not there.
	if ((nflags & IFBF_FILT_USEIPF) && !(sc->sc_filter_flags & IFBF_FILT_USEIPF))
		pfil_add_hook(bridge_ipf, nullptr, PFIL_IN | PFIL_OUT, &sc->sc_if.if_pfil);
	if (!(nflags & IFBF_FILT_USEIPF) && (sc->sc_filter_flags & IFBF_FILT_USEIPF))
		pfil_remove_hook(bridge_ipf, nullptr, PFIL_IN | PFIL_OUT, &sc->sc_if.if_pfil);
	sc->sc_filter_flags = nflags;
	return 0;
}
