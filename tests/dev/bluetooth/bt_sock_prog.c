// L2CAP, RFCOMM and SCO sockets from a program, the /sbin/init of an FFS
// root: com1 takes the "btuart" discipline (or "bcsp", built with BT_BCSP;
// built with BT_USB the unit is ubt0's, its SCO frame size chosen through
// its "config" node first), the unit is switched on, and
// the program talks to the remote device behind the host's scripted
// controller: an L2CAP channel to its echo service, an RFCOMM stream on
// channel 5, and SCO audio on the same ACL link.
#include "bt_line.h"

CALL(u_accept, 30)
CALL(u_listen, 106)

enum {
	EAGAIN_ = 35, SOCK_STREAM_ = 1, SOCK_SEQPACKET_ = 5,
	AF_BT = 31, BTPROTO_HCI = 1, BTPROTO_L2CAP = 2, BTPROTO_RFCOMM = 3, BTPROTO_SCO = 4,
	L2CAP_OPT_OMTU = 2, L2CAP_OPT_LM = 6, RFCOMM_OPT_FC_INFO = 2, SCO_OPT_MTU = 1,
	BTREQ_GET_INFO = 0xC0386205u, BTREQ_GET_NEXT = 0xC0386207u, BTREQ_SET_FLAGS = 0xC0386208u,
	BTREQ_GET_STATS = 0xC038620Bu,
};

struct sbt { uint8_t len, family, addr[6]; uint16_t psm; uint8_t channel, zero[5]; };
struct btreq {
	char name[16];
	union {
		struct {
			uint8_t addr[6];
			uint16_t flags;
		} i;
		uint8_t area[40];
	} u;
};

int raise(int);
int
raise(int sig)
{
	(void)sig;
	return 0;
}

static const uint8_t remote[6] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
static const uint8_t nobody[6] = {0x0F, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A};
static const uint8_t caller[6] = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
static uint8_t out[1024], in[1024];

static struct sbt
bt_sa(const uint8_t *addr, uint16_t psm, uint8_t channel)
{
	struct sbt s;
	memset(&s, 0, sizeof(s));
	s.len = 16;
	s.family = AF_BT;
	memcpy(s.addr, addr, 6);
	s.psm = psm;
	s.channel = channel;
	return s;
}

// Reads until want bytes came or about 10 s passed; what came.
static int
read_wait(int s, uint8_t *buf, int want)
{
	struct { int64_t sec; int32_t nsec, pad; } t = {0, 10000000, 0};
	int got = 0;
	for (int i = 0; i < 1000 && got < want; i++) {
		int n = sk_recvfrom(s, buf + got, (uint32_t)(want - got), MSG_DONTWAIT, 0, 0);
		if (n > 0) {
			got += n;
			continue;
		}
		if (n != -EAGAIN_)
			return got > 0 ? got : n;
		u_nanosleep(U(&t), 0, 0, 0, 0, 0);
	}
	return got;
}

static void
fill(int n, int seed)
{
	for (int i = 0; i < n; i++)
		out[i] = (uint8_t)(i * 13 + seed);
}

static int
sockopt_int(int s, int level, int name)
{
	int v = -1;
	uint32_t len = sizeof(v);
	int r = sk_getsockopt(s, level, name, &v, &len);
	return r < 0 ? r : v;
}

static void
l2cap(void)
{
	int s = sk_socket(AF_BT, SOCK_SEQPACKET_, BTPROTO_L2CAP);
	linen("l2 socket", s >= 0);
	int lm = 4;
	linen("l2 set lm", sk_setsockopt(s, BTPROTO_L2CAP, L2CAP_OPT_LM, &lm, sizeof(lm)));
	linen("l2 lm", sockopt_int(s, BTPROTO_L2CAP, L2CAP_OPT_LM));
	lm = 0;
	sk_setsockopt(s, BTPROTO_L2CAP, L2CAP_OPT_LM, &lm, sizeof(lm));
	struct sbt even = bt_sa(remote, 0x0100, 0), echo = bt_sa(remote, 0x1001, 0);
	linen("l2 even psm", sk_connect(s, &even, sizeof(even)));
	linen("l2 connect", sk_connect(s, &echo, sizeof(echo)));
	uint16_t omtu = 0;
	uint32_t len = sizeof(omtu);
	sk_getsockopt(s, BTPROTO_L2CAP, L2CAP_OPT_OMTU, &omtu, &len);
	linen("l2 omtu", omtu);
	fill(500, 1);
	linen("l2 write", sk_sendto(s, out, 500, 0, 0, 0));
	int n = read_wait(s, in, 500);
	linen("l2 echo", n);
	linen("l2 echo same", n == 500 && memcmp(in, out, 500) == 0);
	linen("l2 write omtu+1", sk_sendto(s, out, (uint32_t)omtu + 1, 0, 0, 0));
	linen("l2 write empty", sk_sendto(s, out, 0, 0, 0, 0));
	linen("l2 close", sk_close(s));
}

static void
sco(void)
{
	int s = sk_socket(AF_BT, SOCK_SEQPACKET_, BTPROTO_SCO);
	linen("sco socket", s >= 0);
	struct sbt none = bt_sa(nobody, 0, 0), peer = bt_sa(remote, 0, 0);
	linen("sco no acl", sk_connect(s, &none, sizeof(none)));
	sk_close(s);
	s = sk_socket(AF_BT, SOCK_SEQPACKET_, BTPROTO_SCO);
	linen("sco connect", sk_connect(s, &peer, sizeof(peer)));
	uint16_t mtu = 0;
	uint32_t len = sizeof(mtu);
	sk_getsockopt(s, BTPROTO_SCO, SCO_OPT_MTU, &mtu, &len);
	linen("sco mtu", mtu);
	fill(mtu, 7);
	linen("sco write mtu-1", sk_sendto(s, out, (uint32_t)mtu - 1, 0, 0, 0));
	linen("sco write", sk_sendto(s, out, mtu, 0, 0, 0));
	int n = read_wait(s, in, mtu);
	linen("sco echo", n);
	linen("sco echo same", n == mtu && memcmp(in, out, mtu) == 0);
	linen("sco close", sk_close(s));
}

static void
rfcomm(void)
{
	int s = sk_socket(AF_BT, SOCK_STREAM_, BTPROTO_RFCOMM);
	linen("rf socket", s >= 0);
	struct sbt zero = bt_sa(remote, 0, 0), big = bt_sa(remote, 0, 31), five = bt_sa(remote, 0, 5);
	linen("rf channel 0", sk_connect(s, &zero, sizeof(zero)));
	linen("rf channel 31", sk_connect(s, &big, sizeof(big)));
	linen("rf connect", sk_connect(s, &five, sizeof(five)));
	fill(300, 3);
	linen("rf write", sk_sendto(s, out, 300, 0, 0, 0));
	int n = read_wait(s, in, 300);
	linen("rf echo", n);
	linen("rf echo same", n == 300 && memcmp(in, out, 300) == 0);
	uint8_t fc[6];
	uint32_t len = sizeof(fc);
	memset(fc, 0xff, sizeof(fc));
	linen("rf fc info", sk_getsockopt(s, BTPROTO_RFCOMM, RFCOMM_OPT_FC_INFO, fc, &len));
	linen("rf fc credit flow", fc[4]);
	linen("rf fc local signals", fc[0]);
	// SCO rides on the ACL link the RFCOMM session holds.
	sco();
	linen("rf close", sk_close(s));
}

// A listening socket takes the channel a remote device opens to us: the
// program asks the controller (Write Scan Enable) to let the caller in.
static void
listener(int h)
{
	int s = sk_socket(AF_BT, SOCK_SEQPACKET_, BTPROTO_L2CAP);
	struct sbt any = bt_sa(nobody, 0x1003, 0);
	memset(any.addr, 0, 6);
	linen("ls bind", sk_bind(s, &any, sizeof(any)));
	linen("ls listen", u_listen((uint32_t)s, 1, 0, 0, 0, 0));
	uint8_t cmd[5] = {1, 0x1A, 0x0C, 1, 3};
	linen("ls page me", sk_sendto(h, cmd, sizeof(cmd), 0, 0, 0));
	struct sbt peer;
	uint32_t plen = sizeof(peer);
	memset(&peer, 0, sizeof(peer));
	int a = u_accept((uint32_t)s, U(&peer), U(&plen), 0, 0, 0);
	linen("ls accept", a >= 0);
	linen("ls peer is the caller", plen == 16 && memcmp(peer.addr, caller, 6) == 0);
	linen("ls peer psm", peer.psm);
	int n = read_wait(a, in, 21);
	linen("ls read", n);
	linen("ls hello", n == 21 && memcmp(in, "hello from the caller", 21) == 0);
	linen("ls reply", sk_sendto(a, "hello from the board", 20, 0, 0, 0));
	// The reply leaves before the channel closes.
	struct { int64_t sec; int32_t nsec, pad; } t = {0, 200000000, 0};
	u_nanosleep(U(&t), 0, 0, 0, 0, 0);
	linen("ls close", sk_close(a));
	sk_close(s);
}

#ifdef BT_USB
// ubt0's node under "hw" and the number of its leaf name; -1 when missing.
static int ubt_mib[3] = {6, -1, -1};

static int
ubt_node(const char *leaf)
{
	if (ubt_mib[1] < 0)
		ubt_mib[1] = sysctl_child_num(ubt_mib, 1, "ubt0");
	ubt_mib[2] = sysctl_child_num(ubt_mib, 2, leaf);
	return ubt_mib[2];
}

static int
ubt_get(const char *leaf)
{
	int v = -1;
	uint32_t len = sizeof(v);
	if (ubt_node(leaf) < 0)
		return -1;
	int r = sk_sysctl(ubt_mib, 3, &v, &len, 0, 0);
	return r < 0 ? r : v;
}

static int
ubt_set(const char *leaf, int v)
{
	if (ubt_node(leaf) < 0)
		return -1;
	return sk_sysctl(ubt_mib, 3, 0, 0, &v, sizeof(v));
}
#endif

int
main(void)
{
#if defined(BT_USB)
	if (sk_open("/dev/console", O_RDWR, 0) == 0) {
		sk_dup2(0, 1);
		sk_dup2(0, 2);
	}
	linen("ubt alt_config", ubt_get("alt_config"));
	linen("ubt sco_rxsize", ubt_get("sco_rxsize"));
	linen("ubt config 6", ubt_set("config", 6));
	linen("ubt config -1", ubt_set("config", -1));
	linen("ubt config 2", ubt_set("config", 2));
	linen("ubt config", ubt_get("config"));
	linen("ubt sco_rxsize", ubt_get("sco_rxsize"));
	linen("ubt sco_txsize", ubt_get("sco_txsize"));
	// Out, and off the line, before the unit's hub prints its attach line.
	out_flush();
	sk_ioctl(1, 0x2000745eu, 0);
#elif defined(BT_BCSP)
	(void)bt_line_open("bcsp");
#else
	(void)bt_line_open("btuart");
#endif
	int h = sk_socket(AF_BT, SOCK_RAW, BTPROTO_HCI);
	struct btreq br;
	memset(&br, 0, sizeof(br));
	linen("bt first unit", sk_ioctl(h, BTREQ_GET_NEXT, &br));
	br.u.i.flags = 1;
	linen("bt up", sk_ioctl(h, BTREQ_SET_FLAGS, &br));
#ifdef BT_USB
	linen("ubt config while up", ubt_set("config", 1));
#endif
	// Commands from the raw socket go to the unit it is connected to.
	sk_ioctl(h, BTREQ_GET_INFO, &br);
	struct sbt unit = bt_sa(br.u.i.addr, 0, 0);
	linen("bt raw connect", sk_connect(h, &unit, sizeof(unit)));

	l2cap();
	rfcomm();
	listener(h);
#ifdef BT_USB
	// Read Scan Enable makes the controller send an SCO packet that loses
	// the transport's framing; the two halted records count receive
	// errors in the unit's statistics.
	uint8_t vendor[4] = {1, 0x19, 0x0C, 0};
	linen("ubt stats", sk_ioctl(h, BTREQ_GET_STATS, &br));
	uint32_t err_rx = 0, base = 0;
	memcpy(&base, br.u.area + 4, 4);
	sk_sendto(h, vendor, sizeof(vendor), 0, 0, 0);
	struct { int64_t sec; int32_t nsec, pad; } rest = {0, 10000000, 0};
	for (int i = 0; i < 500 && err_rx < base + 2; i++) {
		u_nanosleep(U(&rest), 0, 0, 0, 0, 0);
		sk_ioctl(h, BTREQ_GET_STATS, &br);
		memcpy(&err_rx, br.u.area + 4, 4);
	}
	linen("ubt receive errors", (int)(err_rx - base));
	// Out, and off the line, before the hub prints its detach line.
	out_flush();
	sk_ioctl(1, 0x2000745eu, 0);
	sk_ioctl(h, BTREQ_GET_INFO, &br);
	br.u.i.flags = 0;
	linen("bt down", sk_ioctl(h, BTREQ_SET_FLAGS, &br));
	linen("ubt config when down", ubt_set("config", 5));
	linen("ubt sco_rxsize", ubt_get("sco_rxsize"));
#endif
	out_str("bt: done\n");
	out_flush();
	sk_ioctl(1, 0x2000745eu, 0);
	sk_reboot(RB_HALT, 0);
	return 1;
}
