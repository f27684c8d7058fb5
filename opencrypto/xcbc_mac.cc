// AES-XCBC-MAC, keeping the last (possibly full) block buffered so that
// the finish knows which derived key to apply.

#include "opencrypto/xcbc_mac.h"
#include "lib/libkern/libkern.h"

namespace {

// Computes AES-XCBC-MAC over data arriving in pieces. aes_xcbc_mac_init derives three keys from
// the user's key, aes_xcbc_mac_loop folds a block into e once later data proves it is not the
// last, and aes_xcbc_mac_result finishes the held-back block with k2 or k3. The context must go
// through init before the other two calls.
void
fold(aesxcbc_ctx *ctx, const uint8_t *blk)
{
	for (int i = 0; i < AES_XCBC_MAC_BLOCKLEN; i++)
		ctx->e[i] ^= blk[i];
	// r_k1s is a 128-bit schedule, hence 10 rounds even when the user's key was longer.
	rijndaelEncrypt(ctx->r_k1s, 10, ctx->e, ctx->e);
}

} // namespace

int
aes_xcbc_mac_init(void *vctx, const uint8_t *key, uint16_t keylen)
{
	static const uint8_t k1seed[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
	static const uint8_t k2seed[16] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
	static const uint8_t k3seed[16] = {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
	aesxcbc_ctx *ctx = (aesxcbc_ctx *)vctx;
	uint32_t rk[4 * (RIJNDAEL_MAXNR + 1)];
	uint8_t k1[AES_XCBC_MAC_BLOCKLEN];

	memset(ctx, 0, sizeof(*ctx));
	if (keylen != 16 && keylen != 24 && keylen != 32)
		return -1;
	if ((ctx->r_nr = rijndaelKeySetupEnc(rk, key, keylen * 8)) == 0)
		return -1;
	rijndaelEncrypt(rk, ctx->r_nr, k1seed, k1);
	rijndaelEncrypt(rk, ctx->r_nr, k2seed, ctx->k2);
	rijndaelEncrypt(rk, ctx->r_nr, k3seed, ctx->k3);
	if (rijndaelKeySetupEnc(ctx->r_k1s, k1, 128) == 0 ||
	    rijndaelKeySetupEnc(ctx->r_k2s, ctx->k2, 128) == 0 ||
	    rijndaelKeySetupEnc(ctx->r_k3s, ctx->k3, 128) == 0)
		return -1;
	memset(k1, 0, sizeof(k1));
	memset(rk, 0, sizeof(rk));
	return 0;
}

int
aes_xcbc_mac_loop(void *vctx, const uint8_t *addr, uint16_t len)
{
	aesxcbc_ctx *ctx = (aesxcbc_ctx *)vctx;
	const uint8_t *end = addr + len;

	if (addr == end)
		return 0;
	if (ctx->buflen == AES_XCBC_MAC_BLOCKLEN) {
		fold(ctx, ctx->buf);
		ctx->buflen = 0;
	}
	if (ctx->buflen + (end - addr) <= AES_XCBC_MAC_BLOCKLEN) {
		memcpy(ctx->buf + ctx->buflen, addr, end - addr);
		ctx->buflen += end - addr;
		return 0;
	}
	if (ctx->buflen != 0) {
		size_t n = AES_XCBC_MAC_BLOCKLEN - ctx->buflen;
		memcpy(ctx->buf + ctx->buflen, addr, n);
		fold(ctx, ctx->buf);
		addr += n;
		ctx->buflen = 0;
	}
	// Strictly greater, so that 1 to 16 bytes stay behind: 32 bytes into an empty buffer fold one
	// block and keep 16, while 40 fold two and keep 8.
	while (end - addr > AES_XCBC_MAC_BLOCKLEN) {
		fold(ctx, addr);
		addr += AES_XCBC_MAC_BLOCKLEN;
	}
	memcpy(ctx->buf, addr, end - addr);
	ctx->buflen = end - addr;
	return 0;
}

void
aes_xcbc_mac_result(uint8_t *addr, void *vctx)
{
	aesxcbc_ctx *ctx = (aesxcbc_ctx *)vctx;
	uint8_t blk[AES_XCBC_MAC_BLOCKLEN];

	// A full last block takes k2; a short one, the empty message included, gets 0x80 and zeros,
	// then k3, which tells padded messages from unpadded ones. The context is left unchanged.
	if (ctx->buflen == AES_XCBC_MAC_BLOCKLEN) {
		for (int i = 0; i < AES_XCBC_MAC_BLOCKLEN; i++)
			blk[i] = ctx->buf[i] ^ ctx->e[i] ^ ctx->k2[i];
	} else {
		memset(blk, 0, sizeof(blk));
		memcpy(blk, ctx->buf, ctx->buflen);
		blk[ctx->buflen] = 0x80;
		for (int i = 0; i < AES_XCBC_MAC_BLOCKLEN; i++)
			blk[i] ^= ctx->e[i] ^ ctx->k3[i];
	}
	rijndaelEncrypt(ctx->r_k1s, 10, blk, addr);
}
