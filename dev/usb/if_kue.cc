// Kawasaki LSI KL5KUSB101B adapters: the chip runs firmware the driver
// sends at attach when the device comes up without it; an Ethernet
// descriptor gives the address and the size of the multicast list, which
// is a list of addresses, not a hash; a 2-byte length before each frame
// both ways, transmit transfers padded to 64-byte multiples.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/kmem.h"
#include "sys/mbuf.h"
#include "sys/rnd.h"
#include "sys/socket.h"
#include "sys/timevar.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_dl.h"
#include "net/bpf.h"
#include "dev/usb/usb.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usb_event.h"
#include "dev/usb/ueth_common.h"
#include "dev/usb/kue_fw.h"

namespace {

enum : uint8_t {
	KUE_CMD_GET_ETHER_DESCRIPTOR = 0x00, KUE_CMD_SET_MCAST_FILTERS = 0x01,
	KUE_CMD_SET_PKT_FILTER = 0x02, KUE_CMD_SET_MAC = 0x06, KUE_CMD_SET_URB_SIZE = 0x08,
	KUE_CMD_SEND_SCAN = 0xff,
};
// Bits of the packet filter word. Its current value is kept in kue_rxfilt, and each change sends
// the whole word.
enum : uint16_t {
	KUE_RXFILT_PROMISC = 0x0001, KUE_RXFILT_ALLMULTI = 0x0002, KUE_RXFILT_MULTICAST = 0x0010,
	KUE_RXFILT_INIT = 0x000c,
};
// The device release number that shows the firmware is already running, in which case kue_load_fw
// skips the download.
constexpr uint16_t KUE_WARM_REV = 0x0202;
// A multiple of 64, so that a padded transmit can fill the buffer exactly: 24 * 64 = 1536.
constexpr int KUE_BUFSZ = 1536;
constexpr int KUE_TX_TIMEOUT = 5000;
// Frames up to this size go in the mbuf's own storage.
constexpr int KUE_SMALL_FRAME = 198;

// As the device sends it.
struct kue_ether_desc {
	uint8_t	kue_len;
	uint8_t	kue_rsvd0;
	uint8_t	kue_rsvd1;
	uint8_t	kue_macaddr[ETHER_ADDR_LEN];
	// The multi-byte values are byte arrays, so the compiler inserts no padding and the structure
	// matches the 18 bytes received: 3 + 6 + 4 + 2 + 2 + 1.
	uint8_t	kue_etherstats[4];
	uint8_t	kue_maxseg[2];
	uint8_t	kue_mcastfilt[2];
	uint8_t	kue_rsvd2;
};
static_assert(sizeof(struct kue_ether_desc) == 18);

inline int
kue_mcfilt_max(const struct kue_ether_desc *d)
{
	// The top bit is not part of the count: bytes 0x20 0x80 read as 0x8020 and give 32 addresses.
	return UGETW(d->kue_mcastfilt) & 0x7fff;
}

struct kue_type {
	uint16_t vendor, product;
};
static_assert(sizeof(struct kue_type) == 4);

const struct kue_type kue_devs[] = {
	{0x07b8, 0x4002},	// AboCom URE450
	{0x06e1, 0x0008},	// ADS Technologies UBS10BT
	{0x06e1, 0x0009},	// ADS Technologies UBS10BT XX
	{0x03e8, 0x0008},	// AOX USB101
	{0x0b77, 0x7000},	// Asante USB To Ethernet
	{0x0557, 0x2002},	// ATEN UC10T
	{0x0557, 0x4002},	// ATEN DSB-650C
	{0x07aa, 0x0001},	// Corega ether
	{0x2001, 0x4000},	// D-Link 10Mbps ethernet adapter
	{0x1645, 0x0005},	// Entrega E45
	{0x1645, 0x0008},	// Entrega USB to Ethernet
	{0x1645, 0x8005},	// Entrega USB to Ethernet (2)
	{0x04bb, 0x0901},	// I-O Data USB-ET/T
	{0x087d, 0x5704},	// Jaton USB Ethernet
	{0x05e9, 0x0008},	// Kawasaki LSI 10BT Ethernet adapter
	{0x05e9, 0x0009},	// Kawasaki LSI 10BT Ethernet adapter
	{0x0951, 0x0008},	// Kingston EtheRx USB
	{0x066b, 0x2202},	// Linksys USB10T
	{0x1342, 0x0204},	// Mobility Ethernet
	{0x0846, 0x1001},	// BayNETGEAR EA101
	{0x0846, 0x1002},	// BayNETGEAR EA101X
	{0x0565, 0x0002},	// Peracom Enet
	{0x0565, 0x0003},	// Peracom Enet2
	{0x0565, 0x0005},	// Peracom Enet3
	{0x0565, 0x0041},	// Peracom Enet4
	{0x067c, 0x1001},	// PortGear EA8
	{0x067c, 0x1002},	// PortGear EA9
	{0x0d8e, 0x1001},	// Portsmith EEA
	{0x0506, 0x03e8},	// 3Com 3C19250
	{0x0506, 0x11f8},	// 3Com HomeConnect 3C460
	{0x0707, 0x0100},	// SMC 10Mbps ethernet adapter
	{0x148f, 0x2570},	// Ralink
};
static_assert(sizeof(kue_devs) / sizeof(kue_devs[0]) == 32);

// State of one adapter. The completion callbacks reach it through the uc_sc pointer of the chain
// they are given.
struct kue_softc {
	device_t kue_dev;
	struct ethercom kue_ec;
	struct usb_device *kue_udev;
	struct usb_interface *kue_iface;
	uint16_t kue_vendor, kue_product;
	// Read once at attach. It supplies the station address and, for as long as the device is
	// attached, the limit on the multicast list.
	struct kue_ether_desc kue_desc;
	int	kue_ed_rx, kue_ed_tx, kue_ed_intr;
	struct usb_pipe *kue_ep_rx, *kue_ep_tx, *kue_ep_intr;
	struct ueth_chain kue_rx_chain, kue_tx_chain;
	// Host copy of the chip's filter word. kue_init starts it afresh; kue_setmulti and kue_promisc
	// change their own bits and send the result.
	uint16_t kue_rxfilt;
	// Staging buffer for the multicast list, sized at attach for the number of addresses the chip
	// takes. It stays null if that number is 0. The length is kept because kmem_free needs the
	// allocated size.
	uint8_t	*kue_mcfilters;
	size_t	kue_mcfilters_len;
	int	kue_if_flags;
	krndsource_t rnd_source;
	unsigned kue_rx_errs;
	struct timeval kue_rx_notice;
	bool	kue_dying, kue_attached;
};

// Vendor request to the chip: rw 0 sends data and any other value reads it. On a dying device it
// reports success without a transfer and leaves data untouched.
usb_status
kue_ctl(struct kue_softc *sc, int rw, uint8_t breq, uint16_t val, void *data, uint32_t len)
{
	if (sc->kue_dying)
		return NORMAL_COMPLETION;
	return ueth_request(sc->kue_udev, rw == 0 ? UT_WRITE_VENDOR_DEVICE : UT_READ_VENDOR_DEVICE,
	    breq, val, 0, data, (uint16_t)len);
}

usb_status
kue_setword(struct kue_softc *sc, uint8_t breq, uint16_t word)
{
	// The word travels in the request's value field, so there is no data stage.
	return kue_ctl(sc, 0, breq, word, nullptr, 0);
}

// The segments in order; false (with the messages) when one fails.
bool
kue_load_fw(struct kue_softc *sc)
{
	struct usb_device_descriptor *dd = usbd_get_device_descriptor(sc->kue_udev);
	if (dd == nullptr) {
		aprint_error_dev(sc->kue_dev, "loading firmware failed\n");
		return false;
	}
	// A device that kept power across a host restart still runs its firmware and shows this
	// release number.
	if (UGETW(dd->bcdDevice) == KUE_WARM_REV) {
		printf("%s: warm boot, no firmware download\n", device_xname(sc->kue_dev));
		return true;
	}
	printf("%s: cold boot, downloading firmware\n", device_xname(sc->kue_dev));
	static const struct {
		const uint8_t *seg;
		size_t len;
		const char *what;
	} segs[] = {
		{kue_code_seg, sizeof(kue_code_seg), "code"},
		{kue_fix_seg, sizeof(kue_fix_seg), "fixup"},
		{kue_trig_seg, sizeof(kue_trig_seg), "trigger"},
	};
	// The order of the table matters: code, then fixup, then the trigger. A failure stops the
	// sequence, so the trigger is not sent after an incomplete download.
	for (const auto &g : segs) {
		const usb_status err = kue_ctl(sc, 0, KUE_CMD_SEND_SCAN, 0, (void *)g.seg,
		    (uint32_t)g.len);
		if (err != NORMAL_COMPLETION) {
			printf("%s: failed to load %s segment: %s\n", device_xname(sc->kue_dev),
			    g.what, usbd_errstr(err));
			aprint_error_dev(sc->kue_dev, "loading firmware failed\n");
			return false;
		}
	}
	usbd_delay_ms(sc->kue_udev, 10);
	// The release the device reports changes once its firmware runs.
	usbd_reload_device_desc(sc->kue_udev);
	// The device is configured again after the firmware starts. A failure here is just logged,
	// because kue_attach fetches the interface handle itself afterwards and gives up if it cannot.
	if (usbd_set_config_no(sc->kue_udev, 1, 1) != NORMAL_COMPLETION ||
	    usbd_device2interface_handle(sc->kue_udev, 0, &sc->kue_iface) != NORMAL_COMPLETION)
		printf("%s: reset failed\n", device_xname(sc->kue_dev));
	usbd_delay_ms(sc->kue_udev, 10);
	return true;
}

void
kue_setmulti(struct kue_softc *sc)
{
	struct ifnet *ifp = &sc->kue_ec.ec_if;
	const int max = kue_mcfilt_max(&sc->kue_desc);
	// Promiscuous mode is treated as all-multicast, so the list is not built.
	bool all = (ifp->if_flags & IFF_PROMISC) != 0;
	int n = 0;
	if (!all) {
		sc->kue_rxfilt &= ~KUE_RXFILT_ALLMULTI;
		// The count is checked before each copy: a list longer than
		// the chip's goes all-multicast without writing past the buffer.
		struct ether_multi *enm;
		LIST_FOREACH(enm, &sc->kue_ec.ec_multiaddrs, enm_list) {
			if (n == max ||
			    memcmp(enm->enm_addrlo, enm->enm_addrhi, ETHER_ADDR_LEN) != 0) {
				all = true;
				break;
			}
			// Addresses are packed back to back, 6 bytes apart: the third one (n = 2) starts at
			// offset 12. With a limit of 0 the check above has already left the loop, so the null
			// buffer is not written.
			memcpy(sc->kue_mcfilters + ETHER_ADDR_LEN * n, enm->enm_addrlo,
			    ETHER_ADDR_LEN);
			n++;
		}
	}
	if (all) {
		ifp->if_flags |= IFF_ALLMULTI;
		// The list and the all-multicast bit exclude each other. The list already in the chip is
		// left alone, since the multicast bit that goes with it is now off.
		sc->kue_rxfilt &= ~(KUE_RXFILT_ALLMULTI | KUE_RXFILT_MULTICAST);
		sc->kue_rxfilt |= KUE_RXFILT_ALLMULTI;
		kue_setword(sc, KUE_CMD_SET_PKT_FILTER, sc->kue_rxfilt);
		return;
	}
	ifp->if_flags &= ~IFF_ALLMULTI;
	sc->kue_rxfilt |= KUE_RXFILT_MULTICAST;
	// The list is sent before the filter word that turns it on, so the chip does not match against
	// an old one. With no groups joined, the count and the length are both 0.
	kue_ctl(sc, 0, KUE_CMD_SET_MCAST_FILTERS, (uint16_t)n, sc->kue_mcfilters,
	    (uint32_t)(n * ETHER_ADDR_LEN));
	kue_setword(sc, KUE_CMD_SET_PKT_FILTER, sc->kue_rxfilt);
}

void kue_start(struct ifnet *);
void kue_stop(struct kue_softc *);
void kue_rxeof(struct usb_xfer *, void *, usb_status);
void kue_txeof(struct usb_xfer *, void *, usb_status);

// Programs address and filter, sets up the chains, then opens the pipes and starts reception.
// IFF_RUNNING is set last, so a return on failure leaves the interface marked as not running.
void
kue_init(struct kue_softc *sc)
{
	struct ifnet *ifp = &sc->kue_ec.ec_if;
	if (ifp->if_flags & IFF_RUNNING)
		return;
	int s = splnet();
	kue_ctl(sc, 0, KUE_CMD_SET_MAC, 0, (void *)CLLADDR(ifp->if_sadl), ETHER_ADDR_LEN);
	// Starting from the base value drops the promiscuous and multicast bits of an earlier run. The
	// first is put back here from if_flags, the others by kue_setmulti below.
	sc->kue_rxfilt = KUE_RXFILT_INIT;
	if (ifp->if_flags & IFF_PROMISC)
		sc->kue_rxfilt |= KUE_RXFILT_PROMISC;
	kue_setword(sc, KUE_CMD_SET_PKT_FILTER, sc->kue_rxfilt);
	kue_setword(sc, KUE_CMD_SET_URB_SIZE, 64);
	if (ueth_chain_init(&sc->kue_tx_chain, sc, sc->kue_udev, KUE_BUFSZ, false) != 0) {
		aprint_error_dev(sc->kue_dev, "tx list init failed\n");
		splx(s);
		return;
	}
	if (ueth_chain_init(&sc->kue_rx_chain, sc, sc->kue_udev, KUE_BUFSZ, false) != 0) {
		aprint_error_dev(sc->kue_dev, "rx list init failed\n");
		splx(s);
		return;
	}
	kue_setmulti(sc);
	// If the pipes are still open their receive transfer was submitted earlier, and a second
	// submit of the same one must not happen.
	if (sc->kue_ep_rx == nullptr) {
		if (ueth_open_pipes(sc->kue_dev, sc->kue_iface, sc->kue_ed_rx, sc->kue_ed_tx,
		    &sc->kue_ep_rx, &sc->kue_ep_tx) != 0) {
			splx(s);
			return;
		}
		ueth_rx_submit(&sc->kue_rx_chain, sc->kue_ep_rx, KUE_BUFSZ, kue_rxeof);
	}
	ifp->if_flags |= IFF_RUNNING;
	ifp->if_flags &= ~IFF_OACTIVE;
	splx(s);
}

// Host side teardown with no request to the chip. The pipes are closed before the chains are
// freed, as their transfers use the chains' buffers.
void
kue_stop(struct kue_softc *sc)
{
	struct ifnet *ifp = &sc->kue_ec.ec_if;
	ifp->if_timer = 0;
	ueth_close_pipe(sc->kue_dev, &sc->kue_ep_rx, "rx");
	ueth_close_pipe(sc->kue_dev, &sc->kue_ep_tx, "tx");
	ueth_close_pipe(sc->kue_dev, &sc->kue_ep_intr, "intr");
	ueth_chain_free(&sc->kue_rx_chain);
	ueth_chain_free(&sc->kue_tx_chain);
	ifp->if_flags &= ~(IFF_RUNNING | IFF_OACTIVE);
}

void
kue_rxeof(struct usb_xfer *xfer, void *priv, usb_status status)
{
	struct ueth_chain *c = (struct ueth_chain *)priv;
	struct kue_softc *sc = (struct kue_softc *)c->uc_sc;
	struct ifnet *ifp = &sc->kue_ec.ec_if;
	// Returning without the resubmit at the bottom is what ends the receive loop after a stop or a
	// removal.
	if (sc->kue_dying || !(ifp->if_flags & IFF_RUNNING))
		return;
	if (status != NORMAL_COMPLETION) {
		if (!ueth_rx_failed(sc->kue_dev, sc->kue_ep_rx, status, &sc->kue_rx_errs,
		    &sc->kue_rx_notice))
			return;
	} else {
		uint32_t total;
		usbd_get_xfer_status(xfer, nullptr, nullptr, &total, nullptr);
		struct ueth_rx_frame f;
		const enum ueth_rx_verdict v = kue_rx_parse((const uint8_t *)c->uc_buf, total, &f);
		// A good frame is passed on by offset and length, which leaves the 2-byte prefix behind.
		// An error verdict is counted, and any other result drops the transfer silently.
		if (v == UETH_RX_FRAME)
			ueth_rx_copy(ifp, c->uc_buf + f.off, (int)f.len, KUE_SMALL_FRAME);
		else if (v == UETH_RX_ERROR)
			ifp->if_ierrors++;
	}
	ueth_rx_submit(c, sc->kue_ep_rx, KUE_BUFSZ, kue_rxeof);
}

void
kue_txeof(struct usb_xfer *, void *priv, usb_status status)
{
	struct ueth_chain *c = (struct ueth_chain *)priv;
	struct kue_softc *sc = (struct kue_softc *)c->uc_sc;
	if (sc->kue_dying)
		return;
	ueth_tx_done(&sc->kue_ec.ec_if, sc->kue_dev, c, sc->kue_ep_tx, status);
}

// Builds the transfer as 2 length bytes, the frame and zero padding, then submits it. It returns 0
// once the transfer is in flight; on an error m is still on the send queue.
int
kue_send(struct kue_softc *sc, struct mbuf *m)
{
	struct ueth_chain *c = &sc->kue_tx_chain;
	const int len = m->m_pkthdr.len;
	// The length prefix counts towards the rounding: a 60-byte frame gives 62 and is padded to 64,
	// a 62-byte frame fits 64 exactly, and 63 bytes give 65 and so 128. The longest frame accepted
	// is 1534 bytes, for a transfer of 1536.
	const int total = roundup2(len + 2, 64);
	if (total > KUE_BUFSZ)
		return EINVAL;
	m_copydata(m, 0, len, c->uc_buf + 2);
	// The prefix holds the frame's own length, low byte first and without the padding, which is
	// how the chip can tell the two apart.
	c->uc_buf[0] = (char)len;
	c->uc_buf[1] = (char)(len >> 8);
	// Padding from an earlier, longer frame must not leave the board.
	memset(c->uc_buf + 2 + len, 0, (size_t)(total - 2 - len));
	usbd_setup_xfer(c->uc_xfer, sc->kue_ep_tx, c, c->uc_buf, (uint32_t)total, XFER_NO_COPY,
	    KUE_TX_TIMEOUT, kue_txeof);
	const usb_status err = usbd_transfer(c->uc_xfer);
	// IN_PROGRESS is the normal result of an asynchronous submit; any other value means that no
	// completion will come for this frame.
	if (err != IN_PROGRESS) {
		printf("%s: kue_send error=%s\n", device_xname(sc->kue_dev), usbd_errstr(err));
		kue_stop(sc);
		return EIO;
	}
	return 0;
}

void
kue_start(struct ifnet *ifp)
{
	struct kue_softc *sc = (struct kue_softc *)ifp->if_softc;
	if (sc->kue_dying || (ifp->if_flags & IFF_OACTIVE))
		return;
	// The frame is looked at and not removed, so one that kue_send refuses stays at the head of
	// the queue.
	struct mbuf *m = ifp->if_snd.ifq_head;
	if (m == nullptr)
		return;
	if (kue_send(sc, m) != 0) {
		ifp->if_flags |= IFF_OACTIVE;
		return;
	}
	ueth_start_sent(ifp, m, true, 6);
}

void
kue_watchdog(struct ifnet *ifp)
{
	struct kue_softc *sc = (struct kue_softc *)ifp->if_softc;
	if (sc->kue_dying)
		return;
	// Passing kue_txeof lets the helper finish a stuck transfer the way a normal completion would.
	ueth_watchdog(ifp, sc->kue_dev, &sc->kue_tx_chain, kue_txeof);
}

void
kue_init_cb(void *sc)
{
	kue_init((struct kue_softc *)sc);
}

void
kue_stop_cb(void *sc)
{
	kue_stop((struct kue_softc *)sc);
}

void
kue_promisc(void *arg, bool on)
{
	struct kue_softc *sc = (struct kue_softc *)arg;
	// The bit is changed in the host copy, so the other filter bits go out unchanged and nothing
	// has to be read from the chip.
	if (on)
		sc->kue_rxfilt |= KUE_RXFILT_PROMISC;
	else
		sc->kue_rxfilt &= ~KUE_RXFILT_PROMISC;
	kue_setword(sc, KUE_CMD_SET_PKT_FILTER, sc->kue_rxfilt);
}

void
kue_multi(void *sc)
{
	kue_setmulti((struct kue_softc *)sc);
}

// Hooks that ueth_noinit_ioctl gets from kue_ioctl. They take void pointers, so the small wrappers
// above convert the argument back.
const struct ueth_noinit_ops kue_ops = {kue_init_cb, kue_stop_cb, kue_promisc, kue_multi};

int
kue_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct kue_softc *sc = (struct kue_softc *)ifp->if_softc;
	if (sc->kue_dying)
		return EIO;
	// The helper may call back into init, stop or the filter functions, so the level is raised
	// around the whole request.
	int s = splnet();
	const int error = ueth_noinit_ioctl(ifp, cmd, data, sc, &sc->kue_if_flags, &kue_ops);
	splx(s);
	return error;
}

int
kue_match(device_t, cfdata_t, void *aux)
{
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	for (const auto &d : kue_devs)
		if (d.vendor == uaa->vendor && d.product == uaa->product)
			return UMATCH_VENDOR_PRODUCT;
	return UMATCH_NONE;
}

void
kue_attach(device_t, device_t self, void *aux)
{
	struct kue_softc *sc = (struct kue_softc *)device_private(self);
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	sc->kue_dev = self;
	sc->kue_udev = uaa->device;

	ueth_attach_banner(self, sc->kue_udev);

	if (usbd_set_config_no(sc->kue_udev, 1, 0) != NORMAL_COMPLETION) {
		aprint_error_dev(self, " setting config no failed\n");
		return;
	}
	sc->kue_vendor = (uint16_t)uaa->vendor;
	sc->kue_product = (uint16_t)uaa->product;
	// The firmware must run before the endpoints and the Ethernet descriptor are read, which is
	// why those steps come after it.
	if (!kue_load_fw(sc))
		return;
	if (usbd_device2interface_handle(sc->kue_udev, 0, &sc->kue_iface) != NORMAL_COMPLETION) {
		aprint_error_dev(self, "getting interface handle failed\n");
		return;
	}
	const int missing = ueth_endpoints(sc->kue_iface, &sc->kue_ed_rx, &sc->kue_ed_tx,
	    &sc->kue_ed_intr);
	if (missing >= 0) {
		aprint_error_dev(self, "couldn't get ep %d\n", missing);
		return;
	}
	// The interrupt endpoint is not required, but without both bulk endpoints kue_init would have
	// no pipes to open.
	if (sc->kue_ed_rx == -1 || sc->kue_ed_tx == -1) {
		aprint_error_dev(self, "missing endpoint\n");
		return;
	}
	if (kue_ctl(sc, 1, KUE_CMD_GET_ETHER_DESCRIPTOR, 0, &sc->kue_desc,
	    sizeof(sc->kue_desc)) != NORMAL_COMPLETION) {
		aprint_error_dev(self, "could not read Ethernet descriptor\n");
		return;
	}
	sc->kue_mcfilters_len = ETHER_ADDR_LEN * (size_t)kue_mcfilt_max(&sc->kue_desc);
	if (sc->kue_mcfilters_len != 0) {
		// KM_NOSLEEP lets the allocation fail instead of waiting, hence the null check.
		sc->kue_mcfilters = (uint8_t *)kmem_alloc(sc->kue_mcfilters_len, KM_NOSLEEP);
		if (sc->kue_mcfilters == nullptr) {
			aprint_error_dev(self, "no memory for multicast filter buffer\n");
			return;
		}
	}

	int s = splnet();
	aprint_normal_dev(self, "Ethernet address %s\n", ether_sprintf(sc->kue_desc.kue_macaddr));
	struct ifnet *ifp = &sc->kue_ec.ec_if;
	ifp->if_softc = sc;
	ifp->if_mtu = ETHERMTU;
	ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST;
	ifp->if_ioctl = kue_ioctl;
	ifp->if_start = kue_start;
	ifp->if_watchdog = kue_watchdog;
	ifp->if_snd.ifq_maxlen = 50;
	strlcpy(ifp->if_xname, device_xname(self), IFNAMSIZ);
	if_attach(ifp);
	ether_ifattach(ifp, sc->kue_desc.kue_macaddr);
	rnd_attach_source(&sc->rnd_source, device_xname(self), RND_TYPE_NET, 0);
	// Set once the interface and the entropy source are registered; kue_detach takes those down
	// only if it finds this true.
	sc->kue_attached = true;
	splx(s);
	usbd_add_drv_event(USB_EVENT_DRIVER_ATTACH, sc->kue_udev, self);
}

int
kue_detach(device_t self, int)
{
	struct kue_softc *sc = (struct kue_softc *)device_private(self);
	struct ifnet *ifp = &sc->kue_ec.ec_if;
	int s = splsoftnet();
	// Freed outside the kue_attached test, as the buffer is allocated before that flag is set.
	// Clearing the pointer keeps a repeated detach from freeing it twice.
	if (sc->kue_mcfilters != nullptr) {
		kmem_free(sc->kue_mcfilters, sc->kue_mcfilters_len);
		sc->kue_mcfilters = nullptr;
	}
	if (sc->kue_attached) {
		// The stop comes before ether_ifdetach and if_detach, because it still changes the
		// interface's timer and flags.
		if (ifp->if_flags & IFF_RUNNING)
			kue_stop(sc);
		rnd_detach_source(&sc->rnd_source);
		ether_ifdetach(ifp);
		if_detach(ifp);
		ueth_detach_note(self, sc->kue_ep_rx, sc->kue_ep_tx, sc->kue_ep_intr);
		sc->kue_attached = false;
	}
	splx(s);
	return 0;
}

int
kue_activate(device_t self, devact_t act)
{
	struct kue_softc *sc = (struct kue_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	if_deactivate(&sc->kue_ec.ec_if);
	// From now on kue_ctl skips the bus and the completion callbacks return early, so no new
	// receive is submitted.
	sc->kue_dying = true;
	return 0;
}

} // namespace

// Autoconfiguration allocates the softc from the size given here, separately from the device_t, so
// the functions above fetch it with device_private.
struct cfattach kue_ca = {
	"kue", {nullptr, nullptr}, sizeof(struct kue_softc), DEV_PRIV_SEPARATE,
	kue_match, kue_attach, kue_detach, kue_activate, nullptr, nullptr,
};
