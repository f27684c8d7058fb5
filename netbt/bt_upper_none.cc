// The SCO side of the link layer while no SCO endpoint can be made:
// packets are dropped, no connection is taken.

#include "netbt/bt_upper.h"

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
