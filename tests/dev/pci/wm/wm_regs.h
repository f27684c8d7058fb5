// Where the wm tests' PCI host bridge and function sit, and the hooks'
// codes, shared by the kernel-world environment and the machine side.
#ifndef _TESTS_DEV_PCI_WM_WM_REGS_H_
#define _TESTS_DEV_PCI_WM_WM_REGS_H_

constexpr unsigned TWM_HOST = 0xE0000000u;	// the host bridge's cycle registers
constexpr unsigned TWM_WINDOW = 0xE1000000u;	// onto PCI memory from TWM_PCI
constexpr unsigned TWM_PCI = 0x80000000u;
constexpr unsigned TWM_REGS = TWM_WINDOW;	// BAR 0x10
constexpr unsigned TWM_FLASH = TWM_WINDOW + 0x20000u;	// BAR 0x14
constexpr unsigned TWM_DEV = 2;

// NVM kinds of "wm.make".
enum : unsigned { TWM_UWIRE = 0, TWM_SPI = 1, TWM_EERD = 2, TWM_FLASHNVM = 3 };

// Fields of "wm.set" and "wm.get".
enum : unsigned {
	TWM_FW_SWSM = 1,	// firmware holds SWSM
	TWM_FW_EXTCNF = 2,	// firmware holds the EXTCNF_CTRL flag
	TWM_NO_GNT = 3,
	TWM_SW_FW_SYNC = 4,
	TWM_FWSM = 5,
	TWM_MANC = 6,
	TWM_SPI_BUSY = 7,	// status reads that still say busy
	TWM_EECD_EXTRA = 8,
	TWM_GFPREG = 9,
	TWM_MANC2H = 10,
	TWM_CTRL_EXT = 11,
	TWM_SWSM = 12,
	TWM_EXTCNF = 13,	// get only
	TWM_BAD = 14,		// get only: accesses the driver must not make
	TWM_EECD_WRITES = 15,	// get only
	TWM_CMDS = 16,		// get only: NVM commands logged
	TWM_MDIC_ERROR = 17,	// MDIC answers with its error bit
	TWM_I2CCMD_WRITTEN = 18,	// get only: the last word written to I2CCMD
	TWM_NO_NVM = 19,	// EECD PRES clear
	TWM_STATUS = 20,
	TWM_WRITES = 21,	// get only: register writes so far
	TWM_PIN1 = 22,		// the level pin 1 shows as an input
};

#endif
