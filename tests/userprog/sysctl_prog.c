// Run as the first program of a root image: reads and sets nodes of the
// sysctl tree through __sysctl and prints each answer on one line for the
// test to compare, then halts the board.
#include "lib.h"

SYSCALL3(u_open, 5)
SYSCALL3(u_ioctl, 54)
SYSCALL3(u_dup2, 90)
SYSCALL3(u_reboot, 208)
SYSCALL3(u_mlock, 203)
SYSCALL3(u_munlock, 204)

enum { O_RDWR = 2, RB_HALT = 8 };
#define TIOCDRAIN 0x2000745eu

// Six arguments: the fifth and sixth are read from the caller's stack,
// so the call must leave the stack as the caller built it.
__attribute__((naked)) static int
u_sysctl(const int *name, uint32_t namelen, void *oldp, uint32_t *oldlenp, const void *newp,
    uint32_t newlen)
{
	__asm__ volatile("swi 0xa000ca\n\trsbcs r0, r0, #0\n\tbx lr");
}

static char buf[1024];
static char vnodes[64 * 1024];
static char wired[8 * 4096] __attribute__((aligned(4096)));

static uint32_t
usermem(void)
{
	int mib[2] = {6, 6};
	uint32_t v = 0, len = sizeof(v);
	if (u_sysctl(mib, 2, &v, &len, 0, 0) < 0)
		return 0;
	return v;
}

// "name: error E" or "name: "string""
static void
show_string(const char *label, int a, int b)
{
	int mib[2] = {a, b};
	uint32_t len = sizeof(buf);
	int r = u_sysctl(mib, 2, buf, &len, 0, 0);
	out_str(label);
	if (r < 0) {
		out_str(": error ");
		out_dec(-r);
	} else {
		out_str(": \"");
		out_str(buf);
		out_str("\"");
	}
	out_str("\n");
}

static void
show_int(const char *label, int a, int b)
{
	int mib[2] = {a, b};
	int v = 0;
	uint32_t len = sizeof(v);
	int r = u_sysctl(mib, 2, &v, &len, 0, 0);
	out_str(label);
	if (r < 0) {
		out_str(": error ");
		out_dec(-r);
	} else {
		out_str(": ");
		out_dec(v);
	}
	out_str("\n");
}

static void
set_int(const char *label, int a, int b, int v)
{
	int mib[2] = {a, b};
	int r = u_sysctl(mib, 2, 0, 0, &v, sizeof(v));
	out_str(label);
	out_str(" set: ");
	out_dec(r < 0 ? -r : 0);
	out_str("\n");
}

int
main(uint32_t ps_strings)
{
	(void)ps_strings;
	if (u_open((uint32_t)"/dev/console", O_RDWR, 0) == 0) {
		u_dup2(0, 1, 0);
		u_dup2(0, 2, 0);
	}
	show_string("kern.ostype", 1, 1);
	show_string("kern.osrelease", 1, 2);
	show_int("kern.osrevision", 1, 3);
	show_string("hw.machine", 6, 1);
	show_string("hw.machine_arch", 6, 10);
	show_int("hw.pagesize", 6, 7);
	show_string("kern.root_device", 1, 30);
	show_int("kern.root_partition", 1, 74);
	show_string("machdep.booted_kernel", 7, 3);
	// Setting the host name is the superuser's, and init is.
	int host[2] = {1, 10};
	int r = u_sysctl(host, 2, 0, 0, "zboard", 7);
	out_str("kern.hostname set: ");
	out_dec(r < 0 ? -r : 0);
	out_str("\n");
	show_string("kern.hostname", 1, 10);
	set_int("kern.maxproc", 1, 6, 30000);
	set_int("kern.forkfsleep", 1, 65, 20001);
	set_int("kern.osrevision", 1, 3, 5);
	// kern.lwp for this process: one record of 128 bytes.
	int lwp[5] = {1, 64, 1, 128, 8};
	uint32_t len = sizeof(buf);
	r = u_sysctl(lwp, 5, buf, &len, 0, 0);
	out_str("kern.lwp.1: ");
	if (r < 0) {
		out_str("error ");
		out_dec(-r);
	} else {
		const uint32_t *w = (const uint32_t *)buf;
		out_dec((int)len);
		out_str(" bytes, lid ");
		out_dec((int)w[8]);
		out_str(", pid ");
		out_dec((int)w[26]);
	}
	out_str("\n");
	// A negative element size or count is refused.
	int lwpneg[2][5] = {{1, 64, 1, -1, 8}, {1, 64, 1, 128, -1}};
	for (int i = 0; i < 2; i++) {
		len = sizeof(buf);
		r = u_sysctl(lwpneg[i], 5, buf, &len, 0, 0);
		out_str("kern.lwp.1 negative: error ");
		out_dec(r < 0 ? -r : 0);
		out_str("\n");
	}
	// kern.vnode: the size asked first, then the listing.
	int vn[2] = {1, 13};
	uint32_t need = 0;
	r = u_sysctl(vn, 2, 0, &need, 0, 0);
	len = sizeof(vnodes);
	int r2 = u_sysctl(vn, 2, vnodes, &len, 0, 0);
	out_str("kern.vnode: ");
	if (r < 0 || r2 < 0) {
		out_str("error ");
		out_dec(r < 0 ? -r : -r2);
	} else {
		out_str(len % 180 == 0 && len > 0 && need >= len + 10 * 180 ? "listed" : "wrong");
		out_str(", records ");
		out_dec(len % 180 == 0 ? 1 : 0);
	}
	out_str("\n");
	// A buffer with room for one vnode and a bit: the one, and ENOMEM.
	len = 200;
	r = u_sysctl(vn, 2, vnodes, &len, 0, 0);
	out_str("kern.vnode short: error ");
	out_dec(r < 0 ? -r : 0);
	out_str(", ");
	out_dec((int)len);
	out_str(" bytes\n");
	// An old buffer one byte short: ENOMEM and the length it needed; the
	// exact length reads.
	static const struct {
		int a, b;
		uint32_t len;
		const char *what;
	} shorts[] = {
		{1, 3, 3, "kern.osrevision in 3"}, {1, 3, 4, "kern.osrevision in 4"},
		{1, 1, 6, "kern.ostype in 6"}, {1, 1, 7, "kern.ostype in 7"},
	};
	for (unsigned i = 0; i < sizeof(shorts) / sizeof(shorts[0]); i++) {
		int mib[2] = {shorts[i].a, shorts[i].b};
		len = shorts[i].len;
		memset(buf, 0x5a, 16);
		r = u_sysctl(mib, 2, buf, &len, 0, 0);
		out_str(shorts[i].what);
		out_str(": error ");
		out_dec(r < 0 ? -r : 0);
		out_str(", needed ");
		out_dec((int)len);
		out_str(", past the buffer ");
		out_dec(buf[shorts[i].len] == 0x5a);
		out_str("\n");
	}
	// Names of CTL_MAXNAME (12) levels reach the tree; 13 and 0 do not.
	static const int deep[13] = {1, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
	static const uint32_t depths[] = {12, 13, 0};
	for (unsigned i = 0; i < sizeof(depths) / sizeof(depths[0]); i++) {
		int v = 0;
		len = sizeof(v);
		r = u_sysctl(deep, depths[i], &v, &len, 0, 0);
		out_str("name of ");
		out_dec((int)depths[i]);
		out_str(": error ");
		out_dec(r < 0 ? -r : 0);
		out_str("\n");
	}
	// hw.usermem less the pages wired.
	for (unsigned i = 0; i < sizeof(wired); i += 4096)
		wired[i] = 1;
	uint32_t before = usermem();
	r = u_mlock((uint32_t)wired, sizeof(wired), 0);
	uint32_t during = usermem();
	u_munlock((uint32_t)wired, sizeof(wired), 0);
	uint32_t after = usermem();
	out_str("hw.usermem wired: ");
	out_dec(r < 0 ? -r : 0);
	out_str(" ");
	out_dec((int)(before - during));
	out_str(" ");
	out_dec((int)(after - before));
	out_str("\n");
	out_str("sysctl: done\n");
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0);
	u_reboot(RB_HALT, 0, 0);
	return 1;
}
