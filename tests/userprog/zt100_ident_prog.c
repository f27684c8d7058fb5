// Run as the first program of a root image on the stand-in board: the
// kernel's version string, the file reached through the "kernel_ident"
// magic token (the image holds /t/@kernel_ident as /t/l), and a sleep that
// only the board's clock interrupt ends, with the hardclock count around
// it; one "what: value" line each, then it halts the board.
#include "lib.h"

SYSCALL3(u_read, 3)
SYSCALL3(u_open, 5)
SYSCALL3(u_close, 6)
SYSCALL3(u_ioctl, 54)
SYSCALL3(u_dup2, 90)
SYSCALL3(u_reboot, 208)
SYSCALL3(u_nanosleep, 430)

enum { O_RDONLY = 0, O_RDWR = 2, RB_HALT = 8 };
#define TIOCDRAIN 0x2000745eu

__attribute__((naked)) static int
u_sysctl(const int *name, uint32_t namelen, void *oldp, uint32_t *oldlenp, const void *newp,
    uint32_t newlen)
{
	__asm__ volatile("swi 0xa000ca\n\trsbcs r0, r0, #0\n\tbx lr");
}

struct ts {
	int64_t sec;
	int32_t nsec, pad;
};

static char buf[256];

static void
say(const char *what, const char *text)
{
	out_str(what);
	out_str(": ");
	out_str(text);
	out_nl();
}

static void
say_int(const char *what, int v)
{
	out_str(what);
	out_str(": ");
	out_dec(v);
	out_nl();
}

static int
ticks(void)
{
	static const int mib[2] = {1, 80};
	int v = -1;
	uint32_t len = sizeof(v);
	return u_sysctl(mib, 2, &v, &len, 0, 0) < 0 ? -1 : v;
}

int
main(uint32_t ps_strings)
{
	(void)ps_strings;
	if (u_open((uint32_t)"/dev/console", O_RDWR, 0) == 0) {
		u_dup2(0, 1, 0);
		u_dup2(0, 2, 0);
	}
	say("ident", "hello from the first program");

	static const int version[2] = {1, 4};
	uint32_t len = sizeof(buf) - 1;
	int r = u_sysctl(version, 2, buf, &len, 0, 0);
	// The first line of the version string only.
	for (uint32_t i = 0; r >= 0 && i < len; i++)
		if (buf[i] == '\n' || buf[i] == '\0') {
			buf[i] = '\0';
			break;
		}
	say("kern.version", r < 0 ? "error" : buf);

	static const int magic[3] = {3, 0, 4}, on = 1;
	say_int("magiclinks on", u_sysctl(magic, 3, 0, 0, &on, sizeof(on)));
	int fd = u_open((uint32_t)"/t/l/mark", O_RDONLY, 0);
	int n = fd < 0 ? fd : u_read((uint32_t)fd, (uint32_t)buf, sizeof(buf) - 1);
	if (fd >= 0)
		u_close((uint32_t)fd, 0, 0);
	if (n >= 0) {
		buf[n] = '\0';
		if (n > 0 && buf[n - 1] == '\n')
			buf[n - 1] = '\0';
		say("through kernel_ident", buf);
	} else {
		say_int("through kernel_ident error", -n);
	}

	int before = ticks();
	struct ts t = {0, 200 * 1000000, 0};
	say_int("nanosleep", u_nanosleep((uint32_t)&t, 0, 0));
	int after = ticks();
	say_int("ticks moved", before >= 0 && after - before >= 10 ? 1 : 0);

	out_str("ident: done\n");
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0);
	u_reboot(RB_HALT, 0, 0);
	return 1;
}
