// A gateway for the IPv4 flow cache's test and benchmark: fin, an Ethernet
// interface on 10.1.0.1/24 whose frames come from a peer at 10.1.0.5, and
// fout, an interface without ARP on 10.2.0.1/24 that records (or, when
// told, frees) what it is given; 10.9.0.0/24 and 10.8.0.0/24 lie behind
// the gateway 10.2.0.9.
#ifndef _TESTS_NETINET_IPFLOW_ENV_H_
#define _TESTS_NETINET_IPFLOW_ENV_H_

#include "sys/types.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "netinet/in.h"

constexpr uint32_t IPFLOW_PEER = 0x0a010005, IPFLOW_GW = 0x0a020009, IPFLOW_NEAR = 0x0a020005;
constexpr uint32_t IPFLOW_FAR = 0x0a090005, IPFLOW_FAR2 = 0x0a080005;

extern struct ethercom ipflow_env_ec;
extern struct ifnet ipflow_env_fout;
extern struct ifqueue ipflow_env_outq;
extern struct sockaddr_in ipflow_env_last_dst;
// An error fout's output returns (the packet freed).
extern int ipflow_env_out_error;
// fout frees what it is given instead of recording it.
extern bool ipflow_env_discard;
// Packets fout was given without an error.
extern long ipflow_env_sent;

// A UDP packet from the peer: Ethernet, IPv4 (with 4 bytes of no-op
// options when asked), UDP with 8 bytes of payload, then trailing bytes.
struct ipflow_pkt {
	uint32_t dst = IPFLOW_FAR;
	uint8_t ttl = 64;
	uint8_t tos = 0;
	uint8_t proto = 17;
	bool options = false;
	bool badsum = false;
	int trailing = 0;
	const uint8_t *mac = nullptr;	// fin's own when none
	int csum_flags = 0;
	int payload = 8;
};

void	ipflow_env_boot(void);
struct mbuf *ipflow_env_frame(const ipflow_pkt &);
// The Internet checksum as the host computes it, apart from the kernel's.
uint16_t ipflow_env_sum(const uint8_t *, int);
// Adds or deletes the route to the /24 of net through the gateway.
int	ipflow_env_route(int, uint32_t);
// Frees what fout recorded; how many.
int	ipflow_env_drain(void);

#endif
