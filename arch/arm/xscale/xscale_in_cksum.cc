// The Internet checksum over an mbuf chain as the XScale kernels compute
// it: 16-bit lanes in memory order (little-endian), so the result is
// stored into a header as it is. A piece that starts at an odd position
// of the span has its partial sum rotated by 8 bits before it is added.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "lib/libkern/libkern.h"
#include "netinet/ip.h"

namespace {

inline uint64_t
fold32(uint64_t s)
{
	while (s >> 32)
		s = (s & 0xffffffffu) + (s >> 32);
	return s;
}

// The 32-bit partial sum of n bytes at p with end-around carry, each byte
// in the lane of its address parity.
uint32_t
partial_sum(const uint8_t *p, int n)
{
	uint64_t sum = 0;
	// Up to a word boundary.
	while (n > 0 && ((uintptr_t)p & 3) != 0) {
		sum += ((uintptr_t)p & 1) ? (uint32_t)*p << 8 : *p;
		p++;
		n--;
	}
	// Words, eight at a time, then one at a time.
	for (; n >= 32; n -= 32, p += 32) {
		uint32_t w[8];
		memcpy(w, p, sizeof w);
		sum += (uint64_t)w[0] + w[1] + w[2] + w[3] + w[4] + w[5] + w[6] + w[7];
	}
	for (; n >= 4; n -= 4, p += 4) {
		uint32_t w;
		memcpy(&w, p, 4);
		sum += w;
	}
	// The last bytes, by address parity (the pointer is word aligned).
	for (int i = 0; i < n; i++)
		sum += (i & 1) ? (uint32_t)p[i] << 8 : p[i];
	return (uint32_t)fold32(sum);
}

inline uint32_t
rot8(uint32_t v)
{
	return v << 8 | v >> 24;
}

} // namespace

int
cpu_in_cksum(struct mbuf *m, int len, int off, uint32_t initial_sum)
{
	while (m != nullptr && off >= m->m_len) {
		off -= m->m_len;
		m = m->m_next;
	}
	if (m == nullptr)
		panic("in_cksum: out of mbufs\n");
	uint64_t sum = initial_sum;
	int done = 0;
	for (; m != nullptr && len > 0; m = m->m_next, off = 0) {
		int n = m->m_len - off;
		if (n > len)
			n = len;
		if (n <= 0)
			continue;
		const uint8_t *p = (const uint8_t *)(char *)m->m_data + off;
		uint32_t part = partial_sum(p, n);
		// The piece's lanes are those of its addresses; the span's are
		// those of the bytes summed so far.
		if (((uintptr_t)p ^ (uintptr_t)done) & 1)
			part = rot8(part);
		sum = fold32(sum + part);
		done += n;
		len -= n;
	}
	uint32_t s = (uint32_t)((sum & 0xffff) + (sum >> 16));
	s = (s & 0xffff) + (s >> 16);
	s = (s & 0xffff) + (s >> 16);
	return (int)((s & 0xffff) ^ 0xffff);
}
