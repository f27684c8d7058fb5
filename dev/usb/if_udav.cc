// Davicom DM9601 adapters: byte registers through three vendor requests,
// the internal PHY at address 0, a 3-byte status and length header on
// received frames and a 2-byte length before transmitted ones. Every
// request holds a reference, so that detach waits for any in flight.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/callout.h"
#include "sys/rnd.h"
#include "sys/timevar.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_dl.h"
#include "net/if_media.h"
#include "net/bpf.h"
#include "dev/mii/mii.h"
#include "dev/mii/miivar.h"
#include "dev/usb/usb.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usb_event.h"
#include "dev/usb/usb_task.h"
#include "dev/usb/ueth_common.h"

namespace {

enum : uint8_t {
	UDAV_REQ_MEM_READ = 0x00, UDAV_REQ_MEM_WRITE = 0x01, UDAV_REQ_MEM_WRITE1 = 0x03,
};
enum : int {
	UDAV_NCR = 0x00, UDAV_RCR = 0x05, UDAV_EPCR = 0x0b, UDAV_EPAR = 0x0c, UDAV_EPDR = 0x0d,
	UDAV_PAR = 0x10, UDAV_MAR = 0x16, UDAV_GPCR = 0x1e, UDAV_GPR = 0x1f,
};
enum : uint8_t {
	UDAV_NCR_RST = 0x01, UDAV_NCR_LBK = 0x06, UDAV_NCR_EXT_PHY = 0x80,
	UDAV_RCR_RXEN = 0x01, UDAV_RCR_PRMSC = 0x02, UDAV_RCR_ALL = 0x08,
	UDAV_RCR_DIS_LONG = 0x20, UDAV_RCR_DIS_CRC = 0x10,
	UDAV_EPCR_ERPRW = 0x02, UDAV_EPCR_ERPRR = 0x04, UDAV_EPCR_EPOS = 0x08,
};
// A transfer buffer has room for the 2-byte length and a frame of up to 1534 bytes. The minimum of
// 60 leaves out the 4-byte check sequence that completes the 64 bytes of the shortest Ethernet
// frame.
constexpr int UDAV_BUFSZ = 1536;
constexpr int UDAV_MIN_FRAME = 60;
constexpr int UDAV_TX_TIMEOUT = 1000;

struct udav_type {
	uint16_t vendor, product;
	uint16_t flags;
};
static_assert(sizeof(struct udav_type) == 6);

const struct udav_type udav_devs[] = {
	{0x07aa, 0x9601, 0},	// Corega FEther USB-TXC
	{0x0a46, 0x0268, 0},	// ShanTou ST268 USB NIC
	{0x0a46, 0x8515, 0},	// ShanTou ADM8515 Ethernet
	{0x0fe6, 0x8101, 0},	// SUNRISING SR9600
	{0x01e1, 0x9601, 0},	// Quan USB ethernet
};
static_assert(sizeof(udav_devs) / sizeof(udav_devs[0]) == 5);

// State of one adapter. Once sc_dying is set, udav_request sends nothing more, while sc_refcnt
// counts the work that had already passed that test. sc_attached is set at the very end of
// udav_attach and tells udav_detach whether there is anything to undo.
struct udav_softc {
	device_t sc_dev;
	struct ethercom sc_ec;
	struct mii_data sc_mii;
	struct usb_device *sc_udev;
	struct usb_interface *sc_ctl_iface;
	uint16_t sc_flags;
	int	sc_bulkin_no, sc_bulkout_no, sc_intrin_no;
	struct usb_pipe *sc_pipe_rx, *sc_pipe_tx;
	// Single records, not arrays: one receive and one transmit transfer can be outstanding at a
	// time.
	struct ueth_chain sc_rx_chain, sc_tx_chain;
	callout_t sc_stat_ch;
	struct usb_task sc_tick_task, sc_stop_task;
	// Covers the several register requests that make up one PHY access.
	kmutex_t sc_mii_lock;
	krndsource_t rnd_source;
	int	sc_refcnt;
	unsigned sc_rx_errs;
	struct timeval sc_rx_notice;
	// While sc_link is false, udav_start leaves frames on the send queue. A media change and
	// udav_stop clear it; the periodic PHY tick gets its address to keep it up to date.
	bool	sc_dying, sc_attached, sc_link;
};

// Serves both udav_match, which needs just a yes or no, and udav_attach, which copies the flags of
// the entry. An adapter not in the table gives nullptr.
const struct udav_type *
udav_lookup(int vendor, int product)
{
	for (const auto &d : udav_devs)
		if (d.vendor == vendor && d.product == product)
			return &d;
	return nullptr;
}

// The single way to the chip's registers. On a dying device it reports success without touching
// buf, so readers must clear their buffer beforehand to get a defined value. The reference is
// taken after the test of sc_dying; udav_detach sets that flag first and then waits for the count
// to drain.
int
udav_request(struct udav_softc *sc, uint8_t type, uint8_t request, int value, int index,
    void *buf, int len)
{
	if (sc->sc_dying)
		return 0;
	ueth_ref(&sc->sc_refcnt);
	const usb_status err = ueth_request(sc->sc_udev, type, request, value, index, buf, len);
	ueth_unref(&sc->sc_refcnt, sc->sc_dev);
	return err == NORMAL_COMPLETION ? 0 : -1;
}

int
udav_csr_read(struct udav_softc *sc, int offset, void *buf, int len)
{
	return udav_request(sc, UT_READ_VENDOR_DEVICE, UDAV_REQ_MEM_READ, 0, offset, buf, len);
}

int
udav_csr_write(struct udav_softc *sc, int offset, void *buf, int len)
{
	return udav_request(sc, UT_WRITE_VENDOR_DEVICE, UDAV_REQ_MEM_WRITE, 0, offset, buf, len);
}

// A failed read gives 0, just like a register that holds 0; callers that must tell the two apart
// use udav_csr_read.
int
udav_csr_read1(struct udav_softc *sc, int offset)
{
	uint8_t v = 0;
	return udav_csr_read(sc, offset, &v, 1) == 0 ? v : 0;
}

// The byte travels in the value field of the request, so there is no data stage and no buffer.
int
udav_csr_write1(struct udav_softc *sc, int offset, uint8_t ch)
{
	return udav_request(sc, UT_WRITE_VENDOR_DEVICE, UDAV_REQ_MEM_WRITE1, ch, offset, nullptr,
	    0);
}

// A read and a write as two separate requests, not one atomic step: callers that share a register
// have to keep each other out, as the PHY routines do with sc_mii_lock.
void
udav_setbit(struct udav_softc *sc, int reg, uint8_t bits)
{
	udav_csr_write1(sc, reg, (uint8_t)(udav_csr_read1(sc, reg) | bits));
}

void
udav_clrbit(struct udav_softc *sc, int reg, uint8_t bits)
{
	udav_csr_write1(sc, reg, (uint8_t)(udav_csr_read1(sc, reg) & ~bits));
}

// Sets the reset bit and waits for the chip to clear it. The poll makes at most 1000 rounds with
// 10 microseconds between reads, and each read adds the time of a USB request. If the device
// starts dying meanwhile, the register reads as 0 and the loop ends at once. Running out of rounds
// is not reported.
void
udav_reset(struct udav_softc *sc)
{
	if (sc->sc_dying)
		return;
	udav_clrbit(sc, UDAV_NCR, UDAV_NCR_EXT_PHY);
	udav_setbit(sc, UDAV_NCR, UDAV_NCR_RST);
	for (int i = 0; i < 1000; i++) {
		if (!(udav_csr_read1(sc, UDAV_NCR) & UDAV_NCR_RST))
			break;
		delay(10);
	}
	usbd_delay_ms(sc->sc_udev, 10);
}

void udav_start(struct ifnet *);
void udav_stop(struct ifnet *, int);
void udav_rxeof(struct usb_xfer *, void *, usb_status);
void udav_txeof(struct usb_xfer *, void *, usb_status);
void udav_tick(void *);

// Kernels with assertions say which PHY routine was called on a dying
// device; the others keep quiet, as the call is harmless.
void
udav_dying_note(device_t dev, const char *fn)
{
#ifdef DIAGNOSTIC
	printf("%s: %s: dying\n", device_xname(dev), fn);
#else
	(void)dev;
	(void)fn;
#endif
}

// Reads a PHY register indirectly: its number goes to EPAR, a command to EPCR, and the result
// comes from EPDR. The outer reference spans the whole sequence, including the wait for the lock,
// so detach cannot destroy the mutex underneath it. Addresses other than 0 read as 0.
int
udav_miibus_readreg(device_t dev, int phy, int reg)
{
	struct udav_softc *sc = (struct udav_softc *)device_private(dev);
	if (sc->sc_dying) {
		udav_dying_note(sc->sc_dev, "udav_miibus_readreg");
		return 0;
	}
	if (phy != 0)
		return 0;
	ueth_ref(&sc->sc_refcnt);
	// Two accesses mixed together would overwrite each other's register number in EPAR and fetch
	// the wrong data.
	mutex_enter(&sc->sc_mii_lock);
	// The low five bits select one of 32 registers; register 1 is written as 0x41.
	udav_csr_write1(sc, UDAV_EPAR, (uint8_t)(0x40 | (reg & 0x1f)));
	udav_csr_write1(sc, UDAV_EPCR, UDAV_EPCR_EPOS | UDAV_EPCR_ERPRR);
	udav_clrbit(sc, UDAV_EPCR, UDAV_EPCR_ERPRR);
	uint8_t v[2] = {0, 0};
	udav_csr_read(sc, UDAV_EPDR, v, 2);
	mutex_exit(&sc->sc_mii_lock);
	ueth_unref(&sc->sc_refcnt, sc->sc_dev);
	// The low byte comes first: bytes 0x2d, 0x78 give 0x782d. If the device began dying on the
	// way, v is still zero and so is the result.
	return v[0] | v[1] << 8;
}

// Works like udav_miibus_readreg, but the data must be in EPDR before the command in EPCR starts
// the write, or the chip would store what was there before.
void
udav_miibus_writereg(device_t dev, int phy, int reg, int data)
{
	struct udav_softc *sc = (struct udav_softc *)device_private(dev);
	if (sc->sc_dying) {
		udav_dying_note(sc->sc_dev, "udav_miibus_writereg");
		return;
	}
	if (phy != 0)
		return;
	ueth_ref(&sc->sc_refcnt);
	mutex_enter(&sc->sc_mii_lock);
	udav_csr_write1(sc, UDAV_EPAR, (uint8_t)(0x40 | (reg & 0x1f)));
	uint8_t v[2] = {(uint8_t)data, (uint8_t)(data >> 8)};
	udav_csr_write(sc, UDAV_EPDR, v, 2);
	udav_csr_write1(sc, UDAV_EPCR, UDAV_EPCR_EPOS | UDAV_EPCR_ERPRW);
	udav_clrbit(sc, UDAV_EPCR, UDAV_EPCR_ERPRW);
	mutex_exit(&sc->sc_mii_lock);
	ueth_unref(&sc->sc_refcnt, sc->sc_dev);
}

// The chip follows the PHY by itself.
void
udav_miibus_statchg(device_t dev)
{
	struct udav_softc *sc = (struct udav_softc *)device_private(dev);
	if (sc->sc_dying)
		udav_dying_note(sc->sc_dev, "udav_miibus_statchg");
}

// The link counts as down until the periodic tick sees it again, so nothing is sent while the PHY
// settles on the new medium. ENXIO from the MII layer is not treated as an error here.
int
udav_ifmedia_change(struct ifnet *ifp)
{
	struct udav_softc *sc = (struct udav_softc *)ifp->if_softc;
	if (sc->sc_dying)
		return 0;
	sc->sc_link = false;
	const int rc = mii_mediachg(&sc->sc_mii);
	return rc == ENXIO ? 0 : rc;
}

void
udav_ifmedia_status(struct ifnet *ifp, struct ifmediareq *ifmr)
{
	struct udav_softc *sc = (struct udav_softc *)ifp->if_softc;
	if (sc->sc_dying)
		return;
	ether_mediastatus(ifp, ifmr);
}

// Programs the receive filter from the interface flags and the multicast list. There are three
// outcomes: promiscuous, all multicast, or the 64-bit hash table in the eight MAR registers.
void
udav_setmulti(struct udav_softc *sc)
{
	if (sc->sc_dying)
		return;
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	if (ifp->if_flags & IFF_PROMISC) {
		udav_setbit(sc, UDAV_RCR, UDAV_RCR_ALL | UDAV_RCR_PRMSC);
		return;
	}
	bool all = (ifp->if_flags & IFF_ALLMULTI) != 0;
	// The broadcast address hashes to bit 63, which stays set.
	uint8_t hashes[8] = {0, 0, 0, 0, 0, 0, 0, 0x80};
	if (!all) {
		udav_csr_write(sc, UDAV_MAR, hashes, sizeof(hashes));
		struct ether_multi *enm;
		LIST_FOREACH(enm, &sc->sc_ec.ec_multiaddrs, enm_list) {
			// An entry whose low and high addresses differ is a range. The hash table takes single
			// addresses, so one range is enough to switch to receiving all multicast.
			if (memcmp(enm->enm_addrlo, enm->enm_addrhi, ETHER_ADDR_LEN) != 0) {
				all = true;
				break;
			}
			// The low six bits of the CRC pick the table bit, the upper three of them the byte. A
			// hash of 42 sets bit 2 of hashes[5] (0x04); 63 sets bit 7 of hashes[7], the 0x80
			// already there for broadcast.
			const uint32_t h = ether_crc32_le(enm->enm_addrlo, ETHER_ADDR_LEN) & 0x3f;
			hashes[h >> 3] |= (uint8_t)(1 << (h & 7));
		}
	}
	if (all) {
		ifp->if_flags |= IFF_ALLMULTI;
		udav_setbit(sc, UDAV_RCR, UDAV_RCR_ALL);
		udav_clrbit(sc, UDAV_RCR, UDAV_RCR_PRMSC);
		return;
	}
	ifp->if_flags &= ~IFF_ALLMULTI;
	udav_clrbit(sc, UDAV_RCR, UDAV_RCR_ALL);
	udav_csr_write(sc, UDAV_MAR, hashes, sizeof(hashes));
}

// Brings the interface up from scratch: stop and reset, station address, receive bits, transfer
// buffers, filter, PHY, then the pipes and the first receive. The once-a-second tick starts last.
// A dying device gives EIO.
int
udav_init(struct ifnet *ifp)
{
	struct udav_softc *sc = (struct udav_softc *)ifp->if_softc;
	if (sc->sc_dying)
		return EIO;
	int s = splnet();
	// The stop resets the chip and frees the old buffers, so register setup and chain allocation
	// have to come after it.
	udav_stop(ifp, 1);
	udav_csr_write(sc, UDAV_PAR, (void *)CLLADDR(ifp->if_sadl), ETHER_ADDR_LEN);
	udav_clrbit(sc, UDAV_NCR, UDAV_NCR_LBK);
	udav_setbit(sc, UDAV_RCR, UDAV_RCR_DIS_LONG | UDAV_RCR_DIS_CRC);
	if (ifp->if_flags & IFF_PROMISC)
		udav_setbit(sc, UDAV_RCR, UDAV_RCR_ALL | UDAV_RCR_PRMSC);
	else
		udav_clrbit(sc, UDAV_RCR, UDAV_RCR_ALL | UDAV_RCR_PRMSC);
	if (ueth_chain_init(&sc->sc_tx_chain, sc, sc->sc_udev, UDAV_BUFSZ, false) != 0) {
		aprint_error_dev(sc->sc_dev, "tx list init failed\n");
		splx(s);
		return EIO;
	}
	if (ueth_chain_init(&sc->sc_rx_chain, sc, sc->sc_udev, UDAV_BUFSZ, true) != 0) {
		aprint_error_dev(sc->sc_dev, "rx list init failed\n");
		splx(s);
		return EIO;
	}
	udav_setmulti(sc);
	udav_setbit(sc, UDAV_RCR, UDAV_RCR_RXEN);
	udav_setbit(sc, UDAV_GPCR, 0x01);
	udav_clrbit(sc, UDAV_GPR, 0x01);
	int rc = mii_mediachg(&sc->sc_mii);
	if (rc == ENXIO)
		rc = 0;
	if (rc != 0) {
		splx(s);
		return rc;
	}
	if (sc->sc_pipe_rx == nullptr || sc->sc_pipe_tx == nullptr) {
		if (sc->sc_dying) {
			splx(s);
			return EIO;
		}
		// Held over both the opening of the pipes and the first submit, so that a detach starting
		// in between waits until the pointers are settled.
		ueth_ref(&sc->sc_refcnt);
		rc = ueth_open_pipes(sc->sc_dev, sc->sc_ctl_iface, sc->sc_bulkin_no,
		    sc->sc_bulkout_no, &sc->sc_pipe_rx, &sc->sc_pipe_tx);
		if (rc == 0)
			ueth_rx_submit(&sc->sc_rx_chain, sc->sc_pipe_rx, UDAV_BUFSZ, udav_rxeof);
		ueth_unref(&sc->sc_refcnt, sc->sc_dev);
		if (rc != 0) {
			splx(s);
			return rc;
		}
	}
	ifp->if_flags |= IFF_RUNNING;
	ifp->if_flags &= ~IFF_OACTIVE;
	splx(s);
	callout_reset(&sc->sc_stat_ch, hz, udav_tick, sc);
	return 0;
}

// Also runs on a dying device, from udav_detach: the reset then returns at once, and what remains
// is host-side cleanup.
void
udav_stop(struct ifnet *ifp, int)
{
	struct udav_softc *sc = (struct udav_softc *)ifp->if_softc;
	ifp->if_timer = 0;
	udav_reset(sc);
	callout_stop(&sc->sc_stat_ch);
	// The pipes are closed before the chains are freed, because transfers on them use the chains'
	// buffers.
	ueth_close_pipe(sc->sc_dev, &sc->sc_pipe_rx, "rx");
	ueth_close_pipe(sc->sc_dev, &sc->sc_pipe_tx, "tx");
	ueth_chain_free(&sc->sc_rx_chain);
	ueth_chain_free(&sc->sc_tx_chain);
	sc->sc_link = false;
	ifp->if_flags &= ~(IFF_RUNNING | IFF_OACTIVE);
}

// Lets udav_send ask for a stop that runs in the USB task thread; closing pipes and resetting the
// chip may sleep, which the output path must not do.
void
udav_stop_task(void *arg)
{
	struct udav_softc *sc = (struct udav_softc *)arg;
	udav_stop(&sc->sc_ec.ec_if, 1);
}

// Completion of the one receive transfer. A good transfer is parsed and passed on, an error is
// noted, and in both cases the same record is submitted again.
void
udav_rxeof(struct usb_xfer *xfer, void *priv, usb_status status)
{
	struct ueth_chain *c = (struct ueth_chain *)priv;
	struct udav_softc *sc = (struct udav_softc *)c->uc_sc;
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	if (sc->sc_dying)
		return;
	if (status != NORMAL_COMPLETION) {
		// These two mean that the pipe is being shut down; submitting again would work against the
		// close.
		if (status == NOT_STARTED || status == CANCELLED)
			return;
		ueth_ref(&sc->sc_refcnt);
		ueth_rx_failed(sc->sc_dev, sc->sc_pipe_rx, status, &sc->sc_rx_errs,
		    &sc->sc_rx_notice);
		ueth_unref(&sc->sc_refcnt, sc->sc_dev);
	} else {
		uint32_t total;
		usbd_get_xfer_status(xfer, nullptr, nullptr, &total, nullptr);
		struct ueth_rx_frame f;
		ueth_rx_verdict(ifp, sc->sc_dev, c, udav_rx_parse((const uint8_t *)c->uc_buf, total,
		    &f), &f, 2);
	}
	ueth_ref(&sc->sc_refcnt);
	ueth_rx_submit(c, sc->sc_pipe_rx, UDAV_BUFSZ, udav_rxeof);
	ueth_unref(&sc->sc_refcnt, sc->sc_dev);
}

void
udav_txeof(struct usb_xfer *, void *priv, usb_status status)
{
	struct ueth_chain *c = (struct ueth_chain *)priv;
	struct udav_softc *sc = (struct udav_softc *)c->uc_sc;
	if (sc->sc_dying)
		return;
	ueth_tx_done(&sc->sc_ec.ec_if, sc->sc_dev, c, sc->sc_pipe_tx, status);
}

// Copies m behind a 2-byte length and starts the transfer. On an error return m still belongs to
// the caller, and uc_mbuf does not point to it.
int
udav_send(struct udav_softc *sc, struct mbuf *m)
{
	struct ueth_chain *c = &sc->sc_tx_chain;
	int len = m->m_pkthdr.len;
	if (len + 2 > UDAV_BUFSZ)
		return EINVAL;
	m_copydata(m, 0, len, c->uc_buf + 2);
	// The padding is zeroed, or bytes of an earlier frame in the reused buffer would go out on the
	// wire. A 42-byte ARP request gets 18 zero bytes and a length of 60.
	if (len < UDAV_MIN_FRAME) {
		memset(c->uc_buf + 2 + len, 0, (size_t)(UDAV_MIN_FRAME - len));
		len = UDAV_MIN_FRAME;
	}
	// Low byte first, and the length does not count these two bytes: a 1514-byte frame gives 0xea,
	// 0x05 and a transfer of 1516 bytes.
	c->uc_buf[0] = (char)len;
	c->uc_buf[1] = (char)(len >> 8);
	c->uc_mbuf = m;
	// XFER_FORCE_SHORT ends the transfer with a short packet even when its size is a multiple of
	// the packet size, as with a 510-byte frame plus 2, so the chip can see where it ends.
	usbd_setup_xfer(c->uc_xfer, sc->sc_pipe_tx, c, c->uc_buf, (uint32_t)(len + 2),
	    XFER_NO_COPY | XFER_FORCE_SHORT, UDAV_TX_TIMEOUT, udav_txeof);
	ueth_ref(&sc->sc_refcnt);
	const usb_status err = usbd_transfer(c->uc_xfer);
	ueth_unref(&sc->sc_refcnt, sc->sc_dev);
	if (err != IN_PROGRESS) {
		c->uc_mbuf = nullptr;
		aprint_error_dev(sc->sc_dev, "udav_send error=%s\n", usbd_errstr(err));
		usb_add_task(sc->sc_udev, &sc->sc_stop_task, USB_TASKQ_DRIVER);
		return EIO;
	}
	return 0;
}

// Looks at the head of the queue without removing it, so that a frame whose send fails is still
// there. IFF_OACTIVE then holds back further output until udav_stop or udav_init clears it.
void
udav_start(struct ifnet *ifp)
{
	struct udav_softc *sc = (struct udav_softc *)ifp->if_softc;
	if (sc->sc_dying || !sc->sc_link || (ifp->if_flags & IFF_OACTIVE))
		return;
	struct mbuf *m = ifp->if_snd.ifq_head;
	if (m == nullptr)
		return;
	if (udav_send(sc, m) != 0) {
		ifp->if_flags |= IFF_OACTIVE;
		return;
	}
	ueth_start_sent(ifp, m, false, 5);
}

void
udav_watchdog(struct ifnet *ifp)
{
	struct udav_softc *sc = (struct udav_softc *)ifp->if_softc;
	ueth_watchdog(ifp, sc->sc_dev, &sc->sc_tx_chain, udav_txeof);
}

// The thread half of the tick: PHY access sleeps, so it cannot run in the callout. The callout is
// armed again after the work is done, which keeps slow requests from piling up ticks.
void
udav_tick_task(void *arg)
{
	struct udav_softc *sc = (struct udav_softc *)arg;
	if (sc->sc_dying)
		return;
	int s = splnet();
	ueth_mii_tick(&sc->sc_ec.ec_if, &sc->sc_mii, &sc->sc_link, true);
	callout_reset(&sc->sc_stat_ch, hz, udav_tick, sc);
	splx(s);
}

void
udav_tick(void *arg)
{
	struct udav_softc *sc = (struct udav_softc *)arg;
	if (sc->sc_dying)
		return;
	usb_add_task(sc->sc_udev, &sc->sc_tick_task, USB_TASKQ_DRIVER);
}

int
udav_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct udav_softc *sc = (struct udav_softc *)ifp->if_softc;
	if (sc->sc_dying)
		return EIO;
	int s = splnet();
	int error = ether_ioctl(ifp, cmd, data);
	// ENETRESET means that the multicast list changed. An interface that is down needs nothing
	// now, as udav_init programs the filter anyway.
	if (error == ENETRESET) {
		if (ifp->if_flags & IFF_RUNNING)
			udav_setmulti(sc);
		error = 0;
	}
	splx(s);
	return error;
}

int
udav_match(device_t, cfdata_t, void *aux)
{
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	return udav_lookup(uaa->vendor, uaa->product) != nullptr ? UMATCH_VENDOR_PRODUCT :
	    UMATCH_NONE;
}

// Configures the device, finds its endpoints, reads the station address from the chip and
// registers the interface. Each failure sets sc_dying and leaves sc_attached false, so later calls
// turn into no-ops and udav_detach returns at once.
void
udav_attach(device_t, device_t self, void *aux)
{
	struct udav_softc *sc = (struct udav_softc *)device_private(self);
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	sc->sc_dev = self;
	sc->sc_udev = uaa->device;

	ueth_attach_banner(self, sc->sc_udev);

	usb_status err = usbd_set_config_no(sc->sc_udev, 1, 0);
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(self, "setting config no failed\n");
		sc->sc_dying = true;
		return;
	}
	usb_init_task(&sc->sc_tick_task, udav_tick_task, sc);
	mutex_init(&sc->sc_mii_lock, MUTEX_DEFAULT, IPL_NONE);
	usb_init_task(&sc->sc_stop_task, udav_stop_task, sc);
	err = usbd_device2interface_handle(sc->sc_udev, 0, &sc->sc_ctl_iface);
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(self, "failed to get interface, err=%s\n", usbd_errstr(err));
		sc->sc_dying = true;
		return;
	}
	const struct udav_type *t = udav_lookup(uaa->vendor, uaa->product);
	sc->sc_flags = t != nullptr ? t->flags : 0;
	const int missing = ueth_endpoints(sc->sc_ctl_iface, &sc->sc_bulkin_no,
	    &sc->sc_bulkout_no, &sc->sc_intrin_no);
	if (missing >= 0) {
		aprint_error_dev(self, "couldn't get endpoint %d\n", missing);
		sc->sc_dying = true;
		return;
	}
	// The interrupt endpoint is required too, although udav_init opens just the two bulk pipes.
	if (sc->sc_bulkin_no == -1 || sc->sc_bulkout_no == -1 || sc->sc_intrin_no == -1) {
		aprint_error_dev(self, "missing endpoint\n");
		sc->sc_dying = true;
		return;
	}

	int s = splnet();
	udav_reset(sc);
	uint8_t eaddr[ETHER_ADDR_LEN] = {};
	if (udav_csr_read(sc, UDAV_PAR, eaddr, ETHER_ADDR_LEN) != 0) {
		aprint_error_dev(self, "read MAC address failed\n");
		sc->sc_dying = true;
		splx(s);
		return;
	}
	aprint_normal_dev(self, "Ethernet address %s\n", ether_sprintf(eaddr));

	struct ifnet *ifp = &sc->sc_ec.ec_if;
	ifp->if_softc = sc;
	ifp->if_mtu = ETHERMTU;
	strlcpy(ifp->if_xname, device_xname(self), IFNAMSIZ);
	ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST;
	ifp->if_start = udav_start;
	ifp->if_ioctl = udav_ioctl;
	ifp->if_watchdog = udav_watchdog;
	ifp->if_init = udav_init;
	ifp->if_stop = udav_stop;
	ifp->if_snd.ifq_maxlen = 50;

	ueth_mii_attach(self, &sc->sc_ec, &sc->sc_mii, udav_miibus_readreg,
	    udav_miibus_writereg, udav_miibus_statchg, udav_ifmedia_change, udav_ifmedia_status);
	if_attach(ifp);
	ether_ifattach(ifp, eaddr);
	rnd_attach_source(&sc->rnd_source, device_xname(self), RND_TYPE_NET, 0);
	callout_init(&sc->sc_stat_ch, 0);
	sc->sc_attached = true;
	splx(s);
	usbd_add_drv_event(USB_EVENT_DRIVER_ATTACH, sc->sc_udev, self);
}

int
udav_detach(device_t self, int)
{
	struct udav_softc *sc = (struct udav_softc *)device_private(self);
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	if (!sc->sc_attached)
		return 0;
	// Nothing more goes to the chip: unplugged, a request queued behind
	// the one the plug took away never starts, and the stop's reset
	// would hold the hub's explore for good.
	sc->sc_dying = true;
	// The callout goes first because udav_tick queues the tick task. Should a running task arm it
	// once more, udav_tick finds sc_dying set and queues nothing.
	callout_stop(&sc->sc_stat_ch);
	usb_rem_task(sc->sc_udev, &sc->sc_tick_task);
	usb_rem_task(sc->sc_udev, &sc->sc_stop_task);
	int s = splsoftnet();
	// Waits for requests that passed the sc_dying test before it was set; the pipes and buffers
	// must stay until those are done.
	ueth_ref_drain(&sc->sc_refcnt, self);
	if (ifp->if_flags & IFF_RUNNING)
		udav_stop(ifp, 1);
	rnd_detach_source(&sc->rnd_source);
	mii_detach(&sc->sc_mii, -1, -1);
	ifmedia_delete_instance(&sc->sc_mii.mii_media, IFM_INST_ANY);
	ether_ifdetach(ifp);
	if_detach(ifp);
	ueth_detach_note(self, sc->sc_pipe_rx, sc->sc_pipe_tx);
	callout_destroy(&sc->sc_stat_ch);
	sc->sc_attached = false;
	splx(s);
	usbd_add_drv_event(USB_EVENT_DRIVER_DETACH, sc->sc_udev, self);
	// Comes after the drain and after mii_detach, when no PHY routine can still hold or want the
	// lock.
	mutex_destroy(&sc->sc_mii_lock);
	return 0;
}

// Marks the device as dying without freeing anything. udav_detach tests sc_attached, not sc_dying,
// so the full teardown still follows.
int
udav_activate(device_t self, devact_t act)
{
	struct udav_softc *sc = (struct udav_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	if_deactivate(&sc->sc_ec.ec_if);
	sc->sc_dying = true;
	return 0;
}

} // namespace

struct cfattach udav_ca = {
	"udav", {nullptr, nullptr}, sizeof(struct udav_softc), DEV_PRIV_SEPARATE,
	udav_match, udav_attach, udav_detach, udav_activate, nullptr, nullptr,
};
