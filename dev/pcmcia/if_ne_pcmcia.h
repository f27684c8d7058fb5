#ifndef _DEV_PCMCIA_IF_NE_PCMCIA_H_
#define _DEV_PCMCIA_IF_NE_PCMCIA_H_

// The NE2000 card table: one row per card the attachment knows.

#include "sys/types.h"

struct pcmcia_card;

enum : int {
	NE2000DVF_DL10019 = 0x01,
	NE2000DVF_AX88190 = 0x02,
	NE2000_NDEVS = 72,
};

struct ne2000dev {
	int32_t		 manufacturer;	// -1: none
	int32_t		 product;	// -1: none
	const char	*cis_info[4];	// the first two take part in matching
	int		 function;
	int32_t		 enet_maddr;	// -1: not in attribute memory
	uint8_t		 enet_vendor[3];	// first byte 0xFF: no check
	int		 flags;
};

extern const struct ne2000dev *const ne2000devs;

// The row when it matches the card and function number, else none.
const struct ne2000dev *ne2000_match(const struct pcmcia_card *card, int fct, int row);

#endif
