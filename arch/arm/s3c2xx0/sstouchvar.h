#ifndef _ARM_S3C2XX0_SSTOUCHVAR_H_
#define _ARM_S3C2XX0_SSTOUCHVAR_H_

// The S3C2440 touch screen's soft state.

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/callout.h"
#include "sys/device.h"
#include "dev/tpcalib/tpcalibvar.h"

// The pen state doubles as ADCTSC's bit that selects the up interrupt.
enum : int { STYLUS_UP = 0, STYLUS_DOWN = 256 };
inline constexpr int SSTOUCH_MAX_SAMPLES = 20;
inline constexpr int SSTOUCH_REPORT_SAMPLES = 5;

struct sstouch_softc {
	device_t		dev;
	bus_space_tag_t		iot;
	bus_space_handle_t	ioh;
	int			next_stylus_intr;
	device_t		wsmousedev;
	struct tpcalib_softc	tpcalib;
	int			sample_count;
	int			samples_x[SSTOUCH_MAX_SAMPLES];	// ADCDAT1
	int			samples_y[SSTOUCH_MAX_SAMPLES];	// ADCDAT0
	callout_t		callout;
};

// The average of the samples, or -1 for fewer than a report takes.
int	sstouch_filter_values(const int *samples, int count);

#endif
