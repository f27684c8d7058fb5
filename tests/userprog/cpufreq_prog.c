// The ARM clock's nodes under machdep.cpu.frequency, as the first program
// of a root image: each found by name and read, "target" set below the
// minimum (clamped to it) and read back; then the interrupt controller's
// event counters (kern.evcnt) by source name; it halts the board at the
// end.
#include "lib.h"

SYSCALL3(u_open, 5)
SYSCALL3(u_dup2, 90)
SYSCALL3(u_reboot, 208)

__attribute__((naked)) static int
u_sysctl(const int *name, uint32_t namelen, void *oldp, uint32_t *oldlenp, const void *newp,
    uint32_t newlen)
{
	__asm__ volatile("swi 0xa000ca\n\trsbcs r0, r0, #0\n\tbx lr");
}

enum { CTL_MACHDEP = 7, CTL_QUERY = -2, NODE_SIZE = 96 };
static uint8_t qbuf[NODE_SIZE * 64];

// The number of the child called name under the path of n numbers.
static int
child(int *path, uint32_t n, const char *name)
{
	int q[8];
	for (uint32_t i = 0; i < n; i++)
		q[i] = path[i];
	q[n] = CTL_QUERY;
	static uint32_t qnode[NODE_SIZE / 4];
	qnode[0] = 0x01000000;
	uint32_t len = sizeof(qbuf);
	if (u_sysctl(q, n + 1, qbuf, &len, qnode, NODE_SIZE) != 0)
		return -1;
	for (uint32_t off = 0; off + NODE_SIZE <= len; off += NODE_SIZE) {
		const char *a = (const char *)qbuf + off + 8, *b = name;
		while (*a && *a == *b)
			a++, b++;
		if (*a == *b)
			return *(int32_t *)(qbuf + off + 4);
	}
	return -1;
}

static void
line(const char *what, int v)
{
	out_str(what);
	out_str(": ");
	out_dec(v);
	out_nl();
	out_flush();
}

int
main(uint32_t ps_strings)
{
	(void)ps_strings;
	if (u_open((uint32_t)"/dev/console", 2, 0) == 0) {
		u_dup2(0, 1, 0);
		u_dup2(0, 2, 0);
	}
	int path[4] = {CTL_MACHDEP};
	path[1] = child(path, 1, "cpu");
	path[2] = path[1] < 0 ? -1 : child(path, 2, "frequency");
	static const char *const names[] = {"target", "current", "min", "max"};
	int nums[4];
	for (int i = 0; i < 4; i++) {
		nums[i] = path[2] < 0 ? -1 : child(path, 3, names[i]);
		path[3] = nums[i];
		int v = -1;
		uint32_t len = sizeof(v);
		const int r = nums[i] < 0 ? -1 : u_sysctl(path, 4, &v, &len, 0, 0);
		out_str("freq.");
		line(names[i], r == 0 ? v : r);
	}
	// Below the minimum: the minimum is set.
	path[3] = nums[0];
	const int want = 100;
	line("set target", u_sysctl(path, 4, 0, 0, &want, sizeof(want)));
	path[3] = nums[1];
	int v = -1;
	uint32_t len = sizeof(v);
	u_sysctl(path, 4, &v, &len, 0, 0);
	line("freq.current after", v);

	// kern.evcnt, interrupts only: records of {count, addr, parent, type,
	// group length, name length, length in 8-byte units, strings}.
	static const int evmib[4] = {1, 84, 1, 0};
	len = sizeof(qbuf);
	if (u_sysctl(evmib, 4, qbuf, &len, 0, 0) == 0) {
		for (uint32_t off = 0; off + 28 <= len;) {
			const uint8_t *r = qbuf + off;
			const uint32_t count = *(const uint32_t *)r;
			const char *group = (const char *)r + 28;
			const char *name = group + r[25] + 1;
			out_str("evcnt ");
			out_str(group);
			out_str("/");
			out_str(name);
			out_str(": ");
			out_dec(count > 0);
			out_nl();
			if (r[27] == 0)
				break;
			off += (uint32_t)r[27] * 8;
		}
		out_flush();
	}
	u_reboot(8, 0, 0);
	sys_exit(0);
}
