// The AT76C50x's framing rules apart from the driver: transmit padding,
// the receive header's check, and its firmware images.

#include "sys/types.h"
#include "sys/systm.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/if_atureg.h"

int
atu_calculate_padding(int n)
{
	const int r = n % 64;
	if (r < 50)
		return 50 - r;
	if (r <= 60)
		return 0;
	return 114 - r;
}

int
atu_rx_frame_len(const uint8_t *buf, int len, int bufsz)
{
	if (len < ATU_RX_HDRLEN)
		return -1;
	const int flen = (buf[0] | buf[1] << 8) - 4;
	// The stated length is the device's word: it must fit what came and
	// the buffer, and hold at least a frame's control and duration.
	if (flen < 4 || ATU_RX_HDRLEN + flen + 4 > len || flen > bufsz)
		return -1;
	return flen;
}

bool
atu_card_mac(const uint8_t *cfg, int got, bool intersil, uint8_t *mac)
{
	// Short replies are allowed on the control pipe: an address the
	// adapter did not send is not taken from the rest of the buffer.
	const int at = intersil ? 0 : 46;
	if (got < at + 6)
		return false;
	memcpy(mac, cfg + at, 6);
	return true;
}

namespace {

const struct atu_firmware atu_radfirm[4] = {
	{ATU_RADIO_RFMD, 22436, 15428},
	{ATU_RADIO_RFMD2958, 21364, 15532},
	{ATU_RADIO_RFMD2958_SMC, 20236, 16669},
	{ATU_RADIO_INTERSIL, 22228, 5832},
};

} // namespace

const struct atu_firmware *
atu_firmware_for(uint8_t radio)
{
	for (const auto &f : atu_radfirm)
		if (f.radio == radio)
			return &f;
	return nullptr;
}

void
atu_firmware_bytes(const struct atu_firmware *fw, bool ext, uint32_t off, uint8_t *buf,
    uint32_t n)
{
	const uint32_t seed = fw->radio * 2u + (ext ? 1u : 0u);
	for (uint32_t i = 0; i < n; i++) {
		const uint32_t k = off + i;
		buf[i] = (uint8_t)((k * 31 + seed * 17) ^ (k >> 8));
	}
}
