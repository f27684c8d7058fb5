// The XScale kernels' Internet checksum over random mbuf chains, against
// the host's RFC 1071 sum of the same span.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "lib/libkern/libkern.h"
#include "netinet/ip.h"
#include "arch/arm/include/vmparam.h"
#include "tests/arch/arm/panic_catch.h"
#include "tests/arch/arm/pmap_env.h"
#include "tests/arch/arm/xscale/cksum_cases.h"
#include "tests/runner/ktest.h"

namespace {

// Mbufs and their data in RAM behind the kernel's section map: the
// chain's pointers are 32-bit kernel addresses.
constexpr paddr_t CHAIN_PA = 0x07800000;
constexpr int NCASES = 200;
constexpr int MAXM = 8;

uint32_t rng = 0x2545f491;

uint32_t
next(void)
{
	rng ^= rng << 13;
	rng ^= rng >> 17;
	rng ^= rng << 5;
	return rng;
}

struct mbuf *
chain_mbufs(void)
{
	return (struct mbuf *)(KERNEL_BASE + CHAIN_PA);
}

uint8_t *
chain_data(void)
{
	return (uint8_t *)(KERNEL_BASE + CHAIN_PA + 0x10000);
}

// A chain of nm mbufs with the given lengths, each at an address of the
// given parity pattern, filled with random bytes; its total length.
int
make_chain(int nm, const int *lens, uint32_t odd_mask)
{
	struct mbuf *m = chain_mbufs();
	uint8_t *d = chain_data();
	int total = 0;
	for (int i = 0; i < nm; i++) {
		memset(&m[i], 0, sizeof m[i].m_hdr);
		d += ((uintptr_t)d & 1) != ((odd_mask >> i) & 1) ? 1 : 0;
		m[i].m_data = (char *)d;
		m[i].m_len = lens[i];
		m[i].m_next = i + 1 < nm ? &m[i + 1] : nullptr;
		for (int k = 0; k < lens[i]; k++)
			d[k] = (uint8_t)next();
		d += lens[i] + (next() & 7);
		total += lens[i];
	}
	return total;
}

// The span's bytes, for the oracle.
uint32_t
span(uint8_t *out, int off, int len)
{
	uint32_t n = 0;
	for (struct mbuf *m = chain_mbufs(); m != nullptr && len > 0; m = m->m_next) {
		for (int k = 0; k < m->m_len && len > 0; k++) {
			if (off > 0) {
				off--;
				continue;
			}
			out[n++] = ((const uint8_t *)(char *)m->m_data)[k];
			len--;
		}
	}
	return n;
}

uint8_t span_bytes[NCASES][2048];
struct cksum_case cases[NCASES];
int got[NCASES];

} // namespace

KTEST(xscale_cksum, random_chains_match_the_rfc1071_sum)
{
	pmap_env_boot();
	for (int i = 0; i < NCASES; i++) {
		int lens[MAXM];
		const int nm = 1 + (int)(next() % MAXM);
		for (int k = 0; k < nm; k++) {
			// Short, empty, odd and block-sized pieces.
			const uint32_t kind = next() % 4;
			lens[k] = kind == 0 ? (int)(next() % 4) : kind == 1 ? (int)(next() % 64)
			    : (int)(next() % 200) + 1;
		}
		lens[0] = MAX(lens[0], 1);
		const int total = make_chain(nm, lens, next());
		const int off = (int)(next() % (uint32_t)total);
		// Sometimes to the end of the chain or past it, sometimes 0.
		const uint32_t pick = next() % 8;
		const int len = pick == 0 ? 0 : pick == 1 ? total - off + (int)(next() % 50)
		    : (int)(next() % (uint32_t)(total - off + 1));
		const uint32_t initials[] = {0, 0xffff, 0xffffffffu, next(), next() & 0x3ffff};
		const uint32_t initial = initials[next() % 5];
		got[i] = cpu_in_cksum(chain_mbufs(), len, off, initial);
		cases[i].bytes = span_bytes[i];
		cases[i].len = span(span_bytes[i], off, len);
		cases[i].initial = initial;
	}
	struct cksum_cases all = {NCASES, cases};
	KT_ASSERT(hw_test_hook("xscale_cksum_oracle", (int64_t)(uintptr_t)&all) == 0);
	for (int i = 0; i < NCASES; i++)
		KT_EXPECT_EQ((uint32_t)got[i], cases[i].want);
}

KTEST(xscale_cksum, pieces_at_odd_addresses_sum_as_one_buffer)
{
	pmap_env_boot();
	// One contiguous buffer, then the same bytes cut after an odd length
	// with the second piece at an odd address, and at an even one.
	const int lens1[] = {101};
	make_chain(1, lens1, 0);
	uint8_t keep[101];
	memcpy(keep, (char *)chain_mbufs()->m_data, sizeof keep);
	const int whole = cpu_in_cksum(chain_mbufs(), 101, 0, 0x1234);
	const uint32_t odd_masks[] = {0x2, 0x0, 0x3, 0x1};
	for (uint32_t mask : odd_masks) {
		const int lens2[] = {37, 64};
		make_chain(2, lens2, mask);
		struct mbuf *m = chain_mbufs();
		memcpy((char *)m[0].m_data, keep, 37);
		memcpy((char *)m[1].m_data, keep + 37, 64);
		KT_EXPECT_EQ(cpu_in_cksum(m, 101, 0, 0x1234), whole);
	}
	// Length 0: the complement of the folded initial sum.
	KT_EXPECT_EQ(cpu_in_cksum(chain_mbufs(), 0, 5, 0x1fffe), 0xffff ^ 0xffff);
	KT_EXPECT_EQ(cpu_in_cksum(chain_mbufs(), 0, 0, 0x12345), 0xffff ^ 0x2346);
}

static void
offset_at_the_end(void *)
{
	const int lens[] = {10, 20};
	make_chain(2, lens, 0);
	cpu_in_cksum(chain_mbufs(), 4, 30, 0);
}

KTEST(xscale_cksum, offset_past_the_chain_panics)
{
	pmap_env_boot();
	KT_EXPECT_STREQ(panic_catch(offset_at_the_end, nullptr), "in_cksum: out of mbufs\n");
}

// A bounded run over many more random chain shapes than the host is asked
// about: every answer equal to a byte-by-byte sum of the same span, which
// the random cases above tie to the RFC 1071 sum.
KTEST(xscale_cksum, many_random_chain_shapes_agree_with_a_byte_loop)
{
	pmap_env_boot();
	rng = 0x9e3779b9;
	static uint8_t bytes[MAXM * 260];
	for (int round = 0; round < 20000; round++) {
		int lens[MAXM];
		const int nm = 1 + (int)(next() % MAXM);
		for (int k = 0; k < nm; k++)
			lens[k] = (int)(next() % ((next() & 1) ? 8 : 260));
		lens[0] = MAX(lens[0], 1);
		const int total = make_chain(nm, lens, next());
		const int off = (int)(next() % (uint32_t)total);
		const int len = (int)(next() % (uint32_t)(total - off + 20));
		const uint32_t initial = (next() & 1) ? next() : next() & 0xffff;
		const uint32_t n = span(bytes, off, len);
		uint64_t sum = initial;
		for (uint32_t i = 0; i < n; i++)
			sum += (i & 1) ? (uint32_t)bytes[i] << 8 : bytes[i];
		while (sum >> 16)
			sum = (sum & 0xffff) + (sum >> 16);
		const int want = (int)(~sum & 0xffff);
		const int got_one = cpu_in_cksum(chain_mbufs(), len, off, initial);
		if (got_one != want) {
			KT_EXPECT_EQ(got_one, want);
			break;
		}
	}
}
