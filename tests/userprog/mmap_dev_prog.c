// A character device mapped from user mode: the driver's frames are what
// the program reads and writes; a range the driver refuses a page of is
// EINVAL; a private mapping of a device is made shared. The exit status
// names the first check that failed.
#include "lib.h"
#include "mmap_calls.h"

uint32_t sys_err;

#define RW 3
#define SHARED 0x1
#define PRIVATE 0x2

int
main(void)
{
	uint32_t fd = f_open("/tdv", 2, 0);
	if (sys_err)
		return 1;
	volatile uint8_t *p = (volatile uint8_t *)m_mmap(0, 8192, RW, SHARED, fd, 0, 0, 0);
	if (sys_err)
		return 2;
	// The kernel put 0x42 at byte 9 of the device's memory.
	if (p[9] != 0x42)
		return 3;
	p[4096 + 3] = 0x77;
	uint32_t e = m_mmap(0, 3 * 4096, RW, SHARED, fd, 0, 0, 0);
	if (!sys_err || e != 22)
		return 4;
	volatile uint8_t *q = (volatile uint8_t *)m_mmap(0, 4096, RW, PRIVATE, fd, 0, 4096, 0);
	if (sys_err)
		return 5;
	q[100] = 0x55;
	if (p[4096 + 100] != 0x55)
		return 6;
	m_munmap((uint32_t)q, 4096);
	m_munmap((uint32_t)p, 8192);
	f_close(fd);
	return 0;
}
