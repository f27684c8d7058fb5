// Address resolution for IPv4 over Ethernet: each neighbour is a cloned
// host route whose gateway is a link-level address and whose rt_llinfo
// is an llinfo_arp record; requests, replies, the hold queue of one
// packet, the reject marking of unanswered destinations and the timer.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/queue.h"
#include "sys/socket.h"
#include "sys/syslog.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "sys/callout.h"
#include "sys/mutex.h"
#include "sys/kmem.h"
#include "sys/socketvar.h"
#include "sys/sysctl.h"
#include "sys/proc.h"
#include "lib/libkern/libkern.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/if_ether.h"
#include "net/if_loop.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "netinet/if_inarp.h"
#include "ddb/ddb.h"
#include "sys/intr.h"

struct ifqueue arpintrq = {nullptr, nullptr, 0, 50, 0};
int arpt_prune = 300, arpt_keep = 1200, arpt_down = 20, arpt_refresh = 300;
int arp_maxtries = 5, useloopback = 1;
int log_movements = 1, log_permanent_modify = 1, log_wrong_iface = 1;
uint64_t arpstat[ARP_NSTATS];
int arp_inuse, arp_allocated;
LIST_HEAD(llinfo_arp_head, llinfo_arp) llinfo_arp = LIST_HEAD_INITIALIZER(llinfo_arp);

namespace {

callout_t arptimer_ch;
int arp_locked;
bool arp_drainwanted, arpinit_done;

// The lock is a count at device priority: the timer and drain skip their
// pass when it is busy, the route hook nests.
int
arp_lock_try(bool recursive)
{
	const int s = splvm();
	if (!recursive && arp_locked != 0) {
		splx(s);
		return 0;
	}
	arp_locked++;
	splx(s);
	return 1;
}
void
arp_unlock()
{
	const int s = splvm();
	arp_locked--;
	splx(s);
}

uint32_t
sin_addr_of(const struct sockaddr *sa)
{
	return ((const struct sockaddr_in *)sa)->sin_addr.s_addr;
}

bool
route_has_llinfo(const struct rtentry *rt)
{
	return (rt->rt_flags & (RTF_LLINFO | RTF_GATEWAY)) == RTF_LLINFO && rt->rt_gateway != nullptr &&
	    rt->rt_gateway->sa_family == AF_LINK && rt->rt_llinfo != nullptr;
}

const char *
inaddr_str(uint32_t a)
{
	static char buf[3][16];
	static int n;
	char *b = buf[n++ % 3];
	const uint32_t h = ntohl(a);
	snprintf(b, 16, "%u.%u.%u.%u", h >> 24, (h >> 16) & 255, (h >> 8) & 255, h & 255);
	return b;
}

void
arp_start_timer()
{
	if (arpinit_done)
		return;
	arpinit_done = true;
	if (time_second == 0)
		time_second = 1;
	callout_reset(&arptimer_ch, hz, arptimer, nullptr);
}

struct sockaddr_dl *
gw_sdl(struct rtentry *rt)
{
	return (struct sockaddr_dl *)rt->rt_gateway;
}

// The route's own record when it carries link information, else a
// (cloning) lookup of the address.
struct llinfo_arp *
arplookup1(uint32_t addr, int create, const char *sender, struct ifnet *rcvif)
{
	struct sockaddr_in sin;
	struct in_addr a = {addr};
	sockaddr_in_init(&sin, &a, 0);
	struct rtentry *rt = rtalloc1((const struct sockaddr *)&sin, create);
	if (rt == nullptr)
		return nullptr;
	rt->rt_refcnt--;
	if (route_has_llinfo(rt))
		return (struct llinfo_arp *)rt->rt_llinfo;
	if (create) {
		const char *why = (rt->rt_flags & RTF_GATEWAY) ? "host is not on local network" :
		    (rt->rt_flags & RTF_LLINFO) ? "gateway route is not ours" : "could not allocate llinfo";
		if (!(rt->rt_flags & (RTF_GATEWAY | RTF_LLINFO)))
			arpstat[ARP_STAT_ALLOCFAIL]++;
		log(LOG_DEBUG, "arplookup: unable to enter address for %s@%s on %s (%s)\n",
		    inaddr_str(addr), sender, rcvif != nullptr ? rcvif->if_xname : "null", why);
		if ((rt->rt_flags & RTF_CLONED) && rt->rt_refcnt <= 0)
			rtrequest(RTM_DELETE, rt_getkey(rt), rt->rt_gateway, rt_mask(rt), rt->rt_flags,
			    nullptr);
	}
	return nullptr;
}

void
arp_free_entry(struct rtentry *rt)
{
	struct llinfo_arp *la = (struct llinfo_arp *)rt->rt_llinfo;
	if (la == nullptr)
		return;
	arp_inuse--;
	LIST_REMOVE(la, la_list);
	rt->rt_llinfo = nullptr;
	rt->rt_flags &= ~RTF_LLINFO;
	if (la->la_hold != nullptr)
		m_freem(la->la_hold);
	kmem_free(la, sizeof(*la));
}

struct rtentry *
arp_setgate(struct rtentry *rt, const struct sockaddr *netmask)
{
	if (!(rt->rt_flags & RTF_HOST) &&
	    (netmask == nullptr || sin_addr_of(netmask) != 0xffffffffu))
		rt->rt_flags |= RTF_CLONING;
	if (rt->rt_flags & RTF_CLONING) {
		struct sockaddr_dl null_sdl;
		struct ifnet *ifp = rt->rt_ifp;
		sockaddr_dl_init(&null_sdl, sizeof(null_sdl), ifp->if_index, ifp->if_type, nullptr, 0,
		    nullptr, 0);
		// Room for the address that resolution writes into the clones.
		null_sdl.sdl_len = sizeof(null_sdl);
		rt_setgate(rt, (const struct sockaddr *)&null_sdl);
	}
	return rt;
}

int
arpresolve_hook(struct ifnet *ifp, struct rtentry *rt, struct mbuf *m, const struct sockaddr *dst,
    uint8_t *desten)
{
	return arpresolve(ifp, rt, m, dst, desten) ? 0 : 1;
}

} // namespace

// Every arpt_prune seconds: refresh entries in use that expire soon,
// free expired ones (a referenced route is reset to unresolved).
void
arptimer(void *)
{
	mutex_enter(softnet_lock);
	if (!arp_lock_try(false)) {
		// Busy: come back in a second rather than never.
		callout_reset(&arptimer_ch, hz, arptimer, nullptr);
		mutex_exit(softnet_lock);
		return;
	}
	callout_reset(&arptimer_ch, arpt_prune * hz, arptimer, nullptr);
	struct llinfo_arp *la, *next;
	for (la = LIST_FIRST(&llinfo_arp); la != nullptr; la = next) {
		next = LIST_NEXT(la, la_list);
		struct rtentry *rt = la->la_rt;
		const int64_t exp = rt->rt_rmx.rmx_expire;
		if (exp == 0)
			continue;
		const int64_t now = time_second;
		if (exp - now < arpt_refresh && now - rt->rt_rmx.rmx_pksent < arpt_keep &&
		    rt->rt_ifp != nullptr && rt->rt_ifa != nullptr && gw_sdl(rt)->sdl_alen != 0) {
			arprequest(rt->rt_ifp, sin_addr_of(rt->rt_ifa->ifa_addr),
			    sin_addr_of(rt_getkey(rt)), CLLADDR(rt->rt_ifp->if_sadl));
			continue;
		}
		if (exp > now)
			continue;
		if (rt->rt_refcnt > 0 && rt->rt_gateway->sa_family == AF_LINK) {
			gw_sdl(rt)->sdl_alen = 0;
			la->la_asked = 0;
			rt->rt_flags &= ~RTF_REJECT;
		} else {
			rtrequest(RTM_DELETE, rt_getkey(rt), nullptr, rt_mask(rt), 0, nullptr);
		}
	}
	arp_unlock();
	mutex_exit(softnet_lock);
}

void
arp_rtrequest(int req, struct rtentry *rt, const struct rt_addrinfo *info)
{
	arp_start_timer();
	if (req == RTM_LLINFO_UPD) {
		struct ifaddr *ifa = info != nullptr ? info->rti_ifa : nullptr;
		if (ifa != nullptr && ifa->ifa_addr->sa_family == AF_INET)
			arprequest(ifa->ifa_ifp, sin_addr_of(ifa->ifa_addr), sin_addr_of(ifa->ifa_addr),
			    CLLADDR(ifa->ifa_ifp->if_sadl));
		return;
	}
	if (rt->rt_flags & RTF_GATEWAY)
		return;
	arp_lock_try(true);
	struct ifnet *ifp = rt->rt_ifp;
	switch (req) {
	case RTM_SETGATE:
		arp_setgate(rt, rt_mask(rt));
		break;
	case RTM_ADD:
		arp_setgate(rt, rt_mask(rt));
		if (rt->rt_flags & RTF_CLONING) {
			rt->rt_rmx.rmx_expire = time_second;
			break;
		}
		if ((rt->rt_flags & RTF_ANNOUNCE) && rt->rt_gateway->sa_family == AF_LINK)
			arprequest(ifp, sin_addr_of(rt_getkey(rt)), sin_addr_of(rt_getkey(rt)),
			    CLLADDR(gw_sdl(rt)));
		[[fallthrough]];
	case RTM_RESOLVE: {
		struct sockaddr_dl *sdl = gw_sdl(rt);
		if (sdl->sdl_family != AF_LINK || sdl->sdl_len < sizeof(*sdl) - sizeof(sdl->sdl_data) ||
		    (ifp != nullptr && (u_int)sdl->sdl_len < 8u + ifp->if_addrlen)) {
			log(LOG_DEBUG, "arp_rtrequest: bad gateway value\n");
			break;
		}
		sdl->sdl_type = ifp->if_type;
		sdl->sdl_index = ifp->if_index;
		if (rt->rt_llinfo != nullptr)
			break;
		struct llinfo_arp *la = (struct llinfo_arp *)kmem_zalloc(sizeof(*la), KM_NOSLEEP);
		if (la == nullptr) {
			log(LOG_DEBUG, "arp_rtrequest: malloc failed\n");
			arpstat[ARP_STAT_ALLOCFAIL]++;
			break;
		}
		arp_inuse++;
		arp_allocated++;
		rt->rt_llinfo = la;
		la->la_rt = rt;
		rt->rt_flags |= RTF_LLINFO;
		LIST_INSERT_HEAD(&llinfo_arp, la, la_list);
		struct in_ifaddr *ia = in_find_on_ifp(ifp, sin_addr_of(rt_getkey(rt)));
		if (ia != nullptr) {
			// One of our addresses: permanent, our own link address,
			// sent through the loopback interface.
			rt->rt_rmx.rmx_expire = 0;
			if (sockaddr_dl_init(sdl, sdl->sdl_len, ifp->if_index, ifp->if_type, nullptr, 0,
				CLLADDR(ifp->if_sadl), ifp->if_addrlen) == nullptr)
				panic("%s(%s): sockaddr_dl_init cannot fail", __func__, ifp->if_xname);
			if (useloopback && lo0ifp != nullptr)
				rt->rt_ifp = lo0ifp;
			rt_replace_ifa(rt, &ia->ia_ifa);
		}
		break;
	}
	case RTM_DELETE:
		arp_free_entry(rt);
		break;
	default:
		break;
	}
	arp_unlock();
}

void
arprequest(struct ifnet *ifp, uint32_t sip, uint32_t tip, const void *enaddr)
{
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return;
	const int hln = ifp->if_addrlen;
	const int len = 8 + 2 * 4 + 2 * hln;
	m->m_len = m->m_pkthdr.len = len;
	MH_ALIGN(m, len);
	uint8_t *p = mtod(m, uint8_t *);
	memset(p, 0, len);
	p[2] = 0x08;
	p[3] = 0x00;
	p[4] = (uint8_t)hln;
	p[5] = 4;
	p[7] = ARPOP_REQUEST;
	memcpy(p + 8, enaddr, hln);
	memcpy(p + 8 + hln, &sip, 4);
	memcpy(p + 8 + hln + 4 + hln, &tip, 4);
	struct sockaddr sa;
	memset(&sa, 0, sizeof(sa));
	sa.sa_len = 2;
	sa.sa_family = AF_ARP;
	m->m_flags |= M_BCAST;
	arpstat[ARP_STAT_SNDTOTAL]++;
	arpstat[ARP_STAT_SENDREQUEST]++;
	(*ifp->if_output)(ifp, m, &sa, nullptr);
}

void
arp_ifinit(struct ifnet *ifp, struct ifaddr *ifa)
{
	const uint32_t a = sin_addr_of(ifa->ifa_addr);
	if (a != 0 && ifp->if_sadl != nullptr)
		arprequest(ifp, a, a, CLLADDR(ifp->if_sadl));
	ifa->ifa_rtrequest = arp_rtrequest;
	ifa->ifa_flags |= RTF_CLONING;
}

int
arpresolve(struct ifnet *ifp, struct rtentry *rt, struct mbuf *m, const struct sockaddr *dst,
    uint8_t *desten)
{
	struct llinfo_arp *la = nullptr;
	if (rt != nullptr && route_has_llinfo(rt))
		la = (struct llinfo_arp *)rt->rt_llinfo;
	else {
		la = arplookup1(sin_addr_of(dst), 1, "(output)", ifp);
		if (la != nullptr)
			rt = la->la_rt;
	}
	if (la == nullptr) {
		arpstat[ARP_STAT_ALLOCFAIL]++;
		log(LOG_DEBUG, "arpresolve: can't allocate llinfo on %s for %s\n", ifp->if_xname,
		    inaddr_str(sin_addr_of(dst)));
		m_freem(m);
		return 0;
	}
	struct sockaddr_dl *sdl = gw_sdl(rt);
	const int64_t now = time_second;
	if ((rt->rt_rmx.rmx_expire == 0 || rt->rt_rmx.rmx_expire > now) &&
	    sdl->sdl_family == AF_LINK && sdl->sdl_alen != 0) {
		memcpy(desten, CLLADDR(sdl), min((u_int)sdl->sdl_alen, (u_int)ifp->if_addrlen));
		rt->rt_rmx.rmx_pksent = now;
		return 1;
	}
	arpstat[ARP_STAT_DFRTOTAL]++;
	const int s = splvm();
	if (la->la_hold != nullptr) {
		arpstat[ARP_STAT_DFRDROPPED]++;
		m_freem(la->la_hold);
	}
	la->la_hold = m;
	splx(s);
	if (rt->rt_rmx.rmx_expire == 0)
		return 0;
	rt->rt_flags &= ~RTF_REJECT;
	if (la->la_asked != 0 && rt->rt_rmx.rmx_expire == now)
		return 0;
	rt->rt_rmx.rmx_expire = now;
	if (la->la_asked < arp_maxtries) {
		la->la_asked++;
		if (rt->rt_ifa != nullptr)
			arprequest(ifp, sin_addr_of(rt->rt_ifa->ifa_addr), sin_addr_of(dst),
			    CLLADDR(ifp->if_sadl));
	} else {
		rt->rt_flags |= RTF_REJECT;
		rt->rt_rmx.rmx_expire = now + arpt_down;
		la->la_asked = 0;
	}
	return 0;
}

void
in_arpinput(struct mbuf *m)
{
	struct ifnet *ifp = m->m_pkthdr.rcvif;
	// The reply is written over the request: another holder of shared
	// storage must not see it.
	const int arplen = 8 + 2 * mtod(m, uint8_t *)[4] + 2 * 4;
	if (m->m_pkthdr.len < arplen || m_makewritable(&m, 0, arplen, M_DONTWAIT) != 0 ||
	    (m->m_len < arplen && (m = m_pullup(m, arplen)) == nullptr)) {
		if (m != nullptr)
			m_freem(m);
		return;
	}
	uint8_t *ah = mtod(m, uint8_t *);
	const int hln = ah[4];
	const uint8_t *sha = ah + 8, *tha = ah + 8 + hln + 4;
	uint32_t isaddr, itaddr;
	memcpy(&isaddr, ah + 8 + hln, 4);
	memcpy(&itaddr, ah + 8 + 2 * hln + 4, 4);
	const int op = (ah[6] << 8) | ah[7];
	struct in_ifaddr *ia;
	uint32_t myaddr;
	struct llinfo_arp *la;
	char shabuf[48];
	if (m->m_flags & (M_BCAST | M_MCAST))
		arpstat[ARP_STAT_RCVMCAST]++;
	// Addresses of another length can be neither learnt nor answered: a
	// reply would copy that many bytes of ours.
	if (hln != ifp->if_addrlen) {
		arpstat[ARP_STAT_RCVLENCHG]++;
		log(LOG_WARNING, "arp from %s: addr len: new %d, i/f %d (ignored)\n",
		    inaddr_str(isaddr), hln, ifp->if_addrlen);
		goto out;
	}
	if (itaddr == 0) {
		arpstat[ARP_STAT_RCVZEROTPA]++;
		goto out;
	}
	ia = in_find_on_ifp(ifp, itaddr);
	if (ia == nullptr)
		ia = in_find_on_ifp(ifp, isaddr);
	if (ia == nullptr)
		ia = in_ifp_first(ifp);
	if (ia == nullptr) {
		arpstat[ARP_STAT_RCVNOINT]++;
		goto out;
	}
	myaddr = ia->ia_addr.sin_addr.s_addr;
	snprintf(shabuf, sizeof(shabuf), "%s", lla_snprintf(sha, hln));
	if (ifp->if_sadl != nullptr && hln == ifp->if_addrlen &&
	    memcmp(sha, CLLADDR(ifp->if_sadl), hln) == 0) {
		arpstat[ARP_STAT_RCVLOCALSHA]++;
		goto out;
	}
	if (hln == ETHER_ADDR_LEN && memcmp(sha, etherbroadcastaddr, hln) == 0) {
		arpstat[ARP_STAT_RCVBCASTSHA]++;
		log(LOG_ERR, "%s: arp: link address is broadcast for IP address %s!\n", ifp->if_xname,
		    inaddr_str(isaddr));
		goto out;
	}
	if (isaddr == 0) {
		arpstat[ARP_STAT_RCVZEROSPA]++;
		goto reply;
	}
	if (isaddr == myaddr) {
		arpstat[ARP_STAT_RCVLOCALSPA]++;
		log(LOG_ERR, "duplicate IP address %s sent from link address %s\n", inaddr_str(isaddr),
		    shabuf);
		itaddr = myaddr;
		goto reply;
	}
	la = arplookup1(isaddr, itaddr == myaddr, shabuf, ifp);
	if (la != nullptr) {
		struct rtentry *rt = la->la_rt;
		struct sockaddr_dl *sdl = gw_sdl(rt);
		if (sdl->sdl_alen != 0 && (sdl->sdl_alen != hln || memcmp(CLLADDR(sdl), sha, hln) != 0)) {
			if (rt->rt_flags & RTF_STATIC) {
				arpstat[ARP_STAT_RCVOVERPERM]++;
				if (log_permanent_modify)
					log(LOG_INFO, "%s tried to overwrite permanent arp info for %s\n", shabuf,
					    inaddr_str(isaddr));
				goto out;
			}
			if (rt->rt_ifp != ifp) {
				arpstat[ARP_STAT_RCVOVERINT]++;
				if (log_wrong_iface)
					log(LOG_INFO, "%s on %s tried to overwrite arp info for %s on %s\n",
					    shabuf, ifp->if_xname, inaddr_str(isaddr), rt->rt_ifp->if_xname);
				goto out;
			}
			arpstat[ARP_STAT_RCVOVER]++;
			if (log_movements)
				log(LOG_INFO, "arp info overwritten for %s by %s\n", inaddr_str(isaddr), shabuf);
		}
		if (sdl->sdl_alen != 0 && sdl->sdl_alen != hln) {
			arpstat[ARP_STAT_RCVLENCHG]++;
			log(LOG_WARNING, "arp from %s: new addr len %d, was %d\n", inaddr_str(isaddr), hln,
			    sdl->sdl_alen);
		}
		sockaddr_dl_setaddr(sdl, sdl->sdl_len, sha, (uint8_t)hln);
		if (rt->rt_rmx.rmx_expire != 0)
			rt->rt_rmx.rmx_expire = time_second + arpt_keep;
		rt->rt_flags &= ~RTF_REJECT;
		la->la_asked = 0;
		const int s = splvm();
		struct mbuf *held = la->la_hold;
		la->la_hold = nullptr;
		splx(s);
		if (held != nullptr) {
			arpstat[ARP_STAT_DFRSENT]++;
			(*ifp->if_output)(ifp, held, rt_getkey(rt), rt);
		}
	}
reply:
	if (op != ARPOP_REQUEST) {
		if (op == ARPOP_REPLY)
			arpstat[ARP_STAT_RCVREPLY]++;
		goto out;
	}
	arpstat[ARP_STAT_RCVREQUEST]++;
	if (itaddr == myaddr) {
		memcpy(ah + 8 + hln + 4, sha, hln);
		memcpy(ah + 8, CLLADDR(ifp->if_sadl), hln);
	} else {
		// A published (proxy) entry answers for another host.
		if (isaddr == 0)
			goto out;
		struct sockaddr_inarp sin;
		memset(&sin, 0, sizeof(sin));
		sin.sin_len = sizeof(sin);
		sin.sin_family = AF_INET;
		sin.sin_addr.s_addr = itaddr;
		sin.sin_other = SIN_PROXY;
		struct rtentry *rt = rtalloc1((const struct sockaddr *)&sin, 0);
		if (rt == nullptr)
			goto out;
		rt->rt_refcnt--;
		// Keys compare on the address alone here, so a published entry is
		// a resolved host entry marked for announcing.
		if (!route_has_llinfo(rt) || sin_addr_of(rt_getkey(rt)) != itaddr ||
		    !(rt->rt_flags & RTF_ANNOUNCE) || gw_sdl(rt)->sdl_alen == 0)
			goto out;
		memcpy(ah + 8 + hln + 4, sha, hln);
		memcpy(ah + 8, CLLADDR(gw_sdl(rt)), hln);
	}
	(void)tha;
	memcpy(ah + 8 + 2 * hln + 4, &isaddr, 4);
	memcpy(ah + 8 + hln, &itaddr, 4);
	ah[6] = 0;
	ah[7] = ARPOP_REPLY;
	// The request's link padding is not echoed.
	if (m->m_pkthdr.len > arplen)
		m_adj(m, arplen - m->m_pkthdr.len);
	{
		struct sockaddr sa;
		memset(&sa, 0, sizeof(sa));
		sa.sa_len = 2;
		sa.sa_family = AF_ARP;
		m->m_flags &= ~(M_BCAST | M_MCAST);
		arpstat[ARP_STAT_SNDTOTAL]++;
		arpstat[ARP_STAT_SNDREPLY]++;
		(*ifp->if_output)(ifp, m, &sa, nullptr);
	}
	return;
out:
	m_freem(m);
}

void
arpintr(void *)
{
	mutex_enter(softnet_lock);
	for (;;) {
		const int s = splvm();
		struct mbuf *m = IF_DEQUEUE(&arpintrq);
		splx(s);
		if (m == nullptr)
			break;
		if ((m->m_flags & M_PKTHDR) == 0)
			panic("arpintr");
		arpstat[ARP_STAT_RCVTOTAL]++;
		if (m->m_pkthdr.len >= 8 && (m->m_len >= 8 || (m = m_pullup(m, 8)) != nullptr)) {
			const uint8_t *ah = mtod(m, const uint8_t *);
			const int need = 8 + 2 * ah[4] + 2 * ah[5];
			const int pro = (ah[2] << 8) | ah[3];
			if (m->m_pkthdr.len >= need && need <= MHLEN &&
			    (m->m_len >= need || (m = m_pullup(m, need)) != nullptr)) {
				if ((pro == 0x0800 || pro == 0x1000) && mtod(m, uint8_t *)[5] == 4) {
					in_arpinput(m);
					continue;
				}
				arpstat[ARP_STAT_RCVBADPROTO]++;
			} else
				arpstat[ARP_STAT_RCVBADLEN]++;
		} else
			arpstat[ARP_STAT_RCVBADLEN]++;
		if (m != nullptr)
			m_freem(m);
	}
	mutex_exit(softnet_lock);
}

void
arp_drainstub(void)
{
	arp_drainwanted = true;
}

void
arp_fasttimo(void)
{
	if (!arp_drainwanted)
		return;
	arp_drainwanted = false;
	if (!arp_lock_try(false))
		return;
	struct llinfo_arp *la;
	LIST_FOREACH(la, &llinfo_arp, la_list) {
		if (la->la_hold != nullptr) {
			m_freem(la->la_hold);
			la->la_hold = nullptr;
			arpstat[ARP_STAT_DFRDROPPED]++;
		}
	}
	arp_unlock();
}

int
arpioctl(u_long, void *)
{
	return EOPNOTSUPP;
}

const char *
lla_snprintf(const uint8_t *a, int len)
{
	static char buf[3][48];
	static int n;
	char *b = buf[n++ % 3];
	if (len > 16)
		len = 16;
	char *p = b;
	for (int i = 0; i < len; i++)
		p += snprintf(p, 4, i ? ":%02x" : "%02x", a[i]);
	*p = '\0';
	return b;
}

namespace {

int
sysctl_arp_stats(SYSCTLFN_ARGS)
{
	struct sysctlnode node = *rnode;
	node.sysctl_data = arpstat;
	node.sysctl_size = sizeof(arpstat);
	return sysctl_lookup(SYSCTLFN_CALL(&node));
}

} // namespace

void
arp_init(void)
{
	callout_init(&arptimer_ch, CALLOUT_MPSAFE);
	const struct sysctlnode *node = nullptr;
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "net", nullptr,
	    nullptr, 0, nullptr, 0, 4, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "inet",
	    nullptr, nullptr, 0, nullptr, 0, 4, 2, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, &node, CTLFLAG_PERMANENT, CTLTYPE_NODE, "arp", nullptr,
	    nullptr, 0, nullptr, 0, 4, 2, CTL_CREATE, CTL_EOL);
	if (node != nullptr) {
		static const struct {
			const char *name;
			int *var;
		} ints[] = {{"prune", &arpt_prune}, {"keep", &arpt_keep}, {"down", &arpt_down},
			{"refresh", &arpt_refresh}, {"log_movements", &log_movements},
			{"log_permanent_modify", &log_permanent_modify},
			{"log_wrong_iface", &log_wrong_iface}};
		for (const auto &t : ints)
			sysctl_createv(nullptr, 0, &node, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
			    CTLTYPE_INT, t.name, nullptr, nullptr, 0, t.var, 0, CTL_CREATE, CTL_EOL);
		sysctl_createv(nullptr, 0, &node, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRUCT, "stats",
		    nullptr, sysctl_arp_stats, 0, nullptr, 0, CTL_CREATE, CTL_EOL);
	}
	ether_arpresolve = arpresolve_hook;
}

// Reverse ARP: asking a server for our own address at boot.
namespace {
struct in_addr myip, srv_ip;
struct ifnet *myip_ifp;
bool myip_initialized;
bool revarp_in_progress;

void
revarprequest(struct ifnet *ifp)
{
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return;
	const int hln = ifp->if_addrlen;
	const int len = 8 + 2 * 4 + 2 * hln;
	m->m_len = m->m_pkthdr.len = len;
	MH_ALIGN(m, len);
	uint8_t *p = mtod(m, uint8_t *);
	memset(p, 0, len);
	p[2] = 0x08;
	p[3] = 0x00;
	p[4] = (uint8_t)hln;
	p[5] = 4;
	p[7] = ARPOP_REVREQUEST;
	const uint8_t *lla = (const uint8_t *)CLLADDR(ifp->if_sadl);
	memcpy(p + 8, lla, hln);
	memcpy(p + 8 + hln + 4, lla, hln);
	struct sockaddr sa;
	memset(&sa, 0, sizeof(sa));
	sa.sa_len = 2;
	sa.sa_family = AF_ARP;
	m->m_flags |= M_BCAST;
	(*ifp->if_output)(ifp, m, &sa, nullptr);
}

void
in_revarpinput(struct mbuf *m)
{
	struct ifnet *ifp = m->m_pkthdr.rcvif;
	const uint8_t *ah = mtod(m, const uint8_t *);
	const int op = (ah[6] << 8) | ah[7];
	if (ifp->if_type == IFT_IEEE1394) {
		m_freem(m);
		return;
	}
	if (op == ARPOP_REQUEST || op == ARPOP_REPLY) {
		in_arpinput(m);
		return;
	}
	if (op != ARPOP_REVREPLY || !revarp_in_progress || ifp != myip_ifp) {
		m_freem(m);
		return;
	}
	if (myip_initialized) {
		wakeup(&myip);
		m_freem(m);
		return;
	}
	const int hln = ah[4];
	const uint8_t *tha = ah + 8 + hln + 4;
	if (ifp->if_sadl != nullptr && hln == ifp->if_addrlen &&
	    memcmp(tha, CLLADDR(ifp->if_sadl), hln) == 0) {
		memcpy(&srv_ip, ah + 8 + hln, 4);
		memcpy(&myip, ah + 8 + 2 * hln + 4, 4);
		myip_initialized = true;
		wakeup(&myip);
	}
	m_freem(m);
}
} // namespace

void
revarpinput(struct mbuf *m)
{
	if (m->m_len < 8 && (m = m_pullup(m, 8)) == nullptr)
		return;
	const uint8_t *ah = mtod(m, const uint8_t *);
	const int need = 8 + 2 * (ah[4] + ah[5]);
	const int pro = (ah[2] << 8) | ah[3];
	if (m->m_pkthdr.len < need || (pro != 0x0800 && pro != 0x1000)) {
		m_freem(m);
		return;
	}
	if (m->m_len < need && (m = m_pullup(m, need)) == nullptr)
		return;
	in_revarpinput(m);
}

int
revarpwhoarewe(struct ifnet *ifp, struct in_addr *serv_in, struct in_addr *clnt_in)
{
	myip_initialized = false;
	myip_ifp = ifp;
	revarp_in_progress = true;
	for (int tries = 0; tries < 20 && !myip_initialized; tries++) {
		revarprequest(ifp);
		// An answer handled before the sleep must not cost a wait.
		if (myip_initialized)
			break;
		if (tsleep(&myip, 0, "revarp", hz / 2) != EWOULDBLOCK)
			break;
	}
	revarp_in_progress = false;
	if (!myip_initialized)
		return ENETUNREACH;
	*serv_in = srv_ip;
	*clnt_in = myip;
	return 0;
}

// The debugger's view of the ARP table: every IPv4 route.
#pragma weak db_printf

namespace {

void
db_print_sa(const struct sockaddr *sa)
{
	if (sa == nullptr) {
		db_printf("[NULL]\n");
		return;
	}
	const uint8_t *p = (const uint8_t *)sa;
	db_printf("[");
	for (int i = 0; i < sa->sa_len; i++)
		db_printf(i == 0 ? "%d" : ",%d", p[i]);
	db_printf("]\n");
}

int
db_show_rtentry(struct rtentry *rt, void *)
{
	db_printf("rtentry=%p", rt);
	db_printf(" flags=0x%x refcnt=%d use=%lld expire=%lld\n", rt->rt_flags, rt->rt_refcnt,
	    (long long)rt->rt_use, (long long)rt->rt_rmx.rmx_expire);
	db_printf(" key=");
	db_print_sa(rt_getkey(rt));
	db_printf(" mask=");
	db_print_sa(rt_mask(rt));
	db_printf(" gw=");
	db_print_sa(rt->rt_gateway);
	db_printf(" ifp=%p ", rt->rt_ifp);
	if (rt->rt_ifp != nullptr)
		db_printf("(%s)", rt->rt_ifp->if_xname);
	else
		db_printf("(NULL)");
	db_printf(" ifa=%p\n", rt->rt_ifa);
	if (struct ifaddr *ifa = rt->rt_ifa) {
		db_printf("  ifa_addr=");
		db_print_sa(ifa->ifa_addr);
		db_printf("  ifa_dsta=");
		db_print_sa(ifa->ifa_dstaddr);
		db_printf("  ifa_mask=");
		db_print_sa(ifa->ifa_netmask);
		db_printf("  flags=0x%x,refcnt=%d,metric=%d\n", ifa->ifa_flags, ifa->ifa_refcnt,
		    ifa->ifa_metric);
	}
	db_printf(" gwroute=%p llinfo=%p\n", rt->rt_gwroute, rt->rt_llinfo);
	if ((rt->rt_flags & RTF_LLINFO) && rt->rt_llinfo != nullptr) {
		auto *la = (struct llinfo_arp *)rt->rt_llinfo;
		db_printf("  la_rt=%p la_hold=%p, la_asked=0x%lx\n", la->la_rt, la->la_hold,
		    (unsigned long)la->la_asked);
	}
	return 0;
}

} // namespace

void
db_show_arptab(db_expr_t, bool, db_expr_t, const char *)
{
	if (db_printf != nullptr)
		rt_walktree(AF_INET, db_show_rtentry, nullptr);
}

// Its protocol's input handler among the soft interrupts.
NETISR_HANDLER(NETISR_ARP, arpintr);
