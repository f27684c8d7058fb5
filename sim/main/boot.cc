// The host program of a kernel image: makes the board, plays its boot
// loader and enters the kernel.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/boards/boards.h"
#include "sys/hw.h"

#ifndef ZORVEX_BOARD
#error "ZORVEX_BOARD names the board of this image"
#endif

namespace {

void
usage(const char *prog)
{
	printf("usage: %s [--bootargs TEXT] [--realtime] [--disk PATH]...\n"
	       "  --bootargs TEXT  boot-argument string the loader passes\n"
	       "  --realtime       follow the host clock (default: deterministic time)\n"
	       "  --disk PATH      attach a disk image (in order)\n",
	    prog);
}

// Where the loader leaves the boot-argument string, as the board's loader
// does: near the top of the first 16 MiB, out of the kernel's way.
constexpr uint32_t kBootArgsPa = 0x00f00000;

} // namespace

int
main(int argc, char **argv)
{
	std::string bootargs;
	bool realtime = false;
	for (int i = 1; i < argc; i++) {
		std::string a = argv[i];
		if (a == "--bootargs" && i + 1 < argc) {
			bootargs = argv[++i];
		} else if (a == "--realtime") {
			realtime = true;
		} else if (a == "--disk" && i + 1 < argc) {
			++i;	// disks attach once their controllers exist
		} else if (a == "--help" || a == "-h") {
			usage(argv[0]);
			return 0;
		} else {
			usage(argv[0]);
			return 2;
		}
	}
	const sim::BoardDesc *b = sim::board_find(ZORVEX_BOARD);
	if (b == nullptr) {
		fprintf(stderr, "unknown board %s\n", ZORVEX_BOARD);
		return 1;
	}
	sim::Machine &m = sim::machine_create(*b,
	    realtime ? sim::Clock::Mode::RealTime : sim::Clock::Mode::Deterministic);
	hw_phys_write(kBootArgsPa, bootargs.c_str(), (uint32_t)bootargs.size() + 1);
	hw_kernel_start(0, 0, 0, m.ram.base() + kBootArgsPa);
	fprintf(stderr, "zorvex-%s: the kernel's start-up code returned\n", ZORVEX_BOARD);
	return 1;
}
