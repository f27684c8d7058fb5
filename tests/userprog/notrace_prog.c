// Run as the first program of a root image on a kernel built without
// system-call tracing: each trace call, with SIGSYS blocked, answers
// ENOSYS and leaves SIGSYS pending; then a file written on the root for
// the host to read back with its own tools, and the board halts.
#include "lib.h"

#define CALL(name, num)							\
__attribute__((naked)) static int					\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_write, 4)
CALL(u_open, 5)
CALL(u_close, 6)
CALL(u_sync, 36)
CALL(u_ktrace, 45)
CALL(u_ioctl, 54)
CALL(u_dup2, 90)
CALL(u_reboot, 208)
CALL(u_sigpending, 292)
CALL(u_sigprocmask, 293)
CALL(u_utrace, 306)
CALL(u_fktrace, 288)
CALL(u_mount, 410)

enum { RB_HALT = 8, MNT_UPDATE = 0x10000, O_RDWR = 2, O_CREAT = 0x200, O_TRUNC = 0x400,
    SIG_BLOCK = 1, SIGSYS = 12 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu

static void
line(const char *what, int v)
{
	out_str(what);
	out_str(" ");
	out_dec(v);
	out_nl();
	out_flush();
}

// The call's result, and whether SIGSYS is pending after it (blocked, it
// stays pending: the first call's line is the one that tells).
static void
traced(const char *what, int r)
{
	uint32_t pend[4] = {0, 0, 0, 0};
	u_sigpending(U(pend), 0, 0, 0, 0, 0);
	out_str(what);
	out_str(" ");
	out_dec(r);
	out_str(" sigsys ");
	out_dec((pend[0] >> (SIGSYS - 1)) & 1);
	out_nl();
	out_flush();
}

int
main(uint32_t ps_strings)
{
	(void)ps_strings;
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	static const uint32_t set[4] = {1u << (SIGSYS - 1), 0, 0, 0};
	u_sigprocmask(SIG_BLOCK, U(set), 0, 0, 0, 0);
	traced("ktrace", u_ktrace(U("/ktrace.out"), 0, 0x7fffff, 1, 0, 0));
	traced("fktrace", u_fktrace(1, 0, 0x7fffff, 1, 0, 0));
	traced("utrace", u_utrace(U("label"), U("x"), 1, 0, 0, 0));

	static const uint32_t noargs[1] = {0};
	line("remount", u_mount(U("ext2fs"), U("/"), MNT_UPDATE, U(noargs), sizeof(noargs), 0));
	static const char text[] = "written on the SD card by an ARM program\n";
	int fd = u_open(U("/sd_written.txt"), O_RDWR | O_CREAT | O_TRUNC, 0644, 0, 0, 0);
	line("open", fd < 0 ? fd : 0);
	if (fd >= 0) {
		line("write", u_write((uint32_t)fd, U(text), sizeof(text) - 1, 0, 0, 0));
		u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	}
	u_sync(0, 0, 0, 0, 0, 0);
	out_str("notrace: done\n");
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 1;
}
