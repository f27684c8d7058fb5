// The RT2500USB's descriptors and the arithmetic around them, apart from
// the driver so the rules can be checked on their own.

#include "sys/types.h"
#include "sys/mbuf.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/if_uralvar.h"

uint16_t
ural_txtime(int len, uint8_t rate, uint32_t icflags)
{
	return ral_txtime(len, rate, icflags);
}

void
ural_fill_tx_desc(struct ural_tx_desc *desc, uint32_t flags, int len, uint8_t rate,
    uint32_t icflags)
{
	flags |= RAL_TX_IFS_SIFS | (uint32_t)len << 16;
	if (ral_rate_is_ofdm(rate))
		flags |= RAL_TX_OFDM;
	desc->flags = (flags);
	desc->wme = (0x5398);
	const ral_plcp p = ral_plcp_fields(len, rate, icflags);
	desc->plcp_signal = p.signal;
	desc->plcp_service = p.service;
	desc->plcp_length_lo = p.length_lo;
	desc->plcp_length_hi = p.length_hi;
	desc->iv = 0;
	desc->eiv = 0;
}

int
ural_rx_frame_len(const uint8_t *buf, int len)
{
	constexpr int desc_len = (int)sizeof(struct ural_rx_desc);
	if (len < desc_len + 20)
		return -1;
	struct ural_rx_desc desc;
	memcpy(&desc, buf + len - desc_len, sizeof(desc));
	const uint32_t flags = (desc.flags);
	if (flags & (RAL_RX_PHY_ERROR | RAL_RX_CRC_ERROR))
		return -1;
	// The device's stated length must fit in what came and in a cluster.
	const int flen = (int)((flags >> 16) & 0xfff);
	if (flen > len - desc_len || flen > MCLBYTES)
		return -1;
	return flen;
}

uint8_t
ural_chan_power(uint8_t eeprom, int limit)
{
	return (uint8_t)((int)eeprom - (100 - limit) / 8);
}
