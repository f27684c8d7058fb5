// The booted board's pipe benchmark program, run as /sbin/init: a child
// reads what its parent writes through a pipe in 64 KiB writes, then one
// process polls 1000 idle pipes again and again. Each phase is bracketed by
// a line on the console, which the host times. The Linux build does the
// same under qemu-arm, timing itself.
#include "lib.h"

int pp_fork(void);
int pp_read(int fd, void *buf, uint32_t len);
int pp_write(int fd, const void *buf, uint32_t len);
int pp_open(const char *path, int flags, int mode);
int pp_ioctl(int fd, unsigned long req, void *arg);
int pp_dup2(int from, int to);
int pp_setrlimit(int which, const void *rl);
int pp_sysctl(const int *name, uint32_t namelen, void *old, uint32_t *oldlen, const void *new_,
    uint32_t newlen);
int pp_reboot(int how, const char *bootstr);
int pp_poll(void *fds, uint32_t n, int timeout);
int pp_clock_gettime(int clock, uint32_t ts[2]);
int pp_wait4(int pid, int *status, int options, void *rusage);
int pp_pipe2(int fds[2], int flags);

#define RB_HALT 8
#define TIOCDRAIN 0x2000745eu
#define CHUNK 65536
#define MIB 6144
#define PIPES 1000
#define POLLS 10000

struct pollfd {
	int32_t fd;
	int16_t events, revents;
};

static uint8_t chunk[CHUNK];
static struct pollfd pfd[PIPES];
#ifdef USERPROG_LINUX
static uint32_t t0[2];
#endif

static void
leave(int status)
{
	out_flush();
#ifndef USERPROG_LINUX
	pp_ioctl(1, TIOCDRAIN, 0);
	pp_reboot(RB_HALT, 0);
#endif
	sys_exit(status);
}

static void
fail(const char *what)
{
	out_str("pipe: ");
	out_str(what);
	out_nl();
	leave(1);
}

// A mark the host times; under qemu-arm the program times itself.
static void
mark(const char *name, int start)
{
#ifdef USERPROG_LINUX
	if (start) {
		pp_clock_gettime(1, t0);
	} else {
		uint32_t t1[2];
		pp_clock_gettime(1, t1);
		out_str(name);
		out_str("-us ");
		out_dec((int)((t1[0] - t0[0]) * 1000000u + t1[1] / 1000u - t0[1] / 1000u));
		out_nl();
	}
#endif
	out_str(name);
	out_str(start ? "-start\n" : "-done\n");
	out_flush();
#ifndef USERPROG_LINUX
	pp_ioctl(1, TIOCDRAIN, 0);
#endif
}

static void
transfer(void)
{
	int fd[2];
	if (pp_pipe2(fd, 0) != 0)
		fail("pipe2");
	mark("pipe", 1);
	int pid = pp_fork();
	if (pid < 0)
		fail("fork");
	if (pid == 0) {
		uint64_t left = (uint64_t)MIB << 20;
		while (left > 0) {
			int n = pp_read(fd[0], chunk, CHUNK);
			if (n <= 0)
				sys_exit(1);
			left -= (uint64_t)n;
		}
		sys_exit(0);
	}
	for (int i = 0; i < MIB * 16; i++)
		if (pp_write(fd[1], chunk, CHUNK) != CHUNK)
			fail("write");
	int status;
	if (pp_wait4(pid, &status, 0, 0) != pid || status != 0)
		fail("reader");
	mark("pipe", 0);
}

static void
polls(void)
{
#ifndef USERPROG_LINUX
	// Two descriptors a pipe: more than a process may open by default.
	static const int maxfiles[2] = {1, 7};
	int want = 4096;
	if (pp_sysctl(maxfiles, 2, 0, 0, &want, sizeof(want)) != 0)
		fail("kern.maxfiles");
	static const uint32_t rl[4] = {PIPES * 2 + 16, 0, PIPES * 2 + 16, 0};
	if (pp_setrlimit(8, rl) != 0)
		fail("setrlimit");
#endif
	for (int i = 0; i < PIPES; i++) {
		int fd[2];
		if (pp_pipe2(fd, 0) != 0)
			fail("pipe2 of the idle pipes");
		pfd[i].fd = fd[0];
		pfd[i].events = 1;	// readable
	}
	mark("poll", 1);
	for (int i = 0; i < POLLS; i++)
		if (pp_poll(pfd, PIPES, 0) != 0)
			fail("poll");
	mark("poll", 0);
}

int
main(void)
{
#ifndef USERPROG_LINUX
	if (pp_open("/dev/console", 2, 0) == 0) {
		pp_dup2(0, 1);
		pp_dup2(0, 2);
	}
#endif
	transfer();
	polls();
	leave(0);
	return 0;
}
