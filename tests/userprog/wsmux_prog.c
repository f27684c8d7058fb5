// Run as the first program of a root image: an input multiplexer as a
// program sees it, one line per answer, then it halts the board.
//   opens    the control node refuses readers; one reader at a time
//   members  a multiplexer into itself; forty members list as thirty-two
//   queue    255 records then no room; reads below a record; kqueue data
//            per record in both versions; a version change discards
#include "lib.h"

#define CALL(name, num)							\
__attribute__((naked)) static int					\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_open, 5)
CALL(u_close, 6)
CALL(u_read, 3)
CALL(u_ioctl, 54)
CALL(u_dup2, 90)
CALL(u_reboot, 208)
CALL(u_kqueue, 344)
CALL(u_mount, 410)
CALL(u_kevent, 435)
CALL(u_mknod, 450)

enum { O_RDONLY = 0, O_WRONLY = 1, O_RDWR = 2, O_NONBLOCK = 4, RB_HALT = 8,
	MNT_UPDATE = 0x10000, S_IFCHR = 0x2000 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu
#define ADD_DEVICE 0x80085761u
#define LIST_DEVICES 0xc1045763u
#define INJECTEVENT 0x80145764u
#define SETVERSION 0x80045719u

struct muxdev { int32_t type, idx; };
struct muxlist { int32_t n; struct muxdev d[32]; };
struct event { uint32_t type; int32_t value; uint32_t sec_lo, sec_hi, nsec; };
struct kev {
	uint32_t ident;
	int32_t filter;
	uint32_t flags, fflags;
	uint32_t data_lo, data_hi;
	uint32_t udata;
} __attribute__((packed));

static struct muxlist list;
static struct event evs[8];
static uint32_t zero_ts[4];

static void
line(const char *what, int v)
{
	out_str(what);
	out_str(": ");
	out_dec(v);
	out_nl();
}

static int
inject(int fd, int value)
{
	struct event e = {6, value, 0, 0, 0};
	return u_ioctl(fd, INJECTEVENT, U(&e), 0, 0, 0);
}

// The read filter's data for the node, or the error.
static int
kdata(int kq, int fd)
{
	struct kev ch = {U(fd), 0, 1, 0, 0, 0, 0};	// the read filter, added
	struct kev got = {0, 0, 0, 0, 0, 0, 0};
	int n = u_kevent(kq, U(&ch), 1, U(&got), 1, U(zero_ts));
	if (n < 0)
		return n;
	return n == 0 ? 0 : (int)got.data_lo;
}

int
main(void)
{
	static uint32_t args[32];
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	line("remount", u_mount(U("ext2fs"), U("/"), MNT_UPDATE, U(args), 0, 0));
	line("mknod", u_mknod(U("/dev/wsmux0"), S_IFCHR | 0600, 73 << 8, 0, 0, 0));
	line("mknod ctl", u_mknod(U("/dev/wsmuxctl0"), S_IFCHR | 0600, (73 << 8) | 0x80, 0, 0,
	    0));
	line("open ctl for reading", u_open(U("/dev/wsmuxctl0"), O_RDONLY, 0, 0, 0, 0));
	int ctl = u_open(U("/dev/wsmuxctl0"), O_WRONLY, 0, 0, 0, 0);
	line("open ctl", ctl < 0 ? ctl : 0);
	line("inject closed", inject(ctl, 1));
	int fd = u_open(U("/dev/wsmux0"), O_RDWR | O_NONBLOCK, 0, 0, 0, 0);
	line("open", fd < 0 ? fd : 0);
	line("open again", u_open(U("/dev/wsmux0"), O_RDONLY, 0, 0, 0, 0));

	struct muxdev self = {3, 0};
	line("into itself", u_ioctl(fd, ADD_DEVICE, U(&self), 0, 0, 0));
	int added = 0;
	for (int i = 0; i < 40; i++) {
		struct muxdev m = {3, 10 + i};
		added += u_ioctl(ctl, ADD_DEVICE, U(&m), 0, 0, 0) == 0;
	}
	line("added", added);
	// Mux 10 is a member of 0: 0 joining 10 would be a loop.
	u_mknod(U("/dev/wsmux10"), S_IFCHR | 0600, (73 << 8) | 10, 0, 0, 0);
	int sub = u_open(U("/dev/wsmux10"), O_WRONLY, 0, 0, 0, 0);
	struct muxdev up = {3, 0};
	line("parent into a member", u_ioctl(U(sub), ADD_DEVICE, U(&up), 0, 0, 0));
	list.n = -1;
	line("list", u_ioctl(fd, LIST_DEVICES, U(&list), 0, 0, 0));
	line("listed", list.n);
	line("first", list.d[0].type * 100 + list.d[0].idx);
	line("last listed", list.d[31].type * 100 + list.d[31].idx);

	int ok = 0, err = 0;
	for (int i = 0; i < 256; i++) {
		int e = inject(fd, i);
		if (e == 0)
			ok++;
		else
			err = e;
	}
	line("injected", ok);
	line("then", err);
	int kq = u_kqueue(0, 0, 0, 0, 0, 0);
	line("kqueue data version 0", kdata(kq, fd));
	line("read 15", u_read(fd, U(evs), 15, 0, 0, 0));
	line("read one old record", u_read(fd, U(evs), 16, 0, 0, 0));
	line("first value", evs[0].value);
	int one = 1;
	line("version 1", u_ioctl(fd, SETVERSION, U(&one), 0, 0, 0));
	line("read after the change", u_read(fd, U(evs), sizeof(evs), 0, 0, 0));
	for (int i = 0; i < 3; i++)
		inject(fd, 100 + i);
	line("kqueue data version 1", kdata(kq, fd));
	line("read 19", u_read(fd, U(evs), 19, 0, 0, 0));
	line("read 25", u_read(fd, U(evs), 25, 0, 0, 0));
	line("values", evs[0].value * 1000 + evs[1].value);
	line("read rest", u_read(fd, U(evs), sizeof(evs), 0, 0, 0));
	line("third value", evs[0].value);
	line("close", u_close(fd, 0, 0, 0, 0, 0));
	out_str("wsmux: done");
	out_nl();
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 0;
}
