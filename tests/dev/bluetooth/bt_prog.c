// Raw HCI from a program, the /sbin/init of an FFS root: it puts com1 into
// raw mode with the "btuart" discipline, switches the unit on (the host's
// scripted controller answers the read-out on the pseudo-terminal), and
// shows what raw HCI sockets let root and an ordinary user send and see,
// and what the unit control requests answer.
#include "bt_line.h"


enum {
	EAGAIN_ = 35,
	AF_BT = 31, BTPROTO_HCI = 1, SOL_HCI = 1,
	HCI_OPT_EVENT_FILTER = 1, HCI_OPT_PACKET_FILTER = 2,
	BTREQ_GET_INFO = 0xC0386205u, BTREQ_GET_NEXT = 0xC0386207u,
	BTREQ_SET_FLAGS = 0xC0386208u, BTREQ_SET_POLICY = 0xC0386209u,
	BTREQ_GET_STATS = 0xC038620Bu,
};

struct sbt { uint8_t len, family, addr[6]; uint16_t psm; uint8_t channel, zero[5]; };
struct btreq {
	char name[16];
	union {
		struct {
			uint8_t addr[6];
			uint16_t flags, num_cmd, num_acl, num_sco, acl_mtu, sco_mtu, policy, ptype,
			    max_acl, max_sco;
		} i;
		uint32_t stats[10];
	} u;
};

int raise(int);
int
raise(int sig)
{
	(void)sig;
	return 0;
}

static uint8_t rbuf[512];

static struct sbt
bt_sa(const uint8_t *addr)
{
	struct sbt s;
	memset(&s, 0, sizeof(s));
	s.len = 16;
	s.family = AF_BT;
	if (addr != 0)
		memcpy(s.addr, addr, 6);
	return s;
}

// One record, waiting up to about 10 s; the length, or -EAGAIN.
static int
recv_wait(int s, uint8_t *buf, int len)
{
	struct { int64_t sec; int32_t nsec, pad; } t = {0, 10000000, 0};
	for (int i = 0; i < 1000; i++) {
		int n = sk_recvfrom(s, buf, (uint32_t)len, MSG_DONTWAIT, 0, 0);
		if (n != -EAGAIN_)
			return n;
		u_nanosleep(U(&t), 0, 0, 0, 0, 0);
	}
	return -EAGAIN_;
}

static int
cmd(int s, uint16_t op, int len)
{
	uint8_t b[16];
	memset(b, 0, sizeof(b));
	b[0] = 1;
	b[1] = (uint8_t)op;
	b[2] = (uint8_t)(op >> 8);
	b[3] = (uint8_t)len;
	return sk_sendto(s, b, (uint32_t)(4 + len), 0, 0, 0);
}

static void
setname(char *dst, const char *name)
{
	memset(dst, 0, 16);
	for (int i = 0; name[i] != 0 && i < 15; i++)
		dst[i] = name[i];
}

// Asks for the local name, which the controller answers with a link key
// notification ahead of the reply; says what the socket saw of the three.
static void
watch(int s, const char *who)
{
	char name[48];
	int n = cmd(s, 0x0C14, 0);
	setname(name, who);
	linen(name, n);
	int cmds = 0, keys = 0, replies = 0;
	for (int i = 0; i < 4 && replies == 0; i++) {
		int r = recv_wait(s, rbuf, sizeof(rbuf));
		if (r < 2)
			break;
		cmds += rbuf[0] == 1 && rbuf[1] == 0x14;
		keys += rbuf[0] == 4 && rbuf[1] == 0x18;
		replies += rbuf[0] == 4 && rbuf[1] == 0x0E;
	}
	out_str(who);
	out_str(" saw command ");
	out_dec(cmds);
	out_str(" key ");
	out_dec(keys);
	out_str(" reply ");
	out_dec(replies);
	out_nl();
	out_flush();
}

static void
drain(int s)
{
	while (sk_recvfrom(s, rbuf, sizeof(rbuf), MSG_DONTWAIT, 0, 0) > 0)
		;
}

static void
open_filters(int s)
{
	uint32_t all[8];
	memset(all, 0xff, sizeof(all));
	sk_setsockopt(s, SOL_HCI, HCI_OPT_EVENT_FILTER, all, sizeof(all));
	sk_setsockopt(s, SOL_HCI, HCI_OPT_PACKET_FILTER, all, sizeof(all));
}

int
main(void)
{
	(void)bt_line_open("btuart");

	int s = sk_socket(AF_BT, SOCK_RAW, BTPROTO_HCI);
	linen("bt socket", s);
	struct btreq br;
	memset(&br, 0, sizeof(br));
	linen("bt first unit", sk_ioctl(s, BTREQ_GET_NEXT, &br));
	line("bt unit name", br.name);
	linen("bt past the last unit", sk_ioctl(s, BTREQ_GET_NEXT, &br));
	setname(br.name, "btuart0");
	br.u.i.flags = 1;
	linen("bt up", sk_ioctl(s, BTREQ_SET_FLAGS, &br));
	linen("bt flags", br.u.i.flags & 0x2e3);
	memset(&br, 0, sizeof(br));
	setname(br.name, "btuart0");
	linen("bt info", sk_ioctl(s, BTREQ_GET_INFO, &br));
	linen("bt acl mtu", br.u.i.acl_mtu);
	linen("bt acl buffers", br.u.i.max_acl);
	linen("bt address last byte", br.u.i.addr[5]);
	uint8_t addr[6];
	memcpy(addr, br.u.i.addr, 6);
	br.u.i.policy = 7;
	linen("bt policy", sk_ioctl(s, BTREQ_SET_POLICY, &br));
	linen("bt policy kept", br.u.i.policy);

	// The default filter: Command Complete and Status only.
	struct sbt any = bt_sa(0), unit = bt_sa(addr);
	linen("bt bind", sk_bind(s, &any, sizeof(any)));
	linen("bt connect", sk_connect(s, &unit, sizeof(unit)));
	// What it saw unbound while the unit's address was still zero.
	drain(s);
	linen("bt read bdaddr", cmd(s, 0x1009, 0));
	int n = recv_wait(s, rbuf, sizeof(rbuf));
	linen("bt reply length", n);
	linen("bt reply event", n > 1 ? rbuf[1] : -1);
	linen("bt reply opcode", n > 5 ? rbuf[4] | rbuf[5] << 8 : -1);

	int pid = sk_fork();
	if (pid == 0) {
		sk_setuid(1000);
		int u = sk_socket(AF_BT, SOCK_RAW, BTPROTO_HCI);
		linen("user bind", sk_bind(u, &unit, sizeof(unit)));
		linen("user connect", sk_connect(u, &unit, sizeof(unit)));
		linen("user reset", cmd(u, 0x0C03, 0));
		linen("user inquiry 4", cmd(u, 0x0401, 4));
		linen("user policy", sk_ioctl(u, BTREQ_SET_POLICY, &br));
		linen("user read bdaddr", cmd(u, 0x1009, 0));
		(void)recv_wait(u, rbuf, sizeof(rbuf));
		open_filters(u);
		watch(u, "user");
		sk_exit(0);
	}
	int st = 0;
	sk_wait4(pid, &st, 0, 0);
	drain(s);
	open_filters(s);
	watch(s, "root");

	memset(&br, 0, sizeof(br));
	setname(br.name, "btuart0");
	linen("bt stats", sk_ioctl(s, BTREQ_GET_STATS, &br));
	linen("bt err_rx", (int)br.u.stats[1]);
	linen("bt evt_rx counted", br.u.stats[3] > 6);
	linen("bt cmd_tx counted", br.u.stats[2] > 6);
	out_str("bt: done\n");
	out_flush();
	sk_ioctl(1, 0x2000745eu, 0);
	sk_reboot(RB_HALT, 0);
	return 1;
}
