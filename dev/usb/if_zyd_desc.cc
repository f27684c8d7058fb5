// The ZD1211's framing rules apart from the driver: the transmit
// descriptor, the split of a receive transfer, the rates, the radio
// serial words and the matching of register replies.

#include "sys/types.h"
#include "sys/systm.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/if_zydreg.h"

uint8_t
zyd_plcp_signal(int rate)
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

bool
zyd_rate_is_ofdm(int rate)
{
	return rate > 11 && rate != 22;
}

void
zyd_fill_tx_desc(struct zyd_tx_desc *desc, int mac_rev, int len, int rate, uint8_t flags,
    bool shpreamble, bool mode11a)
{
	const int totlen = len + 4;	// the CRC the chip appends
	uint8_t phy = zyd_plcp_signal(rate);
	if (zyd_rate_is_ofdm(rate)) {
		phy |= ZYD_TX_PHY_OFDM;
		if (mode11a)
			phy |= ZYD_TX_PHY_SHPREAMBLE;
	} else if (rate != 2 && shpreamble) {
		phy |= ZYD_TX_PHY_SHPREAMBLE;
	}
	desc->phy = phy;
	desc->len = (uint16_t)totlen;
	desc->flags = flags;
	desc->pktlen = (uint16_t)(mac_rev == 0 ? 21 + totlen : 21);
	desc->plcp_length = (uint16_t)((16 * totlen + rate - 1) / rate);
	desc->plcp_service = 0;
	if (rate == 22) {
		const int rem = (16 * totlen) % 22;
		if (rem != 0 && rem < 7)
			desc->plcp_service = ZYD_TX_SERVICE_LENEXT;
	}
	desc->nextlen = 0;
}

int
zyd_rx_split(const uint8_t *buf, int len, int off[3], int flen[3], bool *overrun)
{
	*overrun = false;
	if (len < (int)sizeof(struct zyd_rx_desc) ||
	    (buf[len - 2] | buf[len - 1] << 8) != ZYD_MULTI_RX_TAG) {
		off[0] = 0;
		flen[0] = len;
		return 1;
	}
	// The lengths sit in the tail; a frame may not run into it.
	const uint8_t *tail = buf + len - sizeof(struct zyd_rx_desc);
	const int end = len - (int)sizeof(struct zyd_rx_desc);
	int n = 0, start = 0;
	for (int i = 0; i < 3; i++) {
		const int l = tail[2 * i] | tail[2 * i + 1] << 8;
		if (l == 0)
			break;
		if (start + l > end) {
			*overrun = true;
			break;
		}
		off[n] = start;
		flen[n] = l;
		n++;
		start += (l + 3) & ~3;
	}
	return n;
}

uint8_t
zyd_rx_rate(uint8_t signal)
{
	static const uint8_t rates[16] = {2, 4, 11, 22, 0, 0, 0, 0, 96, 48, 24, 12, 108, 72, 36, 18};
	return rates[signal & 0xf];
}

int
zyd_rf_words(uint32_t value, int width, uint16_t cr, uint16_t *words)
{
	cr &= (uint16_t)~0x000e;
	words[0] = 2;
	words[1] = (uint16_t)width;
	for (int i = 0; i < width; i++)
		words[2 + i] = (uint16_t)(cr | ((value >> (width - 1 - i)) & 1 ? 0x0008 : 0));
	return width + 2;
}

bool
zyd_reply_matches(const uint16_t *asked, int count, const struct zyd_pair *pairs, int n)
{
	if (count * (int)sizeof(struct zyd_pair) != n)
		return false;
	for (int i = 0; i < count; i++)
		if (pairs[i].reg != asked[i])
			return false;
	return true;
}

int
zyd_notif_pairs(const uint8_t *b, int len, struct zyd_pair *pairs, int max)
{
	// The code, the pairs, then two bytes the reply ends with.
	const int n = len - 4;
	if (n < (int)sizeof(struct zyd_pair) || n > max * (int)sizeof(struct zyd_pair))
		return -1;
	memcpy(pairs, b + 2, (size_t)n);
	if (pairs[0].reg == ZYD_CR_INTERRUPT)
		return -1;
	return n;
}

namespace {

const char *const zyd_rfs[16] = {
	"unknown", "unknown", "UW2451", "UCHIP", "AL2230", "AL7230B", "THETA", "AL2210",
	"MAXIM_NEW", "GCT", "AL2230S", "RALINK", "INTERSIL", "RFMD", "MAXIM_NEW2", "PHILIPS",
};

// The AL2230's channel words beyond channel 1's are the radio maker's:
// here the first carries the channel (0x03f790 for channel 1, one more
// per channel), the second the synthesizer's fraction, the third its
// control.
struct al2230_table {
	uint32_t w[14][3];
	constexpr al2230_table() : w()
	{
		for (int n = 0; n < 14; n++) {
			w[n][0] = 0x03f790u + (uint32_t)n;
			w[n][1] = 0x033331u;
			w[n][2] = 0x00000du;
		}
	}
};

constexpr al2230_table al2230_chan;

} // namespace

const char *
zyd_rf_name(uint8_t type)
{
	return zyd_rfs[type & 0xf];
}

const uint32_t *
zyd_al2230_chan_words(unsigned n)
{
	return n >= 1 && n <= 14 ? al2230_chan.w[n - 1] : nullptr;
}
