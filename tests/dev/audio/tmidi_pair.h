// A pair of MIDI units of the real MIDI class on byte-output test
// drivers "tmidi" that log every byte with the tick it went out (the
// class's active sensing left out); unit 0 can receive (and, looped back,
// receives what it sends), unit 1 cannot. With them the sequencer's
// switch and pseudo-device.
#ifndef _TESTS_DEV_AUDIO_TMIDI_PAIR_H_
#define _TESTS_DEV_AUDIO_TMIDI_PAIR_H_

#include "sys/types.h"
#include "sys/device.h"
#include "sys/mutex.h"

struct tmidi {
	device_t dev, midi;
	kmutex_t lock;
	int props;
	void (*in)(void *, int);
	void *arg;
	bool open;
	bool loopback;		// each byte sent comes back as input
	uint8_t sent[1024];
	int ticks[1024];
	int nsent;
};
extern struct tmidi tm[2];

// Autoconfiguration (after the process environment's boot), both units,
// the midi and sequencer switches and sequencerattach: the sequencer's
// character major.
int	tmidi_pair_attach(void);

#endif
