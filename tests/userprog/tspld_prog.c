// The board PLD's variables under hw.tspld0, as the first program of a
// root image: each found by name and read (the strings as text, the rest
// as numbers, -1 for a name that is not there); it halts the board once
// its lines are out.
#include "lib.h"

SYSCALL3(u_open, 5)
SYSCALL3(u_dup2, 90)
SYSCALL3(u_reboot, 208)
SYSCALL3(u_ioctl, 54)

#define TIOCDRAIN 0x2000745eu

__attribute__((naked)) static int
u_sysctl(const int *name, uint32_t namelen, void *oldp, uint32_t *oldlenp, const void *newp,
    uint32_t newlen)
{
	__asm__ volatile("swi 0xa000ca\n\trsbcs r0, r0, #0\n\tbx lr");
}

enum { CTL_HW = 6, CTL_QUERY = -2, NODE_SIZE = 96 };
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

int
main(uint32_t ps_strings)
{
	(void)ps_strings;
	if (u_open((uint32_t)"/dev/console", 2, 0) == 0) {
		u_dup2(0, 1, 0);
		u_dup2(0, 2, 0);
	}
	int path[3] = {CTL_HW};
	path[1] = child(path, 1, "tspld0");
	static const char *const strings[] = {"boardmodel", "pldrev", "com2_mode"};
	static const char *const numbers[] = {
		"blaster_present", "blaster_boot", "rs485_avail", "max197adc_avail", "jp1", "jp2",
		"jp3", "jp4", "jp5", "jp6", "board_temp", "board_temp_5s", "board_temp_30s",
	};
	for (unsigned i = 0; i < sizeof(strings) / sizeof(strings[0]); i++) {
		path[2] = path[1] < 0 ? -1 : child(path, 2, strings[i]);
		static char buf[32];
		uint32_t len = sizeof(buf) - 1;
		const int r = path[2] < 0 ? -1 : u_sysctl(path, 3, buf, &len, 0, 0);
		out_str("hw.tspld0.");
		out_str(strings[i]);
		out_str(": ");
		if (r == 0) {
			buf[len < sizeof(buf) ? len : sizeof(buf) - 1] = 0;
			out_str(buf);
		} else {
			out_dec(r);
		}
		out_nl();
	}
	for (unsigned i = 0; i < sizeof(numbers) / sizeof(numbers[0]); i++) {
		path[2] = path[1] < 0 ? -1 : child(path, 2, numbers[i]);
		int v = -1;
		uint32_t len = sizeof(v);
		const int r = path[2] < 0 ? -1 : u_sysctl(path, 3, &v, &len, 0, 0);
		out_str("hw.tspld0.");
		out_str(numbers[i]);
		out_str(": ");
		out_dec(r == 0 ? v : r);
		out_nl();
	}
	out_flush();
	// Out on the line before the kernel's own lines.
	u_ioctl(1, TIOCDRAIN, 0);
	u_reboot(8, 0, 0);
	sys_exit(0);
}
