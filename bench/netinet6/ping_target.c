// The board side of the ping benchmark: /sbin/init gives mvgbe0 10.9.6.2/24
// (its IPv6 link-local address comes with bringing the interface up), says
// "ping6-ready" and answers pings from the kernel until the host sends
// "quit" to UDP port 7000 (or nothing comes for two minutes).
#include "../../tests/netinet/inet_util.h"

static const struct { int64_t sec; int32_t usec; } __attribute__((packed, aligned(4))) tmo = {1, 0};
static uint8_t rbuf[2048];

// The compiler's division helpers name this for a division by zero.
int raise(int);
int
raise(int sig)
{
	(void)sig;
	return 0;
}

int
main(void)
{
	if (sk_open("/dev/console", O_RDWR, 0) == 0) {
		sk_dup2(0, 1);
		sk_dup2(0, 2);
	}
	int s = sk_socket(AF_INET, SOCK_DGRAM, 0);
	// Up first: bringing the interface up attaches IPv6 to it (an IPv4
	// address alone marks it up without that).
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	memcpy(ifr.name, "mvgbe0", 7);
	sk_ioctl(s, 0xc0906911, &ifr);
	*(short *)ifr.u.space |= 1;
	linen("ping6 up", sk_ioctl(s, 0x80906910, &ifr));
	struct aliasreq ar;
	memset(&ar, 0, sizeof(ar));
	memcpy(ar.name, "mvgbe0", 7);
	ar.addr = mk(0x0a090602, 0);
	ar.mask = mk(0xffffff00, 0);
	ar.mask.family = 0;
	ar.mask.len = 8;
	linen("ping6 aifaddr", sk_ioctl(s, 0x8040691a, &ar));
	struct sin any = mk(0, 7000);
	sk_bind(s, &any, sizeof(any));
	sk_setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	out_str("ping6-ready\n");
	out_flush();
	for (int idle = 0; idle < 120; idle++) {
		int g = sk_recvfrom(s, rbuf, sizeof(rbuf), 0, 0, 0);
		if (g == 4 && memcmp(rbuf, "quit", 4) == 0)
			break;
		if (g >= 0)
			idle = 0;
	}
	out_str("ping6-done\n");
	out_flush();
	sk_ioctl(1, 0x2000745eu, 0);
	sk_reboot(RB_HALT, 0);
	return 1;
}
