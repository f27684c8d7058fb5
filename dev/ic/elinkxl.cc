// The 3Com EtherLink XL core: register windows behind one command
// register, 128 upload descriptors in a ring of lists, 256 download
// descriptors on a free and a busy list, native media or an MII PHY
// clocked through window 4, the EEPROM's station address, the
// statistics window, and on B revisions and later checksum offload and
// the multicast hash filter.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/mbuf.h"
#include "sys/pmf.h"
#include "sys/rnd.h"
#include "sys/syslog.h"
#include "sys/timevar.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "net/bpf.h"
#include "dev/mii/mii.h"
#include "dev/mii/miivar.h"
#include "dev/mii/mii_bitbang.h"
#include "dev/ic/elinkxlreg.h"
#include "dev/ic/elinkxlvar.h"
#include "lib/libkern/libkern.h"

namespace {

// Both descriptor areas are plain arrays, so the index of an ex_rxdesc or ex_txdesc also picks its
// hardware descriptor. The pad bytes sit directly behind the last download descriptor and share
// its DMA map. The assertion holds the structures to the layout the chip reads: with 128 upload
// descriptors, 2048 bytes means 16 bytes each.
constexpr bus_size_t EX_UPD_AREA = EX_NUPD * sizeof(struct ex_upd);
constexpr bus_size_t EX_DPD_AREA = EX_NDPD * sizeof(struct ex_dpd);
constexpr bus_size_t EX_DPD_AREA_PAD = EX_DPD_AREA + EX_IP4CSUMTX_PADLEN;
static_assert(EX_UPD_AREA == 2048 && EX_DPD_AREA_PAD == 67620);
// 2046 is a 2048-byte cluster less the two bytes ex_add_rxbuf skips at the front. The same number
// is written into the status word of an armed descriptor and is the longest frame ex_rxdone
// accepts.
constexpr uint32_t EX_UPD_ARM = 2046, EX_RX_FRAGLEN = EX_FR_LAST | 2046;
constexpr int EX_TX_THRESH_MAX = 1518;

// Ties a bit of the window 3 media options to the ifmedia word users select and to the transceiver
// code the chip wants. ex_probemedia stores the code as the ifmedia entry's data, and ex_set_media
// takes it back from there.
struct ex_media {
	int		exm_mpbit;	// media-option bit
	const char	*exm_name;
	int		exm_ifmedia;
	int		exm_epmedia;	// transceiver select
};

// The order matters: when the card's configured default isn't present, ex_probemedia falls back on
// the first entry whose bit is set. A full-duplex entry shares the bit of its half-duplex twin and
// stands after it, so the fallback is a half-duplex one.
const struct ex_media ex_native_media[] = {
	{ELINK_MEDIACAP_10BASET, "10baseT", IFM_ETHER | IFM_10_T, ELINKMEDIA_10BASE_T},
	{ELINK_MEDIACAP_10BASET, "10baseT-FDX", IFM_ETHER | IFM_10_T | IFM_FDX,
	    ELINKMEDIA_10BASE_T},
	{ELINK_MEDIACAP_10BASE5, "10base5", IFM_ETHER | IFM_10_5, ELINKMEDIA_AUI},
	{ELINK_MEDIACAP_10BASE2, "10base2", IFM_ETHER | IFM_10_2, ELINKMEDIA_10BASE_2},
	{ELINK_MEDIACAP_100BASETX, "100baseTX", IFM_ETHER | IFM_100_TX, ELINKMEDIA_100BASE_TX},
	{ELINK_MEDIACAP_100BASETX, "100baseTX-FDX", IFM_ETHER | IFM_100_TX | IFM_FDX,
	    ELINKMEDIA_100BASE_TX},
	{ELINK_MEDIACAP_100BASEFX, "100baseFX", IFM_ETHER | IFM_100_FX, ELINKMEDIA_100BASE_FX},
	{ELINK_MEDIACAP_MII, "manual", IFM_ETHER | IFM_MANUAL, ELINKMEDIA_MII},
	{ELINK_MEDIACAP_100BASET4, "100baseT4", IFM_ETHER | IFM_100_T4, ELINKMEDIA_100BASE_T4},
};

inline uint16_t
rd2(struct ex_softc *sc, bus_size_t r)
{
	return bus_space_read_2(sc->sc_iot, sc->sc_ioh, r);
}

inline void
wr2(struct ex_softc *sc, bus_size_t r, uint16_t v)
{
	bus_space_write_2(sc->sc_iot, sc->sc_ioh, r, v);
}

inline uint32_t
rd4(struct ex_softc *sc, bus_size_t r)
{
	return bus_space_read_4(sc->sc_iot, sc->sc_ioh, r);
}

inline void
wr4(struct ex_softc *sc, bus_size_t r, uint32_t v)
{
	bus_space_write_4(sc->sc_iot, sc->sc_ioh, r, v);
}

inline void
cmd(struct ex_softc *sc, uint16_t c)
{
	wr2(sc, ELINK_COMMAND, c);
}

// The choice lasts until the next WINDOW_SELECT, and the same offset means another register in
// another window. Code here selects its window before touching windowed registers, and the PHY and
// statistics routines put window 1 back when done.
inline void
gowin(struct ex_softc *sc, int w)
{
	cmd(sc, (uint16_t)(WINDOW_SELECT | w));
}

// A status of all ones is a card that went away: nothing is in progress.
bool
in_progress(struct ex_softc *sc)
{
	const uint16_t s = rd2(sc, ELINK_STATUS);
	return s != 0xffff && (s & COMMAND_IN_PROGRESS) != 0;
}

// Polls at 10 microsecond steps, at most 10000 times, so about 100 ms in the worst case. It
// returns nothing, so a caller can't tell a finished command from a timeout.
void
waitcmd(struct ex_softc *sc)
{
	for (int i = 0; i < 10000 && in_progress(sc); i++)
		delay(10);
}

// Takes the descriptor's byte offset in the kernel mapping and adds it to the bus address of
// segment 0. This works because ex_area asks for a single contiguous segment: with 16-byte
// descriptors, number 3 lies at base + 48. The chip's list pointers are 32 bits wide, hence the
// cast.
inline uint32_t
upd_pa(struct ex_softc *sc, const struct ex_upd *u)
{
	return (uint32_t)(sc->sc_upd_dmamap->dm_segs[0].ds_addr +
	    (bus_addr_t)((const char *)u - (const char *)sc->sc_upd));
}

inline uint32_t
dpd_pa(struct ex_softc *sc, const struct ex_dpd *d)
{
	return (uint32_t)(sc->sc_dpd_dmamap->dm_segs[0].ds_addr +
	    (bus_addr_t)((const char *)d - (const char *)sc->sc_dpd));
}

// Syncs one descriptor rather than the whole area, since its neighbours may belong to the chip at
// that moment.
void
sync_upd(struct ex_softc *sc, const struct ex_upd *u, int ops)
{
	bus_dmamap_sync(sc->sc_dmat, sc->sc_upd_dmamap,
	    (bus_addr_t)((const char *)u - (const char *)sc->sc_upd), sizeof(*u), ops);
}

void
sync_dpd(struct ex_softc *sc, const struct ex_dpd *d, int ops)
{
	bus_dmamap_sync(sc->sc_dmat, sc->sc_dpd_dmamap,
	    (bus_addr_t)((const char *)d - (const char *)sc->sc_dpd), sizeof(*d), ops);
}

// Expects window 4 to be selected already; ex_mii_readreg and ex_mii_writereg see to that around
// the whole bit sequence.
uint32_t
ex_mii_bitbang_read(device_t self)
{
	struct ex_softc *sc = (struct ex_softc *)device_private(self);
	return rd2(sc, ELINK_W4_PHYSMGMT);
}

void
ex_mii_bitbang_write(device_t self, uint32_t val)
{
	struct ex_softc *sc = (struct ex_softc *)device_private(self);
	wr2(sc, ELINK_W4_PHYSMGMT, (uint16_t)val);
}

// The bits are, in order, data out, data in, clock, direction host to PHY and direction PHY to
// host. Data uses one pin both ways, and the last entry is 0 because clearing ELINK_PHY_DIR turns
// the pin round for reading.
const struct mii_bitbang_ops ex_mii_bitbang_ops = {
	ex_mii_bitbang_read,
	ex_mii_bitbang_write,
	{ELINK_PHY_DATA, ELINK_PHY_DATA, ELINK_PHY_CLK, ELINK_PHY_DIR, 0},
};

// Decides between the two chip generations: how ex_setup_tx tunes the transmitter, whether
// checksums are offloaded, and whether ex_set_mc can use the hash filter.
bool
is_90xb(const struct ex_softc *sc)
{
	return (sc->ex_conf & EX_CONF_90XB) != 0;
}

} // namespace

// Answering 0 for the other addresses keeps the bus scan in mii_attach from finding the same
// internal PHY many times over.
int
ex_mii_readreg(device_t self, int phy, int reg)
{
	struct ex_softc *sc = (struct ex_softc *)device_private(self);
	// The internal PHY answers at every address; only 24 is real.
	if ((sc->ex_conf & EX_CONF_INTPHY) && phy != 24)
		return 0;
	// The management pins exist in window 4, so it has to stay selected for the full exchange.
	// Window 1 is restored before returning.
	gowin(sc, 4);
	const int v = mii_bitbang_readreg(self, &ex_mii_bitbang_ops, phy, reg);
	gowin(sc, 1);
	return v;
}

void
ex_mii_writereg(device_t self, int phy, int reg, int val)
{
	struct ex_softc *sc = (struct ex_softc *)device_private(self);
	gowin(sc, 4);
	mii_bitbang_writereg(self, &ex_mii_bitbang_ops, phy, reg, val);
	gowin(sc, 1);
}

// The MII layer calls this when the link's mode changes, so that the MAC follows the PHY's duplex.
// It's a read-modify-write of one bit, which leaves the rest of the register as ex_set_media wrote
// it.
void
ex_mii_statchg(device_t self)
{
	struct ex_softc *sc = (struct ex_softc *)device_private(self);
	gowin(sc, 3);
	uint16_t mctl = rd2(sc, ELINK_W3_MAC_CONTROL);
	if (sc->ex_mii.mii_media_active & IFM_FDX)
		mctl |= MAC_CONTROL_FDX;
	else
		mctl &= (uint16_t)~MAC_CONTROL_FDX;
	wr2(sc, ELINK_W3_MAC_CONTROL, mctl);
	gowin(sc, 1);
}

// The chip gets 100 ms before its status is polled at all, then up to another 100 ms in waitcmd,
// all of it busy waiting. A reset drops the programmed state, so the watchdog and the
// adapter-failure path follow it with ex_init.
void
ex_reset(struct ex_softc *sc)
{
	cmd(sc, (sc->ex_conf & EX_CONF_RESETHACK) ? (uint16_t)(GLOBAL_RESET | 0x10) :
	    (uint16_t)GLOBAL_RESET);
	delay(100000);
	waitcmd(sc);
}

// Allows 100 polls of 100 microseconds, about 10 ms, then complains and returns 1. Window 0 must
// be selected.
int
ex_eeprom_busy(struct ex_softc *sc)
{
	for (int i = 0; i < 100; i++) {
		if (!(rd2(sc, ELINK_W0_EEPROM_COMMAND) & EEPROM_BUSY))
			return 0;
		delay(100);
	}
	aprint_error_dev(sc->sc_dev, "eeprom stays busy.\n");
	return 1;
}

// Waits twice: first for an earlier command to finish, then for its own read before taking the
// data. A timeout in either wait yields 0, the same value as a stored zero word. Window 0 is left
// selected.
uint16_t
ex_read_eeprom(struct ex_softc *sc, int w)
{
	gowin(sc, 0);
	if (ex_eeprom_busy(sc))
		return 0;
	const uint16_t c = (sc->ex_conf & EX_CONF_EEPROM_8BIT) ? READ_EEPROM8 : READ_EEPROM;
	const uint16_t off = (sc->ex_conf & EX_CONF_EEPROM_OFF) ? 0x30 : 0;
	// The word number is cut to six bits before the offset is added. For a part that needs
	// EX_CONF_EEPROM_OFF, word 0x0a is fetched from 0x3a.
	wr2(sc, ELINK_W0_EEPROM_COMMAND, (uint16_t)(c | (off + (w & 0x3f))));
	if (ex_eeprom_busy(sc))
		return 0;
	return rd2(sc, ELINK_W0_EEPROM_DATA);
}

// Window 3 must be selected by the caller. The old transceiver code is masked out first because
// the new one is ORed in, and bits of both would otherwise mix.
void
ex_set_xcvr(struct ex_softc *sc, uint16_t media)
{
	uint32_t icfg = rd4(sc, ELINK_W3_INTERNAL_CONFIG) & ~CONFIG_XCVR_SEL;
	if (media & (ELINK_MEDIACAP_MII | ELINK_MEDIACAP_100BASET4))
		icfg |= ELINKMEDIA_MII << CONFIG_XCVR_SEL_SHIFT;
	if (media & ELINK_MEDIACAP_100BASETX)
		icfg |= ELINKMEDIA_AUTO << CONFIG_XCVR_SEL_SHIFT;
	if (media & ELINK_MEDIACAP_100BASEFX)
		icfg |= ELINKMEDIA_100BASE_FX << CONFIG_XCVR_SEL_SHIFT;
	wr4(sc, ELINK_W3_INTERNAL_CONFIG, icfg);
}

// Builds the ifmedia list for cards without an MII PHY and picks the starting medium. ex_config
// calls it when EX_CONF_MII is clear.
void
ex_probemedia(struct ex_softc *sc)
{
	device_t self = sc->sc_dev;
	gowin(sc, 3);
	const uint16_t config1 = rd2(sc, ELINK_W3_INTERNAL_CONFIG_HI);
	const uint16_t reset_options = rd2(sc, ELINK_W3_MEDIA_OPTIONS);
	gowin(sc, 0);
	// The code sits in bits 4 to 6 of the register's upper half, so a config1 of 0x0040 gives 4.
	const int defmedia = (config1 >> 4) & 7;
	ifmedia_init(&sc->ex_mii.mii_media, 0, ex_media_chg, ex_media_stat);
	const struct ex_media *def = nullptr, *first = nullptr;
	bool any = false;
	for (const auto &m : ex_native_media) {
		if (!(reset_options & m.exm_mpbit))
			continue;
		if (!any)
			aprint_normal("%s: ", device_xname(self));
		aprint_normal("%s%s", any ? ", " : "", m.exm_name);
		any = true;
		// The transceiver code travels with the entry as its data, and ex_set_media later reads it
		// from ifm_cur->ifm_data.
		ifmedia_add(&sc->ex_mii.mii_media, m.exm_ifmedia, m.exm_epmedia, nullptr);
		if (first == nullptr)
			first = &m;
		// Both duplex variants carry the same transceiver code, so the test skips the full-duplex
		// one; otherwise the later entry would win and the default would be full duplex.
		if (!(m.exm_ifmedia & IFM_FDX) && m.exm_epmedia == defmedia)
			def = &m;
	}
	// A list with just IFM_NONE still gives ifmedia a current entry, so ex_set_media and
	// ex_media_stat have one to read.
	if (!any) {
		aprint_error_dev(self, "no media present!\n");
		ifmedia_add(&sc->ex_mii.mii_media, IFM_ETHER | IFM_NONE, 0, nullptr);
		ifmedia_set(&sc->ex_mii.mii_media, IFM_ETHER | IFM_NONE);
		return;
	}
	// The configured default may name a medium the options register doesn't report; the first one
	// present is used then.
	if (def == nullptr)
		def = first;
	if (def == nullptr)
		panic("ex_probemedia: impossible");
	aprint_normal(", default %s\n", def->exm_name);
	ifmedia_set(&sc->ex_mii.mii_media, def->exm_ifmedia);
}

namespace {

// What ex_config built, undone from the stage reached.
void
ex_unwind(struct ex_softc *sc, int stage, int ntx, int nrx)
{
	bus_dma_tag_t t = sc->sc_dmat;
	// Visits every receive slot, whatever nrx says, and goes by rx_mbhead alone, so slots not yet
	// filled must hold null there. Buffers are unloaded before the loop below destroys their maps.
	for (int i = 0; i < EX_NUPD; i++)
		if (sc->sc_rxdescs[i].rx_mbhead != nullptr) {
			bus_dmamap_unload(t, sc->sc_rxdescs[i].rx_dmamap);
			m_freem(sc->sc_rxdescs[i].rx_mbhead);
			sc->sc_rxdescs[i].rx_mbhead = nullptr;
		}
	for (int i = 0; i < nrx; i++)
		bus_dmamap_destroy(t, sc->sc_rxdescs[i].rx_dmamap);
	// Transmit maps are destroyed without an unload. On the failure path nothing has been sent
	// yet, and ex_detach runs ex_stop first, which empties the transmit list.
	for (int i = 0; i < ntx; i++)
		bus_dmamap_destroy(t, sc->sc_txdescs[i].tx_dmamap);
	// The stages are undone in reverse, 8 to 5 for the download area and 4 to 1 for the upload
	// area. With stage 6, for example, the download area is allocated and mapped but has no DMA
	// map: it is unmapped and freed, then the upload area goes completely.
	if (stage >= 8)
		bus_dmamap_unload(t, sc->sc_dpd_dmamap);
	if (stage >= 7)
		bus_dmamap_destroy(t, sc->sc_dpd_dmamap);
	if (stage >= 6)
		bus_dmamem_unmap(t, sc->sc_dpd, EX_DPD_AREA_PAD);
	if (stage >= 5)
		bus_dmamem_free(t, &sc->sc_dseg, sc->sc_drseg);
	if (stage >= 4)
		bus_dmamap_unload(t, sc->sc_upd_dmamap);
	if (stage >= 3)
		bus_dmamap_destroy(t, sc->sc_upd_dmamap);
	if (stage >= 2)
		bus_dmamem_unmap(t, sc->sc_upd, EX_UPD_AREA);
	if (stage >= 1)
		bus_dmamem_free(t, &sc->sc_useg, sc->sc_urseg);
}

// One descriptor area: allocated, mapped, its map made and loaded; the
// stage reached in *stage (four steps from base).
int
ex_area(struct ex_softc *sc, bus_size_t size, bus_dma_segment_t *seg, int *nseg, void **kva,
    bus_dmamap_t *map, const char *what, const char *mapwhat, int base, int *stage)
{
	device_t self = sc->sc_dev;
	bus_dma_tag_t t = sc->sc_dmat;
	// One segment at most, page-aligned: upd_pa and dpd_pa compute bus addresses by plain addition
	// and depend on the area being contiguous.
	int error = bus_dmamem_alloc(t, size, 4096, 0, seg, 1, nseg, BUS_DMA_NOWAIT);
	if (error != 0) {
		aprint_error_dev(self, "can't allocate %s descriptors, error = %d\n", what, error);
		return error;
	}
	*stage = base + 1;
	// The stage moves on just after each step succeeds, so a failure here leaves it at base + 1
	// and ex_unwind frees the memory without trying to unmap it.
	error = bus_dmamem_map(t, seg, *nseg, size, kva, BUS_DMA_NOWAIT | BUS_DMA_COHERENT);
	if (error != 0) {
		aprint_error_dev(self, "can't map %s descriptors, error = %d\n", what, error);
		return error;
	}
	// The zeros are needed later: the transmit padding is sent straight from this memory, and a
	// next pointer of 0 ends a descriptor list.
	memset(*kva, 0, size);
	*stage = base + 2;
	error = bus_dmamap_create(t, size, 1, size, 0, BUS_DMA_NOWAIT, map);
	if (error != 0) {
		aprint_error_dev(self, "can't create %s desc. DMA map, error = %d\n", mapwhat,
		    error);
		return error;
	}
	*stage = base + 3;
	error = bus_dmamap_load(t, *map, *kva, size, nullptr, BUS_DMA_NOWAIT);
	if (error != 0) {
		aprint_error_dev(self, "can't load %s desc. DMA map, error = %d\n", mapwhat, error);
		return error;
	}
	*stage = base + 4;
	return 0;
}

} // namespace

// Called once by the bus front end after it has filled in the bus handles, ex_conf flags and
// hooks. It returns nothing; success shows in EX_FLAGS_ATTACHED, which is set as the last step,
// and a failure undoes the DMA resources and leaves the flag clear.
void
ex_config(struct ex_softc *sc)
{
	device_t self = sc->sc_dev;
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;

	pmf_self_suspensor_init(self, &sc->sc_suspensor, &sc->sc_qual);
	callout_init(&sc->ex_mii_callout, 0);
	callout_setfunc(&sc->ex_mii_callout, ex_tick, sc);
	ex_reset(sc);

	uint8_t macaddr[ETHER_ADDR_LEN];
	// Each EEPROM word holds two address bytes, the high one first: a word of 0x1234 becomes 0x12,
	// 0x34.
	for (int i = 0; i < 3; i++) {
		const uint16_t w = ex_read_eeprom(sc, EEPROM_OEM_ADDR0 + i);
		macaddr[2 * i] = (uint8_t)(w >> 8);
		macaddr[2 * i + 1] = (uint8_t)w;
	}
	aprint_normal_dev(self, "MAC address %s\n", ether_sprintf(macaddr));

	// ex_init sets these bits again, because it may run after a reset.
	if (sc->ex_conf & (EX_CONF_INV_LED_POLARITY | EX_CONF_PHY_POWER)) {
		gowin(sc, 2);
		uint16_t v = rd2(sc, ELINK_W2_RESET_OPTIONS);
		if (sc->ex_conf & EX_CONF_INV_LED_POLARITY)
			v |= 0x10;
		if (sc->ex_conf & EX_CONF_PHY_POWER)
			v |= 0x4000;
		wr2(sc, ELINK_W2_RESET_OPTIONS, v);
	}
	if (sc->ex_conf & EX_CONF_NO_XCVR_PWR) {
		gowin(sc, 0);
		wr2(sc, ELINK_W0_MISC, 0x900);
	}

	// These three record how far the setup has come and are all that ex_unwind needs at the fail
	// label.
	int stage = 0, ntx = 0, nrx = 0;
	void *kva;
	if (ex_area(sc, EX_UPD_AREA, &sc->sc_useg, &sc->sc_urseg, &kva, &sc->sc_upd_dmamap,
	    "upload", "upload", 0, &stage) != 0)
		goto fail;
	sc->sc_upd = (struct ex_upd *)kva;
	if (ex_area(sc, EX_DPD_AREA_PAD, &sc->sc_dseg, &sc->sc_drseg, &kva, &sc->sc_dpd_dmamap,
	    "download", "download", 4, &stage) != 0)
		goto fail;
	sc->sc_dpd = (struct ex_dpd *)kva;
	// The pad is synced for writing once and for all; nothing writes to it after ex_area cleared
	// it.
	sc->sc_pad = (char *)kva + EX_DPD_AREA;
	bus_dmamap_sync(sc->sc_dmat, sc->sc_dpd_dmamap, EX_DPD_AREA, EX_IP4CSUMTX_PADLEN,
	    BUS_DMASYNC_PREWRITE);

	// The counter is also the record for unwinding. If map 5 can't be created, ntx stays at 5 and
	// exactly maps 0 to 4 are destroyed. The receive loop below works the same way with nrx.
	for (ntx = 0; ntx < EX_NDPD; ntx++) {
		const int error = bus_dmamap_create(sc->sc_dmat, MCLBYTES, EX_NDPDFRAGS, MCLBYTES,
		    0, BUS_DMA_NOWAIT, &sc->sc_txdescs[ntx].tx_dmamap);
		if (error != 0) {
			aprint_error_dev(self, "can't create tx DMA map %d, error = %d\n", ntx, error);
			goto fail;
		}
	}
	// A single segment is allowed, since an upload descriptor here describes one fragment.
	for (nrx = 0; nrx < EX_NUPD; nrx++) {
		const int error = bus_dmamap_create(sc->sc_dmat, MCLBYTES, 1, MCLBYTES, 0,
		    BUS_DMA_NOWAIT, &sc->sc_rxdescs[nrx].rx_dmamap);
		if (error != 0) {
			aprint_error_dev(self, "can't create rx DMA map %d, error = %d\n", nrx, error);
			goto fail;
		}
	}
	// ex_add_rxbuf appends to whatever rx_tail points at, so the ring has to start out empty.
	sc->rx_head = sc->rx_tail = nullptr;
	for (int i = 0; i < EX_NUPD; i++) {
		struct ex_rxdesc *rxd = &sc->sc_rxdescs[i];
		rxd->rx_mbhead = nullptr;
		rxd->rx_upd = &sc->sc_upd[i];
		rxd->rx_upd->upd_frags_len = EX_RX_FRAGLEN;
		// A nonzero return here means that no buffer at all could be had, because these slots have
		// no old one to fall back on.
		if (ex_add_rxbuf(sc, rxd) != 0) {
			aprint_error_dev(self, "can't allocate or map rx buffers\n");
			goto fail;
		}
	}

	// All download descriptors start on the free list in array order; the busy list is empty.
	for (int i = 0; i < EX_NDPD; i++) {
		struct ex_txdesc *txd = &sc->sc_txdescs[i];
		txd->tx_dpd = &sc->sc_dpd[i];
		txd->tx_mbhead = nullptr;
		txd->tx_next = i + 1 < EX_NDPD ? &sc->sc_txdescs[i + 1] : nullptr;
	}
	sc->tx_free = &sc->sc_txdescs[0];
	sc->tx_ftail = &sc->sc_txdescs[EX_NDPD - 1];
	sc->tx_head = sc->tx_tail = nullptr;

	gowin(sc, 3);
	// Kept in the softc because ex_set_media hands it to ex_set_xcvr on each initialisation.
	sc->ex_connectors = rd2(sc, ELINK_W3_MEDIA_OPTIONS);
	if (sc->ex_connectors & ELINK_MEDIACAP_MII)
		sc->ex_conf |= EX_CONF_MII;
	if (sc->ex_conf & EX_CONF_MII) {
		ex_set_xcvr(sc, (uint16_t)sc->ex_connectors);
		sc->ex_mii.mii_ifp = ifp;
		sc->ex_mii.mii_readreg = ex_mii_readreg;
		sc->ex_mii.mii_writereg = ex_mii_writereg;
		sc->ex_mii.mii_statchg = ex_mii_statchg;
		sc->sc_ethercom.ec_mii = &sc->ex_mii;
		ifmedia_init(&sc->ex_mii.mii_media, 0, ex_media_chg, ex_media_stat);
		mii_attach(self, &sc->ex_mii, (int)0xffffffff, -1, -1, 0);
		// Without a PHY, IFM_NONE is installed so that a current medium exists; with one,
		// autonegotiation is the default.
		if (LIST_FIRST(&sc->ex_mii.mii_phys) == nullptr) {
			ifmedia_add(&sc->ex_mii.mii_media, IFM_ETHER | IFM_NONE, 0, nullptr);
			ifmedia_set(&sc->ex_mii.mii_media, IFM_ETHER | IFM_NONE);
		} else {
			ifmedia_set(&sc->ex_mii.mii_media, IFM_ETHER | IFM_AUTO);
		}
	} else {
		ex_probemedia(sc);
	}

	strlcpy(ifp->if_xname, device_xname(self), IFNAMSIZ);
	ifp->if_softc = sc;
	ifp->if_start = ex_start;
	ifp->if_ioctl = ex_ioctl;
	ifp->if_watchdog = ex_watchdog;
	ifp->if_init = ex_init;
	ifp->if_stop = ex_stop;
	ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_NOTRAILERS | IFF_MULTICAST;
	// The first snapshot of the flags. ex_ifflags_cb compares against it to see what changed, so
	// code here that alters if_flags refreshes it afterwards.
	sc->sc_if_flags = (short)ifp->if_flags;
	ifp->if_mtu = ETHERMTU;
	ifp->if_snd.ifq_maxlen = 256;
	sc->sc_ethercom.ec_capabilities |= ETHERCAP_VLAN_MTU;
	if (is_90xb(sc))
		ifp->if_capabilities |= IFCAP_CSUM_IPv4_Tx | IFCAP_CSUM_IPv4_Rx |
		    IFCAP_CSUM_TCPv4_Tx | IFCAP_CSUM_TCPv4_Rx | IFCAP_CSUM_UDPv4_Tx |
		    IFCAP_CSUM_UDPv4_Rx;
	if_attach(ifp);
	ether_ifattach(ifp, macaddr);
	ether_set_ifflags_cb(&sc->sc_ethercom, ex_ifflags_cb);
	gowin(sc, 1);
	// A low threshold starts sending early; ex_txerr raises it in steps of 20 if the chip runs dry
	// in mid-frame.
	sc->tx_start_thresh = 20;
	sc->tx_succ_ok = 0;
	rnd_attach_source(&sc->rnd_source, device_xname(self), RND_TYPE_NET, 0);
	if (!pmf_device_register1(self, nullptr, nullptr, ex_shutdown))
		aprint_error_dev(self, "couldn't establish power handler\n");
	else
		pmf_class_network_register(self, ifp);
	// Lets ex_detach tell a finished attachment from one that failed and was already unwound.
	sc->ex_flags |= EX_FLAGS_ATTACHED;
	return;

fail:
	ex_unwind(sc, stage, ntx, nrx);
}

// Puts a buffer into a descriptor and appends it to the ring's tail. It returns 0 with a fresh
// buffer in place. It returns 1 if none could be had: the old buffer is then armed again and the
// frame in it is lost, or, if there was no old one, the descriptor stays off the ring.
int
ex_add_rxbuf(struct ex_softc *sc, struct ex_rxdesc *rxd)
{
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m != nullptr && (m_clget(m, M_DONTWAIT) == nullptr || !(m->m_flags & M_EXT))) {
		m_freem(m);
		m = nullptr;
	}
	int rval = 0;
	if (m == nullptr) {
		// Keep the old buffer (the frame in it is dropped).
		if (rxd->rx_mbhead == nullptr)
			return 1;
		m = rxd->rx_mbhead;
		rval = 1;
	} else if (rxd->rx_mbhead != nullptr) {
		// The old mbuf is only unloaded here, not freed: it now belongs to the caller, which
		// passes it up or drops it.
		bus_dmamap_unload(sc->sc_dmat, rxd->rx_dmamap);
	}
	m->m_len = m->m_pkthdr.len = MCLBYTES;
	m->m_data = m->m_ext.ext_buf;
	m->m_next = nullptr;
	// A reused buffer normally still has its map loaded, so it is loaded again only if the map is
	// empty.
	if (rval == 0 || rxd->rx_dmamap->dm_nsegs == 0) {
		const int error = bus_dmamap_load(sc->sc_dmat, rxd->rx_dmamap, m->m_ext.ext_buf,
		    MCLBYTES, nullptr, BUS_DMA_NOWAIT);
		if (error != 0) {
			aprint_error_dev(sc->sc_dev, "can't load rx buffer, error = %d\n", error);
			panic("ex_add_rxbuf");
		}
	}
	// Two bytes in, the IP header after the Ethernet header lands aligned.
	m->m_data = (char *)m->m_data + 2;
	rxd->rx_mbhead = m;
	struct ex_upd *u = rxd->rx_upd;
	u->upd_nextptr = 0;
	u->upd_pktstatus = EX_UPD_ARM;
	// The bus address has to move by the same two bytes as m_data, or the frame would start in a
	// different place from where the mbuf says.
	u->upd_frags_addr = (uint32_t)rxd->rx_dmamap->dm_segs[0].ds_addr + 2;
	u->upd_frags_len = EX_RX_FRAGLEN;
	rxd->rx_next = nullptr;
	// The descriptor ended its own list with a 0 link above; now the former tail is pointed at it,
	// both in the driver's list and in the chip's. A descriptor that is already the tail must not
	// be linked to itself.
	if (sc->rx_tail != nullptr && sc->rx_tail != rxd) {
		sc->rx_tail->rx_next = rxd;
		sc->rx_tail->rx_upd->upd_nextptr = upd_pa(sc, u);
		sync_upd(sc, sc->rx_tail->rx_upd, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
	}
	sc->rx_tail = rxd;
	if (sc->rx_head == nullptr)
		sc->rx_head = rxd;
	sync_upd(sc, u, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
	bus_dmamap_sync(sc->sc_dmat, rxd->rx_dmamap, 0, MCLBYTES, BUS_DMASYNC_PREREAD);
	return rval;
}

// Programs the receive filter from the interface flags and the multicast list, and keeps
// IFF_ALLMULTI in step with what the filter really lets through. It uses commands alone, so the
// selected window doesn't matter.
void
ex_set_mc(struct ex_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	struct ethercom *ec = &sc->sc_ethercom;
	uint16_t mask = FIL_INDIVIDUAL | FIL_BRDCST;
	if (ifp->if_flags & IFF_PROMISC) {
		mask |= FIL_PROMISC | FIL_MULTICAST;
		ifp->if_flags |= IFF_ALLMULTI;
		goto out;
	}
	if (LIST_FIRST(&ec->ec_multiaddrs) == nullptr) {
		ifp->if_flags &= ~IFF_ALLMULTI;
		goto out;
	}
	// From here on, leaving by goto out means that all multicast is accepted. This is the fallback
	// for older chips and for address ranges.
	mask |= FIL_MULTICAST;
	if (!is_90xb(sc)) {
		ifp->if_flags |= IFF_ALLMULTI;
		goto out;
	}
	// Bits set for groups left since the last call would keep matching, so all 256 are cleared
	// before the current list is entered.
	for (unsigned i = 0; i < 256; i++)
		cmd(sc, (uint16_t)(ELINK_CLEARHASHFILBIT | i));
	{
		struct ether_multi *enm;
		LIST_FOREACH(enm, &ec->ec_multiaddrs, enm_list) {
			// Differing ends mean a range of addresses, which can't be expressed as a few hash
			// bits.
			if (memcmp(enm->enm_addrlo, enm->enm_addrhi, ETHER_ADDR_LEN) != 0) {
				ifp->if_flags |= IFF_ALLMULTI;
				goto out;
			}
			// The low eight bits of the CRC choose the filter bit, so 0x12345678 sets bit 0x78.
			// Different groups may share a bit.
			const uint32_t crc = ether_crc32_be(enm->enm_addrlo, ETHER_ADDR_LEN);
			cmd(sc, (uint16_t)(ELINK_SETHASHFILBIT | (crc & 0xff)));
		}
	}
	// The switch from all multicast to hashed multicast comes only once each address on the list
	// has its bit.
	mask = (uint16_t)((mask & ~FIL_MULTICAST) | FIL_MULTIHASH);
	ifp->if_flags &= ~IFF_ALLMULTI;
out:
	cmd(sc, (uint16_t)(SET_RX_FILTER | mask));
}

// Restores the transmitter's tuning. ex_init and ex_txerr both call it after a TX_RESET has
// completed.
void
ex_setup_tx(struct ex_softc *sc)
{
	if (is_90xb(sc))
		cmd(sc, (uint16_t)(ELINK_TXRECLTHRESH | 0xff));
	else
		bus_space_write_1(sc->sc_iot, sc->sc_ioh, ELINK_DNPOLL, 6);
	// The threshold is capped at 1518, 0x5ee, which passes the mask unchanged and stays clear of
	// the command code.
	cmd(sc, (uint16_t)(SET_TX_START_THRESH | (sc->tx_start_thresh & 0x67ff)));
}

// Applies the current medium to the chip, called from ex_init. It leaves a window other than 1
// selected on the native path; ex_init selects window 1 again at its end.
void
ex_set_media(struct ex_softc *sc)
{
	uint16_t configreg;
	const int media = sc->ex_mii.mii_media.ifm_cur != nullptr ?
	    sc->ex_mii.mii_media.ifm_cur->ifm_media : IFM_ETHER | IFM_NONE;
	// With a PHY the duplex is what the link settled on; without one it is what the user chose.
	const bool fdx = (sc->ex_conf & EX_CONF_MII) ?
	    (sc->ex_mii.mii_media_active & IFM_FDX) != 0 : (media & IFM_FDX) != 0;
	gowin(sc, 3);
	wr2(sc, ELINK_W3_MAC_CONTROL, fdx ? MAC_CONTROL_FDX : 0);

	if (sc->ex_conf & EX_CONF_MII) {
		ex_set_xcvr(sc, (uint16_t)sc->ex_connectors);
		mii_mediachg(&sc->ex_mii);
		return;
	}

	// Everything is switched off first, with 800 microseconds to settle, so that the old
	// transceiver isn't driven together with the new one.
	gowin(sc, 4);
	wr2(sc, ELINK_W4_MEDIA_STATUS, 0);
	cmd(sc, STOP_TRANSCEIVER);
	delay(800);
	switch (IFM_SUBTYPE(media)) {
	case IFM_MANUAL:
		break;
	// Also taken when there is no current entry, since media was then set to IFM_NONE. That keeps
	// the ifm_cur access further down from following a null pointer.
	case IFM_NONE:
		return;
	case IFM_10_T:
		wr2(sc, ELINK_W4_MEDIA_STATUS, ENABLE_UTP);
		break;
	case IFM_10_2:
		cmd(sc, START_TRANSCEIVER);
		delay(800);
		break;
	case IFM_10_5:
		wr2(sc, ELINK_W4_MEDIA_STATUS, SQE_ENABLE);
		delay(800);
		break;
	case IFM_100_TX:
	case IFM_100_FX:
		wr2(sc, ELINK_W4_MEDIA_STATUS, LINKBEAT_ENABLE);
		delay(800);
		break;
	default:
		panic("ex_set_media: impossible");
	}
	gowin(sc, 3);
	// Only the transceiver field is replaced. The register is accessed as its upper half, which is
	// why mask and shift are reduced by 16.
	configreg = rd2(sc, ELINK_W3_INTERNAL_CONFIG_HI);
	configreg = (uint16_t)(configreg & ~(CONFIG_MEDIAMASK >> 16));
	configreg = (uint16_t)(configreg |
	    ((uint32_t)sc->ex_mii.mii_media.ifm_cur->ifm_data << (CONFIG_XCVR_SEL_SHIFT - 16)));
	wr2(sc, ELINK_W3_INTERNAL_CONFIG_HI, configreg);
}

// Turns the card on through the front end's hook. Without a hook it returns 0 and enabled stays
// false, so ex_disable does nothing either.
int
ex_enable(struct ex_softc *sc)
{
	if (!sc->enabled && sc->enable != nullptr) {
		if ((*sc->enable)(sc) != 0) {
			aprint_error_dev(sc->sc_dev, "device enable failed\n");
			return EIO;
		}
		sc->enabled = true;
	}
	return 0;
}

void
ex_disable(struct ex_softc *sc)
{
	if (sc->enabled && sc->disable != nullptr) {
		(*sc->disable)(sc);
		sc->enabled = false;
	}
}

// Brings the interface up from any state: it is used for the first start, after a reset, on a
// media change and from the interrupt handler. The card is enabled and stopped, fully programmed,
// and only then are the receiver and transmitter started.
int
ex_init(struct ifnet *ifp)
{
	struct ex_softc *sc = (struct ex_softc *)ifp->if_softc;
	const int s = splnet();
	int error = ex_enable(sc);
	if (error != 0) {
		ifp->if_flags &= ~IFF_RUNNING;
		aprint_error_dev(sc->sc_dev, "interface not running\n");
		splx(s);
		return error;
	}
	// A command left over from a reset has to finish before ex_stop issues its own.
	waitcmd(sc);
	// Frees all pending frames and rebuilds both lists, so that rx_head below is the start of a
	// freshly armed ring. The 0 keeps the card powered.
	ex_stop(ifp, 0);

	gowin(sc, 2);
	if (sc->ex_conf & (EX_CONF_INV_LED_POLARITY | EX_CONF_PHY_POWER)) {
		uint16_t v = rd2(sc, ELINK_W2_RESET_OPTIONS);
		if (sc->ex_conf & EX_CONF_INV_LED_POLARITY)
			v |= 0x10;
		if (sc->ex_conf & EX_CONF_PHY_POWER)
			v |= 0x4000;
		wr2(sc, ELINK_W2_RESET_OPTIONS, v);
	}
	// The address comes from the interface rather than the EEPROM, so one set by the administrator
	// takes effect here.
	const uint8_t *ea = (const uint8_t *)CLLADDR(ifp->if_sadl);
	for (int i = 0; i < ETHER_ADDR_LEN; i++)
		bus_space_write_1(sc->sc_iot, sc->sc_ioh, ELINK_W2_ADDR + (bus_size_t)i, ea[i]);
	for (int i = 0; i < ETHER_ADDR_LEN; i++)
		bus_space_write_1(sc->sc_iot, sc->sc_ioh, ELINK_W2_MASK + (bus_size_t)i, 0);

	gowin(sc, 3);
	// Each reset must be waited for before the next command is given.
	cmd(sc, RX_RESET);
	waitcmd(sc);
	cmd(sc, TX_RESET);
	waitcmd(sc);
	ex_setup_tx(sc);
	cmd(sc, (uint16_t)(SET_RX_EARLY_THRESH | 0x7ff));
	wr4(sc, ELINK_DMACTRL, rd4(sc, ELINK_DMACTRL) | ELINK_DMAC_DEFAULT);
	// The events enabled here are the same set that ex_intr tests and acknowledges.
	cmd(sc, (uint16_t)(SET_RD_0_MASK | (uint16_t)ELINK_WATCHED_INTERRUPTS));
	cmd(sc, (uint16_t)(SET_INTR_MASK | (uint16_t)ELINK_WATCHED_INTERRUPTS));
	// Clears events left from before the restart, in the chip and then in the bus glue, so that
	// they don't raise an interrupt at once.
	cmd(sc, (uint16_t)(ACK_INTR | 0xff));
	if (sc->intr_ack != nullptr)
		(*sc->intr_ack)(sc);
	ex_set_media(sc);
	ex_set_mc(sc);
	cmd(sc, STATS_ENABLE);
	cmd(sc, TX_ENABLE);
	// The chip needs the address of the ring before reception is enabled and the upload engine
	// released.
	wr4(sc, ELINK_UPLISTPTR, upd_pa(sc, sc->rx_head->rx_upd));
	cmd(sc, RX_ENABLE);
	cmd(sc, ELINK_UPUNSTALL);

	ifp->if_flags |= IFF_RUNNING;
	ifp->if_flags &= ~IFF_OACTIVE;
	// Sends what was queued while the interface was down. The flags are set before it because
	// ex_start may set IFF_OACTIVE again.
	ex_start(ifp);
	sc->sc_if_flags = (short)ifp->if_flags;
	gowin(sc, 1);
	callout_schedule(&sc->ex_mii_callout, hz);
	splx(s);
	return 0;
}

// Sends in batches: as long as one is outstanding, tx_head is set and nothing is added. The whole
// chain is built first and given to the chip in one go, with a completion interrupt requested for
// its last frame alone. ex_txdone can therefore take the entire busy list as finished.
void
ex_start(struct ifnet *ifp)
{
	struct ex_softc *sc = (struct ex_softc *)ifp->if_softc;
	if (sc->tx_head != nullptr || sc->tx_free == nullptr)
		return;
	struct ex_txdesc *txp = nullptr, *prevtxp = sc->tx_tail;
	while (ifp->if_snd.ifq_head != nullptr && sc->tx_free != nullptr) {
		struct mbuf *mb_head = IF_DEQUEUE(&ifp->if_snd);
		txp = sc->tx_free;
		bus_dmamap_t dmamap = txp->tx_dmamap;
		int error;
	reload:
		error = bus_dmamap_load_mbuf(sc->sc_dmat, dmamap, mb_head, BUS_DMA_NOWAIT);
		// The frame is spread over more pieces than a descriptor can hold. It is copied into one
		// mbuf, with a cluster if it exceeds MHLEN, and loaded again; without memory for the copy
		// it is dropped.
		if (error == EFBIG) {
			aprint_error_dev(sc->sc_dev, "too many segments, ");
			struct mbuf *mn = m_gethdr(M_DONTWAIT, MT_DATA);
			if (mn != nullptr && mb_head->m_pkthdr.len > MHLEN &&
			    (m_clget(mn, M_DONTWAIT) == nullptr || !(mn->m_flags & M_EXT))) {
				m_freem(mn);
				mn = nullptr;
			}
			if (mn == nullptr) {
				printf("aborting\n");
				m_freem(mb_head);
				ifp->if_oerrors++;
				// The descriptor hasn't left the free list yet, so the next frame simply uses it.
				continue;
			}
			printf("retrying\n");
			m_copydata(mb_head, 0, mb_head->m_pkthdr.len, mtod(mn, void *));
			mn->m_pkthdr.len = mn->m_len = mb_head->m_pkthdr.len;
			// The checksum requests are read from this header further down and would be lost with
			// the original mbuf.
			mn->m_pkthdr.csum_flags = mb_head->m_pkthdr.csum_flags;
			m_freem(mb_head);
			mb_head = mn;
			goto reload;
		}
		if (error != 0) {
			aprint_error_dev(sc->sc_dev, "can't load mbuf chain, error = %d\n", error);
			m_freem(mb_head);
			ifp->if_oerrors++;
			continue;
		}
		struct ex_dpd *dpd = txp->tx_dpd;
		int segment;
		uint32_t totlen = 0;
		for (segment = 0; segment < dmamap->dm_nsegs; segment++) {
			dpd->dpd_frags[segment].fr_addr = (uint32_t)dmamap->dm_segs[segment].ds_addr;
			dpd->dpd_frags[segment].fr_len = (uint32_t)dmamap->dm_segs[segment].ds_len;
			totlen += (uint32_t)dmamap->dm_segs[segment].ds_len;
		}
		const uint32_t csum = mb_head->m_pkthdr.csum_flags;
		// The chip sums a short frame's IP header wrongly: those asking
		// for it go out padded from the zeroed buffer.
		if ((csum & M_CSUM_IPv4) && totlen <= EX_IP4CSUMTX_PADLEN &&
		    segment < EX_NDPDFRAGS) {
			dpd->dpd_frags[segment].fr_addr = (uint32_t)sc->sc_dpd_dmamap->dm_segs[0].ds_addr +
			    (uint32_t)EX_DPD_AREA;
			// Brings the frame to EX_IP4CSUMTX_PADLEN + 1 bytes: one that is 10 bytes short of
			// EX_IP4CSUMTX_PADLEN gets 11 bytes of padding.
			dpd->dpd_frags[segment].fr_len = (uint32_t)(EX_IP4CSUMTX_PADLEN + 1 - totlen);
			totlen = EX_IP4CSUMTX_PADLEN + 1;
			segment++;
		}
		dpd->dpd_frags[segment - 1].fr_len |= EX_FR_LAST;
		txp->tx_mbhead = mb_head;
		bus_dmamap_sync(sc->sc_dmat, dmamap, 0, dmamap->dm_mapsize, BUS_DMASYNC_PREWRITE);
		// Taken off the free list only now that loading has succeeded.
		sc->tx_free = txp->tx_next;
		txp->tx_next = nullptr;
		dpd->dpd_nextptr = 0;
		// The word carries the frame length, with checksum requests ORed in for chips that can
		// compute them.
		uint32_t fsh = totlen;
		if (is_90xb(sc)) {
			if (csum & M_CSUM_IPv4)
				fsh |= EX_DPD_IPCKSUM;
			if (csum & M_CSUM_TCPv4)
				fsh |= EX_DPD_TCPCKSUM;
			if (csum & M_CSUM_UDPv4)
				fsh |= EX_DPD_UDPCKSUM;
		}
		dpd->dpd_fsh = fsh;
		sync_dpd(sc, dpd, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
		if (sc->tx_head == nullptr) {
			sc->tx_head = txp;
		} else {
			// Both links are needed: tx_next for the driver's own walk and dpd_nextptr, a bus
			// address, for the chip.
			prevtxp->tx_next = txp;
			prevtxp->tx_dpd->dpd_nextptr = dpd_pa(sc, dpd);
			sync_dpd(sc, prevtxp->tx_dpd, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
		}
		sc->tx_tail = txp;
		prevtxp = txp;
		if (ifp->if_bpf != nullptr)
			bpf_mtap((struct bpf_if *)ifp->if_bpf, mb_head);
	}
	if (sc->tx_head != nullptr) {
		// Marks the end of the batch as the point to interrupt.
		sc->tx_tail->tx_dpd->dpd_fsh |= EX_DPD_DNIND;
		sync_dpd(sc, sc->tx_tail->tx_dpd, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
		ifp->if_flags |= IFF_OACTIVE;
		cmd(sc, ELINK_DNUNSTALL);
		wr4(sc, ELINK_DNLISTPTR, dpd_pa(sc, sc->tx_head->tx_dpd));
		// If no completion has cleared this within five seconds, ex_watchdog resets the card.
		ifp->if_timer = 5;
	}
}

namespace {

// A transmit error: the transmitter reset, the start threshold raised
// after underruns close together.
void
ex_txerr(struct ex_softc *sc, uint16_t txstat, bool found)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	// The download engine is halted, and given up to about 1 ms to end its transfer, before the
	// transmitter is reset under it.
	cmd(sc, ELINK_DNSTALL);
	for (int i = 0; i < 1000; i++) {
		if (!(rd4(sc, ELINK_DMACTRL) & ELINK_DMAC_DNINPROG))
			break;
		delay(1);
	}
	cmd(sc, TX_RESET);
	ifp->if_oerrors++;
	ifp->if_flags &= ~IFF_OACTIVE;
	printf("%s:%s%s%s", device_xname(sc->sc_dev),
	    (txstat & TXS_UNDERRUN) ? " transmit underrun" : "",
	    (txstat & TXS_JABBER) ? " jabber" : "",
	    (txstat & TXS_RECLAIM) ? " reclaim" : "");
	if (!found)
		printf(" unknown Tx error");
	printf(" (%x)", txstat);
	if (txstat & TXS_UNDERRUN) {
		printf(" @%d", sc->tx_start_thresh);
		// tx_succ_ok counts finished batches since the last underrun and stops at 256. Fewer than
		// that means underruns are frequent, so more of a frame is buffered before sending starts:
		// 20 becomes 40, while 1500 becomes 1518, the cap.
		if (sc->tx_succ_ok < 256) {
			sc->tx_start_thresh = sc->tx_start_thresh + 20 < EX_TX_THRESH_MAX ?
			    sc->tx_start_thresh + 20 : EX_TX_THRESH_MAX;
			printf(", new threshold is %d", sc->tx_start_thresh);
		}
		sc->tx_succ_ok = 0;
	}
	printf("\n");
	if (txstat & TXS_MAX_COLLISION)
		ifp->if_collisions += 16;
	// The reset issued above must be over before ex_setup_tx sends new commands.
	waitcmd(sc);
	ex_setup_tx(sc);
}

// Handles the transmit status that comes with TX_COMPLETE, resets the transmitter if needed, and
// restarts it.
void
ex_txstat(struct ex_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	uint16_t txstat = 0;
	bool found = false;
	// The chip can hold several status entries. Each read shows one, the write removes it, and the
	// bits are collected in txstat. The limit of 32 ends the loop if the register never clears.
	for (int guard = 0; guard < 32; guard++) {
		const uint16_t i = rd2(sc, ELINK_TXSTATUS);
		if (!(i & TXS_COMPLETE))
			break;
		found = true;
		txstat |= (uint16_t)(i & 0xff00);
		wr2(sc, ELINK_TXSTATUS, 0);
	}
	// An interrupt without any status entry is treated as an error too.
	if (!found || (txstat & (TXS_UNDERRUN | TXS_JABBER | TXS_RECLAIM))) {
		ex_txerr(sc, txstat, found);
	} else {
		if (txstat & TXS_MAX_COLLISION)
			ifp->if_collisions += 16;
		ifp->if_flags &= ~IFF_OACTIVE;
	}
	cmd(sc, TX_ENABLE);
	// Frames are still on the busy list, so the chip is pointed at its head again. The timer is
	// kept at 1 or more so that the watchdog covers this attempt as well.
	if (sc->tx_head != nullptr) {
		ifp->if_flags |= IFF_OACTIVE;
		cmd(sc, ELINK_DNUNSTALL);
		wr4(sc, ELINK_DNLISTPTR, dpd_pa(sc, sc->tx_head->tx_dpd));
		if (ifp->if_timer < 1)
			ifp->if_timer = 1;
	}
}

// Retires the whole busy list without looking at single descriptors, which is right because
// ex_start asks for the interrupt on the last one only and adds nothing in between.
void
ex_txdone(struct ex_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	for (struct ex_txdesc *txp = sc->tx_head; txp != nullptr; txp = txp->tx_next) {
		bus_dmamap_sync(sc->sc_dmat, txp->tx_dmamap, 0, txp->tx_dmamap->dm_mapsize,
		    BUS_DMASYNC_POSTWRITE);
		bus_dmamap_unload(sc->sc_dmat, txp->tx_dmamap);
		if (txp->tx_mbhead != nullptr) {
			ifp->if_obytes += (uint64_t)txp->tx_mbhead->m_pkthdr.len;
			m_freem(txp->tx_mbhead);
			txp->tx_mbhead = nullptr;
		}
		ifp->if_opackets++;
	}
	if (sc->tx_head != nullptr) {
		// The busy chain is moved over in one piece. When the free list is empty its old tail is
		// meaningless, so the chain becomes the list itself.
		if (sc->tx_free == nullptr)
			sc->tx_free = sc->tx_head;
		else
			sc->tx_ftail->tx_next = sc->tx_head;
		sc->tx_ftail = sc->tx_tail;
		sc->tx_head = sc->tx_tail = nullptr;
	}
	ifp->if_flags &= ~IFF_OACTIVE;
	// Nothing left in flight: nothing for the watchdog to wait for.
	ifp->if_timer = 0;
	if (sc->tx_succ_ok < 256)
		sc->tx_succ_ok++;
}

// Takes completed frames from the head of the ring, refills each descriptor and returns it at the
// tail, then passes the frame to the network layer.
void
ex_rxdone(struct ex_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	// Tagged frames may be four bytes longer than the usual maximum, so another set of error bits
	// applies when they are enabled.
	const uint32_t errmask = (sc->sc_ethercom.ec_capenable & ETHERCAP_VLAN_MTU) ?
	    EX_UPD_ERR_VLAN : EX_UPD_ERR;
	// Refilled descriptors join the same ring, so on a busy wire the loop might not end by itself;
	// one pass is limited to EX_NUPD frames.
	for (int guard = 0; guard < EX_NUPD && sc->rx_head != nullptr; guard++) {
		struct ex_rxdesc *rxd = sc->rx_head;
		sync_upd(sc, rxd->rx_upd, BUS_DMASYNC_POSTREAD | BUS_DMASYNC_POSTWRITE);
		// Copied now, because ex_add_rxbuf overwrites the status word when it arms the descriptor
		// again.
		const uint32_t pktstat = rxd->rx_upd->upd_pktstatus;
		if (!(pktstat & EX_UPD_COMPLETE)) {
			sync_upd(sc, rxd->rx_upd, BUS_DMASYNC_PREREAD);
			break;
		}
		bus_dmamap_sync(sc->sc_dmat, rxd->rx_dmamap, 0, MCLBYTES, BUS_DMASYNC_POSTREAD);
		struct mbuf *m = rxd->rx_mbhead;
		// Unlinked before the refill, which appends at rx_tail. If this was the only descriptor
		// the tail must become null, or the ring would link to a removed entry.
		sc->rx_head = rxd->rx_next;
		if (sc->rx_head == nullptr)
			sc->rx_tail = nullptr;
		if (ex_add_rxbuf(sc, rxd) != 0) {
			// No fresh buffer: the old one went back on the ring.
			ifp->if_ierrors++;
			// Here m is the very buffer that was armed again, so it must be neither freed nor
			// passed up.
			continue;
		}
		if (pktstat & errmask) {
			ifp->if_ierrors++;
			m_freem(m);
			continue;
		}
		const int total_len = (int)(pktstat & EX_UPD_PKTLENMASK);
		if (total_len < (int)sizeof(struct ether_header)) {
			m_freem(m);
			continue;
		}
		// The length field reaches 8191; more than the fragment armed
		// would hand up bytes past the cluster.
		if (total_len > (int)EX_UPD_ARM) {
			ifp->if_ierrors++;
			m_freem(m);
			continue;
		}
		m->m_pkthdr.rcvif = ifp;
		// Replaces the MCLBYTES that ex_add_rxbuf stored as a placeholder.
		m->m_pkthdr.len = m->m_len = total_len;
		if (ifp->if_bpf != nullptr)
			bpf_mtap((struct bpf_if *)ifp->if_bpf, m);
		if (is_90xb(sc)) {
			// A checksum result is passed on only if the chip checked it and the interface has
			// that offload enabled. The BAD flag is added to the normal one, telling the stack
			// that the check was made and failed.
			const uint32_t want = (uint32_t)ifp->if_csum_flags_rx;
			if ((pktstat & EX_UPD_IPCHECKED) && (want & M_CSUM_IPv4)) {
				m->m_pkthdr.csum_flags |= M_CSUM_IPv4;
				if (pktstat & EX_UPD_IPCKSUMERR)
					m->m_pkthdr.csum_flags |= M_CSUM_IPv4_BAD;
			}
			if ((pktstat & EX_UPD_TCPCHECKED) && (want & M_CSUM_TCPv4)) {
				m->m_pkthdr.csum_flags |= M_CSUM_TCPv4;
				if (pktstat & EX_UPD_TCPCKSUMERR)
					m->m_pkthdr.csum_flags |= M_CSUM_TCP_UDP_BAD;
			} else if ((pktstat & EX_UPD_UDPCHECKED) && (want & M_CSUM_UDPv4)) {
				m->m_pkthdr.csum_flags |= M_CSUM_UDPv4;
				if (pktstat & EX_UPD_UDPCKSUMERR)
					m->m_pkthdr.csum_flags |= M_CSUM_TCP_UDP_BAD;
			}
		}
		ifp->if_ipackets++;
		ifp->if_ibytes += (uint64_t)total_len;
		(*ifp->if_input)(ifp, m);
	}
}

} // namespace

// Loops until no watched event is pending and returns 1 if it handled anything. Returning 0 lets
// other devices on a shared interrupt line have their turn.
int
ex_intr(void *arg)
{
	struct ex_softc *sc = (struct ex_softc *)arg;
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	if (!(ifp->if_flags & IFF_RUNNING) || !device_is_active(sc->sc_dev))
		return 0;
	int ret = 0;
	for (int guard = 0; guard < 1000; guard++) {
		const uint16_t stat = rd2(sc, ELINK_STATUS);
		// All ones is what a removed card reads as; taking it for real events would start every
		// handler.
		if (stat == 0xffff || !(stat & (ELINK_WATCHED_INTERRUPTS | INTR_LATCH)))
			break;
		ret = 1;
		// Acknowledged before the work is done, so that an event arriving meanwhile is raised
		// again and seen on the next pass.
		cmd(sc, (uint16_t)(ACK_INTR | (stat & (ELINK_WATCHED_INTERRUPTS | INTR_LATCH))));
		if (sc->intr_ack != nullptr)
			(*sc->intr_ack)(sc);
		if (stat & ADAPTER_FAILURE) {
			aprint_error_dev(sc->sc_dev, "adapter failure (%x)\n", stat);
			ex_reset(sc);
			ex_init(ifp);
			return 1;
		}
		if (stat & STATS_UPDATE)
			ex_getstats(sc);
		// The status path comes first and, if frames are outstanding, restarts the list, so the
		// batch isn't retired in the same pass.
		if (stat & TX_COMPLETE)
			ex_txstat(sc);
		else if (stat & DN_COMPLETE)
			ex_txdone(sc);
		if (stat & UP_COMPLETE) {
			ex_rxdone(sc);
			// A list pointer of 0 means that the chip reached the end of the ring; ex_init
			// rebuilds it and hands over a new start address.
			if (rd4(sc, ELINK_UPLISTPTR) == 0) {
				aprint_error_dev(sc->sc_dev, "uplistptr was 0\n");
				ex_init(ifp);
				return 1;
			}
			if (rd4(sc, ELINK_UPPKTSTATUS) & ELINK_UPS_STALLED) {
				aprint_error_dev(sc->sc_dev, "receive stalled\n");
				cmd(sc, ELINK_UPUNSTALL);
			}
		}
		rnd_add_uint32(&sc->rnd_source, stat);
	}
	// One attempt after the loop is enough; ex_start returns at once if a batch is still out.
	if (ret && ifp->if_snd.ifq_head != nullptr)
		ex_start(ifp);
	return ret;
}

// Tells a change that needs a full reinitialisation, reported as ENETRESET, from one in
// promiscuous mode, where reloading the filter will do.
int
ex_ifflags_cb(struct ethercom *ec)
{
	struct ifnet *ifp = &ec->ec_if;
	struct ex_softc *sc = (struct ex_softc *)ifp->if_softc;
	const int change = ifp->if_flags ^ sc->sc_if_flags;
	if ((change & ~(IFF_CANTCHANGE | IFF_DEBUG)) != 0)
		return ENETRESET;
	if (change & IFF_PROMISC)
		ex_set_mc(sc);
	sc->sc_if_flags = (short)ifp->if_flags;
	return 0;
}

int
ex_ioctl(struct ifnet *ifp, u_long command, void *data)
{
	struct ex_softc *sc = (struct ex_softc *)ifp->if_softc;
	const int s = splnet();
	int error;
	if (command == SIOCSIFMEDIA || command == SIOCGIFMEDIA) {
		error = ifmedia_ioctl(ifp, (struct ifreq *)data, &sc->ex_mii.mii_media, command);
	} else {
		error = ether_ioctl(ifp, command, data);
		// Typically a changed multicast list. On a stopped interface the filter can wait, since
		// ex_init programs it.
		if (error == ENETRESET) {
			error = 0;
			if (ifp->if_flags & IFF_RUNNING)
				ex_set_mc(sc);
		}
	}
	sc->sc_if_flags = (short)ifp->if_flags;
	splx(s);
	return error;
}

// The counters clear when read, so each call adds what has gathered since the previous one. It
// moves through windows 6 and 4 and ends in window 1.
void
ex_getstats(struct ex_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	bus_space_tag_t t = sc->sc_iot;
	bus_space_handle_t h = sc->sc_ioh;
	gowin(sc, 6);
	// Frames are counted as they are sent and received: the chip's counts
	// of them are only read, which clears them.
	(void)bus_space_read_1(t, h, 0x09);
	(void)bus_space_read_1(t, h, 0x07);
	(void)bus_space_read_1(t, h, 0x06);
	ifp->if_ierrors += bus_space_read_1(t, h, 0x05);
	// The second register counts double: readings of 3 and 2 add 3 + 2 * 2 = 7 collisions.
	ifp->if_collisions += bus_space_read_1(t, h, 0x04) +
	    2 * (uint64_t)bus_space_read_1(t, h, 0x02);
	(void)bus_space_read_2(t, h, 0x0a);
	(void)bus_space_read_2(t, h, 0x0c);
	(void)bus_space_read_1(t, h, 0x08);
	(void)bus_space_read_1(t, h, 0x03);
	(void)bus_space_read_1(t, h, 0x01);
	(void)bus_space_read_1(t, h, 0x00);
	gowin(sc, 4);
	(void)bus_space_read_1(t, h, ELINK_W4_BADSSD);
	gowin(sc, 1);
}

void
ex_printstats(struct ex_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	ex_getstats(sc);
	printf("in %llu out %llu ierror %llu oerror %llu ibytes %llu obytes %llu\n",
	    (unsigned long long)ifp->if_ipackets, (unsigned long long)ifp->if_opackets,
	    (unsigned long long)ifp->if_ierrors, (unsigned long long)ifp->if_oerrors,
	    (unsigned long long)ifp->if_ibytes, (unsigned long long)ifp->if_obytes);
}

// Runs once a second to poll the PHY and collect the statistics. On an inactive device it returns
// without rescheduling, which ends the cycle.
void
ex_tick(void *arg)
{
	struct ex_softc *sc = (struct ex_softc *)arg;
	if (!device_is_active(sc->sc_dev))
		return;
	// Both jobs switch register windows, so the interrupt handler has to be kept out while they
	// run.
	const int s = splnet();
	if (sc->ex_conf & EX_CONF_MII)
		mii_tick(&sc->ex_mii);
	// Collecting statistics begins with a window command, so it is put off to the next tick if the
	// chip is still busy with one.
	if (!in_progress(sc))
		ex_getstats(sc);
	splx(s);
	callout_schedule(&sc->ex_mii_callout, hz);
}

// Reached when if_timer runs out before ex_txdone has cleared it. Frames still queued on the chip
// are freed by the ex_stop inside ex_init.
void
ex_watchdog(struct ifnet *ifp)
{
	struct ex_softc *sc = (struct ex_softc *)ifp->if_softc;
	log(LOG_ERR, "%s: device timeout\n", device_xname(sc->sc_dev));
	ifp->if_oerrors++;
	ex_reset(sc);
	ex_init(ifp);
}

// Halts the chip, drops the frames held by both lists and rebuilds them ready for use, so that
// ex_init can start from them directly. With disable set, the card is also turned off.
void
ex_stop(struct ifnet *ifp, int disable)
{
	struct ex_softc *sc = (struct ex_softc *)ifp->if_softc;
	cmd(sc, RX_DISABLE);
	cmd(sc, TX_DISABLE);
	cmd(sc, STOP_TRANSCEIVER);
	for (struct ex_txdesc *tx = sc->tx_head; tx != nullptr; tx = tx->tx_next) {
		if (tx->tx_mbhead == nullptr)
			continue;
		m_freem(tx->tx_mbhead);
		tx->tx_mbhead = nullptr;
		bus_dmamap_unload(sc->sc_dmat, tx->tx_dmamap);
		tx->tx_dpd->dpd_fsh = tx->tx_dpd->dpd_nextptr = 0;
		sync_dpd(sc, tx->tx_dpd, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
	}
	sc->tx_tail = sc->tx_head = nullptr;
	// The free list is relinked from the array, whatever state the two lists were in.
	for (int i = 0; i < EX_NDPD; i++)
		sc->sc_txdescs[i].tx_next = i + 1 < EX_NDPD ? &sc->sc_txdescs[i + 1] : nullptr;
	sc->tx_free = &sc->sc_txdescs[0];
	sc->tx_ftail = &sc->sc_txdescs[EX_NDPD - 1];

	// Emptied first, so that the refills below form a new ring in array order and don't attach to
	// the old tail.
	sc->rx_head = sc->rx_tail = nullptr;
	for (int i = 0; i < EX_NUPD; i++) {
		struct ex_rxdesc *rxd = &sc->sc_rxdescs[i];
		if (rxd->rx_mbhead != nullptr) {
			bus_dmamap_unload(sc->sc_dmat, rxd->rx_dmamap);
			m_freem(rxd->rx_mbhead);
			rxd->rx_mbhead = nullptr;
		}
		// The result isn't needed: a slot that gets no buffer is left off the ring, which is then
		// shorter until the next ex_stop.
		ex_add_rxbuf(sc, rxd);
	}
	cmd(sc, (uint16_t)(ACK_INTR | (uint16_t)INTR_LATCH));
	callout_stop(&sc->ex_mii_callout);
	if (sc->ex_conf & EX_CONF_MII)
		mii_down(&sc->ex_mii);
	if (disable)
		ex_disable(sc);
	ifp->if_flags &= ~(IFF_RUNNING | IFF_OACTIVE);
	sc->sc_if_flags = (short)ifp->if_flags;
	ifp->if_timer = 0;
}

// A new medium takes a complete restart. If the interface is down, the choice stays in the ifmedia
// record and the next ex_init applies it.
int
ex_media_chg(struct ifnet *ifp)
{
	if (ifp->if_flags & IFF_UP)
		ex_init(ifp);
	return 0;
}

// Leaves the request untouched unless the interface is up and running.
void
ex_media_stat(struct ifnet *ifp, struct ifmediareq *req)
{
	struct ex_softc *sc = (struct ex_softc *)ifp->if_softc;
	if (!(ifp->if_flags & IFF_UP) || !(ifp->if_flags & IFF_RUNNING))
		return;
	if (sc->ex_conf & EX_CONF_MII) {
		mii_pollstat(&sc->ex_mii);
		req->ifm_status = sc->ex_mii.mii_media_status;
		req->ifm_active = sc->ex_mii.mii_media_active;
		return;
	}
	gowin(sc, 4);
	req->ifm_status = IFM_AVALID;
	// Nothing is negotiated on native media, so the selected entry is reported as the active one,
	// and link beat alone decides whether the link counts as up.
	req->ifm_active = sc->ex_mii.mii_media.ifm_cur->ifm_media;
	if (rd2(sc, ELINK_W4_MEDIA_STATUS) & MEDIA_STATUS_LINKBEAT)
		req->ifm_status |= IFM_ACTIVE;
	gowin(sc, 1);
}

int
ex_activate(device_t self, devact_t act)
{
	struct ex_softc *sc = (struct ex_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	if_deactivate(&sc->sc_ethercom.ec_if);
	return 0;
}

// Takes down in an order that matters: the chip and its tick are stopped first, then the interface
// leaves the network stack, and the DMA memory goes last.
int
ex_detach(struct ex_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	if (!(sc->ex_flags & EX_FLAGS_ATTACHED))
		return 0;
	ex_stop(ifp, 1);
	callout_destroy(&sc->ex_mii_callout);
	if (sc->ex_conf & EX_CONF_MII)
		mii_detach(&sc->ex_mii, -1, -1);
	ifmedia_delete_instance(&sc->ex_mii.mii_media, IFM_INST_ANY);
	rnd_detach_source(&sc->rnd_source);
	ether_ifdetach(ifp);
	if_detach(ifp);
	// Stage 8 with full counts undoes everything. It also frees the receive buffers that ex_stop
	// has just put in place.
	ex_unwind(sc, 8, EX_NDPD, EX_NUPD);
	pmf_device_deregister(sc->sc_dev);
	sc->ex_flags &= ~EX_FLAGS_ATTACHED;
	return 0;
}

bool
ex_shutdown(device_t self, int)
{
	struct ex_softc *sc = (struct ex_softc *)device_private(self);
	ex_stop(&sc->sc_ethercom.ec_if, 1);
	// Leave the card answering, as firmware after a warm boot expects.
	ex_enable(sc);
	return true;
}
