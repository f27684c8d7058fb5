// Run as the first program of a root whose /dev holds random (52, 0) and
// urandom (52, 1): what the random generator's source has been credited,
// the pool's estimate, and the first bytes a program reads from each
// device (random without waiting: -35 when the pool has too little). One
// line per answer; then it halts the board.
#include "lib.h"

SYSCALL3(u_read, 3)
SYSCALL3(u_open, 5)
SYSCALL3(u_ioctl, 54)
SYSCALL3(u_dup2, 90)
SYSCALL3(u_reboot, 208)

enum { O_RDONLY = 0, O_RDWR = 2, O_NONBLOCK = 4, RB_HALT = 8 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu
#define RNDGETENTCNT 0x40045265u
#define RNDGETSRCNAME 0xc02c5267u

struct rndstat_name {
	char name[16];
	char sname[16];
	uint32_t total, type, flags;
};
_Static_assert(sizeof(struct rndstat_name) == 44, "the random device's record");

static uint8_t buf[16];

static void
bytes(const char *name, const char *path, int flags)
{
	int fd = u_open(U(path), U(flags), 0);
	int n = fd < 0 ? fd : u_read(U(fd), U(buf), sizeof(buf));
	out_str(name);
	out_str(" ");
	out_dec(n);
	for (int i = 0; i + 4 <= n; i += 4) {
		out_str(" ");
		out_hex((uint32_t)buf[i] << 24 | (uint32_t)buf[i + 1] << 16 |
		    (uint32_t)buf[i + 2] << 8 | buf[i + 3]);
	}
	out_nl();
}

int
main(void)
{
	if (u_open(U("/dev/console"), O_RDWR, 0) == 0) {
		u_dup2(0, 1, 0);
		u_dup2(0, 2, 0);
	}
	int fd = u_open(U("/dev/urandom"), O_RDONLY, 0);
	static struct rndstat_name st = {"bcmrng0", "", 0, 0, 0};
	int r = fd < 0 ? fd : u_ioctl(U(fd), RNDGETSRCNAME, U(&st));
	out_str("source ");
	out_dec(r);
	out_str(" ");
	out_str(st.sname);
	out_str(" type ");
	out_dec((int)st.type);
	out_str(" flags ");
	out_dec((int)st.flags);
	out_str(" total ");
	out_dec((int)st.total);
	out_nl();
	uint32_t ent = 0;
	r = fd < 0 ? fd : u_ioctl(U(fd), RNDGETENTCNT, U(&ent));
	out_str("estimate ");
	out_dec(r);
	out_str(" ");
	out_dec((int)ent);
	out_nl();
	bytes("urandom", "/dev/urandom", O_RDONLY);
	bytes("random", "/dev/random", O_RDONLY | O_NONBLOCK);
	out_str("rng: done\n");
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0);
	u_reboot(RB_HALT, 0, 0);
	return 0;
}
