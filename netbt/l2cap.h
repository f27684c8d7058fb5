// L2CAP: logical channels multiplexed over an ACL link, their signalling
// requests, and the channel interface every owner of a channel uses.
#ifndef _NETBT_L2CAP_H_
#define _NETBT_L2CAP_H_

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/callout.h"
#include "sys/endian.h"
#include "netbt/bluetooth.h"
#include "netbt/hci.h"

// How a channel, DLC or SCO endpoint calls its owner; each gets the
// owner's argument first.
struct bt_proto_ops {
	void	(*connecting)(void *);
	void	(*connected)(void *);
	void	(*disconnected)(void *, int);
	void	*(*newconn)(void *, struct sockaddr_bt *, struct sockaddr_bt *);
	void	(*complete)(void *, int);
	void	(*linkmode)(void *, int);
	void	(*input)(void *, struct mbuf *);
};

// A flow description, as the QoS option carries it (little-endian).
struct l2cap_qos {
	uint8_t flags;
	uint8_t service_type;
	uint32_t token_rate;
	uint32_t token_bucket_size;
	uint32_t peak_bandwidth;
	uint32_t latency;
	uint32_t delay_variation;
};

enum : uint8_t {
	L2CAP_QOS_NO_TRAFFIC = 0,
	L2CAP_QOS_BEST_EFFORT = 1,
	L2CAP_QOS_GUARANTEED = 2,
};

inline constexpr int L2CAP_QOS_SIZE = 22;
inline constexpr uint16_t L2CAP_MTU_MINIMUM = 48;
inline constexpr uint16_t L2CAP_MTU_DEFAULT = 672;
inline constexpr uint16_t L2CAP_FLUSH_TIMO_DEFAULT = 0xFFFF;
inline constexpr uint16_t L2CAP_SIGNAL_CID = 0x0001;
inline constexpr uint16_t L2CAP_CLT_CID = 0x0002;
inline constexpr uint16_t L2CAP_FIRST_CID = 0x0040;
inline constexpr uint16_t L2CAP_LAST_CID = 0xFFFE;

extern const struct l2cap_qos l2cap_default_qos;
// The option's 22 bytes of a flow description.
void	l2cap_qos_put(uint8_t *, const struct l2cap_qos *);

enum : uint16_t {
	CHAN_CLOSED = 0,
	CHAN_WAIT_SEND_CONNECT_REQ = 1,
	CHAN_WAIT_RECV_CONNECT_RSP = 2,
	CHAN_WAIT_SEND_CONNECT_RSP = 3,
	CHAN_WAIT_CONFIG = 4,
	CHAN_OPEN = 5,
	CHAN_WAIT_DISCONNECT = 6,
};

enum : uint16_t {
	CHAN_SHUTDOWN = 0x0001,
	CHAN_WAIT_CONFIG_REQ = 0x0002,
	CHAN_WAIT_CONFIG_RSP = 0x0004,
};

enum : int {
	L2CAP_LM_AUTH = 0x1,
	L2CAP_LM_ENCRYPT = 0x2,
	L2CAP_LM_SECURE = 0x4,
};

struct l2cap_channel {
	struct hci_link *lc_link;
	uint16_t lc_state;
	uint16_t lc_flags;
	uint8_t lc_ident;
	uint16_t lc_lcid;
	struct sockaddr_bt lc_laddr;
	uint16_t lc_rcid;
	struct sockaddr_bt lc_raddr;
	int lc_mode;
	uint16_t lc_imtu;
	uint16_t lc_omtu;
	uint16_t lc_flush;
	struct l2cap_qos lc_iqos;
	struct l2cap_qos lc_oqos;
	uint8_t lc_pending;
	struct mbufq lc_txq;
	const struct bt_proto_ops *lc_proto;
	void *lc_upper;
	LIST_ENTRY(l2cap_channel) lc_next;
};

LIST_HEAD(l2cap_channel_list, l2cap_channel);
extern struct l2cap_channel_list l2cap_active_list;
extern struct l2cap_channel_list l2cap_listen_list;

// An outstanding signalling request and its response timer.
struct l2cap_req {
	struct hci_link *lr_link;
	struct l2cap_channel *lr_chan;
	uint8_t lr_code;
	uint8_t lr_id;
	callout_t lr_rtx;
	TAILQ_ENTRY(l2cap_req) lr_next;
};

// Signalling command codes.
enum : uint8_t {
	L2CAP_COMMAND_REJ = 0x01,
	L2CAP_CONNECT_REQ = 0x02,
	L2CAP_CONNECT_RSP = 0x03,
	L2CAP_CONFIG_REQ = 0x04,
	L2CAP_CONFIG_RSP = 0x05,
	L2CAP_DISCONNECT_REQ = 0x06,
	L2CAP_DISCONNECT_RSP = 0x07,
	L2CAP_ECHO_REQ = 0x08,
	L2CAP_ECHO_RSP = 0x09,
	L2CAP_INFO_REQ = 0x0A,
	L2CAP_INFO_RSP = 0x0B,
};

enum : uint16_t {
	L2CAP_REJ_NOT_UNDERSTOOD = 0,
	L2CAP_REJ_MTU_EXCEEDED = 1,
	L2CAP_REJ_INVALID_CID = 2,
};

enum : uint16_t {
	L2CAP_SUCCESS = 0,
	L2CAP_PENDING = 1,
	L2CAP_PSM_NOT_SUPPORTED = 2,
	L2CAP_SECURITY_BLOCK = 3,
	L2CAP_NO_RESOURCES = 4,
};

enum : uint16_t {
	L2CAP_UNACCEPTABLE_PARAMS = 1,
	L2CAP_REJECT = 2,
	L2CAP_UNKNOWN_OPTION = 3,
};

enum : uint8_t {
	L2CAP_OPT_HINT_BIT = 0x80,
	L2CAP_OPT_MTU = 1,
	L2CAP_OPT_FLUSH_TIMO = 2,
	L2CAP_OPT_QOS = 3,
};

// Channel options (socket level BTPROTO_L2CAP).
enum : int {
	L2CAP_OPT_IMTU = 1,
	L2CAP_OPT_OMTU = 2,
	L2CAP_OPT_IQOS = 3,
	L2CAP_OPT_OQOS = 4,
	L2CAP_OPT_FLUSH = 5,
	L2CAP_OPT_LM = 6,
};

struct sockopt;
struct socket;
struct lwp;

// Lower layer (l2cap_lower.cc).
void	l2cap_init(void);
int	l2cap_cid_alloc(struct l2cap_channel *);
struct l2cap_channel *l2cap_cid_lookup(uint16_t);
int	l2cap_request_alloc(struct l2cap_channel *, uint8_t);
struct l2cap_req *l2cap_request_lookup(struct hci_link *, uint8_t);
void	l2cap_request_free(struct l2cap_req *);
void	l2cap_rtx(void *);
int	l2cap_setmode(struct l2cap_channel *);
int	l2cap_start(struct l2cap_channel *);
void	l2cap_close(struct l2cap_channel *, int);

// Signalling (l2cap_signal.cc).
void	l2cap_recv_signal(struct mbuf *, struct hci_link *);
int	l2cap_send_signal(struct hci_link *, uint8_t, uint8_t, uint16_t, const void *);
int	l2cap_send_command_rej(struct hci_link *, uint8_t, uint16_t, uint16_t = 0, uint16_t = 0);
int	l2cap_send_connect_req(struct l2cap_channel *);
int	l2cap_send_config_req(struct l2cap_channel *);
int	l2cap_send_disconnect_req(struct l2cap_channel *);
int	l2cap_send_connect_rsp(struct hci_link *, uint8_t, uint16_t, uint16_t, uint16_t);

// Channel interface (l2cap_upper.cc).
int	l2cap_attach(struct l2cap_channel **, const struct bt_proto_ops *, void *);
int	l2cap_bind(struct l2cap_channel *, const struct sockaddr_bt *);
void	l2cap_sockaddr(struct l2cap_channel *, struct sockaddr_bt *);
void	l2cap_peeraddr(struct l2cap_channel *, struct sockaddr_bt *);
int	l2cap_connect(struct l2cap_channel *, const struct sockaddr_bt *);
int	l2cap_listen(struct l2cap_channel *);
int	l2cap_send(struct l2cap_channel *, struct mbuf *);
int	l2cap_disconnect(struct l2cap_channel *, int);
int	l2cap_detach(struct l2cap_channel **);
int	l2cap_setopt(struct l2cap_channel *, const struct sockopt *);
int	l2cap_getopt(struct l2cap_channel *, struct sockopt *);
// A mode keeps its three bits; secure implies encrypted, encrypted
// implies authenticated.
int	l2cap_lm_normalise(int);
// The channel's required mode; an open channel asks its link for it at
// once (EINPROGRESS while the link works on it).
int	l2cap_set_lm(struct l2cap_channel *, int);

// Sockets (l2cap_socket.cc).
int	l2cap_usrreq(struct socket *, int, struct mbuf *, struct mbuf *, struct mbuf *,
	    struct lwp *);
int	l2cap_ctloutput(int, struct socket *, struct sockopt *);

#endif
