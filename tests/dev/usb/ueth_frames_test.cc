// The USB Ethernet chips' receive framing: the edge cases of each chip
// as one table, then a bounded fuzz run of every parser over random and
// near-valid transfers, in which no frame lies outside its transfer and
// every multi-frame walk ends, and of the query completion's bounds.

#include "sys/types.h"
#include "sys/systm.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/ueth_frames.h"
#include "tests/runner/ktest.h"

namespace {

void
put16(uint8_t *p, uint32_t v)
{
	p[0] = (uint8_t)v;
	p[1] = (uint8_t)(v >> 8);
}

void
put32(uint8_t *p, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		p[i] = (uint8_t)(v >> (8 * i));
}

uint8_t buf[4096];

// A Remote NDIS packet message of a frame of dlen bytes at at; its length.
uint32_t
rndis_msg(uint32_t at, uint32_t type, uint32_t dlen)
{
	memset(buf + at, 0, 44 + dlen);
	put32(buf + at, type);
	put32(buf + at + 4, 44 + dlen);
	put32(buf + at + 8, 36);
	put32(buf + at + 12, dlen);
	return 44 + dlen;
}

} // namespace

KTEST(ueth_frames, single_frame_chips_edge_cases)
{
	struct ueth_rx_frame f = {};
	struct {
		const char *what;
		enum ueth_rx_verdict (*parse)(const uint8_t *, uint32_t, struct ueth_rx_frame *);
		uint32_t n;
		int at;
		uint32_t word;		// written little-endian at at (n - at when negative)
		int width;
		enum ueth_rx_verdict want;
		uint32_t off, len;
	} cases[] = {
		// Pegasus: frame, CRC, {length, status, 0}.
		{"aue 8 bytes", aue_rx_parse, 8, -2, 0x00, 1, UETH_RX_ERROR, 0, 0},
		{"aue 9 bytes", aue_rx_parse, 9, -2, 0x00, 1, UETH_RX_FRAME, 0, 1},
		{"aue status bit 0", aue_rx_parse, 72, -2, 0x01, 1, UETH_RX_FRAME, 0, 64},
		{"aue status bit 1", aue_rx_parse, 72, -2, 0x02, 1, UETH_RX_ERROR, 0, 0},
		{"aue status bit 2", aue_rx_parse, 72, -2, 0x04, 1, UETH_RX_ERROR, 0, 0},
		{"aue status bit 3", aue_rx_parse, 72, -2, 0x08, 1, UETH_RX_ERROR, 0, 0},
		{"aue status bit 4", aue_rx_parse, 72, -2, 0x10, 1, UETH_RX_ERROR, 0, 0},
		{"aue status bit 5", aue_rx_parse, 72, -2, 0x20, 1, UETH_RX_FRAME, 0, 64},
		// CATC: a 2-byte length.
		{"cue 13", cue_rx_parse, 40, 0, 13, 2, UETH_RX_ERROR, 0, 0},
		{"cue 14", cue_rx_parse, 40, 0, 14, 2, UETH_RX_FRAME, 2, 14},
		{"cue past the transfer", cue_rx_parse, 40, 0, 39, 2, UETH_RX_ERROR, 0, 0},
		// Kawasaki LSI: a 2-byte length, cut to what arrived.
		{"kue 1 byte", kue_rx_parse, 1, 0, 0, 0, UETH_RX_IGNORE, 0, 0},
		{"kue 59", kue_rx_parse, 100, 0, 59, 2, UETH_RX_ERROR, 0, 0},
		{"kue 60", kue_rx_parse, 100, 0, 60, 2, UETH_RX_FRAME, 2, 60},
		{"kue 2046", kue_rx_parse, 2048, 0, 2046, 2, UETH_RX_FRAME, 2, 2046},
		{"kue 2047", kue_rx_parse, 2049, 0, 2047, 2, UETH_RX_ERROR, 0, 0},
		{"kue cut", kue_rx_parse, 80, 0, 200, 2, UETH_RX_FRAME, 2, 78},
		// Davicom: {status, length with the CRC}.
		{"udav collision", udav_rx_parse, 70, 0, 0x4020, 3, UETH_RX_COLLISION, 0, 0},
		{"udav 13", udav_rx_parse, 70, 0, 13 << 8, 3, UETH_RX_ERROR, 0, 0},
		{"udav 64", udav_rx_parse, 70, 0, 64 << 8, 3, UETH_RX_FRAME, 3, 60},
		{"udav multicast", udav_rx_parse, 70, 0, 64 << 8 | 0x40, 3, UETH_RX_FRAME, 3, 60},
		{"udav error bit", udav_rx_parse, 70, 0, 64 << 8 | 0x01, 3, UETH_RX_ERROR, 0, 0},
		// Realtek: a trailer whose bit 12 says the frame is whole.
		{"url valid", url_rx_parse, 64, -4, 0x1040, 2, UETH_RX_FRAME, 0, 60},
		{"url not valid", url_rx_parse, 64, -4, 0x0040, 2, UETH_RX_ERROR, 0, 0},
		{"url 4 bytes", url_rx_parse, 4, -4, 0x1000, 2, UETH_RX_ERROR, 0, 0},
	};
	for (const auto &c : cases) {
		memset(buf, 0, sizeof(buf));
		const uint32_t at = c.at < 0 ? c.n - (uint32_t)-c.at : (uint32_t)c.at;
		for (int i = 0; i < c.width; i++)
			buf[at + (uint32_t)i] = (uint8_t)(c.word >> (8 * i));
		f = {};
		const enum ueth_rx_verdict v = c.parse(buf, c.n, &f);
		if (v != c.want)
			printf("%s: verdict %d, not %d\n", c.what, (int)v, (int)c.want);
		KT_EXPECT_EQ((int)v, (int)c.want);
		if (v == UETH_RX_FRAME && c.want == UETH_RX_FRAME) {
			KT_EXPECT_EQ(f.off, c.off);
			KT_EXPECT_EQ(f.len, c.len);
		}
	}
	// The CRC-framing CDC devices: 68 bytes carry a 64-byte frame.
	KT_EXPECT_EQ((int)cdce_rx_parse(buf, 68, true, &f), (int)UETH_RX_FRAME);
	KT_EXPECT_EQ(f.len, 64u);
	KT_EXPECT_EQ((int)cdce_rx_parse(buf, 13, false, &f), (int)UETH_RX_ERROR);
	KT_EXPECT_EQ((int)cdce_rx_parse(buf, 1, false, &f), (int)UETH_RX_IGNORE);
}

KTEST(ueth_frames, axe_headers)
{
	// Three odd frames, each header at an even offset.
	memset(buf, 0, sizeof(buf));
	const uint32_t lens[3] = {61, 63, 65};
	uint32_t at = 0;
	for (uint32_t len : lens) {
		put16(buf + at, len);
		put16(buf + at + 2, len ^ 0xffff);
		at += 4 + ((len + 1) & ~1u);
	}
	const uint32_t n = at - 1;	// the last frame's pad byte did not come
	uint32_t pos = 0, want_off = 4;
	struct ueth_rx_frame f;
	for (uint32_t len : lens) {
		KT_ASSERT_EQ((int)axe_rx_next(buf, n, &pos, &f), (int)UETH_RX_FRAME);
		KT_EXPECT_EQ(f.off, want_off);
		KT_EXPECT_EQ(f.len, len);
		want_off += 4 + ((len + 1) & ~1u);
	}
	KT_EXPECT_EQ((int)axe_rx_next(buf, n, &pos, &f), (int)UETH_RX_END);
	// A header whose inverse is wrong ends the transfer.
	put16(buf + 68, 0x1234);
	pos = 0;
	KT_EXPECT_EQ((int)axe_rx_next(buf, n, &pos, &f), (int)UETH_RX_FRAME);
	KT_EXPECT_EQ((int)axe_rx_next(buf, n, &pos, &f), (int)UETH_RX_ERROR);
	KT_EXPECT_EQ((int)axe_rx_next(buf, n, &pos, &f), (int)UETH_RX_END);
}

// Each single-frame chip one below, at and one above its limits: the
// stated length against what came, the shortest transfer and frame.
KTEST(ueth_frames, single_frame_chips_limits)
{
	struct ueth_rx_frame f = {};
	const struct {
		const char *what;
		enum ueth_rx_verdict (*parse)(const uint8_t *, uint32_t, struct ueth_rx_frame *);
		uint32_t n;
		uint32_t word;		// little-endian at offset 0
		int width;
		enum ueth_rx_verdict want;
		uint32_t off, len;
	} cases[] = {
		{"cue 1 byte", cue_rx_parse, 1, 0, 0, UETH_RX_ERROR, 0, 0},
		{"cue fills the transfer", cue_rx_parse, 40, 38, 2, UETH_RX_FRAME, 2, 38},
		{"cue one past", cue_rx_parse, 40, 39, 2, UETH_RX_ERROR, 0, 0},
		{"cue high byte", cue_rx_parse, 600, 0x0120, 2, UETH_RX_FRAME, 2, 0x120},
		{"kue 2 bytes", kue_rx_parse, 2, 60, 2, UETH_RX_ERROR, 0, 0},
		{"kue fills the transfer", kue_rx_parse, 62, 60, 2, UETH_RX_FRAME, 2, 60},
		{"kue one short", kue_rx_parse, 62, 61, 2, UETH_RX_FRAME, 2, 60},
		{"kue cut below 60", kue_rx_parse, 61, 60, 2, UETH_RX_ERROR, 0, 0},
		{"kue high byte", kue_rx_parse, 600, 0x0120, 2, UETH_RX_FRAME, 2, 0x120},
		{"udav 2 bytes", udav_rx_parse, 2, 0, 0, UETH_RX_ERROR, 0, 0},
		{"udav 3 bytes of a collision", udav_rx_parse, 3, 0x20, 1, UETH_RX_COLLISION, 0, 0},
		{"udav 14", udav_rx_parse, 70, 14 << 8, 3, UETH_RX_FRAME, 3, 10},
		{"udav fills the transfer", udav_rx_parse, 70, 67 << 8, 3, UETH_RX_FRAME, 3, 63},
		{"udav one past", udav_rx_parse, 70, 68 << 8, 3, UETH_RX_ERROR, 0, 0},
		{"udav high byte", udav_rx_parse, 600, 0x0120 << 8, 3, UETH_RX_FRAME, 3, 0x11c},
		{"udav bit 7", udav_rx_parse, 70, 64 << 8 | 0x80, 3, UETH_RX_ERROR, 0, 0},
		{"udav bit 4", udav_rx_parse, 70, 64 << 8 | 0x10, 3, UETH_RX_ERROR, 0, 0},
		{"url 5 bytes", url_rx_parse, 5, 0, 0, UETH_RX_FRAME, 0, 1},
		{"aue 9 bytes, status clear", aue_rx_parse, 9, 0, 0, UETH_RX_FRAME, 0, 1},
	};
	for (const auto &c : cases) {
		memset(buf, 0, sizeof(buf));
		for (int i = 0; i < c.width; i++)
			buf[i] = (uint8_t)(c.word >> (8 * i));
		if (c.parse == url_rx_parse)
			put16(buf + c.n - 4, 0x1000);
		f = {};
		const enum ueth_rx_verdict v = c.parse(buf, c.n, &f);
		if (v != c.want)
			printf("%s: verdict %d, not %d\n", c.what, (int)v, (int)c.want);
		KT_EXPECT_EQ((int)v, (int)c.want);
		if (v == UETH_RX_FRAME && c.want == UETH_RX_FRAME) {
			KT_EXPECT_EQ(f.off, c.off);
			KT_EXPECT_EQ(f.len, c.len);
		}
	}
	// CDC: what is left after the CRC decides.
	const struct {
		uint32_t n;
		bool crc;
		enum ueth_rx_verdict want;
		uint32_t len;
	} cdce[] = {{5, true, UETH_RX_IGNORE, 0}, {6, true, UETH_RX_ERROR, 0},
	    {17, true, UETH_RX_ERROR, 0}, {18, true, UETH_RX_FRAME, 14}, {2, false, UETH_RX_ERROR, 0},
	    {14, false, UETH_RX_FRAME, 14}, {0, false, UETH_RX_IGNORE, 0}};
	for (const auto &c : cdce) {
		f = {};
		KT_EXPECT_EQ((int)cdce_rx_parse(buf, c.n, c.crc, &f), (int)c.want);
		if (c.want == UETH_RX_FRAME) {
			KT_EXPECT_EQ(f.off, 0u);
			KT_EXPECT_EQ(f.len, c.len);
		}
	}
}

// Even and odd ASIX frames, one that fills the transfer exactly, one cut
// by it, and a header cut short.
KTEST(ueth_frames, axe_lengths_and_ends)
{
	memset(buf, 0, sizeof(buf));
	const uint32_t lens[4] = {60, 61, 0x102, 64};
	uint32_t at = 0;
	for (uint32_t len : lens) {
		put16(buf + at, len);
		put16(buf + at + 2, len ^ 0xffff);
		at += 4 + ((len + 1) & ~1u);
	}
	// The last frame's 64 bytes end the transfer exactly.
	uint32_t pos = 0, want = 4;
	struct ueth_rx_frame f;
	for (uint32_t len : lens) {
		KT_ASSERT_EQ((int)axe_rx_next(buf, at, &pos, &f), (int)UETH_RX_FRAME);
		KT_EXPECT_EQ(f.off, want);
		KT_EXPECT_EQ(f.len, len);
		want += 4 + ((len + 1) & ~1u);
	}
	KT_EXPECT_EQ(pos, at);
	KT_EXPECT_EQ((int)axe_rx_next(buf, at, &pos, &f), (int)UETH_RX_END);
	// One byte short: the last frame is cut to 63 and ends the walk.
	pos = want - 4 - 64 - 4;
	KT_ASSERT_EQ((int)axe_rx_next(buf, at - 1, &pos, &f), (int)UETH_RX_FRAME);
	KT_EXPECT_EQ(f.len, 63u);
	KT_EXPECT_EQ(pos, at - 1);
	// Three bytes of a header: an error, and the end.
	pos = 0;
	KT_EXPECT_EQ((int)axe_rx_next(buf, 3, &pos, &f), (int)UETH_RX_ERROR);
	KT_EXPECT_EQ(pos, 3u);
	// Four: a header and an empty frame.
	put16(buf, 0);
	put16(buf + 2, 0xffff);
	pos = 0;
	KT_EXPECT_EQ((int)axe_rx_next(buf, 4, &pos, &f), (int)UETH_RX_FRAME);
	KT_EXPECT_EQ(f.len, 0u);
	KT_EXPECT_EQ(pos, 4u);
}

// The SMSC status word's length: 14 bits, the CRC at least, and not past
// the transfer.
KTEST(ueth_frames, smsc_lengths_and_ends)
{
	memset(buf, 0, sizeof(buf));
	struct ueth_rx_frame f;
	const struct {
		uint32_t st;
		uint32_t n;
		enum ueth_rx_verdict want;
		uint32_t len;
	} cases[] = {{64u << 16, 68, UETH_RX_FRAME, 60}, {64u << 16, 67, UETH_RX_ERROR, 0},
	    {4u << 16, 8, UETH_RX_FRAME, 0}, {3u << 16, 8, UETH_RX_ERROR, 0},
	    {(65u | 0xc000) << 16, 69, UETH_RX_FRAME, 61}, {64u << 16 | 0x7fff, 68, UETH_RX_FRAME, 60},
	    {0x0104u << 16, 264, UETH_RX_FRAME, 256}, {0, 3, UETH_RX_ERROR, 0}};
	for (const auto &c : cases) {
		put32(buf, c.st);
		uint32_t at = 0;
		KT_EXPECT_EQ((int)smsc_rx_next(buf, c.n, &at, &f), (int)c.want);
		if (c.want == UETH_RX_FRAME) {
			KT_EXPECT_EQ(f.off, 4u);
			KT_EXPECT_EQ(f.len, c.len);
			KT_EXPECT_EQ(at, 4 + c.len + 4);
		} else {
			KT_EXPECT_EQ(at, c.n);
		}
	}
}

KTEST(ueth_frames, smsc_status_words)
{
	memset(buf, 0, sizeof(buf));
	// 64 bytes with the CRC: a 60-byte frame; then one with the error
	// summary, then a good one that must not come.
	put32(buf, 64u << 16);
	put32(buf + 68, 64u << 16 | 0x8000);
	put32(buf + 136, 64u << 16);
	uint32_t at = 0;
	struct ueth_rx_frame f;
	KT_ASSERT_EQ((int)smsc_rx_next(buf, 204, &at, &f), (int)UETH_RX_FRAME);
	KT_EXPECT_EQ(f.off, 4u);
	KT_EXPECT_EQ(f.len, 60u);
	KT_EXPECT_EQ((int)smsc_rx_next(buf, 204, &at, &f), (int)UETH_RX_ERROR);
	KT_EXPECT_EQ((int)smsc_rx_next(buf, 204, &at, &f), (int)UETH_RX_END);
}

KTEST(ueth_frames, rndis_packet_messages)
{
	memset(buf, 0, sizeof(buf));
	uint32_t n = rndis_msg(0, 1, 60);
	n += rndis_msg(n, 1, 42);
	const uint32_t two = n;
	n += rndis_msg(n, 2, 60);
	uint32_t at = 0;
	struct ueth_rx_frame f;
	struct urndis_rx_msg m;
	KT_ASSERT_EQ((int)urndis_rx_next(buf, n, &at, &f, &m), (int)UETH_RX_FRAME);
	KT_EXPECT_EQ(f.off, 44u);
	KT_EXPECT_EQ(f.len, 60u);
	KT_ASSERT_EQ((int)urndis_rx_next(buf, n, &at, &f, &m), (int)UETH_RX_FRAME);
	KT_EXPECT_EQ(f.off, 104u + 44u);
	KT_EXPECT_EQ(f.len, 42u);
	// The third, of type 2, ends the transfer without an input error.
	KT_EXPECT_EQ((int)urndis_rx_next(buf, n, &at, &f, &m), (int)UETH_RX_IGNORE);
	KT_EXPECT_EQ((int)m.why, (int)URNDIS_RX_BAD_TYPE);
	KT_EXPECT_EQ(m.type, 2u);
	KT_EXPECT_EQ((int)urndis_rx_next(buf, n, &at, &f, &m), (int)UETH_RX_END);
	// A 13-byte frame is an input error.
	rndis_msg(two, 1, 13);
	at = two;
	KT_EXPECT_EQ((int)urndis_rx_next(buf, two + 57, &at, &f, &m), (int)UETH_RX_ERROR);
	KT_EXPECT_EQ((int)m.why, (int)URNDIS_RX_SHORT_FRAME);
	// Offsets that wrap round in 32 bits are refused, here and in a query
	// completion.
	put32(buf + two + 8, 0xfffffff0);
	put32(buf + two + 12, 0x20);
	at = two;
	KT_EXPECT_EQ((int)urndis_rx_next(buf, two + 57, &at, &f, &m), (int)UETH_RX_IGNORE);
	KT_EXPECT_EQ((int)m.why, (int)URNDIS_RX_OUT_OF_MSG);
	// A 44-byte message without a frame is a whole message holding a
	// short frame; 43 bytes are a short buffer, a stated 43 a short message.
	rndis_msg(0, 1, 0);
	at = 0;
	KT_EXPECT_EQ((int)urndis_rx_next(buf, 44, &at, &f, &m), (int)UETH_RX_ERROR);
	KT_EXPECT_EQ((int)m.why, (int)URNDIS_RX_SHORT_FRAME);
	at = 0;
	KT_EXPECT_EQ((int)urndis_rx_next(buf, 43, &at, &f, &m), (int)UETH_RX_IGNORE);
	KT_EXPECT_EQ((int)m.why, (int)URNDIS_RX_SHORT_BUFFER);
	KT_EXPECT_EQ(m.left, 43u);
	put32(buf + 4, 43);
	at = 0;
	KT_EXPECT_EQ((int)urndis_rx_next(buf, 44, &at, &f, &m), (int)UETH_RX_IGNORE);
	KT_EXPECT_EQ((int)m.why, (int)URNDIS_RX_SHORT_MSG);
	put32(buf + 4, 45);
	at = 0;
	KT_EXPECT_EQ((int)urndis_rx_next(buf, 44, &at, &f, &m), (int)UETH_RX_IGNORE);
	KT_EXPECT_EQ((int)m.why, (int)URNDIS_RX_LONG_MSG);
	// The frame 14 bytes: taken, the walk at the message's end.
	rndis_msg(0, 1, 14);
	at = 0;
	KT_EXPECT_EQ((int)urndis_rx_next(buf, 100, &at, &f, &m), (int)UETH_RX_FRAME);
	KT_EXPECT_EQ(f.off, 44u);
	KT_EXPECT_EQ(f.len, 14u);
	KT_EXPECT_EQ(at, 58u);
	uint64_t end;
	KT_EXPECT(!urndis_query_fits(0xfffffff0, 0x20, 30, &end));
	KT_EXPECT_EQ(end, 0x100000018ull);
	KT_EXPECT(urndis_query_fits(16, 6, 30, &end));
	KT_EXPECT(!urndis_query_fits(16, 7, 30, &end));
}

namespace {

uint32_t rng = 0x2545f491;

uint32_t
next(void)
{
	rng ^= rng << 13;
	rng ^= rng >> 17;
	rng ^= rng << 5;
	return rng;
}

// Random bytes, sometimes with a header that is almost right.
uint32_t
random_transfer(void)
{
	const uint32_t n = next() % 1600;
	for (uint32_t i = 0; i < n; i++)
		buf[i] = (uint8_t)next();
	if (n >= 4 && (next() & 1)) {
		const uint32_t len = next() % (n + 8);
		put16(buf, len);
		put16(buf + 2, (next() & 3) ? len ^ 0xffff : next());
	}
	return n;
}

} // namespace

KTEST(ueth_frames, bounded_fuzz_of_every_parser)
{
	enum ueth_rx_verdict (*const one[])(const uint8_t *, uint32_t, struct ueth_rx_frame *) = {
		aue_rx_parse, cue_rx_parse, kue_rx_parse, udav_rx_parse, url_rx_parse,
	};
	for (int it = 0; it < 3000; it++) {
		const uint32_t n = random_transfer();
		struct ueth_rx_frame f;
		for (auto parse : one) {
			f = {};
			if (parse(buf, n, &f) == UETH_RX_FRAME)
				KT_ASSERT((uint64_t)f.off + f.len <= n);
		}
		if (cdce_rx_parse(buf, n, (it & 1) != 0, &f) == UETH_RX_FRAME)
			KT_ASSERT((uint64_t)f.off + f.len <= n);
		// The walks: every step moves on, no frame leaves the transfer.
		for (int which = 0; which < 3; which++) {
			uint32_t at = 0, steps = 0;
			struct urndis_rx_msg m;
			for (;;) {
				const uint32_t before = at;
				enum ueth_rx_verdict v = which == 0 ? axe_rx_next(buf, n, &at, &f) :
				    which == 1 ? smsc_rx_next(buf, n, &at, &f) :
				    urndis_rx_next(buf, n, &at, &f, &m);
				if (v == UETH_RX_END)
					break;
				KT_ASSERT(at > before);
				if (v == UETH_RX_FRAME)
					KT_ASSERT((uint64_t)f.off + f.len <= n);
				KT_ASSERT(++steps <= n + 1);
			}
		}
		// A query completion's answer, offsets near the 32-bit edge:
		// accepted only when its last byte lies inside the message.
		const uint32_t edge[] = {0, 1, 8, 0x7fffffff, 0xfffffff0, 0xfffffff8, 0xffffffff};
		const uint32_t off = (next() & 1) ? edge[next() % 7] - (next() & 15) : next() % 1100;
		const uint32_t len = (next() & 1) ? edge[next() % 7] - (next() & 15) : next() % 1100;
		const uint32_t mlen = next() % 1100;
		uint64_t end;
		const bool fits = urndis_query_fits(off, len, mlen, &end);
		KT_ASSERT_EQ(end, (uint64_t)off + len + 8);
		KT_ASSERT_EQ(fits, (uint64_t)off + 8 <= mlen && len <= mlen - 8 - (uint64_t)off);
	}
}
