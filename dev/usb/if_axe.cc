// ASIX AX88172, AX88178 and AX88772 adapters: every chip operation is a
// vendor request named by a command word; the newer chips frame each
// packet with a {length, ~length} header and pack several per transfer.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/callout.h"
#include "sys/module.h"
#include "sys/timevar.h"
#include "sys/rnd.h"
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

// Command words: request code, write flag, data length.
enum : uint16_t {
	// The low byte is the request code, bits 8 to 11 are non-zero for a write, and bits 12 to 15
	// give the data length in bytes. So 0x2007 is request 0x07 reading 2 bytes, and 0x6114 is
	// request 0x14 writing 6. A new word must follow this layout, because axe_cmd takes direction
	// and length from nowhere else.
	AXE_CMD_MII_READ_REG = 0x2007, AXE_CMD_MII_WRITE_REG = 0x2108,
	AXE_CMD_MII_OPMODE_SW = 0x0106, AXE_CMD_MII_OPMODE_HW = 0x010A,
	AXE_CMD_SROM_READ = 0x200B, AXE_CMD_SROM_WR_ENABLE = 0x010D,
	AXE_CMD_SROM_WR_DISABLE = 0x010E, AXE_CMD_RXCTL_READ = 0x200F,
	AXE_CMD_RXCTL_WRITE = 0x0110, AXE_CMD_READ_IPG012 = 0x3011,
	AXE_CMD_WRITE_IPG0 = 0x0112, AXE_CMD_WRITE_IPG1 = 0x0113, AXE_CMD_WRITE_IPG2 = 0x0114,
	AXE_178_CMD_READ_NODEID = 0x6013, AXE_172_CMD_READ_NODEID = 0x6017,
	AXE_178_CMD_WRITE_NODEID = 0x6114, AXE_CMD_WRITE_MCAST = 0x8116,
	AXE_CMD_READ_PHYID = 0x2019, AXE_178_CMD_WRITE_MEDIA = 0x011B,
	AXE_CMD_WRITE_GPIO = 0x011F, AXE_CMD_SW_RESET_REG = 0x0120, AXE_CMD_SW_PHY_SELECT = 0x0122,
};
// Yields 0 or 1 for the words above. axe_cmd only tests it for non-zero.
inline int AXE_CMD_DIR(uint16_t c) { return (c >> 8) & 0x0f; }
// The length has four bits, so a command word can describe at most 15 data bytes; 0x8116 gives 8,
// the size of the multicast table.
inline int AXE_CMD_LEN(uint16_t c) { return (c >> 12) & 0x0f; }
inline uint8_t AXE_CMD_CMD(uint16_t c) { return (uint8_t)(c & 0xff); }

enum : uint16_t {
	// The first three are single bits that get added to a mode. The BASE values are whole starting
	// modes, one of which axe_init picks by chip and bus speed.
	AXE_RXCMD_PROMISC = 0x0001, AXE_RXCMD_ALLMULTI = 0x0002, AXE_RXCMD_BROADCAST = 0x0008,
	AXE_172_RXCMD_BASE = 0x009C, AXE_178_RXCMD_BASE_HS = 0x0398, AXE_178_RXCMD_BASE_FS = 0x0098,
};
// Neither bit set means the AX88172 command set and framing. axe_newer tests for either bit.
enum : uint16_t { AXE_FLAG_178 = 0x1, AXE_FLAG_772 = 0x2 };
// Compared with the second byte of the PHY ID answer to choose the reset sequence in
// axe_ax88772_init.
constexpr uint8_t AXE_EMBEDDED_PHY = 0x10;
// Used for the receive and the transmit buffer alike. The older chip gets one frame per transfer,
// so 1536 is enough; the newer ones pack several, hence the larger sizes, chosen by bus speed in
// axe_attach.
constexpr int AXE_BUFSZ_172 = 1536, AXE_BUFSZ_FS = 2048, AXE_BUFSZ_HS = 16384;
// Frames up to this size go in the mbuf's own storage.
constexpr int AXE_SMALL_FRAME = 198;

// One row per supported adapter, keyed by the USB vendor and product pair; flags selects the chip
// family.
struct axe_type {
	uint16_t vendor, product;
	uint16_t flags;
};
static_assert(sizeof(struct axe_type) == 6);

// Searched from the top, and the first match wins. The flags column decides the init sequence,
// packet framing and buffer size, so a wrong value here breaks the data path and not just the
// probe.
const struct axe_type axe_devs[] = {
	{0x07b8, 0x420a, 0},			// AboCom UF200
	{0x0b95, 0x1720, 0},			// ASIX AX88172
	{0x0b95, 0x1780, AXE_FLAG_178},		// ASIX AX88178
	{0x0b95, 0x7720, AXE_FLAG_772},		// ASIX AX88772
	{0x0b95, 0x772a, AXE_FLAG_772},		// ASIX AX88772A
	{0x05ac, 0x1402, AXE_FLAG_772},		// Apple USB to Ethernet
	{0x0557, 0x2009, 0},			// ATEN UC210T
	{0x050d, 0x5055, AXE_FLAG_178},		// Belkin F5D5055
	{0x08dd, 0x90ff, 0},			// Billionton USB2AR
	{0x07aa, 0x0017, 0},			// Corega FEther USB2-TX
	{0x2001, 0x1a00, 0},			// D-Link DUB-E100
	{0x2001, 0x3c05, AXE_FLAG_772},		// D-Link DUB-E100 rev B1
	{0x1631, 0x6200, 0},			// Good Way GWUSB2E
	{0x04bb, 0x0930, AXE_FLAG_178},		// I-O Data ETG-US2
	{0x04f1, 0x3008, 0},			// JVC MP-PRX1
	{0x077b, 0x2226, 0},			// Linksys USB200M
	{0x13b1, 0x0018, AXE_FLAG_772},		// Cisco-Linksys USB200M v2
	{0x1737, 0x0039, AXE_FLAG_178},		// Linksys USB1000
	{0x0789, 0x0170, AXE_FLAG_178},		// Logitec LAN-GTJ/U2A
	{0x0411, 0x003d, 0},			// Melco LUA-U2-KTX
	{0x0411, 0x006e, AXE_FLAG_178},		// Melco LUA-U2-GT
	{0x0db0, 0xa877, AXE_FLAG_772},		// Micro Star
	{0x0846, 0x1040, 0},			// BayNETGEAR FA120
	{0x1557, 0x7720, AXE_FLAG_772},		// OQO model 01+
	{0x14ea, 0xab11, AXE_FLAG_178},		// Planex GU-1000T
	{0x6189, 0x182d, 0},			// Sitecom LN029
	{0x0df6, 0x061c, AXE_FLAG_178},		// Sitecom Europe LN-028
	{0x1189, 0x0893, 0},			// Acer Communications
	{0x086e, 0x1986, 0},			// System Talks SGC-X2UL
};
// The row count is checked at compile time, so adding or removing an adapter means changing this
// number too.
static_assert(sizeof(axe_devs) / sizeof(axe_devs[0]) == 29);

// Per-device state. The ifnet sits inside axe_ec, and its if_softc points back here; the transfer
// callbacks get here through uc_sc of their chain.
struct axe_softc {
	device_t axe_dev;
	struct ethercom axe_ec;
	struct mii_data axe_mii;
	struct usb_device *axe_udev;
	struct usb_interface *axe_iface;
	// Set once in axe_attach from the device table, before anything calls axe_newer.
	uint16_t axe_flags;
	int	axe_ed_rx, axe_ed_tx, axe_ed_intr;
	struct usb_pipe *axe_pipe_rx, *axe_pipe_tx, *axe_pipe_intr;
	// One transfer with one buffer in each direction. Receive is restarted from its own
	// completion, and a new packet must wait until the previous one has left the transmit buffer.
	struct ueth_chain axe_rx_chain, axe_tx_chain;
	int	axe_bufsz;
	// Filled by the PHY ID read in axe_attach. Entry 0 is later overwritten with the address of a
	// PHY that gave a plausible answer.
	uint8_t	axe_phyaddrs[2];
	// Inter-packet gap values read from the chip at attach and written back by each axe_init.
	uint8_t	axe_ipgs[3];
	callout_t axe_stat_ch;
	struct usb_task axe_tick_task;
	// Serialises the vendor-request sequences; no interrupt level, taken
	// before any spl raise of the caller is dropped, never across detach.
	kmutex_t axe_mii_lock;
	// Sequences in flight that may sleep in the USB stack; detach waits
	// for them before the lock goes.
	int	axe_refcnt;
	krndsource_t rnd_source;
	// Copy of if_flags as last seen, which lets axe_ifflags_cb work out which flags changed.
	int	axe_if_flags;
	struct timeval axe_rx_notice;
	unsigned axe_tx_cnt;
	// axe_dying turns later chip commands into no-ops. axe_attached is set only at the end of a
	// full attach and gates the teardown in axe_detach. axe_link is set by the tick task and
	// cleared by axe_stop.
	bool	axe_dying, axe_attached, axe_link;
};

// True for the AX88178 and AX88772 families, which share the framed packet format, the combined
// gap command and the same node ID commands.
inline bool
axe_newer(const struct axe_softc *sc)
{
	return (sc->axe_flags & (AXE_FLAG_178 | AXE_FLAG_772)) != 0;
}

// Returns a pointer into the static table, or null for an unknown pair. axe_match uses it as a yes
// or no, axe_attach for the flags.
const struct axe_type *
axe_lookup(int vendor, int product)
{
	for (const auto &d : axe_devs)
		if (d.vendor == vendor && d.product == product)
			return &d;
	return nullptr;
}

void
axe_lock_mii(struct axe_softc *sc)
{
	// The count goes up before the wait for the mutex, so a thread still blocked here is already
	// visible to the drain in axe_detach.
	sc->axe_refcnt++;
	mutex_enter(&sc->axe_mii_lock);
}

void
axe_unlock_mii(struct axe_softc *sc)
{
	// The mutex is released before the reference is dropped. In the other order, detach could
	// finish its drain and destroy a mutex that is still held.
	mutex_exit(&sc->axe_mii_lock);
	ueth_unref(&sc->axe_refcnt, sc->axe_dev);
}

// Issues one vendor request, with val and index in the setup packet and buf as the data. Returns 0
// or -1. It takes no lock itself; sequences that must stay together are bracketed by axe_lock_mii
// and axe_unlock_mii in the caller.
int
axe_cmd(struct axe_softc *sc, uint16_t cmd, int index, int val, void *buf)
{
	// A dying device reports success and leaves buf untouched, so callers that read must preset
	// their buffer; the readers here start from zeroes.
	if (sc->axe_dying)
		return 0;
	// 0xc0 is the standard request type for a vendor read from the device, the counterpart of
	// UT_WRITE_VENDOR_DEVICE.
	return ueth_request(sc->axe_udev, AXE_CMD_DIR(cmd) ? UT_WRITE_VENDOR_DEVICE : 0xc0,
	    AXE_CMD_CMD(cmd), (uint16_t)val, (uint16_t)index, buf, (uint16_t)AXE_CMD_LEN(cmd)) ==
	    NORMAL_COMPLETION ? 0 : -1;
}

// MII read callback. It returns 0 for a dying device or a foreign address, -1 when the request
// fails, and otherwise the 16-bit register.
int
axe_miibus_readreg(device_t dev, int phy, int reg)
{
	struct axe_softc *sc = (struct axe_softc *)device_private(dev);
	if (sc->axe_dying)
		return 0;
	// Only the two addresses the chip reported are tried. The rest read as 0 without any USB
	// traffic, which keeps the PHY scan short.
	if (phy != sc->axe_phyaddrs[0] && phy != sc->axe_phyaddrs[1])
		return 0;
	uint8_t v[2] = {0, 0};
	axe_lock_mii(sc);
	// The register access is bracketed by switching PHY management to software and back to
	// hardware. All three requests stay under one lock hold, otherwise another thread could switch
	// the mode back in the middle.
	axe_cmd(sc, AXE_CMD_MII_OPMODE_SW, 0, 0, nullptr);
	const int err = axe_cmd(sc, AXE_CMD_MII_READ_REG, reg, phy, v);
	// Sent even when the read failed, so the chip is not left in software mode; err is looked at
	// only afterwards.
	axe_cmd(sc, AXE_CMD_MII_OPMODE_HW, 0, 0, nullptr);
	axe_unlock_mii(sc);
	if (err != 0) {
		aprint_error_dev(sc->axe_dev, "read PHY failed\n");
		return -1;
	}
	// The register arrives low byte first: bytes 0x2d, 0x78 give 0x782d.
	const int val = v[0] | v[1] << 8;
	// All zeroes or all ones is what an absent PHY tends to read as, so only another value makes
	// this address the remembered one.
	if (val != 0 && val != 0xffff)
		sc->axe_phyaddrs[0] = (uint8_t)phy;
	return val;
}

void
axe_miibus_writereg(device_t dev, int phy, int reg, int val)
{
	struct axe_softc *sc = (struct axe_softc *)device_private(dev);
	if (sc->axe_dying)
		return;
	// Low byte first, matching the read side: 0x1200 is sent as 0x00, 0x12.
	uint8_t v[2] = {(uint8_t)val, (uint8_t)(val >> 8)};
	axe_lock_mii(sc);
	axe_cmd(sc, AXE_CMD_MII_OPMODE_SW, 0, 0, nullptr);
	const int err = axe_cmd(sc, AXE_CMD_MII_WRITE_REG, reg, phy, v);
	axe_cmd(sc, AXE_CMD_MII_OPMODE_HW, 0, 0, nullptr);
	axe_unlock_mii(sc);
	if (err != 0)
		aprint_error_dev(sc->axe_dev, "write PHY failed\n");
}

// Called by the MII layer when the negotiated media changes; it programs the MAC to match. The
// older chip only gets the duplex bit.
void
axe_miibus_statchg(device_t dev)
{
	struct axe_softc *sc = (struct axe_softc *)device_private(dev);
	const int media = sc->axe_mii.mii_media_active;
	int val = (media & IFM_FDX) ? 0x0002 : 0;
	// On the newer chips 0x0104 is always included and the speed adds its own bits. Full-duplex
	// 100 Mbit gives 0x0002 | 0x0104 | 0x0200 = 0x0306, full-duplex gigabit gives 0x010f, and 10
	// Mbit adds nothing.
	if (axe_newer(sc)) {
		val |= 0x0104;
		if (IFM_SUBTYPE(media) == IFM_1000_T)
			val |= 0x0009;
		else if (IFM_SUBTYPE(media) == IFM_100_TX)
			val |= 0x0200;
	}
	axe_lock_mii(sc);
	const int err = axe_cmd(sc, AXE_178_CMD_WRITE_MEDIA, 0, val, nullptr);
	axe_unlock_mii(sc);
	if (err != 0)
		aprint_error_dev(sc->axe_dev, "media change failed\n");
}

// Rebuilds the receive filter from if_flags and the multicast list. It takes the MII lock itself,
// so it must not be called with that lock held.
void
axe_setmulti(struct axe_softc *sc)
{
	if (sc->axe_dying)
		return;
	struct ifnet *ifp = &sc->axe_ec.ec_if;
	uint8_t v[2] = {0, 0};
	axe_lock_mii(sc);
	// Read, modify and write back: the other mode bits chosen by axe_init survive, and only the
	// promiscuous and all-multicast bits are decided anew.
	axe_cmd(sc, AXE_CMD_RXCTL_READ, 0, 0, v);
	int rxmode = (v[0] | v[1] << 8) & ~(AXE_RXCMD_PROMISC | AXE_RXCMD_ALLMULTI);
	if (ifp->if_flags & IFF_PROMISC) {
		rxmode |= AXE_RXCMD_PROMISC;
		// Promiscuous mode implies all multicast, so the hash table is neither computed nor sent
		// on this path.
		ifp->if_flags |= IFF_ALLMULTI;
		rxmode |= AXE_RXCMD_ALLMULTI;
		axe_cmd(sc, AXE_CMD_RXCTL_WRITE, 0, rxmode, nullptr);
		axe_unlock_mii(sc);
		return;
	}
	uint8_t hashtbl[8] = {};
	struct ether_multi *enm;
	LIST_FOREACH(enm, &sc->axe_ec.ec_multiaddrs, enm_list) {
		// An entry with different low and high addresses is a range, which the hash table can't
		// express. A single such entry switches the whole filter to all multicast and ends the
		// walk.
		if (memcmp(enm->enm_addrlo, enm->enm_addrhi, ETHER_ADDR_LEN) != 0) {
			ifp->if_flags |= IFF_ALLMULTI;
			rxmode |= AXE_RXCMD_ALLMULTI;
			axe_cmd(sc, AXE_CMD_RXCTL_WRITE, 0, rxmode, nullptr);
			axe_unlock_mii(sc);
			return;
		}
		// The top six bits of the CRC pick one of 64 table bits. A value of 43 lands in byte 5,
		// bit 3. Different addresses may share a bit, so the filter can let through more than was
		// asked for.
		const uint32_t h = ether_crc32_be(enm->enm_addrlo, ETHER_ADDR_LEN) >> 26;
		hashtbl[h / 8] |= (uint8_t)(1 << (h % 8));
	}
	ifp->if_flags &= ~IFF_ALLMULTI;
	// The table is written before the mode, so the new hash is in place by the time the
	// all-multicast bit is dropped.
	axe_cmd(sc, AXE_CMD_WRITE_MCAST, 0, 0, hashtbl);
	axe_cmd(sc, AXE_CMD_RXCTL_WRITE, 0, rxmode, nullptr);
	axe_unlock_mii(sc);
}

void axe_start(struct ifnet *);
void axe_stop(struct ifnet *, int);
void axe_rxeof(struct usb_xfer *, void *, usb_status);
void axe_txeof(struct usb_xfer *, void *, usb_status);
void axe_tick(void *);

int
axe_match(device_t, cfdata_t, void *aux)
{
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	return axe_lookup(uaa->vendor, uaa->product) != nullptr ? UMATCH_VENDOR_PRODUCT :
	    UMATCH_NONE;
}

// Bring-up for the AX88178, run from axe_attach with the MII lock held; calling axe_lock_mii in
// here would deadlock. The GPIO and reset writes depend on their order and on the delays between
// them.
void
axe_ax88178_init(struct axe_softc *sc)
{
	uint8_t w[2] = {0, 0};
	axe_cmd(sc, AXE_CMD_SROM_WR_ENABLE, 0, 0, nullptr);
	// Reads EEPROM word 0x17, with reads enclosed by the enable and disable commands. Its high
	// byte, w[1], selects one of the two GPIO sequences below.
	axe_cmd(sc, AXE_CMD_SROM_READ, 0, 0x0017, w);
	axe_cmd(sc, AXE_CMD_SROM_WR_DISABLE, 0, 0, nullptr);
	axe_cmd(sc, AXE_CMD_WRITE_GPIO, 0, 0x008c, nullptr);
	usbd_delay_ms(sc->axe_udev, 40);
	if (w[1] != 0x01) {
		axe_cmd(sc, AXE_CMD_WRITE_GPIO, 0, 0x003c, nullptr);
		usbd_delay_ms(sc->axe_udev, 30);
		axe_cmd(sc, AXE_CMD_WRITE_GPIO, 0, 0x001c, nullptr);
		usbd_delay_ms(sc->axe_udev, 300);
		axe_cmd(sc, AXE_CMD_WRITE_GPIO, 0, 0x003c, nullptr);
		usbd_delay_ms(sc->axe_udev, 30);
	} else {
		axe_cmd(sc, AXE_CMD_WRITE_GPIO, 0, 0x0004, nullptr);
		usbd_delay_ms(sc->axe_udev, 30);
		axe_cmd(sc, AXE_CMD_WRITE_GPIO, 0, 0x000c, nullptr);
		usbd_delay_ms(sc->axe_udev, 30);
	}
	axe_cmd(sc, AXE_CMD_SW_RESET_REG, 0, 0x00, nullptr);
	usbd_delay_ms(sc->axe_udev, 150);
	axe_cmd(sc, AXE_CMD_SW_RESET_REG, 0, 0x48, nullptr);
	usbd_delay_ms(sc->axe_udev, 150);
	axe_cmd(sc, AXE_CMD_SW_PHY_SELECT, 0, 0, nullptr);
	usbd_delay_ms(sc->axe_udev, 10);
	// Leaves the receive mode at zero; axe_init writes the real one when the interface comes up.
	axe_cmd(sc, AXE_CMD_RXCTL_WRITE, 0, 0, nullptr);
}

// Bring-up for the AX88772, also run with the MII lock held. It needs axe_phyaddrs already filled,
// since the PHY address decides between the two branches.
void
axe_ax88772_init(struct axe_softc *sc)
{
	axe_cmd(sc, AXE_CMD_WRITE_GPIO, 0, 0x00b0, nullptr);
	usbd_delay_ms(sc->axe_udev, 40);
	// The embedded PHY is selected with value 1 and goes through a longer series of resets; for
	// another address, value 0 and a single reset write are used.
	if (sc->axe_phyaddrs[1] == AXE_EMBEDDED_PHY) {
		axe_cmd(sc, AXE_CMD_SW_PHY_SELECT, 0, 1, nullptr);
		usbd_delay_ms(sc->axe_udev, 10);
		axe_cmd(sc, AXE_CMD_SW_RESET_REG, 0, 0x00, nullptr);
		usbd_delay_ms(sc->axe_udev, 60);
		axe_cmd(sc, AXE_CMD_SW_RESET_REG, 0, 0x48, nullptr);
		usbd_delay_ms(sc->axe_udev, 150);
		axe_cmd(sc, AXE_CMD_SW_RESET_REG, 0, 0x08, nullptr);
		axe_cmd(sc, AXE_CMD_SW_RESET_REG, 0, 0x28, nullptr);
	} else {
		axe_cmd(sc, AXE_CMD_SW_PHY_SELECT, 0, 0, nullptr);
		usbd_delay_ms(sc->axe_udev, 10);
		axe_cmd(sc, AXE_CMD_SW_RESET_REG, 0, 0x48, nullptr);
	}
	// Shared by both branches: the wait follows the last reset write of either one.
	usbd_delay_ms(sc->axe_udev, 150);
	axe_cmd(sc, AXE_CMD_RXCTL_WRITE, 0, 0, nullptr);
}

// Brings the interface up: station address, buffers, gaps, receive mode, filter, pipes, then the
// first receive transfer and the tick. Returns 0 or an errno.
int
axe_init(struct ifnet *ifp)
{
	struct axe_softc *sc = (struct axe_softc *)ifp->if_softc;
	if (sc->axe_dying)
		return EIO;
	int s = splnet();
	// A running interface is stopped first, because axe_stop closes the pipes and frees the chains
	// that are set up again below.
	if (ifp->if_flags & IFF_RUNNING)
		axe_stop(ifp, 0);
	usbd_delay_ms(sc->axe_udev, 1);
	axe_lock_mii(sc);
	if (axe_newer(sc))
		axe_cmd(sc, AXE_178_CMD_WRITE_NODEID, 0, 0, (void *)CLLADDR(ifp->if_sadl));
	axe_unlock_mii(sc);
	if (ueth_chain_init(&sc->axe_rx_chain, sc, sc->axe_udev, (uint32_t)sc->axe_bufsz,
	    false) != 0) {
		aprint_error_dev(sc->axe_dev, "rx list init failed\n");
		splx(s);
		return ENOBUFS;
	}
	if (ueth_chain_init(&sc->axe_tx_chain, sc, sc->axe_udev, (uint32_t)sc->axe_bufsz,
	    false) != 0) {
		aprint_error_dev(sc->axe_dev, "tx list init failed\n");
		splx(s);
		return ENOBUFS;
	}
	axe_lock_mii(sc);
	if (axe_newer(sc)) {
		// The newer chips take all three gaps in one request: gaps 1, 2, 3 go out as value 0x0201
		// with index 3. The older one needs a request for each.
		axe_cmd(sc, AXE_CMD_WRITE_IPG0, sc->axe_ipgs[2],
		    sc->axe_ipgs[1] << 8 | sc->axe_ipgs[0], nullptr);
	} else {
		axe_cmd(sc, AXE_CMD_WRITE_IPG0, 0, sc->axe_ipgs[0], nullptr);
		axe_cmd(sc, AXE_CMD_WRITE_IPG1, 0, sc->axe_ipgs[1], nullptr);
		axe_cmd(sc, AXE_CMD_WRITE_IPG2, 0, sc->axe_ipgs[2], nullptr);
	}
	int rxmode = AXE_172_RXCMD_BASE;
	if (axe_newer(sc))
		rxmode = sc->axe_udev->speed == USB_SPEED_HIGH ? AXE_178_RXCMD_BASE_HS :
		    AXE_178_RXCMD_BASE_FS;
	if (ifp->if_flags & IFF_PROMISC)
		rxmode |= AXE_RXCMD_PROMISC;
	if (ifp->if_flags & IFF_BROADCAST)
		rxmode |= AXE_RXCMD_BROADCAST;
	axe_cmd(sc, AXE_CMD_RXCTL_WRITE, 0, rxmode, nullptr);
	// The lock has to be released here, since axe_setmulti takes it again. That call then reads
	// back the mode just written and refines it.
	axe_unlock_mii(sc);
	axe_setmulti(sc);

	usb_status err;
	// A pipe that is already open is reused; OPEN_EXCLUSIVE would refuse a second open of the same
	// endpoint.
	if (sc->axe_pipe_rx == nullptr &&
	    (err = usbd_open_pipe(sc->axe_iface, (uint8_t)sc->axe_ed_rx, OPEN_EXCLUSIVE,
	    &sc->axe_pipe_rx)) != NORMAL_COMPLETION) {
		aprint_error_dev(sc->axe_dev, "open rx pipe failed: %s\n", usbd_errstr(err));
		splx(s);
		return EIO;
	}
	if (sc->axe_pipe_tx == nullptr &&
	    (err = usbd_open_pipe(sc->axe_iface, (uint8_t)sc->axe_ed_tx, OPEN_EXCLUSIVE,
	    &sc->axe_pipe_tx)) != NORMAL_COMPLETION) {
		aprint_error_dev(sc->axe_dev, "open tx pipe failed: %s\n", usbd_errstr(err));
		splx(s);
		return EIO;
	}
	struct ueth_chain *c = &sc->axe_rx_chain;
	usbd_setup_xfer(c->uc_xfer, sc->axe_pipe_rx, c, c->uc_buf, (uint32_t)sc->axe_bufsz,
	    XFER_SHORT_OK | XFER_NO_COPY, USBD_NO_TIMEOUT, axe_rxeof);
	// Starts the receive loop. From here on axe_rxeof submits the same transfer again after each
	// completion.
	usbd_transfer(c->uc_xfer);
	ifp->if_flags |= IFF_RUNNING;
	ifp->if_flags &= ~IFF_OACTIVE;
	// Taken after the running flags are updated, so that they don't show up as a change in
	// axe_ifflags_cb.
	sc->axe_if_flags = ifp->if_flags;
	splx(s);
	callout_reset(&sc->axe_stat_ch, hz, axe_tick, sc);
	return 0;
}

// Brings the interface down. It is also called from axe_init before a restart, from axe_encap when
// a submit fails, and from axe_detach.
void
axe_stop(struct ifnet *ifp, int)
{
	struct axe_softc *sc = (struct axe_softc *)ifp->if_softc;
	// The delay goes through the device, so it is skipped once the device is dying.
	if (!sc->axe_dying)
		usbd_delay_ms(sc->axe_udev, 1);
	ifp->if_timer = 0;
	// Cleared before the pipes are closed: axe_rxeof returns at once when IFF_RUNNING is off, so a
	// completion caused by the close doesn't submit the transfer again.
	ifp->if_flags &= ~(IFF_RUNNING | IFF_OACTIVE);
	callout_stop(&sc->axe_stat_ch);
	ueth_close_pipe(sc->axe_dev, &sc->axe_pipe_rx, "rx");
	ueth_close_pipe(sc->axe_dev, &sc->axe_pipe_tx, "tx");
	ueth_close_pipe(sc->axe_dev, &sc->axe_pipe_intr, "intr");
	// The chains go after the pipes, because a transfer still pending on a pipe uses a chain's
	// buffer.
	ueth_chain_free(&sc->axe_rx_chain);
	ueth_chain_free(&sc->axe_tx_chain);
	// Makes the first tick after the next start treat the link as new and kick the send queue.
	sc->axe_link = false;
}

// One received frame into a fresh mbuf, 2 bytes in; false when none could
// be had.
bool
axe_rx_frame(struct axe_softc *sc, const char *p, int len)
{
	return ueth_rx_copy(&sc->axe_ec.ec_if, p, len, AXE_SMALL_FRAME);
}

// Receive completion: hands the frames to the stack, then resubmits the same buffer. The data must
// be copied out before the resubmit, which lets the controller overwrite it.
void
axe_rxeof(struct usb_xfer *xfer, void *priv, usb_status status)
{
	struct ueth_chain *c = (struct ueth_chain *)priv;
	struct axe_softc *sc = (struct axe_softc *)c->uc_sc;
	struct ifnet *ifp = &sc->axe_ec.ec_if;
	if (sc->axe_dying || !(ifp->if_flags & IFF_RUNNING))
		return;
	if (status != NORMAL_COMPLETION) {
		// These codes mean the pipe is being closed, so the loop ends here. Other errors fall
		// through to the resubmit at the bottom and reception goes on.
		if (status == NOT_STARTED || status == CANCELLED)
			return;
		// Rate limited, as a failing device may complete transfers with an error in quick
		// succession.
		if (usbd_ratecheck(&sc->axe_rx_notice))
			aprint_error_dev(sc->axe_dev, "usb errors on rx: %s\n", usbd_errstr(status));
		if (status == STALLED)
			usbd_clear_endpoint_stall_async(sc->axe_pipe_rx);
	} else {
		uint32_t total;
		usbd_get_xfer_status(xfer, nullptr, nullptr, &total, nullptr);
		// The older chip adds no header, so the whole transfer is one frame.
		if (!axe_newer(sc)) {
			axe_rx_frame(sc, c->uc_buf, (int)total);
		} else {
			uint32_t at = 0;
			struct ueth_rx_frame f;
			enum ueth_rx_verdict v;
			// at is the position in the transfer and carries over from one call to the next. A bad
			// frame is counted and the walk continues; when no mbuf can be had, the remaining
			// frames of this transfer are dropped.
			while ((v = axe_rx_next((const uint8_t *)c->uc_buf, total, &at, &f)) !=
			    UETH_RX_END) {
				if (v == UETH_RX_ERROR)
					ifp->if_ierrors++;
				else if (!axe_rx_frame(sc, c->uc_buf + f.off, (int)f.len))
					break;
			}
		}
	}
	usbd_setup_xfer(c->uc_xfer, sc->axe_pipe_rx, c, c->uc_buf, (uint32_t)sc->axe_bufsz,
	    XFER_SHORT_OK | XFER_NO_COPY, USBD_NO_TIMEOUT, axe_rxeof);
	usbd_transfer(c->uc_xfer);
}

// Copies one packet into the transmit buffer, adds the framing and submits it. The mbuf is neither
// freed nor changed. Returns 0, EINVAL for a packet that doesn't fit, or EIO when the submit
// fails.
int
axe_encap(struct axe_softc *sc, struct mbuf *m)
{
	struct ueth_chain *c = &sc->axe_tx_chain;
	const int len = m->m_pkthdr.len;
	int length;
	if (axe_newer(sc)) {
		const int mps = sc->axe_udev->speed == USB_SPEED_HIGH ? 512 : 64;
		// Leaves room for the 4-byte header and the 4 bytes of padding that may follow.
		if (len + 8 > sc->axe_bufsz)
			return EINVAL;
		uint8_t *h = (uint8_t *)c->uc_buf;
		// Length and its complement, both low byte first: a 60-byte packet gets the header 3c 00
		// c3 ff.
		h[0] = (uint8_t)len;
		h[1] = (uint8_t)(len >> 8);
		h[2] = (uint8_t)~len;
		h[3] = (uint8_t)(~len >> 8);
		m_copydata(m, 0, len, c->uc_buf + 4);
		length = len + 4;
		// The transfer must not end on a packet boundary.
		if (length % mps == 0) {
			static const uint8_t pad[4] = {0x00, 0x00, 0xff, 0xff};
			memcpy(c->uc_buf + length, pad, 4);
			length += 4;
		}
	} else {
		if (len > sc->axe_bufsz)
			return EINVAL;
		m_copydata(m, 0, len, c->uc_buf);
		length = len;
	}
	usbd_setup_xfer(c->uc_xfer, sc->axe_pipe_tx, c, c->uc_buf, (uint32_t)length,
	    XFER_NO_COPY | XFER_FORCE_SHORT, 10000, axe_txeof);
	// IN_PROGRESS is the normal answer for a queued transfer. Anything else takes the interface
	// down.
	if (usbd_transfer(c->uc_xfer) != IN_PROGRESS) {
		axe_stop(&sc->axe_ec.ec_if, 0);
		return EIO;
	}
	sc->axe_tx_cnt++;
	return 0;
}

// Sends at most one packet per call, as there is only one transmit buffer. axe_txeof calls it
// again for the next.
void
axe_start(struct ifnet *ifp)
{
	struct axe_softc *sc = (struct axe_softc *)ifp->if_softc;
	// Both conditions in one test: the interface must be running and the transmit buffer must not
	// be taken.
	if ((ifp->if_flags & (IFF_RUNNING | IFF_OACTIVE)) != IFF_RUNNING)
		return;
	// The packet is only looked at, not dequeued, so it is still on the queue if axe_encap fails.
	struct mbuf *m = ifp->if_snd.ifq_head;
	if (m == nullptr)
		return;
	if (axe_encap(sc, m) != 0) {
		ifp->if_flags |= IFF_OACTIVE;
		return;
	}
	ueth_start_sent(ifp, m, true, 5);
}

// Transmit completion, also called directly by axe_watchdog. It gets everything from priv and
// status and ignores the transfer argument.
void
axe_txeof(struct usb_xfer *, void *priv, usb_status status)
{
	struct ueth_chain *c = (struct ueth_chain *)priv;
	struct axe_softc *sc = (struct axe_softc *)c->uc_sc;
	struct ifnet *ifp = &sc->axe_ec.ec_if;
	if (sc->axe_dying)
		return;
	int s = splnet();
	if (status != NORMAL_COMPLETION) {
		if (status == NOT_STARTED || status == CANCELLED) {
			splx(s);
			return;
		}
		ifp->if_oerrors++;
		aprint_error_dev(sc->axe_dev, "usb error on tx: %s\n", usbd_errstr(status));
		if (status == STALLED)
			usbd_clear_endpoint_stall_async(sc->axe_pipe_tx);
		splx(s);
		return;
	}
	// Disarms the watchdog and frees the transmit buffer for use. The flag must be cleared before
	// axe_start, which otherwise returns without sending.
	ifp->if_timer = 0;
	ifp->if_flags &= ~IFF_OACTIVE;
	ifp->if_opackets++;
	if (ifp->if_snd.ifq_head != nullptr)
		axe_start(ifp);
	splx(s);
}

// Runs when if_timer expires before a completion cleared it. It fetches the current status of the
// transfer and feeds it to axe_txeof as if the completion had arrived.
void
axe_watchdog(struct ifnet *ifp)
{
	struct axe_softc *sc = (struct axe_softc *)ifp->if_softc;
	if (sc->axe_dying)
		return;
	ifp->if_oerrors++;
	aprint_error_dev(sc->axe_dev, "watchdog timeout\n");
	int s = splsoftnet();
	struct ueth_chain *c = &sc->axe_tx_chain;
	usb_status st = NORMAL_COMPLETION;
	if (c->uc_xfer != nullptr)
		usbd_get_xfer_status(c->uc_xfer, nullptr, nullptr, nullptr, &st);
	axe_txeof(c->uc_xfer, c, st);
	if (ifp->if_snd.ifq_head != nullptr)
		axe_start(ifp);
	splx(s);
}

// The part of the one-second tick that talks to the PHY. It runs in the USB task thread because
// the requests made under mii_tick may sleep, which a callout must not do.
void
axe_tick_task(void *arg)
{
	struct axe_softc *sc = (struct axe_softc *)arg;
	if (sc->axe_dying)
		return;
	struct ifnet *ifp = &sc->axe_ec.ec_if;
	struct mii_data *mii = &sc->axe_mii;
	int s = splnet();
	mii_tick(mii);
	// Only axe_stop clears axe_link, so this branch runs once per start: when the link is first
	// seen active, packets already queued are sent.
	if (!sc->axe_link && (mii->mii_media_status & IFM_ACTIVE) &&
	    IFM_SUBTYPE(mii->mii_media_active) != IFM_NONE) {
		sc->axe_link = true;
		if (ifp->if_snd.ifq_head != nullptr)
			axe_start(ifp);
	}
	// Rearmed here and not in axe_tick, so the next tick is timed from the end of this work and
	// slow requests can't pile up tasks.
	callout_reset(&sc->axe_stat_ch, hz, axe_tick, sc);
	splx(s);
}

// Callout handler; it only passes the work on to axe_tick_task.
void
axe_tick(void *arg)
{
	struct axe_softc *sc = (struct axe_softc *)arg;
	if (sc->axe_dying)
		return;
	usb_add_task(sc->axe_udev, &sc->axe_tick_task, USB_TASKQ_DRIVER);
}

// Called through ether_ioctl when interface flags change. ENETRESET asks for a full restart.
int
axe_ifflags_cb(struct ethercom *ec)
{
	struct ifnet *ifp = &ec->ec_if;
	struct axe_softc *sc = (struct axe_softc *)ifp->if_softc;
	// XOR leaves just the bits that differ from the last call. The saved copy is updated right
	// away, so the same change isn't reported twice.
	const int change = ifp->if_flags ^ sc->axe_if_flags;
	sc->axe_if_flags = ifp->if_flags;
	// Only the promiscuous flag: the filter, not a restart.
	if ((change & ~IFF_PROMISC) == 0) {
		axe_setmulti(sc);
		return 0;
	}
	return ENETRESET;
}

int
axe_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct axe_softc *sc = (struct axe_softc *)ifp->if_softc;
	int s = splnet();
	int error = ether_ioctl(ifp, cmd, data);
	// ENETRESET here means the multicast list changed. A running interface gets its filter
	// rebuilt; a stopped one needs nothing, because axe_init calls axe_setmulti anyway.
	if (error == ENETRESET) {
		if (ifp->if_flags & IFF_RUNNING)
			axe_setmulti(sc);
		error = 0;
	}
	if (cmd == SIOCSIFFLAGS)
		sc->axe_if_flags = ifp->if_flags;
	splx(s);
	return error;
}

// Configures the device, reads its addresses and registers the interface. Each early return leaves
// axe_attached false, so a later axe_detach does nothing.
void
axe_attach(device_t, device_t self, void *aux)
{
	struct axe_softc *sc = (struct axe_softc *)device_private(self);
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	sc->axe_dev = self;
	sc->axe_udev = uaa->device;

	ueth_attach_banner(self, sc->axe_udev);

	usb_status err = usbd_set_config_no(sc->axe_udev, 1, 0);
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(self, "failed to set configuration, err=%s\n", usbd_errstr(err));
		return;
	}
	// Must come before the first axe_lock_mii below, which includes those made by the MII layer
	// during its PHY scan.
	mutex_init(&sc->axe_mii_lock, MUTEX_DEFAULT, IPL_NONE);
	usb_init_task(&sc->axe_tick_task, axe_tick_task, sc);
	err = usbd_device2interface_handle(sc->axe_udev, 0, &sc->axe_iface);
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(self, "getting interface handle failed\n");
		return;
	}
	const struct axe_type *t = axe_lookup(uaa->vendor, uaa->product);
	sc->axe_flags = t != nullptr ? t->flags : 0;
	if (axe_newer(sc))
		sc->axe_bufsz = sc->axe_udev->speed == USB_SPEED_HIGH ? AXE_BUFSZ_HS : AXE_BUFSZ_FS;
	else
		sc->axe_bufsz = AXE_BUFSZ_172;
	const int missing = ueth_endpoints(sc->axe_iface, &sc->axe_ed_rx, &sc->axe_ed_tx,
	    &sc->axe_ed_intr);
	if (missing >= 0) {
		aprint_error_dev(self, "couldn't get ep %d\n", missing);
		return;
	}

	int s = splvm();
	uint8_t eaddr[ETHER_ADDR_LEN] = {};
	axe_lock_mii(sc);
	// Read ahead of the chip setup, as axe_ax88772_init branches on the result and
	// axe_miibus_readreg accepts no other addresses.
	axe_cmd(sc, AXE_CMD_READ_PHYID, 0, 0, sc->axe_phyaddrs);
	if (sc->axe_flags & AXE_FLAG_178)
		axe_ax88178_init(sc);
	else if (sc->axe_flags & AXE_FLAG_772)
		axe_ax88772_init(sc);
	axe_cmd(sc, axe_newer(sc) ? AXE_178_CMD_READ_NODEID : AXE_172_CMD_READ_NODEID, 0, 0,
	    eaddr);
	// Saved for axe_init, which writes these values back on every start.
	axe_cmd(sc, AXE_CMD_READ_IPG012, 0, 0, sc->axe_ipgs);
	axe_unlock_mii(sc);
	aprint_normal_dev(self, "Ethernet address %s\n", ether_sprintf(eaddr));

	struct ifnet *ifp = &sc->axe_ec.ec_if;
	ifp->if_softc = sc;
	strlcpy(ifp->if_xname, device_xname(self), IFNAMSIZ);
	ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST;
	ifp->if_ioctl = axe_ioctl;
	ifp->if_start = axe_start;
	ifp->if_init = axe_init;
	ifp->if_stop = axe_stop;
	ifp->if_watchdog = axe_watchdog;
	ifp->if_snd.ifq_maxlen = 50;
	sc->axe_ec.ec_capabilities = ETHERCAP_VLAN_MTU;
	sc->axe_ec.ec_ifflags_cb = axe_ifflags_cb;

	// The PHY scan calls the register callbacks, so the lock, flags and PHY addresses have to be
	// in place by now.
	ueth_mii_attach(self, &sc->axe_ec, &sc->axe_mii, axe_miibus_readreg,
	    axe_miibus_writereg, axe_miibus_statchg, ether_mediachange, ether_mediastatus);
	if_attach(ifp);
	ether_ifattach(ifp, eaddr);
	rnd_attach_source(&sc->rnd_source, device_xname(self), RND_TYPE_NET, 0);
	callout_init(&sc->axe_stat_ch, 0);
	sc->axe_attached = true;
	splx(s);
	usbd_add_drv_event(USB_EVENT_DRIVER_ATTACH, sc->axe_udev, self);
}

// Undoes a completed attach. axe_dying is raised first so that new chip commands, ticks and
// completions return early while the rest is taken apart.
int
axe_detach(device_t self, int)
{
	struct axe_softc *sc = (struct axe_softc *)device_private(self);
	struct ifnet *ifp = &sc->axe_ec.ec_if;
	if (!sc->axe_attached)
		return 0;
	sc->axe_dying = true;
	callout_stop(&sc->axe_stat_ch);
	usb_rem_task(sc->axe_udev, &sc->axe_tick_task);
	int s = splsoftnet();
	if (ifp->if_flags & IFF_RUNNING)
		axe_stop(ifp, 1);
	callout_destroy(&sc->axe_stat_ch);
	rnd_detach_source(&sc->rnd_source);
	mii_detach(&sc->axe_mii, -1, -1);
	ifmedia_delete_instance(&sc->axe_mii.mii_media, IFM_INST_ANY);
	ether_ifdetach(ifp);
	if_detach(ifp);
	ueth_detach_note(self, sc->axe_pipe_rx, sc->axe_pipe_tx, sc->axe_pipe_intr);
	sc->axe_attached = false;
	// Waits for sequences that entered axe_lock_mii before the device was marked dying.
	// mutex_destroy must stay after this point.
	ueth_ref_drain(&sc->axe_refcnt, self);
	splx(s);
	usbd_add_drv_event(USB_EVENT_DRIVER_DETACH, sc->axe_udev, self);
	mutex_destroy(&sc->axe_mii_lock);
	return 0;
}

// Handles only deactivation, which marks the device dying without freeing anything; the teardown
// itself is left to axe_detach.
int
axe_activate(device_t self, devact_t act)
{
	struct axe_softc *sc = (struct axe_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	if_deactivate(&sc->axe_ec.ec_if);
	sc->axe_dying = true;
	return 0;
}

} // namespace

// Autoconfiguration glue. DEV_PRIV_SEPARATE has the softc allocated apart from the device_t, which
// is why the entry points fetch it with device_private.
struct cfattach axe_ca = {
	"axe", {nullptr, nullptr}, sizeof(struct axe_softc), DEV_PRIV_SEPARATE,
	axe_match, axe_attach, axe_detach, axe_activate, nullptr, nullptr,
};

// Linked in and attached by configuration: nothing to register.
int
if_axe_modcmd(int cmd, void *)
{
	if (cmd == MODULE_CMD_INIT || cmd == MODULE_CMD_FINI)
		return 0;
	return ENOTTY;
}

MODULE(MODULE_CLASS_DRIVER, if_axe, nullptr);
