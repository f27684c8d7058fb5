// The PPP Deflate compressor: its options, packets through our own pair
// of states, sequence numbers across incompressible packets, and both
// directions against python's zlib (raw, window 15) on one corpus.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/malloc.h"
#include "net/ppp-comp.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_allocfail.h"
#include "tests/net/net_env.h"

long pppz_peer(const char *mode, const uint8_t *in, size_t inlen, uint8_t *out, size_t outcap);

namespace {

const uint8_t opt15[4] = {CCP_DEFLATE, 4, 0x78, 0};
struct compressor *const Z = &ppp_deflate[0];

uint32_t seed = 0x1979;
uint32_t
rnd()
{
	seed = seed * 1103515245u + 12345u;
	return seed >> 8;
}

// A frame FF 03 proto, then a payload that is text-like (kind 0), random
// (1: does not shrink) or a run (2); split over mbufs of at most 100 bytes.
int
make_frame(uint8_t *f, int proto, int len, int kind)
{
	static const char words[] = "the quick brown fox jumps over the lazy dog ppp deflate ";
	f[0] = 0xff;
	f[1] = 0x03;
	f[2] = (uint8_t)(proto >> 8);
	f[3] = (uint8_t)proto;
	for (int i = 0; i < len; i++)
		f[4 + i] = kind == 0 ? (uint8_t)words[(i * 7 + (int)(rnd() % 3)) % (sizeof(words) - 1)]
		    : kind == 1 ? (uint8_t)rnd() : (uint8_t)'a';
	return len + 4;
}

struct mbuf *
chain(const uint8_t *f, int len)
{
	struct mbuf *top = m_gethdr(M_WAIT, MT_DATA);
	top->m_len = 0;
	top->m_pkthdr.len = 0;
	struct mbuf *m = top;
	for (int off = 0; off < len;) {
		const int n = len - off < 100 ? len - off : 100;
		if (m->m_len != 0) {
			struct mbuf *nm = m_get(M_WAIT, MT_DATA);
			nm->m_len = 0;
			m->m_next = nm;
			m = nm;
		}
		memcpy(mtod(m, uint8_t *), f + off, (size_t)n);
		m->m_len = n;
		off += n;
	}
	top->m_pkthdr.len = len;
	return top;
}

void
flat(struct mbuf *m, uint8_t *out, int *len)
{
	*len = m_length(m);
	m_copydata(m, 0, *len, out);
}

void *
comp_state()
{
	void *s = Z->comp_alloc(opt15, 4);
	KT_EXPECT(s != nullptr);
	KT_EXPECT_EQ(Z->comp_init(s, opt15, 4, 0, 0, 0), 1);
	return s;
}

void *
decomp_state()
{
	void *s = Z->decomp_alloc(opt15, 4);
	KT_EXPECT(s != nullptr);
	KT_EXPECT_EQ(Z->decomp_init(s, opt15, 4, 0, 0, 1500, 1), 1);
	return s;
}

uint8_t fbuf[2048], obuf[70000];

} // namespace

KTEST(ppp_deflate, options_and_the_registry)
{
	net_boot();
	struct {
		uint8_t o[5];
		int len;
		bool ok, comp_ok;
	} cases[] = {
	    {{26, 4, 0x78, 0}, 4, true, true},		// window 15
	    {{26, 4, 0x18, 0}, 4, true, true},		// window 9
	    // Window 8: received, but zlib will not deflate a raw stream so small.
	    {{26, 4, 0x08, 0}, 4, true, false},
	    {{24, 4, 0x78, 0}, 4, true, true},		// the draft's number
	    {{26, 4, 0x88, 0}, 4, false, false},	// window 16
	    {{26, 4, 0x77, 0}, 4, false, false},	// method 7
	    {{26, 4, 0x78, 1}, 4, false, false},	// check method 1
	    {{26, 5, 0x78, 0, 0}, 5, false, false},	// length 5
	    {{26, 3, 0x78, 0}, 4, false, false},
	    {{21, 4, 0x78, 0}, 4, false, false},
	};
	for (const auto &c : cases) {
		void *s = Z->comp_alloc(c.o, c.len);
		void *d = Z->decomp_alloc(c.o, c.len);
		KT_EXPECT_EQ(s != nullptr, c.comp_ok);
		KT_EXPECT_EQ(d != nullptr, c.ok);
		if (s != nullptr)
			Z->comp_free(s);
		if (d != nullptr)
			Z->decomp_free(d);
	}
	// Initialising with another window than the allocated one fails.
	void *s = Z->comp_alloc(opt15, 4);
	const uint8_t w8[4] = {26, 4, 0x08, 0};
	KT_EXPECT_EQ(Z->comp_init(s, w8, 4, 0, 0, 0), 0);
	KT_EXPECT_EQ(Z->comp_init(s, opt15, 4, 0, 0, 0), 1);
	Z->comp_free(s);

	KT_EXPECT_EQ(ppp_deflate_modcmd(0, nullptr), 0);
	KT_EXPECT_EQ(ppp_deflate_modcmd(0, nullptr), EEXIST);
	KT_EXPECT(ppp_get_compressor(26, false) == &ppp_deflate[0]);
	KT_EXPECT(ppp_get_compressor(24, true) == &ppp_deflate[1]);
	KT_EXPECT_EQ(ppp_deflate_modcmd(1, nullptr), EBUSY);
	ppp_compressor_rele(&ppp_deflate[1]);
	KT_EXPECT_EQ(ppp_deflate_modcmd(2, nullptr), 0);
	KT_EXPECT_EQ(ppp_deflate_modcmd(7, nullptr), ENOTTY);
	KT_EXPECT_EQ(ppp_deflate_modcmd(1, nullptr), 0);
	KT_EXPECT_EQ(ppp_deflate_modcmd(1, nullptr), ENOENT);
	KT_EXPECT(ppp_get_compressor(26, false) == nullptr);
}

KTEST(ppp_deflate, packets_between_our_states_with_incompressible_ones_between)
{
	net_boot();
	void *tx = comp_state(), *rx = decomp_state();
	int compressed = 0, plain = 0;
	static const int protos[] = {0x0021, 0x0057, 0x0281, 0x002d};
	for (int i = 0; i < 300; i++) {
		const int kind = (int)(rnd() % 5 == 0 ? 1 : rnd() % 6 == 0 ? 2 : 0);
		const int proto = protos[rnd() % 4];
		const int flen = make_frame(fbuf, proto, (int)(rnd() % 1500), kind);
		struct mbuf *m = chain(fbuf, flen), *c = nullptr;
		const int n = Z->compress(tx, &c, m, flen, 1504);
		if (c == nullptr) {
			KT_EXPECT_EQ(n, flen);
			Z->incomp(rx, m);
			plain++;
		} else {
			compressed++;
			KT_EXPECT_LT(n, flen);
			KT_EXPECT_EQ(m_length(c), n);
			uint8_t h[6];
			m_copydata(c, 0, 6, h);
			KT_EXPECT_EQ(h[3], PPP_COMP);
			KT_EXPECT_EQ(h[4] << 8 | h[5], i);
			struct mbuf *d = nullptr;
			KT_EXPECT_EQ(Z->decompress(rx, c, &d), DECOMP_OK);
			KT_ASSERT(d != nullptr);
			int dlen;
			flat(d, obuf, &dlen);
			KT_EXPECT_EQ(dlen, flen);
			KT_EXPECT(dlen == flen && memcmp(obuf, fbuf, (size_t)flen) == 0);
			m_freem(d);
			m_freem(c);
		}
		m_freem(m);
	}
	KT_EXPECT_GT(compressed, 150);
	KT_EXPECT_GT(plain, 20);
	struct compstat cs;
	Z->comp_stat(tx, &cs);
	KT_EXPECT_EQ(cs.unc_packets, 300u);
	KT_EXPECT_EQ(cs.comp_packets, (uint32_t)compressed);
	KT_EXPECT_EQ(cs.inc_packets, (uint32_t)plain);
	KT_EXPECT_GT(cs.ratio, 256u);

	// LCP and CCP frames are never compressed and use no sequence number.
	int flen = make_frame(fbuf, 0xc021, 200, 2);
	struct mbuf *m = chain(fbuf, flen), *c = nullptr;
	KT_EXPECT_EQ(Z->compress(tx, &c, m, flen, 1504), flen);
	KT_EXPECT(c == nullptr);
	m_freem(m);
	flen = make_frame(fbuf, 0x0021, 300, 2);
	m = chain(fbuf, flen);
	Z->compress(tx, &c, m, flen, 1504);
	KT_ASSERT(c != nullptr);
	uint8_t h[6];
	m_copydata(c, 0, 6, h);
	KT_EXPECT_EQ(h[4] << 8 | h[5], 300);
	// One ahead of the expected number: refused, the stream untouched.
	h[5]++;
	m_copyback(c, 5, 1, &h[5]);
	struct mbuf *d = nullptr;
	KT_EXPECT_EQ(Z->decompress(rx, c, &d), DECOMP_ERROR);
	h[5]--;
	m_copyback(c, 5, 1, &h[5]);
	KT_EXPECT_EQ(Z->decompress(rx, c, &d), DECOMP_OK);
	KT_ASSERT(d != nullptr);
	int dlen;
	flat(d, obuf, &dlen);
	KT_EXPECT(dlen == flen && memcmp(obuf, fbuf, (size_t)flen) == 0);
	m_freem(d);
	// Garbage after a good header is a fatal error; a short packet an error.
	const uint8_t junk[] = {0xff, 0x03, 0x00, 0xfd, 0x01, 0x2d, 0xff, 0xff, 0xff, 0xff};
	struct mbuf *j = chain(junk, sizeof(junk));
	KT_EXPECT_EQ(Z->decompress(rx, j, &d), DECOMP_FATALERROR);
	m_freem(j);
	j = chain(junk, 5);
	KT_EXPECT_EQ(Z->decompress(rx, j, &d), DECOMP_ERROR);
	m_freem(j);
	m_freem(c);
	m_freem(m);
	Z->comp_free(tx);
	Z->decomp_free(rx);
}

// A packet whose compressed frame cannot be had goes as an uncompressed
// one, counted so, and keeps nothing; the receiver takes it into its
// history, so the streams stay in step and the packets after come through
// whole. Each no-wait request of a packet fails in turn.
KTEST(ppp_deflate, a_packet_whose_frame_cannot_be_had_goes_uncompressed)
{
	net_boot();
	void *tx = comp_state(), *rx = decomp_state();
	auto roundtrip = [&](int flen) {
		struct mbuf *m = chain(fbuf, flen), *c = nullptr;
		const int n = Z->compress(tx, &c, m, flen, 1504);
		KT_ASSERT(c != nullptr);
		KT_EXPECT_EQ(m_length(c), n);
		struct mbuf *d = nullptr;
		KT_EXPECT_EQ(Z->decompress(rx, c, &d), DECOMP_OK);
		KT_ASSERT(d != nullptr);
		int dlen;
		flat(d, obuf, &dlen);
		KT_EXPECT(dlen == flen && memcmp(obuf, fbuf, (size_t)flen) == 0);
		m_freem(d);
		m_freem(c);
		m_freem(m);
	};
	// The working buffer at its full size first: it stays.
	roundtrip(make_frame(fbuf, 0x0021, 1400, 0));
	u_int plain = 0;
	for (u_int n = 1;; n++) {
		const int flen = make_frame(fbuf, 0x0021, 1400, 0);
		struct mbuf *m = chain(fbuf, flen), *c = nullptr;
		struct compstat before_cs;
		Z->comp_stat(tx, &before_cs);
		const struct ktest_mem_out before = ktest_mem_out();
		ktest_allocfail_nth(n);
		const int len = Z->compress(tx, &c, m, flen, 1504);
		const u_int failed = ktest_allocfail_off();
		struct compstat cs;
		Z->comp_stat(tx, &cs);
		if (c == nullptr) {
			plain++;
			KT_EXPECT_EQ(len, flen);
			KT_EXPECT_EQ(cs.inc_packets, before_cs.inc_packets + 1);
			KT_EXPECT_EQ(cs.comp_packets, before_cs.comp_packets);
			KT_EXPECT_MEM_OUT(before);
			Z->incomp(rx, m);
		} else {
			struct mbuf *d = nullptr;
			KT_EXPECT_EQ(Z->decompress(rx, c, &d), DECOMP_OK);
			KT_ASSERT(d != nullptr);
			int dlen;
			flat(d, obuf, &dlen);
			KT_EXPECT(dlen == flen && memcmp(obuf, fbuf, (size_t)flen) == 0);
			m_freem(d);
			m_freem(c);
		}
		m_freem(m);
		if (failed == 0) {
			KT_EXPECT(c != nullptr);
			break;
		}
	}
	// The frame's buffer, its mbuf and its cluster at least.
	KT_EXPECT_GE(plain, 3u);
	for (int i = 0; i < 5; i++)
		roundtrip(make_frame(fbuf, 0x0021, 700, 0));
	Z->comp_free(tx);
	Z->decomp_free(rx);
}

// A state whose memory runs out part way (its record, then the stream's
// own blocks) is none, and nothing of it is kept; each no-wait request
// fails in turn, then the state is made and works. The sweep runs twice:
// the first lets the arena's caches take what pages they keep, the second
// checks the arena's bytes too (the stream's large blocks).
KTEST(ppp_deflate, a_state_out_of_memory_is_none_and_keeps_nothing)
{
	net_boot();
	const bool sides[] = {false, true};
	for (int sweep = 0; sweep < 2; sweep++)
		for (bool decomp : sides) {
			u_int refused = 0;
			for (u_int n = 1;; n++) {
				const struct ktest_mem_out before = ktest_mem_out();
				ktest_allocfail_nth(n);
				void *st = decomp ? Z->decomp_alloc(opt15, 4) : Z->comp_alloc(opt15, 4);
				const u_int failed = ktest_allocfail_off();
				if (failed == 0) {
					KT_ASSERT(st != nullptr);
					if (decomp)
						Z->decomp_free(st);
					else
						Z->comp_free(st);
					break;
				}
				KT_EXPECT(st == nullptr);
				KT_EXPECT_MEM_OUT(before);
				if (sweep == 1)
					KT_EXPECT_EQ(ktest_mem_out().arena, before.arena);
				refused++;
			}
			KT_EXPECT_GE(refused, 2u);
		}
	void *tx = comp_state(), *rx = decomp_state();
	const int flen = make_frame(fbuf, 0x0021, 600, 0);
	struct mbuf *m = chain(fbuf, flen), *c = nullptr;
	Z->compress(tx, &c, m, flen, 1504);
	KT_ASSERT(c != nullptr);
	struct mbuf *d = nullptr;
	KT_EXPECT_EQ(Z->decompress(rx, c, &d), DECOMP_OK);
	KT_ASSERT(d != nullptr);
	KT_EXPECT_EQ(m_length(d), flen);
	m_freem(d);
	m_freem(c);
	m_freem(m);
	Z->comp_free(tx);
	Z->decomp_free(rx);
}

KTEST(ppp_deflate, both_directions_against_python_zlib)
{
	net_boot();
	// The corpus: 120 frames of four protocols and three kinds of payload.
	static uint8_t corpus[120][1600];
	static int lens[120];
	for (int i = 0; i < 120; i++) {
		static const int protos[] = {0x0021, 0x0057, 0x0281, 0x002f};
		const int kind = i % 7 == 3 ? 1 : i % 5 == 4 ? 2 : 0;
		lens[i] = make_frame(corpus[i], protos[i % 4], (int)(rnd() % 1500), kind);
	}
	static uint8_t rec[120 * 1700], back[120 * 1700];
	size_t rl = 0;

	// Ours to python: python must decode every compressed frame to the
	// stream bytes we fed, mirroring the frames that went uncompressed.
	void *tx = comp_state();
	bool sent_plain[120];
	for (int i = 0; i < 120; i++) {
		struct mbuf *m = chain(corpus[i], lens[i]), *c = nullptr;
		Z->compress(tx, &c, m, lens[i], 1504);
		sent_plain[i] = c == nullptr;
		struct mbuf *src = c != nullptr ? c : m;
		const uint32_t n = (uint32_t)m_length(src);
		rec[rl++] = c != nullptr ? 1 : 0;
		memcpy(rec + rl, &n, 4);
		rl += 4;
		m_copydata(src, 0, (int)n, rec + rl);
		rl += n;
		if (c != nullptr)
			m_freem(c);
		m_freem(m);
	}
	Z->comp_free(tx);
	long got = pppz_peer("decode", rec, rl, back, sizeof(back));
	KT_ASSERT(got >= 0);
	size_t off = 0;
	int decoded = 0;
	for (int i = 0; i < 120; i++) {
		if (sent_plain[i])
			continue;
		KT_ASSERT((long)(off + 4) <= got);
		uint32_t n;
		memcpy(&n, back + off, 4);
		off += 4;
		const int skip = (corpus[i][2] == 0) ? 3 : 2;
		KT_EXPECT_EQ((int)n, lens[i] - skip);
		KT_EXPECT(memcmp(back + off, corpus[i] + skip, n) == 0);
		off += n;
		decoded++;
	}
	KT_EXPECT_GT(decoded, 80);

	// Python's to ours.
	rl = 0;
	for (int i = 0; i < 120; i++) {
		const uint32_t n = (uint32_t)lens[i];
		memcpy(rec + rl, &n, 4);
		rl += 4;
		memcpy(rec + rl, corpus[i], n);
		rl += n;
	}
	got = pppz_peer("encode", rec, rl, back, sizeof(back));
	KT_ASSERT(got >= 0);
	void *rx = decomp_state();
	off = 0;
	for (int i = 0; i < 120; i++) {
		KT_ASSERT((long)(off + 4) <= got);
		uint32_t n;
		memcpy(&n, back + off, 4);
		off += 4;
		struct mbuf *c = chain(back + off, (int)n), *d = nullptr;
		off += n;
		KT_EXPECT_EQ(Z->decompress(rx, c, &d), DECOMP_OK);
		m_freem(c);
		KT_ASSERT(d != nullptr);
		int dlen;
		flat(d, obuf, &dlen);
		KT_EXPECT_EQ(dlen, lens[i]);
		KT_EXPECT(dlen == lens[i] && memcmp(obuf, corpus[i], (size_t)dlen) == 0);
		m_freem(d);
	}
	Z->decomp_free(rx);
}

// The registry takes a batch whole or not at all: one number already
// registered anywhere in it refuses all; a batch leaves only whole, and
// not while any member is held or when any is not the one registered.
KTEST(ppp_deflate, the_registry_takes_and_drops_batches_whole)
{
	net_boot();
	KT_ASSERT_EQ(ppp_deflate_modcmd(0, nullptr), 0);
	static struct compressor extra[2], dup_first[2], dup_second[2];
	extra[0] = ppp_deflate[0];
	extra[0].compress_proto = 90;
	extra[1] = ppp_deflate[0];
	extra[1].compress_proto = 91;
	dup_first[0] = ppp_deflate[0];		// 26, already there
	dup_first[1] = extra[0];
	dup_second[0] = extra[0];
	dup_second[1] = ppp_deflate[1];		// 24, already there
	KT_EXPECT_EQ(ppp_register_compressor(dup_first, 2), EEXIST);
	KT_EXPECT_EQ(ppp_register_compressor(dup_second, 2), EEXIST);
	KT_EXPECT(ppp_get_compressor(90, false) == nullptr);
	KT_EXPECT(ppp_get_compressor(26, false) == &ppp_deflate[0]);
	KT_EXPECT_EQ(ppp_register_compressor(extra, 2), 0);
	KT_EXPECT(ppp_get_compressor(90, false) == &extra[0]);
	KT_EXPECT(ppp_get_compressor(91, false) == &extra[1]);
	// Held: the batch stays, both of it.
	KT_EXPECT(ppp_get_compressor(90, true) == &extra[0]);
	KT_EXPECT_EQ(ppp_unregister_compressor(extra, 2), EBUSY);
	KT_EXPECT(ppp_get_compressor(91, false) == &extra[1]);
	ppp_compressor_rele(&extra[0]);
	KT_EXPECT(ppp_get_compressor(91, true) == &extra[1]);
	KT_EXPECT_EQ(ppp_unregister_compressor(extra, 2), EBUSY);
	KT_EXPECT(ppp_get_compressor(90, false) == &extra[0]);
	ppp_compressor_rele(&extra[1]);
	// A copy is not the registered record: refused, nothing leaves.
	KT_EXPECT_EQ(ppp_unregister_compressor(dup_second, 2), ENOENT);
	KT_EXPECT(ppp_get_compressor(90, false) == &extra[0]);
	KT_EXPECT(ppp_get_compressor(24, false) == &ppp_deflate[1]);
	KT_EXPECT_EQ(ppp_unregister_compressor(extra, 2), 0);
	KT_EXPECT(ppp_get_compressor(90, false) == nullptr);
	KT_EXPECT(ppp_get_compressor(91, false) == nullptr);
	KT_EXPECT_EQ(ppp_deflate_modcmd(1, nullptr), 0);
}

// Protocols the method leaves alone: above 0x3fff (control protocols)
// and the two compressed ones (0xfd, 0xfb) go as they are, use no
// sequence number and stay out of the receiver's history; the numbers
// around them (0x3fff, 0xfc, 0xfe) are compressed, their sequence
// numbers in step on both sides.
KTEST(ppp_deflate, which_protocols_are_compressed_and_numbered)
{
	net_boot();
	void *tx = comp_state(), *rx = decomp_state();
	// 0x3fff has an odd high byte, so the far end cannot rebuild its
	// header; its stream still keeps the histories in step.
	// Random data (kind 1) does not shrink: sent as it is, yet numbered
	// and taken into the history when its protocol is one compressed.
	const struct {
		int proto;
		bool compressed, rebuilt;
		int kind;
	} cases[] = {
		{0x0021, true, true, 0}, {0x3fff, true, false, 0}, {0x4000, false, false, 0},
		{0x8021, false, false, 0}, {0xc021, false, false, 0}, {0x00fd, false, false, 0},
		{0x00fb, false, false, 0}, {0x00fc, true, false, 0}, {0x00fe, true, false, 0},
		{0x4021, false, false, 0}, {0x3e21, true, true, 0}, {0x3fff, false, false, 1},
		{0x0057, true, true, 0}, {0x4000, false, false, 1}, {0x0021, true, true, 0},
	};
	int seq = 0;
	for (const auto &c : cases) {
		const int flen = make_frame(fbuf, c.proto, 600, c.kind);
		struct mbuf *m = chain(fbuf, flen), *out = nullptr;
		const int n = Z->compress(tx, &out, m, flen, 1504);
		KT_EXPECT_EQ(out != nullptr, c.compressed);
		if (out == nullptr) {
			KT_EXPECT_EQ(n, flen);
			Z->incomp(rx, m);
			m_freem(m);
			if (c.kind == 1 && c.proto <= 0x3fff)
				seq++;
			continue;
		}
		uint8_t h[6];
		m_copydata(out, 0, 6, h);
		KT_EXPECT_EQ(h[4] << 8 | h[5], seq);
		seq++;
		struct mbuf *d = nullptr;
		KT_EXPECT_EQ(Z->decompress(rx, out, &d), DECOMP_OK);
		KT_ASSERT(d != nullptr);
		int dlen;
		flat(d, obuf, &dlen);
		if (c.rebuilt) {
			KT_EXPECT_EQ(dlen, flen);
			KT_EXPECT(dlen == flen && memcmp(obuf, fbuf, (size_t)flen) == 0);
		}
		m_freem(d);
		m_freem(out);
		m_freem(m);
	}
	Z->comp_free(tx);
	Z->decomp_free(rx);
}
