// Marked Linux only by its OS/ABI byte (no note): says so and, the board
// test's last program, powers the board off; that call does not return.
#include "linux_sys.h"

int
main(void)
{
	static const char msg[] = "board OS/ABI 3 without a note runs: 1\n";
	(void)L3(NR_write, 1, msg, sizeof(msg) - 1);
	(void)L3(NR_ioctl, 1, 0x5409, 1);
	(void)L6(NR_reboot, 0xFEE1DEAD, 0x28121969, 0x4321FEDC, 0, 0, 0);
	static const char back[] = "board power-off returned\n";
	(void)L3(NR_write, 1, back, sizeof(back) - 1);
	board_halt();
	return 0;
}
