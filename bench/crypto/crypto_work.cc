// The kernel's AES-CBC (block-and-mode layer) and HMAC-SHA1 (the digest the
// software driver binds, with precomputed pads).

#include "bench/crypto/crypto_work.h"
#include "crypto/rijndael/rijndael.h"
#include "sys/sha1.h"
#include "lib/libkern/libkern.h"

namespace {

keyInstance ki;
SHA1_CTX ictx, octx;

} // namespace

void
cryptowork_aes128_cbc(const unsigned char key[16], const unsigned char iv[16],
    unsigned char *buf, unsigned long len)
{
	cipherInstance ci;
	rijndael_makeKey(&ki, DIR_ENCRYPT, 128, (const char *)key);
	rijndael_cipherInit(&ci, MODE_CBC, (const char *)iv);
	// The mode layer takes lengths in bits as an int: 1 MiB pieces.
	for (unsigned long off = 0; off < len; off += 1u << 20) {
		unsigned long n = len - off < (1u << 20) ? len - off : (1u << 20);
		rijndael_blockEncrypt(&ci, &ki, buf + off, (int)(n * 8), buf + off);
		memcpy(ci.IV, buf + off + n - 16, 16);
	}
}

void
cryptowork_hmac_sha1_key(const unsigned char *key, unsigned keylen)
{
	uint8_t k[64] = {};
	memcpy(k, key, keylen);
	for (uint8_t &b : k)
		b ^= 0x36;
	SHA1Init(&ictx);
	SHA1Update(&ictx, k, 64);
	for (uint8_t &b : k)
		b ^= 0x36 ^ 0x5c;
	SHA1Init(&octx);
	SHA1Update(&octx, k, 64);
}

void
cryptowork_hmac_sha1(const unsigned char *buf, unsigned long len, unsigned char out[20])
{
	SHA1_CTX c = ictx;
	uint8_t inner[20];
	SHA1Update(&c, buf, len);
	SHA1Final(inner, &c);
	c = octx;
	SHA1Update(&c, inner, 20);
	SHA1Final(out, &c);
}
