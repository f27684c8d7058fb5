// Run as the first program of a root: one page of a file mapped shared at
// addresses of different cache colours. Bytes stored through one mapping
// are read through the others and with read(2), both ways, while a
// read-only mapping of a third colour comes and goes. One line per
// check; then it halts the board.
#include "lib.h"
#include "mmap_calls.h"

uint32_t sys_err;

#define CALL(name, num)							\
__attribute__((naked)) static int					\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_open, 5)
CALL(u_dup2, 90)
CALL(u_reboot, 208)
CALL(u_mount, 410)

enum { O_RDWR = 2, O_CREAT = 0x200, RB_HALT = 8, MNT_UPDATE = 0x10000 };
enum { PROT_R = 1, PROT_RW = 3, MAP_SHARED = 1, MAP_FIXED = 0x10 };
#define U(x) ((uint32_t)(x))

// Colours 0, 1 and 2 of a four-colour cache, and colour 0 again.
#define VA_A 0x20000000u
#define VA_B 0x20101000u
#define VA_C 0x20202000u

static uint8_t buf[4096];

static void
line(const char *what, int v)
{
	out_str(what);
	out_str(" ");
	out_dec(v);
	out_nl();
}

// Stores a pattern through w and counts the bytes r and read(2) miss.
static int
store_and_compare(uint32_t fd, volatile uint8_t *w, volatile uint8_t *r, int seed)
{
	int bad = 0;
	for (int i = 0; i < 4096; i++)
		w[i] = (uint8_t)(i * 7 + seed);
	for (int i = 0; i < 4096; i++)
		if (r[i] != (uint8_t)(i * 7 + seed))
			bad++;
	f_lseek(fd, 0, 0, 0, 0);
	if (f_read(fd, buf, 4096) != 4096 || sys_err)
		return -1;
	for (int i = 0; i < 4096; i++)
		if (buf[i] != (uint8_t)(i * 7 + seed))
			bad++;
	return bad;
}

static volatile uint8_t *
map_at(uint32_t va, uint32_t prot, uint32_t fd)
{
	uint32_t p = m_mmap(va, 4096, prot, MAP_SHARED | MAP_FIXED, fd, 0, 0, 0);
	return (sys_err || p != va) ? 0 : (volatile uint8_t *)p;
}

int
main(void)
{
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	static uint32_t args[32];
	line("remount:", u_mount(U("ext2fs"), U("/"), MNT_UPDATE, U(args), 0, 0));
	uint32_t fd = f_open("/alias", O_RDWR | O_CREAT, 0644);
	memset(buf, 0, sizeof(buf));
	line("create:", sys_err ? -1 : (f_write(fd, buf, 4096) == 4096 ? 0 : -1));
	volatile uint8_t *a = map_at(VA_A, PROT_RW, fd);
	volatile uint8_t *b = map_at(VA_B, PROT_RW, fd);
	line("map:", a && b ? 0 : -1);
	if (a && b) {
		line("a to b:", store_and_compare(fd, a, b, 1));
		line("b to a:", store_and_compare(fd, b, a, 2));
		volatile uint8_t *c = map_at(VA_C, PROT_R, fd);
		int bad = c ? 0 : -1;
		if (c) {
			bad += store_and_compare(fd, a, c, 3);
			bad += store_and_compare(fd, b, c, 4);
			m_munmap(VA_C, 4096);
		}
		line("read-only c:", bad);
		line("after c:", store_and_compare(fd, b, a, 5));
		m_munmap(VA_B, 4096);
		line("one left:", store_and_compare(fd, a, a, 6));
		// The file's own writes, seen through the mapping that is left.
		for (int i = 0; i < 4096; i++)
			buf[i] = (uint8_t)(i ^ 0x5a);
		f_lseek(fd, 0, 0, 0, 0);
		f_write(fd, buf, 4096);
		int wbad = 0;
		for (int i = 0; i < 4096; i++)
			if (a[i] != (uint8_t)(i ^ 0x5a))
				wbad++;
		line("write to a:", wbad);
	}
	out_str("alias: done\n");
	out_flush();
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 0;
}
