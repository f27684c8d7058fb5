// The RTL8188CU/RTL8192CU driver's register work over a register file in
// place of the device: the RF serial words and their read-back, the
// channel's power words and RF channel word, the firmware's mailboxes,
// the page list, the key table's clearing, the efuse reads, the LED and
// the network type; a register that never comes ready ends the wait.

// Every vendor request of the driver comes here instead of the USB stack.
#define usbd_do_request urtwn_t_do_request
#include "dev/usb/if_urtwn.cc"
#undef usbd_do_request
#include "sys/msgbuf.h"
#include "tests/net/net_env.h"
#include "tests/support/tsup_msgbuf.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_allocfail.h"

namespace {

struct device dev;
struct urtwn_softc sc;
uint8_t regs[65536];
uint32_t rf[2][64];	// the RF registers behind the serial interface

// Each write as it went out: address, length, bytes.
struct wr {
	uint16_t addr;
	uint8_t len;
	uint8_t b[8];
};
struct wr wlog[4096];
int nw;
bool stuck_01e0;	// the page list's busy bits never clear
int llt_fail_at;	// the page list write (from 1) whose busy bits stay set
int llt_writes;
bool stuck_autoon;	// the MAC's auto-on never completes
uint8_t efuse[1024];	// behind register 0x0030

uint32_t
get32(uint16_t a)
{
	return (uint32_t)regs[a] | (uint32_t)regs[a + 1] << 8 | (uint32_t)regs[a + 2] << 16 |
	    (uint32_t)regs[a + 3] << 24;
}

void
put32(uint16_t a, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		regs[a + i] = (uint8_t)(v >> (8 * i));
}

} // namespace

usb_status
urtwn_t_do_request(struct usb_device *, const struct usb_device_request *r, void *buf)
{
	const uint16_t a = UGETW(r->wValue), len = UGETW(r->wLength);
	uint8_t *b = (uint8_t *)buf;
	if (r->bmRequestType == URTWN_READ_VENDOR) {
		memcpy(b, regs + a, len);
		return NORMAL_COMPLETION;
	}
	if (nw < (int)(sizeof(wlog) / sizeof(wlog[0]))) {
		wlog[nw].addr = a;
		wlog[nw].len = (uint8_t)len;
		memcpy(wlog[nw].b, b, len < 8 ? len : 8);
		nw++;
	}
	const bool edge_was = (get32(0x0824) & (1u << 31)) != 0;
	memcpy(regs + a, b, len);
	// The serial interface: a write of 0x0840 + 4c is an RF write; bit 31
	// of 0x0824 rising reads each chain's RF register named in bits 23-28
	// of its 0x0824 + 8c back.
	const bool edge = !edge_was && (get32(0x0824) & (1u << 31)) != 0;
	for (int c = 0; c < 2; c++) {
		const uint16_t lssi = (uint16_t)(0x0840 + 4 * c), hssi = (uint16_t)(0x0824 + 8 * c);
		if (a == lssi && len == 4) {
			const uint32_t v = get32(lssi);
			rf[c][(v >> 20) & 0x3f] = v & 0xfffff;
		}
		if (edge) {
			// In PI mode (bit 8 of 0x0820 + 8c) the value is in 0x08B8 + 4c,
			// else in 0x08A0 + 4c; the other holds nothing of it.
			const uint32_t v = rf[c][(get32(hssi) >> 23) & 0x3f];
			const bool pi = (get32((uint16_t)(0x0820 + 8 * c)) & (1u << 8)) != 0;
			put32((uint16_t)((pi ? 0x08b8 : 0x08a0) + 4 * c), v | 0xfff00000u);
			put32((uint16_t)((pi ? 0x08a0 : 0x08b8) + 4 * c), 0x000f0f0f);
		}
	}
	// The efuse answers at once; the page list's write completes.
	if (a == 0x0030 && len == 4) {
		const uint32_t v = get32(0x0030);
		put32(0x0030, (v & ~0xffu) | 1u << 31 | efuse[(v >> 8) & 0x3ff]);
	}
	if (a == 0x0004 && len == 2 && !stuck_autoon)
		regs[0x0005] &= (uint8_t)~0x01;
	if (a == 0x01e0 && len == 4) {
		llt_writes++;
		if (!stuck_01e0 && llt_writes != llt_fail_at)
			put32(0x01e0, get32(0x01e0) & ~0xc0000000u);
	}
	return NORMAL_COMPLETION;
}

namespace {

alignas(8) char msgbuf[MSGBUF_HDRSIZE + 4096];

void
fresh(void)
{
	net_boot();
	memset(msgbuf, 0, sizeof(msgbuf));
	initmsgbuf(msgbuf, sizeof(msgbuf));
	memset(&dev, 0, sizeof(dev));
	memset(&sc, 0, sizeof(sc));
	strlcpy(dev.dv_xname, "urtwn0", sizeof(dev.dv_xname));
	dev.dv_private = &sc;
	sc.sc_dev = &dev;
	memset(regs, 0, sizeof(regs));
	memset(rf, 0, sizeof(rf));
	nw = 0;
	stuck_01e0 = false;
	llt_fail_at = llt_writes = 0;
	stuck_autoon = false;
	for (int i = 0; i < 1024; i++)
		efuse[i] = (uint8_t)(i ^ 0x5a);
	sc.ntxchains = sc.nrxchains = 1;
}

// The last 4-byte write of a, or -1.
int
last_write(uint16_t a, uint32_t *v)
{
	for (int i = nw - 1; i >= 0; i--)
		if (wlog[i].addr == a) {
			*v = 0;
			for (int k = wlog[i].len - 1; k >= 0; k--)
				*v = *v << 8 | wlog[i].b[k];
			return i;
		}
	return -1;
}

} // namespace

// The serial word: the address's six bits at 20, the value's twenty; the
// read-back through the chain's own registers, the PI bit choosing which.
KTEST(urtwn, rf_serial_words_and_read_back)
{
	fresh();
	urtwn_rf_write(&sc, 1, 0x45, 0x1234567);
	uint32_t v = 0;
	KT_EXPECT_EQ(last_write(0x0844, &v), 0);
	KT_EXPECT_EQ(v, 0x05u << 20 | 0x34567u);
	KT_EXPECT_EQ(rf[1][5], 0x34567u);
	urtwn_rf_write(&sc, 0, 0x18, 0xabcde);
	KT_EXPECT_EQ(last_write(0x0840, &v), 1);
	KT_EXPECT_EQ(v, 0x18u << 20 | 0xabcdeu);
	// Read back: 20 bits of what the RF holds. Chain 0's word: bit 31
	// low, then the address with bit 31 (the edge that reads), then the
	// word as it was.
	put32(0x0824, 0x00123456);
	nw = 0;
	KT_EXPECT_EQ(urtwn_rf_read(&sc, 0, 0x18), 0xabcdeu);
	uint32_t w[3];
	int n = 0;
	for (int i = 0; i < nw && n < 3; i++)
		if (wlog[i].addr == 0x0824)
			w[n++] = (uint32_t)wlog[i].b[0] | (uint32_t)wlog[i].b[1] << 8 |
			    (uint32_t)wlog[i].b[2] << 16 | (uint32_t)wlog[i].b[3] << 24;
	KT_ASSERT_EQ(n, 3);
	KT_EXPECT_EQ(w[0], 0x00123456u);
	KT_EXPECT_EQ(w[1], (0x00123456u & ~(0xffu << 23)) | 0x18u << 23 | 1u << 31);
	KT_EXPECT_EQ(w[2], 0x80123456u);
	// Chain 1 with its PI bit: its word at 0x082C, the value from 0x08BC.
	rf[1][0x21] = 0x55555;
	put32(0x0824, 0x00000000);
	put32(0x082c, 0x7f800001);
	put32(0x0828, 1u << 8);
	KT_EXPECT_EQ(urtwn_rf_read(&sc, 1, 0x21), 0x55555u);
	KT_EXPECT_EQ(get32(0x082c), 0x21u << 23 | 1u << 31 | 1u);
	put32(0x08a4, 0);
	KT_EXPECT_EQ(urtwn_rf_read(&sc, 1, 0x21), 0x55555u);
	// Without the PI bit the value comes from 0x08A4.
	put32(0x0828, 0);
	put32(0x08bc, 0);
	KT_EXPECT_EQ(urtwn_rf_read(&sc, 1, 0x21), 0x55555u);
	put32(0x0828, 1u << 8);
	KT_EXPECT_EQ(urtwn_rf_read(&sc, 1, 0x21), 0x55555u);
}

// A channel: each chain's power words at its registers, the other bytes
// of the shared words kept, the RF channel word twice (the bandwidth's
// bits of the word read at init kept, then 20 MHz), and the baseband's
// bits for 20 MHz.
KTEST(urtwn, channel_power_words_and_rf_channel)
{
	fresh();
	for (int c = 1; c <= 14; c++)
		sc.sc_ic.ic_channels[c].ic_freq = (uint16_t)(c == 14 ? 2484 : 2407 + 5 * c);
	memset(sc.rom, 0, sizeof(sc.rom));
	sc.rom[URTWN_ROM_CCK_POWER + 1] = 21;
	sc.rom[URTWN_ROM_HT40_POWER + 1] = 30;
	sc.rom[URTWN_ROM_OFDM_DIFF + 1] = 0x21;
	sc.rom[URTWN_ROM_HT20_DIFF + 1] = 0x43;
	sc.rom[URTWN_ROM_CCK_POWER + 4] = 17;
	sc.rom[URTWN_ROM_HT40_POWER + 4] = 25;
	sc.rf_chnlbw[0] = 0xfcc00 | 0x3ff;
	put32(0x0e08, 0x11223344);
	put32(0x086c, 0x55667788);
	put32(0x0800, 0xffffffff);
	put32(0x0900, 0xffffffff);
	put32(0x0884, 0);
	regs[0x0603] = 0x10;
	uint8_t p[URTWN_NTXPOW];
	urtwn_txpower(sc.rom, 0, 1, 1, false, p);
	urtwn_set_chan(&sc, &sc.sc_ic.ic_channels[6]);
	KT_EXPECT_EQ(get32(0x0e08), 0x11220044u | (uint32_t)p[0] << 8);
	KT_EXPECT_EQ(get32(0x086c), 0x00000088u | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
	    (uint32_t)p[3] << 24);
	static const uint16_t r0[6] = {0x0e00, 0x0e04, 0x0e10, 0x0e14, 0x0e18, 0x0e1c};
	for (int i = 0; i < 6; i++) {
		const int k = 4 + 4 * i;
		KT_EXPECT_EQ(get32(r0[i]), (uint32_t)p[k] | (uint32_t)p[k + 1] << 8 |
		    (uint32_t)p[k + 2] << 16 | (uint32_t)p[k + 3] << 24);
	}
	KT_EXPECT_EQ(p[4], 12u + 30u + 1u);
	// The RF word: first the channel in the low ten bits, then 20 MHz.
	int rfw[2], n = 0;
	for (int i = 0; i < nw && n < 2; i++)
		if (wlog[i].addr == 0x0840)
			rfw[n++] = i;
	KT_ASSERT_EQ(n, 2);
	auto word = [](const struct wr &w) {
		return (uint32_t)w.b[0] | (uint32_t)w.b[1] << 8 | (uint32_t)w.b[2] << 16 |
		    (uint32_t)w.b[3] << 24;
	};
	KT_EXPECT_EQ(word(wlog[rfw[0]]), 0x18u << 20 | 0xfcc00u | 6u);
	KT_EXPECT_EQ(word(wlog[rfw[1]]), 0x18u << 20 | 0xfc000u | 0x400u | 6u);
	KT_EXPECT_EQ(rf[0][0x18], 0xfc406u);
	KT_EXPECT_EQ(regs[0x0603], 0x14);
	KT_EXPECT_EQ(get32(0x0800), 0xfffffffeu);
	KT_EXPECT_EQ(get32(0x0900), 0xfffffffeu);
	KT_EXPECT_EQ(get32(0x0884), 1u << 10);
	// Two chains: chain 1's bytes in 0x0838 and the low byte of 0x086c,
	// its words at its own registers; both chains' RF words.
	fresh();
	for (int c = 1; c <= 14; c++)
		sc.sc_ic.ic_channels[c].ic_freq = (uint16_t)(c == 14 ? 2484 : 2407 + 5 * c);
	sc.chip = URTWN_CHIP_92C;
	sc.ntxchains = sc.nrxchains = 2;
	memset(sc.rom, 0, sizeof(sc.rom));
	sc.rom[URTWN_ROM_CCK_POWER + 3 + 2] = 9;
	sc.rom[URTWN_ROM_HT40_POWER + 3 + 2] = 40;
	sc.rf_chnlbw[0] = 0x00400;
	sc.rf_chnlbw[1] = 0x80c00;
	put32(0x0838, 0xaabbccdd);
	put32(0x086c, 0x12345678);
	uint8_t q[URTWN_NTXPOW];
	urtwn_txpower(sc.rom, 1, 2, 2, false, q);
	urtwn_set_chan(&sc, &sc.sc_ic.ic_channels[11]);
	KT_EXPECT_EQ(get32(0x0838), 0xddu | (uint32_t)q[0] << 8 | (uint32_t)q[1] << 16 |
	    (uint32_t)q[2] << 24);
	KT_EXPECT_EQ(get32(0x086c) & 0xff, (uint32_t)q[3]);
	static const uint16_t r1[6] = {0x0830, 0x0834, 0x083c, 0x0848, 0x084c, 0x0868};
	for (int i = 0; i < 6; i++) {
		const int k = 4 + 4 * i;
		KT_EXPECT_EQ(get32(r1[i]), (uint32_t)q[k] | (uint32_t)q[k + 1] << 8 |
		    (uint32_t)q[k + 2] << 16 | (uint32_t)q[k + 3] << 24);
	}
	KT_EXPECT_EQ(q[0], 9);
	KT_EXPECT_EQ(rf[1][0x18], 0x80c00u | 11u);
	KT_EXPECT_EQ(rf[0][0x18], 0x00400u | 11u);
}

// Commands to the firmware: each in its turn of the four mailboxes, a
// short one written whole, a long one's two bytes to the extension
// first, then its word; a mailbox the firmware never frees is an error.
KTEST(urtwn, firmware_commands_in_their_mailboxes)
{
	fresh();
	const uint8_t three[3] = {0x11, 0x22, 0x33};
	KT_ASSERT_EQ(urtwn_fw_cmd(&sc, 5, three, 3), 0);
	KT_ASSERT_EQ(nw, 1);
	KT_EXPECT_EQ(wlog[0].addr, 0x01d0);
	KT_EXPECT_EQ(wlog[0].len, 4);
	KT_EXPECT_EQ(wlog[0].b[0], 5);
	KT_EXPECT_EQ(wlog[0].b[3], 0x33);
	const uint8_t five[5] = {0xa1, 0xa2, 0xa3, 0xa4, 0xa5};
	KT_ASSERT_EQ(urtwn_fw_cmd(&sc, 6, five, 5), 0);
	KT_ASSERT_EQ(nw, 3);
	KT_EXPECT_EQ(wlog[1].addr, 0x0088 + 2);
	KT_EXPECT_EQ(wlog[1].len, 2);
	KT_EXPECT_EQ(wlog[1].b[0], 0xa1);
	KT_EXPECT_EQ(wlog[1].b[1], 0xa2);
	uint32_t v = 0;
	KT_EXPECT_EQ(last_write(0x01d4, &v), 2);
	KT_EXPECT_EQ(v, 0x86u | 0xa3u << 8 | 0xa4u << 16 | 0xa5u << 24);
	KT_EXPECT_EQ(sc.fwcur, 2);
	// Mailbox 2 busy (bit 2 of 0x01CC): nothing written, an error.
	regs[0x01cc] = 0x04;
	KT_EXPECT_EQ(urtwn_fw_cmd(&sc, 7, three, 1), ETIMEDOUT);
	KT_EXPECT_EQ(nw, 3);
	KT_EXPECT(tsup_msgbuf_has("urtwn0: could not send firmware command 7\n"));
	// Another mailbox's busy bit does not hold it up.
	regs[0x01cc] = 0x0b;
	sc.fwcur = 2;
	KT_EXPECT_EQ(urtwn_fw_cmd(&sc, 7, three, 1), 0);
	KT_EXPECT_EQ(wlog[3].addr, 0x01d8);
	KT_EXPECT_EQ(wlog[3].len, 2);
}

// The page list's entry word and its wait; the key table cleared entry by
// entry and word by word; an efuse byte by its address; the LED and the
// network type in their registers' bits.
KTEST(urtwn, page_list_key_table_efuse_led_and_net_type)
{
	fresh();
	KT_EXPECT_EQ(urtwn_llt_write(&sc, 0x1ab, 0x2cd), 0);
	uint32_t v = 0;
	KT_EXPECT_EQ(last_write(0x01e0, &v), 0);
	KT_EXPECT_EQ(v, 0x4000abcdu);
	stuck_01e0 = true;
	KT_EXPECT_EQ(urtwn_llt_write(&sc, 3, 4), ETIMEDOUT);
	fresh();
	urtwn_cam_init(&sc);
	KT_EXPECT_EQ(nw, 2 * 32 + 2 * 32 * 8 + 1);
	KT_EXPECT_EQ(last_write(0x0670, &v), nw - 1);
	KT_EXPECT_EQ(v, 0xc0000000u);
	// Entry 5's first word: its control word, then the command.
	const int at = 2 * 32 + 2 * (5 * 8 + 0);
	KT_EXPECT_EQ(wlog[at].addr, 0x0674);
	KT_EXPECT_EQ(wlog[at].b[0], (5 & 3) | 0x10);
	KT_EXPECT_EQ(wlog[at].b[1], 0x80);
	KT_EXPECT_EQ(wlog[at + 1].addr, 0x0670);
	KT_EXPECT_EQ(wlog[at + 1].b[0], 5 << 3);
	KT_EXPECT_EQ(wlog[at + 1].b[2], 0x01);
	KT_EXPECT_EQ(wlog[at + 1].b[3], 0x80);
	KT_EXPECT_EQ(wlog[at + 3].b[0], 5 << 3 | 1);
	KT_EXPECT_EQ(wlog[at + 2].b[0], 0);
	// The efuse: the address in bits 8-17, the other bits kept.
	fresh();
	put32(0x0030, 0x7c0000ff);
	KT_EXPECT_EQ(urtwn_efuse_read_1(&sc, 0x1ff), (uint8_t)(0x1ff ^ 0x5a));
	KT_EXPECT_EQ(last_write(0x0030, &v), 0);
	KT_EXPECT_EQ(v, (0x7c0000ffu & ~0x3ff00u) | 0x1ffu << 8);
	KT_EXPECT_EQ(urtwn_efuse_read_1(&sc, 0x7ff), (uint8_t)(0x3ff ^ 0x5a));
	KT_EXPECT(last_write(0x0030, &v) > 0);
	KT_EXPECT_EQ(v & ~0xffu, 0x7c000000u | 0x3ffu << 8);
	// The LED: bit 3 off for on, bits 4-6 kept.
	fresh();
	regs[0x004c] = 0xff;
	urtwn_set_led(&sc, 1);
	KT_EXPECT_EQ(regs[0x004c], 0x70);
	KT_EXPECT_EQ(sc.ledlink, 1);
	urtwn_set_led(&sc, 0);
	KT_EXPECT_EQ(regs[0x004c], 0x78);
	KT_EXPECT_EQ(sc.ledlink, 0);
	regs[0x0102] = 0xff;
	urtwn_set_nettype0_msr(&sc, 2);
	KT_EXPECT_EQ(regs[0x0102], 0x0e);
}

namespace {

int newstates;
enum ieee80211_state newstate_to;

int
t_newstate(struct ieee80211com *, enum ieee80211_state st, int)
{
	newstates++;
	newstate_to = st;
	return 0;
}

struct ieee80211_node bss;

// A station joined to 02:00:00:00:b0:06 on channel 6: 1 and 2 Mb/s
// basic, 5.5, 11 and 54; beacons every 100 TU.
void
joined(void)
{
	fresh();
	for (int c = 1; c <= 14; c++)
		sc.sc_ic.ic_channels[c].ic_freq = (uint16_t)(c == 14 ? 2484 : 2407 + 5 * c);
	memset(sc.rom, 0, sizeof(sc.rom));
	sc.sc_dying = true;	// no callouts
	sc.sc_newstate = t_newstate;
	newstates = 0;
	memset(&bss, 0, sizeof(bss));
	static const uint8_t bssid[6] = {0x02, 0x00, 0x00, 0x00, 0xb0, 0x06};
	memcpy(bss.ni_bssid, bssid, 6);
	bss.ni_chan = &sc.sc_ic.ic_channels[6];
	bss.ni_intval = 100;
	bss.ni_tstamp.tsf = 1000000;
	static const uint8_t rates[] = {0x82, 0x84, 0x0b, 0x16, 0x6c};
	bss.ni_rates.rs_nrates = sizeof(rates);
	memcpy(bss.ni_rates.rs_rates, rates, sizeof(rates));
	sc.sc_ic.ic_bss = &bss;
	sc.sc_ic.ic_curchan = &sc.sc_ic.ic_channels[6];
	sc.sc_ic.ic_opmode = IEEE80211_M_STA;
	sc.sc_ic.ic_curmode = IEEE80211_MODE_11G;
	sc.sc_ic.ic_state = IEEE80211_S_ASSOC;
}

// The two 4-byte firmware commands of id 6 (their word, their last byte).
int
rate_cmds(uint32_t word[2], uint8_t last[2])
{
	int n = 0;
	for (int i = 0; i + 1 < nw && n < 2; i++)
		if (wlog[i].addr >= 0x0088 && wlog[i].addr <= 0x008e && wlog[i].len == 2 &&
		    wlog[i + 1].addr >= 0x01d0 && wlog[i + 1].addr <= 0x01dc &&
		    (wlog[i + 1].b[0] & 0x7f) == 6) {
			word[n] = (uint32_t)wlog[i].b[0] | (uint32_t)wlog[i].b[1] << 8 |
			    (uint32_t)wlog[i + 1].b[1] << 16 | (uint32_t)wlog[i + 1].b[2] << 24;
			last[n] = wlog[i + 1].b[3];
			n++;
		}
	return n;
}

} // namespace

// Joining: the network type, the BSSID in two words, the beacon's
// interval and the next beacon's time, the broadcast and the BSS
// stations' rate masks to the firmware with the highest rates, then the
// LED; the signal average restarted.
KTEST(urtwn, run_state_programs_the_bss)
{
	joined();
	regs[0x0102] = 0x0c;
	regs[0x0550] = 0x18;
	put32(0x0608, 0x00000001);
	struct urtwn_cmd_newstate cmd = {IEEE80211_S_RUN, 7};
	sc.avg_pwdb = 33;
	sc.thcal_state = 1;
	sc.thcal_lctemp = 9;
	urtwn_newstate_cb(&sc, &cmd);
	KT_EXPECT_EQ(newstates, 1);
	KT_EXPECT_EQ(newstate_to, IEEE80211_S_RUN);
	KT_EXPECT_EQ(regs[0x0102], 0x0e);
	KT_EXPECT_EQ(get32(0x0618), 0x00000002u);
	KT_EXPECT_EQ(regs[0x061c] | regs[0x061d] << 8, 0x06b0);
	KT_EXPECT_EQ(regs[0x0480], 3);
	KT_EXPECT_EQ(regs[0x06a4] | regs[0x06a5] << 8, 0xffff);
	KT_EXPECT_EQ(regs[0x0554] | regs[0x0555] << 8, 100);
	KT_EXPECT_EQ(get32(0x0608), 0xc1u);
	// Bit 4 off, bit 3 off while the time is set, then on again.
	KT_EXPECT_EQ(regs[0x0550], 0x08);
	const uint64_t tsf = 1000000 - 1000000 % 102400 - 1024;
	KT_EXPECT_EQ(get32(0x0560), (uint32_t)tsf);
	KT_EXPECT_EQ(get32(0x0564), (uint32_t)(tsf >> 32));
	uint32_t v;
	const int t0 = last_write(0x0560, &v);
	int off = -1, on = -1;
	for (int i = 0; i < nw; i++)
		if (wlog[i].addr == 0x0550) {
			if (!(wlog[i].b[0] & 0x08) && off < 0)
				off = i;
			if ((wlog[i].b[0] & 0x08) && i > t0)
				on = i;
		}
	KT_EXPECT(off >= 0 && off < t0);
	KT_EXPECT(on > t0);
	static const uint16_t tens[] = {0x0515, 0x0517, 0x0429, 0x063b, 0x063d, 0x063f};
	for (uint16_t r : tens)
		KT_EXPECT_EQ(regs[r], 10);
	// The broadcast station: the basic rates (1, 2) in OFDM-capable mode;
	// the BSS station: all five rates.
	uint32_t word[2];
	uint8_t last[2];
	KT_ASSERT_EQ(rate_cmds(word, last), 2);
	KT_EXPECT_EQ(word[0], 0x3u | 0x40u << 24);
	KT_EXPECT_EQ(last[0], 0x84);
	KT_EXPECT_EQ(word[1], 0x80fu | 0x40u << 24);
	KT_EXPECT_EQ(last[1], 0x80);
	KT_EXPECT_EQ(regs[0x0488], 1);
	KT_EXPECT_EQ(regs[0x0484], 11);
	KT_EXPECT_EQ(bss.ni_txrate, 4);
	KT_EXPECT_EQ(regs[0x004c] & 0x08, 0);	// LED on
	KT_EXPECT_EQ(sc.avg_pwdb, -1);
	KT_EXPECT_EQ(sc.thcal_state, 0);
	KT_EXPECT_EQ(sc.thcal_lctemp, 0);
	// 11b, no basic rate: the broadcast station's mask is 1 Mb/s, mode 0x60.
	joined();
	sc.sc_ic.ic_curmode = IEEE80211_MODE_11B;
	bss.ni_rates.rs_rates[0] = 0x02;
	bss.ni_rates.rs_rates[1] = 0x04;
	bss.ni_tstamp.tsf = 0x123456789abcull;
	urtwn_newstate_cb(&sc, &cmd);
	KT_ASSERT_EQ(rate_cmds(word, last), 2);
	KT_EXPECT_EQ(word[0], 0x1u | 0x60u << 24);
	KT_EXPECT_EQ(regs[0x0480], 0);
	const uint64_t big = 0x123456789abcull - 0x123456789abcull % 102400 - 1024;
	KT_EXPECT_EQ(get32(0x0560), (uint32_t)big);
	KT_EXPECT_EQ(get32(0x0564), (uint32_t)(big >> 32));
	// The firmware's mailbox busy: neither station, the rates untouched.
	joined();
	regs[0x01cc] = 0x0f;
	regs[0x0488] = 0x77;
	urtwn_newstate_cb(&sc, &cmd);
	KT_EXPECT(tsup_msgbuf_has("urtwn0: could not add broadcast station\n"));
	KT_EXPECT_EQ(regs[0x0488], 0x77);
	KT_EXPECT_EQ(bss.ni_txrate, 0);
	// An IBSS: net type 1, no beacon time of a station.
	joined();
	sc.sc_ic.ic_opmode = IEEE80211_M_IBSS;
	urtwn_newstate_cb(&sc, &cmd);
	KT_EXPECT_EQ(regs[0x0102] & 3, 1);
	KT_EXPECT_EQ(last_write(0x0560, &v), -1);
	// A monitor: receive every frame, the LED on, no net type.
	joined();
	sc.sc_ic.ic_opmode = IEEE80211_M_MONITOR;
	sc.sc_ic.ic_ibss_chan = &sc.sc_ic.ic_channels[3];
	urtwn_newstate_cb(&sc, &cmd);
	KT_EXPECT_EQ(regs[0x06a4] | regs[0x06a5] << 8, 0xffff);
	KT_EXPECT_EQ(rf[0][0x18] & 0xfff, 0x400u | 3u);
	KT_EXPECT_EQ(last_write(0x0618, &v), -1);
}

// Leaving the run state: the LED off, no network type, nothing received
// from the BSS, the EDCA words back; scanning: the gains, the receive
// filter opened, the channel; authenticating: its gains.
KTEST(urtwn, leaving_run_scanning_and_authenticating)
{
	joined();
	sc.sc_ic.ic_state = IEEE80211_S_RUN;
	regs[0x0102] = 0x0e;
	regs[0x0550] = 0x0c;
	put32(0x06a4, 0xffff);
	struct urtwn_cmd_newstate cmd = {IEEE80211_S_SCAN, 0};
	put32(0x0c50, 0xffffff80);
	put32(0x0c58, 0x0000007f);
	put32(0x0608, 0xffffffff);
	urtwn_newstate_cb(&sc, &cmd);
	KT_EXPECT_EQ(regs[0x0102], 0x0c);
	KT_EXPECT_EQ(regs[0x0553], 3);
	KT_EXPECT_EQ(get32(0x0500), 0x002f3217u);
	KT_EXPECT_EQ(get32(0x0504), 0x005e4317u);
	KT_EXPECT_EQ(get32(0x0508), 0x00105320u);
	KT_EXPECT_EQ(get32(0x050c), 0x0000a444u);
	uint32_t v;
	KT_EXPECT_EQ(last_write(0x0670, &v) >= 0, true);
	KT_EXPECT_EQ(v, 0xc0000000u);	// the key table cleared
	KT_EXPECT_EQ(get32(0x0c50), 0xffffffa0u);
	KT_EXPECT_EQ(get32(0x0c58), 0x00000020u);
	KT_EXPECT_EQ(get32(0x0608), 0xffffff3fu);
	KT_EXPECT_EQ(regs[0x06a4] | regs[0x06a5] << 8, 0);
	KT_EXPECT_EQ(regs[0x0550] & 0x10, 0x10);
	KT_EXPECT_EQ(regs[0x0522] & 0x0f, 0x0f);
	KT_EXPECT_EQ(rf[0][0x18] & 0xfff, 0x400u | 6u);
	KT_EXPECT_EQ(newstate_to, IEEE80211_S_SCAN);
	// Scanning on: the gains are not set again.
	sc.sc_ic.ic_state = IEEE80211_S_SCAN;
	put32(0x0c50, 0x11111111);
	sc.sc_ic.ic_curchan = &sc.sc_ic.ic_channels[11];
	urtwn_newstate_cb(&sc, &cmd);
	KT_EXPECT_EQ(get32(0x0c50), 0x11111111u);
	KT_EXPECT_EQ(rf[0][0x18] & 0xfff, 0x400u | 11u);
	// Out of scanning into authentication: the receive filter closed
	// again, its own gains.
	regs[0x0522] = 0x0f;
	put32(0x0608, 0);
	struct urtwn_cmd_newstate auth = {IEEE80211_S_AUTH, 0};
	urtwn_newstate_cb(&sc, &auth);
	KT_EXPECT_EQ(regs[0x0522], 0);
	KT_EXPECT_EQ(get32(0x0c50) & 0x7f, 0x32u);
	KT_EXPECT_EQ(get32(0x0c58) & 0x7f, 0x32u);
	KT_EXPECT_EQ(get32(0x0608), 0u);	// set by the scan's end, cleared again
	int set = -1;
	for (int i = 0; i < nw; i++)
		if (wlog[i].addr == 0x0608 && (wlog[i].b[0] & 0xc0) == 0xc0)
			set = i;
	KT_EXPECT(set >= 0);
}

// The EDCA words from the WME parameters: AIFS in slots plus 10 us, the
// two windows, the TXOP; by access category's register.
KTEST(urtwn, wme_parameters_in_their_registers)
{
	joined();
	static const uint16_t reg[4] = {0x0508, 0x050c, 0x0504, 0x0500};
	for (int ac = 0; ac < 4; ac++) {
		struct wmeParams *p = &sc.sc_ic.ic_wme.wme_chanParams.cap_wmeParams[ac];
		p->aifsn = (uint8_t)(2 + ac);
		p->logcwmin = (uint8_t)(3 + ac);
		p->logcwmax = (uint8_t)(0x1a + ac);	// four bits of it
		p->txopLimit = (uint8_t)(0x40 + ac);
	}
	for (int sh = 0; sh < 2; sh++) {
		sc.sc_ic.ic_flags = sh ? (uint32_t)IEEE80211_F_SHSLOT : 0u;
		urtwn_wme_update_cb(&sc, nullptr);
		const int slot = sh ? 9 : 20;
		for (int ac = 0; ac < 4; ac++)
			KT_EXPECT_EQ(get32(reg[ac]), (uint32_t)(((2 + ac) * slot + 10) & 0xff) |
			    (uint32_t)(3 + ac) << 8 | (uint32_t)((0x1a + ac) & 0xf) << 12 |
			    (uint32_t)(0x40 + ac) << 16);
	}
}

// The calibration tick: the signal average to the firmware while linked,
// then the thermal meter started, read on the next tick, and a change of
// more than one a recalibration of the local oscillator.
KTEST(urtwn, calibration_ticks)
{
	joined();
	sc.sc_ic.ic_state = IEEE80211_S_RUN;
	sc.avg_pwdb = 47;
	sc.thcal_state = 0;
	urtwn_calib_to_cb(&sc, nullptr);
	KT_ASSERT(nw >= 2);
	KT_EXPECT_EQ(wlog[0].addr, 0x01d0);
	KT_EXPECT_EQ(wlog[0].b[0], 5);
	KT_EXPECT_EQ(wlog[0].b[3], 47);
	KT_EXPECT_EQ(rf[0][0x24], 0x60u);
	KT_EXPECT_EQ(sc.thcal_state, 1);
	// The next tick reads 0x12 (bits 0-4 of RF 0x24): the first reading.
	rf[0][0x24] = 0xfff12;
	nw = 0;
	sc.avg_pwdb = -1;
	urtwn_calib_to_cb(&sc, nullptr);
	KT_EXPECT_EQ(sc.thcal_state, 0);
	KT_EXPECT_EQ(sc.thcal_lctemp, 0x12);
	for (int i = 0; i < nw; i++)
		KT_EXPECT(wlog[i].addr < 0x01d0 || wlog[i].addr > 0x01dc);
	// Two ticks later 0x15: a recalibration (RF 0x18 bit 15 set, then the
	// receive queue stopped and resumed).
	urtwn_calib_to_cb(&sc, nullptr);
	rf[0][0x24] = 0x15;
	rf[0][0x18] = 0x00406;
	regs[0x0d03] = 0;
	nw = 0;
	urtwn_calib_to_cb(&sc, nullptr);
	KT_EXPECT_EQ(sc.thcal_lctemp, 0x15);
	KT_EXPECT_EQ(rf[0][0x18], 0x08406u);
	int stop = -1, resume = -1;
	for (int i = 0; i < nw; i++)
		if (wlog[i].addr == 0x0522)
			(stop < 0 ? stop : resume) = i;
	KT_ASSERT(stop >= 0 && resume > stop);
	KT_EXPECT_EQ(wlog[stop].b[0], 0xff);
	KT_EXPECT_EQ(wlog[resume].b[0], 0);
	// Not linked: no signal command.
	joined();
	sc.sc_ic.ic_state = IEEE80211_S_SCAN;
	sc.avg_pwdb = 47;
	urtwn_calib_to_cb(&sc, nullptr);
	for (int i = 0; i < nw; i++)
		KT_EXPECT(wlog[i].addr < 0x01d0 || wlog[i].addr > 0x01dc);
}

// The page list: pages 0-247 each to the next, 248 the end, then the
// beacon pages 249-255 in a ring; a write whose busy bits stay set ends
// the list there.
KTEST(urtwn, page_list_links_and_its_failure)
{
	fresh();
	KT_ASSERT_EQ(urtwn_llt_init(&sc), 0);
	uint32_t next[256];
	int n = 0;
	for (int i = 0; i < nw; i++)
		if (wlog[i].addr == 0x01e0) {
			KT_EXPECT_EQ(wlog[i].b[3], 0x40);
			KT_EXPECT_EQ(wlog[i].b[1], n);
			if (n < 256)
				next[n] = wlog[i].b[0];
			n++;
		}
	KT_ASSERT_EQ(n, 256);
	for (int i = 0; i < 256; i++)
		KT_EXPECT_EQ(next[i], i == 248 ? 0xffu : i == 255 ? 249u : (uint32_t)i + 1);
	const int fails[] = {1, 248, 249, 250, 256};
	for (int f : fails) {
		fresh();
		llt_fail_at = f;
		KT_EXPECT_EQ(urtwn_llt_init(&sc), ETIMEDOUT);
		KT_EXPECT_EQ(llt_writes, f);
	}
}

// The queues from 0xFE66: the normal queue's pages, the page word, the
// boundaries, the queue map under the register's low bits; a set the
// chip cannot have writes nothing.
KTEST(urtwn, dma_queues_in_their_registers)
{
	fresh();
	regs[0xfe66] = 0xff;	// high and normal
	regs[0xfe67] = 0x00;
	regs[0x010c] = 0xab;
	regs[0x010d] = 0xcd;
	KT_ASSERT_EQ(urtwn_dma_init(&sc), 0);
	KT_EXPECT_EQ(regs[0x0214], 8);
	KT_EXPECT_EQ(get32(0x0200), 0x80e70009u);
	static const uint16_t b[] = {0x0424, 0x0425, 0x045d, 0x0114, 0x0209};
	for (uint16_t r : b)
		KT_EXPECT_EQ(regs[r], 0xf9);
	KT_EXPECT_EQ(regs[0x010c] | regs[0x010d] << 8, 0xfaf0 | 0xb);
	KT_EXPECT_EQ(regs[0x0116] | regs[0x0117] << 8, 0x27ff);
	KT_EXPECT_EQ(regs[0x0104], 0x11);
	fresh();
	regs[0xfe66] = 0xf0;	// normal and low: no high queue
	regs[0xfe67] = 0x0f;
	KT_EXPECT_EQ(urtwn_dma_init(&sc), EIO);
	KT_EXPECT_EQ(nw, 0);
}

// Powering on waits for the autoload, the MAC's auto-on and its
// initialisation, each with its own message when it never comes.
KTEST(urtwn, power_on_waits_and_their_timeouts)
{
	fresh();
	regs[0x0004] = 0x02;
	regs[0x0021] = 0x00;
	regs[0x0000] = 0xff;
	regs[0x0002] = 0xff;
	regs[0x0600] = 0x40;
	KT_ASSERT_EQ(urtwn_power_on(&sc), 0);
	KT_EXPECT_EQ(regs[0x001c], 0);
	KT_EXPECT_EQ(regs[0x0011], 0x2b);
	KT_EXPECT_EQ(regs[0x0021], 1);
	KT_EXPECT_EQ(regs[0x0000], 0xfe);
	KT_EXPECT_EQ(regs[0x0004] | regs[0x0005] << 8, 0x0812);
	KT_EXPECT_EQ(regs[0x0001] & 0x02, 0);
	KT_EXPECT_EQ(regs[0x0600], 0);
	KT_EXPECT_EQ(regs[0x0100] | regs[0x0101] << 8, 0x02ff);
	KT_EXPECT_EQ(regs[0xfe10], 0x19);
	// The regulator already on: not switched again.
	fresh();
	regs[0x0004] = 0x02;
	regs[0x0021] = 0x01;
	regs[0x0000] = 0xff;
	KT_ASSERT_EQ(urtwn_power_on(&sc), 0);
	KT_EXPECT_EQ(regs[0x0000], 0xff);
	const struct {
		uint8_t r0004, r0600;
		bool autoon_stuck;
		const char *says;
	} stops[] = {
		{0x00, 0, false, "urtwn0: timeout waiting for chip autoload\n"},
		{0x02, 0, true, "urtwn0: timeout waiting for MAC auto ON\n"},
		{0x02, 0x80, false, "urtwn0: timeout waiting for MAC initialization\n"},
	};
	for (const auto &st : stops) {
		fresh();
		regs[0x0004] = st.r0004;
		regs[0x0600] = st.r0600;
		stuck_autoon = st.autoon_stuck;
		KT_EXPECT_EQ(urtwn_power_on(&sc), ETIMEDOUT);
		KT_EXPECT(tsup_msgbuf_has(st.says));
		KT_EXPECT_EQ(regs[0xfe10], 0);
	}
}

// The MAC's address and mode; the RF's set-up per chain: the chain's
// output enables, the serial interface's bits, the list with its pauses,
// the switch bits put back, and the UMC A-cut's two extra words.
KTEST(urtwn, mac_address_mode_and_rf_setup)
{
	fresh();
	static struct ifnet ifp;
	memset(&ifp, 0, sizeof(ifp));
	static struct sockaddr_dl sdl;
	memset(&sdl, 0, sizeof(sdl));
	sdl.sdl_alen = 6;
	static const uint8_t mac[6] = {0x00, 0xe0, 0x4c, 0x81, 0x76, 0x01};
	memcpy(sdl.sdl_data, mac, 6);
	ifp.if_sadl = &sdl;
	sc.sc_ic.ic_ifp = &ifp;
	sc.sc_ic.ic_opmode = IEEE80211_M_STA;
	put32(0x0100, 0xffffffff);
	put32(0x0440, 0xabcdef01);
	urtwn_mac_init(&sc);
	KT_EXPECT_EQ(memcmp(regs + 0x0610, mac, 6), 0);
	KT_EXPECT_EQ(get32(0x0100), 0xfffeffffu);
	KT_EXPECT_EQ(get32(0x0440), 0xabcffff1u);
	KT_EXPECT_EQ(memcmp(sc.sc_ic.ic_myaddr, mac, 6), 0);
	sc.sc_ic.ic_opmode = IEEE80211_M_IBSS;
	urtwn_mac_init(&sc);
	KT_EXPECT_EQ(get32(0x0100), 0xfffdffffu);
	// RF set-up of two chains.
	fresh();
	sc.nrxchains = 2;
	put32(0x0870, 0x12345678);
	put32(0x0824, 0xffffffff);
	put32(0x082c, 0xffffffff);
	urtwn_rf_init(&sc);
	KT_EXPECT_EQ(get32(0x0870), 0x12345678u);
	KT_EXPECT_EQ(get32(0x0860) & (1u << 20 | 1u << 4), 1u << 20 | 1u << 4);
	KT_EXPECT_EQ(get32(0x0864) & (1u << 20 | 1u << 4), 1u << 20 | 1u << 4);
	KT_EXPECT_EQ(get32(0x0824), 0xfffff3ffu);
	KT_EXPECT_EQ(get32(0x082c), 0xfffff3ffu);
	int words[2] = {};
	for (int i = 0; i < nw; i++)
		if (wlog[i].addr == 0x0840 || wlog[i].addr == 0x0844)
			words[wlog[i].addr == 0x0844]++;
	KT_EXPECT_EQ(words[0], URTWN_RF0_LEN - 3);	// three pauses in the list
	KT_EXPECT_EQ(words[1], URTWN_RF1_LEN);
	KT_EXPECT(rf[0][0x1a] != 0x30255u);
	// A UMC A-cut 8188: two more words.
	fresh();
	sc.chip = URTWN_CHIP_UMC | URTWN_CHIP_UMC_A_CUT;
	urtwn_rf_init(&sc);
	KT_EXPECT_EQ(rf[0][0x1a], 0x30255u);
	KT_EXPECT_EQ(rf[0][0x1b], 0x50a00u);
	fresh();
	sc.chip = URTWN_CHIP_92C | URTWN_CHIP_UMC_A_CUT;
	urtwn_rf_init(&sc);
	KT_EXPECT(rf[0][0x1a] != 0x30255u);
	KT_EXPECT(rf[0][0x1b] != 0x50a00u);
}

// The baseband's programme leaves the serial interface's own registers,
// adds the 1T2R chip's bits, loads the AGC table, and reads the CCK
// high-power mode.
KTEST(urtwn, baseband_programme)
{
	fresh();
	put32(0x0824, 1u << 9);
	put32(0x0608, 0xffffffff);
	urtwn_bb_init(&sc);
	KT_EXPECT(sc.sc_flags & URTWN_FLAG_CCK_HIPWR);
	KT_EXPECT_EQ(get32(0x0608), 0xfffff7ffu);
	for (int i = 0; i < nw; i++)
		KT_EXPECT(wlog[i].addr < 0x0820 || wlog[i].addr > 0x082c);
	// The AGC table: the last 160 writes, all to 0x0C78.
	int agc = 0;
	for (int i = nw - 1; i >= 0 && wlog[i].addr == 0x0c78; i--)
		agc++;
	KT_EXPECT_EQ(agc, URTWN_AGC_LEN);
	uint32_t v;
	KT_EXPECT(last_write(0x0c78, &v) >= 0);
	KT_EXPECT_EQ(v, 0x621f001eu);
	KT_EXPECT_EQ(regs[0x0028], 0x83);
	KT_EXPECT_EQ(regs[0x0002], 0x17);
	// Without the high-power bit, and a 1T2R chip's bits.
	fresh();
	sc.chip = URTWN_CHIP_92C | URTWN_CHIP_92C_1T2R;
	put32(0x0804, 0xffffffff);
	put32(0x0c04, 0xffffffff);
	put32(0x0e74, 0xffffffff);
	put32(0x0e88, 0);
	urtwn_bb_init(&sc);
	KT_EXPECT(!(sc.sc_flags & URTWN_FLAG_CCK_HIPWR));
	KT_EXPECT_EQ(get32(0x0804) & 3, 2u);
	KT_EXPECT_EQ(get32(0x0c04) & 0xff, 0x23u);
	KT_EXPECT_EQ(get32(0x0e74), 0xfbffffffu);
	KT_EXPECT_EQ(get32(0x0e88), 0x08000000u);
}

// The ROM read at attach: the efuse's clock, power and isolation bits
// set where clear, the sections walked, the PA setting, the board type
// and regulatory class from RF option 1, the address.
KTEST(urtwn, rom_read_at_attach)
{
	fresh();
	memset(efuse, 0xff, sizeof(efuse));
	static const uint8_t prog[] = {
		0x20, 0, 0, 0, 0, 0, 0, 0x00, 0xe0,		// section 2: bytes 16-23
		0x3e, 0x4c, 0x81,				// section 3, word 0: 24-25
		0x3b, 0x76, 0x01,				// section 3, word 2: 28-29
		0xfe, 0x77, 0x45,				// section 15, word 0: 120-121
	};
	memcpy(efuse, prog, sizeof(prog));
	efuse[0x1fa] = 0x13;
	regs[0x0001] = 0x00;
	regs[0x0003] = 0x10;
	regs[0x0008] = 0x02;
	urtwn_read_rom(&sc);
	KT_EXPECT_EQ(regs[0x0001] & 0x80, 0x80);
	KT_EXPECT_EQ(regs[0x0003], 0x10);
	KT_EXPECT_EQ(regs[0x0008], 0x22);
	KT_EXPECT_EQ(sc.pa_setting, 0x13);
	KT_EXPECT_EQ(sc.rom[120], 0x77);
	KT_EXPECT_EQ(sc.rom[URTWN_ROM_RF_OPT1], 0x45);
	KT_EXPECT_EQ(sc.board_type, 2);
	KT_EXPECT_EQ(sc.regulatory, 5);
	static const uint8_t mac[6] = {0x00, 0xe0, 0x4c, 0x81, 0xff, 0xff};
	KT_EXPECT_EQ(memcmp(sc.sc_ic.ic_myaddr, mac, 6), 0);
	KT_EXPECT_EQ(sc.rom[28], 0x76);
	// The bits already set: nothing written for them.
	fresh();
	memset(efuse, 0xff, sizeof(efuse));
	regs[0x0001] = 0x80;
	regs[0x0003] = 0x10;
	regs[0x0008] = 0x22;
	urtwn_read_rom(&sc);
	for (int i = 0; i < nw; i++)
		KT_EXPECT(wlog[i].addr == 0x0030);
}

// Powering off: the derived GPIO words from what the pins read, and the
// firmware reset only when it runs.
KTEST(urtwn, power_off_words_and_firmware_reset)
{
	fresh();
	put32(0x0044, 0x12345678);
	regs[0x0042] = 0x3c;
	regs[0x0043] = 0xa5;
	regs[0x0080] = 0x02;
	sc.sc_flags = URTWN_FLAG_FWREADY;
	regs[0x0002] = 0;
	regs[0x0003] = 0x04;	// the CPU's enable: the chip never clears it
	urtwn_power_off(&sc);
	uint32_t v = 0;
	KT_EXPECT(last_write(0x0044, &v) >= 0);
	// 0x0046 cleared first: the upper half of the word read is 0.
	KT_EXPECT_EQ(v, 0x00ff0000u | 0x78u << 8 | 0x78u);
	// 0x0043 cleared before 0x0042 is read as a word.
	KT_EXPECT_EQ(regs[0x0046] | regs[0x0047] << 8, (0x003cu & 0xf80fu) | 0x0780u | 0xcu << 4);
	KT_EXPECT_EQ(regs[0x01cf], 0x20);
	KT_EXPECT(!(sc.sc_flags & URTWN_FLAG_FWREADY));
	KT_EXPECT_EQ(regs[0x0004] | regs[0x0005] << 8, 0x4802);
	KT_EXPECT_EQ(regs[0x001c], 0x0e);
	KT_EXPECT_EQ(regs[0x0522], 0xff);
	KT_EXPECT_EQ(rf[0][0], 0u);
	// Not running: no reset.
	fresh();
	regs[0x0080] = 0x00;
	sc.sc_flags = URTWN_FLAG_FWREADY;
	urtwn_power_off(&sc);
	KT_EXPECT_EQ(regs[0x01cf], 0);
	KT_EXPECT(sc.sc_flags & URTWN_FLAG_FWREADY);
	// The reset: 0x20 to 0x01CF, then the CPU's bit cleared by hand when
	// the firmware does not let go.
	fresh();
	regs[0x0003] = 0x04;
	urtwn_fw_reset(&sc);
	KT_EXPECT_EQ(regs[0x01cf], 0x20);
	KT_EXPECT_EQ(regs[0x0003] & 0x04, 0);
	fresh();
	regs[0x0003] = 0x00;
	urtwn_fw_reset(&sc);
	KT_EXPECT_EQ(nw, 1);
}

namespace {

uint8_t rxbuf[URTWN_RXDESC_LEN + 32 + MCLBYTES + 8];

// A received frame behind its descriptor: word 0's bits, the rate in
// word 3, a PHY status of infosz bytes with an OFDM signal of -40 dBm.
void
rx_frame_at(uint32_t w0, uint32_t w3, int infosz)
{
	memset(rxbuf, 0, sizeof(rxbuf));
	for (int i = 0; i < 4; i++) {
		rxbuf[i] = (uint8_t)(w0 >> (8 * i));
		rxbuf[12 + i] = (uint8_t)(w3 >> (8 * i));
	}
	if (infosz != 0)
		rxbuf[URTWN_RXDESC_LEN + 4] = (uint8_t)(70 << 1);
}

} // namespace

// A frame's checks before it goes up: a CRC or ICV error, too short for
// a header, longer than a cluster are input errors; the signal goes into
// the average from the PHY status only; no mbuf or no cluster drops it.
KTEST(urtwn, received_frame_checks_and_signal)
{
	fresh();
	static struct ifnet ifp;
	memset(&ifp, 0, sizeof(ifp));
	sc.sc_ic.ic_ifp = &ifp;
	const uint32_t crc = 1u << 14, icv = 1u << 15, physt = 1u << 26;
	const struct {
		uint32_t w0;
		int infosz, pktlen;
		unsigned ierrors, tooshort;
	} bad[] = {
		{crc, 0, 60, 1, 0}, {icv, 0, 60, 1, 0}, {0, 0, 23, 1, 1},
		{0, 0, MCLBYTES + 1, 1, 0},
	};
	for (const auto &b : bad) {
		memset(&ifp, 0, sizeof(ifp));
		sc.sc_ic.ic_stats.is_rx_tooshort = 0;
		sc.avg_pwdb = 7;
		rx_frame_at(b.w0 | physt, 0, 32);
		urtwn_rx_frame(&sc, rxbuf, b.infosz, b.pktlen);
		KT_EXPECT_EQ(ifp.if_ierrors, b.ierrors);
		KT_EXPECT_EQ(sc.sc_ic.ic_stats.is_rx_tooshort, b.tooshort);
		KT_EXPECT_EQ(sc.avg_pwdb, 7);
	}
	// No mbuf: the signal already counted (60 %, the first reading), the
	// frame dropped.
	memset(&ifp, 0, sizeof(ifp));
	sc.sc_ic.ic_stats.is_rx_nobuf = 0;
	sc.avg_pwdb = -1;
	rx_frame_at(physt, 12, 32);
	ktest_allocfail_nth(1);
	urtwn_rx_frame(&sc, rxbuf, 32, 24);
	ktest_allocfail_off();
	KT_EXPECT_EQ(sc.avg_pwdb, 60);
	KT_EXPECT_EQ(ifp.if_ierrors, 1u);
	KT_EXPECT_EQ(sc.sc_ic.ic_stats.is_rx_nobuf, 1u);
	KT_EXPECT(tsup_msgbuf_has("urtwn0: couldn't allocate rx mbuf\n"));
	// No cluster for a frame past a header mbuf: dropped as well; a CCK
	// rate takes the CCK percentage.
	rx_frame_at(physt, 0, 32);
	rxbuf[URTWN_RXDESC_LEN + 5] = 0x40 | 28;	// CCK: report 1, value 28: -40 dBm
	ktest_allocfail_nth(2);
	urtwn_rx_frame(&sc, rxbuf, 32, MHLEN + 1);
	ktest_allocfail_off();
	KT_EXPECT_EQ(sc.avg_pwdb, urtwn_avg_pwdb(60, 66));
	KT_EXPECT_EQ(ifp.if_ierrors, 2u);
	KT_EXPECT_EQ(sc.sc_ic.ic_stats.is_rx_nobuf, 2u);
	KT_EXPECT(tsup_msgbuf_has("urtwn0: couldn't allocate rx mbuf cluster\n"));
	// Rate 4 (6 Mb/s) is OFDM, and so is 32: the rate's six bits.
	const int rates[] = {4, 32};
	for (int r : rates) {
		sc.avg_pwdb = -1;
		rx_frame_at(physt, (uint32_t)r, 32);
		rxbuf[URTWN_RXDESC_LEN + 5] = 0x40 | 28;
		ktest_allocfail_nth(1);
		urtwn_rx_frame(&sc, rxbuf, 32, 24);
		ktest_allocfail_off();
		KT_EXPECT_EQ(sc.avg_pwdb, urtwn_rssi_percent(urtwn_rx_rssi(rxbuf + URTWN_RXDESC_LEN, r,
		    false), false));
	}
	sc.avg_pwdb = urtwn_avg_pwdb(60, 66);
	// Without the PHY status bit, or with no status bytes: no reading.
	const int before = sc.avg_pwdb;
	rx_frame_at(0, 12, 32);
	ktest_allocfail_nth(1);
	urtwn_rx_frame(&sc, rxbuf, 32, 24);
	rx_frame_at(physt, 12, 0);
	ktest_allocfail_nth(1);
	urtwn_rx_frame(&sc, rxbuf, 0, 24);
	ktest_allocfail_off();
	KT_EXPECT_EQ(sc.avg_pwdb, before);
	// The largest frames: a cluster's worth is not an error.
	memset(&ifp, 0, sizeof(ifp));
	rx_frame_at(0, 12, 0);
	ktest_allocfail_nth(2);
	urtwn_rx_frame(&sc, rxbuf, 0, MCLBYTES);
	ktest_allocfail_off();
	KT_EXPECT_EQ(sc.sc_ic.ic_stats.is_rx_nobuf, 7u);	// the four above as well
}

// The access category of a frame: management and control as voice, plain
// data best effort, QoS data by its TID.
KTEST(urtwn, access_category_of_frames)
{
	uint8_t h[26] = {};
	const struct {
		uint8_t fc0, qos;
		int ac;
	} cases[] = {
		{0x40, 0, WME_AC_VO}, {0xb4, 0, WME_AC_VO}, {0x08, 6, WME_AC_BE},
		{0x88, 0, WME_AC_BE}, {0x88, 1, WME_AC_BK}, {0x88, 5, WME_AC_VI},
		{0x88, 7, WME_AC_VO}, {0xc8, 4, WME_AC_VI},
	};
	for (const auto &c : cases) {
		h[0] = c.fc0;
		h[24] = c.qos;
		KT_EXPECT_EQ(urtwn_ac((const struct ieee80211_frame *)h), c.ac);
	}
}
