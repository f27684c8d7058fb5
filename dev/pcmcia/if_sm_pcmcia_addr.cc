// The station address of an SMC91Cxx PC Card written as twelve hex digits
// in one of its version strings.

#include "sys/types.h"
#include "lib/libkern/libkern.h"
#include "dev/pcmcia/if_sm_pcmcia.h"

namespace {

int
hex_digit(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	return -1;
}

} // namespace

bool
sm_pcmcia_ascii_enaddr(const char *str, uint8_t ea[6])
{
	if (str == nullptr)
		return false;
	memset(ea, 0, 6);
	for (int i = 0; i < 12; i++) {
		const int d = hex_digit(str[i]);
		if (d < 0)
			return false;
		ea[i / 2] = (uint8_t)(ea[i / 2] | d << ((i & 1) ? 0 : 4));
	}
	return true;
}

