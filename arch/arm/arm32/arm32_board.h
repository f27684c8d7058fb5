#ifndef _ARM32_ARM32_BOARD_H_
#define _ARM32_ARM32_BOARD_H_

// What a board brings to the entry points the port writes once: the
// console's scaffolding (consinit) and the reboot (cpu_reboot). Each board
// adds one record with ARM32_BOARD; an image links exactly one board.

#include "sys/types.h"
#include "sys/link_set.h"
#include "sys/bus.h"
#include "sys/termios.h"
#include "arch/arm/include/pmap.h"

enum arm32_board_flags : uint32_t {
	// consinit registers the device map before the console attaches.
	ARM32_BOARD_CONS_DEVMAP = 0x01,
	// The reboot starts with its "boot: howto=" line.
	ARM32_BOARD_REBOOT_TRACE = 0x02,
	// The reboot polls the console from its start.
	ARM32_BOARD_REBOOT_POLL = 0x04,
	// Devices are told of the shutdown (before lwp0 exists, on a cold
	// reboot, none can be: unless ARM32_BOARD_PMF_COLD_ALWAYS).
	ARM32_BOARD_PMF = 0x08,
	ARM32_BOARD_PMF_COLD_ALWAYS = 0x10,
	// The level is raised only when below IPL_HIGH.
	ARM32_BOARD_SPL_ONCE = 0x20,
	// FIQs too are off before a warm reset.
	ARM32_BOARD_RESET_NOFIQ = 0x40,
	// The halt's prompt ends its lines with CR LF.
	ARM32_BOARD_PROMPT_CRLF = 0x80,
};

struct arm32_board {
	const char *ab_name;
	const struct pmap_devmap *ab_devmap;
	// Sizes RAM into bootconfig and the physical range (null: initarm's).
	void (*ab_ram_probe)(void);
	// Attaches the console; nonzero when it did not, so a later consinit
	// tries again.
	int (*ab_cons_attach)(void);
	// What a halt shows on the board before its prompt (null: nothing).
	void (*ab_halt)(void);
	// Blocks interrupts for the reboot (null: splhigh).
	void (*ab_block)(void);
	void (*ab_reset)(void);
	uint32_t ab_flags;
	// A line a cold halt prints before its prompt (null: none).
	const char *ab_cold_note;
	// The line before the reset, cold and warm (null: none).
	const char *ab_cold_rebooting;
	const char *ab_rebooting;
};

__link_set_decl(arm32_boards, const struct arm32_board);
#define ARM32_BOARD(name) __link_set_add_rodata(arm32_boards, name)

// The image's board record (panics when it has none).
const struct arm32_board *arm32_board(void);
// The serial console on a 16550 at addr of tag, clocked at hz (in
// arm32_board_com.cc, for the boards that have one).
int	arm32_com_cons_attach(bus_space_tag_t tag, bus_addr_t addr, int speed, int hz,
	    tcflag_t mode);

#endif
