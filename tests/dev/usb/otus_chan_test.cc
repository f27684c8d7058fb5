// The AR9170 driver's initialisation and channel programming over a
// scripted command pipe in place of the device: a failed flush ends the
// sequence with its error and nothing more is sent.

// Every command and task of the driver comes here instead of the USB
// stack.
#define usbd_intr_transfer otus_t_intr_transfer
#define usb_add_task otus_t_add_task
#include "dev/usb/if_otus.cc"
#undef usbd_intr_transfer
#undef usb_add_task
#include "tests/net/net_env.h"
#include "sys/msgbuf.h"
#include "tests/support/tsup_msgbuf.h"
#include "tests/runner/ktest.h"

namespace {

struct device dev;
struct otus_softc sc;
int sent;	// commands handed to the pipe
int fail_at;	// the command (counted from 1) that fails, 0 none

} // namespace

// A command goes out and its reply is there at once, unless it is the
// one the test makes fail.
// Each command as it went out: its code, its payload's length and bytes.
struct sent_cmd {
	uint8_t code, len;
	uint8_t data[OTUS_MAX_TXCMDSZ];
};
struct sent_cmd cmdlog[512];
uint32_t reply0;	// the first word of every reply

usb_status
otus_t_intr_transfer(struct usb_xfer *, struct usb_pipe *, uint16_t, uint32_t, void *buf,
    uint32_t *, const char *)
{
	if (sent < (int)(sizeof(cmdlog) / sizeof(cmdlog[0]))) {
		const uint8_t *b = (const uint8_t *)buf;
		cmdlog[sent].len = b[0];
		cmdlog[sent].code = b[1];
		memcpy(cmdlog[sent].data, b + 4, b[0]);
	}
	sent++;
	if (sent == fail_at)
		return IOERROR;
	if (sc.tx_cmd.odata != nullptr && sc.tx_cmd.olen >= 4)
		memcpy(sc.tx_cmd.odata, &reply0, 4);
	sc.tx_cmd.done = true;
	return NORMAL_COMPLETION;
}

// The EDCA set-up is queued for the task; it never runs here.
void
otus_t_add_task(struct usb_device *, struct usb_task *, int)
{
}

namespace {

alignas(8) char msgbuf[MSGBUF_HDRSIZE + 4096];
uint8_t cmdbuf[OTUS_MAX_TXCMDSZ];
struct ieee80211_channel chan1 = {2412, IEEE80211_CHAN_2GHZ | IEEE80211_CHAN_CCK};

void
fresh(int fail)
{
	net_boot();
	memset(msgbuf, 0, sizeof(msgbuf));
	initmsgbuf(msgbuf, sizeof(msgbuf));
	memset(&dev, 0, sizeof(dev));
	memset(&sc, 0, sizeof(sc));
	strlcpy(dev.dv_xname, "otus0", sizeof(dev.dv_xname));
	dev.dv_private = &sc;
	sc.sc_dev = &dev;
	// Any transfer record: the stand-in never looks at it.
	static int xfer;
	sc.tx_cmd.xfer = (struct usb_xfer *)&xfer;
	sc.tx_cmd.buf = cmdbuf;
	sc.txmask = 5;
	sent = 0;
	fail_at = fail;
}

} // namespace

// A reset of the baseband (the first channel after init): the fourth
// command is the flush after 0x1D4004 = 0x800, the fifth the flush after
// 0x1D4004 = 0; either failing ends the programming there with EIO. With
// no failure the sequence runs on to the frequency command.
KTEST(otus, a_failed_baseband_reset_flush_ends_the_channel_change)
{
	fresh(0);
	sc.bb_reset = 1;
	KT_ASSERT_EQ(otus_set_chan(&sc, &chan1, 0), 0);
	const int whole = sent;
	KT_EXPECT(whole > 6);
	KT_EXPECT(sc.sc_curchan == &chan1);
	static const int fails[] = {4, 5};
	for (int f : fails) {
		fresh(f);
		sc.bb_reset = 1;
		KT_EXPECT_EQ(otus_set_chan(&sc, &chan1, 0), EIO);
		KT_EXPECT_EQ(sent, f);
		KT_EXPECT(sc.sc_curchan == nullptr);
	}
}

namespace {

int newstates;

int
count_newstate(struct ieee80211com *, enum ieee80211_state, int)
{
	newstates++;
	return 0;
}

// An interface in station mode with its address, on channel 1.
struct ifnet *
station(int fail)
{
	fresh(fail);
	static struct sockaddr_dl sdl;
	memset(&sdl, 0, sizeof(sdl));
	sdl.sdl_alen = 6;
	static const uint8_t mac[6] = {0x02, 0x00, 0x5a, 0x0e, 0x00, 0x0a};
	memcpy(sdl.sdl_data, mac, sizeof(mac));
	static struct ieee80211_node bss;
	memset(&bss, 0, sizeof(bss));
	struct ifnet *ifp = &sc.sc_ec.ec_if;
	ifp->if_softc = &sc;
	ifp->if_sadl = &sdl;
	sc.sc_ic.ic_ifp = ifp;
	sc.sc_ic.ic_opmode = IEEE80211_M_STA;
	sc.sc_ic.ic_bss = &bss;
	sc.sc_ic.ic_ibss_chan = &chan1;
	sc.sc_ic.ic_newstate = count_newstate;
	newstates = 0;
	return ifp;
}

} // namespace

// Initialisation: the 31 MAC writes go as five commands, the address
// (6) and the mode (7) one command each, and the last is the flush that
// starts the MAC; a failure of any of those flushes ends the
// initialisation with its error, the interface not running and no state
// change asked.
KTEST(otus, a_failed_address_or_mode_flush_ends_the_initialisation)
{
	struct ifnet *ifp = station(0);
	KT_ASSERT_EQ(otus_init(ifp), 0);
	KT_EXPECT(ifp->if_flags & IFF_RUNNING);
	KT_EXPECT_EQ(newstates, 1);
	// The last command is the flush of 0x1C3D30 = 0x100 after the channel.
	const int fails[] = {6, 7, sent};
	for (int f : fails) {
		ifp = station(f);
		KT_EXPECT_EQ(otus_init(ifp), EIO);
		KT_EXPECT_EQ(sent, f);
		KT_EXPECT(!(ifp->if_flags & IFF_RUNNING));
		KT_EXPECT_EQ(newstates, 0);
		KT_EXPECT(!sc.write_busy);
	}
}

namespace {

uint32_t
le32_at(const uint8_t *p)
{
	return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// The value the last register write command before command `upto` gave
// reg, and the index of that command; -1 when none did.
int
written(uint32_t reg, int upto, uint32_t *val)
{
	int at = -1;
	for (int i = 0; i < upto && i < sent; i++) {
		if (cmdlog[i].code != AR_CMD_WREG)
			continue;
		for (int k = 0; k + 8 <= cmdlog[i].len; k += 8)
			if (le32_at(cmdlog[i].data + k) == reg) {
				*val = le32_at(cmdlog[i].data + k + 4);
				at = i;
			}
	}
	return at;
}

struct ieee80211_channel chan36 = {5180, IEEE80211_CHAN_5GHZ | IEEE80211_CHAN_OFDM};

} // namespace

// What a channel change writes: the band's mode, the synthesizer's two
// words for the frequency, the chains' mask, then the frequency command
// with its delta slopes; the baseband reset and the tables only on a
// change of band or after a reset. Each explicit flush or command failing
// ends the change with EIO, nothing sent after it.
KTEST(otus, channel_change_writes_and_its_failures)
{
	fresh(0);
	reply0 = 0;
	sc.bb_reset = 1;
	KT_ASSERT_EQ(otus_set_chan(&sc, &chan1, 0), 0);
	const int whole = sent;
	uint32_t v = 0;
	int mode = written(0x1c3658, whole, &v);
	KT_EXPECT_EQ(mode, 0);
	KT_EXPECT_EQ(v, 0x105u);
	KT_EXPECT_EQ(written(0x1c59e0, whole, &v), 1);
	KT_EXPECT_EQ(v, 0x200u);
	KT_EXPECT_EQ(cmdlog[2].code, AR_CMD_FREQ_STRAT);
	KT_EXPECT_EQ(cmdlog[2].len, 0);
	KT_EXPECT_EQ(written(0x1d4004, 4, &v), 3);
	KT_EXPECT_EQ(v, 0x800u);
	KT_EXPECT_EQ(written(0x1d4004, 5, &v), 4);
	KT_EXPECT_EQ(v, 0u);
	KT_EXPECT(written(0x1c593c, whole, &v) > 4);
	KT_EXPECT_EQ(v, 0x7fu);
	static const uint32_t r3f[9] = {0x1c5934, 0x1c5938, 0x1c6234, 0x1c6238, 0x1c638c,
	    0x1c6390, 0x1c63cc, 0x1c63d0, 0x1c63d4};
	for (uint32_t r : r3f) {
		v = 0;
		KT_EXPECT(written(r, whole, &v) > 4);
		KT_EXPECT_EQ(v, 0x3f3f3f3fu);
	}
	const int mode2 = written(0x1d4014, whole, &v);
	KT_EXPECT_EQ(v, 0x5163u);
	const int synth = written(0x1c58b0, whole, &v);
	KT_EXPECT_EQ(v, 0x1a9u);
	KT_EXPECT_EQ(written(0x1c58e8, whole, &v), synth);
	KT_EXPECT_EQ(v, 0x01u);
	const int chains = written(0x1c5804, whole, &v);
	KT_EXPECT_EQ(chains, synth + 1);
	KT_EXPECT_EQ(v, 0x340u);
	KT_EXPECT_EQ(chains, whole - 2);
	// The frequency command after a reset initialises the RF: 2412000 kHz,
	// the delta slopes of the long and short guard intervals, 1000 us.
	const struct sent_cmd &f = cmdlog[whole - 1];
	KT_EXPECT_EQ(f.code, AR_CMD_RF_INIT);
	KT_ASSERT_EQ(f.len, 32);
	const uint32_t want[8] = {2412000, 0, 1, 3, 21737, 3, (626014u + 16) >> 5, 1000};
	for (int i = 0; i < 8; i++)
		KT_EXPECT_EQ(le32_at(f.data + 4 * i), want[i]);
	KT_EXPECT_EQ(sc.bb_reset, 0);
	// The same band again, associated, with one chain: no reset, no tables,
	// the plain frequency command with 2000 us; a reply with bit 0 or 2
	// asks for a reset next time.
	sent = 0;
	sc.txmask = 1;
	reply0 = 4;
	struct ieee80211_channel chan6 = {2437, IEEE80211_CHAN_2GHZ | IEEE80211_CHAN_CCK};
	KT_ASSERT_EQ(otus_set_chan(&sc, &chan6, 1), 0);
	KT_EXPECT_EQ(written(0x1d4004, sent, &v), -1);
	KT_EXPECT_EQ(written(0x1c593c, sent, &v), -1);
	KT_EXPECT_EQ(written(0x1c58b0, sent, &v), 3);
	KT_EXPECT_EQ(v, 0x69u);
	KT_EXPECT_EQ(written(0x1c58e8, sent, &v), 3);
	KT_EXPECT_EQ(v, 0x21u);
	KT_EXPECT_EQ(written(0x1c5804, sent, &v), 4);
	KT_EXPECT_EQ(v, 0x240u);
	KT_EXPECT_EQ(cmdlog[5].code, AR_CMD_FREQUENCY);
	KT_EXPECT_EQ(le32_at(cmdlog[5].data), 2437000u);
	KT_EXPECT_EQ(le32_at(cmdlog[5].data + 28), 2000u);
	KT_EXPECT_EQ(sent, 6);
	KT_EXPECT_EQ(sc.bb_reset, 1);
	sent = 0;
	reply0 = 2;
	KT_ASSERT_EQ(otus_set_chan(&sc, &chan6, 0), 0);
	KT_EXPECT_EQ(sc.bb_reset, 0);
	KT_EXPECT(written(0x1d4004, sent, &v) >= 0);	// the reset asked for
	reply0 = 1;
	KT_ASSERT_EQ(otus_set_chan(&sc, &chan6, 0), 0);
	KT_EXPECT_EQ(sc.bb_reset, 1);
	reply0 = 2;
	KT_ASSERT_EQ(otus_set_chan(&sc, &chan6, 0), 0);
	KT_EXPECT_EQ(sc.bb_reset, 0);
	// The 5 GHz band: its mode words and a reset of the baseband.
	sent = 0;
	reply0 = 0;
	KT_ASSERT_EQ(otus_set_chan(&sc, &chan36, 0), 0);
	KT_EXPECT_EQ(written(0x1c3658, sent, &v), 0);
	KT_EXPECT_EQ(v, 0x104u);
	KT_EXPECT_EQ(written(0x1d4004, 4, &v), 3);
	KT_EXPECT_EQ(v, 0x400u);
	KT_EXPECT(written(0x1d4014, sent, &v) > 4);
	KT_EXPECT_EQ(v, 0x5143u);
	KT_EXPECT_EQ(cmdlog[sent - 1].code, AR_CMD_RF_INIT);
	KT_EXPECT_EQ(le32_at(cmdlog[sent - 1].data), 5180000u);
	KT_EXPECT(sc.sc_curchan == &chan36);
	// Each explicit flush and command failing, from a reset on channel 1.
	const int fails[] = {1, 2, 3, 4, 5, mode2 + 1, synth + 1, chains + 1, whole};
	for (int at : fails) {
		fresh(at);
		reply0 = 0;
		sc.bb_reset = 1;
		KT_EXPECT_EQ(otus_set_chan(&sc, &chan1, 0), EIO);
		KT_EXPECT_EQ(sent, at);
		KT_EXPECT(sc.sc_curchan == nullptr);
	}
}

// What initialisation writes besides the channel: the MAC's table, the
// address in two words (byte 0 lowest), a station's two mode words, the
// operating mode, and the MAC started last; a monitor starts in the run
// state with its own mode word and no station words.
KTEST(otus, initialisation_writes_by_mode)
{
	struct ifnet *ifp = station(0);
	KT_ASSERT_EQ(otus_init(ifp), 0);
	uint32_t v = 0;
	KT_EXPECT(written(otus_mac_init[0].reg, 1, &v) == 0);
	KT_EXPECT_EQ(v, otus_mac_init[0].val);
	const int n = (int)(sizeof(otus_mac_init) / sizeof(otus_mac_init[0]));
	KT_EXPECT(written(otus_mac_init[n - 1].reg, 5, &v) >= 0);
	KT_EXPECT_EQ(v, otus_mac_init[n - 1].val);
	const int addr = written(0x1c3610, sent, &v);
	KT_EXPECT(addr >= 0);
	KT_EXPECT_EQ(v, 0x0e5a0002u);
	KT_EXPECT_EQ(written(0x1c3614, sent, &v), addr);
	KT_EXPECT_EQ(v, 0x0a00u);
	const int modes = written(0x1c3700, sent, &v);
	KT_EXPECT_EQ(modes, addr + 1);
	KT_EXPECT_EQ(v, 0x0f000002u);
	KT_EXPECT_EQ(written(0x1c3c40, sent, &v), modes);
	KT_EXPECT_EQ(v, 1u);
	KT_EXPECT_EQ(written(0x1c3674, sent, &v), modes);
	KT_EXPECT_EQ(v, 0x02000000u);
	KT_EXPECT_EQ(written(0x1c3d30, sent, &v), sent - 1);
	KT_EXPECT_EQ(v, 0x100u);
	KT_EXPECT_EQ(cmdlog[sent - 2].code, AR_CMD_RF_INIT);
	KT_EXPECT(sc.sc_ic.ic_bss->ni_chan == &chan1);
	KT_EXPECT_EQ(newstates, 1);
	KT_EXPECT(!(ifp->if_flags & IFF_OACTIVE));
	// A monitor: after the address, only the mode word.
	ifp = station(0);
	sc.sc_ic.ic_opmode = IEEE80211_M_MONITOR;
	KT_ASSERT_EQ(otus_init(ifp), 0);
	const int maddr = written(0x1c3610, sent, &v);
	KT_EXPECT(written(0x1c3700, sent, &v) < maddr);
	KT_EXPECT(written(0x1c3c40, sent, &v) < maddr);
	KT_EXPECT_EQ(written(0x1c3674, sent, &v), maddr + 1);
	KT_EXPECT_EQ(v, 0x02000001u);
	// Any of the MAC table's five commands failing, the four a full
	// buffer sends among them, fails the initialisation after the table:
	// not running, nothing sent past the table's last command.
	for (int at = 1; at <= 5; at++) {
		ifp = station(at);
		KT_EXPECT_EQ(otus_init(ifp), EIO);
		KT_EXPECT_EQ(sent, 5);
		KT_EXPECT(!(ifp->if_flags & IFF_RUNNING));
		KT_EXPECT(!sc.write_busy);
		KT_EXPECT_EQ(newstates, 0);
		KT_EXPECT_EQ(sc.write_error, 0);
	}
}

// A failed flush of a full buffer in the baseband's table fails the
// channel change at the table's barrier, which reports it.
KTEST(otus, a_failed_full_buffer_flush_fails_the_channel_change)
{
	fresh(0);
	sc.bb_reset = 1;
	KT_ASSERT_EQ(otus_set_chan(&sc, &chan1, 0), 0);
	fresh(10);
	sc.bb_reset = 1;
	KT_EXPECT_EQ(otus_set_chan(&sc, &chan1, 0), EIO);
	KT_EXPECT(sc.sc_curchan == nullptr);
	KT_EXPECT(tsup_msgbuf_has("otus0: could not program PHY\n"));
	KT_EXPECT_EQ(sc.write_error, 0);
}

// The LED word by state and band, written only when it changes and kept
// only when its flush went out; the slot time's word; the EDCA table.
KTEST(otus, led_slot_and_edca_words)
{
	struct ieee80211_channel a36 = {5180, IEEE80211_CHAN_5GHZ | IEEE80211_CHAN_OFDM};
	const struct {
		enum ieee80211_state st;
		struct ieee80211_channel *c;
		uint8_t before, after;
	} leds[] = {
		{IEEE80211_S_INIT, &chan1, 3, 0}, {IEEE80211_S_SCAN, &chan1, 0, 1},
		{IEEE80211_S_SCAN, &chan1, 1, 0}, {IEEE80211_S_SCAN, &a36, 0, 2},
		{IEEE80211_S_SCAN, &a36, 2, 0}, {IEEE80211_S_AUTH, &chan1, 0, 3},
		{IEEE80211_S_ASSOC, &a36, 1, 3}, {IEEE80211_S_RUN, &chan1, 3, 1},
		{IEEE80211_S_RUN, &a36, 3, 2}, {IEEE80211_S_RUN, nullptr, 0, 2},
	};
	for (const auto &l : leds) {
		fresh(0);
		sc.sc_ic.ic_state = l.st;
		sc.sc_ic.ic_curchan = l.c;
		sc.led_state = l.before;
		otus_led_newstate_type3(&sc);
		KT_EXPECT_EQ(sc.led_state, l.after);
		uint32_t v = 0xdead;
		if (l.after == l.before) {
			KT_EXPECT_EQ(sent, 0);
		} else {
			KT_EXPECT_EQ(sent, 1);
			KT_EXPECT_EQ(written(0x1d0104, sent, &v), 0);
			KT_EXPECT_EQ(v, (uint32_t)l.after);
		}
	}
	// The flush failing: the old state stays.
	fresh(1);
	sc.sc_ic.ic_state = IEEE80211_S_AUTH;
	sc.led_state = 1;
	otus_led_newstate_type3(&sc);
	KT_EXPECT_EQ(sc.led_state, 1);
	// Slot time: 9 us short, 20 long, in bits 10 up.
	for (int shslot = 0; shslot < 2; shslot++) {
		fresh(0);
		sc.sc_ic.ic_flags = shslot ? (uint32_t)IEEE80211_F_SHSLOT : 0u;
		otus_updateslot_cb(&sc, nullptr);
		uint32_t v = 0;
		KT_EXPECT_EQ(written(0x1c36f0, sent, &v), 0);
		KT_EXPECT_EQ(v, (shslot ? 9u : 20u) << 10);
		KT_EXPECT(!sc.write_busy);
	}
	// EDCA: nine words in two commands.
	fresh(0);
	otus_edca_cb(&sc, nullptr);
	KT_EXPECT_EQ(sent, 2);
	static const uint32_t edca[9][2] = {
		{0x1c3b00, 0x03ff000f}, {0x1c3b04, 0x03ff000f}, {0x1c3b08, 0x000f0007},
		{0x1c3b0c, 0x00070003}, {0x1c3b10, 0x00070003}, {0x1c3b14, 0x1c049025},
		{0x1c3b18, 0x001c01c0}, {0x1c3b44, 0}, {0x1c3b48, 0x002f005e},
	};
	for (const auto &e : edca) {
		uint32_t v = 0xdead;
		KT_EXPECT(written(e[0], sent, &v) >= 0);
		KT_EXPECT_EQ(v, e[1]);
	}
}

// A new association's rates as indices of the rate table; a rate the
// chip lacks as the table's end.
KTEST(otus, association_rate_indices)
{
	struct ifnet *ifp = station(0);
	(void)ifp;
	static struct otus_node on;
	memset(&on, 0, sizeof(on));
	struct ieee80211_node *ni = (struct ieee80211_node *)&on;
	ni->ni_ic = &sc.sc_ic;
	static const uint8_t rates[] = {0x82, 0x84, 0x8b, 0x96, 0x0c, 0x12, 0x18, 0x24, 0x30, 0x48,
	    0x60, 0x6c, 0x21};
	ni->ni_rates.rs_nrates = sizeof(rates);
	memcpy(ni->ni_rates.rs_rates, rates, sizeof(rates));
	ni->ni_txrate = 5;
	otus_newassoc(ni, 1);
	KT_EXPECT_EQ(ni->ni_txrate, 0);
	for (int i = 0; i < 12; i++)
		KT_EXPECT_EQ(on.ridx[i], i);
	KT_EXPECT_EQ(on.ridx[12], OTUS_RIDX_MAX);
}
