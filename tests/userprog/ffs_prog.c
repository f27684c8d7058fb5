// File-system calls from user mode on an FFS root: a directory, a file
// written past its fragments and cut back, fsync, a rename, a directory
// made and removed, an unlink. Descriptors 0-2 are the test's output.
#include "lib.h"

SYSCALL3(u_write, 4)
SYSCALL3(u_open, 5)
SYSCALL3(u_close, 6)
SYSCALL3(u_unlink, 10)
SYSCALL3(u_fsync, 95)
SYSCALL3(u_rename, 128)
SYSCALL3(u_mkdir, 136)
SYSCALL3(u_rmdir, 137)

// ftruncate(fd, pad, length): the 64-bit length in r2 and r3.
static int
u_ftruncate(uint32_t fd, uint32_t len)
{
	register uint32_t r0 __asm__("r0") = fd;
	register uint32_t r1 __asm__("r1") = 0;
	register uint32_t r2 __asm__("r2") = len;
	register uint32_t r3 __asm__("r3") = 0;
	uint32_t err;
	__asm__ volatile("swi %[n]\n\tmovcs %[e], #1\n\tmovcc %[e], #0"
	    : "+r"(r0), "+r"(r1), "+r"(r2), "+r"(r3), [e] "=r"(err)
	    : [n] "i"(0xa00000 + 201)
	    : "r12", "lr", "memory", "cc");
	return err ? -(int)r0 : (int)r0;
}

static uint8_t data[12000];

int
main(void)
{
	for (unsigned i = 0; i < sizeof(data); i++)
		data[i] = (uint8_t)(i * 7 + (i >> 8));
	int m = u_mkdir((uint32_t)"/w", 0755, 0);
	int fd = u_open((uint32_t)"/w/a", 0x2 | 0x200, 0644);	// O_RDWR|O_CREAT
	int w1 = u_write((uint32_t)fd, (uint32_t)data, 3000);
	int w2 = u_write((uint32_t)fd, (uint32_t)(data + 3000), 9000);
	int t = u_ftruncate((uint32_t)fd, 1500);
	int s = u_fsync((uint32_t)fd, 0, 0);
	int c = u_close((uint32_t)fd, 0, 0);
	int fd2 = u_open((uint32_t)"/w/b", 0x2 | 0x200, 0644);
	int w3 = u_write((uint32_t)fd2, (uint32_t)"hello ffs\n", 10);
	int c2 = u_close((uint32_t)fd2, 0, 0);
	int r = u_rename((uint32_t)"/w/b", (uint32_t)"/c", 0);
	int m2 = u_mkdir((uint32_t)"/w/d", 0755, 0);
	int d = u_rmdir((uint32_t)"/w/d", 0, 0);
	int e = u_rmdir((uint32_t)"/w", 0, 0);
	int u = u_unlink((uint32_t)"/hello.txt", 0, 0);
	out_str("calls ");
	out_hex((uint32_t)m);
	out_hex((uint32_t)fd);
	out_hex((uint32_t)w1);
	out_hex((uint32_t)w2);
	out_hex((uint32_t)t);
	out_hex((uint32_t)s);
	out_hex((uint32_t)c);
	out_nl();
	out_str("names ");
	out_hex((uint32_t)w3);
	out_hex((uint32_t)c2);
	out_hex((uint32_t)r);
	out_hex((uint32_t)m2);
	out_hex((uint32_t)d);
	out_hex((uint32_t)-e);
	out_hex((uint32_t)u);
	out_nl();
	out_flush();
	return 0;
}
