// "taudio": a sound driver for the tests, attached as a pseudo-device
// with an "audiobus". Its formats come from a table the test picks; its
// hardware plays the play ring block by block into a capture buffer and
// records blocks from an input buffer, either when the test steps it or,
// while the test sleeps, from a callout at one block a tick. Its mixer has
// an "outputs" class with a two-channel "master" (delta 8), and an
// "inputs" class with a "source" enumeration of "mic" and "line".
#ifndef _TESTS_DEV_AUDIO_TAUDIO_H_
#define _TESTS_DEV_AUDIO_TAUDIO_H_

#include "sys/types.h"
#include "sys/callout.h"
#include "sys/mutex.h"
#include "dev/audio_if.h"

struct taudio_softc {
	device_t sc_dev;
	device_t sc_audio;		// the class's child
	kmutex_t sc_lock;
	kmutex_t sc_intr_lock;
	const struct audio_format *sc_formats;
	int sc_nformats;
	struct audio_encoding_set *sc_encodings;
	int sc_props;
	bool sc_fail_allocm;		// allocm answers none
	int sc_freems;			// rings given back through freem
	size_t sc_freed;		// and their bytes
	// Play: the ring as trigger_output gave it, the block playing next.
	uint8_t *sc_pstart, *sc_pend, *sc_pcur;
	int sc_pblksize;
	void (*sc_pintr)(void *);
	void *sc_parg;
	bool sc_prun;
	// Bytes the hardware fetches from the ring ahead of what it plays
	// (0: none), and what it holds fetched.
	int sc_pahead;
	uint8_t *sc_pread;
	uint8_t sc_fetched[32768];
	int sc_nfetched;
	// Record.
	uint8_t *sc_rstart, *sc_rend, *sc_rcur;
	int sc_rblksize;
	void (*sc_rintr)(void *);
	void *sc_rarg;
	bool sc_rrun;
	// What the hardware played, and what it records from.
	uint8_t *sc_out;
	size_t sc_outlen, sc_outcap;
	const uint8_t *sc_in;
	size_t sc_inlen, sc_inpos;
	callout_t sc_ch;
	int sc_set_params_calls;
	int sc_zero_precision;		// modes whose hardware precision set_params answers as 0
	// Mixer controls: levels of the master, the source's value.
	uint8_t sc_master[2];
	bool sc_mono_only;		// the master refuses two-channel writes
	int sc_source;
	// A record master after the four controls, when set before the class
	// attaches.
	bool sc_record_master;
	uint8_t sc_rmaster[2];
	// In place of the above, when set before the class attaches: the
	// classes outputs, inputs, monitor and record (0 to 3); the output
	// master (4); the output select set of speaker 1, headphones 2, line 4
	// (5); a two-channel speaker (6) and mono headphones (7) level; the
	// mono monitor (8); the record volume (9); the record source
	// enumeration of mic 0, line 1, mixerout 2 (10); a record mic level
	// (11). Each control's levels, or its value in [0].
	bool sc_full_mixer;
	int sc_full[12][2];
	int sc_full_fail_get;		// a control whose reads fail (0: none)
};

extern struct taudio_softc taudio;
extern const struct audio_hw_if taudio_hw_if;
// 16-bit slinear_le stereo at 44100 and 48000 Hz, both directions.
extern const struct audio_format taudio_stereo[1];
// The same in mono only.
extern const struct audio_format taudio_mono[1];

// Thread services, processes, autoconfiguration and power management,
// then the driver with the given formats and properties and its audio
// child. The child is null when its attach failed.
void	taudio_boot(const struct audio_format *formats, int nformats, int props);
// Attaches the driver only (before the class, to set faults up first);
// without the environment, for tests that boot one of their own.
void	taudio_attach_parent(const struct audio_format *formats, int nformats, int props);
void	taudio_attach_driver(const struct audio_format *formats, int nformats, int props);
device_t taudio_attach_audio(void);

// For environments without a clock: a kernel thread plays and records a
// block each time it runs, in place of the callout.
void	taudio_hardware_thread(void);

// n blocks of play or record, as the hardware's interrupt would.
void	taudio_play_blocks(int n);
void	taudio_record_blocks(int n);

// The audio minors of unit 0.
dev_t	taudio_dev(int kind);

// A kernel-space transfer of len bytes at buf (kspace_uio.cc copies).
struct uio;
struct iovec;
void	taudio_uio(struct uio *uio, struct iovec *iov, void *buf, size_t len, bool write);

#endif
