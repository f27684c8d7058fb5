/*
 * Replaces the entropy pool, the clock and the Ethernet address lookup with versions driven by
 * globals, which a test sets before the call and reads after it. A sink stays in fake_attached
 * until it is detached or fake_deliver fills it.
 */
#include "sys/types.h"
#include "sys/uuid.h"
#include "lib/libkern/libkern.h"
#include "tests/lib/libkern/kern_fakes.h"

volatile time_t time_uptime;

uint32_t fake_good_bytes = 16;
int fake_extract_calls[2];
int fake_attach_calls;
struct rndsink *fake_attached;
uint64_t fake_now_ns = 1700000000ULL * 1000000000ULL;
uint64_t fake_step_ns;
bool fake_have_ether;
uint8_t fake_ether[6] = {0x00, 0x1b, 0x21, 0x3c, 0x4d, 0x5e};

static uint8_t fake_pool_byte = 0x5a;

uint32_t
rnd_extract_data(void *p, uint32_t len, uint32_t mode)
{
	fake_extract_calls[mode & 1]++;
	// Only a RND_EXTRACT_GOOD request is cut short: with fake_good_bytes at 16, asking for 32
	// returns 16.
	uint32_t n = mode == RND_EXTRACT_GOOD && len > fake_good_bytes ? fake_good_bytes : len;
	for (uint32_t i = 0; i < n; i++)
		((uint8_t *)p)[i] = fake_pool_byte += 37;
	return n;
}

void
rndsink_attach(struct rndsink *rs)
{
	fake_attach_calls++;
	fake_attached = rs;
}

void
rndsink_detach(struct rndsink *rs)
{
	if (fake_attached == rs)
		fake_attached = nullptr;
}

void
fake_deliver(void)
{
	struct rndsink *rs = fake_attached;
	// Cleared before the callback, so that a callback which attaches the sink again is not undone.
	fake_attached = nullptr;
	for (size_t i = 0; i < rs->len; i++)
		rs->data[i] = fake_pool_byte += 91;
	(*rs->cb)(rs->arg);
}

void
nanotime(struct timespec *ts)
{
	ts->tv_sec = (time_t)(fake_now_ns / 1000000000ULL);
	ts->tv_nsec = (long)(fake_now_ns % 1000000000ULL);
	fake_now_ns += fake_step_ns;
}

void
getnanotime(struct timespec *ts)
{
	nanotime(ts);
}

bool
uuid_ether_node(uint8_t node[UUID_NODE_LEN])
{
	if (!fake_have_ether)
		return false;
	memcpy(node, fake_ether, UUID_NODE_LEN);
	return true;
}
