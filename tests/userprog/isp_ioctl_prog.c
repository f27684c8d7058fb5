// Run as the first program of a root on sd0a behind a Fibre Channel ISP
// chip whose loop holds that one disk: the adapter's requests on its SCSI
// bus device (/dev/scsibus0). One line per answer for the test to
// compare, then it halts the board.
#include "lib.h"

#define CALL(name, num)							\
__attribute__((naked)) static int					\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_open, 5)
CALL(u_ioctl, 54)
CALL(u_dup2, 90)
CALL(u_reboot, 208)
CALL(u_mount, 410)
CALL(u_mknod, 450)

enum { RB_HALT = 8, MNT_UPDATE = 0x10000, O_RDWR = 2, S_IFCHR = 0x2000 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu
#define ISP_IOC_SET_LOG_MASK 0xC0041101u
#define ISP_IOC_RESET 0x20001102u
#define ISP_IOC_SET_ROLE 0xC0041104u
#define ISP_IOC_GET_ROLE 0x40041105u
#define ISP_IOC_GET_STATS 0x40881106u
#define ISP_IOC_DEVICE_INFO 0xC0181109u
#define ISP_IOC_ADAPTER_INFO 0xC02C110Du
#define ISP_IOC_NAME_LIST 0x2000110Eu
#define SCBUS_IOC_RESET 0x20005501u

static int fd;

static int
req(uint32_t cmd, void *arg)
{
	int r = u_ioctl(U(fd), cmd, U(arg), 0, 0, 0);
	return r < 0 ? -r : 0;
}

static void
num(const char *tag, int v)
{
	out_str(tag);
	out_str(" ");
	out_dec(v);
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
	u_mknod(U("/dev/scsibus0"), S_IFCHR | 0600, 70 << 8 | 0, 0, 0, 0);
	fd = u_open(U("/dev/scsibus0"), O_RDWR, 0, 0, 0, 0);
	num("isp ioctl: open", fd < 0 ? fd : 0);

	int v = 0x104;
	num("set role 0x104:", req(ISP_IOC_SET_ROLE, &v));
	v = 0x07;
	num("set role 0x07:", req(ISP_IOC_SET_ROLE, &v));
	v = 0;
	num("get role:", req(ISP_IOC_GET_ROLE, &v));
	num("role:", v);

	static uint8_t a[44];
	num("adapter:", req(ISP_IOC_ADAPTER_INFO, a));
	out_str("firmware ");
	out_dec(a[6]);
	out_str(".");
	out_dec(a[7]);
	out_str(".");
	out_dec(a[8]);
	out_str(" channels ");
	out_dec(a[9]);
	out_str(" topology ");
	out_dec(a[1] >> 5);
	out_str(" loop id ");
	out_dec(a[4] | a[5] << 8);
	out_nl();

	// Every port-database index: the valid ones answer, the rest ENODEV.
	static uint32_t d[6];
	int valid = 0, nodev = 0, other = 0;
	uint32_t loopid = 0, port_lo = 0, port_hi = 0;
	for (uint32_t i = 0; i < 512; i++) {
		memset(d, 0, sizeof(d));
		d[0] = i;
		int r = req(ISP_IOC_DEVICE_INFO, d);
		if (r == 0) {
			if (valid++ == 0) {
				loopid = d[0];
				port_lo = d[4];
				port_hi = d[5];
			}
		} else if (r == 19) {
			nodev++;
		} else {
			other++;
		}
	}
	out_str("devices ");
	out_dec(valid);
	out_str(" nodev ");
	out_dec(nodev);
	out_str(" other ");
	out_dec(other);
	out_str(" loop id ");
	out_dec((int)loopid);
	out_str(" port ");
	out_hex(port_hi);
	out_hex(port_lo);
	out_nl();
	memset(d, 0, sizeof(d));
	d[0] = 512;
	num("device 512:", req(ISP_IOC_DEVICE_INFO, d));

	// Three names asked for, on a loop with one other port.
	static uint32_t list[1 + 4 * 3];
	memset(list, 0, sizeof(list));
	list[0] = 3;
	uint32_t p = U(list);
	num("names:", req(ISP_IOC_NAME_LIST, (void *)p));
	out_str("name count ");
	out_dec((int)(list[0] & 0xffff));
	out_str(" node ");
	out_hex(list[2]);
	out_hex(list[1]);
	out_str("port ");
	out_hex(list[4]);
	out_hex(list[3]);
	out_nl();

	static uint32_t st[34];
	num("stats:", req(ISP_IOC_GET_STATS, st));
	num("interrupts seen:", st[2] != 0 || st[3] != 0);
	// Only the older chips reset the bus; a 24xx refuses (EIO).
	num("bus reset:", req(SCBUS_IOC_RESET, 0));
	// The boot was not verbose: warnings and errors only. With the
	// configuration and information classes on, as a verbose boot has
	// them, a reset names the board and its firmware.
	v = 0x0f;
	num("log mask:", req(ISP_IOC_SET_LOG_MASK, &v));
	num("boot log mask:", v);
	num("reset:", req(ISP_IOC_RESET, 0));
	v = 0x0c;
	req(ISP_IOC_SET_LOG_MASK, &v);

	out_str("isp ioctl: done\n");
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 1;
}
