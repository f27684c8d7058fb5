// The cipher routines of the tree behind one signature. Where a cipher has
// CBC routines of its own they are used; otherwise the chaining is here.

#include "tests/crypto/cipher_impls.h"
#include "crypto/blowfish/blowfish.h"
#include "crypto/camellia/camellia.h"
#include "crypto/cast128/cast128.h"
#include "crypto/des/des.h"
#include "crypto/rijndael/rijndael.h"
#include "crypto/skipjack/skipjack.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"

namespace {

// Adapts several cipher libraries to the one cipher_fn signature and finds the adapter for a name
// and mode. An adapter expands the key anew on every call, then either hands the message to the
// library's own routines or walks it through ecb or cbc, which know a cipher only as a block_fn
// and an opaque context. Key schedules sit in static or file-wide storage, so calls must not
// overlap, though none relies on what an earlier call left there. Lengths arrive in bytes and
// become bits only where a library counts that way.
typedef void (*block_fn)(const void *ctx, const uint8_t *in, uint8_t *out, bool enc);

// len must be a multiple of bs, as f works on whole blocks: 20 bytes with bs 16 would call f at
// offsets 0 and 16 and touch 32 bytes. A len of 0 calls nothing.
void
ecb(const void *ctx, block_fn f, unsigned bs, const uint8_t *in, uint8_t *out, unsigned len,
    bool enc)
{
	for (unsigned i = 0; i < len; i += bs)
		f(ctx, in + i, out + i, enc);
}

void
cbc(const void *ctx, block_fn f, unsigned bs, uint8_t *iv, const uint8_t *in, uint8_t *out,
    unsigned len, bool enc)
{
	// Sized for the largest block used here, 16 bytes; 8-byte ciphers use the first half.
	uint8_t blk[16], prev[16];
	memcpy(prev, iv, bs);
	for (unsigned i = 0; i < len; i += bs) {
		if (enc) {
			for (unsigned k = 0; k < bs; k++)
				blk[k] = in[i + k] ^ prev[k];
			f(ctx, blk, out + i, true);
			memcpy(prev, out + i, bs);
		} else {
			// The ciphertext block is kept aside before f writes, so in and out may be the same
			// buffer and the block is still there to chain into the next one.
			memcpy(blk, in + i, bs);
			f(ctx, blk, out + i, false);
			for (unsigned k = 0; k < bs; k++)
				out[i + k] ^= prev[k];
			memcpy(prev, blk, bs);
		}
	}
	// The last ciphertext block goes back to the caller's iv, so a further call continues the
	// chain; with len 0 the iv stays as it was.
	memcpy(iv, prev, bs);
}

void
aes_ecb(const uint8_t *key, unsigned klen, uint8_t *, const uint8_t *in, uint8_t *out,
    unsigned len, bool enc)
{
	static rijndael_ctx ctx;
	rijndael_set_key(&ctx, key, klen * 8);
	ecb(&ctx, [](const void *c, const uint8_t *i, uint8_t *o, bool e) {
		if (e)
			rijndael_encrypt((const rijndael_ctx *)c, i, o);
		else
			rijndael_decrypt((const rijndael_ctx *)c, i, o);
	}, 16, in, out, len, enc);
}

void
aes_mode(uint8_t mode, const uint8_t *key, unsigned klen, uint8_t *iv, const uint8_t *in,
    uint8_t *out, unsigned len, bool enc)
{
	static keyInstance ki;
	cipherInstance ci;
	KT_ASSERT_EQ(rijndael_makeKey(&ki, enc ? DIR_ENCRYPT : DIR_DECRYPT, klen * 8,
	    (const char *)key), 1);
	// iv is passed as const input and the chaining state lives in the local ci, so unlike cbc this
	// leaves the caller's iv alone.
	KT_ASSERT_EQ(rijndael_cipherInit(&ci, mode, (const char *)iv), 1);
	int r = enc ? rijndael_blockEncrypt(&ci, &ki, in, len * 8, out)
	    : rijndael_blockDecrypt(&ci, &ki, in, len * 8, out);
	// The library counts in bits: 32 bytes go in as 256, and 256 must come back.
	KT_EXPECT_EQ(r, (int)len * 8);
}

void
aes_cbc(const uint8_t *key, unsigned klen, uint8_t *iv, const uint8_t *in, uint8_t *out,
    unsigned len, bool enc)
{
	aes_mode(MODE_CBC, key, klen, iv, in, out, len, enc);
}

void
aes_cfb1(const uint8_t *key, unsigned klen, uint8_t *iv, const uint8_t *in, uint8_t *out,
    unsigned len, bool enc)
{
	aes_mode(MODE_CFB1, key, klen, iv, in, out, len, enc);
}

void
des_ecb(const uint8_t *key, unsigned, uint8_t *, const uint8_t *in, uint8_t *out, unsigned len,
    bool enc)
{
	static des_key_schedule ks;
	// The result is dropped: with des_check_key at 0, des_set_key returns 0 for weak keys and bad
	// parity too, so random key bytes are usable.
	des_set_key((const des_cblock *)key, ks);
	for (unsigned i = 0; i < len; i += 8)
		des_ecb_encrypt((const des_cblock *)(in + i), (des_cblock *)(out + i), ks, enc);
}

void
des_cbc(const uint8_t *key, unsigned, uint8_t *iv, const uint8_t *in, uint8_t *out, unsigned len,
    bool enc)
{
	static des_key_schedule ks;
	des_set_key((const des_cblock *)key, ks);
	des_ncbc_encrypt(in, out, len, ks, (des_cblock *)iv, enc);
}

des_key_schedule tks[3];

void
tdes_sched(const uint8_t *key)
{
	// key must hold 24 bytes; the three schedules come from offsets 0, 8 and 16.
	for (int k = 0; k < 3; k++)
		des_set_key((const des_cblock *)(key + 8 * k), tks[k]);
}

void
tdes_ecb(const uint8_t *key, unsigned, uint8_t *, const uint8_t *in, uint8_t *out, unsigned len,
    bool enc)
{
	tdes_sched(key);
	for (unsigned i = 0; i < len; i += 8)
		des_ecb3_encrypt((const des_cblock *)(in + i), (des_cblock *)(out + i), tks[0], tks[1],
		    tks[2], enc);
}

void
tdes_cbc(const uint8_t *key, unsigned, uint8_t *iv, const uint8_t *in, uint8_t *out, unsigned len,
    bool enc)
{
	tdes_sched(key);
	des_ede3_cbc_encrypt(in, out, len, tks[0], tks[1], tks[2], (des_cblock *)iv, enc);
}

BF_KEY bfk;

void
bf_ecb(const uint8_t *key, unsigned klen, uint8_t *, const uint8_t *in, uint8_t *out,
    unsigned len, bool enc)
{
	BF_set_key(&bfk, klen, key);
	for (unsigned i = 0; i < len; i += 8)
		BF_ecb_encrypt(in + i, out + i, &bfk, enc);
}

void
bf_cbc(const uint8_t *key, unsigned klen, uint8_t *iv, const uint8_t *in, uint8_t *out,
    unsigned len, bool enc)
{
	BF_set_key(&bfk, klen, key);
	BF_cbc_encrypt(in, out, len, &bfk, iv, enc);
}

camellia_ctx cml;

void
cml_block(const void *c, const uint8_t *i, uint8_t *o, bool e)
{
	if (e)
		camellia_encrypt((const camellia_ctx *)c, i, o);
	else
		camellia_decrypt((const camellia_ctx *)c, i, o);
}

void
camellia_ecb(const uint8_t *key, unsigned klen, uint8_t *, const uint8_t *in, uint8_t *out,
    unsigned len, bool enc)
{
	camellia_set_key(&cml, key, klen * 8);
	ecb(&cml, cml_block, 16, in, out, len, enc);
}

void
camellia_cbc(const uint8_t *key, unsigned klen, uint8_t *iv, const uint8_t *in, uint8_t *out,
    unsigned len, bool enc)
{
	camellia_set_key(&cml, key, klen * 8);
	cbc(&cml, cml_block, 16, iv, in, out, len, enc);
}

struct cast_key castk;

void
cast_block(const void *k, const uint8_t *i, uint8_t *o, bool e)
{
	if (e)
		cast128_encrypt((const struct cast_key *)k, i, o);
	else
		cast128_decrypt((const struct cast_key *)k, i, o);
}

void
cast_ecb(const uint8_t *key, unsigned klen, uint8_t *, const uint8_t *in, uint8_t *out,
    unsigned len, bool enc)
{
	cast128_setkey(&castk, key, (int)klen);
	ecb(&castk, cast_block, 8, in, out, len, enc);
}

void
cast_cbc(const uint8_t *key, unsigned klen, uint8_t *iv, const uint8_t *in, uint8_t *out,
    unsigned len, bool enc)
{
	cast128_setkey(&castk, key, (int)klen);
	cbc(&castk, cast_block, 8, iv, in, out, len, enc);
}

uint8_t sj_space[10][256];
uint8_t *sj_tables[10];

void
sj_block(const void *, const uint8_t *i, uint8_t *o, bool e)
{
	if (e)
		skipjack_forwards(i, o, sj_tables);
	else
		skipjack_backwards(i, o, sj_tables);
}

void
sj_setup(const uint8_t *key)
{
	// The pointers must be set before subkey_table_gen, which fills the tables through them.
	// sj_block reads the same globals and ignores its context, hence the nullptr its users pass.
	for (int k = 0; k < 10; k++)
		sj_tables[k] = sj_space[k];
	subkey_table_gen(key, sj_tables);
}

void
skipjack_ecb(const uint8_t *key, unsigned, uint8_t *, const uint8_t *in, uint8_t *out,
    unsigned len, bool enc)
{
	sj_setup(key);
	ecb(nullptr, sj_block, 8, in, out, len, enc);
}

void
skipjack_cbc(const uint8_t *key, unsigned, uint8_t *iv, const uint8_t *in, uint8_t *out,
    unsigned len, bool enc)
{
	sj_setup(key);
	cbc(nullptr, sj_block, 8, iv, in, out, len, enc);
}

struct impl {
	const char *name, *mode;
	cipher_fn fn;
};

// The random tests ask for these exact strings, so a renamed row is no longer found here.
const impl impls[] = {
	{"aes", "ecb", aes_ecb},
	{"aes", "cbc", aes_cbc},
	{"aes", "cfb1", aes_cfb1},
	{"des", "ecb", des_ecb},
	{"des", "cbc", des_cbc},
	{"3des", "ecb", tdes_ecb},
	{"3des", "cbc", tdes_cbc},
	{"bf", "ecb", bf_ecb},
	{"bf", "cbc", bf_cbc},
	{"cast", "ecb", cast_ecb},
	{"cast", "cbc", cast_cbc},
	{"camellia", "ecb", camellia_ecb},
	{"camellia", "cbc", camellia_cbc},
	{"skipjack", "ecb", skipjack_ecb},
	{"skipjack", "cbc", skipjack_cbc},
};

} // namespace

// Ciphers living in other libraries register through this hook.
cipher_fn cipher_impl_extra(const char *name, const char *mode) __attribute__((weak));

cipher_fn
cipher_impl(const char *name, const char *mode)
{
	for (const auto &i : impls)
		if (ktest_streq(i.name, name) && ktest_streq(i.mode, mode))
			return i.fn;
	// An undefined weak function has a null address, so the test keeps the call from jumping to
	// zero when nothing defines the hook. Rows of impls win over the hook; without it an unknown
	// pair gives nullptr.
	return cipher_impl_extra ? cipher_impl_extra(name, mode) : nullptr;
}
