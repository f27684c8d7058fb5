// The AR9170 driver's rules: the delta-slope coefficients, the
// synthesizer words, the transmit header, the receive records, the
// command lengths, the tables' shapes and the command ring.

#include "sys/types.h"
#include "sys/systm.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/if_otusreg.h"
#include "tests/runner/ktest.h"

namespace {

KTEST(otus, delta_slope_of_2412_mhz)
{
	const uint32_t k = 0x64000000u / 2412;
	KT_EXPECT_EQ(k, 695572u);
	uint32_t e, m;
	otus_get_delta_slope(k, &e, &m);
	KT_EXPECT_EQ(e, 3u);
	KT_EXPECT_EQ(m, 21737u);
	// The short guard interval's: nine tenths.
	otus_get_delta_slope(k * 9 / 10, &e, &m);
	KT_EXPECT_EQ(e, 3u);
	KT_EXPECT_EQ(m, (626014u + 16) >> 5);
}

KTEST(otus, synthesizer_words)
{
	const struct {
		unsigned mhz;
		bool a;
		uint32_t r44, r58;
	} cases[] = {
		{2412, false, 0x1a9, 0x01},	// c = 176, reversed 13, d = 8
		{2484, false, 10 | 1 | (11 & 0x1f) << 5, (11 & 0xe0) | 1},	// c = 208, reversed 11
		{5180, true, 4 | 1 | (50 & 0x1f) << 5, (50 & 0xe0) | 1},	// c = 76, reversed 50
		{5200, true, 4 | 1 | (10 & 0x1f) << 5, (10 & 0xe0) | 1},	// c = 80, reversed 10
		{5185, true, 8 | 1 | (178 & 0x1f) << 5, (178 & 0xe0) | 1},	// c = 77 (odd), reversed 178
	};
	for (const auto &c : cases) {
		uint32_t r44, r58;
		otus_synth(c.mhz, c.a, &r44, &r58);
		KT_EXPECT_EQ(r44, c.r44);
		KT_EXPECT_EQ(r58, c.r58);
	}
}

KTEST(otus, transmit_header_words)
{
	KT_EXPECT_EQ(otus_tx_macctl(false, false, false), 0x0208);
	KT_EXPECT_EQ(otus_tx_macctl(true, true, false), 0x020c);
	KT_EXPECT_EQ(otus_tx_macctl(false, true, false), 0x0209);
	KT_EXPECT_EQ(otus_tx_macctl(false, false, true), 0x020a);
	// CCK takes the transmit mask, OFDM up to 24 Mb/s too, 36-54 Mb/s
	// the first chain only.
	KT_EXPECT_EQ(otus_tx_phyctl(3, 5), (uint32_t)(0x3 << 18 | 5 << 15));
	KT_EXPECT_EQ(otus_tx_phyctl(8, 5), (uint32_t)(0x9 << 18 | 1 | 5 << 15));
	KT_EXPECT_EQ(otus_tx_phyctl(9, 5), (uint32_t)(0xd << 18 | 1 | 1 << 15));
	KT_EXPECT_EQ(otus_tx_phyctl(11, 1), (uint32_t)(0xc << 18 | 1 | 1 << 15));
}

KTEST(otus, commands_and_receive_records)
{
	// Seven writes of 8 bytes: 56 bytes of pairs, 60 on the wire.
	KT_EXPECT_EQ(otus_cmd_xferlen(56), 60);
	KT_EXPECT_EQ(otus_cmd_xferlen(4), 8);
	KT_EXPECT_EQ(otus_cmd_xferlen(5), 12);
	uint8_t buf[64] = {13, 0, 0x00, 0x4e};
	int l;
	// A record of 13 bytes takes 4 + 16.
	KT_EXPECT_EQ(otus_rx_record(buf, 20, &l), 20);
	KT_EXPECT_EQ(l, 13);
	KT_EXPECT_EQ(otus_rx_record(buf, 16, &l), -1);	// does not fit
	buf[3] = 0x4f;
	KT_EXPECT_EQ(otus_rx_record(buf, 20, &l), -1);	// the wrong tag
	KT_EXPECT_EQ(otus_rx_record(buf, 3, &l), -1);
}

// A frame record is the PLCP header, the frame, its CRC and the tail (40
// bytes besides the frame); QoS data without four addresses, or four
// addresses without QoS, is moved two bytes in. Records may be as long as
// the transfer, the buffer a frame goes to holds 2048.
KTEST(otus, receive_frames_fit_their_buffer)
{
	static uint8_t rec[OTUS_RXBUFSZ];
	const struct {
		int len;
		uint8_t fc0, fc1;
		int want, align;
	} cases[] = {
		{40 + 15, 0x08, 0x00, -1, 0},	// below a frame's first 16 bytes
		{40 + 16, 0x08, 0x00, 16, 0},
		{40 + 2048, 0x08, 0x00, 2048, 0},
		{40 + 2049, 0x08, 0x00, -1, 0},
		{40 + 2046, 0x88, 0x00, 2046, 2},	// QoS data
		{40 + 2047, 0x88, 0x00, -1, 2},
		{40 + 2047, 0x08, 0x03, -1, 2},	// four addresses
		{40 + 2048, 0x88, 0x03, 2048, 0},	// both: no move
		{OTUS_RXBUFSZ - 4, 0x08, 0x00, -1, 0},	// the whole transfer
	};
	for (const auto &c : cases) {
		memset(rec, 0, sizeof(rec));
		rec[AR_PLCP_HDR_LEN] = c.fc0;
		rec[AR_PLCP_HDR_LEN + 1] = c.fc1;
		int align = -1;
		KT_EXPECT_EQ(otus_rx_frame_len(rec, c.len, 2048, &align), c.want);
		if (c.len >= 40 + 16)
			KT_EXPECT_EQ(align, c.align);
	}
}

uint32_t
next_rand(uint32_t *s)
{
	*s = *s * 1103515245u + 12345u;
	return *s >> 8;
}

KTEST(otus, receive_record_walk_fuzz)
{
	static uint8_t buf[OTUS_RXBUFSZ];
	uint32_t seed = 0x9170;
	int records = 0;
	for (int round = 0; round < 2000; round++) {
		const int len = (int)(next_rand(&seed) % sizeof(buf)) + 1;
		for (int i = 0; i < len; i++)
			buf[i] = (uint8_t)next_rand(&seed);
		// Mostly well-formed records, some lengths off.
		for (int at = 0; at + 4 <= len && (round & 1);) {
			const int l = (int)(next_rand(&seed) % 300);
			buf[at] = (uint8_t)l;
			buf[at + 1] = (uint8_t)(l >> 8);
			buf[at + 2] = 0x00;
			buf[at + 3] = 0x4e;
			at += 4 + ((l + 3) & ~3);
		}
		int left = len, at = 0;
		while (left >= 4) {
			int l;
			const int step = otus_rx_record(buf + at, left, &l);
			if (step < 0)
				break;
			KT_ASSERT(4 + l <= left && step >= 4 + l);
			records++;
			if (step >= left)
				break;
			at += step;
			left -= step;
		}
	}
	KT_EXPECT_GT(records, 1000);
}

KTEST(otus, tables_keep_their_shapes)
{
	KT_EXPECT_EQ(ar5416_phy_val(0, false), 0x00000007u);
	KT_EXPECT_EQ(ar5416_phy_val(3, true), 0xad848e19u);
	int differ = 0;
	for (int i = 0; i < AR5416_PHY_REGS; i++) {
		KT_ASSERT(ar5416_phy_reg(i) <= 0xee1);
		differ += ar5416_phy_val(i, false) != ar5416_phy_val(i, true);
	}
	KT_EXPECT_EQ(differ, 58);
	KT_EXPECT_EQ(ar5416_banks_reg(0), 0x2c);
	KT_EXPECT_EQ(ar5416_banks_reg(3), 0x3b);
	KT_EXPECT_EQ(otus_rates[9].rate, 72);
	KT_EXPECT_EQ(otus_rates[9].plcp, 0xd);
}

} // namespace

namespace {

struct otus_host_cmd_ring test_ring;

void
cmd_cb(struct otus_softc *, void *)
{
}

// The task's part: n entries run off the ring.
void
take(struct otus_host_cmd_ring *r, int n)
{
	for (int i = 0; i < n; i++) {
		r->queued--;
		r->next = (r->next + 1) % OTUS_HOST_CMD_RING_COUNT;
	}
}

} // namespace

KTEST(otus, the_thirty_third_queued_command_is_refused_and_nothing_is_overwritten)
{
	struct otus_host_cmd_ring *r = &test_ring;
	memset(r, 0, sizeof(*r));
	for (int i = 0; i < OTUS_HOST_CMD_RING_COUNT; i++) {
		const uint32_t word = 0x1000u + (uint32_t)i;
		KT_EXPECT_EQ(otus_cmdq_put(r, cmd_cb, &word, sizeof(word)), i == 0 ? 1 : 0);
	}
	const uint32_t late = 0xdead;
	KT_EXPECT_EQ(otus_cmdq_put(r, cmd_cb, &late, sizeof(late)), -1);
	KT_EXPECT_EQ(r->refused, 1u);
	KT_EXPECT_EQ(r->queued, OTUS_HOST_CMD_RING_COUNT);
	KT_EXPECT_EQ(r->cur, 0);
	uint32_t first;
	memcpy(&first, r->cmd[0].data, sizeof(first));
	KT_EXPECT_EQ(first, 0x1000u);
	// Five run: five more fit, wrapping, and the sixth is refused.
	take(r, 5);
	for (int i = 0; i < 5; i++)
		KT_EXPECT_EQ(otus_cmdq_put(r, cmd_cb, &late, sizeof(late)), 0);
	KT_EXPECT_EQ(otus_cmdq_put(r, cmd_cb, &late, sizeof(late)), -1);
	KT_EXPECT_EQ(r->refused, 2u);
	KT_EXPECT_EQ(r->cur, 5);
	memcpy(&first, r->cmd[5].data, sizeof(first));
	KT_EXPECT_EQ(first, 0x1005u);	// the entry the next one would have overwritten
	// An empty ring asks for the task again; a long argument is cut to the entry.
	take(r, OTUS_HOST_CMD_RING_COUNT);
	static uint8_t big[400];
	KT_EXPECT_EQ(otus_cmdq_put(r, cmd_cb, big, (int)sizeof(big)), 1);
	KT_EXPECT_EQ(otus_cmdq_put(r, cmd_cb, nullptr, 0), 0);
}

// A command reply: its header's length must fit in the record and in 64
// bytes, and a waiting buffer takes no more than it holds, whatever
// length the device claims.
KTEST(otus, a_reply_fills_at_most_the_waiting_buffer)
{
	static const struct {
		int hlen;	// the header's length byte
		int len;	// the bytes after the 0xff pattern
		int olen;	// the waiting buffer
		int want;
	} cases[] = {
		{4, 3, 4, -1},		// not even a header
		{4, 7, 4, -1},		// one byte short of its data
		{4, 8, 4, 4},		// its data exactly
		{4, 9, 4, 4},
		{60, 64, 64, 60},	// 64 bytes, the most a reply is
		{61, 65, 64, -1},	// one past
		{60, 64, 4, 4},		// an echo's 4 bytes, a long answer
		{5, 9, 4, 4},		// one over the buffer
		{3, 9, 4, 3},		// one under
		{32, 36, 32, 32},	// an EEPROM piece
		{33, 37, 32, 32},
		{0, 4, 4, 0},
		{8, 12, 0, 0},		// nobody waits for data
	};
	for (const auto &c : cases) {
		uint8_t buf[80] = {};
		buf[0] = (uint8_t)c.hlen;
		KT_EXPECT_EQ(otus_cmd_reply_len(buf, c.len, c.olen), c.want);
	}
}

namespace {

// Every bit set, so a field shows which bits it cleared.
uint32_t
all_ones(void *, uint32_t)
{
	return 0xffffffffu;
}

uint32_t
last_value(const struct otus_reg_write *w, int n, uint32_t reg)
{
	for (int i = n - 1; i >= 0; i--)
		if (w[i].reg == reg)
			return w[i].val;
	return 0;
}

} // namespace

// The modal header's fields land in their bits of their registers, and
// the registers that take two fields (0x1C5920, 0x1C7920, and 0x1C620C
// on 5 GHz) end with both: the second field is set into the value the
// first wrote, not into the table's default again.
KTEST(otus, board_values_keep_both_fields_of_a_shared_register)
{
	uint8_t m[64];
	for (int i = 0; i < 64; i++)
		m[i] = 0;
	m[17] = 0x15;	// 0x1C620C bits 18-23
	m[31] = 0x2a;	// 0x1C5920 bits 5-10
	m[32] = 0x15;	// 0x1C7920 bits 5-10
	m[33] = 0x0a;	// 0x1C5920 bits 0-4
	m[34] = 0x11;	// 0x1C7920 bits 0-4
	m[46] = 0x6;	// 0x1C620C bits 10-13, 5 GHz only
	m[14] = 0x7f;
	m[26] = 0;
	static const struct {
		bool is5ghz;
		int writes;
		uint32_t r620c;
	} bands[] = {
		{false, 17, (0xffffffffu & ~(0x3fu << 18)) | 0x15u << 18},
		{true, 18, (0xffffffffu & ~(0x3fu << 18) & ~(0xfu << 10)) | 0x15u << 18 | 0x6u << 10},
	};
	for (const auto &b : bands) {
		struct otus_reg_write w[OTUS_BOARD_WRITES];
		const int n = otus_board_writes(m, b.is5ghz, all_ones, nullptr, w);
		KT_ASSERT_EQ(n, b.writes);
		KT_EXPECT_EQ(w[0].reg, 0x1c5960u);
		KT_EXPECT_EQ(last_value(w, n, 0x1c5920), (0xffffffffu & ~0x7ffu) | 0x2au << 5 | 0x0au);
		KT_EXPECT_EQ(last_value(w, n, 0x1c7920), (0xffffffffu & ~0x7ffu) | 0x15u << 5 | 0x11u);
		KT_EXPECT_EQ(last_value(w, n, 0x1c620c), b.r620c);
		KT_EXPECT_EQ(last_value(w, n, 0x1c5844), 0xffffffffu);
		KT_EXPECT_EQ(last_value(w, n, 0x1c8864), 0xffffffffu & ~(0x7fu << 12));
	}
}

// Coefficients on both sides of the rounding branch: below bit 15 the
// mantissa is shifted up, from bit 15 rounded down to 15 bits.
KTEST(otus, delta_slope_either_side_of_bit_15)
{
	const struct {
		uint32_t coeff, e, m;
	} cases[] = {{0x1234, 10, 0x48d0}, {1, 22, 0x4000}, {0x8000, 7, 0x4000},
	    {0xc000, 7, 0x6000}, {0xffff, 7, 0x8000}, {0x12345678, (uint32_t)-6, 0x48d1}};
	for (const auto &c : cases) {
		uint32_t e, m;
		otus_get_delta_slope(c.coeff, &e, &m);
		KT_EXPECT_EQ(e, c.e);
		KT_EXPECT_EQ(m, c.m);
	}
}

// 2 GHz channels whose reversed word sets the upper bits of 0x1C58B8's
// value, and a 5 GHz one with the odd divider.
KTEST(otus, synthesizer_words_of_more_channels)
{
	const struct {
		unsigned mhz;
		bool a;
		uint32_t r44, r58;
	} cases[] = {{2437, false, 0x69, 0x21}, {2442, false, 0x269, 0x01}, {2467, false, 0x369, 0x21},
	    {2472, false, 0xe9, 0x01}, {5805, true, 0x269, 0x81}};
	for (const auto &c : cases) {
		uint32_t r44, r58;
		otus_synth(c.mhz, c.a, &r44, &r58);
		KT_EXPECT_EQ(r44, c.r44);
		KT_EXPECT_EQ(r58, c.r58);
	}
}

// The rate bounds of the transmit word and the records' exact fits.
KTEST(otus, transmit_word_and_record_bounds)
{
	KT_EXPECT_EQ(otus_tx_phyctl(4, 5), (uint32_t)(0xb << 18 | 1 | 5 << 15));
	KT_EXPECT_EQ(otus_tx_phyctl(0, 3), (uint32_t)(0x0 << 18 | 3 << 15));
	uint8_t buf[64] = {16, 0, 0x00, 0x4e};
	int l = 0;
	KT_EXPECT_EQ(otus_rx_record(buf, 20, &l), 20);	// 4 + 16 == 20
	KT_EXPECT_EQ(l, 16);
	KT_EXPECT_EQ(otus_rx_record(buf, 19, &l), -1);
	buf[0] = 17;
	KT_EXPECT_EQ(otus_rx_record(buf, 21, &l), 24);	// padded to 4
	KT_EXPECT_EQ(otus_rx_record(buf, 4, &l), -1);
	buf[0] = 0;
	KT_EXPECT_EQ(otus_rx_record(buf, 4, &l), 4);
	// A reply as long as the buffer waiting for it.
	memset(buf, 0, sizeof(buf));
	buf[0] = 8;
	KT_EXPECT_EQ(otus_cmd_reply_len(buf, 12, 8), 8);
	KT_EXPECT_EQ(otus_cmd_reply_len(buf, 12, 9), 8);
	KT_EXPECT_EQ(otus_cmd_reply_len(buf, 12, 7), 7);
	KT_EXPECT_EQ(otus_cmd_reply_len(buf, 11, 8), -1);
}

namespace {

uint32_t
zeros(void *, uint32_t)
{
	return 0;
}

} // namespace

// Each EEPROM byte into its register's field, at its width and shift:
// all ones shows the widths, distinct values show which byte goes where.
KTEST(otus, board_values_by_field)
{
	static const struct {
		uint32_t reg;
		int shift, bits, byte;
	} fields[] = {
		{0x1c5844, 7, 7, 14}, {0x1c5848, 12, 6, 15}, {0x1c7848, 12, 6, 16},
		{0x1c620c, 18, 6, 17}, {0x1c820c, 18, 6, 18}, {0x1c5828, 16, 8, 24},
		{0x1c8864, 12, 7, 26}, {0x1c6258, 16, 4, 30}, {0x1c5920, 5, 6, 31},
		{0x1c7920, 5, 6, 32},
	};
	for (int pass = 0; pass < 2; pass++) {
		uint8_t m[64];
		for (int i = 0; i < 64; i++)
			m[i] = pass == 0 ? 0xff : (uint8_t)(0x40 + i);
		for (const auto &f : fields)
			if (pass == 1)
				m[f.byte] = (uint8_t)(0x11 + f.byte % 13);
		m[33] = pass == 0 ? 0xff : 0x05;
		m[34] = pass == 0 ? 0xff : 0x09;
		m[46] = pass == 0 ? 0xff : 0x03;
		for (int band = 0; band < 2; band++) {
			struct otus_reg_write w[OTUS_BOARD_WRITES];
			const int n = otus_board_writes(m, band == 1, zeros, nullptr, w);
			KT_ASSERT_EQ(n, band == 1 ? 18 : 17);
			KT_EXPECT_EQ(w[0].reg, 0x1c5960u);
			KT_EXPECT_EQ(w[0].val, (uint32_t)m[0] | m[1] << 8 | m[2] << 16 | (uint32_t)m[3] << 24);
			KT_EXPECT_EQ(w[1].reg, 0x1c7960u);
			KT_EXPECT_EQ(w[1].val, (uint32_t)m[4] | m[5] << 8 | m[6] << 16 | (uint32_t)m[7] << 24);
			KT_EXPECT_EQ(w[2].reg, 0x1c5964u);
			KT_EXPECT_EQ(w[2].val, (uint32_t)m[8] | m[9] << 8 | m[10] << 16 | (uint32_t)m[11] << 24);
			KT_EXPECT_EQ(last_value(w, n, 0x1c5850), (uint32_t)(m[19] | m[20] << 8));
			KT_EXPECT_EQ(last_value(w, n, 0x1c5834),
			    (uint32_t)m[23] << 24 | (uint32_t)m[23] << 16 | (uint32_t)m[25] << 8 | m[25]);
			for (const auto &f : fields) {
				uint32_t want = ((uint32_t)m[f.byte] << f.shift) & (((1u << f.bits) - 1) << f.shift);
				if (f.reg == 0x1c5920)
					want |= m[33] & 0x1f;
				if (f.reg == 0x1c7920)
					want |= m[34] & 0x1f;
				if (f.reg == 0x1c620c && band == 1)
					want |= (uint32_t)(m[46] & 0xf) << 10;
				KT_EXPECT_EQ(last_value(w, n, f.reg), want);
			}
		}
	}
}
