// A test mouse for the pointer class's tests: access operations that count
// enables and disables.
#pragma once

#include "dev/wscons/wsmousevar.h"
#include "sys/device.h"

struct tmouse {
	device_t wsmouse;
	int	enabled, enables, disables;
};
extern struct tmouse tmouse;

// The test mouse, joining the multiplexer of that number (-1: none).
void	twsmouse_attach(int mux);
