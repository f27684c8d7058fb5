// The encrypted disk's ciphers: AES, three-key triple DES and Blowfish in
// CBC mode over runs of whole blocks.

#include "dev/cgd/cgdvar.h"
#include "crypto/rijndael/rijndael.h"
#include "crypto/des/des.h"
#include "crypto/blowfish/blowfish.h"
#include "sys/kmem.h"
#include "sys/systm.h"
#include "lib/libkern/libkern.h"

namespace {

// Runs three block ciphers in CBC mode behind one set of function pointers. cryptfuncs_find picks
// a set by name, its init routine checks the sizes and returns an allocated key schedule, and that
// pointer goes to each cipher call until destroy wipes and frees it. The cipher routines wrap
// their single-block functions in lambdas for cbc, which does the chaining and leaves the last
// ciphertext block in iv, so a run can be continued or its final block used as an IV. Trailing
// bytes short of a block are left unprocessed.
template <size_t BS, typename Enc, typename Dec>
void
cbc(void *dst, const void *src, size_t len, uint8_t *iv, int dir, Enc enc, Dec dec)
{
	uint8_t *d = (uint8_t *)dst;
	const uint8_t *s = (const uint8_t *)src;
	uint8_t t[BS];
	for (size_t off = 0; off + BS <= len; off += BS) {
		if (dir == CGD_CIPHER_ENCRYPT) {
			for (size_t i = 0; i < BS; i++)
				t[i] = s[off + i] ^ iv[i];
			enc(t, d + off);
			// The next block chains on the ciphertext just written.
			memcpy(iv, d + off, BS);
		} else if (dir == CGD_CIPHER_DECRYPT) {
			uint8_t c[BS];
			memcpy(c, s + off, BS);	// the source may be the destination
			dec(c, t);
			for (size_t i = 0; i < BS; i++)
				d[off + i] = t[i] ^ iv[i];
			memcpy(iv, c, BS);
		}
	}
	// After encryption t holds plaintext mixed with the chaining value, and after decryption the
	// raw cipher output, so it is wiped.
	explicit_memset(t, 0, sizeof(t));
}

struct aes_priv {
	int	ap_nr;
	uint32_t ap_enc[4 * (RIJNDAEL_MAXNR + 1)];
	uint32_t ap_dec[4 * (RIJNDAEL_MAXNR + 1)];
};

void *
aes_init(size_t keylen, const void *key, size_t *blocksize)
{
	// (size_t)-1 asks for the default, and the caller reads the chosen size back.
	if (*blocksize == (size_t)-1)
		*blocksize = 128;
	if (*blocksize != 128 || (keylen != 128 && keylen != 192 && keylen != 256))
		return nullptr;
	struct aes_priv *ap = (struct aes_priv *)kmem_zalloc(sizeof(*ap), KM_SLEEP);
	// The round count follows the key length: 10, 12 or 14 for 128, 192 or 256 bits. Both
	// schedules have the same count, so the second result is dropped.
	ap->ap_nr = rijndaelKeySetupEnc(ap->ap_enc, (const uint8_t *)key, (int)keylen);
	(void)rijndaelKeySetupDec(ap->ap_dec, (const uint8_t *)key, (int)keylen);
	return ap;
}

void
aes_destroy(void *p)
{
	// The size must match the allocation in aes_init, and the wipe must precede the free.
	explicit_memset(p, 0, sizeof(struct aes_priv));
	kmem_free(p, sizeof(struct aes_priv));
}

void
aes_cipher(void *p, void *dst, const void *src, size_t len, uint8_t *iv, int dir)
{
	struct aes_priv *ap = (struct aes_priv *)p;
	auto enc = [ap](const uint8_t *in, uint8_t *out) {
		rijndaelEncrypt(ap->ap_enc, ap->ap_nr, in, out);
	};
	auto dec = [ap](const uint8_t *in, uint8_t *out) {
		rijndaelDecrypt(ap->ap_dec, ap->ap_nr, in, out);
	};
	cbc<16>(dst, src, len, iv, dir, enc, dec);
}

struct des3_priv {
	des_key_schedule dp_ks[3];
};

void *
des3_init(size_t keylen, const void *key, size_t *blocksize)
{
	if (*blocksize == (size_t)-1)
		*blocksize = 64;
	// 192 bits is three 8-byte keys, parity bits included.
	if (*blocksize != 64 || keylen != 192)
		return nullptr;
	struct des3_priv *dp = (struct des3_priv *)kmem_zalloc(sizeof(*dp), KM_SLEEP);
	const uint8_t *k = (const uint8_t *)key;
	// The keys are bytes 0-7, 8-15 and 16-23. If the scheduler refuses one, the schedules already
	// made are wiped and the whole init fails.
	for (int i = 0; i < 3; i++)
		if (des_key_sched((const des_cblock *)(k + 8 * i), dp->dp_ks[i]) != 0) {
			explicit_memset(dp, 0, sizeof(*dp));
			kmem_free(dp, sizeof(*dp));
			return nullptr;
		}
	return dp;
}

void
des3_destroy(void *p)
{
	explicit_memset(p, 0, sizeof(struct des3_priv));
	kmem_free(p, sizeof(struct des3_priv));
}

void
des3_cipher(void *p, void *dst, const void *src, size_t len, uint8_t *iv, int dir)
{
	struct des3_priv *dp = (struct des3_priv *)p;
	auto blk = [dp](const uint8_t *in, uint8_t *out, int enc) {
		des_ecb3_encrypt((const des_cblock *)in, (des_cblock *)out, dp->dp_ks[0],
		    dp->dp_ks[1], dp->dp_ks[2], enc);
	};
	cbc<8>(dst, src, len, iv, dir,
	    [&blk](const uint8_t *in, uint8_t *out) { blk(in, out, DES_ENCRYPT); },
	    [&blk](const uint8_t *in, uint8_t *out) { blk(in, out, DES_DECRYPT); });
}

void *
bf_init(size_t keylen, const void *key, size_t *blocksize)
{
	if (*blocksize == (size_t)-1)
		*blocksize = 64;
	// Any whole number of bytes from 5 to 56.
	if (*blocksize != 64 || keylen < 40 || keylen > 448 || keylen % 8 != 0)
		return nullptr;
	BF_KEY *bk = (BF_KEY *)kmem_zalloc(sizeof(*bk), KM_SLEEP);
	BF_set_key(bk, (int)(keylen / 8), (const uint8_t *)key);
	return bk;
}

void
bf_destroy(void *p)
{
	explicit_memset(p, 0, sizeof(BF_KEY));
	kmem_free(p, sizeof(BF_KEY));
}

void
bf_cipher(void *p, void *dst, const void *src, size_t len, uint8_t *iv, int dir)
{
	const BF_KEY *bk = (const BF_KEY *)p;
	cbc<8>(dst, src, len, iv, dir,
	    [bk](const uint8_t *in, uint8_t *out) { BF_ecb_encrypt(in, out, bk, BF_ENCRYPT); },
	    [bk](const uint8_t *in, uint8_t *out) { BF_ecb_encrypt(in, out, bk, BF_DECRYPT); });
}

const struct cryptfuncs cgd_AES_funcs = {aes_init, aes_destroy, aes_cipher};
const struct cryptfuncs cgd_3des_funcs = {des3_init, des3_destroy, des3_cipher};
const struct cryptfuncs cgd_BF_funcs = {bf_init, bf_destroy, bf_cipher};

const struct {
	const char *name;
	const struct cryptfuncs *cf;
} cf_table[] = {
	{"aes-cbc", &cgd_AES_funcs},
	{"3des-cbc", &cgd_3des_funcs},
	{"blowfish-cbc", &cgd_BF_funcs},
};

} // namespace

// Matches the whole name, case included. An unknown name gives null, which cgd_ioctl_set reports
// as EINVAL.
const struct cryptfuncs *
cryptfuncs_find(const char *name)
{
	for (const auto &e : cf_table)
		if (strcmp(e.name, name) == 0)
			return e.cf;
	return nullptr;
}
