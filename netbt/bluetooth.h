// What every layer of the Bluetooth stack shares: device addresses, the
// socket address, the stack's one lock, its tunables, the driver
// statistics and the small packet-queue helpers.
#ifndef _NETBT_BLUETOOTH_H_
#define _NETBT_BLUETOOTH_H_

#include "sys/types.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"

// A device address, least significant byte first as on the air.
struct bdaddr_t {
	uint8_t b[6];
};
static_assert(sizeof(bdaddr_t) == 6);

inline bool
bdaddr_same(const bdaddr_t *a, const bdaddr_t *b)
{
	for (int i = 0; i < 6; i++)
		if (a->b[i] != b->b[i])
			return false;
	return true;
}

bool	bdaddr_any(const bdaddr_t *);

inline void
bdaddr_copy(bdaddr_t *d, const bdaddr_t *s)
{
	*d = *s;
}

enum : int {
	BTPROTO_HCI = 1,
	BTPROTO_L2CAP = 2,
	BTPROTO_RFCOMM = 3,
	BTPROTO_SCO = 4,
};

struct sockaddr_bt {
	uint8_t bt_len;
	uint8_t bt_family;
	bdaddr_t bt_bdaddr;
	uint16_t bt_psm;
	uint8_t bt_channel;
	uint8_t bt_zero[5];
};
static_assert(sizeof(struct sockaddr_bt) == 16);
static_assert(__builtin_offsetof(struct sockaddr_bt, bt_bdaddr) == 2);
static_assert(__builtin_offsetof(struct sockaddr_bt, bt_psm) == 8);
static_assert(__builtin_offsetof(struct sockaddr_bt, bt_channel) == 10);

// EINVAL for a wrong length, EAFNOSUPPORT for a wrong family.
int	bt_addr_check(const struct sockaddr_bt *);

struct socket;
// A socket's address argument, checked; EINVAL when there is none.
int	bt_sockaddr_in(struct mbuf *, struct sockaddr_bt *);
// An address into the socket layer's name buffer.
void	bt_sockaddr_out(struct mbuf *, const struct sockaddr_bt *);
// At attach: a socket without a lock takes bt_lock and enters it.
void	bt_socket_lock(struct socket *);

// Driver statistics, as the unit-control request copies them out.
struct bt_stats {
	uint32_t err_tx;
	uint32_t err_rx;
	uint32_t cmd_tx;
	uint32_t evt_rx;
	uint32_t acl_tx;
	uint32_t acl_rx;
	uint32_t sco_tx;
	uint32_t sco_rx;
	uint32_t byte_tx;
	uint32_t byte_rx;
};
static_assert(sizeof(struct bt_stats) == 40);

// The stack-wide lock: every socket, timer, soft interrupt and ioctl of
// the stack holds it; only the drivers' input queues lie outside.
extern kmutex_t *bt_lock;
void	bt_init(void);

extern int hci_sendspace, hci_recvspace, hci_acl_expiry, hci_memo_expiry;
extern int hci_eventq_max, hci_aclrxq_max, hci_scorxq_max;
extern int l2cap_sendspace, l2cap_recvspace, l2cap_response_timeout;
extern int l2cap_response_extended_timeout;
extern int rfcomm_sendspace, rfcomm_recvspace, rfcomm_mtu_default;
extern int rfcomm_ack_timeout, rfcomm_mcc_timeout;
extern int sco_sendspace, sco_recvspace;

extern struct domain btdomain;

// A queue of packets linked through m_nextpkt.
struct mbufq {
	struct mbuf *head;
	struct mbuf *tail;
};

inline void
mbufq_init(struct mbufq *q)
{
	q->head = q->tail = nullptr;
}

inline bool
mbufq_empty(const struct mbufq *q)
{
	return q->head == nullptr;
}

inline void
mbufq_enqueue(struct mbufq *q, struct mbuf *m)
{
	m->m_nextpkt = nullptr;
	if (q->tail == nullptr)
		q->head = m;
	else
		q->tail->m_nextpkt = m;
	q->tail = m;
}

inline struct mbuf *
mbufq_dequeue(struct mbufq *q)
{
	struct mbuf *m = q->head;
	if (m == nullptr)
		return nullptr;
	q->head = m->m_nextpkt;
	if (q->head == nullptr)
		q->tail = nullptr;
	m->m_nextpkt = nullptr;
	return m;
}

inline void
mbufq_drain(struct mbufq *q)
{
	struct mbuf *m;
	while ((m = mbufq_dequeue(q)) != nullptr)
		m_freem(m);
}

// A packet's context word: the raw socket a command came from, the SCO
// endpoint a transmitted SCO packet belongs to. Received packets carry
// their interface there, which the stack never reads.
inline void
m_setctx(struct mbuf *m, void *p)
{
	m->m_pkthdr.rcvif = (struct ifnet *)p;
}

inline void *
m_getctx(const struct mbuf *m)
{
	return (void *)(struct ifnet *)m->m_pkthdr.rcvif;
}

#endif
