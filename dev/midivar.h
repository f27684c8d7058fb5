#ifndef _DEV_MIDIVAR_H_
#define _DEV_MIDIVAR_H_

// The MIDI device record: two message queues, the two parsers, the
// active-sensing state and the driver's table.

#include "sys/types.h"
#include "sys/callout.h"
#include "sys/condvar.h"
#include "sys/evcnt.h"
#include "sys/select.h"
#include "dev/midi_if.h"

enum : int { MIDI_BUFSIZE = 1024, MIDI_IDX_LEN = MIDI_BUFSIZE / 3,
	MIDI_BUF_LEN = MIDI_BUFSIZE - MIDI_IDX_LEN };

// A ring of messages: one index byte each (class << 4 | length), their
// bytes in a ring of their own. Producer == consumer is empty; one slot
// of each ring stays free.
struct midi_buffer {
	uint8_t *idx_producer;
	uint8_t *idx_consumer;
	uint8_t *buf_producer;
	uint8_t *buf_consumer;
	uint8_t idx[MIDI_IDX_LEN];
	uint8_t buf[MIDI_BUF_LEN];
};
static_assert(MIDI_IDX_LEN == 341 && MIDI_BUF_LEN == 683);

// Results of the parser.
enum midi_fst_result : int {
	FST_CHANNEL = 0,
	FST_CHANNEL_RUN = 1,
	FST_COMMON = 2,
	FST_SYSEX = 3,
	FST_REALTIME = 4,
	FST_MORE = 5,
	FST_DISCARD = 6,
	FST_RESTART = 7,
	FST_SYSEX_CUT = 8,
};

// Forms of what the parser delivers.
enum midi_forms : int { FST_CANON = 0, FST_COMPR = 1, FST_VCOMP = 2 };

struct midi_state {
	struct evcnt bytesDiscarded;
	struct evcnt incompleteMessages;
	int state;
	uint8_t *pos;
	uint8_t *end;
	uint8_t msg[4];
};

struct midi_softc {
	device_t dev;
	void *hw_hdl;
	const struct midi_hw_if *hw_if;
	const struct midi_hw_if_ext *hw_if_ext;
	device_t sc_parent;
	bool isopen;
	int flags;
	bool dying;
	struct midi_buffer outbuf;
	struct midi_buffer inbuf;
	int props;
	kcondvar_t rchan;	// "midird"
	kcondvar_t wchan;	// "midiwr"
	kmutex_t *lock;		// the driver's interrupt lock: queues, parsers, flags
	bool xmt_busy;
	bool rcv_expect_asense;
	bool rcv_quiescent;
	bool rcv_eof;
	struct selinfo wsel;
	struct selinfo rsel;
	pid_t async;
	void *sih;
	callout_t xmt_asense_co;
	callout_t rcv_asense_co;
	struct midi_state rcv;
	struct midi_state xmt;
	int seqopen;
	void *seq_md;
};

extern struct cfdriver midi_cd;
extern struct cfattach midi_ca;
extern const struct cdevsw midi_cdevsw;

int	midiopen(dev_t, int, int, struct lwp *);
int	midiclose(dev_t, int, int, struct lwp *);
int	midiread(dev_t, struct uio *, int);
int	midiwrite(dev_t, struct uio *, int);
int	midiioctl(dev_t, u_long, void *, int, struct lwp *);
int	midipoll(dev_t, int, struct lwp *);
int	midikqfilter(dev_t, struct knote *);

void	midi_in(void *, int);
void	midi_out(void *);
int	midi_fst(struct midi_state *, uint8_t, int);

// The active-sensing periods, milliseconds.
enum : int { MIDI_RCV_ASENSE_MS = 300, MIDI_XMT_ASENSE_MS = 275 };

#endif
