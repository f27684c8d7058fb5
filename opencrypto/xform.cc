// The algorithm descriptors and their software bindings.

#include "opencrypto/xform.h"
#include "opencrypto/cryptodev.h"
#include "opencrypto/deflate.h"
#include "opencrypto/gmac.h"
#include "opencrypto/xcbc_mac.h"
#include "crypto/blowfish/blowfish.h"
#include "crypto/camellia/camellia.h"
#include "crypto/cast128/cast128.h"
#include "crypto/des/des.h"
#include "crypto/rijndael/rijndael.h"
#include "crypto/skipjack/skipjack.h"
#include "sys/md5.h"
#include "sys/rmd160.h"
#include "sys/sha1.h"
#include "sys/sha2.h"
#include "sys/arc4random.h"
#include "sys/errno.h"
#include "sys/endian.h"
#include "lib/libkern/libkern.h"

// Ties algorithm descriptors, with their sizes, to the functions that carry them out. For a keyed
// cipher, setkey allocates a context through *sched, the block functions transform data in place,
// and zerokey releases the context and clears the pointer. The hash wrappers adapt each library to
// one signature on a context the caller provides, and the compression wrappers call deflate_global
// or gzip_global. The tables at the end collect these functions; a null entry there means the
// algorithm has no such step.
#define PAD16(v) v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v
// 128 bytes cover the largest hash block in the tables below, that of SHA-384 and SHA-512; a
// 64-byte block needs just the first half.
const uint8_t hmac_ipad_buffer[128] = {PAD16(0x36), PAD16(0x36), PAD16(0x36), PAD16(0x36),
	PAD16(0x36), PAD16(0x36), PAD16(0x36), PAD16(0x36)};
const uint8_t hmac_opad_buffer[128] = {PAD16(0x5c), PAD16(0x5c), PAD16(0x5c), PAD16(0x5c),
	PAD16(0x5c), PAD16(0x5c), PAD16(0x5c), PAD16(0x5c)};
#undef PAD16

// After the name come block size, IV size and the least and greatest key length, in bytes. A
// length inside the range may still be refused: 20 lies between 16 and 32 for AES, but
// rijndael128_setkey returns EINVAL.
const struct enc_xform enc_xform_null = {CRYPTO_NULL_CBC, "NULL", 4, 0, 0, 256};
const struct enc_xform enc_xform_des = {CRYPTO_DES_CBC, "DES", 8, 8, 8, 8};
const struct enc_xform enc_xform_3des = {CRYPTO_3DES_CBC, "3DES", 8, 8, 24, 24};
const struct enc_xform enc_xform_blf = {CRYPTO_BLF_CBC, "Blowfish", 8, 8, 5, 56};
const struct enc_xform enc_xform_cast5 = {CRYPTO_CAST_CBC, "CAST-128", 8, 8, 5, 16};
const struct enc_xform enc_xform_skipjack = {CRYPTO_SKIPJACK_CBC, "Skipjack", 8, 8, 10, 10};
const struct enc_xform enc_xform_rijndael128 = {CRYPTO_RIJNDAEL128_CBC, "Rijndael-128/AES", 16,
	16, 16, 32};
const struct enc_xform enc_xform_arc4 = {CRYPTO_ARC4, "ARC4", 1, 0, 1, 32};
const struct enc_xform enc_xform_camellia = {CRYPTO_CAMELLIA_CBC, "Camellia", 16, 16, 8, 32};
// The + 4 is the salt that follows the AES key, so a 128-bit key is passed as 20 bytes.
const struct enc_xform enc_xform_aes_ctr = {CRYPTO_AES_CTR, "AES-CTR", 16, 8, 16 + 4, 32 + 4};
// The block size of 4 is smaller than what aes_ctr_crypt handles: it changes 16 bytes per call, so
// a short last block has to sit in a 16-byte buffer.
const struct enc_xform enc_xform_aes_gcm = {CRYPTO_AES_GCM_16, "AES-GCM", 4, 8, 16 + 4, 32 + 4};
const struct enc_xform enc_xform_aes_gmac = {CRYPTO_AES_GMAC, "AES-GMAC", 4, 8, 16 + 4, 32 + 4};

// After the name come key size, digest size, tag size and hash block size, in bytes.
const struct auth_hash auth_hash_null = {CRYPTO_NULL_HMAC, "NULL-HMAC", 0, 0, 12, 64};
const struct auth_hash auth_hash_hmac_md5 = {CRYPTO_MD5_HMAC, "HMAC-MD5", 16, 16, 16, 64};
const struct auth_hash auth_hash_hmac_sha1 = {CRYPTO_SHA1_HMAC, "HMAC-SHA1", 20, 20, 20, 64};
const struct auth_hash auth_hash_hmac_ripemd_160 = {CRYPTO_RIPEMD160_HMAC, "HMAC-RIPEMD-160",
	20, 20, 20, 64};
// The tag is cut to 12 bytes, or 96 bits; the hash still produces its full 16.
const struct auth_hash auth_hash_hmac_md5_96 = {CRYPTO_MD5_HMAC_96, "HMAC-MD5-96", 16, 16, 12,
	64};
const struct auth_hash auth_hash_hmac_sha1_96 = {CRYPTO_SHA1_HMAC_96, "HMAC-SHA1-96", 20, 20,
	12, 64};
const struct auth_hash auth_hash_hmac_ripemd_160_96 = {CRYPTO_RIPEMD160_HMAC_96,
	"HMAC-RIPEMD-160", 20, 20, 12, 64};
const struct auth_hash auth_hash_key_md5 = {CRYPTO_MD5_KPDK, "Keyed MD5", 0, 16, 16, 0};
const struct auth_hash auth_hash_key_sha1 = {CRYPTO_SHA1_KPDK, "Keyed SHA1", 0, 20, 20, 0};
const struct auth_hash auth_hash_md5 = {CRYPTO_MD5, "MD5", 0, 16, 16, 0};
const struct auth_hash auth_hash_sha1 = {CRYPTO_SHA1, "SHA1", 0, 20, 20, 0};
const struct auth_hash auth_hash_hmac_sha2_256 = {CRYPTO_SHA2_256_HMAC, "HMAC-SHA2", 32, 32, 16,
	64};
const struct auth_hash auth_hash_hmac_sha2_384 = {CRYPTO_SHA2_384_HMAC, "HMAC-SHA2-384", 48, 48,
	24, 128};
const struct auth_hash auth_hash_hmac_sha2_512 = {CRYPTO_SHA2_512_HMAC, "HMAC-SHA2-512", 64, 64,
	32, 128};
const struct auth_hash auth_hash_aes_xcbc_mac_96 = {CRYPTO_AES_XCBC_MAC_96, "AES-XCBC-MAC-96",
	16, 16, 12, 0};
const struct auth_hash auth_hash_gmac_aes_128 = {CRYPTO_AES_128_GMAC, "GMAC-AES-128", 16 + 4, 16,
	16, 16};
const struct auth_hash auth_hash_gmac_aes_192 = {CRYPTO_AES_192_GMAC, "GMAC-AES-192", 24 + 4, 16,
	16, 16};
const struct auth_hash auth_hash_gmac_aes_256 = {CRYPTO_AES_256_GMAC, "GMAC-AES-256", 32 + 4, 16,
	16, 16};

const struct comp_algo comp_algo_deflate = {CRYPTO_DEFLATE_COMP, "Deflate", 90};
const struct comp_algo comp_algo_deflate_nogrow = {CRYPTO_DEFLATE_COMP_NOGROW, "Deflate", 90};
const struct comp_algo comp_algo_gzip = {CRYPTO_GZIP_COMP, "GZIP", 90};

namespace {

// Key contexts: zero-filled, without sleeping; wiped over their full size
// when released.
template <typename T>
int
alloc_ctx(void **sched, T **out)
{
	*sched = malloc(sizeof(T), M_CRYPTO_DATA, M_NOWAIT | M_ZERO);
	if (*sched == nullptr)
		return ENOMEM;
	*out = (T *)*sched;
	return 0;
}

// T must be the type alloc_ctx was given, as it sets how many bytes are zeroed before the memory
// is freed. Clearing *sched turns a second call into a no-op.
template <typename T>
void
wipe_ctx(void **sched)
{
	if (*sched != nullptr) {
		memset(*sched, 0, sizeof(T));
		free(*sched, M_CRYPTO_DATA);
	}
	*sched = nullptr;
}

// Null cipher.
void null_block(void *, uint8_t *) {}
int null_setkey(void **, const uint8_t *, int) { return 0; }
void null_zerokey(void **) {}

// DES.
void
des1_encrypt(void *key, uint8_t *blk)
{
	des_ecb_encrypt((const des_cblock *)blk, (des_cblock *)blk,
	    ((des_key_schedule *)key)[0], DES_ENCRYPT);
}

void
des1_decrypt(void *key, uint8_t *blk)
{
	des_ecb_encrypt((const des_cblock *)blk, (des_cblock *)blk,
	    ((des_key_schedule *)key)[0], DES_DECRYPT);
}

struct des1_key {
	des_key_schedule ks;
};

int
des1_setkey(void **sched, const uint8_t *key, int len)
{
	des1_key *k;
	if (int e = alloc_ctx(sched, &k))
		return e;
	// len is not looked at: 8 key bytes are read, the one length the descriptor allows.
	des_set_key((const des_cblock *)key, k->ks);
	return 0;
}

void des1_zerokey(void **sched) { wipe_ctx<des1_key>(sched); }

// Triple DES.
struct des3_key {
	des_key_schedule ks[3];
};

void
des3_encrypt(void *key, uint8_t *blk)
{
	des3_key *k = (des3_key *)key;
	des_ecb3_encrypt((const des_cblock *)blk, (des_cblock *)blk, k->ks[0], k->ks[1], k->ks[2],
	    DES_ENCRYPT);
}

void
des3_decrypt(void *key, uint8_t *blk)
{
	des3_key *k = (des3_key *)key;
	des_ecb3_encrypt((const des_cblock *)blk, (des_cblock *)blk, k->ks[0], k->ks[1], k->ks[2],
	    DES_DECRYPT);
}

int
des3_setkey(void **sched, const uint8_t *key, int len)
{
	des3_key *k;
	if (int e = alloc_ctx(sched, &k))
		return e;
	// Reads bytes 0 to 7, 8 to 15 and 16 to 23, so the key must have 24 bytes whatever len says.
	for (int i = 0; i < 3; i++)
		des_set_key((const des_cblock *)(key + 8 * i), k->ks[i]);
	return 0;
}

void des3_zerokey(void **sched) { wipe_ctx<des3_key>(sched); }

// Blowfish.
void blf_encrypt(void *key, uint8_t *blk) { BF_ecb_encrypt(blk, blk, (BF_KEY *)key, BF_ENCRYPT); }
void blf_decrypt(void *key, uint8_t *blk) { BF_ecb_encrypt(blk, blk, (BF_KEY *)key, BF_DECRYPT); }

int
blf_setkey(void **sched, const uint8_t *key, int len)
{
	BF_KEY *k;
	if (int e = alloc_ctx(sched, &k))
		return e;
	BF_set_key(k, len, key);
	return 0;
}

void blf_zerokey(void **sched) { wipe_ctx<BF_KEY>(sched); }

// CAST-128.
void cast5_encrypt(void *key, uint8_t *blk) { cast128_encrypt((cast_key *)key, blk, blk); }
void cast5_decrypt(void *key, uint8_t *blk) { cast128_decrypt((cast_key *)key, blk, blk); }

int
cast5_setkey(void **sched, const uint8_t *key, int len)
{
	cast_key *k;
	if (int e = alloc_ctx(sched, &k))
		return e;
	cast128_setkey(k, key, len);
	return 0;
}

void cast5_zerokey(void **sched) { wipe_ctx<cast_key>(sched); }

// Skipjack: ten table pointers followed by the ten tables.
struct skipjack_key {
	// Each pointer refers to a row of space in the same allocation, so a bytewise copy of the
	// context would still point into the original.
	uint8_t *tables[10];
	uint8_t space[10][256];
};

void
skipjack_encrypt(void *key, uint8_t *blk)
{
	skipjack_forwards(blk, blk, ((skipjack_key *)key)->tables);
}

void
skipjack_decrypt(void *key, uint8_t *blk)
{
	skipjack_backwards(blk, blk, ((skipjack_key *)key)->tables);
}

int
skipjack_setkey(void **sched, const uint8_t *key, int len)
{
	skipjack_key *k;
	if (int e = alloc_ctx(sched, &k))
		return e;
	// The pointers must be in place first, because subkey_table_gen writes the tables through
	// them. len is not used; the descriptor fixes the key at 10 bytes.
	for (int i = 0; i < 10; i++)
		k->tables[i] = k->space[i];
	subkey_table_gen(key, k->tables);
	return 0;
}

void skipjack_zerokey(void **sched) { wipe_ctx<skipjack_key>(sched); }

// AES.
void rijndael128_encrypt(void *key, uint8_t *blk) { rijndael_encrypt((rijndael_ctx *)key, blk, blk); }
void rijndael128_decrypt(void *key, uint8_t *blk) { rijndael_decrypt((rijndael_ctx *)key, blk, blk); }
void rijndael128_zerokey(void **sched) { wipe_ctx<rijndael_ctx>(sched); }

// Camellia.
void cml_encrypt(void *key, uint8_t *blk) { camellia_encrypt((camellia_ctx *)key, blk, blk); }
void cml_decrypt(void *key, uint8_t *blk) { camellia_decrypt((camellia_ctx *)key, blk, blk); }
void cml_zerokey(void **sched) { wipe_ctx<camellia_ctx>(sched); }

// AES-CTR and GCM.
void aes_ctr_zerokey(void **sched) { wipe_ctx<aes_ctr_ctx>(sched); }

// AES-GMAC cipher side: an IV generator only.
int
aes_gmac_setkey(void **sched, const uint8_t *key, int len)
{
	*sched = malloc(sizeof(uint64_t), M_CRYPTO_DATA, M_NOWAIT | M_ZERO);
	if (*sched == nullptr)
		return ENOMEM;
	// The key itself is not used. A random start for the counter makes it unlikely that two
	// contexts begin with the same IV.
	_arc4randbytes(*sched, sizeof(uint64_t));
	return 0;
}

void
aes_gmac_zerokey(void **sched)
{
	free(*sched, M_CRYPTO_DATA);
	*sched = nullptr;
}

// With no IV given, the counter is advanced and its 8 bytes, in host order, become the IV; a given
// IV leaves the counter alone. The result goes only to ivout, since this cipher side transforms no
// data.
void
aes_gmac_reinit(void *key, const uint8_t *iv, uint8_t *ivout)
{
	uint64_t *gen = (uint64_t *)key;
	uint8_t buf[8];
	if (iv == nullptr) {
		(*gen)++;
		memcpy(buf, gen, 8);
		iv = buf;
	}
	if (ivout != nullptr)
		memcpy(ivout, iv, 8);
}

// Digests behind the 16-bit length of the binding.
void md5_init(void *c) { MD5Init((MD5_CTX *)c); }
// The update wrappers of the digests return 0 because the library call reports no error. One call
// takes at most 65535 bytes, so longer data has to be fed in pieces.
int md5_update(void *c, const uint8_t *d, uint16_t n) { MD5Update((MD5_CTX *)c, d, n); return 0; }
void md5_final(uint8_t *o, void *c) { MD5Final(o, (MD5_CTX *)c); }
void SHA1Init_int(void *c) { SHA1Init((SHA1_CTX *)c); }
int sha1_update(void *c, const uint8_t *d, uint16_t n) { SHA1Update((SHA1_CTX *)c, d, n); return 0; }
void SHA1Final_int(uint8_t *o, void *c) { SHA1Final(o, (SHA1_CTX *)c); }
void rmd160_init(void *c) { RMD160Init((RMD160_CTX *)c); }
int rmd160_update(void *c, const uint8_t *d, uint16_t n) { RMD160Update((RMD160_CTX *)c, d, n); return 0; }
void rmd160_final(uint8_t *o, void *c) { RMD160Final(o, (RMD160_CTX *)c); }
void sha256_init(void *c) { SHA256_Init((SHA256_CTX *)c); }
int sha256_update(void *c, const uint8_t *d, uint16_t n) { SHA256_Update((SHA256_CTX *)c, d, n); return 0; }
void sha256_final(uint8_t *o, void *c) { SHA256_Final(o, (SHA256_CTX *)c); }
void sha384_init(void *c) { SHA384_Init((SHA384_CTX *)c); }
int sha384_update(void *c, const uint8_t *d, uint16_t n) { SHA384_Update((SHA384_CTX *)c, d, n); return 0; }
void sha384_final(uint8_t *o, void *c) { SHA384_Final(o, (SHA384_CTX *)c); }
void sha512_init(void *c) { SHA512_Init((SHA512_CTX *)c); }
int sha512_update(void *c, const uint8_t *d, uint16_t n) { SHA512_Update((SHA512_CTX *)c, d, n); return 0; }
void sha512_final(uint8_t *o, void *c) { SHA512_Final(o, (SHA512_CTX *)c); }

void null_init(void *) {}
int null_update(void *, const uint8_t *, uint16_t) { return 0; }

void
null_final(uint8_t *o, void *)
{
	// The 12 zero bytes match the tag size of auth_hash_null; a null o is accepted.
	if (o != nullptr)
		memset(o, 0, 12);
}

// Empty because aes_xcbc_mac_init, reached through xcbc_setkey, clears the context itself.
void xcbc_init(void *) {}
void xcbc_setkey(void *c, const uint8_t *k, uint16_t n) { (void)aes_xcbc_mac_init(c, k, n); }

// Clears the key along with the hash state, so gmac_setkey must come after it.
void gmac_init(void *c) { AES_GMAC_Init((AES_GMAC_CTX *)c); }
void gmac_setkey(void *c, const uint8_t *k, uint16_t n) { AES_GMAC_Setkey((AES_GMAC_CTX *)c, k, n); }
void gmac_reinit(void *c, const uint8_t *k, uint16_t n) { AES_GMAC_Reinit((AES_GMAC_CTX *)c, k, n); }
int gmac_update(void *c, const uint8_t *d, uint16_t n) { return AES_GMAC_Update((AES_GMAC_CTX *)c, d, n); }
void gmac_final(uint8_t *o, void *c) { AES_GMAC_Final(o, (AES_GMAC_CTX *)c); }

uint32_t deflate_compress(uint8_t *d, uint32_t n, uint8_t **out) { return deflate_global(d, n, 0, out, 0); }
// limit is passed on as the size hint: it can enlarge the first buffer but does not cap the
// output. With n at 1000, a limit of 3000 changes nothing, while 6000 makes the first buffer 6000
// bytes.
uint32_t
deflate_decompress(uint8_t *d, uint32_t n, uint8_t **out, int limit)
{
	return deflate_global(d, n, 1, out, limit);
}
uint32_t gzip_compress(uint8_t *d, uint32_t n, uint8_t **out) { return gzip_global(d, n, 0, out); }
// The last argument is ignored, since the gzip trailer already states the expanded length.
uint32_t gzip_decompress(uint8_t *d, uint32_t n, uint8_t **out, int) { return gzip_global(d, n, 1, out); }

} // namespace

int
rijndael128_setkey(void **sched, const uint8_t *key, int len)
{
	// Checked before alloc_ctx, so a refused key leaves *sched untouched.
	if (len != 16 && len != 24 && len != 32)
		return EINVAL;
	rijndael_ctx *k;
	if (int e = alloc_ctx(sched, &k))
		return e;
	rijndael_set_key(k, key, len * 8);
	return 0;
}

int
cml_setkey(void **sched, const uint8_t *key, int len)
{
	if (len != 16 && len != 24 && len != 32)
		return EINVAL;
	camellia_ctx *k;
	if (int e = alloc_ctx(sched, &k))
		return e;
	camellia_set_key(k, key, len * 8);
	return 0;
}

int
aes_ctr_setkey(void **sched, const uint8_t *key, int len)
{
	if (len <= 4)
		return EINVAL;
	aes_ctr_ctx *ctx;
	if (int e = alloc_ctx(sched, &ctx))
		return e;
	// The last 4 bytes are left out: len 20 gives a 128-bit key and 10 rounds, len 36 gives 256
	// bits and 14.
	ctx->ac_nr = rijndaelKeySetupEnc(ctx->ac_ek, key, (len - 4) * 8);
	// Zero rounds means AES has no such key size, as with len 22, which leaves 144 bits. The
	// context already exists by now, so it is wiped and *sched goes back to null.
	if (ctx->ac_nr == 0) {
		aes_ctr_zerokey(sched);
		return EINVAL;
	}
	memcpy(ctx->ac_block, key + len - 4, 4);
	_arc4randbytes(&ctx->ivgenctx, sizeof(ctx->ivgenctx));
	return 0;
}

// Serves both directions, since XOR with the same keystream undoes itself. The counter is stepped
// before use: after aes_ctr_reinit the first block uses 1, after aes_gcm_reinit it uses 2. Bytes
// 12 to 15 hold it big-endian, so 00 00 00 ff becomes 00 00 01 00.
void
aes_ctr_crypt(void *key, uint8_t *blk)
{
	aes_ctr_ctx *ctx = (aes_ctr_ctx *)key;
	uint8_t keystream[16];
	// The counter carries within its own four bytes only.
	for (int i = 15; i >= 12; i--)
		if (++ctx->ac_block[i] != 0)
			break;
	rijndaelEncrypt(ctx->ac_ek, ctx->ac_nr, ctx->ac_block, keystream);
	for (int i = 0; i < 16; i++)
		blk[i] ^= keystream[i];
	memset(keystream, 0, sizeof(keystream));
}

// Must run before each message. It lays out the block as 4 salt bytes, 8 IV bytes and a 4-byte
// counter of zero, leaving the salt from aes_ctr_setkey in place. Repeating an IV under one key
// would repeat the keystream.
void
aes_ctr_reinit(void *key, const uint8_t *iv, uint8_t *ivout)
{
	aes_ctr_ctx *ctx = (aes_ctr_ctx *)key;
	if (iv == nullptr) {
		// Counting up gives a new IV per message until 64 bits wrap. The receiver needs the value
		// stored through ivout to decrypt.
		ctx->ivgenctx++;
		iv = (const uint8_t *)&ctx->ivgenctx;
	}
	if (ivout != nullptr)
		memcpy(ivout, iv, 8);
	memcpy(ctx->ac_block + 4, iv, 8);
	memset(ctx->ac_block + 12, 0, 4);
}

// Starts the counter at 1 rather than 0, so that the data begins at 2 and block 1 stays free for
// the tag mask of AES_GMAC_Final.
void
aes_gcm_reinit(void *key, const uint8_t *iv, uint8_t *ivout)
{
	aes_ctr_reinit(key, iv, ivout);
	((aes_ctr_ctx *)key)->ac_block[15] = 1;
}

// Entries are descriptor, encrypt, decrypt, setkey, zerokey and reinit. A null reinit means no IV
// is set through this table, so the pointer must be tested before a call.
const struct swcr_enc_xform swcr_enc_xform_null = {&enc_xform_null, null_block, null_block,
	null_setkey, null_zerokey, nullptr};
const struct swcr_enc_xform swcr_enc_xform_des = {&enc_xform_des, des1_encrypt, des1_decrypt,
	des1_setkey, des1_zerokey, nullptr};
const struct swcr_enc_xform swcr_enc_xform_3des = {&enc_xform_3des, des3_encrypt, des3_decrypt,
	des3_setkey, des3_zerokey, nullptr};
const struct swcr_enc_xform swcr_enc_xform_blf = {&enc_xform_blf, blf_encrypt, blf_decrypt,
	blf_setkey, blf_zerokey, nullptr};
const struct swcr_enc_xform swcr_enc_xform_cast5 = {&enc_xform_cast5, cast5_encrypt,
	cast5_decrypt, cast5_setkey, cast5_zerokey, nullptr};
const struct swcr_enc_xform swcr_enc_xform_skipjack = {&enc_xform_skipjack, skipjack_encrypt,
	skipjack_decrypt, skipjack_setkey, skipjack_zerokey, nullptr};
const struct swcr_enc_xform swcr_enc_xform_rijndael128 = {&enc_xform_rijndael128,
	rijndael128_encrypt, rijndael128_decrypt, rijndael128_setkey, rijndael128_zerokey, nullptr};
const struct swcr_enc_xform swcr_enc_xform_camellia = {&enc_xform_camellia, cml_encrypt,
	cml_decrypt, cml_setkey, cml_zerokey, nullptr};
const struct swcr_enc_xform swcr_enc_xform_aes_ctr = {&enc_xform_aes_ctr, aes_ctr_crypt,
	aes_ctr_crypt, aes_ctr_setkey, aes_ctr_zerokey, aes_ctr_reinit};
// Shares its context and functions with AES-CTR except for reinit; the tag comes from the separate
// GMAC hash entries below.
const struct swcr_enc_xform swcr_enc_xform_aes_gcm = {&enc_xform_aes_gcm, aes_ctr_crypt,
	aes_ctr_crypt, aes_ctr_setkey, aes_ctr_zerokey, aes_gcm_reinit};
// The data is authenticated but not encrypted, so both block functions are null and must not be
// called.
const struct swcr_enc_xform swcr_enc_xform_aes_gmac = {&enc_xform_aes_gmac, nullptr, nullptr,
	aes_gmac_setkey, aes_gmac_zerokey, aes_gmac_reinit};

const struct swcr_auth_hash swcr_auth_hash_null = {&auth_hash_null, 4, null_init, nullptr,
	nullptr, null_update, null_final};
// Leaves setkey and reinit null, as these hashes take no key through the table: for HMAC the
// padded key is hashed as ordinary data. The size lets a caller allocate a context without knowing
// its type.
#define HASHB(name, desc, size, init, upd, fin) \
	const struct swcr_auth_hash name = {&desc, size, init, nullptr, nullptr, upd, fin}
HASHB(swcr_auth_hash_hmac_md5, auth_hash_hmac_md5, sizeof(MD5_CTX), md5_init, md5_update, md5_final);
// Same functions as the full-length entry; the descriptor makes the difference, with a 12-byte tag
// in place of 16.
HASHB(swcr_auth_hash_hmac_md5_96, auth_hash_hmac_md5_96, sizeof(MD5_CTX), md5_init, md5_update,
    md5_final);
HASHB(swcr_auth_hash_hmac_sha1, auth_hash_hmac_sha1, sizeof(SHA1_CTX), SHA1Init_int, sha1_update,
    SHA1Final_int);
HASHB(swcr_auth_hash_hmac_sha1_96, auth_hash_hmac_sha1_96, sizeof(SHA1_CTX), SHA1Init_int,
    sha1_update, SHA1Final_int);
HASHB(swcr_auth_hash_hmac_ripemd_160, auth_hash_hmac_ripemd_160, sizeof(RMD160_CTX), rmd160_init,
    rmd160_update, rmd160_final);
HASHB(swcr_auth_hash_hmac_ripemd_160_96, auth_hash_hmac_ripemd_160_96, sizeof(RMD160_CTX),
    rmd160_init, rmd160_update, rmd160_final);
// Keyed and plain MD5 also share their functions, so mixing in the key is up to the caller.
HASHB(swcr_auth_hash_key_md5, auth_hash_key_md5, sizeof(MD5_CTX), md5_init, md5_update, md5_final);
HASHB(swcr_auth_hash_key_sha1, auth_hash_key_sha1, sizeof(SHA1_CTX), SHA1Init_int, sha1_update,
    SHA1Final_int);
HASHB(swcr_auth_hash_md5, auth_hash_md5, sizeof(MD5_CTX), md5_init, md5_update, md5_final);
HASHB(swcr_auth_hash_sha1, auth_hash_sha1, sizeof(SHA1_CTX), SHA1Init_int, sha1_update,
    SHA1Final_int);
HASHB(swcr_auth_hash_hmac_sha2_256, auth_hash_hmac_sha2_256, sizeof(SHA256_CTX), sha256_init,
    sha256_update, sha256_final);
HASHB(swcr_auth_hash_hmac_sha2_384, auth_hash_hmac_sha2_384, sizeof(SHA384_CTX), sha384_init,
    sha384_update, sha384_final);
HASHB(swcr_auth_hash_hmac_sha2_512, auth_hash_hmac_sha2_512, sizeof(SHA512_CTX), sha512_init,
    sha512_update, sha512_final);
#undef HASHB
// The key goes in through setkey, without HMAC padding, and reinit is null because this MAC takes
// no IV.
const struct swcr_auth_hash swcr_auth_hash_aes_xcbc_mac = {&auth_hash_aes_xcbc_mac_96,
	sizeof(aesxcbc_ctx), xcbc_init, xcbc_setkey, nullptr, aes_xcbc_mac_loop,
	aes_xcbc_mac_result};
#define GMACB(name, desc) \
	const struct swcr_auth_hash name = {&desc, sizeof(AES_GMAC_CTX), gmac_init, gmac_setkey, \
	    gmac_reinit, gmac_update, gmac_final}
// The three entries share all functions; AES_GMAC_Setkey gets the AES size from the key length,
// which is 20, 28 or 36 bytes with the salt.
GMACB(swcr_auth_hash_gmac_aes_128, auth_hash_gmac_aes_128);
GMACB(swcr_auth_hash_gmac_aes_192, auth_hash_gmac_aes_192);
GMACB(swcr_auth_hash_gmac_aes_256, auth_hash_gmac_aes_256);
#undef GMACB

const struct swcr_comp_algo swcr_comp_algo_deflate = {&comp_algo_deflate, deflate_compress,
	deflate_decompress};
// Calls the same two functions as plain Deflate, and nothing in them treats this entry
// differently; only the descriptor tells the two apart.
const struct swcr_comp_algo swcr_comp_algo_deflate_nogrow = {&comp_algo_deflate_nogrow,
	deflate_compress, deflate_decompress};
// Unlike the raw Deflate entries, expansion here checks a CRC and a length, so output that does
// not match the trailer is dropped and gives 0.
const struct swcr_comp_algo swcr_comp_algo_gzip = {&comp_algo_gzip, gzip_compress,
	gzip_decompress};
