// Recorders in place of the link layer's owners, for the tests of the
// link layer itself.

#include "sys/param.h"
#include "sys/mbuf.h"
#include "netbt/bt_upper.h"
#include "tests/netbt/bt_env.h"

// Takes the place of L2CAP and SCO above the link layer, noting in bt_upper the calls that tests
// look at. A frame belongs to the function it is handed to, so the input functions free it.
void
l2cap_recv_frame(struct mbuf *m, struct hci_link *hl)
{
	if (bt_upper.frames == 0)
		bt_upper.clock_at_first = hl->hl_clock;
	const int len = m->m_pkthdr.len;
	// Lengths stop at 64 entries while the counter runs on, so frames may exceed what frame_len
	// holds.
	if (bt_upper.frames < 64)
		bt_upper.frame_len[bt_upper.frames] = len;
	bt_upper.frames++;
	bt_upper.last_len = len;
	// Only the copy is cut at 2048 bytes; last_len keeps the full length.
	m_copydata(m, 0, len < 2048 ? len : 2048, bt_upper.last_frame);
	m_freem(m);
}

void
l2cap_link_close(struct hci_link *hl, int err)
{
	// Each channel closed drops its reference.
	hl->hl_refcnt = 0;
	bt_upper.closed++;
	bt_upper.close_error = err;
}

void l2cap_link_reqs_free(struct hci_link *) {}
void l2cap_link_notify(struct hci_link *) { bt_upper.notified++; }
bool l2cap_listening(const bdaddr_t *) { return bt_upper.listening; }
void l2cap_chan_next(void *) { bt_upper.chan_next++; }
void l2cap_chan_complete(void *) { bt_upper.chan_complete++; }
void sco_link_connected(struct sco_pcb *) {}
void sco_link_disconnected(struct sco_pcb *, int) {}
void sco_link_input(struct sco_pcb *, struct mbuf *m) { m_freem(m); }
void sco_link_complete(struct sco_pcb *, int) {}
// Null means that no owner takes the incoming SCO link.
struct sco_pcb *sco_link_newconn(struct hci_unit *, const bdaddr_t *) { return nullptr; }
void sco_link_attach(struct sco_pcb *, struct hci_link *) {}
void sco_link_abort(struct sco_pcb *) {}
