#ifndef _DEV_IC_AC97_INTERNAL_H_
#define _DEV_IC_AC97_INTERNAL_H_

// Shared by the codec layer's files: register access, the identification
// table with its quirk routines, and the modem's lines.

#include "dev/ic/ac97var.h"

inline constexpr unsigned int AC97_STANDARD_CLOCK = 48000;

struct ac97_codecid {
	uint32_t id;
	uint32_t mask;
	const char *name;
	int (*init)(struct ac97_softc *);
};

// The first row matching the id (the first row itself for its own id).
const struct ac97_codecid *ac97_codec_lookup(uint32_t id);

extern const struct ac97_codec_if_vtbl ac97civ;

// Reads fall back to the shadow when the host fails; writes always enter
// it. Both expect the host's lock held.
int	ac97_read(struct ac97_softc *, uint8_t, uint16_t *);
int	ac97_write(struct ac97_softc *, uint8_t, uint16_t);
bool	ac97_str_equal(const char *, const char *);
bool	ac97_check_capability(struct ac97_softc *, int);
// For quirk routines: appends an enumeration port to its device's chain;
// its index or -1.
int	ac97_add_port(struct ac97_softc *, const struct ac97_source_info *);

int	ac97_mixer_get_port(struct ac97_codec_if *, mixer_ctrl_t *);
int	ac97_mixer_set_port(struct ac97_codec_if *, mixer_ctrl_t *);
int	ac97_query_devinfo(struct ac97_codec_if *, mixer_devinfo_t *);
int	ac97_get_portnum_by_name(struct ac97_codec_if *, const char *, const char *,
	    const char *);
void	ac97_restore_shadow(struct ac97_codec_if *);
uint16_t ac97_get_extcaps(struct ac97_codec_if *);
int	ac97_set_rate(struct ac97_codec_if *, int, u_int *);
void	ac97_set_clock(struct ac97_codec_if *, unsigned int);
void	ac97_detach(struct ac97_codec_if *);
void	ac97_lock(struct ac97_codec_if *);
void	ac97_unlock(struct ac97_codec_if *);

// The modem codec's start-up and its off-hook sysctl nodes (0 or an
// errno; on failure nothing of it is left); their removal.
int	ac97_modem_attach(struct ac97_softc *);
void	ac97_modem_detach(struct ac97_softc *);
void	ac97_modem_offhook_set(struct ac97_softc *, uint16_t, int);

#endif
