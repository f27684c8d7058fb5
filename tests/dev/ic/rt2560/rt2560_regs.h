// Where the tests' RT2560 model sits, and what its EEPROM holds.
#ifndef _TESTS_DEV_IC_RT2560_RT2560_REGS_H_
#define _TESTS_DEV_IC_RT2560_RT2560_REGS_H_

enum : unsigned {
	TRAL_BASE = 0xE0100000u,
	TRAL_SIZE = 0x200u,
	TRAL_EEPROM_CONFIG = 0x2042,	// RF code 4 (RT2525e), LED mode 1, two antennas
};

// Transmit power of channel n (1-14) as the EEPROM holds it; channel 6
// asks for more than the chip takes.
constexpr unsigned
tral_txpow(unsigned n)
{
	return n == 6 ? 40 : 10 + n;
}

#endif
