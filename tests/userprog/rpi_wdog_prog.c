// Run as the first program of a root whose /dev holds watchdog (101, 1):
// the power manager's watchdog as a program drives it. One "what: value"
// line per answer (an error negative). Last it arms the watchdog for a
// one-second user tickle and does not tickle: the board must reset before
// "wdog: not reset" is said.
#include "lib.h"

SYSCALL3(u_open, 5)
SYSCALL3(u_ioctl, 54)
SYSCALL3(u_dup2, 90)
SYSCALL3(u_reboot, 208)
SYSCALL3(u_nanosleep, 430)

enum { O_RDWR = 2, RB_HALT = 8 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu
#define WDOG_IOC_GETMODE 0xC0187700u
#define WDOG_IOC_SETMODE 0x80187701u
#define WDOG_IOC_TICKLE 0x20007703u
#define WDOG_IOC_LIST 0xC0087705u
#define WDOG_MODE_UTICKLE 2u
#define WDOG_PERIOD_DEFAULT 0xffffffffu

struct wdog_mode {
	char name[16];
	uint32_t mode, period;
};
_Static_assert(sizeof(struct wdog_mode) == 24, "mode record");
struct wdog_conf {
	uint32_t names;
	int32_t count;
};
_Static_assert(sizeof(struct wdog_conf) == 8, "list record");
struct ts64 {
	int64_t sec;
	int32_t nsec, pad;
};

static void
line(const char *what, int v)
{
	out_str(what);
	out_str(": ");
	out_dec(v);
	out_nl();
	out_flush();
}

static int
setmode(int fd, uint32_t mode, uint32_t period)
{
	struct wdog_mode wm;
	memset(&wm, 0, sizeof(wm));
	memcpy(wm.name, "bcmpm0", 7);
	wm.mode = mode;
	wm.period = period;
	return u_ioctl(U(fd), WDOG_IOC_SETMODE, U(&wm));
}

int
main(void)
{
	if (u_open(U("/dev/console"), O_RDWR, 0) == 0) {
		u_dup2(0, 1, 0);
		u_dup2(0, 2, 0);
	}
	int w = u_open(U("/dev/watchdog"), O_RDWR, 0);
	line("open", w < 0 ? w : 0);
	static char names[2][16];
	struct wdog_conf wc = {U(names), 2};
	int e = u_ioctl(U(w), WDOG_IOC_LIST, U(&wc));
	line("list", e < 0 ? e : wc.count);
	int same = 1;
	for (int i = 0; i < 7; i++)
		same &= names[0][i] == "bcmpm0"[i];
	line("first is bcmpm0", same);
	line("period 16", setmode(w, WDOG_MODE_UTICKLE, 16));
	line("default period", setmode(w, WDOG_MODE_UTICKLE, WDOG_PERIOD_DEFAULT));
	struct wdog_mode wm;
	memset(&wm, 0, sizeof(wm));
	memcpy(wm.name, "bcmpm0", 7);
	e = u_ioctl(U(w), WDOG_IOC_GETMODE, U(&wm));
	line("armed period", e < 0 ? e : (int)wm.period);
	line("tickle", u_ioctl(U(w), WDOG_IOC_TICKLE, 0));
	line("disarm", setmode(w, 0, WDOG_PERIOD_DEFAULT));

	// Untickled, a one-second watchdog resets the board long before
	// three seconds have gone.
	line("arm untickled", setmode(w, WDOG_MODE_UTICKLE, 1));
	static const struct ts64 three = {3, 0, 0};
	u_nanosleep(U(&three), 0, 0);
	out_str("wdog: not reset\n");
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0);
	u_reboot(RB_HALT, 0, 0);
	return 0;
}
