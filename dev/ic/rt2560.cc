// The RT2560 chip core: rings in host memory moved by DMA, data frames
// through the chip's encryption and decryption engines, management
// frames on the priority ring, RSSADAPT rate control. A bus front end
// maps the registers, fills in the state and calls attach.
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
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
#include "dev/ic/rt2560var.h"

extern int hz;

namespace {

constexpr int RT2560_RXTAP_LEN = 64, RT2560_TXTAP_LEN = 64, RT2560_SIFS = 10;

// The defaults written at every initialisation, in order.
constexpr struct {
	uint32_t reg, val;
} rt2560_def_mac[28] = {
	{0x0c8, 0x00020002}, {0x0cc, 0x00000002}, {0x0d0, 0x00020002}, {0x0d4, 0x00000002},
	{0x0dc, 0x00003f21}, {0x024, 0x00000780}, {0x02c, 0x07041483}, {0x0b8, 0},
	{0x064, 0x07614562}, {0x098, 0x8c8d8b8a}, {0x14c, 0x7038140a}, {0x150, 0x1d21252d},
	{0x154, 0x1919191d}, {0x080, 0xffffffff}, {0x090, 0xb3aab3af}, {0x08c, 0x000003b8},
	{0x0c4, 0x3f3b3100}, {0x120, 0x0000ff00}, {0x138, 0x000000f0}, {0x0d8, 0x000001ff},
	{0x0e0, 0x00213223}, {0x0e4, 0x00235518}, {0x134, 0x00000040}, {0x0e8, 0x9a009a11},
	{0x01c, 0xffffffff}, {0x15c, 0x82188200}, {0x110, 0x00000020}, {0x0fc, 0x0000e78f},
};

uint32_t
rd(struct rt2560_softc *sc, uint32_t reg)
{
	return bus_space_read_4(sc->sc_st, sc->sc_sh, reg);
}

void
wr(struct rt2560_softc *sc, uint32_t reg, uint32_t v)
{
	bus_space_write_4(sc->sc_st, sc->sc_sh, reg, v);
}

struct rt2560_softc *
softc_of(struct ifnet *ifp)
{
	return (struct rt2560_softc *)ifp->if_softc;
}

bool
running(struct ifnet *ifp)
{
	return (ifp->if_flags & IFF_RUNNING) != 0;
}

// Syncs the whole map: all descriptors when given a ring's map, the whole buffer when given a
// slot's map. sync_desc covers a single Tx descriptor.
void
bus_sync(struct rt2560_softc *sc, bus_dmamap_t map, int ops)
{
	bus_dmamap_sync(sc->sc_dmat, map, 0, map->dm_mapsize, ops);
}

} // namespace

// Builds a Tx ring of count descriptors, 48 bytes each, with one DMA map per slot. A failure
// returns at once and leaves what was built in place; rt2560_attach then calls free_rings, which
// copes with a half-built ring. The count is stored first because the free routine loops and sizes
// by it.
int
rt2560_alloc_tx_ring(struct rt2560_softc *sc, struct rt2560_tx_ring *ring, int count)
{
	ring->count = count;
	ring->queued = ring->cur = ring->next = ring->cur_encrypt = ring->next_encrypt = 0;
	if (ral_desc_alloc(sc->sc_dmat, (bus_size_t)count * 48, &ring->map, &ring->seg,
	    (void **)&ring->desc, &ring->physaddr, sc->sc_dev) != 0)
		return ENOMEM;
	ring->data = (struct rt2560_tx_data *)kmem_zalloc(sizeof(ring->data[0]) * (size_t)count,
	    KM_NOSLEEP);
	if (ring->data == nullptr) {
		aprint_error_dev(sc->sc_dev, "could not allocate soft data\n");
		return ENOMEM;
	}
	for (int i = 0; i < count; i++)
		if (bus_dmamap_create(sc->sc_dmat, MCLBYTES, 1, MCLBYTES, 0, BUS_DMA_NOWAIT,
		    &ring->data[i].map) != 0) {
			aprint_error_dev(sc->sc_dev, "could not create DMA map\n");
			return ENOMEM;
		}
	return 0;
}

// Drops the frame and node of each slot and returns all indexes to 0. The slot maps must survive,
// hence the false argument, because the transmit paths load into them again. Zeroed flags leave
// RT2560_TX_VALID clear, so the completion routines see nothing finished on the ring.
void
rt2560_reset_tx_ring(struct rt2560_softc *sc, struct rt2560_tx_ring *ring)
{
	for (int i = 0; i < ring->count; i++) {
		struct rt2560_tx_data *data = &ring->data[i];
		ral_slot_release(sc->sc_dmat, &data->map, &data->m, &data->ni, false);
		ring->desc[i].flags = 0;
	}
	bus_sync(sc, ring->map, BUS_DMASYNC_PREWRITE);
	ring->queued = ring->cur = ring->next = ring->cur_encrypt = ring->next_encrypt = 0;
}

void
rt2560_free_tx_ring(struct rt2560_softc *sc, struct rt2560_tx_ring *ring)
{
	// The soft data is missing when allocation stopped early; then there are no slots to release,
	// and only the descriptor memory is left to free.
	if (ring->data != nullptr) {
		for (int i = 0; i < ring->count; i++) {
			struct rt2560_tx_data *data = &ring->data[i];
			ral_slot_release(sc->sc_dmat, &data->map, &data->m, &data->ni, true);
		}
		kmem_free(ring->data, sizeof(ring->data[0]) * (size_t)ring->count);
		ring->data = nullptr;
	}
	ral_desc_free(sc->sc_dmat, &ring->map, &ring->seg, (void **)&ring->desc, (size_t)ring->count * 48);
}

void
rt2560_free_rx_ring(struct rt2560_softc *sc, struct rt2560_rx_ring *ring)
{
	if (ring->data != nullptr) {
		for (int i = 0; i < ring->count; i++) {
			struct rt2560_rx_data *data = &ring->data[i];
			ral_slot_release(sc->sc_dmat, &data->map, &data->m, nullptr, true);
		}
		kmem_free(ring->data, sizeof(ring->data[0]) * (size_t)ring->count);
		ring->data = nullptr;
	}
	ral_desc_free(sc->sc_dmat, &ring->map, &ring->seg, (void **)&ring->desc, (size_t)ring->count * 48);
}

namespace {

// Gives each slot a receive buffer and marks its descriptor busy, which leaves the slot to the
// chip until that flag clears. As with the Tx rings, a failure leaves a partial ring for
// free_rings.
int
alloc_rx_ring(struct rt2560_softc *sc, struct rt2560_rx_ring *ring)
{
	ring->count = RT2560_RX_RING_COUNT;
	ring->cur = ring->next = ring->cur_decrypt = 0;
	if (ral_desc_alloc(sc->sc_dmat, (bus_size_t)ring->count * 48, &ring->map, &ring->seg,
	    (void **)&ring->desc, &ring->physaddr, sc->sc_dev) != 0)
		return ENOMEM;
	ring->data = (struct rt2560_rx_data *)kmem_zalloc(sizeof(ring->data[0]) * (size_t)ring->count,
	    KM_NOSLEEP);
	if (ring->data == nullptr) {
		aprint_error_dev(sc->sc_dev, "could not allocate soft data\n");
		return ENOMEM;
	}
	for (int i = 0; i < ring->count; i++) {
		struct rt2560_rx_data *data = &ring->data[i];
		if (ral_rx_slot_fill(sc->sc_dmat, &data->map, &data->m, sc->sc_dev) != 0)
			return ENOMEM;
		ring->desc[i].flags = RT2560_RX_BUSY;
		ring->desc[i].physaddr = (uint32_t)data->map->dm_segs[0].ds_addr;
	}
	bus_sync(sc, ring->map, BUS_DMASYNC_PREWRITE);
	return 0;
}

// The buffers stay loaded and the descriptors keep their addresses; only ownership, the drop marks
// and the indexes go back to the start.
void
reset_rx_ring(struct rt2560_softc *sc, struct rt2560_rx_ring *ring)
{
	for (int i = 0; i < ring->count; i++) {
		ring->desc[i].flags = RT2560_RX_BUSY;
		ring->data[i].drop = false;
	}
	bus_sync(sc, ring->map, BUS_DMASYNC_PREWRITE);
	ring->cur = ring->next = ring->cur_decrypt = 0;
}

// Also runs after a failed attach, when later rings have not been touched yet. It reads their data
// pointers, so the softc must arrive at rt2560_attach zeroed.
void
free_rings(struct rt2560_softc *sc)
{
	rt2560_free_tx_ring(sc, &sc->txq);
	rt2560_free_tx_ring(sc, &sc->atimq);
	rt2560_free_tx_ring(sc, &sc->prioq);
	rt2560_free_tx_ring(sc, &sc->bcnq);
	rt2560_free_rx_ring(sc, &sc->rxq);
}

} // namespace

uint16_t
rt2560_eeprom_read(struct rt2560_softc *sc, uint8_t addr)
{
	return ral_eeprom_read(sc->sc_st, sc->sc_sh, RT2560_CSR21, addr);
}

// Waits up to about 100 microseconds for bit 0x8000 to clear, then posts the write. On timeout the
// value is dropped with a message, and the caller is not told.
void
rt2560_bbp_write(struct rt2560_softc *sc, uint8_t reg, uint8_t val)
{
	int ntries;
	for (ntries = 0; ntries < 100; ntries++) {
		if (!(rd(sc, RT2560_BBPCSR) & 0x8000))
			break;
		delay(1);
	}
	if (ntries == 100) {
		aprint_error_dev(sc->sc_dev, "could not write to BBP\n");
		return;
	}
	// A write carries 0x10000 on top of the 0x8000 that a read uses. Register 70 with value 0x08
	// gives 0x1c608. Register numbers must stay below 128, since an eighth bit would fall on
	// 0x8000.
	wr(sc, RT2560_BBPCSR, 0x18000u | (uint32_t)reg << 8 | val);
}

// Posts the register number, then polls until the chip clears 0x8000 and the low byte holds the
// value. A timeout returns 0, which a caller cannot tell from a register that holds 0; rt2560_init
// relies on this by treating 0 from register 0 as not ready.
uint8_t
rt2560_bbp_read(struct rt2560_softc *sc, uint8_t reg)
{
	wr(sc, RT2560_BBPCSR, 0x8000u | (uint32_t)reg << 8);
	for (int ntries = 0; ntries < 100; ntries++) {
		const uint32_t v = rd(sc, RT2560_BBPCSR);
		if (!(v & 0x8000))
			return (uint8_t)v;
		delay(1);
	}
	aprint_error_dev(sc->sc_dev, "could not read from BBP\n");
	return 0;
}

void
rt2560_rf_write(struct rt2560_softc *sc, int reg, uint32_t val)
{
	int ntries;
	for (ntries = 0; ntries < 100; ntries++) {
		if (!(rd(sc, RT2560_RFCSR) & 0x80000000u))
			break;
		delay(1);
	}
	if (ntries == 100) {
		aprint_error_dev(sc->sc_dev, "could not write to RF\n");
		return;
	}
	// The word from ral_rf_word has its top bit set, the same bit the loop above polls. Register 1
	// with value 0x40 gives 0x94000101.
	wr(sc, RT2560_RFCSR, ral_rf_word(reg, val));
	// The copy is updated only after a write was issued, so a timeout leaves the previous value.
	// rt2560_set_chan later clears single bits starting from these copies.
	sc->rf_regs[reg & 3] = val;
}

namespace {

// Adapts rt2560_rf_write to the callback type of ral_rf2500_program; arg is the softc.
void
rf_write_cb(void *arg, int reg, uint32_t val)
{
	rt2560_rf_write((struct rt2560_softc *)arg, reg, val);
}

} // namespace

// Tunes the radio to c. Outside monitor mode and scanning it then sets the channel 14 filter bit,
// waits a millisecond and rewrites two RF registers with one bit cleared in each. Channel numbers
// 0 and 0xffff stand for no usable channel and change nothing.
void
rt2560_set_chan(struct rt2560_softc *sc, struct ieee80211_channel *c)
{
	struct ieee80211com *ic = &sc->sc_ic;
	const u_int chan = ieee80211_chan2ieee(ic, c);
	if (chan == 0 || chan == 0xffff)
		return;
	int power = 31;
	// The EEPROM power table has 14 entries, for the 2.4 GHz channels only, so other channels use
	// 31. A stored value above 31 is capped, which keeps the shifted power within five bits: 31
	// becomes 0xf80.
	if ((c->ic_flags & IEEE80211_CHAN_2GHZ) && chan <= 14)
		power = sc->txpow[chan - 1] < 31 ? sc->txpow[chan - 1] : 31;
	const int n = (int)chan;
	ral_rf2500_program(sc->rf_rev, n, (uint32_t)power << 7, rf_write_cb, sc);
	if (ic->ic_opmode != IEEE80211_M_MONITOR && ic->ic_state != IEEE80211_S_SCAN) {
		// Bit 0x08 of BBP register 70 is set for channel 14 and cleared for the others, so moving
		// away from 14 undoes it.
		uint8_t bbp = rt2560_bbp_read(sc, 70) & ~0x08;
		if (n == 14)
			bbp |= 0x08;
		rt2560_bbp_write(sc, 70, bbp);
		delay(1000);
		// The values come from rf_regs because the RF registers are only written here, never read
		// back. Bit 0x40 of register 1 was set by the tuning sequence just sent; it is cleared
		// after the delay so that the sequence runs with it on.
		if (sc->rf_rev != RAL_RF_2523)
			rt2560_rf_write(sc, 0, sc->rf_regs[0] & ~0x8000u);
		rt2560_rf_write(sc, 1, sc->rf_regs[1] & ~0x40u);
		(void)rd(sc, RT2560_CNT0);	// clears the CRC error count
	}
}

namespace {

// Programs the timing that follows from the slot length, 9 or 20 microseconds. CSR11 keeps its
// other fields, since only the five bits at 8 to 12 are replaced. With short slots outside 11b,
// CSR19 becomes 0x003c0012: 60 in the high half and twice 9 in the low half.
void
rt2560_update_slot(struct ifnet *ifp)
{
	struct rt2560_softc *sc = softc_of(ifp);
	struct ieee80211com *ic = &sc->sc_ic;
	const uint32_t slot = (ic->ic_flags & IEEE80211_F_SHSLOT) ? 9 : 20;
	const uint32_t eifs = ic->ic_curmode == IEEE80211_MODE_11B ? 364 : 60;
	wr(sc, RT2560_CSR11, (rd(sc, RT2560_CSR11) & ~0x1f00u) | slot << 8);
	wr(sc, RT2560_CSR18, slot << 16);
	wr(sc, RT2560_CSR19, eifs << 16 | 2 * slot);
}

// With short preambles the low bytes of ARCSR3 to ARCSR5 gain 0x08, the bit ral_plcp_fields adds
// to the SIGNAL code. ARCSR2 is the same in both cases, as that function adds no such bit for rate
// 2. Keep the two in step.
void
rt2560_update_plcp(struct rt2560_softc *sc)
{
	wr(sc, RT2560_ARCSR2, 0x00700400);
	if (sc->sc_ic.ic_flags & IEEE80211_F_SHPREAMBLE) {
		wr(sc, RT2560_ARCSR3, 0x00380409);
		wr(sc, RT2560_ARCSR4, 0x0015040a);
		wr(sc, RT2560_ARCSR5, 0x000b840b);
	} else {
		wr(sc, RT2560_ARCSR3, 0x00380401);
		wr(sc, RT2560_ARCSR4, 0x00150402);
		wr(sc, RT2560_ARCSR5, 0x000b8403);
	}
}

void
rt2560_update_led(struct rt2560_softc *sc, uint32_t state)
{
	wr(sc, RT2560_LEDCSR, 0x461e | state << 16);
}

// Stores a MAC address low byte first across two registers: 00:11:22:33:44:55 becomes 0x33221100
// and 0x5544. rt2560_attach unpacks the address in the same order.
void
set_addr(struct rt2560_softc *sc, uint32_t reg, const uint8_t *a)
{
	wr(sc, reg, (uint32_t)a[0] | (uint32_t)a[1] << 8 | (uint32_t)a[2] << 16 | (uint32_t)a[3] << 24);
	wr(sc, reg + 4, (uint32_t)a[4] | (uint32_t)a[5] << 8);
}

// Bit 0x10 is set when the interface is not promiscuous; rt2560_init applies the same bit.
// Changing it in place avoids a full restart when only IFF_PROMISC changes.
void
update_promisc(struct rt2560_softc *sc)
{
	uint32_t f = rd(sc, RT2560_RXCSR0) & ~0x10u;
	if (!(sc->sc_ic.ic_ifp->if_flags & IFF_PROMISC))
		f |= 0x10;
	wr(sc, RT2560_RXCSR0, f);
}

void
rt2560_next_scan(void *arg)
{
	struct rt2560_softc *sc = (struct rt2560_softc *)arg;
	// The state may have moved on between arming and firing, so a late callout must not push the
	// interface to another channel.
	if (sc->sc_ic.ic_state == IEEE80211_S_SCAN)
		ieee80211_next_scan(&sc->sc_ic);
}

void
rt2560_iter_func(void *, struct ieee80211_node *ni)
{
	ieee80211_rssadapt_updatestats(&((struct rt2560_node *)ni)->rssadapt);
}

// Refreshes the rate statistics of the known stations ten times a second by rearming itself.
// rt2560_newstate starts it on entering RUN and stops it on INIT. splnet keeps network interrupts
// from changing the nodes during the walk.
void
rt2560_update_rssadapt(void *arg)
{
	struct rt2560_softc *sc = (struct rt2560_softc *)arg;
	const int s = splnet();
	ieee80211_iterate_nodes(&sc->sc_ic.ic_sta, rt2560_iter_func, sc);
	callout_reset(&sc->rssadapt_ch, hz / 10, rt2560_update_rssadapt, sc);
	splx(s);
}

// Allocates the larger driver node, since this driver casts nodes to rt2560_node to reach their
// rssadapt state. node_free must pass the same size to kmem_free.
struct ieee80211_node *
rt2560_node_alloc(struct ieee80211_node_table *)
{
	return (struct ieee80211_node *)kmem_zalloc(sizeof(struct rt2560_node), KM_NOSLEEP);
}

void
node_free(struct ieee80211_node *ni)
{
	kmem_free(ni, sizeof(struct rt2560_node));
}

uint8_t
rt2560_ack_rate(struct ieee80211com *ic, uint8_t rate)
{
	return ral_ack_rate(rate, ic->ic_curmode == IEEE80211_MODE_11B);
}

// Fills a Tx descriptor, and with it decides who acts next. Frames for the encryption engine get
// only RT2560_TX_CIPHER_BUSY, and encryption_intr adds BUSY and VALID later; other frames get BUSY
// and VALID at once. The buffer must be loaded already, because its address goes in here.
void
rt2560_setup_tx_desc(struct rt2560_softc *sc, struct rt2560_tx_desc *desc, uint32_t flags, int len,
    uint8_t rate, bool encrypt, bus_addr_t physaddr)
{
	// The frame length occupies the bits from 16 upwards: 100 bytes give 0x00640000.
	desc->flags = flags | (uint32_t)len << 16;
	desc->flags |= encrypt ? RT2560_TX_CIPHER_BUSY : RT2560_TX_BUSY | RT2560_TX_VALID;
	if (ral_rate_is_ofdm(rate))
		desc->flags |= RT2560_TX_OFDM;
	desc->physaddr = (uint32_t)physaddr;
	desc->wme = 0x8380;
	const ral_plcp p = ral_plcp_fields(len, rate, sc->sc_ic.ic_flags);
	desc->plcp_signal = p.signal;
	desc->plcp_service = p.service;
	desc->plcp_length_lo = p.length_lo;
	desc->plcp_length_hi = p.length_hi;
}

void
sync_desc(struct rt2560_softc *sc, struct rt2560_tx_ring *ring, int i)
{
	bus_dmamap_sync(sc->sc_dmat, ring->map, (bus_addr_t)i * 48, 48, BUS_DMASYNC_PREWRITE);
}

void
tap_tx(struct rt2560_softc *sc, struct mbuf *m, uint8_t rate)
{
	if (sc->sc_drvbpf == nullptr)
		return;
	struct rt2560_tx_radiotap_header *tap = &sc->sc_txtap;
	tap->wt_flags = 0;
	tap->wt_rate = rate;
	tap->wt_chan_freq = sc->sc_ic.ic_ibss_chan->ic_freq;
	tap->wt_chan_flags = sc->sc_ic.ic_ibss_chan->ic_flags;
	tap->wt_antenna = sc->tx_ant;
	bpf_mtap2(sc->sc_drvbpf, tap, RT2560_TXTAP_LEN, m);
}

// Loads a beacon into the current slot of the beacon ring, whose index is not advanced, so the
// same slot serves again. On error the mbuf is freed here but the node reference stays with the
// caller, who must release it.
int
rt2560_tx_bcn(struct rt2560_softc *sc, struct mbuf *m0, struct ieee80211_node *ni)
{
	struct rt2560_tx_ring *ring = &sc->bcnq;
	struct rt2560_tx_data *data = &ring->data[ring->cur];
	int error = bus_dmamap_load_mbuf(sc->sc_dmat, data->map, m0, BUS_DMA_NOWAIT);
	if (error != 0) {
		aprint_error_dev(sc->sc_dev, "could not map mbuf (error %d)\n", error);
		m_freem(m0);
		return error;
	}
	data->m = m0;
	data->ni = ni;
	// The 5 GHz band has no CCK rates, so the lowest OFDM rate, 6 Mb/s, replaces 1 Mb/s.
	const uint8_t rate = IEEE80211_IS_CHAN_5GHZ(ni->ni_chan) ? 12 : 2;
	rt2560_setup_tx_desc(sc, &ring->desc[ring->cur], RT2560_TX_BEACON, m0->m_pkthdr.len, rate, false,
	    data->map->dm_segs[0].ds_addr);
	bus_sync(sc, data->map, BUS_DMASYNC_PREWRITE);
	sync_desc(sc, ring, ring->cur);
	return 0;
}

// Does the chip's part of a state change, then calls the net80211 handler saved at attach. An
// early error return skips that handler. The old state is read first so that leaving RUN can be
// recognised.
int
rt2560_newstate(struct ieee80211com *ic, enum ieee80211_state nstate, int arg)
{
	struct rt2560_softc *sc = (struct rt2560_softc *)ic->ic_ifp->if_softc;
	const enum ieee80211_state ostate = ic->ic_state;
	callout_stop(&sc->scan_ch);
	switch (nstate) {
	case IEEE80211_S_INIT:
		callout_stop(&sc->rssadapt_ch);
		if (ostate == IEEE80211_S_RUN) {
			wr(sc, RT2560_CSR14, 0);
			rt2560_update_led(sc, 0);
		}
		break;
	case IEEE80211_S_SCAN:
		rt2560_set_chan(sc, ic->ic_curchan);
		// One dwell per channel: 200 ms at hz 100 is 20 ticks. The callout fires once, so each
		// entry into SCAN arms it again.
		callout_reset(&sc->scan_ch, sc->dwelltime * hz / 1000, rt2560_next_scan, sc);
		break;
	case IEEE80211_S_AUTH:
	case IEEE80211_S_ASSOC:
		rt2560_set_chan(sc, ic->ic_curchan);
		break;
	case IEEE80211_S_RUN: {
		rt2560_set_chan(sc, ic->ic_curchan);
		struct ieee80211_node *ni = ic->ic_bss;
		if (ic->ic_opmode != IEEE80211_M_MONITOR) {
			rt2560_update_plcp(sc);
			uint32_t basic = 0x15f;
			// The 11b test comes first, so the band is looked at only for the other modes.
			if (ic->ic_curmode == IEEE80211_MODE_11B)
				basic = 0x3;
			else if (IEEE80211_IS_CHAN_5GHZ(ni->ni_chan))
				basic = 0x150;
			wr(sc, RT2560_ARCSR1, basic);
			set_addr(sc, RT2560_CSR5, ni->ni_bssid);
		}
		if (ic->ic_opmode == IEEE80211_M_HOSTAP || ic->ic_opmode == IEEE80211_M_IBSS) {
			struct mbuf *m = ieee80211_beacon_alloc(ic, ni, &sc->sc_bo);
			if (m == nullptr) {
				aprint_error_dev(sc->sc_dev, "could not allocate beacon\n");
				return ENOBUFS;
			}
			// The beacon slot keeps a node reference of its own; rt2560_tx_bcn does not give it
			// back on failure, so the error path below does.
			ieee80211_ref_node(ni);
			const int error = rt2560_tx_bcn(sc, m, ni);
			if (error != 0) {
				ieee80211_free_node(ni);
				return error;
			}
		}
		rt2560_update_led(sc, 1);
		if (ic->ic_opmode != IEEE80211_M_MONITOR) {
			callout_reset(&sc->rssadapt_ch, hz / 10, rt2560_update_rssadapt, sc);
			// CSR14 is zeroed while the interval is loaded and gets its working value last, so it
			// takes effect with the other timing registers already set. An interval of 100 is
			// written to CSR12 as 1600.
			wr(sc, RT2560_CSR14, 0);
			wr(sc, RT2560_CSR12, (uint32_t)ni->ni_intval << 4);
			wr(sc, RT2560_CSR13, 0);
			const bool sta = ic->ic_opmode == IEEE80211_M_STA;
			wr(sc, RT2560_TXCSR7, sta ? 0x50180 : 0x50400);
			wr(sc, RT2560_CSR14, sta ? 0x0b : 0x4d);
		}
		break;
	}
	default:
		break;
	}
	if (ostate == IEEE80211_S_RUN && nstate != IEEE80211_S_RUN)
		rt2560_update_led(sc, 0);
	return sc->sc_newstate(ic, nstate, arg);
}

// In monitor mode a change is met by retuning alone; in other modes ENETRESET asks the caller for
// a full reinitialisation.
int
rt2560_reset(struct ifnet *ifp)
{
	struct rt2560_softc *sc = softc_of(ifp);
	if (sc->sc_ic.ic_opmode != IEEE80211_M_MONITOR)
		return ENETRESET;
	rt2560_set_chan(sc, sc->sc_ic.ic_curchan);
	return 0;
}

void
rt2560_watchdog(struct ifnet *ifp)
{
	struct rt2560_softc *sc = softc_of(ifp);
	ral_watchdog(ifp, &sc->sc_ic, &sc->sc_tx_timer, sc->sc_dev);
}

// Runs at splnet. Cases that leave ENETRESET in error share the restart at the end, which happens
// only if the interface is both up and running; the code itself does not reach the caller.
int
rt2560_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct rt2560_softc *sc = softc_of(ifp);
	struct ieee80211com *ic = &sc->sc_ic;
	const int s = splnet();
	int error;
	switch (cmd) {
	case SIOCSIFFLAGS:
		// This must come first: it stores the new flags, and the switch below compares them with
		// IFF_RUNNING to choose between a filter update, a start and a stop.
		if ((error = ifioctl_common(ifp, cmd, data)) != 0)
			break;
		switch (ifp->if_flags & (IFF_UP | IFF_RUNNING)) {
		case IFF_UP | IFF_RUNNING:
			update_promisc(sc);
			break;
		case IFF_UP:
			rt2560_init(ifp);
			break;
		case IFF_RUNNING:
			rt2560_stop(ifp, 1);
			break;
		default:
			break;
		}
		break;
	case SIOCADDMULTI:
	case SIOCDELMULTI:
		error = ether_ioctl(ifp, cmd, data);
		// A changed multicast list needs no register write in this driver, so the restart request
		// is dropped.
		if (error == ENETRESET)
			error = 0;
		break;
	case WLAN_SET_CHANNEL:
		error = ieee80211_ioctl(ic, cmd, data);
		// A monitor interface only has to be retuned; clearing the error avoids the restart below.
		if (error == ENETRESET && ic->ic_opmode == IEEE80211_M_MONITOR) {
			rt2560_set_chan(sc, ic->ic_ibss_chan);
			error = 0;
		}
		break;
	default:
		error = ieee80211_ioctl(ic, cmd, data);
		break;
	}
	if (error == ENETRESET) {
		if ((ifp->if_flags & (IFF_UP | IFF_RUNNING)) == (IFF_UP | IFF_RUNNING))
			rt2560_init(ifp);
		error = 0;
	}
	splx(s);
	return error;
}

void
put16(uint8_t *p, uint16_t v)
{
	p[0] = (uint8_t)v;
	p[1] = (uint8_t)(v >> 8);
}

// Sends one management frame; false ends the routine.
bool
tx_mgt(struct rt2560_softc *sc, struct mbuf *m0, struct ieee80211_node *ni)
{
	// The priority ring uses one index pair, cur and next, as its frames do not pass through the
	// encryption engine. The mbuf and the node reference belong to this function on entry: on
	// success the slot takes both, on failure both are released.
	struct ieee80211com *ic = &sc->sc_ic;
	struct rt2560_tx_ring *ring = &sc->prioq;
	const uint8_t rate = IEEE80211_IS_CHAN_5GHZ(ni->ni_chan) ? 12 : 2;
	struct ieee80211_frame *wh = mtod(m0, struct ieee80211_frame *);
	if (wh->i_fc[1] & IEEE80211_FC1_WEP) {
		if (ieee80211_crypto_encap(ic, ni, m0) == nullptr) {
			m_freem(m0);
			ieee80211_free_node(ni);
			return false;
		}
		// Encapsulation may change the start of the mbuf, so the header pointer is taken again;
		// the same holds after ral_load_frame, which returns the mbuf to use from then on.
		wh = mtod(m0, struct ieee80211_frame *);
	}
	struct rt2560_tx_data *data = &ring->data[ring->cur];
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
		flags |= RT2560_TX_ACK;
		// Time for a 14-byte ACK plus one SIFS. At 1 Mb/s the ACK takes 112 + 192 = 304
		// microseconds, so the duration is 314. Multicast frames get no ACK and skip this.
		const uint16_t dur = (uint16_t)(ral_txtime(14, rt2560_ack_rate(ic, rate), ic->ic_flags) +
		    RT2560_SIFS);
		put16(wh->i_dur, dur);
		if ((wh->i_fc[0] & 0xf0) == 0x50)	// probe response: the chip stamps the time
			flags |= RT2560_TX_TIMESTAMP;
	}
	rt2560_setup_tx_desc(sc, &ring->desc[ring->cur], flags, m0->m_pkthdr.len, rate, false,
	    data->map->dm_segs[0].ds_addr);
	bus_sync(sc, data->map, BUS_DMASYNC_PREWRITE);
	sync_desc(sc, ring, ring->cur);
	ring->queued++;
	ring->cur = (ring->cur + 1) % RT2560_PRIO_RING_COUNT;
	// Written last, after buffer and descriptor are synced, so the chip finds a complete
	// descriptor.
	wr(sc, RT2560_TXCSR0, 4);
	return true;
}

// Sends one data frame, after its RTS when it needs one; false ends the
// routine.
bool
tx_data(struct rt2560_softc *sc, struct mbuf *m0, struct ieee80211_node *ni)
{
	struct ieee80211com *ic = &sc->sc_ic;
	struct ifnet *ifp = ic->ic_ifp;
	struct rt2560_tx_ring *ring = &sc->txq;
	struct ieee80211_frame *wh = mtod(m0, struct ieee80211_frame *);
	const struct ieee80211_rateset *rs;
	uint8_t rate;
	// A fixed rate is an index into the rate set of the current mode; otherwise rssadapt picks an
	// index into the peer's own set, and ni_txrate keeps it for the feedback in tx_intr.
	if (ic->ic_fixed_rate != -1) {
		rs = &ic->ic_sup_rates[ic->ic_curmode];
		rate = rs->rs_rates[ic->ic_fixed_rate];
	} else {
		rs = &ni->ni_rates;
		struct rt2560_node *rn = (struct rt2560_node *)ni;
		ni->ni_txrate = ieee80211_rssadapt_choose(&rn->rssadapt, rs, wh,
		    (u_int)m0->m_pkthdr.len, -1, nullptr, 0);
		rate = rs->rs_rates[ni->ni_txrate];
	}
	// Rate set entries can carry the basic-rate flag in the top bit; the ral_ helpers compare
	// plain rate values.
	rate &= IEEE80211_RATE_VAL;
	if (wh->i_fc[1] & IEEE80211_FC1_WEP) {
		if (ieee80211_crypto_encap(ic, ni, m0) == nullptr) {
			m_freem(m0);
			ieee80211_free_node(ni);
			ifp->if_oerrors++;
			return false;
		}
		wh = mtod(m0, struct ieee80211_frame *);
	}
	// Taken after encryption so that any added header bytes count towards the RTS threshold and
	// the air time.
	const int len = m0->m_pkthdr.len;
	uint32_t flags = 0;
	const bool unicast = !IEEE80211_IS_MULTICAST(wh->i_addr1);
	if (unicast && len > ic->ic_rtsthreshold) {
		const uint8_t rtsrate = IEEE80211_IS_CHAN_5GHZ(ni->ni_chan) ? 12 : 2;
		// Covers what follows the RTS: CTS, data with its 4 FCS bytes, ACK and three SIFS gaps.
		// For a 1500-byte frame at 54 Mb/s with the RTS at 1 Mb/s this is 304 + 250 + 34 + 30 =
		// 618 microseconds.
		const uint16_t dur = (uint16_t)(ral_txtime(len + 4, rate, ic->ic_flags) +
		    ral_txtime(14, rtsrate, ic->ic_flags) +
		    ral_txtime(14, rt2560_ack_rate(ic, rate), ic->ic_flags) + 3 * RT2560_SIFS);
		struct mbuf *mprot = ieee80211_get_rts(ic, wh, dur);
		if (mprot == nullptr) {
			ic->ic_stats.is_tx_nobuf++;
			aprint_error_dev(sc->sc_dev, "could not allocate RTS frame\n");
			m_freem(m0);
			ieee80211_free_node(ni);
			ifp->if_oerrors++;
			return false;
		}
		struct rt2560_tx_data *data = &ring->data[ring->cur_encrypt];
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
		// The RTS slot needs its own node reference, as the caller's goes into the data slot and
		// the two are released separately. The null id_node keeps the RTS result out of rate
		// control.
		data->ni = ieee80211_ref_node(ni);
		data->id.id_node = nullptr;
		rt2560_setup_tx_desc(sc, &ring->desc[ring->cur_encrypt], RT2560_TX_RTS, mprot->m_pkthdr.len,
		    rtsrate, true, data->map->dm_segs[0].ds_addr);
		bus_sync(sc, data->map, BUS_DMASYNC_PREWRITE);
		sync_desc(sc, ring, ring->cur_encrypt);
		ring->queued++;
		ring->cur_encrypt = (ring->cur_encrypt + 1) % RT2560_TX_RING_COUNT;
		flags |= RT2560_TX_AFTER_RTS;
	}
	struct rt2560_tx_data *data = &ring->data[ring->cur_encrypt];
	m0 = ral_load_frame(sc->sc_dmat, data->map, m0, sc->sc_dev);
	if (m0 == nullptr) {
		ieee80211_free_node(ni);
		ifp->if_oerrors++;
		return false;
	}
	tap_tx(sc, m0, rate);
	data->m = m0;
	data->ni = ni;
	// Records what rssadapt needs when the result arrives. With a fixed rate id_node stays null,
	// and tx_intr then makes no rate adjustment.
	if (ic->ic_fixed_rate == -1) {
		data->id.id_len = (u_int)len;
		data->id.id_rateidx = ni->ni_txrate;
		data->id.id_node = ni;
		data->id.id_rssi = ni->ni_rssi;
	} else {
		data->id.id_node = nullptr;
	}
	wh = mtod(m0, struct ieee80211_frame *);
	if (unicast) {
		flags |= RT2560_TX_ACK;
		put16(wh->i_dur, (uint16_t)(ral_txtime(14, rt2560_ack_rate(ic, rate), ic->ic_flags) +
		    RT2560_SIFS));
	}
	// Passing true sends the frame to the encryption engine first, as every frame on this ring
	// goes, whether or not it is encrypted.
	rt2560_setup_tx_desc(sc, &ring->desc[ring->cur_encrypt], flags, len, rate, true,
	    data->map->dm_segs[0].ds_addr);
	bus_sync(sc, data->map, BUS_DMASYNC_PREWRITE);
	sync_desc(sc, ring, ring->cur_encrypt);
	ring->queued++;
	ring->cur_encrypt = (ring->cur_encrypt + 1) % RT2560_TX_RING_COUNT;
	wr(sc, RT2560_SECCSR1, 1);
	return true;
}

} // namespace

// Drains the queues on to the rings, management frames before data. Data waits until the interface
// is in RUN. A full ring sets IFF_OACTIVE, which blocks further calls until tx_intr or prio_intr
// clears it and calls back here.
void
rt2560_start(struct ifnet *ifp)
{
	struct rt2560_softc *sc = softc_of(ifp);
	struct ieee80211com *ic = &sc->sc_ic;
	if ((ifp->if_flags & (IFF_RUNNING | IFF_OACTIVE)) != IFF_RUNNING)
		return;
	for (;;) {
		if (ic->ic_mgtq.ifq_head != nullptr) {
			if (sc->prioq.queued >= RT2560_PRIO_RING_COUNT) {
				ifp->if_flags |= IFF_OACTIVE;
				return;
			}
			struct ieee80211_node *ni;
			struct mbuf *m0 = ral_mgt_dequeue(ic, &ni);
			// A false return means the frame is already freed, so there is nothing to clean up;
			// the remaining frames wait for the next call.
			if (!tx_mgt(sc, m0, ni))
				return;
		} else {
			if (ic->ic_state != IEEE80211_S_RUN || ifp->if_snd.ifq_head == nullptr)
				return;
			// The frame stays at the head of the queue while the ring is full.
			if (sc->txq.queued >= RT2560_TX_RING_COUNT - 1) {
				// One frame may take two slots, an RTS and the data, so sending goes on only while
				// at least two are free.
				ifp->if_flags |= IFF_OACTIVE;
				return;
			}
			struct ieee80211_node *ni;
			struct mbuf *m0 = usbwlan_dequeue(ic, &ni, true);
			if (m0 == nullptr)
				return;
			if (ic->ic_rawbpf != nullptr)
				bpf_mtap(ic->ic_rawbpf, m0);
			if (!tx_data(sc, m0, ni))
				return;
		}
		// Restarts the five-count transmit timeout for each frame; if_timer makes the interface
		// layer call rt2560_watchdog a second later.
		sc->sc_tx_timer = 5;
		ifp->if_timer = 1;
	}
}

namespace {

// Frees the frame and node of a finished slot. Clearing VALID matters: without it the completion
// loops would take the slot as finished again after the ring wraps, and queued would fall too far.
void
release_tx(struct rt2560_softc *sc, struct rt2560_tx_ring *ring, int i)
{
	struct rt2560_tx_data *data = &ring->data[i];
	ral_slot_release(sc->sc_dmat, &data->map, &data->m, &data->ni, false);
	ring->desc[i].flags &= ~RT2560_TX_VALID;
	sync_desc(sc, ring, i);
	ring->queued--;
}

// Finished means that neither the radio nor the encryption engine holds the descriptor, and that
// it was handed out at all.
bool
tx_desc_done(const struct rt2560_tx_desc *d)
{
	return !(d->flags & (RT2560_TX_BUSY | RT2560_TX_CIPHER_BUSY)) && (d->flags & RT2560_TX_VALID);
}

// Second stage of the data path: passes descriptors the encryption engine is done with to the
// transmitter. It walks from next_encrypt up to the engine's position and stops early at a
// descriptor still busy. For AES the counter word is byte-swapped first, so 0x11223344 becomes
// 0x44332211.
void
encryption_intr(struct rt2560_softc *sc)
{
	struct rt2560_tx_ring *ring = &sc->txq;
	// The register holds the physical address of a descriptor. With the ring at 0x10000, a reading
	// of 0x10090 is 144 bytes in, which is index 3.
	const int hw = (int)((rd(sc, RT2560_SECCSR1) - (uint32_t)ring->physaddr) / 48);
	while (ring->next_encrypt != hw) {
		struct rt2560_tx_desc *d = &ring->desc[ring->next_encrypt];
		bus_dmamap_sync(sc->sc_dmat, ring->map, (bus_addr_t)ring->next_encrypt * 48, 48,
		    BUS_DMASYNC_POSTREAD);
		if (d->flags & (RT2560_TX_BUSY | RT2560_TX_CIPHER_BUSY))
			break;
		// The engine writes an AES counter word in the other byte order.
		if ((d->flags >> 29) == 3)
			d->eiv = (d->eiv >> 24) | (d->eiv >> 8 & 0xff00u) | (d->eiv << 8 & 0xff0000u) | d->eiv << 24;
		// From here the slot belongs to the transmitter, and tx_intr can recognise its completion
		// once BUSY clears.
		d->flags |= RT2560_TX_BUSY | RT2560_TX_VALID;
		sync_desc(sc, ring, ring->next_encrypt);
		ring->next_encrypt = (ring->next_encrypt + 1) % RT2560_TX_RING_COUNT;
	}
	wr(sc, RT2560_TXCSR0, 1);
}

// Last stage of the data path: collects finished frames in ring order, reports the outcome to rate
// control, frees the slots and restarts output. The loop stops at the first unfinished descriptor,
// so results are taken in sending order.
void
tx_intr(struct rt2560_softc *sc)
{
	struct ieee80211com *ic = &sc->sc_ic;
	struct ifnet *ifp = ic->ic_ifp;
	struct rt2560_tx_ring *ring = &sc->txq;
	for (;;) {
		struct rt2560_tx_desc *d = &ring->desc[ring->next];
		bus_dmamap_sync(sc->sc_dmat, ring->map, (bus_addr_t)ring->next * 48, 48,
		    BUS_DMASYNC_POSTREAD);
		if (!tx_desc_done(d))
			break;
		struct rt2560_tx_data *data = &ring->data[ring->next];
		struct rt2560_node *rn = (struct rt2560_node *)data->id.id_node;
		switch (d->flags & RT2560_TX_RESULT_MASK) {
		case RT2560_TX_SUCCESS:
			if (data->id.id_node != nullptr)
				ieee80211_rssadapt_raise_rate(ic, &rn->rssadapt, &data->id);
			ifp->if_opackets++;
			break;
		// A frame that got through after retries counts as sent, but moves the rate neither up nor
		// down.
		case RT2560_TX_SUCCESS_RETRY:
			ifp->if_opackets++;
			break;
		case RT2560_TX_FAIL_RETRY:
			if (data->id.id_node != nullptr)
				ieee80211_rssadapt_lower_rate(ic, data->ni, &rn->rssadapt, &data->id);
			ifp->if_oerrors++;
			break;
		default:
			aprint_error_dev(sc->sc_dev, "sending data frame failed 0x%08x\n", d->flags);
			ifp->if_oerrors++;
			break;
		}
		// Cleared before the release, because the node reference behind this pointer is given up
		// there.
		data->id.id_node = nullptr;
		release_tx(sc, ring, ring->next);
		ring->next = (ring->next + 1) % RT2560_TX_RING_COUNT;
	}
	// The timer is cleared before rt2560_start, which sets it again if it sends anything.
	sc->sc_tx_timer = 0;
	ifp->if_flags &= ~IFF_OACTIVE;
	rt2560_start(ifp);
}

// The counterpart of tx_intr for management frames. They do not feed rate control or the interface
// counters; only an unexpected result is logged.
void
prio_intr(struct rt2560_softc *sc)
{
	struct ifnet *ifp = sc->sc_ic.ic_ifp;
	struct rt2560_tx_ring *ring = &sc->prioq;
	for (;;) {
		struct rt2560_tx_desc *d = &ring->desc[ring->next];
		bus_dmamap_sync(sc->sc_dmat, ring->map, (bus_addr_t)ring->next * 48, 48,
		    BUS_DMASYNC_POSTREAD);
		if ((d->flags & RT2560_TX_BUSY) || !(d->flags & RT2560_TX_VALID))
			break;
		switch (d->flags & RT2560_TX_RESULT_MASK) {
		case RT2560_TX_SUCCESS:
		case RT2560_TX_SUCCESS_RETRY:
		case RT2560_TX_FAIL_RETRY:
			break;
		default:
			aprint_error_dev(sc->sc_dev, "sending mgt frame failed 0x%08x\n", d->flags);
			break;
		}
		release_tx(sc, ring, ring->next);
		ring->next = (ring->next + 1) % RT2560_PRIO_RING_COUNT;
	}
	sc->sc_tx_timer = 0;
	ifp->if_flags &= ~IFF_OACTIVE;
	rt2560_start(ifp);
}

// Second receive stage: takes frames the decryption engine has finished, up to its current
// position, and passes them to net80211. Whatever becomes of a frame, its descriptor goes back to
// the chip at the skip label, so a bad frame does not hold up the ring.
void
decryption_intr(struct rt2560_softc *sc)
{
	struct ieee80211com *ic = &sc->sc_ic;
	struct ifnet *ifp = ic->ic_ifp;
	struct rt2560_rx_ring *ring = &sc->rxq;
	const int hw = (int)((rd(sc, RT2560_SECCSR0) - (uint32_t)ring->physaddr) / 48);
	for (; ring->cur_decrypt != hw;
	     ring->cur_decrypt = (ring->cur_decrypt + 1) % RT2560_RX_RING_COUNT) {
		struct rt2560_rx_desc *d = &ring->desc[ring->cur_decrypt];
		struct rt2560_rx_data *data = &ring->data[ring->cur_decrypt];
		bus_dmamap_sync(sc->sc_dmat, ring->map, (bus_addr_t)ring->cur_decrypt * 48, 48,
		    BUS_DMASYNC_POSTREAD);
		if (d->flags & (RT2560_RX_BUSY | RT2560_RX_CIPHER_BUSY))
			break;
		// The drop mark was left by rx_intr, which saw the radio's error bits. The ICV bit counts
		// only when the cipher field in the top three flag bits is not zero.
		if (data->drop || ((d->flags >> 29) != 0 && (d->flags & RT2560_RX_ICV_ERROR))) {
			ifp->if_ierrors++;
			goto skip;
		}
		{
			struct mbuf *m = ral_rx_swap(sc->sc_dmat, data->map, &data->m, sc->sc_dev);
			// Written before the null test, so the descriptor matches the slot's map even when no
			// frame came out of the swap.
			d->physaddr = (uint32_t)data->map->dm_segs[0].ds_addr;
			if (m == nullptr) {
				ifp->if_ierrors++;
				goto skip;
			}
			m->m_pkthdr.rcvif = ifp;
			// The length comes from the 12-bit field at bit 16; rx_intr has already marked
			// anything above RT2560_MAX_FRAME as dropped.
			m->m_pkthdr.len = m->m_len = (int)((d->flags >> 16) & 0xfff);
			if (sc->sc_drvbpf != nullptr) {
				struct rt2560_rx_radiotap_header *tap = &sc->sc_rxtap;
				const uint32_t lo = rd(sc, RT2560_CSR16);
				tap->wr_tsf = (uint64_t)rd(sc, RT2560_CSR17) << 32 | lo;
				tap->wr_flags = 0;
				tap->wr_rate = ral_rx_rate(d->rate, (d->flags & RT2560_RX_OFDM) != 0);
				tap->wr_chan_freq = ic->ic_ibss_chan->ic_freq;
				tap->wr_chan_flags = ic->ic_ibss_chan->ic_flags;
				tap->wr_antenna = sc->rx_ant;
				tap->wr_antsignal = d->rssi;
				bpf_mtap2(sc->sc_drvbpf, tap, RT2560_RXTAP_LEN, m);
			}
			struct ieee80211_frame *wh = mtod(m, struct ieee80211_frame *);
			struct ieee80211_node *ni = ieee80211_find_rxnode(ic,
			    wh);
			// The mbuf is given away here, so wh and m must not be used afterwards. The node
			// reference is held until rssadapt has taken the signal strength.
			ieee80211_input(ic, m, ni, d->rssi, 0);
			ieee80211_rssadapt_input(ic, ni, &((struct rt2560_node *)ni)->rssadapt, d->rssi);
			ieee80211_free_node(ni);
		}
skip:
		// Overwrites the whole word, which clears the old length and error bits along with handing
		// the slot back.
		d->flags = RT2560_RX_BUSY;
		bus_dmamap_sync(sc->sc_dmat, ring->map, (bus_addr_t)ring->cur_decrypt * 48, 48,
		    BUS_DMASYNC_PREWRITE);
	}
	// Output may be waiting in the queue; it is started here unless a full ring has blocked it.
	if (ifp->if_snd.ifq_head != nullptr && !(ifp->if_flags & IFF_OACTIVE))
		rt2560_start(ifp);
}

// First receive stage: the radio has filled these descriptors, and each is passed on to the
// decryption engine, plain frames included. No frame is delivered here; decryption_intr does that
// after the engine has run.
void
rx_intr(struct rt2560_softc *sc)
{
	struct rt2560_rx_ring *ring = &sc->rxq;
	for (;;) {
		struct rt2560_rx_desc *d = &ring->desc[ring->cur];
		bus_dmamap_sync(sc->sc_dmat, ring->map, (bus_addr_t)ring->cur * 48, 48,
		    BUS_DMASYNC_POSTREAD);
		if (d->flags & (RT2560_RX_BUSY | RT2560_RX_CIPHER_BUSY))
			break;
		// The verdict is kept in the soft slot for decryption_intr. Even a frame to be dropped
		// goes through the engine, so both stages walk the ring in the same order.
		ring->data[ring->cur].drop = (d->flags & (RT2560_RX_CRC_ERROR | RT2560_RX_PHY_ERROR)) ||
		    ((d->flags >> 16) & 0xfff) > RT2560_MAX_FRAME;
		d->flags |= RT2560_RX_CIPHER_BUSY;
		bus_dmamap_sync(sc->sc_dmat, ring->map, (bus_addr_t)ring->cur * 48, 48,
		    BUS_DMASYNC_PREWRITE);
		ring->cur = (ring->cur + 1) % RT2560_RX_RING_COUNT;
	}
	// Written once after the loop, when all the descriptors just marked have been synced.
	wr(sc, RT2560_SECCSR0, 1);
}

// Refreshes the beacon after each one sent, in access point and ad hoc modes only. The mbuf is
// unmapped, updated by net80211 and loaded again into the same slot.
void
beacon_expire(struct rt2560_softc *sc)
{
	struct ieee80211com *ic = &sc->sc_ic;
	if (ic->ic_opmode != IEEE80211_M_HOSTAP && ic->ic_opmode != IEEE80211_M_IBSS)
		return;
	struct rt2560_tx_data *data = &sc->bcnq.data[sc->bcnq.next];
	if (data->m == nullptr)
		return;
	bus_sync(sc, data->map, BUS_DMASYNC_POSTWRITE);
	bus_dmamap_unload(sc->sc_dmat, data->map);
	struct mbuf *m = data->m;
	// The slot is emptied first, so that if loading fails it does not point at an mbuf that
	// rt2560_tx_bcn has freed or at a node released below.
	data->m = nullptr;
	ieee80211_beacon_update(ic, data->ni, &sc->sc_bo, m, 1);
	if (ic->ic_rawbpf != nullptr)
		bpf_mtap(ic->ic_rawbpf, m);
	struct ieee80211_node *ni = data->ni;
	data->ni = nullptr;
	if (rt2560_tx_bcn(sc, m, ni) != 0)
		ieee80211_free_node(ni);
}

} // namespace

// Masks the chip's interrupts, acknowledges the causes it read and runs their handlers, then
// unmasks. Returns 0 when the device is inactive or nothing is pending, so that a shared line can
// be offered to other drivers.
int
rt2560_intr(void *arg)
{
	struct rt2560_softc *sc = (struct rt2560_softc *)arg;
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	if (!device_is_active(sc->sc_dev))
		return 0;
	const uint32_t r = rd(sc, RT2560_CSR7);
	if (r == 0)
		return 0;
	wr(sc, RT2560_CSR8, 0xffffffff);
	// Acknowledged before the handlers run, so an event that arrives during them is raised again
	// rather than lost.
	wr(sc, RT2560_CSR7, r);
	// A stopped interface keeps its interrupts masked; rt2560_init unmasks them.
	if (!running(ifp))
		return 0;
	if (r & RT2560_INT_BEACON_EXPIRE)
		beacon_expire(sc);
	// Encryption is handled before transmit completion, and decryption before reception; frames
	// that rx_intr hands over are delivered on a later decryption interrupt.
	if (r & RT2560_INT_ENCRYPTION_DONE)
		encryption_intr(sc);
	if (r & RT2560_INT_TX_DONE)
		tx_intr(sc);
	if (r & RT2560_INT_PRIO_DONE)
		prio_intr(sc);
	if (r & RT2560_INT_DECRYPTION_DONE)
		decryption_intr(sc);
	if (r & RT2560_INT_RX_DONE)
		rx_intr(sc);
	wr(sc, RT2560_CSR8, RT2560_INTR_MASK);
	return 1;
}

// Brings the chip to rest and empties the rings. The second argument is ignored, so every caller
// gets the same full stop. RT2560_ENABLED is left set.
void
rt2560_stop(struct ifnet *ifp, int)
{
	struct rt2560_softc *sc = softc_of(ifp);
	struct ieee80211com *ic = &sc->sc_ic;
	sc->sc_tx_timer = 0;
	ifp->if_timer = 0;
	// Cleared first, so that rt2560_start and rt2560_intr turn away while the rings are taken
	// down.
	ifp->if_flags &= ~(IFF_RUNNING | IFF_OACTIVE);
	(void)(*ic->ic_newstate)(ic, IEEE80211_S_INIT, -1);
	wr(sc, RT2560_TXCSR0, 8);
	wr(sc, RT2560_RXCSR0, 1);
	wr(sc, RT2560_CSR1, 1);
	wr(sc, RT2560_CSR1, 0);
	wr(sc, RT2560_CSR8, 0xffffffff);
	wr(sc, RT2560_CSR7, 0xffffffff);
	// The rings are emptied only after the chip has been halted and its interrupts masked, since
	// their buffers are freed here.
	rt2560_reset_tx_ring(sc, &sc->txq);
	rt2560_reset_tx_ring(sc, &sc->atimq);
	rt2560_reset_tx_ring(sc, &sc->prioq);
	rt2560_reset_tx_ring(sc, &sc->bcnq);
	reset_rx_ring(sc, &sc->rxq);
}

// Starts the chip from any state by stopping it first, then loading ring addresses, defaults,
// address, timing, BBP, antennas, channel and filter. Interrupts are unmasked only near the end.
// Returns EIO if the device cannot be enabled or its BBP does not answer.
int
rt2560_init(struct ifnet *ifp)
{
	struct rt2560_softc *sc = softc_of(ifp);
	struct ieee80211com *ic = &sc->sc_ic;
	// The bus hook is optional and runs only while the flag is clear, so a restart does not enable
	// the device twice.
	if (!(sc->sc_flags & RT2560_ENABLED)) {
		if (sc->sc_enable != nullptr && sc->sc_enable(sc) != 0) {
			aprint_error_dev(sc->sc_dev, "could not enable device\n");
			return EIO;
		}
		sc->sc_flags |= RT2560_ENABLED;
	}
	rt2560_stop(ifp, 0);

	wr(sc, RT2560_TXCSR2, 0x10043030);
	wr(sc, RT2560_TXCSR3, (uint32_t)sc->txq.physaddr);
	wr(sc, RT2560_TXCSR4, (uint32_t)sc->atimq.physaddr);
	wr(sc, RT2560_TXCSR5, (uint32_t)sc->prioq.physaddr);
	wr(sc, RT2560_TXCSR6, (uint32_t)sc->bcnq.physaddr);
	wr(sc, RT2560_RXCSR1, 0x2030);
	wr(sc, RT2560_RXCSR2, (uint32_t)sc->rxq.physaddr);

	for (const auto &e : rt2560_def_mac)
		wr(sc, e.reg, e.val);

	memcpy(ic->ic_myaddr, CLLADDR(ifp->if_sadl), ETHER_ADDR_LEN);
	set_addr(sc, RT2560_CSR3, ic->ic_myaddr);
	wr(sc, RT2560_ARCSR1, 0x153);

	rt2560_update_slot(ifp);
	rt2560_update_plcp(sc);
	rt2560_update_led(sc, 0);

	wr(sc, RT2560_CSR1, 1);
	wr(sc, RT2560_CSR1, 4);

	int ntries;
	// Each failed read already waits about 100 microseconds by itself, so a dead BBP costs roughly
	// 10 ms before the timeout.
	for (ntries = 0; ntries < 100; ntries++) {
		if (rt2560_bbp_read(sc, 0) != 0)
			break;
		delay(1);
	}
	if (ntries == 100) {
		aprint_error_dev(sc->sc_dev, "timeout waiting for BBP\n");
		rt2560_stop(ifp, 1);
		return EIO;
	}
	for (const auto &e : ral_rf2500_def_bbp)
		rt2560_bbp_write(sc, e.reg, e.val);

	// Fixed to antenna A.
	uint8_t tx = rt2560_bbp_read(sc, 2) & 0xfc;
	if (sc->rf_rev == RAL_RF_2525E || sc->rf_rev == RAL_RF_2526 || sc->rf_rev == RAL_RF_5222)
		tx |= 0x04;
	rt2560_bbp_write(sc, 2, tx);
	// The low three bits of the Tx antenna setting go into BBPCSR1 twice, at bit 0 and at bit 16.
	// A setting of 4 adds 0x00040004.
	const uint32_t bits = tx & 0x7u;
	wr(sc, RT2560_BBPCSR1, (rd(sc, RT2560_BBPCSR1) & ~0x00070007u) | bits | bits << 16);
	uint8_t rx = rt2560_bbp_read(sc, 14) & 0xfc;
	// These two chips also have bit 0x04 cleared for receive; the RT5222 shares their transmit
	// setting but not this one.
	if (sc->rf_rev == RAL_RF_2525E || sc->rf_rev == RAL_RF_2526)
		rx &= 0xf8;
	rt2560_bbp_write(sc, 14, rx);

	// The channel of ic_bss must be current before frames go out, since the beacon and management
	// paths choose their rate from the node's channel.
	ic->ic_bss->ni_chan = ic->ic_ibss_chan;
	ic->ic_curchan = ic->ic_ibss_chan;
	rt2560_set_chan(sc, ic->ic_ibss_chan);

	uint32_t filter;
	if (ic->ic_opmode == IEEE80211_M_MONITOR) {
		filter = 0x06;
	} else {
		filter = ic->ic_opmode == IEEE80211_M_HOSTAP ? 0x4e : 0x6e;
		if (!(ifp->if_flags & IFF_PROMISC))
			filter |= 0x10;
	}
	wr(sc, RT2560_RXCSR0, filter);

	(void)rd(sc, RT2560_CNT0);
	(void)rd(sc, RT2560_CNT3);
	// Causes left over from before are cleared first, so that unmasking does not deliver them.
	wr(sc, RT2560_CSR7, 0xffffffff);
	wr(sc, RT2560_CSR8, RT2560_INTR_MASK);

	// Set before the state change, because rt2560_start refuses to send while the flag is clear.
	ifp->if_flags |= IFF_RUNNING;
	ifp->if_flags &= ~IFF_OACTIVE;
	if (ic->ic_opmode == IEEE80211_M_MONITOR)
		(void)(*ic->ic_newstate)(ic, IEEE80211_S_RUN, -1);
	else
		(void)(*ic->ic_newstate)(ic, IEEE80211_S_SCAN, -1);
	return 0;
}

// Reads the address and EEPROM settings, allocates the rings, then registers with the network
// stack. Everything that can fail comes before if_attach, so the error paths only have to free the
// rings.
int
rt2560_attach(struct rt2560_softc *sc)
{
	struct ieee80211com *ic = &sc->sc_ic;
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	callout_init(&sc->scan_ch, 0);
	callout_init(&sc->rssadapt_ch, 0);

	sc->asic_rev = rd(sc, RT2560_CSR0);
	const uint32_t a = rd(sc, RT2560_CSR3), b = rd(sc, RT2560_CSR4);
	for (int i = 0; i < 4; i++)
		ic->ic_myaddr[i] = (uint8_t)(a >> (8 * i));
	ic->ic_myaddr[4] = (uint8_t)b;
	ic->ic_myaddr[5] = (uint8_t)(b >> 8);
	aprint_normal_dev(sc->sc_dev, "802.11 address %s\n", ether_sprintf(ic->ic_myaddr));

	const uint16_t cfg = rt2560_eeprom_read(sc, 0x10);
	// The radio code is the top five bits of the word: 0x8000 gives 16, the RT5222, and 0x2800
	// gives 5, the RT2526. It selects the tuning sequence and whether 5 GHz channels are offered.
	sc->rf_rev = (uint8_t)(cfg >> 11 & 0x1f);
	sc->hw_radio = (uint8_t)(cfg >> 10 & 1);
	sc->led_mode = (uint8_t)(cfg >> 6 & 7);
	sc->rx_ant = (uint8_t)(cfg >> 4 & 3);
	sc->tx_ant = (uint8_t)(cfg >> 2 & 3);
	sc->nb_ant = (uint8_t)(cfg & 3);
	for (int i = 0; i < 16; i++) {
		const uint16_t w = rt2560_eeprom_read(sc, (uint8_t)(0x13 + i));
		sc->bbp_prom[i].reg = (uint8_t)(w >> 8);
		sc->bbp_prom[i].val = (uint8_t)w;
	}
	// Seven words hold the power of 14 channels, the high byte first: the first word covers
	// channel 1 in its high byte and channel 2 in its low byte.
	for (int i = 0; i < 7; i++) {
		const uint16_t w = rt2560_eeprom_read(sc, (uint8_t)(0x23 + i));
		sc->txpow[2 * i] = (uint8_t)(w >> 8);
		sc->txpow[2 * i + 1] = (uint8_t)w;
	}
	aprint_normal_dev(sc->sc_dev, "MAC/BBP RT2560 (rev 0x%02x), RF %s\n", sc->asic_rev,
	    ral_rf_name(sc->rf_rev));

	const struct {
		struct rt2560_tx_ring *ring;
		int count;
		const char *what;
	} rings[] = {
		{&sc->txq, RT2560_TX_RING_COUNT, "could not allocate Tx ring\n"},
		{&sc->atimq, RT2560_ATIM_RING_COUNT, "could not allocate ATIM ring\n"},
		{&sc->prioq, RT2560_PRIO_RING_COUNT, "could not allocate Prio ring\n"},
		{&sc->bcnq, RT2560_BEACON_RING_COUNT, "could not allocate Beacon ring\n"},
	};
	for (const auto &r : rings)
		if (rt2560_alloc_tx_ring(sc, r.ring, r.count) != 0) {
			aprint_error_dev(sc->sc_dev, "%s", r.what);
			free_rings(sc);
			return ENXIO;
		}
	if (alloc_rx_ring(sc, &sc->rxq) != 0) {
		aprint_error_dev(sc->sc_dev, "could not allocate Rx ring\n");
		free_rings(sc);
		return ENXIO;
	}

	ifp->if_softc = sc;
	ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST;
	ifp->if_init = rt2560_init;
	ifp->if_stop = rt2560_stop;
	ifp->if_ioctl = rt2560_ioctl;
	ifp->if_start = rt2560_start;
	ifp->if_watchdog = rt2560_watchdog;
	ifp->if_snd.ifq_maxlen = 256;
	memcpy(ifp->if_xname, device_xname(sc->sc_dev), IFNAMSIZ);

	ic->ic_ifp = ifp;
	ic->ic_phytype = 4;	// OFDM
	ic->ic_opmode = IEEE80211_M_STA;
	ic->ic_state = IEEE80211_S_INIT;
	ic->ic_caps = 0x0181e500;
	if (sc->rf_rev == RAL_RF_5222) {
		ic->ic_sup_rates[IEEE80211_MODE_11A] = ieee80211_std_rateset_11a;
		// These ranges match the 5 GHz rows of ral_rf5222_row, so each channel offered can be
		// tuned; widen both together.
		const struct {
			int first, last;
		} bands[] = {{36, 64}, {100, 140}, {149, 161}};
		for (const auto &band : bands)
			for (int i = band.first; i <= band.last; i += 4) {
				ic->ic_channels[i].ic_freq =
				    (uint16_t)ieee80211_ieee2mhz((u_int)i, IEEE80211_CHAN_5GHZ);
				ic->ic_channels[i].ic_flags = IEEE80211_CHAN_A;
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
	// These hooks replace defaults that ieee80211_ifattach installs, so they have to be set after
	// it.
	ic->ic_node_alloc = rt2560_node_alloc;
	ic->ic_node_free = node_free;
	ic->ic_updateslot = rt2560_update_slot;
	ic->ic_reset = rt2560_reset;
	// The handler is saved before it is replaced; rt2560_newstate ends by calling it.
	sc->sc_newstate = ic->ic_newstate;
	ic->ic_newstate = rt2560_newstate;
	ieee80211_media_init(ic, ral_media_change, ieee80211_media_status);

	bpf_attach(ifp, 127, sizeof(struct ieee80211_frame) + 64, &sc->sc_drvbpf);
	sc->sc_rxtap.it_len = RT2560_RXTAP_LEN;
	sc->sc_rxtap.it_present = RT2560_RX_RADIOTAP_PRESENT;
	sc->sc_txtap.it_len = RT2560_TXTAP_LEN;
	sc->sc_txtap.it_present = RT2560_TX_RADIOTAP_PRESENT;
	sc->dwelltime = 200;
	ieee80211_announce(ic);

	if (pmf_device_register1(sc->sc_dev, nullptr, nullptr, nullptr))
		pmf_class_network_register(sc->sc_dev, ifp);
	else
		aprint_error_dev(sc->sc_dev, "couldn't establish power handler\n");
	return 0;
}

// Undoes the attach in an order that matters: callouts first, then the chip, then the network
// layers, and the ring memory last.
int
rt2560_detach(struct rt2560_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	callout_stop(&sc->scan_ch);
	callout_stop(&sc->rssadapt_ch);
	pmf_device_deregister(sc->sc_dev);
	// Must come before free_rings, because stopping the chip walks the descriptors and soft data
	// of every ring.
	rt2560_stop(ifp, 1);
	ieee80211_ifdetach(&sc->sc_ic);
	if_detach(ifp);
	free_rings(sc);
	return 0;
}
