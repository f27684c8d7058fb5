#ifndef _BRIMOS_IOPOBIO_IOP_7SEG_H_
#define _BRIMOS_IOPOBIO_IOP_7SEG_H_

// The I/O-processor boards' two-digit display: two write-only bytes on the
// on-board bus, a segment lit where its bit is 0. A board gives its bytes'
// addresses and its segment patterns; the snake's place is the board's
// snakestate.

#include "sys/types.h"
#include "sys/bus.h"

struct iop_7seg {
	bus_addr_t	s_first, s_second;	// the left digit's byte, the right's
	uint8_t		s_dot, s_dark;
	uint8_t		s_digits[10];
	uint8_t		s_snake[8][2];		// the snake's steps, both bytes each
};

extern int snakestate;

// a and b on the display ('0'-'9', '.', anything else dark); the snake
// starts again.
void	iop_7seg_show(const struct iop_7seg *d, char a, char b);
// The snake's next step.
void	iop_7seg_snake(const struct iop_7seg *d);

#endif
