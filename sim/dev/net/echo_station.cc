/*
 * Turns an ARP request or ICMP echo request into its reply by copying the packet and rewriting the
 * fields that differ, and appends formatted lines to model logs.
 */
#include "sim/dev/net/echo_station.h"

#include <cstdio>
#include <cstring>

namespace sim {

namespace {

uint16_t
csum(const uint8_t *p, size_t n)
{
	uint32_t s = 0;
	for (size_t i = 0; i + 1 < n; i += 2)
		s += (uint32_t)(p[i] << 8 | p[i + 1]);
	if (n & 1)
		s += (uint32_t)p[n - 1] << 8;
	// Carries are folded back in, as one's complement addition needs: 0x1FFFE becomes 0xFFFF.
	while (s >> 16)
		s = (s & 0xFFFF) + (s >> 16);
	return (uint16_t)~s;
}

} // namespace

EchoAnswer
echo_station_answer(const uint8_t mac[6], const uint8_t ip[4], uint16_t type, const uint8_t *p,
    size_t len, std::vector<uint8_t> *body)
{
	if (type == 0x0806 && len >= 28 && p[7] == 1 && memcmp(p + 24, ip, 4) == 0) {
		body->assign(p, p + 28);
		(*body)[7] = 2;
		// The asker's addresses at 8 have to be copied out before the next two lines overwrite
		// them.
		memcpy(body->data() + 18, p + 8, 10);	// target = the asker
		memcpy(body->data() + 8, mac, 6);
		memcpy(body->data() + 14, ip, 4);
		return EchoAnswer::Arp;
	}
	if (type != 0x0800 || len < 28 || (p[0] >> 4) != 4 || p[9] != 1 || memcmp(p + 16, ip, 4) != 0)
		return EchoAnswer::None;
	const size_t ihl = (size_t)(p[0] & 0x0F) * 4;
	const size_t tot = (size_t)(p[2] << 8 | p[3]);
	if (ihl < 20 || tot > len || tot < ihl + 8 || p[ihl] != 8)
		return EchoAnswer::None;
	// Copies the datagram's own length, so Ethernet padding drops off: 28 bytes in a 46-byte
	// payload give 28.
	body->assign(p, p + tot);
	uint8_t *b = body->data();
	memcpy(b + 12, p + 16, 4);
	memcpy(b + 16, p + 12, 4);
	b[8] = 64;
	b[10] = b[11] = 0;
	const uint16_t ic = csum(b, ihl);
	b[10] = (uint8_t)(ic >> 8);
	b[11] = (uint8_t)ic;
	b[ihl] = 0;
	// The field is part of the sum, so it must be zero first.
	b[ihl + 2] = b[ihl + 3] = 0;
	const uint16_t c = csum(b + ihl, tot - ihl);
	b[ihl + 2] = (uint8_t)(c >> 8);
	b[ihl + 3] = (uint8_t)c;
	return EchoAnswer::Echo;
}

void
model_log_line(const std::string &path, const char *fmt, va_list ap)
{
	if (path.empty())
		return;
	FILE *f = fopen(path.c_str(), "a");
	if (f == nullptr)
		return;
	vfprintf(f, fmt, ap);
	fputc('\n', f);
	fclose(f);
}

} // namespace sim
