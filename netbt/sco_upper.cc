// The SCO endpoint interface, and the link layer's calls into the
// endpoints of its SCO links.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "netbt/sco.h"
#include "netbt/bt_upper.h"
#include "lib/libkern/libkern.h"

MALLOC_DECLARE(M_BLUETOOTH);

namespace {

// Every endpoint, newest first.
LIST_HEAD(, sco_pcb) sco_pcbs = LIST_HEAD_INITIALIZER(sco_pcbs);

void
addr_fill(struct sockaddr_bt *sa, const bdaddr_t *a)
{
	memset(sa, 0, sizeof(*sa));
	sa->bt_len = sizeof(*sa);
	sa->bt_family = AF_BLUETOOTH;
	bdaddr_copy(&sa->bt_bdaddr, a);
}

// Unties the endpoint from its link.
struct hci_link *
untie(struct sco_pcb *pcb)
{
	struct hci_link *sl = pcb->sp_link;
	pcb->sp_link = nullptr;
	if (sl != nullptr)
		sl->hl_sco = nullptr;
	return sl;
}

} // namespace

int
sco_attach(struct sco_pcb **handle, const struct bt_proto_ops *proto, void *upper)
{
	KASSERT(handle != nullptr && proto != nullptr && upper != nullptr);
	struct sco_pcb *pcb = (struct sco_pcb *)malloc(sizeof(*pcb), M_BLUETOOTH, M_NOWAIT | M_ZERO);
	if (pcb == nullptr)
		return ENOMEM;
	pcb->sp_proto = proto;
	pcb->sp_upper = upper;
	LIST_INSERT_HEAD(&sco_pcbs, pcb, sp_next);
	*handle = pcb;
	return 0;
}

int
sco_bind(struct sco_pcb *pcb, const struct sockaddr_bt *addr)
{
	if (pcb->sp_link != nullptr || (pcb->sp_flags & SCO_LISTENING))
		return EINVAL;
	bdaddr_copy(&pcb->sp_laddr, &addr->bt_bdaddr);
	return 0;
}

void
sco_sockaddr(struct sco_pcb *pcb, struct sockaddr_bt *out)
{
	addr_fill(out, &pcb->sp_laddr);
}

void
sco_peeraddr(struct sco_pcb *pcb, struct sockaddr_bt *out)
{
	addr_fill(out, &pcb->sp_raddr);
}

int
sco_connect(struct sco_pcb *pcb, const struct sockaddr_bt *dest)
{
	KASSERT(mutex_owned(bt_lock));
	if (pcb->sp_flags & SCO_LISTENING)
		return EINVAL;
	bdaddr_copy(&pcb->sp_raddr, &dest->bt_bdaddr);
	if (bdaddr_any(&pcb->sp_raddr))
		return EDESTADDRREQ;
	if (bdaddr_any(&pcb->sp_laddr)) {
		const int err = hci_route_lookup(&pcb->sp_laddr, &pcb->sp_raddr);
		if (err != 0)
			return err;
	}
	struct hci_unit *unit = hci_unit_lookup(&pcb->sp_laddr);
	if (unit == nullptr)
		return ENETDOWN;
	struct hci_link *acl = hci_link_lookup_bdaddr(unit, &pcb->sp_raddr, HCI_LINK_ACL);
	if (acl == nullptr || acl->hl_state != LINK_OPEN)
		return EHOSTUNREACH;
	struct hci_link *sl = hci_link_alloc(unit, &pcb->sp_raddr, HCI_LINK_SCO);
	if (sl == nullptr)
		return ENOMEM;
	sl->hl_link = hci_acl_open(unit, &pcb->sp_raddr);
	KASSERT(sl->hl_link == acl);

	const uint8_t cp[4] = {(uint8_t)acl->hl_handle, (uint8_t)(acl->hl_handle >> 8), 0xE0, 0x00};
	const int err = hci_send_cmd(unit, HCI_CMD_ADD_SCO_CON, cp, sizeof(cp));
	if (err != 0) {
		hci_link_free(sl, err);
		return err;
	}
	sl->hl_sco = pcb;
	pcb->sp_link = sl;
	pcb->sp_mtu = unit->hci_max_sco_size;
	return 0;
}

int
sco_listen(struct sco_pcb *pcb)
{
	if (pcb->sp_link != nullptr)
		return EINVAL;
	pcb->sp_flags |= SCO_LISTENING;
	return 0;
}

int
sco_send(struct sco_pcb *pcb, struct mbuf *m)
{
	struct hci_link *sl = pcb->sp_link;
	if (sl == nullptr) {
		m_freem(m);
		return EINVAL;
	}
	const int len = m->m_pkthdr.len;
	if (len != pcb->sp_mtu) {
		m_freem(m);
		return EMSGSIZE;
	}
	m = m_prepend(m, 4, M_DONTWAIT);
	if (m == nullptr)
		return ENOMEM;
	m->m_pkthdr.len = len + 4;
	uint8_t *h = mtod(m, uint8_t *);
	h[0] = HCI_SCO_DATA_PKT;
	h[1] = (uint8_t)sl->hl_handle;
	h[2] = (uint8_t)(sl->hl_handle >> 8);
	h[3] = (uint8_t)len;
	pcb->sp_pending++;
	m_setctx(m, sl);
	hci_output_sco(sl->hl_unit, m);
	return 0;
}

int
sco_disconnect(struct sco_pcb *pcb, int linger)
{
	struct hci_link *sl = pcb->sp_link;
	if (sl == nullptr)
		return EINVAL;
	const uint8_t cp[3] = {(uint8_t)sl->hl_handle, (uint8_t)(sl->hl_handle >> 8), 0x13};
	const int err = hci_send_cmd(sl->hl_unit, HCI_CMD_DISCONNECT, cp, sizeof(cp));
	if (err == 0 && linger != 0)
		return 0;
	hci_link_free(untie(pcb), err);
	return err;
}

int
sco_detach(struct sco_pcb **handle)
{
	struct sco_pcb *pcb = *handle;
	if (pcb == nullptr)
		return EINVAL;
	if (pcb->sp_link != nullptr)
		(void)sco_disconnect(pcb, 0);
	*handle = nullptr;
	LIST_REMOVE(pcb, sp_next);
	free(pcb, M_BLUETOOTH);
	return 0;
}

int
sco_setopt(struct sco_pcb *, const struct sockopt *)
{
	return ENOPROTOOPT;
}

int
sco_getopt(struct sco_pcb *pcb, struct sockopt *sopt)
{
	switch (sopt->sopt_name) {
	case SCO_OPT_MTU: {
		const uint16_t mtu = (uint16_t)pcb->sp_mtu;
		return sockopt_set(sopt, &mtu, sizeof(mtu));
	}
	case SCO_OPT_HANDLE:
		if (pcb->sp_link == nullptr)
			return ENOTCONN;
		return sockopt_set(sopt, &pcb->sp_link->hl_handle, sizeof(pcb->sp_link->hl_handle));
	default:
		return ENOPROTOOPT;
	}
}

// The link layer's calls.

void
sco_link_connected(struct sco_pcb *pcb)
{
	if (pcb != nullptr)
		(*pcb->sp_proto->connected)(pcb->sp_upper);
}

void
sco_link_disconnected(struct sco_pcb *pcb, int err)
{
	pcb->sp_link = nullptr;
	(*pcb->sp_proto->disconnected)(pcb->sp_upper, err);
}

void
sco_link_input(struct sco_pcb *pcb, struct mbuf *m)
{
	(*pcb->sp_proto->input)(pcb->sp_upper, m);
}

void
sco_link_complete(struct sco_pcb *pcb, int count)
{
	pcb->sp_pending -= count;
	if (pcb->sp_pending < 0)
		pcb->sp_pending = 0;
	(*pcb->sp_proto->complete)(pcb->sp_upper, count);
}

struct sco_pcb *
sco_link_newconn(struct hci_unit *unit, const bdaddr_t *raddr)
{
	struct sockaddr_bt laddr, peer;
	addr_fill(&laddr, &unit->hci_bdaddr);
	addr_fill(&peer, raddr);
	struct sco_pcb *pcb;
	LIST_FOREACH(pcb, &sco_pcbs, sp_next) {
		if (!(pcb->sp_flags & SCO_LISTENING))
			continue;
		if (!bdaddr_any(&pcb->sp_laddr) && !bdaddr_same(&pcb->sp_laddr, &unit->hci_bdaddr))
			continue;
		struct sco_pcb *nc =
		    (struct sco_pcb *)(*pcb->sp_proto->newconn)(pcb->sp_upper, &laddr, &peer);
		if (nc == nullptr)
			continue;
		bdaddr_copy(&nc->sp_laddr, &unit->hci_bdaddr);
		bdaddr_copy(&nc->sp_raddr, raddr);
		return nc;
	}
	return nullptr;
}

void
sco_link_attach(struct sco_pcb *pcb, struct hci_link *sl)
{
	pcb->sp_link = sl;
	pcb->sp_mtu = sl->hl_unit->hci_max_sco_size;
}

void
sco_link_abort(struct sco_pcb *pcb)
{
	// The new endpoint never got its link: its owner sees it fail.
	(*pcb->sp_proto->disconnected)(pcb->sp_upper, ENOMEM);
}
