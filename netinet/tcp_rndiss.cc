// Random TCP initial sequence numbers. The caller serialises calls.

#include "sys/types.h"
#include "sys/time.h"
#include "sys/cprng.h"
#include "sys/arc4random.h"
#include "netinet/tcp_rndiss.h"

uint8_t tcp_rndiss_sbox[128];
uint16_t tcp_rndiss_msb;
uint16_t tcp_rndiss_cnt;
uint32_t tcp_rndiss_reseed;

namespace {
constexpr uint16_t RNDISS_ROUNDS = 16;
constexpr uint16_t RNDISS_DELTA = 0x9e77;	// the permutation's fixed round increment
constexpr uint32_t RNDISS_PERIOD = 7200;	// seconds a key lives at most
constexpr uint16_t RNDISS_COUNT = 30000;	// numbers a key gives at most
}

void
tcp_rndiss_init(void)
{
	cprng_strong(kern_cprng, tcp_rndiss_sbox, sizeof(tcp_rndiss_sbox), 0);
	tcp_rndiss_reseed = (uint32_t)time_second + RNDISS_PERIOD;
	tcp_rndiss_msb = tcp_rndiss_msb == 0x8000 ? 0 : 0x8000;
	tcp_rndiss_cnt = 0;
}

// Each round mixes the top bits through the key table and rotates, so the
// map stays a bijection of the 15-bit values.
uint16_t
tcp_rndiss_encrypt(uint16_t val)
{
	uint16_t sum = 0;
	for (uint16_t i = 0; i < RNDISS_ROUNDS; i++) {
		sum = (uint16_t)(sum + RNDISS_DELTA);
		val = (uint16_t)(val ^ (tcp_rndiss_sbox[(val ^ sum) & 0x7f] << 7));
		val = (uint16_t)(((val & 0xff) << 7) | (val >> 8));
	}
	return val;
}

uint32_t
tcp_rndiss_next(void)
{
	// A re-key time of 0 is a generator never keyed, whatever the clock says.
	if (tcp_rndiss_cnt >= RNDISS_COUNT || tcp_rndiss_reseed == 0 ||
	    (uint32_t)time_second > tcp_rndiss_reseed)
		tcp_rndiss_init();
	uint16_t cnt = tcp_rndiss_cnt++;
	return ((uint32_t)(tcp_rndiss_encrypt(cnt) | tcp_rndiss_msb) << 16) |
	    (_arc4random() & 0x7fff);
}
