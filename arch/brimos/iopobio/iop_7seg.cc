// The I/O-processor boards' two-digit display, from the board's patterns.

#include "sys/types.h"
#include "sys/bus.h"
#include "arch/brimos/iopobio/obiovar.h"
#include "arch/brimos/iopobio/iop_7seg.h"

namespace {

// Turns characters into the board's segment patterns and writes both digits through one helper,
// with snakestate carrying the animation's place from call to call.
uint8_t
segments(const struct iop_7seg *d, char c)
{
	if (c >= '0' && c <= '9')
		return d->s_digits[c - '0'];
	return c == '.' ? d->s_dot : d->s_dark;
}

void
show(const struct iop_7seg *d, uint8_t first, uint8_t second)
{
	bus_space_write_1(&obio_bs_tag, d->s_first, 0, first);
	bus_space_write_1(&obio_bs_tag, d->s_second, 0, second);
}

} // namespace

void
iop_7seg_show(const struct iop_7seg *d, char a, char b)
{
	snakestate = 0;
	show(d, segments(d, a), segments(d, b));
}

void
iop_7seg_snake(const struct iop_7seg *d)
{
	show(d, d->s_snake[snakestate][0], d->s_snake[snakestate][1]);
	// The mask wraps step 7 to 0, so the index stays within the eight rows of s_snake.
	snakestate = (snakestate + 1) & 7;
}
