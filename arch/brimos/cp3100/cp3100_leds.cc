// The CP3100 has no status display: the display entry points the shared
// IQ80321 code calls take their arguments and do nothing.

#include "sys/types.h"
#include "arch/brimos/iq80321/iq80321var.h"

int snakestate;

void
iq80321_7seg(char, char)
{
}

void
iq80321_7seg_snake(void)
{
}
