// Networking for tests: processes, mbufs, the protocol domains (the link
// domain and a test IPv4 domain with a routing table), the routing table
// and the interface layer as start-up makes them; helpers for IPv4 socket
// addresses and a recording interface.
#ifndef _TESTS_NET_NET_ENV_H_
#define _TESTS_NET_NET_ENV_H_

#include "sys/types.h"
#include "sys/socket.h"
#include "net/if.h"

void net_boot(bool models = false);

// The IPv4 socket address layout: length 16, family 2, port, address.
struct test_sin {
	uint8_t sin_len;
	uint8_t sin_family;
	uint16_t sin_port;
	uint8_t sin_addr[4];
	uint8_t sin_zero[8];
};
static_assert(sizeof(struct test_sin) == 16);
struct test_sin sin_make(uint32_t addr);
struct test_sin sin_mask(int prefixlen);
inline const struct sockaddr *SA(const struct test_sin *s) { return (const struct sockaddr *)s; }

// An interface address record of the test domain (owned by the test).
struct ifaddr *test_ifa(struct ifnet *ifp, uint32_t addr, int prefixlen);

extern struct domain test_inetdomain;

#endif
