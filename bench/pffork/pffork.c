// The booted board's page-fault and fork benchmark program, run as
// /sbin/init: ROUNDS times PAGES first touches of a fresh anonymous
// mapping (each a zero-fill fault), then FORKS forks of a child that exits
// at once, each run bracketed by a console line the host times. On a StrongARM board every switch purges
// the whole data cache, which the fork run shows.
#include "lib.h"

int sw_fork(void);
int sw_open(const char *path, int flags, int mode);
int sw_ioctl(int fd, unsigned long req, void *arg);
int sw_dup2(int from, int to);
int sw_reboot(int how, const char *bootstr);
int sw_wait4(int pid, int *status, int options, void *rusage);
uint32_t m_mmap(uint32_t addr, uint32_t len, int prot, int flags, int fd, int pad,
    uint32_t off_lo, uint32_t off_hi);
int m_munmap(uint32_t addr, uint32_t len);
uint32_t sys_err;

#define RB_HALT 8
#define TIOCDRAIN 0x2000745eu
#define PAGES 4096
#define ROUNDS 192
#define FORKS 150000
#define PROT_RW 3
#define MAP_PRIVATE_ANON 0x1002

static void
leave(int status)
{
	out_flush();
	sw_ioctl(1, TIOCDRAIN, 0);
	sw_reboot(RB_HALT, 0);
	sys_exit(status);
}

// A mark the host times: it must have left the serial line before the run
// goes on.
static void
mark(const char *what)
{
	out_str(what);
	out_flush();
	sw_ioctl(1, TIOCDRAIN, 0);
}

static void
fail(const char *what)
{
	out_str("pffork: ");
	out_str(what);
	out_nl();
	leave(1);
}

int
main(void)
{
	if (sw_open("/dev/console", 2, 0) == 0) {
		sw_dup2(0, 1);
		sw_dup2(0, 2);
	}
	mark("fault-start\n");
	for (int r = 0; r < ROUNDS; r++) {
		const uint32_t a = m_mmap(0, PAGES * 4096, PROT_RW, MAP_PRIVATE_ANON, -1, 0, 0, 0);
		if (sys_err)
			fail("mmap");
		volatile uint8_t *area = (volatile uint8_t *)a;
		for (int i = 0; i < PAGES; i++)
			area[i * 4096] = 1;
		m_munmap(a, PAGES * 4096);
	}
	mark("fault-done\n");
	mark("fork-start\n");
	for (int i = 0; i < FORKS; i++) {
		int pid = sw_fork();
		if (pid < 0)
			fail("fork");
		if (pid == 0)
			sys_exit(0);
		int status;
		if (sw_wait4(pid, &status, 0, 0) != pid)
			fail("wait4");
	}
	mark("fork-done\n");
	leave(0);
	return 0;
}
