/*
 * Sets out the contract between a MIDI hardware driver and the layer above it. A driver passes
 * midi_attach_mi its callback table and an opaque pointer, the type each callback takes first.
 * open also receives two functions, whose signatures match midi_in and midi_out, and a pointer
 * argument for them.
 */
#ifndef _DEV_MIDI_IF_H_
#define _DEV_MIDI_IF_H_

// The MIDI driver interface: the byte-level operation table, the optional
// message-level output table, and what the driver tells of itself.

#include "sys/types.h"
#include "sys/device.h"

struct kmutex;
struct lwp;

struct midi_info {
	const char *name;
	int props;
};
// Separate bits, so props can hold several at once.
enum : int { MIDI_PROP_OUT_INTR = 0x1, MIDI_PROP_CAN_INPUT = 0x2, MIDI_PROP_NO_OUTPUT = 0x4 };

struct midi_hw_if {
	int	(*open)(void *, int, void (*)(void *, int), void (*)(void *), void *);
	void	(*close)(void *);
	int	(*output)(void *, int);
	void	(*getinfo)(void *, struct midi_info *);
	int	(*ioctl)(void *, u_long, void *, int, struct lwp *);
	void	(*get_locks)(void *, struct kmutex **, struct kmutex **);
};

struct midi_hw_if_ext {
	int	(*channel)(void *, int, int, u_char *, int);
	int	(*common)(void *, int, u_char *, int);
	int	(*sysex)(void *, u_char *, int);
	int	compress;
};

device_t midi_attach_mi(const struct midi_hw_if *, void *, device_t);
void	midi_register_hw_if_ext(const struct midi_hw_if_ext *);
int	midi_unit_count(void);
void	midi_getinfo(dev_t, struct midi_info *);
int	midi_writebytes(int, u_char *, int);

#endif
