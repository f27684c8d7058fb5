// The wi PC Card attachment's firmware download for cards that keep no
// firmware of their own (Spectrum24 CompactFlash): the image format's
// loader and the download sequence through the controller's auxiliary
// port, apart from the bus glue so the card model can test them.
#pragma once

#include "sys/types.h"

struct wi_softc;

// Card registers in the I/O window beside the controller's.
enum : uint16_t {
	WI_PCMCIA_COR = 0x40,
	WI_PCMCIA_HCR = 0x42,
};
enum : uint16_t {
	WI_COR_RESET = 0x80,
	WI_COR_IOMODE = 0x41,
	WI_HCR_HOLD = 0xCE,
	WI_HCR_RUN = 0x07,
	WI_HCR_KEEP = 0x10,
};

// Resets the card into a host-control mode.
void	wi_pcmcia_set_hcr(struct wi_softc *, uint16_t);
// Writes an image's code blocks, then its plug records from the plug
// data (none: no plug records). 0, or EINVAL for an image that ends
// inside its header, a block or its records.
int	wi_pcmcia_write_firm(struct wi_softc *, const uint8_t *, size_t, const uint8_t *, size_t);
// The whole download: primary image, opening the auxiliary port, the
// EEPROM's plug data, secondary image. 0, or EIO with "couldn't load
// firmware" printed.
int	wi_pcmcia_load_firm(struct wi_softc *, const uint8_t *, size_t, const uint8_t *, size_t);
