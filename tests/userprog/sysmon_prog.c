// Run as the first program of a root image on the DE2120: /dev/sysmon's
// minors, the power minor without a switch, and the timer's watchdog
// through the watchdog minor. One "what: value" line per answer (an error
// negative). Last it arms the watchdog for a program to tickle and does
// not: the board must reset before "sysmon: not reset" is said.
#include "lib.h"

// Makes four device nodes, then questions the devices in turn and prints each answer through
// line(), which flushes at once. quiet_minor() holds the checks that the first two minors share;
// setmode() and armed_mode() wrap the watchdog requests so that an error or a result comes back in
// one int. The watchdog steps in main form a chain: each builds on the armed state that the step
// before left, and a user-mode timer must be disarmed or closed before its period runs out. The
// reset that ends a good run comes during the last sleep.
int ev_open(const char *, int, int);
int ev_close(int);
int ev_read(int, void *, uint32_t);
int ev_ioctl(int, uint32_t, void *);
int ev_dup2(int, int);
int ev_poll(void *, uint32_t, int);
int ev_kqueue(void);
int ev_kevent(int, const void *, uint32_t, void *, uint32_t, const void *);
int ev_mknod(const char *, uint32_t, uint32_t);
int ev_mount(const char *, const char *, int, const void *, uint32_t);
int ev_nanosleep(const void *, void *);
int ev_reboot(int, const char *);

enum { O_RDONLY = 0, O_RDWR = 2, O_NONBLOCK = 4, MNT_UPDATE = 0x10000, RB_HALT = 8 };
enum { EVFILT_READ = 0, EV_ADD = 1, POLLIN = 1, POLLOUT = 4 };
#define TIOCDRAIN 0x2000745eu
#define S_IFCHR 0020000u
#define DEV(ma, mi) (((ma) << 8) | (mi))

// A request number carries the size of its record from bit 16 up: 0x18 here is the 24 bytes
// asserted for struct wdog_mode. A change to a record must change its number too.
#define WDOG_IOC_GETMODE 0xC0187700u
#define WDOG_IOC_SETMODE 0x80187701u
#define WDOG_IOC_GETARMED 0x40187702u
#define WDOG_IOC_TICKLE 0x20007703u
#define WDOG_IOC_GETTICKLER 0x40047704u
#define WDOG_IOC_LIST 0xC0087705u
#define POWER_IOC_GETTYPE 0x40205000u
#define POWER_IOC_NEXTDICT 0xC0085001u

struct wdog_mode {
	char name[16];
	uint32_t mode, period;
};
_Static_assert(sizeof(struct wdog_mode) == 24, "mode record");
struct wdog_conf {
	uint32_t names;
	int32_t count;
};
// Packed to 28 bytes: the eight-byte data field would otherwise pad the record to 32, and an array
// of them would have the wrong stride.
struct kev {
	uint32_t ident;
	int32_t filter;
	uint32_t flags, fflags;
	int64_t data;
	uint32_t udata;
} __attribute__((packed, aligned(4)));
struct ts64 {
	int64_t sec;
	int32_t nsec, pad;
};
struct pollfd {
	int fd;
	short events, revents;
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

static void
seconds(int s)
{
	struct ts64 t = {s, 0, 0};
	ev_nanosleep(&t, 0);
}

static int
setmode(int fd, uint32_t mode, uint32_t period)
{
	struct wdog_mode wm;
	memset(&wm, 0, sizeof(wm));
	// Ten bytes take in the terminating zero of the nine-character name.
	memcpy(wm.name, "mvsoctmr0", 10);
	wm.mode = mode;
	wm.period = period;
	return ev_ioctl(fd, WDOG_IOC_SETMODE, &wm);
}

static int
armed_mode(int fd)
{
	struct wdog_mode wm;
	memset(&wm, 0, sizeof(wm));
	int e = ev_ioctl(fd, WDOG_IOC_GETARMED, &wm);
	return e < 0 ? e : (int)wm.mode;
}

static int
same(const char *a, const char *b)
{
	while (*a && *a == *b)
		a++, b++;
	return *a == *b;
}

// Minors 0 and 1: always ready, nothing to read, no kqueue filter.
static void
quiet_minor(const char *path, const char *name)
{
	int fd = ev_open(path, O_RDONLY, 0);
	struct pollfd p = {fd, POLLIN | POLLOUT, 0};
	char buf[8];
	int kq = ev_kqueue();
	struct kev k = {(uint32_t)fd, EVFILT_READ, EV_ADD, 0, 0, 0};
	static const struct ts64 zero = {0, 0, 0};
	out_str(name);
	// A timeout of 0 returns at once. The value -1000 stands for no ready descriptor and cannot be
	// mistaken for a set of events.
	line(" poll", ev_poll(&p, 1, 0) == 1 ? p.revents : -1000);
	out_str(name);
	line(" read", ev_read(fd, buf, sizeof(buf)));
	out_str(name);
	// No room is given for events, so a refused filter comes back as the error of the call itself.
	line(" kqueue", ev_kevent(kq, &k, 1, 0, 0, &zero));
	ev_close(kq);
	ev_close(fd);
}

int
main(void)
{
	if (ev_open("/dev/console", O_RDWR, 0) == 0) {
		ev_dup2(0, 1);
		ev_dup2(0, 2);
	}
	static const uint32_t noargs[1] = {0};
	// Must come before the nodes are made, since creating them writes to the root file system.
	line("remount", ev_mount("ext2fs", "/", MNT_UPDATE, noargs, sizeof(noargs)));
	static const char *const paths[4] = {"/dev/sysmon", "/dev/watchdog", "/dev/power",
		"/dev/sysmon3"};
	for (int m = 0; m < 4; m++)
		ev_mknod(paths[m], S_IFCHR | 0600, DEV(101, m));
	line("minor 3 open", ev_open(paths[3], O_RDONLY, 0));
	quiet_minor(paths[0], "envsys");
	quiet_minor(paths[1], "wdog");

	// Power events: one holder, records of exactly 32 bytes.
	int p = ev_open(paths[2], O_RDWR | O_NONBLOCK, 0);
	line("power open", p < 0 ? p : 0);
	line("power second open", ev_open(paths[2], O_RDONLY, 0));
	char rec[40];
	line("power read 31", ev_read(p, rec, 31));
	line("power read 33", ev_read(p, rec, 33));
	// The descriptor was opened with O_NONBLOCK, so an empty queue gives an error here instead of
	// stopping the test.
	line("power read empty", ev_read(p, rec, 32));
	uint32_t ref[2] = {0, 0};
	line("power nextdict", ev_ioctl(p, POWER_IOC_NEXTDICT, ref));
	char type[32];
	line("power gettype", ev_ioctl(p, POWER_IOC_GETTYPE, type));
	line("power unknown", ev_ioctl(p, 0x40045099u, type));
	ev_close(p);
	p = ev_open(paths[2], O_RDONLY, 0);
	line("power reopen", p < 0 ? p : 0);
	ev_close(p);

	// The timer's watchdog.
	int w = ev_open(paths[1], O_RDWR, 0);
	struct wdog_conf wc = {0, 0};
	// A null list with count 0 asks how many watchdogs there are; the second call offers room for
	// two names of 16 bytes.
	line("list count", ev_ioctl(w, WDOG_IOC_LIST, &wc) < 0 ? -1000 : wc.count);
	char names[2][16];
	memset(names, 0, sizeof(names));
	wc.names = (uint32_t)names;
	wc.count = 2;
	int e = ev_ioctl(w, WDOG_IOC_LIST, &wc);
	line("list names", e < 0 ? e : wc.count);
	line("list mvsoctmr0", same(names[0], "mvsoctmr0"));
	// Three doubtful requests made while disarmed; the GETMODE answer below shows whether one of
	// them took hold.
	line("mode 0x20", setmode(w, 0x20, 5));
	line("mode 0x04", setmode(w, 0x04, 5));
	line("period 0", setmode(w, 0x02, 0));
	struct wdog_mode wm;
	memset(&wm, 0, sizeof(wm));
	memcpy(wm.name, "mvsoctmr0", 10);
	e = ev_ioctl(w, WDOG_IOC_GETMODE, &wm);
	line("mode kept", e < 0 ? e : (int)wm.mode);
	line("arm user 0x12", setmode(w, 0x12, 5));
	line("arm again", setmode(w, 0x02, 6));
	line("tickle", ev_ioctl(w, WDOG_IOC_TICKLE, 0));
	int32_t tickler = 0;
	e = ev_ioctl(w, WDOG_IOC_GETTICKLER, &tickler);
	line("tickler is me", e < 0 ? e : tickler == sys_getpid());
	line("disarm", setmode(w, 0, 5));
	line("tickler disarmed", ev_ioctl(w, WDOG_IOC_GETTICKLER, &tickler));

	// Close disarms user mode only.
	line("arm user", setmode(w, 0x02, 5));
	ev_close(w);
	w = ev_open(paths[1], O_RDWR, 0);
	line("user after close", armed_mode(w));
	line("arm kernel", setmode(w, 0x01, 2));
	ev_close(w);
	w = ev_open(paths[1], O_RDWR, 0);
	line("kernel after close", armed_mode(w));
	// Fed by the kernel, a two-second watchdog outlives six seconds.
	seconds(6);
	line("kernel fed", armed_mode(w));
	line("disarm kernel", setmode(w, 0, 2));

	line("arm untickled", setmode(w, 0x02, 2));
	// w stays open through this sleep, because closing it would disarm user mode and the board
	// would not reset.
	seconds(6);
	out_str("sysmon: not reset\n");
	out_flush();
	ev_ioctl(1, TIOCDRAIN, 0);
	ev_reboot(RB_HALT, 0);
	return 0;
}
