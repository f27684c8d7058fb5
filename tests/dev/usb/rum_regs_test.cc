// The RT2501USB driver's register work over a register file in place of
// the device: the baseband's and the radio's serial words and their busy
// waits, the band's baseband values with and without external LNAs, the
// channel's radio words and power, the addresses, the promiscuous bit and
// the EEPROM's fields.

// Every vendor request of the driver comes here instead of the USB stack.
#define usbd_do_request rum_t_do_request
#include "dev/usb/if_rum.cc"
#undef usbd_do_request
#include "sys/msgbuf.h"
#include "tests/net/net_env.h"
#include "tests/support/tsup_msgbuf.h"
#include "tests/runner/ktest.h"

namespace {

struct device dev;
struct rum_softc sc;
uint32_t mac[0x1000];	// the MAC's words from 0x3000
uint8_t bbp[128];
uint8_t eeprom[256];
uint32_t rfw[64];	// the radio's words in order
int nrf;
bool bbp_busy, rf_busy;	// the serial interfaces never come free
int bbp_writes;

uint32_t &
reg(uint16_t r)
{
	return mac[(r - 0x3000) / 4];
}

} // namespace

usb_status
rum_t_do_request(struct usb_device *, const struct usb_device_request *r, void *buf)
{
	const uint16_t idx = UGETW(r->wIndex), len = UGETW(r->wLength);
	if (r->bRequest == RUM_READ_EEPROM) {
		memcpy(buf, eeprom + idx, len);
		return NORMAL_COMPLETION;
	}
	if (r->bRequest == RUM_READ_MULTI_MAC) {
		uint32_t v = reg(idx);
		if (idx == RUM_PHY_CSR3 && bbp_busy)
			v |= 0x10000;
		if (idx == RUM_PHY_CSR4 && rf_busy)
			v |= 0x80000000u;
		memcpy(buf, &v, len < 4 ? len : 4);
		return NORMAL_COMPLETION;
	}
	if (r->bRequest == RUM_WRITE_MULTI_MAC && len == 4) {
		uint32_t v;
		memcpy(&v, buf, 4);
		reg(idx) = v;
		// The baseband: a write, or a read answered in the low byte.
		if (idx == RUM_PHY_CSR3) {
			const uint8_t n = (uint8_t)((v >> 8) & 0x7f);
			if (v & 0x8000) {
				reg(idx) = bbp[n];
			} else {
				bbp[n] = (uint8_t)v;
				bbp_writes++;
				reg(idx) = 0;
			}
		}
		if (idx == RUM_PHY_CSR4) {
			if (nrf < 64)
				rfw[nrf++] = v;
			reg(idx) = 0;	// sent at once
		}
	}
	return NORMAL_COMPLETION;
}

namespace {

alignas(8) char msgbuf[MSGBUF_HDRSIZE + 4096];
struct ieee80211_channel *chans;

void
fresh(void)
{
	net_boot();
	memset(msgbuf, 0, sizeof(msgbuf));
	initmsgbuf(msgbuf, sizeof(msgbuf));
	memset(&dev, 0, sizeof(dev));
	memset(&sc, 0, sizeof(sc));
	strlcpy(dev.dv_xname, "rum0", sizeof(dev.dv_xname));
	dev.dv_private = &sc;
	sc.sc_dev = &dev;
	memset(mac, 0, sizeof(mac));
	memset(bbp, 0, sizeof(bbp));
	memset(eeprom, 0xff, sizeof(eeprom));
	nrf = bbp_writes = 0;
	bbp_busy = rf_busy = false;
	chans = sc.sc_ic.ic_channels;
	for (int c = 1; c <= 14; c++) {
		chans[c].ic_freq = (uint16_t)(c == 14 ? 2484 : 2407 + 5 * c);
		chans[c].ic_flags = IEEE80211_CHAN_2GHZ | IEEE80211_CHAN_CCK;
	}
	chans[36].ic_freq = 5180;
	chans[36].ic_flags = IEEE80211_CHAN_5GHZ | IEEE80211_CHAN_OFDM;
	sc.sc_ic.ic_curchan = &chans[1];
}

} // namespace

// The baseband's word: busy bit, seven bits of register, the value; a
// read answers in the low byte; a busy interface ends each with its
// message. The radio's word with its register, kept in the softc.
KTEST(rum, serial_words_and_busy_waits)
{
	fresh();
	rum_bbp_write(&sc, 0x85, 0x5a);
	KT_EXPECT_EQ(bbp[5], 0x5a);
	bbp[77] = 0xc3;
	KT_EXPECT_EQ(rum_bbp_read(&sc, 77), 0xc3);
	rum_rf_write(&sc, 2, 0x123456);
	KT_ASSERT_EQ(nrf, 1);
	KT_EXPECT_EQ(rfw[0], 0x94000000u | 0x23456u << 2 | 2u);
	KT_EXPECT_EQ(sc.rf_regs[2], 0x123456u);
	bbp_busy = true;
	rum_bbp_write(&sc, 3, 1);
	KT_EXPECT(tsup_msgbuf_has("rum0: could not write to BBP\n"));
	KT_EXPECT_EQ(bbp[3], 0);
	KT_EXPECT_EQ(rum_bbp_read(&sc, 77), 0);
	KT_EXPECT(tsup_msgbuf_has("rum0: could not read BBP\n"));
	rf_busy = true;
	rum_rf_write(&sc, 1, 7);
	KT_EXPECT_EQ(nrf, 1);
	KT_EXPECT_EQ(sc.rf_regs[1], 0u);
	KT_EXPECT(tsup_msgbuf_has("rum0: could not write to RF\n"));
}

// The band's baseband values: 2 and 5 GHz, each with and without an
// external LNA (which adds 0x10 to 17, 96 and 104 and sets 75, 86, 88),
// the band bits of PHY_CSR0 and the SIFS.
KTEST(rum, band_values_with_and_without_lna)
{
	const struct {
		int chan;
		bool lna2, lna5;
		uint8_t b17, b96, b104, b35, b97;
		bool lna;
		uint32_t band;
		int sifs;
	} cases[] = {
		{1, false, true, 0x20, 0x48, 0x2c, 0x50, 0x48, false, 0x10000, 10},
		{1, true, false, 0x30, 0x58, 0x3c, 0x50, 0x48, true, 0x10000, 10},
		{36, true, false, 0x28, 0x58, 0x38, 0x60, 0x58, false, 0x20000, 16},
		{36, false, true, 0x38, 0x68, 0x48, 0x60, 0x58, true, 0x20000, 16},
	};
	for (const auto &c : cases) {
		fresh();
		sc.ext_2ghz_lna = c.lna2;
		sc.ext_5ghz_lna = c.lna5;
		reg(RUM_PHY_CSR0) = 0xffffffff;
		rum_select_band(&sc, &chans[c.chan]);
		KT_EXPECT_EQ(bbp[17], c.b17);
		KT_EXPECT_EQ(bbp[96], c.b96);
		KT_EXPECT_EQ(bbp[104], c.b104);
		KT_EXPECT_EQ(bbp[35], c.b35);
		KT_EXPECT_EQ(bbp[97], c.b97);
		KT_EXPECT_EQ(bbp[98], c.b97);
		KT_EXPECT_EQ(bbp[75], c.lna ? 0x80 : 0);
		KT_EXPECT_EQ(bbp[86], c.lna ? 0x80 : 0);
		KT_EXPECT_EQ(bbp[88], c.lna ? 0x80 : 0);
		KT_EXPECT_EQ(sc.bbp17, c.b17);
		KT_EXPECT_EQ(reg(RUM_PHY_CSR0), (0xffffffffu & ~0x30000u) | c.band);
		KT_EXPECT_EQ(sc.sifs, c.sifs);
	}
}

// A channel: the row's four words three times, the power in word 1 at
// bit 7 with bit 0 on the second pass, the frequency trim in word 3 at
// bit 10; baseband 3's bit 0 for the RF5225/RF2527; 94 when the power is
// out of range; a change of band selects it and the antennas.
KTEST(rum, channel_words_power_and_band)
{
	fresh();
	sc.rf_rev = 3;	// RF5225
	sc.rffreq = 5;
	sc.txpow[5] = 20;	// channel 6
	bbp[3] = 0xfe;
	rum_set_chan(&sc, &chans[6]);
	const struct rum_rfprog *row = rum_rf_row(true, 6);
	KT_ASSERT(row != nullptr);
	KT_ASSERT_EQ(nrf, 12);
	for (int pass = 0; pass < 3; pass++) {
		KT_EXPECT_EQ(rfw[4 * pass + 0], ral_rf_word(0, row->r1));
		KT_EXPECT_EQ(rfw[4 * pass + 1], ral_rf_word(2, row->r2));
		KT_EXPECT_EQ(rfw[4 * pass + 2], ral_rf_word(1, row->r3 | 20u << 7 | (pass == 1 ? 1u : 0u)));
		KT_EXPECT_EQ(rfw[4 * pass + 3], ral_rf_word(3, row->r4 | 5u << 10));
	}
	KT_EXPECT_EQ(bbp[3], 0xff);
	KT_EXPECT_EQ(bbp[94], 0);
	KT_EXPECT(sc.sc_ic.ic_curchan == &chans[6]);
	KT_EXPECT_EQ(bbp[17], 0);	// same band: not selected again
	// The RF5226 (rev 2) clears bit 0; a power of 35 is 31 with BBP 94 at 10.
	fresh();
	sc.rf_rev = 2;
	sc.txpow[0] = 35;
	bbp[3] = 0xff;
	rum_set_chan(&sc, &chans[1]);
	KT_EXPECT_EQ(bbp[3], 0xfe);
	KT_EXPECT_EQ(bbp[94], 10);
	const struct rum_rfprog *r1 = rum_rf_row(false, 1);
	KT_EXPECT_EQ(rfw[2], ral_rf_word(1, r1->r3 | 31u << 7));
	// The 5 GHz channel 36, its power from its own index: the band set.
	fresh();
	sc.rf_rev = 4;
	sc.txpow[14 + 4] = 12;
	rum_set_chan(&sc, &chans[36]);
	const struct rum_rfprog *r36 = rum_rf_row(true, 36);
	KT_EXPECT_EQ(rfw[2], ral_rf_word(1, r36->r3 | 12u << 7));
	KT_EXPECT_EQ(bbp[17], 0x28);
	KT_EXPECT_EQ(sc.sifs, 16);
	// A channel the radio has no row for, or none: nothing written.
	fresh();
	sc.rf_rev = 2;
	chans[15].ic_freq = 2477;
	rum_set_chan(&sc, &chans[15]);
	KT_EXPECT_EQ(nrf, 0);
	KT_EXPECT(sc.sc_ic.ic_curchan == &chans[1]);
}

// The addresses in two words each, the high word's fixed bits; the
// promiscuous bit cleared (frames to others kept) when promiscuous.
KTEST(rum, addresses_and_promiscuous_bit)
{
	fresh();
	static const uint8_t a[6] = {0x00, 0x0c, 0x43, 0x25, 0x73, 0x01};
	rum_set_bssid(&sc, a);
	KT_EXPECT_EQ(reg(RUM_MAC_CSR4), 0x25430c00u);
	KT_EXPECT_EQ(reg(RUM_MAC_CSR5), 0x30173u);
	rum_set_macaddr(&sc, a);
	KT_EXPECT_EQ(reg(RUM_MAC_CSR2), 0x25430c00u);
	KT_EXPECT_EQ(reg(RUM_MAC_CSR3), 0xff0173u);
	static struct ifnet ifp;
	memset(&ifp, 0, sizeof(ifp));
	sc.sc_ic.ic_ifp = &ifp;
	reg(RUM_TXRX_CSR0) = 0x12345678;
	rum_update_promisc(&sc);
	KT_EXPECT_EQ(reg(RUM_TXRX_CSR0), 0x12345678u | 0x100000u);
	ifp.if_flags = IFF_PROMISC;
	rum_update_promisc(&sc);
	KT_EXPECT_EQ(reg(RUM_TXRX_CSR0), 0x12345678u & ~0x100000u);
}

// The EEPROM's fields: revision, address, the radio's word (type, switch,
// antennas), the LNAs, the RSSI corrections unless erased, the trim, the
// powers (24 past the 2 GHz ones) and the baseband's prom values.
KTEST(rum, eeprom_fields)
{
	fresh();
	eeprom[0x00] = 0x34;
	eeprom[0x01] = 0x12;
	static const uint8_t a[6] = {0x00, 0x0c, 0x43, 0x25, 0x73, 0x01};
	memcpy(eeprom + 0x04, a, 6);
	const uint16_t radio = 3u << 11 | 1u << 10 | 2u << 4 | 1u << 2 | 2u;
	eeprom[0x20] = (uint8_t)radio;
	eeprom[0x21] = (uint8_t)(radio >> 8);
	eeprom[0x22] = 0x50;	// bits 4 and 6: both LNAs
	eeprom[0x23] = 0;
	eeprom[0x9a] = 0xfd;
	eeprom[0x5e] = 9;
	for (int i = 0; i < 14; i++)
		eeprom[0x46 + i] = (uint8_t)(10 + i);
	eeprom[0x26] = 0x11;
	sc.rssi_5ghz_corr = 7;
	rum_read_eeprom(&sc);
	KT_EXPECT_EQ(sc.macbbp_rev, 0x1234);
	KT_EXPECT_EQ(memcmp(sc.sc_ic.ic_myaddr, a, 6), 0);
	KT_EXPECT_EQ(sc.rf_rev, 3);
	KT_EXPECT_EQ(sc.hw_radio, 1);
	KT_EXPECT_EQ(sc.rx_ant, 2);
	KT_EXPECT_EQ(sc.tx_ant, 1);
	KT_EXPECT_EQ(sc.nb_ant, 2);
	KT_EXPECT_EQ(sc.ext_2ghz_lna, 1);
	KT_EXPECT_EQ(sc.ext_5ghz_lna, 1);
	KT_EXPECT_EQ(sc.rssi_2ghz_corr, -3);
	KT_EXPECT_EQ(sc.rssi_5ghz_corr, 7);	// erased: kept
	KT_EXPECT_EQ(sc.rffreq, 9);
	KT_EXPECT_EQ(sc.txpow[0], 10);
	KT_EXPECT_EQ(sc.txpow[13], 23);
	KT_EXPECT_EQ(sc.txpow[14], 24);
	KT_EXPECT_EQ(sc.txpow[43], 24);
	uint8_t first[2];
	memcpy(first, sc.bbp_prom, 2);
	KT_EXPECT_EQ(first[0], 0x11);
	// The radio's type takes five bits.
	eeprom[0x21] = (uint8_t)((0x13u << 11) >> 8);
	rum_read_eeprom(&sc);
	KT_EXPECT_EQ(sc.rf_rev, 0x13);
	KT_EXPECT_EQ(sc.hw_radio, 0);
	// Only the 2 GHz LNA, only the 5 GHz one.
	eeprom[0x22] = 0x10;
	rum_read_eeprom(&sc);
	KT_EXPECT_EQ(sc.ext_2ghz_lna, 1);
	KT_EXPECT_EQ(sc.ext_5ghz_lna, 0);
	eeprom[0x22] = 0x40;
	eeprom[0x9c] = 0x02;
	rum_read_eeprom(&sc);
	KT_EXPECT_EQ(sc.ext_2ghz_lna, 0);
	KT_EXPECT_EQ(sc.ext_5ghz_lna, 1);
	KT_EXPECT_EQ(sc.rssi_5ghz_corr, 2);
}
