// Generic IP-in-IP tunnel interfaces: the "gif" cloner, output queued to a
// per-unit soft interrupt that wraps packets through the outer family,
// decapsulated input onto the protocol queues, and the tunnel requests.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/malloc.h"
#include "sys/socket.h"
#include "sys/intr.h"
#include "sys/syslog.h"
#include "net/if.h"
#include "net/if_gif.h"
#include "net/if_loop.h"
#include "net/bpf.h"
#include "net/route.h"
#include "lib/libkern/libkern.h"
#include "machine/intr.h"
#include "sys/device.h"

// The IPv6 outer family is absent from kernels without IPv6.
#pragma weak in6_gif_output
#pragma weak in6_gif_attach
#pragma weak in6_gif_detach

struct gif_softc_head gif_softc_list;

namespace {

// Carries packets through a tunnel in two halves. gif_output puts the inner family in front as a
// four-byte word, queues the packet on if_snd and schedules gif_si; gifintr drains that queue,
// strips the word and calls the output routine of the family found in gif_psrc. Unwrapped packets
// come back through gif_input, which puts them on the input queue of their inner family.
// gif_set_tunnel and gif_delete_tunnel, reached through gif_ioctl, manage the address pair and the
// soft interrupt, without which gif_output refuses packets.
bool gif_started;
// Shared by all units and set back to zero on the way out of gif_output, not decremented. With
// MAX_GIF_NEST at 1, a call made while another is still running raises it to 2 and is refused with
// EIO.
int gif_nesting;

int gif_clone_create(struct if_clone *, int);
int gif_clone_destroy(struct ifnet *);
struct if_clone gif_cloner = IF_CLONE_INITIALIZER("gif", gif_clone_create, gif_clone_destroy);

void
gifattach0(struct gif_softc *sc)
{
	struct ifnet *ifp = &sc->gif_if;

	ifp->if_softc = sc;
	ifp->if_mtu = GIF_MTU;
	ifp->if_flags = IFF_POINTOPOINT | IFF_MULTICAST;
	ifp->if_type = IFT_GIF;
	ifp->if_ioctl = gif_ioctl;
	ifp->if_output = gif_output;
	ifp->if_dlt = 0;
	ifp->if_snd.ifq_maxlen = ifqmaxlen;
	if_attach(ifp);
	if_alloc_sadl(ifp);
	bpf_attach(ifp, 0, sizeof(uint32_t), (struct bpf_if **)&ifp->if_bpf);
}

int
gif_clone_create(struct if_clone *ifc, int unit)
{
	struct gif_softc *sc = (struct gif_softc *)malloc(sizeof(*sc), M_DEVBUF, M_WAITOK | M_ZERO);

	if_initname(&sc->gif_if, ifc->ifc_name, unit);
	gifattach0(sc);
	LIST_INSERT_HEAD(&gif_softc_list, sc, gif_list);
	return 0;
}

int
gif_clone_destroy(struct ifnet *ifp)
{
	struct gif_softc *sc = (struct gif_softc *)ifp->if_softc;

	// The tunnel goes first because this takes away the soft interrupt whose argument is sc;
	// gifintr must not run once sc is freed.
	gif_delete_tunnel(ifp);
	LIST_REMOVE(sc, gif_list);
	bpf_detach(ifp);
	if_detach(ifp);
	rtcache_free(&sc->gif_ro);
	free(sc, M_DEVBUF);
	return 0;
}

void
gifintr(void *arg)
{
	struct gif_softc *sc = (struct gif_softc *)arg;
	struct ifnet *ifp = &sc->gif_if;

	for (;;) {
		// gif_output fills the same queue, so the dequeue is done at splnet; the level drops again
		// before the packet is wrapped.
		const int s = splnet();
		struct mbuf *m = IF_DEQUEUE(&ifp->if_snd);
		splx(s);
		if (m == nullptr)
			break;
		if (m->m_len < (int)sizeof(uint32_t) &&
		    (m = m_pullup(m, (int)sizeof(uint32_t))) == nullptr) {
			ifp->if_oerrors++;
			continue;
		}
		uint32_t family;
		memcpy(&family, mtod(m, void *), sizeof(family));
		// Tapped while the family word is still in front, matching the four-byte header length
		// given to bpf_attach.
		if (ifp->if_bpf != nullptr)
			bpf_mtap((struct bpf_if *)ifp->if_bpf, m);
		m_adj(m, (int)sizeof(uint32_t));
		// Read before the outer family's output takes the packet; it is the inner length, without
		// the family word.
		const int len = m->m_pkthdr.len;
		int error;
		// in6_gif_output is a weak symbol whose address is null in a kernel without IPv6, hence
		// the test before the call. With no usable outer family the packet is freed here.
		if (sc->gif_psrc != nullptr && sc->gif_psrc->sa_family == AF_INET)
			error = in_gif_output(ifp, (int)family, m);
		else if (sc->gif_psrc != nullptr && sc->gif_psrc->sa_family == AF_INET6 &&
		    in6_gif_output != nullptr)
			error = in6_gif_output(ifp, (int)family, m);
		else {
			m_freem(m);
			error = EAFNOSUPPORT;
		}
		if (error == 0) {
			ifp->if_opackets++;
			ifp->if_obytes += (uint64_t)len;
		} else
			ifp->if_oerrors++;
	}
}

// The exact lengths are those of sockaddr_in (16) and sockaddr_in6 (28), so later copies by sa_len
// have a known size.
bool
gif_sa_ok(const struct sockaddr *sa)
{
	return (sa->sa_family == AF_INET && sa->sa_len == 16) ||
	    (sa->sa_family == AF_INET6 && sa->sa_len == 28);
}

// The order of the checks of the three set-tunnel requests; want is the
// family the request accepts, or 0 for either.
int
gif_check_pair(const struct sockaddr *src, const struct sockaddr *dst, int want)
{
	if (src->sa_family != dst->sa_family)
		return EINVAL;
	if (src->sa_family != AF_INET && src->sa_family != AF_INET6)
		return EAFNOSUPPORT;
	if (!gif_sa_ok(src) || !gif_sa_ok(dst))
		return EINVAL;
	// An IPv6 pair of length 28 passes the checks above, but fails here with EAFNOSUPPORT when the
	// request wants AF_INET.
	if (want != 0 && src->sa_family != want)
		return EAFNOSUPPORT;
	return 0;
}

// Copies sa_len bytes into a slot of room bytes. An IPv6 address (28) asked for through the IPv4
// request (room 16) gives EINVAL and writes nothing.
int
gif_copy_addr(const struct sockaddr *sa, void *to, size_t room)
{
	if (sa == nullptr)
		return EADDRNOTAVAIL;
	if (sa->sa_len > room)
		return EINVAL;
	memcpy(to, sa, sa->sa_len);
	return 0;
}

} // namespace

void
gifattach(int)
{
	// A second call must not initialise the list again, which would lose the units on it.
	if (gif_started)
		return;
	gif_started = true;
	LIST_INIT(&gif_softc_list);
	if_clone_attach(&gif_cloner);
}

int
gif_output(struct ifnet *ifp, struct mbuf *m, const struct sockaddr *dst, struct rtentry *)
{
	struct gif_softc *sc = (struct gif_softc *)ifp->if_softc;
	int error = 0;

	if (++gif_nesting > MAX_GIF_NEST) {
		log(LOG_NOTICE, "gif_output: recursively called too many times(%d)\n", gif_nesting);
		m_freem(m);
		error = EIO;
		goto end;
	}
	m->m_flags &= ~(M_BCAST | M_MCAST);
	// Without its soft interrupt (a failed tunnel change) the unit sends nothing.
	if ((ifp->if_flags & IFF_UP) == 0 || sc->gif_psrc == nullptr || sc->gif_pdst == nullptr ||
	    sc->gif_si == nullptr) {
		m_freem(m);
		error = ENETDOWN;
		goto end;
	}
	{
		// The wrapping happens later in gifintr, where dst is no longer at hand, so the family
		// travels in front of the data. The packet length is raised by the same four bytes that
		// gifintr trims off.
		const uint32_t family = dst->sa_family;
		if ((m = m_prepend(m, (int)sizeof(family), M_DONTWAIT)) == nullptr) {
			error = ENOBUFS;
			goto end;
		}
		m->m_pkthdr.len += (int)sizeof(family);
		memcpy(mtod(m, void *), &family, sizeof(family));
		m->m_pkthdr.csum_flags = 0;
		m->m_pkthdr.csum_data = 0;
		const int s = splnet();
		if (IF_QFULL(&ifp->if_snd)) {
			IF_DROP(&ifp->if_snd);
			splx(s);
			m_freem(m);
			error = ENOBUFS;
			goto end;
		}
		IF_ENQUEUE(&ifp->if_snd, m);
		softint_schedule(sc->gif_si);
		splx(s);
	}
end:
	gif_nesting = 0;
	if (error)
		ifp->if_oerrors++;
	return error;
}

void
gif_input(struct mbuf *m, int af, struct ifnet *ifp)
{
	if (ifp == nullptr) {
		m_freem(m);
		return;
	}
	m->m_pkthdr.rcvif = ifp;
	if (ifp->if_bpf != nullptr) {
		// The family goes to the tap from a separate buffer, so the packet itself needs no extra
		// word.
		uint32_t af32 = (uint32_t)af;
		bpf_mtap2((struct bpf_if *)ifp->if_bpf, &af32, sizeof(af32), m);
	}
	struct ifqueue *q;
	int isr;
	switch (af) {
	case AF_INET:
		q = &ipintrq;
		isr = NETISR_IP;
		break;
	case AF_INET6:
		q = &ip6intrq;
		isr = NETISR_IPV6;
		break;
	default:
		m_freem(m);
		return;
	}
	const int s = splnet();
	if (IF_QFULL(q)) {
		IF_DROP(q);
		splx(s);
		m_freem(m);
		return;
	}
	ifp->if_ipackets++;
	ifp->if_ibytes += (uint64_t)m->m_pkthdr.len;
	IF_ENQUEUE(q, m);
	schednetisr(isr);
	splx(s);
}

int
gif_set_tunnel(struct ifnet *ifp, const struct sockaddr *src, const struct sockaddr *dst)
{
	struct gif_softc *sc = (struct gif_softc *)ifp->if_softc;
	struct gif_softc *sc2;
	int error = 0;

	const int s = splsoftnet();
	// No two units may hold the same source and destination pair. The unit itself is skipped, so
	// setting its present pair again is allowed.
	LIST_FOREACH(sc2, &gif_softc_list, gif_list)
	{
		if (sc2 == sc || sc2->gif_pdst == nullptr || sc2->gif_psrc == nullptr)
			continue;
		if (sockaddr_cmp(sc2->gif_pdst, dst) == 0 && sockaddr_cmp(sc2->gif_psrc, src) == 0) {
			splx(s);
			return EADDRNOTAVAIL;
		}
	}
	// The handler goes first so that gifintr does not run on a half-changed unit. The old
	// addresses must still be in place for the detach below, because the family in gif_psrc
	// selects the routine.
	if (sc->gif_si != nullptr) {
		softint_disestablish(sc->gif_si);
		sc->gif_si = nullptr;
	}
	if (sc->gif_psrc != nullptr && sc->gif_psrc->sa_family == AF_INET)
		(void)in_gif_detach(sc);
	else if (sc->gif_psrc != nullptr && sc->gif_psrc->sa_family == AF_INET6 &&
	    in6_gif_detach != nullptr)
		(void)in6_gif_detach(sc);
	sc->gif_si = softint_establish(SOFTINT_NET, gifintr, sc);
	if (sc->gif_si == nullptr) {
		error = ENOMEM;
		goto bad;
	}
	{
		// The old pair is kept until the new attach succeeds. On failure the copies are freed and
		// the old pointers put back, but the handler is removed at bad, so the unit keeps its
		// addresses while gif_output answers ENETDOWN until a later change succeeds.
		struct sockaddr *osrc = sc->gif_psrc, *odst = sc->gif_pdst;
		sc->gif_psrc = sockaddr_dup(src, M_WAITOK);
		sc->gif_pdst = sockaddr_dup(dst, M_WAITOK);
		switch (sc->gif_psrc->sa_family) {
		case AF_INET:
			error = in_gif_attach(sc);
			break;
		case AF_INET6:
			// A kernel without IPv6 has no IPv6 outer family.
			error = in6_gif_attach != nullptr ? in6_gif_attach(sc) : EAFNOSUPPORT;
			break;
		default:
			error = EINVAL;
			break;
		}
		if (error) {
			sockaddr_free(sc->gif_psrc);
			sockaddr_free(sc->gif_pdst);
			sc->gif_psrc = osrc;
			sc->gif_pdst = odst;
			goto bad;
		}
		if (osrc != nullptr)
			sockaddr_free(osrc);
		if (odst != nullptr)
			sockaddr_free(odst);
	}
	goto done;
bad:
	if (sc->gif_si != nullptr) {
		softint_disestablish(sc->gif_si);
		sc->gif_si = nullptr;
	}
done:
	if (sc->gif_psrc != nullptr && sc->gif_pdst != nullptr && sc->gif_si != nullptr)
		ifp->if_flags |= IFF_RUNNING;
	else
		ifp->if_flags &= ~IFF_RUNNING;
	splx(s);
	return error;
}

void
gif_delete_tunnel(struct ifnet *ifp)
{
	struct gif_softc *sc = (struct gif_softc *)ifp->if_softc;

	const int s = splsoftnet();
	if (sc->gif_si != nullptr) {
		softint_disestablish(sc->gif_si);
		sc->gif_si = nullptr;
	}
	if (sc->gif_psrc != nullptr) {
		sockaddr_free(sc->gif_psrc);
		sc->gif_psrc = nullptr;
	}
	if (sc->gif_pdst != nullptr) {
		sockaddr_free(sc->gif_pdst);
		sc->gif_pdst = nullptr;
	}
	(void)in_gif_detach(sc);
	// The addresses are already released, so the family can no longer be read from them; both
	// outer families are asked to detach.
	if (in6_gif_detach != nullptr)
		(void)in6_gif_detach(sc);
	ifp->if_flags &= ~IFF_RUNNING;
	splx(s);
}

int
gif_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct gif_softc *sc = (struct gif_softc *)ifp->if_softc;
	struct ifreq *ifr = (struct ifreq *)data;
	uint8_t *req = (uint8_t *)data;
	int error = 0;

	switch (cmd) {
	case SIOCINITIFADDR:
		ifp->if_flags |= IFF_UP;
		return 0;
	case SIOCADDMULTI:
	case SIOCDELMULTI: {
		const struct sockaddr *sa = ifreq_getaddr(cmd, ifr);
		return sa->sa_family == AF_INET || sa->sa_family == AF_INET6 ? 0 : EAFNOSUPPORT;
	}
	case SIOCSIFMTU:
		if (ifr->ifr_mtu < GIF_MTU_MIN || ifr->ifr_mtu > GIF_MTU_MAX)
			return EINVAL;
		error = ifioctl_common(ifp, cmd, data);
		return error == ENETRESET ? 0 : error;
	case SIOCSIFPHYADDR:
	case SIOCSIFPHYADDR_IN6:
	case SIOCSLIFPHYADDR: {
		const struct sockaddr *src, *dst;
		int want;
		// The pair lies at fixed offsets in the request: 16 bytes apart for IPv4 (16 and 32), 28
		// apart for IPv6 (16 and 44) and 128 apart in the third form (24 and 152).
		if (cmd == SIOCSIFPHYADDR) {
			src = (const struct sockaddr *)(req + 16);
			dst = (const struct sockaddr *)(req + 32);
			want = AF_INET;
		} else if (cmd == SIOCSIFPHYADDR_IN6) {
			src = (const struct sockaddr *)(req + 16);
			dst = (const struct sockaddr *)(req + 44);
			want = AF_INET6;
		} else {
			src = (const struct sockaddr *)(req + 24);
			dst = (const struct sockaddr *)(req + 152);
			want = 0;
		}
		// Checked before gif_set_tunnel touches anything, so a bad pair leaves the present tunnel
		// as it was.
		if ((error = gif_check_pair(src, dst, want)) != 0)
			return error;
		// A kernel without IPv6 has no IPv6 outer family; the old tunnel stays.
		if (src->sa_family == AF_INET6 && in6_gif_attach == nullptr)
			return EAFNOSUPPORT;
		return gif_set_tunnel(ifp, src, dst);
	}
	case SIOCDIFPHYADDR:
		gif_delete_tunnel(ifp);
		return 0;
	case SIOCGIFPSRCADDR:
		return gif_copy_addr(sc->gif_psrc, req + 16, 16);
	case SIOCGIFPDSTADDR:
		return gif_copy_addr(sc->gif_pdst, req + 16, 16);
	case SIOCGIFPSRCADDR_IN6:
		return gif_copy_addr(sc->gif_psrc, req + 16, 28);
	case SIOCGIFPDSTADDR_IN6:
		return gif_copy_addr(sc->gif_pdst, req + 16, 28);
	case SIOCGLIFPHYADDR:
		if (sc->gif_psrc == nullptr || sc->gif_pdst == nullptr)
			return EADDRNOTAVAIL;
		if ((error = gif_copy_addr(sc->gif_psrc, req + 24, 128)) != 0)
			return error;
		return gif_copy_addr(sc->gif_pdst, req + 152, 128);
	default:
		return ifioctl_common(ifp, cmd, data);
	}
}

// Its record among the pseudo-devices.
PSEUDO_DEVICE(gif);
