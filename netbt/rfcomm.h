// RFCOMM: serial ports emulated over one L2CAP channel per pair of
// devices. A session is that channel with the multiplexer's state; each
// port is a data link connection (DLC) on it, named by its DLCI.
#ifndef _NETBT_RFCOMM_H_
#define _NETBT_RFCOMM_H_

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/callout.h"
#include "netbt/bluetooth.h"
#include "netbt/l2cap.h"

inline constexpr uint16_t RFCOMM_PSM = 0x0003;
inline constexpr int RFCOMM_CHANNEL_MIN = 1;
inline constexpr int RFCOMM_CHANNEL_MAX = 30;
inline constexpr int RFCOMM_MTU_MIN = 23;
inline constexpr int RFCOMM_MTU_MAX = 0x7FFF;
// Credits granted at most at a time, and the frames in flight without
// credit flow control.
inline constexpr int RFCOMM_CREDITS_MAX = 7;

// Frame types, the control octet with P/F clear.
enum : uint8_t {
	RFCOMM_FRAME_SABM = 0x2F,
	RFCOMM_FRAME_UA = 0x63,
	RFCOMM_FRAME_DM = 0x0F,
	RFCOMM_FRAME_DISC = 0x43,
	RFCOMM_FRAME_UIH = 0xEF,
};
inline constexpr uint8_t RFCOMM_PF = 0x10;

// Multiplexer command types, the type octet with EA and C/R clear.
enum : uint8_t {
	RFCOMM_MCC_NSC = 0x10,
	RFCOMM_MCC_TEST = 0x20,
	RFCOMM_MCC_RLS = 0x50,
	RFCOMM_MCC_FCOFF = 0x60,
	RFCOMM_MCC_PN = 0x80,
	RFCOMM_MCC_RPN = 0x90,
	RFCOMM_MCC_FCON = 0xA0,
	RFCOMM_MCC_MSC = 0xE0,
};

// Modem signals of MSC.
enum : uint8_t {
	RFCOMM_MSC_FC = 0x02,
	RFCOMM_MSC_RTC = 0x04,
	RFCOMM_MSC_RTR = 0x08,
	RFCOMM_MSC_DV = 0x80,
};

// The TS 07.10 frame check: 0xFF in, complemented out; a frame is good
// when the check over its covered bytes and its FCS leaves 0xCF.
uint8_t	rfcomm_fcs(const uint8_t *, int);
bool	rfcomm_fcs_good(const uint8_t *, int, uint8_t);

struct rfcomm_dlc;

// A frame handed to L2CAP, until it completes.
struct rfcomm_credit {
	struct rfcomm_dlc *rc_dlc;
	uint16_t rc_len;
	STAILQ_ENTRY(rfcomm_credit) rc_next;
};

enum : uint16_t {
	RFCOMM_SESSION_INITIATOR = 0x0001,
	RFCOMM_SESSION_CFC = 0x0002,
	RFCOMM_SESSION_FLOW_OFF = 0x0008,
	RFCOMM_SESSION_FREE = 0x0010,
};

enum : uint16_t {
	RFCOMM_SESSION_CLOSED = 0,
	RFCOMM_SESSION_WAIT_CONNECT = 1,
	RFCOMM_SESSION_OPEN = 2,
	RFCOMM_SESSION_WAIT_DISCONNECT = 3,
	RFCOMM_SESSION_LISTEN = 4,
};

struct rfcomm_session {
	struct l2cap_channel *rs_l2cap;
	uint16_t rs_flags;
	uint16_t rs_state;
	uint16_t rs_mtu;
	STAILQ_HEAD(, rfcomm_credit) rs_credits;
	LIST_HEAD(, rfcomm_dlc) rs_dlcs;
	callout_t rs_timeout;
	LIST_ENTRY(rfcomm_session) rs_next;
};

LIST_HEAD(rfcomm_session_list, rfcomm_session);
extern struct rfcomm_session_list rfcomm_session_active;
extern struct rfcomm_session_list rfcomm_session_listen;

enum : uint16_t {
	RFCOMM_DLC_DETACH = 0x0001,
	RFCOMM_DLC_SHUTDOWN = 0x0002,
};

enum : uint16_t {
	RFCOMM_DLC_CLOSED = 0,
	RFCOMM_DLC_WAIT_SESSION = 1,
	RFCOMM_DLC_WAIT_CONNECT = 2,
	RFCOMM_DLC_WAIT_SEND_SABM = 3,
	RFCOMM_DLC_WAIT_SEND_UA = 4,
	RFCOMM_DLC_WAIT_RECV_UA = 5,
	RFCOMM_DLC_OPEN = 6,
	RFCOMM_DLC_WAIT_DISCONNECT = 7,
	RFCOMM_DLC_LISTEN = 8,
};

struct rfcomm_dlc {
	struct rfcomm_session *rd_session;
	uint8_t rd_dlci;
	uint16_t rd_flags;
	uint16_t rd_state;
	uint16_t rd_mtu;
	int rd_mode;
	struct sockaddr_bt rd_laddr;
	struct sockaddr_bt rd_raddr;
	uint8_t rd_lmodem;
	uint8_t rd_rmodem;
	int rd_rxcred;
	int rd_rxsize;
	int rd_txcred;
	int rd_pending;
	callout_t rd_timeout;
	struct mbuf *rd_txbuf;
	const struct bt_proto_ops *rd_proto;
	void *rd_upper;
	LIST_ENTRY(rfcomm_dlc) rd_next;
};

// Options (socket level BTPROTO_RFCOMM).
enum : int {
	RFCOMM_OPT_MTU = 1,
	RFCOMM_OPT_FC_INFO = 2,
	RFCOMM_OPT_LM = 3,
};

struct rfcomm_fc_info {
	uint8_t lmodem;
	uint8_t rmodem;
	uint8_t tx_cred;
	uint8_t rx_cred;
	uint8_t cfc;
	uint8_t reserved;
};
static_assert(sizeof(struct rfcomm_fc_info) == 6);

// Sessions and frames (rfcomm_session.cc).
void	rfcomm_init(void);
struct rfcomm_session *rfcomm_session_alloc(struct rfcomm_session_list *,
	    const struct sockaddr_bt *);
void	rfcomm_session_free(struct rfcomm_session *);
struct rfcomm_session *rfcomm_session_lookup(const struct sockaddr_bt *,
	    const struct sockaddr_bt *);
int	rfcomm_session_send_frame(struct rfcomm_session *, uint8_t, uint8_t);
int	rfcomm_session_send_uih(struct rfcomm_session *, struct rfcomm_dlc *, int, struct mbuf *);
int	rfcomm_session_send_mcc(struct rfcomm_session *, int, uint8_t, const void *, int);
void	rfcomm_session_timeout(void *);
// The session's last DLC went: it waits for DISC's answer.
void	rfcomm_session_wait_disconnect(struct rfcomm_session *);

// DLCs below their owners (rfcomm_dlc.cc).
struct rfcomm_dlc *rfcomm_dlc_lookup(struct rfcomm_session *, int);
struct rfcomm_dlc *rfcomm_dlc_newconn(struct rfcomm_session *, int);
void	rfcomm_dlc_close(struct rfcomm_dlc *, int);
void	rfcomm_dlc_timeout(void *);
int	rfcomm_dlc_setmode(struct rfcomm_dlc *);
int	rfcomm_dlc_connect(struct rfcomm_dlc *);
int	rfcomm_dlc_open(struct rfcomm_dlc *);
void	rfcomm_dlc_start(struct rfcomm_dlc *);

// The DLC interface (rfcomm_upper.cc).
int	rfcomm_attach(struct rfcomm_dlc **, const struct bt_proto_ops *, void *);
int	rfcomm_bind(struct rfcomm_dlc *, const struct sockaddr_bt *);
void	rfcomm_sockaddr(struct rfcomm_dlc *, struct sockaddr_bt *);
void	rfcomm_peeraddr(struct rfcomm_dlc *, struct sockaddr_bt *);
int	rfcomm_connect(struct rfcomm_dlc *, const struct sockaddr_bt *);
int	rfcomm_listen(struct rfcomm_dlc *);
int	rfcomm_send(struct rfcomm_dlc *, struct mbuf *);
int	rfcomm_rcvd(struct rfcomm_dlc *, size_t);
int	rfcomm_disconnect(struct rfcomm_dlc *, int);
int	rfcomm_detach(struct rfcomm_dlc **);
int	rfcomm_setopt(struct rfcomm_dlc *, const struct sockopt *);
int	rfcomm_getopt(struct rfcomm_dlc *, struct sockopt *);

// Sockets (rfcomm_socket.cc).
int	rfcomm_usrreq(struct socket *, int, struct mbuf *, struct mbuf *, struct mbuf *,
	    struct lwp *);
int	rfcomm_ctloutput(int, struct socket *, struct sockopt *);

#endif
