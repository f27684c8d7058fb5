#ifndef _DEV_PCMCIA_XIRCVAR_H_
#define _DEV_PCMCIA_XIRCVAR_H_
// The Xircom parent's claim of an Ethernet-only card's controller space,
// apart for its test.

#include "dev/pcmcia/pcmciavar.h"

// The 16 bytes at 0x300, else the first free 16-byte slot up to 0x3F0;
// true when one was claimed into the handle.
bool	xirc_alloc_ethernet_space(struct pcmcia_function *, struct pcmcia_io_handle *);

#endif
