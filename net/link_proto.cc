// Link-level socket addresses and the "link" domain, whose one protocol
// carries the requests that list, add, delete and activate an interface's
// link-level addresses.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/socket.h"
#include "sys/domain.h"
#include "sys/protosw.h"
#include "sys/socketvar.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/route.h"
#include "lib/libkern/libkern.h"
#include "machine/intr.h"

// The 8 is the part of the sockaddr in front of sdl_data, so a 4-byte name and a 6-byte address
// need 18. The result has 8 bits, so the sum has to stay within 255.
uint8_t
sockaddr_dl_measure(uint8_t namelen, uint8_t addrlen)
{
	return (uint8_t)(8 + namelen + addrlen);
}

// Fills sdl with a name followed directly by an address. With too little room it returns null
// after writing only the family, selector length and sdl_len, so such an sdl must not be used.
struct sockaddr_dl *
sockaddr_dl_init(struct sockaddr_dl *sdl, socklen_t socklen, uint16_t ifindex, uint8_t type,
    const void *name, uint8_t namelen, const void *addr, uint8_t addrlen)
{
	sdl->sdl_family = AF_LINK;
	sdl->sdl_slen = 0;
	const socklen_t len = 8 + (socklen_t)namelen + addrlen;
	if (socklen < len) {
		sdl->sdl_len = (uint8_t)socklen;
#ifdef DIAGNOSTIC
		printf("%s: too long: %u > %u\n", __func__, (u_int)len, (u_int)socklen);
#endif
		return nullptr;
	}
	sdl->sdl_len = (uint8_t)len;
	sdl->sdl_index = ifindex;
	sdl->sdl_type = type;
	// Clearing the data first means that a null name or address still leaves defined bytes, since
	// sdl_len covers the requested lengths either way.
	memset(sdl->sdl_data, 0, namelen + addrlen);
	if (name != nullptr)
		memcpy(sdl->sdl_data, name, namelen);
	else
		namelen = 0;
	// This must be set before LLADDR is used, because LLADDR finds the address by skipping
	// sdl_nlen bytes of sdl_data.
	sdl->sdl_nlen = namelen;
	if (addr != nullptr)
		memcpy(LLADDR(sdl), addr, addrlen);
	else
		addrlen = 0;
	sdl->sdl_alen = addrlen;
	return sdl;
}

// Replaces the address behind the name already present, so sdl must be initialised: sdl_nlen
// places the copy and sdl_len is recomputed from it. If the room is too small, sdl stays
// unchanged.
struct sockaddr_dl *
sockaddr_dl_setaddr(struct sockaddr_dl *sdl, socklen_t socklen, const void *addr, uint8_t addrlen)
{
	const socklen_t len = 8 + (socklen_t)sdl->sdl_nlen + addrlen;
	if (socklen < len) {
#ifdef DIAGNOSTIC
		printf("%s: too long: %u > %u\n", __func__, (u_int)len, (u_int)socklen);
#endif
		return nullptr;
	}
	memcpy(LLADDR(sdl), addr, addrlen);
	sdl->sdl_alen = addrlen;
	sdl->sdl_len = (uint8_t)len;
	return sdl;
}

struct sockaddr *
sockaddr_dl_alloc(uint16_t ifindex, uint8_t type, const void *name, uint8_t namelen,
    const void *addr, uint8_t addrlen, int flags)
{
	const socklen_t len = sockaddr_dl_measure(namelen, addrlen);
	struct sockaddr *sa = sockaddr_alloc(AF_LINK, len, flags);
	if (sa == nullptr)
		return nullptr;
	// The init call adds the lengths in a wider type than sockaddr_dl_measure does. A name of 200
	// and an address of 100 need 308, more than sa_len can express, so the call fails and the
	// sockaddr is freed.
	if (sockaddr_dl_init((struct sockaddr_dl *)sa, sa->sa_len, ifindex, type, name, namelen,
		addr, addrlen) == nullptr) {
		sockaddr_free(sa);
		return nullptr;
	}
	return sa;
}

namespace {

// Compares [off, off + n) of both, limited to the shorter total length;
// *decided is set when the result stands.
int
dl_range_cmp(const uint8_t *a, const uint8_t *b, int len, int la, int lb, int off, int n,
    bool *decided)
{
	*decided = true;
	// One address ends before this range begins, so the shorter one sorts first.
	if (off >= len)
		return la - lb;
	const int end = MIN(off + n, len);
	const int rc = memcmp(a + off, b + off, end - off);
	if (rc != 0)
		return rc;
	// What both hold of the range is equal, but the shorter address cuts it off, so the total
	// lengths decide.
	if (off + n > len)
		return la - lb;
	*decided = false;
	return 0;
}

} // namespace

int
sockaddr_dl_cmp(const struct sockaddr *sa1, const struct sockaddr *sa2)
{
	const struct sockaddr_dl *a = (const struct sockaddr_dl *)sa1,
				 *b = (const struct sockaddr_dl *)sa2;
	const uint8_t *pa = (const uint8_t *)a, *pb = (const uint8_t *)b;
	const int la = a->sdl_len, lb = b->sdl_len, len = MIN(la, lb);
	bool decided;
	int rc;

	// Bytes 2 to 4 are the interface index and type. The index is compared bytewise in memory
	// order, so on a little-endian machine index 256 sorts before index 1; the order is
	// consistent, not numeric.
	rc = dl_range_cmp(pa, pb, len, la, lb, 2, 3, &decided);
	if (decided)
		return rc;
	rc = dl_range_cmp(pa, pb, len, la, lb, 8, MIN(a->sdl_nlen, b->sdl_nlen), &decided);
	if (decided)
		return rc;
	// The common part of the names is equal here, so the shorter name sorts first. Past this test
	// the name lengths match, which the address comparison relies on.
	if (a->sdl_nlen != b->sdl_nlen)
		return a->sdl_nlen - b->sdl_nlen;
	// Same name length: the addresses start at the same offset.
	rc = dl_range_cmp(pa, pb, len, la, lb, 8 + a->sdl_nlen, MIN(a->sdl_alen, b->sdl_alen),
	    &decided);
	if (decided)
		return rc;
	if (a->sdl_alen != b->sdl_alen)
		return a->sdl_alen - b->sdl_alen;
	if (a->sdl_slen != b->sdl_slen)
		return a->sdl_slen - b->sdl_slen;
	return la - lb;
}

namespace {

// Rebuilds the caller's address with the interface's own index, type and name, looks it up, then
// reads, deletes or adds it. An add may also activate the address.
int
link_control(u_long cmd, struct if_laddrreq *iflr, struct ifnet *ifp)
{
	switch (cmd) {
	case SIOCALIFADDR:
	case SIOCDLIFADDR:
	case SIOCGLIFADDR:
		break;
	default:
		return ENOTTY;
	}
	const struct sockaddr_dl *asdl = (const struct sockaddr_dl *)&iflr->addr.sa;
	if (asdl->sdl_family != AF_LINK || asdl->sdl_alen != ifp->if_addrlen)
		return EINVAL;
	union {
		struct sockaddr_dl sdl;
		uint8_t space[128];
	} u;
	if (sockaddr_dl_init(&u.sdl, sizeof(u), ifp->if_index, ifp->if_type, ifp->if_xname,
		(uint8_t)strlen(ifp->if_xname), CLLADDR(asdl), asdl->sdl_alen) == nullptr)
		return EINVAL;
	// A prefix must cover the whole address: 48 bits for a 6-byte one.
	if ((iflr->flags & LIFADDR_PREFIX) != 0 && iflr->prefixlen != 8u * ifp->if_addrlen)
		return EINVAL;

	int error = 0;
	bool reinit = false;
	// The raised level spans the lookup and the change, so match stays valid between them.
	const int s = splvm();
	struct ifaddr *ifa, *match = nullptr;
	IFADDR_FOREACH(ifa, ifp)
	{
		if (sockaddr_cmp((const struct sockaddr *)&u.sdl,
			ifa->ifa_addr) == 0) {
			match = ifa;
			break;
		}
	}
	switch (cmd) {
	case SIOCGLIFADDR:
		// Without the prefix flag the address given is ignored and the first link-level one is
		// returned; with it, the exact match found above is used.
		if ((iflr->flags & LIFADDR_PREFIX) == 0) {
			match = nullptr;
			IFADDR_FOREACH(ifa, ifp)
			{
				if (ifa->ifa_addr->sa_family == AF_LINK) {
					match = ifa;
					break;
				}
			}
		}
		if (match == nullptr) {
			error = EADDRNOTAVAIL;
			break;
		}
		iflr->flags = 0;
		if (match == ifp->if_dl)
			iflr->flags |= LIFADDR_ACTIVE;
		if (match == ifp->if_hwdl)
			iflr->flags |= LIFADDR_FACTORY;
		sockaddr_copy(&iflr->addr.sa, sizeof(iflr->addr), match->ifa_addr);
		break;
	case SIOCDLIFADDR:
		// The address in use and the hardware's own one cannot be deleted.
		if (match == nullptr)
			error = EADDRNOTAVAIL;
		else if (match == ifp->if_dl || match == ifp->if_hwdl)
			error = EBUSY;
		else {
			// The message goes out while the entry is still on the interface's list, before
			// ifa_remove takes it off.
			rt_newaddrmsg(RTM_DELETE, match, 0, nullptr);
			ifa_remove(ifp, match);
		}
		break;
	case SIOCALIFADDR:
		// Adding an address that already exists is no error; with LIFADDR_ACTIVE it simply
		// switches to that entry.
		if (match == nullptr) {
			const struct sockaddr_dl *nsdl;
			match = if_dl_create(ifp, &nsdl);
			if (match == nullptr) {
				error = ENOMEM;
				break;
			}
			sockaddr_copy(match->ifa_addr, match->ifa_addr->sa_len, (struct sockaddr *)&u.sdl);
			ifa_insert(ifp, match);
			rt_newaddrmsg(RTM_ADD, match, 0, nullptr);
		}
		if (match != ifp->if_dl && (iflr->flags & LIFADDR_ACTIVE) != 0) {
			if_activate_sadl(ifp, match, (const struct sockaddr_dl *)match->ifa_addr);
			rt_newaddrmsg(RTM_CHANGE, match, 0, nullptr);
			reinit = true;
		}
		break;
	}
	splx(s);
	// A running interface is initialised again to take up the new active address, after the level
	// is lowered; its result becomes the request's result.
	if (error == 0 && reinit && (ifp->if_flags & IFF_RUNNING) != 0 && ifp->if_init != nullptr)
		return (*ifp->if_init)(ifp);
	return error;
}

void
link_init(void)
{
}

} // namespace

// The socket's lock and freeing join when the socket layer does; until
// then attach and detach only answer.
int
link_usrreq(struct socket *so, int req, struct mbuf *m, struct mbuf *nam, struct mbuf *control,
    struct lwp *)
{
	switch (req) {
	case USRREQ_ATTACH:
		// The socket layer expects the socket locked on return.
		sosetlock(so);
		return 0;
	case USRREQ_DETACH:
		// A link socket has no control block, so closing never detaches
		// it; freeing here would drop the caller's lock under it.
		return 0;
	case USRREQ_CONTROL:
		// For this request the mbuf arguments carry other things: m the command, nam the request
		// and control the interface.
		return link_control((u_long)(uintptr_t)m, (struct if_laddrreq *)nam,
		    (struct ifnet *)control);
	default:
		return EOPNOTSUPP;
	}
}

namespace {
const struct protosw linksw[] = {
    {SOCK_DGRAM, &linkdomain, 0, PR_ATOMIC | PR_ADDR | PR_PURGEIF, nullptr, nullptr, nullptr,
	nullptr, link_usrreq, link_init, nullptr, nullptr, nullptr},
};
} // namespace

struct domain linkdomain = {AF_LINK, "link", nullptr, nullptr, nullptr, linksw, linksw + 1,
    nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, sockaddr_dl_cmp, nullptr, nullptr,
    {nullptr, nullptr}, {nullptr}, {}, 0, 0, {nullptr}};
DOMAIN_DEFINE(linkdomain);
