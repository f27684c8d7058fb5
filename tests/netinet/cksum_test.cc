// The checksum over mbuf chains against the RFC 1071 model of
// gen_cksum_cases.py, and the identification ranges.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/sysctl.h"
#include "sys/mbuf.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/kern/proc/proc_env.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "sys/arc4random.h"
#include "tests/netinet/cksum_cases.h"

int physmem = 16384;
int nkmempages = 16384;
int ip_do_randomid;
int sb_max = 262144;

// The generator the identification deck draws from (a fixed sequence).
uint32_t
_arc4random(void)
{
	static uint32_t x = 2463534242u;
	x ^= x << 13;
	x ^= x >> 17;
	x ^= x << 5;
	return x;
}

namespace {

void
boot()
{
	proc_boot(false);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "kern",
	    nullptr, nullptr, 0, nullptr, 0, CTL_KERN, CTL_EOL);
	mbinit();
}

// The bytes in mbufs of `piece` bytes each, the first starting `lead`
// bytes into its storage (odd leads put the data at odd addresses);
// pieces fit one mbuf.
struct mbuf *
chain(const uint8_t *p, int n, int piece, int lead)
{
	struct mbuf *top = m_gethdr(M_WAIT, MT_DATA), *m = top;
	top->m_data = (char *)top->m_data + lead;
	int done = 0;
	while (done < n) {
		const int k = n - done < piece ? n - done : piece;
		if (done > 0) {
			m->m_next = m_get(M_WAIT, MT_DATA);
			m = m->m_next;
			m->m_data = (char *)m->m_data + (lead & 1);
		}
		memcpy(mtod(m, uint8_t *), p + done, (size_t)k);
		m->m_len = k;
		done += k;
	}
	top->m_pkthdr.len = n;
	return top;
}

} // namespace

KTEST(in_cksum, odd_offsets_and_odd_mbuf_lengths_match_the_rfc_model)
{
	boot();
	static const int pieces[] = {1, 3, 7, 64, 150};
	for (const auto &c : cksum_cases)
		for (int piece : pieces)
			for (int lead = 0; lead < 2; lead++) {
				struct mbuf *m = chain(c.data, c.size, piece, lead);
				const int r = cpu_in_cksum(m, c.len, c.off, 0);
				KT_EXPECT_EQ(ntohs((uint16_t)r), c.sum);
				m_freem(m);
			}
}

KTEST(in_cksum, a_short_chain_is_out_of_data)
{
	boot();
	static const uint8_t b[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
	struct mbuf *m = chain(b, 10, 3, 0);
	KT_EXPECT_EQ(cpu_in_cksum(m, 8, 3, 0), -1);
	KT_EXPECT_EQ(in_cksum(m, 11), -1);
	KT_EXPECT_NE(in_cksum(m, 10), -1);
	m_freem(m);
}

KTEST(ip_id, sequential_ranges_wrap_to_one_and_random_ones_do_not_repeat)
{
	boot();
	ip_do_randomid = 0;
	ip_id = 65534;
	KT_EXPECT_EQ(ntohs(ip_newid_range(nullptr, 3)), 1);
	KT_EXPECT_EQ(ip_id, 4);
	KT_EXPECT_EQ(ntohs(ip_newid_range(nullptr, 1)), 4);

	struct ip_idstate *ids = ip_id_init();
	static int32_t seen[65536];
	memset(seen, -1, sizeof(seen));
	for (int i = 0; i < 70000; i++) {
		const uint16_t v = ntohs(ip_randomid(ids, 7));
		KT_ASSERT_NE(v, 0);
		if (seen[v] >= 0)
			KT_ASSERT(i - seen[v] >= 32768);
		seen[v] = i;
	}
	ip_id_fini(ids);
}
