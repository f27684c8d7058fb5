// The filter bound into the kernel: the boot-time attach, start and stop
// (the packet-filter hooks of IPv4 and IPv6 and the interface events), the
// hook wrappers that call the check, and the half-second timer.

#include "dist/ipf/netinet/ip_fil.h"
#include "dist/ipf/netinet/ip_fil_ctl.h"
#include "dist/ipf/netinet/ip_auth.h"
#include "dist/ipf/netinet/ip_log.h"
#include "dist/ipf/netinet/ip_frag.h"
#include "dist/ipf/netinet/ip_htable.h"
#include "dist/ipf/netinet/ip_nat.h"
#include "dist/ipf/netinet/ip_proxy.h"
#include "dist/ipf/netinet/ip_state.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/callout.h"
#include "sys/timevar.h"
#include "sys/device.h"
#include "sys/endian.h"
#include "net/if.h"
#include "net/pfil.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"
#include "lib/libkern/libkern.h"

// A kernel may have either stack, or neither.
#pragma weak in_delayed_cksum
#pragma weak in6_delayed_cksum

int (*fr_checkp)(void *, int, struct ifnet *, int, struct mbuf **);
uint32_t fr_ticks;
int fr_control_forwarding;
// These four locks live only from ipfattach to ipfdetach, with ipf_locks_done recording that they
// exist so that a repeated detach does not destroy them twice.
kmutex_t ipf_rw;
kmutex_t ipf_timeoutlock;
krwlock_t ipf_ipidfrag;
krwlock_t ipf_tokens;

namespace {

int (*fr_savep)(void *, int, struct ifnet *, int, struct mbuf **);
int ipf_locks_done;
callout_t fr_slowtimer_ch;
bool fr_slowtimer_made;

// Runs each half second while the filter is on. It holds ipf_global as a reader, so ipf_enable,
// which holds it for writing, cannot change the filter in the middle of a pass. When fr_running is
// 0 or less it returns without rescheduling, which ends the timer until ipfattach arms it again.
void
fr_slowtimer(void *)
{
	rw_enter(&ipf_global, RW_READER);
	if (fr_running <= 0) {
		rw_exit(&ipf_global);
		return;
	}
	ipf_expiretokens();
	fr_fragexpire();
	fr_natexpire();
	fr_timeoutstate();
	fr_authexpire();
	// The tick advances after the expiry calls, so a lifetime of fr_ticks + 1 survives the next
	// pass and falls due in the one after it.
	fr_ticks++;
	rw_exit(&ipf_global);
	// Half a second in clock ticks, but at least 1: an hz of 100 gives 50, while an hz of 1 would
	// give 0.
	callout_schedule(&fr_slowtimer_ch, hz / 2 > 0 ? hz / 2 : 1);
}

struct pfil_head *
head_of(int af)
{
	return pfil_head_get(PFIL_TYPE_AF, (void *)(intptr_t)af);
}

}  // namespace

int
fr_check_wrapper(void *, struct mbuf **mp, struct ifnet *ifp, int dir)
{
	// The header is changed in place below, so storage shared with other mbufs has to be copied
	// first. M_DONTWAIT makes this fail rather than sleep; the chain is then freed and *mp
	// cleared, leaving the caller no stale pointer.
	int error = m_makewritable(mp, 0, M_COPYALL, M_DONTWAIT);
	if (error != 0) {
		m_freem(*mp);
		*mp = nullptr;
		return error;
	}
	struct mbuf *m = *mp;
	// An outgoing packet may still have its checksum left for later. It is computed before the
	// filter looks, and the flags are cleared so that it is not computed again. A weak symbol that
	// is not linked in has a null address, hence the test.
	if (dir == PFIL_OUT && (m->m_pkthdr.csum_flags & (M_CSUM_TCPv4 | M_CSUM_UDPv4)) != 0) {
		if (in_delayed_cksum != nullptr)
			in_delayed_cksum(m);
		m->m_pkthdr.csum_flags &= ~(M_CSUM_TCPv4 | M_CSUM_UDPv4);
	}
	// m_pullup frees the chain when it fails, so *mp must take its null result.
	if (m->m_len < (int)sizeof(struct ip)) {
		if ((m = *mp = m_pullup(m, sizeof(struct ip))) == nullptr)
			return ENOBUFS;
	}
	struct ip *ip = mtod(m, struct ip *);
	// The check is given these two fields in host order, and they are swapped back below for a
	// packet that goes on. On a little-endian machine a length of 84 is read as 0x5400 and becomes
	// 0x0054.
	ip->ip_len = ntohs(ip->ip_len);
	ip->ip_off = ntohs(ip->ip_off);
	// The header length counts 32-bit words, so 5 becomes 20 bytes.
	error = fr_check(ip, ip_hl(ip) << 2, ifp, dir == PFIL_OUT, mp);
	if (error != 0)
		return error;
	if (*mp != nullptr) {
		// The header may have moved while the filter pulled bytes up.
		ip = mtod(*mp, struct ip *);
		ip->ip_len = htons(ip->ip_len);
		ip->ip_off = htons(ip->ip_off);
	}
	return 0;
}

int
fr_check_wrapper6(void *, struct mbuf **mp, struct ifnet *ifp, int dir)
{
	struct mbuf *m = *mp;
	if (dir == PFIL_OUT && (m->m_pkthdr.csum_flags & (M_CSUM_TCPv6 | M_CSUM_UDPv6)) != 0) {
		if (in6_delayed_cksum != nullptr)
			in6_delayed_cksum(m);
		m->m_pkthdr.csum_flags &= ~(M_CSUM_TCPv6 | M_CSUM_UDPv6);
	}
	if (m->m_len < (int)sizeof(struct ip6_hdr)) {
		if ((m = *mp = m_pullup(m, sizeof(struct ip6_hdr))) == nullptr)
			return ENOBUFS;
	}
	// The length is that of the fixed 40-byte IPv6 header, without extension headers, and no field
	// is swapped as in the IPv4 wrapper.
	return fr_check(mtod(m, void *), (int)sizeof(struct ip6_hdr), ifp, dir == PFIL_OUT, mp);
}

int
ipf_pfilsync(void *, struct mbuf **, struct ifnet *, int)
{
	// Sixteen lists are synchronised under one hold of the writer lock, so other holders of
	// ipf_mutex see them all before or all after the change. The cache is cleared once the lists
	// have changed.
	rw_enter(&ipf_mutex, RW_WRITER);
	for (int set = 0; set < 2; set++)
		for (int dir = 0; dir < 2; dir++) {
			frsynclist(ipfilter[dir][set], nullptr);
			frsynclist(ipfilter6[dir][set], nullptr);
			frsynclist(ipacct[dir][set], nullptr);
			frsynclist(ipacct6[dir][set], nullptr);
		}
	rw_exit(&ipf_mutex);
	fr_cacheclear();
	return 0;
}

// Each facility's failure has its own band of results, so the caller can
// tell which one it was.
int
fr_initialise(void)
{
	memset(frstats, 0, sizeof(frstats));
	fr_loginit();
	int i;
	// A result of -1 from NAT becomes -21 and -1 from the state table -31, so the bands stay apart
	// for results down to -10.
	if ((i = fr_natinit()) < 0)
		return i - 20;
	if ((i = fr_stateinit()) < 0)
		return i - 30;
	if ((i = fr_authinit()) < 0)
		return i - 40;
	if ((i = fr_fraginit()) < 0)
		return i - 50;
	if ((i = appr_init()) < 0)
		return i - 60;
	ip_lookup_init();
	return 0;
}

// The rule flushes come before ip_lookup_unload because a table that a rule still references is
// not freed when tables are flushed. The log is set up first and goes last.
void
fr_deinitialise(void)
{
	fr_fragunload();
	fr_authunload();
	fr_natunload();
	fr_stateunload();
	appr_unload();
	static constexpr int units[] = {IPL_LOGIPF, IPL_LOGCOUNT};
	for (int unit : units) {
		(void)frflush(unit, 0, (int)(FRF_IN | FRF_OUT | 0x80000000));
		(void)frflush(unit, 0, (int)(FRF_IN | FRF_OUT));
	}
	ip_lookup_unload();
	fr_logunload();
}

int
ipfattach(void)
{
	if (fr_running > 0 || fr_checkp == fr_check) {
		printf("IP Filter: already initialized\n");
		return EBUSY;
	}
	mutex_init(&ipf_rw, MUTEX_DEFAULT, IPL_NET);
	mutex_init(&ipf_timeoutlock, MUTEX_DEFAULT, IPL_NET);
	rw_init(&ipf_ipidfrag);
	rw_init(&ipf_tokens);
	ipf_token_init();
	ipf_locks_done = 1;
	if (fr_initialise() < 0)
		return EIO;

	struct pfil_head *ph4 = head_of(AF_INET);
	struct pfil_head *ph6 = head_of(AF_INET6);
	struct pfil_head *phif = &if_pfil;
	if (ph4 == nullptr && ph6 == nullptr) {
		printf("pfil_head_get failed\n");
		return ENODEV;
	}
	int error;
	if (ph4 != nullptr && (error = pfil_add_hook(fr_check_wrapper, nullptr, PFIL_ALL, ph4)) != 0) {
		fr_deinitialise();
		return error;
	}
	// If the IPv6 hook fails, the IPv4 hook is removed before the tables go, so that no new packet
	// enters the check without them.
	if (ph6 != nullptr &&
	    (error = pfil_add_hook(fr_check_wrapper6, nullptr, PFIL_ALL, ph6)) != 0) {
		if (ph4 != nullptr)
			(void)pfil_remove_hook(fr_check_wrapper, nullptr, PFIL_ALL, ph4);
		fr_deinitialise();
		return error;
	}
	(void)pfil_add_hook(ipf_pfilsync, nullptr, PFIL_IFNET, phif);

	fr_cacheclear();
	// The earlier pointer is kept for ipfdetach to restore. While fr_checkp equals fr_check,
	// ipfattach refuses to run again.
	fr_savep = fr_checkp;
	fr_checkp = fr_check;
	if ((fr_control_forwarding & 1) != 0)
		ipforwarding = 1;
	// ipfdetach stops the callout but does not destroy it, so it is initialised on the first
	// attach only.
	if (!fr_slowtimer_made) {
		callout_init(&fr_slowtimer_ch, 0);
		fr_slowtimer_made = true;
	}
	callout_reset(&fr_slowtimer_ch, hz / 2 > 0 ? hz / 2 : 1, fr_slowtimer, nullptr);
	return 0;
}

int
ipfdetach(void)
{
	struct pfil_head *ph4 = head_of(AF_INET);
	struct pfil_head *ph6 = head_of(AF_INET6);
	// A timer call that has already begun may be waiting for ipf_global. Once ipf_enable has set
	// fr_running to -1 and let go, that call returns without rescheduling.
	if (fr_slowtimer_made)
		(void)callout_stop(&fr_slowtimer_ch);
	fr_checkp = fr_savep;
	(void)frflush(IPL_LOGIPF, 0, (int)(FRF_IN | FRF_OUT | 0x80000000));
	(void)frflush(IPL_LOGIPF, 0, (int)(FRF_IN | FRF_OUT));
	if ((fr_control_forwarding & 2) != 0)
		ipforwarding = 0;
	(void)pfil_remove_hook(ipf_pfilsync, nullptr, PFIL_IFNET, &if_pfil);
	int error;
	// ENOENT is accepted because ipf_enable also calls this after a failed attach, when a hook may
	// never have been added.
	if (ph4 != nullptr &&
	    (error = pfil_remove_hook(fr_check_wrapper, nullptr, PFIL_ALL, ph4)) != 0 &&
	    error != ENOENT)
		return error;
	if (ph6 != nullptr &&
	    (error = pfil_remove_hook(fr_check_wrapper6, nullptr, PFIL_ALL, ph6)) != 0 &&
	    error != ENOENT)
		return error;
	fr_deinitialise();
	if (ipf_locks_done == 1) {
		ipf_token_unload();
		mutex_destroy(&ipf_rw);
		mutex_destroy(&ipf_timeoutlock);
		rw_destroy(&ipf_ipidfrag);
		rw_destroy(&ipf_tokens);
		ipf_locks_done = 0;
	}
	return 0;
}

// Enabling and disabling, as the control device's enable command does.
int
ipf_enable(int on)
{
	int error = 0;
	// Held across the whole switch, so a timer pass sees only the final fr_running. Enabling a
	// running filter changes nothing and returns 0; after a failed attach the caller gets the
	// error of the attach, not of the detach.
	rw_enter(&ipf_global, RW_WRITER);
	if (on != 0) {
		if (fr_running > 0)
			error = 0;
		else if ((error = ipfattach()) == 0)
			fr_running = 1;
		else
			(void)ipfdetach();
	} else if ((error = ipfdetach()) == 0)
		fr_running = -1;
	rw_exit(&ipf_global);
	return error;
}

// These locks are made outside ipfattach because ipf_enable already holds ipf_global when it calls
// that function.
void
ipfilterattach(int)
{
	rw_init(&ipf_global);
	rw_init(&ipf_mutex);
	rw_init(&ipf_frcache);
}

PSEUDO_DEVICE(ipfilter);
