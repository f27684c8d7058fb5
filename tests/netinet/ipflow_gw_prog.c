// The board as an IPv4 gateway with the flow cache: /sbin/init of an FFS
// root. cs0 takes 10.81.1.3/24, axe0 (a USB adapter) 10.81.2.3/24, and
// forwarding goes on. Datagrams to port 7000 steer it: "stats" prints
// the forwarded and fast-forwarded counters of net.inet.ip.stats and the
// table's two controls, "down"
// takes cs0's address (and so the route to its subnet) away, "up" gives
// it back, "max0" sets net.inet.ip.maxflows to 0, "quit" halts.
#include "inet_util.h"

enum { SIOCDIFADDR = 0x80906919u, IP_STAT_FORWARD = 9, IP_STAT_FASTFORWARD = 10, IP_NSTATS = 30 };

static const struct { int64_t sec; int32_t usec; } __attribute__((packed, aligned(4))) tmo = {1, 0};
static uint8_t rbuf[2048];
static uint64_t stats[IP_NSTATS];

static void
counters(void)
{
	const int mib[4] = {4, 2, 0, 24};
	uint32_t len = sizeof(stats);
	int r = sk_sysctl(mib, 4, stats, &len, 0, 0);
	if (r < 0 || len != sizeof(stats)) {
		linen("gateway stats", r < 0 ? r : -1);
		return;
	}
	out_str("gateway forward ");
	out_dec((int)stats[IP_STAT_FORWARD]);
	out_str(" fastforward ");
	out_dec((int)stats[IP_STAT_FASTFORWARD]);
	out_nl();
	int v = -1;
	uint32_t vl = sizeof(v);
	const int mf[4] = {4, 2, 0, 13};
	linen("gateway maxflows", sk_sysctl(mf, 4, &v, &vl, 0, 0) < 0 ? -1000 : v);
	const int hs[4] = {4, 2, 0, 19};
	linen("gateway hashsize", sk_sysctl(hs, 4, &v, &vl, 0, 0) < 0 ? -1000 : v);
	out_flush();
}

static int
addr_delete(int s, const char *name)
{
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	for (uint32_t i = 0; name[i] != 0 && i + 1 < sizeof(ifr.name); i++)
		ifr.name[i] = name[i];
	ifr.u.sin = mk(0x0a510103, 0);
	return sk_ioctl(s, SIOCDIFADDR, &ifr);
}

int
main(void)
{
	if (sk_open("/dev/console", O_RDWR, 0) == 0) {
		sk_dup2(0, 1);
		sk_dup2(0, 2);
	}
	int s = sk_socket(AF_INET, SOCK_DGRAM, 0);
	linen("gateway cs0", if_addr24(s, "cs0", 0x0a510103));
	linen("gateway axe0", if_addr24(s, "axe0", 0x0a510203));
	const int fwd[4] = {4, 2, 0, 1};
	int one = 1;
	linen("gateway forwarding", sk_sysctl(fwd, 4, 0, 0, &one, sizeof(one)));
	int u = sk_socket(AF_INET, SOCK_DGRAM, 0);
	struct sin any = mk(0, 7000);
	linen("gateway bind", sk_bind(u, &any, sizeof(any)));
	sk_setsockopt(u, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	out_str("gateway: ready\n");
	out_flush();
	const int mf[4] = {4, 2, 0, 13};
	const int hs[4] = {4, 2, 0, 19};
	int zero = 0;
	struct sin from;
	uint32_t flen;
	for (int idle = 0; idle < 120;) {
		flen = sizeof(from);
		int g = sk_recvfrom(u, rbuf, sizeof(rbuf), 0, &from, &flen);
		if (g < 0) {
			idle++;
			continue;
		}
		if (g == 4 && memcmp(rbuf, "quit", 4) == 0)
			break;
		if (g == 5 && memcmp(rbuf, "stats", 5) == 0)
			counters();
		else if (g == 4 && memcmp(rbuf, "down", 4) == 0)
			linen("gateway cs0 down", addr_delete(s, "cs0"));
		else if (g == 2 && memcmp(rbuf, "up", 2) == 0)
			linen("gateway cs0 up", if_addr24(s, "cs0", 0x0a510103));
		else if (g > 4 && g < 9 && memcmp(rbuf, "hash", 4) == 0) {
			int n = 0;
			for (int i = 4; i < g; i++)
				n = n * 10 + (rbuf[i] - '0');
			out_str("gateway hashsize ");
			out_dec(n);
			linen("", sk_sysctl(hs, 4, 0, 0, &n, sizeof(n)));
		} else if (g == 4 && memcmp(rbuf, "max0", 4) == 0)
			linen("gateway maxflows 0", sk_sysctl(mf, 4, 0, 0, &zero, sizeof(zero)));
	}
	out_str("gateway: done\n");
	out_flush();
	sk_ioctl(1, 0x2000745eu, 0);
	sk_reboot(RB_HALT, 0);
	return 1;
}
