// Cipher and MAC workloads timed by the host side of the benchmark.
// Builtin types only: this header is read by both worlds.
#ifndef _BENCH_CRYPTO_CRYPTO_WORK_H_
#define _BENCH_CRYPTO_CRYPTO_WORK_H_

// AES-128-CBC encryption of len bytes (a multiple of 16) in place.
void	cryptowork_aes128_cbc(const unsigned char key[16], const unsigned char iv[16],
	    unsigned char *buf, unsigned long len);

// HMAC-SHA1 of len bytes, with the inner and outer states set up once per
// key as the software driver does at session creation.
void	cryptowork_hmac_sha1_key(const unsigned char *key, unsigned keylen);
void	cryptowork_hmac_sha1(const unsigned char *buf, unsigned long len, unsigned char out[20]);

#endif
