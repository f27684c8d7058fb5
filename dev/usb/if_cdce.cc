// Devices of the communications class's Ethernet control model: a control
// interface paired through its union descriptor with a data interface of
// two bulk endpoints, raw frames both ways, no chip registers and no PHY.
// Listed devices may lack the union descriptor or frame each packet with
// its CRC-32.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/mbuf.h"
#include "sys/pmf.h"
#include "sys/timevar.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/bpf.h"
#include "dev/usb/usb.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usb_event.h"
#include "dev/usb/ueth_common.h"

namespace {

// Size of the receive and the transmit buffer, and the limit cdce_encap puts on a frame with its
// CRC: 1514 bytes plus 4 is 1518, which fits.
constexpr uint32_t CDCE_BUFSZ = 1542;
constexpr uint8_t UDESC_CS_INTERFACE = 0x24;
constexpr uint8_t UDESCSUB_CDC_UNION = 6, UDESCSUB_CDC_ENF = 15;
constexpr uint8_t UICLASS_CDC = 2, UISUBCLASS_ETHERNET_NETWORKING_CONTROL_MODEL = 6;
constexpr int UMATCH_IFACECLASS_GENERIC = 2;
// Quirk bits held in cdce_type.flags. CDCE_CRC32 makes cdce_encap append a checksum and is passed
// on to the receive parser; CDCE_NO_UNION makes cdce_attach use the matched interface for data as
// well.
constexpr uint16_t CDCE_CRC32 = 0x1, CDCE_NO_UNION = 0x2;
// The receive back-off grows 10 ms with each consecutive error up to this
// many steps: a device that keeps failing must not hold the USB soft
// interrupt longer each time.
constexpr unsigned CDCE_RXERR_WAIT_STEPS = 2;

struct cdce_type {
	uint16_t vendor, product;
	uint16_t flags;
};
static_assert(sizeof(struct cdce_type) == 6);

// A row is both a quirk entry and a match entry: cdce_match claims a listed device whatever class
// its interface reports.
const struct cdce_type cdce_devs[] = {
	{0x0402, 0x5632, CDCE_NO_UNION},			// Acer Labs USB 2.0 Data Link
	{0x049f, 0x505a, CDCE_NO_UNION},			// Compaq iPAQ
	{0x0e7e, 0x1001, CDCE_NO_UNION},			// G.Mate YP3X00 PDA
	{0x22b8, 0x600c, CDCE_NO_UNION | CDCE_CRC32},		// Motorola USBLAN
	{0x22b8, 0x6027, CDCE_NO_UNION | CDCE_CRC32},		// Motorola USBLAN
	{0x067b, 0x2501, CDCE_NO_UNION},			// Prolific PL2501 Host-Host
	{0x04dd, 0x8004, CDCE_CRC32},				// Sharp SL5500
	{0x04dd, 0x8005, CDCE_NO_UNION | CDCE_CRC32},		// Sharp A300
	{0x04dd, 0x8006, CDCE_NO_UNION | CDCE_CRC32},		// Sharp SL5600
	{0x04dd, 0x8007, CDCE_NO_UNION | CDCE_CRC32},		// Sharp C700
	{0x04dd, 0x9031, CDCE_NO_UNION | CDCE_CRC32},		// Sharp C750
};

struct cdce_softc {
	device_t cdce_dev;
	struct ethercom cdce_ec;
	struct usb_device *cdce_udev;
	struct usb_interface *cdce_ctl_iface;
	struct usb_interface *cdce_data_iface;
	// Endpoint addresses with the direction bit included. They are int so that -1 can mean "not
	// found" while attach searches.
	int	cdce_bulkin_no, cdce_bulkout_no;
	struct usb_pipe *cdce_bulkin_pipe, *cdce_bulkout_pipe;
	uint16_t cdce_flags;
	struct ueth_chain cdce_rx_chain, cdce_tx_chain;
	// Length of the current run of failed receives. It decides whether cdce_rxeof logs the error
	// and how long it waits.
	unsigned cdce_rxeof_errors;
	// cdce_dying is set by cdce_activate and turns later callbacks into early returns. The other
	// two record how far attach got, so that cdce_detach undoes just that much.
	bool	cdce_dying, cdce_attached, cdce_pmf;
};

const struct cdce_type *
cdce_lookup(int vendor, int product)
{
	for (const auto &d : cdce_devs)
		if (d.vendor == vendor && d.product == product)
			return &d;
	return nullptr;
}

// The first class-specific interface descriptor of a subtype in the
// configuration, or null.
const uint8_t *
cdce_find_desc(struct usb_device *dev, uint8_t subtype)
{
	const struct usb_config_descriptor *cd = usbd_get_config_descriptor(dev);
	if (cd == nullptr)
		return nullptr;
	const uint8_t *p = (const uint8_t *)cd, *end = p + UGETW(cd->wTotalLength);
	// A length byte below 2 ends the walk, since a zero would keep it on the same spot forever. So
	// does a descriptor that runs past wTotalLength, which keeps reads inside the block whatever
	// the device reported.
	while (p + 2 <= end && p[0] >= 2 && p + p[0] <= end) {
		// A match guarantees 3 readable bytes. Callers check p[0] before they read further, as
		// cdce_attach does with 5 for the union and 4 for the Ethernet descriptor.
		if (p[1] == UDESC_CS_INTERFACE && p[0] >= 3 && p[2] == subtype)
			return p;
		p += p[0];
	}
	return nullptr;
}

// How many alternate settings the interface numbered ifaceno has.
int
cdce_nalts(struct usb_device *dev, int ifaceno)
{
	const struct usb_config_descriptor *cd = usbd_get_config_descriptor(dev);
	const uint8_t *p = (const uint8_t *)cd, *end = p + UGETW(cd->wTotalLength);
	int n = 0;
	while (p + 2 <= end && p[0] >= 2 && p + p[0] <= end) {
		// Each alternate setting repeats the interface descriptor with the same number in byte 2,
		// so an interface with settings 0 and 1 counts as 2.
		if (p[1] == UDESC_INTERFACE && p[0] >= 9 && p[2] == ifaceno)
			n++;
		p += p[0];
	}
	return n;
}

void cdce_start(struct ifnet *);
void cdce_stop(struct cdce_softc *);
void cdce_rxeof(struct usb_xfer *, void *, usb_status);
void cdce_txeof(struct usb_xfer *, void *, usb_status);

int
cdce_match(device_t, cfdata_t, void *aux)
{
	struct usb_interface_attach_args *uiaa = (struct usb_interface_attach_args *)aux;
	// The table is consulted before the class, so a listed device that also has the right class
	// still gets the vendor and product score.
	if (cdce_lookup(uiaa->vendor, uiaa->product) != nullptr)
		return UMATCH_VENDOR_PRODUCT;
	if (uiaa->class_ == UICLASS_CDC &&
	    uiaa->subclass == UISUBCLASS_ETHERNET_NETWORKING_CONTROL_MODEL)
		return UMATCH_IFACECLASS_GENERIC;
	return UMATCH_NONE;
}

int
cdce_init(struct ifnet *ifp)
{
	struct cdce_softc *sc = (struct cdce_softc *)ifp->if_softc;
	// A second init on a running interface must not submit the receive transfer again while it is
	// still in flight.
	if (sc->cdce_dying || (ifp->if_flags & IFF_RUNNING))
		return 0;
	int s = splnet();
	if (ueth_chain_init(&sc->cdce_tx_chain, sc, sc->cdce_udev, CDCE_BUFSZ, false) != 0) {
		aprint_error_dev(sc->cdce_dev, "tx list init failed\n");
		splx(s);
		return 0;
	}
	if (ueth_chain_init(&sc->cdce_rx_chain, sc, sc->cdce_udev, CDCE_BUFSZ, true) != 0) {
		aprint_error_dev(sc->cdce_dev, "rx list init failed\n");
		splx(s);
		return 0;
	}
	usb_status err;
	if (sc->cdce_bulkin_pipe == nullptr &&
	    (err = usbd_open_pipe(sc->cdce_data_iface, (uint8_t)sc->cdce_bulkin_no, OPEN_EXCLUSIVE,
	    &sc->cdce_bulkin_pipe)) != NORMAL_COMPLETION) {
		aprint_error_dev(sc->cdce_dev, "open rx pipe failed: %s\n", usbd_errstr(err));
		splx(s);
		return 0;
	}
	if (sc->cdce_bulkout_pipe == nullptr &&
	    (err = usbd_open_pipe(sc->cdce_data_iface, (uint8_t)sc->cdce_bulkout_no, OPEN_EXCLUSIVE,
	    &sc->cdce_bulkout_pipe)) != NORMAL_COMPLETION) {
		aprint_error_dev(sc->cdce_dev, "open tx pipe failed: %s\n", usbd_errstr(err));
		splx(s);
		return 0;
	}
	// One receive transfer circulates: it starts here and cdce_rxeof resubmits it. Frames usually
	// fill less than the buffer, so XFER_SHORT_OK keeps a short transfer from counting as an
	// error.
	struct ueth_chain *c = &sc->cdce_rx_chain;
	usbd_setup_xfer(c->uc_xfer, sc->cdce_bulkin_pipe, c, c->uc_buf, CDCE_BUFSZ,
	    XFER_SHORT_OK | XFER_NO_COPY, USBD_NO_TIMEOUT, cdce_rxeof);
	usbd_transfer(c->uc_xfer);
	ifp->if_flags |= IFF_RUNNING;
	ifp->if_flags &= ~IFF_OACTIVE;
	splx(s);
	return 0;
}

// Reached through if_stop, from cdce_detach and from cdce_encap after a failed submit. The pipes
// are closed before the chains are freed, because a transfer still on a pipe uses its chain's
// buffer.
void
cdce_stop(struct cdce_softc *sc)
{
	struct ifnet *ifp = &sc->cdce_ec.ec_if;
	ifp->if_timer = 0;
	ueth_close_pipe(sc->cdce_dev, &sc->cdce_bulkin_pipe, "rx");
	ueth_close_pipe(sc->cdce_dev, &sc->cdce_bulkout_pipe, "tx");
	ueth_chain_free(&sc->cdce_rx_chain);
	ueth_chain_free(&sc->cdce_tx_chain);
	ifp->if_flags &= ~(IFF_RUNNING | IFF_OACTIVE);
}

void
cdce_if_stop(struct ifnet *ifp, int)
{
	cdce_stop((struct cdce_softc *)ifp->if_softc);
}

void
cdce_rxeof(struct usb_xfer *xfer, void *priv, usb_status status)
{
	struct ueth_chain *c = (struct ueth_chain *)priv;
	struct cdce_softc *sc = (struct cdce_softc *)c->uc_sc;
	struct ifnet *ifp = &sc->cdce_ec.ec_if;
	if (sc->cdce_dying || !(ifp->if_flags & IFF_RUNNING))
		return;
	if (status != NORMAL_COMPLETION) {
		// These two statuses come from a pipe being shut down, so the transfer is not resubmitted
		// and the receive loop ends.
		if (status == NOT_STARTED || status == CANCELLED)
			return;
		if (sc->cdce_rxeof_errors == 0)
			aprint_error_dev(sc->cdce_dev, "usb error on rx: %s\n", usbd_errstr(status));
		if (status == STALLED)
			usbd_clear_endpoint_stall_async(sc->cdce_bulkin_pipe);
		// The count before this error sets the wait: 0 ms for the first failure, 10 ms for the
		// second, 20 ms from the third on. delay() takes microseconds and spins, hence the cap.
		const unsigned steps = sc->cdce_rxeof_errors < CDCE_RXERR_WAIT_STEPS ?
		    sc->cdce_rxeof_errors : CDCE_RXERR_WAIT_STEPS;
		delay(steps * 10000);
		sc->cdce_rxeof_errors++;
	} else {
		sc->cdce_rxeof_errors = 0;
		uint32_t total;
		usbd_get_xfer_status(xfer, nullptr, nullptr, &total, nullptr);
		struct ueth_rx_frame f;
		ueth_rx_verdict(ifp, sc->cdce_dev, c, cdce_rx_parse((const uint8_t *)c->uc_buf, total,
		    (sc->cdce_flags & CDCE_CRC32) != 0, &f), &f, 0);
	}
	// Good frames and retried errors both arrive here. Without the resubmit, reception would stop
	// until the next init.
	usbd_setup_xfer(c->uc_xfer, sc->cdce_bulkin_pipe, c, c->uc_buf, CDCE_BUFSZ,
	    XFER_SHORT_OK | XFER_NO_COPY, USBD_NO_TIMEOUT, cdce_rxeof);
	usbd_transfer(c->uc_xfer);
}

// Copies the frame into the transmit buffer and submits it, returning 0 once the transfer is in
// flight. On an error m is still on the send queue, because cdce_start has not taken it off.
int
cdce_encap(struct cdce_softc *sc, struct mbuf *m)
{
	struct ueth_chain *c = &sc->cdce_tx_chain;
	const int len = m->m_pkthdr.len;
	const int extra = (sc->cdce_flags & CDCE_CRC32) ? 4 : 0;
	// This has to come before the copy, as m_copydata writes len bytes regardless of the buffer.
	// With a CRC the longest frame accepted is 1538 bytes, without one 1542.
	if (len + extra > (int)CDCE_BUFSZ)
		return EINVAL;
	m_copydata(m, 0, len, c->uc_buf);
	if (extra != 0) {
		// ether_crc32_le leaves out the final inversion, so the complement is the Ethernet CRC. It
		// is stored low byte first: 0x12345678 goes out as 78 56 34 12.
		const uint32_t crc = ~ether_crc32_le((const uint8_t *)c->uc_buf, (size_t)len);
		for (int i = 0; i < 4; i++)
			c->uc_buf[len + i] = (char)(crc >> (8 * i));
	}
	c->uc_mbuf = m;
	// Raw frames carry no length, so a short packet marks the end. XFER_FORCE_SHORT adds an empty
	// packet when the total is an exact multiple of the packet size, such as 512 bytes on a
	// 512-byte endpoint.
	usbd_setup_xfer(c->uc_xfer, sc->cdce_bulkout_pipe, c, c->uc_buf, (uint32_t)(len + extra),
	    XFER_NO_COPY | XFER_FORCE_SHORT, 10000, cdce_txeof);
	const usb_status err = usbd_transfer(c->uc_xfer);
	// IN_PROGRESS is the normal result of an asynchronous submit. The mbuf pointer is cleared
	// before cdce_stop frees the chain, since the send queue still holds m.
	if (err != IN_PROGRESS) {
		c->uc_mbuf = nullptr;
		cdce_stop(sc);
		return EIO;
	}
	return 0;
}

void
cdce_start(struct ifnet *ifp)
{
	struct cdce_softc *sc = (struct cdce_softc *)ifp->if_softc;
	if (sc->cdce_dying || (ifp->if_flags & IFF_OACTIVE))
		return;
	struct mbuf *m = ifp->if_snd.ifq_head;
	if (m == nullptr)
		return;
	if (cdce_encap(sc, m) != 0) {
		ifp->if_flags |= IFF_OACTIVE;
		return;
	}
	ueth_start_sent(ifp, m, false, 6);
}

void
cdce_txeof(struct usb_xfer *xfer, void *priv, usb_status status)
{
	struct ueth_chain *c = (struct ueth_chain *)priv;
	struct cdce_softc *sc = (struct cdce_softc *)c->uc_sc;
	struct ifnet *ifp = &sc->cdce_ec.ec_if;
	if (sc->cdce_dying)
		return;
	int s = splnet();
	// The transfer is over whatever its status, so the timer is disarmed and the output gate
	// opened before the status is looked at.
	ifp->if_timer = 0;
	ifp->if_flags &= ~IFF_OACTIVE;
	if (status != NORMAL_COMPLETION) {
		if (status == NOT_STARTED || status == CANCELLED) {
			splx(s);
			return;
		}
		ifp->if_oerrors++;
		aprint_error_dev(sc->cdce_dev, "usb error on tx: %s\n", usbd_errstr(status));
		if (status == STALLED)
			usbd_clear_endpoint_stall_async(sc->cdce_bulkout_pipe);
		splx(s);
		return;
	}
	usb_status err;
	usbd_get_xfer_status(xfer, nullptr, nullptr, nullptr, &err);
	if (c->uc_mbuf != nullptr) {
		m_freem(c->uc_mbuf);
		c->uc_mbuf = nullptr;
	}
	if (err != NORMAL_COMPLETION)
		ifp->if_oerrors++;
	else
		ifp->if_opackets++;
	// cdce_start sends one frame per call, so each good completion has to start the next one.
	if (ifp->if_snd.ifq_head != nullptr)
		cdce_start(ifp);
	splx(s);
}

void
cdce_watchdog(struct ifnet *ifp)
{
	struct cdce_softc *sc = (struct cdce_softc *)ifp->if_softc;
	if (sc->cdce_dying)
		return;
	// The transfer's own timeout completes it.
	ifp->if_oerrors++;
	aprint_error_dev(sc->cdce_dev, "watchdog timeout\n");
}

int
cdce_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct cdce_softc *sc = (struct cdce_softc *)ifp->if_softc;
	if (sc->cdce_dying)
		return EIO;
	int s = splnet();
	int error = ether_ioctl(ifp, cmd, data);
	// No filter to program.
	if (error == ENETRESET)
		error = 0;
	splx(s);
	return error;
}

void
cdce_attach(device_t, device_t self, void *aux)
{
	struct cdce_softc *sc = (struct cdce_softc *)device_private(self);
	struct usb_interface_attach_args *uiaa = (struct usb_interface_attach_args *)aux;
	sc->cdce_dev = self;
	sc->cdce_udev = uiaa->device;
	sc->cdce_ctl_iface = uiaa->interface;
	sc->cdce_bulkin_no = sc->cdce_bulkout_no = -1;

	ueth_attach_banner(self, sc->cdce_udev);

	const struct cdce_type *t = cdce_lookup(uiaa->vendor, uiaa->product);
	if (t != nullptr)
		sc->cdce_flags = t->flags;

	if (sc->cdce_flags & CDCE_NO_UNION) {
		sc->cdce_data_iface = sc->cdce_ctl_iface;
	} else {
		const uint8_t *ud = cdce_find_desc(sc->cdce_udev, UDESCSUB_CDC_UNION);
		// Byte 4 names the first subordinate interface of the union, which is the data interface,
		// so the descriptor must be at least 5 bytes long.
		if (ud == nullptr || ud[0] < 5) {
			aprint_error_dev(self, "no union descriptor\n");
			return;
		}
		for (int i = 0; i < uiaa->nifaces; i++) {
			struct usb_interface *ifc = uiaa->ifaces[i];
			if (ifc != nullptr && ifc->desc->bInterfaceNumber == ud[4]) {
				sc->cdce_data_iface = ifc;
				// An emptied slot marks the interface as taken, so that it is not offered to
				// another driver.
				uiaa->ifaces[i] = nullptr;
				break;
			}
		}
	}
	if (sc->cdce_data_iface == nullptr) {
		aprint_error_dev(self, "no data interface\n");
		return;
	}

	// The first alternate setting with both bulk endpoints.
	const int nalts = cdce_nalts(sc->cdce_udev, sc->cdce_data_iface->desc->bInterfaceNumber);
	// Control model devices commonly give setting 0 no endpoints, so the settings are tried in
	// order and the loop stops with the usable one selected.
	for (int alt = 0; alt < nalts; alt++) {
		// Both endpoints must come from the setting left selected.
		sc->cdce_bulkin_no = sc->cdce_bulkout_no = -1;
		if (usbd_set_interface(sc->cdce_data_iface, alt) != NORMAL_COMPLETION) {
			aprint_error_dev(self, "setting alternate interface failed\n");
			return;
		}
		const int n = sc->cdce_data_iface->desc->bNumEndpoints;
		for (int i = 0; i < n; i++) {
			struct usb_endpoint_descriptor *ed =
			    usbd_interface2endpoint_descriptor(sc->cdce_data_iface, (uint8_t)i);
			if (ed == nullptr) {
				aprint_error_dev(self, "could not read endpoint descriptor\n");
				return;
			}
			// The last bulk endpoint of each direction wins. An interrupt-in endpoint is passed
			// over silently, because a device with a single interface may keep its notification
			// endpoint here.
			const int type = ed->bmAttributes & UE_XFERTYPE;
			const bool in = UE_GET_DIR(ed->bEndpointAddress) == UE_DIR_IN;
			if (in && type == UE_BULK)
				sc->cdce_bulkin_no = ed->bEndpointAddress;
			else if (!in && type == UE_BULK)
				sc->cdce_bulkout_no = ed->bEndpointAddress;
			else if (!(in && type == UE_INTERRUPT))
				aprint_error_dev(self, "unexpected endpoint\n");
		}
		if (sc->cdce_bulkin_no != -1 && sc->cdce_bulkout_no != -1)
			break;
	}
	if (sc->cdce_bulkin_no == -1) {
		aprint_error_dev(self, "could not find data bulk in\n");
		return;
	}
	if (sc->cdce_bulkout_no == -1) {
		aprint_error_dev(self, "could not find data bulk out\n");
		return;
	}

	uint8_t eaddr[ETHER_ADDR_LEN];
	const uint8_t *ue = cdce_find_desc(sc->cdce_udev, UDESCSUB_CDC_ENF);
	char str[USB_MAX_ENCODED_STRING_LEN];
	// Byte 3 is the index of a string that spells the address in hex. A missing descriptor, a
	// failed string read and text that does not parse all lead to a made-up address.
	if (ue == nullptr || ue[0] < 4 ||
	    usbd_get_string(sc->cdce_udev, ue[3], str) != NORMAL_COMPLETION ||
	    ether_aton_r(eaddr, sizeof(eaddr), str) != 0) {
		aprint_normal_dev(self, "faking address\n");
		// 0x2a has the locally administered bit (0x02) set and the multicast bit (0x01) clear, so
		// the result is a valid unicast address. The unit number in the last byte separates two
		// adapters attached in the same tick.
		eaddr[0] = 0x2a;
		const int ticks = hardclock_ticks;
		memcpy(&eaddr[1], &ticks, 4);
		eaddr[5] = (uint8_t)device_unit(self);
	}

	int s = splnet();
	aprint_normal_dev(self, "address %s\n", ether_sprintf(eaddr));
	struct ifnet *ifp = &sc->cdce_ec.ec_if;
	ifp->if_softc = sc;
	ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST;
	ifp->if_ioctl = cdce_ioctl;
	ifp->if_start = cdce_start;
	ifp->if_init = cdce_init;
	ifp->if_stop = cdce_if_stop;
	ifp->if_watchdog = cdce_watchdog;
	ifp->if_snd.ifq_maxlen = 50;
	strlcpy(ifp->if_xname, device_xname(self), IFNAMSIZ);
	if_attach(ifp);
	ether_ifattach(ifp, eaddr);
	sc->cdce_attached = true;
	splx(s);
	usbd_add_drv_event(USB_EVENT_DRIVER_ATTACH, sc->cdce_udev, self);
	sc->cdce_pmf = pmf_device_register(self, nullptr, nullptr);
	if (!sc->cdce_pmf)
		aprint_error_dev(self, "couldn't establish power handler\n");
}

int
cdce_detach(device_t self, int)
{
	struct cdce_softc *sc = (struct cdce_softc *)device_private(self);
	struct ifnet *ifp = &sc->cdce_ec.ec_if;
	if (sc->cdce_pmf)
		pmf_device_deregister(self);
	int s = splsoftnet();
	if (sc->cdce_attached) {
		// The interface is stopped while ifp is still registered, since cdce_stop closes the pipes
		// and resets its timer and flags.
		if (ifp->if_flags & IFF_RUNNING)
			cdce_stop(sc);
		ether_ifdetach(ifp);
		if_detach(ifp);
		ueth_detach_note(self, sc->cdce_bulkin_pipe, sc->cdce_bulkout_pipe);
		sc->cdce_attached = false;
	}
	splx(s);
	return 0;
}

int
cdce_activate(device_t self, devact_t act)
{
	struct cdce_softc *sc = (struct cdce_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	if_deactivate(&sc->cdce_ec.ec_if);
	// From here on a completing receive returns before the resubmit, so transfers in flight run
	// out by themselves.
	sc->cdce_dying = true;
	return 0;
}

} // namespace

struct cfattach cdce_ca = {
	"cdce", {nullptr, nullptr}, sizeof(struct cdce_softc), DEV_PRIV_SEPARATE,
	cdce_match, cdce_attach, cdce_detach, cdce_activate, nullptr, nullptr,
};
