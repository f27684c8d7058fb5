// Key-management messages laid out byte by byte in one buffer, for the
// board programs that speak to family-29 sockets.
#ifndef _TESTS_NETIPSEC_KEY_MSG_H_
#define _TESTS_NETIPSEC_KEY_MSG_H_

#include "../netinet/inet_util.h"

enum { PF_KEY = 29, PF_KEY_V2 = 2, AF_INET6 = 24 };

// One message is shared by all the builders: hdr resets it, each extension is appended at n, and
// finish writes the total length.
static uint8_t msg[512];
static uint32_t n;
static uint32_t policy_at;

// Stores the low byte first, whatever the alignment of off: 0x1234 becomes 34 12.
static inline void
put16(uint32_t off, uint16_t v)
{
	msg[off] = (uint8_t)v;
	msg[off + 1] = (uint8_t)(v >> 8);
}

static inline void
put32(uint32_t off, uint32_t v)
{
	put16(off, (uint16_t)v);
	put16(off + 2, (uint16_t)(v >> 16));
}

static inline uint16_t
get16(const uint8_t *p)
{
	return (uint16_t)(p[0] | p[1] << 8);
}

static inline uint32_t
get32(const uint8_t *p)
{
	return get16(p) | (uint32_t)get16(p + 2) << 16;
}

static inline void
close_policy(void)
{
	if (policy_at != 0)
		put16(policy_at, (uint16_t)((n - policy_at) / 8));
	policy_at = 0;
}

static inline void
hdr(int type, int satype, uint32_t seq)
{
	memset(msg, 0, sizeof(msg));
	msg[0] = PF_KEY_V2;
	msg[1] = (uint8_t)type;
	msg[3] = (uint8_t)satype;
	put32(8, seq);
	put32(12, 4242);
	n = 16;
	policy_at = 0;
}

static inline void
addr4(int exttype, uint32_t a, int prefix)
{
	close_policy();
	put16(n, 3);
	put16(n + 2, (uint16_t)exttype);
	msg[n + 4] = 255;
	msg[n + 5] = (uint8_t)prefix;
	struct sin s = mk(a, 0);
	memcpy(msg + n + 8, &s, sizeof(s));
	n += 24;
}

// The 28-byte socket address starts at n + 8 and the IPv6 address within it at n + 16; 4 zero
// bytes pad the extension to 40, or 5 units.
static inline void
addr6(int exttype, int prefix)
{
	close_policy();
	put16(n, 5);
	put16(n + 2, (uint16_t)exttype);
	msg[n + 4] = 255;
	msg[n + 5] = (uint8_t)prefix;
	msg[n + 8] = 28;
	msg[n + 9] = AF_INET6;
	msg[n + 8 + 8 + 15] = 2;
	n += 40;
}

static inline void
sa_ext(uint32_t spi)
{
	close_policy();
	put16(n, 2);
	put16(n + 2, 1);
	put32(n + 4, hl(spi));
	n += 16;
}

// n ends up 16 bytes past the start, so until a request is added the policy id can be set at n -
// 8.
static inline void
policy(int type, int dir)
{
	close_policy();
	policy_at = n;
	put16(n + 2, 18);
	put16(n + 4, (uint16_t)type);
	msg[n + 6] = (uint8_t)dir;
	n += 16;
}

// Leaves the policy open and gives its own length in bytes; after one request close_policy writes
// (16 + 8) / 8 = 3.
static inline void
request(int proto, int mode, int level, int reqid)
{
	put16(n, 8);
	put16(n + 2, (uint16_t)proto);
	msg[n + 4] = (uint8_t)mode;
	msg[n + 5] = (uint8_t)level;
	put16(n + 6, (uint16_t)reqid);
	n += 8;
}

// Can be called again after a header byte is changed: policy_at is 0 by then, so the policy length
// stays as written.
static inline uint32_t
finish(void)
{
	close_policy();
	put16(4, (uint16_t)(n / 8));
	return n;
}

#endif
