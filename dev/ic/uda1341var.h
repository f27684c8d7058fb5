#ifndef _DEV_IC_UDA1341VAR_H_
#define _DEV_IC_UDA1341VAR_H_

// The UDA1341 codec's register shadow, mixer and L3 programming, for the
// board glue that owns the L3 bus and the audio interface.

#include "sys/types.h"
#include "sys/audioio.h"
#include "dev/audio_if.h"

enum : int { UDA1341_L3_ADDR = 0, UDA1341_L3_DATA = 1 };
enum : uint8_t {
	UDA1341_L3_ADDR_DATA0 = 0x14,
	UDA1341_L3_ADDR_STATUS = 0x16,
};
// The codec's system clock in fs; 3: not chosen yet.
enum : int { UDA1341_CLOCK_384 = 1, UDA1341_CLOCK_256 = 2, UDA1341_CLOCK_UNSET = 3 };
enum : uint8_t { UDA1341_DEEMPHASIS_AUTO = 4 };

struct uda1341_softc {
	void	*parent;
	void	(*sc_l3_write)(void *, int, uint8_t);
	u_int	sc_sample_rate;
	int	sc_system_clock;
	int	sc_bus_format;
	uint8_t	sc_volume;
	uint8_t	sc_bass;
	uint8_t	sc_treble;
	uint8_t	sc_mode;
	uint8_t	sc_mute;
	uint8_t	sc_ogain;
	uint8_t	sc_dac_power;
	uint8_t	sc_adc_power;
	uint8_t	sc_inmix1;
	uint8_t	sc_inmix2;
	uint8_t	sc_micvol;
	uint8_t	sc_inmode;
	uint8_t	sc_agc;
	uint8_t	sc_agc_lvl;
	uint8_t	sc_ch2_gain;
	uint8_t	sc_deemphasis;
};

inline constexpr int UDA1341_NFORMATS = 4;
extern const struct audio_format uda1341_formats[UDA1341_NFORMATS];

// Mixer indexes.
enum : int {
	UDA1341_OUTPUT_MASTER = 0,
	UDA1341_OUTPUT_BASS = 1,
	UDA1341_OUTPUT_TREBLE = 2,
	UDA1341_OUTPUT_MODE = 3,
	UDA1341_OUTPUT_MUTE = 4,
	UDA1341_OUTPUT_OGAIN = 5,
	UDA1341_OUTPUT_DE = 6,
	UDA1341_OUTPUT_CLASS = 7,
	UDA1341_INPUT_MIXER1 = 8,
	UDA1341_INPUT_MIXER2 = 9,
	UDA1341_INPUT_MIC = 10,
	UDA1341_INPUT_MODE = 11,
	UDA1341_INPUT_AGC = 12,
	UDA1341_INPUT_AGC_LVL = 13,
	UDA1341_INPUT_CH2_GAIN = 14,
	UDA1341_INPUT_CLASS = 15,
};

int	uda1341_attach(struct uda1341_softc *);
int	uda1341_open(void *, int);
void	uda1341_close(void *);
int	uda1341_set_params(void *, int, int, audio_params_t *, audio_params_t *,
	    stream_filter_list_t *, stream_filter_list_t *);
void	uda1341_update_sound_settings(struct uda1341_softc *);
int	uda1341_get_port(void *, mixer_ctrl_t *);
int	uda1341_set_port(void *, mixer_ctrl_t *);
int	uda1341_query_devinfo(void *, mixer_devinfo_t *);
int	uda1341_query_encodings(void *, struct audio_encoding *);

#endif
