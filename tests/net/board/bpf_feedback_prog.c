// Capture feedback on every kind of interface the image has: for each, a
// capture descriptor bound to it with feedback on writes one 256-byte
// frame, which goes out and comes back in through the interface's input
// routine, or is dropped where the interface has none. One line per
// interface, then the board halts.
#include "lib.h"

#define CALL(name, num)							\
__attribute__((naked, unused)) static int				\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_write, 4)
CALL(u_open, 5)
CALL(u_close, 6)
CALL(u_ioctl, 54)
CALL(u_dup2, 90)
CALL(u_reboot, 208)
CALL(u_socket, 394)
CALL(u_mknod, 450)
CALL(u_mount, 410)

#define U(x) ((uint32_t)(uintptr_t)(x))

enum { O_RDWR = 2, RB_HALT = 8, AF_INET = 2, SOCK_DGRAM = 2, S_IFCHR = 0020000, IFF_UP = 1 };
#define SIOCSIFFLAGS 0x80906910u
#define SIOCGIFFLAGS 0xc0906911u
#define SIOCIFCREATE 0x8090697au
#define BIOCSETIF 0x8090426cu
#define BIOCSFEEDBACK 0x8004427du
#define BIOCGFEEDBACK 0x4004427cu
#define BIOCGDLT 0x4004426au
#define TIOCDRAIN 0x2000745eu

struct ifreq { char name[16]; union { int16_t flags; uint8_t space[128]; } u; };
_Static_assert(sizeof(struct ifreq) == 144, "interface request");

// The interfaces of the default image: the configured pseudo-devices
// (made here when they are cloned) and the board's Ethernet port.
static const char *const ifnames[] = {
	"lo0", "tun0", "tap0", "mvgbe0", "gif0", "gre0", "stf0", "faith0", "ppp0", "pppoe0",
	"vlan0", "bridge0",
};

static uint8_t frame[256];

static const char *
errname(int r)
{
	if (r >= 0)
		return "0";
	switch (-r) {
	case 5: return "EIO";
	case 6: return "ENXIO";
	case 17: return "EEXIST";
	case 22: return "EINVAL";
	case 40: return "EMSGSIZE";
	case 47: return "EAFNOSUPPORT";
	case 50: return "ENETDOWN";
	case 51: return "ENETUNREACH";
	case 55: return "ENOBUFS";
	case 64: return "EHOSTDOWN";
	case 65: return "EHOSTUNREACH";
	default: {
		static char num[16];
		int v = -r, k = 0;
		char t[8];
		do {
			t[k++] = (char)('0' + v % 10);
			v /= 10;
		} while (v != 0);
		memcpy(num, "errno ", 6);
		for (int i = 0; i < k; i++)
			num[6 + i] = t[k - 1 - i];
		num[6 + k] = 0;
		return num;
	}
	}
}

static void
field(const char *name, int r)
{
	out_str(" ");
	out_str(name);
	out_str(" ");
	out_str(errname(r));
}

static void
name16(char *to, const char *s)
{
	memset(to, 0, 16);
	for (int i = 0; s[i] != 0 && i < 15; i++)
		to[i] = s[i];
}

static int
if_up(int s, const char *name)
{
	struct ifreq r;
	memset(&r, 0, sizeof(r));
	name16(r.name, name);
	const int e = u_ioctl((uint32_t)s, SIOCGIFFLAGS, U(&r), 0, 0, 0);
	if (e < 0)
		return e;
	r.u.flags |= IFF_UP;
	return u_ioctl((uint32_t)s, SIOCSIFFLAGS, U(&r), 0, 0, 0);
}

static void
feedback_case(int s, const char *name)
{
	struct ifreq r;
	memset(&r, 0, sizeof(r));
	name16(r.name, name);
	const int made = u_ioctl((uint32_t)s, SIOCIFCREATE, U(&r), 0, 0, 0);
	out_str(name);
	out_str(":");
	field("create", made == -17 ? 0 : made);
	field("up", if_up(s, name));
	const int bpf = u_open(U("/dev/bpf"), O_RDWR, 0, 0, 0, 0);
	if (bpf < 0) {
		field("open", bpf);
		out_nl();
		out_flush();
		return;
	}
	field("attach", u_ioctl((uint32_t)bpf, BIOCSETIF, U(&r), 0, 0, 0));
	uint32_t dlt = 0xffffffff, on = 1, got = 0;
	u_ioctl((uint32_t)bpf, BIOCGDLT, U(&dlt), 0, 0, 0);
	field("feedback", u_ioctl((uint32_t)bpf, BIOCSFEEDBACK, U(&on), 0, 0, 0));
	u_ioctl((uint32_t)bpf, BIOCGFEEDBACK, U(&got), 0, 0, 0);
	out_str(" on ");
	out_dec((int)got);
	out_str(" dlt ");
	out_dec((int)dlt);
	const int n = u_write((uint32_t)bpf, U(frame), sizeof(frame), 0, 0, 0);
	if (n >= 0) {
		out_str(" write ");
		out_dec(n);
	} else {
		field("write", n);
	}
	// A second frame: a copy that was taken in (or dropped) left the
	// interface and the descriptor as they were.
	const int again = u_write((uint32_t)bpf, U(frame), sizeof(frame), 0, 0, 0);
	out_str(again == n ? " again same" : " again differs");
	out_nl();
	out_flush();
	u_close((uint32_t)bpf, 0, 0, 0, 0, 0);
}

int
main(void)
{
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	// The nodes live on a tmpfs over /dev: the root is mounted read-only.
	struct { int32_t version; uint32_t nm[2], sm[2], uid, gid, mode; } ta;
	memset(&ta, 0, sizeof(ta));
	ta.version = 1;
	ta.mode = 0755;
	out_str("nodes:");
	field("tmpfs", u_mount(U("tmpfs"), U("/dev"), 0, U(&ta), sizeof(ta), 0));
	field("bpf", u_mknod(U("/dev/bpf"), S_IFCHR | 0600, 32 << 8, 0, 0, 0));
	field("tun0", u_mknod(U("/dev/tun0"), S_IFCHR | 0600, 33 << 8, 0, 0, 0));
	field("tap0", u_mknod(U("/dev/tap0"), S_IFCHR | 0600, 169 << 8, 0, 0, 0));
	out_nl();
	// A broadcast Ethernet frame of an experimental type nobody takes:
	// on the link types without a header the same bytes are the packet.
	for (int i = 0; i < 6; i++)
		frame[i] = 0xff;
	for (int i = 6; i < 12; i++)
		frame[i] = (uint8_t)(0x10 + i);
	frame[12] = 0x88;
	frame[13] = 0xb5;
	for (unsigned i = 14; i < sizeof(frame); i++)
		frame[i] = (uint8_t)i;
	const int s = u_socket(AF_INET, SOCK_DGRAM, 0, 0, 0, 0);
	for (unsigned i = 0; i < sizeof(ifnames) / sizeof(ifnames[0]); i++)
		feedback_case(s, ifnames[i]);
	out_str("bpffb: done\n");
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	for (;;)
		;
}
