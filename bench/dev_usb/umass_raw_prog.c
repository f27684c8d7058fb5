// Raw reads for the mass-storage benchmark through a USB host, as
// /sbin/init on a board whose bus 0 port 1 holds the disk model: MIB MiB
// of /dev/rsd0c in 64 KiB reads, bracketed by "umassraw-start" and
// "umassraw-done", then the count, a sum of each read's first word (the
// host checks it against the image) and the halt.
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
	int fd = us_mknod("/dev/rsd0c", 0020400, 24 << 8 | 2, 0);
	if (fd == 0)
		fd = us_open("/dev/rsd0c", 0, 0);
	if (fd < 0) {
		out_str("umassraw: no disk node, error ");
		out_dec(-fd);
		out_nl();
	} else {
		out_str("umassraw-start\n");
		out_flush();
		int got = 0, r = 0;
		uint32_t sum = 0;
		while (got < TOTAL && (r = us_read(fd, buf, CHUNK)) > 0) {
			uint32_t w = (uint32_t)buf[0] | (uint32_t)buf[1] << 8 |
			    (uint32_t)buf[2] << 16 | (uint32_t)buf[3] << 24;
			sum += w;
			got += r;
		}
		out_str("umassraw-done\n");
		out_str("umassraw: read ");
		out_dec(got);
		out_str(" bytes, sum ");
		out_hex(sum);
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
