/*
 * Sums IPv4 headers and TCP or UDP segments in Ethernet frames, either storing the complemented
 * sums or checking the stored ones. Both paths bound the header and total lengths against the
 * frame first, then share one offset lookup and one pseudo-header seed.
 */
#include "sim/dev/pci/inet_sum.h"

namespace sim::pci {

uint32_t
inet_sum16(const uint8_t *p, size_t n, uint32_t s)
{
	for (size_t i = 0; i + 1 < n; i += 2)
		s += (uint32_t)(p[i] << 8 | p[i + 1]);
	if (n & 1)
		s += (uint32_t)p[n - 1] << 8;
	// One fold can carry again: 0x1ffff becomes 0x10000, then 1.
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	return s;
}

namespace {

// The transport checksum's offset in its header, or 0 when the protocol
// has none here.
size_t
l4_sum_at(uint8_t proto, size_t l4len)
{
	if (proto == 6 && l4len >= 20)
		return 16;
	if (proto == 17 && l4len >= 8)
		return 6;
	return 0;
}

uint32_t
pseudo_sum(const uint8_t *ip, uint8_t proto, size_t l4len)
{
	// Covers both addresses, the protocol and the length; it may exceed 16 bits, as inet_sum16
	// folds it when given it as a seed.
	return inet_sum16(ip + 12, 8) + proto + (uint32_t)l4len;
}

} // namespace

void
inet_fill_checksums(std::vector<uint8_t> &f, bool ip_sum, bool l4_sum)
{
	if (f.size() < 34 || f[12] != 0x08 || f[13] != 0x00)
		return;
	uint8_t *ip = f.data() + 14;
	const size_t hl = (size_t)(ip[0] & 0x0f) * 4;
	const size_t total = (size_t)(ip[2] << 8 | ip[3]);
	// A total shorter than the frame is fine: Ethernet padding stays out of the sums.
	if (hl < 20 || 14 + total > f.size() || total < hl)
		return;
	if (ip_sum) {
		ip[10] = ip[11] = 0;
		const uint16_t s = (uint16_t)~inet_sum16(ip, hl);
		ip[10] = (uint8_t)(s >> 8);
		ip[11] = (uint8_t)s;
	}
	if (!l4_sum)
		return;
	const uint8_t proto = ip[9];
	uint8_t *l4 = ip + hl;
	const size_t l4len = total - hl;
	const size_t at = l4_sum_at(proto, l4len);
	if (at == 0)
		return;
	l4[at] = l4[at + 1] = 0;
	uint16_t c = (uint16_t)~inet_sum16(l4, l4len, pseudo_sum(ip, proto, l4len));
	// Zero in a UDP header means no checksum, so a computed 0 goes out as its ones'-complement
	// equal.
	if (proto == 17 && c == 0)
		c = 0xffff;
	l4[at] = (uint8_t)(c >> 8);
	l4[at + 1] = (uint8_t)c;
}

InetCheck
inet_check(const uint8_t *f, size_t n)
{
	InetCheck r;
	if (n < 34 || f[12] != 0x08 || f[13] != 0x00 || (f[14] >> 4) != 4)
		return r;
	const uint8_t *ip = f + 14;
	const size_t hl = (size_t)(ip[0] & 0x0f) * 4;
	const size_t total = (size_t)(ip[2] << 8 | ip[3]);
	if (hl < 20 || 14 + total > n || total < hl)
		return r;
	r.ipv4 = true;
	// Summed together with its stored checksum, an intact header folds to 0xffff.
	r.ip_ok = inet_sum16(ip, hl) == 0xffff;
	// Fragments carry no whole transport segment to check.
	if ((ip[6] & 0x3f) != 0 || ip[7] != 0)
		return r;
	const size_t l4len = total - hl;
	if (l4_sum_at(ip[9], l4len) == 0)
		return r;
	r.proto = ip[9];
	const uint8_t *l4 = ip + hl;
	if (r.proto == 17 && l4[6] == 0 && l4[7] == 0)
		r.l4_ok = true;		// a UDP sender may leave it out
	else
		r.l4_ok = inet_sum16(l4, l4len, pseudo_sum(ip, r.proto, l4len)) == 0xffff;
	return r;
}

} // namespace sim::pci
