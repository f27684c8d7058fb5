// The memory-mapping calls from user mode. Each line prints a name, the
// result (the error number when the call failed) and what the case looked
// at; the test reads the lines.
#include "lib.h"

uint32_t sys_err;

uint32_t m_mmap(uint32_t addr, uint32_t len, uint32_t prot, uint32_t flags,
    uint32_t fd, uint32_t pad, uint32_t pos_lo, uint32_t pos_hi);
uint32_t m_munmap(uint32_t addr, uint32_t len);
uint32_t m_mprotect(uint32_t addr, uint32_t len, uint32_t prot);
uint32_t m_madvise(uint32_t addr, uint32_t len, uint32_t behav);
uint32_t m_mincore(uint32_t addr, uint32_t len, uint32_t vec);
uint32_t m_mlock(uint32_t addr, uint32_t len);
uint32_t m_munlock(uint32_t addr, uint32_t len);
uint32_t m_mlockall(uint32_t flags);
uint32_t m_minherit(uint32_t addr, uint32_t len, uint32_t inherit);
uint32_t m_msync(uint32_t addr, uint32_t len, uint32_t flags);
uint32_t m_sbrk(uint32_t incr);
uint32_t m_brk(uint32_t nsize);
uint32_t m_mremap(uint32_t oldp, uint32_t oldsize, uint32_t newp, uint32_t newsize,
    uint32_t flags);

#define RW 3
#define SHARED 0x1
#define PRIVATE 0x2
#define FIXED 0x10
#define ANON 0x1000
#define ALIGNED(n) ((uint32_t)(n) << 24)
#define NOFD 0xffffffffu

// The descriptors the test gives the program.
#define FD_RDONLY 3
#define FD_ZERO 4

static void
line(const char *name, uint32_t r, uint32_t extra)
{
	out_str(name);
	out_str(" ");
	out_hex(sys_err ? 0xe0000000u | r : r);
	out_hex(extra);
	out_nl();
}

static uint8_t vec[4];

int
main(void)
{
	uint32_t r, a;

	r = m_mmap(0, 0, RW, ANON | PRIVATE, NOFD, 0, 0, 0);
	line("len0", sys_err, 0);
	r = m_munmap(0x10000000, 0);
	line("munmap0", r, 0);

	a = m_mmap(0, 8192, RW, ANON | PRIVATE, NOFD, 0, 0, 0);
	line("anon", sys_err, 0);
	*(volatile uint32_t *)a = 0x1234;
	line("anonrw", 0, *(volatile uint32_t *)a);

	r = m_mmap(0, 4096, RW, ANON | SHARED | PRIVATE, NOFD, 0, 0, 0);
	line("shpriv", r, 0);
	r = m_mmap(0, 4096, RW, ANON | PRIVATE, 5, 0, 0, 0);
	line("anonfd", r, 0);
	r = m_mmap(0, 4096, RW, ANON | PRIVATE | ALIGNED(11), NOFD, 0, 0, 0);
	line("align11", r, 0);
	r = m_mmap(0, 4096, RW, ANON | PRIVATE | ALIGNED(16), NOFD, 0, 0, 0);
	line("align16", sys_err, r & 0xffff);

	// A refused fixed mapping leaves what was there.
	uint32_t f = m_mmap(0, 4096, RW, ANON | PRIVATE | ALIGNED(16), NOFD, 0, 0, 0) + 0x1000;
	r = m_mmap(f, 4096, RW, ANON | PRIVATE | FIXED, NOFD, 0, 0, 0);
	*(volatile uint32_t *)f = 0x5a5a;
	r = m_mmap(f, 4096, RW, ANON | PRIVATE | FIXED | ALIGNED(16), NOFD, 0, 0, 0);
	line("fixedbad", r, *(volatile uint32_t *)f);
	r = m_mmap(f, 4096, RW, ANON | PRIVATE | FIXED, NOFD, 0, 0, 0);
	line("fixedok", sys_err, *(volatile uint32_t *)f);
	r = m_mmap(0xbffff000, 8192, RW, ANON | PRIVATE | FIXED, NOFD, 0, 0, 0);
	line("fixedhigh", r, 0);

	// The last page below the top of user space is a whole range of its
	// own; a page more, or a range that wraps past 4 GiB, is refused.
	r = m_mmap(0xbffff000, 4096, RW, ANON | PRIVATE | FIXED, NOFD, 0, 0, 0);
	const int top = r == 0xbffff000;
	if (top)
		*(volatile uint32_t *)0xbffffffc = 0x70b;
	line("fixedtop", top ? 0 : r, top ? 0x10000 | *(volatile uint32_t *)0xbffffffc : 0);
	r = m_mmap(0xfffff000, 8192, RW, ANON | PRIVATE | FIXED, NOFD, 0, 0, 0);
	line("fixedwrap", r, 0);
	r = m_mprotect(0xbffff000, 8192, 1);
	line("mprottop", r, 0);
	r = m_mprotect(0xbffff000, 4096, 1);
	line("mprotlast", r, top ? *(volatile uint32_t *)0xbffffffc : 0);
	r = m_mlock(0xbffff000, 8192);
	line("mlocktop", r, 0);
	r = m_mlock(0xbffff000, 4096);
	line("mlocklast", r, 0);
	r = m_munlock(0xbffff000, 4096);
	line("munlocklast", r, 0);
	r = m_munmap(0xfffff000, 8192);
	line("munmapwrap", r, 0);
	r = m_munmap(0xbffff000, 4096);
	uint32_t unmap_err = sys_err;
	uint32_t gone = m_mincore(0xbffff000, 4096, (uint32_t)vec);
	sys_err = unmap_err;
	line("munmaplast", r, gone);

	r = m_mmap(0, 4096, RW, SHARED, 9, 0, 0, 0);
	line("badfd", r, 0);
	r = m_mmap(0, 4096, RW, SHARED, FD_RDONLY, 0, 0, 0);
	line("shwr_ro", r, 0);
	a = m_mmap(0, 4096, RW, SHARED, FD_ZERO, 0, 4096 * 3 + 100, 0);
	line("zero", sys_err, a & 0xfff);
	*(volatile uint32_t *)a = 7;
	line("zerorw", 0, *(volatile uint32_t *)a + *(volatile uint32_t *)(a + 4));

	r = m_mprotect(0x800, 4096, 1);
	line("mprotlow", r, 0);
	r = m_minherit(f, 4096, 3);
	line("inherit3", r, 0);
	r = m_madvise(f, 4096, 5);
	line("advise5", r, 0);
	r = m_madvise(f, 4096, 4);
	line("advise4", r, 0);
	r = m_msync(f, 4096, 0);
	line("msync0", r, 0);
	r = m_msync(f, 4096, 5);
	line("msyncboth", r, 0);
	r = m_msync(f, 0, 4);
	line("msynclen0", r, 0);
	r = m_mlockall(0);
	line("lockall0", r, 0);
	r = m_mlockall(4);
	line("lockall4", r, 0);
	r = m_mlock(f, 4096);
	line("mlock", r, 0);
	r = m_munlock(f, 4096);
	line("munlock", r, 0);
	r = m_sbrk(4096);
	line("sbrk", r, 0);

	// Residency: the first page written, the second not; then a hole.
	a = m_mmap(0, 3 * 4096, RW, ANON | PRIVATE, NOFD, 0, 0, 0);
	*(volatile uint32_t *)a = 1;
	m_munmap(a + 2 * 4096, 4096);
	r = m_mincore(a, 2 * 4096, (uint32_t)vec);
	line("mincore", r, (uint32_t)vec[0] << 8 | vec[1]);
	r = m_mincore(a, 4 * 4096, (uint32_t)vec);
	line("mincorehole", r, 0);

	// mremap: shrink and grow in place, then move when the way is taken.
	uint32_t m = m_mmap(0, 3 * 4096, RW, ANON | PRIVATE, NOFD, 0, 0, 0);
	*(volatile uint32_t *)m = 0x600d;
	r = m_mremap(m, 3 * 4096, 0, 4096, 0);
	line("mremapshrink", sys_err, r == m);
	r = m_mremap(m, 4096, 0, 2 * 4096, 0);
	*(volatile uint32_t *)(m + 4096) = 0x1111;
	line("mremapgrow", sys_err, (r == m) << 4 | (*(volatile uint32_t *)(m + 4096) == 0x1111));
	m_mmap(m + 2 * 4096, 4096, RW, ANON | PRIVATE | FIXED, NOFD, 0, 0, 0);
	r = m_mremap(m, 2 * 4096, m, 3 * 4096, FIXED);
	line("mremapfixed", r, 0);
	uint32_t moved = m_mremap(m, 2 * 4096, 0, 3 * 4096, 0);
	line("mremapmove", sys_err, (moved != m) << 8 | (*(volatile uint32_t *)moved == 0x600d) << 4 |
	    (*(volatile uint32_t *)(moved + 4096) == 0x1111));
	r = m_mincore(m, 4096, (uint32_t)vec);
	line("mremapold", r, 0);

	// The break: the data segment starts at 0x00800000 (the test sets it).
	r = m_brk(0x00800000 + 8192);
	*(volatile uint32_t *)(0x00800000 + 4096) = 0xb0;
	line("brkgrow", r, *(volatile uint32_t *)(0x00800000 + 4096));
	r = m_brk(0x00800000 + 4096);
	uint32_t brk_err = sys_err;
	uint32_t rr = m_mincore(0x00800000 + 4096, 4096, (uint32_t)vec);
	sys_err = brk_err;
	line("brkshrink", r, rr);
	r = m_brk(0);
	line("brk0", r, 0);

	// Read-only after mprotect: the write faults (the test sees SIGSEGV).
	r = m_mprotect(a, 4096, 1);
	line("mprot", r, *(volatile uint32_t *)a);
	out_flush();
	*(volatile uint32_t *)a = 2;
	return 0;
}
