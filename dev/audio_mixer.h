#ifndef _DEV_AUDIO_MIXER_H_
#define _DEV_AUDIO_MIXER_H_

// The mixer half of the audio class: port and level mapping of the
// status record, the mixer minor's requests, volume keys, suspend state.
// Everything here is called with sc_lock held.

#include "dev/audiovar.h"

void	au_setup_ports_all(struct audio_softc *);
int	au_set_port(struct audio_softc *, struct audio_ports *, u_int);
int	au_get_port(struct audio_softc *, struct audio_ports *);
int	au_set_gain(struct audio_softc *, struct audio_ports *, int, int);
void	au_get_gain(struct audio_softc *, struct audio_ports *, u_int *, u_char *);
int	au_set_lr_value(struct audio_softc *, int, int, int);
int	au_get_lr_value(struct audio_softc *, int, int *, int *);
int	au_portof(struct audio_softc *, const char *, int);
void	audio_mixer_capture(struct audio_softc *);
void	audio_mixer_restore(struct audio_softc *);
void	audio_volume_up(device_t);
void	audio_volume_down(device_t);
void	audio_volume_toggle(device_t);
int	mixer_open(dev_t, struct audio_softc *, int, int, struct lwp *);
int	mixer_close(struct audio_softc *, int, int, struct lwp *);
int	mixer_ioctl(struct audio_softc *, u_long, void *, int, struct lwp *);
void	mixer_signal(struct audio_softc *);
void	mixer_remove(struct audio_softc *);

#endif
