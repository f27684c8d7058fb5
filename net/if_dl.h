#ifndef _NET_IF_DL_H_
#define _NET_IF_DL_H_

// Link-level socket addresses: index, type, name and hardware address.

#include "sys/types.h"
#include "sys/socket.h"

struct sockaddr_dl {
	uint8_t	sdl_len;
	sa_family_t sdl_family;
	uint16_t sdl_index;
	uint8_t	sdl_type;
	uint8_t	sdl_nlen;
	uint8_t	sdl_alen;
	uint8_t	sdl_slen;
	char	sdl_data[12];
};
static_assert(sizeof(struct sockaddr_dl) == 20);
static_assert(__builtin_offsetof(struct sockaddr_dl, sdl_data) == 8);

inline const void *
CLLADDR(const struct sockaddr_dl *sdl)
{
	return &sdl->sdl_data[sdl->sdl_nlen];
}
inline void *
LLADDR(struct sockaddr_dl *sdl)
{
	return &sdl->sdl_data[sdl->sdl_nlen];
}

// The link-address request (SIOCALIFADDR, SIOCGLIFADDR, SIOCDLIFADDR).
struct if_laddrreq {
	char	iflr_name[16];
	uint32_t flags;
	uint32_t prefixlen;
	union {
		struct sockaddr sa;
		uint8_t space[128];
	} addr, dstaddr;
};
static_assert(sizeof(struct if_laddrreq) == 280);

enum : uint32_t {
	LIFADDR_PREFIX = 0x8000,
	LIFADDR_ACTIVE = 0x4000,
	LIFADDR_FACTORY = 0x2000,
};

uint8_t	sockaddr_dl_measure(uint8_t, uint8_t);
struct sockaddr_dl *sockaddr_dl_init(struct sockaddr_dl *, socklen_t, uint16_t, uint8_t,
	    const void *, uint8_t, const void *, uint8_t);
struct sockaddr_dl *sockaddr_dl_setaddr(struct sockaddr_dl *, socklen_t, const void *, uint8_t);
struct sockaddr *sockaddr_dl_alloc(uint16_t, uint8_t, const void *, uint8_t, const void *,
	    uint8_t, int);
int	sockaddr_dl_cmp(const struct sockaddr *, const struct sockaddr *);

struct socket;
struct mbuf;
struct lwp;
int	link_usrreq(struct socket *, int, struct mbuf *, struct mbuf *, struct mbuf *,
	    struct lwp *);
extern struct domain linkdomain;

#endif
