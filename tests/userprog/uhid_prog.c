// Run as the first program of a root image on a board with the HID model
// (sim/dev/usb/hid_dev.*) on a root port: through /dev/uhid0 and
// /dev/uhid1 it asks each node's report id, opens twice, writes an output
// report of the wrong and the right size (the right one makes the model
// send its input reports), reads them, reads an empty queue without
// blocking and registers for SIGIO twice; one line per answer.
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
CALL(u_reboot, 208)
CALL(u_mount, 410)
CALL(u_mknod, 450)

enum { RB_HALT = 8, MNT_UPDATE = 0x10000, O_RDWR = 2, O_NONBLOCK = 4, S_IFCHR = 0x2000 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu
#define FIOASYNC 0x8004667du
#define USB_GET_REPORT_DESC 0x44045515u
#define USB_GET_REPORT 0xc4045517u
#define USB_GET_REPORT_ID 0x40045519u

static uint8_t buf[1028];

static void
num(const char *tag, int v)
{
	out_str(tag);
	out_str(" ");
	out_dec(v);
	out_nl();
}

static void
bytes(const char *tag, int n)
{
	out_str(tag);
	out_str(" ");
	out_dec(n);
	for (int i = 0; i < n; i++) {
		out_str(" ");
		out_hex(buf[i]);
	}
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
	u_mount(U("ext2fs"), U("/"), MNT_UPDATE, U(args), 0, 0);
	u_mknod(U("/dev/uhid0"), S_IFCHR | 0600, 65 << 8 | 0, 0, 0, 0);
	u_mknod(U("/dev/uhid1"), S_IFCHR | 0600, 65 << 8 | 1, 0, 0, 0);
	int fd0 = u_open(U("/dev/uhid0"), O_RDWR, 0, 0, 0, 0);
	num("open uhid0", fd0 < 0 ? fd0 : 0);
	num("open uhid0 again", u_open(U("/dev/uhid0"), O_RDWR, 0, 0, 0, 0));
	int id = -1;
	num("report id", u_ioctl(fd0, USB_GET_REPORT_ID, U(&id), 0, 0, 0));
	num("uhid0 id", id);
	int fd1 = u_open(U("/dev/uhid1"), O_RDWR | O_NONBLOCK, 0, 0, 0, 0);
	num("open uhid1", fd1 < 0 ? fd1 : 0);
	id = -1;
	if (fd1 >= 0)
		u_ioctl(fd1, USB_GET_REPORT_ID, U(&id), 0, 0, 0);
	num("uhid1 id", id);
	memset(buf, 0, sizeof(buf));
	num("report desc", u_ioctl(fd0, USB_GET_REPORT_DESC, U(buf), 0, 0, 0));
	num("report desc size", buf[0] | buf[1] << 8);
	memset(buf, 0, sizeof(buf));
	buf[0] = 1;	// input
	num("get report", u_ioctl(fd0, USB_GET_REPORT, U(buf), 0, 0, 0));
	bytes("got", 7);
	num("write 1", u_write(fd0, U("\x01"), 1, 0, 0, 0));
	num("write 3", u_write(fd0, U("\x01\x02\x03"), 3, 0, 0, 0));
	num("write 2", u_write(fd0, U("\x01\x02"), 2, 0, 0, 0));
	// Reports of one child queue end to end: three bytes at a time.
	bytes("uhid0 read", u_read(fd0, U(buf), 3, 0, 0, 0));
	bytes("uhid0 read", u_read(fd0, U(buf), 3, 0, 0, 0));
	if (fd1 >= 0) {
		bytes("uhid1 read", u_read(fd1, U(buf), 64, 0, 0, 0));
		num("uhid1 empty", u_read(fd1, U(buf), 64, 0, 0, 0));
	}
	int on = 1;
	num("async", u_ioctl(fd0, FIOASYNC, U(&on), 0, 0, 0));
	num("async again", u_ioctl(fd0, FIOASYNC, U(&on), 0, 0, 0));
	on = 0;
	num("async off", u_ioctl(fd0, FIOASYNC, U(&on), 0, 0, 0));
	u_close(fd0, 0, 0, 0, 0, 0);
	if (fd1 >= 0)
		u_close(fd1, 0, 0, 0, 0, 0);
	out_str("uhid: done\n");
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 1;
}
