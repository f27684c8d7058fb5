// Blowfish rounds, key schedule and the ECB and CBC routines.

#include "crypto/blowfish/blowfish.h"
#include "sys/endian.h"
#include "lib/libkern/libkern.h"

// Runs Blowfish on 64-bit blocks held as two words. BF_set_key starts from a copy of bf_init and
// fills the table that the block routines then only read, so it must run first. ECB converts
// between bytes and big-endian words around one block call, and CBC chains through ECB.
const BF_KEY bf_init = {
#include "crypto/blowfish/bf_init.inc"
};

namespace {

inline BF_LONG
F(const BF_KEY *k, BF_LONG x)
{
	const BF_LONG *S = k->S;
	return ((S[x >> 24] + S[256 + ((x >> 16) & 0xff)]) ^ S[512 + ((x >> 8) & 0xff)]) +
	    S[768 + (x & 0xff)];
}

} // namespace

void
BF_encrypt(BF_LONG *data, const BF_KEY *key)
{
	BF_LONG l = data[0], r = data[1];
	// Two rounds a pass, the halves trading roles instead of being swapped; hence the crosswise
	// store at the end.
	for (int i = 0; i < BF_ROUNDS; i += 2) {
		l ^= key->P[i];
		r ^= F(key, l);
		r ^= key->P[i + 1];
		l ^= F(key, r);
	}
	l ^= key->P[BF_ROUNDS];
	r ^= key->P[BF_ROUNDS + 1];
	data[0] = r;
	data[1] = l;
}

void
BF_decrypt(BF_LONG *data, const BF_KEY *key)
{
	BF_LONG l = data[0], r = data[1];
	for (int i = BF_ROUNDS + 1; i > 1; i -= 2) {
		l ^= key->P[i];
		r ^= F(key, l);
		r ^= key->P[i - 1];
		l ^= F(key, r);
	}
	l ^= key->P[1];
	r ^= key->P[0];
	data[0] = r;
	data[1] = l;
}

void
BF_set_key(BF_KEY *key, int len, const uint8_t *data)
{
	memcpy(key, &bf_init, sizeof(*key));
	if (len > (BF_ROUNDS + 2) * 4)
		len = (BF_ROUNDS + 2) * 4;
	int j = 0;
	for (int i = 0; i < BF_ROUNDS + 2; i++) {
		BF_LONG w = 0;
		// Key bytes repeat cyclically: a 3-byte key a b c gives a b c a, then b c a b. With len
		// zero or less, data is not read.
		for (int b = 0; b < 4; b++) {
			w = (w << 8) | (len > 0 ? data[j] : 0);
			if (len > 0 && ++j >= len)
				j = 0;
		}
		key->P[i] ^= w;
	}
	BF_LONG in[2] = {0, 0};
	for (int i = 0; i < BF_ROUNDS + 2; i += 2) {
		// Each result replaces entries that the next encryption already uses, so P must be filled
		// before S, in index order.
		BF_encrypt(in, key);
		key->P[i] = in[0];
		key->P[i + 1] = in[1];
	}
	for (int i = 0; i < 4 * 256; i += 2) {
		BF_encrypt(in, key);
		key->S[i] = in[0];
		key->S[i + 1] = in[1];
	}
}

void
BF_ecb_encrypt(const uint8_t *in, uint8_t *out, const BF_KEY *key, int enc)
{
	BF_LONG d[2] = {be32dec(in), be32dec(in + 4)};
	if (enc)
		BF_encrypt(d, key);
	else
		BF_decrypt(d, key);
	be32enc(out, d[0]);
	be32enc(out + 4, d[1]);
}

void
BF_cbc_encrypt(const uint8_t *in, uint8_t *out, long length, const BF_KEY *key,
    uint8_t *ivec, int enc)
{
	uint8_t iv[8], buf[8], ct[8];
	memcpy(iv, ivec, 8);
	for (long off = 0; off < length; off += 8) {
		// A length of 13 gives n = 5 at offset 8: encryption pads with zeros and writes 16 bytes
		// in all, decryption reads 16 and writes 13.
		long n = length - off < 8 ? length - off : 8;
		// A short last block was written whole by encryption.
		memset(buf, 0, 8);
		memcpy(buf, in + off, enc ? n : 8);
		if (enc) {
			for (int i = 0; i < 8; i++)
				buf[i] ^= iv[i];
			BF_ecb_encrypt(buf, out + off, key, BF_ENCRYPT);
			memcpy(iv, out + off, 8);
		} else {
			memcpy(ct, buf, 8);
			BF_ecb_encrypt(ct, buf, key, BF_DECRYPT);
			for (int i = 0; i < n; i++)
				out[off + i] = buf[i] ^ iv[i];
			memcpy(iv, ct, 8);
		}
	}
	memcpy(ivec, iv, 8);
}
