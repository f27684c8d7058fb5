// Run as the first program of a root image on the DE2120 with a USB
// thermometer: the sensor dictionary of /dev/sysmon's minor 0 as a
// program gets it (printed between two marker lines for the host to
// read), a setting the class refuses, and the older description record.
#include "lib.h"

int ev_open(const char *, int, int);
int ev_close(int);
int ev_write(int, const void *, uint32_t);
int ev_ioctl(int, uint32_t, void *);
int ev_dup2(int, int);
int ev_mknod(const char *, uint32_t, uint32_t);
int ev_mount(const char *, const char *, int, const void *, uint32_t);
int ev_reboot(int, const char *);

enum { O_RDONLY = 0, O_RDWR = 2, MNT_UPDATE = 0x10000, RB_HALT = 8 };
#define TIOCDRAIN 0x2000745eu
#define S_IFCHR 0020000u
#define ENVSYS_IOC_GETDICT 0xC0084500u
#define ENVSYS_IOC_SETDICT 0xC0084501u
#define ENVSYS_IOC_SENSORINFO 0xC0384504u

struct xml_ref {
	uint32_t text, length;
};
struct basic_info {
	uint32_t sensor, units;
	char desc[33];
	uint32_t rfact, rpms, validflags;
};
_Static_assert(sizeof(struct basic_info) == 56, "sensor-info record");

static void
line(const char *what, int v)
{
	out_str(what);
	out_str(": ");
	out_dec(v);
	out_nl();
	out_flush();
}

static uint32_t
length(const char *s)
{
	uint32_t n = 0;
	while (s[n])
		n++;
	return n;
}

int
main(void)
{
	if (ev_open("/dev/console", O_RDWR, 0) == 0) {
		ev_dup2(0, 1);
		ev_dup2(0, 2);
	}
	static const uint32_t noargs[1] = {0};
	line("remount", ev_mount("ext2fs", "/", MNT_UPDATE, noargs, sizeof(noargs)));
	ev_mknod("/dev/sysmon", S_IFCHR | 0600, (101u << 8) | 0);
	int fd = ev_open("/dev/sysmon", O_RDWR, 0);
	line("envsys open", fd < 0 ? fd : 0);

	struct xml_ref ref = {0, 0};
	int e = ev_ioctl(fd, ENVSYS_IOC_GETDICT, &ref);
	line("getdict", e);
	if (e == 0) {
		out_str("--- dictionary ---\n");
		out_flush();
		const char *text = (const char *)(uintptr_t)ref.text;
		ev_write(1, text, length(text));
		out_str("--- end ---\n");
		out_flush();
	}

	static const char zero[] =
	    "<plist version=\"1.0\"><dict><key>uthum0</key><array><dict>"
	    "<key>device-properties</key><dict><key>refresh-timeout</key><integer>0</integer>"
	    "</dict></dict></array></dict></plist>";
	struct xml_ref set = {(uint32_t)(uintptr_t)zero, sizeof(zero) - 1};
	line("refresh-timeout 0", ev_ioctl(fd, ENVSYS_IOC_SETDICT, &set));

	struct basic_info bi;
	memset(&bi, 0, sizeof(bi));
	line("sensorinfo", ev_ioctl(fd, ENVSYS_IOC_SENSORINFO, &bi));
	out_str("sensor 0: ");
	out_str(bi.desc);
	out_nl();
	line("sensor 0 valid", (int)bi.validflags);
	ev_close(fd);
	out_str("envsys: done\n");
	out_flush();
	ev_ioctl(1, TIOCDRAIN, 0);
	ev_reboot(RB_HALT, 0);
	return 0;
}
