// The ARM side of bench_kttcp_board: /sbin/init of the IQ80321's wd0 root,
// fxp0 as 10.9.0.2/24. It takes one TCP connection on port 7200 and
// receives its stream in pieces: WARM MiB through the kernel TCP device
// untimed (the connection at full speed), then MIB MiB through the device
// and MIB MiB with read(2) into a 64 KiB buffer, on the same socket, as
// four halves in the order device, read(2), read(2), device. Each method's
// time by the board's clock ("NAME-us N": the device's own elapsed time,
// gettimeofday around the reads), the bytes taken; then it halts.
#include "inet_util.h"
#include "../../tests/dev/kttcp/kttcp_user.h"


int sk_gettimeofday(void *, void *);

struct timeval {
	int64_t sec;
	int32_t usec, pad;
};

// Each timed piece: half of a method's MIB MiB.
static const uint32_t HALF = MIB << 19;
static uint8_t buf[65536];

static int64_t
now_us(void)
{
	struct timeval tv;
	memset(&tv, 0, sizeof(tv));
	sk_gettimeofday(&tv, 0);
	return tv.sec * 1000000 + tv.usec;
}

static void
us(const char *name, int64_t v)
{
	out_str(name);
	out_str("-us ");
	out_dec((int)v);
	out_nl();
	out_flush();
}

// Bytes through the device; its own time in *t.
static uint32_t
device(int kfd, int c, uint32_t n, int64_t *t)
{
	struct kttcp_io_args a;
	memset(&a, 0, sizeof(a));
	a.totalsize = n;
	a.socket = c;
	if (sk_ioctl(kfd, KTTCP_IO_RECV, &a) != 0)
		return 0;
	*t = a.sec * 1000000 + a.usec;
	return (uint32_t)a.bytesdone;
}

int
main(void)
{
	if (sk_open("/dev/console", O_RDWR, 0) == 0) {
		sk_dup2(0, 1);
		sk_dup2(0, 2);
	}
	static uint32_t args[32];
	sk_mount("ext2fs", "/", MNT_UPDATE, args, 0);
	sk_mknod("/dev/kttcp", S_IFCHR | 0600, KTTCP_MAJOR << 8 | 0);
	int kfd = sk_open("/dev/kttcp", O_RDWR, 0);
	int s = sk_socket(AF_INET, SOCK_DGRAM, 0);
	if_addr24(s, "fxp0", 0x0a090002);
	sk_close(s);
	int l = sk_socket(AF_INET, SOCK_STREAM, 0);
	struct sin here = mk(0, 7200);
	sk_bind(l, &here, sizeof(here));
	sk_listen(l, 1);
	if (kfd < 0) {
		linen("kttcp-open", kfd);
		sk_reboot(RB_HALT, 0);
	}
	line("kttcp-ready", "");
	uint8_t peer[16];
	uint32_t plen = sizeof(peer);
	int c = sk_accept(l, peer, &plen);
	int64_t t = 0, dev_us = 0, read_us = 0;
	uint32_t got = device(kfd, c, WARM << 20, &t);
	// Device, read(2), read(2), device: a connection that still speeds up
	// (or slows down) favours neither.
	for (int i = 0; i < 4; i++) {
		if (i == 0 || i == 3) {
			got += device(kfd, c, HALF, &t);
			dev_us += t;
			continue;
		}
		int64_t t0 = now_us();
		for (uint32_t left = HALF; left > 0;) {
			int n = sk_read(c, buf, left < sizeof(buf) ? left : sizeof(buf));
			if (n <= 0)
				break;
			left -= (uint32_t)n;
			got += (uint32_t)n;
		}
		read_us += now_us() - t0;
	}
	us("kttcp-dev", dev_us);
	us("kttcp-read", read_us);
	linen("kttcp-bytes", (int)got);
	sk_close(c);
	sk_ioctl(1, 0x2000745eu, 0);
	sk_reboot(RB_HALT, 0);
	return 1;
}
