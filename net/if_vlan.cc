// 802.1Q VLAN interfaces: cloned vlanN interfaces that, once given a
// parent Ethernet interface and an identifier, send through the parent
// with a 4-byte tag and take the parent's tagged frames of that identifier.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/malloc.h"
#include "sys/socket.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/endian.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/if_ether.h"
#include "net/if_vlanvar.h"
#include "net/bpf.h"
#include "lib/libkern/libkern.h"
#include "machine/intr.h"
#include "sys/device.h"

namespace {

LIST_HEAD(, ifvlan) ifv_list;
bool vlan_started;
const uint8_t vlan_zero_pad_buff[64] = {};

int vlan_clone_create(struct if_clone *, int);
int vlan_clone_destroy(struct ifnet *);
struct if_clone vlan_cloner = IF_CLONE_INITIALIZER("vlan", vlan_clone_create, vlan_clone_destroy);

int vlan_ether_addmulti(struct ifvlan *, struct ifreq *);
int vlan_ether_delmulti(struct ifvlan *, struct ifreq *);
void vlan_ether_purgemulti(struct ifvlan *);
const struct vlan_multisw vlan_ether_multisw = {
    vlan_ether_addmulti,
    vlan_ether_delmulti,
    vlan_ether_purgemulti,
};

// Without a parent nothing can be sent (if_nulloutput would mark the
// interface as being detached).
int
vlan_nooutput(struct ifnet *, struct mbuf *m, const struct sockaddr *, struct rtentry *)
{
	m_freem(m);
	return ENXIO;
}

// Settings of an interface with no parent: it takes no addresses.
void
vlan_reset_unconfigured(struct ifvlan *ifv)
{
	struct ifnet *ifp = &ifv->ifv_if;

	ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST;
	ifp->if_type = IFT_L2VLAN;
	ifp->if_addrlen = 0;
	ifp->if_dlt = 0;
	ifp->if_start = vlan_start;
	ifp->if_ioctl = vlan_ioctl;
	ifp->if_output = vlan_nooutput;
	ifp->if_input = if_nullinput;
}

int
vlan_set_promisc(struct ifnet *ifp)
{
	struct ifvlan *ifv = (struct ifvlan *)ifp->if_softc;
	int error = 0;

	if (ifp->if_flags & IFF_PROMISC) {
		if ((ifv->ifv_flags & IFVF_PROMISC) == 0) {
			error = ifpromisc(ifv->ifv_p, 1);
			if (error == 0)
				ifv->ifv_flags |= IFVF_PROMISC;
		}
	} else if (ifv->ifv_flags & IFVF_PROMISC) {
		error = ifpromisc(ifv->ifv_p, 0);
		if (error == 0)
			ifv->ifv_flags &= ~IFVF_PROMISC;
	}
	return error;
}

// Called at IPL_NET.
int
vlan_config(struct ifvlan *ifv, struct ifnet *p)
{
	struct ifnet *ifp = &ifv->ifv_if;

	if (ifv->ifv_p != nullptr)
		return EBUSY;
	if (p->if_type != IFT_ETHER)
		return EPROTONOSUPPORT;
	struct ethercom *ec = (struct ethercom *)p;
	ifv->ifv_msw = &vlan_ether_multisw;
	ifv->ifv_encaplen = ETHER_VLAN_ENCAP_LEN;
	ifv->ifv_mintu = ETHERMIN;

	if (ec->ec_nvlans++ == 0 && (ec->ec_capabilities & ETHERCAP_VLAN_MTU)) {
		ec->ec_capenable |= ETHERCAP_VLAN_MTU;
		if (p->if_flags & IFF_UP) {
			const int error = if_flags_set(p, p->if_flags);
			if (error) {
				if (--ec->ec_nvlans == 0)
					ec->ec_capenable &= ~ETHERCAP_VLAN_MTU;
				return error;
			}
		}
	}
	ifv->ifv_mtufudge = (ec->ec_capabilities & ETHERCAP_VLAN_MTU) ? 0 : ifv->ifv_encaplen;
	if (ec->ec_capabilities & ETHERCAP_VLAN_HWTAGGING) {
		ec->ec_capenable |= ETHERCAP_VLAN_HWTAGGING;
		ifp->if_capabilities = p->if_capabilities & 0x7ff80;
	}
	ether_ifattach(ifp, (const uint8_t *)CLLADDR(p->if_sadl));
	ifp->if_hdrlen = ETHER_HDR_LEN + ETHER_VLAN_ENCAP_LEN;

	ifv->ifv_p = p;
	ifp->if_mtu = p->if_mtu - (uint64_t)ifv->ifv_mtufudge;
	ifp->if_flags = (short)(p->if_flags & (IFF_UP | IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST));
	ifp->if_type = p->if_type;
	ifp->if_flags |= IFF_RUNNING;
	// The Ethernet layer's detach routine replaced nothing yet; ours stays.
	ifp->if_ioctl = vlan_ioctl;
	ifp->if_start = vlan_start;
	(void)vlan_set_promisc(ifp);
	return 0;
}

// Called at IPL_NET; nothing to do when there is no parent.
void
vlan_unconfig(struct ifvlan *ifv)
{
	struct ifnet *ifp = &ifv->ifv_if;
	struct ifnet *p = ifv->ifv_p;

	if (p == nullptr)
		return;
	(*ifv->ifv_msw->vmsw_purgemulti)(ifv);
	if (p->if_type == IFT_ETHER) {
		struct ethercom *ec = (struct ethercom *)p;
		if (--ec->ec_nvlans == 0) {
			ec->ec_capenable &= ~(ETHERCAP_VLAN_MTU | ETHERCAP_VLAN_HWTAGGING);
			if (p->if_flags & IFF_UP)
				(void)if_flags_set(p, p->if_flags);
		}
		if (ifv->ifv_flags & IFVF_PROMISC) {
			(void)ifpromisc(p, 0);
			ifv->ifv_flags &= ~IFVF_PROMISC;
		}
		ether_ifdetach(ifp);
		vlan_reset_unconfigured(ifv);
		if_alloc_sadl(ifp);
	}
	ifv->ifv_p = nullptr;
	ifv->ifv_flags = 0;
	ifp->if_mtu = 0;
	if_down(ifp);
	ifp->if_capabilities = 0;
	ifp->if_capenable = 0;
	ifp->if_flags &= ~(IFF_UP | IFF_RUNNING);
}

int
vlan_clone_create(struct if_clone *ifc, int unit)
{
	struct ifvlan *ifv = (struct ifvlan *)malloc(sizeof(*ifv), M_DEVBUF, M_WAITOK | M_ZERO);
	struct ifnet *ifp = &ifv->ifv_if;

	LIST_INIT(&ifv->ifv_mc_listhead);
	const int s = splnet();
	LIST_INSERT_HEAD(&ifv_list, ifv, ifv_list);
	splx(s);
	if_initname(ifp, ifc->ifc_name, unit);
	ifp->if_softc = ifv;
	vlan_reset_unconfigured(ifv);
	if_attach(ifp);
	if_alloc_sadl(ifp);
	return 0;
}

int
vlan_clone_destroy(struct ifnet *ifp)
{
	struct ifvlan *ifv = (struct ifvlan *)ifp->if_softc;

	const int s = splnet();
	LIST_REMOVE(ifv, ifv_list);
	vlan_unconfig(ifv);
	splx(s);
	if_detach(ifp);
	free(ifv, M_DEVBUF);
	return 0;
}

int
vlan_ether_addmulti(struct ifvlan *ifv, struct ifreq *ifr)
{
	const struct sockaddr *sa = ifreq_getaddr(SIOCADDMULTI, ifr);

	if (sa->sa_len > sizeof(((struct vlan_mc_entry *)nullptr)->mc_addr))
		return EINVAL;
	int error = ether_addmulti(sa, &ifv->ifv_ec);
	if (error != ENETRESET)
		return error;
	// The new record is at the head of the list ether_addmulti keeps.
	struct ether_multi *enm = LIST_FIRST(&ifv->ifv_ec.ec_multiaddrs);
	struct vlan_mc_entry *mc =
	    (struct vlan_mc_entry *)malloc(sizeof(*mc), M_DEVBUF, M_NOWAIT | M_ZERO);
	if (mc == nullptr) {
		error = ENOMEM;
		goto alloc_failed;
	}
	mc->mc_enm = enm;
	memcpy(&mc->mc_addr, sa, sa->sa_len);
	LIST_INSERT_HEAD(&ifv->ifv_mc_listhead, mc, mc_entries);
	// ENETRESET from the parent is a new membership, not a failure.
	error = if_mcast_op(ifv->ifv_p, SIOCADDMULTI, &mc->mc_addr.sa);
	if (error != 0 && error != ENETRESET)
		goto ioctl_failed;
	return 0;
ioctl_failed:
	LIST_REMOVE(mc, mc_entries);
	free(mc, M_DEVBUF);
alloc_failed:
	(void)ether_delmulti(sa, &ifv->ifv_ec);
	return error;
}

int
vlan_ether_delmulti(struct ifvlan *ifv, struct ifreq *ifr)
{
	const struct sockaddr *sa = ifreq_getaddr(SIOCDELMULTI, ifr);
	uint8_t lo[ETHER_ADDR_LEN], hi[ETHER_ADDR_LEN];
	int error = ether_multiaddr(sa, lo, hi);

	if (error != 0)
		return error;
	struct ether_multi *enm;
	LIST_FOREACH(enm, &ifv->ifv_ec.ec_multiaddrs, enm_list)
	{
		if (memcmp(enm->enm_addrlo, lo, ETHER_ADDR_LEN) == 0 &&
		    memcmp(enm->enm_addrhi, hi, ETHER_ADDR_LEN) == 0)
			break;
	}
	error = ether_delmulti(sa, &ifv->ifv_ec);
	if (error != ENETRESET)
		return error;
	error = if_mcast_op(ifv->ifv_p, SIOCDELMULTI, sa);
	if (error != 0 && error != ENETRESET) {
		(void)ether_addmulti(sa, &ifv->ifv_ec);
		return error;
	}
	struct vlan_mc_entry *mc;
	LIST_FOREACH(mc, &ifv->ifv_mc_listhead, mc_entries)
	{
		if (mc->mc_enm == enm) {
			LIST_REMOVE(mc, mc_entries);
			free(mc, M_DEVBUF);
			break;
		}
	}
	return 0;
}

void
vlan_ether_purgemulti(struct ifvlan *ifv)
{
	struct vlan_mc_entry *mc;

	while ((mc = LIST_FIRST(&ifv->ifv_mc_listhead)) != nullptr) {
		(void)if_mcast_op(ifv->ifv_p, SIOCDELMULTI, &mc->mc_addr.sa);
		LIST_REMOVE(mc, mc_entries);
		free(mc, M_DEVBUF);
	}
}

} // namespace

void
vlanattach(int)
{
	if (vlan_started)
		return;
	vlan_started = true;
	LIST_INIT(&ifv_list);
	if_clone_attach(&vlan_cloner);
}

int
vlan_setvlan(struct ifnet *ifp, const struct vlanreq *vlr)
{
	struct ifvlan *ifv = (struct ifvlan *)ifp->if_softc;
	char name[IFNAMSIZ];
	int error = 0;

	memcpy(name, vlr->vlr_parent, sizeof(name));
	name[IFNAMSIZ - 1] = '\0';
	const int s = splnet();
	if (name[0] == '\0') {
		vlan_unconfig(ifv);
		splx(s);
		return 0;
	}
	struct ifnet *pr;
	if (vlr->vlr_tag > EVL_VLID_MASK)
		error = EINVAL;
	else if ((pr = ifunit(name)) == nullptr)
		error = ENOENT;
	else if ((error = vlan_config(ifv, pr)) == 0)
		ifv->ifv_tag = vlr->vlr_tag;
	splx(s);
	return error;
}

int
vlan_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct ifvlan *ifv = (struct ifvlan *)ifp->if_softc;
	struct ifreq *ifr = (struct ifreq *)data;
	struct ifnet *pr;
	struct vlanreq vlr;
	int error = 0;

	// The two VLAN requests copy user memory: not at raised level.
	switch (cmd) {
	case SIOCSETVLAN: {
		struct lwp *l = curlwp;
		if (l != nullptr && l->l_cred != nullptr &&
		    (error = kauth_authorize_network(l->l_cred, KAUTH_NETWORK_INTERFACE,
			 KAUTH_REQ_NETWORK_INTERFACE_SETPRIV, ifp, (void *)cmd, nullptr)) != 0)
			return error;
		if ((error = copyin((const void *)(uintptr_t)ifr->ifr_ifru.ifru_data, &vlr,
			 sizeof(vlr))) != 0)
			return error;
		return vlan_setvlan(ifp, &vlr);
	}
	case SIOCGETVLAN: {
		memset(&vlr, 0, sizeof(vlr));
		const int s = splnet();
		if (ifv->ifv_p != nullptr) {
			strlcpy(vlr.vlr_parent, ifv->ifv_p->if_xname, sizeof(vlr.vlr_parent));
			vlr.vlr_tag = ifv->ifv_tag;
		}
		splx(s);
		return copyout(&vlr, (void *)(uintptr_t)ifr->ifr_ifru.ifru_data, sizeof(vlr));
	}
	default:
		break;
	}

	const int s = splnet();
	switch (cmd) {
	case SIOCSIFFLAGS:
		if ((error = ifioctl_common(ifp, cmd, data)) != 0)
			break;
		if (ifv->ifv_p != nullptr)
			error = vlan_set_promisc(ifp);
		break;
	case SIOCADDMULTI:
		error = ifv->ifv_p != nullptr ? (*ifv->ifv_msw->vmsw_addmulti)(ifv, ifr) : EINVAL;
		break;
	case SIOCDELMULTI:
		error = ifv->ifv_p != nullptr ? (*ifv->ifv_msw->vmsw_delmulti)(ifv, ifr) : EINVAL;
		break;
	case SIOCSIFMTU:
		pr = ifv->ifv_p;
		if (pr != nullptr && ifr->ifr_mtu >= ifv->ifv_mintu - ifv->ifv_mtufudge &&
		    (uint64_t)(int64_t)ifr->ifr_mtu <= pr->if_mtu - (uint64_t)ifv->ifv_mtufudge) {
			if ((error = ifioctl_common(ifp, cmd, data)) == ENETRESET)
				error = 0;
		} else
			error = EINVAL;
		break;
	case SIOCSIFCAP: {
		const struct ifcapreq *ifcr = (const struct ifcapreq *)data;
		pr = ifv->ifv_p;
		if (pr != nullptr && (ifcr->ifcr_capenable & ~pr->if_capenable) == 0) {
			if ((error = ifioctl_common(ifp, cmd, data)) == ENETRESET)
				error = 0;
		} else
			error = EINVAL;
		break;
	}
	case SIOCINITIFADDR:
		// The IPv4 layer announces the address itself on Ethernet
		// interfaces once this returns.
		if (ifv->ifv_p != nullptr)
			ifp->if_flags |= IFF_UP;
		else
			error = EINVAL;
		break;
	default:
		error = ether_ioctl(ifp, cmd, data);
		break;
	}
	splx(s);
	return error;
}

void
vlan_start(struct ifnet *ifp)
{
	struct ifvlan *ifv = (struct ifvlan *)ifp->if_softc;
	struct ifnet *p = ifv->ifv_p;
	struct mbuf *m;

	ifp->if_flags |= IFF_OACTIVE;
	for (;;) {
		const int s = splnet();
		m = IF_DEQUEUE(&ifp->if_snd);
		splx(s);
		if (m == nullptr)
			break;
		if (p == nullptr) {
			m_freem(m);
			ifp->if_oerrors++;
			continue;
		}
		if (ifp->if_bpf != nullptr)
			bpf_mtap((struct bpf_if *)ifp->if_bpf, m);
		struct ethercom *ec = (struct ethercom *)p;
		if (p->if_type == IFT_ETHER && (ec->ec_capenable & ETHERCAP_VLAN_HWTAGGING)) {
			struct m_tag *mtag = m_tag_get(PACKET_TAG_VLAN, sizeof(u_int), M_NOWAIT);
			if (mtag == nullptr) {
				ifp->if_oerrors++;
				m_freem(m);
				continue;
			}
			*(u_int *)(mtag + 1) = ifv->ifv_tag;
			m_tag_prepend(m, mtag);
		} else {
			if (M_LEADINGSPACE(m) >= ifv->ifv_encaplen) {
				m->m_data = (char *)m->m_data - ifv->ifv_encaplen;
				m->m_len += ifv->ifv_encaplen;
			} else if ((m = m_prepend(m, ifv->ifv_encaplen, M_DONTWAIT)) == nullptr) {
				printf("%s: unable to prepend encap header", p->if_xname);
				ifp->if_oerrors++;
				continue;
			}
			m->m_pkthdr.len += ifv->ifv_encaplen;
			if (p->if_type == IFT_ETHER) {
				const int hlen = ETHER_HDR_LEN + ETHER_VLAN_ENCAP_LEN;
				if (m->m_len < hlen && (m = m_pullup(m, hlen)) == nullptr) {
					printf("%s: unable to pullup encap header", p->if_xname);
					ifp->if_oerrors++;
					continue;
				}
				uint8_t *h = mtod(m, uint8_t *);
				memmove(h, h + ETHER_VLAN_ENCAP_LEN, ETHER_HDR_LEN);
				// The frame's own type now sits at 16; the tag goes between.
				be16enc(h + 12, ETHERTYPE_VLAN);
				be16enc(h + 14, ifv->ifv_tag);
				if (m->m_pkthdr.len < ETHER_MIN_LEN_TAGGED) {
					const int pad = ETHER_MIN_LEN_TAGGED - m->m_pkthdr.len;
					m_copyback(m, m->m_pkthdr.len, pad, vlan_zero_pad_buff);
					if (m->m_pkthdr.len < ETHER_MIN_LEN_TAGGED) {
						ifp->if_oerrors++;
						m_freem(m);
						continue;
					}
				}
			}
		}
		const int s2 = splnet();
		if (IF_QFULL(&p->if_snd)) {
			IF_DROP(&p->if_snd);
			splx(s2);
			m_freem(m);
			ifp->if_oerrors++;
			continue;
		}
		IF_ENQUEUE(&p->if_snd, m);
		ifp->if_opackets++;
		if ((p->if_flags & (IFF_RUNNING | IFF_OACTIVE)) == IFF_RUNNING && p->if_start != nullptr)
			(*p->if_start)(p);
		splx(s2);
	}
	ifp->if_flags &= ~IFF_OACTIVE;
}

void
vlan_input(struct ifnet *ifp, struct mbuf *m)
{
	struct ifvlan *ifv;
	u_int tag = 0;
	bool have_tag = false;
	struct m_tag *mtag = m_tag_find(m, PACKET_TAG_VLAN, nullptr);

	if (mtag != nullptr) {
		tag = *(u_int *)(mtag + 1) & EVL_VLID_MASK;
		have_tag = true;
		m_tag_delete(m, mtag);
	} else if (ifp->if_type == IFT_ETHER) {
		const int hlen = ETHER_HDR_LEN + ETHER_VLAN_ENCAP_LEN;
		if (m->m_len < hlen && (m = m_pullup(m, hlen)) == nullptr) {
			printf("%s: no memory for VLAN header, dropping packet.\n", ifp->if_xname);
			return;
		}
		uint8_t *h = mtod(m, uint8_t *);
		tag = be16dec(h + 14) & EVL_VLID_MASK;
		have_tag = true;
		// The encapsulated type takes the place of 0x8100.
		memcpy(h + 12, h + 16, 2);
	}

	ifv = nullptr;
	if (have_tag) {
		const int s = splnet();
		LIST_FOREACH(ifv, &ifv_list, ifv_list)
		{
			if (ifv->ifv_p == ifp && ifv->ifv_tag == tag)
				break;
		}
		splx(s);
	}
	if (ifv == nullptr ||
	    (ifv->ifv_if.if_flags & (IFF_UP | IFF_RUNNING)) != (IFF_UP | IFF_RUNNING)) {
		m_freem(m);
		ifp->if_noproto++;
		return;
	}
	if (mtag == nullptr) {
		uint8_t *h = mtod(m, uint8_t *);
		memmove(h + ifv->ifv_encaplen, h, ETHER_HDR_LEN);
		m_adj(m, ifv->ifv_encaplen);
	}
	m->m_pkthdr.rcvif = &ifv->ifv_if;
	ifv->ifv_if.if_ipackets++;
	if (ifv->ifv_if.if_bpf != nullptr)
		bpf_mtap((struct bpf_if *)ifv->ifv_if.if_bpf, m);
	(*ifp->if_input)(&ifv->ifv_if, m);
}

void
vlan_ifdetach(struct ifnet *p)
{
	struct ifvlan *ifv;

	const int s = splnet();
	LIST_FOREACH(ifv, &ifv_list, ifv_list)
	{
		if (ifv->ifv_p == p)
			vlan_unconfig(ifv);
	}
	splx(s);
}

// Its record among the pseudo-devices.
PSEUDO_DEVICE(vlan);
