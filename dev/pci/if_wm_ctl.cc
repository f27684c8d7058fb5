// The Intel gigabit Ethernet driver's control surface: the receive
// address and multicast filter, the flags callback, the ioctl handler, the
// one-second tick and the power hooks.
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/callout.h"
#include "sys/intr.h"
#include "sys/timevar.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "dev/mii/miivar.h"
#include "dev/pci/if_wmreg.h"
#include "dev/pci/if_wmvar.h"

namespace {

// Marks a receive address slot as valid; a slot whose high half lacks this bit takes no part in
// address matching.
constexpr uint32_t RAL_AV = 0x80000000;

// Slot 0 holds the station's own address, so wm_set_filter clears from slot 1 up to this count
// minus one: 1 to 5 on the ICH8, 1 to 14 on a chip that falls to the default. Too large a count
// would make it write past the table.
int
ral_slots(int chip)
{
	switch (chip) {
	case WM_CHIP_ICH8: return 6;
	case WM_CHIP_ICH9:
	case WM_CHIP_ICH10:
	case WM_CHIP_PCH:
	case WM_CHIP_PCH2: return 7;
	case WM_CHIP_82575: return 16;
	case WM_CHIP_82576:
	case WM_CHIP_82580: return 24;
	case WM_CHIP_I350: return 32;
	default: return 15;
	}
}

// Indexed by the hash variant. The low shift drops bits of byte 4 and the high shift places byte 5
// right above those that remain: in variant 0, 8 - 4 = 4 bits remain and byte 5 starts at bit 4.
const int lo_shift[4] = {4, 3, 2, 0}, hi_shift[4] = {4, 5, 6, 8};
const int ich8_lo_shift[4] = {6, 5, 4, 2}, ich8_hi_shift[4] = {2, 3, 4, 6};

// Hashes the last two address bytes. In variant 0 an address ending in 00:01 gives 1 << 4 = 0x010,
// or 1 << 2 = 0x004 on an ICH chip. The masks keep 12 or 10 bits, which fit the 128 or 32 table
// words of 32 bits each.
uint32_t
mchash(struct wm_softc *sc, const uint8_t *a)
{
	const int v = sc->sc_mchash_variant & 3;
	if (wm_is_ich(sc->sc_chip))
		return ((uint32_t)a[4] >> ich8_lo_shift[v] | (uint32_t)a[5] << ich8_hi_shift[v]) &
		    0x3ff;
	return ((uint32_t)a[4] >> lo_shift[v] | (uint32_t)a[5] << hi_shift[v]) & 0xfff;
}

// The flags a change of which the filter or nothing at all absorbs.
constexpr int IFF_QUIET = IFF_BROADCAST | IFF_DEBUG | IFF_POINTOPOINT | IFF_RUNNING |
    IFF_PROMISC | IFF_ALLMULTI | IFF_OACTIVE | IFF_SIMPLEX | IFF_MULTICAST;

constexpr int IFM_ETH_FMASK = IFM_FLOW | IFM_ETH_RXPAUSE | IFM_ETH_TXPAUSE;

} // namespace

// A null enaddr writes zero to both halves and so empties the slot. Otherwise the first byte goes
// lowest: 00:11:22:33:44:55 becomes lo 0x33221100 and hi 0x80005544.
void
wm_set_ral(struct wm_softc *sc, const uint8_t *enaddr, int slot)
{
	uint32_t lo = 0, hi = 0;
	if (enaddr != nullptr) {
		lo = (uint32_t)enaddr[0] | (uint32_t)enaddr[1] << 8 | (uint32_t)enaddr[2] << 16 |
		    (uint32_t)enaddr[3] << 24;
		hi = (uint32_t)enaddr[4] | (uint32_t)enaddr[5] << 8 | RAL_AV;
	}
	const uint32_t base = sc->sc_chip >= WM_CHIP_82544 ? WMREG_RAL_BASE : WMREG_OLD_RAL_BASE;
	CSR_WRITE(sc, WMREG_RAL_LO(base, slot), lo);
	CSR_WRITE(sc, WMREG_RAL_HI(base, slot), hi);
}

void
wm_set_filter(struct wm_softc *sc)
{
	struct ethercom *ec = &sc->sc_ethercom;
	struct ifnet *ifp = &ec->ec_if;
	const uint32_t mta = sc->sc_chip >= WM_CHIP_82544 ? WMREG_MTA : WMREG_OLD_MTA;
	sc->sc_rctl &= ~(RCTL_BAM | RCTL_UPE | RCTL_MPE);
	if (ifp->if_flags & IFF_BROADCAST)
		sc->sc_rctl |= RCTL_BAM;
	// Promiscuous mode accepts everything, so the address slots and the hash table stay as they
	// were. The call that wm_ifflags_cb makes once IFF_PROMISC is dropped rebuilds them.
	if (ifp->if_flags & IFF_PROMISC) {
		ifp->if_flags |= IFF_ALLMULTI;
		sc->sc_rctl |= RCTL_UPE | RCTL_MPE;
		CSR_WRITE(sc, WMREG_RCTL, sc->sc_rctl);
		return;
	}
	// Before the interface is attached its address is the one read at
	// attach.
	const uint8_t *own = ifp->if_sadl != nullptr
	    ? (const uint8_t *)CLLADDR(ifp->if_sadl) : sc->sc_enaddr;
	wm_set_ral(sc, own, 0);
	for (int i = 1; i < ral_slots(sc->sc_chip); i++)
		wm_set_ral(sc, nullptr, i);
	const int words = wm_is_ich(sc->sc_chip) ? 32 : 128;
	for (int i = 0; i < words; i++)
		CSR_WRITE(sc, mta + (uint32_t)i * 4, 0);

	bool range = false;
	struct ether_multi *enm;
	LIST_FOREACH(enm, &ec->ec_multiaddrs, enm_list) {
		if (memcmp(enm->enm_addrlo, enm->enm_addrhi, ETHER_ADDR_LEN) != 0) {
			// A range cannot be hashed: take every multicast.
			ifp->if_flags |= IFF_ALLMULTI;
			sc->sc_rctl |= RCTL_MPE;
			range = true;
			break;
		}
		const uint32_t h = mchash(sc, enm->enm_addrlo);
		// The low five hash bits pick the bit and the rest pick the word: 0x123 lands in word 9,
		// bit 3. Reading first keeps the bits of earlier addresses that share the word.
		const uint32_t reg = mta + (h >> 5) * 4;
		CSR_WRITE(sc, reg, CSR_READ(sc, reg) | 1u << (h & 31));
	}
	if (!range)
		ifp->if_flags &= ~IFF_ALLMULTI;
	CSR_WRITE(sc, WMREG_RCTL, sc->sc_rctl);
}

int
wm_ifflags_cb(struct ethercom *ec)
{
	struct wm_softc *sc = (struct wm_softc *)ec->ec_if.if_softc;
	const int flags = ec->ec_if.if_flags;
	// Holds just the bits that differ from the last call. IFF_UP, for one, is not in IFF_QUIET, so
	// its change returns ENETRESET before the filter or the VLAN bit is touched.
	const int change = flags ^ sc->sc_last_ifflags;
	sc->sc_last_ifflags = flags;
	if (change & ~IFF_QUIET)
		return ENETRESET;
	if (change & (IFF_PROMISC | IFF_ALLMULTI))
		wm_set_filter(sc);
	if (ec->ec_nvlans != 0)
		sc->sc_ctrl |= CTRL_VME;
	else
		sc->sc_ctrl &= ~CTRL_VME;
	CSR_WRITE(sc, WMREG_CTRL, sc->sc_ctrl);
	return 0;
}

int
wm_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct wm_softc *sc = (struct wm_softc *)ifp->if_softc;
	struct ifreq *ifr = (struct ifreq *)data;
	const int s = splnet();
	int error;
	switch (cmd) {
	case SIOCSIFMEDIA:
	case SIOCGIFMEDIA:
		// Pause needs full duplex, and autonegotiation settles it with the link partner, so in
		// both cases the requested pause bits are dropped.
		if (IFM_SUBTYPE(ifr->ifr_media) == IFM_AUTO || (ifr->ifr_media & IFM_FDX) == 0)
			ifr->ifr_media &= ~IFM_ETH_FMASK;
		if (IFM_SUBTYPE(ifr->ifr_media) != IFM_AUTO) {
			// A bare IFM_FLOW names no direction and is widened to both. For a fixed medium,
			// wm_gmii_statchg later programs the MAC from the value stored here.
			if ((ifr->ifr_media & IFM_ETH_FMASK) == IFM_FLOW)
				ifr->ifr_media |= IFM_ETH_TXPAUSE | IFM_ETH_RXPAUSE;
			sc->sc_flow_media = ifr->ifr_media & IFM_ETH_FMASK;
		}
		error = ifmedia_ioctl(ifp, ifr, &sc->sc_mii.mii_media, cmd);
		break;
	case SIOCINITIFADDR: {
		const struct ifaddr *ifa = (const struct ifaddr *)data;
		// The new address must reach the interface's own sockaddr first, because wm_set_filter
		// loads slot 0 from there.
		if (ifa->ifa_addr->sa_family == AF_LINK && ifp->if_dl != nullptr) {
			const struct sockaddr_dl *sdl = (const struct sockaddr_dl *)ifa->ifa_addr;
			(void)sockaddr_dl_setaddr((struct sockaddr_dl *)ifp->if_dl->ifa_addr,
			    ifp->if_dl->ifa_addr->sa_len, CLLADDR(sdl), ifp->if_addrlen);
			wm_set_filter(sc);
			error = 0;
			break;
		}
		[[fallthrough]];
	}
	default:
		// ENETRESET asks the driver to bring the hardware in line and is turned into success here,
		// except that a capability change returns whatever if_init reports.
		if ((error = ether_ioctl(ifp, cmd, data)) != ENETRESET)
			break;
		error = 0;
		if (cmd == SIOCSIFCAP)
			error = ifp->if_init != nullptr ? ifp->if_init(ifp) : 0;
		else if ((cmd == SIOCADDMULTI || cmd == SIOCDELMULTI) &&
		    (ifp->if_flags & IFF_RUNNING))
			wm_set_filter(sc);
		break;
	}
	if (ifp->if_start != nullptr)
		ifp->if_start(ifp);
	splx(s);
	return error;
}

void
wm_tick(void *arg)
{
	struct wm_softc *sc = (struct wm_softc *)arg;
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	const int s = splnet();
	// These counters clear when read, so each reading is added to the running total.
	ifp->if_collisions += CSR_READ(sc, WMREG_COLC);
	// The cast on the first operand makes the whole sum 64 bits wide, so adding several large
	// counters cannot wrap.
	ifp->if_ierrors += (uint64_t)CSR_READ(sc, WMREG_CRCERRS) + CSR_READ(sc, WMREG_ALGNERRC) +
	    CSR_READ(sc, WMREG_SYMERRC) + CSR_READ(sc, WMREG_RXERRC) + CSR_READ(sc, WMREG_SEC) +
	    CSR_READ(sc, WMREG_CEXTERR) + CSR_READ(sc, WMREG_RLEC);
	ifp->if_iqdrops += (uint64_t)CSR_READ(sc, WMREG_MPC) + CSR_READ(sc, WMREG_RNBC);
	if (sc->sc_flags & WM_FLAG_HAS_MII)
		mii_tick(&sc->sc_mii);
	else
		wm_tbi_check_link(sc);
	splx(s);
	// A callout fires once, so each run arms the next, hz ticks or one second later.
	callout_reset(&sc->sc_tick, hz, wm_tick, sc);
}

bool
wm_suspend(device_t self, const pmf_qual_t *)
{
	struct wm_softc *sc = (struct wm_softc *)device_private(self);
	if (sc->sc_flags & WM_FLAG_HAS_MANAGE) {
		uint32_t manc = CSR_READ(sc, WMREG_MANC);
		if (sc->sc_chip >= WM_CHIP_82571)
			manc &= ~MANC_EN_MNG2HOST;
		CSR_WRITE(sc, WMREG_MANC, manc);
	}
	wm_release_hw_control(sc);
	// A false return would tell the power framework that the suspend failed; no path here gives
	// one.
	return true;
}

bool
wm_resume(device_t self, const pmf_qual_t *)
{
	wm_init_manageability((struct wm_softc *)device_private(self));
	return true;
}
