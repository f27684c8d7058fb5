// The ZD1211's radios over a recording register interface in place of
// the driver's: each radio's width and operations by type, a failed
// serial word ending any radio's init or channel change with nothing
// written after it, the AL2230's channel words and switch values, and
// the channel's power words in the MAC.

#include "dev/usb/if_zyd_rf.cc"
#include "sys/msgbuf.h"
#include "tests/support/tsup_msgbuf.h"
#include "tests/runner/ktest.h"

namespace {

struct op {
	char kind;	// 'w' 16-bit write, 'W' 32-bit write, 'r' RF word, 'l' lock, 'u' unlock
	uint16_t reg;
	uint32_t val;
};
struct op ops[4096];
int nops;
int rf_fail_at, rf_words;	// the RF word (from 1) that fails

void
log_op(char k, uint16_t reg, uint32_t val)
{
	if (nops < (int)(sizeof(ops) / sizeof(ops[0])))
		ops[nops++] = {k, reg, val};
}

} // namespace

int
zyd_read16(struct zyd_softc *, uint16_t, uint16_t *v)
{
	*v = 0x00ff;
	return 0;
}

int
zyd_read32(struct zyd_softc *, uint16_t, uint32_t *v)
{
	*v = 0x0000f0f0;
	return 0;
}

int
zyd_write16(struct zyd_softc *, uint16_t reg, uint16_t val)
{
	log_op('w', reg, val);
	return 0;
}

int
zyd_write32(struct zyd_softc *, uint16_t reg, uint32_t val)
{
	log_op('W', reg, val);
	return 0;
}

int
zyd_rfwrite(struct zyd_softc *, uint32_t val)
{
	if (++rf_words == rf_fail_at) {
		log_op('x', 0, val);
		return EIO;
	}
	log_op('r', 0, val);
	return 0;
}

void
zyd_lock_phy(struct zyd_softc *)
{
	log_op('l', 0, 0);
}

void
zyd_unlock_phy(struct zyd_softc *)
{
	log_op('u', 0, 0);
}

namespace {

struct device dev;
struct zyd_softc sc;
alignas(8) char msgbuf[MSGBUF_HDRSIZE + 4096];

void
fresh(int fail)
{
	memset(msgbuf, 0, sizeof(msgbuf));
	initmsgbuf(msgbuf, sizeof(msgbuf));
	memset(&dev, 0, sizeof(dev));
	memset(&sc, 0, sizeof(sc));
	strlcpy(dev.dv_xname, "zyd0", sizeof(dev.dv_xname));
	dev.dv_private = &sc;
	sc.sc_dev = &dev;
	nops = rf_words = 0;
	rf_fail_at = fail;
}

int
rf_count(void)
{
	int n = 0;
	for (int i = 0; i < nops; i++)
		n += ops[i].kind == 'r';
	return n;
}

const struct {
	uint8_t type;
	int mac_rev, width;
} radios[] = {
	{4, 0, 24}, {4, 1, 24}, {10, 0, 24}, {5, 0, 24}, {7, 0, 24}, {8, 0, 18}, {9, 0, 21},
	{13, 0, 24}, {14, 0, 18},
};

} // namespace

// Each radio's init and channel change: the width it takes; the k-th
// serial word failing ends it with EIO there, nothing after it.
KTEST(zyd, radio_sequences_end_at_a_failed_word)
{
	for (const auto &r : radios) {
		for (int phase = 0; phase < 2; phase++) {
			fresh(0);
			sc.mac_rev = r.mac_rev;
			sc.rf_rev = r.type;
			KT_ASSERT_EQ(zyd_rf_attach(&sc, r.type), 0);
			KT_EXPECT_EQ(sc.sc_rf.width, r.width);
			auto run = [&]() {
				return phase == 0 ? (*sc.sc_rf.init)(&sc.sc_rf) :
				    (*sc.sc_rf.set_channel)(&sc.sc_rf, 6);
			};
			KT_ASSERT_EQ(run(), 0);
			const int words = rf_count();
			KT_EXPECT(words > 0 || (r.type == 7 && phase == 1));
			for (int f = 1; f <= words; f++) {
				fresh(f);
				sc.mac_rev = r.mac_rev;
				sc.rf_rev = r.type;
				(void)zyd_rf_attach(&sc, r.type);
				KT_EXPECT_EQ(run(), EIO);
				KT_EXPECT_EQ(rf_words, f);
				// The failed word is the last thing done.
				KT_ASSERT(nops > 0);
				KT_EXPECT_EQ(ops[nops - 1].kind, 'x');
			}
		}
	}
	fresh(0);
	KT_EXPECT_EQ(zyd_rf_attach(&sc, 6), EINVAL);
	KT_EXPECT(tsup_msgbuf_has("zyd0: sorry, radio \"THETA\" is not supported yet\n"));
}

// The AL2230: its three channel words, then 0x9228 and the serial
// configuration; its switch by MAC revision.
KTEST(zyd, al2230_channel_and_switch)
{
	fresh(0);
	KT_ASSERT_EQ(zyd_rf_attach(&sc, 4), 0);
	KT_ASSERT_EQ((*sc.sc_rf.set_channel)(&sc.sc_rf, 11), 0);
	const uint32_t *w = zyd_al2230_chan_words(11);
	KT_ASSERT_EQ(nops, 5);
	for (int i = 0; i < 3; i++) {
		KT_EXPECT_EQ(ops[i].kind, 'r');
		KT_EXPECT_EQ(ops[i].val, w[i]);
	}
	KT_EXPECT_EQ(ops[3].reg, 0x9228);
	KT_EXPECT_EQ(ops[3].val, 0x28u);
	KT_EXPECT_EQ(ops[4].reg, ZYD_CR_RFCFG);
	KT_EXPECT_EQ(ops[4].val, 0x06u);
	const struct {
		int mac_rev, on;
		uint32_t v902c, v93ec;
	} sw[] = {{0, 1, 0x00, 0x3f}, {1, 1, 0x00, 0x7f}, {0, 0, 0x04, 0x2f}, {1, 0, 0x04, 0x2f}};
	for (const auto &s : sw) {
		fresh(0);
		sc.mac_rev = s.mac_rev;
		(void)zyd_rf_attach(&sc, 4);
		(void)(*sc.sc_rf.switch_radio)(&sc.sc_rf, s.on);
		KT_ASSERT_EQ(nops, 2);
		KT_EXPECT_EQ(ops[0].reg, 0x902c);
		KT_EXPECT_EQ(ops[0].val, s.v902c);
		KT_EXPECT_EQ(ops[1].reg, 0x93ec);
		KT_EXPECT_EQ(ops[1].val, s.v93ec);
	}
	// The MAC revision picks the init: the ZD1211B's is longer by three
	// PHY writes and shorter by five RF words.
	fresh(0);
	(void)zyd_rf_attach(&sc, 4);
	(void)(*sc.sc_rf.init)(&sc.sc_rf);
	const int a_rf = rf_count(), a_all = nops;
	fresh(0);
	sc.mac_rev = 1;
	(void)zyd_rf_attach(&sc, 4);
	(void)(*sc.sc_rf.init)(&sc.sc_rf);
	KT_EXPECT_EQ(a_rf, 22);
	KT_EXPECT_EQ(rf_count(), 17);
	KT_EXPECT_EQ(nops - rf_count(), a_all - a_rf + 3);
	// The AL2230S (revision 10) adds its own ten PHY writes.
	fresh(0);
	sc.rf_rev = 10;
	(void)zyd_rf_attach(&sc, 10);
	(void)(*sc.sc_rf.init)(&sc.sc_rf);
	KT_EXPECT_EQ(nops - rf_count(), a_all - a_rf + 10);
}

// A channel's power words from the EEPROM's tables, under the PHY lock;
// on the ZD1211B also the OFDM calibrations and the two 0x9114 writes.
KTEST(zyd, channel_power_words)
{
	for (int mac_rev = 0; mac_rev < 2; mac_rev++) {
		fresh(0);
		sc.mac_rev = mac_rev;
		for (int c = 1; c <= 14; c++)
			sc.sc_ic.ic_channels[c].ic_freq = (uint16_t)(c == 14 ? 2484 : 2407 + 5 * c);
		for (int i = 0; i < 14; i++) {
			sc.pwr_int[i] = (uint8_t)(0x10 + i);
			sc.pwr_cal[i] = (uint8_t)(0x20 + i);
			sc.ofdm36_cal[i] = (uint8_t)(0x30 + i);
			sc.ofdm48_cal[i] = (uint8_t)(0x40 + i);
			sc.ofdm54_cal[i] = (uint8_t)(0x50 + i);
		}
		(void)zyd_rf_attach(&sc, 4);
		nops = 0;
		zyd_set_chan(&sc, &sc.sc_ic.ic_channels[14]);
		KT_ASSERT(nops >= 2);
		KT_EXPECT_EQ(ops[0].kind, 'l');
		KT_EXPECT_EQ(ops[nops - 1].kind, 'u');
		int at = -1;
		for (int i = 0; i < nops; i++)
			if (ops[i].kind == 'W' && ops[i].reg == 0x907c)
				at = i;
		KT_ASSERT(at > 0);
		KT_EXPECT_EQ(ops[at].val, 0x1du);
		KT_EXPECT_EQ(ops[at + 1].reg, 0x9110);
		KT_EXPECT_EQ(ops[at + 1].val, 0x2du);
		if (mac_rev == 1) {
			KT_ASSERT(at + 6 < nops);
			const uint16_t regs[5] = {0x910c, 0x9108, 0x9104, 0x9114, 0x9114};
			const uint32_t vals[5] = {0x3d, 0x4d, 0x5d, 0x28, 0x2a};
			for (int i = 0; i < 5; i++) {
				KT_EXPECT_EQ(ops[at + 2 + i].reg, regs[i]);
				KT_EXPECT_EQ(ops[at + 2 + i].val, vals[i]);
			}
		} else {
			KT_EXPECT_EQ(at + 3, nops);
		}
	}
	// Channel 0 or past 14: nothing at all.
	fresh(0);
	(void)zyd_rf_attach(&sc, 4);
	sc.sc_ic.ic_channels[15].ic_freq = 2477;
	zyd_set_chan(&sc, &sc.sc_ic.ic_channels[15]);
	KT_EXPECT_EQ(nops, 0);
}
