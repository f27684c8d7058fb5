// Van Jacobson header compression between two link states: what goes out
// compressed or not and how long it is, slots and their reuse, tossing
// after a loss, slot numbers out of range, setup, byte-exact round trips
// and a bounded fuzz of the decompressor.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "net/slcompress.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/net/net_env.h"

namespace {

struct pkt {
	uint32_t src = 0xc0000201, dst = 0xc6336401;
	uint16_t sport = 1025, dport = 80;
	uint32_t seq = 1000, ack = 5000;
	uint8_t	flags = 0x10;
	uint16_t win = 8192, id = 100, urp = 0;
	int	data = 0;
	int	tcpopts = 0;
};

void
put16(uint8_t *p, uint32_t v)
{
	p[0] = (uint8_t)(v >> 8);
	p[1] = (uint8_t)v;
}
void
put32(uint8_t *p, uint32_t v)
{
	put16(p, v >> 16);
	put16(p + 2, v);
}

// A well-formed IPv4 + TCP packet; its length.
int
build(uint8_t *b, const pkt &p)
{
	const int thl = 20 + p.tcpopts, len = 20 + thl + p.data;
	memset(b, 0, (size_t)len);
	b[0] = 0x45;
	put16(b + 2, (uint32_t)len);
	put16(b + 4, p.id);
	b[8] = 64;
	b[9] = 6;
	put32(b + 12, p.src);
	put32(b + 16, p.dst);
	uint8_t *t = b + 20;
	put16(t, p.sport);
	put16(t + 2, p.dport);
	put32(t + 4, p.seq);
	put32(t + 8, p.ack);
	t[12] = (uint8_t)((thl / 4) << 4);
	t[13] = p.flags;
	put16(t + 14, p.win);
	put16(t + 16, 0xbeef ^ p.id);
	put16(t + 18, p.urp);
	for (int i = 0; i < p.tcpopts; i++)
		t[20 + i] = 1;
	for (int i = 0; i < p.data; i++)
		t[thl + i] = (uint8_t)(i * 13 + p.seq);
	uint32_t s = 0;
	for (int i = 0; i < 20; i += 2)
		s += (uint32_t)(b[i] << 8 | b[i + 1]);
	s = (s & 0xffff) + (s >> 16);
	s = (s & 0xffff) + (s >> 16);
	put16(b + 10, ~s & 0xffff);
	return len;
}

struct sent {
	u_int	type;
	int	len;
	uint8_t	bytes[1600];
};

// Compresses p through tx into out.
void
send(struct slcompress *tx, const pkt &p, sent *out, int cid = 1)
{
	uint8_t raw[1600];
	const int len = build(raw, p);
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	KT_EXPECT(m_clget(m, M_WAIT) != nullptr);
	memcpy(mtod(m, void *), raw, (size_t)len);
	m->m_len = m->m_pkthdr.len = len;
	out->type = sl_compress_tcp(m, mtod(m, struct ip *), tx, cid);
	out->len = m->m_len;
	memcpy(out->bytes, mtod(m, void *), (size_t)m->m_len);
	m_freem(m);
}

// Decompresses s through rx; the rebuilt packet's length (0 on error).
int
receive(struct slcompress *rx, const sent &s, uint8_t *rebuilt)
{
	static uint8_t area[2048];
	uint8_t *bp = area + 256;
	memcpy(bp, s.bytes, (size_t)s.len);
	const int n = sl_uncompress_tcp(&bp, s.len, s.type, rx);
	if (n > 0)
		memcpy(rebuilt, bp, (size_t)n);
	return n;
}

// Sends p and checks the receiver rebuilds it byte for byte.
u_int
roundtrip(struct slcompress *tx, struct slcompress *rx, const pkt &p, int *wire = nullptr)
{
	sent s;
	send(tx, p, &s);
	uint8_t want[1600], got[1600];
	const int len = build(want, p);
	const int n = receive(rx, s, got);
	KT_EXPECT_EQ(n, len);
	KT_EXPECT(n == len && memcmp(want, got, (size_t)len) == 0);
	if (wire != nullptr)
		*wire = s.len - p.data;
	return s.type;
}

} // namespace

KTEST(slcompress, pure_ack_then_data_and_retransmissions)
{
	net_boot();
	static struct slcompress tx, rx;
	sl_compress_init(&tx);
	sl_compress_init(&rx);
	pkt p;
	int wire;
	KT_EXPECT_EQ(roundtrip(&tx, &rx, p, &wire), TYPE_UNCOMPRESSED_TCP);
	KT_EXPECT_EQ(wire, 40);
	// Data with an unchanged sequence after a pure ACK: mask 0, checksum only.
	p.id++;
	p.data = 100;
	KT_EXPECT_EQ(roundtrip(&tx, &rx, p, &wire), TYPE_COMPRESSED_TCP);
	KT_EXPECT_EQ(wire, 3);
	// The next segment: sequence advanced by the previous data (0x0F).
	p.id++;
	p.seq += 100;
	KT_EXPECT_EQ(roundtrip(&tx, &rx, p, &wire), TYPE_COMPRESSED_TCP);
	KT_EXPECT_EQ(wire, 3);
	// The same segment again is a retransmission: uncompressed.
	p.id++;
	KT_EXPECT_EQ(roundtrip(&tx, &rx, p, &wire), TYPE_UNCOMPRESSED_TCP);
	// Two identical pure ACKs: the second goes out uncompressed.
	p.data = 0;
	p.seq += 100;
	p.id++;
	roundtrip(&tx, &rx, p);
	p.id++;
	KT_EXPECT_EQ(roundtrip(&tx, &rx, p), TYPE_UNCOMPRESSED_TCP);
	// Echoed interactive traffic: both deltas equal the data length (0x0B).
	p.id++;
	p.data = 1;
	roundtrip(&tx, &rx, p);
	p.id++;
	p.seq += 1;
	p.ack += 1;
	KT_EXPECT_EQ(roundtrip(&tx, &rx, p, &wire), TYPE_COMPRESSED_TCP);
	KT_EXPECT_EQ(wire, 3);
	// SYN, FIN and RST are never compressed; neither are fragments.
	sent s;
	pkt q = p;
	q.flags = 0x12;
	send(&tx, q, &s);
	KT_EXPECT_EQ(s.type, TYPE_IP);
	q.flags = 0x11;
	send(&tx, q, &s);
	KT_EXPECT_EQ(s.type, TYPE_IP);
	KT_EXPECT_EQ(rx.sls_errorin, 0u);
}

KTEST(slcompress, deltas_identification_and_field_encodings)
{
	net_boot();
	static struct slcompress tx, rx;
	sl_compress_init(&tx);
	sl_compress_init(&rx);
	pkt p;
	p.data = 10;
	roundtrip(&tx, &rx, p);
	int base, wire;
	// Sequence +10 (the previous data length): special 0x0F, 3 bytes.
	p.id++;
	p.seq += 10;
	roundtrip(&tx, &rx, p, &base);
	KT_EXPECT_EQ(base, 3);
	// Identification +0: three more bytes (0, 0, 0).
	p.seq += 10;
	KT_EXPECT_EQ(roundtrip(&tx, &rx, p, &wire), TYPE_COMPRESSED_TCP);
	KT_EXPECT_EQ(wire, base + 3);
	// Identification +1 adds nothing; +2 one byte; +300 three.
	struct {
		int idstep;
		int extra;
	} ids[] = {{1, 0}, {2, 1}, {300, 3}};
	for (const auto &c : ids) {
		p.id = (uint16_t)(p.id + c.idstep);
		p.seq += 10;
		KT_EXPECT_EQ(roundtrip(&tx, &rx, p, &wire), TYPE_COMPRESSED_TCP);
		KT_EXPECT_EQ(wire, base + c.extra);
	}
	// Window, acknowledgement and sequence deltas: one byte up to 255,
	// three from 256; a sequence jump of 0x10000 is sent uncompressed.
	struct {
		int dwin, dack, dseq;
		u_int type;
		int bytes;
	} d[] = {
	    {5, 0, 0, TYPE_COMPRESSED_TCP, 3 + 1},
	    {300, 0, 0, TYPE_COMPRESSED_TCP, 3 + 3},
	    {0, 7, 0, TYPE_COMPRESSED_TCP, 3 + 1},
	    {0, 0, 0xffff, TYPE_COMPRESSED_TCP, 3 + 3},
	    {0, 0, 0x10000, TYPE_UNCOMPRESSED_TCP, 40},
	    {0, 0x10000, 0, TYPE_UNCOMPRESSED_TCP, 40},
	    {-1, 0, 0, TYPE_COMPRESSED_TCP, 3 + 3},
	};
	for (const auto &c : d) {
		p.id++;
		p.win = (uint16_t)(p.win + c.dwin);
		p.ack += (uint32_t)c.dack;
		p.seq += (uint32_t)c.dseq;
		KT_EXPECT_EQ(roundtrip(&tx, &rx, p, &wire), c.type);
		KT_EXPECT_EQ(wire, c.bytes);
	}
	// The urgent pointer travels absolute with URG; a change without URG
	// forces an uncompressed packet.
	p.id++;
	p.flags = 0x30;
	p.urp = 0;
	KT_EXPECT_EQ(roundtrip(&tx, &rx, p, &wire), TYPE_COMPRESSED_TCP);
	KT_EXPECT_EQ(wire, 3 + 3);
	p.id++;
	p.flags = 0x10;
	p.urp = 9;
	KT_EXPECT_EQ(roundtrip(&tx, &rx, p), TYPE_UNCOMPRESSED_TCP);
	// Options that change force an uncompressed packet; equal ones do not.
	p.id++;
	p.tcpopts = 4;
	KT_EXPECT_EQ(roundtrip(&tx, &rx, p), TYPE_UNCOMPRESSED_TCP);
	p.id++;
	p.seq += 1;
	KT_EXPECT_EQ(roundtrip(&tx, &rx, p), TYPE_COMPRESSED_TCP);
	KT_EXPECT_EQ(rx.sls_errorin, 0u);
}

KTEST(slcompress, seventeenth_connection_takes_the_least_recently_used_slot)
{
	net_boot();
	static struct slcompress tx, rx;
	sl_compress_init(&tx);
	sl_compress_init(&rx);
	sent s;
	for (int c = 0; c < 17; c++) {
		pkt p;
		p.sport = (uint16_t)(2000 + c);
		send(&tx, p, &s);
		KT_EXPECT_EQ(s.type, TYPE_UNCOMPRESSED_TCP);
		KT_EXPECT_EQ((int)s.bytes[9], c % 16);
	}
	KT_EXPECT_EQ(tx.sls_misses, 17u);
	// Connection 1 is now the oldest and was not displaced: it compresses.
	pkt p;
	p.sport = 2001;
	p.id++;
	p.data = 0;
	p.win++;
	send(&tx, p, &s);
	KT_EXPECT_EQ(s.type, TYPE_COMPRESSED_TCP);
	KT_EXPECT_EQ((int)s.bytes[1], 1);	// explicit slot 1 after slot 0 was sent
	// Connection 0 lost its slot to connection 16: uncompressed into the next oldest.
	p.sport = 2000;
	send(&tx, p, &s);
	KT_EXPECT_EQ(s.type, TYPE_UNCOMPRESSED_TCP);
	KT_EXPECT_EQ((int)s.bytes[9], 2);
	KT_EXPECT_GT(tx.sls_searches, 0u);
}

KTEST(slcompress, toss_after_a_loss_until_an_explicit_slot_and_bad_slots)
{
	net_boot();
	static struct slcompress tx, rx;
	sl_compress_init(&tx);
	sl_compress_init(&rx);
	uint8_t got[1600];
	sent s;
	pkt p;
	p.data = 20;
	send(&tx, p, &s);
	KT_EXPECT(receive(&rx, s, got) > 0);
	// A compressed packet without a slot number right after start is tossed.
	static struct slcompress fresh;
	sl_compress_init(&fresh);
	p.id++;
	p.seq += 20;
	send(&tx, p, &s);
	KT_ASSERT_EQ(s.type, TYPE_COMPRESSED_TCP);
	KT_EXPECT_EQ(s.bytes[0] & NEW_C, 0);
	KT_EXPECT_EQ(receive(&fresh, s, got), 0);
	KT_EXPECT_EQ(fresh.sls_tossed, 1u);
	KT_EXPECT_EQ(fresh.sls_errorin, 0u);
	KT_EXPECT(receive(&rx, s, got) > 0);

	// A loss notice: an error counted, the next packet without C tossed.
	KT_EXPECT_EQ(sl_uncompress_tcp(nullptr, 0, TYPE_ERROR, &rx), 0);
	KT_EXPECT_EQ(rx.sls_errorin, 1u);
	KT_EXPECT(rx.flags & SLF_TOSS);
	p.id++;
	p.seq += 20;
	send(&tx, p, &s);
	KT_EXPECT_EQ(receive(&rx, s, got), 0);
	KT_EXPECT_EQ(rx.sls_tossed, 1u);
	KT_EXPECT_EQ(rx.sls_errorin, 1u);
	// With the slot number given it is taken again.
	p.id++;
	p.seq += 20;
	send(&tx, p, &s, 0);
	KT_EXPECT(s.bytes[0] & NEW_C);
	KT_EXPECT(receive(&rx, s, got) > 0);
	KT_EXPECT_EQ(rx.flags & SLF_TOSS, 0);

	// Slot 16 or more: an error either way, toss set.
	const uint8_t c16[] = {NEW_C, 16, 0x12, 0x34, 1, 2, 3, 4};
	sent bad;
	bad.type = TYPE_COMPRESSED_TCP;
	bad.len = sizeof(c16);
	memcpy(bad.bytes, c16, sizeof(c16));
	KT_EXPECT_EQ(receive(&rx, bad, got), 0);
	KT_EXPECT_EQ(rx.sls_errorin, 2u);
	KT_EXPECT(rx.flags & SLF_TOSS);
	pkt u;
	build(bad.bytes, u);
	bad.bytes[9] = 16;
	bad.len = 40;
	bad.type = TYPE_UNCOMPRESSED_TCP;
	KT_EXPECT_EQ(receive(&rx, bad, got), 0);
	KT_EXPECT_EQ(rx.sls_errorin, 3u);
	// An unknown type is an error; a slot nothing filled is one too.
	bad.type = 0x55;
	KT_EXPECT_EQ(receive(&rx, bad, got), 0);
	const uint8_t c9[] = {NEW_C, 9, 0x12, 0x34};
	memcpy(bad.bytes, c9, sizeof(c9));
	bad.len = sizeof(c9);
	bad.type = TYPE_COMPRESSED_TCP;
	KT_EXPECT_EQ(receive(&rx, bad, got), 0);
	KT_EXPECT_EQ(rx.sls_errorin, 5u);
	// A compressed header cut short is an error, never a read past it.
	const uint8_t cut[] = {NEW_C | NEW_S | NEW_A, 0, 0x12, 0x34, 0};
	memcpy(bad.bytes, cut, sizeof(cut));
	bad.len = sizeof(cut);
	KT_EXPECT_EQ(receive(&rx, bad, got), 0);
	KT_EXPECT_EQ(rx.sls_errorin, 6u);
}

KTEST(slcompress, setup_limits_and_smaller_rings)
{
	net_boot();
	static struct slcompress tx;
	sl_compress_init(&tx);
	static const int badv[] = {-2, 16, 1000};
	for (int v : badv)
		KT_EXPECT_EQ(sl_compress_setup(&tx, v), EINVAL);
	sent s;
	pkt p;
	send(&tx, p, &s);
	KT_EXPECT_EQ(tx.sls_packets, 1u);
	// A new slot count keeps the statistics; -1 clears them.
	KT_EXPECT_EQ(sl_compress_setup(&tx, 3), 0);
	KT_EXPECT_EQ(tx.sls_packets, 1u);
	for (int c = 0; c < 5; c++) {
		p.sport = (uint16_t)(3000 + c);
		send(&tx, p, &s);
		KT_EXPECT_EQ((int)s.bytes[9], c % 4);
	}
	KT_EXPECT_EQ(sl_compress_setup(&tx, -1), 0);
	KT_EXPECT_EQ(tx.sls_packets, 0u);
	KT_EXPECT_EQ(tx.flags, SLF_TOSS);
}

KTEST(slcompress, long_streams_round_trip_and_a_bounded_decompressor_fuzz)
{
	net_boot();
	static struct slcompress tx, rx;
	sl_compress_init(&tx);
	sl_compress_init(&rx);
	uint32_t seed = 0x1144;
	auto rnd = [&seed]() {
		seed = seed * 1103515245u + 12345u;
		return seed >> 8;
	};
	pkt conns[3];
	for (int c = 0; c < 3; c++)
		conns[c].dport = (uint16_t)(22 + c);
	int compressed = 0;
	for (int i = 0; i < 600; i++) {
		pkt &p = conns[rnd() % 3];
		const int old = p.data;
		p.data = (int)(rnd() % 3 == 0 ? 0 : rnd() % 1400);
		p.seq += (uint32_t)old;
		if (rnd() % 4 == 0)
			p.ack += rnd() % 3000;
		if (rnd() % 5 == 0)
			p.win = (uint16_t)rnd();
		p.id = (uint16_t)(p.id + (rnd() % 4 == 0 ? rnd() % 5 : 1));
		p.flags = (uint8_t)(0x10 | (rnd() % 2 ? 0x08 : 0));
		if (roundtrip(&tx, &rx, p) == TYPE_COMPRESSED_TCP)
			compressed++;
	}
	KT_EXPECT_GT(compressed, 300);
	KT_EXPECT_EQ(rx.sls_errorin, 0u);
	KT_EXPECT_EQ(rx.sls_compressedin, tx.sls_compressed);

	// Random compressed headers: never a crash; each is an error, tossed or taken.
	const uint32_t before_in = rx.sls_compressedin;
	const uint32_t before_err = rx.sls_errorin, before_toss = rx.sls_tossed;
	int taken = 0;
	uint8_t got[1600];
	for (int i = 0; i < 3000; i++) {
		sent f;
		f.type = rnd() % 8 == 0 ? TYPE_UNCOMPRESSED_TCP : TYPE_COMPRESSED_TCP;
		f.len = (int)(rnd() % 64);
		for (int j = 0; j < f.len; j++)
			f.bytes[j] = (uint8_t)rnd();
		if (f.type == TYPE_COMPRESSED_TCP && f.len > 1 && (rnd() & 1))
			f.bytes[1] &= 0x0f;
		if (receive(&rx, f, got) > 0)
			taken++;
	}
	const uint32_t seen = rx.sls_compressedin - before_in;
	KT_EXPECT_GT(seen, 2000u);
	KT_EXPECT_GT(rx.sls_errorin - before_err, 0u);
	KT_EXPECT_EQ((uint32_t)taken + (rx.sls_errorin - before_err) + (rx.sls_tossed - before_toss),
	    3000u);
}

// Compressed headers byte for byte, worked by hand: the change mask, the
// connection number only when the slot changes (or always, without slot
// compression), the TCP checksum, then urgent pointer, window, ack,
// sequence and identification deltas in that order, each one byte from 1
// to 255 and three (0, high, low) for 0 or from 256; the special masks
// for data and echoed traffic.
KTEST(slcompress, compressed_headers_byte_for_byte)
{
	net_boot();
	static struct slcompress tx, rx;
	sl_compress_init(&tx);
	sl_compress_init(&rx);
	pkt p;
	p.data = 10;
	sent s;
	send(&tx, p, &s);
	KT_ASSERT_EQ(s.type, TYPE_UNCOMPRESSED_TCP);
	const uint8_t cid = s.bytes[9];
	uint8_t got[1600];
	KT_ASSERT_EQ(receive(&rx, s, got), 50);
	const struct {
		int did, dseq, dack, dwin;
		uint8_t flags;
		uint16_t urp;
		uint8_t mask;
		uint8_t fields[8];
		int nfields;
	} rows[] = {
		{1, 10, 0, 0, 0x10, 0, 0x0f, {}, 0},
		{1, 10, 0, 5, 0x10, 0, 0x0a, {0x05, 0x0a}, 2},
		{1, 10, 7, 0, 0x10, 0, 0x0c, {0x07, 0x0a}, 2},
		{1, 10, 10, 0, 0x10, 0, 0x0b, {}, 0},
		{3, 10, 0, 0, 0x10, 0, 0x2f, {0x03}, 1},
		{1, 10, 0, 300, 0x10, 0, 0x0a, {0x00, 0x01, 0x2c, 0x0a}, 4},
		{1, 10, 0, 0, 0x18, 0, 0x1f, {}, 0},
		{1, 10, 0xffff, 0, 0x10, 0, 0x0c, {0x00, 0xff, 0xff, 0x0a}, 4},
		{1, 10, 0, 0, 0x30, 0x1234, 0x09, {0x00, 0x12, 0x34, 0x0a}, 4},
		{1, 10, 0, 0, 0x30, 0, 0x09, {0x00, 0x00, 0x00, 0x0a}, 4},
		// The special encodings leave the saved flags alone, so the end
		// of urgent data goes with a change they cannot carry.
		{1, 10, 0, 5, 0x10, 0, 0x0a, {0x05, 0x0a}, 2},
		{0, 10, 0, 0, 0x10, 0, 0x2f, {0x00, 0x00, 0x00}, 3},
		{1, 0x100, 0, 0, 0x10, 0, 0x08, {0x00, 0x01, 0x00}, 3},
		{1, 10, 0, -1, 0x10, 0, 0x0a, {0x00, 0xff, 0xff, 0x0a}, 4},
		{1, 0xffff, 0, 0, 0x10, 0, 0x08, {0x00, 0xff, 0xff}, 3},
		{0x100, 10, 0, 0, 0x10, 0, 0x2f, {0x00, 0x01, 0x00}, 3},
		{1, 255, 0, 0, 0x10, 0, 0x08, {0xff}, 1},
	};
	for (const auto &r : rows) {
		p.id = (uint16_t)(p.id + r.did);
		p.seq += (uint32_t)r.dseq;
		p.ack += (uint32_t)r.dack;
		p.win = (uint16_t)(p.win + r.dwin);
		p.flags = r.flags;
		p.urp = r.urp;
		send(&tx, p, &s);
		KT_EXPECT_EQ(s.type, TYPE_COMPRESSED_TCP);
		const uint16_t sum = (uint16_t)(0xbeef ^ p.id);
		const uint8_t head[3] = {r.mask, (uint8_t)(sum >> 8), (uint8_t)sum};
		KT_EXPECT_EQ(s.len, 3 + r.nfields + p.data);
		KT_EXPECT_EQ(memcmp(s.bytes, head, 3), 0);
		KT_EXPECT_EQ(memcmp(s.bytes + 3, r.fields, (size_t)r.nfields), 0);
		uint8_t want[1600];
		const int len = build(want, p);
		KT_EXPECT_EQ(receive(&rx, s, got), len);
		KT_EXPECT_EQ(memcmp(got, want, (size_t)len), 0);
	}
	// Another connection between: the next packet names its slot.
	pkt q = p;
	q.sport = 2000;
	send(&tx, q, &s);
	KT_EXPECT_EQ(s.type, TYPE_UNCOMPRESSED_TCP);
	KT_EXPECT_NE(s.bytes[9], cid);
	KT_EXPECT(receive(&rx, s, got) > 0);
	p.id++;
	p.seq += 10;
	send(&tx, p, &s);
	KT_EXPECT_EQ(s.type, TYPE_COMPRESSED_TCP);
	uint16_t sum = (uint16_t)(0xbeef ^ p.id);
	const uint8_t named[4] = {0x4f, cid, (uint8_t)(sum >> 8), (uint8_t)sum};
	KT_EXPECT_EQ(s.len, 4 + p.data);
	KT_EXPECT_EQ(memcmp(s.bytes, named, 4), 0);
	uint8_t want[1600];
	int len = build(want, p);
	KT_EXPECT_EQ(receive(&rx, s, got), len);
	KT_EXPECT_EQ(memcmp(got, want, (size_t)len), 0);
	// Without slot compression every packet names its slot.
	p.id++;
	p.seq += 10;
	send(&tx, p, &s, 0);
	sum = (uint16_t)(0xbeef ^ p.id);
	const uint8_t always[4] = {0x4f, cid, (uint8_t)(sum >> 8), (uint8_t)sum};
	KT_EXPECT_EQ(s.len, 4 + p.data);
	KT_EXPECT_EQ(memcmp(s.bytes, always, 4), 0);
	len = build(want, p);
	KT_EXPECT_EQ(receive(&rx, s, got), len);
	KT_EXPECT_EQ(rx.sls_errorin, 0u);
}

// A connection is its two addresses and two ports whole: connections
// that differ only in the last byte of the destination address or of a
// port each keep a slot of their own, and every packet comes back as
// sent.
KTEST(slcompress, connections_differing_in_one_last_byte_keep_their_slots)
{
	net_boot();
	static struct slcompress tx, rx;
	sl_compress_init(&tx);
	sl_compress_init(&rx);
	pkt a;
	a.data = 10;
	pkt others[4] = {a, a, a, a};
	others[0].dst = a.dst + 1;
	others[1].dport = (uint16_t)(a.dport + 1);
	others[2].sport = (uint16_t)(a.sport + 1);
	others[3].src = a.src + 1;
	KT_EXPECT_EQ(roundtrip(&tx, &rx, a), TYPE_UNCOMPRESSED_TCP);
	for (auto &o : others) {
		o.seq += 5000;
		o.ack += 7000;
		KT_EXPECT_EQ(roundtrip(&tx, &rx, o), TYPE_UNCOMPRESSED_TCP);
	}
	for (int round = 0; round < 3; round++) {
		a.id++;
		a.seq += 10;
		KT_EXPECT_EQ(roundtrip(&tx, &rx, a), TYPE_COMPRESSED_TCP);
		for (auto &o : others) {
			o.id++;
			o.seq += 10;
			KT_EXPECT_EQ(roundtrip(&tx, &rx, o), TYPE_COMPRESSED_TCP);
		}
	}
	KT_EXPECT_EQ(rx.sls_errorin, 0u);
}
