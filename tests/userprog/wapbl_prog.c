// The journal program, run as /sbin/init on an FFS root. First boot: the
// root made writable without a journal, FILES files created in /p; then
// with one (-o log), the same in /j, with a rename and an unlink every few
// files and a sync after each step, "c N" on the console once step N is
// committed (a tenth of a virtual second apart); halts. A boot that finds /j (after a reset in the middle of
// the first) only makes the root writable, which replays the log, says
// "replayed" and halts. Virtual-clock marks bracket both creation phases.
// Built with WAPBL_BENCH (the benchmark) both phases do the same work.
#include "lib.h"

int jp_open(const char *path, int flags, int mode);
int jp_write(int fd, const void *buf, size_t len);
int jp_close(int fd);
int jp_unlink(const char *path);
int jp_sync(void);
int jp_ioctl(int fd, unsigned long req, void *arg);
int jp_dup2(int from, int to);
int jp_rename(const char *from, const char *to);
int jp_mkdir(const char *path, int mode);
int jp_reboot(int how, const char *bootstr);
int jp_mount(const char *type, const char *path, int flags, const void *data, size_t len);
int jp_clock_gettime(int clock, uint32_t ts[3]);
int jp_nanosleep(const uint32_t req[3], uint32_t rem[3]);

#define RB_HALT 8
#define MNT_UPDATE 0x10000
#define MNT_LOG 0x2000000
#define TIOCDRAIN 0x2000745eu
#define O_CREAT_RDWR (0x200 | 2)
#define EEXIST 17

#ifndef FILES
#define FILES 60
#endif

static void leave(int status) __attribute__((noreturn));

static void
leave(int status)
{
	out_flush();
	jp_ioctl(1, TIOCDRAIN, 0);
	jp_reboot(RB_HALT, 0);
	sys_exit(status);
}

static void
fail(const char *what)
{
	out_str("wapbl: ");
	out_str(what);
	out_nl();
	leave(1);
}

// Virtual milliseconds since boot.
static int
now_ms(void)
{
	uint32_t ts[3];
	jp_clock_gettime(3, ts);
	return (int)(ts[0] * 1000u + ts[2] / 1000000u);
}

static void
name(char *buf, const char *dir, char kind, int n)
{
	char *p = buf;
	for (const char *d = dir; *d; d++)
		*p++ = *d;
	*p++ = '/';
	*p++ = kind;
	char digits[12];
	int k = 0;
	do {
		digits[k++] = (char)('0' + n % 10);
		n /= 10;
	} while (n > 0);
	while (k > 0)
		*p++ = digits[--k];
	*p = 0;
}

static void
create(const char *path)
{
	int fd = jp_open(path, O_CREAT_RDWR, 0644);
	if (fd < 0)
		fail("create");
	if (jp_write(fd, "journaled\n", 10) != 10)
		fail("write");
	jp_close(fd);
}

#ifdef WAPBL_BENCH
// The benchmark's phase: ROUNDS times FILES files created, then unlinked;
// each mark drained, so that the host sees it when the phase starts or ends.
#ifndef ROUNDS
#define ROUNDS 20
#endif
static void
phase(const char *dir, int journal)
{
	char a[32];
	out_str(journal ? "log-start " : "plain-start ");
	out_dec(now_ms());
	out_nl();
	out_flush();
	jp_ioctl(1, TIOCDRAIN, 0);
	for (int r = 0; r < ROUNDS; r++) {
		for (int i = 0; i < FILES; i++) {
			name(a, dir, 'c', i);
			create(a);
		}
		for (int i = 0; i < FILES; i++) {
			name(a, dir, 'c', i);
			if (jp_unlink(a) != 0)
				fail("unlink");
		}
	}
	jp_sync();
	out_str(journal ? "log-done " : "plain-done ");
	out_dec(now_ms());
	out_nl();
	out_flush();
	jp_ioctl(1, TIOCDRAIN, 0);
}
#else
static void
phase(const char *dir, int journal)
{
	char a[32], b[32];
	out_str(journal ? "log-start " : "plain-start ");
	out_dec(now_ms());
	out_nl();
	out_flush();
	for (int i = 0; i < FILES; i++) {
		name(a, dir, 'c', i);
		create(a);
		if (i % 5 == 4) {
			name(a, dir, 'c', i - 1);
			name(b, dir, 'm', i - 1);
			if (jp_rename(a, b) != 0)
				fail("rename");
			name(a, dir, 'c', i - 2);
			if (jp_unlink(a) != 0)
				fail("unlink");
		}
		if (journal) {
			// Steps a tenth of a virtual second apart: a reset falls
			// between commits, or inside one.
			static const uint32_t tenth[3] = {0, 0, 100000000};
			jp_nanosleep(tenth, 0);
			jp_sync();
			out_str("c ");
			out_dec(i);
			out_nl();
			out_flush();
		}
	}
	jp_sync();
	out_str(journal ? "log-done " : "plain-done ");
	out_dec(now_ms());
	out_nl();
	out_flush();
}
#endif

int
main(void)
{
	if (jp_open("/dev/console", 2, 0) == 0) {
		jp_dup2(0, 1);
		jp_dup2(0, 2);
	}
	static const uint32_t noargs[1] = {0};
	if (jp_mkdir("/j", 0755) == -EEXIST) {
		if (jp_mount("ffs", "/", MNT_UPDATE, noargs, sizeof(noargs)) != 0)
			fail("remount after the reset");
		out_str("replayed\n");
		leave(0);
	}
	// The root is still read-only: the mkdir above failed, /j is made below.
	if (jp_mount("ffs", "/", MNT_UPDATE, noargs, sizeof(noargs)) != 0)
		fail("remount");
	if (jp_mkdir("/p", 0755) != 0)
		fail("mkdir /p");
	phase("/p", 0);
	if (jp_mount("ffs", "/", MNT_UPDATE | MNT_LOG, noargs, sizeof(noargs)) != 0)
		fail("remount with a journal");
	if (jp_mkdir("/j", 0755) != 0)
		fail("mkdir /j");
	phase("/j", 1);
	out_str("halting\n");
	leave(0);
	return 0;
}
