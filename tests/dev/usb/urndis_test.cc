// The Remote NDIS driver's control responses, a bounded fuzz run: random
// completions of every kind, of at most the response buffer's length
// (what the receive step lets through), offsets and lengths near the
// 32-bit edge. A query answer is taken only when it lies inside its
// message, and is the message's bytes.

#include "dev/usb/if_urndis.cc"
#include "sys/msgbuf.h"
#include "tests/net/net_env.h"
#include "tests/support/tsup_msgbuf.h"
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

// Each completion's verdict from its fields: an init completion's
// status, device type and medium in turn, a query's status and its
// answer at the message's end, a reset's status, the status word of a
// set or keepalive completion, and an unknown type.
KTEST(urndis, control_completions_by_field)
{
	net_boot();
	memset(&dev, 0, sizeof(dev));
	memset(&sc, 0, sizeof(sc));
	strlcpy(dev.dv_xname, "urndis0", sizeof(dev.dv_xname));
	dev.dv_private = &sc;
	sc.sc_dev = &dev;
	sc.sc_dying = true;
	const uint32_t S = RNDIS_STATUS_SUCCESS, F = RNDIS_STATUS_FAILURE;
	const struct {
		uint32_t type;
		uint32_t w12, w24, w28;	// the words at 12, 24 and 28
		uint32_t want;
		const char *says;
	} cases[] = {
		{REMOTE_NDIS_INITIALIZE_CMPLT, 0, 1, 0, S, nullptr},
		{REMOTE_NDIS_INITIALIZE_CMPLT, 0xc0000010, 1, 0, 0xc0000010,
		    "urndis0: init failed 0xc0000010\n"},
		{REMOTE_NDIS_INITIALIZE_CMPLT, 0, 2, 0, F,
		    "urndis0: wrong device type (current type: 0x2)\n"},
		{REMOTE_NDIS_INITIALIZE_CMPLT, 0, 0, 0, F,
		    "urndis0: wrong device type (current type: 0x0)\n"},
		{REMOTE_NDIS_INITIALIZE_CMPLT, 0, 1, 1, F,
		    "urndis0: medium not 802.3 (current medium: 0x1)\n"},
		{REMOTE_NDIS_QUERY_CMPLT, 0xc00000bb, 0, 0, 0xc00000bb, "urndis0: query failed 0xc00000bb\n"},
		{REMOTE_NDIS_RESET_CMPLT, 0, 0, 0, S, nullptr},
		{REMOTE_NDIS_SET_CMPLT, 0xc0000099, 0, 0, 0xc0000099, nullptr},
		{REMOTE_NDIS_KEEPALIVE_CMPLT, 0, 0, 0, S, nullptr},
		{REMOTE_NDIS_KEEPALIVE_CMPLT, 7, 0, 0, 7, nullptr},
		{0x80000007, 0, 0, 0, F, "urndis0: ctrl message error: unknown event 0x80000007\n"},
	};
	for (const auto &c : cases) {
		memset(msgbuf, 0, sizeof(msgbuf));
		initmsgbuf(msgbuf, sizeof(msgbuf));
		uint8_t *m = (uint8_t *)kmem_zalloc(URNDIS_RESPONSE_LEN, KM_SLEEP);
		KT_ASSERT(m != nullptr);
		put32(m, c.type);
		put32(m + 4, 52);
		put32(m + 12, c.w12);
		put32(m + 24, c.w24);
		put32(m + 28, c.w28);
		KT_EXPECT_EQ(urndis_ctrl_handle(&sc, m, nullptr, nullptr), c.want);
		if (c.says != nullptr)
			KT_EXPECT(tsup_msgbuf_has(c.says));
	}
	// A reset failing: its own status. The reset's status is at 8.
	uint8_t *m = (uint8_t *)kmem_zalloc(URNDIS_RESPONSE_LEN, KM_SLEEP);
	put32(m, REMOTE_NDIS_RESET_CMPLT);
	put32(m + 8, 0xc0000005);
	KT_EXPECT_EQ(urndis_ctrl_handle(&sc, m, nullptr, nullptr), 0xc0000005u);
	// A query answer ending exactly at the message's end is taken with
	// its bytes; one byte further is refused.
	for (uint32_t ioff = 25; ioff <= 26; ioff++) {
		m = (uint8_t *)kmem_zalloc(URNDIS_RESPONSE_LEN, KM_SLEEP);
		put32(m, REMOTE_NDIS_QUERY_CMPLT);
		put32(m + 4, 40);
		put32(m + URNDIS_QUERY_COMP_INFOLEN, 7);
		put32(m + URNDIS_QUERY_COMP_INFOOFF, ioff);
		for (int i = 0; i < 8; i++)
			m[URNDIS_HDR_BASE + 25 + i] = (uint8_t)(0xa0 + i);
		void *buf = (void *)1;
		size_t len = 99;
		const uint32_t r = urndis_ctrl_handle(&sc, m, &buf, &len);
		if (ioff == 25) {
			KT_EXPECT_EQ(r, S);
			KT_ASSERT_EQ(len, 7u);
			KT_ASSERT(buf != nullptr);
			KT_EXPECT_EQ(((uint8_t *)buf)[0], 0xa0);
			KT_EXPECT_EQ(((uint8_t *)buf)[6], 0xa6);
			kmem_free(buf, len);
		} else {
			KT_EXPECT_EQ(r, F);
			KT_EXPECT(buf == nullptr);
			KT_EXPECT_EQ(len, 0u);
		}
	}
	// An empty answer: no buffer.
	m = (uint8_t *)kmem_zalloc(URNDIS_RESPONSE_LEN, KM_SLEEP);
	put32(m, REMOTE_NDIS_QUERY_CMPLT);
	put32(m + 4, 40);
	put32(m + URNDIS_QUERY_COMP_INFOOFF, 16);
	void *buf = (void *)1;
	size_t len = 99;
	KT_EXPECT_EQ(urndis_ctrl_handle(&sc, m, &buf, &len), S);
	KT_EXPECT(buf == nullptr);
	KT_EXPECT_EQ(len, 0u);
}
