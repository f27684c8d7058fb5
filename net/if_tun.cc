// The tun interface: a point-to-point interface whose other end is a
// character device. Packets routed to the interface are read by a program;
// packets it writes enter the IPv4 or IPv6 input queue as if received.
// Minor n is tun n; opening a unit that does not exist creates it.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/mutex.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/uio.h"
#include "sys/conf.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "sys/kauth.h"
#include "sys/poll.h"
#include "sys/select.h"
#include "sys/event.h"
#include "sys/intr.h"
#include "sys/signal.h"
#include "sys/ttycom.h"
#include "net/if.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "net/if_loop.h"
#include "net/if_tun.h"
#include "net/route.h"
#include "net/bpf.h"
#include "machine/intr.h"
#include "lib/libkern/libkern.h"
#include "sys/device.h"

extern const struct cdevsw tun_cdevsw;

int tundebug = 0;

namespace {

enum : uint16_t {
	TUNF_OPEN = 0x1,
	TUNF_INITED = 0x2,
	TUNF_IASET = 0x8,
	TUNF_DSTADDR = 0x10,
	TUNF_RWAIT = 0x40,
	TUNF_ASYNC = 0x80,
	TUNF_NBIO = 0x100,
	TUNF_PREPADDR = 0x200,
	TUNF_IFHEAD = 0x400,
	TUNF_READY = TUNF_OPEN | TUNF_INITED | TUNF_IASET,
};

// The network scope's request to add a tun interface.
constexpr int TUN_REQ_ADD = 31;
// The SIGIO code of input ready.
constexpr int TUN_SIG_INPUT = 1;
constexpr int TUN_SIG_HANGUP = 6;
// The smallest link-mode address a write carries.
constexpr size_t TUN_SA_MIN = 16;

struct tun_softc {
	struct ifnet tun_if;
	uint16_t tun_flags;
	pid_t tun_pgid;
	struct selinfo tun_rsel;
	struct selinfo tun_wsel;
	int tun_unit;
	kmutex_t tun_lock;
	LIST_ENTRY(tun_softc) tun_list;
	void *tun_isih;
};

LIST_HEAD(, tun_softc) tun_softc_list = LIST_HEAD_INITIALIZER(tun_softc_list);
LIST_HEAD(, tun_softc) tunz_softc_list = LIST_HEAD_INITIALIZER(tunz_softc_list);
kmutex_t tun_softc_lock;
bool tun_started;

int tun_clone_create(struct if_clone *, int);
int tun_clone_destroy(struct ifnet *);

struct if_clone tun_cloner = IF_CLONE_INITIALIZER("tun", tun_clone_create, tun_clone_destroy);

// Looks a live unit up and returns it with its lock held.
struct tun_softc *
tun_find_unit(dev_t dev)
{
	const int unit = (int)minor(dev);
	struct tun_softc *tp;
	mutex_enter(&tun_softc_lock);
	LIST_FOREACH(tp, &tun_softc_list, tun_list)
	{
		if (tp->tun_unit == unit)
			break;
	}
	if (tp != nullptr)
		mutex_enter(&tp->tun_lock);
	mutex_exit(&tun_softc_lock);
	return tp;
}

struct tun_softc *
tun_find_zunit(int unit)
{
	struct tun_softc *tp;
	mutex_enter(&tun_softc_lock);
	LIST_FOREACH(tp, &tunz_softc_list, tun_list)
	{
		if (tp->tun_unit == unit)
			break;
	}
	if (tp != nullptr)
		LIST_REMOVE(tp, tun_list);
	mutex_exit(&tun_softc_lock);
	return tp;
}

void
tun_i_softintr(void *arg)
{
	struct tun_softc *tp = (struct tun_softc *)arg;
	if ((tp->tun_flags & TUNF_ASYNC) && tp->tun_pgid != 0)
		fownsignal(tp->tun_pgid, SIGIO, TUN_SIG_INPUT, POLLIN | POLLRDNORM, nullptr);
}

int tun_output(struct ifnet *, struct mbuf *, const struct sockaddr *, struct rtentry *);
int tun_ioctl(struct ifnet *, u_long, void *);

void
tunattach0(struct tun_softc *tp)
{
	struct ifnet *ifp = &tp->tun_if;
	ifp->if_softc = tp;
	ifp->if_mtu = TUNMTU;
	ifp->if_ioctl = tun_ioctl;
	ifp->if_output = tun_output;
	ifp->if_flags = IFF_POINTOPOINT;
	ifp->if_type = IFT_TUNNEL;
	ifp->if_snd.ifq_maxlen = ifqmaxlen;
	ifp->if_collisions = 0;
	ifp->if_ierrors = 0;
	ifp->if_oerrors = 0;
	ifp->if_ipackets = 0;
	ifp->if_opackets = 0;
	ifp->if_ibytes = 0;
	ifp->if_obytes = 0;
	ifp->if_dlt = 0;
	if_attach(ifp);
	if_alloc_sadl(ifp);
	bpf_attach(ifp, 0, sizeof(uint32_t), (struct bpf_if **)&ifp->if_bpf);
}

int
tun_clone_create(struct if_clone *ifc, int unit)
{
	struct tun_softc *tp = tun_find_zunit(unit);
	if (tp != nullptr) {
		memset(&tp->tun_if, 0, sizeof(tp->tun_if));
	} else {
		tp = (struct tun_softc *)kmem_zalloc(sizeof(*tp), KM_SLEEP);
		tp->tun_unit = unit;
		mutex_init(&tp->tun_lock, MUTEX_DEFAULT, IPL_NET);
		selinit(&tp->tun_rsel);
		selinit(&tp->tun_wsel);
	}
	if_initname(&tp->tun_if, ifc->ifc_name, unit);
	tunattach0(tp);
	tp->tun_flags |= TUNF_INITED;
	tp->tun_isih = softint_establish(SOFTINT_CLOCK, tun_i_softintr, tp);
	mutex_enter(&tun_softc_lock);
	LIST_INSERT_HEAD(&tun_softc_list, tp, tun_list);
	mutex_exit(&tun_softc_lock);
	return 0;
}

void
tun_free(struct tun_softc *tp)
{
	seldestroy(&tp->tun_rsel);
	seldestroy(&tp->tun_wsel);
	if (tp->tun_isih != nullptr)
		softint_disestablish(tp->tun_isih);
	mutex_destroy(&tp->tun_lock);
	kmem_free(tp, sizeof(*tp));
}

int
tun_clone_destroy(struct ifnet *ifp)
{
	struct tun_softc *tp = (struct tun_softc *)ifp->if_softc;
	bool zombie = false;
	IF_PURGE(&ifp->if_snd);
	ifp->if_flags &= ~IFF_RUNNING;

	mutex_enter(&tun_softc_lock);
	mutex_enter(&tp->tun_lock);
	LIST_REMOVE(tp, tun_list);
	if (tp->tun_flags & TUNF_OPEN) {
		zombie = true;
		tp->tun_flags &= ~TUNF_INITED;
		LIST_INSERT_HEAD(&tunz_softc_list, tp, tun_list);
	}
	mutex_exit(&tun_softc_lock);

	if (tp->tun_flags & TUNF_RWAIT) {
		tp->tun_flags &= ~TUNF_RWAIT;
		wakeup(tp);
	}
	selnotify(&tp->tun_rsel, 0, 0);
	mutex_exit(&tp->tun_lock);

	if ((tp->tun_flags & TUNF_ASYNC) && tp->tun_pgid != 0)
		fownsignal(tp->tun_pgid, SIGIO, TUN_SIG_HANGUP, 0, nullptr);

	bpf_detach(ifp);
	if_detach(ifp);
	if (!zombie)
		tun_free(tp);
	return 0;
}

bool
sa_is_unspecified(const struct sockaddr *sa)
{
	if (sa == nullptr)
		return true;
	if (sa->sa_family == AF_INET) {
		const uint8_t *a = (const uint8_t *)sa + 4;
		return (a[0] | a[1] | a[2] | a[3]) == 0;
	}
	if (sa->sa_family == AF_INET6) {
		// The 16-byte address follows the port and flow word.
		const uint8_t *a = (const uint8_t *)sa + 8;
		for (int i = 0; i < 16; i++)
			if (a[i] != 0)
				return false;
		return true;
	}
	return true;
}

void
tuninit(struct tun_softc *tp)
{
	struct ifnet *ifp = &tp->tun_if;
	if (tundebug)
		printf("%s: tuninit\n", ifp->if_xname);
	mutex_enter(&tp->tun_lock);
	ifp->if_flags |= IFF_UP | IFF_RUNNING;
	tp->tun_flags &= ~(TUNF_IASET | TUNF_DSTADDR);
	struct ifaddr *ifa;
	IFADDR_FOREACH(ifa, ifp)
	{
		const struct sockaddr *sa = ifa->ifa_addr;
		if (sa == nullptr || (sa->sa_family != AF_INET && sa->sa_family != AF_INET6))
			continue;
		if (!sa_is_unspecified(sa))
			tp->tun_flags |= TUNF_IASET;
		if ((ifp->if_flags & IFF_POINTOPOINT) && !sa_is_unspecified(ifa->ifa_dstaddr))
			tp->tun_flags |= TUNF_DSTADDR;
	}
	mutex_exit(&tp->tun_lock);
}

int
tun_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct tun_softc *tp = (struct tun_softc *)ifp->if_softc;
	struct ifreq *ifr = (struct ifreq *)data;
	const int s = splnet();
	int error = 0;
	switch (cmd) {
	case SIOCINITIFADDR:
		tuninit(tp);
		if (tundebug)
			printf("%s: address set\n", ifp->if_xname);
		break;
	case SIOCSIFBRDADDR:
		if (tundebug)
			printf("%s: broadcast address set\n", ifp->if_xname);
		break;
	case SIOCSIFMTU:
		if (ifr->ifr_mtu > TUNMTU || ifr->ifr_mtu < TUNMTU_MIN) {
			error = EINVAL;
			break;
		}
		if (tundebug)
			printf("%s: interface mtu set\n", ifp->if_xname);
		error = ifioctl_common(ifp, cmd, data);
		if (error == ENETRESET)
			error = 0;
		break;
	case SIOCADDMULTI:
	case SIOCDELMULTI:
		if (ifr == nullptr) {
			error = EAFNOSUPPORT;
			break;
		}
		switch (ifr->ifr_addr.sa_family) {
		case AF_INET:
		case AF_INET6:
			break;
		default:
			error = EAFNOSUPPORT;
			break;
		}
		break;
	default:
		error = ifioctl_common(ifp, cmd, data);
		break;
	}
	splx(s);
	return error;
}

// Puts len bytes in front of the packet; on failure the packet is gone.
struct mbuf *
tun_prepend(struct mbuf *m, int len)
{
	if (M_LEADINGSPACE(m) >= len) {
		m->m_data = (char *)m->m_data - len;
		m->m_len += len;
	} else {
		m = m_prepend(m, len, M_DONTWAIT);
		if (m == nullptr)
			return nullptr;
	}
	if (m->m_flags & M_PKTHDR)
		m->m_pkthdr.len += len;
	return m;
}

int
tun_output(struct ifnet *ifp, struct mbuf *m0, const struct sockaddr *dst, struct rtentry *)
{
	struct tun_softc *tp = (struct tun_softc *)ifp->if_softc;
	mutex_enter(&tp->tun_lock);
	if ((tp->tun_flags & TUNF_READY) != TUNF_READY) {
		if (tundebug)
			printf("%s: not ready 0%o\n", ifp->if_xname, tp->tun_flags);
		m_freem(m0);
		mutex_exit(&tp->tun_lock);
		return 0;
	}
	if (ifp->if_bpf != nullptr)
		bpf_mtap_af((struct bpf_if *)ifp->if_bpf, dst->sa_family, m0);

	switch (dst->sa_family) {
	case AF_INET6:
	case AF_INET:
		if (tp->tun_flags & TUNF_PREPADDR) {
			if (dst->sa_family != AF_INET) {
				m_freem(m0);
				goto out;
			}
			m0 = tun_prepend(m0, dst->sa_len);
			if (m0 == nullptr) {
				IF_DROP(&ifp->if_snd);
				goto out;
			}
			memcpy(mtod(m0, char *), dst, dst->sa_len);
		} else if (tp->tun_flags & TUNF_IFHEAD) {
			m0 = tun_prepend(m0, (int)sizeof(uint32_t));
			if (m0 == nullptr) {
				IF_DROP(&ifp->if_snd);
				goto out;
			}
			const uint32_t af = htonl((uint32_t)dst->sa_family);
			memcpy(mtod(m0, char *), &af, sizeof(af));
		} else if (dst->sa_family != AF_INET) {
			m_freem(m0);
			goto out;
		}
		[[fallthrough]];
	case AF_UNSPEC: {
		const int len = m0->m_pkthdr.len;
		const int s = splnet();
		if (IF_QFULL(&ifp->if_snd)) {
			IF_DROP(&ifp->if_snd);
			ifp->if_collisions++;
			splx(s);
			m_freem(m0);
			goto out;
		}
		IF_ENQUEUE(&ifp->if_snd, m0);
		splx(s);
		ifp->if_opackets++;
		ifp->if_obytes += len;
		break;
	}
	default:
		m_freem(m0);
		goto out;
	}

	if (tp->tun_flags & TUNF_RWAIT) {
		tp->tun_flags &= ~TUNF_RWAIT;
		wakeup(tp);
	}
	if ((tp->tun_flags & TUNF_ASYNC) && tp->tun_pgid != 0)
		softint_schedule(tp->tun_isih);
	selnotify(&tp->tun_rsel, 0, 0);
out:
	mutex_exit(&tp->tun_lock);
	return 0;
}

// Device side.

int
tunopen(dev_t dev, int, int, struct lwp *l)
{
	int error = kauth_authorize_network(l->l_cred, KAUTH_NETWORK_INTERFACE_TUN, TUN_REQ_ADD,
	    nullptr, nullptr, nullptr);
	if (error != 0)
		return error;
	struct tun_softc *tp = tun_find_unit(dev);
	if (tp == nullptr) {
		(void)tun_clone_create(&tun_cloner, (int)minor(dev));
		tp = tun_find_unit(dev);
		if (tp == nullptr)
			return ENXIO;
	}
	if (tp->tun_flags & TUNF_OPEN) {
		mutex_exit(&tp->tun_lock);
		return EBUSY;
	}
	tp->tun_flags |= TUNF_OPEN;
	if (tundebug)
		printf("%s: open\n", tp->tun_if.if_xname);
	mutex_exit(&tp->tun_lock);
	return 0;
}

void
tun_remove_routes(struct tun_softc *tp)
{
	struct ifnet *ifp = &tp->tun_if;
	struct ifaddr *ifa;
	IFADDR_FOREACH(ifa, ifp)
	{
		const struct sockaddr *sa = ifa->ifa_addr;
		if (sa == nullptr || (sa->sa_family != AF_INET && sa->sa_family != AF_INET6))
			continue;
		(void)rtinit(ifa, RTM_DELETE, (tp->tun_flags & TUNF_DSTADDR) ? RTF_HOST : 0);
	}
}

int
tunclose(dev_t dev, int, int, struct lwp *)
{
	struct tun_softc *tp = tun_find_zunit((int)minor(dev));
	if (tp != nullptr) {
		// Destroyed while open: the last close frees it.
		tun_free(tp);
		return 0;
	}
	tp = tun_find_unit(dev);
	if (tp == nullptr)
		return 0;
	struct ifnet *ifp = &tp->tun_if;
	tp->tun_flags &= ~TUNF_OPEN;
	tp->tun_pgid = 0;
	selnotify(&tp->tun_rsel, 0, 0);
	if (tundebug)
		printf("%s: closed\n", ifp->if_xname);
	mutex_exit(&tp->tun_lock);

	IF_PURGE(&ifp->if_snd);
	if (ifp->if_flags & IFF_UP) {
		const int s = splnet();
		if_down(ifp);
		if (ifp->if_flags & IFF_RUNNING)
			tun_remove_routes(tp);
		splx(s);
	}
	return 0;
}

int
tunread(dev_t dev, struct uio *uio, int)
{
	struct tun_softc *tp = tun_find_unit(dev);
	if (tp == nullptr)
		return ENXIO;
	struct ifnet *ifp = &tp->tun_if;
	if ((tp->tun_flags & TUNF_READY) != TUNF_READY) {
		if (tundebug)
			printf("%s: not ready 0%o\n", ifp->if_xname, tp->tun_flags);
		mutex_exit(&tp->tun_lock);
		return EHOSTDOWN;
	}
	tp->tun_flags &= ~TUNF_RWAIT;
	const uint16_t index = ifp->if_index;
	struct mbuf *m0;
	for (;;) {
		const int s = splnet();
		m0 = IF_DEQUEUE(&ifp->if_snd);
		splx(s);
		if (m0 != nullptr)
			break;
		if (tp->tun_flags & TUNF_NBIO) {
			mutex_exit(&tp->tun_lock);
			return EWOULDBLOCK;
		}
		tp->tun_flags |= TUNF_RWAIT;
		const int error = mtsleep(tp, PCATCH | SLEEP_NORELOCK, "tunread", 0, &tp->tun_lock);
		if (error != 0)
			return EINTR;
		// Destroyed, or destroyed and made again, while we slept.
		tp = tun_find_unit(dev);
		if (tp == nullptr)
			return ENXIO;
		if (tp->tun_if.if_index != index) {
			mutex_exit(&tp->tun_lock);
			return ENXIO;
		}
		ifp = &tp->tun_if;
	}
	mutex_exit(&tp->tun_lock);

	int error = 0;
	struct mbuf *m = m0;
	while (m != nullptr && uio->uio_resid > 0 && error == 0) {
		const size_t len = MIN((size_t)uio->uio_resid, (size_t)m->m_len);
		if (len != 0)
			error = uiomove(mtod(m, void *), len, uio);
		m = m_free(m);
	}
	if (m != nullptr) {
		if (tundebug)
			printf("Dropping mbuf\n");
		m_freem(m);
	}
	if (error != 0)
		ifp->if_ierrors++;
	return error;
}

int
tunwrite(dev_t dev, struct uio *uio, int)
{
	struct tun_softc *tp = tun_find_unit(dev);
	if (tp == nullptr)
		return ENXIO;
	struct ifnet *ifp = &tp->tun_if;
	const uint16_t flags = tp->tun_flags;
	mutex_exit(&tp->tun_lock);
	if (tundebug)
		printf("%s: tunwrite\n", ifp->if_xname);

	uint32_t family;
	int error;
	if (flags & TUNF_PREPADDR) {
		if (uio->uio_resid < (ssize_t)TUN_SA_MIN)
			return EIO;
		struct sockaddr sa;
		error = uiomove(&sa, TUN_SA_MIN, uio);
		if (error != 0)
			return error;
		if (sa.sa_len > TUN_SA_MIN) {
			// The announced rest of the address is skipped.
			size_t skip = sa.sa_len - TUN_SA_MIN;
			uint8_t scratch[32];
			while (skip > 0 && uio->uio_resid > 0) {
				const size_t n = MIN(skip, sizeof(scratch));
				error = uiomove(scratch, n, uio);
				if (error != 0)
					return error;
				skip -= n;
			}
		}
		family = sa.sa_family;
	} else if (flags & TUNF_IFHEAD) {
		if (uio->uio_resid < (ssize_t)sizeof(family))
			return EIO;
		error = uiomove(&family, sizeof(family), uio);
		if (error != 0)
			return error;
		family = ntohl(family);
	} else {
		family = AF_INET;
	}

	if (uio->uio_resid > TUNMTU) {
		if (tundebug)
			printf("%s: len=%lu!\n", ifp->if_xname, (unsigned long)uio->uio_resid);
		return EIO;
	}
	struct ifqueue *ifq;
	int isr;
	switch (family) {
	case AF_INET:
		ifq = &ipintrq;
		isr = NETISR_IP;
		break;
	case AF_INET6:
		ifq = &ip6intrq;
		isr = NETISR_IPV6;
		break;
	default:
		return EAFNOSUPPORT;
	}

	const int tlen = (int)uio->uio_resid;
	struct mbuf *top = nullptr, *last = nullptr;
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return ENOBUFS;
	int mlen = MHLEN;
	error = 0;
	while (error == 0 && uio->uio_resid > 0) {
		if (m == nullptr) {
			m = m_get(M_DONTWAIT, MT_DATA);
			if (m == nullptr) {
				error = ENOBUFS;
				break;
			}
			mlen = MLEN;
		}
		m->m_len = (int)MIN((size_t)mlen, (size_t)uio->uio_resid);
		error = uiomove(mtod(m, void *), (size_t)m->m_len, uio);
		if (last == nullptr)
			top = m;
		else
			last->m_next = m;
		last = m;
		m = nullptr;
	}
	if (m != nullptr)
		m_freem(m);
	if (error != 0) {
		if (top != nullptr)
			m_freem(top);
		ifp->if_ierrors++;
		return error;
	}
	if (top == nullptr) {
		// An empty write: nothing to deliver.
		return 0;
	}
	top->m_pkthdr.len = tlen;
	top->m_pkthdr.rcvif = ifp;
	if (ifp->if_bpf != nullptr)
		bpf_mtap_af((struct bpf_if *)ifp->if_bpf, family, top);

	tp = tun_find_unit(dev);
	if (tp == nullptr || (tp->tun_flags & TUNF_INITED) == 0) {
		if (tp != nullptr)
			mutex_exit(&tp->tun_lock);
		m_freem(top);
		return ENXIO;
	}
	const int s = splnet();
	if (IF_QFULL(ifq)) {
		IF_DROP(ifq);
		ifp->if_collisions++;
		splx(s);
		mutex_exit(&tp->tun_lock);
		m_freem(top);
		return ENOBUFS;
	}
	IF_ENQUEUE(ifq, top);
	ifp->if_ipackets++;
	ifp->if_ibytes += tlen;
	schednetisr(isr);
	splx(s);
	mutex_exit(&tp->tun_lock);
	return 0;
}

int
tunioctl(dev_t dev, u_long cmd, void *data, int, struct lwp *)
{
	struct tun_softc *tp = tun_find_unit(dev);
	if (tp == nullptr)
		return ENXIO;
	struct ifnet *ifp = &tp->tun_if;
	int error = 0;
	switch (cmd) {
	case TUN_SET_DEBUG:
		tundebug = *(int *)data;
		break;
	case TUN_GET_DEBUG:
		*(int *)data = tundebug;
		break;
	case TUN_SET_IFMODE: {
		const int mode = *(int *)data & (IFF_POINTOPOINT | IFF_BROADCAST);
		if (mode != IFF_POINTOPOINT && mode != IFF_BROADCAST) {
			error = EINVAL;
			break;
		}
		if (ifp->if_flags & IFF_UP) {
			error = EBUSY;
			break;
		}
		ifp->if_flags &= ~(IFF_BROADCAST | IFF_POINTOPOINT | IFF_MULTICAST);
		ifp->if_flags |= (short)mode;
		break;
	}
	case TUN_SET_LINKMODE:
		if (*(int *)data) {
			tp->tun_flags |= TUNF_PREPADDR;
			tp->tun_flags &= ~TUNF_IFHEAD;
		} else {
			tp->tun_flags &= ~TUNF_PREPADDR;
		}
		break;
	case TUN_SET_IFHEAD:
		if (*(int *)data) {
			tp->tun_flags |= TUNF_IFHEAD;
			tp->tun_flags &= ~TUNF_PREPADDR;
		} else {
			tp->tun_flags &= ~TUNF_IFHEAD;
		}
		break;
	case TUN_GET_IFHEAD:
		*(int *)data = tp->tun_flags & TUNF_IFHEAD;
		break;
	case FIONBIO:
		if (*(int *)data)
			tp->tun_flags |= TUNF_NBIO;
		else
			tp->tun_flags &= ~TUNF_NBIO;
		break;
	case FIOASYNC:
		if (*(int *)data)
			tp->tun_flags |= TUNF_ASYNC;
		else
			tp->tun_flags &= ~TUNF_ASYNC;
		break;
	case FIONREAD: {
		const int s = splnet();
		const struct mbuf *m = ifp->if_snd.ifq_head;
		*(int *)data = m != nullptr ? m->m_pkthdr.len : 0;
		splx(s);
		break;
	}
	case TIOCSPGRP:
	case FIOSETOWN:
		error = fsetown(&tp->tun_pgid, cmd, data);
		break;
	case TIOCGPGRP:
	case FIOGETOWN:
		error = fgetown(tp->tun_pgid, cmd, data);
		break;
	default:
		error = ENOTTY;
		break;
	}
	mutex_exit(&tp->tun_lock);
	return error;
}

int
tunpoll(dev_t dev, int events, struct lwp *l)
{
	struct tun_softc *tp = tun_find_unit(dev);
	if (tp == nullptr)
		return 0;
	struct ifnet *ifp = &tp->tun_if;
	int revents = 0;
	if (events & (POLLIN | POLLRDNORM)) {
		if (ifp->if_snd.ifq_len > 0) {
			if (tundebug)
				printf("%s: tunpoll q=%d\n", ifp->if_xname, ifp->if_snd.ifq_len);
			revents |= events & (POLLIN | POLLRDNORM);
		} else {
			if (tundebug)
				printf("%s: tunpoll waiting\n", ifp->if_xname);
			selrecord(l, &tp->tun_rsel);
		}
	}
	revents |= events & (POLLOUT | POLLWRNORM);
	mutex_exit(&tp->tun_lock);
	return revents;
}

void
filt_tunrdetach(struct knote *kn)
{
	struct tun_softc *tp = (struct tun_softc *)kn->kn_hook;
	mutex_enter(&tp->tun_lock);
	SLIST_REMOVE(&tp->tun_rsel.sel_klist, kn, knote, kn_selnext);
	mutex_exit(&tp->tun_lock);
}

int
filt_tunread(struct knote *kn, long)
{
	struct tun_softc *tp = (struct tun_softc *)kn->kn_hook;
	const int s = splnet();
	const struct mbuf *m = tp->tun_if.if_snd.ifq_head;
	kn->kn_data = m != nullptr ? m->m_pkthdr.len : 0;
	splx(s);
	return m != nullptr;
}

int
filt_tunwrite(struct knote *, long)
{
	return 1;
}

constexpr struct filterops tunread_filtops = {1, nullptr, filt_tunrdetach, filt_tunread};
constexpr struct filterops tunwrite_filtops = {1, nullptr, filt_tunrdetach, filt_tunwrite};

int
tunkqfilter(dev_t dev, struct knote *kn)
{
	struct tun_softc *tp = tun_find_unit(dev);
	if (tp == nullptr)
		return ENXIO;
	int error = 0;
	switch (kn->kn_filter) {
	case EVFILT_READ:
		kn->kn_fop = &tunread_filtops;
		break;
	case EVFILT_WRITE:
		kn->kn_fop = &tunwrite_filtops;
		break;
	default:
		error = EINVAL;
		break;
	}
	if (error == 0) {
		kn->kn_hook = tp;
		SLIST_INSERT_HEAD(&tp->tun_rsel.sel_klist, kn, kn_selnext);
	}
	mutex_exit(&tp->tun_lock);
	return error;
}

} // namespace

const struct cdevsw tun_cdevsw = {
	tunopen, tunclose, tunread, tunwrite, tunioctl, nullptr, nullptr, tunpoll, nullptr,
	tunkqfilter, 0,
};
DEVSW_RECORD(tun, nullptr, &tun_cdevsw);

void
tunattach(int)
{
	if (!tun_started) {
		tun_started = true;
		mutex_init(&tun_softc_lock, MUTEX_DEFAULT, IPL_NET);
	}
	LIST_INIT(&tun_softc_list);
	LIST_INIT(&tunz_softc_list);
	if_clone_attach(&tun_cloner);
}

// Its record among the pseudo-devices.
PSEUDO_DEVICE(tun);
