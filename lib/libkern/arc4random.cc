// RC4 keystream generator: keyed from the entropy pool on first use and
// rekeyed after 16 MiB of output or five minutes.

#include "sys/arc4random.h"
#include "sys/rndsink.h"
#include "sys/mutex.h"
#include "sys/systm.h"
#include "lib/libkern/libkern.h"

extern volatile time_t time_uptime;

static constexpr size_t ARC4_KEYBYTES = 16;
static constexpr uint64_t ARC4_MAXBYTES = 0x1000000;	// rekey after this much
static constexpr uint64_t ARC4_HARDMAX = 0x20000000;	// rekey by force
static constexpr int ARC4_RESEED_SECONDS = 300;
static constexpr int ARC4_DISCARD = 1024;

static uint8_t arc4_sbox[256];
static uint8_t arc4_i, arc4_j;
uint64_t arc4_numbytes;
uint64_t arc4_nextreseed;
int arc4_initialized;
static kmutex_t arc4_mtx;	// keystream and rekeying, once initialised
static struct rndsink rs;
static int callback_pending;	// rs is attached and waiting for the pool

uint8_t
arc4_randbyte(void)
{
	arc4_i++;
	uint8_t si = arc4_sbox[arc4_i];
	arc4_j = (uint8_t)(arc4_j + si);
	uint8_t sj = arc4_sbox[arc4_j];
	arc4_sbox[arc4_i] = sj;
	arc4_sbox[arc4_j] = si;
	return arc4_sbox[(uint8_t)(si + sj)];
}

void
arc4randbytes_unlocked(void *p, size_t len)
{
	uint8_t *buf = (uint8_t *)p;
	for (size_t i = 0; i < len; i++)
		buf[i] = arc4_randbyte();
}

static void
arc4_attach_sink(void)
{
	if (callback_pending)
		return;
	callback_pending = 1;
	mutex_enter(&rs.mtx);
	strlcpy(rs.name, "arc4random", sizeof(rs.name));
	rs.cb = arc4_randrekey;
	rs.arg = &rs;
	rs.len = ARC4_KEYBYTES;
	rndsink_attach(&rs);
	mutex_exit(&rs.mtx);
}

// With arg set, the pool has delivered good bytes to the sink; otherwise
// take what the pool offers now, or wait for the sink while the output
// stays below the hard limit.
void
arc4_randrekey(void *arg)
{
	uint8_t key[256];
	const bool initialized = arc4_initialized != 0;

	if (initialized)
		mutex_enter(&arc4_mtx);

	if (arg != nullptr) {
		callback_pending = 0;
		if (rs.len != ARC4_KEYBYTES)
			panic("arc4_randrekey: rekey callback bad length");
		memcpy(key, rs.data, ARC4_KEYBYTES);
		memset(rs.data, 0, sizeof(rs.data));
	} else if (callback_pending) {
		if (arc4_numbytes <= ARC4_HARDMAX) {
			if (initialized)
				mutex_exit(&arc4_mtx);
			return;
		}
		printf("arc4random: WARNING, hit 2^29 bytes, forcibly rekeying.\n");
		(void)rnd_extract_data(key, ARC4_KEYBYTES, RND_EXTRACT_ANY);
		mutex_enter(&rs.mtx);
		rndsink_detach(&rs);
		callback_pending = 0;
		mutex_exit(&rs.mtx);
	} else if (initialized) {
		uint32_t got = rnd_extract_data(key, ARC4_KEYBYTES, RND_EXTRACT_GOOD);
		if (got < ARC4_KEYBYTES) {
			// Keep the old key until the pool calls back.
			arc4_attach_sink();
			mutex_exit(&arc4_mtx);
			return;
		}
	} else {
		// First keying: any bytes now, good ones when the pool has them.
		(void)rnd_extract_data(key, ARC4_KEYBYTES, RND_EXTRACT_ANY);
		arc4_attach_sink();
	}

	for (size_t n = ARC4_KEYBYTES; n < sizeof(key); n++)
		key[n] = key[n % ARC4_KEYBYTES];
	for (int n = 0; n < 256; n++) {
		arc4_j = (uint8_t)(arc4_j + arc4_sbox[n] + key[n]);
		uint8_t t = arc4_sbox[n];
		arc4_sbox[n] = arc4_sbox[arc4_j];
		arc4_sbox[arc4_j] = t;
	}
	arc4_i = arc4_j;
	memset(key, 0, sizeof(key));
	for (int n = 0; n < ARC4_DISCARD; n++)
		(void)arc4_randbyte();
	arc4_nextreseed = (uint64_t)time_uptime + ARC4_RESEED_SECONDS;
	arc4_numbytes = 0;

	if (initialized)
		mutex_exit(&arc4_mtx);
}

static void
arc4_init(void)
{
	mutex_init(&arc4_mtx, MUTEX_DEFAULT, IPL_VM);
	mutex_init(&rs.mtx, MUTEX_DEFAULT, IPL_VM);
	arc4_i = arc4_j = 0;
	for (int n = 0; n < 256; n++)
		arc4_sbox[n] = (uint8_t)n;
	arc4_randrekey(nullptr);
	arc4_initialized = 1;
}

void
_arc4randbytes(void *p, size_t len)
{
	if (!arc4_initialized) {
		arc4_init();
		arc4randbytes_unlocked(p, len);
		return;
	}
	mutex_enter(&arc4_mtx);
	arc4randbytes_unlocked(p, len);
	arc4_numbytes += len;
	mutex_exit(&arc4_mtx);

	if (arc4_numbytes > ARC4_MAXBYTES || (uint64_t)time_uptime > arc4_nextreseed)
		arc4_randrekey(nullptr);
}

uint32_t
_arc4random(void)
{
	uint32_t v;
	_arc4randbytes(&v, sizeof(v));
	return v;
}
