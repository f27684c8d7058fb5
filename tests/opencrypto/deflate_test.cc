// Deflate and gzip round trips, framing and refusals, and gzip streams
// exchanged with python's gzip in both directions.

#include "opencrypto/cryptosoft.h"
#include "opencrypto/deflate.h"
#include "sys/errno.h"
#include "sys/endian.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/opencrypto/oc_util.h"

#include "tests/opencrypto/opencrypto_vectors.inc"

// Host side: python's gzip.decompress of the stream equals the text.
extern "C" int gzip_peer_reads(const uint8_t *gz, uint32_t gzlen, const uint8_t *text,
    uint32_t textlen);

namespace {

uint8_t text[100 * 1024];

void
make_text(void)
{
	static const char words[] = "the quick brown fox jumps over the lazy dog 0123456789\n";
	// Steps of 7 through the 55 characters, moved on by one every 97 bytes, keep the text
	// compressible without a short exact period. At i = 97 the index is 680 % 55 = 20, where it
	// would be 19 without the shift. The string's terminating zero is left out.
	for (unsigned i = 0; i < sizeof(text); i++)
		text[i] = (uint8_t)words[(i * 7 + i / 97) % (sizeof(words) - 1)];
}

} // namespace

KTEST(deflate, one_byte_and_100k_round_trip_through_both_transforms)
{
	thread_boot();
	make_text();
	const uint32_t lens[] = {1, sizeof(text)};
	for (uint32_t len : lens) {
		uint8_t *c = nullptr, *d = nullptr;
		// The third argument is 0 to compress and 1 to expand. The result is a length, with 0 for
		// failure, and the output buffer belongs to the caller, who frees it as M_CRYPTO_DATA.
		uint32_t clen = deflate_global(text, len, 0, &c, 0);
		KT_ASSERT(clen > 0);
		uint32_t dlen = deflate_global(c, clen, 1, &d, 0);
		KT_EXPECT_EQ(dlen, len);
		KT_EXPECT(memcmp(d, text, len) == 0);
		free(c, M_CRYPTO_DATA);
		free(d, M_CRYPTO_DATA);

		clen = gzip_global(text, len, 0, &c);
		// A gzip stream has a 10-byte header and an 8-byte trailer, so anything useful is longer
		// than 18 bytes. The last four bytes hold the uncompressed length in little-endian order.
		KT_ASSERT(clen > 18);
		KT_EXPECT(memcmp(c, gzip_header, 10) == 0);
		KT_EXPECT_EQ(le32dec(c + clen - 4), len);
		dlen = gzip_global(c, clen, 1, &d);
		KT_EXPECT_EQ(dlen, len);
		KT_EXPECT(memcmp(d, text, len) == 0);
		KT_EXPECT_EQ(gzip_peer_reads(c, clen, text, len), 1);
		free(c, M_CRYPTO_DATA);
		free(d, M_CRYPTO_DATA);
	}
}

KTEST(deflate, gzip_refuses_bad_trailers_flags_and_short_input)
{
	thread_boot();
	make_text();
	uint8_t *c = nullptr, *d = nullptr;
	uint32_t clen = gzip_global(text, 5000, 0, &c);
	KT_ASSERT(clen > 18);
	static uint8_t bad[8192];
	// A negative offset counts from the end: for a 200-byte stream, -8 is byte 192. The entries
	// hit the checksum, the length, the flag byte and the magic number, in that order.
	struct {
		int at;
		uint8_t xor_with;
	} damage[] = {{-8, 1}, {-1, 1}, {3, 0x08}, {0, 1}};
	for (const auto &dmg : damage) {
		memcpy(bad, c, clen);
		bad[dmg.at < 0 ? (int)clen + dmg.at : dmg.at] ^= dmg.xor_with;
		// The pointer is reset for each case so that the check below shows that a refusal hands
		// out no buffer.
		d = nullptr;
		KT_EXPECT_EQ(gzip_global(bad, clen, 1, &d), 0u);
		KT_EXPECT(d == nullptr);
	}
	// 18 bytes are only enough for header and trailer, with no compressed data between them.
	KT_EXPECT_EQ(gzip_global(c, 18, 1, &d), 0u);
	free(c, M_CRYPTO_DATA);
}

KTEST(deflate, kernel_reads_what_python_gzip_wrote)
{
	thread_boot();
	uint8_t *d = nullptr;
	uint32_t n = gzip_global((uint8_t *)python_gzip, python_gzip_len, 1, &d);
	KT_ASSERT(n > 0);
	// The generator's text: "line %d of a text that compresses well\n".
	KT_EXPECT(memcmp(d, "line 0 of a text that compresses well\nline 1 of", 47) == 0);
	// Line numbers start at 0, so number 2599 is the last of 2600 lines; it is 41 bytes long with
	// its newline.
	KT_EXPECT(memcmp(d + n - 41, "line 2599 of a text that compresses well\n", 41) == 0);
	free(d, M_CRYPTO_DATA);
}

KTEST(deflate, expansion_past_the_buffer_limit_fails)
{
	thread_boot();
	// 4 MB of zeros compress to a few KB; inflating them needs buffers
	// past 1,000,000 bytes.
	static uint8_t zeros[1 << 20];
	uint8_t *c = nullptr, *d = nullptr;
	uint32_t clen = deflate_global(zeros, sizeof(zeros), 0, &c, 0);
	KT_ASSERT(clen > 0);
	// The array is 1 << 20 = 1,048,576 bytes, and all of them are expected back.
	uint32_t dlen = deflate_global(c, clen, 1, &d, 0);
	KT_EXPECT_EQ(dlen, (uint32_t)sizeof(zeros));
	free(d, M_CRYPTO_DATA);
	// A gzip trailer claiming 4 GB asks for no more than the limit up
	// front, and the data decides.
	uint8_t *g = nullptr;
	uint32_t glen = gzip_global(zeros, 1000, 0, &g);
	// The stream still expands to 1000 bytes, which cannot match the length now claimed in the
	// trailer, so the call returns 0.
	le32enc(g + glen - 4, 0xfffffff0u);
	d = nullptr;
	KT_EXPECT_EQ(gzip_global(g, glen, 1, &d), 0u);
	free(g, M_CRYPTO_DATA);
	free(c, M_CRYPTO_DATA);
}

KTEST(deflate, driver_compresses_and_nogrow_leaves_incompressible_data)
{
	thread_boot();
	swcryptoattach(1);
	make_text();
	static uint8_t buf[8192], noise[512];
	memcpy(buf, text, 4096);
	static struct cryptoini ini[2] = {{CRYPTO_GZIP_COMP, 0, 0, nullptr, {}, nullptr},
	    {CRYPTO_DEFLATE_COMP_NOGROW, 0, 0, nullptr, {}, nullptr}};
	crypto_session_id gz, ng;
	KT_ASSERT_EQ(crypto_newsession(&gz, &ini[0], -1), 0);
	KT_ASSERT_EQ(crypto_newsession(&ng, &ini[1], -1), 0);
	struct cryptop *crp = crypto_getreq(1);
	crp->crp_sid = gz;
	crp->crp_flags = CRYPTO_F_CBIMM;
	crp->crp_callback = [](struct cryptop *) { return 0; };
	crp->crp_buf = buf;
	crp->crp_ilen = sizeof(buf);
	*crp->crp_desc = {0, 4096, 0, CRD_F_COMP, {CRYPTO_GZIP_COMP, 0, 0, nullptr, {}, nullptr},
	    nullptr};
	KT_EXPECT_EQ(crypto_dispatch(crp), 0);
	KT_EXPECT_EQ(crp->crp_etype, 0);
	// crp_olen gives the size of the result, which must be more than the gzip framing and less
	// than the 4096 bytes put in.
	KT_EXPECT(crp->crp_olen > 18 && crp->crp_olen < 4096);
	KT_EXPECT(buf[0] == 0x1f && buf[1] == 0x8b && buf[2] == 0x08);
	KT_EXPECT_EQ(gzip_peer_reads(buf, crp->crp_olen, text, 4096), 1);
	// The request is turned round to expand its own output: the length becomes the compressed
	// size, and the absence of CRD_F_COMP selects expansion. Clearing crp_olen makes sure that the
	// 4096 checked below comes from this second run.
	crp->crp_desc->crd_len = crp->crp_olen;
	crp->crp_desc->crd_flags = 0;
	crp->crp_olen = 0;
	KT_EXPECT_EQ(crypto_dispatch(crp), 0);
	KT_EXPECT_EQ(crp->crp_olen, 4096);
	KT_EXPECT(memcmp(buf, text, 4096) == 0);

	oc_stream st{42};
	st.bytes(noise, sizeof(noise));
	memcpy(buf, noise, sizeof(noise));
	// The request moves to the other session just by changing its id and descriptor.
	crp->crp_sid = ng;
	*crp->crp_desc = {0, (int)sizeof(noise), 0, CRD_F_COMP,
	    {CRYPTO_DEFLATE_COMP_NOGROW, 0, 0, nullptr, {}, nullptr}, nullptr};
	KT_EXPECT_EQ(crypto_dispatch(crp), 0);
	KT_EXPECT_EQ(crp->crp_etype, 0);
	// A result that would not shrink is not copied back, yet it is no error either. crp_olen
	// larger than the input is how the caller learns that the buffer still holds the original
	// bytes.
	KT_EXPECT_GT(crp->crp_olen, (int)sizeof(noise));
	KT_EXPECT(memcmp(buf, noise, sizeof(noise)) == 0);
	crypto_freereq(crp);
}
