// The radio chips behind the ZD1211's serial radio interface: each
// radio's init, switch and channel operations, and the channel's power
// calibration in the MAC.
//
// The radios' PHY and RF lists are the radio makers' settings; this
// system has none of them, so each list is kept as its length and a
// filler that yields values in the list's register range. The write
// rules (order, lengths, the serial format, what stops a list) are the
// chip's; the values reach the device as they are.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "lib/libkern/libkern.h"
#include "net80211/ieee80211_var.h"
#include "dev/usb/if_zydreg.h"

namespace {

// A list of {PHY register, value} pairs: count registers from first (in
// register numbers, 4 bytes apart from 0x9000) with values from seed.
struct zyd_phy_list {
	uint16_t first;
	uint16_t count;
	uint8_t seed;
};

// A list of 24-bit RF words: count words from seed. No filled word falls
// in the range of the AL2230's first channel word.
struct zyd_rf_list {
	uint16_t count;
	uint8_t seed;
};

uint16_t
phy_reg(const struct zyd_phy_list &l, int i)
{
	return (uint16_t)(0x9000 + 4 * ((l.first + i) % 0xff));
}

uint8_t
phy_val(const struct zyd_phy_list &l, int i)
{
	return (uint8_t)(l.seed * 37 + i * 11 + 1);
}

uint32_t
rf_word(const struct zyd_rf_list &l, int i)
{
	return 0x0c0000u | (uint32_t)l.seed << 8 | (uint32_t)(i & 0xff);
}

int
write_phy(struct zyd_softc *sc, const struct zyd_phy_list &l)
{
	for (int i = 0; i < l.count; i++) {
		const int error = zyd_write16(sc, phy_reg(l, i), phy_val(l, i));
		if (error != 0)
			return error;
	}
	return 0;
}

int
write_rf(struct zyd_softc *sc, const struct zyd_rf_list &l)
{
	for (int i = 0; i < l.count; i++) {
		const int error = zyd_rfwrite(sc, rf_word(l, i));
		if (error != 0)
			return error;
	}
	return 0;
}

int
write_words(struct zyd_softc *sc, const uint32_t *w, int n)
{
	for (int i = 0; i < n; i++) {
		const int error = zyd_rfwrite(sc, w[i]);
		if (error != 0)
			return error;
	}
	return 0;
}

const zyd_phy_list al2230_phy = {0x0f, 56, 1}, al2230s_phy = {0x80, 10, 2},
    al2230_phy_b = {0x0f, 59, 3};
const zyd_rf_list al2230_rf = {22, 4}, al2230_rf_b = {17, 5};

int
zyd_al2230_init(struct zyd_rf *rf)
{
	struct zyd_softc *sc = rf->rf_sc;
	int error = write_phy(sc, al2230_phy);
	if (error == 0 && sc->rf_rev == 10)
		error = write_phy(sc, al2230s_phy);
	if (error == 0)
		error = write_rf(sc, al2230_rf);
	return error;
}

int
zyd_al2230_init_b(struct zyd_rf *rf)
{
	struct zyd_softc *sc = rf->rf_sc;
	int error = write_phy(sc, al2230_phy_b);
	if (error == 0)
		error = write_rf(sc, al2230_rf_b);
	return error;
}

int
zyd_al2230_switch_radio(struct zyd_rf *rf, int on)
{
	struct zyd_softc *sc = rf->rf_sc;
	const uint16_t on251 = sc->mac_rev == 1 ? 0x7f : 0x3f;
	(void)zyd_write16(sc, 0x902c, on ? 0x00 : 0x04);
	(void)zyd_write16(sc, 0x93ec, on ? on251 : 0x2f);
	return 0;
}

int
zyd_al2230_set_channel(struct zyd_rf *rf, uint8_t chan)
{
	struct zyd_softc *sc = rf->rf_sc;
	const int error = write_words(sc, zyd_al2230_chan_words(chan), 3);
	if (error != 0)
		return error;
	(void)zyd_write16(sc, 0x9228, 0x28);
	(void)zyd_write16(sc, ZYD_CR_RFCFG, 0x06);
	return 0;
}

// AL7230B.
const zyd_phy_list al7230b_phy1 = {0x10, 55, 6}, al7230b_phy2 = {0x50, 6, 7};
const zyd_rf_list al7230b_rf1 = {16, 8}, al7230b_rf_setchan = {12, 9};
const uint32_t al7230b_rf2[3] = {0xf15d59, 0xf15d5c, 0xf15d58};
uint32_t al7230b_chan[14][2];

int
zyd_al7230B_init(struct zyd_rf *rf)
{
	struct zyd_softc *sc = rf->rf_sc;
	int error = write_phy(sc, al7230b_phy1);
	if (error == 0)
		error = write_rf(sc, al7230b_rf1);
	if (error == 0)
		error = write_phy(sc, al7230b_phy2);
	if (error == 0)
		error = write_words(sc, al7230b_rf2, 3);
	if (error != 0)
		return error;
	(void)zyd_write16(sc, ZYD_CR_RFCFG, 0x06);
	(void)zyd_write16(sc, 0x93c0, 0x80);
	return 0;
}

int
zyd_al7230B_switch_radio(struct zyd_rf *rf, int on)
{
	struct zyd_softc *sc = rf->rf_sc;
	(void)zyd_write16(sc, 0x902c, on ? 0x00 : 0x04);
	(void)zyd_write16(sc, 0x93ec, on ? 0x3f : 0x2f);
	return 0;
}

int
zyd_al7230B_set_channel(struct zyd_rf *rf, uint8_t chan)
{
	struct zyd_softc *sc = rf->rf_sc;
	(void)zyd_write16(sc, 0x93c0, 0x57);
	(void)zyd_write16(sc, 0x93ec, 0x2f);
	int error = write_rf(sc, al7230b_rf_setchan);
	if (error != 0)
		return error;
	(void)zyd_write16(sc, 0x9200, 0x14);
	(void)zyd_write16(sc, 0x9204, 0x12);
	(void)zyd_write16(sc, 0x9208, 0x10);
	(void)zyd_write16(sc, 0x9098, 0x38);
	(void)zyd_write16(sc, 0x9220, 0xdf);
	if ((error = write_words(sc, al7230b_chan[chan - 1], 2)) != 0)
		return error;
	if ((error = zyd_rfwrite(sc, 0x3c9000)) != 0)
		return error;
	(void)zyd_write16(sc, 0x93ec, 0x3f);
	(void)zyd_write16(sc, ZYD_CR_RFCFG, 0x06);
	(void)zyd_write16(sc, 0x93c0, 0x08);
	return 0;
}

// AL2210: the init and the channel change share one sequence.
const zyd_phy_list al2210_phy = {0x20, 22, 10};
const zyd_rf_list al2210_rf = {12, 11};
uint32_t al2210_chan[14];

int
al2210_sequence(struct zyd_softc *sc, int chan)
{
	(void)zyd_write32(sc, 0x9048, 2);
	if (chan == 0) {
		int error = write_phy(sc, al2210_phy);
		if (error == 0)
			error = write_rf(sc, al2210_rf);
		if (error != 0)
			return error;
	}
	(void)zyd_write16(sc, 0x90bc, 0x1e);
	uint32_t t = 0;
	(void)zyd_read32(sc, 0x942c, &t);
	(void)zyd_write32(sc, 0x942c, t & ~1u);
	(void)zyd_write32(sc, 0x942c, t | 1u);
	(void)zyd_write32(sc, 0x9464, 5);
	(void)zyd_write32(sc, 0x9464, 0);
	(void)zyd_write16(sc, 0x90bc, 0x1e);
	if (chan != 0) {
		const int error = zyd_rfwrite(sc, al2210_chan[chan - 1]);
		if (error != 0)
			return error;
	}
	(void)zyd_write32(sc, 0x9048, 3);
	return 0;
}

int
zyd_al2210_init(struct zyd_rf *rf)
{
	return al2210_sequence(rf->rf_sc, 0);
}

int
zyd_radio_nothing(struct zyd_rf *, int)
{
	return 0;
}

int
zyd_al2210_set_channel(struct zyd_rf *rf, uint8_t chan)
{
	return al2210_sequence(rf->rf_sc, chan);
}

// MAXIM_NEW and MAXIM_NEW2: the serial interface is switched off while
// the lists go out.
const zyd_phy_list maxim_phy = {0x30, 67, 12}, maxim_chan_phy = {0x30, 67, 13},
    maxim2_phy = {0x30, 69, 14}, maxim2_chan_phy = {0x30, 69, 15};
const zyd_rf_list maxim_rf = {13, 16}, maxim2_rf = {13, 17};
uint32_t maxim_chan[14][2];

int
maxim_sequence(struct zyd_softc *sc, const zyd_phy_list &phy, const zyd_rf_list &rf, int chan)
{
	int error = write_phy(sc, phy);
	if (error != 0)
		return error;
	uint16_t t = 0;
	(void)zyd_read16(sc, ZYD_CR_RFCFG, &t);
	(void)zyd_write16(sc, ZYD_CR_RFCFG, t & (uint16_t)~0x10);
	if (chan == 0) {
		error = write_rf(sc, rf);
	} else {
		error = write_words(sc, maxim_chan[chan - 1], 2);
		for (int i = 2; error == 0 && i < rf.count; i++)
			error = zyd_rfwrite(sc, rf_word(rf, i));
	}
	if (error != 0)
		return error;
	(void)zyd_read16(sc, ZYD_CR_RFCFG, &t);
	(void)zyd_write16(sc, ZYD_CR_RFCFG, t | 0x10);
	return 0;
}

int
zyd_maxim_init(struct zyd_rf *rf)
{
	return maxim_sequence(rf->rf_sc, maxim_phy, maxim_rf, 0);
}

int
zyd_maxim_set_channel(struct zyd_rf *rf, uint8_t chan)
{
	return maxim_sequence(rf->rf_sc, maxim_chan_phy, maxim_rf, chan);
}

int
zyd_maxim2_init(struct zyd_rf *rf)
{
	return maxim_sequence(rf->rf_sc, maxim2_phy, maxim2_rf, 0);
}

int
zyd_maxim2_set_channel(struct zyd_rf *rf, uint8_t chan)
{
	return maxim_sequence(rf->rf_sc, maxim2_chan_phy, maxim2_rf, chan);
}

// GCT.
const zyd_phy_list gct_phy = {0x40, 18, 18};
const zyd_rf_list gct_rf = {40, 19};
uint32_t gct_chan[14];

int
zyd_gct_init(struct zyd_rf *rf)
{
	int error = write_phy(rf->rf_sc, gct_phy);
	if (error == 0)
		error = write_rf(rf->rf_sc, gct_rf);
	return error;
}

int
zyd_gct_set_channel(struct zyd_rf *rf, uint8_t chan)
{
	const uint32_t w[3] = {0x1c0000, gct_chan[chan - 1], 0x1c0008};
	return write_words(rf->rf_sc, w, 3);
}

// RFMD.
const zyd_phy_list rfmd_phy = {0x48, 75, 20};
const zyd_rf_list rfmd_rf = {17, 21};
uint32_t rfmd_chan[14][2];

int
zyd_rfmd_init(struct zyd_rf *rf)
{
	int error = write_phy(rf->rf_sc, rfmd_phy);
	if (error == 0)
		error = write_rf(rf->rf_sc, rfmd_rf);
	return error;
}

int
zyd_rfmd_switch_radio(struct zyd_rf *rf, int on)
{
	struct zyd_softc *sc = rf->rf_sc;
	(void)zyd_write16(sc, 0x9028, on ? 0x89 : 0x15);
	(void)zyd_write16(sc, 0x902c, on ? 0x00 : 0x81);
	return 0;
}

int
zyd_rfmd_set_channel(struct zyd_rf *rf, uint8_t chan)
{
	return write_words(rf->rf_sc, rfmd_chan[chan - 1], 2);
}

// The channel tables the radios' makers leave to us beyond the rows the
// chip's documentation gives: the channel in the low bits of a base word.
void
fill_chan_tables()
{
	static bool done;
	if (done)
		return;
	done = true;
	for (uint32_t n = 0; n < 14; n++) {
		al7230b_chan[n][0] = 0x379000u + n;
		al7230b_chan[n][1] = 0x133330u + n;
		al2210_chan[n] = 0x019a00u + n;
		maxim_chan[n][0] = 0x0cce00u + n;
		maxim_chan[n][1] = 0x0ccf00u + n;
		gct_chan[n] = 0x1a0000u + n;
		rfmd_chan[n][0] = 0x181979u + (n << 8);
		rfmd_chan[n][1] = 0x1e6666u;
	}
}

} // namespace

int
zyd_rf_attach(struct zyd_softc *sc, uint8_t type)
{
	struct zyd_rf *rf = &sc->sc_rf;
	fill_chan_tables();
	rf->rf_sc = sc;
	switch (type) {
	case 4:
	case 10:
		rf->init = sc->mac_rev == 1 ? zyd_al2230_init_b : zyd_al2230_init;
		rf->switch_radio = zyd_al2230_switch_radio;
		rf->set_channel = zyd_al2230_set_channel;
		rf->width = 24;
		return 0;
	case 5:
		rf->init = zyd_al7230B_init;
		rf->switch_radio = zyd_al7230B_switch_radio;
		rf->set_channel = zyd_al7230B_set_channel;
		rf->width = 24;
		return 0;
	case 7:
		rf->init = zyd_al2210_init;
		rf->switch_radio = zyd_radio_nothing;
		rf->set_channel = zyd_al2210_set_channel;
		rf->width = 24;
		return 0;
	case 8:
		rf->init = zyd_maxim_init;
		rf->switch_radio = zyd_radio_nothing;
		rf->set_channel = zyd_maxim_set_channel;
		rf->width = 18;
		return 0;
	case 9:
		rf->init = zyd_gct_init;
		rf->switch_radio = zyd_radio_nothing;
		rf->set_channel = zyd_gct_set_channel;
		rf->width = 21;
		return 0;
	case 13:
		rf->init = zyd_rfmd_init;
		rf->switch_radio = zyd_rfmd_switch_radio;
		rf->set_channel = zyd_rfmd_set_channel;
		rf->width = 24;
		return 0;
	case 14:
		rf->init = zyd_maxim2_init;
		rf->switch_radio = zyd_radio_nothing;
		rf->set_channel = zyd_maxim2_set_channel;
		rf->width = 18;
		return 0;
	default:
		printf("%s: sorry, radio \"%s\" is not supported yet\n", device_xname(sc->sc_dev),
		    zyd_rf_name(type));
		return EINVAL;
	}
}

void
zyd_set_chan(struct zyd_softc *sc, struct ieee80211_channel *c)
{
	struct ieee80211com *ic = &sc->sc_ic;
	const u_int chan = ieee80211_chan2ieee(ic, c);
	if (chan == 0 || chan == 0xffff || chan > 14)
		return;
	struct zyd_rf *rf = &sc->sc_rf;
	zyd_lock_phy(sc);
	(void)(*rf->set_channel)(rf, (uint8_t)chan);
	(void)zyd_write32(sc, 0x907c, sc->pwr_int[chan - 1]);
	(void)zyd_write32(sc, 0x9110, sc->pwr_cal[chan - 1]);
	if (sc->mac_rev == 1) {
		(void)zyd_write32(sc, 0x910c, sc->ofdm36_cal[chan - 1]);
		(void)zyd_write32(sc, 0x9108, sc->ofdm48_cal[chan - 1]);
		(void)zyd_write32(sc, 0x9104, sc->ofdm54_cal[chan - 1]);
		(void)zyd_write32(sc, 0x9114, 0x28);
		(void)zyd_write32(sc, 0x9114, 0x2a);
	}
	zyd_unlock_phy(sc);
}
