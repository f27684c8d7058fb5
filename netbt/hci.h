// The host controller interface: units (one per controller), their
// baseband links, the inquiry memo cache, raw HCI sockets and the unit
// control requests.
#ifndef _NETBT_HCI_H_
#define _NETBT_HCI_H_

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/condvar.h"
#include "sys/callout.h"
#include "sys/time.h"
#include "netbt/bluetooth.h"

struct device;
struct socket;
struct sockopt;
struct lwp;
struct sockaddr;
struct sysctllog;

// Packet indicators, the first byte of every HCI packet in the stack.
enum : uint8_t {
	HCI_CMD_PKT = 0x01,
	HCI_ACL_DATA_PKT = 0x02,
	HCI_SCO_DATA_PKT = 0x03,
	HCI_EVENT_PKT = 0x04,
};

// Commands the stack sends itself.
enum : uint16_t {
	HCI_CMD_NOP = 0x0000,
	HCI_CMD_INQUIRY = 0x0401,
	HCI_CMD_CREATE_CON = 0x0405,
	HCI_CMD_DISCONNECT = 0x0406,
	HCI_CMD_ACCEPT_CON = 0x0409,
	HCI_CMD_REJECT_CON = 0x040A,
	HCI_CMD_AUTH_REQ = 0x0411,
	HCI_CMD_SET_CON_ENCRYPTION = 0x0413,
	HCI_CMD_CHANGE_CON_LINK_KEY = 0x0415,
	HCI_CMD_READ_CLOCK_OFFSET = 0x041F,
	HCI_CMD_WRITE_LINK_POLICY = 0x080D,
	HCI_CMD_RESET = 0x0C03,
	HCI_CMD_READ_LOCAL_VER = 0x1001,
	HCI_CMD_READ_LOCAL_COMMANDS = 0x1002,
	HCI_CMD_READ_LOCAL_FEATURES = 0x1003,
	HCI_CMD_READ_LOCAL_EXTENDED_FEATURES = 0x1004,
	HCI_CMD_READ_BUFFER_SIZE = 0x1005,
	HCI_CMD_READ_BDADDR = 0x1009,
};

// Events the stack acts on.
enum : uint8_t {
	HCI_EVENT_INQUIRY_RESULT = 0x02,
	HCI_EVENT_CON_COMPL = 0x03,
	HCI_EVENT_CON_REQ = 0x04,
	HCI_EVENT_DISCON_COMPL = 0x05,
	HCI_EVENT_AUTH_COMPL = 0x06,
	HCI_EVENT_ENCRYPTION_CHANGE = 0x08,
	HCI_EVENT_CHANGE_CON_LINK_KEY_COMPL = 0x09,
	HCI_EVENT_COMMAND_COMPL = 0x0E,
	HCI_EVENT_COMMAND_STATUS = 0x0F,
	HCI_EVENT_NUM_COMPL_PKTS = 0x13,
	HCI_EVENT_RETURN_LINK_KEYS = 0x15,
	HCI_EVENT_LINK_KEY_NOTIFICATION = 0x18,
	HCI_EVENT_READ_CLOCK_OFFSET_COMPL = 0x1C,
	HCI_EVENT_RSSI_RESULT = 0x22,
	HCI_EVENT_EXTENDED_RESULT = 0x2F,
	HCI_EVENT_USER_CONFIRM_REQ = 0x33,
	HCI_EVENT_USER_PASSKEY_NOTIFICATION = 0x3B,
	HCI_EVENT_VENDOR = 0xFF,
};

enum : uint8_t {
	HCI_LINK_SCO = 0x00,
	HCI_LINK_ACL = 0x01,
};

inline constexpr uint16_t hci_opcode(uint16_t ogf, uint16_t ocf) { return (uint16_t)(ogf << 10 | ocf); }
inline constexpr uint16_t hci_ogf(uint16_t op) { return (uint16_t)(op >> 10); }
inline constexpr uint16_t hci_ocf(uint16_t op) { return (uint16_t)(op & 0x3FF); }
inline constexpr uint16_t hci_con_handle(uint16_t h) { return (uint16_t)(h & 0x0FFF); }
inline constexpr uint16_t hci_pb_flag(uint16_t h) { return (uint16_t)((h >> 12) & 3); }

// The built-in supported-commands bitmap, kept for controllers that
// cannot report their own.
extern const uint8_t hci_cmds_v10[64];

// Driver statistics go through get_stats.
struct hci_ops {
	int	(*enable)(struct device *);
	void	(*disable)(struct device *);
	void	(*output_cmd)(struct device *, struct mbuf *);
	void	(*output_acl)(struct device *, struct mbuf *);
	void	(*output_sco)(struct device *, struct mbuf *);
	void	(*get_stats)(struct device *, struct bt_stats *, int);
	int	ipl;
};

enum : uint16_t {
	UNIT_UP = 0x0001,
	UNIT_RUNNING = 0x0002,
	UNIT_INIT_BDADDR = 0x0020,
	UNIT_INIT_BUFFER_SIZE = 0x0040,
	UNIT_INIT_FEATURES = 0x0080,
	UNIT_POWER_UP_NOOP = 0x0100,
	UNIT_INIT_COMMANDS = 0x0200,
	UNIT_MASTER = 0x0400,
	UNIT_INIT = 0x02E0,
};

struct hci_link;
struct hci_memo;

struct hci_unit {
	struct device *hci_dev;
	struct device *hci_bthub;
	const struct hci_ops *hci_if;
	bdaddr_t hci_bdaddr;
	uint16_t hci_flags;
	kcondvar_t hci_init_cv;
	uint16_t hci_packet_type;
	uint16_t hci_acl_mask;
	uint16_t hci_sco_mask;
	uint16_t hci_link_policy;
	uint16_t hci_lmp_mask;
	uint8_t hci_feat0[8];
	uint8_t hci_feat1[8];
	uint8_t hci_cmd_mask[64];
	uint16_t hci_max_acl_size;
	uint16_t hci_num_acl_pkts;
	uint16_t hci_max_acl_pkts;
	uint8_t hci_num_cmd_pkts;
	uint8_t hci_max_sco_size;
	uint16_t hci_num_sco_pkts;
	uint16_t hci_max_sco_pkts;
	TAILQ_HEAD(, hci_link) hci_links;
	LIST_HEAD(, hci_memo) hci_memos;
	void *hci_rxint;
	// Guards the five queues below and their lengths; taken after
	// bt_lock, never held across a call into the stack or the driver.
	kmutex_t hci_devlock;
	struct mbufq hci_eventq;
	struct mbufq hci_aclrxq;
	struct mbufq hci_scorxq;
	uint16_t hci_eventqlen;
	uint16_t hci_aclrxqlen;
	uint16_t hci_scorxqlen;
	struct mbufq hci_cmdwait;
	struct mbufq hci_scodone;
	struct hci_unit *hci_next;
};

// The units in attach order.
extern struct hci_unit *hci_unit_list;
extern struct hci_unit **hci_unit_tail;

enum : uint16_t {
	LINK_CLOSED = 0,
	LINK_WAIT_CONNECT = 1,
	LINK_WAIT_AUTH = 2,
	LINK_WAIT_ENCRYPT = 3,
	LINK_WAIT_SECURE = 4,
	LINK_OPEN = 5,
	LINK_BLOCK = 6,
};

enum : uint16_t {
	LINK_AUTH_REQ = 0x0001,
	LINK_ENCRYPT_REQ = 0x0002,
	LINK_SECURE_REQ = 0x0004,
	LINK_AUTH = 0x0008,
	LINK_ENCRYPT = 0x0010,
	LINK_SECURE = 0x0020,
	LINK_CREATE_CON = 0x0040,
};

// One L2CAP frame on its way out: its fragments not yet handed to the
// driver and those handed over but not yet reported complete.
struct l2cap_pdu {
	void *lp_chan;
	struct mbufq lp_data;
	TAILQ_ENTRY(l2cap_pdu) lp_next;
	uint32_t lp_pending;
};

struct sco_pcb;

struct hci_link {
	struct hci_unit *hl_unit;
	TAILQ_ENTRY(hci_link) hl_next;
	uint16_t hl_state;
	uint16_t hl_flags;
	bdaddr_t hl_bdaddr;
	uint16_t hl_handle;
	uint8_t hl_type;
	uint8_t hl_lastid;
	uint16_t hl_refcnt;
	uint16_t hl_mtu;
	uint16_t hl_flush;
	uint16_t hl_clock;
	TAILQ_HEAD(, l2cap_pdu) hl_txq;
	uint32_t hl_txqlen;
	struct mbuf *hl_rxp;
	callout_t hl_expire;
	TAILQ_HEAD(, l2cap_req) hl_reqs;
	struct hci_link *hl_link;
	struct sco_pcb *hl_sco;
	struct mbufq hl_data;
};

inline int hci_link_mode(const struct hci_link *hl) { return (hl->hl_flags >> 3) & 7; }

struct hci_memo {
	struct timeval time;
	bdaddr_t bdaddr;
	uint8_t page_scan_rep_mode;
	uint8_t page_scan_mode;
	uint16_t clock_offset;
	LIST_ENTRY(hci_memo) next;
};

// Raw socket filters: bit n-1 passes value n.
struct hci_filter {
	uint32_t mask[8];
};
static_assert(sizeof(struct hci_filter) == 32);

inline void
hci_filter_set(uint8_t bit, struct hci_filter *f)
{
	const unsigned n = (unsigned)bit - 1;
	f->mask[(n >> 5) & 7] |= 1u << (n & 31);
}

inline void
hci_filter_clr(uint8_t bit, struct hci_filter *f)
{
	const unsigned n = (unsigned)bit - 1;
	f->mask[(n >> 5) & 7] &= ~(1u << (n & 31));
}

inline bool
hci_filter_test(uint8_t bit, const struct hci_filter *f)
{
	const unsigned n = (unsigned)bit - 1;
	return (f->mask[(n >> 5) & 7] & (1u << (n & 31))) != 0;
}

enum : int {
	SOL_HCI = 1,
	HCI_OPT_EVENT_FILTER = 1,
	HCI_OPT_PACKET_FILTER = 2,
	HCI_OPT_DIRECTION = 3,
	SCM_HCI_DIRECTION = 3,
};

// Unit control record.
struct btreq {
	char btr_name[16];
	union {
		struct {
			bdaddr_t btri_bdaddr;
			uint16_t btri_flags;
			uint16_t btri_num_cmd;
			uint16_t btri_num_acl;
			uint16_t btri_num_sco;
			uint16_t btri_acl_mtu;
			uint16_t btri_sco_mtu;
			uint16_t btri_link_policy;
			uint16_t btri_packet_type;
			uint16_t btri_max_acl;
			uint16_t btri_max_sco;
		} btri;
		struct bt_stats btrs;
		struct {
			uint8_t btrf_page0[8];
			uint8_t btrf_page1[8];
		} btrf;
		uint8_t btr_area[40];
	} btru;
};
static_assert(sizeof(struct btreq) == 56);
static_assert(__builtin_offsetof(struct btreq, btru.btri.btri_flags) == 22);
static_assert(__builtin_offsetof(struct btreq, btru.btri.btri_max_sco) == 40);

#define btr_bdaddr btru.btri.btri_bdaddr
#define btr_flags btru.btri.btri_flags
#define btr_num_cmd btru.btri.btri_num_cmd
#define btr_num_acl btru.btri.btri_num_acl
#define btr_num_sco btru.btri.btri_num_sco
#define btr_acl_mtu btru.btri.btri_acl_mtu
#define btr_sco_mtu btru.btri.btri_sco_mtu
#define btr_link_policy btru.btri.btri_link_policy
#define btr_packet_type btru.btri.btri_packet_type
#define btr_max_acl btru.btri.btri_max_acl
#define btr_max_sco btru.btri.btri_max_sco
#define btr_stats btru.btrs
#define btr_features0 btru.btrf.btrf_page0
#define btr_features1 btru.btrf.btrf_page1

inline constexpr u_long btreq_ioc(int n) { return 0xC0380000ul | ('b' << 8) | (u_long)n; }
inline constexpr u_long BTREQ_GET_INFO = btreq_ioc(5);
inline constexpr u_long BTREQ_GET_INFO_ADDR = btreq_ioc(6);
inline constexpr u_long BTREQ_GET_NEXT = btreq_ioc(7);
inline constexpr u_long BTREQ_SET_FLAGS = btreq_ioc(8);
inline constexpr u_long BTREQ_SET_POLICY = btreq_ioc(9);
inline constexpr u_long BTREQ_SET_PTYPE = btreq_ioc(10);
inline constexpr u_long BTREQ_GET_STATS = btreq_ioc(11);
inline constexpr u_long BTREQ_ZERO_STATS = btreq_ioc(12);
inline constexpr u_long BTREQ_SET_SCO_MTU = btreq_ioc(17);
inline constexpr u_long BTREQ_GET_FEATURES = btreq_ioc(18);
static_assert(BTREQ_GET_INFO == 0xC0386205ul);
static_assert(BTREQ_GET_FEATURES == 0xC0386212ul);

// Units (hci_unit.cc).
struct hci_unit *hci_attach(const struct hci_ops *, struct device *, uint16_t);
void	hci_detach(struct hci_unit *);
int	hci_enable(struct hci_unit *);
void	hci_disable(struct hci_unit *);
struct hci_unit *hci_unit_lookup(const bdaddr_t *);
bool	hci_input_event(struct hci_unit *, struct mbuf *);
bool	hci_input_acl(struct hci_unit *, struct mbuf *);
bool	hci_input_sco(struct hci_unit *, struct mbuf *);
bool	hci_complete_sco(struct hci_unit *, struct mbuf *);
int	hci_send_cmd(struct hci_unit *, uint16_t, const void *, uint8_t);
void	hci_output_cmd(struct hci_unit *, struct mbuf *);
void	hci_num_cmds(struct hci_unit *, uint8_t);
void	hci_output_acl(struct hci_unit *, struct mbuf *);
void	hci_output_sco(struct hci_unit *, struct mbuf *);
void	hci_intr(void *);
const char *hci_unit_name(const struct hci_unit *);

// Events (hci_event.cc).
void	hci_event(struct mbuf *, struct hci_unit *);

// Links, memos and routing (hci_link.cc).
struct hci_link *hci_link_alloc(struct hci_unit *, const bdaddr_t *, uint8_t);
void	hci_link_free(struct hci_link *, int);
struct hci_link *hci_link_lookup_bdaddr(struct hci_unit *, const bdaddr_t *, uint8_t);
struct hci_link *hci_link_lookup_handle(struct hci_unit *, uint16_t);
struct hci_link *hci_acl_open(struct hci_unit *, const bdaddr_t *);
void	hci_acl_close(struct hci_link *, int);
struct hci_link *hci_acl_newconn(struct hci_unit *, const bdaddr_t *);
struct hci_link *hci_sco_newconn(struct hci_unit *, const bdaddr_t *);
int	hci_acl_setmode(struct hci_link *);
void	hci_acl_linkmode(struct hci_link *);
int	hci_acl_send(struct mbuf *, struct hci_link *, void *);
void	hci_acl_start(struct hci_link *);
void	hci_acl_complete(struct hci_link *, int);
void	hci_sco_complete(struct hci_link *, int);
void	hci_sco_start(struct hci_link *);
void	hci_acl_recv(struct mbuf *, struct hci_unit *);
void	hci_sco_recv(struct mbuf *, struct hci_unit *);
void	hci_acl_timeout(void *);
struct hci_memo *hci_memo_find(struct hci_unit *, const bdaddr_t *);
struct hci_memo *hci_memo_new(struct hci_unit *, const bdaddr_t *);
void	hci_memo_free(struct hci_memo *);
int	hci_route_lookup(bdaddr_t *, const bdaddr_t *);

// Raw sockets and unit control (hci_socket.cc, hci_ioctl.cc).
int	hci_usrreq(struct socket *, int, struct mbuf *, struct mbuf *, struct mbuf *, struct lwp *);
int	hci_ctloutput(int, struct socket *, struct sockopt *);
int	hci_ioctl(u_long, struct btreq *, struct lwp *);
void	hci_mtap(struct mbuf *, struct hci_unit *);
void	hci_drop(void *);
void	hci_init(void);

#endif
