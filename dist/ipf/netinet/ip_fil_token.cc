// Iteration tokens, which keep a program's place in a list between calls
// and expire after a second unused; and the rule iterator.

#include "dist/ipf/netinet/ip_fil_ctl.h"
#include "dist/ipf/netinet/ip_auth.h"
#include "dist/ipf/netinet/ip_frag.h"
#include "dist/ipf/netinet/ip_state.h"
#include "dist/ipf/netinet/ip_nat.h"
#include "dist/ipf/netinet/ip_htable.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "lib/libkern/libkern.h"

namespace {

// Oldest use first.
ipftoken *ipftokenhead;
// Addresses the tk_next slot of the last token, or ipftokenhead when the list is empty, so
// appending needs no empty-list case.
ipftoken **ipftokentail = &ipftokenhead;

// Called with ipf_tokens held for writing.
void
unlink_token(ipftoken *tk)
{
	if (tk->tk_pnext == nullptr)
		return;
	*tk->tk_pnext = tk->tk_next;
	if (tk->tk_next != nullptr)
		tk->tk_next->tk_pnext = tk->tk_pnext;
	else
		ipftokentail = tk->tk_pnext;
	// A null tk_pnext marks a token as off the list, so unlink_token can be called again on one
	// that another call has already unlinked.
	tk->tk_next = nullptr;
	tk->tk_pnext = nullptr;
}

// Called with ipf_tokens held for writing. Every token gets the same lifetime from its latest use,
// so adding at the tail keeps the list in tk_die order, which ipf_expiretokens relies on.
void
append_token(ipftoken *tk)
{
	tk->tk_pnext = ipftokentail;
	*ipftokentail = tk;
	ipftokentail = &tk->tk_next;
	tk->tk_next = nullptr;
	// A token used at tick 100 gets 102: an expiry pass at tick 101 leaves it and one at 102
	// removes it.
	tk->tk_die = fr_ticks + 2;
}

}  // namespace

void
ipf_token_init(void)
{
	ipftokenhead = nullptr;
	ipftokentail = &ipftokenhead;
}

void
ipf_token_unload(void)
{
	rw_enter(&ipf_tokens, RW_WRITER);
	ipftoken *it;
	while ((it = ipftokenhead) != nullptr)
		ipf_freetoken(it);
	rw_exit(&ipf_tokens);
}

// Finds the token matching type, uid and owner, or makes one, and returns it with a reference for
// the caller, who ends the call with ipf_token_done. Returns null only when nothing matches and
// the allocation failed.
ipftoken *
ipf_findtoken(int type, int uid, void *owner)
{
	// Allocated before the lock is taken and given back if a matching token turns up.
	ipftoken *cand = (ipftoken *)kmem_zalloc(sizeof(*cand), KM_NOSLEEP);
	rw_enter(&ipf_tokens, RW_WRITER);
	ipftoken *it;
	for (it = ipftokenhead; it != nullptr; it = it->tk_next)
		if (it->tk_owner == owner && it->tk_type == type && it->tk_uid == uid)
			break;
	if (it != nullptr) {
		// Taken out here and put back at the tail below, which renews its expiry.
		unlink_token(it);
		it->tk_ref++;
		if (cand != nullptr)
			kmem_free(cand, sizeof(*cand));
	} else if ((it = cand) != nullptr) {
		it->tk_owner = owner;
		it->tk_type = type;
		it->tk_uid = uid;
		it->tk_ref = 2;
	}
	if (it != nullptr)
		append_token(it);
	rw_exit(&ipf_tokens);
	return it;
}

// Called with ipf_tokens held for writing, which guards tk_ref. The last reference also releases
// the object in tk_data, and tk_type decides which facility's release is used, so a new iterator
// type that holds a reference needs a branch here.
void
ipf_dereftoken(ipftoken *tk)
{
	if (--tk->tk_ref > 0)
		return;
	if (tk->tk_data != nullptr && tk->tk_data != (void *)-1 && tk->tk_type == 0) {
		frentry *fr = (frentry *)tk->tk_data;
		(void)fr_derefrule(&fr);
	} else if (tk->tk_data != nullptr && nat_token_owns(tk->tk_type))
		nat_token_release(tk->tk_type, tk->tk_data);
	else if (tk->tk_data != nullptr && state_token_owns(tk->tk_type))
		state_token_release(tk->tk_data);
	else if (tk->tk_data != nullptr &&
	    (tk->tk_type == IPFGENITER_FRAG || tk->tk_type == IPFGENITER_NATFRAG)) {
		ipfr *f = (ipfr *)tk->tk_data;
		fr_fragderef(&f, tk->tk_type);
	} else if (tk->tk_data != nullptr && (tk->tk_type & 0xff) == 8) {
		// A lookup iteration's: kind, object and unit in the type.
		ip_lookup_iterderef((uint32_t)tk->tk_type, tk->tk_data);
	} else if (tk->tk_data != nullptr && tk->tk_type == IPFGENITER_AUTH) {
		fr_authent *ae = (fr_authent *)tk->tk_data;
		fr_authderef(&ae);
	}
	kmem_free(tk, sizeof(*tk));
}

void
ipf_freetoken(ipftoken *tk)
{
	unlink_token(tk);
	ipf_dereftoken(tk);
}

void
ipf_token_done(ipftoken *tk)
{
	rw_enter(&ipf_tokens, RW_WRITER);
	if (tk->tk_data != nullptr)
		ipf_dereftoken(tk);
	else
		ipf_freetoken(tk);
	rw_exit(&ipf_tokens);
}

int
ipf_deltoken(int type, int uid, void *owner)
{
	int error = ESRCH;
	rw_enter(&ipf_tokens, RW_WRITER);
	for (ipftoken *it = ipftokenhead; it != nullptr; it = it->tk_next)
		if (it->tk_owner == owner && it->tk_type == type && it->tk_uid == uid) {
			ipf_freetoken(it);
			error = 0;
			// The walk has to stop here, since the token may have been freed and its tk_next can't
			// be read.
			break;
		}
	rw_exit(&ipf_tokens);
	return error;
}

// Stops at the first token still in date, as those behind it expire no earlier. A token in use by
// a call outlives this through that call's own reference.
void
ipf_expiretokens(void)
{
	rw_enter(&ipf_tokens, RW_WRITER);
	ipftoken *it;
	while ((it = ipftokenhead) != nullptr && it->tk_die <= fr_ticks)
		ipf_freetoken(it);
	rw_exit(&ipf_tokens);
}

// Copies up to ri_count rules to the user buffer. The token's tk_data is the last rule copied,
// held by a reference, and the next call goes on from its fe_next; null means start at the head of
// the chosen list.
int
ipf_getnextrule(ipftoken *t, void *data)
{
	fr_ruleiter it;
	int error = fr_inobj(data, nullptr, &it, OT_RULEITER);
	if (error != 0)
		return error;
	if (it.ri_which < 0 || it.ri_which > 3 || it.ri_set < 0 || it.ri_set > 1)
		return EINVAL;
	if (it.ri_count == 0)
		return ENOSPC;
	if (it.ri_buf == 0)
		return EFAULT;
	it.ri_group[15] = '\0';
	// The low bit is the direction for filter and accounting lists alike: 3, outbound accounting,
	// gives 1.
	const int out = it.ri_which & 1;
	uint8_t *dst = (uint8_t *)(uintptr_t)it.ri_buf;

	rw_enter(&ipf_mutex, RW_READER);
	frentry *fr;
	if (t->tk_data != nullptr)
		fr = ((frentry *)t->tk_data)->fe_next;
	else if (it.ri_group[0] != '\0') {
		frgroup *fg = fr_findgroup(it.ri_group, IPL_LOGIPF, it.ri_set, nullptr);
		fr = fg != nullptr ? fg->fg_start : nullptr;
	} else if (it.ri_which < 2)
		fr = it.ri_version == 4 ? ipfilter[out][it.ri_set] : ipfilter6[out][it.ri_set];
	else
		fr = it.ri_version == 4 ? ipacct[out][it.ri_set] : ipacct6[out][it.ri_set];

	for (int count = it.ri_count;;) {
		frentry *prev = (frentry *)t->tk_data;
		frentry rec;
		memset(&rec, 0, sizeof(rec));
		if (fr != nullptr) {
			// The reference is taken while ipf_mutex is still held, so the rule can't be freed
			// once the lock is dropped for copyout.
			mutex_enter(&fr->fe_lock);
			fr->fe_refcnt++;
			mutex_exit(&fr->fe_lock);
			// The record as a program sees it: no kernel references.
			memcpy(&rec, fr, FR_RECSIZE);
			memset(rec.fe_lock_slot, 0, sizeof(rec.fe_lock_slot));
			rec.fe_next_slot = rec.fe_grouphead_slot = rec.fe_data_slot = 0;
			rec.fe_func_slot = rec.fe_lookup_slot = 0;
			for (int i = 0; i < 4; i++)
				rec.fe_ifaces_slot[i] = fr->fe_ifaces[i] == FR_NOIF ? 0xffffffffu : 0;
		}
		t->tk_data = fr;
		rw_exit(&ipf_mutex);
		if (copyout(&rec, dst, FR_RECSIZE) != 0)
			error = EFAULT;
		if (fr == nullptr || error != 0) {
			// The end of the list: one zero record, and the token goes.
			if (prev != nullptr)
				(void)fr_derefrule(&prev);
			t->tk_data = nullptr;
			if (fr != nullptr)
				(void)fr_derefrule(&fr);
			return error;
		}
		if (prev != nullptr)
			(void)fr_derefrule(&prev);
		dst += FR_RECSIZE;
		// A rule's data follows its record directly, so the next record starts fe_dsize bytes
		// further on.
		if (fr->fe_dsize != 0 && fr->fe_data != nullptr) {
			if (copyout(fr->fe_data, dst, (size_t)fr->fe_dsize) != 0)
				return EFAULT;
			dst += fr->fe_dsize;
		}
		if (fr->fe_next == nullptr) {
			(void)fr_derefrule(&fr);
			t->tk_data = nullptr;
			return 0;
		}
		// With ri_count 2, the first pass leaves 1 and goes on; the second leaves 0 and returns,
		// with the token on the second rule.
		if (--count <= 0)
			return 0;
		rw_enter(&ipf_mutex, RW_READER);
		fr = fr->fe_next;
	}
}
