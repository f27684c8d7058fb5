// The link layer's calls into its owners: L2CAP channels on an ACL link
// and the SCO endpoint of an SCO link.
#ifndef _NETBT_BT_UPPER_H_
#define _NETBT_BT_UPPER_H_

#include "netbt/hci.h"

// A whole received L2CAP frame; the callee owns it.
void	l2cap_recv_frame(struct mbuf *, struct hci_link *);
// Every channel on the link is closed with the error; its signalling
// requests are freed.
void	l2cap_link_close(struct hci_link *, int);
void	l2cap_link_reqs_free(struct hci_link *);
// The link's mode changed: each channel proceeds or closes by its state.
void	l2cap_link_notify(struct hci_link *);
// Some listening channel is bound to the address or to the wildcard.
bool	l2cap_listening(const bdaddr_t *);
// The channel may queue its next frame; one of its frames completed.
void	l2cap_chan_next(void *);
void	l2cap_chan_complete(void *);

void	sco_link_connected(struct sco_pcb *);
void	sco_link_disconnected(struct sco_pcb *, int);
void	sco_link_input(struct sco_pcb *, struct mbuf *);
void	sco_link_complete(struct sco_pcb *, int);
// A listening endpoint that takes the incoming connection, or null.
struct sco_pcb *sco_link_newconn(struct hci_unit *, const bdaddr_t *);
void	sco_link_attach(struct sco_pcb *, struct hci_link *);
void	sco_link_abort(struct sco_pcb *);

#endif
