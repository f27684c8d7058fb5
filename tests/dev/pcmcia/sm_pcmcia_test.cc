// The SMC91Cxx card's station address from a version string: twelve hex
// digits in either case; anything shorter, longer in bad characters, or
// absent fails.

#include "sys/types.h"
#include "lib/libkern/libkern.h"
#include "dev/pcmcia/if_sm_pcmcia.h"
#include "tests/runner/ktest.h"

KTEST(sm_pcmcia, the_address_from_twelve_hex_digits)
{
	struct Case {
		const char *str;
		bool ok;
		uint8_t ea[6];
	};
	const Case cases[] = {
		{"0000861A2B3C", true, {0x00, 0x00, 0x86, 0x1a, 0x2b, 0x3c}},
		{"0000861a2b3c", true, {0x00, 0x00, 0x86, 0x1a, 0x2b, 0x3c}},
		// Only the first twelve count.
		{"0000861A2B3CXYZ", true, {0x00, 0x00, 0x86, 0x1a, 0x2b, 0x3c}},
		// Eleven digits: the bytes read so far stay, the parse fails.
		{"0000861A2B3", false, {0x00, 0x00, 0x86, 0x1a, 0x2b, 0x30}},
		{"00:00:86:1A", false, {0x00, 0, 0, 0, 0, 0}},
		{"", false, {0, 0, 0, 0, 0, 0}},
	};
	for (const Case &c : cases) {
		uint8_t ea[6];
		memset(ea, 0xee, sizeof ea);
		KT_EXPECT_EQ(sm_pcmcia_ascii_enaddr(c.str, ea), c.ok);
		KT_EXPECT_EQ(memcmp(ea, c.ea, sizeof ea), 0);
	}
	uint8_t ea[6] = {1, 2, 3, 4, 5, 6};
	KT_EXPECT(!sm_pcmcia_ascii_enaddr(nullptr, ea));
	KT_EXPECT_EQ(ea[0], 1);
}
