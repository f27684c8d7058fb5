// The ZD1211 driver's framing rules: the transmit descriptor, the split of
// a receive transfer, the rates, the radio serial words, the matching of
// register replies and the AL2230's channel words.

#include "sys/types.h"
#include "sys/systm.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/if_zydreg.h"
#include "tests/runner/ktest.h"

namespace {

KTEST(zyd, plcp_signal_codes_and_ofdm_rates)
{
	const struct {
		int rate;
		uint8_t sig;
		bool ofdm;
	} cases[] = {{2, 0x0, false}, {4, 0x1, false}, {11, 0x2, false}, {22, 0x3, false},
	    {12, 0xb, true}, {18, 0xf, true}, {24, 0xa, true}, {36, 0xe, true}, {48, 0x9, true},
	    {72, 0xd, true}, {96, 0x8, true}, {108, 0xc, true}, {44, 0xff, true}, {0, 0xff, false}};
	for (const auto &c : cases) {
		KT_EXPECT_EQ(zyd_plcp_signal(c.rate), c.sig);
		KT_EXPECT_EQ(zyd_rate_is_ofdm(c.rate), c.ofdm);
	}
	// The receive table maps the codes back (4-7 are no rate).
	const uint8_t rx[16] = {2, 4, 11, 22, 0, 0, 0, 0, 96, 48, 24, 12, 108, 72, 36, 18};
	for (int i = 0; i < 16; i++) {
		KT_EXPECT_EQ(zyd_rx_rate((uint8_t)i), rx[i]);
		if (rx[i] != 0)
			KT_EXPECT_EQ(zyd_plcp_signal(rx[i]), (uint8_t)i);
	}
}

KTEST(zyd, transmit_descriptor_lengths_and_service)
{
	const struct {
		int len, rate, mac_rev;
		uint16_t plcp_len, pktlen;
		uint8_t service;
	} cases[] = {
		// 100 bytes at 11 Mb/s: (16 x 104 + 21) / 22 = 76; 1664 mod 22 = 14.
		{100, 22, 1, 76, 21, 0},
		{100, 22, 0, 76, 21 + 104, 0},
		// 16 x (len + 4) is even, so its remainders are 2, 4, 6 ... :
		// 2 and 6 ask for the length extension, 8 does not.
		{14, 22, 1, 14, 21, 0x80},	// 288 mod 22 = 2
		{17, 22, 1, 16, 21, 0x80},	// 336 mod 22 = 6
		{13, 22, 1, 13, 21, 0},		// 272 mod 22 = 8
		{1500, 2, 1, 12032, 21, 0},	// 1 Mb/s: 8 us a byte
		{1500, 108, 1, 223, 21, 0},
	};
	for (const auto &c : cases) {
		struct zyd_tx_desc d;
		memset(&d, 0xee, sizeof(d));
		zyd_fill_tx_desc(&d, c.mac_rev, c.len, c.rate, ZYD_TX_FLAG_BACKOFF, false, false);
		KT_EXPECT_EQ(d.len, (uint16_t)(c.len + 4));
		KT_EXPECT_EQ(d.plcp_length, c.plcp_len);
		KT_EXPECT_EQ(d.pktlen, c.pktlen);
		KT_EXPECT_EQ(d.plcp_service, c.service);
		KT_EXPECT_EQ(d.nextlen, 0);
		KT_EXPECT_EQ(d.flags, ZYD_TX_FLAG_BACKOFF);
	}
}

KTEST(zyd, transmit_descriptor_phy_byte)
{
	const struct {
		int rate;
		bool shpre, mode11a;
		uint8_t phy;
	} cases[] = {
		{2, true, false, 0x00},		// 1 Mb/s never takes the short preamble
		{4, true, false, 0x21},
		{22, false, false, 0x03},
		{22, true, false, 0x23},
		{108, true, false, 0x1c},	// OFDM: 0x10, short preamble meaningless
		{12, false, true, 0x3b},	// OFDM in 802.11a mode
	};
	for (const auto &c : cases) {
		struct zyd_tx_desc d;
		zyd_fill_tx_desc(&d, 1, 60, c.rate, 0, c.shpre, c.mode11a);
		KT_EXPECT_EQ(d.phy, c.phy);
	}
}

// A receive transfer of frames (each given by its length) with the shared
// tail when lens[1] is not -1.
int
build(uint8_t *buf, const int *lens, int nlens, bool tail)
{
	int at = 0;
	for (int i = 0; i < nlens; i++) {
		if (lens[i] > 0) {
			memset(buf + at, 0x40 + i, (size_t)lens[i]);
			at += (lens[i] + 3) & ~3;
		}
	}
	if (!tail)
		return lens[0];
	for (int i = 0; i < 3; i++) {
		const int l = i < nlens ? lens[i] : 0;
		buf[at + 2 * i] = (uint8_t)l;
		buf[at + 2 * i + 1] = (uint8_t)(l >> 8);
	}
	buf[at + 6] = 0x7e;
	buf[at + 7] = 0x69;
	return at + 8;
}

KTEST(zyd, receive_transfers_split_into_frames)
{
	static uint8_t buf[4096];
	static const int one[] = {100}, three[] = {61, 70, 44}, zero[] = {61, 0, 44},
	    two[] = {61, 70}, two72[] = {61, 72};
	int off[3], flen[3];
	bool over;
	// One frame without a tail.
	int len = build(buf, one, 1, false);
	KT_EXPECT_EQ(zyd_rx_split(buf, len, off, flen, &over), 1);
	KT_EXPECT_EQ(flen[0], 100);
	KT_EXPECT(!over);
	// Three frames, each starting on a 4-byte boundary.
	len = build(buf, three, 3, true);
	KT_EXPECT_EQ(zyd_rx_split(buf, len, off, flen, &over), 3);
	KT_EXPECT_EQ(off[0], 0);
	KT_EXPECT_EQ(off[1], 64);
	KT_EXPECT_EQ(off[2], 64 + 72);
	KT_EXPECT_EQ(flen[1], 70);
	KT_EXPECT_EQ(buf[off[2]], 0x42);
	KT_EXPECT(!over);
	// A second length of 0 ends the list: one frame.
	len = build(buf, zero, 3, true);
	KT_EXPECT_EQ(zyd_rx_split(buf, len, off, flen, &over), 1);
	KT_EXPECT(!over);
	// A stated length past the transfer (or into its tail) stops the list
	// and is told.
	len = build(buf, two, 2, true);
	buf[len - 6] = (uint8_t)(4000 & 0xff);
	buf[len - 5] = (uint8_t)(4000 >> 8);
	KT_EXPECT_EQ(zyd_rx_split(buf, len, off, flen, &over), 1);
	KT_EXPECT(over);
	len = build(buf, two72, 2, true);
	buf[len - 6] = 73;
	KT_EXPECT_EQ(zyd_rx_split(buf, len, off, flen, &over), 1);
	KT_EXPECT(over);
}

uint32_t
next_rand(uint32_t *s)
{
	*s = *s * 1103515245u + 12345u;
	return *s >> 8;
}

KTEST(zyd, receive_split_fuzz)
{
	static uint8_t buf[2061];
	uint32_t seed = 0x2d1211;
	int frames = 0;
	for (int round = 0; round < 20000; round++) {
		const int len = (int)(next_rand(&seed) % sizeof(buf)) + 1;
		for (int i = 0; i < len; i++)
			buf[i] = (uint8_t)next_rand(&seed);
		if ((round & 1) && len >= 8) {
			buf[len - 2] = 0x7e;
			buf[len - 1] = 0x69;
		}
		int off[3], flen[3];
		bool over;
		const int n = zyd_rx_split(buf, len, off, flen, &over);
		KT_ASSERT(n >= 0 && n <= 3);
		for (int i = 0; i < n; i++)
			KT_ASSERT(off[i] >= 0 && flen[i] > 0 && off[i] + flen[i] <= len);
		frames += n;
	}
	KT_EXPECT_GT(frames, 10000);
}

KTEST(zyd, radio_serial_words_go_most_significant_bit_first)
{
	uint16_t w[2 + 32];
	// A 21-bit GCT word: 23 words, 46 bytes.
	KT_EXPECT_EQ(zyd_rf_words(0x1c0008, 21, 0x00ff, w), 23);
	KT_EXPECT_EQ(w[0], 2);
	KT_EXPECT_EQ(w[1], 21);
	// Bits 1-3 of the serial register are cleared, bit 3 carries the bit.
	KT_EXPECT_EQ(w[2], 0x00f9);	// bit 20 of 0x1c0008 is 1
	KT_EXPECT_EQ(w[2 + 3], 0x00f1);	// bit 17 is 0
	KT_EXPECT_EQ(w[2 + 17], 0x00f9);	// bit 3 is 1
	KT_EXPECT_EQ(w[2 + 20], 0x00f1);	// bit 0 is 0
	KT_EXPECT_EQ(zyd_rf_words(0x03f790, 24, 0, w), 26);
	uint32_t v = 0;
	for (int i = 0; i < 24; i++)
		v = v << 1 | (w[2 + i] >> 3 & 1);
	KT_EXPECT_EQ(v, 0x03f790u);
	KT_EXPECT_EQ(zyd_rf_words(0x3ffff, 18, 0, w), 20);
}

KTEST(zyd, read_replies_match_their_requests)
{
	const uint16_t two[2] = {zyd_hi_half(0x9680), 0x9680};
	KT_EXPECT_EQ(two[0], 0x9682);
	KT_EXPECT_EQ(zyd_hi_half(0xf81b), 0xf81c);
	// A reply of 12 bytes: the code, two pairs, two more bytes.
	const uint8_t reply[12] = {0x01, 0x90, 0x82, 0x96, 0x00, 0x00, 0x80, 0x96, 0xa4, 0x00, 0, 0};
	struct zyd_pair pairs[16];
	const int n = zyd_notif_pairs(reply, 12, pairs, 16);
	KT_EXPECT_EQ(n, 8);
	KT_EXPECT(zyd_reply_matches(two, 2, pairs, n));
	KT_EXPECT_EQ(pairs[1].val, 0xa4);
	// The wrong count, the wrong registers, the wrong order.
	KT_EXPECT(!zyd_reply_matches(two, 1, pairs, n));
	const uint16_t other[2] = {0x9682, 0x9684};
	KT_EXPECT(!zyd_reply_matches(other, 2, pairs, n));
	const uint16_t swapped[2] = {0x9680, 0x9682};
	KT_EXPECT(!zyd_reply_matches(swapped, 2, pairs, n));
	// The same reply with 0x9510 first is the chip's interrupt report.
	uint8_t report[12];
	memcpy(report, reply, sizeof(report));
	report[2] = 0x10;
	report[3] = 0x95;
	KT_EXPECT_EQ(zyd_notif_pairs(report, 12, pairs, 16), -1);
	// Too short for one pair, too long for the room.
	KT_EXPECT_EQ(zyd_notif_pairs(reply, 7, pairs, 16), -1);
	KT_EXPECT_EQ(zyd_notif_pairs(reply, 12, pairs, 1), -1);
	// One pair exactly, and exactly the room's pairs.
	KT_EXPECT_EQ(zyd_notif_pairs(reply, 8, pairs, 16), 4);
	KT_EXPECT_EQ(pairs[0].reg, 0x9682);
	KT_EXPECT_EQ(zyd_notif_pairs(reply, 12, pairs, 2), 8);
	KT_EXPECT_EQ(pairs[1].reg, 0x9680);
}

// A transfer of the tail alone: tagged, no frame in it; one byte less is
// a single frame of 7 bytes.
KTEST(zyd, receive_tail_alone)
{
	uint8_t buf[8] = {0, 0, 0, 0, 0, 0, 0x7e, 0x69};
	int off[3] = {-1, -1, -1}, flen[3] = {-1, -1, -1};
	bool over = true;
	KT_EXPECT_EQ(zyd_rx_split(buf, 8, off, flen, &over), 0);
	KT_EXPECT(!over);
	buf[5] = 0x7e;	// the tag one byte earlier
	buf[6] = 0x69;
	KT_EXPECT_EQ(zyd_rx_split(buf, 7, off, flen, &over), 1);
	KT_EXPECT_EQ(off[0], 0);
	KT_EXPECT_EQ(flen[0], 7);
}

KTEST(zyd, al2230_channel_words)
{
	const uint32_t *w1 = zyd_al2230_chan_words(1);
	KT_ASSERT(w1 != nullptr);
	KT_EXPECT_EQ(w1[0], 0x03f790u);
	KT_EXPECT_EQ(w1[1], 0x033331u);
	KT_EXPECT_EQ(w1[2], 0x00000du);
	const uint32_t *w14 = zyd_al2230_chan_words(14);
	KT_ASSERT(w14 != nullptr);
	KT_EXPECT_EQ(w14[0], 0x03f79du);
	KT_EXPECT(zyd_al2230_chan_words(0) == nullptr);
	KT_EXPECT(zyd_al2230_chan_words(15) == nullptr);
	KT_EXPECT_EQ(strcmp(zyd_rf_name(6), "THETA"), 0);
	KT_EXPECT_EQ(strcmp(zyd_rf_name(10), "AL2230S"), 0);
}

} // namespace
