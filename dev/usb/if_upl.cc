// Prolific PL2301/PL2302 host-to-host cables: each side sees a USB
// device, and the cable is a point-to-point IP link without a link-level
// header, one raw IPv4 datagram to a bulk transfer.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/mbuf.h"
#include "sys/rnd.h"
#include "sys/socket.h"
#include "sys/timevar.h"
#include "net/if.h"
#include "net/if_loop.h"
#include "net/bpf.h"
#include "dev/usb/usb.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usb_event.h"
#include "dev/usb/ueth_common.h"

namespace {

// Size of the transfer buffers in both directions and therefore the largest datagram: 1024 bytes
// pass upl_send and the MTU ioctl, 1025 get EINVAL.
constexpr int UPL_BUFSZ = 1024;
constexpr int UPL_INTR_PKTLEN = 1, UPL_INTR_INTERVAL = 20;
constexpr int UPL_TX_TIMEOUT = 5000;
constexpr uint8_t IFT_OTHER = 1;
constexpr u_int DLT_RAW = 12;

struct upl_type {
	uint16_t vendor, product;
};

// Scanned up to the zero vendor.
const struct upl_type upl_devs[] = {
	{0x067b, 0x0000},	// Prolific PL2301 Host-Host
	{0x067b, 0x0001},	// Prolific PL2302 Host-Host
	{0, 0},
};

// Per-cable state. upl_init opens the pipes and upl_stop closes them; the bulk callbacks get back
// here through uc_sc of their chain, the interrupt callback through the pointer given when its
// pipe was opened.
struct upl_softc {
	device_t sc_dev;
	struct ifnet sc_if;
	struct usb_device *sc_udev;
	struct usb_interface *sc_iface;
	uint16_t sc_vendor, sc_product;
	// Endpoint addresses, held as int so that -1 can stand for an endpoint that was not found.
	int	sc_ed_rx, sc_ed_tx, sc_ed_intr;
	struct usb_pipe *sc_ep_rx, *sc_ep_tx, *sc_ep_intr;
	// A single transfer and buffer serve each direction, so upl_send must not run again while a
	// datagram is in flight.
	struct ueth_chain sc_rx_chain, sc_tx_chain;
	uint8_t	sc_ibuf[UPL_INTR_PKTLEN];
	unsigned sc_rx_errs, sc_intr_errs;
	// Shared by the receive and interrupt paths, so a message from one also holds back the other.
	struct timeval sc_rx_notice;
	krndsource_t sc_rnd_source;
	// sc_dying is set on deactivation and not cleared again. sc_attached tells detach that attach
	// reached its end and there is something to undo.
	bool	sc_dying, sc_attached;
};

void upl_start(struct ifnet *);
void upl_rxeof(struct usb_xfer *, void *, usb_status);
void upl_txeof(struct usb_xfer *, void *, usb_status);
void upl_intr(struct usb_xfer *, void *, usb_status);

// Closes the pipes before freeing the chains, since a transfer still in a pipe uses a chain's
// buffer. Reached from the ioctl, the watchdog, detach and a failed send.
void
upl_stop(struct upl_softc *sc)
{
	struct ifnet *ifp = &sc->sc_if;
	ifp->if_timer = 0;
	ueth_close_pipe(sc->sc_dev, &sc->sc_ep_rx, "rx");
	ueth_close_pipe(sc->sc_dev, &sc->sc_ep_tx, "tx");
	ueth_close_pipe(sc->sc_dev, &sc->sc_ep_intr, "intr");
	ueth_chain_free(&sc->sc_rx_chain);
	ueth_chain_free(&sc->sc_tx_chain);
	ifp->if_flags &= ~(IFF_RUNNING | IFF_OACTIVE);
}

// Does nothing on a running interface, so a restart has to go through upl_stop first, as
// upl_watchdog does.
void
upl_init(struct upl_softc *sc)
{
	struct ifnet *ifp = &sc->sc_if;
	if (sc->sc_dying || (ifp->if_flags & IFF_RUNNING))
		return;
	int s = splnet();
	if (ueth_chain_init(&sc->sc_tx_chain, sc, sc->sc_udev, UPL_BUFSZ, false) != 0) {
		printf("%s: tx list init failed\n", device_xname(sc->sc_dev));
		splx(s);
		return;
	}
	if (ueth_chain_init(&sc->sc_rx_chain, sc, sc->sc_udev, UPL_BUFSZ, true) != 0) {
		printf("%s: rx list init failed\n", device_xname(sc->sc_dev));
		splx(s);
		return;
	}
	if (sc->sc_ep_rx == nullptr) {
		if (ueth_open_pipes(sc->sc_dev, sc->sc_iface, sc->sc_ed_rx, sc->sc_ed_tx,
		    &sc->sc_ep_rx, &sc->sc_ep_tx) != 0) {
			splx(s);
			return;
		}
		const usb_status err = usbd_open_pipe_intr(sc->sc_iface, (uint8_t)sc->sc_ed_intr,
		    0, &sc->sc_ep_intr, sc, sc->sc_ibuf, UPL_INTR_PKTLEN, upl_intr,
		    UPL_INTR_INTERVAL);
		if (err != NORMAL_COMPLETION) {
			printf("%s: open intr pipe failed: %s\n", device_xname(sc->sc_dev),
			    usbd_errstr(err));
			sc->sc_ep_intr = nullptr;
			splx(s);
			return;
		}
		// Queues the first read; from then on upl_rxeof requeues itself. IFF_RUNNING is set in
		// this same splnet section because upl_rxeof gives up without requeueing when it finds the
		// flag clear.
		ueth_rx_submit(&sc->sc_rx_chain, sc->sc_ep_rx, UPL_BUFSZ, upl_rxeof);
	}
	ifp->if_flags |= IFF_RUNNING;
	ifp->if_flags &= ~IFF_OACTIVE;
	splx(s);
}

// The byte read from the interrupt endpoint is ignored; the handler looks at the status alone, to
// count errors and clear a stall.
void
upl_intr(struct usb_xfer *, void *priv, usb_status status)
{
	struct upl_softc *sc = (struct upl_softc *)priv;
	if (sc->sc_dying || !(sc->sc_if.if_flags & IFF_RUNNING))
		return;
	if (status == NORMAL_COMPLETION || status == NOT_STARTED || status == CANCELLED)
		return;
	// Errors add up while messages are held back. If the first is printed as 1 and the next three
	// are suppressed, the fifth is reported as 4 and the count starts again.
	sc->sc_intr_errs++;
	if (usbd_ratecheck(&sc->sc_rx_notice)) {
		printf("%s: %u usb errors on intr: %s\n", device_xname(sc->sc_dev),
		    sc->sc_intr_errs, usbd_errstr(status));
		sc->sc_intr_errs = 0;
	}
	if (status == STALLED)
		usbd_clear_endpoint_stall_async(sc->sc_ep_intr);
}

// One turn of the receive loop: deliver what arrived, then queue the same chain again. A return
// before the last line ends the loop until upl_init opens the pipes anew.
void
upl_rxeof(struct usb_xfer *xfer, void *priv, usb_status status)
{
	struct ueth_chain *c = (struct ueth_chain *)priv;
	struct upl_softc *sc = (struct upl_softc *)c->uc_sc;
	struct ifnet *ifp = &sc->sc_if;
	if (sc->sc_dying || !(ifp->if_flags & IFF_RUNNING))
		return;
	if (status != NORMAL_COMPLETION) {
		if (!ueth_rx_failed(sc->sc_dev, sc->sc_ep_rx, status, &sc->sc_rx_errs,
		    &sc->sc_rx_notice))
			return;
	} else {
		uint32_t total;
		usbd_get_xfer_status(xfer, nullptr, nullptr, &total, nullptr);
		// An empty transfer carries no datagram, so nothing is delivered, but the read is still
		// queued again.
		if (total > 0)
			ueth_rx_deliver(ifp, sc->sc_dev, c, c->uc_buf, (int)total, 0);
	}
	ueth_rx_submit(c, sc->sc_ep_rx, UPL_BUFSZ, upl_rxeof);
}

void
upl_txeof(struct usb_xfer *, void *priv, usb_status status)
{
	struct ueth_chain *c = (struct ueth_chain *)priv;
	struct upl_softc *sc = (struct upl_softc *)c->uc_sc;
	if (sc->sc_dying)
		return;
	ueth_tx_done(&sc->sc_if, sc->sc_dev, c, sc->sc_ep_tx, status);
}

// Flattens the datagram into the transmit buffer and starts the transfer. On an error return the
// mbuf still belongs to the caller.
int
upl_send(struct upl_softc *sc, struct mbuf *m)
{
	struct ueth_chain *c = &sc->sc_tx_chain;
	const int len = m->m_pkthdr.len;
	if (len > UPL_BUFSZ)
		return EINVAL;
	m_copydata(m, 0, len, c->uc_buf);
	c->uc_mbuf = m;
	usbd_setup_xfer(c->uc_xfer, sc->sc_ep_tx, c, c->uc_buf, (uint32_t)len, XFER_NO_COPY,
	    UPL_TX_TIMEOUT, upl_txeof);
	const usb_status err = usbd_transfer(c->uc_xfer);
	if (err != IN_PROGRESS) {
		// The datagram is still on if_snd at this point, so the chain must let go of it before
		// upl_stop frees the chain.
		c->uc_mbuf = nullptr;
		printf("%s: upl_send error=%s\n", device_xname(sc->sc_dev), usbd_errstr(err));
		upl_stop(sc);
		return EIO;
	}
	return 0;
}

void
upl_start(struct ifnet *ifp)
{
	struct upl_softc *sc = (struct upl_softc *)ifp->if_softc;
	if (sc->sc_dying || (ifp->if_flags & IFF_OACTIVE))
		return;
	// Looks at the head without dequeueing, so a datagram that upl_send refuses is still on the
	// queue.
	struct mbuf *m = ifp->if_snd.ifq_head;
	if (m == nullptr)
		return;
	if (upl_send(sc, m) != 0) {
		ifp->if_flags |= IFF_OACTIVE;
		return;
	}
	ueth_start_sent(ifp, m, false, 5);
}

// Without a link header the destination and route are not needed, and the datagram is queued as it
// is. The mbuf is consumed either way: a full queue frees it and returns ENOBUFS.
int
upl_output(struct ifnet *ifp, struct mbuf *m, const struct sockaddr *,
    struct rtentry *)
{
	int s = splnet();
	if (IF_QFULL(&ifp->if_snd)) {
		IF_DROP(&ifp->if_snd);
		splx(s);
		m_freem(m);
		return ENOBUFS;
	}
	// Counted before queueing, because if_start may pass the mbuf on before control returns here.
	ifp->if_obytes += (unsigned)m->m_pkthdr.len;
	IF_ENQUEUE(&ifp->if_snd, m);
	if (!(ifp->if_flags & IFF_OACTIVE))
		(*ifp->if_start)(ifp);
	splx(s);
	return 0;
}

// Everything the cable brings is IPv4.
void
upl_input(struct ifnet *ifp, struct mbuf *m)
{
	schednetisr(NETISR_IP);
	int s = splnet();
	if (IF_QFULL(&ipintrq)) {
		IF_DROP(&ipintrq);
		ifp->if_iqdrops++;
		splx(s);
		m_freem(m);
		return;
	}
	// The packet was counted as it came off the cable.
	IF_ENQUEUE(&ipintrq, m);
	ifp->if_ibytes += (unsigned)m->m_len;
	splx(s);
}

void
upl_watchdog(struct ifnet *ifp)
{
	struct upl_softc *sc = (struct upl_softc *)ifp->if_softc;
	if (sc->sc_dying)
		return;
	ifp->if_oerrors++;
	printf("%s: watchdog timeout\n", device_xname(sc->sc_dev));
	upl_stop(sc);
	upl_init(sc);
	// The restart drops the transfer whose completion would have moved the queue on, so waiting
	// datagrams need a push.
	if (ifp->if_snd.ifq_head != nullptr)
		upl_start(ifp);
}

int
upl_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct upl_softc *sc = (struct upl_softc *)ifp->if_softc;
	if (sc->sc_dying)
		return EIO;
	int s = splnet();
	int error = 0;
	switch (cmd) {
	case SIOCINITIFADDR:
		ifp->if_flags |= IFF_UP;
		upl_init(sc);
		break;
	case SIOCSIFMTU: {
		const struct ifreq *ifr = (const struct ifreq *)data;
		// A larger MTU would let the stack build datagrams that upl_send rejects: 1500 fails here
		// before the common code sees it. ENETRESET counts as success, as the device needs no
		// reprogramming for a new MTU.
		if (ifr->ifr_mtu > UPL_BUFSZ)
			error = EINVAL;
		else if ((error = ifioctl_common(ifp, cmd, data)) == ENETRESET)
			error = 0;
		break;
	}
	default:
		error = ifioctl_common(ifp, cmd, data);
		// The common code has already changed if_flags, so comparing IFF_UP with IFF_RUNNING shows
		// what is left to do; when they agree, nothing is.
		if (error == 0 && cmd == SIOCSIFFLAGS) {
			if ((ifp->if_flags & IFF_UP) && !(ifp->if_flags & IFF_RUNNING))
				upl_init(sc);
			else if (!(ifp->if_flags & IFF_UP) && (ifp->if_flags & IFF_RUNNING))
				upl_stop(sc);
		}
		break;
	}
	splx(s);
	return error;
}

int
upl_match(device_t, cfdata_t, void *aux)
{
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	for (const struct upl_type *t = upl_devs; t->vendor != 0; t++)
		if (t->vendor == uaa->vendor && t->product == uaa->product)
			return UMATCH_VENDOR_PRODUCT;
	return UMATCH_NONE;
}

// An early return leaves sc_attached false, and detach then skips the interface teardown.
void
upl_attach(device_t, device_t self, void *aux)
{
	struct upl_softc *sc = (struct upl_softc *)device_private(self);
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	sc->sc_dev = self;
	sc->sc_udev = uaa->device;

	ueth_attach_banner(self, sc->sc_udev);

	if (usbd_set_config_no(sc->sc_udev, 1, 1) != NORMAL_COMPLETION) {
		aprint_error_dev(self, "setting config no failed\n");
		return;
	}
	sc->sc_vendor = (uint16_t)uaa->vendor;
	sc->sc_product = (uint16_t)uaa->product;
	if (usbd_device2interface_handle(sc->sc_udev, 0, &sc->sc_iface) != NORMAL_COMPLETION) {
		aprint_error_dev(self, "getting interface handle failed\n");
		return;
	}
	const int missing = ueth_endpoints(sc->sc_iface, &sc->sc_ed_rx, &sc->sc_ed_tx,
	    &sc->sc_ed_intr);
	if (missing >= 0) {
		aprint_error_dev(self, "couldn't get ep %d\n", missing);
		return;
	}
	if (sc->sc_ed_rx == -1 || sc->sc_ed_tx == -1 || sc->sc_ed_intr == -1) {
		aprint_error_dev(self, "missing endpoint\n");
		return;
	}

	int s = splnet();
	struct ifnet *ifp = &sc->sc_if;
	ifp->if_softc = sc;
	ifp->if_mtu = UPL_BUFSZ;
	// There are no link addresses to resolve on a two-ended cable, hence no ARP and the zero
	// address and header lengths below.
	ifp->if_flags = IFF_POINTOPOINT | IFF_NOARP | IFF_SIMPLEX;
	ifp->if_ioctl = upl_ioctl;
	ifp->if_start = upl_start;
	ifp->if_watchdog = upl_watchdog;
	ifp->if_snd.ifq_maxlen = 50;
	strlcpy(ifp->if_xname, device_xname(self), IFNAMSIZ);
	ifp->if_type = IFT_OTHER;
	ifp->if_addrlen = 0;
	ifp->if_hdrlen = 0;
	ifp->if_output = upl_output;
	ifp->if_input = upl_input;
	ifp->if_baudrate = 12000000;
	// Tells packet capture that a packet starts directly with its IP header.
	ifp->if_dlt = DLT_RAW;
	if_attach(ifp);
	if_alloc_sadl(ifp);
	bpf_attach(ifp, DLT_RAW, 0, (struct bpf_if **)&ifp->if_bpf);
	rnd_attach_source(&sc->sc_rnd_source, device_xname(self), RND_TYPE_NET, 0);
	sc->sc_attached = true;
	splx(s);
	usbd_add_drv_event(USB_EVENT_DRIVER_ATTACH, sc->sc_udev, self);
}

// Stops the transfers before the interface is detached, so that no callback is left to use the
// ifnet.
int
upl_detach(device_t self, int)
{
	struct upl_softc *sc = (struct upl_softc *)device_private(self);
	struct ifnet *ifp = &sc->sc_if;
	int s = splsoftnet();
	if (sc->sc_attached) {
		if (ifp->if_flags & IFF_RUNNING)
			upl_stop(sc);
		rnd_detach_source(&sc->sc_rnd_source);
		bpf_detach(ifp);
		if_detach(ifp);
		ueth_detach_note(self, sc->sc_ep_rx, sc->sc_ep_tx, sc->sc_ep_intr);
		sc->sc_attached = false;
	}
	splx(s);
	usbd_add_drv_event(USB_EVENT_DRIVER_DETACH, sc->sc_udev, self);
	return 0;
}

// Once sc_dying is set, the callbacks, upl_start, upl_init, the watchdog and the ioctl return
// early.
int
upl_activate(device_t self, devact_t act)
{
	struct upl_softc *sc = (struct upl_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	if_deactivate(&sc->sc_if);
	sc->sc_dying = true;
	return 0;
}

} // namespace

struct cfattach upl_ca = {
	"upl", {nullptr, nullptr}, sizeof(struct upl_softc), DEV_PRIV_SEPARATE,
	upl_match, upl_attach, upl_detach, upl_activate, nullptr, nullptr,
};
