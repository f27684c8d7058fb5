/*
 * Defines the numbers and the generic address record that programs and the kernel share, along
 * with the kernel's helpers to allocate, copy, compare and free such addresses.
 */
#ifndef _SYS_SOCKET_H_
#define _SYS_SOCKET_H_

// Socket addresses, address families and socket types (user-visible).

#include "sys/types.h"
#include "sys/malloc.h"

enum : int {
	SOCK_STREAM = 1,
	SOCK_DGRAM = 2,
	SOCK_RAW = 3,
	SOCK_SEQPACKET = 5,
};

enum : int {
	AF_UNSPEC = 0,
	AF_LOCAL = 1,
	AF_UNIX = AF_LOCAL,
	AF_INET = 2,
	AF_OROUTE = 17,
	AF_LINK = 18,
	AF_INET6 = 24,
	AF_ARP = 28,
	AF_BLUETOOTH = 31,
	AF_ROUTE = 34,
	AF_MAX = 35,
	// Protocol families reuse the address-family numbers, so the two can be compared directly.
	PF_LOCAL = AF_LOCAL,
	PF_ROUTE = AF_ROUTE,
};

typedef uint8_t sa_family_t;

// A generic view: code reads sa_family first, then casts to the family's own record. An address
// may be longer than these 16 bytes, but sa_len, being one byte, caps it at 255.
struct sockaddr {
	uint8_t sa_len;
	sa_family_t sa_family;
	char sa_data[14];
};
static_assert(sizeof(struct sockaddr) == 16);

MALLOC_DECLARE(M_SOCKADDR);

struct sockaddr *sockaddr_alloc(sa_family_t, socklen_t, int);
struct sockaddr *sockaddr_copy(struct sockaddr *, socklen_t, const struct sockaddr *);
struct sockaddr *sockaddr_externalize(struct sockaddr *, socklen_t, const struct sockaddr *);
struct sockaddr *sockaddr_dup(const struct sockaddr *, int);
void	sockaddr_free(struct sockaddr *);
int	sockaddr_cmp(const struct sockaddr *, const struct sockaddr *);
void	*sockaddr_addr(struct sockaddr *, socklen_t *);
const void *sockaddr_const_addr(const struct sockaddr *, socklen_t *);
const struct sockaddr *sockaddr_any_by_family(int);
const struct sockaddr *sockaddr_any(const struct sockaddr *);
const void *sockaddr_anyaddr(const struct sockaddr *, socklen_t *);

#endif
