// NAT control and life ends: the NAT minor's operations (rules,
// statistics, lookups, flushing, logging, locking, bucket lengths), the
// timeout queues and their expiry, the flush modes, session and rule
// release, interface changes, the log record, and unloading.

#include "dist/ipf/netinet/ip_nat_impl.h"
#include "dist/ipf/netinet/ip_frag.h"
#include "dist/ipf/netinet/ip_fil_ctl.h"
#include "dist/ipf/netinet/ip_log.h"
#include "dist/ipf/netinet/ip_state.h"
#include "dist/ipf/netinet/ip_proxy.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/kmem.h"
#include "sys/atomic.h"
#include "sys/endian.h"
#include "net/if.h"
#include "netinet/in.h"
#include "lib/libkern/libkern.h"

// Keeps NAT sessions and rules from entry to release, under two locks: ipf_nat for the tables and
// lists, and ipf_natio, taken before it, for changes to the rule list. fr_nat_ioctl hands each
// command to a helper that copies the request in, works under the lock and copies the answer out.
// Sessions that expire, are flushed or lose their last reference end in nat_delete, which unlinks
// first and frees once no other holder remains. Rules deleted while in use are marked NR_DELETE
// and freed by fr_ipnatderef. Iterator tokens and saved sessions lean on the same reference
// counts, and programs name sessions by handle rather than by pointer.
void
nat_sttab_init(fr_timeoutq *tqp)
{
	fr_sttab_init(tqp);
}

// A queue the rule made for this direction from its own age wins; otherwise the protocol decides,
// and TCP also looks at the state. Index 0 is forward and 1 is reverse, since any nonzero rev is
// folded to 1.
void
fr_setnatqueue(nat *n, int rev)
{
	ipnat *np = n->nat_nrule;
	fr_timeoutq *nifq = np != nullptr ? np->nr_tqehead[rev != 0] : nullptr;
	if (nifq == nullptr) {
		switch (n->nat_p) {
		case IPPROTO_TCP: {
			// The state picks the queue, so a reverse side in state 4 goes to nat_tqb[4]. A value
			// outside 0 to 11 falls back to queue 0 instead of indexing past the array.
			const int st = n->nat_tqe.qe_state[rev != 0];
			nifq = &nat_tqb[st >= 0 && st < 12 ? st : 0];
			break;
		}
		case IPPROTO_UDP:
			nifq = &nat_udptq;
			break;
		case IPPROTO_ICMP:
			nifq = &nat_icmptq;
			break;
		default:
			nifq = &nat_iptq;
			break;
		}
	}
	if (n->nat_tqe.qe_queue != nullptr)
		fr_movequeue(&n->nat_tqe, n->nat_tqe.qe_queue, nifq);
	else {
		// A new entry needs its touch time before it is queued: the age flush in nat_extraflush
		// would take a zero stamp for a session idle since tick 0.
		n->nat_tqe.qe_touched = fr_ticks;
		fr_queueappend(&n->nat_tqe, nifq, n);
	}
}

// Builds one record from the session as it stands, so nat_delete calls it before anything is
// unlinked or released.
void
nat_log(nat *n, u_int type)
{
	nat_logrec nl;
	// The whole structure goes to the log, so padding and unset fields are cleared rather than
	// carrying old stack bytes.
	memset(&nl, 0, sizeof(nl));
	nl.nlg_origip = n->nat_oip[0];
	nl.nlg_outip = n->nat_outip[0];
	nl.nlg_inip = n->nat_inip[0];
	nl.nlg_origport = n->nat_oport;
	nl.nlg_outport = n->nat_outport;
	nl.nlg_inport = n->nat_inport;
	nl.nlg_type = (uint16_t)type;
	nl.nlg_rule = -1;
	// The rule is logged by its position in nat_list counted from 0: the third rule gives 2. A
	// rule that has left the list, or no rule at all, leaves -1.
	if (n->nat_nrule != nullptr) {
		int i = 0;
		for (ipnat *np = nat_list; np != nullptr; np = np->nr_next, i++)
			if (np == n->nat_nrule) {
				nl.nlg_rule = i;
				break;
			}
	}
	for (int i = 0; i < 2; i++) {
		nl.nlg_pkts[i] = n->nat_pkts[i];
		nl.nlg_bytes[i] = n->nat_bytes[i];
	}
	nl.nlg_p = n->nat_p;
	// ipllog takes parallel arrays of items, sizes and types, here with one entry each. Log 1 is
	// the one FIONREAD measures and NATIOC_LOGFLUSH clears.
	void *items[1] = {&nl};
	size_t sizes[1] = {sizeof(nl)};
	int types[1] = {0};
	(void)ipllog(1, nullptr, items, sizes, types, 1);
}

// Gives up one use of a rule and clears the caller's pointer. The last user frees the rule if
// nat_delrule marked it NR_DELETE; a rule still in force stays listed with a count of 0.
void
fr_ipnatderef(ipnat **npp)
{
	ipnat *np = *npp;
	*npp = nullptr;
	// The ended session returns its translation to the rule. Holders that never took one, such as
	// iterator tokens, must subtract one first, as nat_token_release does.
	np->nr_space++;
	const u_int left = atomic_dec_uint_nv((volatile u_int *)&np->nr_use);
	if (left == 0 && (np->nr_flags & NR_DELETE) != 0)
		nat_free_rule(np);
}

// Called with ipf_nat held for writing.
void
nat_delete(nat *n, int logtype)
{
	// Works in two halves: take the session out of every place it can be found, then drop
	// references and free it if none remain. It can run twice for one session, first to unlink it
	// and later, from fr_natderef, to free it. A logtype of 0 removes it without a record.
	if (logtype != 0 && nat_logging != 0)
		nat_log(n, (u_int)logtype);
	bool removed = false;
	// A non-null nat_pnext means the session is still listed. On a second call it is null, so the
	// buckets, list and wildcard count are not touched again.
	if (n->nat_pnext != nullptr) {
		nat_unlink_buckets(n);
		*n->nat_pnext = n->nat_next;
		// nat_pnext is the address of the link that points here, so the head and a middle entry
		// are removed in the same way.
		if (n->nat_next != nullptr)
			n->nat_next->nat_pnext = n->nat_pnext;
		n->nat_pnext = nullptr;
		n->nat_next = nullptr;
		if ((n->nat_flags & (NAT_WILDSPORT | NAT_WILDDPORT)) != 0)
			nat_stats.ns_wilds--;
		removed = true;
	}
	// nat_ownerp is the address of a pointer held elsewhere to this session. It is cleared so that
	// its holder does not keep the address of freed memory.
	if (n->nat_ownerp != nullptr) {
		*n->nat_ownerp = nullptr;
		n->nat_ownerp = nullptr;
	}
	fr_deletequeueentry(&n->nat_tqe);
	if (logtype == NATLOG_EXPIRE)
		nat_stats.ns_expire++;

	mutex_enter(&n->nat_lock);
	// NATLOG_DESTROY gives up two references, the other types one. Expiring a session that an
	// iterator also holds finds nat_ref 2, which is above 1: one reference stays and the session
	// becomes an orphan. Destroying with nat_ref 2 is not above 2, so the session is freed at
	// once.
	const int keep = logtype == NATLOG_DESTROY ? 2 : 1;
	if (n->nat_ref > keep) {
		n->nat_ref -= keep;
		mutex_exit(&n->nat_lock);
		if (removed)
			nat_stats.ns_orphans++;
		return;
	}
	mutex_exit(&n->nat_lock);
	n->nat_ref = 0;
	// Not unlinked in this call means an earlier one did that and counted an orphan, so the count
	// is taken back now that the session really goes.
	if (!removed)
		nat_stats.ns_orphans--;
	if (n->nat_fr != nullptr)
		(void)fr_derefrule(&n->nat_fr);
	fr_hostmapdel(&n->nat_hm);
	// The session's use of its rule ends here, which may free a rule that was deleted while the
	// session lived.
	if (n->nat_nrule != nullptr)
		fr_ipnatderef(&n->nat_nrule);
	mutex_destroy(&n->nat_lock);
	aps_free((ap_session *)n->nat_aps);
	n->nat_aps = nullptr;
	nat_stats.ns_inuse--;
	fr_forgetnat(n);
	kmem_free(n, sizeof(*n));
}

// Takes back the session a packet has just created. The second index of ns_uncreate tells whether
// it was still there: 0 found, 1 gone.
void
nat_uncreate(fr_info *fin)
{
	const int dir = fin->fin_dir != 0;
	if (fr_nat_init == 0)
		return;
	rw_enter(&ipf_nat, RW_WRITER);
	nat *n = nullptr;
	// fin_natnew is compared against the list and not followed, since the session may have been
	// freed before the writer lock was obtained.
	if (fin->fin_natnew != nullptr)
		for (n = nat_instances; n != nullptr && n != fin->fin_natnew; n = n->nat_next)
			continue;
	if (n != nullptr) {
		nat_stats.ns_uncreate[dir][0]++;
		nat_delete(n, NATLOG_DESTROY);
	} else
		nat_stats.ns_uncreate[dir][1]++;
	fin->fin_natnew = nullptr;
	rw_exit(&ipf_nat);
}

// Drops one reference and clears the caller's pointer. The caller must not hold ipf_nat, because
// the last reference takes it for writing here.
void
fr_natderef(nat **np)
{
	nat *n = *np;
	*np = nullptr;
	mutex_enter(&n->nat_lock);
	const int left = --n->nat_ref;
	// nat_lock has to be released before nat_delete, which enters it again. With nat_ref at 0 that
	// call finds no other holder and frees the session.
	mutex_exit(&n->nat_lock);
	if (left > 0)
		return;
	rw_enter(&ipf_nat, RW_WRITER);
	nat_delete(n, NATLOG_EXPIRE);
	rw_exit(&ipf_nat);
}

namespace {

// Fits nat_delete to the callback form ipf_queueflush expects.
int
nat_flush_entry(void *p)
{
	nat_delete((nat *)p, NATLOG_FLUSH);
	return 0;
}

// Deletes the queue's entries from its head while keep says so.
int
flush_queue(fr_timeoutq *ifq, bool (*take)(const nat *), int logtype, bool stop)
{
	// With stop set, the first entry that take refuses ends the walk; without it, refused entries
	// are passed over. The result counts sessions removed, including those that live on as
	// orphans.
	int removed = 0;
	fr_tqentry *next;
	for (fr_tqentry *tqe = ifq->tq_head; tqe != nullptr; tqe = next) {
		// The queue entry lies inside the session, so the link is read before nat_delete can free
		// both.
		next = tqe->qe_next;
		nat *n = (nat *)tqe->qe_parent;
		if (!take(n)) {
			if (stop)
				break;
			continue;
		}
		nat_delete(n, logtype);
		removed++;
	}
	return removed;
}

bool
is_tcp(const nat *n)
{
	return n->nat_p == IPPROTO_TCP;
}

// Both sides must be past state 4: 5 and 6 qualify, 5 and 4 do not. Queues made for rule ages mix
// protocols and states, so there the queue itself does not tell this.
bool
tcp_closing(const nat *n)
{
	return n->nat_p == IPPROTO_TCP && n->nat_tqe.qe_state[0] > 4 && n->nat_tqe.qe_state[1] > 4;
}

bool
any(const nat *)
{
	return true;
}

// Relies on the queue being in order of qe_die: the first entry not yet due ends the walk.
void
expire_queue(fr_timeoutq *ifq)
{
	fr_tqentry *next;
	for (fr_tqentry *tqe = ifq->tq_head; tqe != nullptr; tqe = next) {
		next = tqe->qe_next;
		// The signed difference survives the wrap of the tick counter. With qe_die 5 and fr_ticks
		// 0xfffffffe it is 7, so the entry is not due; a difference of 0 expires it.
		if ((int32_t)(tqe->qe_die - fr_ticks) > 0)
			break;
		nat_delete((nat *)tqe->qe_parent, NATLOG_EXPIRE);
	}
}

// Frees queues that are marked for deletion and have no references left. With all false, as on
// unloading, those marked TQF_PROXY are left in place.
void
free_idle_queues(bool all)
{
	fr_timeoutq *next;
	for (fr_timeoutq *ifq = nat_utqe; ifq != nullptr; ifq = next) {
		next = ifq->tq_next;
		if ((ifq->tq_flags & TQF_DELETE) != 0 && ifq->tq_ref == 0 &&
		    (all || (ifq->tq_flags & TQF_PROXY) == 0))
			fr_freetimeoutqueue(ifq);
	}
}

}  // namespace

// The timer's work, done as a whole under the writer lock: expire the built-in queues, then those
// made for rule ages, then tidy up and serve a pending flush request.
void
fr_natexpire(void)
{
	if (fr_nat_init == 0)
		return;
	rw_enter(&ipf_nat, RW_WRITER);
	for (fr_timeoutq *ifq = &nat_tqb[0]; ifq != nullptr; ifq = ifq->tq_next)
		expire_queue(ifq);
	for (fr_timeoutq *ifq = nat_utqe; ifq != nullptr; ifq = ifq->tq_next)
		expire_queue(ifq);
	// Comes after the walks above, which follow tq_next through the very queues that may be freed
	// here.
	free_idle_queues(true);
	// A request is served once and then cleared, also when mode 2 does nothing because the last
	// forced flush was too recent.
	if (fr_nat_doflush != 0) {
		(void)nat_extraflush(2);
		fr_nat_doflush = 0;
	}
	rw_exit(&ipf_nat);
}

// Each nat_delete takes the head off the list even if someone still holds the session, so the loop
// ends. The caller must hold ipf_nat for writing.
int
nat_flushtable(void)
{
	int cnt = 0;
	while (nat_instances != nullptr) {
		nat_delete(nat_instances, NATLOG_FLUSH);
		cnt++;
	}
	return cnt;
}

// Called with ipf_nat held for writing.
int
nat_extraflush(int which)
{
	// The number selects the mode: 0 all sessions, 1 closing TCP, 2 a forced flush, 5 to 11 one
	// TCP queue, 30 and above by idle time. Other values, negative ones included, remove nothing
	// and return 0.
	int removed = 0;
	switch (which) {
	case 0:
		return nat_flushtable();
	case 1:
		// Starts at the queue for state 5 and follows tq_next; in each queue a session that is not
		// TCP ends the walk.
		for (fr_timeoutq *ifq = &nat_tqb[5]; ifq != nullptr; ifq = ifq->tq_next)
			removed += flush_queue(ifq, is_tcp, NATLOG_EXPIRE, true);
		for (fr_timeoutq *ifq = nat_utqe; ifq != nullptr; ifq = ifq->tq_next)
			removed += flush_queue(ifq, tcp_closing, NATLOG_EXPIRE, false);
		return removed;
	case 2:
		// Forced flushes are held more than 10 ticks apart. The time is noted before the work, so
		// a flush that frees nothing counts too.
		if (fr_ticks - nat_last_force_flush <= 10)
			return 0;
		nat_last_force_flush = fr_ticks;
		return ipf_queueflush(nat_flush_entry, nat_tqb, nat_utqe);
	case 5: case 6: case 7: case 8: case 9: case 10: case 11:
		return flush_queue(&nat_tqb[which], any, NATLOG_FLUSH, false);
	default:
		break;
	}
	if (which < 30)
		return 0;
	// A value of 30 gives an age of 60 ticks: a session untouched for 61 goes, one at exactly 60
	// stays. The unsigned difference below stays right when the tick counter wraps.
	const uint32_t age = (uint32_t)which * 2;
	nat *next;
	for (nat *n = nat_instances; n != nullptr; n = next) {
		next = n->nat_next;
		if (fr_ticks - n->nat_tqe.qe_touched > age) {
			nat_delete(n, NATLOG_FLUSH);
			removed++;
		}
	}
	return removed;
}

// The order matters: rules and sessions go while the hash tables still exist, since nat_delete
// unlinks from the buckets, and the locks go last.
void
fr_natunload(void)
{
	if (fr_nat_init == 0)
		return;
	rw_enter(&ipf_nat, RW_WRITER);
	(void)nat_clearlist();
	(void)nat_flushtable();
	free_idle_queues(false);
	rw_exit(&ipf_nat);
	for (int i = 0; i < 2; i++) {
		// kmem_free must be given the size that was allocated, so the table sizes may not change
		// while the tables are in place.
		kmem_free(nat_table[i], sizeof(nat *) * (size_t)nat_tabsz);
		kmem_free(nat_bucketlen[i], sizeof(uint32_t) * (size_t)nat_tabsz);
		nat_table[i] = nullptr;
		nat_bucketlen[i] = nullptr;
	}
	kmem_free(nat_rules, sizeof(ipnat *) * (size_t)nat_rulsz);
	kmem_free(rdr_rules, sizeof(ipnat *) * (size_t)rdr_rulsz);
	kmem_free(ipf_hm_maptable, sizeof(nat_hostmap_entry *) * (size_t)hm_sz);
	nat_rules = rdr_rules = nullptr;
	ipf_hm_maptable = nullptr;
	if (fr_nat_maxbucket_reset == 1)
		fr_nat_maxbucket = 0;
	// Cleared before the locks are destroyed, because fr_natexpire, fr_natsync and nat_uncreate
	// test it before they take ipf_nat.
	fr_nat_init = 0;
	for (int i = 0; i < 12; i++)
		mutex_destroy(&nat_tqb[i].tq_lock);
	mutex_destroy(&nat_udptq.tq_lock);
	mutex_destroy(&nat_icmptq.tq_lock);
	mutex_destroy(&nat_iptq.tq_lock);
	rw_destroy(&ipf_nat);
	mutex_destroy(&ipf_nat_new);
	mutex_destroy(&ipf_natio);
}

// Brings sessions and rules up to date after an interface or its address changed; a null ifp means
// all interfaces.
void
fr_natsync(struct ifnet *ifp)
{
	if (fr_running <= 0 || fr_nat_init == 0)
		return;
	rw_enter(&ipf_nat, RW_WRITER);
	for (nat *n = nat_instances; n != nullptr; n = n->nat_next) {
		ipnat *np = n->nat_nrule;
		// Only rules that map to address 0 with a full mask, which stands for the interface's own
		// address, follow a change. TCP is left out, since a connection is bound to the addresses
		// it began with.
		if (n->nat_p == IPPROTO_TCP || np == nullptr || np->nr_outip[0] != 0 ||
		    np->nr_outmsk[0] != 0xffffffffu)
			continue;
		if (ifp != nullptr && ifp != n->nat_ifps[0] && ifp != n->nat_ifps[1])
			continue;
		// Interfaces are found again by name, as the old pointers may no longer be valid. Without
		// a second name the first interface serves for both.
		n->nat_ifps[0] = fr_resolvenic(n->nat_ifnames[0]);
		n->nat_ifps[1] = n->nat_ifnames[1][0] != '\0' ? fr_resolvenic(n->nat_ifnames[1]) :
		    n->nat_ifps[0];
		struct ifnet *a = n->nat_ifps[0] != nullptr && n->nat_ifps[0] != FR_NOIF ?
		    n->nat_ifps[0] : nullptr;
		if (a == nullptr)
			continue;
		// nat_ifaddr gives host byte order while the session keeps network order, hence the
		// conversions. An address of 0, or one that has not changed, leaves the session as it is.
		const uint32_t now = nat_ifaddr(a);
		if (now == 0 || htonl(now) == n->nat_outip[0])
			continue;
		// Packets are corrected by a stored checksum difference, so the step from the old address
		// to the new one is worked out before nat_outip is overwritten, then added and folded in.
		const uint32_t d = nat_sumdiff(ntohl(n->nat_outip[0]), now);
		n->nat_outip[0] = htonl(now);
		const uint32_t x = nat_fold(d) + n->nat_sumd[0];
		n->nat_sumd[0] = n->nat_sumd[1] = nat_fold(x);
		// Replies come to the new address: the session is found by it.
		nat_tabmove(n);
	}
	// Rules resolve their interfaces again as well, so that sessions made from now on use the
	// current ones.
	for (ipnat *np = nat_list; np != nullptr; np = np->nr_next)
		for (int i = 0; i < 2; i++)
			if (ifp == nullptr || ifp == np->nr_ifps[i])
				np->nr_ifps[i] = fr_resolvenic(np->nr_ifnames[i]);
	rw_exit(&ipf_nat);
}

namespace {

// Keeps the low 32 bits of an address, to fit the 32-bit fields of the statistics; null becomes 0.
inline uint32_t
kaddr(const void *p)
{
	return (uint32_t)(uintptr_t)p;
}

// The saturating product a rule's translation count may grow to.
uint32_t
satmul(uint32_t a, uint32_t b)
{
	// Two 32-bit factors cannot overflow 64 bits. 0x10000 times 0x10000 is one more than 32 bits
	// hold and becomes 0xffffffff, not 0.
	const uint64_t r = (uint64_t)a * b;
	return r > 0xffffffffu ? 0xffffffffu : (uint32_t)r;
}

// Brings a rule from a program into the form the tables use.
void
normalise(ipnat *n)
{
	// nat_addrule and nat_delrule both run this, so a rule can be found again by its contents.
	// Host bits under the mask are dropped: two /24 rules that differ in the last byte of the
	// address become equal.
	if (n->nr_v == 0)
		n->nr_v = 4;
	if ((n->nr_kind & NR_MAPBLOCK) == 0) {
		if ((n->nr_flags & NR_SPLIT) == 0)
			n->nr_inip[0] &= n->nr_inmsk[0];
		// In a range nr_outmsk holds the last address, not a mask, so masking would destroy the
		// first one.
		if ((n->nr_flags & NR_IPRANGE) == 0)
			n->nr_outip[0] &= n->nr_outmsk[0];
	}
	n->nr_flags &= NR_USERFLAGS;
}

// Compares contents from NR_IDOFF on, leaving out what lies before it. The caller needs ipf_natio
// or ipf_nat to keep the list still.
ipnat *
find_rule(const ipnat *n)
{
	for (ipnat *np = nat_list; np != nullptr; np = np->nr_next) {
		if (memcmp((const uint8_t *)np + NR_IDOFF, (const uint8_t *)n + NR_IDOFF,
		    NR_RECSIZE - NR_IDOFF) != 0)
			continue;
		// For a plain redirect nr_pnext must match as well; in map rules rule_space rewrites that
		// field.
		if (n->nr_kind == NR_REDIRECT && np->nr_pnext != n->nr_pnext)
			continue;
		return np;
	}
	return nullptr;
}

// Sets how many translations the rule may hold and where its search starts. Example: a TCP map
// from a /24 to a /28 with ports 10000 to 19999 starts with 15, less one is 14, times 10000 ports
// is 140000, times 256 inside addresses is 35840000.
void
rule_space(ipnat *n)
{
	const uint32_t outmsk = ntohl(n->nr_outmsk[0]), outip = ntohl(n->nr_outip[0]);
	const uint32_t inmsk = ntohl(n->nr_inmsk[0]);
	uint32_t space;
	if (n->nr_kind == NR_MAPBLOCK)
		space = satmul(~outmsk, 64512);
	else if ((n->nr_flags & NR_AUTOPORTMAP) != 0)
		space = satmul(~inmsk, 64512);
	else if ((n->nr_flags & NR_IPRANGE) != 0)
		space = outmsk - outip;
	else if ((n->nr_flags & NR_SPLIT) != 0)
		space = 2;
	else
		space = outmsk != 0 ? ~outmsk : 1;
	if (space == 0)
		space = 1;
	if ((n->nr_flags & NR_IPRANGE) != 0)
		space++;
	else
		space--;

	// A masked pool begins one past its network address, a range at its first address, and a split
	// rule at nr_inip. nr_nextip is kept in host byte order.
	if (outmsk != 0 && outmsk != 0xffffffffu &&
	    (n->nr_flags & (NR_IPRANGE | NR_SPLIT)) == 0)
		n->nr_nextip[0] = outip + 1;
	else if ((n->nr_flags & NR_SPLIT) != 0)
		n->nr_nextip[0] = ntohl(n->nr_inip[0]);
	else
		n->nr_nextip[0] = outip;

	if ((n->nr_kind & NR_MAP) != 0) {
		n->nr_pnext = n->nr_pmin;
		// The products go through satmul, so a wide rule stops at the top value instead of
		// wrapping round to a small one.
		if (n->nr_pmin <= n->nr_pmax) {
			space = satmul(space, (uint32_t)(n->nr_pmax - n->nr_pmin + 1));
			if (inmsk != 0 && inmsk != 0xffffffffu)
				space = satmul(space, ~inmsk + 1);
		}
		if ((n->nr_flags & (NR_TCP | NR_UDP | NR_ICMPERR)) == 0)
			space = satmul(space, 256);
	}
	n->nr_space = space;
}

// Reads the rule, brings it into table form, checks it and links it in. Nothing is published until
// every check has passed, so a failure needs no more than freeing the new copy.
int
nat_addrule(void *data, int mode)
{
	if ((mode & FWRITE) == 0)
		return EPERM;
	ipnat *n = (ipnat *)kmem_zalloc(sizeof(*n), KM_SLEEP);
	if (n == nullptr)
		return ENOMEM;
	int error = 0;
	if ((mode & NAT_KERNARG) != 0)
		memcpy(n, data, NR_RECSIZE);
	else
		error = fr_inobj(data, nullptr, n, OT_NATRULE);
	if (error != 0) {
		kmem_free(n, sizeof(*n));
		return error;
	}
	// Only the program's 320 bytes came in; the kernel's part starts empty.
	memset(&n->nr_lock, 0, sizeof(*n) - offsetof(ipnat, nr_lock));
	normalise(n);
	// Held from the duplicate check to the insertion, so two programs cannot both add the same
	// rule.
	mutex_enter(&ipf_natio);
	if (find_rule(n) != nullptr)
		error = EEXIST;
	else if (n->nr_v != 4)
		error = EINVAL;
	else if (((n->nr_kind == NR_MAPBLOCK || (n->nr_flags & NR_AUTOPORTMAP) != 0) &&
	    (n->nr_ippip == 0 || n->nr_ppip == 0)))
		error = EINVAL;
	else if (nat_resolverule(n) != 0)
		error = ENOENT;
	else if (n->nr_age[0] == 0 && n->nr_age[1] != 0)
		error = EINVAL;
	if (error != 0) {
		mutex_exit(&ipf_natio);
		kmem_free(n, sizeof(*n));
		return error;
	}
	n->nr_use = 0;
	n->nr_hits = 0;
	rule_space(n);

	// The rule joins the list before its queues, lock and hash entries are ready; the writer lock
	// keeps others from seeing it half made. It goes to the tail, so rules keep the order in which
	// they were added.
	rw_enter(&ipf_nat, RW_WRITER);
	ipnat **pp = &nat_list;
	while (*pp != nullptr)
		pp = &(*pp)->nr_next;
	*pp = n;
	// A direction without an age gets no queue, and fr_setnatqueue then chooses by protocol.
	for (int i = 0; i < 2; i++)
		if (n->nr_age[i] != 0)
			n->nr_tqehead[i] = fr_addtimeoutqueue(&nat_utqe, n->nr_age[i]);
	mutex_init(&n->nr_lock, MUTEX_DEFAULT, IPL_NET);
	// The kind is a set of bits: a rule with both redirect and map bits enters both tables.
	if ((n->nr_kind & NR_REDIRECT) != 0) {
		n->nr_flags &= ~NR_NOTDST;
		nat_addrdr(n);
	}
	if ((n->nr_kind & (NR_MAP | NR_MAPBLOCK)) != 0) {
		n->nr_flags &= ~NR_NOTSRC;
		nat_addnat(n);
	}
	nat_stats.ns_rules++;
	rw_exit(&ipf_nat);
	mutex_exit(&ipf_natio);
	return 0;
}

// The program passes the whole rule, not a reference to it, and the listed rule with the same
// contents is removed. The copy is needed no longer than the search.
int
nat_delrule(void *data, int mode)
{
	if ((mode & FWRITE) == 0)
		return EPERM;
	// A caller that already holds ipf_nat must not sleep for memory, so the allocation may fail
	// with ENOMEM.
	ipnat *n = (ipnat *)kmem_zalloc(sizeof(*n), (mode & NAT_LOCKHELD) != 0 ? KM_NOSLEEP : KM_SLEEP);
	if (n == nullptr)
		return ENOMEM;
	int error = 0;
	if ((mode & NAT_KERNARG) != 0)
		memcpy(n, data, NR_RECSIZE);
	else
		error = fr_inobj(data, nullptr, n, OT_NATRULE);
	if (error != 0) {
		kmem_free(n, sizeof(*n));
		return error;
	}
	normalise(n);
	// Under ipf_nat already, ipf_natio cannot be taken (it comes first);
	// the writer lock alone keeps the rule list still.
	const bool held = (mode & NAT_LOCKHELD) != 0;
	if (!held)
		mutex_enter(&ipf_natio);
	ipnat *np = find_rule(n);
	kmem_free(n, sizeof(*n));
	if (np == nullptr) {
		if (!held)
			mutex_exit(&ipf_natio);
		return ESRCH;
	}
	if (!held)
		rw_enter(&ipf_nat, RW_WRITER);
	if ((np->nr_kind & NR_REDIRECT) != 0)
		nat_delrdr(np);
	if ((np->nr_kind & (NR_MAP | NR_MAPBLOCK)) != 0)
		nat_delnat(np);
	// A queue for which fr_deletetimeoutqueue does not return 0 stays. Once it is marked
	// TQF_DELETE and has no references, free_idle_queues collects it.
	for (int i = 0; i < 2; i++) {
		fr_timeoutq *q = np->nr_tqehead[i];
		np->nr_tqehead[i] = nullptr;
		if (q != nullptr && fr_deletetimeoutqueue(q) == 0)
			fr_freetimeoutqueue(q);
	}
	ipnat **pp = &nat_list;
	// No test for the end is needed: np came from this list and the locks have kept it there.
	while (*pp != np)
		pp = &(*pp)->nr_next;
	*pp = np->nr_next;
	np->nr_next = nullptr;
	if (nat_list == nullptr)
		nat_masks = rdr_masks = 0;
	// Sessions and iterators may still point at the rule. It then stays allocated but unlisted
	// until fr_ipnatderef drops the last use.
	if (np->nr_use == 0)
		nat_free_rule(np);
	else
		np->nr_flags |= NR_DELETE;
	if (!held) {
		rw_exit(&ipf_nat);
		mutex_exit(&ipf_natio);
	}
	return 0;
}

// The counters are kept current in nat_stats as things happen; addresses, table sizes and the
// clock are filled in at the moment of asking.
int
nat_getstat(void *data)
{
	nat_stats.ns_table[0] = kaddr(nat_table[0]);
	nat_stats.ns_table[1] = kaddr(nat_table[1]);
	nat_stats.ns_maptable = kaddr(ipf_hm_maptable);
	nat_stats.ns_list = kaddr(nat_list);
	nat_stats.ns_apslist = kaddr(ap_sess_list);
	nat_stats.ns_nattab_sz = (uint32_t)nat_tabsz;
	nat_stats.ns_nattab_max = (uint32_t)ipf_nattable_max;
	nat_stats.ns_rultab_sz = (uint32_t)nat_rulsz;
	nat_stats.ns_rdrtab_sz = (uint32_t)rdr_rulsz;
	nat_stats.ns_hostmap_sz = (uint32_t)hm_sz;
	nat_stats.ns_instances = kaddr(nat_instances);
	nat_stats.ns_maplist = kaddr(ipf_hm_maplist);
	nat_stats.ns_bucketlen[0] = kaddr(nat_bucketlen[0]);
	nat_stats.ns_bucketlen[1] = kaddr(nat_bucketlen[1]);
	nat_stats.ns_ticks = fr_ticks;
	return fr_outobj(data, &nat_stats, OT_NATSTAT);
}

// Gives lifetimes, reference counts and flags of the twelve TCP queues; the other fields go out as
// zero.
int
nat_gettqtab(void *data)
{
	fr_timeoutq32 q[12];
	memset(q, 0, sizeof(q));
	for (int i = 0; i < 12; i++) {
		q[i].tq_ttl = nat_tqb[i].tq_ttl;
		q[i].tq_ref = nat_tqb[i].tq_ref;
		q[i].tq_flags = nat_tqb[i].tq_flags;
	}
	return fr_outobj(data, q, OT_STATETQ);
}

int
nat_gettable(void *data)
{
	uint8_t req[8];
	int error = fr_inobj(data, nullptr, req, OT_TABLEREQ);
	if (error != 0)
		return error;
	// The request is a type followed by a 32-bit buffer address. Type 2 gives nat_bucketlen[0] and
	// type 3 gives nat_bucketlen[1]. It carries no length: the buffer must hold nat_tabsz words, a
	// number NATIOC_GETSTAT reports.
	int32_t type;
	uint32_t buf;
	memcpy(&type, req, 4);
	memcpy(&buf, req + 4, 4);
	if (type != 2 && type != 3)
		return EINVAL;
	return copyout(nat_bucketlen[type - 2], (void *)(uintptr_t)buf,
	    sizeof(uint32_t) * (size_t)nat_tabsz) != 0 ? EFAULT : 0;
}

// Searches the whole list, so a stale handle gives null where a stale pointer could not be
// checked. The caller holds ipf_nat.
nat *
nat_byhandle(uint32_t h)
{
	for (nat *n = nat_instances; n != nullptr; n = n->nat_next)
		if (n->nat_handle == h)
			return n;
	return nullptr;
}

// The session's 344 bytes as a program sees them: the kernel's words
// empty, the ones that say a rule or filter rule is present holding the
// session's handle.
void
nat_export(const nat *n, uint8_t *out)
{
	nat x;
	memcpy(&x, n, NAT_RECSIZE);
	// Done before the slots are filled in below, so it cannot wipe them.
	memset(&x, 0, offsetof(nat, nat_flags));
	if (n->nat_nrule != nullptr)
		x.nat_nrule_slot = n->nat_handle;
	if (n->nat_fr != nullptr)
		x.nat_fr_slot = n->nat_handle;
	if (n->nat_aps != nullptr)
		x.nat_aps_slot = n->nat_handle;
	// nat_putsession reads the two TCP states back from these same bytes, so both places must
	// change together.
	x.nat_tqe_slot[32] = (uint8_t)n->nat_tqe.qe_state[0];
	x.nat_tqe_slot[33] = (uint8_t)n->nat_tqe.qe_state[1];
	memcpy(out, &x, NAT_RECSIZE);
}

// Where a save record's proxy session starts, and its fixed size.
constexpr size_t NAT_SAVEAPS = offsetof(nat_save, sv_data);
constexpr size_t NAT_SAVEAPSSIZE = NAT_SAVEAPS + APS_RECSIZE;
// The proxy record begins at 1072 and is 84 bytes long, which makes 1156. The check stops a layout
// change that programs holding saved records would not survive.
static_assert(NAT_SAVEAPSSIZE == 1156);

// The private data a saved session carries of its proxy session: none
// when the proxy's data holds kernel references.
int32_t
aps_savedsize(const ap_session *aps)
{
	const ap_proxy *apr = aps->aps_apr;
	if (apr == nullptr || apr->apr_savesize == APR_NOSAVE || aps->aps_data == nullptr)
		return 0;
	return aps->aps_psiz;
}

// The proxy session's record and data at out (the record's offset
// 1072), room bytes there: 55 when they do not fit.
int
aps_export(const ap_session *aps, uint8_t *out, size_t room, size_t *used)
{
	const int32_t psiz = aps_savedsize(aps);
	// The first test keeps the subtraction in the second from wrapping when room is smaller than
	// the record.
	if (room < APS_RECSIZE || room - APS_RECSIZE < (size_t)psiz)
		return ENOBUFS;
	ap_session x;
	memcpy(&x, aps, APS_RECSIZE);
	// Kernel links leave as zero, and the data slot becomes a mere sign that private data follows.
	x.aps_apr_slot = x.aps_nat_slot = x.aps_hnext_slot = x.aps_next_slot = 0;
	x.aps_data_slot = psiz > 0 ? 1 : 0;
	x.aps_psiz = psiz;
	memcpy(out, &x, APS_RECSIZE);
	if (psiz > 0)
		memcpy(out + APS_RECSIZE, aps->aps_data, (size_t)psiz);
	*used = APS_RECSIZE + (size_t)psiz;
	return 0;
}

// Reads sessions one at a time: sv_next 0 asks for the first, and each answer carries the handle
// of the one after it, 0 at the end. The lock set by NATIOC_SETLOCK is required.
int
nat_getsession(void *data)
{
	if (fr_nat_lock == 0)
		return EACCES;
	nat_save *sv = (nat_save *)kmem_zalloc(sizeof(*sv), KM_SLEEP);
	int error = fr_inobj(data, nullptr, sv, OT_NATSAVE);
	// The lower bound also keeps the room computed below from going under zero.
	if (error == 0 && (sv->sv_dsize < NAT_SAVESIZE || sv->sv_dsize > NAT_SAVEMAX))
		error = EINVAL;
	if (error != 0) {
		kmem_free(sv, sizeof(*sv));
		return error;
	}
	// What follows the fixed part: the record from offset 1072 on.
	const size_t room = (size_t)sv->sv_dsize - NAT_SAVEAPS;
	// Allocated before ipf_nat is taken, since KM_SLEEP may sleep. The proxy data is gathered here
	// under the lock and copied to the program after it is released.
	uint8_t *tail = (uint8_t *)kmem_zalloc(room, KM_SLEEP);
	size_t tailused = 0;
	rw_enter(&ipf_nat, RW_READER);
	nat *n = sv->sv_next != 0 ? nat_byhandle(sv->sv_next) : nat_instances;
	if (n == nullptr)
		error = sv->sv_next != 0 ? ESRCH : ENOENT;
	else if (n->nat_aps != nullptr &&
	    (error = aps_export((const ap_session *)n->nat_aps, tail, room, &tailused)) != 0)
		;
	else {
		// The request's record is reused for the answer, so the size is saved across the clearing.
		const int32_t dsize = sv->sv_dsize;
		memset(sv, 0, sizeof(*sv));
		sv->sv_dsize = dsize;
		sv->sv_next = n->nat_next != nullptr ? n->nat_next->nat_handle : 0;
		nat_export(n, sv->sv_nat);
		if (n->nat_nrule != nullptr) {
			memcpy(sv->sv_ipnat, n->nat_nrule, NR_RECSIZE);
			// The first 64 bytes of a rule are the kernel's and leave as zero.
			memset(sv->sv_ipnat, 0, 64);
		}
		if (n->nat_fr != nullptr) {
			frentry *fr = (frentry *)sv->sv_fr;
			memcpy(fr, n->nat_fr, FR_RECSIZE);
			memset(fr->fe_lock_slot, 0, sizeof(fr->fe_lock_slot));
			fr->fe_next_slot = fr->fe_grouphead_slot = 0;
			memset(fr->fe_ifaces_slot, 0, sizeof(fr->fe_ifaces_slot));
			fr->fe_lookup_slot = fr->fe_data_slot = fr->fe_func_slot = 0;
			fr->fe_tifs[0].fd_ifp = fr->fe_tifs[1].fd_ifp = fr->fe_dif.fd_ifp = 0;
		}
	}
	rw_exit(&ipf_nat);
	if (error == 0 && tailused > 0) {
		fr_objhdr oh;
		memcpy(&oh, data, sizeof(oh));
		// The start of the proxy record travels inside sv_data; the remainder is copied separately
		// to the place right after the fixed record.
		memcpy(sv->sv_data, tail, sizeof(sv->sv_data));
		// The program's object must hold it too; an older layout has no
		// room for a proxy session.
		if (oh.oh_rev < IPFILTER_VERSION || oh.oh_size < NAT_SAVEAPS + tailused)
			error = ENOBUFS;
		else if (tailused > sizeof(sv->sv_data) &&
		    copyout(tail + sizeof(sv->sv_data), (uint8_t *)(uintptr_t)oh.oh_ptr + NAT_SAVESIZE,
		    tailused - sizeof(sv->sv_data)) != 0)
			error = EFAULT;
	}
	if (error == 0)
		error = fr_outobj(data, sv, OT_NATSAVE);
	kmem_free(tail, room);
	kmem_free(sv, sizeof(*sv));
	return error;
}

int
nat_getsizeop(void *data)
{
	if (fr_nat_lock == 0)
		return EACCES;
	struct nat_getsize ng;
	memcpy(&ng, data, sizeof(ng));
	rw_enter(&ipf_nat, RW_READER);
	// A handle of 0 asks about the first session, and an empty table answers size 0. With a proxy
	// that keeps 40 bytes of private data the size is 1156 plus 40, or 1196.
	nat *n = ng.ng_ptr != 0 ? nat_byhandle(ng.ng_ptr) : nat_instances;
	int error = 0;
	if (n == nullptr && ng.ng_ptr != 0)
		error = ESRCH;
	else
		ng.ng_sz = n == nullptr ? 0 : n->nat_aps == nullptr ? NAT_SAVESIZE :
		    (int32_t)NAT_SAVEAPSSIZE + aps_savedsize((const ap_session *)n->nat_aps);
	rw_exit(&ipf_nat);
	if (error == 0)
		memcpy(data, &ng, sizeof(ng));
	return error;
}

}  // namespace

// A filter rule a saved record brings with it: only the program's 400
// bytes are taken; every kernel word is made here, its interfaces and
// destinations found again by name.
frentry *
nat_newfr(const uint8_t *rec)
{
	frentry *fr = (frentry *)kmem_zalloc(sizeof(*fr), KM_SLEEP);
	if (fr == nullptr)
		return nullptr;
	memcpy(fr, rec, FR_RECSIZE);
	memset(fr->fe_lock_slot, 0, sizeof(fr->fe_lock_slot));
	fr->fe_next_slot = fr->fe_grouphead_slot = 0;
	memset(fr->fe_ifaces_slot, 0, sizeof(fr->fe_ifaces_slot));
	fr->fe_lookup_slot = fr->fe_data_slot = fr->fe_func_slot = 0;
	fr->fe_tifs[0].fd_ifp = fr->fe_tifs[1].fd_ifp = fr->fe_dif.fd_ifp = 0;
	// The one reference belongs to the restored session and is given back through fr_derefrule.
	fr->fe_refcnt = 1;
	fr->fe_dsize = 0;
	fr->fe_type = 0;
	fr->fe_flags |= FRF_COPIED;
	// The names come from a program and may lack an end; frsynclist then looks interfaces up by
	// them.
	for (int i = 0; i < 4; i++)
		fr->fe_ifnames[i][15] = '\0';
	for (int i = 0; i < 2; i++)
		fr->fe_tifs[i].fd_ifname[15] = '\0';
	fr->fe_dif.fd_ifname[15] = '\0';
	mutex_init(&fr->fe_lock, MUTEX_DEFAULT, IPL_NET);
	frsynclist(fr, nullptr);
	return fr;
}

namespace {

// A saved proxy session read back from the record after its fixed part.
// It needs the restored rule's proxy, and only data of the size that
// proxy keeps and lets travel: a program's bytes never become kernel
// references.
int
aps_import(void *data, const nat_save *sv, const ipnat *np, ap_session **apsp)
{
	// The header is read again for the program's pointer and layout version, which fr_inobj did
	// not hand on.
	fr_objhdr oh;
	memcpy(&oh, data, sizeof(oh));
	if (oh.oh_rev < IPFILTER_VERSION || sv->sv_dsize < (int32_t)NAT_SAVEAPSSIZE ||
	    oh.oh_size < (uint32_t)sv->sv_dsize)
		return EINVAL;
	ap_proxy *apr = np != nullptr ? (ap_proxy *)np->nr_apr : nullptr;
	if (apr == nullptr || apr->apr_savesize == APR_NOSAVE)
		return EINVAL;
	ap_session *aps = (ap_session *)kmem_zalloc(sizeof(*aps), KM_SLEEP);
	// The record arrives in two pieces, the first bytes with the fixed part and the rest from the
	// program's buffer just behind it.
	memcpy(aps, sv->sv_data, sizeof(sv->sv_data));
	const uint8_t *u = (const uint8_t *)(uintptr_t)oh.oh_ptr;
	if (copyin(u + NAT_SAVESIZE, (uint8_t *)aps + sizeof(sv->sv_data),
	    APS_RECSIZE - sizeof(sv->sv_data)) != 0) {
		kmem_free(aps, sizeof(*aps));
		return EFAULT;
	}
	// The size is set aside and zeroed until the data is really allocated, so aps_psiz matches
	// what the session owns. The clearing of the slots comes before aps_apr is set.
	const int32_t psiz = aps->aps_psiz;
	aps->aps_apr_slot = aps->aps_nat_slot = aps->aps_data_slot = 0;
	aps->aps_hnext_slot = aps->aps_next_slot = 0;
	aps->aps_psiz = 0;
	aps->aps_apr = apr;
	// The data must be the proxy's whole record and lie within the
	// record's size.
	if (psiz != apr->apr_savesize || psiz > sv->sv_dsize - (int32_t)NAT_SAVEAPSSIZE) {
		kmem_free(aps, sizeof(*aps));
		return EINVAL;
	}
	if (psiz > 0) {
		aps->aps_data = kmem_zalloc((size_t)psiz, KM_SLEEP);
		aps->aps_psiz = psiz;
		if (copyin(u + NAT_SAVEAPSSIZE, aps->aps_data, (size_t)psiz) != 0) {
			kmem_free(aps->aps_data, (size_t)psiz);
			kmem_free(aps, sizeof(*aps));
			return EFAULT;
		}
	}
	*apsp = aps;
	return 0;
}

// Rebuilds a session from a saved record. The session, its rule and its proxy session are prepared
// privately, then inserted under ipf_nat; any failure goes to junk, which releases what was made
// so far.
int
nat_putsession(void *data, int mode)
{
	if ((mode & FWRITE) == 0)
		return EACCES;
	nat_save *sv = (nat_save *)kmem_zalloc(sizeof(*sv), KM_SLEEP);
	int error = fr_inobj(data, nullptr, sv, OT_NATSAVE);
	if (error == 0 && sv->sv_dsize > NAT_SAVEMAX)
		error = ENOMEM;
	if (error != 0) {
		kmem_free(sv, sizeof(*sv));
		return error;
	}
	nat *n = (nat *)kmem_zalloc(sizeof(*n), KM_SLEEP);
	ipnat *np = nullptr;
	frentry *newfr = nullptr;
	ap_session *aps = nullptr;
	memcpy(n, sv->sv_nat, NAT_RECSIZE);
	const nat *saved = (const nat *)sv->sv_nat;
	// The kernel's fields are cleared in the new session, while saved still points at the record,
	// where the slots can be read.
	memset(n, 0, offsetof(nat, nat_tqe_slot));
	memset(n->nat_tqe_slot, 0, sizeof(n->nat_tqe_slot));
	// States index the twelve TCP queues, so 12 or more becomes 0.
	n->nat_tqe.qe_state[0] = saved->nat_tqe_slot[32] < 12 ? saved->nat_tqe_slot[32] : 0;
	n->nat_tqe.qe_state[1] = saved->nat_tqe_slot[33] < 12 ? saved->nat_tqe_slot[33] : 0;
	n->nat_flags &= ~(uint32_t)NAT_SEARCH;
	if (saved->nat_nrule_slot != 0) {
		np = (ipnat *)kmem_zalloc(sizeof(*np), KM_SLEEP);
		memcpy(np, sv->sv_ipnat, NR_RECSIZE);
		memset(np, 0, 64);
		// The restored rule belongs to this session alone and is not put in nat_list. One use
		// together with NR_DELETE makes fr_ipnatderef free it when the session ends.
		np->nr_use = 1;
		np->nr_flags |= NR_DELETE;
		mutex_init(&np->nr_lock, MUTEX_DEFAULT, IPL_NET);
		nat_stats.ns_rules++;
		if (nat_resolverule(np) != 0) {
			error = ESRCH;
			goto junk;
		}
		n->nat_nrule = np;
	}
	if (saved->nat_aps_slot != 0 && (error = aps_import(data, sv, np, &aps)) != 0)
		goto junk;
	// Held from the duplicate check to the insertion, so no equal session can appear in between.
	rw_enter(&ipf_nat, RW_WRITER);
	{
		fr_info fin;
		memset(&fin, 0, sizeof(fin));
		fin.fin_sum.ps_version = 4;
		fin.fin_sum.ps_proto = n->nat_p;
		nat *dup;
		// The lookup is the one a reply would make: for an outbound session the remote and
		// translated ends, for an inbound one the inside and remote ends. Any other direction is
		// refused.
		if (n->nat_dir == NAT_OUTBOUND) {
			fin.fin_data[0] = ntohs(n->nat_oport);
			fin.fin_data[1] = ntohs(n->nat_outport);
			dup = nat_inlookup(&fin, n->nat_flags, n->nat_p, n->nat_oip[0], n->nat_outip[0]);
		} else if (n->nat_dir == NAT_INBOUND) {
			fin.fin_data[0] = ntohs(n->nat_inport);
			fin.fin_data[1] = ntohs(n->nat_oport);
			dup = nat_outlookup(&fin, n->nat_flags, n->nat_p, n->nat_inip[0], n->nat_oip[0]);
		} else {
			rw_exit(&ipf_nat);
			error = EINVAL;
			goto junk;
		}
		if (dup != nullptr) {
			rw_exit(&ipf_nat);
			error = EEXIST;
			goto junk;
		}
	}
	n->nat_handle = nat_newhandle();
	if (saved->nat_fr_slot != 0) {
		if ((n->nat_flags & NAT_NEWFR) != 0) {
			newfr = nat_newfr(sv->sv_fr);
			if (newfr == nullptr) {
				rw_exit(&ipf_nat);
				error = ENOMEM;
				goto junk;
			}
			n->nat_fr = newfr;
			// Later records name the rule by this session.
			((nat *)sv->sv_nat)->nat_fr_slot = n->nat_handle;
			// The changed record goes back so the program learns the new handle and can put it
			// into later records that share this filter rule.
			error = fr_outobj(data, sv, OT_NATSAVE);
			if (error != 0) {
				rw_exit(&ipf_nat);
				goto junk;
			}
		} else {
			// Without NAT_NEWFR the slot names a session restored earlier, so the one that carries
			// the rule has to come first.
			nat *owner = nat_byhandle(saved->nat_fr_slot);
			if (owner == nullptr || owner->nat_fr == nullptr) {
				rw_exit(&ipf_nat);
				error = ESRCH;
				goto junk;
			}
			frentry *fr = owner->nat_fr;
			// The rule is now shared, and each session needs a reference of its own to give back.
			mutex_enter(&fr->fe_lock);
			fr->fe_refcnt++;
			mutex_exit(&fr->fe_lock);
			n->nat_fr = fr;
		}
	}
	if (nat_insert(n, n->nat_rev) != 0) {
		rw_exit(&ipf_nat);
		error = ENOMEM;
		goto junk;
	}
	if ((n->nat_flags & (NAT_WILDSPORT | NAT_WILDDPORT)) != 0)
		nat_stats.ns_wilds++;
	if (aps != nullptr) {
		// Linked after nat_insert has succeeded, so the failure path below does not meet a proxy
		// session that is already listed.
		aps->aps_nat = n;
		aps->aps_next = ap_sess_list;
		ap_sess_list = aps;
		n->nat_aps = aps;
	}
	rw_exit(&ipf_nat);
	kmem_free(sv, sizeof(*sv));
	return 0;

// Each jump here comes with ipf_nat released. The session was not inserted, so plain freeing is
// enough, and nat_fr covers a rule made here as well as one shared with another session.
junk:
	if (aps != nullptr) {
		// Never started nor listed: nothing of the proxy's to undo.
		if (aps->aps_data != nullptr)
			kmem_free(aps->aps_data, (size_t)aps->aps_psiz);
		kmem_free(aps, sizeof(*aps));
	}
	if (n->nat_fr != nullptr)
		(void)fr_derefrule(&n->nat_fr);
	if (np != nullptr) {
		np->nr_use = 0;
		nat_free_rule(np);
	}
	kmem_free(n, sizeof(*n));
	kmem_free(sv, sizeof(*sv));
	return error;
}


// Takes the reference that keeps an item allocated between two iterator calls. Only the reader
// lock is held then, so several iterators may do this at once; hence nat_lock and the atomic adds.
void
nat_item_hold(int type, void *item)
{
	if (type == IPFGENITER_NAT) {
		nat *n = (nat *)item;
		mutex_enter(&n->nat_lock);
		n->nat_ref++;
		mutex_exit(&n->nat_lock);
	} else if (type == IPFGENITER_IPNAT)
		atomic_inc_uint((volatile u_int *)&((ipnat *)item)->nr_use);
	else
		atomic_inc_uint((volatile u_int *)&((nat_hostmap_entry *)item)->hm_ref);
}

// A null item means the start of the list. Sessions and rules taken off their lists have a null
// link, so a walk paused on one ends there.
void *
nat_item_next(int type, void *item)
{
	switch (type) {
	case IPFGENITER_NAT:
		return item != nullptr ? (void *)((nat *)item)->nat_next : (void *)nat_instances;
	case IPFGENITER_IPNAT:
		return item != nullptr ? (void *)((ipnat *)item)->nr_next : (void *)nat_list;
	default:
		return item != nullptr ? (void *)((nat_hostmap_entry *)item)->hm_next :
		    (void *)ipf_hm_maplist;
	}
}

// The item as a program sees it; size bytes.
void
nat_item_export(int type, const void *item, uint8_t *out, size_t size)
{
	// With no item the record stays all zero, which is how a program sees an empty list.
	memset(out, 0, size);
	if (item == nullptr)
		return;
	if (type == IPFGENITER_NAT)
		nat_export((const nat *)item, out);
	else if (type == IPFGENITER_IPNAT) {
		memcpy(out, item, NR_RECSIZE);
		memset(out, 0, 64);
	} else {
		const nat_hostmap_entry *hm = (const nat_hostmap_entry *)item;
		nat_hostmap_rec r;
		memset(&r, 0, sizeof(r));
		r.hm_srcip = hm->hm_srcip;
		r.hm_dstip = hm->hm_dstip;
		r.hm_mapip = hm->hm_mapip;
		r.hm_port = hm->hm_port;
		r.hm_ref = hm->hm_ref;
		memcpy(out, &r, sizeof(r));
	}
}

// The token keeps the last item given, with a reference, so that the next call continues behind
// it. Asking for 3 of 2 sessions gives both; the second is found to be last, is released and the
// token is reset, so a further call starts over.
int
nat_iterator(void *data, uid_t uid, void *owner)
{
	fr_geniter gi;
	int error = fr_inobj(data, nullptr, &gi, OT_GENITER);
	if (error != 0)
		return error;
	ipftoken *tk = ipf_findtoken(gi.gi_type, (int)uid, owner);
	if (tk == nullptr)
		return 0;
	size_t size = 0;
	if (gi.gi_buf == 0)
		error = EFAULT;
	else if (gi.gi_type == IPFGENITER_NAT)
		size = NAT_RECSIZE;
	else if (gi.gi_type == IPFGENITER_IPNAT)
		size = NR_RECSIZE;
	else if (gi.gi_type == IPFGENITER_HOSTMAP)
		size = sizeof(nat_hostmap_rec);
	else if (gi.gi_type != IPFGENITER_NATFRAG)
		error = EINVAL;
	if (error == 0 && gi.gi_count < 1 && gi.gi_type != IPFGENITER_NATFRAG)
		error = ENOSPC;
	tk->tk_subtype = gi.gi_type;
	if (error == 0 && gi.gi_type == IPFGENITER_NATFRAG) {
		error = fr_nextfrag(tk, &gi);
		ipf_token_done(tk);
		return error;
	}
	uint8_t rec[NAT_RECSIZE];
	for (int i = 0; error == 0 && i < gi.gi_count; i++) {
		rw_enter(&ipf_nat, RW_READER);
		void *prev = tk->tk_data;
		void *next = nat_item_next(gi.gi_type, prev);
		// The reference must be taken before ipf_nat is released, or the item could be freed
		// before the next step reads its link.
		if (next != nullptr)
			nat_item_hold(gi.gi_type, next);
		tk->tk_data = next;
		nat_item_export(gi.gi_type, next, rec, size);
		const bool last = next == nullptr || nat_item_next(gi.gi_type, next) == nullptr;
		rw_exit(&ipf_nat);
		if (copyout(rec, (uint8_t *)(uintptr_t)gi.gi_buf + (size_t)i * size, size) != 0)
			error = EFAULT;
		// Done outside the lock, because releasing an item may take ipf_nat for writing. The
		// previous item was needed until its link had been read.
		if (prev != nullptr)
			nat_token_release(gi.gi_type, prev);
		if (last) {
			if (next != nullptr)
				nat_token_release(gi.gi_type, next);
			tk->tk_data = nullptr;
			break;
		}
	}
	ipf_token_done(tk);
	return error;
}
}  // namespace

// Fragment tokens are not among these, as nat_iterator passes them to fr_nextfrag.
bool
nat_token_owns(int type)
{
	return type == IPFGENITER_NAT || type == IPFGENITER_IPNAT || type == IPFGENITER_HOSTMAP;
}

// Gives back what nat_item_hold took. The caller must not hold ipf_nat, and its own pointer is not
// cleared, since the release calls work on local copies.
void
nat_token_release(int type, void *item)
{
	if (type == IPFGENITER_NAT) {
		nat *n = (nat *)item;
		fr_natderef(&n);
		return;
	}
	rw_enter(&ipf_nat, RW_WRITER);
	if (type == IPFGENITER_IPNAT) {
		ipnat *np = (ipnat *)item;
		// Cancels the translation fr_ipnatderef is about to return: an nr_space of 100 goes to 99
		// and back to 100.
		np->nr_space--;
		fr_ipnatderef(&np);
	} else {
		nat_hostmap_entry *hm = (nat_hostmap_entry *)item;
		fr_hostmapdel(&hm);
	}
	rw_exit(&ipf_nat);
}

// Small arguments are read and written directly in data, while larger objects go through fr_inobj
// and fr_outobj. Commands that change rules, sessions or settings ask for FWRITE, here or in their
// helper.
int
fr_nat_ioctl(void *data, u_long cmd, int mode, uid_t uid, void *owner)
{
	int32_t v;
	int error;
	switch (cmd) {
	case FIONREAD:
		v = ipflog_used(1);
		memcpy(data, &v, 4);
		return 0;
	case NATIOC_ADDRULE:
		return nat_addrule(data, mode);
	case NATIOC_DELRULE:
		return nat_delrule(data, mode);
	case NATIOC_GETSTAT:
		return nat_getstat(data);
	case NATIOC_LOOKUP: {
		natlookup nl;
		if ((error = fr_inobj(data, nullptr, &nl, OT_NATLOOKUP)) != 0)
			return error;
		rw_enter(&ipf_nat, RW_READER);
		// The answer is placed in nl, so the lock can go before the copy out; afterwards n is
		// tested for null and not followed.
		nat *n = nat_lookupredir(&nl);
		rw_exit(&ipf_nat);
		return n != nullptr ? fr_outobj(data, &nl, OT_NATLOOKUP) : ESRCH;
	}
	case NATIOC_PROXY:
		return appr_ioctl(data, cmd);
	case NATIOC_FLUSH:
		if ((mode & FWRITE) == 0)
			return EPERM;
		// The word carries the mode in and the number removed out. Here 1 clears the rule list, so
		// the closing-TCP mode of nat_extraflush is not reached by this command.
		memcpy(&v, data, 4);
		rw_enter(&ipf_nat, RW_WRITER);
		if (v == 0)
			v = nat_flushtable();
		else if (v == 1)
			v = nat_clearlist();
		else
			v = nat_extraflush(v);
		rw_exit(&ipf_nat);
		memcpy(data, &v, 4);
		return 0;
	case NATIOC_LOGFLUSH:
		if ((mode & FWRITE) == 0)
			return EPERM;
		v = ipflog_clear(1);
		memcpy(data, &v, 4);
		return 0;
	case NATIOC_SETLOCK: {
		if ((mode & FWRITE) == 0)
			return EPERM;
		return fr_lock(data, &fr_nat_lock);
	}
	case NATIOC_PUTSESSION:
		return nat_putsession(data, mode);
	case NATIOC_GETSESSION:
		return nat_getsession(data);
	case NATIOC_GETSIZE:
		return nat_getsizeop(data);
	case NATIOC_SETLOG:
		if ((mode & FWRITE) == 0)
			return EPERM;
		memcpy(&v, data, 4);
		nat_logging = v;
		return 0;
	case NATIOC_GETLOG:
		memcpy(data, &nat_logging, 4);
		return 0;
	case NATIOC_GETTABLE:
		return nat_gettable(data);
	case NATIOC_GETTQTAB:
		return nat_gettqtab(data);
	case NATIOC_GENITER:
		return nat_iterator(data, uid, owner);
	case NATIOC_DELTOKEN:
		memcpy(&v, data, 4);
		return ipf_deltoken(v, (int)uid, owner);
	default:
		return EINVAL;
	}
}
