// ECB, CBC and 1-bit CFB over whole blocks, with and without padding.

#include "crypto/rijndael/rijndael.h"
#include "lib/libkern/libkern.h"

namespace {

// Runs the block cipher over buffers in ECB, CBC or CFB1 mode. A caller first prepares a
// keyInstance with rijndael_makeKey and a cipherInstance with rijndael_cipherInit, then passes
// both to the block or pad functions. The block functions take and return lengths in bits, the pad
// functions in octets. Errors are negative, and null or empty input returns 0. ECB and CBC require
// a key made for the matching direction.
void
xor16(uint8_t *d, const uint8_t *a, const uint8_t *b)
{
	for (int i = 0; i < 16; i++)
		d[i] = a[i] ^ b[i];
}

void
cfb1_block(cipherInstance *ci, keyInstance *key, const uint8_t *in, uint8_t *out, bool enc)
{
	uint8_t blk[16], tmp[16];
	memcpy(blk, in, 16);
	for (int k = 0; k < 128; k++) {
		// CFB runs the cipher forwards both ways, hence ek and not rk. Each data bit costs one
		// full block encryption, of which only the top output bit is used.
		rijndaelEncrypt(key->ek, key->Nr, ci->IV, tmp);
		int byte = k >> 3, bit = 7 - (k & 7);
		uint8_t inbit = (blk[byte] >> bit) & 1;
		uint8_t outbit = inbit ^ (tmp[0] >> 7);
		// The shift register must take in the ciphertext bit: the result when encrypting, the
		// input when decrypting.
		uint8_t cbit = enc ? outbit : inbit;
		// Shifts the 16-byte IV left by one bit. It stays in ci, so the next block or call
		// continues the stream.
		for (int i = 0; i < 15; i++)
			ci->IV[i] = (uint8_t)((ci->IV[i] << 1) | (ci->IV[i + 1] >> 7));
		ci->IV[15] = (uint8_t)((ci->IV[15] << 1) | cbit);
		blk[byte] = (uint8_t)((blk[byte] & ~(1 << bit)) | (outbit << bit));
	}
	memcpy(out, blk, 16);
}

} // namespace

int
rijndael_makeKey(keyInstance *key, uint8_t direction, int keyLen, const char *keyMaterial)
{
	if (key == nullptr)
		return BAD_KEY_INSTANCE;
	if (direction != DIR_ENCRYPT && direction != DIR_DECRYPT)
		return BAD_KEY_DIR;
	if (keyLen != 128 && keyLen != 192 && keyLen != 256)
		return BAD_KEY_MAT;
	key->direction = direction;
	key->keyLen = keyLen;
	// The material is raw key bytes, 16, 24 or 32 of them. With a null pointer, the bytes already
	// in key->keyMaterial are used.
	if (keyMaterial != nullptr)
		memcpy(key->keyMaterial, keyMaterial, keyLen / 8);
	const uint8_t *km = (const uint8_t *)key->keyMaterial;
	if (direction == DIR_ENCRYPT)
		key->Nr = rijndaelKeySetupEnc(key->rk, km, keyLen);
	else
		key->Nr = rijndaelKeySetupDec(key->rk, km, keyLen);
	// ek is filled for either direction because CFB1 decryption needs the forward schedule too.
	rijndaelKeySetupEnc(key->ek, km, keyLen);
	return RIJNDAEL_TRUE;
}

int
rijndael_cipherInit(cipherInstance *cipher, uint8_t mode, const char *IV)
{
	if (mode != MODE_ECB && mode != MODE_CBC && mode != MODE_CFB1)
		return BAD_CIPHER_MODE;
	cipher->mode = mode;
	if (IV != nullptr)
		memcpy(cipher->IV, IV, MAX_IV_SIZE);
	else
		memset(cipher->IV, 0, MAX_IV_SIZE);
	return RIJNDAEL_TRUE;
}

int
rijndael_blockEncrypt(cipherInstance *cipher, keyInstance *key, const uint8_t *input,
    int inputLen, uint8_t *outBuffer)
{
	if (cipher == nullptr || key == nullptr || key->direction == DIR_DECRYPT)
		return BAD_CIPHER_STATE;
	if (input == nullptr || inputLen <= 0)
		return 0;
	// Only whole blocks are processed: 300 bits give 2 blocks and a return value of 256.
	int numBlocks = inputLen / 128;
	uint8_t block[16];
	const uint8_t *iv;

	switch (cipher->mode) {
	case MODE_ECB:
		for (int i = 0; i < numBlocks; i++, input += 16, outBuffer += 16)
			rijndaelEncrypt(key->rk, key->Nr, input, outBuffer);
		break;
	case MODE_CBC:
		iv = cipher->IV;
		for (int i = 0; i < numBlocks; i++, input += 16, outBuffer += 16) {
			xor16(block, input, iv);
			rijndaelEncrypt(key->rk, key->Nr, block, outBuffer);
			// The ciphertext just written is the next chaining value, so it must stay intact in
			// outBuffer until the next block is done. cipher->IV is not changed.
			iv = outBuffer;
		}
		break;
	case MODE_CFB1:
		for (int i = 0; i < numBlocks; i++, input += 16, outBuffer += 16)
			cfb1_block(cipher, key, input, outBuffer, true);
		break;
	default:
		return BAD_CIPHER_STATE;
	}
	return 128 * numBlocks;
}

int
rijndael_padEncrypt(cipherInstance *cipher, keyInstance *key, const uint8_t *input,
    int inputOctets, uint8_t *outBuffer)
{
	if (cipher == nullptr || key == nullptr || key->direction == DIR_DECRYPT)
		return BAD_CIPHER_STATE;
	if (input == nullptr || inputOctets <= 0)
		return 0;
	if (cipher->mode != MODE_ECB && cipher->mode != MODE_CBC)
		return BAD_CIPHER_STATE;
	// padLen runs from 1 to 16 and padding is always added: 20 octets give 12 bytes of padding,
	// and 16 octets give a whole extra block. outBuffer needs room for the rounded-up length.
	int numBlocks = inputOctets / 16, padLen = 16 - (inputOctets - 16 * numBlocks);
	uint8_t block[16];
	const uint8_t *iv = cipher->IV;
	bool cbc = cipher->mode == MODE_CBC;

	for (int i = 0; i < numBlocks; i++, input += 16, outBuffer += 16) {
		if (cbc)
			xor16(block, input, iv);
		else
			memcpy(block, input, 16);
		rijndaelEncrypt(key->rk, key->Nr, block, outBuffer);
		iv = outBuffer;
	}
	memcpy(block, input, 16 - padLen);
	// Each padding byte holds the padding length, which rijndael_padDecrypt reads back from the
	// last byte.
	memset(block + 16 - padLen, padLen, padLen);
	if (cbc)
		xor16(block, block, iv);
	rijndaelEncrypt(key->rk, key->Nr, block, outBuffer);
	return 16 * (numBlocks + 1);
}

int
rijndael_blockDecrypt(cipherInstance *cipher, keyInstance *key, const uint8_t *input,
    int inputLen, uint8_t *outBuffer)
{
	// CFB1 works with a key of either direction, since it uses only ek.
	if (cipher == nullptr || key == nullptr ||
	    (cipher->mode != MODE_CFB1 && key->direction == DIR_ENCRYPT))
		return BAD_CIPHER_STATE;
	if (input == nullptr || inputLen <= 0)
		return 0;
	int numBlocks = inputLen / 128;
	uint8_t block[16], saved[16];

	switch (cipher->mode) {
	case MODE_ECB:
		for (int i = 0; i < numBlocks; i++, input += 16, outBuffer += 16)
			rijndaelDecrypt(key->rk, key->Nr, input, outBuffer);
		break;
	case MODE_CBC:
		for (int i = 0; i < numBlocks; i++, input += 16, outBuffer += 16) {
			// Keeps the ciphertext for chaining, because output to the same buffer overwrites it.
			// cipher->IV moves on, so a later call continues the chain.
			memcpy(saved, input, 16);
			rijndaelDecrypt(key->rk, key->Nr, input, block);
			xor16(outBuffer, block, cipher->IV);
			memcpy(cipher->IV, saved, 16);
		}
		break;
	case MODE_CFB1:
		for (int i = 0; i < numBlocks; i++, input += 16, outBuffer += 16)
			cfb1_block(cipher, key, input, outBuffer, false);
		break;
	default:
		return BAD_CIPHER_STATE;
	}
	return 128 * numBlocks;
}

int
rijndael_padDecrypt(cipherInstance *cipher, keyInstance *key, const uint8_t *input,
    int inputOctets, uint8_t *outBuffer)
{
	if (cipher == nullptr || key == nullptr || key->direction == DIR_ENCRYPT)
		return BAD_CIPHER_STATE;
	if (input == nullptr || inputOctets <= 0)
		return 0;
	if (inputOctets % 16 != 0)
		return BAD_DATA;
	if (cipher->mode != MODE_ECB && cipher->mode != MODE_CBC)
		return BAD_CIPHER_STATE;
	int numBlocks = inputOctets / 16;
	bool cbc = cipher->mode == MODE_CBC;
	uint8_t block[16], last[16], saved[16], lastct[16];
	uint8_t iv[16];
	memcpy(iv, cipher->IV, 16);
	// Saved before the loop, since decrypting in place may overwrite the input.
	memcpy(lastct, input + 16 * (numBlocks - 1), 16);

	// Check the padding before anything is written.
	rijndaelDecrypt(key->rk, key->Nr, input + 16 * (numBlocks - 1), last);
	// The last block chains from the ciphertext block before it, or from the IV when it is the
	// only block.
	if (cbc)
		xor16(last, last, numBlocks > 1 ? input + 16 * (numBlocks - 2) : iv);
	int padLen = last[15];
	if (padLen < 1 || padLen > 16)
		return BAD_DATA;
	for (int i = 16 - padLen; i < 16; i++)
		if (last[i] != padLen)
			return BAD_DATA;
	for (int i = 0; i < numBlocks - 1; i++, input += 16, outBuffer += 16) {
		memcpy(saved, input, 16);
		rijndaelDecrypt(key->rk, key->Nr, input, block);
		if (cbc) {
			xor16(outBuffer, block, iv);
			memcpy(iv, saved, 16);
		} else
			memcpy(outBuffer, block, 16);
	}
	// Drops the padding: 32 octets with a padLen of 12 leave 4 bytes here and return 20. With a
	// padLen of 16 nothing is copied.
	memcpy(outBuffer, last, 16 - padLen);
	if (cbc)
		memcpy(cipher->IV, lastct, 16);
	return 16 * numBlocks - padLen;
}
