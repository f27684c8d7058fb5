// The Ethernet bridge: cloned bridge interfaces, their members, the
// address table with its pruning, the control commands, and the frame
// paths (receive and transmit hooks, the forwarding soft interrupt and
// output queueing).

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/malloc.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/intr.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "sys/callout.h"
#include "sys/pool.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/arc4random.h"
#include "sys/device.h"
#include "sys/mutex.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/if_ether.h"
#include "net/pfil.h"
#include "net/if_bridgevar.h"
#include "lib/libkern/libkern.h"
#include "machine/intr.h"

// The IP filter is a library of its own; without it the table ends at 22.
#pragma weak bridge_ipf
#pragma weak bridge_ioctl_gfilt
#pragma weak bridge_ioctl_sfilt

namespace {

// Counted in seconds: bridge_init and bridge_timer multiply it by hz before arming the callout.
constexpr int bridge_rtable_prune_period = 300;

// Address entries; items taken without waiting at splnet.
struct pool bridge_rtnode_pool;
// Holds the bridges made by bridge_clone_create; it is linked and unlinked at splnet.
LIST_HEAD(bridge_list_head, bridge_softc) bridge_list;
// Keeps a second bridgeattach call from reinitializing the pool and emptying the list while
// bridges still use them.
bool bridge_attached;

int bridge_clone_create(struct if_clone *, int);
int bridge_clone_destroy(struct ifnet *);
struct if_clone bridge_cloner =
    IF_CLONE_INITIALIZER("bridge", bridge_clone_create, bridge_clone_destroy);

// Read by bridge_ioctl to decide how to treat a command: fetch the argument from user space before
// the handler, send it back after success, and demand superuser rights first.
enum : int {
	BC_F_COPYIN = 0x1,
	BC_F_COPYOUT = 0x2,
	BC_F_SUSER = 0x4,
};

// One control command. The handler gets a kernel copy of the argument, and bc_argsize must equal
// the length the caller passed, not merely bound it.
struct bridge_control {
	int	(*bc_func)(struct bridge_softc *, void *);
	uint32_t bc_argsize;
	int	bc_flags;
};

int bridge_ioctl_add(struct bridge_softc *, void *);
int bridge_ioctl_del(struct bridge_softc *, void *);
int bridge_ioctl_gifflags(struct bridge_softc *, void *);
int bridge_ioctl_sifflags(struct bridge_softc *, void *);
int bridge_ioctl_scache(struct bridge_softc *, void *);
int bridge_ioctl_gcache(struct bridge_softc *, void *);
int bridge_ioctl_gifs(struct bridge_softc *, void *);
int bridge_ioctl_rts(struct bridge_softc *, void *);
int bridge_ioctl_saddr(struct bridge_softc *, void *);
int bridge_ioctl_sto(struct bridge_softc *, void *);
int bridge_ioctl_gto(struct bridge_softc *, void *);
int bridge_ioctl_daddr(struct bridge_softc *, void *);
int bridge_ioctl_flush(struct bridge_softc *, void *);
int bridge_ioctl_gpri(struct bridge_softc *, void *);
int bridge_ioctl_spri(struct bridge_softc *, void *);
int bridge_ioctl_ght(struct bridge_softc *, void *);
int bridge_ioctl_sht(struct bridge_softc *, void *);
int bridge_ioctl_gfd(struct bridge_softc *, void *);
int bridge_ioctl_sfd(struct bridge_softc *, void *);
int bridge_ioctl_gma(struct bridge_softc *, void *);
int bridge_ioctl_sma(struct bridge_softc *, void *);
int bridge_ioctl_sifprio(struct bridge_softc *, void *);
int bridge_ioctl_sifcost(struct bridge_softc *, void *);

int
bridge_ioctl_nofilt(struct bridge_softc *, void *)
{
	// Fills slots 23 and 24 so that the table needs no address of a weak symbol; bridge_ioctl
	// swaps in the filter handler for those two commands before it makes the call.
	return EINVAL;
}

// The index is the command number that user programs send, so entries must keep their order and
// new ones belong at the end. Commands with BC_F_COPYOUT are reachable only through SIOCGDRVSPEC,
// the rest only through SIOCSDRVSPEC.
const struct bridge_control bridge_control_table[] = {
    {bridge_ioctl_add, sizeof(struct ifbreq), BC_F_COPYIN | BC_F_SUSER},
    {bridge_ioctl_del, sizeof(struct ifbreq), BC_F_COPYIN | BC_F_SUSER},
    {bridge_ioctl_gifflags, sizeof(struct ifbreq), BC_F_COPYIN | BC_F_COPYOUT},
    {bridge_ioctl_sifflags, sizeof(struct ifbreq), BC_F_COPYIN | BC_F_SUSER},
    {bridge_ioctl_scache, sizeof(union ifbrparam), BC_F_COPYIN | BC_F_SUSER},
    {bridge_ioctl_gcache, sizeof(union ifbrparam), BC_F_COPYOUT},
    {bridge_ioctl_gifs, sizeof(struct ifbifconf), BC_F_COPYIN | BC_F_COPYOUT},
    {bridge_ioctl_rts, sizeof(struct ifbaconf), BC_F_COPYIN | BC_F_COPYOUT},
    {bridge_ioctl_saddr, sizeof(struct ifbareq), BC_F_COPYIN | BC_F_SUSER},
    {bridge_ioctl_sto, sizeof(union ifbrparam), BC_F_COPYIN | BC_F_SUSER},
    {bridge_ioctl_gto, sizeof(union ifbrparam), BC_F_COPYOUT},
    {bridge_ioctl_daddr, sizeof(struct ifbareq), BC_F_COPYIN | BC_F_SUSER},
    {bridge_ioctl_flush, sizeof(struct ifbreq), BC_F_COPYIN | BC_F_SUSER},
    {bridge_ioctl_gpri, sizeof(union ifbrparam), BC_F_COPYOUT},
    {bridge_ioctl_spri, sizeof(union ifbrparam), BC_F_COPYIN | BC_F_SUSER},
    {bridge_ioctl_ght, sizeof(union ifbrparam), BC_F_COPYOUT},
    {bridge_ioctl_sht, sizeof(union ifbrparam), BC_F_COPYIN | BC_F_SUSER},
    {bridge_ioctl_gfd, sizeof(union ifbrparam), BC_F_COPYOUT},
    {bridge_ioctl_sfd, sizeof(union ifbrparam), BC_F_COPYIN | BC_F_SUSER},
    {bridge_ioctl_gma, sizeof(union ifbrparam), BC_F_COPYOUT},
    {bridge_ioctl_sma, sizeof(union ifbrparam), BC_F_COPYIN | BC_F_SUSER},
    {bridge_ioctl_sifprio, sizeof(struct ifbreq), BC_F_COPYIN | BC_F_SUSER},
    {bridge_ioctl_sifcost, sizeof(struct ifbreq), BC_F_COPYIN | BC_F_SUSER},
    {bridge_ioctl_nofilt, sizeof(union ifbrparam), BC_F_COPYOUT},
    {bridge_ioctl_nofilt, sizeof(union ifbrparam), BC_F_COPYIN | BC_F_SUSER},
};
// Ties the array to the larger value bridge_control_count can return, so the bound tested in
// bridge_ioctl cannot run past its end.
static_assert(sizeof(bridge_control_table) / sizeof(bridge_control_table[0]) == 25);

// Commands 23 and 24 exist only with the IP filter linked in.
uint32_t
bridge_control_count(void)
{
	// An undefined weak function has a null address, so this tests whether the filter was linked.
	// A result of 23 admits commands 0 to 22.
	return bridge_ioctl_sfilt != nullptr ? 25 : 23;
}

inline bool
bridge_state_closed(uint8_t state)
{
	// The learning state is left out on purpose: a port in it passes no frames, yet its source
	// addresses must reach the table, so bridge_forward tests for it separately.
	return state == BSTP_IFSTATE_BLOCKING || state == BSTP_IFSTATE_LISTENING ||
	    state == BSTP_IFSTATE_DISABLED;
}

// Finds a member by interface name, for the control commands; the frame paths compare pointers
// with bridge_lookup_member_if instead. Returns null if no member has the name.
struct bridge_iflist *
bridge_lookup_member(struct bridge_softc *sc, const char *name)
{
	struct bridge_iflist *bif;

	LIST_FOREACH(bif, &sc->sc_iflist, bif_next)
	{
		if (strcmp(bif->bif_ifp->if_xname, name) == 0)
			return bif;
	}
	return nullptr;
}

// Undoes bridge_ioctl_add and frees bif, so a caller walking the member list must not touch the
// entry afterwards; bridge_clone_destroy restarts from the list head each time.
void
bridge_delete_member(struct bridge_softc *sc, struct bridge_iflist *bif)
{
	struct ifnet *ifs = bif->bif_ifp;

	switch (ifs->if_type) {
	case IFT_ETHER:
		(void)ifpromisc(ifs, 0);
		break;
	default:
		KASSERTMSG(false, "bridge_delete_member: impossible");
		break;
	}
	ifs->if_bridge = nullptr;
	LIST_REMOVE(bif, bif_next);
	// Address entries hold a bare interface pointer. Any left behind would go on steering frames
	// to an interface that is no longer a member.
	bridge_rtdelete(sc, ifs);
	free(bif, M_DEVBUF);
	// The set of ports has changed, so a running bridge has its spanning tree computed again.
	if (sc->sc_if.if_flags & IFF_RUNNING)
		bstp_initialization(sc);
}

int
bridge_ioctl_add(struct bridge_softc *sc, void *arg)
{
	struct ifbreq *req = (struct ifbreq *)arg;
	struct ifnet *ifs = ifunit(req->ifbr_ifsname);
	int error;

	if (ifs == nullptr)
		return ENOENT;
	// Frames are forwarded without being fragmented here, so a member has to share the bridge's
	// MTU.
	if (sc->sc_if.if_mtu != ifs->if_mtu)
		return EINVAL;
	// An interface belongs to at most one bridge: EEXIST means it is already in this one, EBUSY
	// that another bridge holds it.
	if (ifs->if_bridge == sc)
		return EEXIST;
	if (ifs->if_bridge != nullptr)
		return EBUSY;
	struct bridge_iflist *bif =
	    (struct bridge_iflist *)malloc(sizeof(*bif), M_DEVBUF, M_NOWAIT | M_ZERO);
	if (bif == nullptr)
		return ENOMEM;
	switch (ifs->if_type) {
	case IFT_ETHER:
		// A member has to receive frames addressed to other stations, which needs promiscuous
		// mode. bridge_delete_member makes the matching call with 0.
		if ((error = ifpromisc(ifs, 1)) != 0)
			goto out;
		break;
	default:
		error = EINVAL;
		goto out;
	}
	bif->bif_ifp = ifs;
	// A new member learns source addresses and receives floods for unknown destinations, but takes
	// no part in the spanning tree until IFBIF_STP is set on it.
	bif->bif_flags = IFBIF_LEARNING | IFBIF_DISCOVER;
	bif->bif_priority = 128;
	bif->bif_path_cost = 55;
	// From here on nothing can fail, so the error path below never has to unlink the member or
	// clear this pointer.
	ifs->if_bridge = sc;
	LIST_INSERT_HEAD(&sc->sc_iflist, bif, bif_next);
	if (sc->sc_if.if_flags & IFF_RUNNING)
		bstp_initialization(sc);
	else
		bstp_stop(sc);
	return 0;
// Reached only before the entry is linked and with promiscuous mode not turned on, so freeing the
// memory is enough.
out:
	free(bif, M_DEVBUF);
	return error;
}

int
bridge_ioctl_del(struct bridge_softc *sc, void *arg)
{
	struct ifbreq *req = (struct ifbreq *)arg;
	struct bridge_iflist *bif = bridge_lookup_member(sc, req->ifbr_ifsname);

	if (bif == nullptr)
		return ENOENT;
	bridge_delete_member(sc, bif);
	return 0;
}

int
bridge_ioctl_gifflags(struct bridge_softc *sc, void *arg)
{
	struct ifbreq *req = (struct ifbreq *)arg;
	struct bridge_iflist *bif = bridge_lookup_member(sc, req->ifbr_ifsname);

	if (bif == nullptr)
		return ENOENT;
	req->ifbr_ifsflags = bif->bif_flags;
	req->ifbr_state = bif->bif_state;
	req->ifbr_priority = bif->bif_priority;
	req->ifbr_path_cost = (uint8_t)bif->bif_path_cost;
	req->ifbr_portno = (uint8_t)bif->bif_ifp->if_index;
	return 0;
}

int
bridge_ioctl_sifflags(struct bridge_softc *sc, void *arg)
{
	struct ifbreq *req = (struct ifbreq *)arg;
	struct bridge_iflist *bif = bridge_lookup_member(sc, req->ifbr_ifsname);

	if (bif == nullptr)
		return ENOENT;
	// The spanning tree is allowed on Ethernet members only.
	if ((req->ifbr_ifsflags & IFBIF_STP) != 0 && bif->bif_ifp->if_type != IFT_ETHER)
		return EINVAL;
	// The whole flag word is replaced, not merged. A caller that wants to change one flag should
	// read the current ones with bridge_ioctl_gifflags and send them all back.
	bif->bif_flags = req->ifbr_ifsflags;
	if (sc->sc_if.if_flags & IFF_RUNNING)
		bstp_initialization(sc);
	return 0;
}

// Trims the table to its limit: expired entries first, then the newest
// dynamic ones; static entries stay even above the limit.
void
bridge_rttrim(struct bridge_softc *sc)
{
	if (sc->sc_brtcnt <= sc->sc_brtmax)
		return;
	// Ageing comes first because it may free enough room by itself, sparing addresses that are
	// still valid.
	bridge_rtage(sc);
	if (sc->sc_brtcnt <= sc->sc_brtmax)
		return;
	// bridge_rtnode_insert puts new entries at the head of this list, so walking from the head
	// meets the newest first. With a limit of 40 and 90 live dynamic entries, the 50 latest go.
	struct bridge_rtnode *brt = LIST_FIRST(&sc->sc_rtlist), *nbrt;
	for (; brt != nullptr && sc->sc_brtcnt > sc->sc_brtmax; brt = nbrt) {
		// The successor is read before the entry can be destroyed, since its links are gone
		// afterwards.
		nbrt = LIST_NEXT(brt, brt_list);
		if ((brt->brt_flags & IFBAF_TYPEMASK) == IFBAF_DYNAMIC)
			bridge_rtnode_destroy(sc, brt);
	}
}

int
bridge_ioctl_scache(struct bridge_softc *sc, void *arg)
{
	// Lowering the limit takes effect at once through the trim. A limit of 0 removes the dynamic
	// entries and makes bridge_rtupdate refuse new addresses with ENOSPC.
	sc->sc_brtmax = ((union ifbrparam *)arg)->ifbrp_csize;
	bridge_rttrim(sc);
	return 0;
}

int
bridge_ioctl_gcache(struct bridge_softc *sc, void *arg)
{
	((union ifbrparam *)arg)->ifbrp_csize = sc->sc_brtmax;
	return 0;
}

// Lists the members into a user buffer. The caller is expected to ask twice: a length of 0 returns
// the number of bytes needed, and a second call with a buffer returns the records.
int
bridge_ioctl_gifs(struct bridge_softc *sc, void *arg)
{
	struct ifbifconf *bifc = (struct ifbifconf *)arg;
	struct bridge_iflist *bif;
	struct ifbreq breq;
	uint32_t count = 0, len = bifc->ifbic_len, done = 0;
	int error = 0;

	LIST_FOREACH(bif, &sc->sc_iflist, bif_next)
	count++;
	if (len == 0) {
		bifc->ifbic_len = (uint32_t)sizeof(breq) * count;
		return 0;
	}
	LIST_FOREACH(bif, &sc->sc_iflist, bif_next)
	{
		// Only whole records are copied, and a short buffer is not an error: room for two and a
		// half records yields two. Since done grows only after this test passes, the subtraction
		// cannot wrap.
		if (len - done < sizeof(breq))
			break;
		// The record goes to user space in full, so bytes not set below, such as those after the
		// name, must not carry old stack contents.
		memset(&breq, 0, sizeof(breq));
		strlcpy(breq.ifbr_ifsname, bif->bif_ifp->if_xname, sizeof(breq.ifbr_ifsname));
		breq.ifbr_ifsflags = bif->bif_flags;
		breq.ifbr_state = bif->bif_state;
		breq.ifbr_priority = bif->bif_priority;
		breq.ifbr_path_cost = (uint8_t)bif->bif_path_cost;
		breq.ifbr_portno = (uint8_t)bif->bif_ifp->if_index;
		// The handler copies the records out itself, because the dispatcher copies only the small
		// argument structure that holds the buffer address and length.
		error = copyout(&breq, (void *)(uintptr_t)(bifc->ifbic_buf + done), sizeof(breq));
		if (error)
			break;
		done += sizeof(breq);
	}
	// Reports the bytes actually written. If copyout failed, the dispatcher skips its own copy and
	// the caller does not see this value.
	bifc->ifbic_len = done;
	return error;
}

// Lists the address table in the same way as bridge_ioctl_gifs, newest entry first, but a length
// of 0 returns at once and does not report the size needed.
int
bridge_ioctl_rts(struct bridge_softc *sc, void *arg)
{
	struct ifbaconf *bac = (struct ifbaconf *)arg;
	struct bridge_rtnode *brt;
	struct ifbareq bareq;
	uint32_t len = bac->ifbac_len, done = 0;
	int error = 0;

	if (len == 0)
		return 0;
	LIST_FOREACH(brt, &sc->sc_rtlist, brt_list)
	{
		if (len - done < sizeof(bareq))
			break;
		// Besides clearing stack contents, this supplies the expiry of 0 that static entries
		// report.
		memset(&bareq, 0, sizeof(bareq));
		strlcpy(bareq.ifba_ifsname, brt->brt_ifp->if_xname, sizeof(bareq.ifba_ifsname));
		memcpy(bareq.ifba_dst, brt->brt_addr, sizeof(brt->brt_addr));
		if ((brt->brt_flags & IFBAF_TYPEMASK) == IFBAF_DYNAMIC)
			bareq.ifba_expire = (uint32_t)(brt->brt_expire - (uint64_t)time_uptime);
		bareq.ifba_flags = brt->brt_flags;
		error = copyout(&bareq, (void *)(uintptr_t)(bac->ifbac_buf + done), sizeof(bareq));
		if (error)
			break;
		done += sizeof(bareq);
	}
	bac->ifbac_len = done;
	return error;
}

int
bridge_ioctl_saddr(struct bridge_softc *sc, void *arg)
{
	struct ifbareq *req = (struct ifbareq *)arg;
	struct bridge_iflist *bif = bridge_lookup_member(sc, req->ifba_ifsname);

	if (bif == nullptr)
		return ENOENT;
	// With setflags at 1 the request overrides whatever is in the table: it can move a static
	// entry, or turn a dynamic one static. A new address is still subject to the table limit.
	return bridge_rtupdate(sc, req->ifba_dst, bif->bif_ifp, 1, req->ifba_flags);
}

int
bridge_ioctl_sto(struct bridge_softc *sc, void *arg)
{
	// Entries store an absolute expiry time, so a new timeout applies to those created or set from
	// now on and leaves existing ones alone.
	sc->sc_brttimeout = ((union ifbrparam *)arg)->ifbrp_csize;
	return 0;
}

int
bridge_ioctl_gto(struct bridge_softc *sc, void *arg)
{
	((union ifbrparam *)arg)->ifbrp_csize = sc->sc_brttimeout;
	return 0;
}

int
bridge_ioctl_daddr(struct bridge_softc *sc, void *arg)
{
	struct ifbareq *req = (struct ifbareq *)arg;
	// The address alone selects the entry; the interface name in the request is not looked at.
	// Static entries are removed as readily as dynamic ones.
	struct bridge_rtnode *brt = bridge_rtnode_lookup(sc, req->ifba_dst);

	if (brt == nullptr)
		return ENOENT;
	bridge_rtnode_destroy(sc, brt);
	return 0;
}

int
bridge_ioctl_flush(struct bridge_softc *sc, void *arg)
{
	struct ifbreq *req = (struct ifbreq *)arg;

	// Without IFBF_FLUSHALL the static entries stay.
	bridge_rtflush(sc, (req->ifbr_ifsflags & IFBF_FLUSHALL) != 0);
	return 0;
}

int
bridge_ioctl_gpri(struct bridge_softc *sc, void *arg)
{
	((union ifbrparam *)arg)->ifbrp_prio = sc->sc_bridge_priority;
	return 0;
}

int
bridge_ioctl_spri(struct bridge_softc *sc, void *arg)
{
	sc->sc_bridge_priority = ((union ifbrparam *)arg)->ifbrp_prio;
	if (sc->sc_if.if_flags & IFF_RUNNING)
		bstp_initialization(sc);
	return 0;
}

// Shared by the three spanning tree timers. They are kept with the whole value in the high byte,
// so an argument of 15 is stored as 15 << 8 = 3840 and the getters shift it back to 15. Zero is
// refused and leaves the field as it was.
int
bridge_set_time(struct bridge_softc *sc, void *arg, uint16_t *field)
{
	const uint8_t v = ((union ifbrparam *)arg)->ifbrp_time;
	if (v == 0)
		return EINVAL;
	*field = (uint16_t)(v << 8);
	if (sc->sc_if.if_flags & IFF_RUNNING)
		bstp_initialization(sc);
	return 0;
}

int
bridge_ioctl_ght(struct bridge_softc *sc, void *arg)
{
	((union ifbrparam *)arg)->ifbrp_time = (uint8_t)(sc->sc_bridge_hello_time >> 8);
	return 0;
}

int
bridge_ioctl_sht(struct bridge_softc *sc, void *arg)
{
	return bridge_set_time(sc, arg, &sc->sc_bridge_hello_time);
}

int
bridge_ioctl_gfd(struct bridge_softc *sc, void *arg)
{
	((union ifbrparam *)arg)->ifbrp_time = (uint8_t)(sc->sc_bridge_forward_delay >> 8);
	return 0;
}

int
bridge_ioctl_sfd(struct bridge_softc *sc, void *arg)
{
	return bridge_set_time(sc, arg, &sc->sc_bridge_forward_delay);
}

int
bridge_ioctl_gma(struct bridge_softc *sc, void *arg)
{
	((union ifbrparam *)arg)->ifbrp_time = (uint8_t)(sc->sc_bridge_max_age >> 8);
	return 0;
}

int
bridge_ioctl_sma(struct bridge_softc *sc, void *arg)
{
	return bridge_set_time(sc, arg, &sc->sc_bridge_max_age);
}

int
bridge_ioctl_sifprio(struct bridge_softc *sc, void *arg)
{
	struct ifbreq *req = (struct ifbreq *)arg;
	struct bridge_iflist *bif = bridge_lookup_member(sc, req->ifbr_ifsname);

	if (bif == nullptr)
		return ENOENT;
	bif->bif_priority = req->ifbr_priority;
	if (sc->sc_if.if_flags & IFF_RUNNING)
		bstp_initialization(sc);
	return 0;
}

int
bridge_ioctl_sifcost(struct bridge_softc *sc, void *arg)
{
	struct ifbreq *req = (struct ifbreq *)arg;
	struct bridge_iflist *bif = bridge_lookup_member(sc, req->ifbr_ifsname);

	if (bif == nullptr)
		return ENOENT;
	bif->bif_path_cost = req->ifbr_path_cost;
	if (sc->sc_if.if_flags & IFF_RUNNING)
		bstp_initialization(sc);
	return 0;
}

void
bridge_start(struct ifnet *ifp)
{
	printf("%s: bridge_start() called\n", ifp->if_xname);
}

// Output of the bridge interface itself: it has no segment of its own.
int
bridge_nooutput(struct ifnet *, struct mbuf *m, const struct sockaddr *, struct rtentry *)
{
	m_freem(m);
	return ENXIO;
}

// Builds a bridge with no members that is not yet running. Whatever can fail is done before the
// interface is attached, so each error path only releases memory and the soft interrupt.
int
bridge_clone_create(struct if_clone *ifc, int unit)
{
	struct bridge_softc *sc =
	    (struct bridge_softc *)malloc(sizeof(*sc), M_DEVBUF, M_WAITOK | M_ZERO);
	struct ifnet *ifp = &sc->sc_if;

	sc->sc_brtmax = 100;
	sc->sc_brttimeout = 1200;
	// The timers use the same high-byte form as bridge_set_time, so this one reads back as 20.
	sc->sc_bridge_max_age = 20 * 256;
	sc->sc_bridge_hello_time = 2 * 256;
	sc->sc_bridge_forward_delay = 15 * 256;
	sc->sc_bridge_priority = 0x8000;
	sc->sc_hold_time = 256;
	sc->sc_filter_flags = 0;
	sc->sc_softintr = softint_establish(SOFTINT_NET, bridge_forward, sc);
	if (sc->sc_softintr == nullptr) {
		free(sc, M_DEVBUF);
		return ENOMEM;
	}
	// Later lookups index the table: creation without one fails.
	sc->sc_rthash = (struct bridge_rtnode_head *)malloc(
	    sizeof(*sc->sc_rthash) * BRIDGE_RTHASH_SIZE, M_DEVBUF, M_NOWAIT);
	// Undoes the earlier steps in reverse order.
	if (sc->sc_rthash == nullptr) {
		softint_disestablish(sc->sc_softintr);
		free(sc, M_DEVBUF);
		return ENOMEM;
	}
	for (int i = 0; i < BRIDGE_RTHASH_SIZE; i++)
		LIST_INIT(&sc->sc_rthash[i]);
	LIST_INIT(&sc->sc_rtlist);
	// A random key per bridge makes the bucket of an address unpredictable from outside, so chosen
	// addresses cannot easily be piled into one chain.
	sc->sc_rthash_key = _arc4random();
	callout_init(&sc->sc_brcallout, 0);
	callout_init(&sc->sc_bstpcallout, 0);
	LIST_INIT(&sc->sc_iflist);

	if_initname(ifp, ifc->ifc_name, unit);
	ifp->if_softc = sc;
	ifp->if_mtu = ETHERMTU;
	ifp->if_ioctl = bridge_ioctl;
	ifp->if_output = bridge_nooutput;
	ifp->if_start = bridge_start;
	ifp->if_stop = bridge_stop;
	ifp->if_init = bridge_init;
	ifp->if_type = IFT_BRIDGE;
	ifp->if_addrlen = 0;
	ifp->if_dlt = 1;
	ifp->if_hdrlen = ETHER_HDR_LEN;
	if_attach(ifp);
	if_alloc_sadl(ifp);

	const int s = splnet();
	LIST_INSERT_HEAD(&bridge_list, sc, sc_list);
	splx(s);
	return 0;
}

// Takes a bridge apart: stop it, release the members, unlink and detach it, and free the table and
// handlers last.
int
bridge_clone_destroy(struct ifnet *ifp)
{
	struct bridge_softc *sc = (struct bridge_softc *)ifp->if_softc;
	struct bridge_iflist *bif;

	const int s = splnet();
	// Stopping first clears IFF_RUNNING, so that bridge_delete_member does not restart the
	// spanning tree for every member it removes.
	bridge_stop(ifp, 1);
	while ((bif = LIST_FIRST(&sc->sc_iflist)) != nullptr)
		bridge_delete_member(sc, bif);
	LIST_REMOVE(sc, sc_list);
	splx(s);
	if_detach(ifp);
	// The entries must go before the bucket array: unlinking the first entry of a chain writes to
	// its list head, which lives in that array.
	bridge_rtflush(sc, 1);
	free(sc->sc_rthash, M_DEVBUF);
	softint_disestablish(sc->sc_softintr);
	callout_destroy(&sc->sc_brcallout);
	callout_destroy(&sc->sc_bstpcallout);
	free(sc, M_DEVBUF);
	return 0;
}

// The mixing step of a well-known 32-bit hash, keyed per bridge.
inline void
bridge_hash_mix(uint32_t &a, uint32_t &b, uint32_t &c)
{
	// The subtractions rely on unsigned wrap-around. All three words are changed in place in the
	// caller.
	a -= b; a -= c; a ^= c >> 13;
	b -= c; b -= a; b ^= a << 8;
	c -= a; c -= b; c ^= b >> 13;
	a -= b; a -= c; a ^= c >> 12;
	b -= c; b -= a; b ^= a << 16;
	c -= a; c -= b; c ^= b >> 5;
	a -= b; a -= c; a ^= c >> 3;
	b -= c; b -= a; b ^= a << 10;
	c -= a; c -= b; c ^= b >> 15;
}

inline bool
ether_is_zero(const uint8_t *a)
{
	return (a[0] | a[1] | a[2] | a[3] | a[4] | a[5]) == 0;
}

} // namespace

// Maps an address to a bucket. The bytes are packed lowest first, so 00:11:22:33:44:55 adds
// 0x33221100 to the first word and 0x5544 to the second, independent of the machine's byte order.
// Only the last mixed word is used, cut down by the mask.
uint32_t
bridge_rthash(const struct bridge_softc *sc, const uint8_t *addr)
{
	uint32_t a = 0x9e3779b9u + ((uint32_t)addr[0] | (uint32_t)addr[1] << 8 |
	    (uint32_t)addr[2] << 16 | (uint32_t)addr[3] << 24);
	uint32_t b = 0x9e3779b9u + ((uint32_t)addr[4] | (uint32_t)addr[5] << 8);
	uint32_t c = sc->sc_rthash_key;
	bridge_hash_mix(a, b, c);
	return c & BRIDGE_RTHASH_MASK;
}

void
bridgeattach(int)
{
	if (bridge_attached)
		return;
	bridge_attached = true;
	pool_init(&bridge_rtnode_pool, sizeof(struct bridge_rtnode), 0, 0, 0, "brtpl", nullptr,
	    IPL_NET);
	LIST_INIT(&bridge_list);
	if_clone_attach(&bridge_cloner);
}

// Takes a departing interface out of its bridge by issuing the delete command on its behalf. That
// handler reads only the name, so the rest of the request stays zero.
void
bridge_ifdetach(struct ifnet *ifp)
{
	struct bridge_softc *sc = (struct bridge_softc *)ifp->if_bridge;
	struct ifbreq breq;

	memset(&breq, 0, sizeof(breq));
	strlcpy(breq.ifbr_ifsname, ifp->if_xname, sizeof(breq.ifbr_ifsname));
	const int s = splnet();
	(void)bridge_ioctl_del(sc, &breq);
	splx(s);
}

// Entry point for control requests. Bridge commands pass through the table in a fixed order:
// range, privilege, direction and length, copy in, handler, copy out. Other requests go to the
// common interface code.
int
bridge_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct bridge_softc *sc = (struct bridge_softc *)ifp->if_softc;
	int error = 0;

	switch (cmd) {
	case SIOCGDRVSPEC:
	case SIOCSDRVSPEC: {
		struct ifdrv *ifd = (struct ifdrv *)data;
		// Must precede the table access, as the command number comes from the user.
		if (ifd->ifd_cmd >= bridge_control_count())
			return EINVAL;
		const struct bridge_control *bc = &bridge_control_table[ifd->ifd_cmd];
		KASSERTMSG(bc != nullptr, "bc != NULL");
		int (*func)(struct bridge_softc *, void *) = bc->bc_func;
		if (ifd->ifd_cmd == BRDGGFILT)
			func = bridge_ioctl_gfilt;
		else if (ifd->ifd_cmd == BRDGSFILT)
			func = bridge_ioctl_sfilt;
		// Privilege is settled before the argument is fetched or the handler can change anything.
		if ((bc->bc_flags & BC_F_SUSER) != 0 &&
		    (error = kauth_authorize_generic(curlwp->l_cred, KAUTH_GENERIC_ISSUSER,
			 nullptr)) != 0)
			return error;
		// Handlers run at splnet because they walk and change lists that the frame paths use too;
		// every return below has to restore the level.
		const int s = splnet();
		const bool get = cmd == SIOCGDRVSPEC;
		union {
			struct ifbreq ifbreq;
			struct ifbifconf ifbifconf;
			struct ifbareq ifbareq;
			struct ifbaconf ifbaconf;
			union ifbrparam ifbrparam;
		} args;
		static_assert(sizeof(args) == 28);
		// The direction of the request must agree with the table, and the length must match
		// exactly. The last test also keeps the copy within the union.
		if (get != ((bc->bc_flags & BC_F_COPYOUT) != 0) || ifd->ifd_len != bc->bc_argsize ||
		    ifd->ifd_len > sizeof(args)) {
			splx(s);
			return EINVAL;
		}
		// Commands that only copy out never fill the union from user space, so without this their
		// reply could include stale stack bytes.
		memset(&args, 0, sizeof(args));
		if (bc->bc_flags & BC_F_COPYIN) {
			error = copyin((const void *)(uintptr_t)ifd->ifd_data, &args, ifd->ifd_len);
			if (error) {
				splx(s);
				return error;
			}
		}
		error = (*func)(sc, &args);
		// A failed handler leaves the user's structure untouched.
		if (error == 0 && (bc->bc_flags & BC_F_COPYOUT))
			error = copyout(&args, (void *)(uintptr_t)ifd->ifd_data, ifd->ifd_len);
		splx(s);
		return error;
	}
	case SIOCSIFFLAGS: {
		const int s = splnet();
		// The common code applies the new flags first, so the comparison below sees the requested
		// state.
		if ((error = ifioctl_common(ifp, cmd, data)) != 0) {
			splx(s);
			return error;
		}
		// IFF_UP is what the administrator wants and IFF_RUNNING is what the bridge is doing. Only
		// a mismatch leads to action: up but not running starts it, running but not up stops it.
		if ((ifp->if_flags & (IFF_UP | IFF_RUNNING)) == IFF_UP)
			(void)(*ifp->if_init)(ifp);
		else if ((ifp->if_flags & (IFF_UP | IFF_RUNNING)) == IFF_RUNNING)
			(*ifp->if_stop)(ifp, 1);
		splx(s);
		return 0;
	}
	default: {
		const int s = splnet();
		error = ifioctl_common(ifp, cmd, data);
		splx(s);
		return error;
	}
	}
}

int
bridge_init(struct ifnet *ifp)
{
	struct bridge_softc *sc = (struct bridge_softc *)ifp->if_softc;

	// A second start would otherwise reset the prune timer and the spanning tree.
	if (ifp->if_flags & IFF_RUNNING)
		return 0;
	callout_reset(&sc->sc_brcallout, bridge_rtable_prune_period * hz, bridge_timer, sc);
	ifp->if_flags |= IFF_RUNNING;
	bstp_initialization(sc);
	return 0;
}

void
bridge_stop(struct ifnet *ifp, int)
{
	struct bridge_softc *sc = (struct bridge_softc *)ifp->if_softc;

	if ((ifp->if_flags & IFF_RUNNING) == 0)
		return;
	callout_stop(&sc->sc_brcallout);
	bstp_stop(sc);
	const int s = splnet();
	struct mbuf *m;
	// The bridge's own send queue holds frames received from members and waiting for
	// bridge_forward; they are dropped here and not forwarded after a restart.
	while ((m = IF_DEQUEUE(&ifp->if_snd)) != nullptr)
		m_freem(m);
	splx(s);
	// Learned addresses are forgotten, while static ones survive a stop and a later start.
	bridge_rtflush(sc, 0);
	ifp->if_flags &= ~IFF_RUNNING;
}

struct bridge_iflist *
bridge_lookup_member_if(struct bridge_softc *sc, struct ifnet *ifp)
{
	struct bridge_iflist *bif;

	LIST_FOREACH(bif, &sc->sc_iflist, bif_next)
	{
		if (bif->bif_ifp == ifp)
			return bif;
	}
	return nullptr;
}

// Finds the entry for an address. It relies on the order bridge_rtnode_insert keeps: each chain
// runs from the highest address to the lowest.
struct bridge_rtnode *
bridge_rtnode_lookup(struct bridge_softc *sc, const uint8_t *addr)
{
	struct bridge_rtnode *brt;

	LIST_FOREACH(brt, &sc->sc_rthash[bridge_rthash(sc, addr)], brt_hash)
	{
		const int dir = memcmp(addr, brt->brt_addr, ETHER_ADDR_LEN);
		if (dir == 0)
			return brt;
		// The address sorts above this entry and what follows is lower still, so it is absent. In
		// a chain ending 30, 20 a search for 25 stops at 20.
		if (dir > 0)
			return nullptr;
	}
	return nullptr;
}

namespace {

// Links an entry into its sorted bucket and into the list of all entries, and counts it. On EEXIST
// nothing has been linked and the caller still owns the entry.
int
bridge_rtnode_insert(struct bridge_softc *sc, struct bridge_rtnode *brt)
{
	struct bridge_rtnode_head *head = &sc->sc_rthash[bridge_rthash(sc, brt->brt_addr)];
	struct bridge_rtnode *lbrt = LIST_FIRST(head);

	if (lbrt == nullptr) {
		LIST_INSERT_HEAD(head, brt, brt_hash);
		goto out;
	}
	for (;;) {
		const int dir = memcmp(brt->brt_addr, lbrt->brt_addr, ETHER_ADDR_LEN);
		if (dir == 0)
			return EEXIST;
		// Inserting 25 into a chain of 30, 20 passes 30 and lands before 20. Changing this order
		// means changing the early exit in bridge_rtnode_lookup as well.
		if (dir > 0) {
			LIST_INSERT_BEFORE(lbrt, brt, brt_hash);
			goto out;
		}
		// The new address is lower than all the others in the chain, so it becomes the tail.
		if (LIST_NEXT(lbrt, brt_hash) == nullptr) {
			LIST_INSERT_AFTER(lbrt, brt, brt_hash);
			goto out;
		}
		lbrt = LIST_NEXT(lbrt, brt_hash);
	}
out:
	LIST_INSERT_HEAD(&sc->sc_rtlist, brt, brt_list);
	sc->sc_brtcnt++;
	return 0;
}

} // namespace

// Records that dst is reached through dst_if. Learning from frames calls it with setflags at 0, a
// user's request with 1, in which case flags decides between static and dynamic.
int
bridge_rtupdate(struct bridge_softc *sc, const uint8_t *dst, struct ifnet *dst_if, int setflags,
    uint8_t flags)
{
	struct bridge_rtnode *brt = bridge_rtnode_lookup(sc, dst);
	int error;

	if (brt == nullptr) {
		// A full table refuses new addresses and evicts nothing; known ones can still be updated.
		// Frames to an address left out are flooded.
		if (sc->sc_brtcnt >= sc->sc_brtmax)
			return ENOSPC;
		const int s = splnet();
		// This also runs from interrupt context, where sleeping for memory is not possible.
		brt = (struct bridge_rtnode *)pool_get(&bridge_rtnode_pool, PR_NOWAIT);
		splx(s);
		if (brt == nullptr)
			return ENOMEM;
		memset(brt, 0, sizeof(*brt));
		brt->brt_expire = (uint64_t)time_uptime + sc->sc_brttimeout;
		brt->brt_flags = IFBAF_DYNAMIC;
		memcpy(brt->brt_addr, dst, ETHER_ADDR_LEN);
		if ((error = bridge_rtnode_insert(sc, brt)) != 0) {
			const int s2 = splnet();
			// The entry was never linked, so it goes straight back to the pool and not through
			// bridge_rtnode_destroy.
			pool_put(&bridge_rtnode_pool, brt);
			splx(s2);
			return error;
		}
	} else if (!setflags && (brt->brt_flags & IFBAF_TYPEMASK) == IFBAF_STATIC) {
		// A pinned address stays where it was pinned: a frame with a
		// spoofed source does not move it.
		return 0;
	}
	// Points a known dynamic address at the member it was last seen on. Learning does not renew
	// the expiry: a busy address still lapses sc_brttimeout seconds after creation and is learned
	// again from a later frame.
	brt->brt_ifp = dst_if;
	if (setflags) {
		// Static entries get an expiry of 0, which bridge_rtage ignores because it checks the type
		// first.
		brt->brt_flags = flags;
		brt->brt_expire = (flags & IFBAF_TYPEMASK) == IFBAF_STATIC ?
		    0 :
		    (uint64_t)time_uptime + sc->sc_brttimeout;
	}
	return 0;
}

// Unlinks an entry from both lists and returns it to the pool. A caller walking either list must
// have read the next entry beforehand.
void
bridge_rtnode_destroy(struct bridge_softc *sc, struct bridge_rtnode *brt)
{
	const int s = splnet();
	LIST_REMOVE(brt, brt_hash);
	LIST_REMOVE(brt, brt_list);
	sc->sc_brtcnt--;
	pool_put(&bridge_rtnode_pool, brt);
	splx(s);
}

void
bridge_rtage(struct bridge_softc *sc)
{
	struct bridge_rtnode *brt, *nbrt;

	for (brt = LIST_FIRST(&sc->sc_rtlist); brt != nullptr; brt = nbrt) {
		nbrt = LIST_NEXT(brt, brt_list);
		// The type test is essential: static entries carry an expiry of 0, which would otherwise
		// count as long past.
		if ((brt->brt_flags & IFBAF_TYPEMASK) == IFBAF_DYNAMIC &&
		    brt->brt_expire <= (uint64_t)time_uptime)
			bridge_rtnode_destroy(sc, brt);
	}
}

void
bridge_rtflush(struct bridge_softc *sc, int full)
{
	struct bridge_rtnode *brt, *nbrt;

	for (brt = LIST_FIRST(&sc->sc_rtlist); brt != nullptr; brt = nbrt) {
		nbrt = LIST_NEXT(brt, brt_list);
		if (full || (brt->brt_flags & IFBAF_TYPEMASK) == IFBAF_DYNAMIC)
			bridge_rtnode_destroy(sc, brt);
	}
}

// Removes every entry that points at the interface, static ones included, because the pointer must
// not outlive the membership.
void
bridge_rtdelete(struct bridge_softc *sc, struct ifnet *ifp)
{
	struct bridge_rtnode *brt, *nbrt;

	for (brt = LIST_FIRST(&sc->sc_rtlist); brt != nullptr; brt = nbrt) {
		nbrt = LIST_NEXT(brt, brt_list);
		if (brt->brt_ifp == ifp)
			bridge_rtnode_destroy(sc, brt);
	}
}

// Periodic pruning, run from the callout that bridge_init arms.
void
bridge_timer(void *arg)
{
	struct bridge_softc *sc = (struct bridge_softc *)arg;

	const int s = splnet();
	bridge_rtage(sc);
	splx(s);
	// A callout fires once, so it is armed again here, but not for a bridge stopped in the
	// meantime.
	if (sc->sc_if.if_flags & IFF_RUNNING)
		callout_reset(&sc->sc_brcallout, bridge_rtable_prune_period * hz, bridge_timer, sc);
}

// Hands a frame to a member's send queue and takes ownership of it whatever the outcome. runfilt
// is 1 for forwarded frames and 0 for those sent by this host, which skip the outgoing hooks.
void
bridge_enqueue(struct bridge_softc *sc, struct ifnet *dst_ifp, struct mbuf *m, int runfilt)
{
	// Checksum flags left from reception describe a received frame and would be misread as
	// requests when the frame is sent.
	m->m_pkthdr.csum_flags = 0;
	if (runfilt) {
		// A hook may replace the frame or consume it, setting m to null, so m is checked both
		// after a refusal and after success.
		if (pfil_run_hooks(&sc->sc_if.if_pfil, &m, dst_ifp, PFIL_OUT) != 0) {
			if (m != nullptr)
				m_freem(m);
			return;
		}
		if (m == nullptr)
			return;
	}
	m->m_flags |= M_PROTO1;
	// Length and multicast flag are saved now because the frame belongs to the queue once it is
	// enqueued.
	const int len = m->m_pkthdr.len;
	const bool mcast = (m->m_flags & M_MCAST) != 0;
	if (IF_QFULL(&dst_ifp->if_snd)) {
		m_freem(m);
		IF_DROP(&dst_ifp->if_snd);
		sc->sc_if.if_oerrors++;
		return;
	}
	IF_ENQUEUE(&dst_ifp->if_snd, m);
	sc->sc_if.if_opackets++;
	sc->sc_if.if_obytes += len;
	dst_ifp->if_obytes += len;
	if (mcast) {
		sc->sc_if.if_omcasts++;
		dst_ifp->if_omcasts++;
	}
	// A driver marked IFF_ACTIVE is already busy transmitting and picks the frame up from its
	// queue.
	if ((dst_ifp->if_flags & IFF_OACTIVE) == 0)
		(*dst_ifp->if_start)(dst_ifp);
}

// Transmit hook for frames this host sends through a member. A known unicast destination selects
// one member; group and unknown destinations go to every eligible one, including the member the
// host chose.
int
bridge_output(struct ifnet *ifp, struct mbuf *m, const struct sockaddr *, struct rtentry *)
{
	struct bridge_softc *sc = (struct bridge_softc *)ifp->if_bridge;
	struct ifnet *dst_if = nullptr;

	// On failure m_pullup has already freed the chain, so there is nothing left to release.
	if (m->m_len < ETHER_HDR_LEN && (m = m_pullup(m, ETHER_HDR_LEN)) == nullptr)
		return 0;
	const struct ether_header *eh = mtod(m, const struct ether_header *);
	const int s = splnet();
	// With the bridge stopped, the frame leaves through the interface the host picked, as if it
	// were no member.
	if ((sc->sc_if.if_flags & IFF_RUNNING) == 0) {
		dst_if = ifp;
		goto sendunicast;
	}
	if (!ETHER_IS_MULTICAST(eh->ether_dhost)) {
		struct bridge_rtnode *brt = bridge_rtnode_lookup(sc, eh->ether_dhost);
		if (brt != nullptr)
			dst_if = brt->brt_ifp;
	}
	if (dst_if == nullptr) {
		struct bridge_iflist *bif;
		bool used = false;
		LIST_FOREACH(bif, &sc->sc_iflist, bif_next)
		{
			struct ifnet *d = bif->bif_ifp;
			if ((d->if_flags & IFF_RUNNING) == 0)
				continue;
			// The interface the host picked is exempt from the spanning tree check; the other
			// members must be in an open state.
			if (d != ifp && (bif->bif_flags & IFBIF_STP) != 0 &&
			    bridge_state_closed(bif->bif_state))
				continue;
			struct mbuf *mc;
			// The last member in the list gets the original frame and the earlier ones get copies,
			// which saves one copy. With three eligible members, two copies are made.
			if (LIST_NEXT(bif, bif_next) == nullptr) {
				used = true;
				mc = m;
			} else if ((mc = m_copym(m, 0, M_COPYALL, M_DONTWAIT)) == nullptr) {
				sc->sc_if.if_oerrors++;
				continue;
			}
			bridge_enqueue(sc, d, mc, 0);
		}
		// If the last member was skipped, nobody took the original.
		if (!used)
			m_freem(m);
		splx(s);
		return 0;
	}
sendunicast:
	if (dst_if->if_flags & IFF_RUNNING)
		bridge_enqueue(sc, dst_if, m, 0);
	else
		m_freem(m);
	splx(s);
	return 0;
}

// Soft interrupt that drains the frames bridge_input queued. For each one it checks the source
// port, learns the sender, looks up the destination, runs the incoming hooks, and then sends to
// one member or floods.
void
bridge_forward(void *arg)
{
	struct bridge_softc *sc = (struct bridge_softc *)arg;
	struct mbuf *m;

	if (softnet_lock != nullptr)
		mutex_enter(softnet_lock);
	// A stop may come between scheduling and running.
	if ((sc->sc_if.if_flags & IFF_RUNNING) == 0) {
		if (softnet_lock != nullptr)
			mutex_exit(softnet_lock);
		return;
	}
	const int s = splnet();
	while ((m = IF_DEQUEUE(&sc->sc_if.if_snd)) != nullptr) {
		sc->sc_if.if_ipackets++;
		sc->sc_if.if_ibytes += m->m_pkthdr.len;
		struct ifnet *src_if = m->m_pkthdr.rcvif;
		// The interface may have left the bridge while its frame waited in the queue.
		struct bridge_iflist *bif = bridge_lookup_member_if(sc, src_if);
		if (bif == nullptr) {
			m_freem(m);
			continue;
		}
		if ((bif->bif_flags & IFBIF_STP) != 0 && bridge_state_closed(bif->bif_state)) {
			m_freem(m);
			continue;
		}
		const struct ether_header *eh = mtod(m, const struct ether_header *);
		// Group and all-zero source addresses identify no station and would only take up table
		// space.
		if ((bif->bif_flags & IFBIF_LEARNING) != 0 && !ETHER_IS_MULTICAST(eh->ether_shost) &&
		    !ether_is_zero(eh->ether_shost))
			(void)bridge_rtupdate(sc, eh->ether_shost, src_if, 0, IFBAF_DYNAMIC);
		// This test has to follow the update above: a learning port contributes addresses but
		// forwards nothing.
		if ((bif->bif_flags & IFBIF_STP) != 0 && bif->bif_state == BSTP_IFSTATE_LEARNING) {
			m_freem(m);
			continue;
		}
		struct ifnet *dst_if = nullptr;
		if (m->m_flags & (M_BCAST | M_MCAST))
			sc->sc_if.if_imcasts++;
		else {
			struct bridge_rtnode *brt = bridge_rtnode_lookup(sc, eh->ether_dhost);
			if (brt != nullptr)
				dst_if = brt->brt_ifp;
			// The destination is on the segment the frame came from and has already seen it. With
			// an unknown destination dst_if is null and cannot match here.
			if (dst_if == src_if) {
				m_freem(m);
				continue;
			}
		}
		// The hooks may hand back a different mbuf, so eh must not be used beyond this point; the
		// destination was looked up beforehand.
		if (pfil_run_hooks(&sc->sc_if.if_pfil, &m, m->m_pkthdr.rcvif, PFIL_IN) != 0) {
			if (m != nullptr)
				m_freem(m);
			continue;
		}
		if (m == nullptr)
			continue;
		if (dst_if == nullptr) {
			const bool group = (m->m_flags & (M_BCAST | M_MCAST)) != 0;
			bool used = false;
			LIST_FOREACH(bif, &sc->sc_iflist, bif_next)
			{
				struct ifnet *d = bif->bif_ifp;
				if (d == src_if)
					continue;
				if ((bif->bif_flags & IFBIF_STP) != 0 &&
				    (bif->bif_state == BSTP_IFSTATE_BLOCKING ||
					bif->bif_state == BSTP_IFSTATE_DISABLED))
					continue;
				// Clearing IFBIF_DISCOVER keeps floods for unknown unicast addresses off a member,
				// while broadcast and multicast still reach it.
				if ((bif->bif_flags & IFBIF_DISCOVER) == 0 && !group)
					continue;
				if ((d->if_flags & IFF_RUNNING) == 0)
					continue;
				struct mbuf *mc;
				// As in bridge_output, the last member takes the original, and the check after the
				// loop frees it if that member was skipped.
				if (LIST_NEXT(bif, bif_next) == nullptr) {
					used = true;
					mc = m;
				} else if ((mc = m_copym(m, 0, M_COPYALL, M_DONTWAIT)) == nullptr) {
					sc->sc_if.if_oerrors++;
					continue;
				}
				bridge_enqueue(sc, d, mc, 1);
			}
			if (!used)
				m_freem(m);
			continue;
		}
		if ((dst_if->if_flags & IFF_RUNNING) == 0) {
			m_freem(m);
			continue;
		}
		// The destination's spanning tree state lives in its member entry, so that entry is needed
		// even though the interface is already known.
		bif = bridge_lookup_member_if(sc, dst_if);
		if (bif == nullptr || ((bif->bif_flags & IFBIF_STP) != 0 &&
					  (bif->bif_state == BSTP_IFSTATE_DISABLED ||
					      bif->bif_state == BSTP_IFSTATE_BLOCKING))) {
			m_freem(m);
			continue;
		}
		bridge_enqueue(sc, dst_if, m, 1);
	}
	splx(s);
	if (softnet_lock != nullptr)
		mutex_exit(softnet_lock);
}

// Receive hook for members. A returned frame goes on to the caller's normal input; null means the
// bridge has kept or freed it. Forwarding itself is left to bridge_forward.
struct mbuf *
bridge_input(struct ifnet *ifp, struct mbuf *m)
{
	struct bridge_softc *sc = (struct bridge_softc *)ifp->if_bridge;
	struct bridge_iflist *bif;

	if ((sc->sc_if.if_flags & IFF_RUNNING) == 0)
		return m;
	if ((bif = bridge_lookup_member_if(sc, ifp)) == nullptr)
		return m;
	const struct ether_header *eh = mtod(m, const struct ether_header *);

	if (m->m_flags & (M_BCAST | M_MCAST)) {
		if (bif->bif_flags & IFBIF_STP) {
			// Spanning tree messages are handled before the state test, because a blocked port has
			// to keep hearing them.
			if (memcmp(eh->ether_dhost, bstp_etheraddr, ETHER_ADDR_LEN) == 0) {
				m = bstp_input(sc, bif, m);
				if (m == nullptr)
					return nullptr;
			}
			if (bridge_state_closed(bif->bif_state))
				return m;
		}
		// A full queue costs only the forwarded copy; the local host still receives the frame.
		if (IF_QFULL(&sc->sc_if.if_snd)) {
			IF_DROP(&sc->sc_if.if_snd);
			return m;
		}
		// Group frames are for this host as well as the other segments, so both need one. m_dup
		// copies the data too, so that neither side sees the other's changes.
		struct mbuf *mc = m_dup(m, 0, M_COPYALL, M_DONTWAIT);
		if (mc == nullptr)
			return m;
		IF_ENQUEUE(&sc->sc_if.if_snd, mc);
		softint_schedule(sc->sc_softintr);
		return m;
	}

	if ((bif->bif_flags & IFBIF_STP) != 0 && bridge_state_closed(bif->bif_state))
		return m;

	// Looks for this host among the two addresses, since any member's own address counts as local
	// whichever port the frame came in on.
	LIST_FOREACH(bif, &sc->sc_iflist, bif_next)
	{
		struct ifnet *mif = bif->bif_ifp;
		if (mif->if_sadl == nullptr)
			continue;
		if (memcmp(CLLADDR(mif->if_sadl), eh->ether_dhost, ETHER_ADDR_LEN) == 0) {
			if (bif->bif_flags & IFBIF_LEARNING)
				(void)bridge_rtupdate(sc, eh->ether_shost, ifp, 0, IFBAF_DYNAMIC);
			// The frame is presented as received on the member whose address it carries, even if
			// it entered through another.
			m->m_pkthdr.rcvif = mif;
			return m;
		}
		// A frame bearing a member's own address as its source was sent by this host and has come
		// back, so it is dropped.
		if (memcmp(CLLADDR(mif->if_sadl), eh->ether_shost, ETHER_ADDR_LEN) == 0) {
			m_freem(m);
			return nullptr;
		}
	}

	if (IF_QFULL(&sc->sc_if.if_snd)) {
		IF_DROP(&sc->sc_if.if_snd);
		m_freem(m);
		return nullptr;
	}
	// Not for this host: ownership passes to the queue, and the receiving interface stays recorded
	// in the packet header for bridge_forward to read.
	IF_ENQUEUE(&sc->sc_if.if_snd, m);
	softint_schedule(sc->sc_softintr);
	return nullptr;
}

PSEUDO_DEVICE(bridge);
