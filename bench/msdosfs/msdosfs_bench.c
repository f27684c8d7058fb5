// /sbin/init of the FAT benchmark's root disk: writes a DISK_MIB MiB file
// in 64 KiB writes to a FAT32 volume on wd1e and reads it back after a
// remount, then the same on an ext2 volume on wd1f; each phase is
// bracketed by console lines the host times.
#include "lib.h"

// Runs as a process over raw system calls: it prepares the console, device nodes and mount points,
// then runs a write phase and a read phase per file system. Each stub traps with its call number
// and, when the kernel sets carry, negates r0, so a caller sees error 2 as -2. Failures in
// mounting, writing and reading add to one shared counter, printed before the halt.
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
CALL(u_unmount, 22)
CALL(u_ioctl, 54)
CALL(u_dup2, 90)
CALL(u_fsync, 95)
CALL(u_mkdir, 136)
CALL(u_reboot, 208)
CALL(u_mount, 410)
CALL(u_mknod, 450)

enum { RB_HALT = 8, MNT_UPDATE = 0x10000, O_RDWR = 2, O_CREAT = 0x200, S_IFBLK = 0x6000 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu

static uint8_t buf[65536] __attribute__((aligned(8)));
static int errors;

static void
mark(const char *s)
{
	out_str(s);
	out_nl();
	out_flush();
	// Waits for the console to send the line, so the mark is out before the next phase begins.
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
}

static void
writeall(const char *path)
{
	int fd = u_open(U(path), O_RDWR | O_CREAT, 0644, 0, 0, 0);
	if (fd < 0) {
		errors++;
		return;
	}
	// Sixteen 64 KiB writes make 1 MiB, so DISK_MIB 4 gives 64 writes.
	for (uint32_t i = 0; i < (uint32_t)DISK_MIB * 16; i++)
		if (u_write((uint32_t)fd, U(buf), sizeof(buf), 0, 0, 0) != (int)sizeof(buf))
			errors++;
	// Flushing here puts the disk writes inside the timed phase rather than after its closing
	// mark.
	if (u_fsync((uint32_t)fd, 0, 0, 0, 0, 0) != 0)
		errors++;
	u_close((uint32_t)fd, 0, 0, 0, 0, 0);
}

static void
readall(const char *path)
{
	int fd = u_open(U(path), 0, 0, 0, 0, 0);
	if (fd < 0) {
		errors++;
		return;
	}
	uint32_t total = 0;
	int n;
	while ((n = u_read((uint32_t)fd, U(buf), sizeof(buf), 0, 0, 0)) > 0)
		total += (uint32_t)n;
	// Short reads are fine because only the sum counts; a read error or a file of another length
	// adds one error.
	if (n < 0 || total != (uint32_t)DISK_MIB << 20)
		errors++;
	u_close((uint32_t)fd, 0, 0, 0, 0, 0);
}

// The kernel reads these mount arguments by offset, so field order and padding must stay; static
// storage leaves unset fields zero.
static struct {
	uint32_t fspec;
	uint8_t pad[108];
	uint32_t uid, gid, mask, flags, version, dirmask;
	int32_t gmtoff;
} fa;
static uint32_t extargs[1];

static void
mount_fat(void)
{
	fa.fspec = U("/dev/wd1e");
	fa.mask = fa.dirmask = 0777;
	fa.flags = 0x10;
	fa.version = 3;
	if (u_mount(U("msdos"), U("/fat"), 0, U(&fa), sizeof(fa), 0) < 0)
		errors++;
}

static void
mount_ext(void)
{
	extargs[0] = U("/dev/wd1f");
	if (u_mount(U("ext2fs"), U("/ext"), 0, U(extargs), sizeof(extargs), 0) < 0)
		errors++;
}

int
main(void)
{
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	static uint32_t args[32];
	u_mount(U("ext2fs"), U("/"), MNT_UPDATE, U(args), 0, 0);
	u_mknod(U("/dev/wd1e"), S_IFBLK | 0600, (16 << 8) | 12, 0, 0, 0);
	u_mknod(U("/dev/wd1f"), S_IFBLK | 0600, (16 << 8) | 13, 0, 0, 0);
	u_mkdir(U("/fat"), 0755, 0, 0, 0, 0);
	u_mkdir(U("/ext"), 0755, 0, 0, 0, 0);
	for (uint32_t i = 0; i < sizeof(buf); i++)
		buf[i] = (uint8_t)(i * 7);
	mount_fat();
	mark("fat-w-start");
	writeall("/fat/big");
	mark("fat-w-done");
	// Unmounting drops the file's cached pages, so the read phase has to fetch from the disk.
	u_unmount(U("/fat"), 0, 0, 0, 0, 0);
	mount_fat();
	mark("fat-r-start");
	readall("/fat/big");
	mark("fat-r-done");
	u_unmount(U("/fat"), 0, 0, 0, 0, 0);
	mount_ext();
	mark("ext2-w-start");
	writeall("/ext/big");
	mark("ext2-w-done");
	u_unmount(U("/ext"), 0, 0, 0, 0, 0);
	mount_ext();
	mark("ext2-r-start");
	readall("/ext/big");
	mark("ext2-r-done");
	u_unmount(U("/ext"), 0, 0, 0, 0, 0);
	out_str("bench-errors ");
	out_dec(errors);
	out_nl();
	out_flush();
	// Without the drain, the halt could cut off the error count.
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 0;
}
