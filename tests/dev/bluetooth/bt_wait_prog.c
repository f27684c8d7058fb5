// The /sbin/init of the firmware-loader boots: the download runs when the
// root is mounted, before this program; it gives the device time to come
// back and halts the board.
#include "bt_line.h"

int raise(int);
int
raise(int sig)
{
	(void)sig;
	return 0;
}

int
main(void)
{
	if (sk_open("/dev/console", O_RDWR, 0) == 0) {
		sk_dup2(0, 1);
		sk_dup2(0, 2);
	}
	struct { int64_t sec; int32_t nsec, pad; } t = {2, 0, 0};
	u_nanosleep(U(&t), 0, 0, 0, 0, 0);
	out_str("fw: done\n");
	out_flush();
	sk_ioctl(1, 0x2000745eu, 0);
	sk_reboot(RB_HALT, 0);
	return 1;
}
