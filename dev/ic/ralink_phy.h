// Rules the Ralink 802.11 drivers share: PLCP fields, air times, ACK
// rates, the receive rate byte, the first AMRR rate, and the tables of the
// RT2500-family radio chips. Rates are in 500 kb/s units.
#ifndef _DEV_IC_RALINK_PHY_H_
#define _DEV_IC_RALINK_PHY_H_

#include "sys/types.h"

constexpr uint32_t RAL_F_SHPREAMBLE = 0x00040000;	// the 802.11 short-preamble flag

constexpr bool
ral_rate_is_ofdm(uint8_t rate)
{
	return !(rate == 22 || rate < 12);
}

// The 4-bit SIGNAL code of a rate; 0xff for a rate of neither set.
constexpr uint8_t
ral_plcp_signal(uint8_t rate)
{
	switch (rate) {
	case 2: return 0x0;
	case 4: return 0x1;
	case 11: return 0x2;
	case 22: return 0x3;
	case 12: return 0xb;
	case 18: return 0xf;
	case 24: return 0xa;
	case 36: return 0xe;
	case 48: return 0x9;
	case 72: return 0xd;
	case 96: return 0x8;
	case 108: return 0xc;
	default: return 0xff;
	}
}

struct ral_plcp {
	uint8_t signal, service, length_lo, length_hi;
};

// The PLCP fields of a frame of len bytes (header and body, no FCS).
constexpr ral_plcp
ral_plcp_fields(int len, uint8_t rate, uint32_t icflags)
{
	ral_plcp p = {ral_plcp_signal(rate), 4, 0, 0};
	const int l = len + 4;
	if (ral_rate_is_ofdm(rate)) {
		const int plcp = l & 0xfff;
		p.length_lo = (uint8_t)(plcp & 0x3f);
		p.length_hi = (uint8_t)(plcp >> 6);
	} else {
		const uint16_t plcp = (uint16_t)((16 * l + rate - 1) / rate);
		if (rate == 22) {
			const int r = (16 * l) % 22;
			if (r != 0 && r < 7)
				p.service |= 0x80;
		}
		p.length_lo = (uint8_t)plcp;
		p.length_hi = (uint8_t)(plcp >> 8);
		if (rate != 2 && (icflags & RAL_F_SHPREAMBLE))
			p.signal |= 0x08;
	}
	return p;
}

// Microseconds len bytes take at rate, preamble included.
constexpr uint16_t
ral_txtime(int len, uint8_t rate, uint32_t icflags)
{
	if (ral_rate_is_ofdm(rate))
		return (uint16_t)(26 + 4 * ((4 * len + 10 + rate) / rate));
	int t = (16 * len + rate - 1) / rate;
	t += rate != 2 && (icflags & RAL_F_SHPREAMBLE) ? 96 : 192;
	return (uint16_t)t;
}

// The rate the ACK (or CTS) of a frame sent at rate comes back at.
constexpr uint8_t
ral_ack_rate(uint8_t rate, bool mode_11b)
{
	switch (rate) {
	case 2: return 2;
	case 4: case 11: case 22: return mode_11b ? 4 : rate;
	case 12: case 18: return 12;
	case 24: case 36: return 24;
	case 48: case 72: case 96: case 108: return 48;
	default: return 2;
	}
}

// The receive descriptor's rate byte: a SIGNAL code for OFDM frames, else
// the CCK rate in 100 kb/s units.
constexpr uint8_t
ral_rx_rate(uint8_t byte, bool ofdm)
{
	if (ofdm) {
		switch (byte) {
		case 0x8: return 96;
		case 0x9: return 48;
		case 0xa: return 24;
		case 0xb: return 12;
		case 0xc: return 108;
		case 0xd: return 72;
		case 0xe: return 36;
		case 0xf: return 18;
		default: return 2;
		}
	}
	switch (byte) {
	case 10: return 2;
	case 20: return 4;
	case 55: return 11;
	case 110: return 22;
	default: return 2;
	}
}

// The index AMRR starts from: the highest entry of at most 36 Mb/s.
inline int
ral_initial_txrate(const uint8_t *rates, int n)
{
	int i = n - 1;
	while (i > 0 && (rates[i] & 0x7f) > 72)
		i--;
	return i < 0 ? 0 : i;
}

// RT2500-family radio: the RF command word of a 20-bit value for RF
// register reg (0-3).
constexpr uint32_t
ral_rf_word(int reg, uint32_t value)
{
	return 0x94000000u | (value & 0xfffff) << 2 | ((uint32_t)reg & 3);
}

enum : uint8_t {
	RAL_RF_2522 = 0, RAL_RF_2523 = 1, RAL_RF_2524 = 2, RAL_RF_2525 = 3, RAL_RF_2525E = 4,
	RAL_RF_2526 = 5, RAL_RF_5222 = 16,
};

const char *ral_rf_name(uint8_t code);

// RF register 2 of channel n (1-14) for a chip; first_pass picks the table
// the RT2525 and RT2526 write before the final one. 0 when the chip has none.
uint32_t ral_rf2500_r2(uint8_t code, int n, bool first_pass);

// The RT5222's row of channel n: RF registers 0, 2 and 3; false for a
// channel it has no row for.
bool	ral_rf5222_row(int n, uint32_t *r0, uint32_t *r2, uint32_t *r3);

// The RF writes that tune an RT2500-family radio of chip code to channel
// n at power word p (the power already shifted into place), in order; a
// code without a programme writes nothing.
void	ral_rf2500_program(uint8_t code, int n, uint32_t p,
	    void (*rf_write)(void *, int reg, uint32_t value), void *arg);

struct ral_bbp_pair {
	uint8_t reg, val;
};
extern const struct ral_bbp_pair ral_rf2500_def_bbp[32];

#endif
