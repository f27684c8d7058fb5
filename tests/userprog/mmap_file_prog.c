// File mappings on tmpfs from user mode: a shared mapping and read/write
// of the same file see the same bytes; a position of 4096 + 100 gives an
// address ending in 100; a read-only descriptor refuses a shared writable
// mapping but gives a private one whose writes stay private. The exit
// status names the first check that failed.
#include "lib.h"
#include "mmap_calls.h"

uint32_t sys_err;

#define RW 3
#define SHARED 0x1
#define PRIVATE 0x2

static uint8_t buf[8192];

int
main(void)
{
	for (int i = 0; i < 8192; i++)
		buf[i] = (uint8_t)(i * 3);
	uint32_t fd = f_open("/mf", 0x2 | 0x200, 0644);
	if (sys_err)
		return 1;
	if (f_write(fd, buf, 8192) != 8192 || sys_err)
		return 2;
	volatile uint8_t *p = (volatile uint8_t *)m_mmap(0, 8192, RW, SHARED, fd, 0, 0, 0);
	if (sys_err)
		return 3;
	if (p[100] != (uint8_t)300 || p[8191] != (uint8_t)(8191 * 3))
		return 4;
	// Stored through the mapping, read with read(2).
	p[5000] = 0x77;
	uint8_t c = 0;
	f_lseek(fd, 0, 5000, 0, 0);
	if (f_read(fd, &c, 1) != 1 || c != 0x77)
		return 5;
	// Written with write(2), seen through the mapping.
	f_lseek(fd, 0, 10, 0, 0);
	f_write(fd, "Z", 1);
	if (p[10] != 'Z')
		return 6;
	// A position inside a page.
	volatile uint8_t *q = (volatile uint8_t *)m_mmap(0, 100, 1, SHARED, fd, 0, 4096 + 100, 0);
	if (sys_err || ((uint32_t)q & 0xfff) != 100)
		return 7;
	if (q[0] != (uint8_t)(4196 * 3))
		return 8;
	m_munmap((uint32_t)q, 100);

	uint32_t ro = f_open("/mf", 0, 0);
	if (sys_err)
		return 9;
	uint32_t e = m_mmap(0, 4096, RW, SHARED, ro, 0, 0, 0);
	if (!sys_err || e != 13)
		return 10;
	volatile uint8_t *r = (volatile uint8_t *)m_mmap(0, 4096, RW, PRIVATE, ro, 0, 0, 0);
	if (sys_err)
		return 11;
	if (r[10] != 'Z')
		return 12;
	r[0] = 0xEE;
	f_lseek(ro, 0, 0, 0, 0);
	if (f_read(ro, &c, 1) != 1 || c == 0xEE || p[0] == 0xEE)
		return 13;
	m_munmap((uint32_t)r, 4096);
	m_munmap((uint32_t)p, 8192);
	f_close(ro);
	f_close(fd);
	return 0;
}
