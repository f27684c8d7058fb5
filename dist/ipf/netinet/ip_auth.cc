// The authentication queue: a ring of slots holding packets an auth rule
// handed to a program, the program's wait and answer on minor 3, and the
// answer applied when the released packet comes back through the filter.

#include "dist/ipf/netinet/ip_auth.h"
#include "dist/ipf/netinet/ip_fil.h"
#include "dist/ipf/netinet/ip_fil_ctl.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/kmem.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/rwlock.h"
#include "sys/endian.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "lib/libkern/libkern.h"

int fr_authsize = FR_NUMAUTH;
int fr_authused, fr_authreplies;
int fr_defaultauthage = 600;
int fr_authstart, fr_authend, fr_authnext;
struct fr_authstat fr_authstats;
struct fr_authent *fae_list;

namespace {

// All of the queue below, the slots and the held rules; taken after
// ipf_mutex on the packet path, never around ipf_authmx.
krwlock_t ipf_auth;
// Held from the authenticator's last look at the ring into its sleep, so
// a packet queued in between wakes it.
kmutex_t ipf_authmx;
bool auth_made;

struct fr_authrec *fr_auth;
struct fr_info *fr_authinfo;	// the kernel's own copy of each slot's packet information
struct mbuf **fr_authpkts;

// A rule an answered packet went on with: kept for the state or fragment
// entries it made, dropped once only this hold is left.
struct authhold {
	struct authhold *ah_next;
	struct frentry *ah_rule;
};
struct authhold *fr_authlist;

constexpr int AR_FREE = -1;
constexpr int AR_ANSWERED = -2;

inline int
next_slot(int i)
{
	return (i + 1) % fr_authsize;
}

inline void
rule_ref(frentry *fr)
{
	mutex_enter(&fr->fe_lock);
	fr->fe_refcnt++;
	mutex_exit(&fr->fe_lock);
}

// Called with ipf_auth held for writing.
void
advance_start()
{
	while (fr_authstart != fr_authend && fr_auth[fr_authstart].ar_index == AR_FREE)
		fr_authstart = next_slot(fr_authstart);
	if (fr_authstart == fr_authend)
		fr_authstart = fr_authend = fr_authnext = 0;
}

// Called with ipf_auth held for writing; the slot's rule reference goes
// unless the caller takes it over.
void
free_slot(int i, bool keep_rule)
{
	fr_authrec *ar = &fr_auth[i];
	if (ar->ar_index == AR_ANSWERED)
		fr_authreplies--;
	if (fr_authpkts[i] != nullptr) {
		m_freem(fr_authpkts[i]);
		fr_authpkts[i] = nullptr;
	}
	frentry *fr = fr_authinfo[i].fin_rule;
	fr_authinfo[i].fin_rule = nullptr;
	if (fr != nullptr && !keep_rule)
		(void)fr_derefrule(&fr);
	ar->ar_index = AR_FREE;
	ar->ar_pass = 0;
	fr_authused--;
}

void
hold_rule(frentry *fr)
{
	authhold *ah = (authhold *)kmem_alloc(sizeof(*ah), KM_NOSLEEP);
	if (ah == nullptr) {
		(void)fr_derefrule(&fr);
		return;
	}
	ah->ah_rule = fr;
	ah->ah_next = fr_authlist;
	fr_authlist = ah;
}

// Called with ipf_auth held for writing.
void
drop_unused_holds(bool all)
{
	for (authhold **pp = &fr_authlist; *pp != nullptr;) {
		authhold *ah = *pp;
		if (!all && ah->ah_rule->fe_refcnt != 1) {
			pp = &ah->ah_next;
			continue;
		}
		*pp = ah->ah_next;
		(void)fr_derefrule(&ah->ah_rule);
		kmem_free(ah, sizeof(*ah));
	}
}

// The rule an answered packet goes on with when it must make state or a
// fragment entry: the queued rule's record, this packet's interface.
frentry *
made_rule(const frentry *from, fr_info *fin, uint32_t pass)
{
	frentry *fr = (frentry *)kmem_zalloc(sizeof(*fr), KM_NOSLEEP);
	if (fr == nullptr)
		return nullptr;
	if (from != nullptr) {
		memcpy(fr, from, FR_RECSIZE);
		for (int i = 0; i < 2; i++)
			fr->fe_tifs_ifp[i] = from->fe_tifs_ifp[i];
		fr->fe_dif_ifp = from->fe_dif_ifp;
	}
	mutex_init(&fr->fe_lock, MUTEX_DEFAULT, IPL_NET);
	fr->fe_group[0] = '\0';
	fr->fe_grhead[0] = '\0';
	fr->fe_dsize = 0;
	fr->fe_ifaces[0] = fin->fin_iface;
	fr->fe_refcnt = 1;
	fr->fe_flags = pass;
	return fr;
}

inline void *
uaddr(uint32_t a)
{
	return (void *)(uintptr_t)a;
}

// Takes an entry off fae_list and its rule off the rule list. Called with
// ipf_mutex and ipf_auth held for writing.
void
preauth_unlink(fr_authent *ae)
{
	for (fr_authent **pp = &fae_list; *pp != nullptr; pp = &(*pp)->ae_next)
		if (*pp == ae) {
			*pp = ae->ae_next;
			break;
		}
	frentry *fr = ae->ae_rule;
	for (frentry **fp = &ipauth; *fp != nullptr; fp = &(*fp)->fe_next)
		if (*fp == fr) {
			*fp = fr->fe_next;
			break;
		}
	fr->fe_next = nullptr;
	ae->ae_rule = nullptr;
	ae->ae_next = nullptr;
	(void)fr_derefrule(&fr);
}

// Called with ipf_auth held for writing.
void
preauth_release(fr_authent *ae)
{
	if (--ae->ae_ref <= 0)
		kmem_free(ae, sizeof(*ae));
}

int
copy_packet(struct mbuf *m, uint32_t ubuf, int len)
{
	int off = 0;
	for (; m != nullptr && off < len; m = m->m_next) {
		const int n = m->m_len < len - off ? m->m_len : len - off;
		if (n > 0 && copyout(mtod(m, uint8_t *), uaddr(ubuf + (uint32_t)off), (size_t)n) != 0)
			return EFAULT;
		off += n;
	}
	return 0;
}

}  // namespace

int
fr_authinit(void)
{
	fr_auth = (fr_authrec *)kmem_zalloc(sizeof(*fr_auth) * (size_t)fr_authsize, KM_NOSLEEP);
	if (fr_auth == nullptr)
		return -1;
	fr_authinfo = (fr_info *)kmem_zalloc(sizeof(*fr_authinfo) * (size_t)fr_authsize, KM_NOSLEEP);
	fr_authpkts = (struct mbuf **)kmem_zalloc(sizeof(*fr_authpkts) * (size_t)fr_authsize,
	    KM_NOSLEEP);
	if (fr_authinfo == nullptr || fr_authpkts == nullptr) {
		fr_authunload();
		return -2;
	}
	for (int i = 0; i < fr_authsize; i++)
		fr_auth[i].ar_index = AR_FREE;
	fr_authstart = fr_authend = fr_authnext = fr_authused = fr_authreplies = 0;
	memset(&fr_authstats, 0, sizeof(fr_authstats));
	rw_init(&ipf_auth);
	mutex_init(&ipf_authmx, MUTEX_DEFAULT, IPL_NONE);
	auth_made = true;
	return 0;
}

void
fr_authunload(void)
{
	if (auth_made) {
		rw_enter(&ipf_mutex, RW_WRITER);
		rw_enter(&ipf_auth, RW_WRITER);
		while (fae_list != nullptr) {
			fr_authent *ae = fae_list;
			preauth_unlink(ae);
			preauth_release(ae);
		}
	}
	if (fr_auth != nullptr && fr_authpkts != nullptr && fr_authinfo != nullptr)
		for (int i = 0; i < fr_authsize; i++)
			if (fr_auth[i].ar_index != AR_FREE)
				free_slot(i, false);
	drop_unused_holds(true);
	if (fr_authpkts != nullptr)
		kmem_free(fr_authpkts, sizeof(*fr_authpkts) * (size_t)fr_authsize);
	if (fr_authinfo != nullptr)
		kmem_free(fr_authinfo, sizeof(*fr_authinfo) * (size_t)fr_authsize);
	if (fr_auth != nullptr)
		kmem_free(fr_auth, sizeof(*fr_auth) * (size_t)fr_authsize);
	fr_auth = nullptr;
	fr_authinfo = nullptr;
	fr_authpkts = nullptr;
	if (auth_made) {
		rw_exit(&ipf_auth);
		rw_exit(&ipf_mutex);
		rw_destroy(&ipf_auth);
		mutex_destroy(&ipf_authmx);
		auth_made = false;
	}
}

int
fr_auth_waiting(void)
{
	return fr_authused != 0;
}

int
fr_newauth(struct mbuf *m, fr_info *fin)
{
	if (fr_auth_lock != 0 || fr_auth == nullptr)
		return 0;
	rw_enter(&ipf_auth, RW_WRITER);
	if (next_slot(fr_authend) == fr_authstart) {
		fr_authstats.fas_nospace++;
		rw_exit(&ipf_auth);
		return 0;
	}
	fr_authstats.fas_added++;
	fr_authused++;
	const int i = fr_authend;
	fr_authend = next_slot(fr_authend);
	fr_authrec *ar = &fr_auth[i];
	memset(ar, 0, sizeof(*ar));
	ar->ar_index = i;
	ar->ar_pass = fin->fin_rule != nullptr ? fin->fin_rule->fe_flags : 0;
	ar->ar_age = fr_defaultauthage;
	fr_authinfo[i] = *fin;
	ar->ar_flx = fin->fin_sum.ps_flags & (FIF_STATE | FIF_NATED);
	fr_authinfo[i].fin_sum.ps_flags &= ~(FIF_STATE | FIF_NATED);
	// The queue holds the rule until the slot is free again.
	if (fin->fin_rule != nullptr)
		rule_ref(fin->fin_rule);
	fr_info_export(&fr_authinfo[i], &ar->ar_info);
	if ((fin->fin_sum.ps_version & 0xf) == 4) {
		struct ip *ip = (struct ip *)fin->fin_iphdr;
		ip->ip_len = htons(ip->ip_len);
		ip->ip_off = htons(ip->ip_off);
	}
	fr_authpkts[i] = m;
	rw_exit(&ipf_auth);
	mutex_enter(&ipf_authmx);
	wakeup(&fr_authnext);
	mutex_exit(&ipf_authmx);
	return 1;
}

frentry *
fr_checkauth(fr_info *fin, uint32_t *passp)
{
	if (fr_auth_lock != 0 || fr_auth == nullptr || fr_authused == 0)
		return nullptr;
	// The packet as the queue stored it: without the bits kept aside.
	fr_info probe;
	const size_t cmpsize = offsetof(fr_info, fin_icmpcode);
	memcpy(&probe, fin, cmpsize);
	probe.fin_sum.ps_flags &= ~(FIF_STATE | FIF_NATED);

	rw_enter(&ipf_auth, RW_WRITER);
	int i = fr_authstart;
	for (; i != fr_authend; i = next_slot(i))
		if (fr_auth[i].ar_index == AR_ANSWERED && fr_authinfo[i].fin_ipid == fin->fin_ipid &&
		    memcmp(&fr_authinfo[i], &probe, cmpsize) == 0)
			break;
	if (i == fr_authend) {
		rw_exit(&ipf_auth);
		return nullptr;
	}
	uint32_t pass = fr_auth[i].ar_pass;
	if (pass == 0 || (pass & FRF_CMDMASK) == FRF_AUTH)
		pass = FRF_BLOCK;
	frentry *fr = fr_authinfo[i].fin_rule;
	frentry *made = nullptr;
	if ((pass & FRF_KEEPSTATE) != 0 ||
	    ((pass & FRF_KEEPFRAG) != 0 && (fin->fin_sum.ps_flags & FIF_FRAG) != 0))
		made = made_rule(fr, fin, pass);
	fin->fin_rule = made != nullptr ? made : fr;
	fin->fin_sum.ps_flags |= fr_auth[i].ar_flx;
	// The queued rule's reference moves to the hold list when the packet
	// goes on with it; a made rule brings its own.
	if (made != nullptr) {
		hold_rule(made);
		free_slot(i, false);
	} else {
		free_slot(i, true);
		if (fr != nullptr)
			hold_rule(fr);
	}
	if (fr_authstart == i)
		advance_start();
	rw_exit(&ipf_auth);
	*passp = pass;
	return fin->fin_rule;
}

int
fr_authwait(void *data)
{
	for (;;) {
		fr_authrec req;
		int error = fr_inobj(data, nullptr, &req, OT_AUTHREC);
		if (error != 0)
			return error;
		rw_enter(&ipf_auth, RW_READER);
		if (fr_authreplies < fr_authused) {
			int i = fr_authnext;
			for (int n = 0; n < fr_authsize && fr_authpkts[i] == nullptr; n++)
				i = next_slot(i);
			if (fr_authpkts[i] != nullptr) {
				error = fr_outobj(data, &fr_auth[i], OT_AUTHREC);
				if (error == 0 && req.ar_len > 0 && req.ar_buf != 0) {
					struct mbuf *m = fr_authpkts[i];
					const int len = m->m_pkthdr.len < req.ar_len ? m->m_pkthdr.len
					    : req.ar_len;
					const int cerr = copy_packet(m, req.ar_buf, len);
					if (cerr != 0) {
						rw_exit(&ipf_auth);
						return cerr;
					}
				}
				rw_exit(&ipf_auth);
				rw_enter(&ipf_auth, RW_WRITER);
				fr_authnext = next_slot(i);
				rw_exit(&ipf_auth);
				return error;
			}
		}
		rw_exit(&ipf_auth);

		mutex_enter(&ipf_authmx);
		rw_enter(&ipf_auth, RW_READER);
		const bool none = fr_authreplies >= fr_authused;
		rw_exit(&ipf_auth);
		error = none ? mtsleep(&fr_authnext, PCATCH, "ipfauth", 0, &ipf_authmx) : 0;
		mutex_exit(&ipf_authmx);
		if (error != 0)
			return error;
	}
}

int
fr_authreply(void *data)
{
	fr_authrec rep;
	int error = fr_inobj(data, nullptr, &rep, OT_AUTHREC);
	if (error != 0)
		return error;
	rw_enter(&ipf_auth, RW_WRITER);
	const int i = rep.ar_index;
	// Only a slot still holding its packet takes an answer: a second one
	// would count a reply twice.
	if (i < 0 || i >= fr_authsize || fr_auth[i].ar_index != i ||
	    fr_authinfo[i].fin_ipid != rep.ar_info.fin_ipid ||
	    fr_authinfo[i].fin_fragoff != rep.ar_info.fin_fragoff) {
		rw_exit(&ipf_auth);
		return ESRCH;
	}
	fr_authrec *ar = &fr_auth[i];
	ar->ar_index = AR_ANSWERED;
	ar->ar_pass = rep.ar_pass;
	struct mbuf *m = fr_authpkts[i];
	fr_authpkts[i] = nullptr;
	fr_authreplies++;
	fr_info fin = fr_authinfo[i];
	rw_exit(&ipf_auth);
	if (m == nullptr)
		return 0;

	error = ipf_inject(&fin, m);
	rw_enter(&ipf_auth, RW_WRITER);
	if (fin.fin_dir == 1) {
		if (error == 0)
			fr_authstats.fas_sendok++;
		else
			fr_authstats.fas_sendfail++;
	} else if (error == 0)
		fr_authstats.fas_queok++;
	else
		fr_authstats.fas_quefail++;
	if (error != 0 && ar->ar_index == AR_ANSWERED &&
	    memcmp(&fr_authinfo[i], &fin, sizeof(fin)) == 0) {
		free_slot(i, false);
		if (fr_authstart == i)
			advance_start();
	}
	rw_exit(&ipf_auth);
	return 0;
}

void
fr_authexpire(void)
{
	if (fr_auth_lock != 0 || fr_auth == nullptr)
		return;
	// The pre-authenticated rules leave the rule list too.
	rw_enter(&ipf_mutex, RW_WRITER);
	rw_enter(&ipf_auth, RW_WRITER);
	for (int i = 0; i < fr_authsize; i++) {
		if (fr_auth[i].ar_index == AR_FREE || --fr_auth[i].ar_age > 0)
			continue;
		free_slot(i, false);
		fr_authstats.fas_expire++;
	}
	// Expired slots may leave the start of the ring free.
	advance_start();
	for (fr_authent *ae = fae_list, *next; ae != nullptr; ae = next) {
		next = ae->ae_next;
		if (--ae->ae_age > 0)
			continue;
		preauth_unlink(ae);
		preauth_release(ae);
		fr_authstats.fas_expire++;
	}
	drop_unused_holds(false);
	rw_exit(&ipf_auth);
	rw_exit(&ipf_mutex);
}

int
fr_authflush(void)
{
	if (fr_auth_lock != 0)
		return -1;
	if (fr_auth == nullptr)
		return 0;
	rw_enter(&ipf_auth, RW_WRITER);
	int n = 0;
	for (int i = 0; i < fr_authsize; i++)
		if (fr_auth[i].ar_index != AR_FREE) {
			free_slot(i, false);
			fr_authstats.fas_expire++;
			n++;
		}
	fr_authstart = fr_authend = fr_authnext = fr_authused = fr_authreplies = 0;
	rw_exit(&ipf_auth);
	return n;
}

// Called by frrequest with ipf_mutex held for writing: fr is the rule
// to copy (add) or the listed rule (delete), link where it goes or is.
int
fr_preauthcmd(u_long cmd, frentry *fr, frentry **link)
{
	if (cmd != IPFIOC_ADDACT && cmd != IPFIOC_DELACT)
		return EIO;
	if (fr == nullptr || link == nullptr)
		return EINVAL;
	if (cmd == IPFIOC_DELACT) {
		rw_enter(&ipf_auth, RW_WRITER);
		fr_authent *ae = fae_list;
		while (ae != nullptr && ae->ae_rule != fr)
			ae = ae->ae_next;
		if (ae == nullptr) {
			rw_exit(&ipf_auth);
			return ESRCH;
		}
		preauth_unlink(ae);
		preauth_release(ae);
		rw_exit(&ipf_auth);
		return 0;
	}
	fr_authent *ae = (fr_authent *)kmem_zalloc(sizeof(*ae), KM_NOSLEEP);
	frentry *nf = (frentry *)kmem_zalloc(sizeof(*nf), KM_NOSLEEP);
	if (ae == nullptr || nf == nullptr) {
		if (ae != nullptr)
			kmem_free(ae, sizeof(*ae));
		if (nf != nullptr)
			kmem_free(nf, sizeof(*nf));
		return ENOMEM;
	}
	memcpy(nf, fr, sizeof(*nf));
	mutex_init(&nf->fe_lock, MUTEX_DEFAULT, IPL_NET);
	nf->fe_hits = 0;
	nf->fe_bytes = 0;
	nf->fe_refcnt = 1;
	nf->fe_grouphead = nullptr;
	rw_enter(&ipf_auth, RW_WRITER);
	nf->fe_next = *link;
	*link = nf;
	ae->ae_rule = nf;
	ae->ae_age = fr_defaultauthage;
	ae->ae_ref = 1;
	fr_authent **tail = &fae_list;
	while (*tail != nullptr)
		tail = &(*tail)->ae_next;
	*tail = ae;
	rw_exit(&ipf_auth);
	return 0;
}

void
fr_authderef(fr_authent **aep)
{
	// A token may outlive the queue: then nothing else can hold the entry.
	if (auth_made)
		rw_enter(&ipf_auth, RW_WRITER);
	preauth_release(*aep);
	if (auth_made)
		rw_exit(&ipf_auth);
	*aep = nullptr;
}

int
fr_authgeniter(ipftoken *tk, fr_geniter *gi)
{
	if (gi->gi_buf == 0)
		return EFAULT;
	if (gi->gi_type != IPFGENITER_AUTH)
		return EINVAL;
	uint8_t rec[sizeof(fr_authrec)];
	memset(rec, 0, sizeof(rec));
	rw_enter(&ipf_auth, RW_WRITER);
	fr_authent *prev = (fr_authent *)tk->tk_data;
	// A position taken off the list has no successor to go on from.
	fr_authent *next = prev == nullptr ? fae_list :
	    prev->ae_rule != nullptr ? prev->ae_next : nullptr;
	if (next != nullptr) {
		next->ae_ref++;
		frentry out;
		rule_export(next->ae_rule, &out);
		memcpy(rec, &out, sizeof(rec));
	}
	tk->tk_data = next != nullptr && next->ae_next != nullptr ? next : nullptr;
	if (next != nullptr && tk->tk_data == nullptr)
		preauth_release(next);
	if (prev != nullptr)
		preauth_release(prev);
	rw_exit(&ipf_auth);
	return copyout(rec, uaddr(gi->gi_buf), sizeof(rec)) != 0 ? EFAULT : 0;
}

int
fr_auth_ioctl(void *data, u_long cmd, int mode, uid_t uid, void *owner)
{
	int32_t v;
	switch (cmd) {
	case IPFIOC_ADDACT:
	case IPFIOC_DELACT:
		if ((mode & FWRITE) == 0)
			return EPERM;
		return frrequest(IPL_LOGAUTH, cmd, data, fr_active, 1);
	case IPFIOC_FLUSH4:
		v = fr_authflush();
		memcpy(data, &v, 4);
		return 0;
	case SIOCAUTHW:
		return fr_authwait(data);
	case SIOCAUTHR:
		return fr_authreply(data);
	case SIOCATHST: {
		rw_enter(&ipf_auth, RW_READER);
		fr_authstat st = fr_authstats;
		rw_exit(&ipf_auth);
		st.fas_faelist = (uint32_t)(uintptr_t)ipauth;
		return fr_outobj(data, &st, OT_AUTHSTAT);
	}
	case IPFIOC_SETLOCK: {
		if ((mode & FWRITE) == 0)
			return EPERM;
		return fr_lock(data, &fr_auth_lock);
	}
	case SIOCAUTHITER: {
		fr_geniter gi;
		int error = fr_inobj(data, nullptr, &gi, OT_GENITER);
		if (error != 0)
			return error;
		ipftoken *tk = ipf_findtoken(IPFGENITER_AUTH, (int)uid, owner);
		if (tk == nullptr)
			return ESRCH;
		tk->tk_subtype = gi.gi_type;
		error = fr_authgeniter(tk, &gi);
		ipf_token_done(tk);
		return error;
	}
	default:
		return EINVAL;
	}
}
