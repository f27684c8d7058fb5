// The kernel TCP device against the host's stack: /sbin/init of the
// IQ80321's wd0 root, fxp0 as 10.78.0.2/24 on the test's TAP. It makes
// /dev/kttcp and, on port 7200, takes two connections from the host: on
// the first the device receives N bytes of the host's stream and read(2)
// takes the rest, which must go on where the device stopped (byte i of the
// stream is i mod 251); the second peer closes after 400000 bytes of a
// receive of 1000000. Then it sends nothing and 1000000 bytes through the
// device into the host's sink on port 7201. One line per answer; then it
// halts the board.
#include "inet_util.h"
#include "kttcp_user.h"

static const uint32_t ME = 0x0a4e0002, HOST = 0x0a4e0001;
static const uint32_t N = 1000000;

static uint8_t buf[8192];
static int kfd;

// "name: error bytes", the error 0 or negative; the time must be a sound
// one (microseconds below a second) when the request succeeded.
static int
request(const char *name, uint32_t cmd, int s, uint32_t total)
{
	struct kttcp_io_args a;
	memset(&a, 0, sizeof(a));
	a.totalsize = total;
	a.socket = s;
	int r = sk_ioctl(kfd, cmd, &a);
	out_str(name);
	out_str(": ");
	out_dec(r);
	out_str(" ");
	out_dec((int)a.bytesdone);
	if (r == 0 && (a.sec < 0 || a.usec < 0 || a.usec >= 1000000))
		out_str(" bad time");
	out_nl();
	out_flush();
	return r;
}

static int
accepted(int l)
{
	uint8_t peer[16];
	uint32_t len = sizeof(peer);
	return sk_accept(l, peer, &len);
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
	linen("kttcp mknod", sk_mknod("/dev/kttcp", S_IFCHR | 0600, KTTCP_MAJOR << 8 | 0));
	kfd = sk_open("/dev/kttcp", O_RDWR, 0);
	linen("kttcp open", kfd < 0 ? kfd : 0);
	int s = sk_socket(AF_INET, SOCK_DGRAM, 0);
	linen("kttcp aifaddr", if_addr24(s, "fxp0", ME));
	sk_close(s);
	int l = sk_socket(AF_INET, SOCK_STREAM, 0);
	struct sin here = mk(0, 7200);
	sk_bind(l, &here, sizeof(here));
	linen("kttcp listen", sk_listen(l, 2));
	line("kttcp", "ready");

	int c = accepted(l);
	request("kttcp recv", KTTCP_IO_RECV, c, N);
	// N mod 251, where the stream must go on.
	uint32_t rest = 0, wrong = 0, want = N - 251 * 3984;
	for (;;) {
		int n = sk_read(c, buf, sizeof(buf));
		if (n <= 0)
			break;
		for (int i = 0; i < n; i++) {
			if (buf[i] != want)
				wrong++;
			want = want == 250 ? 0 : want + 1;
		}
		rest += (uint32_t)n;
	}
	linen("kttcp rest", (int)rest);
	linen("kttcp rest out of place", (int)wrong);
	sk_close(c);

	c = accepted(l);
	request("kttcp recv from a closing peer", KTTCP_IO_RECV, c, 1000000);
	sk_close(c);
	sk_close(l);

	c = sk_socket(AF_INET, SOCK_STREAM, 0);
	struct sin sink = mk(HOST, 7201);
	linen("kttcp connect", sk_connect(c, &sink, sizeof(sink)));
	request("kttcp send nothing", KTTCP_IO_SEND, c, 0);
	request("kttcp send", KTTCP_IO_SEND, c, N);
	sk_close(c);
	line("kttcp", "done");
	sk_ioctl(1, 0x2000745eu, 0);
	sk_reboot(RB_HALT, 0);
	return 1;
}
