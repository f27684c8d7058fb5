// The fragment cache's filter, NAT and IP-identification tables: entries
// made by a series' first fragment, found by its later ones in order,
// expired one tick after the last or at the end of their lifetime.

#include "dist/ipf/netinet/ip_frag.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "sys/rwlock.h"
#include "sys/errno.h"
#include "dist/ipf/netinet/ip_fil_ctl.h"
#include "dist/ipf/netinet/ip_nat.h"
#include "netinet6/ip6.h"
#include "lib/libkern/libkern.h"

// Keeps three hash tables of fragment series, for filter rules, IP identifications and NAT
// sessions, all served by the same helpers. newfrag makes an entry, fraglookup matches later
// fragments by key and advances the expected offset, and drop_entries removes entries through
// fragdelete. A hit yields the rule, number or session stored in the entry. Each table has its own
// lock and age list, while ipfr_inuse and the statistics are shared. fr_fraginit must run first;
// before that, or while fr_frag_lock is set, packets neither add nor find entries.
extern uint32_t fr_ticks;

struct ipfr_stats ipfr_stats;
// Counts the entries of all three tables together, including those off the lists that an iteration
// still holds. newfrag stops at ipfr_size, which is also the number of buckets in each table.
int ipfr_inuse;

namespace {

// A table: buckets, and the age list oldest first; guarded by its lock.
struct fragtab {
	krwlock_t lock;
	ipfr **heads;
	int size;
	ipfr *list;
	// Points at the last entry's ipfr_next, or at list when the table is empty, so appending needs
	// no special case.
	ipfr **tail;
};

fragtab ipfr_filter;	// ipf_frag
fragtab ipfr_ipid;	// ipf_ipidfrag
fragtab ipfr_nat;	// ipf_natfrag; after ipf_nat in the lock order
bool fr_frag_init;

void
make_key(const fr_info *fin, ipfr_key *k)
{
	// Keys are compared with memcmp, so the whole structure is zeroed first, including the padding
	// a 64-bit kernel has at its end.
	memset(k, 0, sizeof(*k));
	k->fk_ifp = fin->fin_iface;
	memcpy(k->fk_src, fin->fin_sum.ps_src, 16);
	memcpy(k->fk_dst, fin->fin_sum.ps_dst, 16);
	k->fk_optmsk = fin->fin_sum.ps_optmask & 0x7ff00;
	k->fk_secmsk = fin->fin_sum.ps_secmask;
	k->fk_auth = fin->fin_sum.ps_auth;
	k->fk_id = fin->fin_ipid;
	if ((fin->fin_sum.ps_version & 0xf) == 4) {
		// In an IPv4 header byte 9 is the protocol and byte 1 the type of service.
		const uint8_t *ip = (const uint8_t *)fin->fin_iphdr;
		k->fk_p = ip[9];
		k->fk_tos = ip[1];
	} else {
		k->fk_p = fin->fin_sum.ps_proto;
		uint32_t w;
		memcpy(&w, fin->fin_iphdr, 4);
		k->fk_tos = w & ~(uint32_t)0xf0;	// version bits of the first byte cleared
	}
}

int
bucket(const ipfr_key *k, int size)
{
	// The sum may wrap, which does no harm since equal keys wrap alike, and the unsigned remainder
	// keeps the index below size. If protocol, identification and address words add up to 122,
	// then 122 * 127 is 15494, and with 257 buckets the index is 74.
	uint32_t idx = k->fk_p + k->fk_id;
	for (int i = 0; i < 4; i++)
		idx += k->fk_src[i] + k->fk_dst[i];
	idx *= 127;
	return (int)(idx % (uint32_t)size);
}

// Called with the table locked for writing.
ipfr *
newfrag(fr_info *fin, uint32_t pass, fragtab *t)
{
	if (ipfr_inuse >= ipfr_size || t->heads == nullptr)
		return nullptr;
	if ((fin->fin_sum.ps_flags & (FIF_FRAG | FIF_BAD)) != FIF_FRAG)
		return nullptr;
	// Under FRF_FRAGSTRICT only the fragment at offset 0 may open a series.
	if ((pass & FRF_FRAGSTRICT) != 0 && fin->fin_fragoff != 0)
		return nullptr;
	ipfr_key k;
	make_key(fin, &k);
	const int idx = bucket(&k, t->size);
	for (ipfr *f = t->heads[idx]; f != nullptr; f = f->ipfr_hnext)
		if (memcmp(&f->ipfr_key, &k, sizeof(k)) == 0) {
			ipfr_stats.ifs_exists++;
			return nullptr;
		}
	ipfr *fra = (ipfr *)kmem_zalloc(sizeof(*fra), KM_NOSLEEP);
	if (fra == nullptr) {
		ipfr_stats.ifs_nomem++;
		return nullptr;
	}
	// The entry takes its own reference on the rule, so the rule outlasts it; fragdelete gives the
	// reference back.
	fra->ipfr_rule = fin->fin_rule;
	if (fra->ipfr_rule != nullptr) {
		mutex_enter(&fra->ipfr_rule->fe_lock);
		fra->ipfr_rule->fe_refcnt++;
		mutex_exit(&fra->ipfr_rule->fe_lock);
	}
	// ipfr_hprev holds the address of the pointer that leads to this entry, either the bucket head
	// or the ipfr_hnext of the entry before, so unlinking need not know which.
	fra->ipfr_hnext = t->heads[idx];
	if (fra->ipfr_hnext != nullptr)
		fra->ipfr_hnext->ipfr_hprev = &fra->ipfr_hnext;
	fra->ipfr_hprev = &t->heads[idx];
	t->heads[idx] = fra;
	fra->ipfr_key = k;
	fra->ipfr_ttl = fr_ticks + (uint32_t)fr_ipfrttl;
	fra->ipfr_seen0 = fin->fin_fragoff == 0;
	fra->ipfr_pass = pass;
	// A fragment at offset 0 with 1480 bytes of payload gives 0 + 185, so the next one is expected
	// at byte 1480.
	fra->ipfr_off = (uint16_t)(fin->fin_fragoff / 8 + fin->fin_paylen / 8);
	// This reference belongs to the table, and drop_entries gives it up; iterations add their own.
	fra->ipfr_ref = 1;
	ipfr_stats.ifs_new++;
	ipfr_inuse++;
	// Oldest first.
	fra->ipfr_next = nullptr;
	fra->ipfr_prev = t->tail;
	*t->tail = fra;
	t->tail = &fra->ipfr_next;
	return fra;
}

// Called with the table locked for writing.
ipfr *
fraglookup(fr_info *fin, fragtab *t)
{
	if (t->heads == nullptr || (fin->fin_sum.ps_flags & (FIF_FRAG | FIF_BAD)) != FIF_FRAG)
		return nullptr;
	ipfr_key k;
	make_key(fin, &k);
	const int idx = bucket(&k, t->size);
	for (ipfr *f = t->heads[idx]; f != nullptr; f = f->ipfr_hnext) {
		if (memcmp(&f->ipfr_key, &k, sizeof(k)) != 0)
			continue;
		// A short fragment is counted but never matches, so it cannot move the expected offset.
		if ((fin->fin_sum.ps_flags & FIF_SHORT) != 0) {
			ipfr_stats.ifs_short++;
			continue;
		}
		// Offset 0 is accepted once in a series. A second one counts as a retransmission and gets
		// no hit from this entry.
		if (fin->fin_fragoff == 0) {
			if (f->ipfr_seen0 != 0) {
				ipfr_stats.ifs_retrans0++;
				continue;
			}
			f->ipfr_seen0 = 1;
		}
		// Moves the match to the front of its bucket so that the next fragment finds it sooner.
		// This is one reason why even a lookup needs the table locked for writing.
		if (f != t->heads[idx]) {
			*f->ipfr_hprev = f->ipfr_hnext;
			if (f->ipfr_hnext != nullptr)
				f->ipfr_hnext->ipfr_hprev = f->ipfr_hprev;
			f->ipfr_hnext = t->heads[idx];
			t->heads[idx]->ipfr_hprev = &f->ipfr_hnext;
			f->ipfr_hprev = &t->heads[idx];
			t->heads[idx] = f;
		}
		const int off = fin->fin_fragoff / 8;
		// With 185 expected, a fragment at byte 1480 carrying another 1480 moves the mark to 370.
		// One out of order still hits, unless the entry is strict, but leaves offset and lifetime
		// alone.
		if (off == f->ipfr_off) {
			// The last fragment cuts the lifetime short. Set at tick 100 it becomes 101, so the
			// pass made at 100 keeps the entry and one made at 101 finds it due.
			if ((fin->fin_sum.ps_flags & FIF_MOREFRAG) == 0)
				f->ipfr_ttl = fr_ticks + 1;
			f->ipfr_off = (uint16_t)(off + fin->fin_paylen / 8);
		} else if ((f->ipfr_pass & FRF_FRAGSTRICT) != 0)
			continue;
		ipfr_stats.ifs_hits++;
		return f;
	}
	return nullptr;
}

void
fragfree(ipfr *f)
{
	kmem_free(f, sizeof(*f));
	ipfr_stats.ifs_expire++;
	ipfr_inuse--;
}

// Called with the table locked for writing.
void
fragdelete(ipfr *f, fragtab *t)
{
	// When the last entry goes, the tail steps back to the link before it, which is t->list if the
	// table is now empty.
	if (f->ipfr_next != nullptr)
		f->ipfr_next->ipfr_prev = f->ipfr_prev;
	else
		t->tail = f->ipfr_prev;
	*f->ipfr_prev = f->ipfr_next;
	if (f->ipfr_hnext != nullptr)
		f->ipfr_hnext->ipfr_hprev = f->ipfr_hprev;
	*f->ipfr_hprev = f->ipfr_hnext;
	if (f->ipfr_rule != nullptr)
		(void)fr_derefrule(&f->ipfr_rule);
	// Off the lists: a holder finds no successor and frees it last.
	f->ipfr_prev = nullptr;
	f->ipfr_next = nullptr;
	if (f->ipfr_ref <= 0)
		fragfree(f);
}

void
frag_export(const ipfr *f, ipfr_rec *r)
{
	// A null entry gives a record of zeros, which is how fr_nextfrag shows the end of the list.
	// Addresses are cut to their low 32 bits, so on a 64-bit kernel they cannot be followed.
	memset(r, 0, sizeof(*r));
	if (f == nullptr)
		return;
	auto a = [](const void *p) { return (uint32_t)(uintptr_t)p; };
	r->fr_hnext = a(f->ipfr_hnext);
	r->fr_hprev = a(f->ipfr_hprev);
	r->fr_next = a(f->ipfr_next);
	r->fr_prev = a(f->ipfr_prev);
	r->fr_data = a(f->ipfr_data);
	r->fr_rule = a(f->ipfr_rule);
	r->fr_ttl = f->ipfr_ttl;
	r->fr_ref = f->ipfr_ref;
	r->fr_off = f->ipfr_off;
	r->fr_seen0 = f->ipfr_seen0;
	const ipfr_key &k = f->ipfr_key;
	r->fr_ifp = a(k.fk_ifp);
	memcpy(r->fr_src, k.fk_src, sizeof(r->fr_src));
	memcpy(r->fr_dst, k.fk_dst, sizeof(r->fr_dst));
	r->fr_optmsk = k.fk_optmsk;
	r->fr_secmsk = k.fk_secmsk;
	r->fr_auth = k.fk_auth;
	r->fr_id = k.fk_id;
	r->fr_p = k.fk_p;
	r->fr_tos = k.fk_tos;
	r->fr_pass = f->ipfr_pass;
}

// A NAT entry and its session forget each other.
void
unbind_nat(ipfr *f)
{
	nat *n = (nat *)f->ipfr_data;
	// fr_nat_newfrag overwrites nat_fragent, so the session may already point at a newer entry;
	// only a pointer to this one is cleared.
	if (n != nullptr && n->nat_fragent == f)
		n->nat_fragent = nullptr;
	f->ipfr_data = nullptr;
}

// The NAT table changes sessions: ipf_nat, while NAT has its tables, is
// taken for writing first. True when it was.
bool
lock_table(fragtab *t)
{
	const bool natlock = t == &ipfr_nat && fr_nat_init != 0;
	if (natlock)
		rw_enter(&ipf_nat, RW_WRITER);
	rw_enter(&t->lock, RW_WRITER);
	return natlock;
}

// Takes the result of lock_table rather than testing fr_nat_init again, so that it releases
// exactly what was taken.
void
unlock_table(fragtab *t, bool natlock)
{
	rw_exit(&t->lock);
	if (natlock)
		rw_exit(&ipf_nat);
}

// Deletes every entry, or only those whose lifetime is over.
void
drop_entries(fragtab *t, bool all)
{
	// Spares the timer from taking ipf_nat for writing when there is nothing to drop.
	if (t == &ipfr_nat && t->list == nullptr)
		return;
	const bool natlock = lock_table(t);
	ipfr *f;
	// The list is in order of creation, and a timed pass stops at the first entry that is not due.
	// At tick 101 a lifetime of 101 is due and one of 102 is not.
	while ((f = t->list) != nullptr && (all || f->ipfr_ttl <= fr_ticks)) {
		if (t == &ipfr_nat)
			unbind_nat(f);
		// Gives up the table's reference first, since fragdelete frees the entry only when none is
		// left.
		f->ipfr_ref--;
		fragdelete(f, t);
	}
	if (all)
		t->tail = &t->list;
	unlock_table(t, natlock);
}

bool
table_init(fragtab *t)
{
	rw_init(&t->lock);
	t->size = ipfr_size;
	t->heads = (ipfr **)kmem_zalloc(sizeof(ipfr *) * (size_t)t->size, KM_SLEEP);
	t->list = nullptr;
	t->tail = &t->list;
	return t->heads != nullptr;
}

void
table_free(fragtab *t)
{
	// Only the bucket array is freed here, so the entries must have been dropped before.
	if (t->heads != nullptr)
		kmem_free(t->heads, sizeof(ipfr *) * (size_t)t->size);
	t->heads = nullptr;
	rw_destroy(&t->lock);
}

}  // namespace

int
fr_fraginit(void)
{
	memset(&ipfr_stats, 0, sizeof(ipfr_stats));
	ipfr_inuse = 0;
	if (!table_init(&ipfr_filter) || !table_init(&ipfr_ipid) || !table_init(&ipfr_nat))
		return -1;
	// Set only once all three tables exist; the functions called from outside test it before they
	// touch a lock.
	fr_frag_init = true;
	return 0;
}

void
fr_fragclear(void)
{
	if (!fr_frag_init)
		return;
	drop_entries(&ipfr_filter, true);
	drop_entries(&ipfr_ipid, true);
	drop_entries(&ipfr_nat, true);
}

void
fr_fragunload(void)
{
	if (!fr_frag_init)
		return;
	fr_fragclear();
	table_free(&ipfr_filter);
	table_free(&ipfr_ipid);
	table_free(&ipfr_nat);
	// From here on fr_fragderef no longer takes the table locks, which have just been destroyed.
	fr_frag_init = false;
}

void
fr_fragexpire(void)
{
	if (!fr_frag_init || fr_frag_lock != 0)
		return;
	drop_entries(&ipfr_filter, false);
	drop_entries(&ipfr_ipid, false);
	drop_entries(&ipfr_nat, false);
}

namespace {

fragtab *
table_of(int type)
{
	// Any type other than IPFGENITER_NATFRAG selects the filter table; the identification table
	// cannot be iterated.
	return type == IPFGENITER_NATFRAG ? &ipfr_nat : &ipfr_filter;
}

}  // namespace

// Drops an iteration's hold on an entry of the table that the iteration
// type names; an entry already off the lists goes with it.
void
fr_fragderef(ipfr **fp, int type)
{
	ipfr *f = *fp;
	*fp = nullptr;
	if (f == nullptr)
		return;
	fragtab *t = table_of(type);
	// Past the unload the lock is gone, and so is every other holder.
	const bool locked = fr_frag_init;
	if (locked)
		rw_enter(&t->lock, RW_WRITER);
	if (--f->ipfr_ref <= 0 && f->ipfr_prev == nullptr)
		fragfree(f);
	if (locked)
		rw_exit(&t->lock);
}

int
fr_nextfrag(ipftoken *tk, fr_geniter *gi)
{
	if (gi->gi_buf == 0)
		return EFAULT;
	if (!fr_frag_init)
		return ESRCH;
	fragtab *t = table_of(gi->gi_type);
	rw_enter(&t->lock, RW_WRITER);
	// The token holds a reference on the entry it stands on, which keeps that entry allocated
	// between calls. The next entry is held before the previous one is released. If the previous
	// one was deleted meanwhile it has no successor, and the walk ends with a record of zeros.
	ipfr *prev = (ipfr *)tk->tk_data;
	ipfr *next = prev == nullptr ? t->list : prev->ipfr_next;
	if (next != nullptr)
		next->ipfr_ref++;
	tk->tk_data = next;
	ipfr_rec rec;
	frag_export(next, &rec);
	const bool last = next != nullptr && next->ipfr_next == nullptr;
	// The lock is dropped before copyout, which may fault on the user page and sleep.
	rw_exit(&t->lock);
	const int error = copyout(&rec, (void *)(uintptr_t)gi->gi_buf, sizeof(rec)) != 0 ? EFAULT : 0;
	if (prev != nullptr)
		fr_fragderef(&prev, gi->gi_type);
	// The hold on the last entry is dropped at once and the token reset, so a further call starts
	// again at the head of the list.
	if (last) {
		fr_fragderef(&next, gi->gi_type);
		tk->tk_data = nullptr;
	}
	return error;
}

struct ipfr_stats *
fr_fragstats(void)
{
	// Addresses and the entry count are filled in on request; the other counters are kept up as
	// events happen.
	ipfr_stats.ifs_table = (uint32_t)(uintptr_t)ipfr_filter.heads;
	ipfr_stats.ifs_nattab = (uint32_t)(uintptr_t)ipfr_nat.heads;
	ipfr_stats.ifs_inuse = (uint32_t)ipfr_inuse;
	return &ipfr_stats;
}

int
fr_newfrag(fr_info *fin, uint32_t pass)
{
	if (!fr_frag_init || fr_frag_lock != 0)
		return -1;
	rw_enter(&ipfr_filter.lock, RW_WRITER);
	ipfr *f = newfrag(fin, pass, &ipfr_filter);
	rw_exit(&ipfr_filter.lock);
	return f != nullptr ? 0 : -1;
}

frentry *
fr_knownfrag(fr_info *fin, uint32_t *passp)
{
	// The look at the list without the lock lets packets skip the locking while no series is
	// remembered.
	if (!fr_frag_init || fr_frag_lock != 0 || ipfr_filter.list == nullptr)
		return nullptr;
	rw_enter(&ipfr_filter.lock, RW_WRITER);
	ipfr *f = fraglookup(fin, &ipfr_filter);
	frentry *fr = nullptr;
	if (f != nullptr) {
		fr = f->ipfr_rule;
		fin->fin_rule = fr;
		if (fr != nullptr) {
			uint32_t pass = fr->fe_flags;
			// Under FRF_LOGFIRST the log bits are removed from the flags handed to later
			// fragments. When the entry has no rule, *passp is left as it was.
			if ((pass & FRF_LOGFIRST) != 0)
				pass &= ~(FRF_LOGFIRST | FRF_LOG);
			*passp = pass;
		}
	}
	rw_exit(&ipfr_filter.lock);
	return fr;
}

int
fr_ipid_newfrag(fr_info *fin, uint32_t ipid)
{
	if (!fr_frag_init || fr_frag_lock != 0)
		return -1;
	rw_enter(&ipfr_ipid.lock, RW_WRITER);
	ipfr *f = newfrag(fin, 0, &ipfr_ipid);
	// The number itself is stored in the pointer field, so ipfr_data must not be followed in this
	// table.
	if (f != nullptr)
		f->ipfr_data = (void *)(uintptr_t)ipid;
	rw_exit(&ipfr_ipid.lock);
	return f != nullptr ? 0 : -1;
}

uint32_t
fr_ipid_knownfrag(fr_info *fin)
{
	if (!fr_frag_init || fr_frag_lock != 0 || ipfr_ipid.list == nullptr)
		return 0xffffffffu;
	rw_enter(&ipfr_ipid.lock, RW_WRITER);
	ipfr *f = fraglookup(fin, &ipfr_ipid);
	// All ones means no match, so a stored number of that value could not be told from a miss.
	const uint32_t id = f != nullptr ? (uint32_t)(uintptr_t)f->ipfr_data : 0xffffffffu;
	rw_exit(&ipfr_ipid.lock);
	return id;
}

// 0 also when the cache is locked: the packet goes on without it.
int
fr_nat_newfrag(fr_info *fin, uint32_t pass, nat *n)
{
	if (!fr_frag_init || fr_frag_lock != 0)
		return 0;
	rw_enter(&ipfr_nat.lock, RW_WRITER);
	ipfr *f = newfrag(fin, pass, &ipfr_nat);
	if (f != nullptr) {
		f->ipfr_data = n;
		n->nat_fragent = f;
	}
	rw_exit(&ipfr_nat.lock);
	return f != nullptr ? 0 : -1;
}

nat *
fr_nat_knownfrag(fr_info *fin)
{
	if (!fr_frag_init || fr_frag_lock != 0 || ipfr_nat.list == nullptr)
		return nullptr;
	rw_enter(&ipfr_nat.lock, RW_WRITER);
	ipfr *f = fraglookup(fin, &ipfr_nat);
	nat *n = nullptr;
	if (f != nullptr) {
		// Read before the unbinding below, so the closing fragment still gets its session. A later
		// match on the same entry returns null.
		n = (nat *)f->ipfr_data;
		// The series is complete: nothing more will come for the session.
		if (f->ipfr_ttl == fr_ticks + 1)
			unbind_nat(f);
	}
	rw_exit(&ipfr_nat.lock);
	return n;
}

void
fr_forgetnat(void *ptr)
{
	if (!fr_frag_init || ipfr_nat.list == nullptr)
		return;
	rw_enter(&ipfr_nat.lock, RW_WRITER);
	// The whole list is searched because one session may have entries for several series, while
	// nat_fragent names just one. The entries themselves stay until they expire.
	for (ipfr *f = ipfr_nat.list; f != nullptr; f = f->ipfr_next)
		if (f->ipfr_data == ptr)
			f->ipfr_data = nullptr;
	rw_exit(&ipfr_nat.lock);
}
