#pragma once

// Where the i8255x core's tests find the PCI host model and the chip.
enum : unsigned {
	TFXP_HOST = 0xE0000000u,	// the host bridge's cycle registers
	TFXP_WINDOW = 0xE1000000u,	// onto PCI memory from TFXP_PCI
	TFXP_PCI = 0x80000000u,		// BAR 0x10: the control/status block
	TFXP_DEV = 3,
};
