#ifndef _DEV_PCMCIA_IF_SM_PCMCIA_H_
#define _DEV_PCMCIA_IF_SM_PCMCIA_H_

// SMC91Cxx PC Cards: the station address parsed from a version string of
// twelve hexadecimal digits, for the attachment and its tests.

#include "sys/types.h"

// Reads the first twelve characters of str as six bytes, high digit
// first, either case; false when str is absent, shorter, or holds another
// character (the bytes converted so far stay in ea).
bool	sm_pcmcia_ascii_enaddr(const char *str, uint8_t ea[6]);

#endif
