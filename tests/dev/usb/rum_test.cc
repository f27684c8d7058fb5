// The RT2501USB driver's descriptor arithmetic, receive checks, channel
// power and RF tables.

#include "sys/types.h"
#include "sys/systm.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/if_rumvar.h"
#include "tests/runner/ktest.h"

namespace {

KTEST(rum, transfer_lengths_are_words_never_a_multiple_of_64)
{
	const struct {
		int len;
		uint32_t xfer;
	} cases[] = {{40, 68}, {41, 68}, {37, 64 + 4}, {42, 68}, {1, 28}, {104, 128 + 4}, {105, 132}};
	for (const auto &c : cases)
		KT_EXPECT_EQ(rum_tx_xferlen(c.len), c.xfer);
}

// Seven in flight hold the eighth back; a protected frame admitted with
// six in flight fills the ring's last two slots and never one in use.
KTEST(rum, seven_in_flight_block_the_eighth_and_protection_takes_two_slots)
{
	const struct {
		int queued;
		bool room;
	} cases[] = {{0, true}, {6, true}, {7, false}, {8, false}};
	for (const auto &c : cases)
		KT_EXPECT_EQ(rum_tx_room(c.queued), c.room);
	KT_EXPECT_EQ(rum_tx_slots(false), 1);
	KT_EXPECT_EQ(rum_tx_slots(true), 2);
	for (int queued = 0; queued <= RUM_TX_LIST_COUNT; queued++)
		if (rum_tx_room(queued))
			KT_EXPECT(queued + rum_tx_slots(true) <= RUM_TX_LIST_COUNT);
}

KTEST(rum, transmit_descriptor_fields)
{
	struct rum_tx_desc d;
	memset(&d, 0, sizeof(d));
	rum_fill_tx_desc(&d, RUM_TX_ACK, 0, 1500, 108, 0);
	KT_EXPECT_EQ(d.flags, 0x0002u | 0x0008u | 0x0020u | 1500u << 16);
	KT_EXPECT_EQ(d.wme, 0xa420);
	KT_EXPECT_EQ(d.xflags, 0);
	KT_EXPECT_EQ(d.plcp_signal, 0x0c);
	KT_EXPECT_EQ(d.plcp_length_lo, 0x20);
	KT_EXPECT_EQ(d.plcp_length_hi, 0x17);
	rum_fill_tx_desc(&d, RUM_TX_TIMESTAMP, 0x1000, 60, 2, 0);
	KT_EXPECT_EQ(d.flags, 0x0002u | 0x0010u | 60u << 16);
	KT_EXPECT_EQ(d.xflags, 0x1000);
}

int
rx_case(int xfer_len, uint32_t flags)
{
	uint8_t buf[2048 + 24] = {};
	memcpy(buf, &flags, 4);
	return rum_rx_frame_len(buf, xfer_len);
}

KTEST(rum, receive_checks_drop_what_the_transfer_cannot_hold)
{
	const struct {
		int xfer;
		uint32_t flags;
		int want;
	} cases[] = {
		{39, 15u << 16, -1},		// below descriptor and a minimal frame
		{40, 16u << 16, 16},
		{124, 100u << 16, 100},
		{124, 101u << 16, -1},		// states one byte more than came
		{2048, 4000u << 16, -1},	// states more than a cluster
		{124, 100u << 16 | 0x40, -1},	// error bit
		{124, 80u << 16 | 0x80, 80},	// OFDM
		{2048 + 24, 2048u << 16, 2048},	// a whole cluster
		{2048 + 24, 2049u << 16, -1},
		{41, 17u << 16, 17},		// the whole transfer
		{41, 18u << 16, -1},
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(rx_case(c.xfer, c.flags), c.want);
}

KTEST(rum, channel_power_and_bbp94)
{
	const struct {
		int8_t eeprom;
		int power;
		uint8_t bbp94;
	} cases[] = {{-3, 0, 3}, {35, 31, 10}, {24, 24, 6}, {31, 31, 6}, {0, 0, 6}, {-6, 0, 0}};
	for (const auto &c : cases) {
		int p;
		uint8_t b;
		rum_chan_power(c.eeprom, &p, &b);
		KT_EXPECT_EQ(p, c.power);
		KT_EXPECT_EQ(b, c.bbp94);
	}
}

KTEST(rum, rf_tables_by_channel)
{
	const struct {
		bool is5225;
		unsigned chan;
		uint32_t r0, r2, r1, r3;
	} rows[] = {
		{true, 1, 0x00b33, 0x011e1, 0x1a014, 0x30282},
		{true, 2, 0x00b33, 0x011e1, 0x1a014, 0x30287},
		{false, 13, 0x00b03, 0x001e7, 0x1a014, 0x30282},
		{false, 14, 0x00b03, 0x001e8, 0x1a014, 0x30284},
		{true, 34, 0x00b33, 0x01266, 0x26014, 0x30282},
		{false, 46, 0x00b03, 0x20269, 0x36014, 0x30288},
		{true, 36, 0x00b33, 0x01266, 0x26014, 0x30288},
		{false, 64, 0x00b03, 0x0026f, 0x26014, 0x30282},
		{true, 100, 0x00b33, 0x0128a, 0x2e014, 0x30280},
		{true, 140, 0x00b33, 0x012a6, 0x2e014, 0x30280},
		{false, 165, 0x00b03, 0x002ad, 0x2e014, 0x30285},
		// The RF5226's own words end at 46; from 36 on it takes the
		// RF5225's without bit 12.
		{false, 36, 0x00b03, 0x00266, 0x26014, 0x30288},
		{false, 42, 0x00b03, 0x20268, 0x36014, 0x30286},
		{true, 42, 0x00b33, 0x01268, 0x26014, 0x30286},
		{true, 40, 0x00b33, 0x01268, 0x26014, 0x30280},
		{false, 149, 0x00b03, 0x002a8, 0x2e014, 0x30287},
		{true, 12, 0x00b33, 0x011e6, 0x1a014, 0x30287},
	};
	for (const auto &r : rows) {
		const struct rum_rfprog *p = rum_rf_row(r.is5225, r.chan);
		KT_ASSERT(p != nullptr);
		KT_EXPECT_EQ(p->r1, r.r0);
		KT_EXPECT_EQ(p->r2, r.r2);
		KT_EXPECT_EQ(p->r3, r.r1);
		KT_EXPECT_EQ(p->r4, r.r3);
	}
	KT_EXPECT(rum_rf_row(true, 15) == nullptr);
	KT_EXPECT(rum_rf_row(false, 144) == nullptr);
}

} // namespace

namespace {

uint32_t
next_rand(uint32_t *s)
{
	*s = *s * 1103515245u + 12345u;
	return *s >> 8;
}

// Random transfers of every length: the length handed up always fits
// behind the descriptor in what came and in a cluster.
KTEST(rum, receive_checks_fuzz)
{
	static uint8_t buf[2048];
	uint32_t seed = 0xfeed;
	int taken = 0;
	for (int round = 0; round < 20000; round++) {
		const int len = (int)(next_rand(&seed) % sizeof(buf)) + 1;
		for (int i = 0; i < len; i++)
			buf[i] = (uint8_t)next_rand(&seed);
		if (round & 1) {
			const uint32_t flen = (uint32_t)(len - 24 + (int)(next_rand(&seed) % 9) - 4);
			const uint32_t flags = (flen & 0xfff) << 16;
			memcpy(buf, &flags, 4);
		}
		const int got = rum_rx_frame_len(buf, len);
		KT_ASSERT(got == -1 || (got >= 0 && got <= len - 24 && got <= 2048));
		taken += got >= 0;
	}
	KT_EXPECT_GT(taken, 1000);
}

// The 5 GHz list at its edges: the upper band runs 149-165 on odd
// numbers, every one of which has a row in the RF5225 table.
KTEST(rum, five_gigahertz_channels_at_their_band_edges)
{
	const struct {
		unsigned n;
		bool on;
	} cases[] = {{33, false}, {34, true}, {46, true}, {50, false}, {36, true}, {64, true},
	    {68, false}, {96, false}, {100, true}, {140, true}, {144, false}, {148, false},
	    {149, true}, {152, false}, {153, true}, {161, true}, {164, false}, {165, true},
	    {166, false}, {169, false}};
	for (const auto &c : cases) {
		KT_EXPECT_EQ(rum_chan_5ghz(c.n), c.on);
		if (c.on)
			KT_EXPECT(rum_rf_row(true, c.n) != nullptr);
	}
}

} // namespace
