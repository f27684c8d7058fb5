// The RT2573's descriptors, channel power and RF tables, apart from the
// driver so the rules can be checked on their own.

#include "sys/types.h"
#include "sys/mbuf.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/if_rumvar.h"

namespace {

constexpr int kRows = 42;
// The channel order of both tables.
constexpr uint8_t kChans[kRows] = {
	1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
	34, 38, 42, 46,
	36, 40, 44, 48, 52, 56, 60, 64,
	100, 104, 108, 112, 116, 120, 124, 128, 132, 136, 140,
	149, 153, 157, 161, 165,
};
// RF register 2 of the 5 GHz rows (5225; the 5226 differs as built below).
constexpr uint32_t k5ghzR2[28] = {
	0x01266, 0x01267, 0x01268, 0x01269,
	0x01266, 0x01268, 0x01269, 0x0126a, 0x0126b, 0x0126c, 0x0126e, 0x0126f,
	0x0128a, 0x0128b, 0x0128c, 0x0128d, 0x0128e, 0x012a0, 0x012a1, 0x012a2, 0x012a3,
	0x012a4, 0x012a6,
	0x012a8, 0x012a9, 0x012ab, 0x012ac, 0x012ad,
};
constexpr uint8_t k5ghzR3[28] = {
	2, 4, 6, 8, 8, 0, 2, 4, 6, 8, 0, 2, 0, 2, 4, 6, 8, 0, 2, 4, 6, 8, 0, 7, 9, 1, 3, 5,
};

struct rum_rfprog rf5225[kRows], rf5226[kRows];
bool built;

void
build_tables()
{
	for (int i = 0; i < kRows; i++) {
		const unsigned n = kChans[i];
		struct rum_rfprog &a = rf5225[i], &b = rf5226[i];
		a.chan = b.chan = (uint8_t)n;
		a.r1 = 0x00b33;
		b.r1 = 0x00b03;
		if (i < 14) {
			a.r2 = n == 14 ? 0x011e8 : 0x011e1 + (n - 1) / 2;
			b.r2 = n == 14 ? 0x001e8 : 0x001e1 + (n - 1) / 2;
			a.r3 = b.r3 = 0x1a014;
			a.r4 = b.r4 = n == 14 ? 0x30284 : (n & 1) ? 0x30282 : 0x30287;
			continue;
		}
		const int k = i - 14;
		a.r2 = k5ghzR2[k];
		b.r2 = k < 4 ? 0x20266 + (uint32_t)k : k5ghzR2[k] & ~0x01000u;
		if (k < 4) {
			a.r3 = 0x26014;
			b.r3 = 0x36014;
		} else {
			a.r3 = b.r3 = n <= 64 ? 0x26014 : 0x2e014;
		}
		a.r4 = b.r4 = 0x30280 + k5ghzR3[k];
	}
	built = true;
}

} // namespace

const struct rum_rfprog *
rum_rf_row(bool is5225, unsigned n)
{
	if (!built)
		build_tables();
	const struct rum_rfprog *t = is5225 ? rf5225 : rf5226;
	for (int i = 0; i < kRows; i++)
		if (t[i].chan == n)
			return &t[i];
	return nullptr;
}

void
rum_fill_tx_desc(struct rum_tx_desc *desc, uint32_t flags, uint16_t xflags, int len,
    uint8_t rate, uint32_t icflags)
{
	flags |= RUM_TX_VALID | (uint32_t)len << 16;
	if (ral_rate_is_ofdm(rate))
		flags |= RUM_TX_OFDM;
	desc->flags = flags;
	desc->wme = 0xa420;
	desc->xflags = xflags;
	const ral_plcp p = ral_plcp_fields(len, rate, icflags);
	desc->plcp_signal = p.signal;
	desc->plcp_service = p.service;
	desc->plcp_length_lo = p.length_lo;
	desc->plcp_length_hi = p.length_hi;
}

int
rum_rx_frame_len(const uint8_t *buf, int len)
{
	constexpr int desc_len = (int)sizeof(struct rum_rx_desc);
	if (len < desc_len + 16)
		return -1;
	uint32_t flags;
	memcpy(&flags, buf, 4);
	if (flags & RUM_RX_CRC_ERROR)
		return -1;
	// The device's stated length must fit in what came and in a cluster.
	const int flen = (int)((flags >> 16) & 0xfff);
	if (flen > len - desc_len || flen > MCLBYTES)
		return -1;
	return flen;
}

bool
rum_chan_5ghz(unsigned n)
{
	if (n >= 34 && n <= 64)
		return n % 4 == 2 ? n <= 46 : n % 4 == 0;
	if (n >= 100 && n <= 140)
		return n % 4 == 0;
	if (n >= 149 && n <= 165)
		return n % 4 == 1;
	return false;
}

void
rum_chan_power(int8_t eeprom, int *power, uint8_t *bbp94)
{
	int p = eeprom;
	*bbp94 = 6;
	if (p < 0) {
		*bbp94 = (uint8_t)(6 + p);
		p = 0;
	} else if (p > 31) {
		*bbp94 = (uint8_t)(p - 25);
		p = 31;
	}
	*power = p;
}
