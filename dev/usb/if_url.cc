// Realtek RTL8150L adapters: one vendor request reaches every register,
// the internal PHY's registers are mapped onto chip registers, received
// frames end in a 4-byte trailer and transmitted ones go out raw. Every
// request holds a reference, so that detach waits for any in flight.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/mbuf.h"
#include "sys/rwlock.h"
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

constexpr uint8_t URL_REQ_MEM = 0x05;
enum : int {
	URL_IDR = 0x120, URL_MAR0 = 0x126, URL_MAR4 = 0x12a, URL_CR = 0x12e, URL_TCR = 0x12f,
	URL_RCR = 0x130, URL_MSR = 0x137, URL_BMCR = 0x140, URL_BMSR = 0x142, URL_ANAR = 0x144,
	URL_ANLP = 0x146,
};
enum : uint16_t {
	URL_CR_SOFT_RST = 0x10, URL_CR_TE_RE = 0x0c,
	URL_RCR_AAP = 0x0001, URL_RCR_AAM = 0x0002, URL_RCR_AB = 0x0008, URL_RCR_AM = 0x0010,
	URL_RCR_INIT = 0x0084, URL_TCR_KEEP = 0x2e,
};
constexpr int URL_BUFSZ = 1536;
constexpr int URL_MIN_FRAME = 60;
constexpr int URL_TX_TIMEOUT = 1000;

struct url_type {
	uint16_t vendor, product;
	uint16_t flags;
};
static_assert(sizeof(struct url_type) == 6);

const struct url_type url_devs[] = {
	{0x0411, 0x0012, 0},	// Melco LUA-KTX
	{0x0bda, 0x8150, 0},	// Realtek RTL8150L
	{0x07b8, 0x401a, 0},	// AboCom LCS-8138TX
	{0x3980, 0x0003, 0},	// Micronet SP128AR
	{0x1557, 0x8150, 0},	// OQO model 01
};
static_assert(sizeof(url_devs) / sizeof(url_devs[0]) == 5);

struct url_softc {
	device_t sc_dev;
	struct ethercom sc_ec;
	struct mii_data sc_mii;
	struct usb_device *sc_udev;
	struct usb_interface *sc_ctl_iface;
	uint16_t sc_flags;
	int	sc_bulkin_no, sc_bulkout_no, sc_intrin_no;
	struct usb_pipe *sc_pipe_rx, *sc_pipe_tx;
	struct ueth_chain sc_rx_chain, sc_tx_chain;
	callout_t sc_stat_ch;
	struct usb_task sc_tick_task, sc_stop_task;
	krwlock_t sc_mii_lock;
	krndsource_t rnd_source;
	int	sc_refcnt;
	unsigned sc_rx_errs;
	struct timeval sc_rx_notice;
	bool	sc_dying, sc_attached, sc_link;
};

const struct url_type *
url_lookup(int vendor, int product)
{
	for (const auto &d : url_devs)
		if (d.vendor == vendor && d.product == product)
			return &d;
	return nullptr;
}

int
url_mem(struct url_softc *sc, uint8_t type, int offset, void *buf, int len)
{
	if (sc->sc_dying)
		return 0;
	ueth_ref(&sc->sc_refcnt);
	const usb_status err = ueth_request(sc->sc_udev, type, URL_REQ_MEM, offset, 0, buf, len);
	ueth_unref(&sc->sc_refcnt, sc->sc_dev);
	return err == NORMAL_COMPLETION ? 0 : -1;
}

int
url_csr_read_1(struct url_softc *sc, int reg)
{
	uint8_t v = 0;
	return url_mem(sc, UT_READ_VENDOR_DEVICE, reg, &v, 1) == 0 ? v : 0;
}

int
url_csr_read_2(struct url_softc *sc, int reg)
{
	uint8_t v[2] = {0, 0};
	return url_mem(sc, UT_READ_VENDOR_DEVICE, reg, v, 2) == 0 ? v[0] | v[1] << 8 : 0;
}

int
url_csr_write_1(struct url_softc *sc, int reg, int val)
{
	uint8_t v = (uint8_t)val;
	return url_mem(sc, UT_WRITE_VENDOR_DEVICE, reg, &v, 1);
}

int
url_csr_write_2(struct url_softc *sc, int reg, int val)
{
	uint8_t v[2] = {(uint8_t)val, (uint8_t)(val >> 8)};
	return url_mem(sc, UT_WRITE_VENDOR_DEVICE, reg, v, 2);
}

int
url_csr_write_4(struct url_softc *sc, int reg, uint32_t val)
{
	uint8_t v[4] = {(uint8_t)val, (uint8_t)(val >> 8), (uint8_t)(val >> 16),
	    (uint8_t)(val >> 24)};
	return url_mem(sc, UT_WRITE_VENDOR_DEVICE, reg, v, 4);
}

void
url_reset(struct url_softc *sc)
{
	if (sc->sc_dying)
		return;
	url_csr_write_1(sc, URL_CR, url_csr_read_1(sc, URL_CR) | URL_CR_SOFT_RST);
	for (int i = 0; i < 1000; i++) {
		if (!(url_csr_read_1(sc, URL_CR) & URL_CR_SOFT_RST))
			break;
		delay(10);
	}
	usbd_delay_ms(sc->sc_udev, 10);
}

void url_start(struct ifnet *);
void url_stop(struct ifnet *, int);
void url_rxeof(struct usb_xfer *, void *, usb_status);
void url_txeof(struct usb_xfer *, void *, usb_status);
void url_tick(void *);

// The chip register a PHY register is mapped on, its width in bytes, or
// 0 for the registers that read as zero, -1 for no such register.
int
url_phy_map(int reg, int *width)
{
	*width = 2;
	switch (reg) {
	case MII_BMCR: return URL_BMCR;
	case MII_BMSR: return URL_BMSR;
	case MII_ANAR: return URL_ANAR;
	case MII_ANLPAR: return URL_ANLP;
	case MII_PHYIDR1:
	case MII_PHYIDR2: return 0;
	case URL_MSR:
		*width = 1;
		return URL_MSR;
	default: return -1;
	}
}

// Kernels with assertions say which PHY routine was called on a dying
// device; the others keep quiet, as the call is harmless.
void
url_dying_note(device_t dev, const char *fn)
{
#ifdef DIAGNOSTIC
	printf("%s: %s: dying\n", device_xname(dev), fn);
#else
	(void)dev;
	(void)fn;
#endif
}

int
url_int_miibus_readreg(device_t dev, int phy, int reg)
{
	struct url_softc *sc = (struct url_softc *)device_private(dev);
	if (sc->sc_dying) {
		url_dying_note(sc->sc_dev, "url_int_miibus_readreg");
		return 0;
	}
	if (phy != 0)
		return 0;
	int width;
	const int at = url_phy_map(reg, &width);
	if (at <= 0) {
		if (at < 0)
			printf("%s: %s: bad register %04x\n", device_xname(sc->sc_dev),
			    "url_int_miibus_readreg", reg);
		return 0;
	}
	ueth_ref(&sc->sc_refcnt);
	rw_enter(&sc->sc_mii_lock, RW_WRITER);
	const int val = width == 1 ? url_csr_read_1(sc, at) : url_csr_read_2(sc, at);
	rw_exit(&sc->sc_mii_lock);
	ueth_unref(&sc->sc_refcnt, sc->sc_dev);
	return val;
}

void
url_int_miibus_writereg(device_t dev, int phy, int reg, int data)
{
	struct url_softc *sc = (struct url_softc *)device_private(dev);
	if (sc->sc_dying) {
		url_dying_note(sc->sc_dev, "url_int_miibus_writereg");
		return;
	}
	if (phy != 0)
		return;
	int width;
	const int at = url_phy_map(reg, &width);
	if (at <= 0) {
		if (at < 0)
			printf("%s: %s: bad register %04x\n", device_xname(sc->sc_dev),
			    "url_int_miibus_writereg", reg);
		return;
	}
	ueth_ref(&sc->sc_refcnt);
	rw_enter(&sc->sc_mii_lock, RW_WRITER);
	if (width == 1)
		url_csr_write_1(sc, at, data);
	else
		url_csr_write_2(sc, at, data);
	rw_exit(&sc->sc_mii_lock);
	ueth_unref(&sc->sc_refcnt, sc->sc_dev);
}

// The chip follows the PHY by itself.
void
url_miibus_statchg(device_t dev)
{
	struct url_softc *sc = (struct url_softc *)device_private(dev);
	if (sc->sc_dying)
		url_dying_note(sc->sc_dev, "url_miibus_statchg");
}

int
url_ifmedia_change(struct ifnet *ifp)
{
	struct url_softc *sc = (struct url_softc *)ifp->if_softc;
	if (sc->sc_dying)
		return 0;
	sc->sc_link = false;
	const int rc = mii_mediachg(&sc->sc_mii);
	return rc == ENXIO ? 0 : rc;
}

void
url_ifmedia_status(struct ifnet *ifp, struct ifmediareq *ifmr)
{
	struct url_softc *sc = (struct url_softc *)ifp->if_softc;
	if (sc->sc_dying)
		return;
	ether_mediastatus(ifp, ifmr);
}

void
url_setmulti(struct url_softc *sc)
{
	if (sc->sc_dying)
		return;
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	int rcr = url_csr_read_2(sc, URL_RCR);
	if (ifp->if_flags & IFF_PROMISC) {
		url_csr_write_2(sc, URL_RCR, rcr | URL_RCR_AAP | URL_RCR_AAM);
		return;
	}
	uint32_t hashes[2] = {0, 0};
	int mcnt = 0;
	bool all = (ifp->if_flags & IFF_ALLMULTI) != 0;
	struct ether_multi *enm;
	LIST_FOREACH(enm, &sc->sc_ec.ec_multiaddrs, enm_list) {
		if (all)
			break;
		if (memcmp(enm->enm_addrlo, enm->enm_addrhi, ETHER_ADDR_LEN) != 0) {
			all = true;
			break;
		}
		const uint32_t h = ether_crc32_be(enm->enm_addrlo, ETHER_ADDR_LEN) >> 26;
		hashes[h / 32] |= 1u << (h % 32);
		mcnt++;
	}
	if (all) {
		ifp->if_flags |= IFF_ALLMULTI;
		rcr |= URL_RCR_AAM;
		rcr &= ~URL_RCR_AAP;
		url_csr_write_2(sc, URL_RCR, rcr);
		return;
	}
	ifp->if_flags &= ~IFF_ALLMULTI;
	rcr &= ~(URL_RCR_AAP | URL_RCR_AAM);
	if (mcnt != 0)
		rcr |= URL_RCR_AM;
	else
		rcr &= ~URL_RCR_AM;
	url_csr_write_4(sc, URL_MAR0, hashes[0]);
	url_csr_write_4(sc, URL_MAR4, hashes[1]);
	url_csr_write_2(sc, URL_RCR, rcr);
}

int
url_init(struct ifnet *ifp)
{
	struct url_softc *sc = (struct url_softc *)ifp->if_softc;
	if (sc->sc_dying)
		return EIO;
	int s = splnet();
	url_stop(ifp, 1);
	const uint8_t *eaddr = (const uint8_t *)CLLADDR(ifp->if_sadl);
	for (int i = 0; i < ETHER_ADDR_LEN; i++)
		url_csr_write_1(sc, URL_IDR + i, eaddr[i]);
	url_csr_write_1(sc, URL_TCR, url_csr_read_1(sc, URL_TCR) & URL_TCR_KEEP);
	int rcr = url_csr_read_2(sc, URL_RCR) | URL_RCR_INIT;
	if (ifp->if_flags & IFF_BROADCAST)
		rcr |= URL_RCR_AB;
	else
		rcr &= ~URL_RCR_AB;
	if (ifp->if_flags & IFF_PROMISC)
		rcr |= URL_RCR_AAP | URL_RCR_AAM;
	else
		rcr &= ~(URL_RCR_AAP | URL_RCR_AAM);
	url_csr_write_2(sc, URL_RCR, rcr);
	if (ueth_chain_init(&sc->sc_tx_chain, sc, sc->sc_udev, URL_BUFSZ, false) != 0) {
		aprint_error_dev(sc->sc_dev, "tx list init failed\n");
		splx(s);
		return EIO;
	}
	if (ueth_chain_init(&sc->sc_rx_chain, sc, sc->sc_udev, URL_BUFSZ, true) != 0) {
		aprint_error_dev(sc->sc_dev, "rx list init failed\n");
		splx(s);
		return EIO;
	}
	url_setmulti(sc);
	url_csr_write_1(sc, URL_CR, url_csr_read_1(sc, URL_CR) | URL_CR_TE_RE);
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
		ueth_ref(&sc->sc_refcnt);
		rc = ueth_open_pipes(sc->sc_dev, sc->sc_ctl_iface, sc->sc_bulkin_no,
		    sc->sc_bulkout_no, &sc->sc_pipe_rx, &sc->sc_pipe_tx);
		if (rc == 0)
			ueth_rx_submit(&sc->sc_rx_chain, sc->sc_pipe_rx, URL_BUFSZ, url_rxeof);
		ueth_unref(&sc->sc_refcnt, sc->sc_dev);
		if (rc != 0) {
			splx(s);
			return rc;
		}
	}
	ifp->if_flags |= IFF_RUNNING;
	ifp->if_flags &= ~IFF_OACTIVE;
	splx(s);
	callout_reset(&sc->sc_stat_ch, hz, url_tick, sc);
	return 0;
}

void
url_stop(struct ifnet *ifp, int)
{
	struct url_softc *sc = (struct url_softc *)ifp->if_softc;
	ifp->if_timer = 0;
	url_reset(sc);
	callout_stop(&sc->sc_stat_ch);
	ueth_close_pipe(sc->sc_dev, &sc->sc_pipe_rx, "rx");
	ueth_close_pipe(sc->sc_dev, &sc->sc_pipe_tx, "tx");
	ueth_chain_free(&sc->sc_rx_chain);
	ueth_chain_free(&sc->sc_tx_chain);
	sc->sc_link = false;
	ifp->if_flags &= ~(IFF_RUNNING | IFF_OACTIVE);
}

void
url_stop_task(void *arg)
{
	struct url_softc *sc = (struct url_softc *)arg;
	url_stop(&sc->sc_ec.ec_if, 1);
}

void
url_rxeof(struct usb_xfer *xfer, void *priv, usb_status status)
{
	struct ueth_chain *c = (struct ueth_chain *)priv;
	struct url_softc *sc = (struct url_softc *)c->uc_sc;
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	if (sc->sc_dying)
		return;
	if (status != NORMAL_COMPLETION) {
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
		ueth_rx_verdict(ifp, sc->sc_dev, c, url_rx_parse((const uint8_t *)c->uc_buf, total,
		    &f), &f, 2);
	}
	ueth_ref(&sc->sc_refcnt);
	ueth_rx_submit(c, sc->sc_pipe_rx, URL_BUFSZ, url_rxeof);
	ueth_unref(&sc->sc_refcnt, sc->sc_dev);
}

void
url_txeof(struct usb_xfer *, void *priv, usb_status status)
{
	struct ueth_chain *c = (struct ueth_chain *)priv;
	struct url_softc *sc = (struct url_softc *)c->uc_sc;
	if (sc->sc_dying)
		return;
	ueth_tx_done(&sc->sc_ec.ec_if, sc->sc_dev, c, sc->sc_pipe_tx, status);
}

int
url_send(struct url_softc *sc, struct mbuf *m)
{
	struct ueth_chain *c = &sc->sc_tx_chain;
	int len = m->m_pkthdr.len;
	if (len > URL_BUFSZ)
		return EINVAL;
	m_copydata(m, 0, len, c->uc_buf);
	if (len < URL_MIN_FRAME) {
		memset(c->uc_buf + len, 0, (size_t)(URL_MIN_FRAME - len));
		len = URL_MIN_FRAME;
	}
	c->uc_mbuf = m;
	usbd_setup_xfer(c->uc_xfer, sc->sc_pipe_tx, c, c->uc_buf, (uint32_t)len,
	    XFER_NO_COPY | XFER_FORCE_SHORT, URL_TX_TIMEOUT, url_txeof);
	ueth_ref(&sc->sc_refcnt);
	const usb_status err = usbd_transfer(c->uc_xfer);
	ueth_unref(&sc->sc_refcnt, sc->sc_dev);
	if (err != IN_PROGRESS) {
		c->uc_mbuf = nullptr;
		aprint_error_dev(sc->sc_dev, "url_send error=%s\n", usbd_errstr(err));
		usb_add_task(sc->sc_udev, &sc->sc_stop_task, USB_TASKQ_DRIVER);
		return EIO;
	}
	return 0;
}

void
url_start(struct ifnet *ifp)
{
	struct url_softc *sc = (struct url_softc *)ifp->if_softc;
	if (sc->sc_dying || !sc->sc_link || (ifp->if_flags & IFF_OACTIVE))
		return;
	struct mbuf *m = ifp->if_snd.ifq_head;
	if (m == nullptr)
		return;
	if (url_send(sc, m) != 0) {
		ifp->if_flags |= IFF_OACTIVE;
		return;
	}
	ueth_start_sent(ifp, m, false, 5);
}

void
url_watchdog(struct ifnet *ifp)
{
	struct url_softc *sc = (struct url_softc *)ifp->if_softc;
	ueth_watchdog(ifp, sc->sc_dev, &sc->sc_tx_chain, url_txeof);
}

void
url_tick_task(void *arg)
{
	struct url_softc *sc = (struct url_softc *)arg;
	if (sc->sc_dying)
		return;
	int s = splnet();
	ueth_mii_tick(&sc->sc_ec.ec_if, &sc->sc_mii, &sc->sc_link, true);
	callout_reset(&sc->sc_stat_ch, hz, url_tick, sc);
	splx(s);
}

void
url_tick(void *arg)
{
	struct url_softc *sc = (struct url_softc *)arg;
	if (sc->sc_dying)
		return;
	usb_add_task(sc->sc_udev, &sc->sc_tick_task, USB_TASKQ_DRIVER);
}

int
url_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct url_softc *sc = (struct url_softc *)ifp->if_softc;
	if (sc->sc_dying)
		return EIO;
	int s = splnet();
	int error = ether_ioctl(ifp, cmd, data);
	if (error == ENETRESET) {
		if (ifp->if_flags & IFF_RUNNING)
			url_setmulti(sc);
		error = 0;
	}
	splx(s);
	return error;
}

int
url_match(device_t, cfdata_t, void *aux)
{
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	return url_lookup(uaa->vendor, uaa->product) != nullptr ? UMATCH_VENDOR_PRODUCT :
	    UMATCH_NONE;
}

void
url_attach(device_t, device_t self, void *aux)
{
	struct url_softc *sc = (struct url_softc *)device_private(self);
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
	usb_init_task(&sc->sc_tick_task, url_tick_task, sc);
	rw_init(&sc->sc_mii_lock);
	usb_init_task(&sc->sc_stop_task, url_stop_task, sc);
	err = usbd_device2interface_handle(sc->sc_udev, 0, &sc->sc_ctl_iface);
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(self, "failed to get interface, err=%s\n", usbd_errstr(err));
		sc->sc_dying = true;
		return;
	}
	const struct url_type *t = url_lookup(uaa->vendor, uaa->product);
	sc->sc_flags = t != nullptr ? t->flags : 0;
	const int missing = ueth_endpoints(sc->sc_ctl_iface, &sc->sc_bulkin_no,
	    &sc->sc_bulkout_no, &sc->sc_intrin_no);
	if (missing >= 0) {
		aprint_error_dev(self, "couldn't get endpoint %d\n", missing);
		sc->sc_dying = true;
		return;
	}
	if (sc->sc_bulkin_no == -1 || sc->sc_bulkout_no == -1 || sc->sc_intrin_no == -1) {
		aprint_error_dev(self, "missing endpoint\n");
		sc->sc_dying = true;
		return;
	}

	int s = splnet();
	url_reset(sc);
	uint8_t eaddr[ETHER_ADDR_LEN] = {};
	if (url_mem(sc, UT_READ_VENDOR_DEVICE, URL_IDR, eaddr, ETHER_ADDR_LEN) != 0) {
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
	ifp->if_start = url_start;
	ifp->if_ioctl = url_ioctl;
	ifp->if_watchdog = url_watchdog;
	ifp->if_init = url_init;
	ifp->if_stop = url_stop;
	ifp->if_snd.ifq_maxlen = 50;

	ueth_mii_attach(self, &sc->sc_ec, &sc->sc_mii, url_int_miibus_readreg,
	    url_int_miibus_writereg, url_miibus_statchg, url_ifmedia_change, url_ifmedia_status);
	if_attach(ifp);
	ether_ifattach(ifp, eaddr);
	rnd_attach_source(&sc->rnd_source, device_xname(self), RND_TYPE_NET, 0);
	callout_init(&sc->sc_stat_ch, 0);
	sc->sc_attached = true;
	splx(s);
	usbd_add_drv_event(USB_EVENT_DRIVER_ATTACH, sc->sc_udev, self);
}

int
url_detach(device_t self, int)
{
	struct url_softc *sc = (struct url_softc *)device_private(self);
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	if (!sc->sc_attached)
		return 0;
	callout_stop(&sc->sc_stat_ch);
	usb_rem_task(sc->sc_udev, &sc->sc_tick_task);
	usb_rem_task(sc->sc_udev, &sc->sc_stop_task);
	int s = splsoftnet();
	ueth_ref_drain(&sc->sc_refcnt, self);
	if (ifp->if_flags & IFF_RUNNING)
		url_stop(ifp, 1);
	rnd_detach_source(&sc->rnd_source);
	mii_detach(&sc->sc_mii, -1, -1);
	ifmedia_delete_instance(&sc->sc_mii.mii_media, IFM_INST_ANY);
	ether_ifdetach(ifp);
	if_detach(ifp);
	ueth_detach_note(self, sc->sc_pipe_rx, sc->sc_pipe_tx);
	callout_destroy(&sc->sc_stat_ch);
	sc->sc_attached = false;
	splx(s);
	rw_destroy(&sc->sc_mii_lock);
	usbd_add_drv_event(USB_EVENT_DRIVER_DETACH, sc->sc_udev, self);
	return 0;
}

int
url_activate(device_t self, devact_t act)
{
	struct url_softc *sc = (struct url_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	if_deactivate(&sc->sc_ec.ec_if);
	sc->sc_dying = true;
	return 0;
}

} // namespace

struct cfattach url_ca = {
	"url", {nullptr, nullptr}, sizeof(struct url_softc), DEV_PRIV_SEPARATE,
	url_match, url_attach, url_detach, url_activate, nullptr, nullptr,
};
