// The entropy pool: a 128-word state mixed by a feedback function with taps
// at 99, 59, 31, 9 and 7, hashed whole with SHA-1 for output. Every
// extraction stirs its digest back in, so the same state never yields the
// same bytes twice.

#include "sys/rndpool.h"
#include "sys/sha1.h"
#include "lib/libkern/libkern.h"

// Input words are folded into the pool at a moving cursor, while an estimate of its entropy in
// bits rises to at most the pool's size and the excess is counted as discarded. Extraction hashes
// the pool, stirs the digest back and debits eight bits for each byte returned. Nothing here takes
// a lock, so callers must serialize access to a pool.
unsigned int rnd_filled;
int rnd_full;

void
rndpool_init(rndpool_t *rp)
{
	rp->cursor = 0;
	rp->rotate = 1;
	memset(&rp->stats, 0, sizeof(rp->stats));
	rp->stats.curentropy = 0;
	rp->stats.poolsize = RND_POOLWORDS;
	rp->stats.threshold = RND_ENTROPY_THRESHOLD;
	rp->stats.maxentropy = RND_POOLBITS;
}

uint32_t
rndpool_get_entropy_count(rndpool_t *rp)
{
	return rp->stats.curentropy;
}

void
rndpool_get_stats(rndpool_t *rp, void *rsp, int size)
{
	memcpy(rsp, &rp->stats, (size_t)size);
}

void
rndpool_increment_entropy_count(rndpool_t *rp, uint32_t entropy)
{
	rp->stats.curentropy += entropy;
	rp->stats.added += entropy;
	if (rp->stats.curentropy > RND_POOLBITS) {
		rp->stats.discarded += rp->stats.curentropy - RND_POOLBITS;
		rp->stats.curentropy = RND_POOLBITS;
	}
}

uint32_t *
rndpool_get_pool(rndpool_t *rp)
{
	return rp->pool;
}

uint32_t
rndpool_get_poolsize(void)
{
	return RND_POOLWORDS;
}

static void
rndpool_add_one_word(rndpool_t *rp, uint32_t val)
{
	const uint32_t i = rp->cursor;
	uint32_t t = val;
	// The mask wraps the tap index, which needs a power-of-two pool size: with 128 words and i =
	// 120, tap 99 reads word 219 & 127 = 91.
	t ^= rp->pool[(i + 99) & (RND_POOLWORDS - 1)];
	t ^= rp->pool[(i + 59) & (RND_POOLWORDS - 1)];
	t ^= rp->pool[(i + 31) & (RND_POOLWORDS - 1)];
	t ^= rp->pool[(i + 9) & (RND_POOLWORDS - 1)];
	t ^= rp->pool[(i + 7) & (RND_POOLWORDS - 1)];
	// The rotation steps 1, 8, 15, 22, 29, 4 and so on, one step per trip round the pool, and does
	// reach 0; shifting right by 32 would then be undefined.
	if (rp->rotate != 0)
		t = (t << rp->rotate) | (t >> (32 - rp->rotate));
	rp->pool[i] ^= t;
	rp->cursor++;
	if (rp->cursor == RND_POOLWORDS) {
		rp->cursor = 0;
		rp->rotate = (rp->rotate + 7) & 31;
	}
}

void
rndpool_add_data(rndpool_t *rp, const void *p, uint32_t len, uint32_t entropy)
{
	const uint8_t *buf = (const uint8_t *)p;
	for (; len > 3; len -= 4, buf += 4) {
		uint32_t val;
		memcpy(&val, buf, 4);	// the host's order is the board's
		rndpool_add_one_word(rp, val);
	}
	// One to three leftover bytes still use up a whole word: 01 02 03 goes in as 0x010203.
	if (len != 0) {
		uint32_t val = buf[0];
		if (len > 1)
			val = (val << 8) | buf[1];
		if (len > 2)
			val = (val << 8) | buf[2];
		rndpool_add_one_word(rp, val);
	}
	rp->stats.curentropy += entropy;
	rp->stats.added += entropy;
	if (rp->stats.curentropy > RND_POOLBITS) {
		rp->stats.discarded += rp->stats.curentropy - RND_POOLBITS;
		rp->stats.curentropy = RND_POOLBITS;
		rnd_filled++;
		rnd_full = 1;
	}
}

uint32_t
rndpool_extract_data(rndpool_t *rp, void *p, uint32_t len, uint32_t mode)
{
	uint8_t *buf = (uint8_t *)p;
	uint8_t digest[SHA1_DIGEST_LENGTH];
	SHA1_CTX hash;
	uint32_t remain = len;

	if (rp->stats.curentropy < RND_POOLBITS / 2)
		rnd_full = 0;

	// Mode 0 ignores the estimate. Any other mode stops once it is too low, so the return value
	// can be less than len.
	while (remain != 0 && (mode == 0 || rp->stats.curentropy >= 8 * RND_ENTROPY_THRESHOLD)) {
		SHA1Init(&hash);
		SHA1Update(&hash, (const uint8_t *)rp->pool, sizeof(rp->pool));
		SHA1Final(digest, &hash);
		for (size_t i = 0; i < SHA1_DIGEST_LENGTH; i += 4) {
			uint32_t w;
			memcpy(&w, digest + i, 4);
			rndpool_add_one_word(rp, w);
		}
		const uint32_t n = remain < RND_ENTROPY_THRESHOLD ? remain : RND_ENTROPY_THRESHOLD;
		// Folding the digest keeps the caller from seeing the value just stirred into the pool.
		for (uint32_t k = 0; k < n; k++)
			buf[k] = digest[k] ^ digest[k + RND_ENTROPY_THRESHOLD];
		buf += n;
		remain -= n;
		// The debit stops at zero: 8 bytes taken with 40 bits left count 40 as removed and 24 as
		// generated.
		const uint32_t d = 8 * n < rp->stats.curentropy ? 8 * n : rp->stats.curentropy;
		rp->stats.removed += d;
		rp->stats.curentropy -= d;
		if (rp->stats.curentropy == 0)
			rp->stats.generated += 8 * n - d;
	}
	memset(&hash, 0, sizeof(hash));
	memset(digest, 0, sizeof(digest));
	return len - remain;
}
