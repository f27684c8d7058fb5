// Run as the first program of a root image: semaphores as a program sees
// them on the booted board, one "name: value" line per answer (errors
// negative), then it halts the board.
#include "lib.h"

// Takes named and unnamed semaphores through opening, posting, waiting and removal, then tries the
// limit on names and the unloading of the module. Descriptors a and b share one semaphore in the
// first part, and u is reused for the later ones. Blocking waits run in forked children, which
// report by exit status. Each part removes its semaphores, because the name count and the final
// unload depend on none being left.
int ev_fork(void);
int ev_open(const char *, int, int);
int ev_close(int);
int ev_ioctl(int, uint32_t, void *);
int ev_dup2(int, int);
int ev_reboot(int, const char *);
int ev_nanosleep(const void *, void *);
int ev_wait4(int, int *, int, void *);
int ev_pipe2(int *, int);
int ev_fcntl(int, int, int);
int ev_modctl(int, const void *);
int ev_ksem_init(uint32_t, int32_t *);
int ev_ksem_open(const char *, int, int, uint32_t, int32_t *);
int ev_ksem_unlink(const char *);
int ev_ksem_close(int);
int ev_ksem_post(int);
int ev_ksem_wait(int);
int ev_ksem_trywait(int);
int ev_ksem_getvalue(int, uint32_t *);
int ev_ksem_destroy(int);

enum { O_RDWR = 2, O_CREAT = 0x200, O_EXCL = 0x800, RB_HALT = 8, F_GETFL = 3 };
#define TIOCDRAIN 0x2000745eu

static void
line(const char *what, int v)
{
	out_str(what);
	out_str(": ");
	out_dec(v);
	out_nl();
	// With the buffer emptied after each line, a forked child inherits no text that could be
	// printed twice.
	out_flush();
}

static void
sleep_ms(int ms)
{
	struct {
		int64_t sec;
		int32_t nsec, pad;
	} t = {0, ms * 1000000, 0};
	ev_nanosleep(&t, 0);
}

int
main(uint32_t ps_strings)
{
	(void)ps_strings;
	if (ev_open("/dev/console", O_RDWR, 0) == 0) {
		ev_dup2(0, 1);
		ev_dup2(0, 2);
	}
	int32_t a = -1, b = -1, u = -1;
	uint32_t v = 0;
	line("open no slash", ev_ksem_open("abc", O_CREAT, 0600, 0, &a));
	line("open slash alone", ev_ksem_open("/", O_CREAT, 0600, 0, &a));
	line("open two slashes", ev_ksem_open("/a/b", O_CREAT, 0600, 0, &a));
	// The slash counts: it and 13 letters make 14, and the next name is one longer.
	line("open 14", ev_ksem_open("/abcdefghijklm", O_CREAT, 0600, 0, &a));
	ev_ksem_close(a);
	ev_ksem_unlink("/abcdefghijklm");
	line("open 15", ev_ksem_open("/abcdefghijklmn", O_CREAT, 0600, 0, &a));
	line("open missing", ev_ksem_open("/none", 0, 0, 0, &a));
	line("open s", ev_ksem_open("/s", O_CREAT, 0600, 0, &a));
	line("open s again", ev_ksem_open("/s", O_CREAT, 0600, 0, &b));
	line("two descriptors", a != b);
	line("open s excl", ev_ksem_open("/s", O_CREAT | O_EXCL, 0600, 0, &u));
	line("post a", ev_ksem_post(a));
	// A post through a is taken through b, since both descriptors name one semaphore. The count
	// goes 0, 1, 0, so the second trywait finds nothing.
	line("trywait b", ev_ksem_trywait(b));
	line("trywait b empty", ev_ksem_trywait(b));
	line("destroy named", ev_ksem_destroy(a));
	line("unlink s", ev_ksem_unlink("/s"));
	// Unlinking removes only the name; a and b still reach the semaphore. The next open of "/s"
	// makes a separate one with its own count.
	line("post after unlink", ev_ksem_post(a));
	ev_ksem_getvalue(b, &v);
	line("value after unlink", (int)v);
	line("open s new", ev_ksem_open("/s", O_CREAT, 0600, 0, &u));
	ev_ksem_getvalue(u, &v);
	line("new value", (int)v);
	ev_ksem_close(a);
	ev_ksem_close(b);
	ev_ksem_close(u);
	ev_ksem_unlink("/s");

	line("init max", ev_ksem_init(0xffffffffu, &u));
	line("post at max", ev_ksem_post(u));
	ev_ksem_getvalue(u, &v);
	// Printed as a truth value, because the maximum would come out of out_dec as -1.
	line("max value", (int)(v == 0xffffffffu));
	ev_ksem_destroy(u);

	// A failed trywait leaves no waiter behind; a real waiter makes
	// destroy EBUSY; two posts release two waiters.
	ev_ksem_init(0, &u);
	ev_ksem_trywait(u);
	int kids[2];
	for (int k = 0; k < 2; k++) {
		kids[k] = ev_fork();
		if (kids[k] == 0)
			sys_exit(ev_ksem_wait(u) == 0 ? 7 : 1);
	}
	// A blocked child cannot report that it waits, so the parent just gives both time to get
	// there.
	sleep_ms(50);
	line("destroy with waiters", ev_ksem_destroy(u));
	line("unload in use", ev_modctl(1, "ksem"));
	ev_ksem_post(u);
	ev_ksem_post(u);
	for (int k = 0; k < 2; k++) {
		int status = -1;
		ev_wait4(kids[k], &status, 0, 0);
		// The exit status sits in bits 8 to 15: 0x0700 gives 7, a wait that succeeded.
		line("waiter", (status >> 8) & 0xff);
	}
	ev_ksem_getvalue(u, &v);
	line("value after waiters", (int)v);
	line("destroy", ev_ksem_destroy(u));
	line("destroy again", ev_ksem_destroy(u));
	int fd[2];
	ev_pipe2(fd, 0);
	line("close a pipe", ev_ksem_close(fd[0]));
	// Tells whether the refused close left the pipe's descriptor alone.
	line("pipe still open", ev_fcntl(fd[0], F_GETFL, 0) >= 0);
	line("post a pipe", ev_ksem_post(fd[0]));
	ev_close(fd[0]);
	ev_close(fd[1]);

	// 128 named semaphores, not 129.
	char name[8] = "/n000";
	int ok = 0, last = 0;
	for (int i = 0; i < 129; i++) {
		// Three digits keep the names distinct: 128 gives 1, 2 and 8, so "/n128".
		name[2] = (char)('0' + i / 100);
		name[3] = (char)('0' + i / 10 % 10);
		name[4] = (char)('0' + i % 10);
		int32_t id;
		int r = ev_ksem_open(name, O_CREAT, 0600, 0, &id);
		if (i < 128 && r == 0)
			ok++;
		if (i == 128)
			last = r;
		// The descriptor goes but the name stays, so the limit met here is on semaphores and not
		// on open descriptors.
		if (r == 0)
			ev_ksem_close(id);
	}
	line("named", ok);
	line("named 129", last);
	line("unload with named", ev_modctl(1, "ksem"));
	for (int i = 0; i < 128; i++) {
		name[2] = (char)('0' + i / 100);
		name[3] = (char)('0' + i / 10 % 10);
		name[4] = (char)('0' + i % 10);
		ev_ksem_unlink(name);
	}
	line("unload unused", ev_modctl(1, "ksem"));
	line("after unload", ev_ksem_init(0, &u));

	out_str("ksem: done\n");
	out_flush();
	ev_ioctl(1, TIOCDRAIN, 0);
	ev_reboot(RB_HALT, 0);
	sys_exit(0);
}
