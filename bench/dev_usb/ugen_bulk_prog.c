// Bulk IN for the USB host benchmarks, as /sbin/init on a board whose bus 0
// port 1 holds the source device (bulk IN 1 never runs dry): MIB MiB read
// from ugen0's endpoint 1 in 64 KiB reads, bracketed by "ugenbulk-start"
// and "ugenbulk-done", then the count and the halt.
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
	int fd = us_mknod("/dev/ugen0.01", 0020444, 72 << 8 | 1, 0);
	if (fd == 0)
		fd = us_open("/dev/ugen0.01", 0, 0);
	if (fd < 0) {
		out_str("ugenbulk: no endpoint node, error ");
		out_dec(-fd);
		out_nl();
	} else {
		out_str("ugenbulk-start\n");
		out_flush();
		int got = 0, r = 0;
		while (got < TOTAL && (r = us_read(fd, buf, CHUNK)) > 0)
			got += r;
		out_str("ugenbulk-done\n");
		out_str("ugenbulk: read ");
		out_dec(got);
		out_str(" bytes");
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
