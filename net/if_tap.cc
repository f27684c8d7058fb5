// The tap interface: an Ethernet interface whose wire is a character
// device. Frames the stack sends are read by a program one frame per read;
// frames it writes arrive on the interface as if from the wire. Instances
// come from the "tap" cloner or from opening the cloning minor, which makes
// an instance that lives as long as the opened file.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/mutex.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "sys/conf.h"
#include "sys/device.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "sys/kauth.h"
#include "sys/stat.h"
#include "sys/poll.h"
#include "sys/select.h"
#include "sys/event.h"
#include "sys/intr.h"
#include "sys/pmf.h"
#include "sys/signal.h"
#include "sys/sysctl.h"
#include "sys/time.h"
#include "sys/ttycom.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "net/if_tap.h"
#include "net/bpf.h"
#include "machine/intr.h"
#include "lib/libkern/libkern.h"

extern struct cfdriver tap_cd;
extern const struct cdevsw tap_cdevsw;

namespace {

enum : int {
	TAP_INUSE = 0x1,
	TAP_ASYNC = 0x2,
	TAP_NBIO = 0x4,
	TAP_GOING = 0x8,
};

struct tap_softc {
	device_t sc_dev;
	struct ifmedia sc_im;
	struct ethercom sc_ec;
	int sc_flags;
	struct selinfo sc_rsel;
	pid_t sc_pgid;
	kmutex_t sc_rdlock;
	void *sc_sih;
	struct timespec sc_atime;
	struct timespec sc_mtime;
	struct timespec sc_btime;
};

// The signal codes of SIGIO: input available, hang-up.
enum : int { TAP_SIG_INPUT = 1, TAP_SIG_HANGUP = 6 };

// The 18-byte address text: 17 characters and the terminator.
enum : int { TAP_ADDR_TEXT = 18 };

int tap_node;

// The media words of the list, in order; the last (Ethernet, automatic)
// is the current one.
constexpr int tap_media_words[] = {0x30, 0x100030, 0x26, 0x100026, 0x23, 0x100023, 0x20};

struct tap_softc *
tap_lookup(int unit)
{
	if (unit < 0)
		return nullptr;
	return (struct tap_softc *)device_lookup_private(&tap_cd, unit);
}

int
tap_mediachange(struct ifnet *)
{
	return 0;
}

void
tap_mediastatus(struct ifnet *ifp, struct ifmediareq *ifmr)
{
	struct tap_softc *sc = (struct tap_softc *)ifp->if_softc;
	ifmr->ifm_active = sc->sc_im.ifm_cur != nullptr ? sc->sc_im.ifm_cur->ifm_media : 0;
}

// Offers a frame the stack sent to capture, counts it and frees it.
void
tap_drop_sent(struct ifnet *ifp, struct mbuf *m)
{
	ifp->if_opackets++;
	if (ifp->if_bpf != nullptr)
		bpf_mtap((struct bpf_if *)ifp->if_bpf, m);
	m_freem(m);
}

void
tap_notify(struct tap_softc *sc)
{
	wakeup(sc);
	selnotify(&sc->sc_rsel, 0, 0);
	if (sc->sc_flags & TAP_ASYNC)
		softint_schedule(sc->sc_sih);
}

void
tap_start(struct ifnet *ifp)
{
	struct tap_softc *sc = (struct tap_softc *)ifp->if_softc;
	if ((sc->sc_flags & TAP_INUSE) == 0) {
		struct mbuf *m;
		while ((m = IF_DEQUEUE(&ifp->if_snd)) != nullptr)
			tap_drop_sent(ifp, m);
		return;
	}
	if (ifp->if_snd.ifq_len == 0)
		return;
	ifp->if_flags |= IFF_OACTIVE;
	tap_notify(sc);
}

int
tap_init(struct ifnet *ifp)
{
	ifp->if_flags |= IFF_RUNNING;
	tap_start(ifp);
	return 0;
}

void
tap_stop(struct ifnet *ifp, int)
{
	struct tap_softc *sc = (struct tap_softc *)ifp->if_softc;
	ifp->if_flags &= ~IFF_RUNNING;
	tap_notify(sc);
}

void
tap_softintr(void *arg)
{
	struct tap_softc *sc = (struct tap_softc *)arg;
	if ((sc->sc_flags & TAP_ASYNC) == 0 || sc->sc_pgid == 0)
		return;
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	if (ifp->if_flags & IFF_RUNNING)
		fownsignal(sc->sc_pgid, SIGIO, TAP_SIG_INPUT, POLLIN | POLLRDNORM, nullptr);
	else
		fownsignal(sc->sc_pgid, SIGIO, TAP_SIG_HANGUP, 0, nullptr);
}

int
tap_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct tap_softc *sc = (struct tap_softc *)ifp->if_softc;
	const int s = splnet();
	int error;
	switch (cmd) {
	case SIOCSIFMEDIA:
	case SIOCGIFMEDIA:
	case 0xc0206935:
		error = ifmedia_ioctl(ifp, (struct ifreq *)data, &sc->sc_im, cmd);
		break;
	case SIOCSIFPHYADDR: {
		// The request's first address field follows the 16-byte name.
		const struct sockaddr_dl *sdl =
		    (const struct sockaddr_dl *)((const char *)data + IFNAMSIZ);
		if (sdl->sdl_family != AF_LINK || sdl->sdl_nlen > 2) {
			// A longer name would put the address past the field.
			error = EINVAL;
			break;
		}
		if_set_sadl(ifp, CLLADDR(sdl), ETHER_ADDR_LEN, false);
		error = 0;
		break;
	}
	default:
		error = ether_ioctl(ifp, cmd, data);
		if (error == ENETRESET)
			error = 0;
		break;
	}
	splx(s);
	return error;
}

int
tap_sysctl_handler(SYSCTLFN_ARGS)
{
	struct sysctlnode node = *rnode;
	struct tap_softc *sc = (struct tap_softc *)rnode->sysctl_data;
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	char addr[TAP_ADDR_TEXT];
	ether_snprintf(addr, sizeof(addr), (const uint8_t *)CLLADDR(ifp->if_sadl));
	node.sysctl_data = addr;
	node.sysctl_size = sizeof(addr);
	int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	const size_t len = strnlen(addr, sizeof(addr));
	if (len < 11 || len > 17)
		return EINVAL;
	uint8_t ea[ETHER_ADDR_LEN];
	if (ether_aton_r(ea, sizeof(ea), addr) != 0)
		return EINVAL;
	if_set_sadl(ifp, ea, ETHER_ADDR_LEN, false);
	return 0;
}

int
tap_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
tap_attach(device_t, device_t self, void *)
{
	struct tap_softc *sc = (struct tap_softc *)device_private(self);
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	sc->sc_dev = self;
	sc->sc_sih = softint_establish(SOFTINT_CLOCK, tap_softintr, sc);
	getnanotime(&sc->sc_btime);
	sc->sc_atime = sc->sc_mtime = sc->sc_btime;

	struct timeval tv;
	getmicrouptime(&tv);
	const uint32_t ui = (uint32_t)tv.tv_sec ^ (uint32_t)tv.tv_usec;
	uint8_t enaddr[ETHER_ADDR_LEN] = {0xf2, 0x0b, 0xa4, (uint8_t)ui, (uint8_t)(ui >> 8),
		(uint8_t)(ui >> 16)};
	aprint_verbose_dev(self, "Ethernet address %s\n", ether_sprintf(enaddr));

	ifmedia_init(&sc->sc_im, 0, tap_mediachange, tap_mediastatus);
	for (const int w : tap_media_words)
		ifmedia_add(&sc->sc_im, w, 0, nullptr);
	ifmedia_set(&sc->sc_im, IFM_ETHER | IFM_AUTO);

	strlcpy(ifp->if_xname, device_xname(self), IFNAMSIZ);
	ifp->if_softc = sc;
	ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST;
	ifp->if_ioctl = tap_ioctl;
	ifp->if_start = tap_start;
	ifp->if_stop = tap_stop;
	ifp->if_init = tap_init;
	ifp->if_snd.ifq_maxlen = ifqmaxlen;
	sc->sc_ec.ec_capabilities = ETHERCAP_VLAN_MTU | ETHERCAP_JUMBO_MTU;
	if_attach(ifp);
	ether_ifattach(ifp, enaddr);

	sc->sc_flags = 0;
	selinit(&sc->sc_rsel);
	mutex_init(&sc->sc_rdlock, MUTEX_DEFAULT, IPL_NONE);

	if (!pmf_device_register(self, nullptr, nullptr))
		aprint_error_dev(self, "couldn't establish power handler\n");

	const int error = sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_READWRITE,
	    CTLTYPE_STRING, device_xname(self), nullptr, tap_sysctl_handler, 0, sc,
	    TAP_ADDR_TEXT, CTL_NET, AF_LINK, tap_node, device_unit(self), CTL_EOL);
	if (error != 0)
		aprint_error_dev(self, "sysctl_createv returned %d, ignoring\n", error);
}

int
tap_detach(device_t self, int)
{
	struct tap_softc *sc = (struct tap_softc *)device_private(self);
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	sc->sc_flags |= TAP_GOING;
	const int s = splnet();
	tap_stop(ifp, 1);
	if_down(ifp);
	splx(s);
	softint_disestablish(sc->sc_sih);
	const int error = sysctl_destroyv(nullptr, CTL_NET, AF_LINK, tap_node,
	    device_unit(self), CTL_EOL);
	if (error != 0)
		aprint_error_dev(self, "sysctl_destroyv returned %d, ignoring\n", error);
	ether_ifdetach(ifp);
	if_detach(ifp);
	ifmedia_removeall(&sc->sc_im);
	seldestroy(&sc->sc_rsel);
	mutex_destroy(&sc->sc_rdlock);
	pmf_device_deregister(self);
	return 0;
}

} // namespace

struct cfattach tap_ca = {"tap", {}, sizeof(struct tap_softc), DVF_PRIV_ALLOC, tap_match, tap_attach,
	tap_detach, nullptr, nullptr, nullptr};

namespace {

struct tap_softc *
tap_clone_creator(int unit)
{
	cfdata_t cf = (cfdata_t)kmem_zalloc(sizeof(*cf), KM_SLEEP);
	cf->cf_name = tap_cd.cd_name;
	cf->cf_atname = tap_ca.ca_name;
	if (unit == -1) {
		cf->cf_unit = 0;
		cf->cf_fstate = FSTATE_STARRED;
	} else {
		cf->cf_unit = (short)unit;
		cf->cf_fstate = FSTATE_NOTFOUND;
	}
	device_t self = config_attach_pseudo(cf);
	if (self == nullptr) {
		kmem_free(cf, sizeof(*cf));
		return nullptr;
	}
	return (struct tap_softc *)device_private(self);
}

int
tap_clone_destroyer(device_t self)
{
	cfdata_t cf = device_cfdata(self);
	const int error = config_detach(self, 0);
	if (error != 0) {
		aprint_error_dev(self, "unable to detach instance\n");
		return error;
	}
	kmem_free(cf, sizeof(*cf));
	return 0;
}

int
tap_clone_create(struct if_clone *ifc, int unit)
{
	if (tap_clone_creator(unit) == nullptr) {
		aprint_error("%s%d: unable to attach an instance\n", ifc->ifc_name, unit);
		return ENXIO;
	}
	return 0;
}

int
tap_clone_destroy(struct ifnet *ifp)
{
	struct tap_softc *sc = (struct tap_softc *)ifp->if_softc;
	return tap_clone_destroyer(sc->sc_dev);
}

struct if_clone tap_cloners = IF_CLONE_INITIALIZER("tap", tap_clone_create, tap_clone_destroy);

// Device side, shared by the device minors and the cloned files.

void
tap_dev_close(struct tap_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	const int s = splnet();
	ifp->if_flags &= ~IFF_OACTIVE;
	struct mbuf *m;
	while ((m = IF_DEQUEUE(&ifp->if_snd)) != nullptr)
		tap_drop_sent(ifp, m);
	splx(s);
	sc->sc_flags &= ~(TAP_INUSE | TAP_ASYNC);
}

// nonblock: the caller's own non-blocking request (the file's flag or the
// device read's no-delay flag).
int
tap_dev_read(int unit, struct uio *uio, bool nonblock)
{
	struct tap_softc *sc = tap_lookup(unit);
	if (sc == nullptr)
		return ENXIO;
	getnanotime(&sc->sc_atime);
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	if ((ifp->if_flags & IFF_UP) == 0)
		return EHOSTDOWN;
	const bool nbio = (sc->sc_flags & TAP_NBIO) != 0 || nonblock;
	if (nbio) {
		if (!mutex_tryenter(&sc->sc_rdlock))
			return EWOULDBLOCK;
	} else {
		mutex_enter(&sc->sc_rdlock);
	}
	int s = splnet();
	while (ifp->if_snd.ifq_len == 0) {
		ifp->if_flags &= ~IFF_OACTIVE;
		mutex_exit(&sc->sc_rdlock);
		if (nbio) {
			splx(s);
			return EWOULDBLOCK;
		}
		const int error = tsleep(sc, PCATCH, "tap", 0);
		if (error != 0) {
			splx(s);
			return error;
		}
		// The instance may have gone while we slept.
		if (tap_lookup(unit) != sc || (ifp->if_flags & IFF_UP) == 0) {
			splx(s);
			return tap_lookup(unit) != sc ? ENXIO : EHOSTDOWN;
		}
		mutex_enter(&sc->sc_rdlock);
	}
	struct mbuf *m = IF_DEQUEUE(&ifp->if_snd);
	ifp->if_flags &= ~IFF_OACTIVE;
	splx(s);
	if (m == nullptr) {
		mutex_exit(&sc->sc_rdlock);
		return 0;
	}
	ifp->if_opackets++;
	if (ifp->if_bpf != nullptr)
		bpf_mtap((struct bpf_if *)ifp->if_bpf, m);
	int error = 0;
	for (struct mbuf *n = m; n != nullptr && uio->uio_resid > 0 && error == 0; n = n->m_next) {
		const size_t len = MIN((size_t)n->m_len, (size_t)uio->uio_resid);
		if (len > 0)
			error = uiomove(mtod(n, void *), len, uio);
	}
	m_freem(m);
	mutex_exit(&sc->sc_rdlock);
	return error;
}

int
tap_dev_write(int unit, struct uio *uio)
{
	struct tap_softc *sc = tap_lookup(unit);
	if (sc == nullptr)
		return ENXIO;
	getnanotime(&sc->sc_mtime);
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr) {
		ifp->if_ierrors++;
		return ENOBUFS;
	}
	m->m_pkthdr.len = (int)uio->uio_resid;
	m->m_len = 0;
	struct mbuf *last = nullptr;
	struct mbuf *cur = m;
	int error = 0;
	while (uio->uio_resid > 0) {
		if (cur == nullptr) {
			cur = m_get(M_DONTWAIT, MT_DATA);
			if (cur == nullptr) {
				error = ENOBUFS;
				break;
			}
			cur->m_len = 0;
			last->m_next = cur;
		}
		// At most 200 bytes per buffer, the room of the packet header's.
		const size_t len = MIN((size_t)MHLEN, (size_t)uio->uio_resid);
		error = uiomove(mtod(cur, void *), len, uio);
		if (error != 0)
			break;
		cur->m_len = (int)len;
		last = cur;
		cur = nullptr;
	}
	if (error != 0) {
		ifp->if_ierrors++;
		m_freem(m);
		return error;
	}
	ifp->if_ipackets++;
	m->m_pkthdr.rcvif = ifp;
	if (ifp->if_bpf != nullptr)
		bpf_mtap((struct bpf_if *)ifp->if_bpf, m);
	const int s = splnet();
	(*ifp->if_input)(ifp, m);
	splx(s);
	return 0;
}

int
tap_dev_ioctl(int unit, u_long cmd, void *data)
{
	struct tap_softc *sc = tap_lookup(unit);
	if (sc == nullptr)
		return ENXIO;
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	switch (cmd) {
	case FIONREAD: {
		const int s = splnet();
		const struct mbuf *m = ifp->if_snd.ifq_head;
		*(int *)data = m != nullptr ? m->m_pkthdr.len : 0;
		splx(s);
		return 0;
	}
	case TIOCSPGRP:
	case FIOSETOWN:
		return fsetown(&sc->sc_pgid, cmd, data);
	case TIOCGPGRP:
	case FIOGETOWN:
		return fgetown(sc->sc_pgid, cmd, data);
	case FIOASYNC:
		if (*(int *)data)
			sc->sc_flags |= TAP_ASYNC;
		else
			sc->sc_flags &= ~TAP_ASYNC;
		return 0;
	case FIONBIO:
		if (*(int *)data)
			sc->sc_flags |= TAP_NBIO;
		else
			sc->sc_flags &= ~TAP_NBIO;
		return 0;
	case TAPCTL_GETIFNAME:
	case TAPCTL_GETIFNAME32:
		memcpy(data, ifp->if_xname, IFNAMSIZ);
		return 0;
	default:
		return ENOTTY;
	}
}

int
tap_dev_poll(int unit, int events, struct lwp *l)
{
	struct tap_softc *sc = tap_lookup(unit);
	if (sc == nullptr)
		return POLLNVAL;
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	int revents = events & (POLLOUT | POLLWRNORM);
	if (events & (POLLIN | POLLRDNORM)) {
		const int s = splnet();
		if (ifp->if_snd.ifq_head != nullptr)
			revents |= events & (POLLIN | POLLRDNORM);
		else
			selrecord(l, &sc->sc_rsel);
		splx(s);
	}
	return revents;
}

void
filt_tap_detach(struct knote *kn)
{
	struct tap_softc *sc = (struct tap_softc *)kn->kn_hook;
	const int s = splnet();
	SLIST_REMOVE(&sc->sc_rsel.sel_klist, kn, knote, kn_selnext);
	splx(s);
}

int
filt_tap_read(struct knote *kn, long)
{
	struct tap_softc *sc = (struct tap_softc *)kn->kn_hook;
	const int s = splnet();
	const struct mbuf *m = sc->sc_ec.ec_if.if_snd.ifq_head;
	kn->kn_data = m != nullptr ? m->m_pkthdr.len : 0;
	splx(s);
	return kn->kn_data != 0;
}

int
filt_tap_write(struct knote *, long)
{
	return 1;
}

constexpr struct filterops tap_read_filterops = {1, nullptr, filt_tap_detach, filt_tap_read};
constexpr struct filterops tap_write_filterops = {1, nullptr, filt_tap_detach, filt_tap_write};

int
tap_dev_kqfilter(int unit, struct knote *kn)
{
	struct tap_softc *sc = tap_lookup(unit);
	if (sc == nullptr)
		return ENXIO;
	switch (kn->kn_filter) {
	case EVFILT_READ:
		kn->kn_fop = &tap_read_filterops;
		break;
	case EVFILT_WRITE:
		kn->kn_fop = &tap_write_filterops;
		break;
	default:
		return EINVAL;
	}
	kn->kn_hook = sc;
	const int s = splnet();
	SLIST_INSERT_HEAD(&sc->sc_rsel.sel_klist, kn, kn_selnext);
	splx(s);
	return 0;
}

// Cloned files carry the unit number, one more so that unit 0 is not a
// null file datum.

inline int
tap_fp_unit(const struct file *fp)
{
	return (int)(intptr_t)fp->f_data - 1;
}

int
tap_fops_read(struct file *fp, off_t *, struct uio *uio, kauth_cred_t, int)
{
	return tap_dev_read(tap_fp_unit(fp), uio, (fp->f_flag & FNONBLOCK) != 0);
}

int
tap_fops_write(struct file *fp, off_t *, struct uio *uio, kauth_cred_t, int)
{
	return tap_dev_write(tap_fp_unit(fp), uio);
}

int
tap_fops_ioctl(struct file *fp, u_long cmd, void *data)
{
	return tap_dev_ioctl(tap_fp_unit(fp), cmd, data);
}

int
tap_fops_poll(struct file *fp, int events)
{
	return tap_dev_poll(tap_fp_unit(fp), events, curlwp);
}

int
tap_fops_kqfilter(struct file *fp, struct knote *kn)
{
	return tap_dev_kqfilter(tap_fp_unit(fp), kn);
}

void
to_stat_time(const struct timespec &ts, struct stat_timespec *st)
{
	st->tv_sec = ts.tv_sec;
	st->tv_nsec = (int32_t)ts.tv_nsec;
}

int
tap_fops_stat(struct file *fp, struct stat *st)
{
	struct tap_softc *sc = tap_lookup(tap_fp_unit(fp));
	if (sc == nullptr)
		return ENXIO;
	memset(st, 0, sizeof(*st));
	const int major = cdevsw_lookup_major(&tap_cdevsw);
	st->st_dev = makedev(major < 0 ? 0 : (uint32_t)major, (uint32_t)tap_fp_unit(fp));
	st->st_uid = kauth_cred_geteuid(fp->f_cred);
	st->st_gid = kauth_cred_getegid(fp->f_cred);
	to_stat_time(sc->sc_atime, &st->st_atimespec);
	to_stat_time(sc->sc_mtime, &st->st_mtimespec);
	to_stat_time(sc->sc_btime, &st->st_ctimespec);
	to_stat_time(sc->sc_btime, &st->st_birthtimespec);
	return 0;
}

int
tap_fops_close(struct file *fp)
{
	struct tap_softc *sc = tap_lookup(tap_fp_unit(fp));
	if (sc == nullptr)
		return ENXIO;
	tap_dev_close(sc);
	if ((sc->sc_flags & TAP_GOING) == 0)
		(void)tap_clone_destroyer(sc->sc_dev);
	return 0;
}

const struct fileops tap_fileops = {
	tap_fops_read, tap_fops_write, tap_fops_ioctl, fnullop_fcntl, tap_fops_poll,
	tap_fops_stat, tap_fops_close, tap_fops_kqfilter, fnullop_restart, nullptr, nullptr,
};

int
tap_cdev_open(dev_t dev, int flags, int, struct lwp *)
{
	if (minor(dev) == TAP_CLONER) {
		struct file *fp;
		int fd;
		int error = fd_allocfile(&fp, &fd);
		if (error != 0)
			return error;
		struct tap_softc *sc = tap_clone_creator(-1);
		if (sc == nullptr) {
			fd_abort(curproc, fp, (unsigned)fd);
			return ENXIO;
		}
		sc->sc_flags |= TAP_INUSE;
		return fd_clone(fp, (unsigned)fd, FREAD | FWRITE, &tap_fileops,
		    (void *)(intptr_t)(device_unit(sc->sc_dev) + 1));
	}
	(void)flags;
	struct tap_softc *sc = tap_lookup((int)minor(dev));
	if (sc == nullptr)
		return ENXIO;
	if (sc->sc_flags & TAP_INUSE)
		return EBUSY;
	sc->sc_flags |= TAP_INUSE;
	return 0;
}

int
tap_cdev_close(dev_t dev, int, int, struct lwp *)
{
	struct tap_softc *sc = tap_lookup((int)minor(dev));
	if (sc == nullptr)
		return ENXIO;
	tap_dev_close(sc);
	return 0;
}

int
tap_cdev_read(dev_t dev, struct uio *uio, int flags)
{
	return tap_dev_read((int)minor(dev), uio, (flags & IO_NDELAY) != 0);
}

int
tap_cdev_write(dev_t dev, struct uio *uio, int)
{
	return tap_dev_write((int)minor(dev), uio);
}

int
tap_cdev_ioctl(dev_t dev, u_long cmd, void *data, int, struct lwp *)
{
	return tap_dev_ioctl((int)minor(dev), cmd, data);
}

int
tap_cdev_poll(dev_t dev, int events, struct lwp *l)
{
	return tap_dev_poll((int)minor(dev), events, l);
}

int
tap_cdev_kqfilter(dev_t dev, struct knote *kn)
{
	return tap_dev_kqfilter((int)minor(dev), kn);
}

void
tap_cdev_stop(struct tty *, int)
{
}

paddr_t
tap_cdev_mmap(dev_t, off_t, int)
{
	return (paddr_t)-1;
}

} // namespace

const struct cdevsw tap_cdevsw = {
	tap_cdev_open, tap_cdev_close, tap_cdev_read, tap_cdev_write, tap_cdev_ioctl,
	tap_cdev_stop, nullptr, tap_cdev_poll, tap_cdev_mmap, tap_cdev_kqfilter, D_OTHER,
};
DEVSW_RECORD(tap, nullptr, &tap_cdevsw);

void
tapattach(int)
{
	if (config_cfattach_attach(tap_cd.cd_name, &tap_ca) != 0) {
		aprint_error("%s: unable to register cfattach\n", tap_cd.cd_name);
		(void)config_cfdriver_detach(&tap_cd);
		return;
	}
	if_clone_attach(&tap_cloners);
}

SYSCTL_SETUP(sysctl_tap_setup, "tap sysctl")
{
	const struct sysctlnode *node = nullptr;
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "link",
	    nullptr, nullptr, 0, nullptr, 0, CTL_NET, AF_LINK, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, &node, CTLFLAG_PERMANENT, CTLTYPE_NODE, "tap",
	    nullptr, nullptr, 0, nullptr, 0, CTL_NET, AF_LINK, CTL_CREATE, CTL_EOL);
	if (node != nullptr)
		tap_node = node->sysctl_num;
}

// Its record among the pseudo-devices.
PSEUDO_DEVICE(tap);
