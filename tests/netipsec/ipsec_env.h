// Data-path tests: the key engine booted as for the key tests, IPsec
// attached, an interface whose IP output the test reads back, SAs added
// as a daemon adds them and policies made from their extensions.
#ifndef _TESTS_NETIPSEC_IPSEC_ENV_H_
#define _TESTS_NETIPSEC_IPSEC_ENV_H_

#include "sys/types.h"
#include "netipsec/keydb.h"

struct mbuf;
struct ifnet;

// Our address on the test interface and its peers (host order).
constexpr uint32_t ENV_OURS = 0x0a000001, ENV_PEER = 0x0a000002, ENV_PEER2 = 0x0a000003,
		   ENV_GW = 0x0a000009;

struct ifnet *ipsec_env_boot(void);
// fd00::1/64 on the test interface, usable at once.
void	ipsec_env_inet6(void);
// The same, with fd00::2's link address known, so that IPv6 output to it
// leaves as the packet itself rather than waiting on a solicitation.
void	ipsec_env_inet6_peer(void);
// Lets pending crypto requests complete.
void	ipsec_env_settle(void);
// The next packet IP output handed to the interface, or none.
struct mbuf *ipsec_env_sent(void);
int	ipsec_env_sent_count(void);

struct env_sa {
	uint8_t satype = 3;		// SADB_SATYPE_ESP
	uint32_t spi = 0x1000;
	uint32_t src = ENV_OURS, dst = ENV_PEER;
	// IPv6: fd00::<last> ends instead.
	bool v6 = false;
	uint8_t src6 = 1, dst6 = 2;
	uint8_t mode = 0;		// an SA2 extension when nonzero
	uint8_t auth = 0, enc = 0;
	const uint8_t *akey = nullptr;
	int akeylen = 0;
	const uint8_t *ekey = nullptr;
	int ekeylen = 0;
	bool enc_key = true;		// an encryption key extension (maybe of 0 bits)
	uint32_t flags = 0;
	uint8_t replay = 4;
	uint16_t natt_type = 0, natt_sport = 0, natt_dport = 0;	// host order
	uint16_t natt_frag = 0;		// the fragment extension's length; 0: none
};
// The reply's errno (0: added).
int	ipsec_env_add(const env_sa &);
// The mature SA of the protocol and SPI, referenced, or none.
struct secasvar *ipsec_env_sav(uint16_t proto, uint32_t spi, const env_sa &);
// Deletes the SA through a DELETE message.
int	ipsec_env_delete(const env_sa &);

struct env_req {
	uint16_t proto;
	uint8_t mode;
	uint8_t level;
	uint32_t tsrc = 0, tdst = 0;	// tunnel ends (host order)
};
// A policy of type ipsec with these requests, not in the database.
struct secpolicy *ipsec_env_policy(const env_req *, int n, bool v6 = false);

// An IPv4 packet: header (with DF when df), then len payload bytes of the
// pattern seed, seed + 1, ...
struct mbuf *ipsec_env_packet4(uint32_t src, uint32_t dst, uint8_t proto, int len, uint8_t seed,
    bool df = false, uint8_t tos = 0);
// An IPv6 packet fd00::src -> fd00::dst with the given extension bytes
// (next header values chained by the caller) and payload.
struct mbuf *ipsec_env_packet6(uint8_t src, uint8_t dst, uint8_t nxt, const uint8_t *ext, int extlen,
    int len, uint8_t seed);
void	ipsec_env_addr6(struct in6_addr *, uint8_t last);

#endif
