// Run as the first program of a root image on a PC Card of the TWINTAIL
// (wd0, socket 1): loops 4 KiB through the serial card's tty when socket 0
// holds one (com2; with a multi-port card, then through com3 opened beside
// it and left alone), or writes 8 MiB of a pattern to the second ATA card
// (wd1) and reads it back; then sleeps while the test's timed card events
// come and go, and says whether com2 opens afterwards. One line per
// answer; the host compares the card's image afterwards.
#include "lib.h"

#define CALL(name, num)							\
__attribute__((naked)) static int					\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_read, 3)
CALL(u_write, 4)
CALL(u_open, 5)
CALL(u_close, 6)
CALL(u_ioctl, 54)
CALL(u_dup2, 90)
CALL(u_pread, 173)
CALL(u_pwrite, 174)
CALL(u_reboot, 208)
CALL(u_mount, 410)
CALL(u_nanosleep, 430)
CALL(u_mknod, 450)

enum { RB_HALT = 8, MNT_UPDATE = 0x10000, O_RDWR = 2, O_NONBLOCK = 4, S_IFCHR = 0x2000,
    COM_MAJOR = 12, WD_MAJOR = 16, WD1C = 1 * 8 + 2 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu
#define TIOCGETA 0x402c7413u
#define TIOCSETA 0x802c7414u
#define LOOP 4096
#define CHUNK 65536
#define DISK_BYTES (8u << 20)

struct termios {
	uint32_t c_iflag, c_oflag, c_cflag, c_lflag;
	uint8_t c_cc[20];
	int32_t c_ispeed, c_ospeed;
};
enum { CS8 = 0x300, CREAD = 0x800, CLOCAL = 0x8000, VMIN = 16, VTIME = 17 };

static uint8_t buf[CHUNK] __attribute__((aligned(8)));
static uint8_t got[CHUNK] __attribute__((aligned(8)));

static void
say(const char *tag, int v)
{
	out_str(tag);
	out_str(" ");
	out_dec(v);
	out_nl();
	out_flush();
}

static void
fill(uint8_t *p, uint32_t n, uint32_t at)
{
	for (uint32_t i = 0; i < n; i++) {
		const uint32_t x = at + i;
		p[i] = (uint8_t)(x * 13 + (x >> 9) * 7 + (x >> 17));
	}
}

static void
serial_loop(int fd, const char *loop_tag, const char *same_tag)
{
	struct termios t;
	say("serial-getattr", u_ioctl(U(fd), TIOCGETA, U(&t), 0, 0, 0));
	t.c_iflag = 0;
	t.c_oflag = 0;
	t.c_lflag = 0;
	t.c_cflag = CS8 | CREAD | CLOCAL;
	t.c_cc[VMIN] = 1;
	t.c_cc[VTIME] = 0;
	t.c_ispeed = t.c_ospeed = 115200;
	say("serial-setattr", u_ioctl(U(fd), TIOCSETA, U(&t), 0, 0, 0));
	fill(buf, LOOP, 0);
	int sent = 0, recv = 0;
	while (recv < LOOP) {
		if (sent < LOOP) {
			const int n = u_write(U(fd), U(buf + sent), 256, 0, 0, 0);
			if (n < 0)
				break;
			sent += n;
		}
		const int n = u_read(U(fd), U(got + recv), U(LOOP - recv), 0, 0, 0);
		if (n <= 0)
			break;
		recv += n;
	}
	int same = recv == LOOP;
	for (int i = 0; same && i < LOOP; i++)
		same = got[i] == buf[i];
	say(loop_tag, recv);
	say(same_tag, same);
}

static void
disk_pass(int fd)
{
	int wrote = 0, same = 1;
	for (uint32_t at = 0; at < DISK_BYTES; at += CHUNK) {
		fill(buf, CHUNK, at);
		if (u_pwrite(U(fd), U(buf), CHUNK, 0, at, 0) == CHUNK)
			wrote += CHUNK;
	}
	for (uint32_t at = 0; at < DISK_BYTES && same; at += CHUNK) {
		fill(buf, CHUNK, at);
		same = u_pread(U(fd), U(got), CHUNK, 0, at, 0) == CHUNK;
		for (int i = 0; same && i < CHUNK; i++)
			same = got[i] == buf[i];
	}
	say("disk-wrote", wrote);
	say("disk-same", same);
	// Three sectors in one transfer, the card's last.
	fill(buf, 1536, 0);
	int three = u_pread(U(fd), U(got), 1536, 0, 0, 0) == 1536;
	for (int i = 0; three && i < 1536; i++)
		three = got[i] == buf[i];
	say("disk-1536", three);
}

int
main(void)
{
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	static uint32_t args[32];
	u_mount(U("ext2fs"), U("/"), MNT_UPDATE, U(args), 0, 0);
	u_mknod(U("/dev/tty02"), S_IFCHR | 0600, (COM_MAJOR << 8) | 2, 0, 0, 0);
	u_mknod(U("/dev/tty03"), S_IFCHR | 0600, (COM_MAJOR << 8) | 3, 0, 0, 0);
	u_mknod(U("/dev/rwd1c"), S_IFCHR | 0600, (WD_MAJOR << 8) | WD1C, 0, 0, 0);

	int fd = u_open(U("/dev/tty02"), O_RDWR, 0, 0, 0, 0);
	say("serial-open", fd < 0 ? fd : 0);
	if (fd >= 0) {
		serial_loop(fd, "serial-loop", "serial-same");
		// A second port of a multi-port card, open beside the first,
		// then alone.
		const int fd3 = u_open(U("/dev/tty03"), O_RDWR, 0, 0, 0, 0);
		say("second-open", fd3 < 0 ? fd3 : 0);
		say("serial-close", u_close(U(fd), 0, 0, 0, 0, 0));
		if (fd3 >= 0) {
			serial_loop(fd3, "second-loop", "second-same");
			u_close(U(fd3), 0, 0, 0, 0, 0);
		}
	}
	fd = u_open(U("/dev/rwd1c"), O_RDWR, 0, 0, 0, 0);
	say("disk-open", fd < 0 ? fd : 0);
	if (fd >= 0) {
		disk_pass(fd);
		u_close(U(fd), 0, 0, 0, 0, 0);
	}
	// The test's card events happen while the program sleeps.
	out_str("pccard: sleeping");
	out_nl();
	out_flush();
	struct { int64_t sec; int32_t nsec; } ts = {30, 0};
	u_nanosleep(U(&ts), 0, 0, 0, 0, 0);
	fd = u_open(U("/dev/tty02"), O_RDWR | O_NONBLOCK, 0, 0, 0, 0);
	say("serial-reopen", fd < 0 ? fd : 0);
	out_str("pccard: done");
	out_nl();
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 0;
}
