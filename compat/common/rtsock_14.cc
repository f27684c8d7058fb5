// The release-1.4 interface message: the interface's state with every
// counter cut to its low 32 bits and the change time in microseconds.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "net/if.h"
#include "net/route.h"
#include "compat/common/rtsock_50.h"
#include "compat/common/rtsock_14.h"
#include "lib/libkern/libkern.h"

void
compat_14_ifm_fill(struct if_msghdr14 *ifm, const struct ifnet *ifp)
{
	const struct if_data *d = &ifp->if_data;
	struct if_data14 *o = &ifm->ifm_data;
	// Flags were a signed 16-bit word: the top bit widens with its sign.
	ifm->ifm_flags = (int32_t)(int16_t)ifp->if_flags;
	ifm->ifm_index = ifp->if_index;
	o->ifi_type = d->ifi_type;
	o->ifi_addrlen = d->ifi_addrlen;
	o->ifi_hdrlen = d->ifi_hdrlen;
	o->ifi_mtu = (uint32_t)d->ifi_mtu;
	o->ifi_metric = (uint32_t)d->ifi_metric;
	o->ifi_baudrate = (uint32_t)d->ifi_baudrate;
	o->ifi_ipackets = (uint32_t)d->ifi_ipackets;
	o->ifi_ierrors = (uint32_t)d->ifi_ierrors;
	o->ifi_opackets = (uint32_t)d->ifi_opackets;
	o->ifi_oerrors = (uint32_t)d->ifi_oerrors;
	o->ifi_collisions = (uint32_t)d->ifi_collisions;
	o->ifi_ibytes = (uint32_t)d->ifi_ibytes;
	o->ifi_obytes = (uint32_t)d->ifi_obytes;
	o->ifi_imcasts = (uint32_t)d->ifi_imcasts;
	o->ifi_omcasts = (uint32_t)d->ifi_omcasts;
	o->ifi_iqdrops = (uint32_t)d->ifi_iqdrops;
	o->ifi_noproto = (uint32_t)d->ifi_noproto;
	o->ifi_lastchange_sec = (int32_t)d->ifi_lastchange_sec;
	o->ifi_lastchange_usec = d->ifi_lastchange_nsec / 1000;
}

void
compat_14_rt_oifmsg(struct ifnet *ifp)
{
	if (compat_50_route_info.ri_cb.any_count == 0)
		return;
	struct if_msghdr14 ifm;
	memset(&ifm, 0, sizeof(ifm));
	compat_14_ifm_fill(&ifm, ifp);
	struct rt_addrinfo info;
	memset(&info, 0, sizeof(info));
	struct mbuf *m = compat_50_rt_msg1(RTM_OOIFINFO, &info, &ifm, sizeof(ifm));
	if (m != nullptr)
		compat_50_route_enqueue(m, 0);
}

int
compat_14_iflist(struct ifnet *ifp, struct rt_dumparg *w, struct rt_addrinfo *info, size_t len)
{
	// Length, version and type stay as the caller headed the message.
	struct if_msghdr14 ifm;
	memcpy(&ifm, w->w_tmem, sizeof(ifm));
	compat_14_ifm_fill(&ifm, ifp);
	ifm.ifm_addrs = info->rti_addrs;
	memcpy(w->w_tmem, &ifm, sizeof(ifm));
	const int error = copyout(w->w_tmem, w->w_where, len);
	if (error == 0)
		w->w_where += len;
	return error;
}
