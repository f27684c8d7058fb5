// The RT2561/RT2661 chip core: an 8051 that runs microcode loaded at the
// first initialisation, five transmit rings and a receive ring in host
// memory, a transmit status FIFO feeding AMRR. A bus front end maps the
// registers, fills in the state and calls attach.
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/firmload.h"
#include "sys/kmem.h"
#include "sys/mbuf.h"
#include "sys/pmf.h"
#include "machine/intr.h"
#include "lib/libkern/libkern.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "net/bpf.h"
#include "net80211/ieee80211.h"
#include "net80211/ieee80211_var.h"
#include "net80211/ieee80211_node.h"
#include "net80211/ieee80211_crypto.h"
#include "net80211/ieee80211_ioctl.h"
#include "dev/ic/ralink_core.h"
#include "dev/usb/usbwlan.h"
#include "dev/ic/rt2661var.h"

extern int hz;

namespace {

constexpr int RT2661_RXTAP_LEN = 24, RT2661_TXTAP_LEN = 16;
constexpr int TX_DESC = 56, RX_DESC = 64;

constexpr struct {
	uint32_t reg, val;
} rt2661_def_mac[25] = {
	{0x3040, 0x0000b032}, {0x3044, 0x9eb39eb3}, {0x3048, 0x8a8b8c8d}, {0x304c, 0x00858687},
	{0x305c, 0x2e31353b}, {0x3060, 0x2a2a2a2c}, {0x307c, 0x0000000f}, {0x3018, 0x00000fff},
	{0x3020, 0x016c030a}, {0x3028, 0x00000718}, {0x3030, 0x00000004}, {0x3034, 0x0000e000},
	{0x30a0, 0}, {0x30a4, 0}, {0x30b4, 0}, {0x3084, 0x000023b0}, {0x3094, 0x060a100c},
	{0x3098, 0x00080606}, {0x309c, 0x00000a08}, {0x3460, 0x3cca4808}, {0x3420, 0x00002273},
	{0x3424, 0x00002344}, {0x3428, 0x000034aa}, {0x3484, 0x00000200}, {0x2104, 0xffffffff},
};

constexpr struct ral_bbp_pair rt2661_def_bbp[25] = {
	{3, 0x00}, {15, 0x30}, {17, 0x20}, {21, 0xc8}, {22, 0x38}, {23, 0x06}, {24, 0xfe},
	{25, 0x0a}, {26, 0x0d}, {34, 0x12}, {37, 0x07}, {39, 0xf8}, {41, 0x60}, {53, 0x10},
	{54, 0x18}, {60, 0x10}, {61, 0x04}, {62, 0x04}, {75, 0xfe}, {86, 0xfe}, {88, 0xfe},
	{90, 0x0f}, {99, 0x00}, {102, 0x16}, {107, 0x04},
};

constexpr uint8_t rt2661_rateset_11g[12] = {2, 4, 11, 22, 12, 18, 24, 36, 48, 72, 96, 108};

// The RF tables' channels, in row order.
constexpr uint8_t rf_chans[38] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 36, 40, 44, 48,
    52, 56, 60, 64, 100, 104, 108, 112, 116, 120, 124, 128, 132, 136, 140, 149, 153, 157, 161,
    165};

// The 5 GHz rows, from channel 36 on: RF 0, RF 2, RF 3 of each table.
constexpr uint32_t rf1_r2[24] = {0x01266, 0x01268, 0x01269, 0x0126a, 0x0126b, 0x0126c, 0x0126e,
    0x0126f, 0x0128a, 0x0128b, 0x0128c, 0x0128d, 0x0128e, 0x012a0, 0x012a1, 0x012a2, 0x012a3,
    0x012a4, 0x012a6, 0x012a8, 0x012a9, 0x012ab, 0x012ac, 0x012ad};
constexpr uint8_t rf1_r3[24] = {8, 0, 2, 4, 6, 8, 0, 2, 0, 2, 4, 6, 8, 0, 2, 4, 6, 8, 0, 7, 9, 1, 3,
    5};
constexpr uint32_t rf2_5g[24][3] = {
	{0x00b35, 0x11206, 0x30280}, {0x00b34, 0x111a0, 0x30280}, {0x00b34, 0x111a1, 0x30286},
	{0x00b34, 0x111a3, 0x30282}, {0x00b34, 0x111a4, 0x30288}, {0x00b34, 0x111a6, 0x30284},
	{0x00b34, 0x111a8, 0x30280}, {0x00b34, 0x111a9, 0x30286}, {0x00b35, 0x11226, 0x30280},
	{0x00b35, 0x11228, 0x30280}, {0x00b35, 0x1122a, 0x30280}, {0x00b35, 0x1122c, 0x30280},
	{0x00b35, 0x1122e, 0x30280}, {0x00b34, 0x111c0, 0x30280}, {0x00b34, 0x111c1, 0x30286},
	{0x00b34, 0x111c3, 0x30282}, {0x00b34, 0x111c4, 0x30288}, {0x00b34, 0x111c6, 0x30284},
	{0x00b34, 0x111c8, 0x30280}, {0x00b34, 0x111cb, 0x30286}, {0x00b34, 0x111cd, 0x30282},
	{0x00b35, 0x11242, 0x30285}, {0x00b35, 0x11244, 0x30285}, {0x00b35, 0x11246, 0x30285},
};

struct rf_row {
	uint32_t r0, r2, r1, r3;
};

// The row of channel n in the table of variant, and its index; -1 when
// the tables have none.
int
find_row(uint8_t variant, int n, struct rf_row *row)
{
	int i;
	for (i = 0; i < 38 && rf_chans[i] != n; i++)
		;
	if (i == 38)
		return -1;
	if (i < 14) {
		row->r0 = 0x00b33;
		row->r2 = n == 14 ? 0x011e8 : 0x011e1 + (uint32_t)(n - 1) / 2;
		row->r1 = 0x1a014;
		row->r3 = n == 14 ? 0x30284 : (n & 1) ? 0x30282 : 0x30287;
		return i;
	}
	const int k = i - 14;
	row->r1 = n <= 64 ? 0x26014 : 0x2e014;
	if (variant == 0) {
		row->r0 = 0x00b33;
		row->r2 = rf1_r2[k];
		row->r3 = 0x30280 + rf1_r3[k];
	} else {
		row->r0 = rf2_5g[k][0];
		row->r2 = rf2_5g[k][1];
		row->r3 = rf2_5g[k][2];
	}
	return i;
}

uint32_t
rd(struct rt2661_softc *sc, uint32_t reg)
{
	return bus_space_read_4(sc->sc_st, sc->sc_sh, reg);
}

void
wr(struct rt2661_softc *sc, uint32_t reg, uint32_t v)
{
	bus_space_write_4(sc->sc_st, sc->sc_sh, reg, v);
}

struct rt2661_softc *
softc_of(struct ifnet *ifp)
{
	return (struct rt2661_softc *)ifp->if_softc;
}

void
bus_sync(struct rt2661_softc *sc, bus_dmamap_t map, int ops)
{
	bus_dmamap_sync(sc->sc_dmat, map, 0, map->dm_mapsize, ops);
}

const char *
rf_name(uint8_t code)
{
	switch (code) {
	case 1: return "RT5225";
	case 2: return "RT5325 (MIMO XR)";
	case 3: return "RT2527";
	case 4: return "RT2529 (MIMO XR)";
	default: return "unknown";
	}
}

} // namespace

int
rt2661_alloc_tx_ring(struct rt2661_softc *sc, struct rt2661_tx_ring *ring, int count)
{
	ring->count = count;
	ring->queued = ring->cur = ring->next = ring->stat = 0;
	if (ral_desc_alloc(sc->sc_dmat, (bus_size_t)count * TX_DESC, &ring->map, &ring->seg,
	    (void **)&ring->desc, &ring->physaddr, sc->sc_dev) != 0)
		return ENOMEM;
	ring->data = (struct rt2661_tx_data *)kmem_zalloc(sizeof(ring->data[0]) * (size_t)count,
	    KM_NOSLEEP);
	if (ring->data == nullptr) {
		aprint_error_dev(sc->sc_dev, "could not allocate soft data\n");
		return ENOMEM;
	}
	for (int i = 0; i < count; i++)
		if (bus_dmamap_create(sc->sc_dmat, MCLBYTES, RT2661_MAX_SCATTER, MCLBYTES, 0,
		    BUS_DMA_NOWAIT, &ring->data[i].map) != 0) {
			aprint_error_dev(sc->sc_dev, "could not create DMA map\n");
			return ENOMEM;
		}
	return 0;
}

void
rt2661_reset_tx_ring(struct rt2661_softc *sc, struct rt2661_tx_ring *ring)
{
	for (int i = 0; i < ring->count; i++) {
		struct rt2661_tx_data *data = &ring->data[i];
		ral_slot_release(sc->sc_dmat, &data->map, &data->m, &data->ni, false);
		ring->desc[i].flags = 0;
	}
	bus_sync(sc, ring->map, BUS_DMASYNC_PREWRITE);
	ring->queued = ring->cur = ring->next = ring->stat = 0;
}

void
rt2661_free_tx_ring(struct rt2661_softc *sc, struct rt2661_tx_ring *ring)
{
	if (ring->data != nullptr) {
		for (int i = 0; i < ring->count; i++) {
			struct rt2661_tx_data *data = &ring->data[i];
			ral_slot_release(sc->sc_dmat, &data->map, &data->m, &data->ni, true);
		}
		kmem_free(ring->data, sizeof(ring->data[0]) * (size_t)ring->count);
		ring->data = nullptr;
	}
	ral_desc_free(sc->sc_dmat, &ring->map, &ring->seg, (void **)&ring->desc, (size_t)ring->count * TX_DESC);
}

void
rt2661_free_rx_ring(struct rt2661_softc *sc, struct rt2661_rx_ring *ring)
{
	if (ring->data != nullptr) {
		for (int i = 0; i < ring->count; i++) {
			struct rt2661_rx_data *data = &ring->data[i];
			ral_slot_release(sc->sc_dmat, &data->map, &data->m, nullptr, true);
		}
		kmem_free(ring->data, sizeof(ring->data[0]) * (size_t)ring->count);
		ring->data = nullptr;
	}
	ral_desc_free(sc->sc_dmat, &ring->map, &ring->seg, (void **)&ring->desc, (size_t)ring->count * RX_DESC);
}

namespace {

int
alloc_rx_ring(struct rt2661_softc *sc, struct rt2661_rx_ring *ring)
{
	ring->count = RT2661_RX_RING_COUNT;
	ring->cur = ring->next = 0;
	if (ral_desc_alloc(sc->sc_dmat, (bus_size_t)ring->count * RX_DESC, &ring->map, &ring->seg,
	    (void **)&ring->desc, &ring->physaddr, sc->sc_dev) != 0)
		return ENOMEM;
	ring->data = (struct rt2661_rx_data *)kmem_zalloc(sizeof(ring->data[0]) * (size_t)ring->count,
	    KM_NOSLEEP);
	if (ring->data == nullptr) {
		aprint_error_dev(sc->sc_dev, "could not allocate soft data\n");
		return ENOMEM;
	}
	for (int i = 0; i < ring->count; i++) {
		struct rt2661_rx_data *data = &ring->data[i];
		if (ral_rx_slot_fill(sc->sc_dmat, &data->map, &data->m, sc->sc_dev) != 0)
			return ENOMEM;
		ring->desc[i].flags = RT2661_RX_BUSY;
		ring->desc[i].physaddr = (uint32_t)data->map->dm_segs[0].ds_addr;
	}
	bus_sync(sc, ring->map, BUS_DMASYNC_PREWRITE);
	return 0;
}

void
free_tx_rings(struct rt2661_softc *sc)
{
	for (auto &q : sc->txq)
		rt2661_free_tx_ring(sc, &q);
	rt2661_free_tx_ring(sc, &sc->mgtq);
}

} // namespace

void
rt2661_bbp_write(struct rt2661_softc *sc, uint8_t reg, uint8_t val)
{
	int ntries;
	for (ntries = 0; ntries < 100; ntries++) {
		if (!(rd(sc, RT2661_PHY_CSR3) & 0x10000))
			break;
		delay(1);
	}
	if (ntries == 100) {
		aprint_error_dev(sc->sc_dev, "could not write to BBP\n");
		return;
	}
	wr(sc, RT2661_PHY_CSR3, 0x10000u | (uint32_t)(reg & 0x7f) << 8 | val);
}

uint8_t
rt2661_bbp_read(struct rt2661_softc *sc, uint8_t reg)
{
	int ntries;
	for (ntries = 0; ntries < 100; ntries++) {
		if (!(rd(sc, RT2661_PHY_CSR3) & 0x10000))
			break;
		delay(1);
	}
	if (ntries == 100) {
		aprint_error_dev(sc->sc_dev, "could not read from BBP\n");
		return 0;
	}
	wr(sc, RT2661_PHY_CSR3, 0x18000u | (uint32_t)reg << 8);
	for (ntries = 0; ntries < 100; ntries++) {
		const uint32_t v = rd(sc, RT2661_PHY_CSR3);
		if (!(v & 0x10000))
			return (uint8_t)v;
		delay(1);
	}
	aprint_error_dev(sc->sc_dev, "could not read from BBP\n");
	return 0;
}

void
rt2661_rf_write(struct rt2661_softc *sc, int reg, uint32_t val)
{
	int ntries;
	for (ntries = 0; ntries < 100; ntries++) {
		if (!(rd(sc, RT2661_PHY_CSR4) & 0x80000000u))
			break;
		delay(1);
	}
	if (ntries == 100) {
		aprint_error_dev(sc->sc_dev, "could not write to RF\n");
		return;
	}
	wr(sc, RT2661_PHY_CSR4, 0x95000000u | (val & 0x1fffff) << 2 | ((uint32_t)reg & 3));
	sc->rf_regs[reg & 3] = val;
}

namespace {

void
rt2661_select_band(struct rt2661_softc *sc, struct ieee80211_channel *c)
{
	const bool band5 = IEEE80211_IS_CHAN_5GHZ(c);
	uint8_t bbp17 = band5 ? 0x28 : 0x20, bbp96 = band5 ? 0x58 : 0x48,
		bbp104 = band5 ? 0x38 : 0x2c, bbp35 = band5 ? 0x60 : 0x50;
	const uint8_t bbp97 = bbp96;
	const bool lna = band5 ? sc->ext_5ghz_lna : sc->ext_2ghz_lna;
	if (lna) {
		bbp17 += 0x10;
		bbp96 += 0x10;
		bbp104 += 0x10;
	}
	sc->bbp17 = bbp17;
	rt2661_bbp_write(sc, 17, bbp17);
	rt2661_bbp_write(sc, 96, bbp96);
	rt2661_bbp_write(sc, 104, bbp104);
	if (lna) {
		rt2661_bbp_write(sc, 75, 0x80);
		rt2661_bbp_write(sc, 86, 0x80);
		rt2661_bbp_write(sc, 88, 0x80);
	}
	rt2661_bbp_write(sc, 35, bbp35);
	rt2661_bbp_write(sc, 97, bbp97);
	rt2661_bbp_write(sc, 98, bbp97);
	uint32_t v = rd(sc, RT2661_PHY_CSR0) & ~0x30000u;
	v |= band5 ? 0x20000u : 0x10000u;
	wr(sc, RT2661_PHY_CSR0, v);
	sc->sifs = band5 ? 16 : 10;
}

void
rt2661_select_antenna(struct rt2661_softc *sc)
{
	const uint8_t bbp4 = rt2661_bbp_read(sc, 4);
	const uint8_t bbp77 = rt2661_bbp_read(sc, 77);
	const uint32_t f = rd(sc, RT2661_TXRX_CSR0);
	wr(sc, RT2661_TXRX_CSR0, f | 0x10000);
	rt2661_bbp_write(sc, 4, bbp4);
	rt2661_bbp_write(sc, 77, bbp77);
	wr(sc, RT2661_TXRX_CSR0, f);
}

} // namespace

void
rt2661_set_chan(struct rt2661_softc *sc, struct ieee80211_channel *c)
{
	struct ieee80211com *ic = &sc->sc_ic;
	const u_int chan = ieee80211_chan2ieee(ic, c);
	if (chan == 0 || chan == 0xffff)
		return;
	struct rf_row row;
	const int i = find_row(sc->rfprog, (int)chan, &row);
	if (i < 0)
		return;
	int p = sc->txpow[i];
	uint8_t bbp94 = 6;
	if (p < 0) {
		bbp94 = (uint8_t)(6 + p);
		p = 0;
	} else if (p > 31) {
		bbp94 = (uint8_t)(p - 25);
		p = 31;
	}
	const uint32_t P = (uint32_t)p << 7;
	if (sc->sc_curchan == nullptr || c->ic_flags != sc->sc_curchan->ic_flags) {
		rt2661_select_band(sc, c);
		rt2661_select_antenna(sc);
	}
	sc->sc_curchan = c;
	for (int pass = 0; pass < 3; pass++) {
		rt2661_rf_write(sc, 0, row.r0);
		rt2661_rf_write(sc, 2, row.r2);
		rt2661_rf_write(sc, 1, row.r1 | P | (pass == 1 ? 1u : 0u));
		rt2661_rf_write(sc, 3, row.r3 | (uint32_t)sc->rffreq << 10);
		if (pass < 2)
			delay(200);
	}
	uint8_t bbp3 = rt2661_bbp_read(sc, 3) & ~0x01;
	if (sc->rf_rev == 2 || sc->rf_rev == 4)
		bbp3 |= 0x01;
	rt2661_bbp_write(sc, 3, bbp3);
	if (bbp94 != 6)
		rt2661_bbp_write(sc, 94, bbp94);
	if (IEEE80211_IS_CHAN_5GHZ(c))
		delay(1000);
}

const char *
rt2661_ucode_name(int id)
{
	switch (id) {
	case 0x0301: return "ral-rt2561s";
	case 0x0302: return "ral-rt2561";
	case 0x0401: return "ral-rt2661";
	default: return nullptr;
	}
}

uint8_t
rt2661_rx_sensitivity(uint8_t cur, int d, uint32_t fcca, uint8_t lo)
{
	if (d >= -35)
		return 0x60;
	if (d >= -58)
		return (uint8_t)(lo + 32);
	if (d >= -66)
		return (uint8_t)(lo + 16);
	if (d >= -74)
		return (uint8_t)(lo + 8);
	int hi = lo + 2 * d + 180;
	if (hi < lo)
		hi = lo;
	if (cur > hi)
		return (uint8_t)hi;
	if (fcca > 512)
		return (uint8_t)(cur + 1 > hi ? hi : cur + 1);
	if (fcca < 100)
		return (uint8_t)(cur - 1 < lo ? lo : cur - 1);
	return cur;
}

int
rt2661_get_rssi(uint8_t raw, bool band5, int corr)
{
	const int g = raw & 0x1f, lna = raw >> 5 & 3;
	int s = 2 * g + corr;
	switch (lna) {
	case 1: s -= 64; break;
	case 2: s -= band5 ? 86 : 74; break;
	case 3: s -= band5 ? 100 : 90; break;
	default: break;
	}
	return s;
}

uint32_t
rt2661_erp_offset(bool hostap, int ssid_len, int nrates)
{
	const uint32_t off = RT2661_HW_BEACON_BASE + 0x18 + 51 + (uint32_t)ssid_len +
	    (uint32_t)(nrates < 8 ? nrates : 8);
	return hostap ? off : off - 2;
}

namespace {

// Chip memory (microcode, beacon) byte by byte.
void
write_mem(struct rt2661_softc *sc, uint32_t base, const uint8_t *p, size_t len)
{
	for (size_t i = 0; i < len; i++)
		bus_space_write_1(sc->sc_st, sc->sc_sh, base + i, p[i]);
}

int
load_microcode(struct rt2661_softc *sc)
{
	const char *name = rt2661_ucode_name(sc->sc_id);
	firmware_handle_t fh;
	if (name == nullptr || firmware_open("ral", name, &fh) != 0) {
		aprint_error_dev(sc->sc_dev, "could not open microcode %s\n", name ? name : "");
		return EIO;
	}
	const size_t size = (size_t)firmware_get_size(fh);
	uint8_t *ucode = (uint8_t *)firmware_malloc(size);
	if (ucode == nullptr) {
		aprint_error_dev(sc->sc_dev, "could not alloc microcode memory\n");
		firmware_close(fh);
		return ENOMEM;
	}
	if (firmware_read(fh, 0, ucode, size) != 0) {
		aprint_error_dev(sc->sc_dev, "could not read microcode %s\n", name);
		firmware_free(ucode, size);
		firmware_close(fh);
		return EIO;
	}
	wr(sc, RT2661_MCU_CNTL, 2);
	wr(sc, RT2661_H2M_MAILBOX, 0);
	wr(sc, RT2661_M2H_CMD_DONE, 0xffffffff);
	wr(sc, RT2661_MCU_CMD, 0);
	wr(sc, RT2661_MCU_CNTL, 3);
	write_mem(sc, RT2661_MCU_CODE_BASE, ucode, size);
	wr(sc, RT2661_MCU_CNTL, 2);
	wr(sc, RT2661_MCU_CNTL, 0);
	firmware_free(ucode, size);
	firmware_close(fh);
	int ntries;
	for (ntries = 0; ntries < 500; ntries++) {
		if (rd(sc, RT2661_MCU_CNTL) & 0x4)
			break;
		delay(100);
	}
	if (ntries == 500) {
		printf("timeout waiting for MCU to initialize\n");
		aprint_error_dev(sc->sc_dev, "could not load 8051 microcode\n");
		return EIO;
	}
	return 0;
}

void
set_addr(struct rt2661_softc *sc, uint32_t reg, const uint8_t *a, uint32_t hi)
{
	wr(sc, reg, (uint32_t)a[0] | (uint32_t)a[1] << 8 | (uint32_t)a[2] << 16 | (uint32_t)a[3] << 24);
	wr(sc, reg + 4, (uint32_t)a[4] | (uint32_t)a[5] << 8 | hi);
}

void
rt2661_set_slottime(struct rt2661_softc *sc)
{
	const uint32_t slot = (sc->sc_ic.ic_flags & IEEE80211_F_SHSLOT) ? 9 : 20;
	wr(sc, RT2661_MAC_CSR9, (rd(sc, RT2661_MAC_CSR9) & ~0xffu) | slot);
}

void
rt2661_updateslot(struct ifnet *ifp)
{
	struct rt2661_softc *sc = softc_of(ifp);
	if (sc->sc_ic.ic_opmode == IEEE80211_M_HOSTAP)
		sc->sc_flags |= RT2661_UPD_SLOT;	// applied a beacon later
	else
		rt2661_set_slottime(sc);
}

void
rt2661_next_scan(void *arg)
{
	struct rt2661_softc *sc = (struct rt2661_softc *)arg;
	const int s = splnet();
	if (sc->sc_ic.ic_state == IEEE80211_S_SCAN)
		ieee80211_next_scan(&sc->sc_ic);
	splx(s);
}

void
rt2661_newassoc(struct ieee80211_node *ni, int)
{
	struct rt2661_softc *sc = (struct rt2661_softc *)ni->ni_ic->ic_ifp->if_softc;
	ieee80211_amrr_node_init(&sc->amrr, &((struct rt2661_node *)ni)->amn);
	uint8_t rates[IEEE80211_RATE_MAXSIZE];
	for (int i = 0; i < ni->ni_rates.rs_nrates; i++)
		rates[i] = ni->ni_rates.rs_rates[i];
	ni->ni_txrate = ral_initial_txrate(rates, ni->ni_rates.rs_nrates);
}

struct ieee80211_node *
rt2661_node_alloc(struct ieee80211_node_table *)
{
	return (struct ieee80211_node *)kmem_zalloc(sizeof(struct rt2661_node), KM_NOSLEEP);
}

void
node_free(struct ieee80211_node *ni)
{
	(*ni->ni_ic->ic_node_cleanup)(ni);
	kmem_free(ni, sizeof(struct rt2661_node));
}

void
rt2661_iter_func(void *arg, struct ieee80211_node *ni)
{
	struct rt2661_softc *sc = (struct rt2661_softc *)arg;
	ieee80211_amrr_choose(&sc->amrr, ni, &((struct rt2661_node *)ni)->amn);
}

void
rt2661_updatestats(void *arg)
{
	struct rt2661_softc *sc = (struct rt2661_softc *)arg;
	struct ieee80211com *ic = &sc->sc_ic;
	const int s = splnet();
	if (ic->ic_opmode == IEEE80211_M_STA)
		rt2661_iter_func(sc, ic->ic_bss);
	else
		ieee80211_iterate_nodes(&ic->ic_sta, rt2661_iter_func, sc);
	if ((sc->ncalls++ & 1) == 0) {
		const bool band5 = IEEE80211_IS_CHAN_5GHZ(sc->sc_curchan);
		uint8_t lo = band5 ? 0x28 : 0x20;
		if (band5 ? sc->ext_5ghz_lna : sc->ext_2ghz_lna)
			lo += 0x10;
		const uint32_t fcca = rd(sc, RT2661_STA_CSR1) & 0xffff;
		const uint8_t v = rt2661_rx_sensitivity(sc->bbp17, sc->avg_rssi, fcca, lo);
		if (v != sc->bbp17) {
			rt2661_bbp_write(sc, 17, v);
			sc->bbp17 = v;
		}
	}
	callout_reset(&sc->amrr_ch, hz / 2, rt2661_updatestats, sc);
	splx(s);
}

uint8_t
rt2661_ack_rate(struct ieee80211com *ic, uint8_t rate)
{
	return ral_ack_rate(rate, ic->ic_curmode == IEEE80211_MODE_11B);
}

void
rt2661_setup_tx_desc(struct rt2661_softc *sc, struct rt2661_tx_desc *desc, uint32_t flags,
    uint16_t xflags, int len, uint8_t rate, const bus_dma_segment_t *segs, int nsegs, uint8_t qid)
{
	desc->flags = flags | (uint32_t)len << 16;
	if (ral_rate_is_ofdm(rate))
		desc->flags |= RT2661_TX_OFDM;
	desc->wme = (uint16_t)(0xa420 | qid);
	desc->xflags = (uint16_t)(xflags | nsegs << 13);
	const ral_plcp p = ral_plcp_fields(len, rate, sc->sc_ic.ic_flags);
	desc->plcp_signal = p.signal;
	desc->plcp_service = p.service;
	desc->plcp_length_lo = p.length_lo;
	desc->plcp_length_hi = p.length_hi;
	desc->qid = qid;
	for (int i = 0; i < nsegs; i++) {
		desc->addr[i] = (uint32_t)segs[i].ds_addr;
		desc->len[i] = (uint16_t)segs[i].ds_len;
	}
	desc->flags |= RT2661_TX_BUSY | RT2661_TX_VALID;
}

void
put16(uint8_t *p, uint16_t v)
{
	p[0] = (uint8_t)v;
	p[1] = (uint8_t)(v >> 8);
}

void
tap_tx(struct rt2661_softc *sc, struct mbuf *m, uint8_t rate)
{
	if (sc->sc_drvbpf == nullptr)
		return;
	struct rt2661_tx_radiotap_header *tap = &sc->sc_txtap;
	tap->wt_flags = 0;
	tap->wt_rate = rate;
	tap->wt_chan_freq = sc->sc_curchan->ic_freq;
	tap->wt_chan_flags = sc->sc_curchan->ic_flags;
	bpf_mtap2(sc->sc_drvbpf, tap, RT2661_TXTAP_LEN, m);
}

void
sync_tx(struct rt2661_softc *sc, struct rt2661_tx_ring *ring, bus_dmamap_t map, int i)
{
	bus_sync(sc, map, BUS_DMASYNC_PREWRITE);
	bus_dmamap_sync(sc->sc_dmat, ring->map, (bus_addr_t)i * TX_DESC, TX_DESC, BUS_DMASYNC_PREWRITE);
}

// The management frame m0 to ni; false ends the routine.
bool
tx_mgt(struct rt2661_softc *sc, struct mbuf *m0, struct ieee80211_node *ni)
{
	struct ieee80211com *ic = &sc->sc_ic;
	struct rt2661_tx_ring *ring = &sc->mgtq;
	const uint8_t rate = IEEE80211_IS_CHAN_5GHZ(ic->ic_curchan) ? 12 : 2;
	struct ieee80211_frame *wh = mtod(m0, struct ieee80211_frame *);
	if ((wh->i_fc[1] & IEEE80211_FC1_WEP) && ieee80211_crypto_encap(ic, ni, m0) == nullptr) {
		m_freem(m0);
		ieee80211_free_node(ni);
		return false;
	}
	struct rt2661_tx_data *data = &ring->data[ring->cur];
	m0 = ral_load_frame(sc->sc_dmat, data->map, m0, sc->sc_dev);
	if (m0 == nullptr) {
		ieee80211_free_node(ni);
		return false;
	}
	tap_tx(sc, m0, rate);
	data->m = m0;
	data->ni = ni;
	wh = mtod(m0, struct ieee80211_frame *);
	uint32_t flags = 0;
	if (!IEEE80211_IS_MULTICAST(wh->i_addr1)) {
		flags |= RT2661_TX_NEED_ACK;
		put16(wh->i_dur, (uint16_t)(ral_txtime(14, rt2661_ack_rate(ic, rate), ic->ic_flags) + sc->sifs));
		if ((wh->i_fc[0] & 0xf0) == 0x50)
			flags |= RT2661_TX_TIMESTAMP;
	}
	rt2661_setup_tx_desc(sc, &ring->desc[ring->cur], flags, 0, m0->m_pkthdr.len, rate,
	    data->map->dm_segs, data->map->dm_nsegs, RT2661_QID_MGT);
	sync_tx(sc, ring, data->map, ring->cur);
	ring->queued++;
	ring->cur = (ring->cur + 1) % RT2661_MGT_RING_COUNT;
	wr(sc, RT2661_TX_CNTL, 16);
	return true;
}

// The access category's traffic identifier.
int
ac_tid(int ac)
{
	static const int tid[4] = {0, 1, 5, 6};
	return tid[ac & 3];
}

bool
tx_data(struct rt2661_softc *sc, struct mbuf *m0, struct ieee80211_node *ni, int ac)
{
	struct ieee80211com *ic = &sc->sc_ic;
	struct ifnet *ifp = ic->ic_ifp;
	struct rt2661_tx_ring *ring = &sc->txq[0];
	struct ieee80211_frame *wh = mtod(m0, struct ieee80211_frame *);
	uint8_t rate;
	if (ic->ic_fixed_rate != -1)
		rate = ic->ic_sup_rates[ic->ic_curmode].rs_rates[ic->ic_fixed_rate];
	else
		rate = ni->ni_rates.rs_rates[ni->ni_txrate];
	rate &= IEEE80211_RATE_VAL;
	if (rate == 0)
		rate = 2;
	if (wh->i_fc[1] & IEEE80211_FC1_WEP) {
		if (ieee80211_crypto_encap(ic, ni, m0) == nullptr) {
			m_freem(m0);
			ieee80211_free_node(ni);
			ifp->if_oerrors++;
			return false;
		}
		wh = mtod(m0, struct ieee80211_frame *);
	}
	uint32_t flags = 0;
	if (ic->ic_opmode == IEEE80211_M_STA) {
		const int tid = ac_tid(ac);
		if (ni->ni_txseqs[tid] & 7)
			flags |= RT2661_TX_IFS;
	}
	const int len = m0->m_pkthdr.len;
	const bool unicast = !IEEE80211_IS_MULTICAST(wh->i_addr1);
	if (unicast && ((uint32_t)len + 4 > ic->ic_rtsthreshold ||
	    ((ic->ic_flags & IEEE80211_F_USEPROT) && ral_rate_is_ofdm(rate)))) {
		const uint8_t rtsrate = IEEE80211_IS_CHAN_5GHZ(ic->ic_curchan) ? 12 : 2;
		const uint16_t dur = (uint16_t)(ral_txtime(14, rt2661_ack_rate(ic, rate), ic->ic_flags) +
		    ral_txtime(len + 4, rate, ic->ic_flags) + ral_txtime(14, rtsrate, ic->ic_flags) +
		    3 * sc->sifs);
		struct mbuf *mprot = ieee80211_get_rts(ic, wh, dur);
		if (mprot == nullptr) {
			ic->ic_stats.is_tx_nobuf++;
			aprint_error_dev(sc->sc_dev, "could not allocate RTS frame\n");
			m_freem(m0);
			ieee80211_free_node(ni);
			ifp->if_oerrors++;
			return false;
		}
		struct rt2661_tx_data *data = &ring->data[ring->cur];
		const int error = bus_dmamap_load_mbuf(sc->sc_dmat, data->map, mprot, BUS_DMA_NOWAIT);
		if (error != 0) {
			aprint_error_dev(sc->sc_dev, "could not map mbuf (error %d)\n", error);
			m_freem(mprot);
			m_freem(m0);
			ieee80211_free_node(ni);
			ifp->if_oerrors++;
			return false;
		}
		data->m = mprot;
		data->ni = ieee80211_ref_node(ni);
		rt2661_setup_tx_desc(sc, &ring->desc[ring->cur], RT2661_TX_MORE_FRAG | RT2661_TX_NEED_ACK, 0,
		    mprot->m_pkthdr.len, rtsrate, data->map->dm_segs, data->map->dm_nsegs, 0);
		sync_tx(sc, ring, data->map, ring->cur);
		ring->queued++;
		ring->cur = (ring->cur + 1) % RT2661_TX_RING_COUNT;
		flags |= RT2661_TX_LONG_RETRY | RT2661_TX_IFS;
	}
	struct rt2661_tx_data *data = &ring->data[ring->cur];
	m0 = ral_load_frame(sc->sc_dmat, data->map, m0, sc->sc_dev);
	if (m0 == nullptr) {
		ieee80211_free_node(ni);
		ifp->if_oerrors++;
		return false;
	}
	tap_tx(sc, m0, rate);
	data->m = m0;
	data->ni = ni;
	wh = mtod(m0, struct ieee80211_frame *);
	if (unicast) {
		flags |= RT2661_TX_NEED_ACK;
		put16(wh->i_dur, (uint16_t)(ral_txtime(14, rt2661_ack_rate(ic, rate), ic->ic_flags) + sc->sifs));
	}
	rt2661_setup_tx_desc(sc, &ring->desc[ring->cur], flags, 0, len, rate, data->map->dm_segs,
	    data->map->dm_nsegs, 0);
	sync_tx(sc, ring, data->map, ring->cur);
	ring->queued++;
	ring->cur = (ring->cur + 1) % RT2661_TX_RING_COUNT;
	wr(sc, RT2661_TX_CNTL, 1);
	return true;
}

} // namespace

void
rt2661_start(struct ifnet *ifp)
{
	struct rt2661_softc *sc = softc_of(ifp);
	struct ieee80211com *ic = &sc->sc_ic;
	if ((ifp->if_flags & (IFF_RUNNING | IFF_OACTIVE)) != IFF_RUNNING)
		return;
	for (;;) {
		if (ic->ic_mgtq.ifq_head != nullptr) {
			if (sc->mgtq.queued >= RT2661_MGT_RING_COUNT) {
				ifp->if_flags |= IFF_OACTIVE;
				return;
			}
			struct ieee80211_node *ni;
			struct mbuf *m0 = ral_mgt_dequeue(ic, &ni);
			if (!tx_mgt(sc, m0, ni))
				return;
		} else {
			if (ic->ic_state != IEEE80211_S_RUN || ifp->if_snd.ifq_head == nullptr)
				return;
			// The frame stays at the head of the queue while the ring is full.
			if (sc->txq[0].queued >= RT2661_TX_RING_COUNT - 1) {
				ifp->if_flags |= IFF_OACTIVE;
				return;
			}
			struct ieee80211_node *ni;
			struct mbuf *m0 = usbwlan_dequeue(ic, &ni, true);
			if (m0 == nullptr)
				return;
			const int ac = (m0->m_flags >> 13) & 3;	// the access category the 802.11 layer set
			if (ic->ic_rawbpf != nullptr)
				bpf_mtap(ic->ic_rawbpf, m0);
			if (!tx_data(sc, m0, ni, ac))
				return;
		}
		sc->sc_tx_timer = 5;
		ifp->if_timer = 1;
	}
}

namespace {

void
rt2661_tx_dma_intr(struct rt2661_softc *sc, struct rt2661_tx_ring *ring)
{
	for (;;) {
		struct rt2661_tx_desc *d = &ring->desc[ring->next];
		bus_dmamap_sync(sc->sc_dmat, ring->map, (bus_addr_t)ring->next * TX_DESC, TX_DESC,
		    BUS_DMASYNC_POSTREAD);
		if ((d->flags & RT2661_TX_BUSY) || !(d->flags & RT2661_TX_VALID))
			break;
		struct rt2661_tx_data *data = &ring->data[ring->next];
		if (data->m != nullptr) {
			bus_sync(sc, data->map, BUS_DMASYNC_POSTWRITE);
			bus_dmamap_unload(sc->sc_dmat, data->map);
			m_freem(data->m);
			data->m = nullptr;	// the node stays for the status
		}
		d->flags &= ~RT2661_TX_VALID;
		bus_dmamap_sync(sc->sc_dmat, ring->map, (bus_addr_t)ring->next * TX_DESC, TX_DESC,
		    BUS_DMASYNC_PREWRITE);
		ring->next = (ring->next + 1) % ring->count;
	}
}

void
tx_status_intr(struct rt2661_softc *sc)
{
	struct ifnet *ifp = sc->sc_ic.ic_ifp;
	for (;;) {
		const uint32_t val = rd(sc, RT2661_STA_CSR4);
		if (!(val & 1))
			break;
		const int qid = (int)(val >> 8 & 0xf);
		struct rt2661_tx_ring *ring = qid <= 3 ? &sc->txq[qid] : &sc->mgtq;
		struct rt2661_tx_data *data = &ring->data[ring->stat];
		if (data->ni == nullptr)
			continue;
		struct rt2661_node *rn = (struct rt2661_node *)data->ni;
		switch (val >> 1 & 7) {
		case 0:
			rn->amn.amn_txcnt++;
			if (val >> 4 & 0xf)
				rn->amn.amn_retrycnt++;
			ifp->if_opackets++;
			break;
		case 6:
			rn->amn.amn_txcnt++;
			rn->amn.amn_retrycnt++;
			ifp->if_oerrors++;
			break;
		default:
			aprint_error_dev(sc->sc_dev, "sending data frame failed 0x%08x\n", val);
			ifp->if_oerrors++;
			break;
		}
		ieee80211_free_node(data->ni);
		data->ni = nullptr;
		ring->queued--;
		ring->stat = (ring->stat + 1) % ring->count;
	}
	sc->sc_tx_timer = 0;
	ifp->if_flags &= ~IFF_OACTIVE;
	rt2661_start(ifp);
}

void
rx_intr(struct rt2661_softc *sc)
{
	struct ieee80211com *ic = &sc->sc_ic;
	struct ifnet *ifp = ic->ic_ifp;
	struct rt2661_rx_ring *ring = &sc->rxq;
	for (;;) {
		struct rt2661_rx_desc *d = &ring->desc[ring->cur];
		struct rt2661_rx_data *data = &ring->data[ring->cur];
		bus_dmamap_sync(sc->sc_dmat, ring->map, (bus_addr_t)ring->cur * RX_DESC, RX_DESC,
		    BUS_DMASYNC_POSTREAD);
		if (d->flags & RT2661_RX_BUSY)
			break;
		const uint32_t len = d->flags >> 16 & 0xfff;
		// A length past the cluster is a chip fault: the frame is dropped.
		if ((d->flags & RT2661_RX_ERRORS) || len > MCLBYTES) {
			ifp->if_ierrors++;
			goto skip;
		}
		{
			struct mbuf *m = ral_rx_swap(sc->sc_dmat, data->map, &data->m, sc->sc_dev);
			d->physaddr = (uint32_t)data->map->dm_segs[0].ds_addr;
			if (m == nullptr) {
				ifp->if_ierrors++;
				goto skip;
			}
			m->m_pkthdr.rcvif = ifp;
			m->m_pkthdr.len = m->m_len = (int)len;
			if (sc->sc_drvbpf != nullptr) {
				struct rt2661_rx_radiotap_header *tap = &sc->sc_rxtap;
				const uint32_t lo = rd(sc, RT2661_TXRX_CSR12);
				tap->wr_tsf = (uint64_t)rd(sc, RT2661_TXRX_CSR13) << 32 | lo;
				tap->wr_flags = 0;
				const bool ofdm = (d->flags & RT2661_RX_OFDM) != 0;
				// Only the low four bits of an OFDM code count, and bit 3 must be set.
				tap->wr_rate = ofdm ? ((d->rate & 0x8) ? ral_rx_rate(d->rate & 0xf, true) : 2) :
				    ral_rx_rate(d->rate, false);
				tap->wr_chan_freq = sc->sc_curchan->ic_freq;
				tap->wr_chan_flags = sc->sc_curchan->ic_flags;
				tap->wr_antsignal = d->rssi;
				bpf_mtap2(sc->sc_drvbpf, tap, RT2661_RXTAP_LEN, m);
			}
			struct ieee80211_frame *wh = mtod(m, struct ieee80211_frame *);
			struct ieee80211_node *ni = ieee80211_find_rxnode(ic, wh);
			ieee80211_input(ic, m, ni, d->rssi, 0);
			const bool band5 = IEEE80211_IS_CHAN_5GHZ(sc->sc_curchan);
			const int s = rt2661_get_rssi(d->rssi, band5,
			    band5 ? sc->rssi_5ghz_corr : sc->rssi_2ghz_corr);
			sc->avg_rssi = (s + 7 * sc->avg_rssi) / 8;
			ieee80211_free_node(ni);
		}
skip:
		d->flags |= RT2661_RX_BUSY;
		bus_dmamap_sync(sc->sc_dmat, ring->map, (bus_addr_t)ring->cur * RX_DESC, RX_DESC,
		    BUS_DMASYNC_PREWRITE);
		ring->cur = (ring->cur + 1) % RT2661_RX_RING_COUNT;
	}
	if (ifp->if_snd.ifq_head != nullptr && !(ifp->if_flags & IFF_OACTIVE))
		rt2661_start(ifp);
}

void
beacon_expire(struct rt2661_softc *sc)
{
	struct ieee80211com *ic = &sc->sc_ic;
	if (sc->sc_flags & RT2661_UPD_SLOT) {
		sc->sc_flags &= ~RT2661_UPD_SLOT;
		sc->sc_flags |= RT2661_SET_SLOT;
	} else if (sc->sc_flags & RT2661_SET_SLOT) {
		sc->sc_flags &= ~RT2661_SET_SLOT;
		rt2661_set_slottime(sc);
	}
	if (ic->ic_curmode == IEEE80211_MODE_11G && sc->erp_csr != 0) {
		const uint8_t erp = (ic->ic_flags & IEEE80211_F_USEPROT) ? 0x02 : 0;
		bus_space_write_1(sc->sc_st, sc->sc_sh, sc->erp_csr, erp);
		bus_space_barrier(sc->sc_st, sc->sc_sh, sc->erp_csr, 1, BUS_SPACE_BARRIER_WRITE);
	}
}

void
mcu_wakeup(struct rt2661_softc *sc)
{
	wr(sc, 0x302c, 0x50000);
	wr(sc, 0x0010, 7);
	wr(sc, 0x3498, 0x18);
	wr(sc, 0x001c, 0x20);
	if (!(rd(sc, RT2661_H2M_MAILBOX) & 0x01000000)) {
		wr(sc, RT2661_H2M_MAILBOX, 0x01ff0000);
		wr(sc, RT2661_MCU_CMD, 0xb1);
	}
}

} // namespace

int
rt2661_intr(void *arg)
{
	struct rt2661_softc *sc = (struct rt2661_softc *)arg;
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	if (!(ifp->if_flags & IFF_RUNNING)) {
		wr(sc, RT2661_INT_MASK, 0xffffff7f);
		wr(sc, RT2661_MCU_INT_MASK, 0xffffffff);
		return 0;
	}
	int handled = 0;
	for (;;) {
		const uint32_t r1 = rd(sc, RT2661_INT_SOURCE);
		const uint32_t r2 = rd(sc, RT2661_MCU_INT_SOURCE);
		if (!(r1 & 0x1f0003) && !(r2 & 0x3ff))
			return handled;
		handled = 1;
		wr(sc, RT2661_INT_SOURCE, r1);
		wr(sc, RT2661_MCU_INT_SOURCE, r2);
		if (r1 & 0x100000)
			rt2661_tx_dma_intr(sc, &sc->mgtq);
		if (r1 & 0x2)
			rx_intr(sc);
		for (int q = 0; q < 4; q++)
			if (r1 & (0x10000u << q))
				rt2661_tx_dma_intr(sc, &sc->txq[q]);
		if (r1 & 0x1)
			tx_status_intr(sc);
		if (r2 & 0xff) {
			(void)rd(sc, RT2661_M2H_CMD_DONE);
			wr(sc, RT2661_M2H_CMD_DONE, 0xffffffff);
		}
		if (r2 & 0x200)
			beacon_expire(sc);
		if (r2 & 0x100)
			mcu_wakeup(sc);
	}
}

namespace {

int
rt2661_newstate(struct ieee80211com *ic, enum ieee80211_state nstate, int arg)
{
	struct rt2661_softc *sc = (struct rt2661_softc *)ic->ic_ifp->if_softc;
	const enum ieee80211_state ostate = ic->ic_state;
	callout_stop(&sc->scan_ch);
	switch (nstate) {
	case IEEE80211_S_INIT:
		callout_stop(&sc->amrr_ch);
		if (ostate == IEEE80211_S_RUN)
			wr(sc, RT2661_TXRX_CSR9, rd(sc, RT2661_TXRX_CSR9) & ~0x00ffffffu);
		break;
	case IEEE80211_S_SCAN:
		rt2661_set_chan(sc, ic->ic_curchan);
		callout_reset(&sc->scan_ch, hz / 5, rt2661_next_scan, sc);
		break;
	case IEEE80211_S_AUTH:
	case IEEE80211_S_ASSOC:
		rt2661_set_chan(sc, ic->ic_curchan);
		break;
	case IEEE80211_S_RUN: {
		rt2661_set_chan(sc, ic->ic_curchan);
		struct ieee80211_node *ni = ic->ic_bss;
		if (ic->ic_opmode == IEEE80211_M_MONITOR)
			break;
		rt2661_set_slottime(sc);
		uint32_t v = rd(sc, RT2661_TXRX_CSR4);
		if (!IEEE80211_IS_CHAN_5GHZ(ni->ni_chan))
			v |= 1u << 22;
		v |= 1u << 19;
		if (ic->ic_flags & RAL_F_SHPREAMBLE)
			v |= 1u << 18;
		else
			v &= ~(1u << 18);
		wr(sc, RT2661_TXRX_CSR4, v);
		uint32_t basic = 0;
		for (int i = 0; i < ni->ni_rates.rs_nrates; i++) {
			const uint8_t r = ni->ni_rates.rs_rates[i];
			if (!(r & IEEE80211_RATE_BASIC))
				continue;
			for (int j = 0; j < 12; j++)
				if (rt2661_rateset_11g[j] == (r & IEEE80211_RATE_VAL))
					basic |= 1u << j;
		}
		wr(sc, RT2661_TXRX_CSR5, basic);
		set_addr(sc, RT2661_MAC_CSR4, ni->ni_bssid, 0x30000);
		if (ic->ic_opmode == IEEE80211_M_HOSTAP || ic->ic_opmode == IEEE80211_M_IBSS) {
			struct ieee80211_beacon_layout bo;
			struct mbuf *m = ieee80211_beacon_alloc(ic, ni, &bo);
			if (m == nullptr) {
				aprint_error_dev(sc->sc_dev, "could not allocate beacon frame\n");
			} else {
				struct rt2661_tx_desc desc;
				memset(&desc, 0, sizeof(desc));
				rt2661_setup_tx_desc(sc, &desc, RT2661_TX_TIMESTAMP, 0x1000, m->m_pkthdr.len,
				    IEEE80211_IS_CHAN_5GHZ(ni->ni_chan) ? 12 : 2, nullptr, 0,
				    RT2661_QID_MGT);
				write_mem(sc, RT2661_HW_BEACON_BASE, (const uint8_t *)&desc, 24);
				write_mem(sc, RT2661_HW_BEACON_BASE + 24, mtod(m, const uint8_t *),
				    (size_t)m->m_pkthdr.len);
				m_freem(m);
				if (ic->ic_curmode == IEEE80211_MODE_11G)
					sc->erp_csr = rt2661_erp_offset(ic->ic_opmode == IEEE80211_M_HOSTAP,
					    ni->ni_esslen, ni->ni_rates.rs_nrates);
			}
		}
		if (ic->ic_opmode == IEEE80211_M_STA)
			rt2661_newassoc(ni, 1);
		sc->ncalls = 0;
		sc->avg_rssi = -95;
		callout_reset(&sc->amrr_ch, hz / 2, rt2661_updatestats, sc);
		if (ic->ic_opmode != IEEE80211_M_STA)
			wr(sc, RT2661_TXRX_CSR10, 0x1008);
		v = (rd(sc, RT2661_TXRX_CSR9) & 0xff000000u) | (uint32_t)ni->ni_intval << 4 | 0x90000 |
		    (ic->ic_opmode == IEEE80211_M_STA ? 0x20000 : 0x140000);
		wr(sc, RT2661_TXRX_CSR9, v);
		break;
	}
	default:
		break;
	}
	return sc->sc_newstate(ic, nstate, arg);
}

int
rt2661_reset(struct ifnet *ifp)
{
	struct rt2661_softc *sc = softc_of(ifp);
	if (sc->sc_ic.ic_opmode != IEEE80211_M_MONITOR)
		return ENETRESET;
	rt2661_set_chan(sc, sc->sc_ic.ic_curchan);
	return 0;
}

void
rt2661_watchdog(struct ifnet *ifp)
{
	struct rt2661_softc *sc = softc_of(ifp);
	ral_watchdog(ifp, &sc->sc_ic, &sc->sc_tx_timer, sc->sc_dev);
}

void
update_promisc(struct rt2661_softc *sc)
{
	uint32_t f = rd(sc, RT2661_TXRX_CSR0) & ~0x100000u;
	if (!(sc->sc_ic.ic_ifp->if_flags & IFF_PROMISC))
		f |= 0x100000;
	wr(sc, RT2661_TXRX_CSR0, f);
}

int
rt2661_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct rt2661_softc *sc = softc_of(ifp);
	struct ieee80211com *ic = &sc->sc_ic;
	const int s = splnet();
	const bool up_running = (ifp->if_flags & (IFF_UP | IFF_RUNNING)) == (IFF_UP | IFF_RUNNING);
	int error;
	switch (cmd) {
	case SIOCSIFFLAGS:
		if ((error = ifioctl_common(ifp, cmd, data)) != 0)
			break;
		switch (ifp->if_flags & (IFF_UP | IFF_RUNNING)) {
		case IFF_UP | IFF_RUNNING:
			update_promisc(sc);
			break;
		case IFF_UP:
			rt2661_init(ifp);
			break;
		case IFF_RUNNING:
			rt2661_stop(ifp, 1);
			break;
		default:
			break;
		}
		break;
	case SIOCADDMULTI:
	case SIOCDELMULTI:
		error = ether_ioctl(ifp, cmd, data);
		if (error == ENETRESET)
			error = 0;
		break;
	case WLAN_SET_CHANNEL:
		error = ieee80211_ioctl(ic, cmd, data);
		if (error == ENETRESET && ic->ic_opmode == IEEE80211_M_MONITOR) {
			if (up_running)
				rt2661_set_chan(sc, ic->ic_ibss_chan);
			error = 0;
		}
		break;
	default:
		error = ieee80211_ioctl(ic, cmd, data);
		break;
	}
	if (error == ENETRESET) {
		if ((ifp->if_flags & (IFF_UP | IFF_RUNNING)) == (IFF_UP | IFF_RUNNING))
			rt2661_init(ifp);
		error = 0;
	}
	splx(s);
	return error;
}

} // namespace

void
rt2661_stop(struct ifnet *ifp, int disable)
{
	struct rt2661_softc *sc = softc_of(ifp);
	struct ieee80211com *ic = &sc->sc_ic;
	sc->sc_tx_timer = 0;
	ifp->if_timer = 0;
	ifp->if_flags &= ~(IFF_RUNNING | IFF_OACTIVE);
	(void)(*ic->ic_newstate)(ic, IEEE80211_S_INIT, -1);
	wr(sc, RT2661_TX_CNTL, 0x1f0000);
	wr(sc, RT2661_TXRX_CSR0, rd(sc, RT2661_TXRX_CSR0) | 0x10000);
	wr(sc, RT2661_MAC_CSR1, 3);
	wr(sc, RT2661_MAC_CSR1, 0);
	wr(sc, RT2661_INT_MASK, 0xffffff7f);
	wr(sc, RT2661_MCU_INT_MASK, 0xffffffff);
	wr(sc, RT2661_INT_SOURCE, 0xffffffff);
	wr(sc, RT2661_MCU_INT_SOURCE, 0xffffffff);
	for (auto &q : sc->txq)
		rt2661_reset_tx_ring(sc, &q);
	rt2661_reset_tx_ring(sc, &sc->mgtq);
	for (int i = 0; i < sc->rxq.count; i++)
		sc->rxq.desc[i].flags = RT2661_RX_BUSY;
	bus_sync(sc, sc->rxq.map, BUS_DMASYNC_PREWRITE);
	sc->rxq.cur = sc->rxq.next = 0;
	if (disable && sc->sc_disable != nullptr && (sc->sc_flags & RT2661_ENABLED)) {
		sc->sc_disable(sc);
		sc->sc_flags &= ~(RT2661_ENABLED | RT2661_FWLOADED);
	}
}

int
rt2661_init(struct ifnet *ifp)
{
	struct rt2661_softc *sc = softc_of(ifp);
	struct ieee80211com *ic = &sc->sc_ic;
	if (!(sc->sc_flags & RT2661_ENABLED)) {
		if (sc->sc_enable != nullptr && sc->sc_enable(sc) != 0) {
			aprint_error_dev(sc->sc_dev, "could not enable device\n");
			return EIO;
		}
		sc->sc_flags |= RT2661_ENABLED;
	}
	rt2661_stop(ifp, 0);
	int error = 0;
	if (!(sc->sc_flags & RT2661_FWLOADED)) {
		if ((error = load_microcode(sc)) != 0) {
			rt2661_stop(ifp, 1);
			return error;
		}
		sc->sc_flags |= RT2661_FWLOADED;
	}

	wr(sc, RT2661_AC1_BASE, (uint32_t)sc->txq[1].physaddr);
	wr(sc, RT2661_AC0_BASE, (uint32_t)sc->txq[0].physaddr);
	wr(sc, RT2661_AC2_BASE, (uint32_t)sc->txq[2].physaddr);
	wr(sc, RT2661_AC3_BASE, (uint32_t)sc->txq[3].physaddr);
	wr(sc, RT2661_MGT_BASE, (uint32_t)sc->mgtq.physaddr);
	wr(sc, RT2661_RX_BASE, (uint32_t)sc->rxq.physaddr);
	wr(sc, RT2661_TX_RING_CSR0, 0x20202020);
	wr(sc, RT2661_TX_RING_CSR1, 0xe2020);
	wr(sc, RT2661_RX_RING_CSR, 0x41040);
	wr(sc, RT2661_TX_DMA_DST, 0xaa);
	wr(sc, RT2661_LOAD_TX_RING, 0x1f);
	wr(sc, RT2661_RX_CNTL, 2);
	for (const auto &e : rt2661_def_mac)
		wr(sc, e.reg, e.val);
	memcpy(ic->ic_myaddr, CLLADDR(ifp->if_sadl), ETHER_ADDR_LEN);
	set_addr(sc, RT2661_MAC_CSR2, ic->ic_myaddr, 0xff0000);
	wr(sc, RT2661_MAC_CSR1, 3);
	wr(sc, RT2661_MAC_CSR1, 0);

	int ntries;
	for (ntries = 0; ntries < 1000; ntries++) {
		if (rd(sc, RT2661_MAC_CSR12) & 8)
			break;
		delay(1000);
	}
	if (ntries == 1000) {
		printf("timeout waiting for BBP/RF to wakeup\n");
		rt2661_stop(ifp, 1);
		return EIO;
	}
	for (ntries = 0; ntries < 100; ntries++) {
		const uint8_t v = rt2661_bbp_read(sc, 0);
		if (v != 0 && v != 0xff)
			break;
		delay(100);
	}
	if (ntries == 100) {
		aprint_error_dev(sc->sc_dev, "timeout waiting for BBP\n");
		rt2661_stop(ifp, 1);
		return EIO;
	}
	for (const auto &e : rt2661_def_bbp)
		rt2661_bbp_write(sc, e.reg, e.val);
	for (const auto &e : sc->bbp_prom)
		if (e.reg != 0)
			rt2661_bbp_write(sc, e.reg, e.val);

	// The BBP defaults just written undo the band's settings, so the band
	// and antennas are chosen again even for the channel already tuned.
	ic->ic_curchan = ic->ic_ibss_chan;
	sc->sc_curchan = ic->ic_curchan;
	rt2661_select_band(sc, sc->sc_curchan);
	rt2661_select_antenna(sc);
	rt2661_set_chan(sc, sc->sc_curchan);

	uint32_t f = rd(sc, RT2661_TXRX_CSR0) & 0xffff;
	if (ic->ic_opmode == IEEE80211_M_MONITOR) {
		f |= 0x00060000;
	} else {
		f |= ic->ic_opmode == IEEE80211_M_HOSTAP ? 0x024e0000 : 0x026e0000;
		if (!(ifp->if_flags & IFF_PROMISC))
			f |= 0x00100000;
	}
	wr(sc, RT2661_TXRX_CSR0, f);
	for (uint32_t r = RT2661_STA_CSR0; r <= RT2661_STA_CSR0 + 8; r += 4)
		(void)rd(sc, r);
	wr(sc, RT2661_MAC_CSR1, 4);
	wr(sc, RT2661_INT_SOURCE, 0xffffffff);
	wr(sc, RT2661_INT_MASK, 0xff10);
	wr(sc, RT2661_MCU_INT_MASK, 0);
	wr(sc, RT2661_RX_CNTL, 1);

	ifp->if_flags |= IFF_RUNNING;
	ifp->if_flags &= ~IFF_OACTIVE;
	if (ic->ic_opmode == IEEE80211_M_MONITOR)
		(void)(*ic->ic_newstate)(ic, IEEE80211_S_RUN, -1);
	else if (ic->ic_roaming != 2)
		(void)(*ic->ic_newstate)(ic, IEEE80211_S_SCAN, -1);
	return error;
}

int
rt2661_attach(struct rt2661_softc *sc, int id)
{
	struct ieee80211com *ic = &sc->sc_ic;
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	sc->amrr.amrr_min_success_threshold = 1;
	sc->amrr.amrr_max_success_threshold = 15;
	sc->sc_id = id;
	callout_init(&sc->scan_ch, 0);
	callout_init(&sc->amrr_ch, 0);

	uint32_t rev = 0;
	int ntries;
	for (ntries = 0; ntries < 1000; ntries++) {
		if ((rev = rd(sc, RT2661_MAC_CSR0)) != 0)
			break;
		delay(1000);
	}
	if (ntries == 1000) {
		aprint_error_dev(sc->sc_dev, "timeout waiting for NIC to initialize\n");
		return EIO;
	}

	auto eeprom = [sc](uint8_t a) {
		return ral_eeprom_read(sc->sc_st, sc->sc_sh, RT2661_E2PROM_CSR, a);
	};
	for (int i = 0; i < 3; i++) {
		const uint16_t w = eeprom((uint8_t)(2 + i));
		ic->ic_myaddr[2 * i] = (uint8_t)w;
		ic->ic_myaddr[2 * i + 1] = (uint8_t)(w >> 8);
	}
	uint16_t val = eeprom(0x10);
	sc->rf_rev = (uint8_t)(val >> 11 & 0x1f);
	sc->hw_radio = (uint8_t)(val >> 10 & 1);
	sc->rx_ant = (uint8_t)(val >> 4 & 3);
	sc->tx_ant = (uint8_t)(val >> 2 & 3);
	sc->nb_ant = (uint8_t)(val & 3);
	val = eeprom(0x11);
	sc->ext_2ghz_lna = (val & 0x10) != 0;
	sc->ext_5ghz_lna = (val & 0x40) != 0;
	val = eeprom(0x4d);
	if ((val & 0xff) != 0xff)
		sc->rssi_2ghz_corr = (int8_t)(val & 0xff);
	val = eeprom(0x4e);
	if ((val & 0xff) != 0xff)
		sc->rssi_5ghz_corr = (int8_t)(val & 0xff);
	if (sc->ext_2ghz_lna)
		sc->rssi_2ghz_corr -= 14;
	if (sc->ext_5ghz_lna)
		sc->rssi_5ghz_corr -= 14;
	val = eeprom(0x2f);
	if ((val >> 8) != 0xff)
		sc->rfprog = (uint8_t)(val >> 8 & 3);
	if ((val & 0xff) != 0xff)
		sc->rffreq = (uint8_t)val;
	for (int i = 0; i < 19; i++) {
		const uint16_t w = eeprom((uint8_t)(0x23 + i));
		sc->txpow[2 * i] = (int8_t)(w >> 8);
		sc->txpow[2 * i + 1] = (int8_t)w;
	}
	for (int i = 0; i < 16; i++) {
		const uint16_t w = eeprom((uint8_t)(0x13 + i));
		if (w == 0 || w == 0xffff)
			continue;
		sc->bbp_prom[i].reg = (uint8_t)(w >> 8);
		sc->bbp_prom[i].val = (uint8_t)w;
	}
	aprint_normal_dev(sc->sc_dev, "802.11 address %s\n", ether_sprintf(ic->ic_myaddr));
	aprint_normal_dev(sc->sc_dev, "MAC/BBP RT%X, RF %s\n", rev, rf_name(sc->rf_rev));

	for (int q = 0; q < 4; q++)
		if (rt2661_alloc_tx_ring(sc, &sc->txq[q], RT2661_TX_RING_COUNT) != 0) {
			aprint_error_dev(sc->sc_dev, "could not allocate Tx ring %d\n", q);
			free_tx_rings(sc);
			return ENXIO;
		}
	if (rt2661_alloc_tx_ring(sc, &sc->mgtq, RT2661_MGT_RING_COUNT) != 0) {
		aprint_error_dev(sc->sc_dev, "could not allocate Mgt ring\n");
		free_tx_rings(sc);
		return ENXIO;
	}
	if (alloc_rx_ring(sc, &sc->rxq) != 0) {
		rt2661_free_rx_ring(sc, &sc->rxq);
		aprint_error_dev(sc->sc_dev, "could not allocate Rx ring\n");
		free_tx_rings(sc);
		return ENXIO;
	}

	ifp->if_softc = sc;
	ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST;
	ifp->if_init = rt2661_init;
	ifp->if_stop = rt2661_stop;
	ifp->if_ioctl = rt2661_ioctl;
	ifp->if_start = rt2661_start;
	ifp->if_watchdog = rt2661_watchdog;
	ifp->if_snd.ifq_maxlen = 256;
	memcpy(ifp->if_xname, device_xname(sc->sc_dev), IFNAMSIZ);

	ic->ic_ifp = ifp;
	ic->ic_phytype = 4;	// OFDM
	ic->ic_opmode = IEEE80211_M_STA;
	ic->ic_state = IEEE80211_S_INIT;
	ic->ic_caps = 0x0181e500;
	if (sc->rf_rev == 1 || sc->rf_rev == 2) {
		ic->ic_sup_rates[IEEE80211_MODE_11A] = ieee80211_std_rateset_11a;
		for (int i = 14; i < 38; i++) {
			const u_int n = rf_chans[i];
			ic->ic_channels[n].ic_freq = (uint16_t)ieee80211_ieee2mhz(n, IEEE80211_CHAN_5GHZ);
			ic->ic_channels[n].ic_flags = IEEE80211_CHAN_A;
		}
	}
	ic->ic_sup_rates[IEEE80211_MODE_11B] = ieee80211_std_rateset_11b;
	ic->ic_sup_rates[IEEE80211_MODE_11G] = ieee80211_std_rateset_11g;
	for (u_int i = 1; i <= 14; i++) {
		ic->ic_channels[i].ic_freq = (uint16_t)ieee80211_ieee2mhz(i, IEEE80211_CHAN_2GHZ);
		ic->ic_channels[i].ic_flags = IEEE80211_CHAN_CCK | IEEE80211_CHAN_OFDM |
		    IEEE80211_CHAN_DYN | IEEE80211_CHAN_2GHZ;
	}
	if_attach(ifp);
	ieee80211_ifattach(ic);
	ic->ic_node_alloc = rt2661_node_alloc;
	ic->ic_node_free = node_free;
	ic->ic_newassoc = rt2661_newassoc;
	ic->ic_updateslot = rt2661_updateslot;
	ic->ic_reset = rt2661_reset;
	sc->sc_newstate = ic->ic_newstate;
	ic->ic_newstate = rt2661_newstate;
	ieee80211_media_init(ic, ral_media_change, ieee80211_media_status);

	bpf_attach(ifp, 127, 38, &sc->sc_drvbpf);	// room for the headers
	sc->sc_rxtap.it_len = RT2661_RXTAP_LEN;
	sc->sc_rxtap.it_present = RT2661_RX_RADIOTAP_PRESENT;
	sc->sc_txtap.it_len = RT2661_TXTAP_LEN;
	sc->sc_txtap.it_present = RT2661_TX_RADIOTAP_PRESENT;
	ieee80211_announce(ic);

	if (pmf_device_register1(sc->sc_dev, nullptr, nullptr, nullptr))
		pmf_class_network_register(sc->sc_dev, ifp);
	else
		aprint_error_dev(sc->sc_dev, "couldn't establish power handler\n");
	return 0;
}

int
rt2661_detach(struct rt2661_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	callout_stop(&sc->scan_ch);
	callout_stop(&sc->amrr_ch);
	pmf_device_deregister(sc->sc_dev);
	rt2661_stop(ifp, 1);
	ieee80211_ifdetach(&sc->sc_ic);
	if_detach(ifp);
	free_tx_rings(sc);
	rt2661_free_rx_ring(sc, &sc->rxq);
	return 0;
}
