// /sbin/init of the UDF benchmark's root disk: writes a new DISK_MIB MiB
// file in 64 KiB writes (then fsync) on a UDF volume on wd1f and on an
// ext2 volume on wd1e, then reads a DISK_MIB MiB file made on the host in
// 64 KiB reads from each; each phase is bracketed by console lines the
// host times.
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
CALL(u_mkdir, 136)
CALL(u_reboot, 208)
CALL(u_mount, 410)
CALL(u_mknod, 450)
CALL(u_fsync, 95)

enum { RB_HALT = 8, MNT_RDONLY = 1, MNT_UPDATE = 0x10000, O_RDWR = 2, O_CREAT = 0x200,
	S_IFBLK = 0x6000 };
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
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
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
	if (n < 0 || total != (uint32_t)DISK_MIB << 20)
		errors++;
	u_close((uint32_t)fd, 0, 0, 0, 0, 0);
}

static void
writeall(const char *path)
{
	int fd = u_open(U(path), O_RDWR | O_CREAT, 0644, 0, 0, 0);
	if (fd < 0) {
		errors++;
		return;
	}
	for (uint32_t i = 0; i < sizeof(buf); i++)
		buf[i] = (uint8_t)(i * 3);
	for (uint32_t done = 0; done < (uint32_t)DISK_MIB << 20; done += sizeof(buf))
		if (u_write((uint32_t)fd, U(buf), sizeof(buf), 0, 0, 0) != (int)sizeof(buf)) {
			errors++;
			break;
		}
	if (u_fsync((uint32_t)fd, 0, 0, 0, 0, 0) != 0)
		errors++;
	u_close((uint32_t)fd, 0, 0, 0, 0, 0);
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
	u_mkdir(U("/udf"), 0755, 0, 0, 0, 0);
	u_mkdir(U("/ext"), 0755, 0, 0, 0, 0);
	// udf_args: version 1, the device, then zeros.
	static uint32_t udfargs[18];
	udfargs[0] = 1;
	udfargs[1] = U("/dev/wd1f");
	if (u_mount(U("udf"), U("/udf"), 0, U(udfargs), sizeof(udfargs), 0) != 0)
		errors++;
	static uint32_t extargs[1];
	extargs[0] = U("/dev/wd1e");
	if (u_mount(U("ext2fs"), U("/ext"), 0, U(extargs), sizeof(extargs), 0) != 0)
		errors++;
	mark("udf-wstart");
	writeall("/udf/new");
	mark("udf-wdone");
	mark("ext2-wstart");
	writeall("/ext/new");
	mark("ext2-wdone");
	mark("udf-start");
	readall("/udf/big");
	mark("udf-done");
	mark("ext2-start");
	readall("/ext/big");
	mark("ext2-done");
	out_str("bench-errors ");
	out_dec(errors);
	out_nl();
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 0;
}
