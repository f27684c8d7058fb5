// Interface records by name, linked to the live interface or group; the
// interface groups ("all" and one per driver name); the change hooks of
// the interface layer; dynamic addresses that follow an interface through
// a table of the reserved ruleset; statistics, flags and the listing.

#include "dist/pf/net/pf_table.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/pool.h"
#include "sys/intr.h"
#include "sys/time.h"
#include "sys/socket.h"
#include "net/if.h"
#include "net/pfil.h"
#include "netinet/in.h"
#include "netinet6/in6.h"
#include "lib/libkern/libkern.h"

// Keeps one record per interface or group name in a tree and ties it to the live object, so rules
// can name interfaces that do not exist yet. Interface events enter through the two pfil wrappers,
// which adjust the records and groups and then call pfi_kif_update. That call refreshes the
// dynamic addresses hanging on a record and goes on to the groups the interface belongs to. Each
// refresh refills an address table through one shared buffer, but only if pfi_update has moved
// since the table was last filled, so a change must bump the counter before it starts an update.
// Records are freed once they have neither a live object nor references.
struct pfi_kif *pfi_all;
// Generation number of the interface configuration, compared with the pfrkt_larg stamp of a table.
// It starts at 1, so a table whose stamp is still 0 counts as out of date.
uint32_t pfi_update = 1;

// Membership is stored twice: this record hangs on the group and names the interface, while an
// ifg_list hangs on the interface and names the group. if_addgroup and if_delgroup must change
// both together.
struct ifg_member {
	TAILQ_ENTRY(ifg_member) ifgm_next;
	struct ifnet *ifgm_ifp;
};

struct ifg_group {
	char ifg_group[IFNAMSIZ_PF];
	// Number of member interfaces. The group is freed when if_delgroup brings it to zero.
	int ifg_refcnt;
	struct pfi_kif *ifg_pf_kif;
	TAILQ_HEAD(, ifg_member) ifg_members;
	TAILQ_ENTRY(ifg_group) ifg_next;
};

struct ifg_list {
	struct ifg_group *ifgl_group;
	TAILQ_ENTRY(ifg_list) ifgl_next;
};
TAILQ_HEAD(ifg_list_head, ifg_list);

namespace {

rb_tree_t pfi_ifs;
bool pfi_initialized;
struct pool pfi_addr_pl;
// Scratch array shared by all table refills: pfi_table_update resets the count, pfi_address_add
// appends. Its contents mean nothing between refills, and two refills must not overlap.
struct pfr_addr *pfi_buffer;
int pfi_buffer_cnt;
int pfi_buffer_max;
constexpr int PFI_BUFFER_MAX = 0x10000;
TAILQ_HEAD(, ifg_group) ifg_head = TAILQ_HEAD_INITIALIZER(ifg_head);

// The interface layer keeps no groups: each interface's membership list
// lives here, found by the interface.
struct if_groups {
	struct ifnet *ifp;
	struct ifg_list_head head;
	struct if_groups *next;
};
struct if_groups *if_groups_all;

int
kif_compare(void *, const void *a, const void *b)
{
	const int d = strncmp(((const struct pfi_kif *)a)->pfik_name,
	    ((const struct pfi_kif *)b)->pfik_name, IFNAMSIZ_PF);
	return d < 0 ? -1 : d > 0;
}

// Has to order names exactly as kif_compare does, or lookups by name would miss records that are
// in the tree. The key is a plain string, not a record.
int
kif_compare_key(void *, const void *a, const void *key)
{
	const int d = strncmp(((const struct pfi_kif *)a)->pfik_name, (const char *)key, IFNAMSIZ_PF);
	return d < 0 ? -1 : d > 0;
}

const rb_tree_ops_t kif_ops = {
	kif_compare, kif_compare_key, __builtin_offsetof(struct pfi_kif, pfik_tree), nullptr,
};

struct ifg_list_head *
if_get_groups(struct ifnet *ifp)
{
	for (struct if_groups *g = if_groups_all; g != nullptr; g = g->next)
		if (g->ifp == ifp)
			return &g->head;
	return nullptr;
}

void
if_init_groups(struct ifnet *ifp)
{
	if (if_get_groups(ifp) != nullptr)
		return;
	struct if_groups *g = (struct if_groups *)kmem_zalloc(sizeof(*g), KM_SLEEP);
	g->ifp = ifp;
	TAILQ_INIT(&g->head);
	g->next = if_groups_all;
	if_groups_all = g;
}

// Frees just the list head, not memberships still on it, so the interface must have left its
// groups first.
void
if_destroy_groups(struct ifnet *ifp)
{
	for (struct if_groups **gp = &if_groups_all; *gp != nullptr; gp = &(*gp)->next)
		if ((*gp)->ifp == ifp) {
			struct if_groups *g = *gp;
			*gp = g->next;
			kmem_free(g, sizeof(*g));
			return;
		}
}

void pfi_kif_update(struct pfi_kif *);
int pfi_attach_ifgroup(struct ifg_group *);
void pfi_detach_ifgroup(struct ifg_group *);
void pfi_group_change(const char *);

// The new group has a reference count of zero, and if_addgroup takes the first reference. The
// record is attached before the group is linked, so a failure needs no unlinking.
struct ifg_group *
if_creategroup(const char *groupname)
{
	struct ifg_group *ifg = (struct ifg_group *)kmem_zalloc(sizeof(*ifg), KM_NOSLEEP);
	if (ifg == nullptr)
		return nullptr;
	strlcpy(ifg->ifg_group, groupname, sizeof(ifg->ifg_group));
	TAILQ_INIT(&ifg->ifg_members);
	if (pfi_attach_ifgroup(ifg) != 0) {
		kmem_free(ifg, sizeof(*ifg));
		return nullptr;
	}
	TAILQ_INSERT_TAIL(&ifg_head, ifg, ifg_next);
	return ifg;
}

// The group an interface's driver name gives: its name up to the first
// digit.
void
driver_group(const struct ifnet *ifp, char *out)
{
	// For example, "wm0" gives "wm". A name that starts with a digit gives an empty string, for
	// which the callers skip the driver group.
	size_t i = 0;
	for (; i < IFNAMSIZ_PF - 1 && ifp->if_xname[i] != '\0'; i++) {
		if (ifp->if_xname[i] >= '0' && ifp->if_xname[i] <= '9')
			break;
		out[i] = ifp->if_xname[i];
	}
	out[i] = '\0';
}

void
pfi_init_groups(struct ifnet *ifp)
{
	char p[IFNAMSIZ_PF];
	if_init_groups(ifp);
	if_addgroup(ifp, "all");
	driver_group(ifp, p);
	if (p[0] != '\0')
		if_addgroup(ifp, p);
}

void
pfi_destroy_groups(struct ifnet *ifp)
{
	char p[IFNAMSIZ_PF];
	driver_group(ifp, p);
	if (p[0] != '\0')
		if_delgroup(ifp, p);
	if_delgroup(ifp, "all");
	// Comes last because if_delgroup finds the memberships through the list that is freed here.
	if_destroy_groups(ifp);
}

void pfi_attach_ifnet(struct ifnet *);
void pfi_detach_ifnet(struct ifnet *);

}  // namespace

int
if_addgroup(struct ifnet *ifp, const char *groupname)
{
	const size_t len = strlen(groupname);
	// Groups and interfaces share one name space of records, so a trailing digit is refused to
	// keep a group from being taken for a numbered interface.
	if (len > 0 && groupname[len - 1] >= '0' && groupname[len - 1] <= '9')
		return EINVAL;
	struct ifg_list_head *groups = if_get_groups(ifp);
	if (groups == nullptr)
		return ENOENT;
	struct ifg_list *ifgl;
	TAILQ_FOREACH(ifgl, groups, ifgl_next)
		if (strcmp(ifgl->ifgl_group->ifg_group, groupname) == 0)
			return EEXIST;
	// Both membership records are allocated before the group is looked up or created, so running
	// out of memory never leaves a group without members behind.
	ifgl = (struct ifg_list *)kmem_zalloc(sizeof(*ifgl), KM_NOSLEEP);
	if (ifgl == nullptr)
		return ENOMEM;
	struct ifg_member *ifgm = (struct ifg_member *)kmem_zalloc(sizeof(*ifgm), KM_NOSLEEP);
	if (ifgm == nullptr) {
		kmem_free(ifgl, sizeof(*ifgl));
		return ENOMEM;
	}
	struct ifg_group *ifg;
	TAILQ_FOREACH(ifg, &ifg_head, ifg_next)
		if (strcmp(ifg->ifg_group, groupname) == 0)
			break;
	if (ifg == nullptr && (ifg = if_creategroup(groupname)) == nullptr) {
		kmem_free(ifgl, sizeof(*ifgl));
		kmem_free(ifgm, sizeof(*ifgm));
		return ENOMEM;
	}
	ifg->ifg_refcnt++;
	ifgl->ifgl_group = ifg;
	ifgm->ifgm_ifp = ifp;
	TAILQ_INSERT_TAIL(&ifg->ifg_members, ifgm, ifgm_next);
	TAILQ_INSERT_TAIL(groups, ifgl, ifgl_next);
	// Told only after both lists are linked, so that refilled tables include the new member.
	pfi_group_change(groupname);
	return 0;
}

int
if_delgroup(struct ifnet *ifp, const char *groupname)
{
	struct ifg_list_head *groups = if_get_groups(ifp);
	if (groups == nullptr)
		return ENOENT;
	struct ifg_list *ifgl;
	TAILQ_FOREACH(ifgl, groups, ifgl_next)
		if (strcmp(ifgl->ifgl_group->ifg_group, groupname) == 0)
			break;
	if (ifgl == nullptr)
		return ENOENT;
	TAILQ_REMOVE(groups, ifgl, ifgl_next);
	struct ifg_group *ifg = ifgl->ifgl_group;
	struct ifg_member *ifgm;
	TAILQ_FOREACH(ifgm, &ifg->ifg_members, ifgm_next)
		if (ifgm->ifgm_ifp == ifp)
			break;
	if (ifgm != nullptr) {
		TAILQ_REMOVE(&ifg->ifg_members, ifgm, ifgm_next);
		kmem_free(ifgm, sizeof(*ifgm));
	}
	// With the last member gone, the group leaves the list and gives up its record before it is
	// freed; otherwise the record's pfik_group would dangle.
	if (--ifg->ifg_refcnt == 0) {
		TAILQ_REMOVE(&ifg_head, ifg, ifg_next);
		pfi_detach_ifgroup(ifg);
		kmem_free(ifg, sizeof(*ifg));
	}
	kmem_free(ifgl, sizeof(*ifgl));
	pfi_group_change(groupname);
	return 0;
}

void
pfi_initialize(void)
{
	if (pfi_initialized)
		return;
	// Set before the work starts because creating the groups below comes back here through
	// pfi_attach_ifgroup; with the flag still false that would recurse and initialise the tree
	// again.
	pfi_initialized = true;
	rb_tree_init(&pfi_ifs, &kif_ops);
	pool_init(&pfi_addr_pl, sizeof(struct pfi_dynaddr), 0, 0, 0, "pfiaddrpl",
	    &pool_allocator_nointr, IPL_NONE);
	pfi_buffer_max = 64;
	pfi_buffer = (struct pfr_addr *)kmem_zalloc((size_t)pfi_buffer_max * sizeof(*pfi_buffer),
	    KM_SLEEP);
	if ((pfi_all = pfi_kif_get("all")) == nullptr)
		panic("pfi_kif_get for pfi_all failed");
	// Adopts interfaces that were attached before the filter; later ones are announced through the
	// hooks added below.
	for (size_t i = 0; i < if_indexlim; i++) {
		struct ifnet *ifp = ifindex2ifnet != nullptr ? ifindex2ifnet[i] : nullptr;
		if (ifp == nullptr)
			continue;
		pfi_init_groups(ifp);
		pfi_attach_ifnet(ifp);
	}
	(void)pfil_add_hook(pfil_ifnet_wrapper, nullptr, PFIL_IFNET, &if_pfil);
	(void)pfil_add_hook(pfil_ifaddr_wrapper, nullptr, PFIL_IFADDR, &if_pfil);
}

// Finds or creates the record for a name, cut to IFNAMSIZ_PF - 1 characters. A new record has no
// references, so a caller that keeps the pointer must take one with pfi_kif_ref. Null means no
// memory.
struct pfi_kif *
pfi_kif_get(const char *kif_name)
{
	char name[IFNAMSIZ_PF];
	strlcpy(name, kif_name, sizeof(name));
	struct pfi_kif *kif = (struct pfi_kif *)rb_tree_find_node(&pfi_ifs, name);
	if (kif != nullptr)
		return kif;
	kif = (struct pfi_kif *)kmem_zalloc(sizeof(*kif), KM_NOSLEEP);
	if (kif == nullptr)
		return nullptr;
	strlcpy(kif->pfik_name, name, sizeof(kif->pfik_name));
	// A clock below two hours (7200 seconds) is taken as not yet set, and the start time stays 0
	// until pfi_get_ifaces first lists the record.
	kif->pfik_tzero = time_second > 7200 ? (uint32_t)time_second : 0;
	TAILQ_INIT(&kif->pfik_dynaddrs);
	rb_tree_insert_node(&pfi_ifs, kif);
	return kif;
}

struct pfi_kif *
pfi_kif_of_ifp(struct ifnet *ifp)
{
	struct pfi_kif *k = (struct pfi_kif *)rb_tree_find_node(&pfi_ifs, ifp->if_xname);
	// A record may exist for the name alone, for instance made by a rule, or still be tied to a
	// different interface; it is then pointed at this one below.
	if (k != nullptr && k->pfik_ifp == ifp)
		return k;
	// An interface the hooks never announced (attached before pf).
	if (k == nullptr && (k = pfi_kif_get(ifp->if_xname)) == nullptr)
		return nullptr;
	k->pfik_ifp = ifp;
	return k;
}

void
pfi_kif_ref(struct pfi_kif *kif, int what)
{
	switch (what) {
	case PFI_KIF_REF_RULE:
		kif->pfik_rules++;
		break;
	case PFI_KIF_REF_STATE:
		kif->pfik_states++;
		break;
	default:
		panic("pfi_kif_ref with unknown type");
	}
}

// Drops a reference and frees the record when nothing holds it any more, so the pointer must not
// be used afterwards. PFI_KIF_REF_NONE drops nothing and just runs the freeing test, for callers
// that have cleared pfik_ifp or pfik_group.
void
pfi_kif_unref(struct pfi_kif *kif, int what)
{
	if (kif == nullptr)
		return;
	switch (what) {
	case PFI_KIF_REF_NONE:
		break;
	case PFI_KIF_REF_RULE:
		// A count that would go below zero is reported and left alone, and the record is kept.
		if (kif->pfik_rules <= 0) {
			printf("pfi_kif_unref: rules refcount <= 0\n");
			return;
		}
		kif->pfik_rules--;
		break;
	case PFI_KIF_REF_STATE:
		if (kif->pfik_states <= 0) {
			printf("pfi_kif_unref: state refcount <= 0\n");
			return;
		}
		kif->pfik_states--;
		break;
	default:
		panic("pfi_kif_unref with unknown type");
	}
	// A live interface or group keeps its record even with both counts at zero, and pfi_all stays
	// for good, since code holds that pointer without a reference.
	if (kif->pfik_ifp != nullptr || kif->pfik_group != nullptr || kif == pfi_all)
		return;
	if (kif->pfik_rules || kif->pfik_states)
		return;
	rb_tree_remove_node(&pfi_ifs, kif);
	kmem_free(kif, sizeof(*kif));
}

void
pfi_kif_ref_rule(struct pfi_kif *k)
{
	if (k != nullptr)
		pfi_kif_ref(k, PFI_KIF_REF_RULE);
}

void
pfi_kif_unref_rule(struct pfi_kif *k)
{
	pfi_kif_unref(k, PFI_KIF_REF_RULE);
}

// A rule without an interface matches every packet. A rule on a group matches when the packet's
// interface is a member, which is found by comparing group pointers rather than names.
int
pfi_kif_match(const struct pfi_kif *rule_kif, const struct pfi_kif *packet_kif)
{
	if (rule_kif == nullptr || rule_kif == packet_kif)
		return 1;
	if (rule_kif->pfik_group != nullptr && packet_kif != nullptr && packet_kif->pfik_ifp != nullptr) {
		struct ifg_list_head *groups = if_get_groups(packet_kif->pfik_ifp);
		if (groups == nullptr)
			return 0;
		struct ifg_list *p;
		TAILQ_FOREACH(p, groups, ifgl_next)
			if (p->ifgl_group == rule_kif->pfik_group)
				return 1;
	}
	return 0;
}

namespace {

void
pfi_attach_ifnet(struct ifnet *ifp)
{
	pfi_initialize();
	const int s = splsoftnet();
	// Must precede pfi_kif_update, or the tables would still look current and keep their old
	// addresses.
	pfi_update++;
	struct pfi_kif *kif = pfi_kif_get(ifp->if_xname);
	if (kif == nullptr)
		panic("pfi_kif_get failed");
	kif->pfik_ifp = ifp;
	pfi_kif_update(kif);
	splx(s);
}

void
pfi_detach_ifnet(struct ifnet *ifp)
{
	const int s = splsoftnet();
	pfi_update++;
	struct pfi_kif *kif = (struct pfi_kif *)rb_tree_find_node(&pfi_ifs, ifp->if_xname);
	if (kif != nullptr && kif->pfik_ifp == ifp) {
		// Runs while pfik_ifp is still set, because pfi_kif_update reaches the interface's groups
		// through it. Only then is the link cut and the record offered for freeing.
		pfi_kif_update(kif);
		kif->pfik_ifp = nullptr;
		pfi_kif_unref(kif, PFI_KIF_REF_NONE);
	}
	splx(s);
}

// A group's record: ENOMEM, not a panic, when it cannot be had, as a
// group is made on a request that can fail.
int
pfi_attach_ifgroup(struct ifg_group *ifg)
{
	pfi_initialize();
	const int s = splsoftnet();
	pfi_update++;
	struct pfi_kif *kif = pfi_kif_get(ifg->ifg_group);
	if (kif == nullptr) {
		splx(s);
		return ENOMEM;
	}
	kif->pfik_group = ifg;
	ifg->ifg_pf_kif = kif;
	splx(s);
	return 0;
}

void
pfi_detach_ifgroup(struct ifg_group *ifg)
{
	const int s = splsoftnet();
	pfi_update++;
	struct pfi_kif *kif = ifg->ifg_pf_kif;
	if (kif != nullptr) {
		// Both directions of the link are cleared before the unref, which would otherwise see a
		// live group and keep the record.
		kif->pfik_group = nullptr;
		ifg->ifg_pf_kif = nullptr;
		pfi_kif_unref(kif, PFI_KIF_REF_NONE);
	}
	splx(s);
}

void
pfi_group_change(const char *group)
{
	const int s = splsoftnet();
	pfi_update++;
	struct pfi_kif *kif = pfi_kif_get(group);
	if (kif == nullptr)
		panic("pfi_kif_get failed");
	pfi_kif_update(kif);
	splx(s);
}

int
pfi_unmask(const void *addr)
{
	const union pf_addr *m = (const union pf_addr *)addr;
	int i = 0, b = 0;
	while (i < 4 && m->addr32[i] == 0xffffffff) {
		b += 32;
		i++;
	}
	if (i < 4) {
		uint32_t tmp = ntohl(m->addr32[i]);
		for (int j = 31; j >= 0 && (tmp & (1u << j)); j--)
			b++;
	}
	return b;
}

void
pfi_address_add(const struct sockaddr *sa, uint8_t af, int net)
{
	// The buffer doubles when full, from 64 entries up to 65536. Past that, or without memory, the
	// address is dropped with a message and the refill goes on with those already gathered.
	if (pfi_buffer_cnt >= pfi_buffer_max) {
		const int new_max = pfi_buffer_max * 2;
		if (new_max > PFI_BUFFER_MAX) {
			printf("pfi_address_add: address buffer full (%d/%d)\n", pfi_buffer_cnt,
			    PFI_BUFFER_MAX);
			return;
		}
		struct pfr_addr *p =
		    (struct pfr_addr *)kmem_zalloc((size_t)new_max * sizeof(*p), KM_NOSLEEP);
		if (p == nullptr) {
			printf("pfi_address_add: no memory to grow buffer (%d/%d)\n", pfi_buffer_cnt,
			    PFI_BUFFER_MAX);
			return;
		}
		memcpy(p, pfi_buffer, (size_t)pfi_buffer_max * sizeof(*p));
		kmem_free(pfi_buffer, (size_t)pfi_buffer_max * sizeof(*p));
		pfi_buffer = p;
		pfi_buffer_max = new_max;
	}
	// An IPv4 prefix above 32 is raised to 128, the mark for a whole host address, which skips the
	// masking below; the last step stores it as 32.
	if (af == PF_INET && net > 32)
		net = 128;
	struct pfr_addr *p = pfi_buffer + pfi_buffer_cnt++;
	memset(p, 0, sizeof(*p));
	p->pfra_af = af;
	p->pfra_net = (uint8_t)net;
	if (af == PF_INET)
		memcpy(&p->pfra_u, &((const struct sockaddr_in *)sa)->sin_addr, 4);
	else {
		memcpy(&p->pfra_u, &((const struct sockaddr_in6 *)sa)->sin6_addr, 16);
		const uint8_t b0 = p->pfra_u.addr8[0], b1 = p->pfra_u.addr8[1];
		// The IPv6 stack keeps the interface index in the second 16-bit word of link-local and
		// interface-local addresses. It is cleared so that the table entry equals the address seen
		// in packets.
		const bool linklocal = b0 == 0xfe && (b1 & 0xc0) == 0x80;
		const bool mc_local = b0 == 0xff && ((b1 & 0x0f) == 0x01 || (b1 & 0x0f) == 0x02);
		if (linklocal || mc_local)
			p->pfra_u.addr16[1] = 0;
	}
	if (net < 128) {
		const int bits = af == PF_INET ? 32 : 128;
		if (net > bits)
			net = bits;
		for (int i = net; i < bits; i++)
			p->pfra_u.addr8[i / 8] &= (uint8_t)~(0x80 >> (i % 8));
	}
	if (af == PF_INET && p->pfra_net == 128)
		p->pfra_net = 32;
}

// Appends the interface's addresses that the modifier flags select. The tests run from general to
// specific, and an address that fails one adds nothing.
void
pfi_instance_add(struct ifnet *ifp, int net, int flags)
{
	int got4 = 0, got6 = 0;
	struct ifaddr *ia;
	IFADDR_FOREACH(ia, ifp) {
		if (ia->ifa_addr == nullptr)
			continue;
		const uint8_t af = ia->ifa_addr->sa_family;
		if (af != PF_INET && af != PF_INET6)
			continue;
		if ((flags & PFI_AFLAG_BROADCAST) && af == PF_INET6)
			continue;
		if ((flags & PFI_AFLAG_BROADCAST) && !(ifp->if_flags & IFF_BROADCAST))
			continue;
		if ((flags & PFI_AFLAG_PEER) && !(ifp->if_flags & IFF_POINTOPOINT))
			continue;
		if ((flags & PFI_AFLAG_NETWORK) && af == PF_INET6) {
			const uint8_t *a =
			    ((const struct sockaddr_in6 *)ia->ifa_addr)->sin6_addr.s6_addr;
			if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80)
				continue;
		}
		// Keeps the first address of each family that got past the tests above; got4 and got6 are
		// set just after this, so later ones count as aliases.
		if (flags & PFI_AFLAG_NOALIAS) {
			if (af == PF_INET && got4)
				continue;
			if (af == PF_INET6 && got6)
				continue;
		}
		if (af == PF_INET)
			got4 = 1;
		else
			got6 = 1;
		int net2 = net;
		// 128 means the rule gave no prefix of its own, and only then does the interface's netmask
		// decide. A prefix written in the rule wins over it.
		if (net2 == 128 && (flags & PFI_AFLAG_NETWORK) && ia->ifa_netmask != nullptr) {
			if (af == PF_INET)
				net2 = pfi_unmask(&((const struct sockaddr_in *)ia->ifa_netmask)->sin_addr);
			else
				net2 = pfi_unmask(&((const struct sockaddr_in6 *)ia->ifa_netmask)->sin6_addr);
		}
		if (af == PF_INET && net2 > 32)
			net2 = 32;
		if (flags & PFI_AFLAG_BROADCAST) {
			if (ia->ifa_broadaddr != nullptr)
				pfi_address_add(ia->ifa_broadaddr, af, net2);
		} else if (flags & PFI_AFLAG_PEER) {
			if (ia->ifa_dstaddr != nullptr)
				pfi_address_add(ia->ifa_dstaddr, af, net2);
		} else
			pfi_address_add(ia->ifa_addr, af, net2);
	}
}

// Replaces the table's contents with the current addresses of the interface, or of every member of
// the group. A record with neither yields an empty table, so a rule naming an absent interface
// matches nothing.
void
pfi_table_update(struct pfr_ktable *kt, struct pfi_kif *kif, int net, int flags)
{
	pfi_buffer_cnt = 0;
	if (kif->pfik_ifp != nullptr)
		pfi_instance_add(kif->pfik_ifp, net, flags);
	else if (kif->pfik_group != nullptr) {
		struct ifg_member *ifgm;
		TAILQ_FOREACH(ifgm, &kif->pfik_group->ifg_members, ifgm_next)
			pfi_instance_add(ifgm->ifgm_ifp, net, flags);
	}
	int size2 = 0;
	const int e = pfr_set_addrs(&kt->pfrkt_t, pfi_buffer, pfi_buffer_cnt, &size2, nullptr, nullptr,
	    nullptr, 0, PFR_TBL_ALLMASK);
	if (e)
		printf("pfi_table_update: cannot set %d new addresses into table %s: %d\n",
		    pfi_buffer_cnt, kt->pfrkt_name, e);
}

void
pfi_dynaddr_update(struct pfi_dynaddr *dyn)
{
	if (dyn == nullptr || dyn->pfid_kif == nullptr || dyn->pfid_kt == nullptr)
		panic("pfi_dynaddr_update");
	struct pfr_ktable *kt = dyn->pfid_kt;
	// Several dynamic addresses can share one table, so the first one updated refills it and the
	// others find the stamp current. Each still refreshes its own cached counts and addresses
	// below.
	if ((uint32_t)kt->pfrkt_larg != pfi_update) {
		pfi_table_update(kt, dyn->pfid_kif, dyn->pfid_net, dyn->pfid_iflags);
		kt->pfrkt_larg = pfi_update;
	}
	pfr_dynaddr_update(kt, dyn);
}

// Refreshes the dynamic addresses on this record, then those of its interface's groups, as a
// group's table holds its members' addresses too. Callers bump pfi_update first.
void
pfi_kif_update(struct pfi_kif *kif)
{
	struct pfi_dynaddr *p;
	TAILQ_FOREACH(p, &kif->pfik_dynaddrs, entry)
		pfi_dynaddr_update(p);
	if (kif->pfik_ifp != nullptr) {
		struct ifg_list_head *groups = if_get_groups(kif->pfik_ifp);
		if (groups == nullptr)
			return;
		struct ifg_list *ifgl;
		TAILQ_FOREACH(ifgl, groups, ifgl_next)
			if (ifgl->ifgl_group->ifg_pf_kif != nullptr)
				pfi_kif_update(ifgl->ifgl_group->ifg_pf_kif);
	}
}

}  // namespace

int
pfil_ifnet_wrapper(void *, struct mbuf **mp, struct ifnet *ifp, int)
{
	// For interface events the hook's mbuf argument carries a command number cast to a pointer, so
	// it must never be dereferenced.
	const u_long cmd = (u_long)mp;
	switch (cmd) {
	case PFIL_IFNET_ATTACH:
		// The groups come first so that the update in pfi_attach_ifnet already reaches them;
		// detaching goes in the opposite order.
		pfi_init_groups(ifp);
		pfi_attach_ifnet(ifp);
		break;
	case PFIL_IFNET_DETACH:
		pfi_detach_ifnet(ifp);
		pfi_destroy_groups(ifp);
		break;
	default:
		// Other events of the interface layer concern no record here.
		break;
	}
	return 0;
}

int
pfil_ifaddr_wrapper(void *, struct mbuf **mp, struct ifnet *ifp, int)
{
	// Whichever command changed an address (the address ioctls, or the
	// point-to-point layers' own), the interface's addresses are reread.
	(void)mp;
	const int s = splsoftnet();
	pfi_update++;
	struct pfi_kif *kif = (struct pfi_kif *)rb_tree_find_node(&pfi_ifs, ifp->if_xname);
	if (kif != nullptr)
		pfi_kif_update(kif);
	splx(s);
	return 0;
}

// Uses the address count cached per family: none never matches, a single one is compared directly
// with its mask, and only more than one costs a table lookup.
int
pfi_match_addr(struct pfi_dynaddr *dyn, const union pf_addr *a, uint8_t af)
{
	switch (af) {
	case PF_INET:
		switch (dyn->pfid_acnt4) {
		case 0:
			return 0;
		case 1:
			return pf_match_addr(0, &dyn->pfid_addr4, &dyn->pfid_mask4, a, PF_INET);
		default:
			return pfr_match_addr(dyn->pfid_kt, a, PF_INET);
		}
	case PF_INET6:
		switch (dyn->pfid_acnt6) {
		case 0:
			return 0;
		case 1:
			return pf_match_addr(0, &dyn->pfid_addr6, &dyn->pfid_mask6, a, PF_INET6);
		default:
			return pfr_match_addr(dyn->pfid_kt, a, PF_INET6);
		}
	default:
		return 0;
	}
}

// Returns 0 on success and also for an address that is not dynamic, in which case k->dyn stays
// null. A return of 1 means everything taken so far has been given back.
int
pfi_dynaddr_setup(struct pf_addr_wrap *aw, struct pf_addr_kref *k, uint8_t af)
{
	k->dyn = nullptr;
	if (aw->type != PF_ADDR_DYNIFTL)
		return 0;
	struct pfi_dynaddr *dyn = (struct pfi_dynaddr *)pool_get(&pfi_addr_pl, PR_NOWAIT);
	if (dyn == nullptr)
		return 1;
	memset(dyn, 0, sizeof(*dyn));
	const int s = splsoftnet();
	aw->v.ifname[IFNAMSIZ_PF - 1] = '\0';
	if (strcmp(aw->v.ifname, "self") == 0)
		dyn->pfid_kif = pfi_kif_get("all");
	else
		dyn->pfid_kif = pfi_kif_get(aw->v.ifname);
	struct pf_ruleset *ruleset = nullptr;
	char tblname[PF_TABLE_NAME_SIZE];
	if (dyn->pfid_kif == nullptr)
		goto fail;
	pfi_kif_ref(dyn->pfid_kif, PFI_KIF_REF_RULE);
	// A full IPv4 mask becomes 128, the same "no prefix given" value as for IPv6, so the tests on
	// 128 work for both families.
	dyn->pfid_net = pfi_unmask(&aw->v.a.mask);
	if (af == PF_INET && dyn->pfid_net == 32)
		dyn->pfid_net = 128;
	// The table name spells out what decides its contents, so equal addresses in different rules
	// share one table. Interface wm0 with the network flag and a 24-bit mask gives
	// "wm0:network/24".
	strlcpy(tblname, aw->v.ifname, sizeof(tblname));
	if (aw->iflags & PFI_AFLAG_NETWORK)
		strlcat(tblname, ":network", sizeof(tblname));
	if (aw->iflags & PFI_AFLAG_BROADCAST)
		strlcat(tblname, ":broadcast", sizeof(tblname));
	if (aw->iflags & PFI_AFLAG_PEER)
		strlcat(tblname, ":peer", sizeof(tblname));
	if (aw->iflags & PFI_AFLAG_NOALIAS)
		strlcat(tblname, ":0", sizeof(tblname));
	if (dyn->pfid_net != 128) {
		char num[8];
		snprintf(num, sizeof(num), "/%d", dyn->pfid_net);
		strlcat(tblname, num, sizeof(tblname));
	}
	if ((ruleset = pf_find_or_create_ruleset("_pf")) == nullptr)
		goto fail;
	if ((dyn->pfid_kt = pfr_attach_table(ruleset, tblname)) == nullptr) {
		// A table that failed after joining the ruleset has already
		// taken an empty ruleset away with it.
		if ((ruleset = pf_find_ruleset("_pf")) != nullptr)
			pf_remove_if_empty_ruleset(ruleset);
		goto fail;
	}
	dyn->pfid_kt->pfrkt_flags |= PFR_TBL_ACTIVE;
	dyn->pfid_iflags = aw->iflags;
	dyn->pfid_af = af;
	// Linked only after the last step that can fail, and before pfi_kif_update, which finds the
	// entry through this list and fills its table for the first time.
	TAILQ_INSERT_TAIL(&dyn->pfid_kif->pfik_dynaddrs, dyn, entry);
	k->dyn = dyn;
	pfi_kif_update(dyn->pfid_kif);
	splx(s);
	return 0;
fail:
	// The structure was zeroed on allocation, so a null pointer shows which references were never
	// taken.
	if (dyn->pfid_kt != nullptr)
		pfr_detach_table(dyn->pfid_kt);
	if (dyn->pfid_kif != nullptr)
		pfi_kif_unref(dyn->pfid_kif, PFI_KIF_REF_RULE);
	pool_put(&pfi_addr_pl, dyn);
	splx(s);
	return 1;
}

void
pfi_dynaddr_remove(struct pf_addr_wrap *aw, struct pf_addr_kref *k)
{
	struct pfi_dynaddr *dyn = k->dyn;
	if (aw->type != PF_ADDR_DYNIFTL || dyn == nullptr || dyn->pfid_kif == nullptr ||
	    dyn->pfid_kt == nullptr) {
		k->dyn = nullptr;
		return;
	}
	const int s = splsoftnet();
	// Must come before the unref, which may free the record that holds this list.
	TAILQ_REMOVE(&dyn->pfid_kif->pfik_dynaddrs, dyn, entry);
	pfi_kif_unref(dyn->pfid_kif, PFI_KIF_REF_RULE);
	dyn->pfid_kif = nullptr;
	pfr_detach_table(dyn->pfid_kt);
	dyn->pfid_kt = nullptr;
	pool_put(&pfi_addr_pl, dyn);
	k->dyn = nullptr;
	splx(s);
}

void
pfi_dynaddr_copyout(struct pf_addr_wrap *aw, const struct pf_addr_kref *k)
{
	if (aw->type != PF_ADDR_DYNIFTL)
		return;
	aw->p = 0;
	if (k->dyn == nullptr || k->dyn->pfid_kif == nullptr)
		return;
	// The caller is given the number of addresses currently behind the name, both families
	// together, in place of a pointer; 0 means none or not set up.
	aw->p = (uint32_t)(k->dyn->pfid_acnt4 + k->dyn->pfid_acnt6);
}

// Returns 1 when the record should be passed over. An empty filter keeps everything, an exact name
// keeps itself, and a name without a trailing digit also keeps its numbered units: "wm" keeps
// "wm0" and "wm12" but not "wmx0", while "wm0" does not keep "wm01".
int
pfi_skip_if(const char *filter, const struct pfi_kif *p)
{
	if (filter == nullptr || !*filter)
		return 0;
	if (strcmp(p->pfik_name, filter) == 0)
		return 0;
	const size_t n = strlen(filter);
	if (n < 1 || n >= IFNAMSIZ_PF)
		return 1;
	if (filter[n - 1] >= '0' && filter[n - 1] <= '9')
		return 1;
	if (strncmp(p->pfik_name, filter, n) != 0)
		return 1;
	return !(p->pfik_name[n] >= '0' && p->pfik_name[n] <= '9');
}

void
pfi_fill_oldstatus(struct pf_status *pfs)
{
	const int s = splsoftnet();
	struct pfi_kif *p = (struct pfi_kif *)rb_tree_find_node(&pfi_ifs, pfs->ifname);
	if (p == nullptr) {
		splx(s);
		return;
	}
	memset(pfs->pcounters, 0, sizeof(pfs->pcounters));
	memset(pfs->bcounters, 0, sizeof(pfs->bcounters));
	for (int i = 0; i < 2; i++)
		for (int j = 0; j < 2; j++)
			for (int k = 0; k < 2; k++) {
				pfs->pcounters[i][j][k] = p->pfik_packets[i][j][k];
				// Packets keep all three indexes, but the byte counters have only two, so both
				// values of k are added up; this is why they were zeroed first.
				pfs->bcounters[i][j] += p->pfik_bytes[i][j][k];
			}
	splx(s);
}

void
pfi_clr_istats(const char *name)
{
	const int s = splsoftnet();
	for (struct pfi_kif *p = (struct pfi_kif *)RB_TREE_MIN(&pfi_ifs); p != nullptr;
	     p = (struct pfi_kif *)rb_tree_iterate(&pfi_ifs, p, RB_DIR_RIGHT)) {
		if (pfi_skip_if(name, p))
			continue;
		memset(p->pfik_packets, 0, sizeof(p->pfik_packets));
		memset(p->pfik_bytes, 0, sizeof(p->pfik_bytes));
		p->pfik_tzero = (uint32_t)time_second;
	}
	splx(s);
}

// On entry *size is the room in buf counted in records, on success the number of records that
// matched. With room for 2 and 5 matches, 2 are copied and 5 is returned, which tells the caller
// how much to ask for.
int
pfi_get_ifaces(const char *name, void *buf, int *size)
{
	const int s = splsoftnet();
	int n = 0;
	struct pfi_kif *nextp;
	for (struct pfi_kif *p = (struct pfi_kif *)RB_TREE_MIN(&pfi_ifs); p != nullptr; p = nextp) {
		nextp = (struct pfi_kif *)rb_tree_iterate(&pfi_ifs, p, RB_DIR_RIGHT);
		if (pfi_skip_if(name, p))
			continue;
		if (*size > n++) {
			if (!p->pfik_tzero)
				p->pfik_tzero = (uint32_t)time_second;
			struct pfi_kif_image img;
			// Zeroed so that padding and unset fields do not carry kernel stack contents out to
			// the user.
			memset(&img, 0, sizeof(img));
			memcpy(img.pfik_name, p->pfik_name, sizeof(img.pfik_name));
			for (int i = 0; i < 2; i++)
				for (int j = 0; j < 2; j++)
					for (int k = 0; k < 2; k++) {
						img.pfik_packets[i][j][k] = p->pfik_packets[i][j][k];
						img.pfik_bytes[i][j][k] = p->pfik_bytes[i][j][k];
					}
			img.pfik_tzero = p->pfik_tzero;
			img.pfik_flags = p->pfik_flags;
			img.pfik_states = p->pfik_states;
			img.pfik_rules = p->pfik_rules;
			// The reference keeps the record in the tree during copyout, which can fault. The
			// successor is read again afterwards, as it may have changed, and before the unref,
			// which can free p.
			pfi_kif_ref(p, PFI_KIF_REF_RULE);
			const int error = copyout(&img, (uint8_t *)buf + (size_t)(n - 1) * sizeof(img),
			    sizeof(img));
			nextp = (struct pfi_kif *)rb_tree_iterate(&pfi_ifs, p, RB_DIR_RIGHT);
			pfi_kif_unref(p, PFI_KIF_REF_RULE);
			if (error) {
				splx(s);
				return EFAULT;
			}
		}
	}
	splx(s);
	*size = n;
	return 0;
}

// Adds flags to the records the filter keeps; bits already set stay. Finding no match is not an
// error.
int
pfi_set_flags(const char *name, int flags)
{
	const int s = splsoftnet();
	for (struct pfi_kif *p = (struct pfi_kif *)RB_TREE_MIN(&pfi_ifs); p != nullptr;
	     p = (struct pfi_kif *)rb_tree_iterate(&pfi_ifs, p, RB_DIR_RIGHT))
		if (!pfi_skip_if(name, p))
			p->pfik_flags |= flags;
	splx(s);
	return 0;
}

int
pfi_clear_flags(const char *name, int flags)
{
	const int s = splsoftnet();
	for (struct pfi_kif *p = (struct pfi_kif *)RB_TREE_MIN(&pfi_ifs); p != nullptr;
	     p = (struct pfi_kif *)rb_tree_iterate(&pfi_ifs, p, RB_DIR_RIGHT))
		if (!pfi_skip_if(name, p))
			p->pfik_flags &= ~flags;
	splx(s);
	return 0;
}
