// What the generic USB device programs share: their system calls (in
// ugen_sys.S), the records they hand the kernel, and the helpers that
// print one line per answer (errors as negative numbers).
#ifndef _TESTS_DEV_USB_UGEN_PROG_H_
#define _TESTS_DEV_USB_UGEN_PROG_H_

#include "lib.h"
#include "fnv.h"

int us_read(int fd, void *buf, size_t len);
int us_write(int fd, const void *buf, size_t len);
int us_open(const char *path, int flags, int mode);
int us_close(int fd);
int us_ioctl(int fd, unsigned long cmd, void *arg);
int us_mknod(const char *path, uint32_t mode, uint32_t devlo, uint32_t devhi);
int us_reboot(int how, const char *bootstr);
int us_dup2(int from, int to);
int us_mount(const char *type, const char *path, int flags, const void *data, size_t len);
int us_poll(void *fds, uint32_t n, int timeout);
int us_nanosleep(const void *req, void *rem);
int us_kqueue(void);
int us_kevent(int kq, const void *ch, int nch, void *ev, int nev, const void *ts);

#define FIONBIO 0x8004667eu
#define TIOCDRAIN 0x2000745eu
enum { O_RDONLY = 0, O_WRONLY = 1, O_RDWR = 2 };
enum { POLLIN = 1, POLLOUT = 4, POLLERR = 8 };
enum { EVFILT_READ = 0, EVFILT_WRITE = 1, EV_ADD = 1 };

struct ctl_request {
	int32_t addr;
	uint8_t request[8];
	uint32_t data;
	int32_t flags;
	int32_t actlen;
};
struct ts {
	int64_t sec;
	int32_t nsec, pad;
};
struct kev {
	uint32_t ident;
	int32_t filter;
	uint32_t flags, fflags;
	int64_t data;
	uint32_t udata;
} __attribute__((packed, aligned(4)));
_Static_assert(sizeof(struct kev) == 28, "kevent record");

static inline void
line(const char *what, int r)
{
	out_str(what);
	out_str(" ");
	out_dec(r);
	out_nl();
}

// n bytes of the pattern (i + base) * 7 + 3.
static inline void
fill(uint8_t *p, int n, int base)
{
	for (int i = 0; i < n; i++)
		p[i] = (uint8_t)((i + base) * 7 + 3);
}

// The count, the first difference from want (or -1) and the digest.
static inline void
compare(const char *what, int got, const uint8_t *p, const uint8_t *want)
{
	int diff = -1;
	for (int i = 0; i < got && diff < 0; i++)
		if (p[i] != want[i])
			diff = i;
	out_str(what);
	out_str(" ");
	out_dec(got);
	out_str(" diff ");
	out_dec(diff);
	out_str(" fnv ");
	out_hex(fnv1a(FNV1A_INIT, p, got > 0 ? got : 0));
	out_nl();
}

static inline void
sleep_ms(int ms)
{
	struct ts t = {ms / 1000, (ms % 1000) * 1000000, 0};
	us_nanosleep(&t, 0);
}

static inline int
poll_one(int fd, int events, int ms)
{
	struct { int32_t fd; int16_t ev, rev; } p = {fd, (int16_t)events, 0};
	int n = us_poll(&p, 1, ms);
	return n == 1 ? p.rev : n;
}

// Registers the filter on its own queue: the registration's error, or
// the number of events ready at once with the first one's data.
static inline int
kevent_now(int fd, int filter, int64_t *data)
{
	static const struct ts zero;
	int kq = us_kqueue();
	if (kq < 0)
		return kq;
	struct kev k = {(uint32_t)fd, filter, EV_ADD, 0, 0, 0};
	int n = us_kevent(kq, &k, 1, 0, 0, &zero);
	if (n == 0) {
		struct kev got;
		memset(&got, 0, sizeof(got));
		n = us_kevent(kq, 0, 0, &got, 1, &zero);
		*data = got.data;
	}
	us_close(kq);
	return n;
}

// "kevent WHAT n", and " data D" when an event was ready.
static inline void
kevent_line(const char *what, int fd, int filter)
{
	int64_t data = -1;
	int n = kevent_now(fd, filter, &data);
	out_str("kevent ");
	out_str(what);
	out_str(" ");
	out_dec(n);
	if (n == 1) {
		out_str(" data ");
		out_dec((int)data);
	}
	out_nl();
}

#endif
