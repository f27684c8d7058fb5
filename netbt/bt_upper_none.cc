// The link layer's owners while no L2CAP channel or SCO endpoint can be
// made: frames are dropped, no connection is taken.

#include "netbt/bt_upper.h"

void
l2cap_recv_frame(struct mbuf *m, struct hci_link *)
{
	m_freem(m);
}

void l2cap_link_close(struct hci_link *, int) {}
void l2cap_link_reqs_free(struct hci_link *) {}
void l2cap_link_notify(struct hci_link *) {}
bool l2cap_listening(const bdaddr_t *) { return false; }
void l2cap_chan_next(void *) {}
void l2cap_chan_complete(void *) {}
void sco_link_connected(struct sco_pcb *) {}
void sco_link_disconnected(struct sco_pcb *, int) {}

void
sco_link_input(struct sco_pcb *, struct mbuf *m)
{
	m_freem(m);
}

void sco_link_complete(struct sco_pcb *, int) {}
struct sco_pcb *sco_link_newconn(struct hci_unit *, const bdaddr_t *) { return nullptr; }
void sco_link_attach(struct sco_pcb *, struct hci_link *) {}
void sco_link_abort(struct sco_pcb *) {}
