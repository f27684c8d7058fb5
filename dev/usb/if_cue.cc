// CATC USB-EL1201A (Netmate) adapters: byte and word registers through
// vendor requests, the multicast filter a 512-bit table in chip memory,
// a 2-byte length before each frame both ways, and collision counters
// read once a second after each init. No PHY the driver sees; the
// address set-up runs init from the ioctl.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/mbuf.h"
#include "sys/callout.h"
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
#include "dev/usb/usb_task.h"
#include "dev/usb/ueth_common.h"

namespace {

// Vendor request codes. Registers are reached one request at a time, while the multicast table is
// written to chip memory in one block.
enum : uint8_t {
	CUE_CMD_GET_MACADDR = 0xf2, CUE_CMD_RESET = 0xf4, CUE_CMD_WRITEREG = 0xfa,
	CUE_CMD_READREG = 0xfb, CUE_CMD_MEM_WRITE = 0xfc,
};
enum : int {
	CUE_TX_BUFCNT = 0x20, CUE_RX_FRAMEERR = 0x6f, CUE_LEDCTL = 0x81, CUE_BASE_RXCTL = 0x22,
	CUE_ADVANCED_OPMODES = 0x23, CUE_RX_BUFPKTS = 0x24, CUE_ETHCTL = 0x60, CUE_PAR0 = 0x67,
	CUE_TX_SINGLECOLL = 0x69, CUE_TX_MULTICOLL = 0x6b, CUE_TX_EXCESSCOLL = 0x6d,
};
enum : uint8_t {
	CUE_ETHCTL_RX_ON = 0x01, CUE_ETHCTL_TX_ON = 0x08, CUE_ETHCTL_PROMISC = 0x10,
};
// The table is 64 bytes, or 512 bits, which is exactly the range of the 9-bit hash from cue_crc.
// Changing the length means changing that mask too.
constexpr int CUE_MCAST_TABLE_ADDR = 0xfa80;
constexpr int CUE_MCAST_TABLE_LEN = 64;
constexpr int CUE_BUFSZ = 1536;
constexpr int CUE_TX_TIMEOUT = 10000;

struct cue_type {
	uint16_t vendor, product;
};
static_assert(sizeof(struct cue_type) == 4);

const struct cue_type cue_devs[] = {
	{0x0423, 0x000a},	// Computer Access Technology Netmate
	{0x0423, 0x000c},	// Netmate2
	{0x08d1, 0x0001},	// SmartBridges SmartLink
};

// State of one adapter. The completion callbacks get a chain as their argument and find this
// structure through its uc_sc pointer.
struct cue_softc {
	device_t cue_dev;
	struct ethercom cue_ec;
	struct usb_device *cue_udev;
	struct usb_interface *cue_iface;
	uint16_t cue_vendor, cue_product;
	int	cue_ed_rx, cue_ed_tx, cue_ed_intr;
	struct usb_pipe *cue_ep_rx, *cue_ep_tx, *cue_ep_intr;
	struct ueth_chain cue_rx_chain, cue_tx_chain;
	// Host copy of the chip's hash table. cue_setmulti rebuilds it from scratch and sends it
	// whole, so it is not read back from the chip.
	uint8_t	cue_mctab[CUE_MCAST_TABLE_LEN];
	// Handed by address to ueth_noinit_ioctl, apart from the live flags in ifp.
	int	cue_if_flags;
	callout_t cue_stat_ch;
	// Register access waits on USB control transfers, so work that begins in the callout or in the
	// transmit path is handed to these tasks.
	struct usb_task cue_tick_task, cue_stop_task;
	krndsource_t rnd_source;
	unsigned cue_rx_errs;
	struct timeval cue_rx_notice;
	bool	cue_dying, cue_attached;
};

int
cue_request(struct cue_softc *sc, uint8_t type, uint8_t request, int value, int index,
    void *buf, int len)
{
	// Once the device is going away, requests report success without touching the bus, which keeps
	// teardown from logging errors. The caller's buffer is left as it was, so readers must
	// initialise theirs.
	if (sc->cue_dying)
		return 0;
	return ueth_request(sc->cue_udev, type, request, (uint16_t)value, (uint16_t)index, buf,
	    (uint16_t)len) == NORMAL_COMPLETION ? 0 : -1;
}

int
cue_csr_read_1(struct cue_softc *sc, int reg)
{
	// The zero is what a caller sees when the device is dying. A failed request also reads as 0,
	// so the two cannot be told from a register that holds 0.
	uint8_t v = 0;
	return cue_request(sc, UT_READ_VENDOR_DEVICE, CUE_CMD_READREG, 0, reg, &v, 1) == 0 ? v :
	    0;
}

int
cue_csr_read_2(struct cue_softc *sc, int reg)
{
	// The chip sends the low byte first: bytes 0x34 0x12 give 0x1234.
	uint8_t v[2] = {0, 0};
	return cue_request(sc, UT_READ_VENDOR_DEVICE, CUE_CMD_READREG, 0, reg, v, 2) == 0 ?
	    v[0] | v[1] << 8 : 0;
}

int
cue_csr_write_1(struct cue_softc *sc, int reg, int val)
{
	// The new value travels in the request's value field and the register number in its index
	// field, so there is no data stage.
	return cue_request(sc, UT_WRITE_VENDOR_DEVICE, CUE_CMD_WRITEREG, val, reg, nullptr, 0);
}

int
cue_mem(struct cue_softc *sc, int addr, void *buf, int len)
{
	return cue_request(sc, UT_WRITE_VENDOR_DEVICE, CUE_CMD_MEM_WRITE, 0, addr, buf, len);
}

void
cue_reset(struct cue_softc *sc)
{
	if (cue_request(sc, UT_WRITE_VENDOR_DEVICE, CUE_CMD_RESET, 0, 0, nullptr, 0) != 0)
		aprint_error_dev(sc->cue_dev, "reset failed\n");
	// The chip gets a millisecond to come out of reset before the next register access.
	usbd_delay_ms(sc->cue_udev, 1);
}

// The low 9 bits of the little-endian CRC-32 of an address.
uint32_t
cue_crc(const uint8_t *addr)
{
	return ether_crc32_le(addr, ETHER_ADDR_LEN) & 0x1ff;
}

void
cue_setmulti(struct cue_softc *sc)
{
	struct ifnet *ifp = &sc->cue_ec.ec_if;
	// Promiscuous mode is treated as all-multicast, which also skips the hashing below.
	bool all = (ifp->if_flags & IFF_PROMISC) != 0;
	memset(sc->cue_mctab, 0, sizeof(sc->cue_mctab));
	struct ether_multi *enm;
	LIST_FOREACH(enm, &sc->cue_ec.ec_multiaddrs, enm_list) {
		if (all)
			break;
		// An entry whose low and high addresses differ is a range. A hash table cannot hold a
		// range without hashing each address in it, so the filter is opened completely.
		if (memcmp(enm->enm_addrlo, enm->enm_addrhi, ETHER_ADDR_LEN) != 0) {
			all = true;
			break;
		}
		// The upper 6 bits of the hash pick the byte and the lower 3 the bit: hash 421 (0x1a5)
		// sets bit 5 of byte 52. Addresses that share a hash share the bit, so the chip may let
		// through some that nobody asked for.
		const uint32_t h = cue_crc(enm->enm_addrlo);
		sc->cue_mctab[h >> 3] |= (uint8_t)(1 << (h & 7));
	}
	if (all) {
		ifp->if_flags |= IFF_ALLMULTI;
		memset(sc->cue_mctab, 0xff, sizeof(sc->cue_mctab));
	} else {
		ifp->if_flags &= ~IFF_ALLMULTI;
		// Broadcast frames pass through the same table, so their address needs its own bit. The
		// all-ones table above already includes it.
		if (ifp->if_flags & IFF_BROADCAST) {
			const uint32_t h = cue_crc(etherbroadcastaddr);
			sc->cue_mctab[h >> 3] |= (uint8_t)(1 << (h & 7));
		}
	}
	cue_mem(sc, CUE_MCAST_TABLE_ADDR, sc->cue_mctab, CUE_MCAST_TABLE_LEN);
}

void cue_start(struct ifnet *);
void cue_stop(struct cue_softc *);
void cue_rxeof(struct usb_xfer *, void *, usb_status);
void cue_txeof(struct usb_xfer *, void *, usb_status);
void cue_tick(void *);

// Resets the chip, programs address, mode and filter, then opens the pipes and starts reception.
// The reset comes first because it would undo register settings made before it.
void
cue_init(struct cue_softc *sc)
{
	struct ifnet *ifp = &sc->cue_ec.ec_if;
	if (sc->cue_dying || (ifp->if_flags & IFF_RUNNING))
		return;
	int s = splnet();
	cue_reset(sc);
	cue_csr_write_1(sc, CUE_BASE_RXCTL, 0x0b);
	const uint8_t *eaddr = (const uint8_t *)CLLADDR(ifp->if_sadl);
	// The address registers run downwards: byte 0 goes to 0x67 and byte 5 to 0x62.
	for (int i = 0; i < ETHER_ADDR_LEN; i++)
		cue_csr_write_1(sc, CUE_PAR0 - i, eaddr[i]);
	int ctl = CUE_ETHCTL_RX_ON | CUE_ETHCTL_TX_ON;
	if (ifp->if_flags & IFF_PROMISC)
		ctl |= CUE_ETHCTL_PROMISC;
	cue_csr_write_1(sc, CUE_ETHCTL, ctl);
	if (ueth_chain_init(&sc->cue_tx_chain, sc, sc->cue_udev, CUE_BUFSZ, false) != 0) {
		aprint_error_dev(sc->cue_dev, "tx list init failed\n");
		splx(s);
		return;
	}
	if (ueth_chain_init(&sc->cue_rx_chain, sc, sc->cue_udev, CUE_BUFSZ, true) != 0) {
		aprint_error_dev(sc->cue_dev, "rx list init failed\n");
		splx(s);
		return;
	}
	cue_setmulti(sc);
	cue_csr_write_1(sc, CUE_RX_BUFPKTS, 1);
	cue_csr_write_1(sc, CUE_ADVANCED_OPMODES, 1);
	cue_csr_write_1(sc, CUE_BASE_RXCTL, 0x09);
	cue_csr_write_1(sc, CUE_LEDCTL, 0x08);
	// Pipes that are still open keep their receive transfer, so neither the open nor the submit is
	// repeated.
	if (sc->cue_ep_rx == nullptr) {
		if (ueth_open_pipes(sc->cue_dev, sc->cue_iface, sc->cue_ed_rx, sc->cue_ed_tx,
		    &sc->cue_ep_rx, &sc->cue_ep_tx) != 0) {
			splx(s);
			return;
		}
		ueth_rx_submit(&sc->cue_rx_chain, sc->cue_ep_rx, CUE_BUFSZ, cue_rxeof);
	}
	ifp->if_flags |= IFF_RUNNING;
	ifp->if_flags &= ~IFF_OACTIVE;
	splx(s);
	// Fires once, about a second from now, as hz is the number of ticks in a second.
	callout_reset(&sc->cue_stat_ch, hz, cue_tick, sc);
}

// Turns the chip's receiver and transmitter off before the host side is dismantled. The pipes are
// closed ahead of freeing the chains, whose buffers their transfers use. On a dying device the
// register writes do nothing and the rest still runs.
void
cue_stop(struct cue_softc *sc)
{
	struct ifnet *ifp = &sc->cue_ec.ec_if;
	ifp->if_timer = 0;
	cue_csr_write_1(sc, CUE_ETHCTL, 0);
	cue_reset(sc);
	callout_stop(&sc->cue_stat_ch);
	ueth_close_pipe(sc->cue_dev, &sc->cue_ep_rx, "rx");
	ueth_close_pipe(sc->cue_dev, &sc->cue_ep_tx, "tx");
	ueth_close_pipe(sc->cue_dev, &sc->cue_ep_intr, "intr");
	ueth_chain_free(&sc->cue_rx_chain);
	ueth_chain_free(&sc->cue_tx_chain);
	ifp->if_flags &= ~(IFF_RUNNING | IFF_OACTIVE);
}

void
cue_stop_task(void *arg)
{
	cue_stop((struct cue_softc *)arg);
}

void
cue_rxeof(struct usb_xfer *xfer, void *priv, usb_status status)
{
	struct ueth_chain *c = (struct ueth_chain *)priv;
	struct cue_softc *sc = (struct cue_softc *)c->uc_sc;
	struct ifnet *ifp = &sc->cue_ec.ec_if;
	if (sc->cue_dying || !(ifp->if_flags & IFF_RUNNING))
		return;
	if (status != NORMAL_COMPLETION) {
		// The helper decides whether the error can be retried. When it returns false the transfer
		// is not submitted again and reception ends.
		if (!ueth_rx_failed(sc->cue_dev, sc->cue_ep_rx, status, &sc->cue_rx_errs,
		    &sc->cue_rx_notice))
			return;
	} else {
		uint32_t total;
		usbd_get_xfer_status(xfer, nullptr, nullptr, &total, nullptr);
		struct ueth_rx_frame f;
		ueth_rx_verdict(ifp, sc->cue_dev, c, cue_rx_parse((const uint8_t *)c->uc_buf, total,
		    &f), &f, 2);
	}
	ueth_rx_submit(c, sc->cue_ep_rx, CUE_BUFSZ, cue_rxeof);
}

void
cue_txeof(struct usb_xfer *, void *priv, usb_status status)
{
	struct ueth_chain *c = (struct ueth_chain *)priv;
	struct cue_softc *sc = (struct cue_softc *)c->uc_sc;
	if (sc->cue_dying)
		return;
	ueth_tx_done(&sc->cue_ec.ec_if, sc->cue_dev, c, sc->cue_ep_tx, status);
}

// Puts the length, low byte first, ahead of the frame and submits both. A 1514-byte frame (0x05ea)
// starts with 0xea 0x05 and makes a 1516-byte transfer; 1534 bytes is the longest frame that fits.
int
cue_send(struct cue_softc *sc, struct mbuf *m)
{
	struct ueth_chain *c = &sc->cue_tx_chain;
	const int len = m->m_pkthdr.len;
	if (len + 2 > CUE_BUFSZ)
		return EINVAL;
	m_copydata(m, 0, len, c->uc_buf + 2);
	c->uc_buf[0] = (char)len;
	c->uc_buf[1] = (char)(len >> 8);
	c->uc_mbuf = m;
	usbd_setup_xfer(c->uc_xfer, sc->cue_ep_tx, c, c->uc_buf, (uint32_t)(len + 2),
	    XFER_NO_COPY, CUE_TX_TIMEOUT, cue_txeof);
	const usb_status err = usbd_transfer(c->uc_xfer);
	if (err != IN_PROGRESS) {
		// The mbuf is still on the send queue, so the chain must let go of it before the queued
		// stop frees the chain. The stop itself is deferred because cue_stop makes control
		// requests that wait.
		c->uc_mbuf = nullptr;
		aprint_error_dev(sc->cue_dev, "cue_send error=%s\n", usbd_errstr(err));
		usb_add_task(sc->cue_udev, &sc->cue_stop_task, USB_TASKQ_DRIVER);
		return EIO;
	}
	return 0;
}

void
cue_start(struct ifnet *ifp)
{
	struct cue_softc *sc = (struct cue_softc *)ifp->if_softc;
	if (sc->cue_dying || (ifp->if_flags & IFF_OACTIVE))
		return;
	struct mbuf *m = ifp->if_snd.ifq_head;
	if (m == nullptr)
		return;
	if (cue_send(sc, m) != 0) {
		ifp->if_flags |= IFF_OACTIVE;
		return;
	}
	ueth_start_sent(ifp, m, false, 5);
}

void
cue_watchdog(struct ifnet *ifp)
{
	struct cue_softc *sc = (struct cue_softc *)ifp->if_softc;
	if (sc->cue_dying)
		return;
	// The helper is given cue_txeof, so a stuck transfer can be finished through the normal
	// completion path.
	ueth_watchdog(ifp, sc->cue_dev, &sc->cue_tx_chain, cue_txeof);
}

// The counters, once after each init: the callout is not re-armed.
void
cue_tick_task(void *arg)
{
	struct cue_softc *sc = (struct cue_softc *)arg;
	if (sc->cue_dying)
		return;
	struct ifnet *ifp = &sc->cue_ec.ec_if;
	// A read that fails returns 0 and so leaves the collision total unchanged.
	ifp->if_collisions += (unsigned)cue_csr_read_2(sc, CUE_TX_SINGLECOLL);
	ifp->if_collisions += (unsigned)cue_csr_read_2(sc, CUE_TX_MULTICOLL);
	ifp->if_collisions += (unsigned)cue_csr_read_2(sc, CUE_TX_EXCESSCOLL);
	if (cue_csr_read_2(sc, CUE_RX_FRAMEERR) != 0)
		ifp->if_ierrors++;
}

void
cue_tick(void *arg)
{
	struct cue_softc *sc = (struct cue_softc *)arg;
	if (sc->cue_dying)
		return;
	// Callouts run in a context that must not sleep, and reading the counters does, so the reading
	// is left to the task.
	usb_add_task(sc->cue_udev, &sc->cue_tick_task, USB_TASKQ_DRIVER);
}

void
cue_init_cb(void *sc)
{
	cue_init((struct cue_softc *)sc);
}

void
cue_stop_cb(void *sc)
{
	cue_stop((struct cue_softc *)sc);
}

void
cue_promisc(void *arg, bool on)
{
	struct cue_softc *sc = (struct cue_softc *)arg;
	// Read, change one bit, write back, so that the receive and transmit enables set by cue_init
	// stay on.
	int ctl = cue_csr_read_1(sc, CUE_ETHCTL);
	if (on)
		ctl |= CUE_ETHCTL_PROMISC;
	else
		ctl &= ~CUE_ETHCTL_PROMISC;
	cue_csr_write_1(sc, CUE_ETHCTL, ctl);
	// The table depends on the mode as well. cue_setmulti looks at IFF_PROMISC in if_flags and not
	// at this function's argument, so the flag must be up to date before the call.
	cue_setmulti(sc);
}

void
cue_multi(void *sc)
{
	cue_setmulti((struct cue_softc *)sc);
}

const struct ueth_noinit_ops cue_ops = {cue_init_cb, cue_stop_cb, cue_promisc, cue_multi};

int
cue_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct cue_softc *sc = (struct cue_softc *)ifp->if_softc;
	if (sc->cue_dying)
		return EIO;
	int s = splnet();
	const int error = ueth_noinit_ioctl(ifp, cmd, data, sc, &sc->cue_if_flags, &cue_ops);
	splx(s);
	return error;
}

int
cue_match(device_t, cfdata_t, void *aux)
{
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	for (const auto &d : cue_devs)
		if (d.vendor == uaa->vendor && d.product == uaa->product)
			return UMATCH_VENDOR_PRODUCT;
	return UMATCH_NONE;
}

void
cue_attach(device_t, device_t self, void *aux)
{
	struct cue_softc *sc = (struct cue_softc *)device_private(self);
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	sc->cue_dev = self;
	sc->cue_udev = uaa->device;

	ueth_attach_banner(self, sc->cue_udev);

	if (usbd_set_config_no(sc->cue_udev, 1, 0) != NORMAL_COMPLETION) {
		aprint_error_dev(self, "setting config no failed\n");
		return;
	}
	sc->cue_vendor = (uint16_t)uaa->vendor;
	sc->cue_product = (uint16_t)uaa->product;
	// The tasks are set up before the first step that can queue them; cue_send and cue_tick both
	// rely on this.
	usb_init_task(&sc->cue_tick_task, cue_tick_task, sc);
	usb_init_task(&sc->cue_stop_task, cue_stop_task, sc);
	if (usbd_device2interface_handle(sc->cue_udev, 0, &sc->cue_iface) != NORMAL_COMPLETION) {
		aprint_error_dev(self, "getting interface handle failed\n");
		return;
	}
	// A negative result means the endpoint descriptors could be read; otherwise it is the number
	// of the one that could not.
	const int missing = ueth_endpoints(sc->cue_iface, &sc->cue_ed_rx, &sc->cue_ed_tx,
	    &sc->cue_ed_intr);
	if (missing >= 0) {
		aprint_error_dev(self, "couldn't get ep %d\n", missing);
		return;
	}
	uint8_t eaddr[ETHER_ADDR_LEN] = {};
	if (cue_request(sc, UT_READ_VENDOR_DEVICE, CUE_CMD_GET_MACADDR, 0, 0, eaddr,
	    ETHER_ADDR_LEN) != 0)
		aprint_error_dev(self, "read MAC address failed\n");

	int s = splnet();
	aprint_normal_dev(self, "Ethernet address %s\n", ether_sprintf(eaddr));
	struct ifnet *ifp = &sc->cue_ec.ec_if;
	ifp->if_softc = sc;
	ifp->if_mtu = ETHERMTU;
	ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST;
	ifp->if_ioctl = cue_ioctl;
	ifp->if_start = cue_start;
	ifp->if_watchdog = cue_watchdog;
	ifp->if_snd.ifq_maxlen = 50;
	strlcpy(ifp->if_xname, device_xname(self), IFNAMSIZ);
	if_attach(ifp);
	ether_ifattach(ifp, eaddr);
	rnd_attach_source(&sc->rnd_source, device_xname(self), RND_TYPE_NET, 0);
	callout_init(&sc->cue_stat_ch, 0);
	// Set after the interface, entropy source and callout exist. When attach gives up earlier,
	// cue_detach sees false and returns at once.
	sc->cue_attached = true;
	splx(s);
	usbd_add_drv_event(USB_EVENT_DRIVER_ATTACH, sc->cue_udev, self);
}

int
cue_detach(device_t self, int)
{
	struct cue_softc *sc = (struct cue_softc *)device_private(self);
	struct ifnet *ifp = &sc->cue_ec.ec_if;
	if (!sc->cue_attached)
		return 0;
	// The callout goes before the tasks, because cue_tick would queue the counter task again after
	// its removal.
	callout_stop(&sc->cue_stat_ch);
	usb_rem_task(sc->cue_udev, &sc->cue_tick_task);
	usb_rem_task(sc->cue_udev, &sc->cue_stop_task);
	int s = splsoftnet();
	if (ifp->if_flags & IFF_RUNNING)
		cue_stop(sc);
	rnd_detach_source(&sc->rnd_source);
	ether_ifdetach(ifp);
	if_detach(ifp);
	ueth_detach_note(self, sc->cue_ep_rx, sc->cue_ep_tx, sc->cue_ep_intr);
	// This has to follow cue_stop, which still calls callout_stop on it.
	callout_destroy(&sc->cue_stat_ch);
	sc->cue_attached = false;
	splx(s);
	usbd_add_drv_event(USB_EVENT_DRIVER_DETACH, sc->cue_udev, self);
	return 0;
}

int
cue_activate(device_t self, devact_t act)
{
	struct cue_softc *sc = (struct cue_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	if_deactivate(&sc->cue_ec.ec_if);
	// After this cue_request stops reaching the bus and the callbacks return without resubmitting.
	sc->cue_dying = true;
	return 0;
}

} // namespace

struct cfattach cue_ca = {
	"cue", {nullptr, nullptr}, sizeof(struct cue_softc), DEV_PRIV_SEPARATE,
	cue_match, cue_attach, cue_detach, cue_activate, nullptr, nullptr,
};
