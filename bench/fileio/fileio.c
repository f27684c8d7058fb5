// The booted board's file benchmark program, run as /sbin/init: writes
// FILE_MIB MiB to a new file in 64 KiB writes and fsyncs it, then reads a
// file of the same size that the root image holds in 64 KiB reads,
// READ_PASSES times (the host's page cache serves qemu-arm's reads many
// times faster than a disk: more passes, for a phase as long). Each
// phase is bracketed by a line on the console, which the host times. The
// Linux build does the same on host files under qemu-arm.
#include "lib.h"

int fio_open(const char *path, int flags, int mode);
int fio_read(int fd, void *buf, size_t len);
int fio_write(int fd, const void *buf, size_t len);
int fio_fsync(int fd);
int fio_close(int fd);
int fio_dup2(int from, int to);
int fio_ioctl(int fd, unsigned long req, void *arg);
int fio_reboot(int how, const char *bootstr);
int fio_mount(const char *type, const char *path, int flags, const void *data, size_t len);

#ifdef USERPROG_LINUX
// Under qemu-arm a phase may end before the host sees its first line, so
// the program times itself with the host's clock (CLOCK_MONOTONIC).
int fio_clock_gettime(int clock, uint32_t ts[2]);

static uint32_t
elapsed_us(const uint32_t t0[2])
{
	uint32_t t1[2];
	fio_clock_gettime(1, t1);
	return (t1[0] - t0[0]) * 1000000u + t1[1] / 1000u - t0[1] / 1000u;
}
#endif

#define RB_HALT 8
#define MNT_UPDATE 0x10000
#define TIOCDRAIN 0x2000745eu

#ifdef USERPROG_LINUX
#define O_CREAT_TRUNC_RDWR (0x40 | 0x200 | 2)
#define WPATH "w.dat"
#define RPATH "r.dat"
#else
#define O_CREAT_TRUNC_RDWR (0x200 | 0x400 | 2)
#define WPATH "/w.dat"
#define RPATH "/r.dat"
#endif
#define CHUNK 65536

static uint8_t buf[CHUNK];

// On the board the program is init: the console becomes its standard
// descriptors, and the board halts once the output has drained.
static void
leave(int status)
{
	out_flush();
#ifndef USERPROG_LINUX
	fio_ioctl(1, TIOCDRAIN, 0);
	fio_reboot(RB_HALT, 0);
#endif
	sys_exit(status);
}

static void
fail(const char *what)
{
	out_str("fileio: ");
	out_str(what);
	out_nl();
	leave(1);
}

int
main(void)
{
#ifndef USERPROG_LINUX
	if (fio_open("/dev/console", 2, 0) == 0) {
		fio_dup2(0, 1);
		fio_dup2(0, 2);
	}
	// The root comes up read-only; an update makes it writable.
	static const uint32_t noargs[1] = {0};
	if (fio_mount("ext2fs", "/", MNT_UPDATE, noargs, sizeof(noargs)) != 0)
		fail("remount");
#endif
	const int chunks = FILE_MIB * (1024 * 1024 / CHUNK);
	for (int i = 0; i < CHUNK; i++)
		buf[i] = (uint8_t)(i * 7 + i / 251);

	out_str("write-start\n");
	out_flush();
#ifdef USERPROG_LINUX
	uint32_t t0[2];
	fio_clock_gettime(1, t0);
#endif
	int fd = fio_open(WPATH, O_CREAT_TRUNC_RDWR, 0644);
	if (fd < 0)
		fail("open for writing");
	for (int i = 0; i < chunks; i++) {
		buf[0] = (uint8_t)i;
		if (fio_write(fd, buf, CHUNK) != CHUNK)
			fail("write");
	}
	if (fio_fsync(fd) != 0)
		fail("fsync");
	fio_close(fd);
#ifdef USERPROG_LINUX
	out_str("write-us ");
	out_dec((int)elapsed_us(t0));
	out_nl();
#endif
	out_str("write-done\n");
	out_flush();

	out_str("read-start\n");
	out_flush();
#ifdef USERPROG_LINUX
	fio_clock_gettime(1, t0);
#endif
	uint32_t sum = 0;
	int total = 0;
	for (int pass = 0; pass < READ_PASSES; pass++) {
		fd = fio_open(RPATH, 0, 0);
		if (fd < 0)
			fail("open for reading");
		total = 0;	// one pass's bytes: all of them would not fit
		for (;;) {
			const int n = fio_read(fd, buf, CHUNK);
			if (n < 0)
				fail("read");
			if (n == 0)
				break;
			total += n;
			sum = sum * 31 + buf[0] + buf[n - 1];
		}
		fio_close(fd);
	}
#ifdef USERPROG_LINUX
	out_str("read-us ");
	out_dec((int)elapsed_us(t0));
	out_nl();
#endif
	out_str("read-done ");
	out_dec(total);
	out_str(" ");
	out_hex(sum);
	out_nl();
	leave(0);
	return 0;
}
