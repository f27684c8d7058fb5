// The Internet checksums Ethernet models compute or check for their
// offload features: the ones'-complement sum of big-endian words, and an
// IPv4 frame's header and TCP/UDP checksums filled in or verified.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim::pci {

// The folded ones'-complement sum of big-endian 16-bit words, from s.
uint32_t inet_sum16(const uint8_t *p, size_t n, uint32_t s = 0);

// Writes the IPv4 header checksum (ip_sum) and the TCP or UDP checksum
// (l4_sum) of an Ethernet frame carrying IPv4; others are left alone.
void inet_fill_checksums(std::vector<uint8_t> &f, bool ip_sum, bool l4_sum);

// What a receiver's check finds in an untagged Ethernet frame: whether it
// is IPv4, the transport (6, 17, or 0 when neither or a fragment), and
// whether each checksum holds.
struct InetCheck {
	bool ipv4 = false, ip_ok = false, l4_ok = false;
	uint8_t proto = 0;
};
InetCheck inet_check(const uint8_t *f, size_t n);

} // namespace sim::pci
