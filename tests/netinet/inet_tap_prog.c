// IPv4 against the host's own stack over mvgbe0 and its TAP: /sbin/init
// of an FFS root. It gives mvgbe0 10.77.0.2/24, waits for the host's "go"
// on UDP port 7000, pings the host and uses its UDP echo service on port
// 7777, then echoes what the host sends to port 7000 until "quit".
#include "inet_util.h"

static const struct { int64_t sec; int32_t usec; } __attribute__((packed, aligned(4))) tmo = {1, 0};
static uint8_t buf[9000];
static uint8_t rbuf[9000];
static const uint32_t HOST = 0x0a4d0001, ME = 0x0a4d0002;

// Echo requests of n payload bytes to the host; the payload of the reply
// when it came back intact.
static int
ping_host(int s, int n, int seq)
{
	struct sin a = mk(HOST, 0);
	uint8_t *p = buf;
	memset(p, 0, 8);
	p[0] = 8;
	p[4] = 0x5a;
	p[5] = 0x17;
	p[7] = (uint8_t)seq;
	for (int i = 0; i < n; i++)
		p[8 + i] = (uint8_t)(i * 7 + seq);
	uint16_t c = cksum(p, 8 + n);
	p[2] = (uint8_t)(c >> 8);
	p[3] = (uint8_t)c;
	int r = sk_sendto(s, p, (uint32_t)(8 + n), 0, &a, sizeof(a));
	if (r < 0)
		return r;
	for (int tries = 0; tries < 6; tries++) {
		int g = sk_recvfrom(s, rbuf, sizeof(rbuf), 0, 0, 0);
		if (g < 0)
			return g;
		const int ihl = (rbuf[0] & 15) * 4;
		const uint8_t *q = rbuf + ihl;
		if (q[0] == 0 && q[4] == 0x5a && q[5] == 0x17 && q[7] == (uint8_t)seq) {
			if (cksum(q, g - ihl) != 0 || memcmp(q + 8, p + 8, (uint32_t)n) != 0)
				return -2;
			return g - ihl - 8;
		}
	}
	return -1;
}

int
main(void)
{
	if (sk_open("/dev/console", O_RDWR, 0) == 0) {
		sk_dup2(0, 1);
		sk_dup2(0, 2);
	}
	int s = sk_socket(AF_INET, SOCK_DGRAM, 0);
	struct aliasreq ar;
	memset(&ar, 0, sizeof(ar));
	memcpy(ar.name, "mvgbe0", 7);
	ar.addr = mk(ME, 0);
	ar.mask = mk(0xffffff00, 0);
	ar.mask.family = 0;
	ar.mask.len = 8;
	linen("tap aifaddr", sk_ioctl(s, 0x8040691a, &ar));
	struct sin any = mk(0, 7000);
	linen("tap bind", sk_bind(s, &any, sizeof(any)));
	sk_setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	int rb = 70000;
	sk_setsockopt(s, SOL_SOCKET, SO_RCVBUF, &rb, sizeof(rb));
	out_str("tap: ready\n");
	out_flush();
	struct sin from;
	uint32_t flen;
	int go = -1;
	for (int tries = 0; tries < 30 && go < 0; tries++) {
		flen = sizeof(from);
		int g = sk_recvfrom(s, rbuf, sizeof(rbuf), 0, &from, &flen);
		if (g == 2 && rbuf[0] == 'g' && rbuf[1] == 'o')
			go = 0;
	}
	linen("tap go", go);

	int raw = sk_socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
	sk_setsockopt(raw, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	sk_setsockopt(raw, SOL_SOCKET, SO_RCVBUF, &rb, sizeof(rb));
	static const int sizes[] = {1, 1472, 4000};
	for (unsigned k = 0; k < 3; k++) {
		out_str("board ping ");
		out_dec(sizes[k]);
		out_str(": ");
		int r = ping_host(raw, sizes[k], (int)k);
		out_str(r < 0 ? errname(r) : "");
		if (r >= 0)
			out_dec(r);
		out_nl();
		out_flush();
	}
	// The host's UDP echo service, small and fragmented both ways.
	struct sin echo = mk(HOST, 7777);
	static const int usizes[] = {5, 4000};
	for (unsigned k = 0; k < 2; k++) {
		const int n = usizes[k];
		for (int i = 0; i < n; i++)
			buf[i] = (uint8_t)(i + 3 * k);
		int r = sk_sendto(s, buf, (uint32_t)n, 0, &echo, sizeof(echo));
		int got = -1;
		for (int tries = 0; tries < 4 && r >= 0; tries++) {
			flen = sizeof(from);
			int g = sk_recvfrom(s, rbuf, sizeof(rbuf), 0, &from, &flen);
			if (g < 0)
				break;
			if (from.port == hs(7777)) {
				got = g == n && memcmp(rbuf, buf, (uint32_t)n) == 0 ? g : -2;
				break;
			}
		}
		out_str("board udp ");
		out_dec(n);
		out_str(": ");
		if (r < 0 || got < 0)
			out_str(errname(r < 0 ? r : got));
		else
			out_dec(got);
		out_nl();
		out_flush();
	}
	out_str("tap: serving\n");
	out_flush();
	int echoed = 0;
	for (int idle = 0; idle < 30;) {
		flen = sizeof(from);
		int g = sk_recvfrom(s, rbuf, sizeof(rbuf), 0, &from, &flen);
		if (g < 0) {
			idle++;
			continue;
		}
		if (g == 4 && memcmp(rbuf, "quit", 4) == 0)
			break;
		if (sk_sendto(s, rbuf, (uint32_t)g, 0, &from, flen) == g)
			echoed++;
	}
	linen("board echoed", echoed);
	out_str("tap: done\n");
	out_flush();
	sk_ioctl(1, 0x2000745eu, 0);
	sk_reboot(RB_HALT, 0);
	return 1;
}
