// Marked Linux only by its OS/ABI byte (no note): says so and exits.
#include "linux_sys.h"

int
main(void)
{
	static const char msg[] = "board OS/ABI 3 without a note runs: 1\n";
	(void)L3(NR_write, 1, msg, sizeof(msg) - 1);
	board_halt();
	return 0;
}
