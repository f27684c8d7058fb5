// Old interface ioctls: command renumbering, the 32-byte request's 16-bit
// family, the old interface list and the old statistics request.
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/protosw.h"
#include "net/if.h"
#include "lib/libkern/libkern.h"
#include "compat/common/compat_if.h"
#include "compat/common/compat_old.h"

namespace {

// The size field of a command word is bits 16 to 28, thirteen bits, so it holds at most 8191.
constexpr u_long IOCSIZE_MASK = 0x1fff0000;

// Replaces the size field and keeps direction, group and number: 0x8020690c with size 144 becomes
// 0x8090690c. The new size is not masked, so it must fit in thirteen bits.
u_long
resize(u_long cmd, u_long size)
{
	return (cmd & ~IOCSIZE_MASK) | (size << 16);
}

u_long
iocsize(u_long cmd)
{
	return (cmd & IOCSIZE_MASK) >> 16;
}

// These commands change number as well as size: 0xc020690d carries size 32 and number 0x0d, its
// successor size 144 and number 0x21.
const struct { u_long old, cur; } renumbered[] = {
	{0xc020690d, 0xc0906921}, {0xc020690f, 0xc0906922},
	{0xc0206912, 0xc0906923}, {0xc0206915, 0xc0906925},
};

// Commands that keep their number and only grow. The whole word is compared, so direction and size
// must match too.
const u_long resized[] = {
	0x4020426b, 0x40206500, 0x8020426c, 0x8020690c, 0x8020690e, 0x80206910, 0x80206913,
	0x80206916, 0x80206918, 0x80206919, 0x80206931, 0x80206932, 0x80206939, 0x80206949,
	0x80206965, 0x80206966, 0x80206969, 0x8020696b, 0x8020696c, 0x80206979, 0x8020697a,
	0x8020697f, 0xc0206911, 0xc0206917, 0xc0206921, 0xc0206922, 0xc0206923, 0xc0206925,
	0xc0206935, 0xc020693a, 0xc0206947, 0xc0206948, 0xc0206961, 0xc0206962, 0xc0206967,
	0xc0206968, 0xc020696a, 0xc0206977, 0xc020697e, 0xc0206982, 0xc0206983, 0xc02069e6,
	0xc02069e7, 0xc02069f2, 0xc02069f3, 0xc02069f6, 0xc02069f7,
};
static_assert(sizeof(resized) / sizeof(resized[0]) == 47);

// Leaves *cur unset when it returns false, so callers read it only after true.
bool
old_get_address(u_long cmd, u_long *cur)
{
	for (const auto &r : renumbered)
		if (r.old == cmd) {
			*cur = r.cur;
			return true;
		}
	return false;
}

} // namespace

// Only commands of size 32 are candidates, and one found in neither table comes back unchanged.
// 0xc020690d and 0xc0206921 both end with number 0x21, which is why compat_ifioctl also needs the
// command as first issued.
u_long
compat_cvtcmd(u_long cmd)
{
	if (iocsize(cmd) != 32)
		return cmd;
	u_long cur;
	if (old_get_address(cmd, &cur))
		return cur;
	for (u_long c : resized)
		if (c == cmd)
			return resize(cmd, sizeof(struct ifreq));
	return cmd;
}

// Takes the command as issued (ocmd) and as converted (cmd), with data already laid out as a
// native request. It adjusts the address on the way in, calls the protocol, and turns the family
// back on the way out.
int
compat_ifioctl(struct socket *so, u_long ocmd, u_long cmd, void *data, struct lwp *l)
{
	struct ifreq *ifr = (struct ifreq *)data;
	struct ifnet *ifp = ifunit(ifr->ifr_name);
	if (ifp == nullptr)
		return ENXIO;
	uint8_t *sa = (uint8_t *)&ifr->ifr_addr;
	switch (ocmd) {
	case 0x8020690c: case 0x8020690e: case 0x80206913: case 0x80206916:
		// The length byte was the low byte of an old 16-bit family.
		if (sa[1] == 0 && sa[0] < 16) {
			// Family 2 arrives as bytes 2, 0 and becomes length 16, family 2. The family must be
			// moved before the length overwrites it. An address that already has length 16 fails
			// the test and is left alone.
			sa[1] = sa[0];
			sa[0] = 16;
		}
		break;
	}
	u_long cur;
	const bool get = old_get_address(ocmd, &cur);
	if (get)
		cmd = cur;
	if (so == nullptr || so->so_proto == nullptr || so->so_proto->pr_usrreq == nullptr)
		return EOPNOTSUPP;
	int error = (*so->so_proto->pr_usrreq)(so, USRREQ_CONTROL, (struct mbuf *)cmd,
	    (struct mbuf *)data, (struct mbuf *)ifp, l);
	// The old form has a 16-bit family where the length and family bytes now are. The family is
	// saved first because the copy overwrites both bytes; this happens even if the protocol
	// returned an error.
	if (get) {
		const uint16_t family = sa[1];
		memcpy(sa, &family, sizeof(family));
	}
	return error;
}

// Walks the interfaces and writes one record per address, or only adds up lengths when the buffer
// address is 0.
int
compat_ifconf(u_long cmd, void *data)
{
	struct ifconf *ifc = (struct ifconf *)data;
	const bool copying = ifc->ifc_buf != 0;
	int space = copying ? ifc->ifc_len : 0, total = 0;
	uint32_t uaddr = ifc->ifc_buf;
	struct ifnet *ifp;

	IFNET_FOREACH(ifp)
	{
		// A record is the name and an address of 16 bytes or, for a
		// longer address with the newer command, the whole address.
		uint8_t rec[16 + 255];
		memset(rec, 0, sizeof(rec));
		memcpy(rec, ifp->if_xname, 16);
		// The name field must end in a null within its 16 bytes; otherwise the whole listing
		// fails.
		if (rec[15] != '\0')
			return ENAMETOOLONG;
		struct ifaddr *ifa = TAILQ_FIRST(&ifp->if_addrlist);
		// The body runs at least once, so an interface without addresses still yields a 32-byte
		// record with its name and a zero address.
		do {
			size_t len = 32;
			memset(rec + 16, 0, sizeof(rec) - 16);
			if (ifa != nullptr) {
				const struct sockaddr *sa = ifa->ifa_addr;
				// The older command has fixed 32-byte records, so a longer address is skipped and
				// not counted.
				if (sa->sa_len > 16) {
					if (cmd == OSIOCGIFCONF)
						goto next;
					len = 16 + sa->sa_len;
				}
				// The length is one byte, at most 255, which is the room left in rec after the
				// name.
				memcpy(rec + 16, sa, sa->sa_len);
				if (cmd == OSIOCGIFCONF) {
					const uint16_t family = sa->sa_family;
					memcpy(rec + 16, &family, sizeof(family));
				}
			}
			if (copying && space >= (int)len) {
				int error = copyout(rec, (void *)(uintptr_t)uaddr, len);
				if (error)
					return error;
				uaddr += (uint32_t)len;
			}
			// Space is charged even for a record that did not fit, so no later one is copied. With
			// 50 bytes, the first record leaves 18, the second is refused and leaves -14.
			space -= (int)len;
			total += (int)len;
		next:
			if (ifa != nullptr)
				ifa = TAILQ_NEXT(ifa, ifa_list);
		} while (ifa != nullptr);
	}
	// A buffer gets the bytes written; none, the length all records need.
	ifc->ifc_len = copying ? (int32_t)(uaddr - ifc->ifc_buf) : total;
	return 0;
}

namespace {

struct ifdatareq50 {
	char	ifdr_name[16];
	uint8_t	ifdr_data[120];
	struct timeval50 ifdr_lastchange;
};
static_assert(sizeof(struct ifdatareq50) == 144);

// The first 120 bytes are taken as they stand, so if_data must begin with the old layout. Only the
// time is converted: 1500000 nanoseconds become 1500 microseconds.
void
ifdata_to_50(const struct if_data *d, struct ifdatareq50 *o)
{
	memcpy(o->ifdr_data, d, sizeof(o->ifdr_data));
	o->ifdr_lastchange.tv_sec = (int32_t)d->ifi_lastchange_sec;
	o->ifdr_lastchange.tv_usec = d->ifi_lastchange_nsec / 1000;
}

} // namespace

int
compat_ifdatareq(struct lwp *l, u_long cmd, void *data)
{
	struct ifdatareq50 *o = (struct ifdatareq50 *)data;
	char name[16];
	memcpy(name, o->ifdr_name, sizeof(name));
	// The name comes from the request and may lack a terminator; ending a local copy leaves the
	// request's bytes as they were.
	name[15] = '\0';
	struct ifnet *ifp = ifunit(name);
	if (ifp == nullptr)
		return ENXIO;
	switch (cmd) {
	case OSIOCGIFDATA:
		ifdata_to_50(&ifp->if_data, o);
		return 0;
	case OSIOCZIFDATA: {
		if (l != nullptr) {
			int error = kauth_authorize_network(l->l_cred, KAUTH_NETWORK_INTERFACE,
			    KAUTH_REQ_NETWORK_INTERFACE_SETPRIV, ifp, (void *)cmd, nullptr);
			if (error != 0)
				return error;
		}
		// The counters are copied out before they are cleared, so the caller receives the values
		// as they stood. Clearing starts at ifi_ipackets and leaves the members before it intact.
		ifdata_to_50(&ifp->if_data, o);
		struct if_data *d = &ifp->if_data;
		const size_t from = offsetof(struct if_data, ifi_ipackets);
		memset((char *)d + from, 0, sizeof(*d) - from);
		return 0;
	}
	}
	return EINVAL;
}
