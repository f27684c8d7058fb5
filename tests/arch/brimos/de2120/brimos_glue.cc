/*
 * Stands in for the block device, shutdown hooks and delay that the dump and reboot paths call,
 * and records what they receive in globals. A test fills in testdisk, runs kernel code, then reads
 * the counters and the console text back. run_until_reset and brimos_reset_escape share
 * reset_escape, so a board reset inside the called function lands back in the test.
 */
#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/marvell/mvsocvar.h"
#include "arch/brimos/de2120/de2120var.h"
#include "tests/arch/brimos/de2120/brimos_glue.h"
#include "tests/arch/brimos/board_escape.h"

struct testdisk testdisk;
int vfs_shutdown_calls, shutdownhook_calls;
unsigned long delay_us;

struct bdevsw {
	int unused;
};
static const struct bdevsw testdisk_sw = {0};

const struct bdevsw *
bdevsw_lookup(dev_t dev)
{
	return dev == TESTDISK_DEV ? &testdisk_sw : nullptr;
}

int
bdev_size(dev_t dev)
{
	return dev == TESTDISK_DEV ? testdisk.size : -1;
}

int
bdev_dump(dev_t dev, daddr_t blkno, void *va, size_t size)
{
	testdisk.calls++;
	// The count is raised first, so a fail_call of 0 never matches. A failing call leaves
	// last_blkno at the previous good write.
	if (testdisk.calls == testdisk.fail_call)
		return EIO;
	if (testdisk.calls == 1) {
		testdisk.first_blkno = blkno;
		memcpy(testdisk.header, va, size < 512 ? size : 512);
	} else if (testdisk.calls - 2 < 4) {
		// Calls 2 to 5 fill slots 0 to 3; call 6 gives 4 and is only counted.
		testdisk.page_words[testdisk.calls - 2] = *(const uint32_t *)va;
	}
	testdisk.last_blkno = blkno;
	return 0;
}

void
vfs_shutdown(void)
{
	vfs_shutdown_calls++;
}

void
doshutdownhooks(void)
{
	shutdownhook_calls++;
}

// The board layer's reboot names the devices' shutdown; the DE2120's
// record never asks for it.
void
pmf_system_shutdown(int)
{
	panic("pmf_system_shutdown: not on the DE2120");
}

void
delay(unsigned int us)
{
	delay_us += us;
	// Widened before multiplying: a 32-bit product would wrap above 4294967 us.
	hw_delay_ns((uint64_t)us * 1000);
}

namespace {
board_escape reset_escape;
char console_buf[4096];
size_t console_len;
} // namespace

void
brimos_reset_escape(uint32_t how)
{
	board_escape_take(reset_escape, how);
}

bool
run_until_reset(void (*fn)(void), uint32_t *how)
{
	if (BOARD_ESCAPE_ARM(reset_escape)) {
		*how = reset_escape.how;
		return true;
	}
	fn();
	board_escape_disarm(reset_escape);
	return false;
}

const char *
console_text(void)
{
	hw_delay_ns(20000000);
	// Appends after earlier reads, so every call returns the whole output; one byte is kept for
	// the terminator.
	console_len += hw_test_console_read(console_buf + console_len,
	    (uint32_t)(sizeof(console_buf) - 1 - console_len));
	console_buf[console_len] = '\0';
	return console_buf;
}

void
console_up(void)
{
	mvsoc_bootstrap(DE2120_REGBASE);
	orion_getclks(DE2120_REGBASE);
	set_cpufuncs();
	consinit();
}
