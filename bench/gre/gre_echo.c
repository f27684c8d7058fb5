// UDP echo round trips from the board to the host through gre0: /sbin/init
// of a root image. It gives mvgbe0 10.77.0.2/24, gre0 the tunnel
// 10.77.0.2 -> 10.77.0.1 with inner addresses 10.86.0.2 -> 10.86.0.1,
// sends ROUNDS datagrams of 64 bytes to 10.86.0.1:7777 one at a time, each
// waiting for its echo (resent after a second without one), then a burst
// of BURST datagrams without waiting, and halts.
#include "../../tests/netinet/inet_util.h"

enum { ROUNDS = 9000, BURST = 200 };
enum { SIOCIFCREATE = 0x8090697a, SIOCAIFADDR = 0x8040691a, GRESADDRS = 0x80906965,
	GRESADDRD = 0x80906966 };
static const struct { int64_t sec; int32_t usec; } __attribute__((packed, aligned(4))) tmo = {1, 0};

static int
aifaddr(int s, const char *name, uint32_t a, uint32_t d, uint32_t mask)
{
	struct aliasreq ar;
	memset(&ar, 0, sizeof(ar));
	for (int i = 0; name[i] != 0; i++)
		ar.name[i] = name[i];
	ar.addr = mk(a, 0);
	if (d != 0)
		ar.dst = mk(d, 0);
	ar.mask = mk(mask, 0);
	ar.mask.family = 0;
	ar.mask.len = 8;
	return sk_ioctl(s, SIOCAIFADDR, &ar);
}

static int
tunnel(int s, uint32_t cmd, uint32_t a)
{
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	memcpy(ifr.name, "gre0", 5);
	ifr.u.sin = mk(a, 0);
	return sk_ioctl(s, cmd, &ifr);
}

int
main(void)
{
	if (sk_open("/dev/console", O_RDWR, 0) == 0) {
		sk_dup2(0, 1);
		sk_dup2(0, 2);
	}
	int s = sk_socket(AF_INET, SOCK_DGRAM, 0);
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	memcpy(ifr.name, "gre0", 5);
	if (aifaddr(s, "mvgbe0", 0x0a4d0002, 0, 0xffffff00) != 0 ||
	    sk_ioctl(s, SIOCIFCREATE, &ifr) != 0 || tunnel(s, GRESADDRS, 0x0a4d0002) != 0 ||
	    tunnel(s, GRESADDRD, 0x0a4d0001) != 0 ||
	    aifaddr(s, "gre0", 0x0a560002, 0x0a560001, 0xffffffff) != 0) {
		out_str("bench: no tunnel\n");
		out_flush();
	}
	sk_setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	struct sin echo = mk(0x0a560001, 7777);
	static uint8_t buf[64], rbuf[2048];
	int done = 0, lost = 0;
	for (int i = 0; i < ROUNDS && lost < 20; i++) {
		buf[0] = (uint8_t)(i >> 8);
		buf[1] = (uint8_t)i;
		for (;;) {
			sk_sendto(s, buf, sizeof(buf), 0, &echo, sizeof(echo));
			int g = sk_recvfrom(s, rbuf, sizeof(rbuf), 0, 0, 0);
			if (g == (int)sizeof(buf) && rbuf[0] == buf[0] && rbuf[1] == buf[1])
				break;
			if (g < 0 && ++lost >= 20)
				break;
		}
		done++;
	}
	out_str("bench rounds: ");
	out_dec(done);
	out_nl();
	// A burst the sender queue meets faster than it drains; refused sends
	// are the queue's overflows.
	int refused = 0;
	buf[0] = buf[1] = 0xff;
	for (int i = 0; i < BURST; i++)
		if (sk_sendto(s, buf, sizeof(buf), 0, &echo, sizeof(echo)) < 0)
			refused++;
	out_str("bench burst refused: ");
	out_dec(refused);
	out_nl();
	out_str("bench: done\n");
	out_flush();
	// The console drained before the halt's own lines.
	sk_ioctl(1, 0x2000745eu, 0);
	sk_reboot(RB_HALT, 0);
	return 1;
}
