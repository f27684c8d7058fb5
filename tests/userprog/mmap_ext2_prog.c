// File mappings on ext2 from user mode: a mapped file reads as read(2)
// reads it and as mke2fs wrote it (the test tree's dir/big); a position
// of 4096n + 100 gives an address ending in 100; a read-only mount
// refuses writing and a read-only descriptor a shared writable mapping,
// while a private mapping's stores stay private. The exit status names
// the first check that failed.
#include "lib.h"
#include "mmap_calls.h"

uint32_t sys_err;

#define READ 1
#define RW 3
#define SHARED 0x1
#define PRIVATE 0x2
#define SIZE (300 * 1024)

static uint8_t buf[8192];

static uint8_t
big(uint32_t i)
{
	return (uint8_t)('a' + (i * 7 + i / 1024) % 26);
}

int
main(void)
{
	uint32_t fd = f_open("/mnt/dir/big", 0, 0);
	if (sys_err)
		return 1;
	volatile uint8_t *p = (volatile uint8_t *)m_mmap(0, SIZE, READ, SHARED, fd, 0, 0, 0);
	if (sys_err)
		return 2;
	for (uint32_t i = 0; i < SIZE; i += 509)
		if (p[i] != big(i))
			return 3;
	if (p[SIZE - 1] != big(SIZE - 1))
		return 4;
	// The same bytes through read(2), which goes through the buffers.
	static const uint32_t at[] = {0, 12 * 1024, 100 * 1024 + 7, SIZE - 8192};
	for (int k = 0; k < 4; k++) {
		f_lseek(fd, 0, at[k], 0, 0);
		if (f_read(fd, buf, 8192) != 8192 || sys_err)
			return 5;
		for (int i = 0; i < 8192; i++)
			if (buf[i] != p[at[k] + (uint32_t)i])
				return 6;
	}
	volatile uint8_t *q = (volatile uint8_t *)m_mmap(0, 100, READ, SHARED, fd, 0,
	    8 * 4096 + 100, 0);
	if (sys_err || ((uint32_t)q & 0xfff) != 100)
		return 7;
	if (q[0] != big(8 * 4096 + 100))
		return 8;
	m_munmap((uint32_t)q, 100);

	uint32_t e = m_mmap(0, 4096, RW, SHARED, fd, 0, 0, 0);
	if (!sys_err || e != 13)
		return 9;
	volatile uint8_t *r = (volatile uint8_t *)m_mmap(0, 4096, RW, PRIVATE, fd, 0, 0, 0);
	if (sys_err)
		return 10;
	r[0] = 0xEE;
	if (p[0] != big(0))
		return 11;
	m_munmap((uint32_t)r, 4096);
	e = f_open("/mnt/dir/big", 2, 0);
	if (!sys_err || e != 30)
		return 12;
	m_munmap((uint32_t)p, SIZE);
	f_close(fd);
	return 0;
}
