// The sequencer's record: one instance, its timer, its queues and the
// MIDI units it opened; shared with its tests.
#ifndef _DEV_SEQUENCERVAR_H_
#define _DEV_SEQUENCERVAR_H_

#include "sys/types.h"
#include "sys/callout.h"
#include "sys/condvar.h"
#include "sys/conf.h"
#include "sys/midiio.h"
#include "sys/mutex.h"
#include "sys/pcq.h"
#include "sys/select.h"
#include "sys/time.h"

struct midi_softc;
struct vnode;
struct sequencer_softc;

enum : int { SEQ_MAXQ = 256 };

struct sequencer_queue {
	struct seq_event_rec buf[SEQ_MAXQ];
	u_int in, out, count;
};

// One opened MIDI unit.
struct midi_dev {
	const char *name;
	int subtype;
	int capabilities;
	int nr_voices;
	int instr_bank_size;
	int unit;
	struct sequencer_softc *seq;
	char doingsysex;
	struct midi_softc *msc;
	struct vnode *vp;
};

struct syn_timer {
	struct timeval reftime, stoptime;
	uint16_t tempo, timebase;
	u_int usperdiv;
	u_int divs_lastevent;
	u_int divs_lastchange;
	int running;
};

struct sequencer_softc {
	callout_t sc_callout;
	kmutex_t lock;
	kcondvar_t wchan;	// "midiseqw": output space
	kcondvar_t rchan;	// "midiseqr": input available
	kcondvar_t lchan;	// "midiseql": the device free
	int dvlock;
	bool isopen;
	int flags;
	int mode;
	struct selinfo wsel, rsel;
	pid_t async;
	void *sih;
	pcq_t *pcq;
	int nmidi;
	int ndevs;
	struct midi_dev **devs;
	struct syn_timer timer;
	struct sequencer_queue outq;
	u_int lowat;
	int timeout;		// output waits for the timer
	struct sequencer_queue inq;
	u_int input_stamp;
};

extern struct sequencer_softc seqdevs;
extern const struct cdevsw sequencer_cdevsw;

void	sequencerattach(int);
void	midiseq_in(struct midi_dev *, u_char *, int);

int	sequenceropen(dev_t, int, int, struct lwp *);
int	sequencerclose(dev_t, int, int, struct lwp *);
int	sequencerread(dev_t, struct uio *, int);
int	sequencerwrite(dev_t, struct uio *, int);
int	sequencerioctl(dev_t, u_long, void *, int, struct lwp *);
int	sequencerpoll(dev_t, int, struct lwp *);
int	sequencerkqfilter(dev_t, struct knote *);

#endif
