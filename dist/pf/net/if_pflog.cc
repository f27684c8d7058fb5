// The log interfaces: made and destroyed through the cloner "pflog",
// they never transmit; every logged packet reaches their capture
// listeners behind a 64-byte header naming the rule and the reason.

#include "dist/pf/net/if_pflog.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/malloc.h"
#include "sys/device.h"
#include "sys/intr.h"
#include "sys/endian.h"
#include "net/if.h"
#include "net/bpf.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "lib/libkern/libkern.h"

struct ifnet *pflogifs[PFLOGIFS_MAX];

namespace {

struct pflog_softc {
	struct ifnet sc_if;
	int sc_unit;
	LIST_ENTRY(pflog_softc) sc_list;
};

LIST_HEAD(, pflog_softc) pflogif_list;

int
pflogoutput(struct ifnet *, struct mbuf *m, const struct sockaddr *, struct rtentry *)
{
	m_freem(m);
	return 0;
}

void
pflogstart(struct ifnet *ifp)
{
	for (;;) {
		const int s = splnet();
		IF_DROP(&ifp->if_snd);
		struct mbuf *m = IF_DEQUEUE(&ifp->if_snd);
		splx(s);
		if (m == nullptr)
			return;
		m_freem(m);
	}
}

int
pflogioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	switch (cmd) {
	case 0x80906910ul: {
		const int error = ifioctl_common(ifp, cmd, data);
		if (error != 0)
			return error;
	}
		[[fallthrough]];
	case 0x8040691Aul:
	case 0x8090690Eul:
	case 0xC0446984ul:
		if (ifp->if_flags & IFF_UP)
			ifp->if_flags |= IFF_RUNNING;
		else
			ifp->if_flags &= ~IFF_RUNNING;
		return 0;
	default:
		return ifioctl_common(ifp, cmd, data);
	}
}

}  // namespace

struct if_clone pflog_cloner = IF_CLONE_INITIALIZER("pflog", pflog_clone_create, pflog_clone_destroy);

void
pflogattach(int)
{
	LIST_INIT(&pflogif_list);
	for (int i = 0; i < PFLOGIFS_MAX; i++)
		pflogifs[i] = nullptr;
	if_clone_attach(&pflog_cloner);
}

int
pflog_clone_create(struct if_clone *ifc, int unit)
{
	if (unit < 0 || unit >= PFLOGIFS_MAX)
		return EINVAL;
	struct pflog_softc *pflogif =
	    (struct pflog_softc *)malloc(sizeof(*pflogif), M_DEVBUF, M_NOWAIT | M_ZERO);
	if (pflogif == nullptr)
		return ENOMEM;
	pflogif->sc_unit = unit;
	struct ifnet *ifp = &pflogif->sc_if;
	if_initname(ifp, ifc->ifc_name, unit);
	ifp->if_softc = pflogif;
	ifp->if_mtu = PFLOGMTU;
	ifp->if_ioctl = pflogioctl;
	ifp->if_output = pflogoutput;
	ifp->if_start = pflogstart;
	ifp->if_type = IFT_PFLOG;
	ifp->if_snd.ifq_maxlen = ifqmaxlen;
	ifp->if_hdrlen = PFLOG_HDRLEN;
	if_attach(ifp);
	if_alloc_sadl(ifp);
	bpf_attach(ifp, DLT_PFLOG, PFLOG_HDRLEN, (struct bpf_if **)&ifp->if_bpf);
	const int s = splnet();
	LIST_INSERT_HEAD(&pflogif_list, pflogif, sc_list);
	pflogifs[unit] = ifp;
	splx(s);
	return 0;
}

int
pflog_clone_destroy(struct ifnet *ifp)
{
	struct pflog_softc *pflogif = (struct pflog_softc *)ifp->if_softc;
	const int s = splnet();
	pflogifs[pflogif->sc_unit] = nullptr;
	LIST_REMOVE(pflogif, sc_list);
	splx(s);
	bpf_detach(ifp);
	if_detach(ifp);
	free(pflogif, M_DEVBUF);
	return 0;
}

int
pflog_packet(struct pfi_kif *kif, struct mbuf *m, uint8_t af, int dir, unsigned short reason,
    const struct pf_rule *rm, const struct pf_rule *am, const struct pf_ruleset *ruleset,
    struct pf_pdesc *pd)
{
	if (kif == nullptr || m == nullptr || rm == nullptr || pd == nullptr)
		return -1;
	if (rm->logif >= PFLOGIFS_MAX)
		return 0;
	struct ifnet *ifn = pflogifs[rm->logif];
	if (ifn == nullptr || ifn->if_bpf == nullptr)
		return 0;
	struct pfloghdr hdr;
	memset(&hdr, 0, sizeof(hdr));
	hdr.length = PFLOG_REAL_HDRLEN;
	hdr.af = af;
	hdr.action = rm->action;
	hdr.reason = (uint8_t)reason;
	memcpy(hdr.ifname, kif->pfik_name, sizeof(hdr.ifname));
	if (am == nullptr) {
		hdr.rulenr = htonl(rm->nr);
		hdr.subrulenr = 0xffffffffu;
	} else {
		hdr.rulenr = htonl(am->nr);
		hdr.subrulenr = htonl(rm->nr);
		if (ruleset != nullptr && ruleset->anchor != nullptr)
			strlcpy(hdr.ruleset, ruleset->anchor->name, sizeof(hdr.ruleset));
	}
	if ((rm->log & 0x04) && !pd->lookup.done)
		pd->lookup.done = pf_socket_lookup(dir, pd);
	if (pd->lookup.done > 0) {
		hdr.uid = pd->lookup.uid;
		hdr.pid = pd->lookup.pid;
	} else {
		hdr.uid = 0x7fffffff;
		hdr.pid = 30001;
	}
	hdr.rule_uid = rm->cuid;
	hdr.rule_pid = (int32_t)rm->cpid;
	hdr.dir = (uint8_t)dir;
	if (af == PF_INET && dir == PF_OUT && m->m_len >= (int)sizeof(struct ip)) {
		struct ip *ip = mtod(m, struct ip *);
		ip->ip_sum = 0;
		ip->ip_sum = (uint16_t)in_cksum(m, ip_hl(ip) << 2);
	}
	ifn->if_opackets++;
	ifn->if_obytes += (uint64_t)m->m_pkthdr.len;
	bpf_mtap2((struct bpf_if *)ifn->if_bpf, &hdr, PFLOG_HDRLEN, m);
	return 0;
}

PSEUDO_DEVICE(pflog);
