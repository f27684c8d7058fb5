// The rule scan with its port, flag and tag tests; groups; accounting;
// references, skips and flushing; and the names rules carry, resolved.

#include "dist/ipf/netinet/ip_fil.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/mbuf.h"
#include "net/if.h"
#include "net/bpf.h"
#include "netinet/in.h"
#include "netinet6/in6.h"
#include "dist/ipf/netinet/ip_htable.h"
#include "lib/libkern/libkern.h"

// Compares one port with a rule's operator; an unknown operator matches. Cases 7 to 9 use two
// bounds. With 1024 and 2048, port 1024 fails 7 (outside), fails 8 (strictly between) and passes 9
// (bounds included).
int
fr_portcheck(const frpcmp *frp, const uint16_t *pop)
{
	const uint16_t tup = *pop;
	const uint16_t po = frp->frp_port;
	switch (frp->frp_cmp) {
	case 1:
		return tup == po;
	case 2:
		return tup != po;
	case 3:
		return tup < po;
	case 4:
		return tup > po;
	case 5:
		return tup <= po;
	case 6:
		return tup >= po;
	case 7:
		return tup < po || tup > frp->frp_top;
	case 8:
		return tup > po && tup < frp->frp_top;
	case 9:
		return tup >= po && tup <= frp->frp_top;
	default:
		return 1;
	}
}

int
fr_tcpudpchk(const fr_info *fin, const frtuc *ft)
{
	if (ft->ftu_dst.frp_cmp != 0 && !fr_portcheck(&ft->ftu_dst, &fin->fin_data[1]))
		return 0;
	if (ft->ftu_src.frp_cmp != 0 && !fr_portcheck(&ft->ftu_src, &fin->fin_data[0]))
		return 0;
	if (fin->fin_sum.ps_proto == IPPROTO_TCP) {
		// A truncated TCP header has no flags to trust, so it matches only a rule that does not
		// test flags.
		if ((fin->fin_sum.ps_flags & FIF_SHORT) != 0)
			return ft->ftu_tcpfm == 0 && ft->ftu_tcpf == 0;
		// The mask picks the flags that matter. With mask 0x12 and value 0x02, a SYN (0x02)
		// matches but a SYN with ACK (0x12) does not.
		if (ft->ftu_tcpfm != 0 && (fin->fin_tcpflags & ft->ftu_tcpfm) != ft->ftu_tcpf)
			return 0;
	}
	return 1;
}

int
fr_matchtag(const uint32_t *t1, const uint32_t *t2)
{
	if (t1 == t2)
		return 1;
	// Two empty tags are equal whatever their later words hold; otherwise all four words must
	// agree.
	if (t1[0] == 0 && t2[0] == 0)
		return 1;
	return t1[0] == t2[0] && t1[1] == t2[1] && t1[2] == t2[2] && t1[3] == t2[3];
}

namespace {

// Whether an FRT_IPF rule's match data takes the packet.
bool
ipf_match(fr_info *fin, const frentry *fr, bool portcmp)
{
	const fripf *fi = fe_ipf(fr);
	if (fi == nullptr)
		return true;
	// Packet, mask and value are compared as parallel arrays of 32-bit words: 0 and 1 for header
	// fields and options, 2 to 5 for the source, 6 to 9 for the destination, 10 and 11 for
	// security and flags. Changing the order of fields in that structure breaks each index here.
	const uint32_t *ld = (const uint32_t *)&fin->fin_sum;
	const uint32_t *lm = (const uint32_t *)&fi->fri_mip;
	const uint32_t *lv = (const uint32_t *)&fi->fri_ip;

	// Version, TOS, TTL, protocol; then the option bits.
	if ((ld[0] & lm[0]) != lv[0])
		return false;
	if ((ld[1] & lm[1]) != lv[1])
		return false;

	const bool v6 = (fin->fin_sum.ps_version & 0xf) == 6;
	int miss;
	if (fi->fri_srctype == FRI_LOOKUP) {
		if (fr->fe_srcfunc == nullptr)
			return false;
		// The lookup answers 0 for found, -1 for an error and something else for not found. An
		// error rejects the rule before negation is applied, so a failed lookup cannot satisfy a
		// "not" rule.
		const int r = fr->fe_srcfunc(fr->fe_srcptr, fin->fin_sum.ps_version & 0xf,
		    fin->fin_sum.ps_src);
		if (r == -1)
			return false;
		miss = r;
	} else {
		miss = (ld[2] & lm[2]) != lv[2];
		// An IPv4 address fills just the first word, so the other three are compared for IPv6
		// only.
		if (v6)
			miss |= (ld[3] & lm[3]) != lv[3] || (ld[4] & lm[4]) != lv[4] ||
			    (ld[5] & lm[5]) != lv[5];
	}
	// The result must agree with the negation flag: a plain rule needs miss to be 0, a negated one
	// needs it nonzero.
	if ((miss != 0) != ((fr->fe_flags & FRF_NOTSRC) != 0))
		return false;

	if (fi->fri_dsttype == FRI_LOOKUP) {
		if (fr->fe_dstfunc == nullptr)
			return false;
		const int r = fr->fe_dstfunc(fr->fe_dstptr, fin->fin_sum.ps_version & 0xf,
		    fin->fin_sum.ps_dst);
		if (r == -1)
			return false;
		miss = r;
	} else {
		miss = (ld[6] & lm[6]) != lv[6];
		if (v6)
			miss |= (ld[7] & lm[7]) != lv[7] || (ld[8] & lm[8]) != lv[8] ||
			    (ld[9] & lm[9]) != lv[9];
	}
	if ((miss != 0) != ((fr->fe_flags & FRF_NOTDST) != 0))
		return false;

	// Security and authority; then the packet flags.
	if ((ld[10] & lm[10]) != lv[10])
		return false;
	if ((ld[11] & lm[11]) != lv[11])
		return false;

	const frtuc *ft = &fi->fri_tuc;
	if (portcmp)
		return fr_tcpudpchk(fin, ft) != 0;
	// Without readable ports, as in a later fragment or another protocol, a rule that tests ports
	// or TCP flags cannot match.
	if (ft->ftu_src.frp_cmp != 0 || ft->ftu_dst.frp_cmp != 0 || ft->ftu_tcpfm != 0 ||
	    ft->ftu_tcpf != 0)
		return false;
	if (fi->fri_icmpm != 0 || fi->fri_icmp != 0) {
		const int p = fin->fin_sum.ps_proto;
		if (p != IPPROTO_ICMP && p != IPPROTO_ICMPV6)
			return false;
		// Type and code are the first two bytes of the ICMP message, so they exist only in the
		// first fragment and when at least 2 bytes are there.
		if (fin->fin_fragoff != 0 || fin->fin_paylen < 2)
			return false;
		if ((fin->fin_data[0] & fi->fri_icmpm) != fi->fri_icmp)
			return false;
	}
	return true;
}

// fr_matchtag treats a zero first word as an empty tag, and the same word decides here whether the
// rule has one.
bool
tag_set(const frentry *fr)
{
	return fr->fe_nattag[0] != 0;
}

}  // namespace

// Walks the list in fin_rule and returns the verdict. Each matching rule replaces the one before,
// so the last match wins unless a quick rule ends the scan. On return fin_rule is the matching
// rule, or null if none matched, which is how the nested call for a group reports its result.
uint32_t
fr_scanlist(fr_info *fin, uint32_t pass)
{
	// Groups are scanned by recursion, so the depth is capped at 16 levels to protect the kernel
	// stack.
	if (fin->fin_nest > 15 || fin->fin_rule == nullptr)
		return pass;
	fin->fin_nest++;
	frentry *fr = fin->fin_rule;
	fin->fin_rule = nullptr;
	// Both ports sit in the first 4 bytes of the payload, hence more than 3 bytes and no fragment
	// offset.
	const bool portcmp = (fin->fin_sum.ps_flags & FIF_TCPUDP) != 0 && fin->fin_fragoff == 0 &&
	    fin->fin_paylen > 3;
	uint32_t skip = 0;
	for (uint32_t rulen = 0; fr != nullptr; fr = fr->fe_next, rulen++) {
		// Skipped rules still advance rulen, so reported rule numbers remain positions in the
		// list.
		if (skip != 0) {
			skip--;
			continue;
		}
		// Null means the rule applies to any interface. FR_NOIF is no real interface, so a rule
		// whose interface does not exist is passed over.
		if (fr->fe_ifaces[0] != nullptr && fr->fe_ifaces[0] != fin->fin_iface)
			continue;

		frentry *called = nullptr;
		switch (fr->fe_type & ~FRT_BUILTIN) {
		case FRT_IPF:
			if (!ipf_match(fin, fr, portcmp))
				continue;
			break;
		case FRT_BPF:
			if (fin->fin_mbuf == nullptr ||
			    (fin->fin_sum.ps_version & 0xf) != fr->fe_version || fr->fe_data == nullptr)
				continue;
			// A length of 0 tells bpf_filter that the data pointer is an mbuf chain and not a flat
			// buffer.
			if (bpf_filter((const struct bpf_insn *)fr->fe_data,
			    (const u_char *)fin->fin_mbuf, (u_int)fin->fin_pktlen, 0) == 0)
				continue;
			break;
		case FRT_CALLFUNC:
			if ((fr->fe_type & FRT_BUILTIN) != 0) {
				if (fr->fe_func == nullptr || fr->fe_func == FR_NOFUNC)
					continue;
				// The function finds its table through the rule.
				frentry *saved = fin->fin_rule;
				fin->fin_rule = fr;
				called = fr->fe_func(fin, &pass);
				if (called == nullptr) {
					fin->fin_rule = saved;
					continue;
				}
			}
			break;
		default:
			break;
		}

		if (fin->fin_dir == 0 && tag_set(fr) &&
		    (fin->fin_nattag == nullptr ||
		     !fr_matchtag((const uint32_t *)fin->fin_nattag, fr->fe_nattag)))
			continue;

		uint32_t passt = fr->fe_flags;
		// A packet outside its connection's window must not create state, so rules that keep state
		// are passed over for it.
		if ((passt & FRF_KEEPSTATE) != 0 && (fin->fin_sum.ps_flags & FIF_OOW) != 0)
			continue;

		frentry *matched = fr;
		// The rule a built-in function returned stands for the match.
		if (called != nullptr) {
			matched = called;
			passt = called->fe_flags;
		} else if ((passt & FRF_CALLNOW) != 0) {
			fr->fe_hits++;
			if (fr->fe_func == nullptr || fr->fe_func == FR_NOFUNC)
				continue;
			frentry *saved = fin->fin_rule;
			// As with the built-in case, the function sees its own rule in fin_rule. A null result
			// counts as no match, and the earlier match is put back.
			fin->fin_rule = fr;
			frentry *r = fr->fe_func(fin, &passt);
			if (r == nullptr) {
				fin->fin_rule = saved;
				continue;
			}
			matched = r;
			passt = r->fe_flags;
		}

		fin->fin_rule = matched;
		if ((passt & 0x1f) == FRF_LOG) {
			// If the packet could not be logged, a rule with FRF_LOGORBLOCK turns into a quick
			// block instead of passing it unrecorded.
			if (ipflog(fin, passt) == -1) {
				if (fin->fin_dir == 0 || fin->fin_dir == 1)
					frstats[fin->fin_dir].fs_logfail++;
				if ((passt & FRF_LOGORBLOCK) != 0)
					passt = (passt & ~FRF_CMDMASK) | FRF_BLOCK | FRF_QUICK;
			}
			frstats[fin->fin_dir].fs_logged++;
			fin->fin_sum.ps_flags |= FIF_DONTCACHE;
		}

		matched->fe_bytes += (uint64_t)fin->fin_pktlen;
		// Kept so that the verdict can be taken back if the state this rule asks for cannot be
		// added.
		const uint32_t oldpass = pass;
		// A skip or a log rule leaves the verdict as it was: the first sets how many rules to pass
		// over, the second has only recorded the packet.
		if ((passt & FRF_CMDMASK) == FRF_SKIP)
			skip = matched->fe_arg;
		else if ((passt & 0x1f) != FRF_LOG)
			pass = passt;
		if ((passt & FRF_RETMASK) != 0)
			fin->fin_icmpcode = matched->fe_icmpcode;
		matched->fe_hits++;
		fin->fin_rulenum = rulen;
		memcpy(fin->fin_groupname, matched->fe_group, 16);

		if (matched->fe_grouphead != nullptr) {
			// The group is scanned with the current verdict as its default. If nothing in it
			// matches, fin_rule comes back null and the head rule's number, group and verdict are
			// restored.
			fin->fin_rule = *matched->fe_grouphead;
			passt = fr_scanlist(fin, pass);
			if (fin->fin_rule == nullptr) {
				fin->fin_rulenum = rulen;
				memcpy(fin->fin_groupname, matched->fe_group, 16);
				fin->fin_rule = matched;
				passt = pass;
			}
			pass = passt;
		}

		if ((passt & FRF_QUICK) != 0) {
			// State is added once the verdict is final, and not for a packet already marked
			// FIF_STATE. If it cannot be added, this rule's verdict is dropped and the scan goes
			// on with the next rule.
			if ((pass & FRF_KEEPSTATE) != 0 && (pass & FRF_CMDMASK) != FRF_AUTH &&
			    (fin->fin_sum.ps_flags & FIF_STATE) == 0) {
				fin->fin_rule = matched;
				if (fr_addstate(fin, nullptr, 0) != nullptr) {
					frstats[fin->fin_dir].fs_stateadd++;
					break;
				}
				frstats[fin->fin_dir].fs_statefail++;
				pass = oldpass;
				continue;
			}
			break;
		}
	}
	fin->fin_nest--;
	return pass;
}

// Runs the accounting list for the packet's direction and version. The scan itself updates the
// rules' byte and hit counts; its verdict is used only for the statistic.
void
fr_acctpkt(fr_info *fin)
{
	const bool v6 = (fin->fin_sum.ps_version & 0xf) == 6;
	frentry *fr = v6 ? ipacct6[fin->fin_dir][fr_active] : ipacct[fin->fin_dir][fr_active];
	if (fr == nullptr)
		return;
	// The scan overwrites the matched rule, group name and rule number, and callers still need
	// those of the filter rule, so they are saved and put back.
	frentry *saved = fin->fin_rule;
	char group[16];
	memcpy(group, fin->fin_groupname, 16);
	const uint32_t rulen = fin->fin_rulenum;
	fin->fin_rule = fr;
	const uint32_t pass = fr_scanlist(fin, FRF_NOMATCH);
	fin->fin_rule = saved;
	memcpy(fin->fin_groupname, group, 16);
	fin->fin_rulenum = rulen;
	if ((pass & FRF_CMDMASK) == FRF_ACCOUNT)
		frstats[0].fs_acct++;
}

// Groups.

frgroup *
fr_findgroup(const char *group, int unit, int set, frgroup ***fgpp)
{
	// Walks the links rather than the groups. *fgpp ends up as the link that points to the group,
	// ready for unlinking, or as the null link at the end of the list, where fr_addgroup hangs a
	// new one.
	frgroup **fgp = &ipfgroups[unit][set];
	frgroup *fg;
	while ((fg = *fgp) != nullptr) {
		if (strncmp(group, fg->fg_name, 16) == 0)
			break;
		fgp = &fg->fg_next;
	}
	if (fgpp != nullptr)
		*fgpp = fgp;
	return fg;
}

// Finds or creates a group and takes a reference on it. Returns null for an unnamed filter group,
// a direction that clashes with the existing group, or no memory. The head is recorded only when
// the group is new.
frgroup *
fr_addgroup(const char *group, frentry *head, uint32_t flags, int unit, int set)
{
	if (group == nullptr)
		return nullptr;
	if (unit == IPL_LOGIPF && *group == '\0')
		return nullptr;
	frgroup **fgp;
	const uint32_t dir = flags & (FRF_IN | FRF_OUT);
	frgroup *fg = fr_findgroup(group, unit, set, &fgp);
	if (fg != nullptr) {
		// A group without a direction adopts the first one asked for; after that the direction
		// must be the same.
		if (fg->fg_flags == 0)
			fg->fg_flags = dir;
		else if (dir != fg->fg_flags)
			return nullptr;
		fg->fg_ref++;
		return fg;
	}
	// KM_NOSLEEP can fail, so the caller has to handle null even when its arguments are right.
	fg = (frgroup *)kmem_zalloc(sizeof(*fg), KM_NOSLEEP);
	if (fg == nullptr)
		return nullptr;
	fg->fg_head = head;
	fg->fg_start = nullptr;
	fg->fg_next = nullptr;
	strlcpy(fg->fg_name, group, sizeof(fg->fg_name));
	fg->fg_flags = dir;
	fg->fg_ref = 1;
	*fgp = fg;
	return fg;
}

void
fr_delgroup(const char *group, int unit, int set)
{
	frgroup **fgp;
	frgroup *fg = fr_findgroup(group, unit, set, &fgp);
	if (fg == nullptr)
		return;
	// Undoes one fr_addgroup. The group is unlinked and freed only when its last reference goes.
	if (--fg->fg_ref > 0)
		return;
	*fgp = fg->fg_next;
	kmem_free(fg, sizeof(*fg));
}

// Returns rule n of a group in the active set, counting from 0, or null if there is no such group
// or the list is shorter.
frentry *
fr_getrulen(int unit, const char *group, uint32_t n)
{
	frgroup *fg = fr_findgroup(group, unit, fr_active, nullptr);
	if (fg == nullptr)
		return nullptr;
	frentry *fr = fg->fg_start;
	for (; fr != nullptr && n != 0; fr = fr->fe_next)
		n--;
	return fr;
}

// Adjusts skip counts around a rule being added (1) or removed (-1). The rule must be in the list
// during the call: if it is not found, nothing changes.
int
fr_fixskip(frentry **listp, frentry *rp, int addremove)
{
	int rn = 0;
	frentry *fp;
	for (fp = *listp; fp != nullptr && fp != rp; fp = fp->fe_next)
		rn++;
	if (fp == nullptr)
		return 0;
	int rules = 0;
	// A skip rule is affected if it reaches position rn. One at position 2 with a count of 3
	// passes over 3, 4 and 5, so it changes for rn 5 but not for rn 6. Adding -1 as an unsigned
	// number wraps and so subtracts 1.
	for (fp = *listp; fp != nullptr && fp != rp; fp = fp->fe_next, rules++)
		if ((fp->fe_flags & FRF_CMDMASK) == FRF_SKIP && rules + (int)fp->fe_arg >= rn)
			fp->fe_arg += (uint32_t)addremove;
	return 0;
}

// Drops one reference and clears the caller's pointer. Returns -1 while others still hold the
// rule, 0 if its memory was freed, and 1 if it was released but its memory is not ours to free.
int
fr_derefrule(frentry **frp)
{
	frentry *fr = *frp;
	*frp = nullptr;
	mutex_enter(&fr->fe_lock);
	fr->fe_refcnt--;
	const int left = fr->fe_refcnt;
	mutex_exit(&fr->fe_lock);
	if (left > 0)
		return -1;
	mutex_destroy(&fr->fe_lock);
	// The lookup tables are found through the rule's match data, so they are released before that
	// data is freed.
	fr_lookup_release(fr);
	if (fr->fe_dsize != 0 && fr->fe_data != nullptr)
		kmem_free(fr->fe_data, (size_t)fr->fe_dsize);
	if ((fr->fe_flags & FRF_COPIED) != 0) {
		kmem_free(fr, sizeof(*fr));
		return 0;
	}
	return 1;
}

void
fr_lookup_release(frentry *fr)
{
	if (fr->fe_lookup != nullptr) {
		ip_lookup_deref(LOOKUP_HASH, fr->fe_lookup);
		// Each pointer is cleared once its reference is dropped, so a second call cannot drop it
		// again.
		fr->fe_lookup = nullptr;
	}
	if ((fr->fe_type & ~FRT_BUILTIN) != FRT_IPF || fr->fe_data == nullptr)
		return;
	const fripf *fi = fe_ipf(fr);
	uint16_t ls[2];
	if (fi->fri_srctype == FRI_LOOKUP && fr->fe_srcptr != nullptr) {
		// For a lookup rule the address field holds no address: its first 16-bit half is the table
		// type that ip_lookup_deref needs.
		memcpy(ls, fi->fri_ip.ps_src, 4);
		ip_lookup_deref(ls[0], fr->fe_srcptr);
		fr->fe_srcptr = nullptr;
	}
	if (fi->fri_dsttype == FRI_LOOKUP && fr->fe_dstptr != nullptr) {
		memcpy(ls, fi->fri_ip.ps_dst, 4);
		ip_lookup_deref(ls[0], fr->fe_dstptr);
		fr->fe_dstptr = nullptr;
	}
}

// Unlinks the rules in a list and, through their heads, the rules of the groups below. The return
// value counts the rules freed by this call, nested ones included, and *nfreedp grows by the same
// number.
int
frflushlist(int set, int unit, int *nfreedp, frentry **listp)
{
	int freed = 0;
	frentry *fp;
	while ((fp = *listp) != nullptr) {
		// Built-in rules, and rules whose memory was not allocated as a copy, stay linked; listp
		// moves on so that later removals attach to them.
		if ((fp->fe_type & FRT_BUILTIN) != 0 || (fp->fe_flags & FRF_COPIED) == 0) {
			listp = &fp->fe_next;
			continue;
		}
		*listp = fp->fe_next;
		if (fp->fe_grouphead != nullptr) {
			// The group's rules count once: in its own counter, not ours too.
			int inner = 0;
			freed += frflushlist(set, unit, &inner, fp->fe_grouphead);
		}
		// The group goes after its rules, since dropping the last reference frees the group
		// itself.
		if (fp->fe_grhead[0] != '\0') {
			fr_delgroup(fp->fe_grhead, unit, set);
			fp->fe_grhead[0] = '\0';
		}
		fp->fe_next = nullptr;
		// A rule still referenced elsewhere is off the list but not yet freed, so it is not
		// counted.
		if (fr_derefrule(&fp) == 0)
			freed++;
	}
	*nfreedp += freed;
	return freed;
}

void
fr_cacheclear(void)
{
	// frflush calls this while holding ipf_mutex, so the order is ipf_mutex first, then
	// ipf_frcache. Code that takes both must keep to it or risk a deadlock.
	rw_enter(&ipf_frcache, RW_WRITER);
	memset(frcache, 0, sizeof(frcache));
	rw_exit(&ipf_frcache);
}

int
frflush(int unit, int proto, int flags)
{
	int freed = 0;
	// The top bit of flags selects the inactive rule set instead of the active one.
	const int set = (flags & 0x80000000) != 0 ? 1 - fr_active : fr_active;
	rw_enter(&ipf_mutex, RW_WRITER);
	fr_cacheclear();
	for (int dir = 0; dir < 2; dir++) {
		const uint32_t bit = dir == 0 ? FRF_IN : FRF_OUT;
		if (((uint32_t)flags & bit) == 0)
			continue;
		if (unit == IPL_LOGCOUNT) {
			if (proto == 0 || proto == 6)
				(void)frflushlist(set, unit, &freed, &ipacct6[dir][set]);
			if (proto == 0 || proto == 4)
				(void)frflushlist(set, unit, &freed, &ipacct[dir][set]);
		} else if (unit == IPL_LOGIPF) {
			if (proto == 0 || proto == 6)
				(void)frflushlist(set, unit, &freed, &ipfilter6[dir][set]);
			if (proto == 0 || proto == 4)
				(void)frflushlist(set, unit, &freed, &ipfilter[dir][set]);
		}
	}
	rw_exit(&ipf_mutex);
	// Flushing the filter rules flushes the accounting rules too. The nested call takes ipf_mutex
	// itself, so it must come after the release above, and with IPL_LOGCOUNT it goes no deeper.
	if (unit == IPL_LOGIPF)
		freed += frflush(IPL_LOGCOUNT, proto, flags);
	return freed;
}

// Turns a name into an interface with three outcomes: null for an empty name, "-" or "*", which
// stand for no particular interface; FR_NOIF for a name that does not exist now; otherwise the
// interface. The buffer must hold 16 readable bytes, as that many are copied.
struct ifnet *
fr_resolvenic(const char *name)
{
	if (name[0] == '\0' || strcmp(name, "-") == 0 || strcmp(name, "*") == 0)
		return nullptr;
	char n[16];
	memcpy(n, name, 16);
	n[15] = '\0';
	struct ifnet *ifp = ifunit(n);
	return ifp != nullptr ? ifp : FR_NOIF;
}

namespace {

struct ifnet *
resolvedest(const frdest *fd)
{
	if (fd->fd_ifname[0] == '\0')
		return nullptr;
	struct ifnet *ifp = fr_resolvenic(fd->fd_ifname);
	// A destination has to be one real interface, so a wildcard name, which resolves to null,
	// becomes FR_NOIF here. Null is left to mean that no destination was given.
	return ifp != nullptr ? ifp : FR_NOIF;
}

inline bool
usable(const struct ifnet *ifp)
{
	return ifp != nullptr && ifp != FR_NOIF;
}

// Refills a rule's source or destination that names an interface's address.
void
sync_addr(frentry *fr, int kind, int idx, uint32_t *addr, uint32_t *mask)
{
	// Ordinary and lookup addresses do not depend on an interface. The index chooses among the
	// rule's four interface slots, so it must be 0 to 3.
	if (kind == FRI_NORMAL || kind == FRI_LOOKUP || idx < 0 || idx > 3)
		return;
	(void)fr_ifpaddr(fr->fe_version, kind, fr->fe_ifaces[idx], addr, mask);
}

}  // namespace

struct ifnet *
fr_resolvedest(const frdest *fd)
{
	return resolvedest(fd);
}

// Derives a rule address from an interface address. With last byte 35 under a mask ending in 224,
// FRI_NETWORK and FRI_NETMASKED both give 32, but only the latter stores the interface's mask;
// other kinds keep 35 and get an all-ones mask.
int
fr_ifpfillv4addr(int kind, const struct sockaddr_in *sin, const struct sockaddr_in *netmask,
    uint32_t *addr, uint32_t *mask)
{
	const uint32_t m = netmask != nullptr ? netmask->sin_addr.s_addr : 0xffffffff;
	if (kind == FRI_NETMASKED) {
		if (mask == nullptr)
			return -1;
		mask[0] = m;
	} else if (mask != nullptr)
		mask[0] = 0xffffffff;
	addr[0] = sin->sin_addr.s_addr;
	if (kind == FRI_NETWORK || kind == FRI_NETMASKED)
		addr[0] &= m;
	return 0;
}

int
fr_ifpfillv6addr(int kind, const struct sockaddr_in6 *sin6, const struct sockaddr_in6 *netmask,
    uint32_t *addr, uint32_t *mask)
{
	uint32_t a[4], m[4];
	memcpy(a, &sin6->sin6_addr, 16);
	if (netmask != nullptr)
		memcpy(m, &netmask->sin6_addr, 16);
	else
		memset(m, 0xff, 16);
	if (kind == FRI_NETMASKED) {
		if (mask == nullptr)
			return -1;
		memcpy(mask, m, 16);
	} else if (mask != nullptr)
		memset(mask, 0xff, 16);
	for (int i = 0; i < 4; i++)
		addr[i] = kind == FRI_NETWORK || kind == FRI_NETMASKED ? a[i] & m[i] : a[i];
	return 0;
}

// Fills addr, and mask if given, from the interface's first suitable address of the rule's
// version. Returns -1 if there is none; by then addr has been zeroed, unless the interface itself
// was unusable.
int
fr_ifpaddr(int v, int kind, struct ifnet *ifp, uint32_t *addr, uint32_t *mask)
{
	if (!usable(ifp))
		return -1;
	memset(addr, 0, v == 6 ? 16 : 4);
	const int af = v == 6 ? AF_INET6 : AF_INET;
	struct ifaddr *ifa;
	IFADDR_FOREACH(ifa, ifp) {
		const struct sockaddr *sa = ifa->ifa_addr;
		if (sa == nullptr || sa->sa_family != af)
			continue;
		if (af == AF_INET6) {
			const uint8_t *b = ((const struct sockaddr_in6 *)sa)->sin6_addr.s6_addr;
			static const uint8_t loop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
			// Link-local and loopback addresses do not identify the interface beyond its own link
			// or host, so the search goes on to the next address.
			if ((b[0] == 0xfe && (b[1] & 0xc0) == 0x80) || memcmp(b, loop, 16) == 0)
				continue;
		}
		if (kind == FRI_BROADCAST || kind == FRI_PEERADDR) {
			// BSD keeps the broadcast address and the point-to-point peer in the same field, so
			// both kinds read it from here.
			sa = ifa->ifa_dstaddr;
			if (sa == nullptr || sa->sa_family != af)
				return -1;
		}
		if (af == AF_INET6)
			return fr_ifpfillv6addr(kind, (const struct sockaddr_in6 *)sa,
			    (const struct sockaddr_in6 *)ifa->ifa_netmask, addr, mask);
		return fr_ifpfillv4addr(kind, (const struct sockaddr_in *)sa,
		    (const struct sockaddr_in *)ifa->ifa_netmask, addr, mask);
	}
	return -1;
}

// Resolves the names in a list of rules again. A null ifp refreshes every slot; otherwise only
// slots now bound to that interface are looked up, so one that has gone turns into FR_NOIF.
void
frsynclist(frentry *fr, struct ifnet *ifp)
{
	for (; fr != nullptr; fr = fr->fe_next) {
		// Interfaces come first because sync_addr reads addresses through the slots set here.
		for (int i = 0; i < 4; i++)
			if (ifp == nullptr || fr->fe_ifaces[i] == ifp)
				fr->fe_ifaces[i] = fr_resolvenic(fr->fe_ifnames[i]);
		fripf *fi = (fr->fe_type & ~FRT_BUILTIN) == FRT_IPF ? fe_ipf(fr) : nullptr;
		if (fi != nullptr) {
			sync_addr(fr, fi->fri_srctype, fi->fri_srcifidx, fi->fri_ip.ps_src,
			    fi->fri_mip.ps_src);
			sync_addr(fr, fi->fri_dsttype, fi->fri_dstifidx, fi->fri_ip.ps_dst,
			    fi->fri_mip.ps_dst);
		}
		for (int i = 0; i < 2; i++)
			if (ifp == nullptr || fr->fe_tifs_ifp[i] == ifp)
				fr->fe_tifs_ifp[i] = resolvedest(&fr->fe_tifs[i]);
		if (ifp == nullptr || fr->fe_dif_ifp == ifp)
			fr->fe_dif_ifp = resolvedest(&fr->fe_dif);
		// FRF_DUP follows whether the duplicate's interface exists at this moment, so it is
		// cleared when the interface goes and set again when it returns.
		if (usable(fr->fe_dif_ifp))
			fr->fe_flags |= FRF_DUP;
		else
			fr->fe_flags &= ~FRF_DUP;
		if (fr->fe_grouphead != nullptr)
			frsynclist(*fr->fe_grouphead, ifp);
	}
}
