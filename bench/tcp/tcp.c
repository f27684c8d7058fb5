// TCP bulk transfer over lo0: /sbin/init gives lo0 127.0.0.1/8, connects
// to its own listener and moves 1,536 MiB from a child process to the parent
// in 64 KiB writes. The phase is bracketed by "tcp-start" and "tcp-done";
// then the share of received segments that took header prediction.
#include "lib.h"

int sk_open(const char *, int, int);
int sk_close(int);
int sk_read(int, void *, uint32_t);
int sk_write(int, const void *, uint32_t);
int sk_reboot(int, const char *);
int sk_fork(void);
int sk_wait4(int, int *, int, void *);
void sk_exit(int) __attribute__((noreturn));
int sk_socket(int, int, int);
int sk_bind(int, const void *, uint32_t);
int sk_connect(int, const void *, uint32_t);
int sk_listen(int, int);
int sk_accept(int, void *, uint32_t *);
int sk_ioctl(int, uint32_t, void *);
int sk_dup2(int, int);
int sk_sysctl(const int *, uint32_t, void *, uint32_t *, const void *, uint32_t);

enum { AF_INET = 2, SOCK_STREAM = 1, O_RDWR = 2, RB_HALT = 8, CHUNK = 65536, MIB = 3072 };

struct sin { uint8_t len, family; uint16_t port; uint32_t addr; uint8_t zero[8]; };
struct aliasreq { char name[16]; struct sin addr, dst, mask; };

int raise(int);
int
raise(int sig)
{
	(void)sig;
	return 0;
}

static struct sin
mk(uint32_t a, uint16_t port)
{
	struct sin s;
	memset(&s, 0, sizeof(s));
	s.len = 16;
	s.family = AF_INET;
	s.port = (uint16_t)((port >> 8) | (port << 8));
	s.addr = (a >> 24) | ((a >> 8) & 0xff00) | ((a << 8) & 0xff0000) | (a << 24);
	return s;
}

static uint8_t chunk[CHUNK];
static uint64_t st[76];

int
main(void)
{
	if (sk_open("/dev/console", O_RDWR, 0) == 0) {
		sk_dup2(0, 1);
		sk_dup2(0, 2);
	}
	int s = sk_socket(AF_INET, 2, 0);
	struct aliasreq ar;
	memset(&ar, 0, sizeof(ar));
	memcpy(ar.name, "lo0", 4);
	ar.addr = mk(0x7f000001, 0);
	ar.mask = mk(0xff000000, 0);
	ar.mask.family = 0;
	ar.mask.len = 8;
	sk_ioctl(s, 0x8040691a, &ar);
	sk_close(s);
	int l = sk_socket(AF_INET, SOCK_STREAM, 0);
	struct sin a = mk(0x7f000001, 5100);
	sk_bind(l, &a, sizeof(a));
	sk_listen(l, 1);
	int c = sk_socket(AF_INET, SOCK_STREAM, 0);
	if (sk_connect(c, &a, sizeof(a)) != 0) {
		out_str("tcp: connect failed\n");
		out_flush();
		sk_reboot(RB_HALT, 0);
	}
	int as = sk_accept(l, 0, 0);
	out_str("tcp-start\n");
	out_flush();
	sk_ioctl(1, 0x2000745eu, 0);	// drained: the host times from here
	int pid = sk_fork();
	if (pid == 0) {
		sk_close(as);
		for (int i = 0; i < MIB * 16; i++)
			for (int off = 0; off < CHUNK;) {
				int w = sk_write(c, chunk + off, CHUNK - off);
				if (w <= 0)
					sk_exit(1);
				off += w;
			}
		sk_close(c);
		sk_exit(0);
	}
	sk_close(c);
	uint32_t total = 0;	// MIB MiB is past a signed word
	for (;;) {
		int r = sk_read(as, chunk, CHUNK);
		if (r <= 0)
			break;
		total += (uint32_t)r;
	}
	out_str("tcp-done\n");
	out_flush();
	sk_ioctl(1, 0x2000745eu, 0);
	int stat;
	sk_wait4(pid, &stat, 0, 0);
	const int mib[4] = {4, 2, 6, 30};
	uint32_t len = sizeof(st);
	sk_sysctl(mib, 4, st, &len, 0, 0);
	// Received segments with data or acknowledgement: rcvpack + rcvackpack;
	// predicted: preddat + predack.
	const uint64_t pred = st[52] + st[51], all = st[29] + st[47];
	out_str("tcp-kib ");
	out_dec((int)(total >> 10));
	out_nl();
	out_str("tcp-predicted-permille ");
	out_dec(all ? (int)(pred * 1000 / all) : 0);
	out_nl();
	out_flush();
	sk_ioctl(1, 0x2000745eu, 0);
	sk_reboot(RB_HALT, 0);
	return 1;
}
