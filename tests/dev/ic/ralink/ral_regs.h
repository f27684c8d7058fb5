// Where the tests' Ralink chip models sit, and what their EEPROMs hold.
#ifndef _TESTS_DEV_IC_RALINK_RAL_REGS_H_
#define _TESTS_DEV_IC_RALINK_RAL_REGS_H_

enum : unsigned {
	TRAL_BASE = 0xE0100000u,	// the RT2560
	TRAL_SIZE = 0x200u,
	TRAL_EEPROM_CONFIG = 0x2042,	// RF code 4 (RT2525e), LED mode 1, two antennas
	TRAL2_BASE = 0xE0200000u,	// the RT2661
	TRAL2_SIZE = 0x8000u,
	TRAL2_EEPROM_CONFIG = 0x0802,	// RF code 1 (RT5225), two antennas
};

// Transmit power of channel n (1-14) as the RT2560's EEPROM holds it;
// channel 6 asks for more than the chip takes.
constexpr unsigned
tral_txpow(unsigned n)
{
	return n == 6 ? 40 : 10 + n;
}

// The RT2661's power byte of RF table row i: row 0 (channel 1) below
// zero, row 1 past 31.
constexpr int
tral2_txpow(unsigned i)
{
	return i == 0 ? -3 : i == 1 ? 40 : 12;
}

#endif
