// Run as the first program of a root image: kevent on devices that are
// always ready (the GPIO, clock-setting and I2C devices), one
// "what: value" line per note (the events collected at once, or the
// registration's error, negative); then it halts the board.
#include "lib.h"

int ev_open(const char *, int, int);
int ev_close(int);
int ev_ioctl(int, uint32_t, void *);
int ev_dup2(int, int);
int ev_reboot(int, const char *);
int ev_kqueue(void);
int ev_kevent(int, const void *, uint32_t, void *, uint32_t, const void *);
int ev_mknod(const char *, uint32_t, uint32_t);
int ev_mount(const char *, const char *, int, const void *, uint32_t);

enum { O_RDWR = 2, RB_HALT = 8, MNT_UPDATE = 0x10000 };
enum { EVFILT_READ = 0, EVFILT_WRITE = 1, EVFILT_VNODE = 3 };
enum { EV_ADD = 1 };
#define TIOCDRAIN 0x2000745eu
#define S_IFCHR 0020000u
#define DEV(ma, mi) (((ma) << 8) | (mi))

struct kev {
	uint32_t ident;
	int32_t filter;
	uint32_t flags, fflags;
	int64_t data;
	uint32_t udata;
} __attribute__((packed, aligned(4)));
_Static_assert(sizeof(struct kev) == 28, "kevent record");

struct ts64 {
	int64_t sec;
	int32_t nsec, pad;
};
static const struct ts64 zero = {0, 0, 0};

static void
line(const char *dev, const char *what, int v)
{
	out_str(dev);
	out_str(" ");
	out_str(what);
	out_str(": ");
	out_dec(v);
	out_nl();
	out_flush();
}

static const struct {
	const char *name, *path;
	uint32_t major;
} devs[] = {
	{"gpio", "/dev/gpio0", 173},
	{"clockctl", "/dev/clockctl", 94},
	{"iic", "/dev/iic0", 201},
};

static const struct {
	const char *name;
	int filter;
} filters[] = {
	{"read", EVFILT_READ},
	{"write", EVFILT_WRITE},
	{"vnode", EVFILT_VNODE},
};

// The events of that filter a new queue holds at once after the note is
// added; the registration's error instead when it fails.
static int
note(int fd, int filter)
{
	int kq = ev_kqueue();
	if (kq < 0)
		return kq;
	struct kev k = {(uint32_t)fd, filter, EV_ADD, 0, 0, 0};
	int n = ev_kevent(kq, &k, 1, 0, 0, &zero);
	if (n == 0) {
		struct kev got;
		memset(&got, 0, sizeof(got));
		n = ev_kevent(kq, 0, 0, &got, 1, &zero);
		if (n == 1 && (got.filter != filter || got.ident != (uint32_t)fd))
			n = -1000;
	}
	ev_close(kq);
	return n;
}

int
main(void)
{
	if (ev_open("/dev/console", O_RDWR, 0) == 0) {
		ev_dup2(0, 1);
		ev_dup2(0, 2);
	}
	// The nodes go on the root, mounted read-only at first.
	static const uint32_t noargs[1] = {0};
	out_str("remount: ");
	out_dec(ev_mount("ext2fs", "/", MNT_UPDATE, noargs, sizeof(noargs)));
	out_nl();
	for (unsigned i = 0; i < sizeof(devs) / sizeof(devs[0]); i++) {
		ev_mknod(devs[i].path, S_IFCHR | 0600, DEV(devs[i].major, 0));
		int fd = ev_open(devs[i].path, O_RDWR, 0);
		line(devs[i].name, "open", fd < 0 ? fd : 0);
		for (unsigned j = 0; j < sizeof(filters) / sizeof(filters[0]); j++)
			line(devs[i].name, filters[j].name, fd < 0 ? fd : note(fd, filters[j].filter));
		ev_close(fd);
	}
	out_str("devkq: done\n");
	out_flush();
	ev_ioctl(1, TIOCDRAIN, 0);
	ev_reboot(RB_HALT, 0);
	return 0;
}
