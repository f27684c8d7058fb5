// What the DE2120 start-up tests share: a test block device for crash
// dumps, counters of the hooks the reboot path calls, and a way back from
// a board reset into the test body.
#ifndef _TESTS_ARCH_BRIMOS_BRIMOS_GLUE_H_
#define _TESTS_ARCH_BRIMOS_BRIMOS_GLUE_H_

#include "sys/types.h"

// The test block device (major 4, minor 1): its size in blocks (-1 for
// "unavailable"), the call of bdev_dump that fails with EIO (0: none),
// and what it received.
inline constexpr dev_t TESTDISK_DEV = (4 << 8) | 1;
struct testdisk {
	int size;
	int fail_call;		// 1-based
	int calls;
	daddr_t first_blkno;
	daddr_t last_blkno;
	uint8_t header[512];	// the first block written
	uint32_t page_words[4];	// first words of the first pages written
};
extern struct testdisk testdisk;

extern int vfs_shutdown_calls, shutdownhook_calls;
extern unsigned long delay_us;

// Runs fn; true when it ended in a board reset (which resets hand back
// here instead of restarting the machine), with the reset kind in *how.
bool	run_until_reset(void (*fn)(void), uint32_t *how);
// Reached from the machine's reset hook.
void	brimos_reset_escape(uint32_t how);

// The console's output so far (taken from the capture), after letting
// the line drain.
const char *console_text(void);
// Brings up the SoC's register base, clocks and the serial console.
void	console_up(void);

#endif
