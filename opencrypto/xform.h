// Algorithm descriptors shared by every driver and /dev/crypto, and the
// software driver's bindings of each to an implementation.
#ifndef _OPENCRYPTO_XFORM_H_
#define _OPENCRYPTO_XFORM_H_

#include "sys/types.h"

// Declares the fixed properties of ciphers, hashes and compressors apart from the functions that
// carry them out. Each swcr_ structure points to one such descriptor and adds function pointers,
// so code can take sizes and key limits from the descriptor and run the algorithm through the
// binding. Cipher and hash state passes through the hooks as void *, which leaves a context's
// layout to its implementation.
struct enc_xform {
	int	type;
	const char *name;
	uint16_t blocksize;
	uint16_t ivsize;
	uint16_t minkey;
	uint16_t maxkey;
};

struct auth_hash {
	int	type;
	const char *name;
	uint16_t keysize;	// 0: any
	uint16_t hashsize;
	uint16_t authsize;
	uint16_t blocksize;
};

struct comp_algo {
	int	type;
	const char *name;
	uint32_t minlen;
};

// Sized for the largest HMAC block among the hashes below, 128 bytes for SHA-384 and SHA-512; the
// 64-byte blocks of MD5, SHA-1 and SHA-256 need just the first half.
extern const uint8_t hmac_ipad_buffer[128];
extern const uint8_t hmac_opad_buffer[128];

extern const struct enc_xform enc_xform_null, enc_xform_des, enc_xform_3des, enc_xform_blf,
    enc_xform_cast5, enc_xform_skipjack, enc_xform_rijndael128, enc_xform_arc4,
    enc_xform_camellia, enc_xform_aes_ctr, enc_xform_aes_gcm, enc_xform_aes_gmac;

extern const struct auth_hash auth_hash_null, auth_hash_hmac_md5, auth_hash_hmac_sha1,
    auth_hash_hmac_ripemd_160, auth_hash_hmac_md5_96, auth_hash_hmac_sha1_96,
    auth_hash_hmac_ripemd_160_96, auth_hash_key_md5, auth_hash_key_sha1, auth_hash_md5,
    auth_hash_sha1, auth_hash_hmac_sha2_256, auth_hash_hmac_sha2_384,
    auth_hash_hmac_sha2_512, auth_hash_aes_xcbc_mac_96, auth_hash_gmac_aes_128,
    auth_hash_gmac_aes_192, auth_hash_gmac_aes_256;

extern const struct comp_algo comp_algo_deflate, comp_algo_deflate_nogrow, comp_algo_gzip;

struct swcr_enc_xform {
	const struct enc_xform *enc_xform;
	void	(*encrypt)(void *, uint8_t *);
	void	(*decrypt)(void *, uint8_t *);
	// Setkey and zerokey take the address of the context pointer, unlike encrypt, decrypt and
	// reinit, so they can replace the caller's pointer itself.
	int	(*setkey)(void **, const uint8_t *, int);
	void	(*zerokey)(void **);
	void	(*reinit)(void *, const uint8_t *, uint8_t *);
};

struct swcr_auth_hash {
	const struct auth_hash *auth_hash;
	uint32_t ctxsize;
	void	(*Init)(void *);
	void	(*Setkey)(void *, const uint8_t *, uint16_t);
	void	(*Reinit)(void *, const uint8_t *, uint16_t);
	// The 16-bit length caps one call at 65535 bytes; longer input has to be split over several
	// calls.
	int	(*Update)(void *, const uint8_t *, uint16_t);
	// The digest buffer comes first and the context second, the reverse of the other hooks.
	void	(*Final)(uint8_t *, void *);
};

struct swcr_comp_algo {
	const struct comp_algo *comp_algo;
	uint32_t (*compress)(uint8_t *, uint32_t, uint8_t **);
	uint32_t (*decompress)(uint8_t *, uint32_t, uint8_t **, int);
};

extern const struct swcr_enc_xform swcr_enc_xform_null, swcr_enc_xform_des,
    swcr_enc_xform_3des, swcr_enc_xform_blf, swcr_enc_xform_cast5, swcr_enc_xform_skipjack,
    swcr_enc_xform_rijndael128, swcr_enc_xform_camellia, swcr_enc_xform_aes_ctr,
    swcr_enc_xform_aes_gcm, swcr_enc_xform_aes_gmac;

extern const struct swcr_auth_hash swcr_auth_hash_null, swcr_auth_hash_hmac_md5,
    swcr_auth_hash_hmac_sha1, swcr_auth_hash_hmac_ripemd_160, swcr_auth_hash_hmac_md5_96,
    swcr_auth_hash_hmac_sha1_96, swcr_auth_hash_hmac_ripemd_160_96, swcr_auth_hash_key_md5,
    swcr_auth_hash_key_sha1, swcr_auth_hash_md5, swcr_auth_hash_sha1,
    swcr_auth_hash_hmac_sha2_256, swcr_auth_hash_hmac_sha2_384,
    swcr_auth_hash_hmac_sha2_512, swcr_auth_hash_aes_xcbc_mac, swcr_auth_hash_gmac_aes_128,
    swcr_auth_hash_gmac_aes_192, swcr_auth_hash_gmac_aes_256;

extern const struct swcr_comp_algo swcr_comp_algo_deflate, swcr_comp_algo_deflate_nogrow,
    swcr_comp_algo_gzip;

// AES-CTR key context.
struct aes_ctr_ctx {
	// Room for the longest AES schedule: 14 rounds need 15 round keys of 4 words, 60 words in all,
	// while a 128-bit key with 10 rounds fills 44.
	uint32_t ac_ek[4 * (14 + 1)];
	uint8_t	ac_block[16];	// nonce, IV, big-endian block counter
	int	ac_nr;
	uint64_t ivgenctx;
};

int	aes_ctr_setkey(void **, const uint8_t *, int);
void	aes_ctr_crypt(void *, uint8_t *);
void	aes_ctr_reinit(void *, const uint8_t *, uint8_t *);
void	aes_gcm_reinit(void *, const uint8_t *, uint8_t *);
int	rijndael128_setkey(void **, const uint8_t *, int);
int	cml_setkey(void **, const uint8_t *, int);

#endif
