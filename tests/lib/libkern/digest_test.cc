// Message digests against the published vectors of their standards and
// against hashlib and openssl on random messages fed in random pieces.

#include "sys/md4.h"
#include "sys/md5.h"
#include "sys/rmd160.h"
#include "sys/sha1.h"
#include "sys/sha2.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"

#include "tests/lib/libkern/digest_vectors.inc"

namespace {

// One piece of storage that fits whichever algorithm runs. SHA-224 works in the sha256 member and
// SHA-384 in the sha512 one, as they share those context types.
union any_ctx {
	MD4_CTX md4;
	MD5_CTX md5;
	RMD160_CTX rmd160;
	SHA1_CTX sha1;
	SHA256_CTX sha256;
	SHA512_CTX sha512;
};

// Gives the digests one calling shape, so the tests can loop over them. The adapters drop return
// values, such as the 1 from SHA256_Init; a separate case checks those.
struct digest_alg {
	const char *name;
	size_t len;
	void (*init)(any_ctx *);
	void (*update)(any_ctx *, const uint8_t *, size_t);
	void (*final)(uint8_t *, any_ctx *);
};

// Same order as the generated table's columns.
const digest_alg algs[] = {
	{"md4", 16, [](any_ctx *c) { MD4Init(&c->md4); },
	    [](any_ctx *c, const uint8_t *d, size_t n) { MD4Update(&c->md4, d, n); },
	    [](uint8_t *o, any_ctx *c) { MD4Final(o, &c->md4); }},
	{"md5", 16, [](any_ctx *c) { MD5Init(&c->md5); },
	    [](any_ctx *c, const uint8_t *d, size_t n) { MD5Update(&c->md5, d, n); },
	    [](uint8_t *o, any_ctx *c) { MD5Final(o, &c->md5); }},
	{"rmd160", 20, [](any_ctx *c) { RMD160Init(&c->rmd160); },
	    [](any_ctx *c, const uint8_t *d, size_t n) { RMD160Update(&c->rmd160, d, n); },
	    [](uint8_t *o, any_ctx *c) { RMD160Final(o, &c->rmd160); }},
	{"sha1", 20, [](any_ctx *c) { SHA1Init(&c->sha1); },
	    [](any_ctx *c, const uint8_t *d, size_t n) { SHA1Update(&c->sha1, d, n); },
	    [](uint8_t *o, any_ctx *c) { SHA1Final(o, &c->sha1); }},
	{"sha224", 28, [](any_ctx *c) { SHA224_Init(&c->sha256); },
	    [](any_ctx *c, const uint8_t *d, size_t n) { SHA224_Update(&c->sha256, d, n); },
	    [](uint8_t *o, any_ctx *c) { SHA224_Final(o, &c->sha256); }},
	{"sha256", 32, [](any_ctx *c) { SHA256_Init(&c->sha256); },
	    [](any_ctx *c, const uint8_t *d, size_t n) { SHA256_Update(&c->sha256, d, n); },
	    [](uint8_t *o, any_ctx *c) { SHA256_Final(o, &c->sha256); }},
	{"sha384", 48, [](any_ctx *c) { SHA384_Init(&c->sha512); },
	    [](any_ctx *c, const uint8_t *d, size_t n) { SHA384_Update(&c->sha512, d, n); },
	    [](uint8_t *o, any_ctx *c) { SHA384_Final(o, &c->sha512); }},
	{"sha512", 64, [](any_ctx *c) { SHA512_Init(&c->sha512); },
	    [](any_ctx *c, const uint8_t *d, size_t n) { SHA512_Update(&c->sha512, d, n); },
	    [](uint8_t *o, any_ctx *c) { SHA512_Final(o, &c->sha512); }},
};

// Answers nullptr for an unknown name, which the caller must check before using the result.
const digest_alg *
alg_named(const char *name)
{
	for (const digest_alg &a : algs)
		if (strcmp(a.name, name) == 0)
			return &a;
	return nullptr;
}

// Writes 2n + 1 characters, so out needs 129 for a 64-byte digest. The high half of each byte goes
// first: 0xa9 becomes "a9", in lower case like the expected strings.
void
to_hex(const uint8_t *d, size_t n, char *out)
{
	static const char hexdig[] = "0123456789abcdef";
	for (size_t i = 0; i < n; i++) {
		out[2 * i] = hexdig[d[i] >> 4];
		out[2 * i + 1] = hexdig[d[i] & 15];
	}
	out[2 * n] = '\0';
}

// 56 bytes, or 448 bits: with the padding byte and the 8-byte count that makes 65, one more than a
// 64-byte block, so the padding must spill into a second block.
const char M448[] = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// The same edge for the 128-byte blocks of SHA-384 and SHA-512: 112 bytes, a padding byte and a
// 16-byte count make 129.
const char M896[] = "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmn"
		    "hijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";
// 62 bytes leave room in the first block for the padding byte but not for the count.
const char ALNUM[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// 80 bytes fill one 64-byte block and leave 16 over, so one update both processes a whole block
// and keeps a remainder.
const char DIGITS80[] = "1234567890123456789012345678901234567890"
			"1234567890123456789012345678901234567890";

// The algorithm is found by name, so rows may stand in any order, unlike the columns of the
// generated table.
struct published {
	const char *alg;
	const char *text;
	unsigned repeat;	// the text fed this many times
	const char *hex;
};

const published vectors[] = {
	// FIPS 180-2
	{"sha1", "abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
	{"sha1", M448, 1, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
	{"sha1", "a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
	{"sha224", "abc", 1, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
	{"sha224", M448, 1, "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
	{"sha224", "a", 1000000, "20794655980c91d8bbb4c1ea97618a4bf03f42581948b2ee4ee7ad67"},
	{"sha256", "abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
	{"sha256", M448, 1, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
	{"sha256", "a", 1000000, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
	{"sha384", "abc", 1, "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded163"
	    "1a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
	{"sha384", M896, 1, "09330c33f71147e83d192fc782cd1b4753111b173b3b05d2"
	    "2fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
	{"sha384", "a", 1000000, "9d0e1809716474cb086e834e310a4a1ced149e9c00f24852"
	    "7972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985"},
	{"sha512", "abc", 1, "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
	    "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
	{"sha512", M896, 1, "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
	    "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
	{"sha512", "a", 1000000, "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
	    "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
	// RFC 1321
	{"md5", "", 1, "d41d8cd98f00b204e9800998ecf8427e"},
	{"md5", "a", 1, "0cc175b9c0f1b6a831c399e269772661"},
	{"md5", "abc", 1, "900150983cd24fb0d6963f7d28e17f72"},
	{"md5", "message digest", 1, "f96b697d7cb7938d525a2f31aaf161d0"},
	{"md5", "abcdefghijklmnopqrstuvwxyz", 1, "c3fcd3d76192e4007dfb496cca67e13b"},
	{"md5", ALNUM, 1, "d174ab98d277d9f5a5611c2c9f419d9f"},
	{"md5", DIGITS80, 1, "57edf4a22be3c955ac49da2e2107b67a"},
	// RFC 1320
	{"md4", "", 1, "31d6cfe0d16ae931b73c59d7e0c089c0"},
	{"md4", "a", 1, "bde52cb31de33e46245e05fbdbd6fb24"},
	{"md4", "abc", 1, "a448017aaf21d8525fc10ae87aa6729d"},
	{"md4", "message digest", 1, "d9130a8164549fe818874806e1c7014b"},
	{"md4", "abcdefghijklmnopqrstuvwxyz", 1, "d79e1c308aa5bbcdeea8ed63df412da9"},
	{"md4", ALNUM, 1, "043f8582f241db351ce627e153e7f0e4"},
	{"md4", DIGITS80, 1, "e33b4ddc9c38f2199c3e7b164fcc0536"},
	// RIPEMD-160 reference set
	{"rmd160", "", 1, "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
	{"rmd160", "a", 1, "0bdc9d2d256b3ee9daae347be6f4dc835a467ffe"},
	{"rmd160", "abc", 1, "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
	{"rmd160", "message digest", 1, "5d0689ef49d2fae572b881b123a85ffa21595f36"},
	{"rmd160", "abcdefghijklmnopqrstuvwxyz", 1, "f71c27109c692c1b56bbdceb5b9d2865b3708dbc"},
	{"rmd160", M448, 1, "12a053384a9c0c88e405a06c27dcf49ada62eb2b"},
	{"rmd160", ALNUM, 1, "b0e20b6e3116640286ed3a87a5713079b21f5189"},
	{"rmd160", DIGITS80, 1, "9b752e45573d4b39f4dbd3323cab82bf63326bfb"},
	{"rmd160", "a", 1000000, "52783243c1697bdbe16d37f97f68f08325dc1528"},
};

// Holds a 1000-byte piece, with spare room so that a message of that length can also start one
// byte in.
uint8_t bigbuf[1000 + 16];

} // namespace

KTEST(libkern_digest, published_vectors_match)
{
	for (const published &v : vectors) {
		const digest_alg *a = alg_named(v.alg);
		KT_ASSERT(a != nullptr);
		any_ctx ctx;
		uint8_t out[64];
		// Two digits for each of the 64 bytes of the longest digest, and the terminator.
		char hex[129];
		a->init(&ctx);
		size_t tl = strlen(v.text);
		// This branch feeds the letter "a" without looking at the text, so a row with this repeat
		// count must have "a" as its text.
		if (v.repeat == 1000000) {
			// A million "a" in 1000-byte pieces.
			memset(bigbuf, 'a', 1000);
			// 1000 is not a multiple of either block size: it leaves 40 bytes over 64-byte blocks
			// and 104 over 128-byte ones. Partial blocks therefore have to carry over correctly
			// from one update to the next.
			for (int i = 0; i < 1000; i++)
				a->update(&ctx, bigbuf, 1000);
		} else {
			for (unsigned i = 0; i < v.repeat; i++)
				a->update(&ctx, (const uint8_t *)v.text, tl);
		}
		a->final(out, &ctx);
		to_hex(out, a->len, hex);
		KT_EXPECT_STREQ(hex, v.hex);
	}
}

// Each message is hashed by every algorithm, first in the table's pieces and then, if short
// enough, in one go. Both must give the same digest, so how the input is cut may not matter.
KTEST(libkern_digest, random_messages_in_pieces_match_hashlib_and_openssl)
{
	for (const digest_vector &dv : digest_vectors) {
		for (size_t ai = 0; ai < __arraycount(algs); ai++) {
			const digest_alg *a = &algs[ai];
			any_ctx ctx;
			uint8_t out[64];
			char hex[129];
			a->init(&ctx);
			const uint8_t *p = dv.msg;
			// The piece lengths must add up to the message length, as p simply walks on through
			// the message and nothing here checks it against dv.len.
			for (unsigned i = 0; i < dv.npieces; i++) {
				a->update(&ctx, p, dv.pieces[i]);
				p += dv.pieces[i];
			}
			a->final(out, &ctx);
			to_hex(out, a->len, hex);
			// The column is chosen by position alone: adding or moving an entry in algs without
			// regenerating the table would compare against another algorithm's digest.
			KT_EXPECT_STREQ(hex, dv.hex[ai]);

			// The same message from an odd address in one update.
			if (dv.len <= 1000) {
				// The limit keeps the copy, which starts one byte in, inside bigbuf; longer
				// messages are only tested in pieces.
				memcpy(bigbuf + 1, dv.msg, dv.len);
				// The context was used up by the final call above, so the second hash has to start
				// from a fresh init.
				a->init(&ctx);
				a->update(&ctx, bigbuf + 1, dv.len);
				a->final(out, &ctx);
				to_hex(out, a->len, hex);
				KT_EXPECT_STREQ(hex, dv.hex[ai]);
			}
		}
	}
}

// A null output means that no digest is stored, yet the call still answers 1 and wipes the
// context.
KTEST(libkern_digest, sha256_final_without_buffer_clears_context)
{
	SHA256_CTX ctx;
	KT_EXPECT_EQ(SHA256_Init(&ctx), 1);
	KT_EXPECT_EQ(SHA256_Update(&ctx, (const uint8_t *)"abc", 3), 1);
	KT_EXPECT_EQ(SHA256_Final(nullptr, &ctx), 1);
	static const SHA256_CTX zero = {};
	// Compares the whole object, so the buffered "abc" and the bit count must be gone as well as
	// the hash state.
	KT_EXPECT(memcmp(&ctx, &zero, sizeof(ctx)) == 0);
	// A null context is accepted too, and answers 1 like a normal init.
	KT_EXPECT_EQ(SHA256_Init(nullptr), 1);
}

// Unlike the SHA-256 case above, the context is not wiped here, so the finished state can still be
// read after the final call.
KTEST(libkern_digest, sha1_final_leaves_padded_state)
{
	SHA1_CTX ctx;
	uint8_t out[20];
	SHA1Init(&ctx);
	SHA1Update(&ctx, (const uint8_t *)"abc", 3);
	SHA1Final(out, &ctx);
	// 3 bytes, padding to 56, then the 8-byte count: 512 bits.
	KT_EXPECT_EQ(ctx.count[0], 512u);
	// The first state word equals the first four bytes of the published "abc" digest, a9993e36.
	KT_EXPECT_EQ(ctx.state[0], 0xa9993e36u);
}

// Writing at buf + 1 puts the eight bytes at an offset that a plain 64-bit store might not allow.
// The value's highest byte is 1 and its lowest 8, so in big-endian order each byte equals its
// position.
KTEST(libkern_digest, be64enc_stores_big_endian_at_any_alignment)
{
	uint8_t buf[9] = {};
	be64enc(buf + 1, 0x0102030405060708ULL);
	for (int i = 0; i < 8; i++)
		KT_EXPECT_EQ(buf[i + 1], i + 1);
	// The byte in front of the target must stay untouched, which a store rounded down to an
	// aligned address would overwrite.
	KT_EXPECT_EQ(buf[0], 0);
}
