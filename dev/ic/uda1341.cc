// The UDA1341 codec: a shadow of its status, data-0 and extended
// registers, programmed whole over the L3 bus through the glue's write
// routine whenever a setting changes, and the mixer ports over it.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/audioio.h"
#include "lib/libkern/libkern.h"
#include "dev/audio_if.h"
#include "dev/ic/uda1341var.h"

const struct audio_format uda1341_formats[UDA1341_NFORMATS] = {
	{nullptr, AUMODE_PLAY | AUMODE_RECORD, AUDIO_ENCODING_SLINEAR_LE, 8, 8, 2, 3, 0,
	    {8000, 48000}},
	{nullptr, AUMODE_PLAY | AUMODE_RECORD, AUDIO_ENCODING_SLINEAR_LE, 16, 16, 2, 3, 0,
	    {8000, 48000}},
	{nullptr, AUMODE_PLAY | AUMODE_RECORD, AUDIO_ENCODING_ULINEAR_LE, 8, 8, 2, 3, 0,
	    {8000, 48000}},
	{nullptr, AUMODE_PLAY | AUMODE_RECORD, AUDIO_ENCODING_ULINEAR_LE, 16, 16, 2, 3, 0,
	    {8000, 48000}},
};

namespace {

enum : uint8_t {
	STATUS_RESET = 0x40,
	STATUS_1 = 0x80,
	STATUS_1_ALL_ON = 0xC3,		// output gain, DAC and ADC on
	STATUS_1_DAC = 0x01,
	STATUS_1_ADC = 0x02,
	STATUS_1_OGAIN = 0x40,
	DATA0_BASS_TREBLE = 0x40,
	DATA0_MODE = 0x80,
	DATA0_MUTE = 0x04,
	EXT_ADDR = 0xC0,
	EXT_DATA = 0xE0,
};

struct enum_member {
	const char *label;
	int ord;
};

struct devinfo_entry {
	const char *label;
	int type;
	int mixer_class;
	int next, prev;
	const char *units;	// values
	int delta;
	int nmembers;		// enumerations
	struct enum_member members[5];
};

constexpr int OUT = UDA1341_OUTPUT_CLASS, IN = UDA1341_INPUT_CLASS;
constexpr int LAST = AUDIO_MIXER_LAST;

const struct devinfo_entry devinfo[] = {
	{"speaker", AUDIO_MIXER_VALUE, OUT, 1, LAST, "volume", 4, 0, {}},
	{"bass", AUDIO_MIXER_VALUE, OUT, 2, 0, "bass", 16, 0, {}},
	{"treble", AUDIO_MIXER_VALUE, OUT, 3, 1, "treble", 64, 0, {}},
	{"mode", AUDIO_MIXER_ENUM, OUT, 4, 2, nullptr, 0, 3,
	    {{"flat", 0}, {"minimum", 1}, {"maximum", 3}}},
	{"mute", AUDIO_MIXER_ENUM, OUT, 5, 3, nullptr, 0, 2, {{"off", 0}, {"on", 1}}},
	{"gain", AUDIO_MIXER_ENUM, OUT, 6, 4, nullptr, 0, 2, {{"off", 0}, {"on", 1}}},
	{"deemphasis", AUDIO_MIXER_ENUM, OUT, LAST, 5, nullptr, 0, 5,
	    {{"none", 0}, {"32KHz", 1}, {"44.1KHz", 2}, {"48KHz", 3}, {"auto", 4}}},
	{"outputs", AUDIO_MIXER_CLASS, OUT, LAST, LAST, nullptr, 0, 0, {}},
	{"inmix1", AUDIO_MIXER_VALUE, IN, LAST, LAST, "volume", 4, 0, {}},
	{"inmix2", AUDIO_MIXER_VALUE, IN, LAST, LAST, "volume", 4, 0, {}},
	{"mic", AUDIO_MIXER_VALUE, IN, LAST, LAST, "volume", 32, 0, {}},
	{"inmode", AUDIO_MIXER_ENUM, IN, LAST, LAST, nullptr, 0, 4,
	    {{"dd", 0}, {"ch1", 1}, {"ch2", 2}, {"mix", 3}}},
	{"agc", AUDIO_MIXER_ENUM, IN, LAST, LAST, nullptr, 0, 2, {{"off", 0}, {"on", 1}}},
	{"agclevel", AUDIO_MIXER_VALUE, IN, LAST, LAST, "volume", 64, 0, {}},
	{"ch2gain", AUDIO_MIXER_VALUE, IN, LAST, LAST, "volume", 2, 0, {}},
	{"inputs", AUDIO_MIXER_CLASS, IN, LAST, LAST, nullptr, 0, 0, {}},
};
static_assert(__arraycount(devinfo) == UDA1341_INPUT_CLASS + 1);

struct encoding_entry {
	const char *name;
	int encoding;
	int precision;
	int flags;
};

const struct encoding_entry encodings[] = {
	{"mulaw", AUDIO_ENCODING_ULAW, 8, AUDIO_ENCODINGFLAG_EMULATED},
	{"slinear_le", AUDIO_ENCODING_SLINEAR_LE, 8, 0},
	{"slinear_le", AUDIO_ENCODING_SLINEAR_LE, 16, 0},
	{"ulinear_le", AUDIO_ENCODING_ULINEAR_LE, 8, 0},
	{"ulinear_le", AUDIO_ENCODING_ULINEAR_LE, 16, 0},
};

void
l3_addr(struct uda1341_softc *sc, uint8_t a)
{
	sc->sc_l3_write(sc->parent, UDA1341_L3_ADDR, a);
}

void
l3_data(struct uda1341_softc *sc, uint8_t d)
{
	sc->sc_l3_write(sc->parent, UDA1341_L3_DATA, d);
}

void
l3_ext(struct uda1341_softc *sc, uint8_t reg, uint8_t v)
{
	l3_data(sc, (uint8_t)(EXT_ADDR | reg));
	l3_data(sc, (uint8_t)(EXT_DATA | (v & 0x1F)));
}

uint8_t
deemphasis_code(const struct uda1341_softc *sc)
{
	if (sc->sc_deemphasis != UDA1341_DEEMPHASIS_AUTO)
		return sc->sc_deemphasis & 3;
	switch (sc->sc_sample_rate) {
	case 32000: return 1;
	case 44100: return 2;
	case 48000: return 3;
	default: return 0;
	}
}

// The shadow byte behind a value port, or null.
uint8_t *
value_port(struct uda1341_softc *sc, int dev)
{
	switch (dev) {
	case UDA1341_OUTPUT_MASTER: return &sc->sc_volume;
	case UDA1341_OUTPUT_BASS: return &sc->sc_bass;
	case UDA1341_OUTPUT_TREBLE: return &sc->sc_treble;
	case UDA1341_INPUT_MIXER1: return &sc->sc_inmix1;
	case UDA1341_INPUT_MIXER2: return &sc->sc_inmix2;
	case UDA1341_INPUT_MIC: return &sc->sc_micvol;
	case UDA1341_INPUT_AGC_LVL: return &sc->sc_agc_lvl;
	case UDA1341_INPUT_CH2_GAIN: return &sc->sc_ch2_gain;
	default: return nullptr;
	}
}

// The shadow byte behind an enumeration port, or null.
uint8_t *
enum_port(struct uda1341_softc *sc, int dev)
{
	switch (dev) {
	case UDA1341_OUTPUT_MODE: return &sc->sc_mode;
	case UDA1341_OUTPUT_MUTE: return &sc->sc_mute;
	case UDA1341_OUTPUT_OGAIN: return &sc->sc_ogain;
	case UDA1341_OUTPUT_DE: return &sc->sc_deemphasis;
	case UDA1341_INPUT_MODE: return &sc->sc_inmode;
	case UDA1341_INPUT_AGC: return &sc->sc_agc;
	default: return nullptr;
	}
}

// The output levels take one channel only.
bool
one_channel_only(int dev)
{
	return dev <= UDA1341_OUTPUT_TREBLE;
}

// The shadow byte behind the port mc names, when mc's kind fits it.
uint8_t *
port_of(struct uda1341_softc *sc, const mixer_ctrl_t *mc)
{
	if (uint8_t *v = value_port(sc, mc->dev)) {
		if (mc->type != AUDIO_MIXER_VALUE)
			return nullptr;
		if (one_channel_only(mc->dev) && mc->un.value.num_channels != 1)
			return nullptr;
		return v;
	}
	uint8_t *e = enum_port(sc, mc->dev);
	return e != nullptr && mc->type == AUDIO_MIXER_ENUM ? e : nullptr;
}

// Whether ord names a member of the enumeration port dev: the stored byte
// goes to the codec masked, and would read back as no member at all.
bool
enum_member_p(int dev, int ord)
{
	const struct devinfo_entry *d = &devinfo[dev];
	for (int i = 0; i < d->nmembers; i++)
		if (d->members[i].ord == ord)
			return true;
	return false;
}

} // namespace

int
uda1341_attach(struct uda1341_softc *sc)
{
	sc->sc_system_clock = UDA1341_CLOCK_UNSET;
	sc->sc_sample_rate = 0;
	sc->sc_volume = 127;
	sc->sc_bass = sc->sc_treble = sc->sc_mode = sc->sc_mute = sc->sc_ogain = 0;
	sc->sc_dac_power = sc->sc_adc_power = 0;
	sc->sc_inmix1 = sc->sc_inmix2 = sc->sc_micvol = sc->sc_inmode = 0;
	sc->sc_agc = sc->sc_agc_lvl = sc->sc_ch2_gain = 0;
	sc->sc_deemphasis = UDA1341_DEEMPHASIS_AUTO;
	return 0;
}

void
uda1341_update_sound_settings(struct uda1341_softc *sc)
{
	uint8_t status = STATUS_1_ALL_ON;
	if (!sc->sc_dac_power)
		status -= STATUS_1_DAC;
	if (!sc->sc_adc_power)
		status -= STATUS_1_ADC;
	if (!sc->sc_ogain)
		status -= STATUS_1_OGAIN;
	l3_addr(sc, UDA1341_L3_ADDR_STATUS);
	l3_data(sc, status);

	l3_addr(sc, UDA1341_L3_ADDR_DATA0);
	l3_data(sc, (uint8_t)((sc->sc_volume >> 2) ^ 0x3F));
	l3_data(sc, (uint8_t)(DATA0_BASS_TREBLE | (sc->sc_bass / 16) << 2 | sc->sc_treble >> 6));
	l3_data(sc, (uint8_t)(DATA0_MODE | deemphasis_code(sc) << 3 |
	    (sc->sc_mute ? DATA0_MUTE : 0) | (sc->sc_mode & 3)));
	l3_ext(sc, 0, sc->sc_inmix1);
	l3_ext(sc, 1, sc->sc_inmix2);
	l3_ext(sc, 2, (uint8_t)(((sc->sc_micvol << 2) & 0x1C) | (sc->sc_inmode & 3)));
	l3_ext(sc, 4, (uint8_t)(((sc->sc_agc << 4) & 0x10) | (sc->sc_ch2_gain & 3)));
	l3_ext(sc, 5, (uint8_t)(sc->sc_ch2_gain >> 2));
	l3_ext(sc, 6, (uint8_t)(sc->sc_agc_lvl & 3));
}

int
uda1341_open(void *arg, int flags)
{
	struct uda1341_softc *sc = (struct uda1341_softc *)arg;
	l3_addr(sc, UDA1341_L3_ADDR_STATUS);
	l3_data(sc, STATUS_RESET);
	if (flags & FWRITE)
		sc->sc_dac_power = 1;
	if (flags & FREAD)
		sc->sc_adc_power = 1;
	uda1341_update_sound_settings(sc);
	return 0;
}

void
uda1341_close(void *arg)
{
	struct uda1341_softc *sc = (struct uda1341_softc *)arg;
	l3_addr(sc, UDA1341_L3_ADDR_STATUS);
	l3_data(sc, STATUS_1);
	sc->sc_dac_power = 0;
	sc->sc_adc_power = 0;
}

int
uda1341_set_params(void *arg, int setmode, int, audio_params_t *play, audio_params_t *rec,
    stream_filter_list_t *, stream_filter_list_t *)
{
	struct uda1341_softc *sc = (struct uda1341_softc *)arg;
	if (sc->sc_system_clock == UDA1341_CLOCK_UNSET)
		panic("uda1341_set_params was called without sc_system_clock set!\n");
	l3_addr(sc, UDA1341_L3_ADDR_STATUS);
	l3_data(sc, (uint8_t)(sc->sc_system_clock << 4 | sc->sc_bus_format << 1));
	const audio_params_t *p = (setmode & AUMODE_PLAY) ? play : rec;
	if (p != nullptr && p->sample_rate != sc->sc_sample_rate) {
		sc->sc_sample_rate = p->sample_rate;
		uda1341_update_sound_settings(sc);
	}
	return 0;
}

int
uda1341_get_port(void *arg, mixer_ctrl_t *mc)
{
	struct uda1341_softc *sc = (struct uda1341_softc *)arg;
	uint8_t *p = port_of(sc, mc);
	if (p == nullptr)
		return EINVAL;
	if (mc->type == AUDIO_MIXER_VALUE)
		mc->un.value.level[AUDIO_MIXER_LEVEL_MONO] = *p;
	else
		mc->un.ord = *p;
	return 0;
}

int
uda1341_set_port(void *arg, mixer_ctrl_t *mc)
{
	struct uda1341_softc *sc = (struct uda1341_softc *)arg;
	uint8_t *p = port_of(sc, mc);
	if (p == nullptr)
		return EINVAL;
	if (mc->type == AUDIO_MIXER_ENUM && !enum_member_p(mc->dev, mc->un.ord))
		return EINVAL;
	*p = mc->type == AUDIO_MIXER_VALUE ? mc->un.value.level[AUDIO_MIXER_LEVEL_MONO] :
	    (uint8_t)mc->un.ord;
	uda1341_update_sound_settings(sc);
	return 0;
}

int
uda1341_query_devinfo(void *, mixer_devinfo_t *di)
{
	if (di->index < 0 || di->index >= (int)__arraycount(devinfo))
		return ENXIO;
	const struct devinfo_entry *d = &devinfo[di->index];
	strlcpy(di->label.name, d->label, sizeof(di->label.name));
	di->type = d->type;
	di->mixer_class = d->mixer_class;
	di->next = d->next;
	di->prev = d->prev;
	if (d->type == AUDIO_MIXER_VALUE) {
		strlcpy(di->un.v.units.name, d->units, sizeof(di->un.v.units.name));
		di->un.v.num_channels = 1;
		di->un.v.delta = d->delta;
	} else if (d->type == AUDIO_MIXER_ENUM) {
		di->un.e.num_mem = d->nmembers;
		for (int i = 0; i < d->nmembers; i++) {
			strlcpy(di->un.e.member[i].label.name, d->members[i].label,
			    sizeof(di->un.e.member[i].label.name));
			di->un.e.member[i].ord = d->members[i].ord;
		}
	}
	return 0;
}

int
uda1341_query_encodings(void *, struct audio_encoding *ae)
{
	if (ae->index < 0 || ae->index >= (int)__arraycount(encodings))
		return EINVAL;
	const struct encoding_entry *e = &encodings[ae->index];
	strlcpy(ae->name, e->name, sizeof(ae->name));
	ae->encoding = e->encoding;
	ae->precision = e->precision;
	ae->flags = e->flags;
	return 0;
}
