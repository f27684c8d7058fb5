// The Bluetooth stack for tests: processes, mbufs, sockets and the
// Bluetooth domain as start-up makes them; a scripted controller behind
// the driver operations; recorders in place of the link layer's owners.
#ifndef _TESTS_NETBT_BT_ENV_H_
#define _TESTS_NETBT_BT_ENV_H_

#include "sys/types.h"
#include "sys/device.h"
#include "netbt/hci.h"

void	bt_boot(void);

// A controller as the test scripts it. With answer set it replies to the
// power-up read-out as a controller with these settings would.
struct btctl {
	struct device dev;
	struct hci_unit *unit;
	bool answer;
	bool answer_reset;
	// A no-op Command Status as the driver's enable returns.
	bool noop_on_enable;
	uint8_t credit;
	bdaddr_t bdaddr;
	uint16_t acl_mtu;
	uint8_t sco_mtu;
	uint16_t acl_pkts;
	uint16_t sco_pkts;
	uint8_t features[8];
	uint8_t ext_max_page;
	uint8_t ext_page1[8];
	uint8_t version;
	uint8_t commands[64];
	// Read Local Supported Commands answered first one byte short, with
	// a bitmap of zeros, then in full.
	bool commands_short_first;
	// What left for the controller, in order.
	uint16_t ops[512];
	int nops;
	struct mbufq cmds;
	struct mbufq acl;
	int nacl;
	// SCO packets the driver holds; the test hands them back complete.
	struct mbufq sco;
	int nsco;
	int enabled;
	int disabled;
	struct bt_stats stats;
	int stats_cleared;
};

extern struct btctl *btctl_current;

// A controller named "btctlN" with a default answer set (address
// 11:22:33:44:55:NN, ACL MTU 310 with 8 buffers, SCO 64 with 4,
// version 1.2 and every command).
struct btctl *btctl_attach(int n, uint16_t flags = 0);
// Switches the unit on through the flags request, as the administrator.
int	btctl_up(struct btctl *);

// Packets from the controller, through the driver's input routines.
bool	bt_event(struct btctl *, uint8_t code, const uint8_t *params, int len);
bool	bt_acl(struct btctl *, uint16_t handle_flags, const uint8_t *payload, int len);
bool	bt_sco(struct btctl *, uint16_t handle, const uint8_t *payload, int len);
// Lets the unit's soft interrupt run until its queues are empty.
void	bt_settle(struct btctl *);
// The next recorded command (opcode and parameters); false when none.
bool	bt_next_cmd(struct btctl *, uint16_t *opcode, uint8_t *params, int *len);
void	bt_forget_cmds(struct btctl *);
// An open ACL link with this handle to the address, as an incoming
// connection leaves it.
struct hci_link *bt_open_link(struct btctl *, const bdaddr_t *, uint16_t handle);

inline bdaddr_t
bt_addr(uint8_t last)
{
	bdaddr_t a = {{last, 0x55, 0x44, 0x33, 0x22, 0x11}};
	return a;
}

// What the link layer handed its owners.
struct bt_upper_log {
	int frames;
	int frame_len[64];
	uint16_t clock_at_first;
	uint8_t last_frame[2048];
	int last_len;
	int closed;
	int close_error;
	int notified;
	bool listening;
	int chan_next;
	int chan_complete;
};
extern struct bt_upper_log bt_upper;



// The seeded xorshift generator of the bounded random-input tests.
inline uint32_t
bt_rnd(uint32_t *seed)
{
	*seed ^= *seed << 13;
	*seed ^= *seed >> 17;
	*seed ^= *seed << 5;
	return *seed;
}

// The kernel's console into a buffer, for the messages the stack prints.
void	bt_console_capture(void);
bool	bt_console_has(const char *);
// An event packet as given, length byte and all.
bool	bt_event_raw(struct btctl *, const uint8_t *bytes, int len);
#endif
