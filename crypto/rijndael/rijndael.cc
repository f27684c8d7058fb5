// The context layer: both schedules in one record.

#include "crypto/rijndael/rijndael.h"

// Wraps the round-key core for callers that hold a rijndael_ctx: rijndael_set_key fills both
// schedules and Nr, which the other two functions then read.
void
rijndael_set_key(rijndael_ctx *ctx, const u_char *key, int bits)
{
	ctx->Nr = rijndaelKeySetupEnc(ctx->ek, key, bits);
	rijndaelKeySetupDec(ctx->dk, key, bits);
}

void
rijndael_decrypt(const rijndael_ctx *ctx, const u_char *src, u_char *dst)
{
	rijndaelDecrypt(ctx->dk, ctx->Nr, src, dst);
}

void
rijndael_encrypt(const rijndael_ctx *ctx, const u_char *src, u_char *dst)
{
	rijndaelEncrypt(ctx->ek, ctx->Nr, src, dst);
}
