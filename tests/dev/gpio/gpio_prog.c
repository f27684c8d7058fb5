// /dev/gpio as programs see it, run as /sbin/init on the board: the
// superuser configures, names, writes and toggles pins, then an ordinary
// user sees only the configured pins. One line per answer (errors as
// negative numbers); children print alone while the parent waits.
#include "lib.h"

int gp_open(const char *path, int flags, int mode);
int gp_close(int fd);
int gp_ioctl(int fd, unsigned long cmd, void *arg);
int gp_mknod(const char *path, uint32_t mode, uint32_t devlo, uint32_t devhi);
int gp_fork(void);
int gp_wait4(int pid, int *status, int options, void *ru);
int gp_setuid(int uid);
int gp_reboot(int how, const char *bootstr);
int gp_dup2(int from, int to);
int gp_mount(const char *type, const char *path, int flags, const void *data, size_t len);

// In the BSD ioctl encoding, bits 16 to 28 carry the argument size: 0xC08C4705 holds 0x8C, 140
// bytes, the size of struct set. The asserts below tie each struct to the size in its command, so
// a changed field means a changed command number.
#define GPIOINFO 0x40044700u
#define GPIOSET 0xC08C4705u
#define GPIOUNSET 0xC08C4706u
#define GPIOREAD 0xC0484707u
#define GPIOWRITE 0xC0484708u
#define GPIOTOGGLE 0xC0484709u
#define GPIOATTACH 0xC01C470Au
#define TIOCDRAIN 0x2000745eu
enum { IN = 1, OUT = 2, INVIN = 0x100, PULSATE = 0x800, SET = 0x8000 };

struct req {
	char name[64];
	int32_t pin, value;
};
struct set {
	char name[64];
	int32_t pin, caps, flags;
	char name2[64];
};
struct att {
	char dvname[16];
	int32_t offset;
	uint32_t mask, flags;
};
_Static_assert(sizeof(struct req) == 72, "gpio_req");
_Static_assert(sizeof(struct set) == 140, "gpio_set");
_Static_assert(sizeof(struct att) == 28, "gpio_attach");

static void
copy(char *d, const char *s)
{
	while ((*d++ = *s++) != 0)
		;
}

static void
line(const char *what, int r)
{
	out_str(what);
	out_str(" ");
	out_dec(r);
	out_nl();
}

static void
line2(const char *what, int r, int v)
{
	out_str(what);
	out_str(" ");
	out_dec(r);
	out_str(" value ");
	out_dec(v);
	out_nl();
}

// Gives the pin count, or the negative error if the call fails.
static int
info(int fd)
{
	int32_t n = -1;
	int r = gp_ioctl(fd, GPIOINFO, &n);
	return r < 0 ? r : n;
}

// The request doubles as the answer: after the call the caller reads caps and the returned flags
// out of s, so s must be a fresh or disposable struct.
static int
pinset(int fd, int pin, int flags, const char *name2, struct set *s)
{
	memset(s, 0, sizeof(*s));
	s->pin = pin;
	s->flags = flags;
	if (name2)
		copy(s->name2, name2);
	return gp_ioctl(fd, GPIOSET, s);
}

// A lookup by name leaves pin at 0, and one by number leaves the name empty. The answer's value
// comes back in q.
static int
pinreq(int fd, unsigned long cmd, int pin, const char *name, int value, struct req *q)
{
	memset(q, 0, sizeof(*q));
	q->pin = pin;
	q->value = value;
	if (name)
		copy(q->name, name);
	return gp_ioctl(fd, cmd, q);
}

int
main(void)
{
	if (gp_open("/dev/console", 2, 0) == 0) {
		gp_dup2(0, 1);
		gp_dup2(0, 2);
	}
	static const uint32_t noargs[32];
	gp_mount("ffs", "/", 0x10000, noargs, 0);
	// 173 << 8 is 0xAD00, major 173 and minor 0. Mode 666 asks for access by everyone, since the
	// child opens the node after giving up root.
	line("mknod", gp_mknod("/dev/gpio", 0020666, 173 << 8, 0));
	int fd = gp_open("/dev/gpio", 2, 0);
	line("open", fd < 0 ? fd : 0);
	struct set s;
	struct req q;
	line("info", info(fd));
	int r = pinset(fd, 3, OUT | PULSATE, 0, &s);
	out_str("set out pulsate ");
	out_dec(r);
	out_str(" caps ");
	out_hex((uint32_t)s.caps);
	out_str("old ");
	out_hex((uint32_t)s.flags);
	out_nl();
	line("set flag 4", pinset(fd, 3, 0x4, 0, &s));
	line("set name led", pinset(fd, 5, OUT, "led", &s));
	// Pin 5 already holds this name, so this probes a duplicate. The rename that follows makes
	// "led" a stale name for the later read.
	line("set name led again", pinset(fd, 6, OUT, "led", &s));
	line("rename lamp", pinset(fd, 5, OUT, "lamp", &s));
	// The call is finished before q.value is passed on; as arguments of one call, the value could
	// be read before the ioctl filled it.
	r = pinreq(fd, GPIOREAD, 0, "lamp", 0, &q);
	line2("read lamp", r, q.value);
	line("read led", pinreq(fd, GPIOREAD, 0, "led", 0, &q));
	line("write 2", pinreq(fd, GPIOWRITE, 5, 0, 2, &q));
	r = pinreq(fd, GPIOWRITE, 5, 0, 1, &q);
	line2("write 1", r, q.value);
	r = pinreq(fd, GPIOTOGGLE, 5, 0, 0, &q);
	line2("toggle", r, q.value);
	r = pinreq(fd, GPIOTOGGLE, 5, 0, 0, &q);
	line2("toggle again", r, q.value);
	line("read pin 99", pinreq(fd, GPIOREAD, 99, 0, 0, &q));
	struct att a;
	memset(&a, 0, sizeof(a));
	copy(a.dvname, "nothing");
	a.offset = 0;
	a.mask = 1;
	line("attach nothing", gp_ioctl(fd, GPIOATTACH, &a));
	line("unknown command", gp_ioctl(fd, 0x20004799u, 0));
	int ro = gp_open("/dev/gpio", 0, 0);
	line("write read-only", pinreq(ro, GPIOWRITE, 5, 0, 1, &q));
	gp_close(ro);
	// Flushed before the fork, or the child would inherit the buffered lines and print them a
	// second time.
	out_flush();

	int pid = gp_fork();
	if (pid == 0) {
		gp_setuid(100);
		int ufd = gp_open("/dev/gpio", 2, 0);
		line("user info", info(ufd));
		// Pin 5 was configured by the parent; pin 7 never was.
		r = pinreq(ufd, GPIOREAD, 5, 0, 0, &q);
		line2("user read set pin", r, q.value);
		line("user read other pin", pinreq(ufd, GPIOREAD, 7, 0, 0, &q));
		line("user write other pin", pinreq(ufd, GPIOWRITE, 7, 0, 1, &q));
		line("user set", pinset(ufd, 7, OUT, 0, &s));
		out_flush();
		// Leaves here so that the child never reaches the unset and reboot below.
		sys_exit(0);
	}
	int status;
	gp_wait4(pid, &status, 0, 0);
	// s still holds the parent's last request, the rename of pin 5; the child changed only its own
	// copy.
	memset(&s, 0, sizeof(s));
	s.pin = 6;
	line("unset", gp_ioctl(fd, GPIOUNSET, &s));
	line("unset again", gp_ioctl(fd, GPIOUNSET, &s));
	line("info after unset", info(fd));
	out_str("gpio: done\n");
	out_flush();
	// Waits for the console to send its queued output, which the reboot could otherwise cut off.
	gp_ioctl(1, TIOCDRAIN, 0);
	gp_reboot(8, 0);
	return 1;
}
