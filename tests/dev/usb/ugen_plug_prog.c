// The generic USB device plugged in, pulled out and plugged in again under
// a running program, run as /sbin/init on a board whose root port holds the
// loopback device in the hand (bulk IN 0x81 and OUT 0x02, OUT packets come
// back on IN). A line "plug: in" or "plug: out" is the board test's cue to
// put the device on the port or take it off; the program then waits, a
// bounded number of steps, for the kernel to see it. One line per answer
// (errors as negative numbers).
#include "ugen_prog.h"

enum { ENXIO = 6 };

static uint8_t wbuf[4096], rbuf[4096];

static int
open_close(const char *path, int flags)
{
	int fd = us_open(path, flags, 0);
	if (fd >= 0)
		us_close(fd);
	return fd < 0 ? fd : 0;
}

// Until opening the control node gives want (0 or an error), 100 ms a step
// for 20 s at most; the last answer.
static int
await_open(int want)
{
	int r = 0;
	for (int i = 0; i < 200; i++) {
		r = open_close("/dev/ugen0.00", O_RDWR);
		if (r == want || (want == 0 && r >= 0))
			break;
		sleep_ms(100);
	}
	return r;
}

static int
read_all(int fd, uint8_t *p, int n)
{
	int got = 0;
	while (got < n) {
		int r = us_read(fd, p + got, n - got);
		if (r <= 0)
			return r < 0 ? r : got;
		got += r;
	}
	return got;
}

// The board test's cue, on the line before the program goes on.
static void
cue(const char *what)
{
	out_str(what);
	out_flush();
	us_ioctl(1, TIOCDRAIN, 0);
}

// 3000 bytes out and back, the pattern based at base.
static void
loopback(const char *what, int base)
{
	int out = us_open("/dev/ugen0.02", O_WRONLY, 0);
	int in = us_open("/dev/ugen0.01", O_RDONLY, 0);
	fill(wbuf, 3000, base);
	line("write 3000", us_write(out, wbuf, 3000));
	compare(what, read_all(in, rbuf, 3000), rbuf, wbuf);
	us_close(in);
	us_close(out);
}

int
main(void)
{
	if (us_open("/dev/console", 2, 0) == 0) {
		us_dup2(0, 1);
		us_dup2(0, 2);
	}
	static const uint32_t noargs[32];
	us_mount("ffs", "/", 0x10000, noargs, 0);
	for (unsigned i = 0; i < 3; i++) {
		static const char *const nodes[] = {"/dev/ugen0.00", "/dev/ugen0.01",
		    "/dev/ugen0.02"};
		if (us_mknod(nodes[i], 0020666, 72 << 8 | i, 0) != 0)
			line("mknod failed", (int)i);
	}
	line("open before the plug", open_close("/dev/ugen0.00", O_RDWR));

	cue("plug: in\n");
	line("open after the plug", await_open(0));
	loopback("first plug", 0);

	// Pulled while a reader sleeps: the read fails, the node goes.
	int in = us_open("/dev/ugen0.01", O_RDONLY, 0);
	line("open ep 1", in < 0 ? in : 0);
	cue("plug: out\n");
	line("read while pulled", us_read(in, rbuf, 10));
	line("read after the pull", us_read(in, rbuf, 10));
	us_close(in);
	line("open after the pull", await_open(-ENXIO));

	cue("plug: in\n");
	line("open after the second plug", await_open(0));
	loopback("second plug", 5);

	out_str("ugen: done\n");
	out_flush();
	us_ioctl(1, TIOCDRAIN, 0);
	us_reboot(8, 0);
	return 1;
}
