/*
 * Turns a chip code and a channel number into RF register values and issues them in order through
 * a callback from the caller. ral_rf2500_program is the way in: it takes register 2 from
 * ral_rf2500_r2, or a whole row from ral_rf5222_row for the RT5222, and adds the fixed words of
 * the chip. No state is kept and no hardware is touched here, so the caller's callback decides how
 * a write reaches the radio. The BBP table is plain register and value pairs for a driver to write
 * at start-up.
 */
#include "dev/ic/ralink_phy.h"

const struct ral_bbp_pair ral_rf2500_def_bbp[32] = {
	{3, 0x02}, {4, 0x19}, {14, 0x1c}, {15, 0x30}, {16, 0xac}, {17, 0x48}, {18, 0x18},
	{19, 0xff}, {20, 0x1e}, {21, 0x08}, {22, 0x08}, {23, 0x08}, {24, 0x80}, {25, 0x50},
	{26, 0x08}, {27, 0x23}, {30, 0x10}, {31, 0x2b}, {32, 0xb9}, {34, 0x12}, {35, 0x50},
	{39, 0xc4}, {40, 0x02}, {41, 0x60}, {53, 0x10}, {54, 0x18}, {56, 0x08}, {57, 0x10},
	{58, 0x08}, {61, 0x60}, {62, 0x10}, {75, 0xff},
};

namespace {

// Channels 1-9 run on, 10-13 restart at base + 0x19, 14 at base + 0x1f.
uint32_t
r2_2523(uint32_t base, int n)
{
	// With base 0x00327, channel 9 gives 0x0032f, channel 10 gives 0x00340 and channel 14 gives
	// 0x00346.
	if (n <= 9)
		return base + (uint32_t)(n - 1);
	if (n <= 13)
		return base + 0x19 + (uint32_t)(n - 10);
	return base + 0x1f;
}

constexpr uint32_t rf2526_hi_r2[14] = {
	0x0022a, 0x0022b, 0x0022b, 0x0022c, 0x0022c, 0x0022d, 0x0022d,
	0x0022e, 0x0022e, 0x0022f, 0x0022d, 0x00240, 0x00240, 0x00241,
};

} // namespace

const char *
ral_rf_name(uint8_t code)
{
	switch (code) {
	case RAL_RF_2522: return "RT2522";
	case RAL_RF_2523: return "RT2523";
	case RAL_RF_2524: return "RT2524";
	case RAL_RF_2525: return "RT2525";
	case RAL_RF_2525E: return "RT2525e";
	case RAL_RF_2526: return "RT2526";
	case RAL_RF_5222: return "RT5222";
	default: return "unknown";
	}
}

uint32_t
ral_rf2500_r2(uint8_t code, int n, bool first_pass)
{
	// This range test also keeps n - 1 inside the 14 entries of rf2526_hi_r2.
	if (n < 1 || n > 14)
		return 0;
	switch (code) {
	case RAL_RF_2522:
		// Channels step by 5, so channel 13 gives 0x30832; channel 14 does not follow the step.
		return n == 14 ? 0x3083e : 0x307f6 + 5 * (uint32_t)(n - 1);
	case RAL_RF_2523:
	case RAL_RF_2524:
		return r2_2523(0x00327, n);
	case RAL_RF_2525:
		if (!first_pass)
			return r2_2523(0x20327, n);
		if (n == 1)
			return 0x2032f;
		return n == 14 ? 0x2034e : 0x20340 + (uint32_t)(n - 2);
	case RAL_RF_2525E:
		if (n <= 3)
			return 0x2044d + (uint32_t)(n - 1);
		return n == 14 ? 0x2046b : 0x20460 + (uint32_t)(n - 4);
	case RAL_RF_2526:
		// The integer division pairs the channels: 2 and 3 both give 0x00227.
		return first_pass ? rf2526_hi_r2[n - 1] : 0x00226 + (uint32_t)n / 2;
	default:
		return 0;
	}
}

bool
ral_rf5222_row(int n, uint32_t *r0, uint32_t *r2, uint32_t *r3)
{
	// The outputs are written only when a row exists. In the 5 GHz bands the modulo rejects
	// numbers off the grid, such as 38. Channel 40 gives 0x06226 and channel 153 gives 0x0242b.
	if (n >= 1 && n <= 13) {
		*r0 = 0x08808;
		*r2 = n <= 3 ? 0x0044d + (uint32_t)(n - 1) : 0x00460 + (uint32_t)(n - 4);
		*r3 = 0x00282;
	} else if (n == 14) {
		*r0 = 0x08808;
		*r2 = 0x0046b;
		*r3 = 0x00286;
	} else if (n >= 36 && n <= 64 && n % 4 == 0) {
		*r0 = 0x08804;
		*r2 = 0x06225 + (uint32_t)(n - 36) / 4;
		*r3 = 0x00287;
	} else if (n >= 100 && n <= 140 && n % 4 == 0) {
		*r0 = 0x08804;
		*r2 = 0x02200 + (uint32_t)(n - 100) / 4;
		*r3 = 0x00283;
	} else if (n >= 149 && n <= 161 && (n - 149) % 4 == 0) {
		*r0 = 0x08808;
		*r2 = 0x02429 + (uint32_t)(n - 149) / 2;
		*r3 = 0x00281;
	} else {
		return false;
	}
	return true;
}

void
ral_rf2500_program(uint8_t code, int n, uint32_t p, void (*w)(void *, int, uint32_t), void *arg)
{
	const uint32_t r2 = ral_rf2500_r2(code, n, false);
	const uint32_t r2hi = ral_rf2500_r2(code, n, true);
	switch (code) {
	case RAL_RF_2522:
		w(arg, 0, 0x00814);
		w(arg, 2, r2);
		// The power word is ORed with fixed bits, so p must not overlap them; a five-bit power
		// shifted left by 7 stays clear of 0x38044 and the smaller masks.
		w(arg, 1, p | 0x00040);
		break;
	case RAL_RF_2523:
		w(arg, 0, 0x08804);
		w(arg, 2, r2);
		w(arg, 1, p | 0x38044);
		w(arg, 3, n == 14 ? 0x00280 : 0x00286);
		break;
	case RAL_RF_2524:
		w(arg, 0, 0x0c808);
		w(arg, 2, r2);
		w(arg, 1, p | 0x00040);
		w(arg, 3, n == 14 ? 0x00280 : 0x00286);
		break;
	case RAL_RF_2525:
		// The whole sequence runs twice, first with the first-pass value of register 2 and then
		// with the final one.
		for (int pass = 0; pass < 2; pass++) {
			w(arg, 0, 0x08808);
			w(arg, 2, pass == 0 ? r2hi : r2);
			w(arg, 1, p | 0x18044);
			w(arg, 3, n == 14 ? 0x00280 : 0x00286);
		}
		break;
	case RAL_RF_2525E:
		w(arg, 0, 0x08808);
		w(arg, 2, r2);
		w(arg, 1, p | 0x18044);
		w(arg, 3, n == 14 ? 0x00286 : 0x00282);
		break;
	case RAL_RF_2526: {
		// Register 3 depends on whether the channel is odd, and the same value goes out on both
		// sides of the final register 2 write.
		const uint32_t r3 = (n & 1) ? 0x00386 : 0x00381;
		w(arg, 2, r2hi);
		w(arg, 3, r3);
		w(arg, 0, 0x08804);
		w(arg, 2, r2);
		w(arg, 1, p | 0x18044);
		w(arg, 3, r3);
		break;
	}
	case RAL_RF_5222: {
		uint32_t r0, r2v, r3;
		if (!ral_rf5222_row(n, &r0, &r2v, &r3))
			break;
		w(arg, 0, r0);
		w(arg, 2, r2v);
		w(arg, 1, p | 0x00040);
		w(arg, 3, r3);
		break;
	}
	default:
		break;
	}
}
