// The PPP LZW compressor: its options, packets through our own pair of
// states with incompressible ones between, sequence numbers, CLEAR and the
// width restart, a bounded fuzz of the decompressor, and both directions
// against a python model written from the method's description.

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

long ppplzw_peer(const char *mode, const uint8_t *in, size_t inlen, uint8_t *out, size_t outcap);

namespace {

struct compressor *const Q = &ppp_qor_compress;

uint32_t seed = 0x1977;
uint32_t
rnd()
{
	seed = seed * 1103515245u + 12345u;
	return seed >> 8;
}

int
make_frame(uint8_t *f, int proto, int len, int kind)
{
	static const char words[] = "lempel ziv welch codes grow from nine bits to the widest ";
	f[0] = 0xff;
	f[1] = 0x03;
	f[2] = (uint8_t)(proto >> 8);
	f[3] = (uint8_t)proto;
	for (int i = 0; i < len; i++)
		f[4 + i] = kind == 0 ? (uint8_t)words[(i * 5 + (int)(rnd() % 4)) % (sizeof(words) - 1)]
		    : kind == 1 ? (uint8_t)rnd() : (uint8_t)'z';
	return len + 4;
}

struct mbuf *
chain(const uint8_t *f, int len)
{
	struct mbuf *top = m_gethdr(M_WAIT, MT_DATA);
	top->m_len = 0;
	struct mbuf *m = top;
	for (int off = 0; off < len;) {
		const int n = len - off < 90 ? len - off : 90;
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

void *
state(const uint8_t *opt, bool decomp)
{
	void *s = decomp ? Q->decomp_alloc(opt, 3) : Q->comp_alloc(opt, 3);
	KT_EXPECT(s != nullptr);
	if (s != nullptr)
		KT_EXPECT_EQ(decomp ? Q->decomp_init(s, opt, 3, 0, 0, 1500, 0)
				    : Q->comp_init(s, opt, 3, 0, 0, 0),
		    1);
	return s;
}

uint8_t fbuf[2048], obuf[4096];

// One frame through tx and rx: compressed or fed to incomp; true if compressed.
bool
pass(void *tx, void *rx, const uint8_t *f, int flen, int *seq)
{
	struct mbuf *m = chain(f, flen), *c = nullptr;
	const int n = Q->compress(tx, &c, m, flen, 1504);
	bool compressed = c != nullptr;
	if (c == nullptr) {
		Q->incomp(rx, m);
	} else {
		KT_EXPECT_EQ(m_length(c), n);
		uint8_t h[6];
		m_copydata(c, 0, 6, h);
		if (seq != nullptr)
			*seq = h[4] << 8 | h[5];
		struct mbuf *d = nullptr;
		KT_EXPECT_EQ(Q->decompress(rx, c, &d), DECOMP_OK);
		if (d != nullptr) {
			const int dlen = m_length(d);
			m_copydata(d, 0, dlen, obuf);
			KT_EXPECT_EQ(dlen, flen);
			KT_EXPECT(dlen == flen && memcmp(obuf, f, (size_t)flen) == 0);
			m_freem(d);
		}
		m_freem(c);
	}
	m_freem(m);
	return compressed;
}

} // namespace

KTEST(ppp_lzw, options_and_the_module)
{
	net_boot();
	struct {
		uint8_t o[3];
		int len;
		bool ok;
	} cases[] = {
	    {{21, 3, 0x2f}, 3, true},	// version 1, width 15
	    {{21, 3, 0x29}, 3, true},	// width 9
	    {{21, 3, 0x28}, 3, false},	// width 8
	    {{21, 3, 0x30}, 3, false},	// width 16
	    {{21, 3, 0x4c}, 3, false},	// version 2
	    {{21, 4, 0x2f}, 3, false},
	    {{26, 3, 0x2f}, 3, false},
	    {{21, 3, 0x2f}, 2, false},
	};
	for (const auto &c : cases) {
		void *s = Q->comp_alloc(c.o, c.len), *d = Q->decomp_alloc(c.o, c.len);
		KT_EXPECT_EQ(s != nullptr, c.ok);
		KT_EXPECT_EQ(d != nullptr, c.ok);
		if (s != nullptr)
			Q->comp_free(s);
		if (d != nullptr)
			Q->decomp_free(d);
	}
	const uint8_t w15[3] = {21, 3, 0x2f}, w12[3] = {21, 3, 0x2c};
	void *s = Q->comp_alloc(w15, 3);
	// A compressor that has sent nothing reports nothing, ratio included.
	struct compstat cs;
	memset(&cs, 0xee, sizeof(cs));
	Q->comp_stat(s, &cs);
	KT_EXPECT_EQ(cs.unc_bytes, 0u);
	KT_EXPECT_EQ(cs.comp_bytes, 0u);
	KT_EXPECT_EQ(cs.unc_packets, 0u);
	KT_EXPECT_EQ(cs.ratio, 0u);
	KT_EXPECT_EQ(Q->comp_init(s, w12, 3, 0, 0, 0), 0);
	KT_EXPECT_EQ(Q->comp_init(s, w15, 3, 0, 0, 0), 1);
	Q->comp_free(s);
	KT_EXPECT_EQ(ppp_qorcomp_modcmd(0, nullptr), 0);
	KT_EXPECT(ppp_get_compressor(21, false) == Q);
	KT_EXPECT_EQ(ppp_qorcomp_modcmd(0, nullptr), EEXIST);
	KT_EXPECT_EQ(ppp_qorcomp_modcmd(2, nullptr), 0);
	KT_EXPECT_EQ(ppp_qorcomp_modcmd(9, nullptr), ENOTTY);
	KT_EXPECT_EQ(ppp_qorcomp_modcmd(1, nullptr), 0);
}

KTEST(ppp_lzw, packets_sequence_numbers_and_clear_between_our_states)
{
	net_boot();
	static const uint8_t opts[][3] = {{21, 3, 0x2f}, {21, 3, 0x29}};
	for (const auto &o : opts) {
		void *tx = state(o, false), *rx = state(o, true);
		int compressed = 0, plain = 0, seq = -1;
		for (int i = 0; i < 400; i++) {
			// Text, then a stretch of noise that spoils the ratio, then text.
			const int kind = i >= 150 && i < 250 ? 1 : (i % 9 == 0 ? 2 : 0);
			const int flen = make_frame(fbuf, i % 3 ? 0x21 : 0x57, (int)(rnd() % 1400), kind);
			if (pass(tx, rx, fbuf, flen, &seq)) {
				compressed++;
				KT_EXPECT_EQ(seq, i);
			} else
				plain++;
		}
		KT_EXPECT_GT(compressed, 200);
		KT_EXPECT_GT(plain, 50);
		struct compstat cs;
		Q->comp_stat(tx, &cs);
		KT_EXPECT_EQ(cs.unc_packets, 400u);
		KT_EXPECT_EQ(cs.comp_packets, (uint32_t)compressed);

		// A reset on both sides starts again at sequence 0 with an empty
		// dictionary; LCP is not compressed and takes no sequence number.
		Q->comp_reset(tx);
		Q->decomp_reset(rx);
		int flen = make_frame(fbuf, 0xc021, 100, 2);
		struct mbuf *m = chain(fbuf, flen), *c = nullptr;
		KT_EXPECT_EQ(Q->compress(tx, &c, m, flen, 1504), flen);
		KT_EXPECT(c == nullptr);
		m_freem(m);
		flen = make_frame(fbuf, 0x21, 600, 2);
		m = chain(fbuf, flen);
		Q->compress(tx, &c, m, flen, 1504);
		KT_ASSERT(c != nullptr);
		uint8_t h[6];
		m_copydata(c, 0, 6, h);
		KT_EXPECT_EQ(h[4] << 8 | h[5], 0);
		// One ahead: error 1, nothing touched; then the right one passes.
		h[5]++;
		m_copyback(c, 5, 1, &h[5]);
		struct mbuf *d = nullptr;
		KT_EXPECT_EQ(Q->decompress(rx, c, &d), DECOMP_ERROR);
		h[5]--;
		m_copyback(c, 5, 1, &h[5]);
		KT_EXPECT_EQ(Q->decompress(rx, c, &d), DECOMP_OK);
		KT_ASSERT(d != nullptr);
		m_copydata(d, 0, flen, obuf);
		KT_EXPECT(m_length(d) == flen && memcmp(obuf, fbuf, (size_t)flen) == 0);
		m_freem(d);
		m_freem(c);
		m_freem(m);
		flen = make_frame(fbuf, 0x21, 300, 0);
		int s1 = -1;
		KT_EXPECT(pass(tx, rx, fbuf, flen, &s1));
		KT_EXPECT_EQ(s1, 1);
		Q->comp_free(tx);
		Q->decomp_free(rx);
	}
}

// A packet whose compressed copy cannot have all its mbufs goes as an
// uncompressed one, never cut short, and keeps none of them; a copy that
// only lacks its cluster is stored in plain mbufs. The two dictionaries
// stay in step throughout, so the packets after come through whole.
KTEST(ppp_lzw, a_packet_whose_copy_cannot_be_stored_goes_uncompressed)
{
	net_boot();
	static const uint8_t opt[3] = {21, 3, 0x2f};
	void *tx = state(opt, false), *rx = state(opt, true);
	const struct {
		u_int nth;
		bool every;	// that request and all after it
		bool compressed;
	} cases[] = {
		{1, false, false},	// the header mbuf
		{2, false, true},	// its cluster: plain mbufs instead
		{2, true, false},	// the cluster and the mbufs after it
		{3, false, true},	// nothing more asked for
	};
	for (const auto &k : cases) {
		const int flen = make_frame(fbuf, 0x21, 1200, 0);
		struct mbuf *m = chain(fbuf, flen), *c = nullptr;
		const struct ktest_mem_out before = ktest_mem_out();
		if (k.every)
			ktest_allocfail_from(k.nth);
		else
			ktest_allocfail_nth(k.nth);
		(void)Q->compress(tx, &c, m, flen, 1504);
		(void)ktest_allocfail_off();
		KT_EXPECT_EQ(c != nullptr, k.compressed);
		if (c == nullptr) {
			KT_EXPECT_MEM_OUT(before);
			Q->incomp(rx, m);
		} else {
			struct mbuf *d = nullptr;
			KT_EXPECT_EQ(Q->decompress(rx, c, &d), DECOMP_OK);
			KT_ASSERT(d != nullptr);
			KT_EXPECT_EQ(m_length(d), flen);
			m_copydata(d, 0, flen, obuf);
			KT_EXPECT_EQ(memcmp(obuf, fbuf, (size_t)flen), 0);
			m_freem(d);
			m_freem(c);
		}
		m_freem(m);
	}
	for (int i = 0; i < 5; i++) {
		const int flen = make_frame(fbuf, 0x21, 800, 0);
		KT_EXPECT(pass(tx, rx, fbuf, flen, nullptr));
	}
	Q->comp_free(tx);
	Q->decomp_free(rx);
}

// States that cannot be had are none, with nothing kept (the
// decompressor's code lengths as its second request); a decompressed copy
// without its mbuf or its cluster is an error that keeps neither, and
// after the reset both sides make the next packet comes through whole.
KTEST(ppp_lzw, states_and_copies_out_of_memory_keep_nothing)
{
	net_boot();
	static const uint8_t opt[3] = {21, 3, 0x2f};
	const struct {
		bool decomp;
		u_int requests;
	} sides[] = {{false, 1}, {true, 2}};
	for (const auto &sd : sides) {
		for (u_int n = 1; n <= sd.requests; n++) {
			const struct ktest_mem_out before = ktest_mem_out();
			ktest_allocfail_nth(n);
			void *st = sd.decomp ? Q->decomp_alloc(opt, 3) : Q->comp_alloc(opt, 3);
			KT_EXPECT_EQ(ktest_allocfail_off(), 1u);
			KT_EXPECT(st == nullptr);
			KT_EXPECT_MEM_OUT(before);
			KT_EXPECT_EQ(ktest_mem_out().arena, before.arena);	// the large state
		}
	}
	void *tx = state(opt, false), *rx = state(opt, true);
	u_int errors = 0;
	for (u_int n = 1;; n++) {
		const struct ktest_mem_out before = ktest_mem_out();
		const int flen = make_frame(fbuf, 0x21, 1400, 2);	// a run: expands a lot
		struct mbuf *m = chain(fbuf, flen), *c = nullptr;
		(void)Q->compress(tx, &c, m, flen, 1504);
		m_freem(m);
		KT_ASSERT(c != nullptr);
		struct mbuf *d = nullptr;
		ktest_allocfail_nth(n);
		const int r = Q->decompress(rx, c, &d);
		const u_int failed = ktest_allocfail_off();
		m_freem(c);
		if (failed == 0) {
			KT_EXPECT_EQ(r, DECOMP_OK);
			KT_ASSERT(d != nullptr);
			KT_EXPECT_EQ(m_length(d), flen);
			m_freem(d);
			break;
		}
		KT_EXPECT_EQ(r, DECOMP_ERROR);
		KT_EXPECT(d == nullptr);
		KT_EXPECT_MEM_OUT(before);
		errors++;
		Q->comp_reset(tx);
		Q->decomp_reset(rx);
	}
	KT_EXPECT_GE(errors, 2u);
	Q->comp_free(tx);
	Q->decomp_free(rx);
}

KTEST(ppp_lzw, bounded_fuzz_of_the_decompressor)
{
	net_boot();
	const uint8_t o[3] = {21, 3, 0x2c};
	void *tx = state(o, false), *rx = state(o, true);
	// Some history first, so codes above 256 mean something.
	for (int i = 0; i < 20; i++)
		pass(tx, rx, fbuf, make_frame(fbuf, 0x21, 500, 0), nullptr);
	int ok = 0, err = 0, fatal = 0;
	for (int i = 0; i < 2000; i++) {
		uint8_t f[200];
		const int len = 6 + (int)(rnd() % 150);
		for (int j = 0; j < len; j++)
			f[j] = (uint8_t)rnd();
		f[2] = 0;
		f[3] = 0xfd;
		struct mbuf *m = chain(f, len), *d = nullptr;
		const int r0 = Q->decompress(rx, m, &d);
		if (r0 == DECOMP_ERROR) {
			// Wrong number: resynchronise both ends through a reset and
			// try the same bytes as the expected packet 0.
			Q->decomp_reset(rx);
			f[4] = f[5] = 0;
			m_freem(m);
			m = chain(f, len);
			const int r = Q->decompress(rx, m, &d);
			if (r == DECOMP_OK)
				ok++;
			else if (r == DECOMP_ERROR)
				err++;
			else
				fatal++;
		} else if (r0 == DECOMP_OK)
			ok++;
		else
			fatal++;
		if (d != nullptr)
			m_freem(d);
		m_freem(m);
	}
	KT_EXPECT_EQ(ok + err + fatal, 2000);
	KT_EXPECT_GT(fatal, 0);
	Q->comp_free(tx);
	Q->decomp_free(rx);
}

KTEST(ppp_lzw, both_directions_against_a_python_model)
{
	net_boot();
	static uint8_t corpus[300][1500];
	static int lens[300];
	for (int i = 0; i < 300; i++) {
		const int kind = i >= 120 && i < 200 ? 1 : (i % 7 == 0 ? 2 : 0);
		lens[i] = make_frame(corpus[i], i % 4 ? 0x21 : 0x57, (int)(rnd() % 1400), kind);
	}
	static uint8_t rec[300 * 1600], back[300 * 1600];
	static const struct {
		uint8_t opt[3];
		const char *decode, *encode;
		bool clears;
	} widths[] = {
	    {{21, 3, 0x2f}, "15 decode", "15 encode", false},
	    {{21, 3, 0x29}, "9 decode", "9 encode", true},
	};
	for (const auto &w : widths) {
		// Ours to the model.
		void *tx = state(w.opt, false);
		size_t rl = 0;
		bool plain[300];
		for (int i = 0; i < 300; i++) {
			struct mbuf *m = chain(corpus[i], lens[i]), *c = nullptr;
			Q->compress(tx, &c, m, lens[i], 1504);
			plain[i] = c == nullptr;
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
		Q->comp_free(tx);
		long got = ppplzw_peer(w.decode, rec, rl, back, sizeof(back));
		KT_ASSERT(got >= 0);
		size_t off = 0;
		int decoded = 0;
		for (int i = 0; i < 300; i++) {
			if (plain[i])
				continue;
			KT_ASSERT((long)(off + 4) <= got);
			uint32_t n;
			memcpy(&n, back + off, 4);
			off += 4;
			KT_EXPECT_EQ((int)n, lens[i] - 3);
			KT_EXPECT(memcmp(back + off, corpus[i] + 3, n) == 0);
			off += n;
			decoded++;
		}
		KT_ASSERT((long)(off + 8) == got);
		uint32_t tag, clears;
		memcpy(&tag, back + off, 4);
		memcpy(&clears, back + off + 4, 4);
		KT_EXPECT_EQ(tag, 0xffffffffu);
		KT_EXPECT_EQ(clears > 0, w.clears);
		KT_EXPECT_GT(decoded, 150);

		// The model's to ours, uncompressed frames through incomp.
		rl = 0;
		for (int i = 0; i < 300; i++) {
			const uint32_t n = (uint32_t)lens[i];
			rec[rl++] = 0;
			memcpy(rec + rl, &n, 4);
			rl += 4;
			memcpy(rec + rl, corpus[i], n);
			rl += n;
		}
		got = ppplzw_peer(w.encode, rec, rl, back, sizeof(back));
		KT_ASSERT(got >= 0);
		void *rx = state(w.opt, true);
		off = 0;
		int theirs = 0;
		for (int i = 0; i < 300; i++) {
			KT_ASSERT((long)(off + 5) <= got);
			const uint8_t kind = back[off];
			uint32_t n;
			memcpy(&n, back + off + 1, 4);
			off += 5;
			struct mbuf *c = chain(back + off, (int)n), *d = nullptr;
			off += n;
			if (kind == 0) {
				Q->incomp(rx, c);
				m_freem(c);
				continue;
			}
			theirs++;
			KT_EXPECT_EQ(Q->decompress(rx, c, &d), DECOMP_OK);
			m_freem(c);
			KT_ASSERT(d != nullptr);
			const int dlen = m_length(d);
			m_copydata(d, 0, dlen, obuf);
			KT_EXPECT_EQ(dlen, lens[i]);
			KT_EXPECT(dlen == lens[i] && memcmp(obuf, corpus[i], (size_t)dlen) == 0);
			m_freem(d);
		}
		KT_EXPECT_GT(theirs, 150);
		Q->decomp_free(rx);
	}
}
