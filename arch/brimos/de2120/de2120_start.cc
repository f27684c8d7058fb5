// Entry of the DE2120 kernel image from the boot loader.

#include "sys/types.h"
#include "sys/hw.h"

// Until the board's start-up code is built, the image only reports that it
// has none.
extern "C" __attribute__((weak)) void
hw_kernel_start(uint32_t r0, uint32_t r1, uint32_t r2, uint32_t r3)
{
	static const char msg[] = "zorvex: DE2120 kernel built; board start-up is not there yet\n";
	hw_test_note(msg);
	hw_reset(HW_RESET_HALT);
}
