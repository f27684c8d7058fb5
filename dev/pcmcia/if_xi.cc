// The Ethernet controller of Xircom CE cards, below its card parent:
// reset and power, the paged registers, the FIFOs through the data port,
// the ten-entry address table and the management lines of an MII PHY.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/proc.h"
#include "sys/mbuf.h"
#include "sys/rnd.h"
#include "sys/timevar.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "net/bpf.h"
#include "netinet/if_inarp.h"
#include "dev/mii/miivar.h"
#include "dev/pcmcia/if_xivar.h"
#include "lib/libkern/libkern.h"

// Debugging switches: 0x04 the interrupt path's status and errors, 0x08
// a frame that does not fit the transmit FIFO yet.
int xidebug = 0;

namespace {

constexpr int XI_MIN_FRAME = 60;

inline uint8_t
rd1(struct xi_softc *sc, bus_size_t o)
{
	return bus_space_read_1(sc->sc_bst, sc->sc_bsh, o);
}

inline uint16_t
rd2(struct xi_softc *sc, bus_size_t o)
{
	return bus_space_read_2(sc->sc_bst, sc->sc_bsh, o);
}

inline void
wr1(struct xi_softc *sc, bus_size_t o, uint8_t v)
{
	bus_space_write_1(sc->sc_bst, sc->sc_bsh, o, v);
}

inline void
wr2(struct xi_softc *sc, bus_size_t o, uint16_t v)
{
	bus_space_write_2(sc->sc_bst, sc->sc_bsh, o, v);
}

inline void
page(struct xi_softc *sc, uint8_t p)
{
	wr1(sc, XI_PR, p);
}

void
xi_sleep(struct xi_softc *sc, const char *wmesg, int ticks)
{
	(void)tsleep(sc, 0, wmesg, ticks > 0 ? ticks : 1);
}

void
xi_cycle_power(struct xi_softc *sc)
{
	page(sc, 4);
	delay(1);
	wr1(sc, XI_GPR1, 0);
	xi_sleep(sc, "xipwr1", hz / 25);
	wr1(sc, XI_GPR1, sc->sc_chipset == XI_CHIPVER_0 ? 0x05 : 0x01);
	xi_sleep(sc, "xipwr2", hz / 50);
}

void
xi_full_reset(struct xi_softc *sc)
{
	xi_cycle_power(sc);
	wr1(sc, XI_CR, XI_SOFT_RESET);
	xi_sleep(sc, "xirst1", hz / 50);
	wr1(sc, XI_CR, 0);
	xi_sleep(sc, "xirst2", hz / 50);

	page(sc, 4);
	if (sc->sc_chipset != XI_CHIPVER_0)
		wr1(sc, XI_GPR0, 0x0e);
	xi_sleep(sc, "xirst3", hz / 2);
	sc->sc_rev = rd1(sc, XI_BV) & (sc->sc_chipset == XI_CHIPVER_0 ? 0x03 : 0x07);
	if (sc->sc_chipset == XI_CHIPVER_0)
		wr1(sc, XI_GPR0, 0x04);
	xi_sleep(sc, "xirst4", hz / 25);

	if (sc->sc_chipset != XI_CHIPVER_DINGO) {
		page(sc, 0x42);
		wr1(sc, XI_SWC0, 0x20);
	}
	if (sc->sc_rev != 1) {
		page(sc, 2);
		wr2(sc, XI_RBS, 0x2000);
	}
	page(sc, 0);
	wr2(sc, XI_DO, XI_DO_CHAIN);

	page(sc, 0x40);
	wr1(sc, XI_RX0MSK, 0xda);
	wr1(sc, XI_TX0MSK, 0xfb);
	if (sc->sc_chipset != XI_CHIPVER_DINGO)
		wr1(sc, XI_TX1MSK, 0xb0);
	wr1(sc, XI_RXST0, 0);
	wr1(sc, XI_TXST0, 0);
	wr1(sc, XI_TXST1, 0);

	page(sc, 2);
	wr1(sc, XI_MSR, LIST_FIRST(&sc->sc_mii.mii_phys) != nullptr ? 0x08 : 0);
	xi_sleep(sc, "xirst5", hz / 50);
	wr1(sc, XI_LED, 0x3b);
	if (sc->sc_chipset == XI_CHIPVER_DINGO)
		wr1(sc, XI_LED3, 0x04);
	page(sc, 0);
}

// One receive packet into a chain; its length, 0 when none waits. With
// no buffers the packet stays in the chip.
int
xi_get(struct xi_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	page(sc, 0);
	const int len = rd2(sc, XI_RBC) & 0x1fff;
	if (len == 0)
		return 0;
	struct mbuf *top = nullptr, *tail = nullptr;
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return len;
	m->m_pkthdr.rcvif = ifp;
	m->m_pkthdr.len = len;
	int left = len, mlen = MHLEN;
	bool first = true;
	while (left > 0) {
		if (!first) {
			m = m_get(M_DONTWAIT, MT_DATA);
			if (m == nullptr) {
				m_freem(top);
				return len;
			}
			mlen = MLEN;
		}
		if (left >= MINCLSIZE) {
			m_clget(m, M_DONTWAIT);
			if ((m->m_flags & M_EXT) == 0) {
				m_freem(m);
				m_freem(top);
				return len;
			}
			mlen = MCLBYTES;
		}
		if (first) {
			// The data after the Ethernet header on a 4-byte boundary.
			char *const data = mtod(m, char *);
			char *const newdata = (char *)roundup2((uintptr_t)data + ETHER_HDR_LEN, 4) -
			    ETHER_HDR_LEN;
			mlen -= (int)(newdata - data);
			m->m_data = newdata;
			first = false;
		}
		const int n = left < mlen ? left : mlen;
		uint8_t *data = mtod(m, uint8_t *);
		if (n == 1) {
			*data = rd1(sc, XI_EDP);
		} else {
			for (int i = 0; i + 1 < n; i += 2) {
				const uint16_t w = rd2(sc, XI_EDP);
				memcpy(data + i, &w, 2);
			}
			if (n & 1)
				data[n - 1] = rd1(sc, XI_EDP);
		}
		m->m_len = n;
		left -= n;
		if (tail == nullptr)
			top = m;
		else
			tail->m_next = m;
		tail = m;
	}
	wr2(sc, XI_DO, XI_DO_SKIP_RX_PACKET);
	m_adj(top, -ETHER_CRC_LEN);
	ifp->if_ipackets++;
	if (ifp->if_bpf != nullptr)
		bpf_mtap((struct bpf_if *)ifp->if_bpf, top);
	(*ifp->if_input)(ifp, top);
	return len;
}

void
xi_reset(struct xi_softc *sc)
{
	const int s = splnet();
	xi_stop(sc);
	xi_init(sc);
	splx(s);
}

void
xi_watchdog(struct ifnet *ifp)
{
	struct xi_softc *sc = (struct xi_softc *)ifp->if_softc;
	printf("%s: device timeout\n", device_xname(sc->sc_dev));
	ifp->if_oerrors++;
	xi_reset(sc);
}

int
xi_mediachange(struct ifnet *ifp)
{
	if (ifp->if_flags & IFF_UP) {
		const int s = splnet();
		xi_init((struct xi_softc *)ifp->if_softc);
		splx(s);
	}
	return 0;
}

void
xi_statchg(device_t)
{
}

// One management bit: the value, then the same with the clock.
void
mdi_bit(struct xi_softc *sc, bool one)
{
	const uint8_t v = XI_MDIO_ALWAYS | XI_MDIO_DRIVE | (one ? XI_MDIO_OUT : 0);
	wr1(sc, XI_GPR2, v);
	delay(1);
	wr1(sc, XI_GPR2, v | XI_MDIO_CLK);
	delay(1);
}

// A clock with the line released; the data bit the PHY drives.
bool
mdi_idle(struct xi_softc *sc)
{
	wr1(sc, XI_GPR2, XI_MDIO_ALWAYS);
	delay(1);
	const bool in = (rd1(sc, XI_GPR2) & XI_MDIO_IN) != 0;
	wr1(sc, XI_GPR2, XI_MDIO_ALWAYS | XI_MDIO_CLK);
	delay(1);
	return in;
}

void
mdi_bits(struct xi_softc *sc, uint32_t v, int n)
{
	for (int i = n - 1; i >= 0; i--)
		mdi_bit(sc, (v >> i) & 1);
}

} // namespace

int
xi_mdi_read(device_t self, int phy, int reg)
{
	struct xi_softc *sc = (struct xi_softc *)device_private(self);
	page(sc, 2);
	mdi_bits(sc, 0xffffffff, 32);
	mdi_bits(sc, 0x6, 4);
	mdi_bits(sc, (uint32_t)phy, 5);
	mdi_bits(sc, (uint32_t)reg, 5);
	(void)mdi_idle(sc);
	(void)mdi_idle(sc);
	int v = 0;
	for (int i = 0; i < 16; i++)
		v = v << 1 | (mdi_idle(sc) ? 1 : 0);
	(void)mdi_idle(sc);
	return v;
}

void
xi_mdi_write(device_t self, int phy, int reg, int value)
{
	struct xi_softc *sc = (struct xi_softc *)device_private(self);
	page(sc, 2);
	mdi_bits(sc, 0xffffffff, 32);
	mdi_bits(sc, 0x5, 4);
	mdi_bits(sc, (uint32_t)phy, 5);
	mdi_bits(sc, (uint32_t)reg, 5);
	mdi_bits(sc, 0x2, 2);
	mdi_bits(sc, (uint32_t)value, 16);
	(void)mdi_idle(sc);
}

void
xi_attach(struct xi_softc *sc, const uint8_t *myea)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	const char *name = device_xname(sc->sc_dev);

	LIST_INIT(&sc->sc_mii.mii_phys);
	xi_full_reset(sc);
	printf("%s: MAC address %s\n", name, ether_sprintf(myea));

	strlcpy(ifp->if_xname, name, IFNAMSIZ);
	ifp->if_softc = sc;
	ifp->if_start = xi_start;
	ifp->if_ioctl = xi_ioctl;
	ifp->if_watchdog = xi_watchdog;
	ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_NOTRAILERS | IFF_MULTICAST;
	ifp->if_mtu = ETHERMTU;
	if (ifp->if_snd.ifq_maxlen == 0)
		ifp->if_snd.ifq_maxlen = 50;
	sc->sc_ethercom.ec_capabilities |= ETHERCAP_VLAN_MTU;
	if_attach(ifp);
	ether_ifattach(ifp, myea);

	struct mii_data *mii = &sc->sc_mii;
	mii->mii_ifp = ifp;
	mii->mii_readreg = xi_mdi_read;
	mii->mii_writereg = xi_mdi_write;
	mii->mii_statchg = xi_statchg;
	sc->sc_ethercom.ec_mii = mii;
	ifmedia_init(&mii->mii_media, 0, xi_mediachange, ether_mediastatus);
	mii_attach(sc->sc_dev, mii, 0xffffffff, -1, -1, 0);
	if (LIST_FIRST(&mii->mii_phys) == nullptr)
		ifmedia_add(&mii->mii_media, IFM_ETHER | IFM_AUTO, 0, nullptr);
	ifmedia_set(&mii->mii_media, IFM_ETHER | IFM_AUTO);
	rnd_attach_source(&sc->sc_rnd_source, name, RND_TYPE_NET, 0);
}

int
xi_detach(device_t self, int)
{
	struct xi_softc *sc = (struct xi_softc *)device_private(self);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	xi_disable(sc);
	rnd_detach_source(&sc->sc_rnd_source);
	mii_detach(&sc->sc_mii, -1, -1);
	ifmedia_delete_instance(&sc->sc_mii.mii_media, IFM_INST_ANY);
	ether_ifdetach(ifp);
	if_detach(ifp);
	return 0;
}

int
xi_enable(struct xi_softc *sc)
{
	if (sc->sc_enabled)
		return 0;
	const int error = sc->sc_enable != nullptr ? sc->sc_enable(sc) : 0;
	if (error == 0) {
		sc->sc_enabled = 1;
		xi_full_reset(sc);
	}
	return error;
}

void
xi_disable(struct xi_softc *sc)
{
	if (!sc->sc_enabled)
		return;
	sc->sc_enabled = 0;
	if (sc->sc_disable != nullptr)
		sc->sc_disable(sc);
}

void
xi_init(struct xi_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	page(sc, 1);
	wr1(sc, XI_IMR0, 0xe7);
	if (sc->sc_chipset != XI_CHIPVER_DINGO)
		wr1(sc, XI_IMR1, 0x01);
	page(sc, 0);
	wr1(sc, XI_CR, XI_ENABLE_INT);
	xi_set_address(sc);
	page(sc, 0x40);
	wr1(sc, XI_CMD0, XI_CMD0_ENABLE_RX | XI_CMD0_ONLINE);
	page(sc, 0);
	(void)mii_mediachg(&sc->sc_mii);
	ifp->if_flags |= IFF_RUNNING;
	ifp->if_flags &= ~IFF_OACTIVE;
	xi_start(ifp);
}

void
xi_stop(struct xi_softc *sc)
{
	page(sc, 0x40);
	wr1(sc, XI_CMD0, XI_CMD0_OFFLINE);
	page(sc, 0);
	wr1(sc, XI_CR, 0);
	page(sc, 1);
	wr1(sc, XI_IMR0, 0);
	sc->sc_ethercom.ec_if.if_timer = 0;
}

void
xi_set_address(struct xi_softc *sc)
{
	struct ethercom *ec = &sc->sc_ethercom;
	struct ifnet *ifp = &ec->ec_if;
	uint8_t table[XI_MAX_ADDRS * ETHER_ADDR_LEN];
	memset(table, 0xff, sizeof table);
	memcpy(table, CLLADDR(ifp->if_sadl), ETHER_ADDR_LEN);

	int n = 0;
	struct ether_multi *enm;
	LIST_FOREACH(enm, &ec->ec_multiaddrs, enm_list)
		n++;
	if (n < XI_MAX_ADDRS) {
		ifp->if_flags &= ~IFF_ALLMULTI;
		int i = 1;
		LIST_FOREACH(enm, &ec->ec_multiaddrs, enm_list) {
			if (memcmp(enm->enm_addrlo, enm->enm_addrhi, ETHER_ADDR_LEN) != 0) {
				ifp->if_flags |= IFF_ALLMULTI;
				break;
			}
			memcpy(table + ETHER_ADDR_LEN * i++, enm->enm_addrlo, ETHER_ADDR_LEN);
		}
	} else {
		ifp->if_flags |= IFF_ALLMULTI;
	}
	if (sc->sc_chipset != XI_CHIPVER_0) {
		for (uint8_t *a = table; a < table + sizeof table; a += ETHER_ADDR_LEN) {
			for (int k = 0; k < ETHER_ADDR_LEN / 2; k++) {
				const uint8_t t = a[k];
				a[k] = a[ETHER_ADDR_LEN - 1 - k];
				a[ETHER_ADDR_LEN - 1 - k] = t;
			}
		}
	}
	for (int p = 0; p < 8; p++) {
		page(sc, (uint8_t)(0x50 + p));
		const int len = p == 7 ? 4 : 8;
		for (int k = 0; k < len; k++)
			wr1(sc, XI_IA + (bus_size_t)k, table[8 * p + k]);
		delay(50);
	}
	uint8_t mode = XI_SWC1_IND_ADDR;
	if (ifp->if_flags & (IFF_PROMISC | IFF_ALLMULTI))
		mode |= XI_SWC1_ALLMULTI;
	if (ifp->if_flags & IFF_PROMISC)
		mode |= XI_SWC1_PROMISC;
	if (LIST_FIRST(&sc->sc_mii.mii_phys) == nullptr)
		mode |= XI_SWC1_AUTO_MEDIA;
	page(sc, 0x42);
	wr1(sc, XI_SWC1, mode);
}

void
xi_start(struct ifnet *ifp)
{
	struct xi_softc *sc = (struct xi_softc *)ifp->if_softc;
	if ((ifp->if_flags & (IFF_RUNNING | IFF_OACTIVE)) != IFF_RUNNING)
		return;
	struct mbuf *m0 = ifp->if_snd.ifq_head;
	if (m0 == nullptr)
		return;
	if ((m0->m_flags & M_PKTHDR) == 0)
		panic("xi_start: no header mbuf");
	const int len = m0->m_pkthdr.len;
	const int pad = len < XI_MIN_FRAME ? XI_MIN_FRAME - len : 0;

	page(sc, 0);
	wr2(sc, XI_TRS, (uint16_t)(len + pad + 2));
	const int space = rd2(sc, XI_TSO) & 0x7fff;
	if (len + pad + 2 > space) {
		if (xidebug & 0x08)
			printf("xi: not enough space in output FIFO (%d > %d)\n", len + pad + 2, space);
		return;
	}
	(void)IF_DEQUEUE(&ifp->if_snd);
	if (ifp->if_bpf != nullptr)
		bpf_mtap((struct bpf_if *)ifp->if_bpf, m0);

	// Nothing may move the page register between the length and the data.
	const int s = splhigh();
	wr2(sc, XI_EDP, (uint16_t)(len + pad));
	for (struct mbuf *m = m0; m != nullptr;) {
		const uint8_t *data = mtod(m, const uint8_t *);
		int i = 0;
		for (; i + 1 < m->m_len; i += 2) {
			uint16_t w;
			memcpy(&w, data + i, 2);
			wr2(sc, XI_EDP, w);
		}
		if (i < m->m_len)
			wr1(sc, XI_EDP, data[i]);
		m = m_free(m);
	}
	if (sc->sc_chipset != XI_CHIPVER_0) {
		wr1(sc, XI_CR, XI_TRANSMIT | XI_ENABLE_INT);
	} else {
		int p = pad;
		for (; p > 1; p -= 2)
			wr2(sc, XI_EDP, 0);
		if (p == 1)
			wr1(sc, XI_EDP, 0);
	}
	splx(s);
	ifp->if_timer = 5;
	ifp->if_opackets++;
}

int
xi_intr(void *arg)
{
	struct xi_softc *sc = (struct xi_softc *)arg;
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	if (!sc->sc_enabled || !device_is_active(sc->sc_dev))
		return 0;
	ifp->if_timer = 0;
	page(sc, 0);
	if (sc->sc_chipset != XI_CHIPVER_0)
		wr1(sc, XI_CR, 0);

	uint8_t esr = rd1(sc, XI_CR);
	const uint8_t isr = rd1(sc, XI_ISR);
	uint8_t rsr = rd1(sc, XI_RSR);
	if (xidebug & 0x04)
		printf("xi: isr=%02x\n", isr);
	if (isr == 0xff) {
		printf("%s: interrupt for dead card\n", device_xname(sc->sc_dev));
		goto end;
	}
	{
		page(sc, 0x40);
		const uint8_t rx_status = rd1(sc, XI_RXST0);
		wr1(sc, XI_RXST0, (uint8_t)~rx_status);
		const uint16_t tx_status = (uint16_t)(rd1(sc, XI_TXST0) | rd1(sc, XI_TXST1) << 8);
		wr1(sc, XI_TXST0, 0);
		wr1(sc, XI_TXST1, 0);
		if (xidebug & 0x04)
			printf("xi: rx_status=%02x tx_status=%04x\n", rx_status, tx_status);

		page(sc, 0);
		int bytes = 0, packets = 0;
		while (esr & XI_ESR_FULL_PACKET) {
			if (packets++ == XI_MAX_RX_PACKETS)
				break;
			const int n = (rsr & XI_RSR_RX_OK) ? xi_get(sc) : 0;
			if (n == 0) {
				// A bad packet, or one of no bytes, left in the chip
				// would hold back every one behind it and interrupt
				// again at once: drop it.
				ifp->if_ierrors++;
				wr2(sc, XI_DO, XI_DO_SKIP_RX_PACKET);
			}
			ifp->if_ibytes += (uint64_t)n;
			bytes += n;
			if (bytes > XI_MAX_RX_BYTES) {
				if (xidebug & 0x04)
					printf("xi: too many bytes this interrupt\n");
				ifp->if_iqdrops++;
				wr2(sc, XI_DO, XI_DO_SKIP_RX_PACKET);
			}
			// After the skip: the status read before it was the
			// dropped packet's, not the next one's.
			esr = rd1(sc, XI_CR);
			rsr = rd1(sc, XI_RSR);
		}
		if (rsr & XI_RSR_TOO_LONG) {
			ifp->if_ierrors++;
			if (xidebug & 0x04)
				printf("xi: packet too long\n");
		}
		if (rsr & XI_RSR_CRC) {
			ifp->if_ierrors++;
			if (xidebug & 0x04)
				printf("xi: CRC error detected\n");
		}
		if (rsr & XI_RSR_ALIGN) {
			ifp->if_ierrors++;
			if (xidebug & 0x04)
				printf("xi: alignment error detected\n");
		}
		if (rx_status & XI_RX_OVERRUN) {
			ifp->if_ierrors++;
			wr1(sc, XI_CR, XI_CLR_RX_OVERRUN);
			if (xidebug & 0x04)
				printf("xi: overrun cleared\n");
		}
		if (ifp->if_snd.ifq_head != nullptr)
			xi_start(ifp);
		if ((tx_status & XI_TX_EXCESS_COLL) && ifp->if_opackets > 0) {
			if (xidebug & 0x04)
				printf("xi: excessive collisions\n");
			wr1(sc, XI_CR, XI_RESTART_TX);
			ifp->if_oerrors++;
		}
		if ((tx_status & XI_TX_ABORT) && ifp->if_opackets > 0)
			ifp->if_oerrors++;
		rnd_add_uint32(&sc->sc_rnd_source, tx_status);
	}
end:
	page(sc, 0);
	wr1(sc, XI_CR, XI_ENABLE_INT);
	return 1;
}

int
xi_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct xi_softc *sc = (struct xi_softc *)ifp->if_softc;
	struct ifaddr *ifa = (struct ifaddr *)data;
	int error = 0;
	const int s = splnet();
	switch (cmd) {
	case SIOCINITIFADDR:
		if ((error = xi_enable(sc)) != 0)
			break;
		ifp->if_flags |= IFF_UP;
		xi_init(sc);
		if (ifa->ifa_addr->sa_family == AF_INET)
			arp_ifinit(ifp, ifa);
		break;
	case SIOCSIFFLAGS:
		if ((error = ifioctl_common(ifp, cmd, data)) != 0)
			break;
		switch (ifp->if_flags & (IFF_UP | IFF_RUNNING)) {
		case IFF_RUNNING:
			xi_stop(sc);
			ifp->if_flags &= ~IFF_RUNNING;
			xi_disable(sc);
			break;
		case IFF_UP:
			if ((error = xi_enable(sc)) == 0)
				xi_init(sc);
			break;
		case IFF_UP | IFF_RUNNING:
			xi_set_address(sc);
			page(sc, 0);
			break;
		default:
			break;
		}
		break;
	case SIOCADDMULTI:
	case SIOCDELMULTI:
		if (!sc->sc_enabled) {
			error = EIO;
			break;
		}
		/* FALLTHROUGH */
	case SIOCGIFMEDIA:
	case SIOCSIFMEDIA:
		error = ether_ioctl(ifp, cmd, data);
		if (error == ENETRESET) {
			if (ifp->if_flags & IFF_RUNNING) {
				xi_set_address(sc);
				page(sc, 0);
			}
			error = 0;
		}
		break;
	default:
		error = ether_ioctl(ifp, cmd, data);
		break;
	}
	splx(s);
	return error;
}
