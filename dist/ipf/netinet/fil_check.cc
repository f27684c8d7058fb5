// The filter's per-packet check: decoding, the stages that may decide
// before the rules, the rule-result cache and the scan, and what the verdict
// makes happen (state, logging, replies, rule-directed output); with the
// small routines that live beside it.

#include "dist/ipf/netinet/ip_fil.h"
#include "dist/ipf/netinet/ip_state.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/endian.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet6/ip6.h"
#include "lib/libkern/libkern.h"

// Takes one packet to a verdict. fr_check fills a fr_info on its stack, has it decoded, and passes
// it with a running flag word to the NAT, authorization, fragment and state lookups; fr_firewall
// scans the rules, or replays a cached result, when those left the packet undecided. The flag word
// then drives state creation, logging, replies and rule-directed output, and a packet that was not
// passed is freed. ipf_mutex is held for reading from the NAT lookup through the output step,
// while ipf_frcache guards the cache slots. Statistics, rule lists and cache are indexed by
// direction, 0 inbound and 1 outbound.
krwlock_t ipf_global;
krwlock_t ipf_mutex;
krwlock_t ipf_frcache;
int fr_running;
int fr_active;
// As long as FRF_NOMATCH stays in the flag word, fr_check sends the packet to the rules, so an
// earlier stage that decides must clear it.
uint32_t fr_pass = FRF_PASS | FRF_NOMATCH;
uint32_t fr_flags;
int fr_chksrc;
int fr_minttl = 4;
int fr_icmpminfragmtu = 68;
int fr_update_ipid;
uint32_t fr_badcoalesces[2];
struct filterstats frstats[2];
struct frentry *ipfilter[2][2];
struct frentry *ipacct[2][2];
struct frentry *ipfilter6[2][2];
struct frentry *ipacct6[2][2];
struct frentry *ipauth;
struct frgroup *ipfgroups[IPL_LOGSIZE][2];
struct fr_info frcache[2][8];

namespace {

// The cache compares the record up to the reply's ICMP code and keeps it
// up to the matched rule.
constexpr size_t FR_CMPSIZ = offsetof(fr_info, fin_icmpcode);
constexpr size_t FR_CACHESIZ = offsetof(fr_info, fin_payload);

inline int
action(uint32_t pass)
{
	return (int)(pass & FRF_CMDMASK);
}

// FR_NOIF is a marker distinct from null, so both must be ruled out before the pointer is used as
// an interface.
inline bool
usable(const struct ifnet *ifp)
{
	return ifp != nullptr && ifp != FR_NOIF;
}

// The rules decide what nothing before them did.
uint32_t
fr_firewall(fr_info *fin, uint32_t pass)
{
	const int out = fin->fin_dir;
	// Interfaces share slots: if_index 10 gives 10 & 7 = 2, the slot of index 2 as well. The slot
	// is only a hint, and the memcmp decides.
	fr_info *fc = &frcache[out][fin->fin_iface != nullptr ? fin->fin_iface->if_index & 7 : 0];

	rw_enter(&ipf_frcache, RW_READER);
	// The copy is made under the reader lock because a writer may replace the slot. It brings back
	// fin_rule too, whose fe_flags become the verdict; a cached null rule leaves pass as it came
	// in.
	if (memcmp(fc, fin, FR_CMPSIZ) == 0) {
		memcpy(fin, fc, FR_CACHESIZ);
		rw_exit(&ipf_frcache);
		frstats[out].fs_cachehit++;
		if (fin->fin_rule != nullptr) {
			fin->fin_rule->fe_hits++;
			pass = fin->fin_rule->fe_flags;
		}
	} else {
		rw_exit(&ipf_frcache);
		fin->fin_rule = (fin->fin_sum.ps_version & 0xf) == 6 ? ipfilter6[out][fr_active] :
		    ipfilter[out][fr_active];
		// fin_rule is the head of the list going into fr_scanlist and is read afterwards as the
		// scan's result.
		if (fin->fin_rule != nullptr)
			pass = fr_scanlist(fin, fr_pass);
		const frentry *fr = fin->fin_rule;
		// A lookup rule's answer depends on more than the bytes the cache compares, so its result
		// must not be replayed.
		if (fr != nullptr && (fr->fe_type & ~FRT_BUILTIN) == FRT_IPF && fr->fe_data != nullptr &&
		    (fe_ipf(fr)->fri_srctype == FRI_LOOKUP || fe_ipf(fr)->fri_dsttype == FRI_LOOKUP))
			fin->fin_sum.ps_flags |= FIF_DONTCACHE;
		if ((pass & FRF_KEEPSTATE) == 0 && (fin->fin_sum.ps_flags & FIF_DONTCACHE) == 0) {
			rw_enter(&ipf_frcache, RW_WRITER);
			memcpy(fc, fin, FR_CACHESIZ);
			rw_exit(&ipf_frcache);
		}
		if ((pass & FRF_NOMATCH) != 0)
			frstats[out].fs_nomatch++;
	}

	frentry *fr = fin->fin_rule;
	// Over its packet rate, a rule's verdict becomes a plain block. Clearing the reply and
	// duplicate bits keeps a flood from producing output of its own.
	if (fr != nullptr && fr->fe_pps != 0 &&
	    !ppsratecheck(&fr->fe_lastpkt, &fr->fe_curpps, fr->fe_pps)) {
		pass &= ~(FRF_CMDMASK | FRF_RETMASK | FRF_DUP);
		pass |= FRF_BLOCK;
		frstats[out].fs_ppshit++;
	}

	if (action(pass) == FRF_AUTH) {
		// Nonzero means the packet was taken over: with the pointers cleared and fin_errno 0,
		// fr_check finds nothing to free and returns 0. Otherwise the packet stays here and ENOSPC
		// is what the caller gets.
		if (fr_newauth(*fin->fin_mbufp, fin) != 0) {
			*fin->fin_mbufp = nullptr;
			fin->fin_mbuf = nullptr;
			fin->fin_errno = 0;
		} else
			fin->fin_errno = ENOSPC;
	}

	if (fr != nullptr && fr->fe_func != nullptr && fr->fe_func != FR_NOFUNC &&
	    (pass & FRF_CALLNOW) == 0)
		(void)fr->fe_func(fin, &pass);

	if (action(pass) == FRF_PREAUTH && ipauth != nullptr) {
		fin->fin_rule = ipauth;
		pass = fr_scanlist(fin, fr_pass);
	}

	if ((pass & (FRF_KEEPFRAG | FRF_KEEPSTATE)) == FRF_KEEPFRAG) {
		if ((fin->fin_sum.ps_flags & FIF_FRAG) != 0) {
			if (fr_newfrag(fin, pass) == -1)
				frstats[out].fs_fragfail++;
			else
				frstats[out].fs_fragnew++;
		} else
			frstats[out].fs_fragcomplete++;
	}
	return pass;
}

}  // namespace

// Returns 0 for a passed packet, otherwise fin_errno. The caller must look at *mp even after 0,
// since rule-directed output consumes the packet and leaves null there.
int
fr_check(void *ip, int hlen, struct ifnet *ifp, int out, struct mbuf **mp)
{
	if (fr_running <= 0)
		return 0;

	fr_info frinfo;
	fr_info *fin = &frinfo;
	uint32_t pass = fr_pass;
	frentry *fr = nullptr;
	struct mbuf *m = *mp;

	memset(fin, 0, sizeof(*fin));
	fin->fin_iface = ifp;
	if ((m->m_flags & M_MCAST) != 0)
		fin->fin_sum.ps_flags |= FIF_MULTICAST | FIF_MBCAST;
	if ((m->m_flags & M_BCAST) != 0)
		fin->fin_sum.ps_flags |= FIF_BROADCAST | FIF_MBCAST;
	m->m_flags &= ~M_CANFASTFWD;
	fin->fin_sum.ps_version = (uint8_t)(*(const uint8_t *)ip >> 4);
	fin->fin_errno = ENETUNREACH;
	fin->fin_iphdr = ip;
	// Decoding may replace the chain through this pointer, so later steps go by *mp and not by the
	// local m or ip.
	fin->fin_mbufp = mp;
	fin->fin_dir = out;
	fin->fin_iphlen = (uint16_t)hlen;
	fin->fin_payload = (uint8_t *)ip + hlen;
	fin->fin_mbuf = m;
	fin->fin_ipoffset = (int)((uint8_t *)ip - mtod(m, uint8_t *));

	const bool v6 = fin->fin_sum.ps_version == 6;
	if (v6) {
		frstats[out].fs_ipv6++;
		if (((const struct ip6_hdr *)ip)->ip6_plen == 0) {
			pass = FRF_BLOCK | FRF_NOMATCH;
			goto filtered;
		}
	}

	if (fr_makefrip(hlen, ip, fin) == -1) {
		pass = FRF_BLOCK | FRF_NOMATCH;
		// This jump and the ones beside it leave before ipf_mutex is taken, which is why the label
		// sits after its release.
		goto filtered;
	}
	if (*mp == nullptr)
		goto filtered;

	if (out == 0) {
		if (fin->fin_sum.ps_version == 4 && fr_chksrc != 0 && fr_verifysrc(fin) == 0) {
			frstats[0].fs_badsrc++;
			fin->fin_sum.ps_flags |= FIF_BADSRC;
		}
		// With fr_minttl at 4, a TTL of 3 is flagged and 4 is not. The flag does not block; it is
		// there for rules to match.
		if (fin->fin_sum.ps_ttl < fr_minttl) {
			frstats[0].fs_lowttl++;
			fin->fin_sum.ps_flags |= FIF_LOWTTL;
		}
	}
	if ((fin->fin_sum.ps_flags & FIF_SHORT) != 0)
		frstats[out].fs_short++;

	rw_enter(&ipf_mutex, RW_READER);

	if (out == 0 && fr_checknatin(fin, &pass) == -1)
		goto nat_failed;

	fr = fr_checkauth(fin, &pass);
	if (fr == nullptr) {
		if (out == 0)
			fr_acctpkt(fin);
		// Malformed fragments skip the fragment lookup and go to the state lookup. A known
		// fragment loses FRF_KEEPSTATE so that it does not create a state entry below.
		if ((fin->fin_sum.ps_flags & (FIF_FRAG | FIF_BAD)) == FIF_FRAG &&
		    (fr = fr_knownfrag(fin, &pass)) != nullptr)
			pass &= ~FRF_KEEPSTATE;
		else if (fr == nullptr)
			fr = fr_checkstate(fin, &pass);
	}
	if (fr == nullptr || (pass & FRF_NOMATCH) != 0) {
		pass = fr_firewall(fin, pass);
		fr = fin->fin_rule;
	}

	// FIF_STATE marks a packet that state already covers. If a new entry cannot be made, a pass
	// turns into a block.
	if ((pass & FRF_KEEPSTATE) != 0 && *mp != nullptr &&
	    (fin->fin_sum.ps_flags & FIF_STATE) == 0) {
		if (fr_addstate(fin, nullptr, 0) != nullptr)
			frstats[out].fs_stateadd++;
		else {
			frstats[out].fs_statefail++;
			if (action(pass) == FRF_PASS)
				pass = (pass & ~FRF_CMDMASK) | FRF_BLOCK;
		}
	}

nat_failed:
	if (out == 1 && action(pass) == FRF_PASS) {
		fr_acctpkt(fin);
		(void)fr_checknatout(fin, &pass);
	}

	// Logging comes before the replies and the final test because fr_dolog may turn a pass into a
	// block.
	if ((fr_flags & 0x70000000) != 0 || (pass & 0x1f) != 0)
		(void)fr_dolog(fin, &pass);

	fin->fin_sum.ps_flags &= ~FIF_STATE;
	// Only inbound packets are answered with a packet. An outbound sender learns of a reset
	// through the return value, ECONNRESET.
	if ((pass & FRF_RETMASK) != 0 && *mp != nullptr) {
		if (out == 0) {
			if ((pass & FRF_RETMASK) == FRF_RETICMP || (pass & FRF_RETMASK) == FRF_FAKEICMP) {
				const int dst = (pass & FRF_RETMASK) == FRF_FAKEICMP;
				(void)fr_send_icmp_err(3, fin, dst);
				frstats[0].fs_return++;
			} else if ((pass & FRF_RETRST) != 0 &&
			    (fin->fin_sum.ps_flags & FIF_SHORT) == 0) {
				if ((fin->fin_sum.ps_flags & FIF_OOW) != 0 || fr_send_reset(fin) == 0)
					frstats[1].fs_return++;
			}
			if (action(pass) == FRF_AUTH) {
				*mp = nullptr;
				fin->fin_mbuf = nullptr;
			}
		} else if ((pass & FRF_RETMASK) == FRF_RETRST)
			fin->fin_errno = ECONNRESET;
	}

	// A blocked packet must not leave behind the NAT entry it has just created.
	if (action(pass) == FRF_BLOCK && (fin->fin_sum.ps_flags & FIF_NEWNAT) != 0)
		nat_uncreate(fin);

	if (fr != nullptr && *mp != nullptr) {
		// The duplicate has to be made first, since the routing below hands the original away.
		if ((pass & FRF_DUP) != 0 && usable(fr->fe_dif_ifp)) {
			// The copy gets storage of its own: the output path writes its header.
			struct mbuf *dup = m_dup(*mp, 0, M_COPYALL, M_DONTWAIT);
			if (dup != nullptr)
				(void)fr_fastroute(dup, &dup, fin, &fr->fe_dif, fr->fe_dif_ifp);
		}
		if (out == 0 && (pass & FRF_FASTROUTE) != 0) {
			(void)fr_fastroute(*mp, mp, fin, nullptr, nullptr);
			*mp = nullptr;
		} else if (usable(fr->fe_tifs_ifp[fin->fin_reverse != 0])) {
			const int i = fin->fin_reverse != 0;
			(void)fr_fastroute(*mp, mp, fin, &fr->fe_tifs[i], fr->fe_tifs_ifp[i]);
			*mp = nullptr;
		}
	}
	rw_exit(&ipf_mutex);

filtered:
	if (action(pass) != FRF_PASS) {
		frstats[out].fs_block++;
		if (*mp != nullptr) {
			m_freem(*mp);
			*mp = nullptr;
		}
		return fin->fin_errno;
	}
	frstats[out].fs_pass++;
	return 0;
}

// Checks global and rule logging flags in order, and the first match picks the counter. The flags
// added for ipflog are handed back through passp; a failed log write blocks a passing packet if
// FRF_LOGORBLOCK is set.
frentry *
fr_dolog(fr_info *fin, uint32_t *passp)
{
	uint32_t pass = *passp;
	const int out = fin->fin_dir;
	bool log = true;
	if ((fr_flags & FFL_LOGNOMATCH) != 0 && (pass & FRF_NOMATCH) != 0) {
		pass |= FFL_LOGNOMATCH;
		frstats[out].fs_nomatchlog++;
	} else if ((pass & 0x1f) == (FRF_LOG | FRF_PASS))
		frstats[out].fs_passlog++;
	else if (action(pass) == FRF_PASS && (fr_flags & FFL_LOGPASS) != 0) {
		pass |= FFL_LOGPASS;
		frstats[out].fs_passlog++;
	} else if ((pass & 0x1f) == (FRF_LOG | FRF_BLOCK))
		frstats[out].fs_blocklog++;
	else if (action(pass) == FRF_BLOCK && (fr_flags & FFL_LOGBLOCK) != 0) {
		pass |= FFL_LOGBLOCK;
		frstats[out].fs_blocklog++;
	} else
		log = false;
	if (log && ipflog(fin, pass) == -1) {
		frstats[out].fs_logfail++;
		if ((pass & FRF_LOGORBLOCK) != 0 && action(pass) == FRF_PASS)
			pass = (pass & ~FRF_CMDMASK) | FRF_BLOCK;
	}
	*passp = pass;
	return fin->fin_rule;
}

// Returns 1 only if the route back to the source leaves through the interface the packet came in
// on; no route gives 0. The route entry is read before rtcache_free drops the cache's hold on it.
int
fr_verifysrc(fr_info *fin)
{
	struct route_cache rc;
	memset(&rc, 0, sizeof(rc));
	struct sockaddr_in sin;
	memset(&sin, 0, sizeof(sin));
	sin.sin_len = sizeof(sin);
	sin.sin_family = AF_INET;
	sin.sin_addr.s_addr = fin->fin_sum.ps_src[0];
	int ok = 0;
	if (rtcache_setdst(&rc, (const struct sockaddr *)&sin) == 0) {
		struct rtentry *rt = rtcache_init(&rc);
		ok = rt != nullptr && rt->rt_ifp == fin->fin_iface;
	}
	rtcache_free(&rc);
	return ok;
}

// Finds the first match; with plen 3 and blen 5 it tries offsets 0 to 2. A buffer shorter than the
// pattern gives null.
const char *
memstr(const char *pattern, const char *buf, int plen, int blen)
{
	for (; blen >= plen; buf++, blen--)
		if (memcmp(pattern, buf, (size_t)plen) == 0)
			return buf;
	return nullptr;
}

int
count4bits(uint32_t ip)
{
	const uint32_t h = ntohl(ip);
	int cnt = 0;
	for (uint32_t bit = 0x80000000u; bit != 0 && (h & bit) != 0; bit >>= 1)
		cnt++;
	// Zero is handled apart because shifting a 32-bit value by 32 is undefined.
	const uint32_t rebuilt = cnt == 0 ? 0 : 0xffffffffu << (32 - cnt);
	return rebuilt == h ? cnt : -1;
}

// With rev set, the wanted type is first mapped through the reply table, whose size bounds the
// index. The identifier is compared only for echo replies, type 0 or 129, in stored byte order on
// both sides.
int
fr_matchicmpqueryreply(int v, const icmpinfo *ic, const uint8_t *icmp, int rev)
{
	if (v != 4 && v != 6)
		return 0;
	const int type = icmp[0];
	int want = ic->ici_type;
	if (rev != 0) {
		const int *tab = v == 4 ? icmpreplytype4 : icmpreplytype6;
		const int n = v == 4 ? 19 : 202;
		if (want >= n)
			return 0;
		want = tab[want];
	}
	if (type != want)
		return 0;
	if (type == (v == 4 ? 0 : 129)) {
		uint16_t id;
		memcpy(&id, icmp + 4, 2);
		if (id != ic->ici_id)
			return 0;
	}
	return 1;
}
