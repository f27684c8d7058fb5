// NetBIOS socket addresses as user space builds them.
#ifndef _NETSMB_NETBIOS_H_
#define _NETSMB_NETBIOS_H_

#include "sys/types.h"
#include "netinet/in.h"

constexpr int AF_NETBIOS = 6;
constexpr int NB_ENCNAMELEN = 32;

// The embedded address sits at offset 2, unaligned as user space lays it out.
struct __attribute__((packed)) sockaddr_nb {
	uint8_t	snb_len;
	uint8_t	snb_family;
	struct sockaddr_in snb_addrin;
	uint8_t	snb_name[1 + NB_ENCNAMELEN + 1];	// length-prefixed labels, 0-ended
};
static_assert(sizeof(struct sockaddr_nb) == 52);
static_assert(__builtin_offsetof(struct sockaddr_nb, snb_addrin) == 2);
static_assert(__builtin_offsetof(struct sockaddr_nb, snb_name) == 18);

#endif
