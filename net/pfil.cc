// Packet-filter hooks. Heads and lists carry no lock: callers that change
// them while traffic flows hold off the network contexts themselves.

#include "sys/types.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "net/pfil.h"
#include "net/if.h"
#include "sys/socket.h"
#include "netinet/ip_flow.h"

// Only gateway kernels have the IPv4 flow cache.
#pragma weak ipflow_invalidate_all

namespace {

LIST_HEAD(, pfil_head) pfil_head_list = LIST_HEAD_INITIALIZER(pfil_head_list);

// A hook is identified by function and argument together, so one function may be listed several
// times with different arguments.
struct packet_filter_hook *
pfil_hook_find(struct pfil_list *list, pfil_func_t *func, void *arg)
{
	struct packet_filter_hook *pfh;

	TAILQ_FOREACH(pfh, list, pfil_link)
	{
		if (pfh->pfil_func == func && pfh->pfil_arg == arg)
			return pfh;
	}
	return nullptr;
}

// Refuses a pair already on this list. PFIL_WAITOK lets the allocation sleep, so callers that
// cannot sleep must leave it out and expect ENOMEM.
int
pfil_list_add(struct pfil_list *list, pfil_func_t *func, void *arg, int flags)
{
	if (pfil_hook_find(list, func, arg) != nullptr)
		return EEXIST;
	struct packet_filter_hook *pfh = (struct packet_filter_hook *)malloc(sizeof(*pfh),
	    M_IFADDR, (flags & PFIL_WAITOK) ? M_WAITOK : M_NOWAIT);
	if (pfh == nullptr)
		return ENOMEM;
	pfh->pfil_func = func;
	pfh->pfil_arg = arg;
	pfh->pfil_flags = flags;
	// Inbound hooks run newest first, outbound in the order added.
	if (flags & PFIL_IN)
		TAILQ_INSERT_HEAD(list, pfh, pfil_link);
	else
		TAILQ_INSERT_TAIL(list, pfh, pfil_link);
	return 0;
}

int
pfil_list_remove(struct pfil_list *list, pfil_func_t *func, void *arg)
{
	struct packet_filter_hook *pfh = pfil_hook_find(list, func, arg);

	if (pfh == nullptr)
		return ENOENT;
	TAILQ_REMOVE(list, pfh, pfil_link);
	free(pfh, M_IFADDR);
	return 0;
}

} // namespace

// The caller owns the head and sets ph_type and ph_key beforehand. If another head has the same
// pair, this returns EEXIST before touching the lists.
int
pfil_head_register(struct pfil_head *ph)
{
	if (pfil_head_get(ph->ph_type, ph->ph_key) != nullptr)
		return EEXIST;
	TAILQ_INIT(&ph->ph_in);
	TAILQ_INIT(&ph->ph_out);
	TAILQ_INIT(&ph->ph_ifaddr);
	TAILQ_INIT(&ph->ph_ifnetevent);
	LIST_INSERT_HEAD(&pfil_head_list, ph, ph_list);
	return 0;
}

// Only unlinks the head. Hooks still on its lists stay allocated, and the head's storage remains
// the caller's.
int
pfil_head_unregister(struct pfil_head *ph)
{
	LIST_REMOVE(ph, ph_list);
	return 0;
}

struct pfil_head *
pfil_head_get(int type, void *key)
{
	struct pfil_head *ph;

	LIST_FOREACH(ph, &pfil_head_list, ph_list)
	{
		if (ph->ph_type == type && ph->ph_key == key)
			return ph;
	}
	return nullptr;
}

// Enters the hook on each list named in flags, or on none: a failure takes back what this call
// added and leaves earlier registrations alone.
int
pfil_add_hook(pfil_func_t *func, void *arg, int flags, struct pfil_head *ph)
{
	int err = 0;

	if (flags & PFIL_IN) {
		// Each direction's entry keeps only its own bit, since pfil_list_add picks the end of the
		// list by PFIL_IN. Flags 0x03 become 0x01 here and 0x02 for the outbound list; with
		// PFIL_IN left in, the outbound entry would go to the head.
		err = pfil_list_add(&ph->ph_in, func, arg, flags & ~PFIL_OUT);
		if (err)
			return err;
	}
	if (flags & PFIL_OUT) {
		err = pfil_list_add(&ph->ph_out, func, arg, flags & ~PFIL_IN);
		if (err)
			goto undo_in;
	}
	if (flags & PFIL_IFADDR) {
		err = pfil_list_add(&ph->ph_ifaddr, func, arg, flags);
		if (err)
			goto undo_out;
	}
	if (flags & PFIL_IFNET) {
		err = pfil_list_add(&ph->ph_ifnetevent, func, arg, flags);
		if (err)
			goto undo_ifaddr;
	}
	// Flows cached before the hook would pass it by.
	if ((flags & PFIL_ALL) && ph->ph_type == PFIL_TYPE_AF && ph->ph_key == (void *)(intptr_t)AF_INET &&
	    ipflow_invalidate_all != nullptr)
		(void)ipflow_invalidate_all(0);
	return 0;
// The labels fall through, so a failure at one list undoes all the lists entered before it, in
// reverse order.
undo_ifaddr:
	if (flags & PFIL_IFADDR)
		pfil_list_remove(&ph->ph_ifaddr, func, arg);
undo_out:
	if (flags & PFIL_OUT)
		pfil_list_remove(&ph->ph_out, func, arg);
undo_in:
	if (flags & PFIL_IN)
		pfil_list_remove(&ph->ph_in, func, arg);
	return err;
}

// Stops at the first list that lacks the hook and returns ENOENT; removals already made are not
// rolled back.
int
pfil_remove_hook(pfil_func_t *func, void *arg, int flags, struct pfil_head *ph)
{
	int err;

	if ((flags & PFIL_IN) && (err = pfil_list_remove(&ph->ph_in, func, arg)) != 0)
		return err;
	if ((flags & PFIL_OUT) && (err = pfil_list_remove(&ph->ph_out, func, arg)) != 0)
		return err;
	if ((flags & PFIL_IFADDR) && (err = pfil_list_remove(&ph->ph_ifaddr, func, arg)) != 0)
		return err;
	if ((flags & PFIL_IFNET) && (err = pfil_list_remove(&ph->ph_ifnetevent, func, arg)) != 0)
		return err;
	return 0;
}

// Takes exactly one flag in dir: a combination such as PFIL_ALL matches no case and returns 0
// without running a hook. The walk reads the next link after a hook returns, so a hook must not
// remove itself.
int
pfil_run_hooks(struct pfil_head *ph, struct mbuf **mp, struct ifnet *ifp, int dir)
{
	struct pfil_list *list;

	switch (dir) {
	case PFIL_IN:
		list = &ph->ph_in;
		break;
	case PFIL_OUT:
		list = &ph->ph_out;
		break;
	case PFIL_IFADDR:
		list = &ph->ph_ifaddr;
		break;
	case PFIL_IFNET:
		list = &ph->ph_ifnetevent;
		break;
	default:
		return 0;
	}
	const bool packets = (dir & (PFIL_IN | PFIL_OUT)) != 0;
	struct mbuf *m = (packets && mp != nullptr) ? *mp : nullptr;
	int rv = 0;
	struct packet_filter_hook *pfh;
	TAILQ_FOREACH(pfh, list, pfil_link)
	{
		if (pfh->pfil_func == nullptr)
			continue;
		if (pfh->pfil_flags & (PFIL_IN | PFIL_OUT)) {
			// The hook may replace the packet through m, or consume it by setting m to null. A
			// nonzero result or a null packet keeps later hooks from running.
			rv = (*pfh->pfil_func)(pfh->pfil_arg, &m, ifp, dir);
			if (rv != 0 || m == nullptr)
				break;
		} else {
			rv = (*pfh->pfil_func)(pfh->pfil_arg, mp, ifp, dir);
			if (rv != 0)
				break;
		}
	}
	// The caller has to go on with this pointer, not its old one, and must expect null.
	if (packets && mp != nullptr)
		*mp = m;
	return rv;
}
