// SCO: synchronous audio over an SCO link riding on an ACL link. One
// endpoint per audio connection; packets go to the driver at once and
// are exactly the link's SCO MTU long.
#ifndef _NETBT_SCO_H_
#define _NETBT_SCO_H_

#include "sys/types.h"
#include "sys/queue.h"
#include "netbt/bluetooth.h"
#include "netbt/hci.h"
#include "netbt/l2cap.h"

enum : uint32_t {
	SCO_LISTENING = 0x1,
};

struct sco_pcb {
	struct hci_link *sp_link;
	uint32_t sp_flags;
	bdaddr_t sp_laddr;
	bdaddr_t sp_raddr;
	int sp_mtu;
	int sp_pending;
	const struct bt_proto_ops *sp_proto;
	void *sp_upper;
	LIST_ENTRY(sco_pcb) sp_next;
};

// Options (socket level BTPROTO_SCO), get only.
enum : int {
	SCO_OPT_MTU = 1,
	SCO_OPT_HANDLE = 2,
};

inline constexpr uint16_t HCI_CMD_ADD_SCO_CON = 0x0407;

// The endpoint interface (sco_upper.cc).
int	sco_attach(struct sco_pcb **, const struct bt_proto_ops *, void *);
int	sco_bind(struct sco_pcb *, const struct sockaddr_bt *);
void	sco_sockaddr(struct sco_pcb *, struct sockaddr_bt *);
void	sco_peeraddr(struct sco_pcb *, struct sockaddr_bt *);
int	sco_connect(struct sco_pcb *, const struct sockaddr_bt *);
int	sco_listen(struct sco_pcb *);
int	sco_send(struct sco_pcb *, struct mbuf *);
int	sco_disconnect(struct sco_pcb *, int);
int	sco_detach(struct sco_pcb **);
int	sco_setopt(struct sco_pcb *, const struct sockopt *);
int	sco_getopt(struct sco_pcb *, struct sockopt *);

// Sockets (sco_socket.cc).
int	sco_usrreq(struct socket *, int, struct mbuf *, struct mbuf *, struct mbuf *,
	    struct lwp *);
int	sco_ctloutput(int, struct socket *, struct sockopt *);

#endif
