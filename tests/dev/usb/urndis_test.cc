// The Remote NDIS driver's control responses, a bounded fuzz run: random
// completions of every kind, of at most the response buffer's length
// (what the receive step lets through), offsets and lengths near the
// 32-bit edge. A query answer is taken only when it lies inside its
// message, and is the message's bytes.

#include "dev/usb/if_urndis.cc"
#include "sys/msgbuf.h"
#include "tests/net/net_env.h"
#include "tests/runner/ktest.h"

namespace {

alignas(8) char msgbuf[MSGBUF_HDRSIZE + 4096];
struct device dev;
struct urndis_softc sc;
uint32_t rng = 0x9e3779b9;

uint32_t
next(void)
{
	rng ^= rng << 13;
	rng ^= rng >> 17;
	rng ^= rng << 5;
	return rng;
}

uint32_t
field(void)
{
	static const uint32_t edge[] = {0, 4, 8, 0x3f8, 0x400, 0x7fffffff, 0xfffffff0, 0xffffffff};
	return (next() & 1) ? edge[next() % 8] - (next() & 15) : next() % 600;
}

} // namespace

KTEST(urndis, bounded_fuzz_of_the_control_responses)
{
	net_boot();
	memset(&dev, 0, sizeof(dev));
	memset(&sc, 0, sizeof(sc));
	strlcpy(dev.dv_xname, "urndis0", sizeof(dev.dv_xname));
	dev.dv_private = &sc;
	sc.sc_dev = &dev;
	// A reset completion's filter set goes nowhere: requests are skipped.
	sc.sc_dying = true;
	static const uint32_t types[] = {
		REMOTE_NDIS_INITIALIZE_CMPLT, REMOTE_NDIS_QUERY_CMPLT, REMOTE_NDIS_RESET_CMPLT,
		REMOTE_NDIS_SET_CMPLT, REMOTE_NDIS_KEEPALIVE_CMPLT, 0x80000009,
	};
	int taken = 0;
	for (int it = 0; it < 4000; it++) {
		memset(msgbuf, 0, sizeof(msgbuf));
		initmsgbuf(msgbuf, sizeof(msgbuf));
		uint8_t *m = (uint8_t *)kmem_zalloc(URNDIS_RESPONSE_LEN, KM_SLEEP);
		KT_ASSERT(m != nullptr);
		for (uint32_t i = 0; i < URNDIS_RESPONSE_LEN; i++)
			m[i] = (uint8_t)next();
		put32(m, (next() & 1) ? REMOTE_NDIS_QUERY_CMPLT : types[next() % 6]);
		const uint32_t mlen = next() % (URNDIS_RESPONSE_LEN + 1);
		put32(m + 4, mlen);
		if (next() & 1)
			put32(m + 12, 0);
		put32(m + URNDIS_QUERY_COMP_INFOLEN, field());
		put32(m + URNDIS_QUERY_COMP_INFOOFF, field());
		static uint8_t copy[URNDIS_RESPONSE_LEN];
		memcpy(copy, m, sizeof(copy));
		void *buf = nullptr;
		size_t len = 0;
		const uint32_t rval = urndis_ctrl_handle(&sc, m, &buf, &len);
		if (le32(copy) != REMOTE_NDIS_QUERY_CMPLT || rval != RNDIS_STATUS_SUCCESS) {
			KT_ASSERT(buf == nullptr);
			continue;
		}
		const uint32_t ilen = le32(copy + URNDIS_QUERY_COMP_INFOLEN);
		const uint64_t off = (uint64_t)URNDIS_HDR_BASE + le32(copy + URNDIS_QUERY_COMP_INFOOFF);
		KT_ASSERT(off + ilen <= mlen);
		KT_ASSERT_EQ(len, (size_t)ilen);
		if (ilen != 0) {
			KT_ASSERT(memcmp(buf, copy + off, ilen) == 0);
			kmem_free(buf, ilen);
			taken++;
		}
	}
	// Some answers were taken, so the check above was reached.
	KT_EXPECT(taken > 10);
}
