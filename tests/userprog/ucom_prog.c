// Run as the first program of a root image on a board with a USB serial
// adapter model (sim/dev/usb/serial_dev.*) on a root port whose line ends
// at a host pty: through /dev/ttyU0 it tries the open modes, a table of
// line settings (one answer line each, the model logs what the adapter
// was sent), break, the modem bits and the soft flags; then moves 1 MiB
// each way, and at the end has the model pull its plug (the second break)
// while a child sleeps in a read.
#include "lib.h"

#define CALL(name, num)							\
__attribute__((naked, noinline)) static int				\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_fork, 2)
CALL(u_read, 3)
CALL(u_write, 4)
CALL(u_open, 5)
CALL(u_close, 6)
CALL(u_ioctl, 54)
CALL(u_dup2, 90)
CALL(u_reboot, 208)
CALL(u_mount, 410)
CALL(u_nanosleep, 430)
CALL(u_wait4, 449)
CALL(u_mknod, 450)

enum { RB_HALT = 8, MNT_UPDATE = 0x10000, O_RDONLY = 0, O_WRONLY = 1, O_RDWR = 2,
	O_NONBLOCK = 4, S_IFCHR = 0x2000, EAGAIN = 35, WNOHANG = 1, ENXIO = 6 };
#define U(x) ((uint32_t)(x))
#define TIOCGETA 0x402c7413u
#define TIOCSETA 0x802c7414u
#define TIOCSBRK 0x2000747bu
#define TIOCCBRK 0x2000747au
#define TIOCMGET 0x4004746au
#define TIOCMBIS 0x8004746cu
#define TIOCMBIC 0x8004746bu
#define TIOCGFLAGS 0x4004745du
#define TIOCSFLAGS 0x8004745cu
#define TIOCDRAIN 0x2000745eu
enum { CS7 = 0x200, CS8 = 0x300, CSTOPB = 0x400, CREAD = 0x800, PARENB = 0x1000,
	PARODD = 0x2000, HUPCL = 0x4000, CLOCAL = 0x8000, CRTSCTS = 0x10000, IXON = 0x200,
	VMIN = 16, VTIME = 17 };
enum { DATA = 1 << 20 };

struct termios {
	uint32_t c_iflag, c_oflag, c_cflag, c_lflag;
	uint8_t c_cc[20];
	int32_t c_ispeed, c_ospeed;
};

static void
num(const char *tag, int v)
{
	out_str(tag);
	out_str(" ");
	out_dec(v);
	out_nl();
	out_flush();
}

static struct termios t;

// One line setting: speed, then the framing and flow bits.
static int
setting(int fd, int speed, uint32_t cflag, uint32_t iflag)
{
	t.c_ispeed = t.c_ospeed = speed;
	t.c_cflag = CREAD | CLOCAL | cflag;
	t.c_iflag = iflag;
	int r = u_ioctl(fd, TIOCSETA, U(&t), 0, 0, 0);
	out_str("param ");
	out_dec(speed);
	out_str(" ");
	out_hex(cflag);
	out_hex(iflag);
	out_dec(r);
	out_nl();
	out_flush();
	return r;
}

static uint8_t obuf[4096], ibuf[4096];

// The phone's identify request: a 40-byte record, its name in the first
// 16 bytes; other adapters refuse it.
static void
identify(int fd)
{
	static struct {
		char name[16];
		int32_t bus;
		uint8_t addr, pad[3];
		int32_t model, port;
		uint8_t reserved[8];
	} id;
	int r = u_ioctl(fd, 0x402855d2u, U(&id), 0, 0, 0);
	out_str("identify ");
	if (r != 0) {
		out_dec(r);
		out_nl();
		return;
	}
	out_str("0 ");
	id.name[15] = 0;
	out_str(id.name);
	out_str(" bus ");
	out_dec(id.bus);
	out_str(" addr ");
	out_dec(id.addr);
	out_str(" model ");
	out_dec(id.model);
	out_str(" port ");
	out_dec(id.port);
	out_nl();
}

static uint8_t
out_byte(uint32_t i)
{
	return (uint8_t)(i * 7 + (i >> 8));
}

static uint8_t
in_byte(uint32_t i)
{
	return (uint8_t)(i * 13 + (i >> 9));
}

int
main(void)
{
	static uint32_t args[32];
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	u_mount(U("ext2fs"), U("/"), MNT_UPDATE, U(args), 0, 0);
	// Minor 0: unit 0; 0x80000 its dial-out node; unit 9 is not there.
	u_mknod(U("/dev/ttyU0"), S_IFCHR | 0600, 74 << 8 | 0, 0, 0, 0);
	u_mknod(U("/dev/dtyU0"), S_IFCHR | 0600, 74 << 8 | 0x80000000u, 0, 0, 0);
	u_mknod(U("/dev/ttyU9"), S_IFCHR | 0600, 74 << 8 | 9, 0, 0, 0);
	// 0x40000: the call-unit node, revoked with the others at the unplug.
	u_mknod(U("/dev/cuaU0"), S_IFCHR | 0600, 74 << 8 | 0x40000000u, 0, 0, 0);
	// Boot does not wait for a device that comes back as another after
	// a mode switch: its unit is waited for, 2 s at most. The open modes
	// below are refused before any unit is looked at.
	struct { int64_t sec; int32_t nsec, pad; } poll = {0, 10000000, 0};
	int fd = -ENXIO;
	for (int i = 0; i < 200 && fd == -ENXIO; i++) {
		fd = u_open(U("/dev/ttyU0"), O_RDWR | O_NONBLOCK, 0, 0, 0, 0);
		if (fd == -ENXIO)
			u_nanosleep(U(&poll), 0, 0, 0, 0, 0);
	}
	num("open read-only", u_open(U("/dev/ttyU0"), O_RDONLY, 0, 0, 0, 0));
	num("open write-only", u_open(U("/dev/ttyU0"), O_WRONLY, 0, 0, 0, 0));
	num("open missing read-only", u_open(U("/dev/ttyU9"), O_RDONLY, 0, 0, 0, 0));
	num("open missing", u_open(U("/dev/ttyU9"), O_RDWR, 0, 0, 0, 0));
	num("open", fd < 0 ? fd : 0);
	if (fd < 0)
		goto out;
	int bits = -1;
	u_ioctl(fd, TIOCMGET, U(&bits), 0, 0, 0);
	// Only the modem-bit commands record DTR and RTS.
	out_str("modem bits ");
	out_hex((uint32_t)bits & 6);
	out_nl();
	num("getattr", u_ioctl(fd, TIOCGETA, U(&t), 0, 0, 0));
	identify(fd);
	int cu = u_open(U("/dev/cuaU0"), O_RDWR | O_NONBLOCK, 0, 0, 0, 0);
	num("open call-unit", cu < 0 ? cu : 0);
	t.c_lflag = 0;
	t.c_oflag = 0;
	t.c_cc[VMIN] = 1;
	t.c_cc[VTIME] = 0;
	// The table: each setting's requests are in the model's log.
	setting(fd, 115200, CS8, 0);
	setting(fd, 115200, CS8, 0);
	setting(fd, 115200, CS8, IXON);
	setting(fd, 9600, CS8, 0);
	setting(fd, 300, CS8, 0);
	setting(fd, 7, CS8, 0);
	setting(fd, 230400, CS8, 0);
	setting(fd, 921600, CS8, 0);
	setting(fd, 307200, CS8, 0);
	setting(fd, 3000000, CS8, 0);
	setting(fd, 0, CS8, 0);
	setting(fd, 1800, CS8, 0);
	setting(fd, 4800, CS8, 0);
	setting(fd, 14400, CS8, 0);
	setting(fd, 1, CS8, 0);
	setting(fd, 19200, CS8 | PARENB | PARODD | CSTOPB, 0);
	setting(fd, 115200, CS8 | CRTSCTS, 0);
	setting(fd, 115200, CS8, 0);
	setting(fd, 9600, CS7 | PARENB, 0);
	num("break on", u_ioctl(fd, TIOCSBRK, 0, 0, 0, 0));
	num("break off", u_ioctl(fd, TIOCCBRK, 0, 0, 0, 0));
	setting(fd, 115200, CS8, 0);
	int dtr = 2;
	// Status pipes poll every 100 ms at most: the device's first report
	// is in by now, however few requests came before.
	struct { int64_t sec; int32_t nsec, pad; } settle = {0, 200000000, 0};
	u_nanosleep(U(&settle), 0, 0, 0, 0, 0);
	num("set dtr", u_ioctl(fd, TIOCMBIS, U(&dtr), 0, 0, 0));
	u_ioctl(fd, TIOCMGET, U(&bits), 0, 0, 0);
	out_str("modem bits ");
	out_hex((uint32_t)bits);
	out_nl();
	num("clear dtr", u_ioctl(fd, TIOCMBIC, U(&dtr), 0, 0, 0));
	num("set dtr", u_ioctl(fd, TIOCMBIS, U(&dtr), 0, 0, 0));
	// Soft carrier: CLOCAL kept, HUPCL dropped, whatever is asked.
	int flags = 1;
	num("soft carrier", u_ioctl(fd, TIOCSFLAGS, U(&flags), 0, 0, 0));
	flags = -1;
	u_ioctl(fd, TIOCGFLAGS, U(&flags), 0, 0, 0);
	num("soft flags", flags);
	t.c_cflag = CREAD | CS8 | HUPCL;
	u_ioctl(fd, TIOCSETA, U(&t), 0, 0, 0);
	u_ioctl(fd, TIOCGETA, U(&t), 0, 0, 0);
	out_str("soft cflag ");
	out_hex(t.c_cflag & (CLOCAL | HUPCL));
	out_nl();
	flags = 0;
	u_ioctl(fd, TIOCSFLAGS, U(&flags), 0, 0, 0);
	// Input flow control, so that nothing overflows the input queue:
	// an overflow would flush both queues.
	t.c_cflag = CREAD | CS8 | CLOCAL | CRTSCTS;
	u_ioctl(fd, TIOCSETA, U(&t), 0, 0, 0);
	out_str("data start\n");
	out_flush();

	// 1 MiB each way, at once: what the host sends is checked here,
	// what goes out the host checks.
	uint32_t sent = 0, got = 0, bad = 0, idle = 0;
	struct { int64_t sec; int32_t nsec, pad; } tick = {0, 1000000, 0};
	while ((sent < DATA || got < DATA) && idle < 200000) {
		int moved = 0;
		if (sent < DATA) {
			uint32_t n = DATA - sent < sizeof(obuf) ? DATA - sent : sizeof(obuf);
			for (uint32_t i = 0; i < n; i++)
				obuf[i] = out_byte(sent + i);
			int w = u_write(fd, U(obuf), n, 0, 0, 0);
			if (w > 0) {
				sent += (uint32_t)w;
				moved = 1;
			} else if (w != -EAGAIN) {
				num("write error", w);
				break;
			}
		}
		int r = u_read(fd, U(ibuf), sizeof(ibuf), 0, 0, 0);
		if (r > 0) {
			for (int i = 0; i < r; i++)
				if (ibuf[i] != in_byte(got + (uint32_t)i))
					bad++;
			got += (uint32_t)r;
			moved = 1;
		} else if (r != -EAGAIN) {
			num("read error", r);
			break;
		}
		if (moved)
			idle = 0;
		else {
			idle++;
			u_nanosleep(U(&tick), 0, 0, 0, 0, 0);
		}
	}
	num("data sent", (int)sent);
	num("data got", (int)got);
	num("data bad", (int)bad);
	num("drain", u_ioctl(fd, TIOCDRAIN, 0, 0, 0, 0));

	// A child asleep in a read wakes when the plug comes out.
	int kid = u_fork(0, 0, 0, 0, 0, 0);
	if (kid == 0) {
		int cfd = u_open(U("/dev/ttyU0"), O_RDWR, 0, 0, 0, 0);
		int r = u_read(cfd, U(ibuf), 1, 0, 0, 0);
		// The input transfer's error, if it comes before the detach,
		// leaves a new-line to read; the detach alone, end of file.
		num(r == 1 && ibuf[0] == '\n' ? "child read new-line" : "child read", r);
		sys_exit(0);
	}
	struct { int64_t sec; int32_t nsec, pad; } wait = {0, 200000000, 0};
	u_nanosleep(U(&wait), 0, 0, 0, 0, 0);
	num("pull", u_ioctl(fd, TIOCSBRK, 0, 0, 0, 0));
	int status = -1;
	// A device whose driver sends no break has its plug pulled by the
	// byte after the data instead: sent once the child is still asleep
	// a second after the break.
	struct { int64_t sec; int32_t nsec, pad; } step = {0, 100000000, 0};
	int done = 0;
	for (int i = 0; i < 10 && !done; i++) {
		done = u_wait4((uint32_t)kid, U(&status), WNOHANG, 0, 0, 0) == kid;
		if (!done)
			u_nanosleep(U(&step), 0, 0, 0, 0, 0);
	}
	if (!done) {
		obuf[0] = 0;
		u_write(fd, U(obuf), 1, 0, 0, 0);
	}
	num("wait child", done || u_wait4((uint32_t)kid, U(&status), 0, 0, 0, 0) == kid ? 0 : -1);
	u_nanosleep(U(&wait), 0, 0, 0, 0, 0);
	num("read after unplug", u_read(fd, U(ibuf), 1, 0, 0, 0));
	num("read call-unit after unplug", cu < 0 ? cu : u_read(cu, U(ibuf), 1, 0, 0, 0));
	num("write after unplug", u_write(fd, U(obuf), 1, 0, 0, 0));
	num("close after unplug", u_close(fd, 0, 0, 0, 0, 0));
	num("open after unplug", u_open(U("/dev/ttyU0"), O_RDWR, 0, 0, 0, 0));
	num("open dial-out after unplug", u_open(U("/dev/dtyU0"), O_RDWR, 0, 0, 0, 0));
out:
	out_str("ucom: done\n");
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 1;
}
