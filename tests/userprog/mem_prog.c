// Run as the first program of a root image: the memory devices as a
// program sees them, one line per answer, then it halts the board.
//   null   reads end at once; any write is taken whole
//   zero   one 10000-byte read is all zeros; writes are taken whole
//   mem    the page the host's loader filled (its boot arguments), by
//          read and by mmap; mmap past the end of memory fails
//   kmem   the same string through the kernel's window onto the page
//   mmap   of kmem and null fails; zero maps as anonymous memory
//   ioctl  FIONBIO, FIOASYNC off and on, FIOGETOWN, an unknown request
//   minor3 ENXIO
#include "lib.h"

#define CALL(name, num)							\
__attribute__((naked)) static int					\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_read, 3)
CALL(u_write, 4)
CALL(u_open, 5)
CALL(u_close, 6)
CALL(u_ioctl, 54)
CALL(u_dup2, 90)
CALL(u_lseek6, 199)
CALL(u_reboot, 208)
CALL(u_mount, 410)
CALL(u_mknod, 450)

__attribute__((naked)) static int
u_mmap(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f, uint32_t g,
    uint32_t h)
{
	__asm__ volatile("swi 0xa00000 + 197\n\trsbcs r0, r0, #0\n\tbx lr");
}

enum { O_RDONLY = 0, O_RDWR = 2, RB_HALT = 8, MNT_UPDATE = 0x10000, S_IFCHR = 0x2000 };
enum { PROT_READ = 1, MAP_SHARED = 1 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu
#define FIONBIO 0x8004667eu
#define FIOASYNC 0x8004667du
#define FIOGETOWN 0x4004667bu
#define BOOTARGS_PA 0x003ff000u
#define KERNEL_BASE 0xc0000000u

static uint8_t buf[10000];

static void
line(const char *what, int v)
{
	out_str(what);
	out_str(": ");
	out_dec(v);
	out_nl();
}

static int
node(const char *path, int minor)
{
	return u_mknod(U(path), S_IFCHR | 0600, (uint32_t)minor, 0, 0, 0);
}

static int
mapped(int r)
{
	return (uint32_t)r < 0xfffff000u ? 0 : r;
}

static void
show_text(const char *what, const uint8_t *p)
{
	out_str(what);
	out_str(": [");
	char s[64];
	int n = 0;
	while (n < 63 && p[n] >= 0x20 && p[n] < 0x7f) {
		s[n] = (char)p[n];
		n++;
	}
	s[n] = 0;
	out_str(s);
	out_str("]");
	out_nl();
}

int
main(void)
{
	static uint32_t args[32];
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	int r = u_mount(U("ext2fs"), U("/"), MNT_UPDATE, U(args), 0, 0);
	line("remount", r);
	const struct {
		const char *path;
		int minor;
	} nodes[] = {{"/dev/mem", 0}, {"/dev/kmem", 1}, {"/dev/null", 2}, {"/dev/zero", 12},
	    {"/dev/mem3", 3}};
	for (unsigned i = 0; i < sizeof(nodes) / sizeof(nodes[0]); i++)
		line("mknod", node(nodes[i].path, nodes[i].minor));

	int fd = u_open(U("/dev/null"), O_RDWR, 0, 0, 0, 0);
	line("null read", u_read(fd, U(buf), sizeof(buf), 0, 0, 0));
	line("null write", u_write(fd, U(buf), 7777, 0, 0, 0));
	line("null mmap", mapped(u_mmap(0, 4096, PROT_READ, MAP_SHARED, U(fd), 0, 0, 0)));
	int on = 1, off = 0, owner;
	line("ioctl FIONBIO", u_ioctl(fd, FIONBIO, U(&on), 0, 0, 0));
	line("ioctl FIOASYNC off", u_ioctl(fd, FIOASYNC, U(&off), 0, 0, 0));
	line("ioctl FIOASYNC on", u_ioctl(fd, FIOASYNC, U(&on), 0, 0, 0));
	line("ioctl FIOGETOWN", u_ioctl(fd, FIOGETOWN, U(&owner), 0, 0, 0));
	line("ioctl other", u_ioctl(fd, 0x40047a01u, U(&owner), 0, 0, 0));
	u_close(fd, 0, 0, 0, 0, 0);

	fd = u_open(U("/dev/zero"), O_RDWR, 0, 0, 0, 0);
	memset(buf, 0xa5, sizeof(buf));
	r = u_read(fd, U(buf), sizeof(buf), 0, 0, 0);
	int nonzero = 0;
	for (unsigned i = 0; i < sizeof(buf); i++)
		nonzero += buf[i] != 0;
	out_str("zero read: ");
	out_dec(r);
	out_str(" nonzero ");
	out_dec(nonzero);
	out_nl();
	line("zero write", u_write(fd, U(buf), 5000, 0, 0, 0));
	line("zero mmap", mapped(u_mmap(0, 4096, PROT_READ, MAP_SHARED, U(fd), 0, 0, 0)));
	u_close(fd, 0, 0, 0, 0, 0);

	fd = u_open(U("/dev/mem"), O_RDONLY, 0, 0, 0, 0);
	u_lseek6(fd, 0, BOOTARGS_PA, 0, 0, 0);
	line("mem read", u_read(fd, U(buf), 4096, 0, 0, 0));
	show_text("mem page", buf);
	r = u_mmap(0, 4096, PROT_READ, MAP_SHARED, U(fd), 0, BOOTARGS_PA, 0);
	line("mem mmap", mapped(r));
	if (mapped(r) == 0)
		show_text("mem mapped", (const uint8_t *)(uintptr_t)(uint32_t)r);
	line("mem mmap past the end", mapped(u_mmap(0, 4096, PROT_READ, MAP_SHARED, U(fd), 0,
	    0x40000000u, 0)));
	u_lseek6(fd, 0, 0x40000000u, 0, 0, 0);
	line("mem read past the end", u_read(fd, U(buf), 16, 0, 0, 0));
	u_close(fd, 0, 0, 0, 0, 0);

	fd = u_open(U("/dev/kmem"), O_RDONLY, 0, 0, 0, 0);
	line("kmem mmap", mapped(u_mmap(0, 4096, PROT_READ, MAP_SHARED, U(fd), 0, 0, 0)));
	u_lseek6(fd, 0, 0x1000u, 0, 0, 0);
	line("kmem read unmapped", u_read(fd, U(buf), 16, 0, 0, 0));
	u_close(fd, 0, 0, 0, 0, 0);

	fd = u_open(U("/dev/mem3"), O_RDONLY, 0, 0, 0, 0);
	line("minor3 read", u_read(fd, U(buf), 16, 0, 0, 0));
	u_close(fd, 0, 0, 0, 0, 0);

	out_str("mem: done");
	out_nl();
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 0;
}
