// The release-4.3 socket calls: addresses with a 16-bit family.
#ifndef _COMPAT_COMMON_COMPAT_SOCKET_H_
#define _COMPAT_COMMON_COMPAT_SOCKET_H_

#include "sys/types.h"

struct lwp;
// Rewrites the first two bytes of a user's address: the family byte as a
// 16-bit family.
int	compat_43_fix_sockaddr(uint32_t);

#define COMPAT_SOCK_CALL(name, ...) \
	struct name##_args { __VA_ARGS__; }; \
	int name(struct lwp *, const struct name##_args *, register_t *)
COMPAT_SOCK_CALL(compat_43_sys_accept, int32_t s; uint32_t name; uint32_t anamelen);
COMPAT_SOCK_CALL(compat_43_sys_getpeername, int32_t fdes; uint32_t asa; uint32_t alen);
COMPAT_SOCK_CALL(compat_43_sys_getsockname, int32_t fdes; uint32_t asa; uint32_t alen);
COMPAT_SOCK_CALL(compat_43_sys_recv, int32_t s; uint32_t buf; uint32_t len; int32_t flags);
COMPAT_SOCK_CALL(compat_43_sys_recvfrom, int32_t s; uint32_t buf; uint32_t len; int32_t flags;
    uint32_t from; uint32_t fromlenaddr);
COMPAT_SOCK_CALL(compat_43_sys_send, int32_t s; uint32_t buf; uint32_t len; int32_t flags);
COMPAT_SOCK_CALL(compat_43_sys_recvmsg, int32_t s; uint32_t msg; int32_t flags);
COMPAT_SOCK_CALL(compat_43_sys_sendmsg, int32_t s; uint32_t msg; int32_t flags);
#undef COMPAT_SOCK_CALL

// The old message header: access rights in place of control data.
struct omsghdr {
	uint32_t msg_name;
	uint32_t msg_namelen;
	uint32_t msg_iov;
	int32_t msg_iovlen;
	uint32_t msg_accrights;
	int32_t msg_accrightslen;
};
static_assert(sizeof(struct omsghdr) == 24);
static_assert(__builtin_offsetof(struct omsghdr, msg_accrights) == 16);

// The largest access-rights block: its header and the rights rounded up
// to words, in one small packet buffer.
constexpr int OLD_ACCRIGHTS_MAX = 224;
// Rights travel as descriptors passed at the socket level.
constexpr int OLD_ACCRIGHTS_LEVEL = 0xffff, OLD_ACCRIGHTS_TYPE = 1;

struct mbuf;
// The access rights of an old header as one control message of
// descriptors (level 0xffff, type 1) in a packet buffer; none for no
// address or length 0.
int	compat43_set_accrights(const struct omsghdr *, struct mbuf **);

#endif
