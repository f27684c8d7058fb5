// UDP echo round trips from the board to the host over mvgbe0's TAP:
// /sbin/init of a root image. It gives mvgbe0 10.77.0.2/24 and sends
// ROUNDS datagrams of 64 bytes to 10.77.0.1:7777, one at a time, each
// waiting for its echo (resent after a second without one), then halts.
#include "../../tests/netinet/inet_util.h"

enum { ROUNDS = 27000 };
static const struct { int64_t sec; int32_t usec; } __attribute__((packed, aligned(4))) tmo = {1, 0};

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
	ar.addr = mk(0x0a4d0002, 0);
	ar.mask = mk(0xffffff00, 0);
	ar.mask.family = 0;
	ar.mask.len = 8;
	if (sk_ioctl(s, 0x8040691a, &ar) != 0) {
		out_str("bench: no address\n");
		out_flush();
	}
	sk_setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	struct sin echo = mk(0x0a4d0001, 7777);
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
	out_str("bench: done\n");
	out_flush();
	sk_reboot(RB_HALT, 0);
	return 1;
}
