// The RT2500USB driver's register work over a register file in place of
// the device: the baseband's and the radio's serial words and their busy
// waits, the channel's last radio words and baseband 70, the addresses,
// the promiscuous bit and the antennas' bits.

// Every vendor request of the driver comes here instead of the USB stack.
#define usbd_do_request ural_t_do_request
#define usbd_delay_ms ural_t_delay_ms
#include "dev/usb/if_ural.cc"
#undef usbd_do_request
#undef usbd_delay_ms
#include "sys/msgbuf.h"
#include "tests/net/net_env.h"
#include "tests/support/tsup_msgbuf.h"
#include "tests/runner/ktest.h"

namespace {

struct device dev;
struct ural_softc sc;
uint16_t regs[0x8000];	// the 16-bit registers by address / 2
uint8_t bbp[128];
uint32_t rfw[64];	// the radio's words in order
int nrf;
bool bbp_busy, rf_busy;
uint16_t csr7_cmd;	// the last word written to PHY_CSR7

} // namespace

void
ural_t_delay_ms(struct usb_device *, u_int)
{
}

usb_status
ural_t_do_request(struct usb_device *, const struct usb_device_request *r, void *buf)
{
	const uint16_t val = UGETW(r->wValue), idx = UGETW(r->wIndex), len = UGETW(r->wLength);
	if (r->bRequest == RAL_READ_MAC) {
		uint16_t v = regs[idx / 2];
		if (idx == RAL_PHY_CSR8 && bbp_busy)
			v |= 1;
		if (idx == RAL_PHY_CSR10 && rf_busy)
			v |= 0x8000;
		memcpy(buf, &v, len < 2 ? len : 2);
		return NORMAL_COMPLETION;
	}
	if (r->bRequest == RAL_WRITE_MAC) {
		regs[idx / 2] = val;
		if (idx == RAL_PHY_CSR7) {
			csr7_cmd = val;
			const uint8_t n = (uint8_t)((val >> 8) & 0x7f);
			if (val & 0x8000)
				regs[idx / 2] = bbp[n];
			else
				bbp[n] = (uint8_t)val;
		}
		if (idx == RAL_PHY_CSR10) {
			if (nrf < 64)
				rfw[nrf++] = (uint32_t)val << 16 | regs[RAL_PHY_CSR9 / 2];
			regs[idx / 2] = 0;	// sent at once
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
	strlcpy(dev.dv_xname, "ural0", sizeof(dev.dv_xname));
	dev.dv_private = &sc;
	sc.sc_dev = &dev;
	memset(regs, 0, sizeof(regs));
	memset(bbp, 0, sizeof(bbp));
	nrf = 0;
	bbp_busy = rf_busy = false;
	chans = sc.sc_ic.ic_channels;
	for (int c = 1; c <= 14; c++) {
		chans[c].ic_freq = (uint16_t)(c == 14 ? 2484 : 2407 + 5 * c);
		chans[c].ic_flags = IEEE80211_CHAN_2GHZ | IEEE80211_CHAN_CCK;
	}
	sc.sc_ic.ic_txpowlimit = 100;
	sc.sc_ic.ic_state = IEEE80211_S_RUN;
	sc.sc_ic.ic_opmode = IEEE80211_M_STA;
}

} // namespace

// The baseband's word: register in the high byte, bit 15 to read; the
// radio's word in two halves, the high one last; busy interfaces end each
// with its message.
KTEST(ural, serial_words_and_busy_waits)
{
	fresh();
	ural_bbp_write(&sc, 0x05, 0x5a);
	KT_EXPECT_EQ(bbp[5], 0x5a);
	KT_EXPECT_EQ(regs[RAL_PHY_CSR7 / 2], 0x055a);
	bbp[70] = 0xc3;
	KT_EXPECT_EQ(ural_bbp_read(&sc, 70), 0xc3);
	KT_EXPECT_EQ(csr7_cmd, 0x8000 | 70 << 8);
	ural_rf_write(&sc, 2, 0x123456);
	KT_ASSERT_EQ(nrf, 1);
	KT_EXPECT_EQ(rfw[0], ral_rf_word(2, 0x123456));
	KT_EXPECT_EQ(sc.rf_regs[2], 0x123456u);
	bbp_busy = true;
	ural_bbp_write(&sc, 3, 1);
	KT_EXPECT(tsup_msgbuf_has("ural0: could not write to BBP\n"));
	KT_EXPECT_EQ(bbp[3], 0);
	KT_EXPECT_EQ(ural_bbp_read(&sc, 70), 0);
	KT_EXPECT(tsup_msgbuf_has("ural0: could not read BBP\n"));
	rf_busy = true;
	ural_rf_write(&sc, 1, 7);
	KT_EXPECT_EQ(nrf, 1);
	KT_EXPECT_EQ(sc.rf_regs[1], 0u);
	KT_EXPECT(tsup_msgbuf_has("ural0: could not write to RF\n"));
}

// A channel outside a scan: the radio's programme, then baseband 70's
// bit 3 for channel 14 only, and words 0 (bit 15 off, not on the RF2523)
// and 1 (bit 6 off) again; the power from the EEPROM under the limit.
KTEST(ural, channel_words_and_baseband_70)
{
	const struct {
		uint8_t rf;
		int chan;
		bool scan;
	} cases[] = {
		{RAL_RF_2525E, 6, false}, {RAL_RF_2525E, 14, false}, {RAL_RF_2523, 6, false},
		{RAL_RF_2525E, 6, true}, {RAL_RF_2525E, 14, true},
	};
	for (const auto &c : cases) {
		fresh();
		sc.rf_rev = c.rf;
		for (int i = 0; i < 14; i++)
			sc.txpow[i] = (uint8_t)(20 + i);
		// Scanning, or a monitor: no baseband 70.
		if (c.scan && c.chan == 6)
			sc.sc_ic.ic_state = IEEE80211_S_SCAN;
		if (c.scan && c.chan == 14)
			sc.sc_ic.ic_opmode = IEEE80211_M_MONITOR;
		bbp[70] = 0xf7;
		ural_set_chan(&sc, &chans[c.chan]);
		KT_ASSERT(nrf >= 2);
		if (c.scan) {
			KT_EXPECT_EQ(bbp[70], 0xf7);
			continue;
		}
		KT_EXPECT_EQ(bbp[70], c.chan == 14 ? 0xff : 0xf7);
		const uint32_t last = rfw[nrf - 1];
		KT_EXPECT_EQ(last & 3, 1u);
		KT_EXPECT_EQ((last >> 2) & 0x40, 0u);
		if (c.rf == RAL_RF_2523) {
			KT_EXPECT_EQ(rfw[nrf - 2] & 3, 3u);	// the programme's last: no word 0 again
		} else {
			KT_EXPECT_EQ(rfw[nrf - 2] & 3, 0u);
			KT_EXPECT_EQ((rfw[nrf - 2] >> 2) & 0x8000, 0u);
		}
	}
	// The power word: the EEPROM's 25 for channel 6 under limit 100 is 25;
	// under 84 it is 25 - 2.
	fresh();
	sc.rf_rev = RAL_RF_2525E;
	sc.txpow[5] = 25;
	ural_set_chan(&sc, &chans[6]);
	const uint32_t full = sc.rf_regs[1];
	fresh();
	sc.rf_rev = RAL_RF_2525E;
	sc.txpow[5] = 25;
	sc.sc_ic.ic_txpowlimit = 84;
	ural_set_chan(&sc, &chans[6]);
	KT_EXPECT_EQ(((full >> 7) & 0x1f) - ((sc.rf_regs[1] >> 7) & 0x1f), 2u);
	KT_EXPECT_EQ((full >> 7) & 0x1f, 25u);
	// Past 31: 31.
	fresh();
	sc.rf_rev = RAL_RF_2525E;
	sc.txpow[0] = 40;
	ural_set_chan(&sc, &chans[1]);
	KT_EXPECT_EQ((sc.rf_regs[1] >> 7) & 0x1f, 31u);
}

// The addresses in three words each; the promiscuous bit.
KTEST(ural, addresses_and_promiscuous_bit)
{
	fresh();
	static const uint8_t a[6] = {0x00, 0x0c, 0x43, 0x25, 0x70, 0x01};
	ural_set_bssid(&sc, a);
	KT_EXPECT_EQ(regs[RAL_MAC_CSR5 / 2], 0x0c00);
	KT_EXPECT_EQ(regs[RAL_MAC_CSR5 / 2 + 1], 0x2543);
	KT_EXPECT_EQ(regs[RAL_MAC_CSR5 / 2 + 2], 0x0170);
	ural_set_macaddr(&sc, a);
	KT_EXPECT_EQ(regs[RAL_MAC_CSR2 / 2], 0x0c00);
	KT_EXPECT_EQ(regs[RAL_MAC_CSR2 / 2 + 1], 0x2543);
	KT_EXPECT_EQ(regs[RAL_MAC_CSR2 / 2 + 2], 0x0170);
	static struct ifnet ifp;
	memset(&ifp, 0, sizeof(ifp));
	sc.sc_ic.ic_ifp = &ifp;
	regs[RAL_TXRX_CSR2 / 2] = 0x1201;
	ural_update_promisc(&sc);
	KT_EXPECT_EQ(regs[RAL_TXRX_CSR2 / 2], 0x1211);
	ifp.if_flags = IFF_PROMISC;
	ural_update_promisc(&sc);
	KT_EXPECT_EQ(regs[RAL_TXRX_CSR2 / 2], 0x1201);
}

// The antennas: transmit in baseband 2's low bits (and bit 2 on three
// radios) copied into PHY_CSR5 and 6; receive in baseband 14's.
KTEST(ural, antenna_bits)
{
	const struct {
		uint8_t rf;
		int ant;
		uint8_t tx, rx;
	} cases[] = {
		{RAL_RF_2522, 1, 0xf8, 0xfc}, {RAL_RF_2522, 2, 0xfa, 0xfe}, {RAL_RF_2522, 0, 0xf9, 0xfd},
		{RAL_RF_2525E, 1, 0xfc, 0xf8}, {RAL_RF_2526, 2, 0xfe, 0xfa}, {RAL_RF_5222, 0, 0xfd, 0xfd},
	};
	for (const auto &c : cases) {
		fresh();
		sc.rf_rev = c.rf;
		bbp[2] = 0xf8;
		bbp[14] = 0xff;
		regs[RAL_PHY_CSR5 / 2] = 0xfff8;
		regs[RAL_PHY_CSR6 / 2] = 0x0000;
		ural_set_txantenna(&sc, c.ant);
		ural_set_rxantenna(&sc, c.ant);
		KT_EXPECT_EQ(bbp[2], c.tx);
		KT_EXPECT_EQ(bbp[14], c.rx);
		KT_EXPECT_EQ(regs[RAL_PHY_CSR5 / 2], 0xfff8 | (c.tx & 7));
		KT_EXPECT_EQ(regs[RAL_PHY_CSR6 / 2], c.tx & 7);
	}
}
