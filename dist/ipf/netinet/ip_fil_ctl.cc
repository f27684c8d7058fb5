// The filter's control device: its minors, the versioned object header
// through which records cross the user boundary, the filter facility's
// operations, and adding, inserting, deleting and zeroing rules.

#include "dist/ipf/netinet/ip_fil.h"
#include "dist/ipf/netinet/ip_fil_ctl.h"
#include "dist/ipf/netinet/ip_auth.h"
#include "dist/ipf/netinet/ip_log.h"
#include "dist/ipf/netinet/ip_frag.h"
#include "dist/ipf/netinet/ip_fil_func.h"
#include "dist/ipf/netinet/ip_htable.h"
#include "dist/ipf/netinet/ip_nat.h"
#include "dist/ipf/netinet/ip_state.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/event.h"
#include "sys/fcntl.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/ttycom.h"
#include "sys/uio.h"
#include "sys/poll.h"
#include "net/bpf.h"
#include "lib/libkern/libkern.h"

// Carries requests from the control device to the filter. iplioctl checks permission and running
// state, fr_ioctlswitch picks the facility by minor, and fr_ipf_ioctl handles unit 0, passing rule
// changes to frrequest. Records cross the user boundary through fr_inobj and fr_outobj, which hand
// older versions to the compat routines. frrequest builds and checks a rule in a local copy and
// then changes the list under ipf_mutex held for writing, the lock that also covers the swap of
// fr_active and the clearing of frstats.
int fr_state_lock, fr_nat_lock, fr_frag_lock, fr_auth_lock;

namespace {

// ob_size is the current length and ob_minver the first version that uses it; anything older is
// left to the compat layouts.
struct objbytes {
	int ob_flags;		// 1: the caller's object may be larger
	uint32_t ob_size;
	uint32_t ob_minver;
};

// Indexed by object type, so entries must stay in the order of the OT_ constants. A minimum
// version of 0, as in the last entry, means no version is older and the compat path is never
// taken.
constexpr objbytes fr_objbytes[OT_COUNT] = {
	{1, 400, 4013400}, {0, 444, 4013300}, {0, 156, 4013200}, {0, 48, 4010100},
	{0, 40, 4010100}, {0, 320, 4011400}, {0, 132, 4013200}, {0, 908, 4013400},
	{1, 1076, 4013400}, {0, 24, 4010100}, {1, 504, 4011600}, {0, 96, 4012100},
	{0, 180, 4013200}, {0, 104, 4010100}, {0, 344, 4012500}, {0, 36, 4011400},
	{0, 12, 4011400}, {0, 8, 4011400}, {0, 28, 4011400}, {0, 576, 0},
};

// The most match data a rule may carry: a filter program's largest size.
constexpr int FR_MAXDSIZE = 8 * 4096;

inline void *
uaddr(uint32_t a)
{
	return (void *)(uintptr_t)a;
}

}  // namespace

// Reads the object that the header in data describes. The header is given back through hdr before
// its type and size are checked, so a caller can have it even when an error follows. The program's
// type must equal the one the command expects; its version then picks the path.
int
fr_inobj(void *data, fr_objhdr *hdr, void *obj, int type)
{
	if (type < 0 || type >= OT_COUNT)
		return EINVAL;
	fr_objhdr oh;
	memcpy(&oh, data, sizeof(oh));
	if (hdr != nullptr)
		*hdr = oh;
	if (oh.oh_type != type)
		return EINVAL;
	const objbytes &ob = fr_objbytes[type];
	if (oh.oh_rev < ob.ob_minver)
		return fr_in_compat(&oh, obj);
	// A flagged type accepts a longer record but takes only the current length: a rule with
	// oh_size 420 passes and 400 bytes are copied. Other types must match exactly.
	if ((ob.ob_flags & 1) != 0 ? oh.oh_size < ob.ob_size : oh.oh_size != ob.ob_size)
		return EINVAL;
	return copyin(uaddr(oh.oh_ptr), obj, ob.ob_size) != 0 ? EFAULT : 0;
}

// Swaps the lock word with the caller's: the new value is read before data is overwritten with the
// old one, which lets a program put the former setting back.
int
fr_lock(void *data, int *lockp)
{
	int32_t v;
	memcpy(&v, data, 4);
	const int32_t old = *lockp;
	*lockp = v;
	memcpy(data, &old, 4);
	return 0;
}

int
fr_outobj(void *data, const void *obj, int type)
{
	if (type < 0 || type >= OT_COUNT)
		return EINVAL;
	fr_objhdr oh;
	memcpy(&oh, data, sizeof(oh));
	if (oh.oh_type != type)
		return EINVAL;
	const objbytes &ob = fr_objbytes[type];
	if (oh.oh_rev < ob.ob_minver)
		return fr_out_compat(&oh, obj);
	if ((ob.ob_flags & 1) != 0 ? oh.oh_size < ob.ob_size : oh.oh_size != ob.ob_size)
		return EINVAL;
	return copyout(obj, uaddr(oh.oh_ptr), ob.ob_size) != 0 ? EFAULT : 0;
}

// The 400 bytes a program sees of a rule: no kernel references.
void
rule_export(const frentry *fr, frentry *out)
{
	// Only the record part is written; fields of out beyond FR_RECSIZE keep what they held. Below,
	// the FR_NOIF and FR_NOFUNC markers survive as 0xffffffff, while a real interface pointer
	// becomes 0.
	memcpy(out, fr, FR_RECSIZE);
	memset(out->fe_lock_slot, 0, sizeof(out->fe_lock_slot));
	out->fe_next_slot = 0;
	out->fe_grouphead_slot = 0;
	for (int i = 0; i < 4; i++)
		out->fe_ifaces_slot[i] = fr->fe_ifaces[i] == FR_NOIF ? 0xffffffffu : 0;
	out->fe_lookup_slot = 0;
	out->fe_data_slot = 0;
	out->fe_func_slot = fr->fe_func == FR_NOFUNC ? 0xffffffffu :
	    fr->fe_func != nullptr ? fr_funcword(fr->fe_func) : 0;
	for (int i = 0; i < 2; i++)
		out->fe_tifs[i].fd_ifp = fr->fe_tifs_ifp[i] == FR_NOIF ? 0xffffffffu : 0;
	out->fe_dif.fd_ifp = fr->fe_dif_ifp == FR_NOIF ? 0xffffffffu : 0;
}

namespace {

// Adds up the 32-bit words from byte 104 to 395, 73 of them, and the match data, wrapping on
// overflow. Trailing data bytes short of a word are left out: of 10 bytes, 8 count. same_rule
// still compares them, so the sum is merely a quick first test.
uint32_t
rule_cksum(const frentry *fr)
{
	uint32_t sum = 0;
	const uint8_t *b = (const uint8_t *)fr;
	for (size_t off = 104; off + 4 <= 396; off += 4) {
		uint32_t w;
		memcpy(&w, b + off, 4);
		sum += w;
	}
	const uint8_t *d = (const uint8_t *)fr->fe_data;
	for (int off = 0; d != nullptr && off + 4 <= fr->fe_dsize; off += 4) {
		uint32_t w;
		memcpy(&w, d + off, 4);
		sum += w;
	}
	return sum;
}

// Compares from byte 104 on, so a difference before that does not make two rules different. Match
// data is compared by content, since two rules can hold equal data at different addresses.
bool
same_rule(const frentry *a, const frentry *b)
{
	if (a->fe_cksum != b->fe_cksum || a->fe_dsize != b->fe_dsize)
		return false;
	if (memcmp((const uint8_t *)a + 104, (const uint8_t *)b + 104, FR_RECSIZE - 104) != 0)
		return false;
	if (a->fe_dsize == 0)
		return true;
	return a->fe_data != nullptr && b->fe_data != nullptr &&
	    memcmp(a->fe_data, b->fe_data, (size_t)a->fe_dsize) == 0;
}

inline bool
is_group(const char *name)
{
	return name[0] != '\0' && strcmp(name, "0") != 0;
}

bool
is_add(u_long cmd)
{
	return cmd == IPFIOC_ADDACT || cmd == IPFIOC_ADDINACT || cmd == IPFIOC_INSACT ||
	    cmd == IPFIOC_INSINACT;
}

bool
is_insert(u_long cmd)
{
	return cmd == IPFIOC_INSACT || cmd == IPFIOC_INSINACT;
}

bool
is_delete(u_long cmd)
{
	return cmd == IPFIOC_DELACT || cmd == IPFIOC_DELINACT;
}

}  // namespace

// Runs in three steps: build fp from data, check it and resolve what it refers to, then look for
// an equal rule in the chosen list and zero, delete or add it. With makecopy set, data holds an
// object header from a program; otherwise it is a kernel frentry and must be built in. Errors
// after the match data is copied go through done, which gives back what the request took.
int
frrequest(int unit, u_long cmd, void *data, int set, int makecopy)
{
	frentry frd;
	frentry *fp = &frd;
	memset(fp, 0, sizeof(*fp));
	uint32_t userdata = 0, userfunc = 0;
	// Set once a list holds the rule and with it fe_data and the lookup references; until then
	// done must release them.
	bool kept = false;
	int error;

	if (makecopy != 0) {
		if ((error = fr_inobj(data, nullptr, fp, OT_RULE)) != 0)
			return error;
		if ((fp->fe_type & FRT_BUILTIN) != 0)
			return EINVAL;
		fp->fe_flags |= FRF_COPIED;
		fp->fe_refcnt = 0;
		// Kernel references in the record are the kernel's own business.
		userdata = fp->fe_data_slot;
		userfunc = fp->fe_func_slot;
		frentry clean;
		rule_export(fp, &clean);
		memcpy(fp, &clean, FR_RECSIZE);
		// The function's word stays: rules differing only in it differ.
		fp->fe_func_slot = userfunc;
		for (int i = 0; i < 4; i++)
			fp->fe_ifaces_slot[i] = 0;
		for (int i = 0; i < 2; i++)
			fp->fe_tifs[i].fd_ifp = 0;
		fp->fe_dif.fd_ifp = 0;
	} else {
		memcpy(fp, data, sizeof(*fp));
		if ((fp->fe_type & FRT_BUILTIN) == 0)
			return EINVAL;
		fp->fe_flags &= ~FRF_COPIED;
	}
	// Length and pointer must be both present or both absent, so later code can take a nonzero
	// fe_dsize to mean there is data.
	if ((fp->fe_dsize == 0) != (makecopy != 0 ? userdata == 0 : fp->fe_data == nullptr))
		return EINVAL;
	// Checked before the length is cast to size_t, where a negative value would turn huge.
	if (fp->fe_dsize < 0 || fp->fe_dsize > FR_MAXDSIZE)
		return EINVAL;
	if (fp->fe_version != 4 && fp->fe_version != 6)
		return EINVAL;

	if (strcmp(fp->fe_group, "0") == 0)
		fp->fe_group[0] = '\0';
	if (strcmp(fp->fe_grhead, "0") == 0)
		fp->fe_grhead[0] = '\0';
	fp->fe_group[15] = fp->fe_grhead[15] = '\0';
	// This must precede the group lookup and the list choice, which both depend on unit.
	if ((fp->fe_flags & FRF_CMDMASK) == FRF_ACCOUNT)
		unit = IPL_LOGCOUNT;

	frgroup *fg = nullptr;
	if (cmd != IPFIOC_ZERORULE && is_group(fp->fe_group)) {
		fg = fr_findgroup(fp->fe_group, unit, set, nullptr);
		if (fg == nullptr)
			return ESRCH;
		const uint32_t dir = fp->fe_flags & (FRF_IN | FRF_OUT);
		// A group without a direction takes that of the rule naming it, and later rules must match
		// it exactly: a group begun by an in rule refuses an out rule.
		if (fg->fg_flags == 0)
			fg->fg_flags = dir;
		else if (fg->fg_flags != dir)
			return ESRCH;
	}

	frentry **listp;
	const int out = (fp->fe_flags & FRF_IN) != 0 ? 0 : 1;
	if (unit == IPL_LOGAUTH)
		listp = &ipauth;
	else if ((fp->fe_flags & FRF_CMDMASK) == FRF_ACCOUNT)
		listp = fp->fe_version == 4 ? &ipacct[out][set] : &ipacct6[out][set];
	else {
		if ((fp->fe_flags & (FRF_IN | FRF_OUT)) == 0)
			return ESRCH;
		listp = fp->fe_version == 4 ? &ipfilter[out][set] : &ipfilter6[out][set];
	}
	if (fg != nullptr)
		listp = &fg->fg_start;

	void *ptr = nullptr;
	if (fp->fe_dsize != 0) {
		if (makecopy != 0) {
			ptr = kmem_alloc((size_t)fp->fe_dsize, KM_NOSLEEP);
			if (ptr == nullptr)
				return ENOMEM;
			if (copyin(uaddr(userdata), ptr, (size_t)fp->fe_dsize) != 0) {
				kmem_free(ptr, (size_t)fp->fe_dsize);
				return ENOMEM;
			}
			fp->fe_data = ptr;
		}
	}

	const uint32_t kind = fp->fe_type & ~FRT_BUILTIN;
	error = userfunc != 0 ? fr_rulefunc(fp, userfunc, is_add(cmd)) : 0;
	if (error != 0)
		goto done;
	if (kind > 4)
		error = EINVAL;
	else if (kind == FRT_IPF) {
		const fripf *fi = fe_ipf(fp);
		if (fp->fe_dsize != (int)sizeof(fripf) || fi == nullptr)
			error = EINVAL;
		else if ((fp->fe_flags & FRF_KEEPSTATE) != 0 && (fi->fri_ip.ps_flags & FIF_OOW) != 0)
			error = EINVAL;
		else {
			const int kinds[2] = {fi->fri_srctype, fi->fri_dsttype};
			const int idx[2] = {fi->fri_srcifidx, fi->fri_dstifidx};
			const uint32_t *areas[2] = {fi->fri_ip.ps_src, fi->fri_ip.ps_dst};
			void **ptrs[2] = {&fp->fe_srcptr, &fp->fe_dstptr};
			lookupfunc_t *funcs[2] = {&fp->fe_srcfunc, &fp->fe_dstfunc};
			for (int i = 0; i < 2 && error == 0; i++) {
				if (kinds[i] == FRI_LOOKUP) {
					// For a lookup, the address area starts with two 16-bit values in its first
					// word and the rest begins at the second word. A failure stops the loop, and a
					// source already resolved is released at done.
					uint16_t ls[2];
					memcpy(ls, areas[i], 4);
					*ptrs[i] = fr_resolvelookup(ls[0], ls[1], areas[i] + 1, funcs[i]);
					if (*ptrs[i] == nullptr)
						error = ESRCH;
				} else if (kinds[i] != FRI_NORMAL && (idx[i] < 0 || idx[i] > 3))
					error = EINVAL;
			}
		}
	} else if (kind == FRT_BPF) {
		if (fp->fe_data == nullptr ||
		    bpf_validate((const struct bpf_insn *)fp->fe_data, fp->fe_dsize / 8) == 0)
			error = EINVAL;
	}
	if (error != 0)
		goto done;

	frsynclist(fp, nullptr);
	fp->fe_statecnt = 0;
	// Taken after the last change to fp, because same_rule compares it with the sums of listed
	// rules.
	fp->fe_cksum = rule_cksum(fp);

	rw_enter(&ipf_mutex, RW_WRITER);
	fr_cacheclear();
	{
		// fprev is the link that leads to f, the head or the previous rule's fe_next, so a delete
		// can unhook f without a special case for the first rule.
		frentry **fprev = listp, *f;
		for (f = *listp; f != nullptr; fprev = &f->fe_next, f = f->fe_next)
			if (same_rule(fp, f))
				break;

		if (cmd == IPFIOC_ZERORULE) {
			if (f == nullptr)
				error = ESRCH;
			else {
				frentry outr;
				rule_export(f, &outr);
				outr.fe_data_slot = userdata;
				error = fr_outobj(data, &outr, OT_RULE);
				if (error == 0 && f->fe_dsize != 0 && userdata != 0 &&
				    copyout(f->fe_data, uaddr(userdata), (size_t)f->fe_dsize) != 0)
					error = EFAULT;
				// The counters are cleared only after both copies reached the program, so a failed
				// copy loses no counts.
				if (error == 0)
					f->fe_hits = f->fe_bytes = 0;
			}
		} else if (is_delete(cmd)) {
			// A listed rule starts with a reference count of 1, the list's own, so more than 1
			// means something else still uses it and the delete is refused as busy.
			if (f == nullptr)
				error = ESRCH;
			else if (makecopy != 0 && (f->fe_flags & FRF_COPIED) == 0)
				error = EPERM;
			else if (f->fe_refcnt > 1)
				error = EBUSY;
			else if (unit == IPL_LOGAUTH)
				error = fr_preauthcmd(cmd, f, fprev);
			else {
				if (is_group(f->fe_grhead)) {
					// Rules still in the group it heads go with it.
					int nfreed = 0;
					if (f->fe_grouphead != nullptr)
						(void)frflushlist(set, unit, &nfreed, f->fe_grouphead);
					fr_delgroup(f->fe_grhead, unit, set);
				}
				(void)fr_fixskip(listp, f, -1);
				*fprev = f->fe_next;
				f->fe_next = nullptr;
				(void)fr_derefrule(&f);
			}
		} else if (is_add(cmd)) {
			if (f != nullptr)
				error = EEXIST;
			else if (unit == IPL_LOGAUTH) {
				frentry **at = listp;
				while (*at != nullptr && (*at)->fe_collect <= fp->fe_collect)
					at = &(*at)->fe_next;
				error = fr_preauthcmd(cmd, fp, at);
				if (error == 0)
					kept = true;
			} else {
				frentry *nf = (frentry *)kmem_zalloc(sizeof(*nf), KM_NOSLEEP);
				if (nf == nullptr)
					error = ENOMEM;
				else {
					// On an insert, fe_hits of the request carries the position among rules of
					// equal fe_collect. It must be saved before the counter is cleared.
					const uint64_t inspos = fp->fe_hits;
					memcpy(nf, fp, sizeof(*nf));
					// This follows the memcpy, which would otherwise overwrite the lock.
					mutex_init(&nf->fe_lock, MUTEX_DEFAULT, IPL_NET);
					nf->fe_hits = 0;
					nf->fe_bytes = 0;
					nf->fe_refcnt = 1;
					nf->fe_next = nullptr;
					nf->fe_grouphead = nullptr;
					frentry **at = listp;
					if (is_insert(cmd)) {
						// With fe_collect values 0, 5, 5, 9 and a new rule of 5, position 0 goes
						// before both fives, 1 between them, and 2 or more after them, stopping at
						// the 9. A plain add goes after them as well.
						while (*at != nullptr && (*at)->fe_collect < nf->fe_collect)
							at = &(*at)->fe_next;
						for (uint64_t n = inspos; n > 0 && *at != nullptr &&
						    (*at)->fe_collect == nf->fe_collect; n--)
							at = &(*at)->fe_next;
					} else {
						while (*at != nullptr && (*at)->fe_collect <= nf->fe_collect)
							at = &(*at)->fe_next;
					}
					nf->fe_next = *at;
					*at = nf;
					if (is_insert(cmd))
						(void)fr_fixskip(listp, nf, 1);
					if (is_group(nf->fe_grhead)) {
						frgroup *ng = fr_addgroup(nf->fe_grhead, nf,
						    nf->fe_flags, unit, set);
						if (ng != nullptr)
							nf->fe_grouphead = &ng->fg_start;
					}
					kept = true;
				}
			}
		} else
			error = EINVAL;
	}
	rw_exit(&ipf_mutex);
done:
	// Also taken after a successful zero or delete, where the request served only to find the
	// listed rule.
	if (!kept && makecopy != 0) {
		// What the rule took goes back.
		fr_lookup_release(fp);
		if (ptr != nullptr)
			kmem_free(ptr, (size_t)fp->fe_dsize);
	}
	return error;
}

// The top lists are synced for the active set only, groups for both sets. ipf_mutex is released
// before the NAT and state tables are visited.
void
frsync(struct ifnet *ifp)
{
	rw_enter(&ipf_mutex, RW_WRITER);
	for (int dir = 0; dir < 2; dir++) {
		frsynclist(ipfilter[dir][fr_active], ifp);
		frsynclist(ipfilter6[dir][fr_active], ifp);
		frsynclist(ipacct[dir][fr_active], ifp);
		frsynclist(ipacct6[dir][fr_active], ifp);
	}
	for (int unit = 0; unit < IPL_LOGSIZE; unit++)
		for (int set = 0; set < 2; set++)
			for (frgroup *fg = ipfgroups[unit][set]; fg != nullptr; fg = fg->fg_next)
				frsynclist(fg->fg_start, ifp);
	rw_exit(&ipf_mutex);
	fr_natsync(ifp);
	fr_statesync(ifp);
	fr_cacheclear();
}

// Fills what the filter owns in a statistics record; the reserved words and
// the unused lock slots keep what the caller supplied.
void
fr_getstat(fr_iostat *st, uint32_t rev)
{
	memcpy(st->f_st, frstats, sizeof(st->f_st));
	auto a = [](const void *p) { return (uint32_t)(uintptr_t)p; };
	for (int d = 0; d < 2; d++)
		for (int s = 0; s < 2; s++) {
			st->f_ipf[d][s] = a(ipfilter[d][s]);
			st->f_acct[d][s] = a(ipacct[d][s]);
			st->f_ipf6[d][s] = a(ipfilter6[d][s]);
			st->f_acct6[d][s] = a(ipacct6[d][s]);
		}
	for (int u = 0; u < IPL_LOGSIZE; u++)
		for (int s = 0; s < 2; s++)
			st->f_groups[u][s] = a(ipfgroups[u][s]);
	st->f_froute[0] = fr_frouteok[0];
	st->f_froute[1] = fr_frouteok[1];
	st->f_ticks = fr_ticks;
	st->f_locks[0] = fr_frag_lock;
	st->f_locks[1] = fr_nat_lock;
	st->f_locks[2] = fr_state_lock;
	st->f_locks[3] = fr_auth_lock;
	st->f_defpass = (int32_t)fr_pass;
	st->f_active = fr_active;
	st->f_running = fr_running;
	st->f_logging = 1;
	memset(st->f_version, 0, sizeof(st->f_version));
	// The version shown is the caller's own: 4013400 gives 4, 1 and 34, so v4.1.34.
	snprintf(st->f_version, sizeof(st->f_version), "IP Filter: v%u.%u.%u",
	    (rev / 1000000) % 100, (rev / 10000) % 100, (rev / 100) % 100);
	st->f_features = 0x10e;
}

// The caller's record is read first so that words fr_getstat does not fill come back as supplied.
// The counters are cleared only after the old values were delivered.
int
fr_zerostats(void *data)
{
	fr_iostat *st = (fr_iostat *)kmem_alloc(sizeof(*st), KM_SLEEP);
	fr_objhdr oh;
	int error = fr_inobj(data, &oh, st, OT_FILTERSTAT);
	if (error == 0) {
		fr_getstat(st, oh.oh_rev);
		error = fr_outobj(data, st, OT_FILTERSTAT);
	}
	kmem_free(st, sizeof(*st));
	if (error != 0)
		return error;
	rw_enter(&ipf_mutex, RW_WRITER);
	memset(frstats, 0, sizeof(frstats));
	rw_exit(&ipf_mutex);
	return 0;
}

namespace {

int
rw_needed(int mode)
{
	return (mode & FWRITE) != 0 ? 0 : EPERM;
}

}  // namespace

int
fr_ipf_ioctl(void *data, u_long cmd, int mode, uid_t uid, struct lwp *ctx)
{
	int error = 0;
	uint32_t v;
	switch (cmd) {
	case FIONREAD:
		*(int32_t *)data = ipflog_used(IPL_LOGIPF);
		return 0;
	case IPFIOC_ENABLE:
		if ((error = rw_needed(mode)) != 0)
			return error;
		memcpy(&v, data, 4);
		return ipf_enable(v != 0);
	case IPFIOC_SETFLAGS:
		if ((error = rw_needed(mode)) != 0)
			return error;
		memcpy(&fr_flags, data, 4);
		return 0;
	case IPFIOC_GETFLAGS:
		memcpy(data, &fr_flags, 4);
		return 0;
	case IPFIOC_ADDACT:
	case IPFIOC_DELACT:
	case IPFIOC_INSACT:
		if ((error = rw_needed(mode)) != 0)
			return error;
		return frrequest(IPL_LOGIPF, cmd, data, fr_active, 1);
	case IPFIOC_ADDINACT:
	case IPFIOC_DELINACT:
	case IPFIOC_INSINACT:
		if ((error = rw_needed(mode)) != 0)
			return error;
		// With two sets, 1 - fr_active is the one not in use, so rules can be prepared there and
		// put in force by IPFIOC_SWAPSET.
		return frrequest(IPL_LOGIPF, cmd, data, 1 - fr_active, 1);
	case IPFIOC_ZERORULE:
		if ((error = rw_needed(mode)) != 0)
			return error;
		return frrequest(IPL_LOGIPF, cmd, data, fr_active, 1);
	case IPFIOC_FLUSH4:
	case IPFIOC_FLUSH6: {
		if ((error = rw_needed(mode)) != 0)
			return error;
		int32_t flags;
		memcpy(&flags, data, 4);
		const int32_t n = frflush(IPL_LOGIPF, cmd == IPFIOC_FLUSH4 ? 4 : 6, flags);
		memcpy(data, &n, 4);
		return 0;
	}
	case IPFIOC_LOGFLUSH: {
		if ((error = rw_needed(mode)) != 0)
			return error;
		const int32_t n = ipflog_clear(IPL_LOGIPF);
		memcpy(data, &n, 4);
		return 0;
	}
	case IPFIOC_SWAPSET:
		if ((error = rw_needed(mode)) != 0)
			return error;
		rw_enter(&ipf_mutex, RW_WRITER);
		fr_cacheclear();
		// The program is told the set that was active before the swap: from 0 it gets 0 and set 1
		// takes over.
		v = (uint32_t)fr_active;
		fr_active = 1 - fr_active;
		rw_exit(&ipf_mutex);
		memcpy(data, &v, 4);
		return 0;
	case IPFIOC_SYNC:
		if ((error = rw_needed(mode)) != 0)
			return error;
		// ipf_global is taken before frsync takes ipf_mutex; other code that needs both must keep
		// this order.
		rw_enter(&ipf_global, RW_WRITER);
		frsync(nullptr);
		rw_exit(&ipf_global);
		return 0;
	case IPFIOC_GETSTAT: {
		// Unlike in fr_zerostats, the caller's record is not read, so what fr_getstat leaves alone
		// goes out as zero.
		fr_iostat *st = (fr_iostat *)kmem_zalloc(sizeof(*st), KM_SLEEP);
		fr_objhdr oh;
		memcpy(&oh, data, sizeof(oh));
		fr_getstat(st, oh.oh_rev);
		error = fr_outobj(data, st, OT_FILTERSTAT);
		kmem_free(st, sizeof(*st));
		return error;
	}
	case IPFIOC_ZEROSTAT:
		if ((error = rw_needed(mode)) != 0)
			return error;
		return fr_zerostats(data);
	case IPFIOC_SETLOCK: {
		int32_t l;
		memcpy(&l, data, 4);
		fr_state_lock = fr_nat_lock = fr_frag_lock = fr_auth_lock = l;
		return 0;
	}
	case IPFIOC_FRAGSTAT:
		return fr_outobj(data, fr_fragstats(), OT_FRAGSTAT);
	case IPFIOC_TUNENEXT:
	case IPFIOC_TUNEGET:
		return fr_ipftune(cmd, data);
	case IPFIOC_TUNESET:
		if ((error = rw_needed(mode)) != 0)
			return error;
		return fr_ipftune(cmd, data);
	case IPFIOC_RULEITER: {
		ipftoken *t = ipf_findtoken(0, (int)uid, ctx);
		if (t == nullptr)
			return EFAULT;
		error = ipf_getnextrule(t, data);
		// A token that was found must be handed back, also when the iteration failed.
		ipf_token_done(t);
		return error;
	}
	case IPFIOC_GENITER: {
		fr_geniter gi;
		if ((error = fr_inobj(data, nullptr, &gi, OT_GENITER)) != 0)
			return error;
		ipftoken *t = ipf_findtoken(gi.gi_type, (int)uid, ctx);
		if (t == nullptr)
			return EFAULT;
		t->tk_subtype = gi.gi_type;
		error = gi.gi_type == IPFGENITER_FRAG ? fr_nextfrag(t, &gi) : EINVAL;
		ipf_token_done(t);
		return error;
	}
	case IPFIOC_FUNCRESOLVE:
		return fr_resolvefunc(data);
	case IPFIOC_DELTOKEN: {
		int32_t type;
		memcpy(&type, data, 4);
		return ipf_deltoken(type, (int)uid, ctx);
	}
	default:
		return EINVAL;
	}
}

namespace {

// Minors 0 to 3 and 6 can be opened, the same ones fr_ioctlswitch serves.
int
iplopen(dev_t dev, int, int, struct lwp *)
{
	const uint32_t unit = minor(dev);
	if (unit > 7 || unit == 4 || unit == 5 || unit == 7)
		return ENXIO;
	return 0;
}

int
iplclose(dev_t dev, int, int, struct lwp *)
{
	return minor(dev) > 7 ? ENXIO : 0;
}

int
iplread(dev_t dev, struct uio *uio, int)
{
	if (fr_running <= 0)
		return EIO;
	return ipflog_read((int)minor(dev), uio);
}

int
iplwrite(dev_t, struct uio *, int)
{
	return ENODEV;
}

int
iplpoll(dev_t dev, int events, struct lwp *l)
{
	const uint32_t unit = minor(dev);
	if (unit > 7)
		return ENXIO;
	const int want = events & (POLLIN | POLLRDNORM);
	if (want == 0)
		return 0;
	if (unit <= 2 && ipflog_canread((int)unit))
		return want;
	if (unit == IPL_LOGAUTH && fr_auth_waiting())
		return want;
	if (l != nullptr)
		ipflog_pollrecord((int)unit, l);
	return 0;
}

// IPFIOC_ENABLE has to be here, or a stopped filter could not be started through the device.
bool
allowed_stopped(u_long cmd)
{
	return cmd == IPFIOC_ENABLE || cmd == IPFIOC_GETFLAGS || cmd == IPFIOC_GETSTAT ||
	    cmd == IPFIOC_TUNENEXT || cmd == IPFIOC_TUNEGET || cmd == IPFIOC_TUNESET;
}

}  // namespace

int
iplioctl(dev_t dev, u_long cmd, void *data, int mode, struct lwp *l)
{
	const uint32_t unit = minor(dev);
	// pf's listener allows the firewall question to anyone who can open its
	// own device; that answer must not open this one, so a change also
	// needs the superuser.
	if ((mode & FWRITE) != 0 && l != nullptr &&
	    (kauth_authorize_network(l->l_cred, KAUTH_NETWORK_FIREWALL, 15, nullptr, nullptr,
	    nullptr) != 0 ||
	    kauth_authorize_generic(l->l_cred, KAUTH_GENERIC_ISSUSER, nullptr) != 0))
		return EPERM;
	if (unit > 7)
		return ENXIO;
	if (fr_running <= 0 && (unit != 0 || !allowed_stopped(cmd)))
		return EIO;
	const uid_t uid = l != nullptr && l->l_cred != nullptr ? kauth_cred_getuid(l->l_cred) : 0;
	return fr_ioctlswitch((int)unit, data, cmd, mode, uid, l);
}

int
fr_ioctlswitch(int unit, void *data, u_long cmd, int mode, uid_t uid, void *ctx)
{
	struct lwp *l = (struct lwp *)ctx;
	// Unit 0 comes before the running test so that the commands allowed while stopped get through;
	// the other units need a running filter.
	if (unit == 0)
		return fr_ipf_ioctl(data, cmd, mode, uid, l);
	if (fr_running <= 0)
		return EIO;
	switch (unit) {
	case 1:
		return fr_nat_ioctl(data, cmd, mode, uid, l);
	case 2:
		return fr_state_ioctl(data, cmd, mode, uid, l);
	case 3:
		return fr_auth_ioctl(data, cmd, mode, uid, l);
	case 6:
		return ip_lookup_ioctl(data, cmd, mode, uid, l);
	default:
		return EIO;
	}
}

// A const object has internal linkage in C++ unless declared extern first; this declaration makes
// the table visible to other files.
extern const struct cdevsw ipl_cdevsw;
const struct cdevsw ipl_cdevsw = {
	iplopen, iplclose, iplread, iplwrite, iplioctl, nullptr, nullptr,
	iplpoll, nullptr, seltrue_kqfilter, D_OTHER,
};
DEVSW_RECORD(ipl, nullptr, &ipl_cdevsw);
