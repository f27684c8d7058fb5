// The interface registry: attachment with its index and link-level
// address, cloners, the watchdog, detach with its teardown in every
// domain, and the requests, address lookups and send queues on the
// records.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/malloc.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/domain.h"
#include "sys/protosw.h"
#include "sys/sysctl.h"
#include "sys/callout.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/route.h"
#include "net/radix.h"
#include "lib/libkern/libkern.h"
#include "machine/intr.h"
#include "sys/initstep.h"
#include "netinet6/in6_var.h"

#pragma weak in6_if_up

// Address records and, in if_attach, both index tables are charged to this type, so memory taken
// with it must also be released with it.
MALLOC_DEFINE(M_IFADDR, "ifaddr", "interface address");
MALLOC_DEFINE(M_IFMADDR, "ether_multi", "link-level multicast address");

struct ifnet_head ifnet_list = TAILQ_HEAD_INITIALIZER(ifnet_list);
// Indexed by if_index, like ifnet_addrs. Slot 0 stays empty because numbering starts at 1 and
// wraps back to 1. Both tables may be replaced by if_attach, so don't keep a pointer into them
// across an attach.
struct ifnet **ifindex2ifnet;
struct ifaddr **ifnet_addrs;
size_t if_indexlim;
uint16_t if_index = 1;
int ifqmaxlen = 256;
struct pfil_head if_pfil;
int if_cloners_count;

// The protocol input queues belong to IPv4 and IPv6; these stand until
// their owners define them.
__attribute__((weak)) struct ifqueue ipintrq = {nullptr, nullptr, 0, 256, 0};
__attribute__((weak)) struct ifqueue ip6intrq = {nullptr, nullptr, 0, 256, 0};

namespace {

// Each attach takes the next value for if_index_gen. An index can be reused after a detach, and
// the generation then tells the new interface from the old one.
uint64_t index_gen;
kmutex_t index_gen_mtx;	// the generation counter; leaf lock
LIST_HEAD(, if_clone) if_cloners = LIST_HEAD_INITIALIZER(if_cloners);
callout_t if_slowtimo_ch;
kauth_listener_t if_listener;
bool ifnet_list_ready;

// Allows the plain get and set requests for anybody. Other actions, and the two privileged
// requests, are deferred, which leaves the decision to the other listeners of the scope.
int
if_listener_cb(kauth_cred_t, int action, void *, void *arg0, void *, void *, void *)
{
	if (action != KAUTH_NETWORK_INTERFACE)
		return KAUTH_RESULT_DEFER;
	const int req = (int)(intptr_t)arg0;
	if (req == KAUTH_REQ_NETWORK_INTERFACE_GET || req == KAUTH_REQ_NETWORK_INTERFACE_SET)
		return KAUTH_RESULT_ALLOW;
	return KAUTH_RESULT_DEFER;
}

// Clears the per-domain slots, then lets each domain that has an attach hook fill the one for its
// family. A null slot tells if_detach that there is nothing to hand back to that domain.
void
if_attachdomain1(struct ifnet *ifp)
{
	const int s = splvm();
	memset(ifp->if_afdata, 0, sizeof(ifp->if_afdata));
	struct domain *dp;
	DOMAIN_FOREACH(dp)
	{
		if (dp->dom_ifattach != nullptr)
			ifp->if_afdata[dp->dom_family] = (*dp->dom_ifattach)(ifp);
	}
	splx(s);
}

// The per-interface nodes are not permanent: detach tears them down, so a
// later interface of the same name gets nodes of its own.
void
if_sndq_sysctl(struct ifnet *ifp)
{
	// rnode is both parent and result in the first calls, so it moves down from "interfaces" to
	// the interface name to "sndq". The leaves return into cnode instead, which keeps rnode on
	// "sndq" for all three of them.
	const struct sysctlnode *rnode = nullptr, *cnode;
	struct sysctllog **clog = &ifp->if_sysctl_log;

	// The chain stops at the first failure and only prints a warning: an interface works without
	// its nodes. What was created is recorded in the log, which if_detach tears down.
	if (sysctl_createv(clog, 0, nullptr, &rnode, CTLFLAG_PERMANENT, CTLTYPE_NODE, "interfaces",
		nullptr, nullptr, 0, nullptr, 0, CTL_NET, CTL_CREATE, CTL_EOL) != 0 ||
	    sysctl_createv(clog, 0, &rnode, &rnode, 0, CTLTYPE_NODE, ifp->if_xname, nullptr, nullptr,
		0, nullptr, 0, CTL_CREATE, CTL_EOL) != 0 ||
	    sysctl_createv(clog, 0, &rnode, &rnode, 0, CTLTYPE_NODE, "sndq", nullptr, nullptr, 0,
		nullptr, 0, CTL_CREATE, CTL_EOL) != 0 ||
	    sysctl_createv(clog, 0, &rnode, &cnode, 0, CTLTYPE_INT, "len", nullptr, nullptr, 0,
		&ifp->if_snd.ifq_len, 0, CTL_CREATE, CTL_EOL) != 0 ||
	    sysctl_createv(clog, 0, &rnode, &cnode, CTLFLAG_READWRITE, CTLTYPE_INT, "maxlen", nullptr,
		nullptr, 0, &ifp->if_snd.ifq_maxlen, 0, CTL_CREATE, CTL_EOL) != 0 ||
	    sysctl_createv(clog, 0, &rnode, &cnode, 0, CTLTYPE_INT, "drops", nullptr, nullptr, 0,
		&ifp->if_snd.ifq_drops, 0, CTL_CREATE, CTL_EOL) != 0)
		printf("%s: could not attach sysctl nodes\n", ifp->if_xname);
}

// Publishes a protocol input queue under fixed node numbers. The nodes are permanent and kept in
// no log, so q must live as long as the system; parents are created before their children.
void
ifq_sysctl(int pf, const char *pfname, int pfnum, const char *ipname, int ifqnum, struct ifqueue *q)
{
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, pfname,
	    nullptr, nullptr, 0, nullptr, 0, CTL_NET, pf, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, ipname,
	    nullptr, nullptr, 0, nullptr, 0, CTL_NET, pf, pfnum, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "ifq",
	    nullptr, nullptr, 0, nullptr, 0, CTL_NET, pf, pfnum, ifqnum, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_INT, "len", nullptr,
	    nullptr, 0, &q->ifq_len, 0, CTL_NET, pf, pfnum, ifqnum, 1, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_INT, "maxlen", nullptr, nullptr, 0, &q->ifq_maxlen, 0, CTL_NET, pf, pfnum,
	    ifqnum, 2, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_INT, "drops",
	    nullptr, nullptr, 0, &q->ifq_drops, 0, CTL_NET, pf, pfnum, ifqnum, 4, CTL_EOL);
}

// A placeholder socket for purge requests: only the protocol is set.
int
if_purge_proto(const struct protosw *pr, struct ifnet *ifp)
{
	struct socket so;

	memset(&so, 0, sizeof(so));
	so.so_proto = pr;
	// The interface travels in an argument typed as an mbuf pointer, so a handler must cast it
	// back when it sees USRREQ_PURGEIF.
	return (*pr->pr_usrreq)(&so, USRREQ_PURGEIF, nullptr, nullptr, (struct mbuf *)ifp,
	    curlwp);
}

// Tree-walk callback that deletes one route of the interface given in arg. After a deletion the
// walk can't go on from the old position, so ERESTART ends it and if_detach starts again until a
// walk finds no match.
int
if_rt_walktree(struct rtentry *rt, void *arg)
{
	struct ifnet *ifp = (struct ifnet *)arg;

	if (rt->rt_ifp != ifp)
		return 0;
	// The extra reference keeps rt valid after rtrequest has taken it out of the tree, so that
	// rt_ifp can still be cleared before rtfree.
	rt->rt_refcnt++;
	const int error = rtrequest(RTM_DELETE, rt_getkey(rt), rt->rt_gateway, rt_mask(rt),
	    rt->rt_flags, nullptr);
	// This happens even if the deletion failed. The entry then no longer matches ifp on the next
	// walk, so a stubborn route can't make if_detach loop for ever.
	rt->rt_ifp = nullptr;
	rtfree(rt);
	if (error != 0) {
		printf("%s: warning: unable to delete rtentry @ %p, error = %d\n", ifp->if_xname,
		    (void *)rt, error);
		return 0;
	}
	return ERESTART;
}

// Unlinks and frees the queued packets that were received on ifp, keeping the order of the others,
// and counts each as a drop. if_detach needs this because those packets still point to an
// interface record that is about to go away.
void
ifq_purge_ifp(struct ifqueue *q, struct ifnet *ifp)
{
	struct mbuf *m, *prev = nullptr, *next;

	for (m = q->ifq_head; m != nullptr; m = next) {
		next = m->m_nextpkt;
		if ((struct ifnet *)m->m_pkthdr.rcvif != ifp) {
			prev = m;
			continue;
		}
		if (prev == nullptr)
			q->ifq_head = next;
		else
			prev->m_nextpkt = next;
		// When the last packet goes, the tail moves back to the last one kept, or to null if none
		// was kept, as IF_ENQUEUE expects of an empty queue.
		if (q->ifq_tail == m)
			q->ifq_tail = prev;
		q->ifq_len--;
		m->m_nextpkt = nullptr;
		m_freem(m);
		IF_DROP(q);
	}
}

// The output callback doubles as the marker of a deactivated interface: if_deactivate sets
// if_nulloutput, and from then on ifunit no longer finds the interface by name or number.
bool
if_is_live(const struct ifnet *ifp)
{
	return ifp->if_output != if_nulloutput;
}

// Splits a name at its first digit, finds the cloner with exactly that prefix and parses the rest
// as the unit. For "bridge12" the prefix is the first 6 characters and the unit goes 1, then 12. A
// name without a prefix or without digits gives null, as does a letter after the digits.
struct if_clone *
if_clone_lookup(const char *name, int *unitp)
{
	int i;

	for (i = 0; i < IFNAMSIZ && name[i] != '\0'; i++)
		if (name[i] >= '0' && name[i] <= '9')
			break;
	if (i == 0 || i == IFNAMSIZ || name[i] == '\0')
		return nullptr;
	struct if_clone *ifc;
	LIST_FOREACH(ifc, &if_cloners, ifc_list)
	{
		if (ifc->ifc_namelen == (size_t)i && strncmp(name, ifc->ifc_name, i) == 0)
			break;
	}
	if (ifc == nullptr)
		return nullptr;
	int unit = 0;
	for (; i < IFNAMSIZ && name[i] != '\0'; i++) {
		// The bound is tested before the multiplication. The largest value let through is
		// 214748363, which becomes at most 2147483639 and still fits an int.
		if (name[i] < '0' || name[i] > '9' || unit >= 214748364)
			return nullptr;
		unit = unit * 10 + (name[i] - '0');
	}
	if (unitp != nullptr)
		*unitp = unit;
	return ifc;
}

} // namespace

// Frees everything on the queue without raising ifq_drops, unlike ifq_purge_ifp.
void
IF_PURGE(struct ifqueue *q)
{
	struct mbuf *m;

	while ((m = IF_DEQUEUE(q)) != nullptr)
		m_freem(m);
}

// Start-up.

void
ifinit1(void)
{
	// if_attach takes this mutex and runs the hooks of if_pfil, so this step has to come before
	// the first attach.
	mutex_init(&index_gen_mtx, MUTEX_DEFAULT, IPL_NONE);
	if_pfil.ph_type = PFIL_TYPE_IFNET;
	if_pfil.ph_key = nullptr;
	if (pfil_head_register(&if_pfil) != 0)
		printf("WARNING: unable to register pfil hook\n");
}

void
ifinit(void)
{
	ifq_sysctl(AF_INET, "inet", 0, "ip", 21, &ipintrq);
	ifq_sysctl(AF_INET6, "inet6", 41, "ip6", 42, &ip6intrq);
	callout_init(&if_slowtimo_ch, 0);
	// A direct first call: it runs one watchdog pass and then arms the callout, which has to be
	// initialised by then. Each later pass arms the next.
	if_slowtimo(nullptr);
	if_listener = kauth_listen_scope(KAUTH_SCOPE_NETWORK, if_listener_cb, nullptr);
}

// Covers the interfaces attached while the domain list was still empty, for which if_attach
// skipped this work.
void
if_attachdomain(void)
{
	struct ifnet *ifp;

	IFNET_FOREACH(ifp) if_attachdomain1(ifp);
}

// Owners.

struct ifnet *
if_alloc(u_char)
{
	// The record must be zeroed: if_attach reads a null callback or a zero queue limit as "not set
	// by the driver" and fills in the default. The type argument is ignored.
	return (struct ifnet *)malloc(sizeof(struct ifnet), M_DEVBUF, M_WAITOK | M_ZERO);
}

void
if_free(struct ifnet *ifp)
{
	free(ifp, M_DEVBUF);
}

void
if_initname(struct ifnet *ifp, const char *name, int unit)
{
	// snprintf cuts a long name to 15 characters plus the terminator. The name must be set before
	// if_attach, which uses it for the sysctl nodes and the condition variable.
	snprintf(ifp->if_xname, sizeof(ifp->if_xname), "%s%d", name, unit);
}

// Enters a filled-in record into the registry: list, ioctl lock, index, sysctl nodes, packet hooks
// and domain data, with the routing announcement last. The name and the driver's callbacks must be
// set beforehand, the link-level address afterwards, since it is stored under the index assigned
// here.
void
if_attach(struct ifnet *ifp)
{
	if (if_indexlim == 0) {
		if (!ifnet_list_ready)
			TAILQ_INIT(&ifnet_list);
		ifnet_list_ready = true;
		// The limit is set before the tables are allocated, which is why ifunit and if_byindex
		// test the table pointer as well as the limit.
		if_indexlim = 8;
	}
	TAILQ_INIT(&ifp->if_addrlist);
	TAILQ_INSERT_TAIL(&ifnet_list, ifp, if_list);
	if (ifp->if_ioctl == nullptr)
		ifp->if_ioctl = ifioctl_common;
	// Interfaces that never receive frames from below (tunnels, loopback,
	// the bridge) leave this empty, yet capture feedback and stacked
	// interfaces hand packets to it: they are dropped, not jumped to.
	if (ifp->if_input == nullptr)
		ifp->if_input = if_nullinput;

	struct ifnet_lock *il = (struct ifnet_lock *)malloc(sizeof(*il), M_DEVBUF, M_WAITOK | M_ZERO);
	if (il == nullptr)
		panic("%s: ifioctl_attach() failed", "if_attach");
	mutex_init(&il->il_lock, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&il->il_emptied, ifp->if_xname);
	ifp->if_ioctl_lock = il;

	mutex_enter(&index_gen_mtx);
	ifp->if_index_gen = index_gen++;
	mutex_exit(&index_gen_mtx);

	uint16_t idx = if_index;
	if (ifindex2ifnet == nullptr) {
		if_index++;
	} else {
		int wraps = 0;
		// The search starts at the index last handed out and skips occupied slots. An index past
		// the end counts as free: with a limit of 8 and slots 2 to 7 taken it stops at 8, and the
		// tables grow below. Two wraps within one search mean that no index is left.
		while (idx < if_indexlim && ifindex2ifnet[idx] != nullptr) {
			++if_index;
			if (if_index == 0)
				if_index = 1;
			else if (if_index == USHRT_MAX) {
				if_index = 1;
				if (++wraps > 1)
					panic("too many interfaces");
			}
			idx = if_index;
		}
	}
	ifp->if_index = idx;

	if (ifindex2ifnet == nullptr || idx >= if_indexlim) {
		const size_t oldlim = ifindex2ifnet == nullptr ? 0 : if_indexlim;
		// Doubling keeps growth rare: 8 becomes 16 for index 8. The old entries are copied, and
		// the new ones are null because the allocation is zeroed.
		while (idx >= if_indexlim)
			if_indexlim <<= 1;
		struct ifnet **n1 = (struct ifnet **)malloc(if_indexlim * sizeof(*n1), M_IFADDR,
		    M_WAITOK | M_ZERO);
		struct ifaddr **n2 = (struct ifaddr **)malloc(if_indexlim * sizeof(*n2), M_IFADDR,
		    M_WAITOK | M_ZERO);
		if (oldlim != 0) {
			memcpy(n1, ifindex2ifnet, oldlim * sizeof(*n1));
			memcpy(n2, ifnet_addrs, oldlim * sizeof(*n2));
			free(ifindex2ifnet, M_IFADDR);
			free(ifnet_addrs, M_IFADDR);
		}
		ifindex2ifnet = n1;
		ifnet_addrs = n2;
	}
	ifindex2ifnet[idx] = ifp;

	// A driver that wants another queue limit sets it before attaching; zero selects the default
	// of 256.
	if (ifp->if_snd.ifq_maxlen == 0)
		ifp->if_snd.ifq_maxlen = ifqmaxlen;
	if_sndq_sysctl(ifp);

	ifp->if_broadcastaddr = nullptr;
	ifp->if_link_state = LINK_STATE_UNKNOWN;
	ifp->if_capenable = 0;
	ifp->if_csum_flags_tx = 0;
	ifp->if_csum_flags_rx = 0;

	ifp->if_pfil.ph_type = PFIL_TYPE_IFNET;
	ifp->if_pfil.ph_key = ifp;
	if (pfil_head_register(&ifp->if_pfil) != 0)
		printf("%s: WARNING: unable to register pfil hook\n", ifp->if_xname);
	(void)pfil_run_hooks(&if_pfil, (struct mbuf **)PFIL_IFNET_ATTACH, ifp, PFIL_IFNET);

	// With no domains registered yet there is nothing to call, and if_attachdomain catches up
	// later.
	if (!STAILQ_EMPTY(&domains))
		if_attachdomain1(ifp);
	rt_ifannouncemsg(ifp, IFAN_ARRIVAL);
}

// Output callbacks own the packet, so even this refusing one frees it before returning the error.
int
if_nulloutput(struct ifnet *, struct mbuf *m, const struct sockaddr *, struct rtentry *)
{
	m_freem(m);
	return ENXIO;
}
void if_nullinput(struct ifnet *, struct mbuf *m) { m_freem(m); }
void if_nullstart(struct ifnet *) {}
int
if_nullioctl(struct ifnet *ifp, u_long, void *)
{
	// if_detach may be asleep on il_emptied with if_ioctl already pointing here; the signal makes
	// it compare its counters again. Once detach has finished, the lock pointer is null and there
	// is nobody to wake.
	if (ifp->if_ioctl_lock != nullptr)
		cv_signal(&ifp->if_ioctl_lock->il_emptied);
	return ENXIO;
}
int if_nullinit(struct ifnet *) { return ENXIO; }
void if_nullstop(struct ifnet *, int) {}
void if_nullwatchdog(struct ifnet *) {}
void if_nulldrain(struct ifnet *) {}

// Swaps the callbacks for null versions at raised priority, so that late callers reach harmless
// stubs instead of the driver. if_detach itself replaces only if_ioctl.
void
if_deactivate(struct ifnet *ifp)
{
	const int s = splvm();
	ifp->if_output = if_nulloutput;
	ifp->if_input = if_nullinput;
	ifp->if_start = if_nullstart;
	ifp->if_ioctl = if_nullioctl;
	ifp->if_init = if_nullinit;
	ifp->if_stop = if_nullstop;
	ifp->if_watchdog = if_nullwatchdog;
	ifp->if_drain = if_nulldrain;
	// With a limit of 0, IF_QFULL is true even for an empty queue, so callers that test it add
	// nothing more.
	ifp->if_snd.ifq_maxlen = 0;
	splx(s);
}

// Takes the interface apart from its users inwards: traffic, addresses, routes, domain data,
// registry, running ioctls and last the queued packets. The record itself stays allocated, and the
// owner releases it with if_free afterwards.
void
if_detach(struct ifnet *ifp)
{
	const int s = splvm();
	struct domain *dp;
	const struct protosw *pr;

	// This has to come while the addresses are still listed, because if_down tells the protocols
	// about each of them.
	if_down(ifp);
	sysctl_teardown(&ifp->if_sysctl_log);

	// Each pass starts again from the head, since a purge may remove any number of addresses.
	// Link-level ones are skipped here and left to if_free_sadl.
	for (;;) {
		struct ifaddr *ifa;
		IFADDR_FOREACH(ifa, ifp)
		{
			if (ifa->ifa_addr->sa_family != AF_LINK)
				break;
		}
		if (ifa == nullptr)
			break;
		const int family = ifa->ifa_addr->sa_family;
		bool purged = false;
		dp = pffinddomain(family);
		if (dp != nullptr)
			for (pr = dp->dom_protosw; pr < dp->dom_protoswNPROTOSW; pr++) {
				if (pr->pr_usrreq == nullptr)
					continue;
				if_purge_proto(pr, ifp);
				purged = true;
			}
		// A protocol that left the address behind must not stall the loop.
		struct ifaddr *still;
		IFADDR_FOREACH(still, ifp)
		{
			// Only the pointers are compared, because the purge may already have freed ifa.
			if (still == ifa)
				break;
		}
		if (!purged || still == ifa) {
			if (!purged)
				printf("if_detach: WARNING: AF %d not purged\n", family);
			ifa_remove(ifp, ifa);
		}
	}
	if_free_sadl(ifp);

	for (int family = 0; family <= AF_MAX; family++)
		while (rt_walktree(family, if_rt_walktree, ifp) == ERESTART)
			continue;

	DOMAIN_FOREACH(dp)
	{
		// The slot is cleared before the hook runs, so the data being torn down can't be reached
		// through the interface any more.
		if (dp->dom_ifdetach != nullptr && ifp->if_afdata[dp->dom_family] != nullptr) {
			void *p = ifp->if_afdata[dp->dom_family];
			ifp->if_afdata[dp->dom_family] = nullptr;
			(*dp->dom_ifdetach)(ifp, p);
		}
		for (pr = dp->dom_protosw; pr < dp->dom_protoswNPROTOSW; pr++)
			if ((pr->pr_flags & PR_PURGEIF) && pr->pr_usrreq != nullptr)
				if_purge_proto(pr, ifp);
	}

	(void)pfil_run_hooks(&if_pfil, (struct mbuf **)PFIL_IFNET_DETACH, ifp, PFIL_IFNET);
	(void)pfil_head_unregister(&ifp->if_pfil);
	rt_ifannouncemsg(ifp, IFAN_DEPARTURE);

	// From here on lookups by index miss the interface, and the number may be given to another
	// one.
	ifindex2ifnet[ifp->if_index] = nullptr;
	TAILQ_REMOVE(&ifnet_list, ifp, if_list);

	struct ifnet_lock *il = ifp->if_ioctl_lock;
	mutex_enter(&il->il_lock);
	// New callers get if_nullioctl, while those already inside the driver are waited for. With 5
	// entries and 4 exits one call is still running, and the lock can't be freed yet.
	ifp->if_ioctl = if_nullioctl;
	while (il->il_nenter != il->il_nexit)
		cv_wait(&il->il_emptied, &il->il_lock);
	mutex_exit(&il->il_lock);
	cv_destroy(&il->il_emptied);
	mutex_destroy(&il->il_lock);
	free(il, M_DEVBUF);
	ifp->if_ioctl_lock = nullptr;

	DOMAIN_FOREACH(dp)
	{
		for (int i = 0; i < 2; i++)
			if (dp->dom_ifqueues[i] != nullptr)
				ifq_purge_ifp(dp->dom_ifqueues[i], ifp);
	}
	splx(s);
}

void
if_up(struct ifnet *ifp)
{
	ifp->if_flags |= IFF_UP;
	struct timespec ts;
	getnanotime(&ts);
	ifp->if_data.ifi_lastchange_sec = ts.tv_sec;
	ifp->if_data.ifi_lastchange_nsec = (int32_t)ts.tv_nsec;
	rt_ifmsg(ifp);
	// The symbol is weak, so its address is null when no IPv6 code defines it.
	if (in6_if_up != nullptr)
		in6_if_up(ifp);
}

void
if_down(struct ifnet *ifp)
{
	ifp->if_flags &= ~IFF_UP;
	struct timespec ts;
	getnanotime(&ts);
	ifp->if_data.ifi_lastchange_sec = ts.tv_sec;
	ifp->if_data.ifi_lastchange_nsec = (int32_t)ts.tv_nsec;
	struct ifaddr *ifa;
	IFADDR_FOREACH(ifa, ifp) pfctlinput(PRC_IFDOWN, ifa->ifa_addr);
	IF_PURGE(&ifp->if_snd);
	rt_ifmsg(ifp);
}

void
if_link_state_change(struct ifnet *ifp, int state)
{
	// An unchanged state sends no routing message, so drivers may report the link as often as they
	// like.
	if (ifp->if_link_state == state)
		return;
	ifp->if_link_state = state;
	rt_ifmsg(ifp);
}

void
if_purgeaddrs(struct ifnet *ifp, int family, void (*purge)(struct ifaddr *))
{
	struct ifaddr *ifa, *next;

	for (ifa = TAILQ_FIRST(&ifp->if_addrlist); ifa != nullptr; ifa = next) {
		// The successor is read first because purge may free ifa. The callback must not remove
		// that successor as well.
		next = TAILQ_NEXT(ifa, ifa_list);
		if (ifa->ifa_addr->sa_family == family)
			(*purge)(ifa);
	}
}

// Appends the address and takes a reference for the list; ifa_remove gives it back. The caller
// must hold its own reference if it still needs the record after removal.
void
ifa_insert(struct ifnet *ifp, struct ifaddr *ifa)
{
	ifa->ifa_ifp = ifp;
	TAILQ_INSERT_TAIL(&ifp->if_addrlist, ifa, ifa_list);
	ifaref(ifa);
}

void
ifa_remove(struct ifnet *ifp, struct ifaddr *ifa)
{
	TAILQ_REMOVE(&ifp->if_addrlist, ifa, ifa_list);
	ifafree(ifa);
}

void
ifafree(struct ifaddr *ifa)
{
	if (--ifa->ifa_refcnt == 0)
		free(ifa, M_IFADDR);
}

// Link-level address records.

struct ifaddr *
if_dl_create(const struct ifnet *ifp, const struct sockaddr_dl **sdlp)
{
	// One allocation holds the record, then the address, then its mask, so the single free in
	// ifafree releases all three. Each address gets its length rounded up to a multiple of 4, for
	// example 18 to 20, which keeps the mask aligned.
	const uint8_t namelen = (uint8_t)strlen(ifp->if_xname), addrlen = ifp->if_addrlen;
	const size_t socksize = roundup(sockaddr_dl_measure(namelen, addrlen), 4);
	struct ifaddr *ifa = (struct ifaddr *)malloc(sizeof(*ifa) + 2 * socksize, M_IFADDR,
	    M_WAITOK | M_ZERO);
	struct sockaddr_dl *sdl = (struct sockaddr_dl *)(ifa + 1);
	struct sockaddr_dl *mask = (struct sockaddr_dl *)((char *)sdl + socksize);

	sockaddr_dl_init(sdl, (socklen_t)socksize, ifp->if_index, ifp->if_type, ifp->if_xname,
	    namelen, nullptr, addrlen);
	// The address bytes exist but are zero until the owner sets them.
	sdl->sdl_alen = addrlen;
	sdl->sdl_len = sockaddr_dl_measure(namelen, addrlen);
	mask->sdl_len = sockaddr_dl_measure(namelen, 0);
	// The mask covers the interface name only and not the address bytes.
	memset(mask->sdl_data, 0xff, namelen);
	ifa->ifa_rtrequest = link_rtrequest;
	ifa->ifa_addr = (struct sockaddr *)sdl;
	ifa->ifa_netmask = (struct sockaddr *)mask;
	*sdlp = sdl;
	return ifa;
}

// Replaces any present link-level address with a blank one. The new record ends up with three
// references: one each for the address list, ifnet_addrs and if_dl. if_sadl takes none and relies
// on if_dl.
const struct sockaddr_dl *
if_alloc_sadl(struct ifnet *ifp)
{
	if (ifp->if_sadl != nullptr)
		if_free_sadl(ifp);
	const struct sockaddr_dl *sdl;
	struct ifaddr *ifa = if_dl_create(ifp, &sdl);
	ifa_insert(ifp, ifa);
	const int s = splvm();
	ifnet_addrs[ifp->if_index] = ifa;
	ifaref(ifa);
	ifp->if_dl = ifa;
	ifaref(ifa);
	ifp->if_sadl = sdl;
	splx(s);
	return sdl;
}

void
if_set_sadl(struct ifnet *ifp, const void *lla, u_char addrlen, bool factory)
{
	// The length must be stored before the allocation, which sizes the record from it.
	ifp->if_addrlen = addrlen;
	if_alloc_sadl(ifp);
	struct ifaddr *ifa = ifp->if_dl;
	sockaddr_dl_setaddr((struct sockaddr_dl *)ifa->ifa_addr, ifa->ifa_addr->sa_len, lla,
	    addrlen);
	if (factory) {
		// The factory address is remembered with a fourth reference of its own, which if_free_sadl
		// drops only if if_hwdl still names the record being freed.
		ifp->if_hwdl = ifa;
		ifaref(ifa);
	}
}

void
if_free_sadl(struct ifnet *ifp)
{
	struct ifaddr *ifa = ifnet_addrs == nullptr ? nullptr : ifnet_addrs[ifp->if_index];

	if (ifa == nullptr)
		return;
	const int s = splvm();
	// The route goes first, while the address is still complete and listed. Then each pointer is
	// cleared next to the reference it held, so the record is freed only with the last one.
	rtinit(ifa, RTM_DELETE, 0);
	ifa_remove(ifp, ifa);
	ifnet_addrs[ifp->if_index] = nullptr;
	ifafree(ifa);
	ifp->if_dl = nullptr;
	ifafree(ifa);
	ifp->if_sadl = nullptr;
	if (ifp->if_hwdl == ifa) {
		ifp->if_hwdl = nullptr;
		ifafree(ifa);
	}
	splx(s);
}

// Makes ifa the active link-level address. It must hold a reference elsewhere, such as the list's,
// because the old references are dropped before the new ones are taken and both may concern the
// same record.
void
if_activate_sadl(struct ifnet *ifp, struct ifaddr *ifa, const struct sockaddr_dl *sdl)
{
	const int s = splvm();
	struct ifaddr *old = ifnet_addrs[ifp->if_index];
	if (old != nullptr) {
		ifnet_addrs[ifp->if_index] = nullptr;
		ifafree(old);
	}
	if (ifp->if_dl != nullptr) {
		struct ifaddr *d = ifp->if_dl;
		ifp->if_dl = nullptr;
		ifafree(d);
	}
	ifnet_addrs[ifp->if_index] = ifa;
	ifaref(ifa);
	ifp->if_dl = ifa;
	ifaref(ifa);
	ifp->if_sadl = sdl;
	struct ifaddr *a;
	// Every address of the interface is passed on, so that routes built on the old link-level
	// address are updated.
	IFADDR_FOREACH(a, ifp) rtinit(a, RTM_LLINFO_UPD, 0);
	splx(s);
}

// Lookup and cloners.

struct ifnet *
ifunit(const char *name)
{
	int i, unit = 0;

	for (i = 0; i < IFNAMSIZ && name[i] != '\0'; i++) {
		if (name[i] < '0' || name[i] > '9')
			break;
		unit = unit * 10 + (name[i] - '0');
	}
	// "7" is all digits and is looked up in the table, while "eth0" and "7a" stop at a letter and
	// go to the name search.
	if (i > 0 && (i == IFNAMSIZ || name[i] == '\0')) {
		if ((size_t)unit >= if_indexlim || ifindex2ifnet == nullptr)
			return nullptr;
		struct ifnet *ifp = ifindex2ifnet[unit];
		return ifp != nullptr && if_is_live(ifp) ? ifp : nullptr;
	}
	struct ifnet *ifp;
	IFNET_FOREACH(ifp)
	{
		if (!if_is_live(ifp))
			continue;
		if (strncmp(ifp->if_xname, name, IFNAMSIZ) == 0)
			return ifp;
	}
	return nullptr;
}

struct ifnet *
if_byindex(u_int idx)
{
	return idx < if_indexlim && ifindex2ifnet != nullptr ? ifindex2ifnet[idx] : nullptr;
}

void
if_clone_attach(struct if_clone *ifc)
{
	// Insertion at the head means that if_clone_list_names reports the newest cloner first.
	LIST_INSERT_HEAD(&if_cloners, ifc, ifc_list);
	if_cloners_count++;
}

void
if_clone_detach(struct if_clone *ifc)
{
	LIST_REMOVE(ifc, ifc_list);
	if_cloners_count--;
}

int
if_clone_create(const char *name)
{
	int unit;
	struct if_clone *ifc = if_clone_lookup(name, &unit);

	if (ifc == nullptr)
		return EINVAL;
	// ifunit skips deactivated interfaces, so a name whose owner is being torn down doesn't count
	// as taken.
	if (ifunit(name) != nullptr)
		return EEXIST;
	return (*ifc->ifc_create)(ifc, unit);
}

int
if_clone_destroy(const char *name)
{
	struct if_clone *ifc = if_clone_lookup(name, nullptr);

	if (ifc == nullptr)
		return EINVAL;
	struct ifnet *ifp = ifunit(name);
	if (ifp == nullptr)
		return ENXIO;
	if (ifc->ifc_destroy == nullptr)
		return EOPNOTSUPP;
	return (*ifc->ifc_destroy)(ifp);
}

void
if_slowtimo(void *)
{
	const int s = splvm();
	struct ifnet *ifp;

	IFNET_FOREACH(ifp)
	{
		// if_timer counts passes, about one a second: 0 means off, and a value of 5 calls the
		// watchdog on the fifth pass. It is then 0, so the driver must set it again for another
		// timeout.
		if (ifp->if_timer == 0 || --ifp->if_timer != 0)
			continue;
		if (ifp->if_watchdog != nullptr)
			(*ifp->if_watchdog)(ifp);
	}
	splx(s);
	callout_reset(&if_slowtimo_ch, hz, if_slowtimo, nullptr);
}

int
if_clone_list_names(char *ubuf, int count)
{
	char name[IFNAMSIZ];
	struct if_clone *ifc;
	// A count of zero or less copies nothing and still succeeds.
	int n = MIN(count, if_cloners_count);

	LIST_FOREACH(ifc, &if_cloners, ifc_list)
	{
		if (n-- <= 0)
			break;
		if (ifc->ifc_namelen >= IFNAMSIZ)
			return ENAMETOOLONG;
		// Each name fills a fixed 16-byte slot, the third one at offset 32. Clearing the buffer
		// first keeps leftovers of the stack or of a longer name out of user memory.
		memset(name, 0, sizeof(name));
		memcpy(name, ifc->ifc_name, ifc->ifc_namelen);
		const int error = copyout(name, ubuf, IFNAMSIZ);
		if (error)
			return error;
		ubuf += IFNAMSIZ;
	}
	return 0;
}

INIT_STEP(ifinit1);
INIT_STEP(ifinit);
INIT_STEP(if_attachdomain);
