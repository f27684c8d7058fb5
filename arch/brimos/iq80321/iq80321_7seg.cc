// The IQ80321's two-digit seven-segment display: its bytes and patterns;
// the clock tick drives the snake.

#include "sys/types.h"
#include "arch/brimos/iq80321/iq80321var.h"
#include "arch/brimos/iopobio/iop_7seg.h"

int snakestate;

namespace {

constexpr struct iop_7seg display = {IQ80321_7SEG_MSB, IQ80321_7SEG_LSB, 0xFE, 0xFF,
	{0x02, 0x9E, 0x24, 0x0C, 0x98, 0x48, 0x40, 0x1C, 0x00, 0x18},
	{{0x7F, 0x7F}, {0xFB, 0xBF}, {0xFD, 0xFD}, {0xDF, 0xF7},
	 {0xEF, 0xEF}, {0xF7, 0xDF}, {0xFD, 0xFD}, {0xBF, 0xFB}}};

} // namespace

void
iq80321_7seg(char a, char b)
{
	iop_7seg_show(&display, a, b);
}

void
iq80321_7seg_snake(void)
{
	iop_7seg_snake(&display);
}
