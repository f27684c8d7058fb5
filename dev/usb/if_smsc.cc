// SMSC LAN95xx adapters: 32-bit registers through two vendor requests,
// a full chip initialisation at every init, a 4-byte status word before
// each received frame (several to a transfer) and two command words
// before each transmitted one; the embedded PHY at address 1, link taken
// from the driver's own media-status routine.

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
#include "common/lib/libprop/proplib.h"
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

enum : uint8_t { SMSC_UR_WRITE_REG = 0xa0, SMSC_UR_READ_REG = 0xa1 };
enum : uint32_t {
	SMSC_ID_REV = 0x000, SMSC_INTR_STATUS = 0x008, SMSC_TX_CFG = 0x010, SMSC_HW_CFG = 0x014,
	SMSC_PM_CTRL = 0x020, SMSC_LED_GPIO_CFG = 0x024, SMSC_AFC_CFG = 0x02c,
	SMSC_BURST_CAP = 0x038, SMSC_BULK_IN_DLY = 0x06c, SMSC_MAC_CSR = 0x100,
	SMSC_MAC_ADDRH = 0x104, SMSC_MAC_ADDRL = 0x108, SMSC_HASHH = 0x10c, SMSC_HASHL = 0x110,
	SMSC_MII_ADDR = 0x114, SMSC_MII_DATA = 0x118, SMSC_FLOW = 0x11c, SMSC_VLAN1 = 0x120,
	SMSC_COE_CTRL = 0x130,
};
enum : uint32_t {
	SMSC_HW_CFG_LRST = 0x00000008, SMSC_HW_CFG_BIR = 0x00001000,
	SMSC_PM_CTRL_PHY_RST = 0x00000010,
	SMSC_MAC_CSR_RXEN = 0x00000004, SMSC_MAC_CSR_TXEN = 0x00000008,
	SMSC_MAC_CSR_HPFILT = 0x00002000, SMSC_MAC_CSR_PRMS = 0x00040000,
	SMSC_MAC_CSR_MCPAS = 0x00080000, SMSC_MAC_CSR_FDPX = 0x00100000,
	SMSC_MAC_CSR_RCVOWN = 0x00800000,
	SMSC_MII_BUSY = 0x1, SMSC_MII_WRITE = 0x2,
	SMSC_TX_CFG_ON = 0x4, SMSC_LED_GPIO_CFG_INIT = 0x01110000, SMSC_AFC_CFG_DEFAULT = 0x00f830a1,
	SMSC_FLOW_PAUSE = 0xffff0002,
	SMSC_COE_CTRL_RX_EN = 0x00000001, SMSC_COE_CTRL_TX_EN = 0x00010000,
	SMSC_TX_CTRL_0_FIRST_SEG = 0x00002000, SMSC_TX_CTRL_0_LAST_SEG = 0x00001000,
};
constexpr int SMSC_PHY = 1;
constexpr uint32_t SMSC_BUFSZ_HS = 18944, SMSC_BUFSZ_FS = 2048;
constexpr int SMSC_TX_TIMEOUT = 10000;
constexpr uint32_t SMSC_FLAG_LINK = 0x0001;
constexpr int IFCAP_CSUM_IPv4_Rx = 0x100, IFCAP_CSUM_IPv4_Tx = 0x200;

struct smsc_type {
	uint16_t vendor, product;
};
static_assert(sizeof(struct smsc_type) == 4);

const struct smsc_type smsc_devs[] = {
	{0x0424, 0x9e08},	// LAN89530
	{0x0424, 0x9530},	// LAN9530
	{0x0424, 0x9730},	// LAN9730
	{0x0424, 0x9500},	// SMSC9500
	{0x0424, 0x9e00},	// SMSC9500A
	{0x0424, 0x9908},	// SMSC9500A
	{0x0424, 0x9905},	// SMSC9500A HAL
	{0x0424, 0x9902},	// SMSC9500A SAL10
	{0x0424, 0x9907},	// SMSC9500
	{0x0424, 0x9900},	// SMSC9500 SAL10
	{0x0424, 0x9505},	// SMSC9505
	{0x0424, 0x9e01},	// SMSC9505A
	{0x0424, 0x9906},	// SMSC9505A HAL
	{0x0424, 0x9903},	// SMSC9505A SAL10
	{0x0424, 0x9901},	// SMSC9505 SAL10
	{0x0424, 0xec00},	// SMSC9512/9514 hub and Ethernet
	{0x0424, 0x9909},	// SMSC9512 hub and Ethernet
	{0x0424, 0x9904},	// SMSC9512/14 SAL10
};
static_assert(sizeof(smsc_devs) / sizeof(smsc_devs[0]) == 18);

struct smsc_softc {
	device_t sc_dev;
	struct ethercom sc_ec;
	struct mii_data sc_mii;
	struct usb_device *sc_udev;
	struct usb_interface *sc_iface;
	int	sc_phyno;
	uint32_t sc_flags;
	uint32_t sc_mac_csr;
	uint32_t sc_rev_id;
	uint32_t sc_bufsz;
	int	sc_ed_rx, sc_ed_tx, sc_ed_intr;
	struct usb_pipe *sc_ep_rx, *sc_ep_tx, *sc_ep_intr;
	struct ueth_chain sc_rx_chain, sc_tx_chain;
	callout_t sc_stat_ch;
	struct usb_task sc_tick_task;
	kmutex_t sc_mii_lock;
	krndsource_t sc_rnd_source;
	int	sc_refcnt;
	int	sc_if_flags;
	struct timeval sc_rx_notice;
	bool	sc_dying;
};

int
smsc_read_reg(struct smsc_softc *sc, uint32_t off, uint32_t *data)
{
	if (sc->sc_dying)
		return 0;
	uint8_t b[4] = {};
	const usb_status err = ueth_request(sc->sc_udev, UT_READ_VENDOR_DEVICE, SMSC_UR_READ_REG, 0,
	    (uint16_t)off, b, 4);
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(sc->sc_dev, "warning: Failed to read register 0x%0x\n", off);
		return err;
	}
	*data = (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 |
	    (uint32_t)b[3] << 24;
	return 0;
}

int
smsc_write_reg(struct smsc_softc *sc, uint32_t off, uint32_t data)
{
	if (sc->sc_dying)
		return 0;
	uint8_t b[4] = {(uint8_t)data, (uint8_t)(data >> 8), (uint8_t)(data >> 16),
	    (uint8_t)(data >> 24)};
	const usb_status err = ueth_request(sc->sc_udev, UT_WRITE_VENDOR_DEVICE, SMSC_UR_WRITE_REG,
	    0, (uint16_t)off, b, 4);
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(sc->sc_dev, "warning: Failed to write register 0x%0x\n", off);
		return err;
	}
	return 0;
}

// 0 once bits are clear, the read's status when one fails, 1 on timeout.
int
smsc_wait_for_bits(struct smsc_softc *sc, uint32_t reg, uint32_t bits)
{
	for (int i = 0; i < 100; i++) {
		uint32_t val = 0;
		const int err = smsc_read_reg(sc, reg, &val);
		if (err != 0)
			return err;
		if (!(val & bits))
			return 0;
		delay(5);
	}
	return 1;
}

void
smsc_lock_mii(struct smsc_softc *sc)
{
	ueth_ref(&sc->sc_refcnt);
	mutex_enter(&sc->sc_mii_lock);
}

void
smsc_unlock_mii(struct smsc_softc *sc)
{
	mutex_exit(&sc->sc_mii_lock);
	ueth_unref(&sc->sc_refcnt, sc->sc_dev);
}

int
smsc_miibus_readreg(device_t dev, int phy, int reg)
{
	struct smsc_softc *sc = (struct smsc_softc *)device_private(dev);
	smsc_lock_mii(sc);
	if (smsc_wait_for_bits(sc, SMSC_MII_ADDR, SMSC_MII_BUSY) != 0) {
		aprint_error_dev(sc->sc_dev, "warning: MII is busy\n");
		smsc_unlock_mii(sc);
		return 0;
	}
	smsc_write_reg(sc, SMSC_MII_ADDR, (uint32_t)(phy << 11 | reg << 6));
	if (smsc_wait_for_bits(sc, SMSC_MII_ADDR, SMSC_MII_BUSY) != 0)
		aprint_error_dev(sc->sc_dev, "warning: MII read timeout\n");
	uint32_t val = 0;
	smsc_read_reg(sc, SMSC_MII_DATA, &val);
	smsc_unlock_mii(sc);
	return (int)(val & 0xffff);
}

void
smsc_miibus_writereg(device_t dev, int phy, int reg, int val)
{
	struct smsc_softc *sc = (struct smsc_softc *)device_private(dev);
	if (phy != sc->sc_phyno)
		return;
	smsc_lock_mii(sc);
	if (smsc_wait_for_bits(sc, SMSC_MII_ADDR, SMSC_MII_BUSY) != 0) {
		aprint_error_dev(sc->sc_dev, "warning: MII is busy\n");
		smsc_unlock_mii(sc);
		return;
	}
	smsc_write_reg(sc, SMSC_MII_DATA, (uint32_t)val);
	smsc_write_reg(sc, SMSC_MII_ADDR, (uint32_t)(phy << 11 | reg << 6) | SMSC_MII_WRITE);
	smsc_unlock_mii(sc);
	if (smsc_wait_for_bits(sc, SMSC_MII_ADDR, SMSC_MII_BUSY) != 0)
		aprint_error_dev(sc->sc_dev, "warning: MII write timeout\n");
}

void
smsc_miibus_statchg(device_t dev)
{
	struct smsc_softc *sc = (struct smsc_softc *)device_private(dev);
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	struct mii_data *mii = &sc->sc_mii;
	if (!(ifp->if_flags & IFF_RUNNING))
		return;
	sc->sc_flags &= ~SMSC_FLAG_LINK;
	if ((mii->mii_media_status & (IFM_ACTIVE | IFM_AVALID)) == (IFM_ACTIVE | IFM_AVALID)) {
		const int sub = IFM_SUBTYPE(mii->mii_media_active);
		if (sub == IFM_10_T || sub == IFM_100_TX)
			sc->sc_flags |= SMSC_FLAG_LINK;
	}
	if (!(sc->sc_flags & SMSC_FLAG_LINK))
		return;
	uint32_t afc = 0;
	int err = smsc_read_reg(sc, SMSC_AFC_CFG, &afc);
	if (err != 0) {
		aprint_error_dev(sc->sc_dev, "warning: failed to read initial AFC_CFG, error %d\n",
		    err);
		return;
	}
	uint32_t flow;
	if (mii->mii_media_active & IFM_FDX) {
		sc->sc_mac_csr &= ~SMSC_MAC_CSR_RCVOWN;
		sc->sc_mac_csr |= SMSC_MAC_CSR_FDPX;
		flow = (mii->mii_media_active & IFM_ETH_RXPAUSE) ? (uint32_t)SMSC_FLOW_PAUSE : 0u;
		if (mii->mii_media_active & IFM_ETH_TXPAUSE)
			afc |= 0xf;
		else
			afc &= ~0xfu;
	} else {
		sc->sc_mac_csr &= ~SMSC_MAC_CSR_FDPX;
		sc->sc_mac_csr |= SMSC_MAC_CSR_RCVOWN;
		flow = 0;
		afc |= 0xf;
	}
	err = smsc_write_reg(sc, SMSC_MAC_CSR, sc->sc_mac_csr);
	err += smsc_write_reg(sc, SMSC_FLOW, flow);
	err += smsc_write_reg(sc, SMSC_AFC_CFG, afc);
	if (err != 0)
		aprint_error_dev(sc->sc_dev, "warning: media change failed, error %d\n", err);
}

int
smsc_ifmedia_upd(struct ifnet *ifp)
{
	struct smsc_softc *sc = (struct smsc_softc *)ifp->if_softc;
	struct mii_data *mii = &sc->sc_mii;
	if (mii->mii_instance) {
		struct mii_softc *miisc;
		LIST_FOREACH(miisc, &mii->mii_phys, mii_list)
			mii_phy_reset(miisc);
	}
	return mii_mediachg(mii);
}

void
smsc_ifmedia_sts(struct ifnet *ifp, struct ifmediareq *ifmr)
{
	struct smsc_softc *sc = (struct smsc_softc *)ifp->if_softc;
	struct mii_data *mii = &sc->sc_mii;
	mii_pollstat(mii);
	ifmr->ifm_active = mii->mii_media_active;
	ifmr->ifm_status = mii->mii_media_status;
}

void
smsc_setmulti(struct smsc_softc *sc)
{
	if (sc->sc_dying)
		return;
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	uint32_t hashtbl[2] = {0, 0};
	bool all = (ifp->if_flags & (IFF_ALLMULTI | IFF_PROMISC)) != 0;
	if (!all) {
		sc->sc_mac_csr &= ~(SMSC_MAC_CSR_MCPAS | SMSC_MAC_CSR_PRMS | SMSC_MAC_CSR_HPFILT);
		sc->sc_mac_csr |= SMSC_MAC_CSR_HPFILT;
		struct ether_multi *enm;
		LIST_FOREACH(enm, &sc->sc_ec.ec_multiaddrs, enm_list) {
			if (memcmp(enm->enm_addrlo, enm->enm_addrhi, ETHER_ADDR_LEN) != 0) {
				all = true;
				break;
			}
			const uint32_t h = ether_crc32_be(enm->enm_addrlo, ETHER_ADDR_LEN) >> 26;
			hashtbl[h >> 5] |= 1u << (h & 0x1f);
		}
	}
	if (all) {
		sc->sc_mac_csr |= SMSC_MAC_CSR_MCPAS;
		sc->sc_mac_csr &= ~SMSC_MAC_CSR_HPFILT;
		smsc_write_reg(sc, SMSC_MAC_CSR, sc->sc_mac_csr);
		return;
	}
	ifp->if_flags &= ~IFF_ALLMULTI;
	smsc_write_reg(sc, SMSC_HASHH, hashtbl[1]);
	smsc_write_reg(sc, SMSC_HASHL, hashtbl[0]);
	smsc_write_reg(sc, SMSC_MAC_CSR, sc->sc_mac_csr);
}

void
smsc_sethwcsum(struct smsc_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	uint32_t val = 0;
	int err = smsc_read_reg(sc, SMSC_COE_CTRL, &val);
	if (err != 0) {
		aprint_error_dev(sc->sc_dev, "warning: failed to read SMSC_COE_CTRL (err=%d)\n",
		    err);
		return;
	}
	if (ifp->if_capenable & IFCAP_CSUM_IPv4_Rx)
		val |= SMSC_COE_CTRL_RX_EN;
	else
		val &= ~SMSC_COE_CTRL_RX_EN;
	if (ifp->if_capenable & IFCAP_CSUM_IPv4_Tx)
		val |= SMSC_COE_CTRL_TX_EN;
	else
		val &= ~SMSC_COE_CTRL_TX_EN;
	err = smsc_write_reg(sc, SMSC_COE_CTRL, val);
	if (err != 0)
		aprint_error_dev(sc->sc_dev, "warning: failed to write SMSC_COE_CTRL (err=%d)\n",
		    err);
}

int
smsc_setmacaddress(struct smsc_softc *sc, const uint8_t *addr)
{
	const uint32_t lo = (uint32_t)addr[0] | (uint32_t)addr[1] << 8 |
	    (uint32_t)addr[2] << 16 | (uint32_t)addr[3] << 24;
	const uint32_t hi = (uint32_t)addr[4] | (uint32_t)addr[5] << 8;
	int err = smsc_write_reg(sc, SMSC_MAC_ADDRL, lo);
	if (err == 0)
		err = smsc_write_reg(sc, SMSC_MAC_ADDRH, hi);
	return err;
}

int
smsc_chip_init(struct smsc_softc *sc)
{
	uint32_t reg;
	int err;
	smsc_write_reg(sc, SMSC_HW_CFG, SMSC_HW_CFG_LRST);
	if ((err = smsc_wait_for_bits(sc, SMSC_HW_CFG, SMSC_HW_CFG_LRST)) != 0) {
		aprint_error_dev(sc->sc_dev, "warning: timed-out waiting for reset to complete\n");
		goto fail;
	}
	smsc_write_reg(sc, SMSC_PM_CTRL, SMSC_PM_CTRL_PHY_RST);
	if ((err = smsc_wait_for_bits(sc, SMSC_PM_CTRL, SMSC_PM_CTRL_PHY_RST)) != 0) {
		aprint_error_dev(sc->sc_dev,
		    "warning: timed-out waiting for phy reset to complete\n");
		goto fail;
	}
	usbd_delay_ms(sc->sc_udev, 40);
	if ((err = smsc_setmacaddress(sc, (const uint8_t *)CLLADDR(sc->sc_ec.ec_if.if_sadl))) != 0) {
		aprint_error_dev(sc->sc_dev, "warning: failed to set the MAC address\n");
		goto fail;
	}
	if ((err = smsc_read_reg(sc, SMSC_HW_CFG, &reg)) != 0) {
		aprint_error_dev(sc->sc_dev, "warning: failed to read HW_CFG: %d\n", err);
		goto fail;
	}
	reg |= SMSC_HW_CFG_BIR;
	smsc_write_reg(sc, SMSC_HW_CFG, reg);
	smsc_write_reg(sc, SMSC_BURST_CAP, 0);
	smsc_write_reg(sc, SMSC_BULK_IN_DLY, 0x2000);
	if ((err = smsc_read_reg(sc, SMSC_HW_CFG, &reg)) != 0) {
		aprint_error_dev(sc->sc_dev, "warning: failed to read HW_CFG: (err = %d)\n", err);
		goto fail;
	}
	smsc_write_reg(sc, SMSC_HW_CFG, reg);
	smsc_write_reg(sc, SMSC_INTR_STATUS, 0xffffffff);
	if ((err = smsc_read_reg(sc, SMSC_ID_REV, &sc->sc_rev_id)) != 0) {
		aprint_error_dev(sc->sc_dev, "warning: failed to read ID_REV (err = %d)\n", err);
		goto fail;
	}
	smsc_write_reg(sc, SMSC_LED_GPIO_CFG, SMSC_LED_GPIO_CFG_INIT);
	smsc_write_reg(sc, SMSC_FLOW, 0);
	smsc_write_reg(sc, SMSC_AFC_CFG, SMSC_AFC_CFG_DEFAULT);
	if ((err = smsc_read_reg(sc, SMSC_MAC_CSR, &sc->sc_mac_csr)) != 0) {
		aprint_error_dev(sc->sc_dev, "warning: failed to read MAC_CSR (err=%d)\n", err);
		goto fail;
	}
	smsc_write_reg(sc, SMSC_VLAN1, ETHERTYPE_VLAN);
	sc->sc_mac_csr |= SMSC_MAC_CSR_TXEN;
	smsc_write_reg(sc, SMSC_MAC_CSR, sc->sc_mac_csr);
	smsc_write_reg(sc, SMSC_TX_CFG, SMSC_TX_CFG_ON);
	sc->sc_mac_csr |= SMSC_MAC_CSR_RXEN;
	smsc_write_reg(sc, SMSC_MAC_CSR, sc->sc_mac_csr);
	return 0;
fail:
	aprint_error_dev(sc->sc_dev, "error: smsc_chip_init failed (err=%d)\n", err);
	return err;
}

void
smsc_reset(struct smsc_softc *sc)
{
	if (sc->sc_dying)
		return;
	usbd_delay_ms(sc->sc_udev, 1);
	smsc_chip_init(sc);
}

void smsc_start(struct ifnet *);
void smsc_stop(struct ifnet *, int);
void smsc_rxeof(struct usb_xfer *, void *, usb_status);
void smsc_txeof(struct usb_xfer *, void *, usb_status);
void smsc_tick(void *);

int
smsc_init(struct ifnet *ifp)
{
	struct smsc_softc *sc = (struct smsc_softc *)ifp->if_softc;
	if (sc->sc_dying)
		return EIO;
	int s = splnet();
	if (ifp->if_flags & IFF_RUNNING)
		smsc_stop(ifp, 1);
	smsc_reset(sc);
	if (ueth_chain_init(&sc->sc_rx_chain, sc, sc->sc_udev, sc->sc_bufsz, false) != 0) {
		aprint_error_dev(sc->sc_dev, "rx list init failed\n");
		splx(s);
		return EIO;
	}
	if (ueth_chain_init(&sc->sc_tx_chain, sc, sc->sc_udev, sc->sc_bufsz, false) != 0) {
		aprint_error_dev(sc->sc_dev, "tx list init failed\n");
		splx(s);
		return EIO;
	}
	smsc_setmulti(sc);
	if (ueth_open_pipes(sc->sc_dev, sc->sc_iface, sc->sc_ed_rx, sc->sc_ed_tx, &sc->sc_ep_rx,
	    &sc->sc_ep_tx) != 0) {
		splx(s);
		return EIO;
	}
	memset(sc->sc_rx_chain.uc_buf, 0, sc->sc_bufsz);
	ueth_rx_submit(&sc->sc_rx_chain, sc->sc_ep_rx, sc->sc_bufsz, smsc_rxeof);
	smsc_sethwcsum(sc);
	ifp->if_flags |= IFF_RUNNING;
	ifp->if_flags &= ~IFF_OACTIVE;
	sc->sc_if_flags = ifp->if_flags;
	splx(s);
	callout_reset(&sc->sc_stat_ch, hz, smsc_tick, sc);
	return 0;
}

void
smsc_stop(struct ifnet *ifp, int)
{
	struct smsc_softc *sc = (struct smsc_softc *)ifp->if_softc;
	smsc_reset(sc);
	ifp->if_timer = 0;
	ifp->if_flags &= ~(IFF_RUNNING | IFF_OACTIVE);
	callout_stop(&sc->sc_stat_ch);
	ueth_close_pipe(sc->sc_dev, &sc->sc_ep_rx, "rx");
	ueth_close_pipe(sc->sc_dev, &sc->sc_ep_tx, "tx");
	ueth_close_pipe(sc->sc_dev, &sc->sc_ep_intr, "intr");
	ueth_chain_free(&sc->sc_rx_chain);
	ueth_chain_free(&sc->sc_tx_chain);
}

void
smsc_rxeof(struct usb_xfer *xfer, void *priv, usb_status status)
{
	struct ueth_chain *c = (struct ueth_chain *)priv;
	struct smsc_softc *sc = (struct smsc_softc *)c->uc_sc;
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	if (sc->sc_dying || !(ifp->if_flags & IFF_RUNNING))
		return;
	if (status != NORMAL_COMPLETION) {
		if (!ueth_rx_failed(sc->sc_dev, sc->sc_ep_rx, status, nullptr, &sc->sc_rx_notice))
			return;
	} else {
		uint32_t total;
		usbd_get_xfer_status(xfer, nullptr, nullptr, &total, nullptr);
		uint32_t at = 0;
		struct ueth_rx_frame f;
		enum ueth_rx_verdict v;
		while ((v = smsc_rx_next((const uint8_t *)c->uc_buf, total, &at, &f)) !=
		    UETH_RX_END) {
			if (v == UETH_RX_ERROR) {
				ifp->if_ierrors++;
				continue;
			}
			// Any error ends the transfer, a frame too long for a cluster too.
			const auto before = ifp->if_ierrors;
			if (!ueth_rx_copy(ifp, c->uc_buf + f.off, (int)f.len, 0) ||
			    ifp->if_ierrors != before)
				break;
		}
	}
	memset(c->uc_buf, 0, sc->sc_bufsz);
	ueth_rx_submit(c, sc->sc_ep_rx, sc->sc_bufsz, smsc_rxeof);
}

void
smsc_txeof(struct usb_xfer *, void *priv, usb_status status)
{
	struct ueth_chain *c = (struct ueth_chain *)priv;
	struct smsc_softc *sc = (struct smsc_softc *)c->uc_sc;
	if (sc->sc_dying)
		return;
	ueth_tx_done(&sc->sc_ec.ec_if, sc->sc_dev, c, sc->sc_ep_tx, status);
}

int
smsc_encap(struct smsc_softc *sc, struct mbuf *m)
{
	struct ueth_chain *c = &sc->sc_tx_chain;
	const uint32_t len = (uint32_t)m->m_pkthdr.len;
	if (len + 8 > sc->sc_bufsz)
		return EINVAL;
	const uint32_t a = (len & 0x7ff) | SMSC_TX_CTRL_0_FIRST_SEG | SMSC_TX_CTRL_0_LAST_SEG;
	const uint32_t b = len & 0x7ff;
	uint8_t *h = (uint8_t *)c->uc_buf;
	for (int i = 0; i < 4; i++) {
		h[i] = (uint8_t)(a >> (8 * i));
		h[4 + i] = (uint8_t)(b >> (8 * i));
	}
	m_copydata(m, 0, (int)len, c->uc_buf + 8);
	c->uc_mbuf = m;
	usbd_setup_xfer(c->uc_xfer, sc->sc_ep_tx, c, c->uc_buf, len + 8,
	    XFER_NO_COPY | XFER_FORCE_SHORT, SMSC_TX_TIMEOUT, smsc_txeof);
	if (usbd_transfer(c->uc_xfer) != IN_PROGRESS) {
		c->uc_mbuf = nullptr;
		smsc_stop(&sc->sc_ec.ec_if, 0);
		return EIO;
	}
	return 0;
}

void
smsc_start(struct ifnet *ifp)
{
	struct smsc_softc *sc = (struct smsc_softc *)ifp->if_softc;
	if (!(sc->sc_flags & SMSC_FLAG_LINK) ||
	    (ifp->if_flags & (IFF_OACTIVE | IFF_RUNNING)) != IFF_RUNNING)
		return;
	struct mbuf *m = ifp->if_snd.ifq_head;
	if (m == nullptr)
		return;
	if (smsc_encap(sc, m) != 0) {
		ifp->if_flags |= IFF_OACTIVE;
		return;
	}
	ueth_start_sent(ifp, m, false, 5);
}

void
smsc_tick_task(void *arg)
{
	struct smsc_softc *sc = (struct smsc_softc *)arg;
	if (sc->sc_dying)
		return;
	int s = splnet();
	mii_tick(&sc->sc_mii);
	if (!(sc->sc_flags & SMSC_FLAG_LINK)) {
		smsc_miibus_statchg(sc->sc_dev);
		if ((sc->sc_flags & SMSC_FLAG_LINK) && sc->sc_ec.ec_if.if_snd.ifq_head != nullptr)
			smsc_start(&sc->sc_ec.ec_if);
	}
	callout_reset(&sc->sc_stat_ch, hz, smsc_tick, sc);
	splx(s);
}

void
smsc_tick(void *arg)
{
	struct smsc_softc *sc = (struct smsc_softc *)arg;
	if (sc->sc_dying)
		return;
	usb_add_task(sc->sc_udev, &sc->sc_tick_task, USB_TASKQ_DRIVER);
}

int
smsc_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct smsc_softc *sc = (struct smsc_softc *)ifp->if_softc;
	if (sc->sc_dying)
		return EIO;
	int s = splnet();
	int error = 0;
	switch (cmd) {
	case SIOCSIFMEDIA:
	case SIOCGIFMEDIA:
		error = ifmedia_ioctl(ifp, (struct ifreq *)data, &sc->sc_mii.mii_media, cmd);
		break;
	case SIOCSIFFLAGS: {
		if ((error = ifioctl_common(ifp, cmd, data)) != 0)
			break;
		const bool running = (ifp->if_flags & IFF_RUNNING) != 0;
		if (!(ifp->if_flags & IFF_UP)) {
			if (running)
				smsc_stop(ifp, 1);
		} else if (running) {
			// The promiscuous flag alone: the MAC control word, not a
			// whole chip initialisation.
			if ((ifp->if_flags ^ sc->sc_if_flags) & IFF_PROMISC) {
				if (ifp->if_flags & IFF_PROMISC)
					sc->sc_mac_csr |= SMSC_MAC_CSR_PRMS;
				else
					sc->sc_mac_csr &= ~SMSC_MAC_CSR_PRMS;
				smsc_write_reg(sc, SMSC_MAC_CSR, sc->sc_mac_csr);
				smsc_setmulti(sc);
			} else {
				error = smsc_init(ifp);
			}
		} else {
			error = smsc_init(ifp);
		}
		sc->sc_if_flags = ifp->if_flags;
		break;
	}
	default:
		error = ether_ioctl(ifp, cmd, data);
		if (error == ENETRESET) {
			if (cmd == SIOCADDMULTI || cmd == SIOCDELMULTI)
				smsc_setmulti(sc);
			error = 0;
		}
		break;
	}
	splx(s);
	return error;
}

int
smsc_match(device_t, cfdata_t, void *aux)
{
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	for (const auto &d : smsc_devs)
		if (d.vendor == uaa->vendor && d.product == uaa->product)
			return UMATCH_VENDOR_PRODUCT;
	return UMATCH_NONE;
}

void
smsc_attach(device_t, device_t self, void *aux)
{
	struct smsc_softc *sc = (struct smsc_softc *)device_private(self);
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	sc->sc_dev = self;
	sc->sc_udev = uaa->device;

	ueth_attach_banner(self, sc->sc_udev);

	usb_status err = usbd_set_config_no(sc->sc_udev, 1, 0);
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(self, "failed to set configuration, err=%s\n", usbd_errstr(err));
		return;
	}
	usb_init_task(&sc->sc_tick_task, smsc_tick_task, sc);
	mutex_init(&sc->sc_mii_lock, MUTEX_DEFAULT, IPL_NONE);
	if (usbd_device2interface_handle(sc->sc_udev, 0, &sc->sc_iface) != NORMAL_COMPLETION) {
		aprint_error_dev(self, "getting interface handle failed\n");
		return;
	}
	sc->sc_bufsz = sc->sc_udev->speed == USB_SPEED_HIGH ? SMSC_BUFSZ_HS : SMSC_BUFSZ_FS;
	const int missing = ueth_endpoints(sc->sc_iface, &sc->sc_ed_rx, &sc->sc_ed_tx,
	    &sc->sc_ed_intr);
	if (missing >= 0) {
		aprint_error_dev(self, "couldn't get ep %d\n", missing);
		return;
	}

	int s = splnet();
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	ifp->if_softc = sc;
	strlcpy(ifp->if_xname, device_xname(self), IFNAMSIZ);
	ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST;
	ifp->if_init = smsc_init;
	ifp->if_ioctl = smsc_ioctl;
	ifp->if_start = smsc_start;
	ifp->if_stop = smsc_stop;
	ifp->if_snd.ifq_maxlen = 50;
	sc->sc_ec.ec_capabilities = ETHERCAP_VLAN_MTU;
	sc->sc_phyno = SMSC_PHY;

	uint8_t eaddr[ETHER_ADDR_LEN];
	memset(eaddr, 0xff, sizeof(eaddr));
	prop_object_t o = prop_dictionary_get(device_properties(self), "mac-address");
	if (o != nullptr && prop_data_size((prop_data_t)o) == ETHER_ADDR_LEN) {
		memcpy(eaddr, prop_data_data_nocopy((prop_data_t)o), ETHER_ADDR_LEN);
	} else {
		uint32_t lo = 0, hi = 0;
		if (smsc_read_reg(sc, SMSC_MAC_ADDRL, &lo) == 0 &&
		    smsc_read_reg(sc, SMSC_MAC_ADDRH, &hi) == 0) {
			for (int i = 0; i < 4; i++)
				eaddr[i] = (uint8_t)(lo >> (8 * i));
			eaddr[4] = (uint8_t)hi;
			eaddr[5] = (uint8_t)(hi >> 8);
		}
	}
	aprint_normal_dev(self, " Ethernet address %s\n", ether_sprintf(eaddr));

	ueth_mii_attach(self, &sc->sc_ec, &sc->sc_mii, smsc_miibus_readreg,
	    smsc_miibus_writereg, smsc_miibus_statchg, smsc_ifmedia_upd, smsc_ifmedia_sts);
	if_attach(ifp);
	ether_ifattach(ifp, eaddr);
	rnd_attach_source(&sc->sc_rnd_source, device_xname(self), RND_TYPE_NET, 0);
	callout_init(&sc->sc_stat_ch, 0);
	splx(s);
	usbd_add_drv_event(USB_EVENT_DRIVER_ATTACH, sc->sc_udev, self);
}

int
smsc_detach(device_t self, int)
{
	struct smsc_softc *sc = (struct smsc_softc *)device_private(self);
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	if (ifp->if_softc == nullptr)
		return 0;
	callout_stop(&sc->sc_stat_ch);
	if (sc->sc_ep_tx != nullptr)
		usbd_abort_pipe(sc->sc_ep_tx);
	if (sc->sc_ep_rx != nullptr)
		usbd_abort_pipe(sc->sc_ep_rx);
	if (sc->sc_ep_intr != nullptr)
		usbd_abort_pipe(sc->sc_ep_intr);
	usb_rem_task(sc->sc_udev, &sc->sc_tick_task);
	int s = splsoftnet();
	ueth_ref_drain(&sc->sc_refcnt, self);
	if (ifp->if_flags & IFF_RUNNING)
		smsc_stop(ifp, 1);
	rnd_detach_source(&sc->sc_rnd_source);
	mii_detach(&sc->sc_mii, -1, -1);
	ifmedia_delete_instance(&sc->sc_mii.mii_media, IFM_INST_ANY);
	ether_ifdetach(ifp);
	if_detach(ifp);
	ueth_detach_note(self, sc->sc_ep_rx, sc->sc_ep_tx, sc->sc_ep_intr);
	callout_destroy(&sc->sc_stat_ch);
	splx(s);
	usbd_add_drv_event(USB_EVENT_DRIVER_DETACH, sc->sc_udev, self);
	mutex_destroy(&sc->sc_mii_lock);
	return 0;
}

int
smsc_activate(device_t self, devact_t act)
{
	struct smsc_softc *sc = (struct smsc_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	if_deactivate(&sc->sc_ec.ec_if);
	sc->sc_dying = true;
	return 0;
}

} // namespace

struct cfattach usmsc_ca = {
	"usmsc", {nullptr, nullptr}, sizeof(struct smsc_softc), DEV_PRIV_SEPARATE,
	smsc_match, smsc_attach, smsc_detach, smsc_activate, nullptr, nullptr,
};
