// ADMtek AN986 (Pegasus) adapters and their later relatives: 8- and
// 16-bit registers through two vendor requests, the address in an EEPROM
// and the PHY behind register ports, a 4-byte status trailer after each
// received frame, a 2-byte length before each sent one, transmit status on
// the interrupt pipe. Filter changes asked for from ioctl context run in
// a thread of the driver's own, which may sleep in the USB stack.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/kthread.h"
#include "sys/callout.h"
#include "sys/rnd.h"
#include "sys/socket.h"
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

// Runs a USB Ethernet adapter as a network interface. Attach resets the chip, starts the filter
// thread, reads the address and hooks the interface to the stack; aue_init later loads address and
// filter, opens the pipes and posts the one receive buffer. aue_rxeof passes frames up and posts
// that buffer again, while sending goes from aue_start through aue_send to aue_txeof, also with
// one buffer. A callout queues a USB task that looks at the PHY and rearms the callout. The
// register helpers do nothing once aue_dying is set; aue_mii_lock guards the PHY ports and
// aue_mcmtx the thread's flags.
enum : uint8_t { AUE_UR_READREG = 0xf0, AUE_UR_WRITEREG = 0xf1 };
enum : int {
	AUE_CTL0 = 0x00, AUE_CTL1 = 0x01, AUE_CTL2 = 0x02, AUE_MAR0 = 0x08, AUE_PAR0 = 0x10,
	AUE_REG_1D = 0x1d, AUE_REG_7B = 0x7b, AUE_REG_81 = 0x81, AUE_EE_REG = 0x20,
	AUE_EE_DATA = 0x21, AUE_EE_CTL = 0x23, AUE_PHY_ADDR = 0x25, AUE_PHY_DATA = 0x26,
	AUE_PHY_CTL = 0x28, AUE_GPIO0 = 0x7e,
};
enum : uint8_t {
	AUE_CTL0_ALLMULTI = 0x02, AUE_CTL0_RXSTAT_APPEND = 0x08, AUE_CTL0_RX_ENB = 0x40,
	AUE_CTL0_TX_ENB = 0x80,
	AUE_CTL1_RESETMAC = 0x08, AUE_CTL1_SPEEDSEL = 0x10, AUE_CTL1_DUPLEX = 0x20,
	AUE_CTL2_EP3_CLR = 0x01, AUE_CTL2_RX_PROMISC = 0x04,
	AUE_EECTL_READ = 0x02, AUE_EECTL_DONE = 0x04,
	AUE_PHYCTL_WRITE = 0x20, AUE_PHYCTL_READ = 0x40, AUE_PHYCTL_DONE = 0x80,
	AUE_TXSTAT0_COLL = 0x60,
};
// Bits that may be combined. LSYS changes the first GPIO value in aue_reset and adds a PHY write
// after a media change; PII adds three register writes at the end of a reset.
enum : uint16_t { LSYS = 0x0001, PNA = 0x0002, PII = 0x0004 };
constexpr int AUE_BUFSZ = 1536;
constexpr int AUE_INTR_PKTLEN = 8;
constexpr int AUE_INTR_INTERVAL = 100;
constexpr int AUE_TX_TIMEOUT = 10000;
// A count of register reads, not a time: how long a poll lasts depends on how fast the control
// requests complete.
constexpr int AUE_TIMEOUT = 1000;

struct aue_type {
	uint16_t vendor, product;
	uint16_t flags;
};
static_assert(sizeof(struct aue_type) == 6);

// Searched from the top by aue_lookup. A new adapter needs a row here both to match and to get its
// flags.
const struct aue_type aue_devs[] = {
	{0x07a6, 0x0986, PNA},		// ADMtek AN986 USB Ethernet
	{0x07a6, 0x8511, PII},		// ADMtek AN8511
	{0x07a6, 0x8513, PII},		// ADMtek AN8513
	{0x07a6, 0x8515, PII},		// ADMtek ADM8515
	{0x0506, 0x4601, PII},		// 3Com HomeConnect 3C460B
	{0x050d, 0x0121, PII},		// Belkin USB to LAN Converter
	{0x2001, 0x200c, LSYS | PII},	// D-Link 10/100 ethernet adapter
	{0x066b, 0x200c, LSYS | PII},	// Linksys USB10TX
	{0x066b, 0x2203, LSYS},		// Linksys USB100TX
	{0x0707, 0x0201, PII},		// SMC EZ Connect
};

// One per adapter. The send and receive chains hold a single transfer and buffer each, so at most
// one frame is in flight each way.
struct aue_softc {
	device_t aue_dev;
	struct ethercom aue_ec;
	struct mii_data aue_mii;
	struct usb_device *aue_udev;
	struct usb_interface *aue_iface;
	uint16_t aue_vendor, aue_product, aue_flags;
	int	aue_ed_rx, aue_ed_tx, aue_ed_intr;
	struct usb_pipe *aue_ep_rx, *aue_ep_tx, *aue_ep_intr;
	struct ueth_chain aue_rx_chain, aue_tx_chain;
	// Filled by the interrupt pipe; aue_intr looks at byte 0 only, where any set bit means a
	// failed send.
	uint8_t	aue_intrbuf[AUE_INTR_PKTLEN];
	unsigned aue_rx_errs, aue_intr_errs;
	struct timeval aue_rx_notice;
	kmutex_t aue_mii_lock;
	// Counts those who hold or wait for aue_mii_lock; detach drains it before it destroys the
	// lock.
	int	aue_refcnt;
	// The filter thread: work and its end, under aue_mcmtx.
	kmutex_t aue_mcmtx;
	// aue_domc wakes the thread for work or for its end; aue_closemc wakes detach once the thread
	// has set aue_closed.
	kcondvar_t aue_domc, aue_closemc;
	struct lwp *aue_thread;
	bool	aue_mc_pending, aue_closing, aue_closed;
	struct usb_task aue_tick_task, aue_stop_task;
	callout_t aue_stat_ch;
	krndsource_t rnd_source;
	int	aue_if_flags;
	// aue_dying is set by aue_activate and stays set. aue_attached is set as the last state of a
	// complete attach, and detach undoes nothing without it. aue_link gates aue_start.
	bool	aue_dying, aue_attached, aue_link;
};

// Folds every USB status into 0 for normal completion and -1 for the rest, so callers can't see
// why a request failed.
int
aue_request(struct aue_softc *sc, uint8_t type, uint8_t request, int value, int reg,
    void *buf, int len)
{
	return ueth_request(sc->aue_udev, type, request, (uint16_t)value, (uint16_t)reg, buf,
	    (uint16_t)len) == NORMAL_COMPLETION ? 0 : -1;
}

// A dying device or a failed request gives 0, which a caller can't tell from a register that holds
// 0.
int
aue_csr_read_1(struct aue_softc *sc, int reg)
{
	if (sc->aue_dying)
		return 0;
	uint8_t v = 0;
	return aue_request(sc, UT_READ_VENDOR_DEVICE, AUE_UR_READREG, 0, reg, &v, 1) == 0 ? v : 0;
}

int
aue_csr_read_2(struct aue_softc *sc, int reg)
{
	if (sc->aue_dying)
		return 0;
	uint8_t v[2] = {0, 0};
	// Low byte first: the bytes 0x34, 0x12 give 0x1234.
	return aue_request(sc, UT_READ_VENDOR_DEVICE, AUE_UR_READREG, 0, reg, v, 2) == 0 ?
	    v[0] | v[1] << 8 : 0;
}

int
aue_csr_write_1(struct aue_softc *sc, int reg, int val)
{
	if (sc->aue_dying)
		return 0;
	uint8_t v = (uint8_t)val;
	// The value travels twice, in the request's value field and as the data byte.
	return aue_request(sc, UT_WRITE_VENDOR_DEVICE, AUE_UR_WRITEREG, v, reg, &v, 1);
}

int
aue_csr_write_2(struct aue_softc *sc, int reg, int val)
{
	if (sc->aue_dying)
		return 0;
	// Low byte first in the data, as in aue_csr_read_2: 0x1234 goes out as 0x34, 0x12, with the
	// whole 16 bits also in the value field.
	uint8_t v[2] = {(uint8_t)val, (uint8_t)(val >> 8)};
	return aue_request(sc, UT_WRITE_VENDOR_DEVICE, AUE_UR_WRITEREG, val & 0xffff, reg, v, 2);
}

// Read, change, write back: two control requests with nothing here to keep another writer of the
// same register out between them, so callers must see to that.
void
aue_setbit(struct aue_softc *sc, int reg, int bits)
{
	aue_csr_write_1(sc, reg, aue_csr_read_1(sc, reg) | bits);
}

void
aue_clrbit(struct aue_softc *sc, int reg, int bits)
{
	aue_csr_write_1(sc, reg, aue_csr_read_1(sc, reg) & ~bits);
}

void
aue_lock_mii(struct aue_softc *sc)
{
	// The reference comes before the mutex, so that a caller still waiting for the lock is counted
	// too and detach can't destroy the lock under it.
	ueth_ref(&sc->aue_refcnt);
	mutex_enter(&sc->aue_mii_lock);
}

void
aue_unlock_mii(struct aue_softc *sc)
{
	// The reverse order of aue_lock_mii: the mutex must not be touched once the reference is gone.
	mutex_exit(&sc->aue_mii_lock);
	ueth_unref(&sc->aue_refcnt, sc->aue_dev);
}

// Polls a register until bits show, up to 1000 reads; false on timeout.
bool
aue_wait(struct aue_softc *sc, int reg, int bits)
{
	// There is no delay between reads, as each one is a full USB request. Failed reads count as
	// the bits not being there, so a dead device ends in the timeout.
	for (int i = 0; i < AUE_TIMEOUT; i++)
		if (aue_csr_read_1(sc, reg) & bits)
			return true;
	return false;
}

// Addresses count 16-bit words, not bytes. The address must be in place before the control write
// starts the read. A timeout is only reported, and the data register is returned as it stands.
int
aue_eeprom_getword(struct aue_softc *sc, int addr)
{
	aue_csr_write_1(sc, AUE_EE_REG, addr);
	aue_csr_write_1(sc, AUE_EE_CTL, AUE_EECTL_READ);
	if (!aue_wait(sc, AUE_EE_CTL, AUE_EECTL_DONE))
		printf("%s: EEPROM read timed out\n", device_xname(sc->aue_dev));
	return aue_csr_read_2(sc, AUE_EE_DATA);
}

int
aue_miibus_readreg(device_t dev, int phy, int reg)
{
	struct aue_softc *sc = (struct aue_softc *)device_private(dev);
	if (sc->aue_dying)
		return 0;
	// Address, control and data are shared ports, so the whole sequence runs under the lock;
	// another PHY access in the middle would change the address or the data.
	aue_lock_mii(sc);
	aue_csr_write_1(sc, AUE_PHY_ADDR, phy);
	// The PHY register number shares a byte with the command bit: reading register 1 writes 0x41.
	aue_csr_write_1(sc, AUE_PHY_CTL, reg | AUE_PHYCTL_READ);
	if (!aue_wait(sc, AUE_PHY_CTL, AUE_PHYCTL_DONE))
		printf("%s: MII read timed out\n", device_xname(sc->aue_dev));
	const int val = aue_csr_read_2(sc, AUE_PHY_DATA);
	aue_unlock_mii(sc);
	return val;
}

void
aue_miibus_writereg(device_t dev, int phy, int reg, int data)
{
	struct aue_softc *sc = (struct aue_softc *)device_private(dev);
	aue_lock_mii(sc);
	// Data and address go in first, since the control write sets the transfer off. For register
	// 0x1b that byte is 0x3b.
	aue_csr_write_2(sc, AUE_PHY_DATA, data);
	aue_csr_write_1(sc, AUE_PHY_ADDR, phy);
	aue_csr_write_1(sc, AUE_PHY_CTL, reg | AUE_PHYCTL_WRITE);
	if (!aue_wait(sc, AUE_PHY_CTL, AUE_PHYCTL_DONE))
		printf("%s: MII write timed out\n", device_xname(sc->aue_dev));
	aue_unlock_mii(sc);
}

// Copies the speed and duplex the PHY settled on into the MAC, which must agree with it.
void
aue_miibus_statchg(device_t dev)
{
	struct aue_softc *sc = (struct aue_softc *)device_private(dev);
	struct mii_data *mii = &sc->aue_mii;
	aue_lock_mii(sc);
	// Receiver and transmitter are off while speed and duplex change, and come back on below.
	aue_clrbit(sc, AUE_CTL0, AUE_CTL0_RX_ENB | AUE_CTL0_TX_ENB);
	if (IFM_SUBTYPE(mii->mii_media_active) == IFM_100_TX)
		aue_setbit(sc, AUE_CTL1, AUE_CTL1_SPEEDSEL);
	else
		aue_clrbit(sc, AUE_CTL1, AUE_CTL1_SPEEDSEL);
	if (mii->mii_media_active & IFM_FDX)
		aue_setbit(sc, AUE_CTL1, AUE_CTL1_DUPLEX);
	else
		aue_clrbit(sc, AUE_CTL1, AUE_CTL1_DUPLEX);
	aue_setbit(sc, AUE_CTL0, AUE_CTL0_RX_ENB | AUE_CTL0_TX_ENB);
	aue_unlock_mii(sc);
	// The Linksys wiring wants the PHY told after every media change.
	if ((sc->aue_flags & LSYS) && !sc->aue_dying) {
		// Done after aue_unlock_mii because the two PHY routines take the same lock themselves;
		// calling them with it held would deadlock.
		const int auxmode = aue_miibus_readreg(dev, 0, 0x1b);
		aue_miibus_writereg(dev, 0, 0x1b, auxmode | 0x04);
	}
}

// Rebuilds the multicast filter from the interface's list: a 64-bit hash table spread over eight
// registers, or all multicast when the table can't express what is wanted.
void
aue_setmulti(struct aue_softc *sc)
{
	struct ifnet *ifp = &sc->aue_ec.ec_if;
	if (ifp->if_flags & IFF_PROMISC) {
// Reached from the promiscuous case above and from the loop below when an entry is a range of
// addresses.
allmulti:
		ifp->if_flags |= IFF_ALLMULTI;
		aue_setbit(sc, AUE_CTL0, AUE_CTL0_ALLMULTI);
		return;
	}
	aue_clrbit(sc, AUE_CTL0, AUE_CTL0_ALLMULTI);
	// The table is emptied first, or groups that have left the list would keep their bits.
	for (int i = 0; i < 8; i++)
		aue_csr_write_1(sc, AUE_MAR0 + i, 0);
	struct ether_multi *enm;
	LIST_FOREACH(enm, &sc->aue_ec.ec_multiaddrs, enm_list) {
		// A hash bit stands for single addresses; an entry whose low and high ends differ is a
		// range, so all multicast is taken instead.
		if (memcmp(enm->enm_addrlo, enm->enm_addrhi, ETHER_ADDR_LEN) != 0)
			goto allmulti;
		// The low six bits of the CRC pick the bit: the upper three give the register, the lower
		// three the bit in it. A hash of 43 (0x2b) sets bit 3 (0x08) in register AUE_MAR0 + 5.
		// Different addresses may share a bit, so the filter can let extra groups through.
		const uint32_t h = ether_crc32_le(enm->enm_addrlo, ETHER_ADDR_LEN) & 0x3f;
		aue_setbit(sc, AUE_MAR0 + (int)(h >> 3), 1 << (h & 7));
	}
	ifp->if_flags &= ~IFF_ALLMULTI;
}

void
aue_reset(struct aue_softc *sc)
{
	aue_setbit(sc, AUE_CTL1, AUE_CTL1_RESETMAC);
	int i;
	// The reset bit must go to 0 here, the opposite of what aue_wait looks for, hence a loop of
	// its own. On a dying device the read gives 0 and the loop ends on its first pass.
	for (i = 0; i < AUE_TIMEOUT; i++)
		if (!(aue_csr_read_1(sc, AUE_CTL1) & AUE_CTL1_RESETMAC))
			break;
	if (i == AUE_TIMEOUT)
		printf("%s: reset failed\n", device_xname(sc->aue_dev));
	aue_csr_write_1(sc, AUE_GPIO0, (sc->aue_flags & LSYS) ? 0x24 : 0x06);
	aue_csr_write_1(sc, AUE_GPIO0, 0x26);
	if (sc->aue_flags & PII) {
		aue_csr_write_1(sc, AUE_REG_1D, 0);
		aue_csr_write_1(sc, AUE_REG_7B, 2);
		aue_csr_write_1(sc, AUE_REG_81, 2);
	}
	usbd_delay_ms(sc->aue_udev, 10);
}

void aue_start(struct ifnet *);
void aue_stop(struct aue_softc *);
void aue_rxeof(struct usb_xfer *, void *, usb_status);
void aue_txeof(struct usb_xfer *, void *, usb_status);
void aue_intr(struct usb_xfer *, void *, usb_status);
void aue_tick(void *);

// Brings the interface up, and returns at once if it is running already; the filter thread relies
// on that when it calls this before each update.
void
aue_init(struct aue_softc *sc)
{
	struct ifnet *ifp = &sc->aue_ec.ec_if;
	if (sc->aue_dying || (ifp->if_flags & IFF_RUNNING))
		return;
	int s = splnet();
	aue_reset(sc);
	// Written after the reset, from the interface's current link-level address and not from the
	// EEPROM again.
	const uint8_t *eaddr = (const uint8_t *)CLLADDR(ifp->if_sadl);
	for (int i = 0; i < ETHER_ADDR_LEN; i++)
		aue_csr_write_1(sc, AUE_PAR0 + i, eaddr[i]);
	if (ifp->if_flags & IFF_PROMISC)
		aue_setbit(sc, AUE_CTL2, AUE_CTL2_RX_PROMISC);
	else
		aue_clrbit(sc, AUE_CTL2, AUE_CTL2_RX_PROMISC);
	if (ueth_chain_init(&sc->aue_tx_chain, sc, sc->aue_udev, AUE_BUFSZ, false) != 0) {
		printf("%s: tx list init failed\n", device_xname(sc->aue_dev));
		splx(s);
		return;
	}
	if (ueth_chain_init(&sc->aue_rx_chain, sc, sc->aue_udev, AUE_BUFSZ, true) != 0) {
		printf("%s: rx list init failed\n", device_xname(sc->aue_dev));
		splx(s);
		return;
	}
	aue_setmulti(sc);
	aue_csr_write_1(sc, AUE_CTL0, AUE_CTL0_RXSTAT_APPEND | AUE_CTL0_RX_ENB);
	aue_setbit(sc, AUE_CTL0, AUE_CTL0_TX_ENB);
	aue_setbit(sc, AUE_CTL2, AUE_CTL2_EP3_CLR);
	mii_mediachg(&sc->aue_mii);
	// Pipes left open by an earlier pass are kept, and the receive transfer is posted only along
	// with newly opened ones.
	if (sc->aue_ep_rx == nullptr) {
		if (ueth_open_pipes(sc->aue_dev, sc->aue_iface, sc->aue_ed_rx, sc->aue_ed_tx,
		    &sc->aue_ep_rx, &sc->aue_ep_tx) != 0) {
			splx(s);
			return;
		}
		// The pipe is opened exclusively; the transfer's flags must not
		// ask for no copy, or the status byte never reaches the buffer.
		const usb_status err = usbd_open_pipe_intr(sc->aue_iface, (uint8_t)sc->aue_ed_intr,
		    0, &sc->aue_ep_intr, sc, sc->aue_intrbuf, AUE_INTR_PKTLEN, aue_intr,
		    AUE_INTR_INTERVAL);
		if (err != NORMAL_COMPLETION) {
			printf("%s: open intr pipe failed: %s\n", device_xname(sc->aue_dev),
			    usbd_errstr(err));
			sc->aue_ep_intr = nullptr;
			splx(s);
			return;
		}
		ueth_rx_submit(&sc->aue_rx_chain, sc->aue_ep_rx, AUE_BUFSZ, aue_rxeof);
	}
	ifp->if_flags |= IFF_RUNNING;
	ifp->if_flags &= ~IFF_OACTIVE;
	splx(s);
	// Starts the one-second tick; from here aue_tick and aue_tick_task keep each other going until
	// aue_stop or detach.
	callout_reset(&sc->aue_stat_ch, hz, aue_tick, sc);
}

void
aue_stop(struct aue_softc *sc)
{
	struct ifnet *ifp = &sc->aue_ec.ec_if;
	ifp->if_timer = 0;
	aue_csr_write_1(sc, AUE_CTL0, 0);
	aue_csr_write_1(sc, AUE_CTL1, 0);
	aue_reset(sc);
	callout_stop(&sc->aue_stat_ch);
	// Pipes close before the chains are freed, as a transfer still pending would use the buffers.
	// aue_init counts on aue_ep_rx being null again after this.
	ueth_close_pipe(sc->aue_dev, &sc->aue_ep_rx, "rx");
	ueth_close_pipe(sc->aue_dev, &sc->aue_ep_tx, "tx");
	ueth_close_pipe(sc->aue_dev, &sc->aue_ep_intr, "intr");
	ueth_chain_free(&sc->aue_rx_chain);
	ueth_chain_free(&sc->aue_tx_chain);
	sc->aue_link = false;
	ifp->if_flags &= ~(IFF_RUNNING | IFF_OACTIVE);
}

void
aue_stop_task(void *arg)
{
	aue_stop((struct aue_softc *)arg);
}

// Handles transmit status. The pipe repeats by itself, so nothing is posted again here.
void
aue_intr(struct usb_xfer *, void *priv, usb_status status)
{
	struct aue_softc *sc = (struct aue_softc *)priv;
	struct ifnet *ifp = &sc->aue_ec.ec_if;
	if (sc->aue_dying || !(ifp->if_flags & IFF_RUNNING))
		return;
	if (status != NORMAL_COMPLETION) {
		// These two mean the transfer was not run or was called off, as when the pipe closes, and
		// don't count as errors.
		if (status == NOT_STARTED || status == CANCELLED)
			return;
		sc->aue_intr_errs++;
		// Errors are counted and printed at a limited rate, and the count starts again after each
		// message. The rate limit's time is shared with the receive side.
		if (usbd_ratecheck(&sc->aue_rx_notice)) {
			printf("%s: %u usb errors on intr: %s\n", device_xname(sc->aue_dev),
			    sc->aue_intr_errs, usbd_errstr(status));
			sc->aue_intr_errs = 0;
		}
		if (status == STALLED)
			usbd_clear_endpoint_stall_async(sc->aue_ep_intr);
		return;
	}
	const uint8_t txstat = sc->aue_intrbuf[0];
	if (txstat != 0) {
		ifp->if_oerrors++;
		// Either bit of the mask counts as a collision: 0x40 adds an error and a collision, 0x04
		// an error only.
		if (txstat & AUE_TXSTAT0_COLL)
			ifp->if_collisions++;
	}
}

void
aue_rxeof(struct usb_xfer *xfer, void *priv, usb_status status)
{
	struct ueth_chain *c = (struct ueth_chain *)priv;
	struct aue_softc *sc = (struct aue_softc *)c->uc_sc;
	struct ifnet *ifp = &sc->aue_ec.ec_if;
	if (sc->aue_dying || !(ifp->if_flags & IFF_RUNNING))
		return;
	if (status != NORMAL_COMPLETION) {
		// A false result ends reception: the buffer is not posted again. Otherwise control falls
		// through to the submit below.
		if (!ueth_rx_failed(sc->aue_dev, sc->aue_ep_rx, status, &sc->aue_rx_errs,
		    &sc->aue_rx_notice))
			return;
	} else {
		uint32_t total;
		usbd_get_xfer_status(xfer, nullptr, nullptr, &total, nullptr);
		struct ueth_rx_frame f;
		ueth_rx_verdict(ifp, sc->aue_dev, c, aue_rx_parse((const uint8_t *)c->uc_buf, total,
		    &f), &f, 2);
	}
	// Must come after the frame has been dealt with, since the next transfer fills the same
	// buffer.
	ueth_rx_submit(c, sc->aue_ep_rx, AUE_BUFSZ, aue_rxeof);
}

void
aue_txeof(struct usb_xfer *, void *priv, usb_status status)
{
	struct ueth_chain *c = (struct ueth_chain *)priv;
	struct aue_softc *sc = (struct aue_softc *)c->uc_sc;
	if (sc->aue_dying)
		return;
	ueth_tx_done(&sc->aue_ec.ec_if, sc->aue_dev, c, sc->aue_ep_tx, status);
}

// Copies the frame behind its 2-byte length and starts the transfer. On failure the caller still
// owns the mbuf, which has not left the queue.
int
aue_send(struct aue_softc *sc, struct mbuf *m)
{
	struct ueth_chain *c = &sc->aue_tx_chain;
	const int len = m->m_pkthdr.len;
	// The length prefix shares the buffer, so the longest frame is 1534 bytes.
	if (len + 2 > AUE_BUFSZ)
		return EINVAL;
	m_copydata(m, 0, len, c->uc_buf + 2);
	// The length is low byte first and leaves itself out: a 1514-byte frame (0x05ea) starts with
	// 0xea, 0x05 and makes a transfer of 1516 bytes.
	c->uc_buf[0] = (char)len;
	c->uc_buf[1] = (char)(len >> 8);
	c->uc_mbuf = m;
	// The flag for a short end matters when the total is a multiple of the packet size: a 510-byte
	// frame makes 512 bytes, and without an empty packet after it the device could not see the
	// end.
	usbd_setup_xfer(c->uc_xfer, sc->aue_ep_tx, c, c->uc_buf, (uint32_t)(len + 2),
	    XFER_NO_COPY | XFER_FORCE_SHORT, AUE_TX_TIMEOUT, aue_txeof);
	const usb_status err = usbd_transfer(c->uc_xfer);
	if (err != IN_PROGRESS) {
		// The mbuf is still at the head of the send queue, so the chain must let go of it or it
		// would have two owners.
		c->uc_mbuf = nullptr;
		printf("%s: aue_send error=%s\n", device_xname(sc->aue_dev), usbd_errstr(err));
		// Stopping sends control requests and closes pipes, which may sleep, so it is left to the
		// USB task thread.
		usb_add_task(sc->aue_udev, &sc->aue_stop_task, USB_TASKQ_DRIVER);
		return EIO;
	}
	return 0;
}

void
aue_start(struct ifnet *ifp)
{
	struct aue_softc *sc = (struct aue_softc *)ifp->if_softc;
	if (sc->aue_dying || !sc->aue_link || (ifp->if_flags & IFF_OACTIVE))
		return;
	// The frame is only looked at here; it must stay queued until aue_send has accepted it.
	struct mbuf *m = ifp->if_snd.ifq_head;
	if (m == nullptr)
		return;
	if (aue_send(sc, m) != 0) {
		ifp->if_flags |= IFF_OACTIVE;
		return;
	}
	ueth_start_sent(ifp, m, false, 5);
}

void
aue_watchdog(struct ifnet *ifp)
{
	struct aue_softc *sc = (struct aue_softc *)ifp->if_softc;
	ueth_watchdog(ifp, sc->aue_dev, &sc->aue_tx_chain, aue_txeof);
}

void
aue_tick_task(void *arg)
{
	struct aue_softc *sc = (struct aue_softc *)arg;
	if (sc->aue_dying)
		return;
	int s = splnet();
	// PHY registers are read over USB, which may sleep, so this runs as a task and not in the
	// callout.
	ueth_mii_tick(&sc->aue_ec.ec_if, &sc->aue_mii, &sc->aue_link, true);
	// Rearmed only after the work is done, so slow USB requests can't pile up ticks.
	callout_reset(&sc->aue_stat_ch, hz, aue_tick, sc);
	splx(s);
}

void
aue_tick(void *arg)
{
	struct aue_softc *sc = (struct aue_softc *)arg;
	if (sc->aue_dying)
		return;
	usb_add_task(sc->aue_udev, &sc->aue_tick_task, USB_TASKQ_DRIVER);
}

int
aue_ifmedia_upd(struct ifnet *ifp)
{
	struct aue_softc *sc = (struct aue_softc *)ifp->if_softc;
	if (sc->aue_dying)
		return 0;
	// Until the link is found again, aue_start sends nothing.
	sc->aue_link = false;
	const int rc = mii_mediachg(&sc->aue_mii);
	// ENXIO from the MII layer is not passed on as a failure of the media change.
	return rc == ENXIO ? 0 : rc;
}

// Filter changes the ioctl asked for, in thread context.
void
aue_multithread(void *arg)
{
	struct aue_softc *sc = (struct aue_softc *)arg;
	for (;;) {
		mutex_enter(&sc->aue_mcmtx);
		while (!sc->aue_mc_pending && !sc->aue_closing)
			cv_wait(&sc->aue_domc, &sc->aue_mcmtx);
		// Both flags are read, and the request cleared, in one hold of the lock and before the
		// work: a request that comes during the work sets the flag again and earns another pass.
		// Closing wins over pending work.
		const bool closing = sc->aue_closing;
		sc->aue_mc_pending = false;
		mutex_exit(&sc->aue_mcmtx);
		if (closing)
			break;
		int s = splnet();
		aue_init(sc);
		aue_setmulti(sc);
		splx(s);
	}
	mutex_enter(&sc->aue_mcmtx);
	// The thread's last use of the softc is this handshake; detach waits for the flag before it
	// destroys the lock and the condition variables.
	sc->aue_closed = true;
	cv_signal(&sc->aue_closemc);
	mutex_exit(&sc->aue_mcmtx);
	kthread_exit(0);
}

// A change asked for while the thread is busy with the one before is
// noted, not lost: the thread looks at the flag before it sleeps.
void
aue_kick_multithread(struct aue_softc *sc)
{
	mutex_enter(&sc->aue_mcmtx);
	sc->aue_mc_pending = true;
	cv_signal(&sc->aue_domc);
	mutex_exit(&sc->aue_mcmtx);
}

void
aue_init_cb(void *sc)
{
	aue_init((struct aue_softc *)sc);
}

void
aue_stop_cb(void *sc)
{
	aue_stop((struct aue_softc *)sc);
}

void
aue_promisc(void *arg, bool on)
{
	struct aue_softc *sc = (struct aue_softc *)arg;
	if (on)
		aue_setbit(sc, AUE_CTL2, AUE_CTL2_RX_PROMISC);
	else
		aue_clrbit(sc, AUE_CTL2, AUE_CTL2_RX_PROMISC);
}

// The filter changes in the thread, which may sleep in the USB stack.
void
aue_multi(void *arg)
{
	struct aue_softc *sc = (struct aue_softc *)arg;
	// An interface that is down needs no update, since aue_init loads the filter when it comes up.
	if (sc->aue_ec.ec_if.if_flags & IFF_RUNNING)
		aue_kick_multithread(sc);
}

// Filled by position: init, stop, promiscuous mode, multicast filter. The shared ioctl code gets
// the softc as the argument for these.
const struct ueth_noinit_ops aue_ops = {aue_init_cb, aue_stop_cb, aue_promisc, aue_multi};

int
aue_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct aue_softc *sc = (struct aue_softc *)ifp->if_softc;
	if (sc->aue_dying)
		return EIO;
	int s = splnet();
	const int error = ueth_noinit_ioctl(ifp, cmd, data, sc, &sc->aue_if_flags, &aue_ops);
	splx(s);
	return error;
}

const struct aue_type *
aue_lookup(int vendor, int product)
{
	for (const auto &d : aue_devs)
		if (d.vendor == vendor && d.product == product)
			return &d;
	return nullptr;
}

int
aue_match(device_t, cfdata_t, void *aux)
{
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	// This Belkin identifier also names a device of another kind, which
	// gives its class per interface.
	if (uaa->vendor == 0x050d && uaa->product == 0x0121) {
		// Class 0 goes on to the table, any other class is turned down. If the descriptor can't be
		// had, the identifiers alone decide.
		struct usb_device_descriptor *dd = usbd_get_device_descriptor(uaa->device);
		if (dd != nullptr && dd->bDeviceClass != 0)
			return UMATCH_NONE;
	}
	return aue_lookup(uaa->vendor, uaa->product) != nullptr ? UMATCH_VENDOR_PRODUCT :
	    UMATCH_NONE;
}

void
aue_attach(device_t, device_t self, void *aux)
{
	struct aue_softc *sc = (struct aue_softc *)device_private(self);
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	sc->aue_dev = self;
	sc->aue_udev = uaa->device;

	ueth_attach_banner(self, sc->aue_udev);

	if (usbd_set_config_no(sc->aue_udev, 1, 0) != NORMAL_COMPLETION) {
		aprint_error_dev(self, "setting config no failed\n");
		return;
	}
	usb_init_task(&sc->aue_tick_task, aue_tick_task, sc);
	usb_init_task(&sc->aue_stop_task, aue_stop_task, sc);
	mutex_init(&sc->aue_mii_lock, MUTEX_DEFAULT, IPL_NONE);
	if (usbd_device2interface_handle(sc->aue_udev, 0, &sc->aue_iface) != NORMAL_COMPLETION) {
		aprint_error_dev(self, "getting interface handle failed\n");
		return;
	}
	// The lock and both condition variables must exist before kthread_create, as the new thread
	// uses them at once.
	mutex_init(&sc->aue_mcmtx, MUTEX_DRIVER, IPL_NET);
	cv_init(&sc->aue_domc, "auemc");
	cv_init(&sc->aue_closemc, "auemccl");
	if (kthread_create(PRI_NONE, 0, nullptr, aue_multithread, sc, &sc->aue_thread, "%s-mc",
	    device_xname(self)) != 0) {
		aprint_error_dev(self, "creating multicast configuration thread\n");
		return;
	}
	const struct aue_type *t = aue_lookup(uaa->vendor, uaa->product);
	// Needed before aue_reset below, which chooses its register writes by these flags.
	sc->aue_flags = t != nullptr ? t->flags : 0;
	sc->aue_vendor = (uint16_t)uaa->vendor;
	sc->aue_product = (uint16_t)uaa->product;
	const int missing = ueth_endpoints(sc->aue_iface, &sc->aue_ed_rx, &sc->aue_ed_tx,
	    &sc->aue_ed_intr);
	if (missing >= 0) {
		aprint_error_dev(self, "couldn't get endpoint descriptor %d\n", missing);
		return;
	}
	// All three pipes are needed; -1 marks an endpoint that was not found.
	if (sc->aue_ed_rx == -1 || sc->aue_ed_tx == -1 || sc->aue_ed_intr == -1) {
		aprint_error_dev(self, "missing endpoint\n");
		return;
	}

	int s = splnet();
	aue_reset(sc);
	uint8_t eaddr[ETHER_ADDR_LEN];
	// Three words make the six bytes, low byte first: a first word of 0x1200 gives an address that
	// begins 00:12.
	for (int i = 0; i < 3; i++) {
		const int w = aue_eeprom_getword(sc, i);
		eaddr[2 * i] = (uint8_t)w;
		eaddr[2 * i + 1] = (uint8_t)(w >> 8);
	}
	aprint_normal_dev(self, "Ethernet address %s\n", ether_sprintf(eaddr));

	struct ifnet *ifp = &sc->aue_ec.ec_if;
	ifp->if_softc = sc;
	ifp->if_mtu = ETHERMTU;
	ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST;
	ifp->if_ioctl = aue_ioctl;
	ifp->if_start = aue_start;
	ifp->if_watchdog = aue_watchdog;
	ifp->if_snd.ifq_maxlen = 50;
	strlcpy(ifp->if_xname, device_xname(self), IFNAMSIZ);

	ueth_mii_attach(self, &sc->aue_ec, &sc->aue_mii, aue_miibus_readreg,
	    aue_miibus_writereg, aue_miibus_statchg, aue_ifmedia_upd, ether_mediastatus);
	if_attach(ifp);
	ether_ifattach(ifp, eaddr);
	rnd_attach_source(&sc->rnd_source, device_xname(self), RND_TYPE_NET, 0);
	callout_init(&sc->aue_stat_ch, 0);
	sc->aue_attached = true;
	splx(s);
	usbd_add_drv_event(USB_EVENT_DRIVER_ATTACH, sc->aue_udev, self);
}

int
aue_detach(device_t self, int)
{
	struct aue_softc *sc = (struct aue_softc *)device_private(self);
	struct ifnet *ifp = &sc->aue_ec.ec_if;
	if (!sc->aue_attached)
		return 0;
	// Callout first, then the tasks: the callout is what queues the tick task.
	callout_stop(&sc->aue_stat_ch);
	usb_rem_task(sc->aue_udev, &sc->aue_tick_task);
	usb_rem_task(sc->aue_udev, &sc->aue_stop_task);
	// The thread's leaving, which it may have acknowledged already.
	mutex_enter(&sc->aue_mcmtx);
	sc->aue_closing = true;
	cv_signal(&sc->aue_domc);
	// The wait gives up the lock, which the thread needs to set aue_closed. A loop is used because
	// a wakeup alone proves nothing.
	while (!sc->aue_closed)
		cv_wait(&sc->aue_closemc, &sc->aue_mcmtx);
	mutex_exit(&sc->aue_mcmtx);
	mutex_destroy(&sc->aue_mcmtx);
	cv_destroy(&sc->aue_domc);
	cv_destroy(&sc->aue_closemc);

	int s = splsoftnet();
	if (ifp->if_flags & IFF_RUNNING)
		aue_stop(sc);
	rnd_detach_source(&sc->rnd_source);
	mii_detach(&sc->aue_mii, -1, -1);
	ifmedia_delete_instance(&sc->aue_mii.mii_media, IFM_INST_ANY);
	ether_ifdetach(ifp);
	if_detach(ifp);
	ueth_detach_note(self, sc->aue_ep_rx, sc->aue_ep_tx, sc->aue_ep_intr);
	callout_destroy(&sc->aue_stat_ch);
	sc->aue_attached = false;
	// Waits out PHY accesses still under way; only then may aue_mii_lock be destroyed below.
	ueth_ref_drain(&sc->aue_refcnt, self);
	splx(s);
	usbd_add_drv_event(USB_EVENT_DRIVER_DETACH, sc->aue_udev, self);
	mutex_destroy(&sc->aue_mii_lock);
	return 0;
}

// Called when the device goes away. It only marks the softc, so that later register accesses and
// callbacks return early; the teardown itself is left to aue_detach.
int
aue_activate(device_t self, devact_t act)
{
	struct aue_softc *sc = (struct aue_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	if_deactivate(&sc->aue_ec.ec_if);
	sc->aue_dying = true;
	return 0;
}

} // namespace

// The softc is allocated apart from the device, with the size given here, and the routines above
// reach it through device_private.
struct cfattach aue_ca = {
	"aue", {nullptr, nullptr}, sizeof(struct aue_softc), DEV_PRIV_SEPARATE,
	aue_match, aue_attach, aue_detach, aue_activate, nullptr, nullptr,
};
