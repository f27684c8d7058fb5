// The IQ80310-family boards' two-digit display: two write-only bytes, a
// segment lit where its bit is 0; digits, a dot or dark, and the snake
// the IQ80310's clock moves.

#include "sys/types.h"
#include "sys/bus.h"
#include "arch/brimos/iopobio/obiovar.h"
#include "arch/brimos/iq80310/iq80310var.h"

int snakestate;

namespace {

constexpr uint8_t digitmap[10] = {
	0x40, 0x79, 0x24, 0x30, 0x19, 0x12, 0x02, 0x38, 0x00, 0x18,
};
constexpr uint8_t DOT = 0x7f;
constexpr uint8_t DARK = 0xff;

struct snake_pair {
	uint8_t high, low;
};

constexpr snake_pair snakemap[8] = {
	{0xfe, 0xfe}, {0xdf, 0xfd}, {0xbf, 0xbf}, {0xfb, 0xef},
	{0xf7, 0xf7}, {0xef, 0xfb}, {0xbf, 0xbf}, {0xfd, 0xdf},
};

uint8_t
segments(char c)
{
	if (c >= '0' && c <= '9')
		return digitmap[c - '0'];
	return c == '.' ? DOT : DARK;
}

void
show(uint8_t high, uint8_t low)
{
	bus_space_write_1(&obio_bs_tag, IQ80310_7SEG_MSB, 0, high);
	bus_space_write_1(&obio_bs_tag, IQ80310_7SEG_LSB, 0, low);
}

} // namespace

void
iq80310_7seg(char a, char b)
{
	snakestate = 0;
	show(segments(a), segments(b));
}

void
iq80310_7seg_snake(void)
{
	const snake_pair &p = snakemap[snakestate];
	show(p.high, p.low);
	snakestate = (snakestate + 1) & 7;
}
