// The Ralink rules the RT2500USB driver builds its frames by: PLCP
// fields, air times, ACK rates, the receive rate byte, the first AMRR
// rate; and the driver's transfer lengths, descriptors, receive checks and
// channel power.

#include "sys/types.h"
#include "sys/systm.h"
#include "lib/libkern/libkern.h"
#include "dev/ic/ralink_phy.h"
#include "dev/usb/if_uralvar.h"
#include "tests/runner/ktest.h"

namespace {

struct plcp_case {
	int len;
	uint8_t rate;
	uint32_t flags;
	uint8_t signal, service, lo, hi;
};

// Worked by hand from the 802.11b/a length rules.
const plcp_case plcp_cases[] = {
	{98, 22, 0, 0x03, 0x84, 75, 0},		// remainder 4: length extension
	{100, 22, 0, 0x03, 0x04, 76, 0},	// remainder 14: none
	{1500, 22, 0, 0x03, 0x04, 1094 & 0xff, 1094 >> 8},
	{1500, 108, 0, 0x0c, 0x04, 0x20, 0x17},	// 1504 bytes in two fields
	{100, 2, RAL_F_SHPREAMBLE, 0x00, 0x04, 832 & 0xff, 832 >> 8},	// 1 Mb/s: long always
	{100, 4, RAL_F_SHPREAMBLE, 0x09, 0x04, 416 & 0xff, 416 >> 8},
	{10, 12, 0, 0x0b, 0x04, 14, 0},
	{40, 5, 0, 0xff, 0x04, (16 * 44 + 4) / 5 & 0xff, 0},	// neither set: CCK rule, 0xff
	{40, 13, 0, 0xff, 0x04, 44, 0},		// neither set, 12 or more: OFDM rule
};

KTEST(ralink, plcp_fields_by_rate_and_length)
{
	for (const auto &c : plcp_cases) {
		const ral_plcp p = ral_plcp_fields(c.len, c.rate, c.flags);
		KT_EXPECT_EQ(p.signal, c.signal);
		KT_EXPECT_EQ(p.service, c.service);
		KT_EXPECT_EQ(p.length_lo, c.lo);
		KT_EXPECT_EQ(p.length_hi, c.hi);
	}
}

KTEST(ralink, ack_times_and_rates)
{
	const struct {
		uint8_t rate;
		uint32_t flags;
		uint16_t us;
	} times[] = {
		{2, 0, 304}, {4, 0, 248}, {4, RAL_F_SHPREAMBLE, 152}, {22, RAL_F_SHPREAMBLE, 107},
		{12, 0, 50}, {48, 0, 34}, {2, RAL_F_SHPREAMBLE, 304},
	};
	for (const auto &t : times)
		KT_EXPECT_EQ(ral_txtime(14, t.rate, t.flags), t.us);
	KT_EXPECT_EQ(ural_txtime(14, 2, 0), 304);
	const struct {
		uint8_t rate;
		bool b;
		uint8_t ack;
	} acks[] = {
		{108, false, 48}, {22, false, 22}, {22, true, 4}, {2, true, 2}, {18, false, 12},
		{36, false, 24}, {72, false, 48}, {7, false, 2}, {11, true, 4},
	};
	for (const auto &a : acks)
		KT_EXPECT_EQ(ral_ack_rate(a.rate, a.b), a.ack);
}

KTEST(ralink, receive_rate_byte_and_first_amrr_rate)
{
	const struct {
		uint8_t byte;
		bool ofdm;
		uint8_t rate;
	} rx[] = {
		{0xb, true, 12}, {0xc, true, 108}, {0x8, true, 96}, {0x3, true, 2}, {10, false, 2},
		{110, false, 22}, {55, false, 11}, {99, false, 2},
	};
	for (const auto &r : rx)
		KT_EXPECT_EQ(ral_rx_rate(r.byte, r.ofdm), r.rate);
	const uint8_t g[] = {2, 4, 11, 22, 12, 18, 24, 36, 48, 72, 96, 108};
	KT_EXPECT_EQ(ral_initial_txrate(g, 12), 9);	// 72: 36 Mb/s
	const uint8_t b[] = {0x82, 0x84, 0x8b, 0x96};
	KT_EXPECT_EQ(ral_initial_txrate(b, 4), 3);
	const uint8_t hi[] = {96, 108};
	KT_EXPECT_EQ(ral_initial_txrate(hi, 2), 0);
}

KTEST(ralink, rt2500_radio_tables)
{
	KT_EXPECT_EQ(ral_rf_word(1, 0xfffff), 0x94000000u | 0x3ffffcu | 1);
	KT_EXPECT_EQ(ral_rf2500_r2(RAL_RF_2522, 13, false), 0x307f6u + 60);
	KT_EXPECT_EQ(ral_rf2500_r2(RAL_RF_2522, 14, false), 0x3083eu);
	KT_EXPECT_EQ(ral_rf2500_r2(RAL_RF_2523, 9, false), 0x0032fu);
	KT_EXPECT_EQ(ral_rf2500_r2(RAL_RF_2524, 13, false), 0x00343u);
	KT_EXPECT_EQ(ral_rf2500_r2(RAL_RF_2525, 14, false), 0x20346u);
	KT_EXPECT_EQ(ral_rf2500_r2(RAL_RF_2525, 1, true), 0x2032fu);
	KT_EXPECT_EQ(ral_rf2500_r2(RAL_RF_2525, 13, true), 0x2034bu);
	KT_EXPECT_EQ(ral_rf2500_r2(RAL_RF_2525E, 3, false), 0x2044fu);
	KT_EXPECT_EQ(ral_rf2500_r2(RAL_RF_2525E, 13, false), 0x20469u);
	KT_EXPECT_EQ(ral_rf2500_r2(RAL_RF_2526, 7, false), 0x00229u);
	KT_EXPECT_EQ(ral_rf2500_r2(RAL_RF_2526, 11, true), 0x0022du);
	KT_EXPECT_EQ(ral_rf2500_r2(RAL_RF_5222, 1, false), 0u);
	KT_EXPECT_STREQ(ral_rf_name(4), "RT2525e");
	KT_EXPECT_STREQ(ral_rf_name(7), "unknown");
	KT_EXPECT_EQ(ral_rf2500_def_bbp[0].reg, 3);
	KT_EXPECT_EQ(ral_rf2500_def_bbp[31].reg, 75);
}

KTEST(ural, transfer_lengths_avoid_a_multiple_of_64)
{
	const struct {
		int len;
		uint32_t xfer;
	} cases[] = {{42, 62}, {44, 66}, {43, 64 + 2}, {45, 66}, {1, 22}, {108, 128 + 2}};
	for (const auto &c : cases)
		KT_EXPECT_EQ(ural_tx_xferlen(c.len), c.xfer);
}

KTEST(ural, transmit_descriptor_fields)
{
	struct ural_tx_desc d;
	memset(&d, 0xee, sizeof(d));
	ural_fill_tx_desc(&d, RAL_TX_ACK | RAL_TX_RETRY7, 1500, 108, 0);
	KT_EXPECT_EQ(d.flags, 0x0270u | 0x1000u | 0x0800u | 1500u << 16);
	KT_EXPECT_EQ(d.wme, 0x5398);
	KT_EXPECT_EQ(d.plcp_signal, 0x0c);
	KT_EXPECT_EQ(d.plcp_length_lo, 0x20);
	KT_EXPECT_EQ(d.plcp_length_hi, 0x17);
	KT_EXPECT_EQ(d.iv, 0u);
	ural_fill_tx_desc(&d, 0, 60, 2, RAL_F_SHPREAMBLE);
	KT_EXPECT_EQ(d.flags, 0x1000u | 60u << 16);
	KT_EXPECT_EQ(d.plcp_signal, 0);
}

// A receive transfer: frame bytes, then the 16-byte descriptor.
int
rx_case(int xfer_len, uint32_t flags)
{
	uint8_t buf[2048 + 16] = {};
	memcpy(buf + xfer_len - 16, &flags, 4);
	return ural_rx_frame_len(buf, xfer_len);
}

KTEST(ural, receive_checks_drop_what_the_transfer_cannot_hold)
{
	const struct {
		int xfer;
		uint32_t flags;
		int want;
	} cases[] = {
		{35, 19u << 16, -1},		// below descriptor and a minimal frame
		{36, 20u << 16, 20},
		{100, 84u << 16, 84},
		{100, 85u << 16, -1},		// states one byte more than came
		{2048, 4000u << 16, -1},	// states more than a cluster
		{100, 84u << 16 | 0x20, -1},	// CRC error
		{100, 84u << 16 | 0x80, -1},	// PHY error
		{100, 60u << 16 | 0x40, 60},	// OFDM, shorter than the room
		{2048 + 16, 2048u << 16, 2048},	// a whole cluster
		{2048 + 16, 2049u << 16, -1},
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(rx_case(c.xfer, c.flags), c.want);
}

KTEST(ural, channel_power_under_the_limit)
{
	KT_EXPECT_EQ(ural_chan_power(31, 100), 31);
	KT_EXPECT_EQ(ural_chan_power(31, 50), 25);
	KT_EXPECT_EQ(ural_chan_power(10, 0), 0xfe);
}

} // namespace

namespace {

uint32_t
next_rand(uint32_t *s)
{
	*s = *s * 1103515245u + 12345u;
	return *s >> 8;
}

// Random transfers of every length: the length handed up always fits in
// what came (behind nothing, before the descriptor) and in a cluster.
KTEST(ural, receive_checks_fuzz)
{
	static uint8_t buf[2048];
	uint32_t seed = 0x5eed;
	int taken = 0;
	for (int round = 0; round < 20000; round++) {
		const int len = (int)(next_rand(&seed) % sizeof(buf)) + 1;
		for (int i = 0; i < len; i++)
			buf[i] = (uint8_t)next_rand(&seed);
		if (round & 1) {
			// A plausible descriptor: no error bits, a length near the room.
			const uint32_t flen = (uint32_t)(len - 16 + (int)(next_rand(&seed) % 9) - 4);
			const uint32_t flags = (flen & 0xfff) << 16;
			if (len >= 16)
				memcpy(buf + len - 16, &flags, 4);
		}
		const int got = ural_rx_frame_len(buf, len);
		KT_ASSERT(got == -1 || (got >= 0 && got <= len - 16 && got <= 2048));
		taken += got >= 0;
	}
	KT_EXPECT_GT(taken, 1000);
}

} // namespace
