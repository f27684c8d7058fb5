// The filter's globals and shared helpers (addresses, reasons), attach,
// the packet-filter hooks, the tag registry and the per-packet annotation,
// and the packet tests of IPv4 and IPv6.

#include "dist/pf/net/pfvar.h"
#include "dist/pf/net/pf_norm.h"
#include "dist/pf/net/pf_absent.h"
#include "dist/pf/net/pf_table.h"
#include "dist/pf/net/if_pflog.h"
#include "dist/pf/net/pf_state.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/kmem.h"
#include "sys/pool.h"
#include "sys/kauth.h"
#include "sys/module.h"
#include "sys/kthread.h"
#include "sys/rwlock.h"
#include "sys/device.h"
#include "sys/arc4random.h"
#include "sys/endian.h"
#include "sys/socket.h"
#include "net/if.h"
#include "net/pfil.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/tcp.h"
#include "netinet/udp.h"
#include "netinet/ip_icmp.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"
#include "uvm/uvm_extern.h"
#include "lib/libkern/libkern.h"

// A kernel may have either stack, and pf without its log interfaces.
#pragma weak in_delayed_cksum
#pragma weak in6_delayed_cksum
#pragma weak pflog_packet

struct pf_status pf_status;
struct pf_rule pf_default_rule;
struct pf_tags pf_tags = TAILQ_HEAD_INITIALIZER(pf_tags);
int pf_state_lock;
// Set once both hooks are in and cleared on detach. Attach and detach test it first and answer
// EBUSY when there is nothing for them to do.
int pf_pfil_attached;
kauth_listener_t pf_listener;
// Serialises the control device's commands: readers share it, changing
// commands hold it alone; taken before the soft-network level is raised.
krwlock_t pf_consistency_lock;

struct pool pf_src_tree_pl, pf_state_pl, pf_state_key_pl, pf_altq_pl, pf_pooladdr_pl;

struct pf_pool_limit pf_pool_limits[PF_LIMIT_MAX];

namespace {

// One value for each PFTM_ index, in index order, so the order of entries matters. pfattach copies
// them into the default rule's timeout array.
const uint32_t default_timeouts[PFTM_MAX] = {
	120, 30, 86400, 900, 45, 90, 60, 30, 60, 20, 10, 60, 30, 60, 30, 10, 6000, 12000, 0, 30,
};

// Allows just two firewall request numbers; anything else is deferred, which leaves the decision
// to the other kauth listeners and the default policy.
int
pf_listener_cb(kauth_cred_t, int action, void *, void *arg0, void *, void *, void *)
{
	const unsigned long req = (unsigned long)arg0;
	if (action == KAUTH_NETWORK_FIREWALL && (req == 15 || req == 16))
		return KAUTH_RESULT_ALLOW;
	return KAUTH_RESULT_DEFER;
}

struct pfil_head *
head_of(int af)
{
	return pfil_head_get(PFIL_TYPE_AF, (void *)(intptr_t)af);
}

}  // namespace

// For IPv4 only the first word is written, so the other three words of dst keep their old
// contents. With any other family than the two handled here, dst is left untouched.
void
pf_addrcpy(union pf_addr *dst, const union pf_addr *src, uint8_t af)
{
	if (af == PF_INET)
		dst->addr32[0] = src->addr32[0];
	else if (af == PF_INET6)
		*dst = *src;
}

int
pf_addr_equal(const union pf_addr *a, const union pf_addr *b, uint8_t af)
{
	if (af == PF_INET)
		return a->addr32[0] == b->addr32[0];
	if (af == PF_INET6)
		return a->addr32[0] == b->addr32[0] && a->addr32[1] == b->addr32[1] &&
		    a->addr32[2] == b->addr32[2] && a->addr32[3] == b->addr32[3];
	return 0;
}

int
pf_addr_is_zero(const union pf_addr *a, uint8_t af)
{
	if (af == PF_INET)
		return a->addr32[0] == 0;
	if (af == PF_INET6)
		return (a->addr32[0] | a->addr32[1] | a->addr32[2] | a->addr32[3]) == 0;
	return 0;
}

// The reason is handed back before the range check, so a value outside the counter array still
// reaches the caller but is not counted.
void
pf_reason_count(int reason, unsigned short *out)
{
	if (out != nullptr)
		*out = (unsigned short)reason;
	if (reason >= 0 && reason < PFRES_MAX)
		pf_status.counters[reason]++;
}

// Resets both the numeric link fields and the k_ pointers, and leaves an empty, usable pool list.
// Whatever the pointers referred to is forgotten, not freed or unreferenced, so a rule that still
// holds such references must give them up first.
void
pf_rule_clear_krefs(struct pf_rule *r)
{
	memset(r->skip, 0, sizeof(r->skip));
	memset(r->entries, 0, sizeof(r->entries));
	r->rpool.list_first = r->rpool.list_last = r->rpool.cur = 0;
	r->kif = r->anchor = r->overload_tbl = 0;
	r->src.addr.p = r->dst.addr.p = 0;
	for (int i = 0; i < PF_SKIP_COUNT; i++)
		r->k_skip[i] = nullptr;
	r->k_entries.tqe_next = nullptr;
	r->k_entries.tqe_prev = nullptr;
	r->k_linked = false;
	TAILQ_INIT(&r->k_pool_list);
	r->k_pool_cur = nullptr;
	r->k_src = {};
	r->k_dst = {};
	r->k_kif = nullptr;
	r->k_anchor = nullptr;
	r->k_overload_tbl = nullptr;
}

// Returns the number of a known name with one more reference, or gives a new name the lowest free
// number. The list stays sorted by number, which the search for a gap depends on. With tags 1, 2
// and 4, the walk stops at 4 with new_tagid 3, and the new entry goes in before 4.
uint16_t
tagname2tag(struct pf_tags *head, const char *tagname)
{
	struct pf_tag_entry *tag, *p = nullptr;
	TAILQ_FOREACH(tag, head, entries)
		if (strcmp(tagname, tag->name) == 0) {
			tag->ref++;
			return tag->tag;
		}
	uint16_t new_tagid = 1;
	p = TAILQ_FIRST(head);
	if (p != nullptr && p->tag == 1) {
		for (; p != nullptr && p->tag == new_tagid; p = TAILQ_NEXT(p, entries))
			new_tagid = (uint16_t)(p->tag + 1);
	}
	// Zero means failure here, whether the numbers or the memory ran out, so it is never handed
	// out as a tag; tag_unref ignores it for the same reason.
	if (new_tagid > TAGID_MAX)
		return 0;
	tag = (struct pf_tag_entry *)kmem_zalloc(sizeof(*tag), KM_NOSLEEP);
	if (tag == nullptr)
		return 0;
	strlcpy(tag->name, tagname, sizeof(tag->name));
	tag->tag = new_tagid;
	tag->ref = 1;
	if (p != nullptr)
		TAILQ_INSERT_BEFORE(p, tag, entries);
	else
		TAILQ_INSERT_TAIL(head, tag, entries);
	return tag->tag;
}

// The buffer must hold PF_TAG_NAME_SIZE bytes. An unknown number leaves it unwritten, so the
// caller has to set it beforehand if it reads it regardless.
void
tag2tagname(struct pf_tags *head, uint16_t tagid, char *p)
{
	struct pf_tag_entry *tag;
	TAILQ_FOREACH(tag, head, entries)
		if (tag->tag == tagid) {
			strlcpy(p, tag->name, PF_TAG_NAME_SIZE);
			return;
		}
}

void
tag_unref(struct pf_tags *head, uint16_t tag)
{
	if (tag == 0)
		return;
	struct pf_tag_entry *p;
	TAILQ_FOREACH(p, head, entries)
		if (tag == p->tag) {
			// The last reference frees the entry, and its number becomes a gap that tagname2tag
			// can give to another name. A holder must therefore not keep using a number it has
			// released.
			if (--p->ref == 0) {
				TAILQ_REMOVE(head, p, entries);
				kmem_free(p, sizeof(*p));
			}
			return;
		}
}

uint16_t
pf_tagname2tag(const char *tagname)
{
	return tagname2tag(&pf_tags, tagname);
}

void
pf_tag2tagname(uint16_t tagid, char *p)
{
	tag2tagname(&pf_tags, tagid, p);
}

void
pf_tag_ref(uint16_t tag)
{
	struct pf_tag_entry *t;
	TAILQ_FOREACH(t, &pf_tags, entries)
		if (t->tag == tag) {
			t->ref++;
			return;
		}
}

void
pf_tag_unref(uint16_t tag)
{
	tag_unref(&pf_tags, tag);
}

int
pf_rtlabel_add(struct pf_addr_wrap *)
{
	return 0;
}

void
pf_rtlabel_remove(struct pf_addr_wrap *)
{
}

void
pf_rtlabel_copyout(struct pf_addr_wrap *)
{
}

struct pf_mtag *
pf_find_mtag(struct mbuf *m)
{
	struct m_tag *mtag = m_tag_find(m, PACKET_TAG_PF, nullptr);
	return mtag == nullptr ? nullptr : (struct pf_mtag *)m_tag_data(mtag);
}

// Returns the packet's existing annotation or adds a zeroed one. The result is null when no memory
// is at hand, as the allocation does not wait, and it points into the tag, so it lives no longer
// than the tag does.
struct pf_mtag *
pf_get_mtag(struct mbuf *m)
{
	struct pf_mtag *pft = pf_find_mtag(m);
	if (pft != nullptr)
		return pft;
	struct m_tag *mtag = m_tag_get(PACKET_TAG_PF, sizeof(struct pf_mtag), M_NOWAIT);
	if (mtag == nullptr)
		return nullptr;
	memset(m_tag_data(mtag), 0, sizeof(struct pf_mtag));
	m_tag_prepend(m, mtag);
	return (struct pf_mtag *)m_tag_data(mtag);
}

// Built in and never unloaded: its rules and states live as long as
// the kernel.
int
pf_modcmd(int cmd, void *)
{
	return cmd == MODULE_CMD_INIT ? 0 : ENOTTY;
}

MODULE(MODULE_CLASS_DRIVER, pf, "bpf");

void
pfattach(int)
{
	// Pools set up with the nointr allocator and IPL_NONE must not be used from interrupt context;
	// the ones at IPL_SOFTNET may be used by the packet path.
	pool_init(&pf_rule_pl, sizeof(struct pf_rule), 0, 0, 0, "pfrulepl", &pool_allocator_nointr,
	    IPL_NONE);
	pool_init(&pf_src_tree_pl, 256, 0, 0, 0, "pfsrctrpl", nullptr, IPL_SOFTNET);
	pool_init(&pf_state_pl, 512, 0, 0, 0, "pfstatepl", nullptr, IPL_SOFTNET);
	pool_init(&pf_state_key_pl, 256, 0, 0, 0, "pfstatekeypl", nullptr, IPL_SOFTNET);
	pool_init(&pf_altq_pl, 64, 0, 0, 0, "pfaltqpl", &pool_allocator_nointr, IPL_NONE);
	pool_init(&pf_pooladdr_pl, sizeof(struct pf_pooladdr), 0, 0, 0, "pfpooladdrpl",
	    &pool_allocator_nointr, IPL_NONE);
	pfr_initialize();
	pfi_initialize();
	pf_pool_limits[0] = {&pf_state_pl, 10000};
	pf_pool_limits[1] = {&pf_src_tree_pl, 10000};
	pf_pool_limits[2] = {nullptr, 5000};
	pf_pool_limits[3].limit = 1000;
	pf_pool_limits[4].limit = 200000;
	pool_sethardlimit(&pf_state_pl, (int)pf_pool_limits[0].limit, nullptr, 0);
	// The bound is 100 MB (100 * 1024 * 1024 bytes); a machine with that much memory or less gets
	// half the entry limit.
	if ((uint64_t)physmem * PAGE_SIZE <= 104857600ULL)
		pf_pool_limits[4].limit = 100000;
	pf_state_trees_init();
	pf_normalize_init();
	pf_osfp_initialize();
	pf_anchors_init();
	rw_init(&pf_consistency_lock);
	TAILQ_INIT(&pf_tags);

	memset(&pf_default_rule, 0, sizeof(pf_default_rule));
	// Needed after the memset because an empty tail queue is not all zeros: its tail pointer must
	// point at its own head.
	pf_rule_clear_krefs(&pf_default_rule);
	pf_default_rule.action = PF_PASS;
	pf_default_rule.nr = (uint32_t)-1;
	pf_default_rule.rtableid = -1;
	// Linked to itself, so the release routine never frees it.
	pf_default_rule.k_linked = true;
	pf_default_rule.k_entries.tqe_prev = &pf_default_rule.k_entries.tqe_next;
	for (int i = 0; i < PFTM_MAX; i++)
		pf_default_rule.timeout[i] = default_timeouts[i];

	memset(&pf_status, 0, sizeof(pf_status));
	pf_status.debug = PF_DEBUG_URGENT;
	pf_status.hostid = _arc4random();
	pf_pfil_attached = 0;
	if (kthread_create(PRI_NONE, 0, nullptr, pf_purge_thread, nullptr, nullptr, "pfpurge") != 0)
		panic("pfpurge thread");
	pf_listener = kauth_listen_scope(KAUTH_SCOPE_NETWORK, pf_listener_cb, nullptr);
}

// Installs both hooks or neither: if the IPv6 side has no head or refuses the hook, the IPv4 hook
// is taken out again before the error is returned.
int
pf_hooks_attach(void)
{
	if (pf_pfil_attached)
		return EBUSY;
	struct pfil_head *ph4 = head_of(AF_INET);
	if (ph4 == nullptr)
		return ENOENT;
	int error = pfil_add_hook(pfil4_wrapper, nullptr, PFIL_IN | PFIL_OUT, ph4);
	if (error != 0)
		return error;
	struct pfil_head *ph6 = head_of(AF_INET6);
	if (ph6 == nullptr)
		error = ENOENT;
	else
		error = pfil_add_hook(pfil6_wrapper, nullptr, PFIL_IN | PFIL_OUT, ph6);
	if (error != 0) {
		pfil_remove_hook(pfil4_wrapper, nullptr, PFIL_IN | PFIL_OUT, ph4);
		return error;
	}
	pf_pfil_attached = 1;
	return 0;
}

int
pf_hooks_detach(void)
{
	if (!pf_pfil_attached)
		return EBUSY;
	struct pfil_head *ph4 = head_of(AF_INET);
	if (ph4 != nullptr)
		pfil_remove_hook(pfil4_wrapper, nullptr, PFIL_IN | PFIL_OUT, ph4);
	struct pfil_head *ph6 = head_of(AF_INET6);
	if (ph6 != nullptr)
		pfil_remove_hook(pfil6_wrapper, nullptr, PFIL_IN | PFIL_OUT, ph6);
	pf_pfil_attached = 0;
	return 0;
}

// On any nonzero return the packet has been freed and *mp is null, so the caller must not touch it
// again.
int
pfil4_wrapper(void *, struct mbuf **mp, struct ifnet *ifp, int dir)
{
	// An IPv4 header and a TCP header are each at most 60 bytes (a 4-bit length of 15 words of 4
	// bytes), so the first 120 bytes become writable for header changes.
	int error = m_makewritable(mp, 0, 60 + 60, M_DONTWAIT);
	if (error != 0) {
		m_freem(*mp);
		*mp = nullptr;
		return error;
	}
	// Checksums left for later are computed now, so the filter sees finished ones. The flags are
	// then cleared, or the checksum would be computed a second time further down.
	if (dir == PFIL_OUT && ((*mp)->m_pkthdr.csum_flags & (M_CSUM_TCPv4 | M_CSUM_UDPv4)) != 0) {
		if (in_delayed_cksum != nullptr)
			in_delayed_cksum(*mp);
		(*mp)->m_pkthdr.csum_flags &= ~(M_CSUM_TCPv4 | M_CSUM_UDPv4);
	}
	if (pf_test(dir == PFIL_OUT ? PF_OUT : PF_IN, ifp, mp, nullptr) != PF_PASS) {
		m_freem(*mp);
		*mp = nullptr;
		return EHOSTUNREACH;
	}
	// A packet with this flag may set up a fast-forwarding entry, and later packets of that flow
	// would then bypass the filter. The null test covers a pass after which the packet is no
	// longer here.
	if (dir == PFIL_IN && *mp != nullptr)
		(*mp)->m_flags &= ~M_CANFASTFWD;
	return 0;
}

// Works like pfil4_wrapper, with the same ownership on failure, but makes the whole packet
// writable, as IPv6 extension headers can push the transport header to any depth.
int
pfil6_wrapper(void *, struct mbuf **mp, struct ifnet *ifp, int dir)
{
	int error = m_makewritable(mp, 0, M_COPYALL, M_DONTWAIT);
	if (error != 0) {
		m_freem(*mp);
		*mp = nullptr;
		return error;
	}
	if (dir == PFIL_OUT && ((*mp)->m_pkthdr.csum_flags & (M_CSUM_TCPv6 | M_CSUM_UDPv6)) != 0) {
		if (in6_delayed_cksum != nullptr)
			in6_delayed_cksum(*mp);
		(*mp)->m_pkthdr.csum_flags &= ~(M_CSUM_TCPv6 | M_CSUM_UDPv6);
	}
	if (pf_test6(dir == PFIL_OUT ? PF_OUT : PF_IN, ifp, mp, nullptr) != PF_PASS) {
		m_freem(*mp);
		*mp = nullptr;
		return EHOSTUNREACH;
	}
	return 0;
}

void
pf_log_packet(struct pfi_kif *kif, struct mbuf *m, uint8_t af, int dir, unsigned short reason,
    const struct pf_rule *r, const struct pf_rule *a, const struct pf_ruleset *rs,
    struct pf_pdesc *pd)
{
	// The trace is updated even in a kernel without the log interfaces, where the weak
	// pflog_packet is null and the call below is skipped.
	pf_trace.logged++;
	pf_trace.log_rule = r;
	pf_trace.log_anchor = a;
	pf_trace.log_reason = reason;
	if (pflog_packet != nullptr)
		(void)pflog_packet(kif, m, af, dir, reason, r, a, rs, pd);
}

PSEUDO_DEVICE(pf);
