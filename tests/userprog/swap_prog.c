// A first program that exercises swap on the booted board and reports on
// the console, one line per check, then halts:
// - the replacement policy's settings (vm.filemin, vm.anonmax,
//   vm.inactivepct) read and written through their sysctl nodes;
// - swapctl without swap: SWAP_NSWAP 0, SWAP_STATS refused;
// - a swap area on the second disk's partition (/dev/wd1e), and, when the
//   root holds it, a swap file (/swapfile): added, refused a second time,
//   reported by SWAP_STATS and SWAP_STATS50 (the records in hex, for the
//   test to decode);
// - a swap file on an FFS file system (/mnt/swapfile on /dev/wd1g);
// - anonymous memory twice the size of RAM, a checksum written into every
//   page and read back, then a fork whose child changes every page while
//   the parent's copy stays as it was;
// - the swap counters after the run, SWAP_OFF, and the counters again;
// - raw page-sized writes and reads of the partition through its
//   character device, against the swap traffic, in board ticks.
#include "lib.h"
#include "mmap_calls.h"

SYSCALL3(u_ioctl, 54)
SYSCALL3(u_reboot, 208)
SYSCALL3(u_swapctl, 271)
SYSCALL3(u_write, 4)
SYSCALL3(u_read, 3)
SYSCALL3(u_open, 5)
SYSCALL3(u_close, 6)
SYSCALL3(u_dup2, 90)

uint32_t sys_err;
int pr_fork(void);
uint32_t f_mount(const char *type, const char *path, uint32_t flags, const void *data,
    uint32_t datalen);
#define MNT_UPDATE 0x10000
int pr_wait4(int pid, int *status, int options, void *rusage);

// mknod with a 64-bit device number in the r2/r3 pair.
__attribute__((naked)) static int
u_mknod(uint32_t path, uint32_t mode, uint32_t dev_lo, uint32_t dev_hi)
{
	__asm__ volatile("swi 0xa001c2\n\trsbcs r0, r0, #0\n\tbx lr");
}

// lseek: the 64-bit offset in r2/r3, whence on the caller's stack.
__attribute__((naked)) static int
u_lseek(uint32_t fd, uint32_t pad, uint32_t off_lo, uint32_t off_hi, uint32_t whence)
{
	__asm__ volatile("swi 0xa000c7\n\trsbcs r0, r0, #0\n\tbx lr");
}

__attribute__((naked)) static int
u_sysctl(const int *name, uint32_t namelen, void *oldp, uint32_t *oldlenp, const void *newp,
    uint32_t newlen)
{
	__asm__ volatile("swi 0xa000ca\n\trsbcs r0, r0, #0\n\tbx lr");
}

enum { O_RDONLY = 0, O_WRONLY = 1, O_RDWR = 2, O_CREAT = 0x200, RB_HALT = 8 };
enum { SWAP_ON = 1, SWAP_OFF = 2, SWAP_NSWAP = 3, SWAP_STATS50 = 6, SWAP_STATS = 10 };
#define TIOCDRAIN 0x2000745eu
#define RW 3
#define PRIVATE 0x2
#define ANON 0x1000
#define NOFD 0xffffffffu
#define S_IFBLK 0060000
#define S_IFCHR 0020000
#define CLOCK_GETTIME 427
#define DEV(ma, mi) (((ma) << 8) | (mi))

static void
say(const char *what, uint32_t v)
{
	out_str("swap: ");
	out_str(what);
	out_str(" ");
	out_hex(v);
	out_nl();
	out_flush();
}

// vm.uvmexp, as 32-bit words.
static int32_t uvmexp[78];

static void
read_uvmexp(void)
{
	int mib[2] = {2, 3};
	uint32_t len = sizeof(uvmexp);
	(void)u_sysctl(mib, 2, uvmexp, &len, 0, 0);
}

enum { UX_NPAGES = 3, UX_FREE = 4, UX_NSWAPDEV = 18, UX_SWPAGES = 19, UX_SWPGINUSE = 21,
	UX_SWPGONLY = 22, UX_SWAPIN = 33, UX_PGSWAPOUT = 34 };

// Milliseconds of the board's monotonic clock.
static uint32_t
ticks(void)
{
	struct {
		int64_t sec;
		int32_t nsec;
		int32_t pad;
	} ts;
	register uint32_t r0 __asm__("r0") = 3;
	register uint32_t r1 __asm__("r1") = (uint32_t)&ts;
	__asm__ volatile("swi %[n]" : "+r"(r0), "+r"(r1) : [n] "i"(0xa00000 + CLOCK_GETTIME)
	    : "r2", "r3", "r12", "lr", "memory", "cc");
	return (uint32_t)(ts.sec * 1000 + ts.nsec / 1000000);
}

static uint32_t
sum(uint32_t page, uint32_t gen)
{
	return (page * 2654435761u) ^ (gen * 0x9e3779b9u) ^ 0x5a5a1234u;
}

// Writes the checksum of gen into two words of every page, then reads
// them all back: the pages that do not hold it.
static uint32_t
fill_check(uint32_t base, uint32_t npages, uint32_t gen, int write)
{
	uint32_t bad = 0;
	if (write) {
		for (uint32_t i = 0; i < npages; i++) {
			volatile uint32_t *p = (volatile uint32_t *)(base + i * 4096);
			p[0] = sum(i, gen);
			p[700] = ~sum(i, gen);
		}
	}
	for (uint32_t i = 0; i < npages; i++) {
		volatile uint32_t *p = (volatile uint32_t *)(base + i * 4096);
		if (p[0] != sum(i, gen) || p[700] != ~sum(i, gen))
			bad++;
	}
	return bad;
}

static char records[4 * 1052];

// The number of the "vm" node's child called name, from a query of the
// 96-byte node records; -1 when there is none.
static int
vm_child(const char *name)
{
	static uint8_t nodes[96 * 64];
	static uint32_t query[24];
	query[0] = 0x01000000;
	int mib[2] = {2, -2};
	uint32_t len = sizeof(nodes);
	if (u_sysctl(mib, 2, nodes, &len, query, 96) < 0)
		return -1;
	for (uint32_t off = 0; off + 96 <= len; off += 96) {
		const char *n = (const char *)nodes + off + 8;
		int i = 0;
		while (name[i] != 0 && n[i] == name[i])
			i++;
		if (name[i] == 0 && n[i] == 0)
			return *(const int32_t *)(nodes + off + 4);
	}
	return -1;
}

// Reads, then writes v into vm.name through its node; prints the value
// read, the write's result and the value read after.
static void
setting(const char *name, int32_t v)
{
	int mib[2] = {2, vm_child(name)};
	int32_t before = -1, after = -1;
	uint32_t len = sizeof(before);
	const int r0 = u_sysctl(mib, 2, &before, &len, 0, 0);
	const int w = u_sysctl(mib, 2, 0, 0, &v, sizeof(v));
	len = sizeof(after);
	const int r1 = u_sysctl(mib, 2, &after, &len, 0, 0);
	out_str("swap: setting ");
	out_str(name);
	out_str(" ");
	out_hex((uint32_t)v);
	out_hex(r0 < 0 ? (uint32_t)r0 : (uint32_t)before);
	out_hex((uint32_t)w);
	out_hex(r1 < 0 ? (uint32_t)r1 : (uint32_t)after);
	out_nl();
	out_flush();
}

static void
dump_records(const char *label, int n, int size)
{
	const uint8_t *b = (const uint8_t *)records;
	for (int r = 0; r < n; r++) {
		out_str("swap: record ");
		out_str(label);
		out_str(" ");
		for (int i = 0; i < size; i += 4)
			out_hex((uint32_t)b[r * size + i] | (uint32_t)b[r * size + i + 1] << 8 |
			    (uint32_t)b[r * size + i + 2] << 16 | (uint32_t)b[r * size + i + 3] << 24);
		out_nl();
		out_flush();
	}
}

static void
pressure(const char *label, const char *path)
{
	read_uvmexp();
	const uint32_t npages = 2 * (uint32_t)uvmexp[UX_NPAGES];
	const uint32_t base = m_mmap(0, npages * 4096, RW, ANON | PRIVATE, NOFD, 0, 0, 0);
	if (sys_err) {
		say("mmap failed", base);
		return;
	}
	const uint32_t t0 = ticks();
	const uint32_t bad = fill_check(base, npages, 1, 1);
	const uint32_t t1 = ticks();
	out_str("swap: ");
	out_str(label);
	out_str(" pressure pages ");
	out_hex(npages);
	out_str("bad ");
	out_hex(bad);
	out_str("ms ");
	out_hex(t1 - t0);
	out_nl();
	out_flush();

	// The child sees its own copy change; the parent's stays.
	const int pid = pr_fork();
	if (pid == 0) {
		uint32_t cbad = fill_check(base, npages, 1, 0);
		cbad += fill_check(base, npages, 2, 1);
		sys_exit(cbad == 0 ? 0 : 1);
	}
	int status = -1;
	const int w = pr_wait4(pid, &status, 0, 0);
	const uint32_t pbad = fill_check(base, npages, 1, 0);
	out_str("swap: ");
	out_str(label);
	out_str(" fork child ");
	out_hex((uint32_t)(w == pid ? status : -1));
	out_str("parent bad ");
	out_hex(pbad);
	out_nl();
	read_uvmexp();
	out_str("swap: ");
	out_str(label);
	out_str(" counters inuse ");
	out_hex((uint32_t)uvmexp[UX_SWPGINUSE]);
	out_str("out ");
	out_hex((uint32_t)uvmexp[UX_PGSWAPOUT]);
	out_str("in ");
	out_hex((uint32_t)uvmexp[UX_SWAPIN]);
	out_nl();
	out_flush();
	if (path != 0) {
		// Still mapped: memory cannot take the pages back.
		out_str("swap: ");
		out_str(label);
		out_str(" off while mapped ");
		out_hex((uint32_t)u_swapctl(SWAP_OFF, (uint32_t)path, 0));
		const int n = u_swapctl(SWAP_STATS, (uint32_t)records, 1);
		const int32_t *rec = (const int32_t *)records;
		out_str("flags ");
		out_hex(n == 1 ? (uint32_t)rec[2] : 0xffffffffu);
		out_str("bad ");
		out_hex(fill_check(base, npages, 1, 0));
		out_nl();
		out_flush();
	}
	if (path == 0) {
		// The areas while the memory is still in use.
		const int nf = u_swapctl(SWAP_STATS, (uint32_t)records, -1);
		dump_records(label, nf, 1052);
	}
	m_munmap(base, npages * 4096);
}

static void
swap_off(const char *label, const char *path)
{
	const int r = u_swapctl(SWAP_OFF, (uint32_t)path, 0);
	read_uvmexp();
	out_str("swap: ");
	out_str(label);
	out_str(" off ");
	out_hex((uint32_t)r);
	out_str("inuse ");
	out_hex((uint32_t)uvmexp[UX_SWPGINUSE]);
	out_str("nswap ");
	out_hex((uint32_t)u_swapctl(SWAP_NSWAP, 0, 0));
	out_nl();
	out_flush();
}

// Raw page-sized writes then reads of the partition's character device.
static void
raw_ceiling(uint32_t npages)
{
	const int fd = u_open((uint32_t)"/dev/rwd1e", O_RDWR, 0);
	if (fd < 0) {
		say("raw open", (uint32_t)fd);
		return;
	}
	static char page[4096];
	out_str("swap: raw start\n");
	out_flush();
	const uint32_t t0 = ticks();
	for (uint32_t i = 0; i < npages; i++)
		(void)u_write((uint32_t)fd, (uint32_t)page, sizeof(page));
	(void)u_close((uint32_t)fd, 0, 0);
	const int rfd = u_open((uint32_t)"/dev/rwd1e", O_RDONLY, 0);
	for (uint32_t i = 0; i < npages; i++)
		(void)u_read((uint32_t)rfd, (uint32_t)page, sizeof(page));
	const uint32_t t1 = ticks();
	(void)u_close((uint32_t)rfd, 0, 0);
	out_str("swap: raw pages ");
	out_hex(2 * npages);
	out_str("ms ");
	out_hex(t1 - t0);
	out_nl();
	out_flush();
}

int
main(void)
{
	if (u_open((uint32_t)"/dev/console", O_RDWR, 0) == 0) {
		u_dup2(0, 1, 0);
		u_dup2(0, 2, 0);
	}
	// The root comes up read-only; an update makes it writable.
	static const uint32_t noargs[1] = {0};
	say("remount", f_mount("ext2fs", "/", MNT_UPDATE, noargs, sizeof(noargs)));
	// The replacement policy's settings: anonmin 10 and execmin 5 leave
	// filemin 80 at most; no setting takes more than 100.
	setting("filemin", 81);
	setting("filemin", 80);
	setting("filemin", 10);
	setting("anonmax", 101);
	setting("inactivepct", 40);
	setting("inactivepct", -1);
	setting("inactivepct", 33);
	say("nswap", (uint32_t)u_swapctl(SWAP_NSWAP, 0, 0));
	say("stats without swap", (uint32_t)u_swapctl(SWAP_STATS, (uint32_t)records, 4));
	u_mknod((uint32_t)"/dev/wd1e", S_IFBLK | 0600, DEV(16, 12), 0);
	u_mknod((uint32_t)"/dev/rwd1e", S_IFCHR | 0600, DEV(16, 12), 0);

	const int on = u_swapctl(SWAP_ON, (uint32_t)"/dev/wd1e", 0);
	say("on", (uint32_t)on);
	say("on again", (uint32_t)u_swapctl(SWAP_ON, (uint32_t)"/dev/wd1e", 0));
	say("nswap after", (uint32_t)u_swapctl(SWAP_NSWAP, 0, 0));
	say("stats misc 0", (uint32_t)u_swapctl(SWAP_STATS, (uint32_t)records, 0));
	const int n = u_swapctl(SWAP_STATS, (uint32_t)records, -1);
	say("stats", (uint32_t)n);
	dump_records("new", n, 1052);
	const int n50 = u_swapctl(SWAP_STATS50, (uint32_t)records, -1);
	say("stats50", (uint32_t)n50);
	dump_records("old", n50, 1048);

	if (on == 0) {
		pressure("device", "/dev/wd1e");
		swap_off("device", "/dev/wd1e");
	}

	// A swap file on the root, when the test made one, beside three more
	// areas: a 16-page file at priority -1 (filled first), the 16-page
	// second partition at 5, and the first partition again at 0, with
	// the swap file.
	const int fd = u_open((uint32_t)"/swapfile", O_RDONLY, 0);
	if (fd >= 0) {
		u_close((uint32_t)fd, 0, 0);
		read_uvmexp();
		int32_t before = uvmexp[UX_SWPAGES];
		say("small file on", (uint32_t)u_swapctl(SWAP_ON, (uint32_t)"/small", -1));
		read_uvmexp();
		say("small file pages", (uint32_t)(uvmexp[UX_SWPAGES] - before));
		before = uvmexp[UX_SWPAGES];
		u_mknod((uint32_t)"/dev/wd1f", S_IFBLK | 0600, DEV(16, 13), 0);
		say("small device on", (uint32_t)u_swapctl(SWAP_ON, (uint32_t)"/dev/wd1f", 5));
		read_uvmexp();
		say("small device pages", (uint32_t)(uvmexp[UX_SWPAGES] - before));
		const int fon = u_swapctl(SWAP_ON, (uint32_t)"/swapfile", 0);
		say("file on", (uint32_t)fon);
		say("device on again", (uint32_t)u_swapctl(SWAP_ON, (uint32_t)"/dev/wd1e", 0));
		if (fon != 0)
			goto halt;
		pressure("file", 0);
		say("small file off", (uint32_t)u_swapctl(SWAP_OFF, (uint32_t)"/small", 0));
		say("small device off", (uint32_t)u_swapctl(SWAP_OFF, (uint32_t)"/dev/wd1f", 0));
		say("device off again", (uint32_t)u_swapctl(SWAP_OFF, (uint32_t)"/dev/wd1e", 0));
		swap_off("file", "/swapfile");
	}
	// A swap file on an FFS file system of the second disk's third
	// partition, beside the first partition at the same priority.
	u_mknod((uint32_t)"/dev/wd1g", S_IFBLK | 0600, DEV(16, 14), 0);
	static const uint32_t ffsargs[1] = {(uint32_t)"/dev/wd1g"};
	const uint32_t mnt = f_mount("ffs", "/mnt", 0, ffsargs, sizeof(ffsargs));
	say("ffs mount", mnt);
	if (mnt == 0) {
		say("ffs file on", (uint32_t)u_swapctl(SWAP_ON, (uint32_t)"/mnt/swapfile", 0));
		say("ffs device on", (uint32_t)u_swapctl(SWAP_ON, (uint32_t)"/dev/wd1e", 0));
		pressure("ffs", 0);
		say("ffs device off", (uint32_t)u_swapctl(SWAP_OFF, (uint32_t)"/dev/wd1e", 0));
		swap_off("ffs", "/mnt/swapfile");
	}
	// A file with holes: a transfer over a hole ends with EIO. The only
	// area, so its page 0 is slot 1 of the drum.
	if (u_swapctl(SWAP_NSWAP, 0, 0) == 0 &&
	    u_swapctl(SWAP_ON, (uint32_t)"/holefile", 0) == 0) {
		u_mknod((uint32_t)"/dev/rdrum", S_IFCHR | 0600, DEV(1, 0), 0);
		static char hpage[4096];
		const int hfd = u_open((uint32_t)"/dev/rdrum", O_RDWR, 0);
		u_lseek((uint32_t)hfd, 0, 4096, 0, 0);
		const int w = u_write((uint32_t)hfd, (uint32_t)hpage, sizeof(hpage));
		u_lseek((uint32_t)hfd, 0, 4096, 0, 0);
		const int r = u_read((uint32_t)hfd, (uint32_t)hpage, sizeof(hpage));
		u_close((uint32_t)hfd, 0, 0);
		out_str("swap: hole write ");
		out_hex((uint32_t)w);
		out_str("read ");
		out_hex((uint32_t)r);
		out_str("off ");
		out_hex((uint32_t)u_swapctl(SWAP_OFF, (uint32_t)"/holefile", 0));
		out_nl();
		out_flush();
	}
halt:
	read_uvmexp();
	raw_ceiling(2 * (uint32_t)uvmexp[UX_NPAGES]);

	out_str("swap: halting\n");
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0);
	u_reboot(RB_HALT, 0, 0);
	return 1;
}
