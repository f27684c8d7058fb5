// CTR_DRBG (AES-128, derivation function): counter-mode output, the update
// function and the block-cipher derivation function over BCC.

#include "crypto/nist_ctr_drbg/nist_ctr_drbg.h"
#include "sys/endian.h"
#include "lib/libkern/libkern.h"

// Generates pseudo-random bytes by encrypting a counter V under an AES key, both held in the
// caller's NIST_CTR_DRBG. nist_ctr_initialize must run first, since it fills the file-wide
// contexts and chaining values that seeding reads. Instantiate and reseed condense their inputs
// through derivation_function into a 32-byte seed, which drbg_update mixes into the key and V.
// Generate emits counter blocks and then updates the state again.
static rijndael_ctx nist_cipher_zero_ctx;
static rijndael_ctx nist_cipher_df_ctx;
static uint8_t nist_cipher_df_encrypted_iv[2][NIST_BLOCK_OUTLEN_BYTES];
static const uint8_t nist_ctr_drgb_generate_null_input[NIST_SEEDLEN_BYTES] = {};

namespace {

void
increment_v(uint8_t *V)
{
	// V is a big-endian counter: the carry moves left only while a byte wraps to zero, and a V of
	// all 0xff bytes wraps to zero.
	for (int i = NIST_BLOCK_OUTLEN_BYTES - 1; i >= 0; i--)
		if (++V[i] != 0)
			break;
}

// Replaces key and V with cipher output xored with provided, which must hold NIST_SEEDLEN_BYTES.
// The first 16 bytes of temp become the key, the next 16 become V.
void
drbg_update(NIST_CTR_DRBG *drbg, const uint8_t *provided)
{
	uint8_t temp[NIST_SEEDLEN_BYTES];
	for (int i = 0; i < NIST_SEEDLEN_BYTES; i += NIST_BLOCK_OUTLEN_BYTES) {
		increment_v(drbg->V);
		rijndael_encrypt(&drbg->ctx, drbg->V, temp + i);
	}
	for (int i = 0; i < NIST_SEEDLEN_BYTES; i++)
		temp[i] ^= provided[i];
	// The old key must have produced all of temp before it is replaced here.
	rijndael_set_key(&drbg->ctx, temp, NIST_KEYLEN_BYTES * 8);
	memcpy(drbg->V, temp + NIST_KEYLEN_BYTES, NIST_BLOCK_OUTLEN_BYTES);
	memset(temp, 0, sizeof(temp));
}

// BCC absorbing input strings of any length into whole blocks.
struct bcc {
	uint8_t	chain[2][NIST_BLOCK_OUTLEN_BYTES];
	uint8_t	buf[NIST_BLOCK_OUTLEN_BYTES];
	// Bytes waiting in buf. It stays below 16 between calls, because a full buffer is processed at
	// once.
	int	n;
};

void
bcc_block(bcc *b)
{
	// Both chains absorb the same data but start from different values, which yields 32 bytes in
	// place of 16.
	for (int k = 0; k < 2; k++) {
		for (int i = 0; i < NIST_BLOCK_OUTLEN_BYTES; i++)
			b->chain[k][i] ^= b->buf[i];
		rijndael_encrypt(&nist_cipher_df_ctx, b->chain[k], b->chain[k]);
	}
	b->n = 0;
}

void
bcc_absorb(bcc *b, const uint8_t *p, int len)
{
	for (; len > 0; len--) {
		b->buf[b->n++] = *p++;
		if (b->n == NIST_BLOCK_OUTLEN_BYTES)
			bcc_block(b);
	}
}

struct df_input {
	const void *p;
	int	len;
};

void
derivation_function(uint8_t *out, const df_input *in, int nin)
{
	bcc b;
	memcpy(b.chain, nist_cipher_df_encrypted_iv, sizeof(b.chain));
	b.n = 0;
	uint32_t L = 0;
	for (int i = 0; i < nin; i++)
		L += in[i].len;
	uint8_t hdr[8];
	be32enc(hdr, L);
	be32enc(hdr + 4, NIST_SEEDLEN_BYTES);
	bcc_absorb(&b, hdr, 8);
	for (int i = 0; i < nin; i++)
		if (in[i].p != nullptr)
			bcc_absorb(&b, (const uint8_t *)in[i].p, in[i].len);
	uint8_t pad = 0x80;
	// The 0x80 byte marks the end of the input, and zeros follow until bcc_block resets n. If 0x80
	// itself completes a block, no zeros are added.
	bcc_absorb(&b, &pad, 1);
	pad = 0;
	while (b.n != 0)
		bcc_absorb(&b, &pad, 1);

	// K is the first 16 bytes of the two chains, X the last 16.
	rijndael_ctx kctx;
	rijndael_set_key(&kctx, b.chain[0], NIST_KEYLEN_BYTES * 8);
	rijndael_encrypt(&kctx, b.chain[1], out);
	rijndael_encrypt(&kctx, out, out + NIST_BLOCK_OUTLEN_BYTES);
	memset(&kctx, 0, sizeof(kctx));
	memset(&b, 0, sizeof(b));
}

} // namespace

int
nist_ctr_initialize(void)
{
	static const uint8_t zero[NIST_KEYLEN_BYTES] = {};
	uint8_t dfkey[NIST_KEYLEN_BYTES];
	for (int i = 0; i < NIST_KEYLEN_BYTES; i++)
		dfkey[i] = (uint8_t)i;
	rijndael_set_key(&nist_cipher_zero_ctx, zero, NIST_KEYLEN_BYTES * 8);
	rijndael_set_key(&nist_cipher_df_ctx, dfkey, NIST_KEYLEN_BYTES * 8);
	// Every derivation starts with a block that depends only on the chain number, so its
	// encryption is computed once here.
	for (int k = 0; k < 2; k++) {
		uint8_t iv[NIST_BLOCK_OUTLEN_BYTES] = {};
		be32enc(iv, (uint32_t)k);
		rijndael_encrypt(&nist_cipher_df_ctx, iv, nist_cipher_df_encrypted_iv[k]);
	}
	return 0;
}

int
nist_ctr_drbg_instantiate(NIST_CTR_DRBG *drbg, const void *entropy, int entropylen,
    const void *nonce, int noncelen, const void *pers, int perslen)
{
	uint8_t seed[NIST_SEEDLEN_BYTES];
	df_input in[3] = {{entropy, entropylen}, {nonce, noncelen}, {pers, pers ? perslen : 0}};
	derivation_function(seed, in, 3);
	drbg->ctx = nist_cipher_zero_ctx;
	memset(drbg->V, 0, sizeof(drbg->V));
	drbg_update(drbg, seed);
	drbg->reseed_counter = 1;
	memset(seed, 0, sizeof(seed));
	return 0;
}

int
nist_ctr_drbg_reseed(NIST_CTR_DRBG *drbg, const void *entropy, int entropylen, const void *add,
    int addlen)
{
	uint8_t seed[NIST_SEEDLEN_BYTES];
	df_input in[2] = {{entropy, entropylen}, {add, add ? addlen : 0}};
	derivation_function(seed, in, 2);
	drbg_update(drbg, seed);
	drbg->reseed_counter = 1;
	memset(seed, 0, sizeof(seed));
	return 0;
}

int
nist_ctr_drbg_generate(NIST_CTR_DRBG *drbg, void *output, int outlen, const void *add,
    int addlen)
{
	if (outlen < 1 || drbg->reseed_counter > NIST_CTR_DRBG_RESEED_INTERVAL)
		return 1;
	uint8_t addseed[NIST_SEEDLEN_BYTES];
	const uint8_t *upd = nist_ctr_drgb_generate_null_input;
	if (add != nullptr) {
		df_input in[1] = {{add, addlen}};
		derivation_function(addseed, in, 1);
		// Additional input is mixed in before any output and again afterwards through upd. Without
		// it, the closing update uses the zero array.
		drbg_update(drbg, addseed);
		upd = addseed;
	}
	uint8_t *out = (uint8_t *)output;
	// Whole blocks go straight into an aligned output.
	if (((uintptr_t)out & 3) == 0) {
		while (outlen >= NIST_BLOCK_OUTLEN_BYTES) {
			increment_v(drbg->V);
			rijndael_encrypt(&drbg->ctx, drbg->V, out);
			out += NIST_BLOCK_OUTLEN_BYTES;
			outlen -= NIST_BLOCK_OUTLEN_BYTES;
		}
	}
	// Handles unaligned output and the tail: for 20 aligned bytes, one block is written directly
	// and 4 bytes come from blk.
	while (outlen > 0) {
		uint8_t blk[NIST_BLOCK_OUTLEN_BYTES];
		increment_v(drbg->V);
		rijndael_encrypt(&drbg->ctx, drbg->V, blk);
		int n = outlen < NIST_BLOCK_OUTLEN_BYTES ? outlen : NIST_BLOCK_OUTLEN_BYTES;
		memcpy(out, blk, n);
		memset(blk, 0, sizeof(blk));
		out += n;
		outlen -= n;
	}
	// Replaces key and V after the output, so the next request runs under a different key.
	drbg_update(drbg, upd);
	drbg->reseed_counter++;
	memset(addseed, 0, sizeof(addseed));
	return 0;
}

int
nist_ctr_drbg_destroy(NIST_CTR_DRBG *drbg)
{
	memset(drbg, 0, sizeof(*drbg));
	// This value is above the reseed interval, so generate returns 1 for a destroyed state.
	drbg->reseed_counter = ~0u;
	return 1;
}
