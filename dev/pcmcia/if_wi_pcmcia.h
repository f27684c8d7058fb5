// The wi PC Card attachment's pieces apart from the bus glue, so the card
// model can test them: the configuration check, the Spectrum24
// CompactFlash test, and the firmware download for those cards (which
// keep no firmware of their own) through the controller's auxiliary port.
#pragma once

#include "sys/types.h"

struct wi_softc;
struct pcmcia_config_entry;

// The controller's window.
constexpr uint32_t WI_PCMCIA_IOSIZE = 64;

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

// A configuration entry the card can run with: I/O, exactly one I/O
// space of at least 64 bytes (memory spaces are dropped). 0 or EINVAL.
int	wi_pcmcia_validate_config(struct pcmcia_config_entry *);
// A Spectrum24 CompactFlash card, which needs the download: by its codes,
// or an Intel-coded card whose option register reads 0x41.
bool	wi_pcmcia_symbol_cf(int32_t, int32_t, uint16_t);
