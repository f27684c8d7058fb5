// The Internet checksum over mbuf chains, the pseudo-header, deferred
// transport checksums and IPv4 identifications.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/kmem.h"
#include "sys/arc4random.h"
#include "lib/libkern/libkern.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/in_var.h"
#include "netinet/udp.h"
#include "netinet6/ip6_var.h"

// IPv6 is optional in an image.
#pragma weak in6_delayed_cksum

namespace {

inline uint32_t
fold(uint64_t s)
{
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	return (uint32_t)s;
}

// The sum of n bytes at p in network order, p at an even position of the
// span unless *odd says the span so far has an odd length.
uint64_t
sum_bytes(const uint8_t *p, int n, bool *odd)
{
	uint64_t sum = 0;
	if (*odd && n > 0) {
		sum += *p++;
		n--;
		*odd = false;
	}
	// The bulk as 32-bit words in memory order: a ones'-complement sum of
	// byte-swapped words is the byte-swapped sum, so folded and swapped
	// it counts as the network-order words would.
	uint64_t words = 0;
	for (; n >= 32; n -= 32, p += 32)
		for (int i = 0; i < 32; i += 4) {
			uint32_t w;
			memcpy(&w, p + i, 4);
			words += w;
		}
	uint64_t partial = fold(words);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
	partial = __builtin_bswap16((uint16_t)partial);
#endif
	for (; n >= 2; n -= 2, p += 2)
		partial += ((uint32_t)p[0] << 8) | p[1];
	if (n == 1) {
		partial += (uint32_t)p[0] << 8;
		*odd = true;
	}
	return sum + partial;
}

} // namespace

// The sum is kept in network byte order: a byte at an even position of
// the span is the high half of its word, whatever mbuf or address it
// sits at. The result is stored into headers as it is (host order).
int
cpu_in_cksum(struct mbuf *m, int len, int off, uint32_t initial_sum)
{
	uint64_t sum = initial_sum;
	bool odd = false;
	while (m != nullptr && off >= m->m_len) {
		off -= m->m_len;
		m = m->m_next;
	}
	for (; len > 0 && m != nullptr; m = m->m_next, off = 0) {
		int n = m->m_len - off;
		if (n <= 0)
			continue;
		if (n > len)
			n = len;
		len -= n;
		const uint8_t *p = (const uint8_t *)(char *)m->m_data + off;
		// Storage that is not a cluster (loaned pages, a pager
		// window) sits in a kernel window whose page changes at every
		// use: it is read through kcopy, which moves it through the
		// tables, in even-sized pieces so the word order holds.
		if ((m->m_flags & (M_EXT | M_EXT_CLUSTER)) == M_EXT) {
			uint8_t piece[512] __attribute__((aligned(8)));
			while (n > 0) {
				const int k = n < (int)sizeof(piece) ? n : (int)sizeof(piece);
				const uint8_t *q = kcopy(p, piece, (size_t)k) == 0 ? piece : p;
				sum = fold(sum + sum_bytes(q, k, &odd));
				p += k;
				n -= k;
			}
			continue;
		}
		sum = fold(sum + sum_bytes(p, n, &odd));
	}
	if (len > 0) {
		printf("in_cksum: out of data\n");
		return -1;
	}
	return (int)__builtin_bswap16((uint16_t)~fold(sum));
}

int
in_cksum(struct mbuf *m, int len)
{
	return cpu_in_cksum(m, len, 0, 0);
}

int
in4_cksum(struct mbuf *m, uint8_t proto, int off, int len)
{
	uint32_t sum = 0;
	if (proto != 0) {
		if (off < (int)sizeof(struct ip))
			panic("in4_cksum: offset too short for IP header");
		if (m->m_len < (int)sizeof(struct ip))
			panic("in4_cksum: mbuf too short for IP header");
		const struct ip *ip = mtod(m, const struct ip *);
		const uint32_t s = ntohl(ip->ip_src.s_addr), d = ntohl(ip->ip_dst.s_addr);
		sum = (s >> 16) + (s & 0xffff) + (d >> 16) + (d & 0xffff) + proto + (uint32_t)len;
	}
	return cpu_in_cksum(m, len, off, sum);
}

uint16_t
in_cksum_phdr(uint32_t src, uint32_t dst, uint32_t lenproto)
{
	// The arguments are in network order as they lie in the header;
	// summing their memory halves gives the sum in memory order.
	uint64_t sum = (src & 0xffff) + (src >> 16) + (dst & 0xffff) + (dst >> 16) +
	    (lenproto & 0xffff) + (lenproto >> 16);
	sum = (sum & 0xffff) + (sum >> 16);
	if (sum > 0xffff)
		sum -= 0xffff;
	return (uint16_t)sum;
}

void
in_delayed_cksum(struct mbuf *m)
{
	const struct ip *ip = mtod(m, const struct ip *);
	const int hl = ip_hl(ip) << 2;
	const int total = ntohs(ip->ip_len);
	uint16_t csum = (uint16_t)in4_cksum(m, 0, hl, total - hl);
	if (csum == 0 && (m->m_pkthdr.csum_flags & M_CSUM_UDPv4))
		csum = 0xffff;
	const int at = hl + (int)(m->m_pkthdr.csum_data & 0xffff);
	if (at + 2 <= m->m_len)
		memcpy((char *)m->m_data + at, &csum, 2);
	else
		m_copyback(m, at, 2, &csum);
}

// Stores a 16-bit checksum at OFF: in place when the first mbuf holds it.
static void
store_sum(struct mbuf *m, size_t off, uint16_t sum)
{
	if (off + sizeof(sum) <= (size_t)m->m_len)
		memcpy((char *)m->m_data + off, &sum, sizeof(sum));
	else
		m_copyback(m, (int)off, sizeof(sum), &sum);
}

void
ip_undefer_csum(struct mbuf *m, size_t hdroff, int csum_flags)
{
	KASSERT(m->m_flags & M_PKTHDR);
	KASSERT((m->m_pkthdr.csum_flags & (uint32_t)csum_flags) == (uint32_t)csum_flags);
	const size_t iphdrlen = M_CSUM_DATA_IPv4_IPHL(m->m_pkthdr.csum_data);
	if (csum_flags & M_CSUM_IPv4)
		store_sum(m, hdroff + offsetof(struct ip, ip_sum),
		    (uint16_t)in4_cksum(m, 0, (int)hdroff, (int)iphdrlen));
	if (csum_flags & (M_CSUM_TCPv4 | M_CSUM_UDPv4)) {
		uint16_t ip_len;
		const size_t at = hdroff + offsetof(struct ip, ip_len);
		if (at + sizeof(ip_len) <= (size_t)m->m_len)
			memcpy(&ip_len, (const char *)m->m_data + at, sizeof(ip_len));
		else
			m_copydata(m, (int)at, sizeof(ip_len), &ip_len);
		const size_t l4off = hdroff + iphdrlen;
		uint16_t sum = (uint16_t)in4_cksum(m, 0, (int)l4off, (int)(ntohs(ip_len) - iphdrlen));
		if (sum == 0 && (csum_flags & M_CSUM_UDPv4))
			sum = 0xffff;
		store_sum(m, l4off + M_CSUM_DATA_IPv4_OFFSET(m->m_pkthdr.csum_data), sum);
	}
	m->m_pkthdr.csum_flags ^= (uint32_t)csum_flags;
}

void
looutput_undefer(struct mbuf *m, int af)
{
	if (af == AF_INET6) {
		if (in6_delayed_cksum != nullptr &&
		    (m->m_pkthdr.csum_flags & (M_CSUM_TCPv6 | M_CSUM_UDPv6)))
			in6_delayed_cksum(m);
		m->m_pkthdr.csum_flags &= ~(M_CSUM_TCPv6 | M_CSUM_UDPv6);
		return;
	}
	if (af != AF_INET)
		return;
	ip_undefer_csum(m, 0,
	    (int)(m->m_pkthdr.csum_flags & (M_CSUM_IPv4 | M_CSUM_TCPv4 | M_CSUM_UDPv4)));
}

// Identifications.
struct ip_idstate {
	kmutex_t lock;
	uint16_t start;
	uint16_t deck[65535];
};

struct ip_idstate *ip_ids;
uint16_t ip_id;

struct ip_idstate *
ip_id_init(void)
{
	struct ip_idstate *ids = (struct ip_idstate *)kmem_alloc(sizeof(*ids), KM_SLEEP);
	mutex_init(&ids->lock, MUTEX_DEFAULT, IPL_SOFTNET);
	for (u_int i = 0; i < 65535; i++)
		ids->deck[i] = (uint16_t)i;
	for (u_int i = 65535; i >= 2; i--) {
		const u_int j = _arc4random() % i;
		const uint16_t t = ids->deck[i - 1];
		ids->deck[i - 1] = ids->deck[j];
		ids->deck[j] = t;
	}
	ids->start = (uint16_t)(_arc4random() % 65535);
	return ids;
}

void
ip_id_fini(struct ip_idstate *ids)
{
	mutex_destroy(&ids->lock);
	kmem_free(ids, sizeof(*ids));
}

uint16_t
ip_randomid(struct ip_idstate *ids, uint16_t salt)
{
	mutex_enter(&ids->lock);
	const u_int r = _arc4random() & 0x7fff;
	u_int k = ids->start + r;
	if (k >= 65535)
		k -= 65535;
	const uint16_t n = ids->deck[k];
	if (k != ids->start) {
		ids->deck[k] = ids->deck[ids->start];
		ids->deck[ids->start] = n;
	}
	ids->start = ids->start == 65534 ? 0 : (uint16_t)(ids->start + 1);
	mutex_exit(&ids->lock);
	return htons((uint16_t)(((u_int)n + salt) % 65535 + 1));
}

uint16_t
ip_newid_range(const struct in_ifaddr *ia, u_int num)
{
	if (ip_do_randomid && ip_ids != nullptr)
		return ip_randomid(ip_ids, ia != nullptr ? ia->ia_idsalt : 0);
	if ((u_int)ip_id + num > 65535)
		ip_id = 1;
	const uint16_t id = htons(ip_id);
	ip_id = (uint16_t)(ip_id + num);
	return id;
}
