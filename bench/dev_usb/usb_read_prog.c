// Reads for the USB host benchmarks, as /sbin/init on a board whose bus 0
// port 1 holds the device: MIB MiB in 64 KiB reads, bracketed by
// "TAG-start" and "TAG-done", then the count and the halt. Built with
// DISK=1 it reads /dev/rsd0c of the mass-storage model (tag "umassraw")
// and adds a sum of each read's first word, which the host checks against
// the image; otherwise ugen0's bulk IN endpoint 1 of the source device,
// which never runs dry (tag "ugenbulk").
#include "lib.h"

int us_read(int fd, void *buf, size_t len);
int us_open(const char *path, int flags, int mode);
int us_ioctl(int fd, unsigned long cmd, void *arg);
int us_mknod(const char *path, uint32_t mode, uint32_t devlo, uint32_t devhi);
int us_reboot(int how, const char *bootstr);
int us_dup2(int from, int to);
int us_mount(const char *type, const char *path, int flags, const void *data, size_t len);

#define TIOCDRAIN 0x2000745eu
enum { CHUNK = 65536, TOTAL = MIB << 20 };

#ifndef DISK
#define DISK 0
#endif
#if DISK
#define TAG "umassraw"
static const char NODE[] = "/dev/rsd0c";
static const uint32_t NODE_MODE = 0020400, NODE_DEV = 24 << 8 | 2;
#else
#define TAG "ugenbulk"
static const char NODE[] = "/dev/ugen0.01";
static const uint32_t NODE_MODE = 0020444, NODE_DEV = 72 << 8 | 1;
#endif

static uint8_t buf[CHUNK];

int
main(void)
{
	if (us_open("/dev/console", 2, 0) == 0) {
		us_dup2(0, 1);
		us_dup2(0, 2);
	}
	// The root read-write, for the node.
	static const uint32_t noargs[32];
	us_mount("ffs", "/", 0x10000, noargs, 0);
	int fd = us_mknod(NODE, NODE_MODE, NODE_DEV, 0);
	if (fd == 0)
		fd = us_open(NODE, 0, 0);
	if (fd < 0) {
		out_str(DISK ? TAG ": no disk node, error " : TAG ": no endpoint node, error ");
		out_dec(-fd);
		out_nl();
	} else {
		out_str(TAG "-start\n");
		out_flush();
		int got = 0, r = 0;
		uint32_t sum = 0;
		while (got < TOTAL && (r = us_read(fd, buf, CHUNK)) > 0) {
			uint32_t w = (uint32_t)buf[0] | (uint32_t)buf[1] << 8 |
			    (uint32_t)buf[2] << 16 | (uint32_t)buf[3] << 24;
			sum += w;
			got += r;
		}
		out_str(TAG "-done\n");
		out_str(TAG ": read ");
		out_dec(got);
		out_str(" bytes");
		if (DISK) {
			out_str(", sum ");
			out_hex(sum);
		}
		if (r < 0) {
			out_str(", error ");
			out_dec(-r);
		}
		out_nl();
	}
	out_flush();
	us_ioctl(1, TIOCDRAIN, 0);
	us_reboot(8, 0);
	return 1;
}
