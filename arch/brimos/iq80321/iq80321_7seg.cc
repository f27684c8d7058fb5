// The IQ80321's two-digit seven-segment display: two write-only bytes, a
// segment lit where its bit is 0; digits, a dot or dark, and the rotating
// snake the clock tick drives.

#include "sys/types.h"
#include "sys/bus.h"
#include "arch/brimos/iq80321/iq80321var.h"
#include "arch/brimos/iopobio/obiovar.h"

int snakestate;

namespace {

constexpr uint8_t digitmap[10] = {
	0x02, 0x9E, 0x24, 0x0C, 0x98, 0x48, 0x40, 0x1C, 0x00, 0x18,
};
constexpr uint8_t DOT = 0xFE;
constexpr uint8_t DARK = 0xFF;

struct snake_pair {
	uint8_t first, second;
};
constexpr snake_pair snakemap[8] = {
	{0x7F, 0x7F}, {0xFB, 0xBF}, {0xFD, 0xFD}, {0xDF, 0xF7},
	{0xEF, 0xEF}, {0xF7, 0xDF}, {0xFD, 0xFD}, {0xBF, 0xFB},
};

uint8_t
segments(char c)
{
	if (c >= '0' && c <= '9')
		return digitmap[c - '0'];
	return c == '.' ? DOT : DARK;
}

void
show(uint8_t first, uint8_t second)
{
	bus_space_write_1(&obio_bs_tag, IQ80321_7SEG_MSB, 0, first);
	bus_space_write_1(&obio_bs_tag, IQ80321_7SEG_LSB, 0, second);
}

} // namespace

void
iq80321_7seg(char a, char b)
{
	snakestate = 0;
	show(segments(a), segments(b));
}

void
iq80321_7seg_snake(void)
{
	const snake_pair &p = snakemap[snakestate];
	show(p.first, p.second);
	snakestate = (snakestate + 1) & 7;
}
