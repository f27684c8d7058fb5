// A limit set and met from user mode on an FFS root that keeps
// second-generation quotas: as root, a block limit of 40 sectors for user
// 1000 and a file given to that user; then, as the user, the file opened
// again and written 4 KiB at a time
// until the file system refuses one. Descriptors 0-2 are the test's output.
#include "lib.h"

SYSCALL3(u_write, 4)
SYSCALL3(u_open, 5)
SYSCALL3(u_close, 6)
SYSCALL3(u_chown, 16)
SYSCALL3(u_setuid, 23)
SYSCALL3(u_quotactl, 473)

struct key {
	int32_t kind, id, objtype;
};
struct val {
	int64_t hard, soft, used, deadline, grace;
};
struct args32 {
	int32_t op;
	uint32_t arg[5];
};

static uint8_t data[4096];

int
main(void)
{
	struct key k = {0, 1000, 0};
	struct val v = {40, -1, 0, 0, 3600};
	struct args32 put = {4, {(uint32_t)&k, (uint32_t)&v, 0, 0, 0}};
	int q = u_quotactl((uint32_t)"/", (uint32_t)&put, 0);
	int fd = u_open((uint32_t)"/q", 0x2 | 0x200, 0644);	// O_RDWR|O_CREAT
	int c = u_chown((uint32_t)"/q", 1000, 0);
	u_close((uint32_t)fd, 0, 0);
	// Writes are checked with the opener's credential: open as the user.
	int s = u_setuid(1000, 0, 0);
	fd = u_open((uint32_t)"/q", 0x2, 0);
	out_str("setup ");
	out_hex((uint32_t)q);
	out_hex((uint32_t)fd);
	out_hex((uint32_t)c);
	out_hex((uint32_t)s);
	out_nl();
	out_str("writes ");
	for (int i = 0; i < 8; i++) {
		int w = u_write((uint32_t)fd, (uint32_t)data, sizeof(data));
		out_hex((uint32_t)w);
		if (w < 0)
			break;
	}
	out_nl();
	struct val got;
	memset(&got, 0, sizeof(got));
	struct args32 get = {3, {(uint32_t)&k, (uint32_t)&got, 0, 0, 0}};
	int g = u_quotactl((uint32_t)"/", (uint32_t)&get, 0);
	out_str("usage ");
	out_hex((uint32_t)g);
	out_dec((int)got.used);
	out_nl();
	u_close((uint32_t)fd, 0, 0);
	out_flush();
	return 0;
}
