// What a kernel without board code does when it halts or reboots (a
// panic in a test kernel): the machine stops or resets. The board's
// cpu_reboot, with its sync, dump and messages, takes its place.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/reboot.h"
#include "sys/hw.h"

__attribute__((weak)) void
cpu_reboot(int howto, char *bootstr)
{
	hw_reset((howto & RB_HALT) ? HW_RESET_HALT : HW_RESET_WARM);
}
