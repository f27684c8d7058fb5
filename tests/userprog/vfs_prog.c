// Descriptor and file calls from user mode: create, write, reopen, read,
// and the errors of a missing name, an exclusive create and a bad
// descriptor. Descriptors 0-2 are taken by the test's output.
#include "lib.h"

SYSCALL3(u_read, 3)
SYSCALL3(u_write, 4)
SYSCALL3(u_open, 5)
SYSCALL3(u_close, 6)
SYSCALL3(u_dup, 41)

static char buf[32];

int
main(void)
{
	int fd = u_open((uint32_t)"/f", 0x2 | 0x200, 0644);	// open O_RDWR|O_CREAT
	int w = u_write((uint32_t)fd, (uint32_t)"hello", 5);
	int c = u_close((uint32_t)fd, 0, 0);
	int fd2 = u_open((uint32_t)"/f", 0, 0);
	int r = u_read((uint32_t)fd2, (uint32_t)buf, sizeof(buf) - 1);
	int e1 = u_open((uint32_t)"/nothere", 0, 0);
	int e2 = u_open((uint32_t)"/f", 0x2 | 0x200 | 0x800, 0644);
	int e3 = u_close(55, 0, 0);
	int d = u_dup((uint32_t)fd2, 0, 0);			// dup
	out_str("calls ");
	out_hex((uint32_t)fd);
	out_hex((uint32_t)w);
	out_hex((uint32_t)c);
	out_hex((uint32_t)fd2);
	out_hex((uint32_t)r);
	out_nl();
	out_str("errors ");
	out_hex((uint32_t)-e1);
	out_hex((uint32_t)-e2);
	out_hex((uint32_t)-e3);
	out_hex((uint32_t)d);
	out_nl();
	out_str("read ");
	out_str(buf);
	out_nl();
	out_flush();
	return 0;
}
