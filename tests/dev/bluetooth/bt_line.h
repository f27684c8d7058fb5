// What the Bluetooth board programs share: the system calls the common
// wrappers lack, and com1 made a raw line with a Bluetooth discipline.
#ifndef _TESTS_DEV_BLUETOOTH_BT_LINE_H_
#define _TESTS_DEV_BLUETOOTH_BT_LINE_H_

#include "../../netinet/inet_util.h"

#define CALL(name, num)							\
__attribute__((naked, unused)) static int				\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_nanosleep, 430)
CALL(u_mknod, 450)

#define U(x) ((uint32_t)(uintptr_t)(x))

enum {
	BT_O_NONBLOCK = 4, BT_S_IFCHR = 0020000,
	BT_TIOCGETA = 0x402c7413, BT_TIOCSETA = 0x802c7414, BT_TIOCSLINED = 0x80207443,
	BT_CLOCAL = 0x8000, BT_CREAD = 0x800, BT_CS8 = 0x300,
};

struct termios_arm { uint32_t iflag, oflag, cflag, lflag; uint8_t cc[20]; int32_t ispeed, ospeed; };

// The console as the program's descriptors and /dev on tmpfs, for the
// nodes the program makes.
__attribute__((unused)) static void
bt_console_open(void)
{
	if (sk_open("/dev/console", O_RDWR, 0) == 0) {
		sk_dup2(0, 1);
		sk_dup2(0, 2);
	}
	struct { int32_t version; uint32_t nm[2], sm[2], uid, gid, mode; } ta;
	memset(&ta, 0, sizeof(ta));
	ta.version = 1;
	ta.mode = 0755;
	linen("bt tmpfs", sk_mount("tmpfs", "/dev", 0, &ta, sizeof(ta)));
}

// bt_console_open, then com1's node, and com1 raw at 115200 with the
// discipline; com1's descriptor.
__attribute__((unused)) static int
bt_line_open(const char *disc_name)
{
	bt_console_open();
	linen("bt mknod", u_mknod(U("/dev/tty01"), BT_S_IFCHR | 0600, (12u << 8) | 1u, 0, 0, 0));
	int fd = sk_open("/dev/tty01", O_RDWR | BT_O_NONBLOCK, 0);
	linen("bt open", fd);
	struct termios_arm t;
	memset(&t, 0, sizeof(t));
	sk_ioctl(fd, BT_TIOCGETA, &t);
	t.iflag = t.oflag = t.lflag = 0;
	t.cflag = BT_CLOCAL | BT_CREAD | BT_CS8;
	t.ispeed = t.ospeed = 115200;
	linen("bt raw", sk_ioctl(fd, BT_TIOCSETA, &t));
	char disc[32];
	memset(disc, 0, sizeof(disc));
	for (int i = 0; disc_name[i] != 0 && i < 31; i++)
		disc[i] = disc_name[i];
	linen("bt discipline", sk_ioctl(fd, BT_TIOCSLINED, disc));
	return fd;
}

#endif
