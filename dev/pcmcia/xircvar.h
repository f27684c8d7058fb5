#ifndef _DEV_PCMCIA_XIRCVAR_H_
#define _DEV_PCMCIA_XIRCVAR_H_
// The Xircom parent's claims of its cards' I/O spaces, apart for their
// test.

#include "dev/pcmcia/pcmciavar.h"

// The 16 bytes at 0x300, else the first free 16-byte slot up to 0x3F0;
// true when one was claimed into the handle.
bool	xirc_alloc_ethernet_space(struct pcmcia_function *, struct pcmcia_io_handle *);
// The modem's space at the start of the first entry of one I/O space
// that can be had; with mako, the controller's 18 bytes (its interrupt
// mask at 0x10) at the modem's +8, else at its -24, or the next entry.
// The entry, or null with nothing claimed.
struct pcmcia_config_entry *xirc_alloc_modem_space(struct pcmcia_function *, bool mako,
	    struct pcmcia_io_handle *modem, struct pcmcia_io_handle *ethernet);

#endif
