// Kernel-world workload of the PPP Deflate benchmark: each corpus packet
// through a sending state as the PPP interface would give it.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "net/ppp-comp.h"
#include "lib/libkern/libkern.h"
#include "tests/net/net_env.h"

namespace {

const uint8_t opt15[4] = {CCP_DEFLATE, 4, 0x78, 0};
void *tx;
struct mbuf *packets[512];
int lens[512];
int npackets;

} // namespace

void
deflate_bench_setup(const uint8_t *corpus, const int *plens, int n)
{
	net_boot();
	tx = ppp_deflate[0].comp_alloc(opt15, 4);
	ppp_deflate[0].comp_init(tx, opt15, 4, 0, 0, 0);
	npackets = n < 512 ? n : 512;
	for (int i = 0; i < npackets; i++) {
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA), *t = m;
		m->m_len = 0;
		for (int off = 0; off < plens[i];) {
			if (t->m_len != 0) {
				t->m_next = m_get(M_WAIT, MT_DATA);
				t = t->m_next;
				t->m_len = 0;
			}
			const int n = plens[i] - off < 100 ? plens[i] - off : 100;
			memcpy(mtod(t, void *), corpus + off, (size_t)n);
			t->m_len = n;
			off += n;
		}
		m->m_pkthdr.len = plens[i];
		packets[i] = m;
		lens[i] = plens[i];
		corpus += plens[i];
	}
}

// Compresses every packet rounds times; the bytes sent (compressed or not).
uint64_t
deflate_bench_run(int rounds)
{
	uint64_t sent = 0;
	for (int r = 0; r < rounds; r++)
		for (int i = 0; i < npackets; i++) {
			struct mbuf *c = nullptr;
			sent += (uint64_t)ppp_deflate[0].compress(tx, &c, packets[i], lens[i], 1504);
			if (c != nullptr)
				m_freem(c);
		}
	return sent;
}

