// Removing state entries (deletion, release, expiry, flushes, unload),
// following interface changes, the state log, and the state minor's
// commands: statistics, locking, fetching and restoring single entries,
// and iteration.

#include "dist/ipf/netinet/ip_state.h"
#include "dist/ipf/netinet/ip_log.h"
#include "dist/ipf/netinet/ip_nat_impl.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/kmem.h"
#include "netinet/in.h"
#include "netinet6/in6.h"
#include "lib/libkern/libkern.h"

namespace {

// Takes entries out of the state table and serves the control commands that list, fetch, restore,
// delete and flush them. Expiry, flushes, unload and deletion by record end in fr_delstate, which
// unlinks an entry at once but frees it when the last reference goes; they run it with ipf_state
// held as writer. Readers that keep an entry beyond the lock take a reference under se_lock and
// give it back through fr_statederef. Programs get handles in place of entry addresses, and
// records coming in have their kernel words rebuilt before the entry joins the list and a bucket.
inline uint32_t
kaddr(const void *p)
{
	return (uint32_t)(uintptr_t)p;
}

// Takes the entry off its hash chain through the back pointer, so the chain need not be walked. A
// null se_phnext means it is off already, which lets fr_delstate run twice on one entry without
// counting the bucket down twice.
void
unhash(ipstate *is)
{
	if (is->se_phnext == nullptr)
		return;
	*is->se_phnext = is->se_hnext;
	if (is->se_hnext != nullptr)
		is->se_hnext->se_phnext = is->se_phnext;
	const uint32_t b = is->se_bucket;
	// The bucket's head was updated above, so a null here means this entry was the last one and
	// the bucket stops counting as in use.
	if (ips_table[b] == nullptr)
		ips_stats.sts_inuse--;
	ips_bucketlen[b]--;
	is->se_phnext = nullptr;
	is->se_hnext = nullptr;
}

// Deletes entries from the head of one queue while take() says so.
int
flush_queue(fr_timeoutq *ifq, bool (*take)(const ipstate *, uint32_t), uint32_t arg, int reason,
    bool stop)
{
	int removed = 0;
	// The next link is read before the delete, which may free the entry that holds the queue
	// entry. With stop set, the walk ends at the first entry take() refuses; for expiry this
	// relies on the queue being ordered by time of death.
	for (fr_tqentry *tqe = ifq->tq_head, *next; tqe != nullptr; tqe = next) {
		next = tqe->qe_next;
		ipstate *is = (ipstate *)tqe->qe_parent;
		if (!take(is, arg)) {
			if (stop)
				break;
			continue;
		}
		// Entries still referenced elsewhere are unlinked but not counted, since fr_delstate
		// returns the references left and is 0 only when it freed the entry.
		if (fr_delstate(is, reason) == 0)
			removed++;
	}
	return removed;
}

// Version 0 matches both address families.
bool
version_is(const ipstate *is, uint32_t v)
{
	return v == 0 || is->se_version == v;
}

bool
is_tcp(const ipstate *is, uint32_t)
{
	return is->se_proto == IPPROTO_TCP;
}

bool
any(const ipstate *, uint32_t)
{
	return true;
}

// The signed difference keeps the test right when the tick counter wraps: with qe_die 5 and
// fr_ticks 0xfffffffe the difference is 7, so the entry lives on. An entry due exactly now counts
// as expired.
bool
expired(const ipstate *is, uint32_t)
{
	return (int32_t)(is->se_tqe.qe_die - fr_ticks) <= 0;
}

}  // namespace

// Unlinks the entry and drops one reference; returns 0 when the entry was freed, otherwise the
// references left. The caller holds ipf_state as writer. Each unlinking step checks for having
// been done, because a held entry passes through here twice: with the list and an iterator holding
// it, the first call takes se_ref from 2 to 1 and returns 1, and the iterator's fr_statederef
// later calls again and frees it.
int
fr_delstate(ipstate *is, int why)
{
	unhash(is);
	if ((is->se_flags & SE_WILDMASK) != 0) {
		if ((is->se_flags & SE_CLONED) == 0 && ips_stats.sts_wild > 0)
			ips_stats.sts_wild--;
		// Clearing the wildcard bits keeps a second pass from lowering sts_wild again.
		is->se_flags &= ~SE_WILDMASK;
	}
	if (is->se_tqe.qe_pnext != nullptr)
		fr_deletequeueentry(&is->se_tqe);
	// The owner keeps a pointer to this entry; it is cleared here so that it does not outlive the
	// entry.
	if (is->se_ownerp != nullptr) {
		*is->se_ownerp = nullptr;
		is->se_ownerp = nullptr;
	}
	// Off the list at once, even while others hold it: a second walk of
	// the list must not find it and drop a reference it does not own.
	if (is->se_pnext != nullptr) {
		*is->se_pnext = is->se_next;
		if (is->se_next != nullptr)
			is->se_next->se_pnext = is->se_pnext;
		is->se_pnext = nullptr;
		is->se_next = nullptr;
		ips_num--;
	}
	mutex_enter(&is->se_lock);
	if (is->se_ref > 1) {
		const int left = --is->se_ref;
		mutex_exit(&is->se_lock);
		return left;
	}
	mutex_exit(&is->se_lock);
	is->se_ref = 0;
	// The entry left its timeout queue above, so the rule's own queues can now be given up without
	// the entry still linked on one.
	for (int i = 0; i < 2; i++)
		if (is->se_ruleq[i] != nullptr) {
			(void)fr_deletetimeoutqueue(is->se_ruleq[i]);
			is->se_ruleq[i] = nullptr;
		}
	// Logged at the final release, while the counters and the rule are still there, so the record
	// carries the reason given by the call that frees the entry. A reason of 0 writes no record.
	if (why != 0 && ipstate_logging != 0)
		ipstate_log(is, (u_int)why);
	if (is->se_proto == IPPROTO_TCP)
		ips_stats.sts_fin++;
	else
		ips_stats.sts_expire++;
	if (is->se_rule != nullptr) {
		is->se_rule->fe_statecnt--;
		(void)fr_derefrule(&is->se_rule);
	}
	mutex_destroy(&is->se_lock);
	kmem_free(is, sizeof(*is));
	return 0;
}

// Gives back one reference and clears the caller's pointer. The caller must not hold ipf_state or
// se_lock: dropping the last reference takes ipf_state as writer to run fr_delstate.
void
fr_statederef(ipstate **isp)
{
	ipstate *is = *isp;
	*isp = nullptr;
	mutex_enter(&is->se_lock);
	if (is->se_ref > 1) {
		is->se_ref--;
		mutex_exit(&is->se_lock);
		return;
	}
	// se_lock is released before ipf_state is taken, which keeps the order used elsewhere,
	// ipf_state first and se_lock inside it.
	mutex_exit(&is->se_lock);
	rw_enter(&ipf_state, RW_WRITER);
	(void)fr_delstate(is, STLOG_EXPIRE);
	rw_exit(&ipf_state);
}

// Callback for ipf_queueflush; the result is 0 when the entry was freed.
int
fr_state_flush_entry(void *p)
{
	return fr_delstate((ipstate *)p, STLOG_FLUSH);
}

// Periodic sweep: expires entries on the built-in queues and then the user-defined ones, frees
// user queues that are marked for deletion and unreferenced, and runs a forced flush if one was
// asked for. The init test comes first because ipf_state does not exist before set-up or after
// unload.
void
fr_timeoutstate(void)
{
	if (fr_state_init == 0)
		return;
	rw_enter(&ipf_state, RW_WRITER);
	for (fr_timeoutq *ifq = &ips_tqtqb[0]; ifq != nullptr; ifq = ifq->tq_next)
		(void)flush_queue(ifq, expired, 0, STLOG_EXPIRE, true);
	for (fr_timeoutq *ifq = ips_utqe; ifq != nullptr; ifq = ifq->tq_next)
		(void)flush_queue(ifq, expired, 0, STLOG_EXPIRE, true);
	// Runs after the expiry passes, since deleting entries can drop the last reference on a queue
	// and make it ready to free in the same sweep.
	for (fr_timeoutq *ifq = ips_utqe, *next; ifq != nullptr; ifq = next) {
		next = ifq->tq_next;
		if ((ifq->tq_flags & TQF_DELETE) != 0 && ifq->tq_ref == 0)
			fr_freetimeoutqueue(ifq);
	}
	if (fr_state_doflush != 0) {
		(void)fr_state_flush(2, 0);
		fr_state_doflush = 0;
	}
	rw_exit(&ipf_state);
}

// Removes entries by selector and returns how many were freed; the caller holds ipf_state as
// writer. 0 takes the whole list, 1 closing TCP connections, 2 a forced flush, 5 to 11 one TCP
// state's queue, and 30 or more the idle entries. Other values remove nothing. proto is an IP
// version, 4 or 6, or 0 for both, and it narrows selector 0 and the idle flush but not the rest.
int
fr_state_flush(int which, int proto)
{
	int removed = 0;
	switch (which) {
	case 0:
		for (ipstate *is = ips_list, *next; is != nullptr; is = next) {
			next = is->se_next;
			if (version_is(is, (uint32_t)proto) && fr_delstate(is, STLOG_FLUSH) == 0)
				removed++;
		}
		break;
	case 1:
		for (fr_timeoutq *ifq = &ips_tqtqb[TS_CLOSE_WAIT]; ifq != nullptr; ifq = ifq->tq_next)
			removed += flush_queue(ifq, is_tcp, 0, STLOG_EXPIRE, true);
		// User queues can mix connection states, so each entry is judged by itself: both sides
		// must be past TS_ESTABLISHED (4). States 9 and 5 are removed, 9 and 4 stay.
		for (fr_timeoutq *ifq = ips_utqe; ifq != nullptr; ifq = ifq->tq_next)
			for (fr_tqentry *tqe = ifq->tq_head, *next; tqe != nullptr; tqe = next) {
				next = tqe->qe_next;
				ipstate *is = (ipstate *)tqe->qe_parent;
				if (is->se_proto == IPPROTO_TCP && tqe->qe_state[0] > TS_ESTABLISHED &&
				    tqe->qe_state[1] > TS_ESTABLISHED && fr_delstate(is, STLOG_EXPIRE) == 0)
					removed++;
			}
		break;
	case 2:
		// Limits forced flushes to one in more than 10 ticks; a request that comes sooner returns
		// 0. The unsigned subtraction stays right across a wrap of fr_ticks.
		if (fr_ticks - ips_last_force_flush > 10) {
			ips_last_force_flush = fr_ticks;
			removed = ipf_queueflush(fr_state_flush_entry, ips_tqtqb, ips_utqe);
		}
		break;
	default:
		if (which >= 5 && which <= 11)
			removed = flush_queue(&ips_tqtqb[which], any, 0, STLOG_FLUSH, false);
		else if (which >= 30) {
			// The selector doubles as the idle limit, at two ticks per unit: 60 removes entries
			// not touched for more than 120 ticks.
			const uint32_t idle = 2u * (uint32_t)which;
			for (ipstate *is = ips_list, *next; is != nullptr; is = next) {
				next = is->se_next;
				if (version_is(is, (uint32_t)proto) &&
				    fr_ticks - is->se_tqe.qe_touched > idle &&
				    fr_delstate(is, STLOG_FLUSH) == 0)
					removed++;
			}
		}
		break;
	}
	return removed;
}

// Looks up interface pointers again from the stored names, for slots that point at ifp or, when
// ifp is null, for all four slots of every entry.
void
fr_statesync(struct ifnet *ifp)
{
	if (fr_running <= 0 || fr_state_init == 0)
		return;
	// fr_running is tested again under the lock, as it may have changed while this thread waited.
	rw_enter(&ipf_state, RW_WRITER);
	if (fr_running > 0)
		for (ipstate *is = ips_list; is != nullptr; is = is->se_next)
			for (int i = 0; i < 4; i++)
				if (ifp == nullptr || is->se_ifp[i] == ifp)
					is->se_ifp[i] = fr_resolvenic(is->se_ifnames[i]);
	rw_exit(&ipf_state);
}

// Tears the table down in order of dependence: entries first, as they refer to queues and rules,
// then the user queues, the built-in queues' locks, the arrays and last the locks themselves. The
// arrays are tested one by one, so they are released even when fr_state_init is 0.
void
fr_stateunload(void)
{
	if (fr_state_init != 0) {
		rw_enter(&ipf_state, RW_WRITER);
		// The loop ends because fr_delstate takes the head off the list even when someone still
		// holds a reference to it.
		while (ips_list != nullptr)
			(void)fr_delstate(ips_list, STLOG_UNLOAD);
		for (fr_timeoutq *ifq = ips_utqe, *next; ifq != nullptr; ifq = next) {
			next = ifq->tq_next;
			// Queues marked as a proxy's are left alone here.
			if ((ifq->tq_flags & TQF_PROXY) != 0)
				continue;
			if (ifq->tq_ref > 0)
				ifq->tq_ref--;
			ifq->tq_flags |= TQF_DELETE;
			if (ifq->tq_ref == 0)
				fr_freetimeoutqueue(ifq);
		}
		rw_exit(&ipf_state);
	}
	ips_stats.sts_inuse = 0;
	ips_num = 0;
	if (fr_state_init != 0) {
		fr_sttab_destroy(ips_tqtqb);
		fr_timeoutq *rest[6] = {&ips_udptq, &ips_udpacktq, &ips_icmptq, &ips_icmpacktq,
		    &ips_iptq, &ips_deletetq};
		for (fr_timeoutq *q : rest)
			mutex_destroy(&q->tq_lock);
	}
	// kmem_free needs the size that was allocated, so fr_statesize must not change while these
	// arrays exist.
	const size_t sz = (size_t)fr_statesize;
	if (ips_table != nullptr)
		kmem_free(ips_table, sz * sizeof(*ips_table));
	if (ips_seed != nullptr)
		kmem_free(ips_seed, sz * sizeof(*ips_seed));
	if (ips_bucketlen != nullptr)
		kmem_free(ips_bucketlen, sz * sizeof(*ips_bucketlen));
	ips_table = nullptr;
	ips_seed = nullptr;
	ips_bucketlen = nullptr;
	if (fr_state_maxbucket_reset == 1)
		fr_state_maxbucket = 0;
	if (fr_state_init != 0) {
		fr_state_init = 0;
		rw_destroy(&ipf_state);
		mutex_destroy(&ipf_stinsert);
	}
}

// Writes one record to the state log and counts it as logged or failed. The record is zeroed
// first, so fields that a protocol does not fill read as 0.
void
ipstate_log(ipstate *is, u_int type)
{
	ipstate_logrec sl;
	memset(&sl, 0, sizeof(sl));
	for (int i = 0; i < 4; i++) {
		// ICMP errors count as packets here: 10 packets and 2 errors are logged as 12. Bytes have
		// no such addition.
		sl.sl_pkts[i] = is->se_pkts[i] + is->se_icmperrs[i];
		sl.sl_bytes[i] = is->se_bytes[i];
	}
	memcpy(sl.sl_src, is->se_src, 16);
	memcpy(sl.sl_dst, is->se_dst, 16);
	sl.sl_tag = is->se_tag;
	sl.sl_type = (uint16_t)type;
	sl.sl_version = is->se_version;
	sl.sl_proto = is->se_proto;
	sl.sl_flags = (uint8_t)is->se_flags;
	switch (is->se_proto) {
	case IPPROTO_TCP:
		sl.sl_tcpstate[0] = (uint8_t)is->se_tqe.qe_state[0];
		sl.sl_tcpstate[1] = (uint8_t)is->se_tqe.qe_state[1];
		sl.sl_sport = is->se_sport;
		sl.sl_dport = is->se_dport;
		break;
	case IPPROTO_UDP:
		sl.sl_sport = is->se_sport;
		sl.sl_dport = is->se_dport;
		break;
	case IPPROTO_ICMP:
	case IPPROTO_ICMPV6:
		// ICMP has no ports, so the source port field carries the message type and the destination
		// port stays 0.
		sl.sl_sport = is->se_icmptype;
		break;
	default:
		break;
	}
	sl.sl_rulenum = is->se_rulenum;
	memcpy(sl.sl_group, is->se_group, 16);
	void *items[1] = {&sl};
	size_t sizes[1] = {sizeof(sl)};
	int types[1] = {0};
	if (ipllog(IPL_LOGSTATE, nullptr, items, sizes, types, 1) == 0)
		ips_stats.sts_logged++;
	else
		ips_stats.sts_logfail++;
}

namespace {

// Linear search; ipf_state must be held, and the result is good only while it stays held or a
// reference is taken. Returns null when no listed entry has the handle.
ipstate *
state_byhandle(uint32_t h)
{
	for (ipstate *is = ips_list; is != nullptr; is = is->se_next)
		if (is->se_handle == h)
			return is;
	return nullptr;
}

// The entry's 504 bytes as a program sees them: kernel words empty, the
// rule word holding the entry's handle when it has a rule.
void
state_export(const ipstate *is, uint8_t *out)
{
	ipstate x;
	memcpy(&x, is, IPSTATE_RECSIZE);
	// Clears the first 76 bytes, where the lock, links and interface and rule words lie. The rule
	// word at offset 60 is inside that range, so it has to be set after this.
	memset(&x, 0, offsetof(ipstate, se_pkts));
	memset(x.se_tqe_slot, 0, sizeof(x.se_tqe_slot));
	if (is->se_rule != nullptr)
		x.se_rule_slot = is->se_handle;
	// The live connection states are kept in the kernel's own queue entry, so they are copied into
	// bytes 32 and 33 of the record's slot, where state_import reads them back.
	x.se_tqe_slot[32] = (uint8_t)is->se_tqe.qe_state[0];
	x.se_tqe_slot[33] = (uint8_t)is->se_tqe.qe_state[1];
	memcpy(out, &x, IPSTATE_RECSIZE);
}

// Works on a copy, so the live rule keeps its pointers while the words for lock, links,
// interfaces, lookup, data and function go out as zero.
void
rule_export(const frentry *src, uint8_t *out)
{
	frentry *fr = (frentry *)kmem_zalloc(sizeof(*fr), KM_SLEEP);
	memcpy(fr, src, FR_RECSIZE);
	memset(fr->fe_lock_slot, 0, sizeof(fr->fe_lock_slot));
	fr->fe_next_slot = fr->fe_grouphead_slot = 0;
	memset(fr->fe_ifaces_slot, 0, sizeof(fr->fe_ifaces_slot));
	fr->fe_lookup_slot = fr->fe_data_slot = fr->fe_func_slot = 0;
	fr->fe_tifs[0].fd_ifp = fr->fe_tifs[1].fd_ifp = fr->fe_dif.fd_ifp = 0;
	memcpy(out, fr, FR_RECSIZE);
	kmem_free(fr, sizeof(*fr));
}

// A program's 504 bytes made into an entry: every kernel word made here.
ipstate *
state_import(const uint8_t *rec)
{
	ipstate *is = (ipstate *)kmem_zalloc(sizeof(*is), KM_SLEEP);
	if (is == nullptr)
		return nullptr;
	memcpy(is, rec, IPSTATE_RECSIZE);
	// This also wipes the rule word, so state_put reads it from the record beforehand.
	memset(is, 0, offsetof(ipstate, se_pkts));
	const int st0 = is->se_tqe_slot[32], st1 = is->se_tqe_slot[33];
	memset(is->se_tqe_slot, 0, sizeof(is->se_tqe_slot));
	// States run from 0 to 11; 12 or more becomes TS_LISTEN.
	is->se_tqe.qe_state[0] = st0 < 12 ? st0 : 0;
	is->se_tqe.qe_state[1] = st1 < 12 ? st1 : 0;
	// flush_queue gets from a queue entry back to its state entry through this pointer.
	is->se_tqe.qe_parent = is;
	is->se_ref = 1;
	if (is->se_version != 4 && is->se_version != 6)
		is->se_version = 4;
	// The names are later passed to fr_resolvenic as strings, so they must end within their 16
	// bytes.
	for (int i = 0; i < 4; i++)
		is->se_ifnames[i][15] = '\0';
	// 14 is the largest window scale TCP allows.
	if (is->se_proto == IPPROTO_TCP)
		for (tcp_window &tw : is->se_tcpwin)
			if (tw.tw_wscale > 14)
				tw.tw_wscale = 14;
	// The bucket is found again here: another table's seeds put the
	// entry where this table's lookups would never look.
	uint32_t h = is->se_src[0] + is->se_dst[0] + is->se_proto;
	if (is->se_version == 6)
		for (int i = 1; i < 4; i++)
			h += is->se_src[i] + is->se_dst[i];
	// The sum is the same with source and destination swapped, so both directions reach one
	// bucket. Ports are added as stored, in network order, and left out if either is a wildcard,
	// since later packets may carry another. Echo requests (type 8, or 128 for ICMPv6) add their
	// identifier instead.
	if ((is->se_proto == IPPROTO_TCP || is->se_proto == IPPROTO_UDP) &&
	    (is->se_flags & (SE_WILD_SPORT | SE_WILD_DPORT)) == 0)
		h += (uint32_t)is->se_sport + is->se_dport;
	else if ((is->se_proto == IPPROTO_ICMP && is->se_icmptype == 8) ||
	    (is->se_proto == IPPROTO_ICMPV6 && is->se_icmptype == 128))
		h += is->se_icmpid;
	is->se_bucket = fr_state_bucket(h);
	return is;
}

// Restores one saved entry. A zero rule word means no rule; with SE_NEWRULE set, the rule in the
// record is copied for this entry; otherwise the word must be the handle of a listed entry that
// has a rule, or the call fails with ESRCH.
int
state_put(void *data)
{
	// An older record has no way back into an entry: refused, not half-made.
	fr_objhdr oh;
	memcpy(&oh, data, sizeof(oh));
	if (oh.oh_rev < IPFILTER_VERSION)
		return EINVAL;
	ipstate_save *sv = (ipstate_save *)kmem_zalloc(sizeof(*sv), KM_SLEEP);
	int error = fr_inobj(data, nullptr, sv, OT_STATESAVE);
	if (error != 0) {
		kmem_free(sv, sizeof(*sv));
		return EFAULT;
	}
	uint32_t ruleword;
	memcpy(&ruleword, sv->ss_entry + offsetof(ipstate, se_rule_slot), 4);
	ipstate *is = state_import(sv->ss_entry);
	if (is == nullptr) {
		kmem_free(sv, sizeof(*sv));
		return ENOMEM;
	}
	if (ruleword != 0 && (is->se_flags & SE_NEWRULE) == 0) {
		rw_enter(&ipf_state, RW_READER);
		ipstate *o = state_byhandle(ruleword);
		if (o == nullptr || o->se_rule == nullptr) {
			rw_exit(&ipf_state);
			kmem_free(is, sizeof(*is));
			kmem_free(sv, sizeof(*sv));
			return ESRCH;
		}
	} else {
		if (ruleword != 0) {
			frentry *fr = nat_newfr(sv->ss_rule);
			if (fr == nullptr) {
				kmem_free(is, sizeof(*is));
				kmem_free(sv, sizeof(*sv));
				return ENOMEM;
			}
			is->se_rule = fr;
			// The copy is held by the entry alone: the insert's
			// reference is its only one.
			fr->fe_refcnt = 0;
			fr->fe_statecnt = 0;
		}
		// Both branches arrive below with ipf_state held as reader, which the insert needs.
		rw_enter(&ipf_state, RW_READER);
	}
	// Read while the entry is still private; once the locks are dropped another thread may delete
	// it.
	const bool newrule = (is->se_flags & SE_NEWRULE) != 0;
	if ((is->se_flags & SE_WILDMASK) != 0 && (is->se_flags & SE_CLONED) == 0)
		ips_stats.sts_wild++;
	fr_stinsert(is, 0);
	// The insert returns with se_lock held, so it is released here.
	mutex_exit(&is->se_lock);
	// Copied before ipf_state is released, for the same reason.
	const uint32_t handle = is->se_handle;
	rw_exit(&ipf_state);
	if (ruleword != 0 && newrule) {
		// The new handle goes back in the rule word, so a program can put it in later records that
		// share the rule.
		memcpy(sv->ss_entry + offsetof(ipstate, se_rule_slot), &handle, 4);
		error = fr_outobj(data, sv, OT_STATESAVE);
	}
	kmem_free(sv, sizeof(*sv));
	return error;
}

// Fetches one entry with its rule. ss_next of 0 asks for the first entry, any other value for the
// entry with that handle. An empty table gives ENOENT, an unknown handle ESRCH.
int
state_get(void *data)
{
	ipstate_save *sv = (ipstate_save *)kmem_zalloc(sizeof(*sv), KM_SLEEP);
	int error = fr_inobj(data, nullptr, sv, OT_STATESAVE);
	if (error != 0) {
		kmem_free(sv, sizeof(*sv));
		return error;
	}
	rw_enter(&ipf_state, RW_READER);
	ipstate *is = nullptr;
	if (ips_list == nullptr)
		error = ENOENT;
	else if (sv->ss_next == 0)
		is = ips_list;
	else if ((is = state_byhandle(sv->ss_next)) == nullptr)
		error = ESRCH;
	if (is != nullptr) {
		// The request is cleared first, so an entry without a rule returns zeros in the rule part.
		// ss_next then names the following entry, or is 0 at the end; a program must stop there,
		// because sending 0 starts again at the head.
		memset(sv, 0, sizeof(*sv));
		sv->ss_next = is->se_next != nullptr ? is->se_next->se_handle : 0;
		state_export(is, sv->ss_entry);
		if (is->se_rule != nullptr)
			rule_export(is->se_rule, sv->ss_rule);
	}
	rw_exit(&ipf_state);
	if (error == 0)
		error = fr_outobj(data, sv, OT_STATESAVE);
	kmem_free(sv, sizeof(*sv));
	return error;
}

// Deletes the first entry matching in protocol, version, addresses and the whole 52-byte protocol
// part. For TCP that part includes both windows, so the record has to be current, not just name
// the same ports.
int
state_delete(void *data)
{
	ipstate *want = (ipstate *)kmem_zalloc(sizeof(*want), KM_SLEEP);
	if (fr_inobj(data, nullptr, want, OT_STATE) != 0) {
		kmem_free(want, sizeof(*want));
		return EFAULT;
	}
	int error = ESRCH;
	rw_enter(&ipf_state, RW_WRITER);
	for (ipstate *is = ips_list; is != nullptr; is = is->se_next)
		if (is->se_proto == want->se_proto && is->se_version == want->se_version &&
		    memcmp(is->se_src, want->se_src, 16) == 0 &&
		    memcmp(is->se_dst, want->se_dst, 16) == 0 &&
		    memcmp(&is->se_un, &want->se_un, sizeof(is->se_un)) == 0) {
			(void)fr_delstate(is, STLOG_REMOVE);
			error = 0;
			// The entry may have been freed, so the walk must not go on to read its link.
			break;
		}
	rw_exit(&ipf_state);
	kmem_free(want, sizeof(*want));
	return error;
}

int
state_stats(void *data)
{
	// These fields are filled in at the time of the request; the other counters are kept up as
	// events happen.
	ips_stats.sts_active = (uint32_t)ips_num;
	ips_stats.sts_statesize = (uint32_t)fr_statesize;
	ips_stats.sts_statemax = (uint32_t)fr_statemax;
	ips_stats.sts_table = kaddr(ips_table);
	ips_stats.sts_list = ips_list != nullptr ? ips_list->se_handle : 0;
	ips_stats.sts_ticks = fr_ticks;
	ips_stats.sts_bucketlen = kaddr(ips_bucketlen);
	ips_stats.sts_tcptab = kaddr(ips_tqtqb);
	return fr_outobj(data, &ips_stats, OT_STATESTAT);
}

int
state_gettqtab(void *data)
{
	fr_timeoutq32 q[12];
	// Fields other than the three copied below go out as zero.
	memset(q, 0, sizeof(q));
	for (int i = 0; i < 12; i++) {
		q[i].tq_ttl = ips_tqtqb[i].tq_ttl;
		q[i].tq_ref = ips_tqtqb[i].tq_ref;
		q[i].tq_flags = ips_tqtqb[i].tq_flags;
	}
	return fr_outobj(data, q, OT_STATETQ);
}

int
state_gettable(void *data)
{
	uint8_t req[8];
	int error = fr_inobj(data, nullptr, req, OT_TABLEREQ);
	if (error != 0)
		return error;
	int32_t type;
	uint32_t buf;
	memcpy(&type, req, 4);
	memcpy(&buf, req + 4, 4);
	if (type != 1)
		return EINVAL;
	// The program's buffer must have room for fr_statesize 32-bit counts. Type 1, the bucket
	// lengths, is the one table served.
	return copyout(ips_bucketlen, (void *)(uintptr_t)buf,
	    sizeof(uint32_t) * (size_t)fr_statesize) != 0 ? EFAULT : 0;
}

// Only what fits the 52-byte record is copied; the whole table goes
// through the table request.
int
state_bucketlen(void *data)
{
	const size_t n = 52 / sizeof(uint32_t);
	// The record holds 13 counts; a table of 10 buckets gives 10 counts followed by three zeros.
	const size_t have = (size_t)fr_statesize < n ? (size_t)fr_statesize : n;
	memset(data, 0, 52);
	memcpy(data, ips_bucketlen, have * sizeof(uint32_t));
	return 0;
}

// Copies up to gi_count entries per call, with the token remembering the last one and holding a
// reference on it between calls. With three entries and a count of 2, the first call returns two
// and keeps the second; the next call returns the third, sees it is the last and clears the token,
// so a further call starts at the head.
int
state_iterator(void *data, uid_t uid, void *owner)
{
	fr_geniter gi;
	int error = fr_inobj(data, nullptr, &gi, OT_GENITER);
	if (error != 0)
		return error;
	ipftoken *tk = ipf_findtoken(IPFGENITER_STATE, (int)uid, owner);
	if (tk == nullptr)
		return ESRCH;
	if (gi.gi_buf == 0)
		error = EFAULT;
	else if (gi.gi_count <= 0)
		error = ENOSPC;
	else if (gi.gi_type != IPFGENITER_STATE)
		error = EINVAL;
	uint8_t rec[IPSTATE_RECSIZE];
	for (int i = 0; error == 0 && i < gi.gi_count; i++) {
		rw_enter(&ipf_state, RW_READER);
		ipstate *prev = (ipstate *)tk->tk_data;
		ipstate *next = prev != nullptr ? prev->se_next : ips_list;
		// An entry deleted while the token held it is off the list and
		// its links are cleared: the walk ends there.
		if (prev != nullptr && prev->se_pnext == nullptr)
			next = nullptr;
		memset(rec, 0, sizeof(rec));
		if (next != nullptr) {
			// The reference is taken before ipf_state is released, so the entry stays valid in the
			// token after that.
			mutex_enter(&next->se_lock);
			next->se_ref++;
			mutex_exit(&next->se_lock);
			state_export(next, rec);
		}
		tk->tk_data = next;
		const bool last = next == nullptr || next->se_next == nullptr;
		rw_exit(&ipf_state);
		if (copyout(rec, (uint8_t *)(uintptr_t)gi.gi_buf + (size_t)i * IPSTATE_RECSIZE,
		    IPSTATE_RECSIZE) != 0)
			error = EFAULT;
		// Released after rw_exit, because fr_statederef may need ipf_state as writer.
		if (prev != nullptr)
			fr_statederef(&prev);
		// The zeroed record copied above marks the end for the program.
		if (next == nullptr)
			break;
		if (last) {
			fr_statederef(&next);
			tk->tk_data = nullptr;
			break;
		}
	}
	ipf_token_done(tk);
	return error;
}

}  // namespace

bool
state_token_owns(int type)
{
	return type == IPFGENITER_STATE;
}

// Gives back the reference a token held on its entry. item must not be null, and the caller must
// not hold ipf_state.
void
state_token_release(void *item)
{
	ipstate *is = (ipstate *)item;
	fr_statederef(&is);
}

int
fr_stputent(void *data)
{
	return state_put(data);
}

int
fr_stgetent(void *data)
{
	return state_get(data);
}

int
fr_state_ioctl(void *data, u_long cmd, int mode, uid_t uid, void *owner)
{
	int32_t v;
	switch (cmd) {
	case FIONREAD:
		v = ipflog_used(IPL_LOGSTATE);
		memcpy(data, &v, 4);
		return 0;
	case SIOCIPF_LOGCLEAR:
		if ((mode & FWRITE) == 0)
			return EPERM;
		v = ipflog_clear(IPL_LOGSTATE);
		memcpy(data, &v, 4);
		return 0;
	case SIOCIPF_DELSTATE:
		return state_delete(data);
	case SIOCIPF_GETSTATS:
		return state_stats(data);
	case SIOCIPF_FLUSH6:
	case SIOCIPF_FLUSH:
		// The same word brings the selector in and takes the number of freed entries out.
		memcpy(&v, data, 4);
		rw_enter(&ipf_state, RW_WRITER);
		v = fr_state_flush(v, cmd == SIOCIPF_FLUSH6 ? 6 : 4);
		rw_exit(&ipf_state);
		memcpy(data, &v, 4);
		return 0;
	case SIOCIPF_BUCKETLEN:
		return state_bucketlen(data);
	case SIOCIPF_LOCK: {
		if ((mode & FWRITE) == 0)
			return EPERM;
		return fr_lock(data, &fr_state_lock);
	}
	// Restoring needs the state lock set and a descriptor open for writing; fetching needs just
	// the lock.
	case SIOCIPF_PUT:
		if (fr_state_lock == 0 || (mode & FWRITE) == 0)
			return EACCES;
		return fr_stputent(data);
	case SIOCIPF_GET:
		if (fr_state_lock == 0)
			return EACCES;
		return fr_stgetent(data);
	case SIOCIPF_SETLOG:
		if ((mode & FWRITE) == 0)
			return EPERM;
		memcpy(&v, data, 4);
		// Any value but 0 turns on the records fr_delstate writes.
		ipstate_logging = v;
		return 0;
	case SIOCIPF_GETLOG:
		memcpy(data, &ipstate_logging, 4);
		return 0;
	case SIOCIPF_GENITER:
		return state_iterator(data, uid, owner);
	case SIOCIPF_GETTABLE:
		return state_gettable(data);
	case SIOCIPF_DELTOKEN:
		memcpy(&v, data, 4);
		return ipf_deltoken(v, (int)uid, owner);
	case SIOCIPF_GETTQTAB:
		return state_gettqtab(data);
	default:
		return EINVAL;
	}
}
