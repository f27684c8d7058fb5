#ifndef _DEV_AUDIOVAR_H_
#define _DEV_AUDIOVAR_H_

// The audio device record: the driver's table and locks, the play and
// record rings, the filter chains, the mixer's port records.

#include "sys/types.h"
#include "sys/condvar.h"
#include "sys/select.h"
#include "dev/audio_if.h"

struct audio_ringbuffer {
	struct audio_stream s;
	int blksize;
	int maxblks;
	int usedlow;
	int usedhigh;
	u_int stamp;
	u_int stamp_last;
	u_int fstamp;
	u_int drops;
	u_int pdrops;
	uint8_t pause;
	uint8_t copying;
	uint8_t needfill;
	uint8_t mmapped;
	uint8_t draining;	// a drain waits: pad the last block as data
};

enum : int { AUDIO_N_PORTS = 4 };

struct audio_ports {
	int index;
	int master;
	int nports;
	uint8_t isenum;
	u_int allports;
	u_int aumask[AUDIO_N_PORTS];
	u_int misel[AUDIO_N_PORTS];
	u_int miport[AUDIO_N_PORTS];
	bool isdual;
	int mixerout;
	int cur_port;
};

struct mixer_asyncs {
	struct mixer_asyncs *next;
	pid_t pid;
};

struct audio_softc {
	device_t sc_self;
	void *sc_hwhdl;
	const struct audio_hw_if *sc_hwif;
	device_t sc_hwdev;
	uint8_t sc_open;
	uint8_t sc_mode;
	struct selinfo sc_wsel;
	struct selinfo sc_rsel;
	pid_t sc_async_audio;
	void *sc_sih_rd;
	void *sc_sih_wr;
	struct mixer_asyncs *sc_async_mixer;
	kmutex_t *sc_intr_lock;	// the driver's spin lock: rings and interrupt state
	kmutex_t *sc_lock;	// the driver's thread lock, before sc_intr_lock: the rest
	kcondvar_t sc_rchan;
	kcondvar_t sc_wchan;
	kcondvar_t sc_lchan;
	int sc_dvlock;		// under sc_lock: 0 free, n shared, -1 exclusive
	bool sc_dying;
	bool sc_blkset;
	uint8_t *sc_sil_start;
	int sc_sil_count;
	bool sc_rbus;
	bool sc_pbus;
	struct audio_params sc_pparams;
	struct audio_stream *sc_pustream;
	int sc_npfilters;
	struct audio_stream sc_pstreams[AUDIO_MAX_FILTERS];
	struct stream_filter *sc_pfilters[AUDIO_MAX_FILTERS];
	struct audio_ringbuffer sc_pr;
	struct audio_ringbuffer sc_rr;
	int sc_nrfilters;
	struct stream_filter *sc_rfilters[AUDIO_MAX_FILTERS];
	struct audio_stream sc_rstreams[AUDIO_MAX_FILTERS];
	struct audio_stream *sc_rustream;
	struct audio_params sc_rparams;
	int sc_eof;
	u_int sc_wstamp;
	int sc_playdrop;
	int sc_full_duplex;
	struct audio_ports sc_inports;
	struct audio_ports sc_outports;
	int sc_monitor_port;
	u_int sc_lastgain;
	struct audio_info sc_ai;
	bool sc_aivalid;
	struct mixer_ctrl *sc_mixer_state;
	int sc_nmixer_states;
};

// Minor numbers: the unit in bits 0-3, the kind in bits 4-7.
enum : int { SOUND_DEVICE = 0x00, AUDIO_DEVICE = 0x80, MIXER_DEVICE = 0x10,
	AUDIOCTL_DEVICE = 0xc0 };

extern struct cfdriver audio_cd;
extern struct cfattach audio_ca;
extern const struct cdevsw audio_cdevsw;

int	audioopen(dev_t, int, int, struct lwp *);
int	audioclose(dev_t, int, int, struct lwp *);
int	audioread(dev_t, struct uio *, int);
int	audiowrite(dev_t, struct uio *, int);
int	audioioctl(dev_t, u_long, void *, int, struct lwp *);
int	audiopoll(dev_t, int, struct lwp *);
int	audiokqfilter(dev_t, struct knote *);
paddr_t	audiommap(dev_t, off_t, int);

// The class's own routines, shared with the mixer half.
int	audio_enter(dev_t, int, struct audio_softc **);
void	audio_exit(struct audio_softc *);
int	audio_waitio(struct audio_softc *, kcondvar_t *);
int	audio_get_props(struct audio_softc *);
bool	audio_can_playback(struct audio_softc *);
bool	audio_can_capture(struct audio_softc *);
int	audiosetinfo(struct audio_softc *, struct audio_info *);
int	audiogetinfo(struct audio_softc *, struct audio_info *, int);
int	audio_set_defaults(struct audio_softc *, u_int);
void	audio_calc_blksize(struct audio_softc *, int);
void	audio_init_ringbuffer(struct audio_softc *, struct audio_ringbuffer *, int);
int	audio_initbufs(struct audio_softc *);
void	audio_calcwater(struct audio_softc *);
int	audiostartp(struct audio_softc *);
int	audiostartr(struct audio_softc *);
void	audio_clear(struct audio_softc *);
void	audio_clear_intr_unlocked(struct audio_softc *);
int	audio_drain(struct audio_softc *);
void	audio_softintr_rd(void *);
void	audio_softintr_wr(void *);

#endif
