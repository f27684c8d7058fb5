// The BRH's one-digit display: a write-only byte, a segment lit where its
// bit is 0; a digit, a dot or dark, and the snake the clock moves.

#include "sys/types.h"
#include "sys/bus.h"
#include "arch/brimos/adi_brh/brhvar.h"

int snakestate;

namespace {

constexpr uint8_t digitmap[10] = {
	0x40, 0x79, 0x24, 0x30, 0x19, 0x12, 0x02, 0x38, 0x00, 0x18,
};
constexpr uint8_t DOT = 0x7f;
constexpr uint8_t DARK = 0xff;
constexpr uint8_t snakemap[8] = {0xfe, 0xdf, 0xbf, 0xfb, 0xf7, 0xef, 0xbf, 0xfd};

unsigned int snaketicks;

uint8_t
segments(char c)
{
	if (c >= '0' && c <= '9')
		return digitmap[c - '0'];
	return c == '.' ? DOT : DARK;
}

inline void
show(uint8_t v)
{
	bus_space_write_1(&obio_bs_tag, BRH_LED_VBASE, 0, v);
}

} // namespace

void
brh_7seg(char c)
{
	show(segments(c));
	snakestate = 0;
}

void
brh_7seg_snake(void)
{
	show(snakemap[snakestate]);
	snakestate = (snakestate + 1) & 7;
}

void
brh_hardclock_hook(void)
{
	if ((snaketicks++ & 15) == 0)
		brh_7seg_snake();
}
