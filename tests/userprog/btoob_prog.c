// An out-of-band receive on every Bluetooth socket, each followed by the
// allocations that would reuse a receive buffer freed twice: a byte
// written to a local stream pair, a send whose address cannot be read,
// and the pair closed with the byte unread. A socket layer that frees the
// buffer in the protocol and again in soreceive hands one mbuf out twice
// and the close never ends. One line per step; the last is "btoob done".
#include "lib.h"

extern uint32_t fz_pid, fz_err, fz_r1;
uint32_t fz_call(uint32_t num, const uint32_t *args);

enum {
	SYS_write = 4, SYS_open = 5, SYS_close = 6, SYS_recvfrom = 29, SYS_ioctl = 54,
	SYS_dup2 = 90, SYS_sendto = 133, SYS_socketpair = 135, SYS_reboot = 208,
	SYS_socket = 394,
};
enum { AF_LOCAL = 1, AF_BLUETOOTH = 31, SOCK_STREAM = 1, SOCK_RAW = 3, SOCK_SEQPACKET = 5 };
enum { MSG_OOB = 1, O_RDWR = 2, RB_HALT = 8 };
#define TIOCDRAIN 0x2000745eu

static int
sc(uint32_t num, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f)
{
	const uint32_t args[10] = {a, b, c, d, e, f};
	const uint32_t r = fz_call(num, args);
	return fz_err ? -(int)r : (int)r;
}

static void
say(const char *name, const char *what, int v)
{
	out_str("btoob: ");
	out_str(name);
	out_str(what);
	out_dec(v);
	out_nl();
	out_flush();
}

static const struct {
	const char *name;
	uint32_t type, proto;
} socks[] = {
	{"hci", SOCK_RAW, 1},
	{"l2cap", SOCK_SEQPACKET, 2},
	{"rfcomm", SOCK_STREAM, 3},
	{"sco", SOCK_SEQPACKET, 4},
};

int
main(void)
{
	fz_pid = (uint32_t)sys_getpid();
	if (sc(SYS_open, (uint32_t)"/dev/console", O_RDWR, 0, 0, 0, 0) == 0) {
		sc(SYS_dup2, 0, 1, 0, 0, 0, 0);
		sc(SYS_dup2, 0, 2, 0, 0, 0, 0);
	}
	char buf[16];
	for (uint32_t i = 0; i < sizeof(socks) / sizeof(socks[0]); i++) {
		const int s = sc(SYS_socket, AF_BLUETOOTH, socks[i].type, socks[i].proto, 0, 0, 0);
		say(socks[i].name, " socket ", s < 0 ? s : 0);
		if (s < 0)
			continue;
		say(socks[i].name, " out-of-band receive ",
		    sc(SYS_recvfrom, (uint32_t)s, (uint32_t)buf, sizeof(buf), MSG_OOB, 0, 0));
		int sv[2];
		if (sc(SYS_socketpair, AF_LOCAL, SOCK_STREAM, 0, (uint32_t)sv, 0, 0) == 0) {
			sc(SYS_write, (uint32_t)sv[0], (uint32_t)"x", 1, 0, 0, 0);
			say(socks[i].name, " send to an unreadable address ",
			    sc(SYS_sendto, (uint32_t)sv[0], (uint32_t)"y", 1, 0, 0xbf000000u, 16));
			sc(SYS_close, (uint32_t)sv[1], 0, 0, 0, 0, 0);
			sc(SYS_close, (uint32_t)sv[0], 0, 0, 0, 0, 0);
		}
		say(socks[i].name, " closed ", sc(SYS_close, (uint32_t)s, 0, 0, 0, 0, 0));
	}
	out_str("btoob done\n");
	out_flush();
	sc(SYS_ioctl, 1, TIOCDRAIN, 0, 0, 0, 0);
	sc(SYS_reboot, RB_HALT, 0, 0, 0, 0, 0);
	return 1;
}
