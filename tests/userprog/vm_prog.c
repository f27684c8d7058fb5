// A first program that exercises the mapping calls on the booted board
// and reports on the console, one line per check, then halts:
// - mremap with ranges that wrap or are otherwise refused: each is EINVAL
//   and leaves the mapping as it was;
// - stores through a shared mapping of an ext2 file (/vmfile on the root)
//   as read(2) sees them while mapped, after munmap, and after a reopen,
//   a write(2) as the mapping sees it, all written by fsync, msync and
//   sync, for the test to read back from the image;
// - the first limits of data, locked and resident memory, the largest
//   data size and the default address of mappings that follows from it.
#include "lib.h"
#include "mmap_calls.h"

SYSCALL3(u_open, 5)
SYSCALL3(u_ioctl, 54)
SYSCALL3(u_dup2, 90)
SYSCALL3(u_fsync, 95)
SYSCALL3(u_sync, 36)
SYSCALL3(u_getrlimit, 194)
SYSCALL3(u_setrlimit, 195)
SYSCALL3(u_reboot, 208)

uint32_t sys_err;
uint32_t m_mremap(uint32_t oldp, uint32_t oldsize, uint32_t newp, uint32_t newsize,
    uint32_t flags);
uint32_t m_msync(uint32_t addr, uint32_t len, uint32_t flags);
uint32_t f_mount(const char *type, const char *path, uint32_t flags, const void *data,
    uint32_t datalen);

enum { O_RDWR = 2, O_CREAT = 0x200, O_TRUNC = 0x400, RB_HALT = 8, MNT_UPDATE = 0x10000 };
#define TIOCDRAIN 0x2000745eu
#define RW 3
#define SHARED 0x1
#define PRIVATE 0x2
#define FIXED 0x10
#define ANON 0x1000
#define ALIGNED(n) ((uint32_t)(n) << 24)
#define NOFD 0xffffffffu
#define MS_SYNC 4
#define FILESIZE (3 * 4096)

static void
say(const char *what, uint32_t v)
{
	out_str("vm: ");
	out_str(what);
	out_str(" ");
	out_hex(v);
	out_nl();
}

static uint8_t
pattern(uint32_t i)
{
	return (uint8_t)('a' + i % 23);
}

// --- mremap

static uint32_t base;

static int
intact(void)
{
	for (uint32_t i = 0; i < 4; i++)
		if (((volatile uint32_t *)base)[i * 1024] != 0x5a000000u + i)
			return 0;
	return 1;
}

static void
mremap_refusals(void)
{
	base = m_mmap(0, 4 * 4096, RW, ANON | PRIVATE, NOFD, 0, 0, 0);
	if (sys_err) {
		say("mremap setup failed", base);
		return;
	}
	for (uint32_t i = 0; i < 4; i++)
		((volatile uint32_t *)base)[i * 1024] = 0x5a000000u + i;
	const struct {
		const char *name;
		uint32_t oldp, oldsize, newp, newsize, flags;
	} cases[] = {
		{"old end wraps to 0", base, 0u - base, 0, 4096, 0},
		{"old end wraps past 0", base, 0xfffff000u, 0, 4096, 0},
		{"old size rounds past the top", base, 0u - base - 1, 0, 8192, 0},
		{"old size 0", base, 0, 0, 4096, 0},
		{"new size 0", base, 4096, 0, 0, 0},
		{"new size rounds to 0", base, 4096, 0, 0xfffff001u, 0},
		{"fixed new range wraps", base, 4096, 0xfffff000u, 8192, FIXED},
		{"fixed new range wraps to 0", base, 4096, 0x40000000u, 0xc0000000u, FIXED},
		{"old address unaligned", base + 1, 4096, 0, 8192, 0},
		{"fixed new address unaligned", base, 4096, 0x40000100u, 4096, FIXED},
		{"unknown flag", base, 4096, 0, 8192, 0x1},
		{"alignment below a page", base, 4096, 0, 8192, ALIGNED(11)},
	};
	for (unsigned k = 0; k < sizeof(cases) / sizeof(cases[0]); k++) {
		const uint32_t r = m_mremap(cases[k].oldp, cases[k].oldsize, cases[k].newp,
		    cases[k].newsize, cases[k].flags);
		out_str("vm: mremap ");
		out_str(cases[k].name);
		out_str(": ");
		if (sys_err) {
			out_str("error ");
			out_dec((int)r);
		} else {
			out_str("moved to ");
			out_hex(r);
		}
		out_str(intact() ? ", old mapping intact\n" : ", old mapping changed\n");
		out_flush();
	}
	m_munmap(base, 4 * 4096);
}

// --- stores through a shared file mapping

static uint8_t buf[FILESIZE];

// Whether read(2) from the start of fd sees the pattern with the stores
// at 100 ('X') and 4096 + 5 ('Y').
static const char *
read_sees_stores(uint32_t fd)
{
	f_lseek(fd, 0, 0, 0, 0);
	memset(buf, 0, sizeof(buf));
	const uint32_t n = f_read(fd, buf, FILESIZE);
	if (sys_err || n != FILESIZE)
		return "short read";
	for (uint32_t i = 0; i < FILESIZE; i++) {
		uint8_t want = pattern(i);
		if (i == 100)
			want = 'X';
		else if (i == 4096 + 5)
			want = 'Y';
		if (buf[i] != want)
			return buf[i] == pattern(i) ? "store not seen" : "wrong byte";
	}
	return "stores seen";
}

static void
report(const char *when, const char *what)
{
	out_str("vm: read(2) ");
	out_str(when);
	out_str(": ");
	out_str(what);
	out_nl();
	out_flush();
}

static void
shared_stores(void)
{
	// The root comes up read-only; an update without a device makes it
	// writable, as an init does.
	static const uint32_t noargs[1] = {0};
	const uint32_t r = f_mount("ext2fs", "/", MNT_UPDATE, noargs, sizeof(noargs));
	if (sys_err) {
		say("remount failed", r);
		return;
	}
	uint32_t fd = f_open("/vmfile", O_RDWR | O_CREAT | O_TRUNC, 0644);
	if (sys_err) {
		say("open failed", fd);
		return;
	}
	for (uint32_t i = 0; i < FILESIZE; i++)
		buf[i] = pattern(i);
	if (f_write(fd, buf, FILESIZE) != FILESIZE || sys_err) {
		say("write failed", sys_err);
		return;
	}
	volatile uint8_t *p = (volatile uint8_t *)m_mmap(0, FILESIZE, RW, SHARED, fd, 0, 0, 0);
	if (sys_err) {
		say("mmap failed", (uint32_t)p);
		return;
	}
	// A load first: the page is brought in by a read fault, then stored to.
	int shows = 1;
	for (uint32_t i = 0; i < FILESIZE; i += 97)
		if (p[i] != pattern(i))
			shows = 0;
	out_str(shows ? "vm: mapping shows the file\n" : "vm: mapping does not show the file\n");
	p[100] = 'X';
	p[4096 + 5] = 'Y';
	report("while mapped", read_sees_stores(fd));
	m_munmap((uint32_t)p, FILESIZE);
	report("after munmap", read_sees_stores(fd));
	f_close(fd);
	fd = f_open("/vmfile", O_RDWR, 0);
	report("after reopen", read_sees_stores(fd));
	say("fsync", (uint32_t)u_fsync(fd, 0, 0));

	// A second mapping: write(2) under it shows through it, and a store
	// on the last page goes out by msync.
	p = (volatile uint8_t *)m_mmap(0, FILESIZE, RW, SHARED, fd, 0, 0, 0);
	(void)p[2 * 4096 + 7];
	f_lseek(fd, 0, 2 * 4096 + 9, 0, 0);
	f_write(fd, "W", 1);
	out_str("vm: mapping after write(2): ");
	out_str(p[2 * 4096 + 9] == 'W' ? "write seen\n" : "write not seen\n");
	p[2 * 4096 + 7] = 'Z';
	say("msync", m_msync((uint32_t)p, FILESIZE, MS_SYNC));
	m_munmap((uint32_t)p, FILESIZE);
	f_lseek(fd, 0, 2 * 4096 + 7, 0, 0);
	buf[0] = 0;
	f_read(fd, buf, 1);
	out_str("vm: read(2) after msync: ");
	out_str(buf[0] == 'Z' ? "store seen\n" : "store not seen\n");
	f_close(fd);
	say("sync", (uint32_t)u_sync(0, 0, 0));
}

// --- first limits

static void
limit(const char *name, uint32_t which)
{
	uint32_t rl[4];
	const int r = u_getrlimit(which, (uint32_t)rl, 0);
	out_str("vm: rlimit ");
	out_str(name);
	if (r != 0) {
		out_str(" error ");
		out_dec(-r);
		out_nl();
		return;
	}
	// Two 64-bit values, soft and hard, little-endian words.
	out_str(" soft ");
	out_hex(rl[1]);
	out_hex(rl[0]);
	out_str("hard ");
	out_hex(rl[3]);
	out_hex(rl[2]);
	out_nl();
}

int
main(void)
{
	if (u_open((uint32_t)"/dev/console", O_RDWR, 0) == 0) {
		u_dup2(0, 1, 0);
		u_dup2(0, 2, 0);
	}
	limit("data", 2);
	limit("rss", 5);
	limit("memlock", 6);
	// Both values are clamped to the largest data size.
	static const uint32_t data[4] = {256u << 20, 0, 1u << 30, 0};
	say("setrlimit data", (uint32_t)u_setrlimit(2, (uint32_t)data, 0));
	limit("dataset", 2);
	// Mappings go above the data segment's room by default.
	const uint32_t a = m_mmap(0, 4096, RW, ANON | PRIVATE, NOFD, 0, 0, 0);
	say("default mapping at", sys_err ? 0 : a);
	m_munmap(a, 4096);
	out_flush();
	mremap_refusals();
	shared_stores();
	out_str("vm: halting\n");
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0);
	u_reboot(RB_HALT, 0, 0);
	return 1;
}
