#ifndef _SYS_REBOOT_H_
#define _SYS_REBOOT_H_

// Boot flags (boothowto) and reboot requests (cpu_reboot's howto).
enum : int {
	RB_AUTOBOOT = 0x0,
	RB_ASKNAME = 0x1,
	RB_SINGLE = 0x2,
	RB_NOSYNC = 0x4,
	RB_HALT = 0x8,
	RB_KDB = 0x40,
	RB_DUMP = 0x100,
	RB_POWERDOWN = 0x800,
	RB_USERCONF = 0x1000,
};

// Message levels of the boot flags (AB_ is the autoconfiguration verbosity).
enum : int {
	AB_NORMAL = 0x0,
	AB_QUIET = 0x10000,
	AB_VERBOSE = 0x20000,
	AB_SILENT = 0x40000,
	AB_DEBUG = 0x80000,
};

#endif
