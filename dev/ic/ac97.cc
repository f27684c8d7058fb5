// The AC'97 codec layer: identification and power-up at attach, the
// register shadow, the mixer ports the codec really has and their
// conversion to register bits, variable rates, and the restore after a
// power loss.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/device.h"
#include "sys/audioio.h"
#include "lib/libkern/libkern.h"
#include "dev/ic/ac97reg.h"
#include "dev/ic/ac97var.h"
#include "dev/ic/ac97_internal.h"

namespace {

// Each label is paired with the number stored in the register field. For mute ports this makes
// ordinal 0, off, the audible state.
const struct ac97_enum_member ac97_on_off[] = {{"off", 0}, {"on", 1}};
const struct ac97_enum_member ac97_mono_select[] = {{"mixerout", 0}, {"mic", 1}};
const struct ac97_enum_member ac97_mic_select[] = {{"mic0", 0}, {"mic1", 1}};
// The ordinals are the codes of the three-bit record select field; ac97_mixer_set_port writes them
// for both channels, so line becomes 0x0404.
const struct ac97_enum_member ac97_source[] = {{"mic", 0}, {"cd", 1}, {"video", 2},
	{"aux", 3}, {"line", 4}, {"mixerout", 5}, {"mixeroutmono", 6}, {"phone", 7}};
// The channel count decides whether a port uses one register field or a pair of them eight bits
// apart.
const struct ac97_value_desc ac97_volume_mono = {"volume", 1};
const struct ac97_value_desc ac97_volume_stereo = {"volume", 2};

constexpr int CLS = AUDIO_MIXER_CLASS, ENUM = AUDIO_MIXER_ENUM, VAL = AUDIO_MIXER_VALUE;

// E, MONO, STEREO and NOINFO each expand to two initialisers, the info pointer and its size. Value
// ports leave the size at 0, since their info is a single ac97_value_desc.
#define E(t) t, __arraycount(t)
#define MONO &ac97_volume_mono, 0
#define STEREO &ac97_volume_stereo, 0
#define NOINFO nullptr, 0
// class, device, qualifier, type, info, reg, default, bits, ofs, mute,
// polarity, checkbits, feature, prev, next, class index.
#define PORT(c, d, q, t, i, r, def, b, o, m, p, w, f) \
	{c, d, q, t, i, r, def, b, o, m, p, w, f, -1, -1, -1}

// Templates, from which ac97_setup_source_info copies the rows the codec supports. A port without
// a qualifier must come before its qualified ones, because chains are linked forwards from it. A
// default of -1 means none is written. Rows sharing a register repeat the same default, since each
// writes the whole register. Center and lfe share one register and have explicit mute rows at bits
// 7 and 15, so their mute flag stays 0.
const struct ac97_source_info audio_source_info[] = {
	PORT("inputs", nullptr, nullptr, CLS, NOINFO, 0, -1, 0, 0, 0, 0, 0, AC97_CHECK_NONE),
	PORT("outputs", nullptr, nullptr, CLS, NOINFO, 0, -1, 0, 0, 0, 0, 0, AC97_CHECK_NONE),
	PORT("record", nullptr, nullptr, CLS, NOINFO, 0, -1, 0, 0, 0, 0, 0, AC97_CHECK_NONE),
	PORT("outputs", "master", nullptr, VAL, STEREO, AC97_REG_MASTER_VOLUME, 0x8000, 5, 0, 1,
	    0, 1, AC97_CHECK_NONE),
	PORT("outputs", "mono", nullptr, VAL, MONO, AC97_REG_MASTER_VOLUME_MONO, 0x8000, 6, 0, 1,
	    0, 1, AC97_CHECK_NONE),
	PORT("outputs", "mono", "source", ENUM, E(ac97_mono_select), AC97_REG_GP, 0, 1, 9, 0, 0,
	    0, AC97_CHECK_NONE),
	PORT("outputs", "headphones", nullptr, VAL, STEREO, AC97_REG_HEADPHONE_VOLUME, 0x8000, 5,
	    0, 1, 0, 1, AC97_CHECK_HEADPHONES),
	PORT("outputs", "surround", nullptr, VAL, STEREO, AC97_REG_SURR_MASTER, 0x8080, 5, 0, 1,
	    0, 1, AC97_CHECK_SURROUND),
	PORT("outputs", "center", nullptr, VAL, MONO, AC97_REG_CENTER_LFE_MASTER, 0x8080, 5, 0, 0,
	    0, 1, AC97_CHECK_CENTER),
	PORT("outputs", "center", "mute", ENUM, E(ac97_on_off), AC97_REG_CENTER_LFE_MASTER,
	    0x8080, 1, 7, 0, 0, 0, AC97_CHECK_CENTER),
	PORT("outputs", "lfe", nullptr, VAL, MONO, AC97_REG_CENTER_LFE_MASTER, 0x8080, 5, 8, 0, 0,
	    1, AC97_CHECK_LFE),
	PORT("outputs", "lfe", "mute", ENUM, E(ac97_on_off), AC97_REG_CENTER_LFE_MASTER, 0x8080,
	    1, 15, 0, 0, 0, AC97_CHECK_LFE),
	PORT("outputs", "bass", nullptr, VAL, MONO, AC97_REG_MASTER_TONE, 0x0f0f, 4, 8, 0, 0, 0,
	    AC97_CHECK_TONE),
	PORT("outputs", "treble", nullptr, VAL, MONO, AC97_REG_MASTER_TONE, 0x0f0f, 4, 0, 0, 0, 0,
	    AC97_CHECK_TONE),
	PORT("inputs", "speaker", nullptr, VAL, MONO, AC97_REG_PCBEEP_VOLUME, 0, 4, 1, 1, 0, 0,
	    AC97_CHECK_NONE),
	PORT("inputs", "phone", nullptr, VAL, MONO, AC97_REG_PHONE_VOLUME, 0x8008, 5, 0, 1, 0, 0,
	    AC97_CHECK_NONE),
	PORT("inputs", "mic", nullptr, VAL, MONO, AC97_REG_MIC_VOLUME, 0x8008, 5, 0, 1, 0, 0,
	    AC97_CHECK_NONE),
	PORT("inputs", "mic", "preamp", ENUM, E(ac97_on_off), AC97_REG_MIC_VOLUME, 0x8008, 1, 6,
	    0, 0, 0, AC97_CHECK_NONE),
	PORT("inputs", "mic", "source", ENUM, E(ac97_mic_select), AC97_REG_GP, 0, 1, 8, 0, 0, 0,
	    AC97_CHECK_NONE),
	PORT("inputs", "line", nullptr, VAL, STEREO, AC97_REG_LINEIN_VOLUME, 0x8808, 5, 0, 1, 0,
	    0, AC97_CHECK_NONE),
	PORT("inputs", "cd", nullptr, VAL, STEREO, AC97_REG_CD_VOLUME, 0x8808, 5, 0, 1, 0, 0,
	    AC97_CHECK_NONE),
	PORT("inputs", "video", nullptr, VAL, STEREO, AC97_REG_VIDEO_VOLUME, 0x8808, 5, 0, 1, 0,
	    0, AC97_CHECK_NONE),
	PORT("inputs", "aux", nullptr, VAL, STEREO, AC97_REG_AUX_VOLUME, 0x8808, 5, 0, 1, 0, 0,
	    AC97_CHECK_NONE),
	PORT("inputs", "dac", nullptr, VAL, STEREO, AC97_REG_PCMOUT_VOLUME, 0x8808, 5, 0, 1, 0,
	    0, AC97_CHECK_NONE),
	PORT("record", "source", nullptr, ENUM, E(ac97_source), AC97_REG_RECORD_SELECT, 0, 3, 0,
	    0, 0, 0, AC97_CHECK_NONE),
	PORT("record", "volume", nullptr, VAL, STEREO, AC97_REG_RECORD_GAIN, 0x8000, 4, 0, 1, 1,
	    0, AC97_CHECK_NONE),
	PORT("record", "mic", nullptr, VAL, MONO, AC97_REG_RECORD_GAIN_MIC, 0x8000, 4, 0, 1, 1,
	    0, AC97_CHECK_MIC),
	PORT("outputs", "loudness", nullptr, ENUM, E(ac97_on_off), AC97_REG_GP, 0, 1, 12, 0, 0,
	    0, AC97_CHECK_LOUDNESS),
	PORT("outputs", "spatial", nullptr, ENUM, E(ac97_on_off), AC97_REG_GP, 0, 1, 13, 0, 1, 0,
	    AC97_CHECK_3D),
	PORT("outputs", "spatial", "center", VAL, MONO, AC97_REG_3D_CONTROL, 0, 4, 8, 0, 1, 0,
	    AC97_CHECK_3D),
	PORT("outputs", "spatial", "depth", VAL, MONO, AC97_REG_3D_CONTROL, 0, 4, 0, 0, 1, 0,
	    AC97_CHECK_3D),
	PORT("spdif", nullptr, nullptr, CLS, NOINFO, 0, -1, 0, 0, 0, 0, 0, AC97_CHECK_SPDIF),
	PORT("spdif", "enable", nullptr, ENUM, E(ac97_on_off), AC97_REG_EXT_AUDIO_CTRL, -1, 1, 2,
	    0, 0, 0, AC97_CHECK_SPDIF),
};
// The 14 rows with a mute flag each gain a second entry, so a codec with all the features ends up
// with 47 ports. The array in the softc must have room for them.
static_assert(__arraycount(audio_source_info) == 33);

const struct ac97_source_info modem_source_info[] = {
	PORT("inputs", nullptr, nullptr, CLS, NOINFO, 0, -1, 0, 0, 0, 0, 0, AC97_CHECK_NONE),
	PORT("outputs", nullptr, nullptr, CLS, NOINFO, 0, -1, 0, 0, 0, 0, 0, AC97_CHECK_NONE),
	PORT("inputs", "line1", nullptr, VAL, MONO, AC97_REG_LINE1_LEVEL, 0x8080, 4, 0, 0, 1, 0,
	    AC97_CHECK_LINE1),
	PORT("outputs", "line1", nullptr, VAL, MONO, AC97_REG_LINE1_LEVEL, 0x8080, 4, 8, 0, 1, 0,
	    AC97_CHECK_LINE1),
	PORT("inputs", "line1", "mute", ENUM, E(ac97_on_off), AC97_REG_LINE1_LEVEL, 0x8080, 1, 7,
	    0, 0, 0, AC97_CHECK_LINE1),
	PORT("outputs", "line1", "mute", ENUM, E(ac97_on_off), AC97_REG_LINE1_LEVEL, 0x8080, 1,
	    15, 0, 0, 0, AC97_CHECK_LINE1),
};
static_assert(__arraycount(modem_source_info) == 6);

// Indexed by capability bit, 0 to 9. The loop in ac97_print_name stops at ten, so the two must
// change together.
const char *const ac97feature[] = {"dedicated mic channel", "reserved", "tone",
	"simulated stereo", "headphone", "bass boost", "18 bit DAC", "20 bit DAC", "18 bit ADC",
	"20 bit ADC"};

// The enhancement code from the capabilities indexes this table directly, so each of its 32 values
// needs an entry, known or not.
const char *const ac97enhancement[] = {"no 3D stereo", "Analog Devices Phat Stereo",
	"Creative", "National Semi 3D", "Yamaha Ymersion", "BBE 3D", "Crystal Semi 3D",
	"Qsound QXpander", "Spatializer 3D", "SRS 3D", "Platform Tech 3D", "AKM 3D", "Aureal",
	"AZTECH 3D", "Binaura 3D", "ESS Technology", "Harman International VMAx", "Nvidea 3D",
	"Philips Incredible Sound", "Texas Instruments' 3D", "VLSI Technology 3D", "TriTech 3D",
	"Realtek 3D", "Samsung 3D", "Wolfson Microelectronics 3D", "Delta Integration 3D",
	"SigmaTel 3D", "KS Waves 3D", "Rockwell 3D", "Unknown 3D", "Unknown 3D", "Unknown 3D"};
static_assert(__arraycount(ac97enhancement) == 32);

// An snprintb format: each name follows its bit number, counted from one and in octal. SPDIF has
// number 3 and so is bit 2, the offset the "spdif" "enable" row uses.
const char ext_audio_bits[] = "\20\1VRA\2DRA\3SPDIF\4VRM\7CDAC\10SDAC\11LDAC\12AMAP"
			      "\13AC97_22\14AC97_23\17SECONDARY01\20SECONDARY10";

// The cast holds only while codec_if is the first member of the softc.
struct ac97_softc *
as_of(struct ac97_codec_if *c)
{
	return (struct ac97_softc *)c;
}

// For value ports only; behind an enum port's info lies an array of ac97_enum_member instead.
int
port_channels(const struct ac97_source_info *si)
{
	return ((const struct ac97_value_desc *)si->info)->num_channels;
}

} // namespace

// With AC97_HOST_DONT_READ the value comes from the shadow, except for the reset and vendor ID
// registers, which are still read from the codec. A failed read also fills *val from the shadow,
// so callers that ignore the error have a defined value to work with.
int
ac97_read(struct ac97_softc *as, uint8_t reg, uint16_t *val)
{
	if ((as->host_flags & AC97_HOST_DONT_READ) && reg != AC97_REG_RESET &&
	    reg != AC97_REG_VENDOR_ID1 && reg != AC97_REG_VENDOR_ID2) {
		*val = as->shadow_reg[reg >> 1];
		return 0;
	}
	int error = as->host_if->read(as->host_if->arg, reg, val);
	if (error != 0)
		*val = as->shadow_reg[reg >> 1];
	return error;
}

// The shadow is updated first and keeps the new value even when the bus write fails, so it records
// what was asked for; ac97_restore_shadow relies on that.
int
ac97_write(struct ac97_softc *as, uint8_t reg, uint16_t val)
{
	as->shadow_reg[reg >> 1] = val;
	return as->host_if->write(as->host_if->arg, reg, val);
}

// Two null names are equal, and a null never equals a string. Table rows use null for a missing
// device or qualifier, so plain strcmp would not do.
bool
ac97_str_equal(const char *a, const char *b)
{
	if (a == nullptr || b == nullptr)
		return a == b;
	return strcmp(a, b) == 0;
}

// Answers from caps, ext_id and ext_mid, so those must be filled in before ports are chosen. An
// unknown code is reported and counts as a missing feature.
bool
ac97_check_capability(struct ac97_softc *as, int check)
{
	switch (check) {
	case AC97_CHECK_NONE:
		return true;
	case AC97_CHECK_SURROUND:
		return (as->ext_id & AC97_EXT_AUDIO_SDAC) != 0;
	case AC97_CHECK_CENTER:
		return (as->ext_id & AC97_EXT_AUDIO_CDAC) != 0;
	case AC97_CHECK_LFE:
		return (as->ext_id & AC97_EXT_AUDIO_LDAC) != 0;
	case AC97_CHECK_HEADPHONES:
		return (as->caps & AC97_CAPS_HEADPHONES) != 0;
	case AC97_CHECK_TONE:
		return (as->caps & AC97_CAPS_TONECTRL) != 0;
	case AC97_CHECK_MIC:
		return (as->caps & AC97_CAPS_MICIN) != 0;
	case AC97_CHECK_LOUDNESS:
		return (as->caps & AC97_CAPS_LOUDNESS) != 0;
	case AC97_CHECK_3D:
		return (as->caps & AC97_CAPS_ENHANCEMENT_MASK) != 0;
	case AC97_CHECK_LINE1:
		return (as->ext_mid & AC97_EXT_MODEM_LINE1) != 0;
	case AC97_CHECK_LINE2:
		return (as->ext_mid & AC97_EXT_MODEM_LINE2) != 0;
	case AC97_CHECK_HANDSET:
		return (as->ext_mid & AC97_EXT_MODEM_HANDSET) != 0;
	case AC97_CHECK_SPDIF:
		return (as->ext_id & AC97_EXT_AUDIO_SPDIF) != 0;
	default:
		printf("%s: internal error: feature=%d\n", "ac97_check_capability", check);
		return false;
	}
}

namespace {

// The port array's capacity depends on the codec type; ac97_add_port checks it before appending.
int
max_sources(const struct ac97_softc *as)
{
	return as->type == AC97_CODEC_TYPE_MODEM ? AC97_MODEM_MAX_SOURCES :
						   AC97_AUDIO_MAX_SOURCES;
}

// Searches only the entries counted by num_source_info, so that count must be current. Returns -1
// when the class is absent.
int
class_index(const struct ac97_softc *as, const char *class_name)
{
	for (int i = 0; i < as->num_source_info; i++) {
		const struct ac97_source_info *si = &as->source_info[i];
		if (si->type == AUDIO_MIXER_CLASS && ac97_str_equal(si->class_name, class_name))
			return i;
	}
	return -1;
}

// Steps 8 and 9 of the attach: the ports the codec has, then their
// classes and chains.
void
ac97_setup_source_info(struct ac97_softc *as)
{
	const struct ac97_source_info *tbl = audio_source_info;
	int ntbl = (int)__arraycount(audio_source_info);
	as->source_info = as->audio_source_info;
	if (as->type == AC97_CODEC_TYPE_MODEM) {
		tbl = modem_source_info;
		ntbl = (int)__arraycount(modem_source_info);
		as->source_info = as->modem_source_info;
	}
	int n = 0;
	for (int i = 0; i < ntbl; i++) {
		if (!ac97_check_capability(as, tbl[i].req_feature))
			continue;
		struct ac97_source_info *si = &as->source_info[n];
		*si = tbl[i];
		// Finds the width of the volume field. 0x20 sets only the top bit of a six-bit field; if
		// it reads back unchanged the field has six bits, otherwise five are used. Writing old
		// back restores both the codec and the shadow. Lfe lies in the high byte but is sized by
		// the low one, which belongs to center.
		if (si->checkbits) {
			uint16_t old, probe;
			ac97_read(as, si->reg, &old);
			ac97_write(as, si->reg, (uint16_t)((old & ~0x3f) | 0x20));
			ac97_read(as, si->reg, &probe);
			si->bits = (probe & 0x3f) == 0x20 ? 6 : 5;
			ac97_write(as, si->reg, old);
		}
		if (si->type == AUDIO_MIXER_CLASS)
			si->mixer_class = n;
		n++;
		// A volume with a mute flag gets a separate on/off port directly after it, for bit 15 of
		// the same register. The copy keeps class, device and required feature, so the chain pass
		// below joins the two.
		if (si->type == AUDIO_MIXER_VALUE && si->mute) {
			struct ac97_source_info *m = &as->source_info[n++];
			*m = *si;
			m->qualifier = "mute";
			m->type = AUDIO_MIXER_ENUM;
			m->info = ac97_on_off;
			m->info_size = __arraycount(ac97_on_off);
			m->bits = 1;
			m->ofs = 15;
			m->mute = 0;
			m->polarity = 0;
			m->checkbits = 0;
		}
	}
	// class_index reads this count, so it has to be set before the classes are looked up.
	as->num_source_info = n;

	bool linked[AC97_AUDIO_MAX_SOURCES] = {};
	// Classes are resolved only now because skipped rows and added mutes shift the positions away
	// from those in the table.
	for (int i = 0; i < n; i++)
		as->source_info[i].mixer_class = class_index(as, as->source_info[i].class_name);
	// Each unqualified port heads a chain of the later entries with the same class and device. For
	// "outputs" "mono" the volume's next is its mute, the mute's next is "source", and "source"
	// ends the chain with -1; prev runs the other way.
	for (int i = 0; i < n; i++) {
		struct ac97_source_info *si = &as->source_info[i];
		if (si->qualifier != nullptr || linked[i])
			continue;
		linked[i] = true;
		si->prev = -1;
		int last = i;
		for (int j = i + 1; j < n; j++) {
			struct ac97_source_info *sj = &as->source_info[j];
			if (linked[j] || !ac97_str_equal(sj->class_name, si->class_name) ||
			    !ac97_str_equal(sj->device, si->device))
				continue;
			linked[j] = true;
			as->source_info[last].next = j;
			sj->prev = last;
			last = j;
		}
		as->source_info[last].next = -1;
	}
}

// Does nothing when the codec lacks the port, so the attach can name optional ones freely. level
// is an ordinal for an enum port and a 0 to 255 level for a value port. The codec lock must be
// held, as the lookup and the setter assert it.
void
set_default(struct ac97_softc *as, const char *cls, const char *dev, const char *qual,
    int nchan, int level)
{
	const int i = ac97_get_portnum_by_name(&as->codec_if, cls, dev, qual);
	if (i < 0)
		return;
	mixer_ctrl_t ctl = {};
	ctl.dev = i;
	ctl.type = as->source_info[i].type;
	if (ctl.type == AUDIO_MIXER_ENUM) {
		ctl.un.ord = level;
	} else {
		ctl.un.value.num_channels = nchan;
		ctl.un.value.level[0] = ctl.un.value.level[1] = (uint8_t)level;
	}
	(void)ac97_mixer_set_port(&as->codec_if, &ctl);
}

void
ac97_print_name(struct ac97_softc *as, uint32_t id, int (**quirk)(struct ac97_softc *))
{
	bool fallback = false;
	const struct ac97_codecid *row = ac97_codec_lookup(id);
	*quirk = nullptr;
	if (row != nullptr) {
		// This mask ignores the low byte of the ID, so the row stands for a family and the full ID
		// is printed beside its name.
		fallback = row->mask == 0xffffff00u;
		aprint_normal("%s", row->name);
		if (fallback)
			aprint_normal(" (0x%08x)", id);
		*quirk = row->init;
	} else {
		// Without a table row, the upper three bytes are taken as letters and the last as a
		// number: 0x41424305 prints as ABC5. If one of the three is not printable, the raw ID is
		// shown.
		const uint8_t c1 = (uint8_t)(id >> 24), c2 = (uint8_t)(id >> 16),
			      c3 = (uint8_t)(id >> 8);
		auto printable = [](uint8_t c) { return c >= 0x20 && c < 0x7f; };
		if (printable(c1) && printable(c2) && printable(c3))
			aprint_normal("%c%c%c%d", c1, c2, c3, (int)(id & 0xff));
		else
			aprint_normal("unknown (0x%08x)", id);
	}
	aprint_normal(" codec; ");
	for (int i = 0; i < 10; i++)
		if (as->caps & (1u << i))
			aprint_normal("%s, ", ac97feature[i]);
	aprint_normal("%s\n",
	    ac97enhancement[(as->caps & AC97_CAPS_ENHANCEMENT_MASK) >> AC97_CAPS_ENHANCEMENT_SHIFT]);
}

// Step 6: the extended audio features.
void
ac97_setup_ext_audio(struct ac97_softc *as)
{
	ac97_read(as, AC97_REG_EXT_AUDIO_ID, &as->ext_id);
	// A zero ID means no extended audio, and the control register is then left untouched.
	if (as->ext_id == 0)
		return;
	char buf[128];
	snprintb(buf, sizeof(buf), ext_audio_bits, as->ext_id);
	aprint_normal_dev(as->dev, "ac97: ext id %s\n", buf);
	if (as->ext_id & AC97_EXT_AUDIO_DSA_MASK) {
		aprint_normal_dev(as->dev, "ac97: Slot assignment: ");
		switch (as->ext_id & AC97_EXT_AUDIO_DSA_MASK) {
		case 0x30:
			aprint_normal("10&11, 3&4, 7&8.\n");
			break;
		case 0x20:
			aprint_normal("6&9, 10&11, 3&4.\n");
			break;
		default:
			aprint_normal("7&8, 6&9, 10&11.\n");
			break;
		}
	}
	if (as->host_flags & AC97_HOST_INVERTED_EAMP)
		aprint_normal_dev(as->dev, "ac97: using inverted AC97_POWER_EAMP bit\n");

	uint16_t ctl;
	ac97_read(as, AC97_REG_EXT_AUDIO_CTRL, &ctl);
	// Double rate starts off and is switched on by ac97_set_rate when a rate needs it. The DAC and
	// VRM bits are copied straight from the ID, as the same masks apply to both registers.
	ctl &= ~AC97_EXT_AUDIO_DRA;
	ctl |= as->ext_id & (AC97_EXT_AUDIO_LDAC | AC97_EXT_AUDIO_SDAC | AC97_EXT_AUDIO_CDAC |
				AC97_EXT_AUDIO_VRM);
	if (as->ext_id & AC97_EXT_AUDIO_SPDIF) {
		ctl &= ~AC97_SPDIF_SPSA_MASK;
		uint16_t sp;
		ac97_read(as, AC97_REG_SPDIF_CTRL, &sp);
		// 0xcfff clears bits 12 and 13, the rate field, before the 48 kHz code goes in; the other
		// S/PDIF settings stay.
		ac97_write(as, AC97_REG_SPDIF_CTRL, (uint16_t)((sp & 0xcfff) | AC97_SPDIF_RATE_48K));
	}
	if (as->ext_id & AC97_EXT_AUDIO_VRA)
		ctl |= AC97_EXT_AUDIO_VRA;
	ac97_write(as, AC97_REG_EXT_AUDIO_CTRL, ctl);
	// Variable rate is believed only if 44100 reads back. Otherwise the whole ext_id is dropped,
	// so the surround, center, lfe and S/PDIF ports disappear too and ac97_set_rate reports the
	// fixed rate. This must therefore run before ac97_setup_source_info. The front DAC is left at
	// 48000 either way.
	if (as->ext_id & AC97_EXT_AUDIO_VRA) {
		uint16_t rate;
		ac97_write(as, AC97_REG_PCM_FRONT_DAC_RATE, 44100);
		ac97_read(as, AC97_REG_PCM_FRONT_DAC_RATE, &rate);
		if (rate != 44100) {
			as->ext_id = 0;
			aprint_normal("Ignore these capabilities.\n");
		}
		ac97_write(as, AC97_REG_PCM_FRONT_DAC_RATE, 48000);
	}
}

void
ac97_free(struct ac97_softc *as)
{
	kmem_free(as, sizeof(*as));
}

} // namespace

int
ac97_attach(struct ac97_host_if *host_if, device_t dev, kmutex_t *lock)
{
	return ac97_attach_type(host_if, dev, AC97_CODEC_TYPE_AUDIO, lock);
}

// Brings the codec up in a fixed order: reset, power, register defaults, identification, extended
// features, ports, initial levels, quirk. The caller's lock must be initialised but not held,
// since it is taken here. On success the softc lives until ac97_detach.
int
ac97_attach_type(struct ac97_host_if *host_if, device_t dev, int type, kmutex_t *lock)
{
	struct ac97_softc *as = (struct ac97_softc *)kmem_zalloc(sizeof(*as), KM_NOSLEEP);
	if (as == nullptr)
		return ENOMEM;
	as->codec_if.vtbl = &ac97civ;
	as->host_if = host_if;
	as->dev = dev;
	as->type = type;
	as->lock = lock;
	// The host receives codec_if here, so its vtable and lock are set before the call.
	int error = host_if->attach(host_if->arg, &as->codec_if);
	if (error != 0) {
		ac97_free(as);
		return error;
	}

	mutex_enter(as->lock);
	if (host_if->reset != nullptr && (error = host_if->reset(host_if->arg)) != 0) {
		mutex_exit(as->lock);
		ac97_free(as);
		return error;
	}
	if (host_if->flags != nullptr)
		as->host_flags = host_if->flags(host_if->arg);
	// The status bits that count as ready, both here and in ac97_restore_shadow.
	as->power_all = AC97_POWER_REF | AC97_POWER_ANL | AC97_POWER_DAC | AC97_POWER_ADC;

	if (type == AC97_CODEC_TYPE_AUDIO) {
		uint16_t v;
		host_if->write(host_if->arg, AC97_REG_RESET, 0);
		host_if->write(host_if->arg, AC97_REG_POWER, AC97_POWER_MIXER);
		ac97_read(as, AC97_REG_POWER, &v);
		// Codecs without the mixer's power-down never report analog ready.
		if (!(v & AC97_POWER_MIXER))
			as->power_all &= ~AC97_POWER_ANL;
		host_if->write(host_if->arg, AC97_REG_POWER,
		    (as->host_flags & AC97_HOST_INVERTED_EAMP) ? AC97_POWER_EAMP : 0);
		// Polls for about half a second at most. A codec that is still not ready does not fail the
		// attach; the last value read is kept.
		for (int i = 500000; i >= 0; i--) {
			ac97_read(as, AC97_REG_POWER, &v);
			if ((v & as->power_all) == as->power_all)
				break;
			delay(1);
		}
		// Held outside the shadow, which is cleared just below, and written again at the end of
		// the attach and on a restore.
		as->power_reg = v;
	} else {
		host_if->write(host_if->arg, AC97_REG_EXT_MODEM_ID, 0);
	}

	memset(as->shadow_reg, 0, sizeof(as->shadow_reg));
	// The defaults of both tables are written whatever the codec type; rows with -1, such as the
	// classes, are passed over.
	for (const struct ac97_source_info &si : audio_source_info)
		if (si.default_value >= 0)
			ac97_write(as, si.reg, (uint16_t)si.default_value);
	for (const struct ac97_source_info &si : modem_source_info)
		if (si.default_value >= 0)
			ac97_write(as, si.reg, (uint16_t)si.default_value);
	// Reading the reset register returns the capability bits that the port selection and
	// ac97_print_name use.
	if (type == AC97_CODEC_TYPE_AUDIO)
		ac97_read(as, AC97_REG_RESET, &as->caps);
	uint16_t id1, id2;
	ac97_read(as, AC97_REG_VENDOR_ID1, &id1);
	ac97_read(as, AC97_REG_VENDOR_ID2, &id2);
	mutex_exit(as->lock);

	const uint32_t id = (uint32_t)id1 << 16 | id2;
	int (*quirk)(struct ac97_softc *);
	aprint_normal_dev(dev, "ac97: ");
	ac97_print_name(as, id, &quirk);
	as->ac97_clock = AC97_STANDARD_CLOCK;

	if (type == AC97_CODEC_TYPE_AUDIO) {
		mutex_enter(as->lock);
		ac97_setup_ext_audio(as);
		mutex_exit(as->lock);
	} else if ((error = ac97_modem_attach(as)) != 0) {
		ac97_free(as);
		return error;
	}

	mutex_enter(as->lock);
	ac97_setup_source_info(as);
	// These ports are unmuted: the loop below sets each one's "mute" to ordinal 0, off. Names the
	// codec does not have are skipped.
	static const char *const muted[][2] = {{"outputs", "master"}, {"outputs", "headphones"},
		{"outputs", "surround"}, {"outputs", "center"}, {"outputs", "lfe"},
		{"inputs", "dac"}, {"inputs", "cd"}, {"inputs", "line"}, {"inputs", "aux"},
		{"inputs", "video"}, {"record", "volume"}};
	for (const auto &m : muted)
		set_default(as, m[0], m[1], "mute", 0, 0);
	set_default(as, "record", "source", nullptr, 0, 0);
	// 127 is half scale. Inverted it is 128, which makes field 16 of five bits or 32 of six, so
	// the unmuted master register becomes 0x1010 or 0x2020.
	set_default(as, "outputs", "master", nullptr, 2, 127);
	set_default(as, "outputs", "surround", nullptr, 2, 127);
	set_default(as, "outputs", "center", nullptr, 1, 127);
	set_default(as, "outputs", "lfe", nullptr, 1, 127);
	// The quirk runs after the ports and levels exist, so it can override them or append ports,
	// and it runs with the codec lock held.
	if (quirk != nullptr)
		quirk(as);
	// Puts the power value into the cleared shadow as well as the codec.
	if (type == AC97_CODEC_TYPE_AUDIO)
		ac97_write(as, AC97_REG_POWER, as->power_reg);
	mutex_exit(as->lock);
	return 0;
}

// Appends one enum port and returns its index, or -1 when the array is full, the codec lacks the
// feature or the type is not an enum. The codec lock must be held for the name lookup.
int
ac97_add_port(struct ac97_softc *as, const struct ac97_source_info *src)
{
	if (as->num_source_info >= max_sources(as)) {
		printf("%s: internal error: increase MAX_SOURCES in %s\n", "ac97_add_port",
		    "dev/ic/ac97.cc");
		return -1;
	}
	if (!ac97_check_capability(as, src->req_feature))
		return -1;
	switch (src->type) {
	case AUDIO_MIXER_CLASS:
	case AUDIO_MIXER_VALUE:
		printf("%s: adding class/value is not supported yet.\n", "ac97_add_port");
		return -1;
	case AUDIO_MIXER_ENUM:
		break;
	default:
		printf("%s: unknown type: %d\n", "ac97_add_port", src->type);
		return -1;
	}
	const int n = as->num_source_info;
	struct ac97_source_info *si = &as->source_info[n];
	*si = *src;
	si->mixer_class = class_index(as, si->class_name);
	si->prev = si->next = -1;
	as->num_source_info++;
	// The device's entry without a qualifier heads its chain, and the new port goes on the tail.
	// Without such an entry it stays unlinked, with prev and next at -1.
	const int main = ac97_get_portnum_by_name(&as->codec_if, si->class_name, si->device,
	    nullptr);
	if (main >= 0) {
		int last = main;
		while (as->source_info[last].next >= 0)
			last = as->source_info[last].next;
		as->source_info[last].next = n;
		si->prev = last;
	}
	return n;
}

// Translates the register field to the mixer's scale. The caller must hold the codec lock and pass
// the port's own type; a value request may ask for one channel up to the port's count.
int
ac97_mixer_get_port(struct ac97_codec_if *codec_if, mixer_ctrl_t *cp)
{
	struct ac97_softc *as = as_of(codec_if);
	KASSERTMSG(mutex_owned(as->lock), "mutex_owned(as->lock)");
	if (cp->dev < 0 || cp->dev >= as->num_source_info)
		return EINVAL;
	const struct ac97_source_info *si = &as->source_info[cp->dev];
	if (cp->type != si->type)
		return EINVAL;
	uint16_t val;
	ac97_read(as, si->reg, &val);
	const uint16_t mask = (uint16_t)((1u << si->bits) - 1);
	switch (cp->type) {
	case AUDIO_MIXER_ENUM:
		cp->un.ord = (val >> si->ofs) & mask;
		return 0;
	case AUDIO_MIXER_VALUE: {
		const int chans = port_channels(si);
		if (cp->un.value.num_channels <= 0 || cp->un.value.num_channels > chans)
			return EINVAL;
		u_int l, r;
		if (chans == 1) {
			l = r = (val >> si->ofs) & mask;
		} else {
			// The left channel sits eight bits above the right one.
			l = (val >> (si->ofs + 8)) & mask;
			r = (val >> si->ofs) & mask;
			if (as->host_flags & AC97_HOST_SWAPPED_MIX) {
				const u_int t = l;
				l = r;
				r = t;
			}
		}
		// The field moves to the top of the 0 to 255 scale, then is inverted where the register
		// holds attenuation. A five-bit 16 becomes 128 and is reported as 127; field 0, the
		// loudest, is reported as 255.
		l <<= 8 - si->bits;
		r <<= 8 - si->bits;
		if (!si->polarity) {
			l = 255 - l;
			r = 255 - r;
		}
		if (cp->un.value.num_channels == 1) {
			cp->un.value.level[AUDIO_MIXER_LEVEL_MONO] = (uint8_t)r;
		} else {
			cp->un.value.level[AUDIO_MIXER_LEVEL_LEFT] = (uint8_t)l;
			cp->un.value.level[AUDIO_MIXER_LEVEL_RIGHT] = (uint8_t)r;
		}
		return 0;
	}
	default:
		return EINVAL;
	}
}

namespace {

// The field for a requested level: a change of the request always moves
// the register, even where the field's coarser steps would not.
u_int
field_for(u_int level, u_int old, const struct ac97_source_info *si, u_int mask)
{
	const int shift = 8 - si->bits;
	u_int f = level >> shift;
	// Levels arrive here already inverted where needed. With five bits, an old field of 16 stands
	// for 128: a request for 130 also shifts down to 16 and is pushed on to 17, while exactly 128
	// leaves 16. The highest field cannot move further up.
	if (level != (old << shift) && f == old) {
		if (level < (old << shift) && f > 0)
			f--;
		else if (level > (old << shift) && f < mask)
			f++;
	}
	return f;
}

} // namespace

// Changes only the port's own field: the register is read, the field replaced and the whole value
// written back, so ports sharing a register do not disturb each other. The codec lock, which must
// be held, keeps that sequence whole.
int
ac97_mixer_set_port(struct ac97_codec_if *codec_if, mixer_ctrl_t *cp)
{
	struct ac97_softc *as = as_of(codec_if);
	KASSERTMSG(mutex_owned(as->lock), "mutex_owned(as->lock)");
	if (cp->dev < 0 || cp->dev >= as->num_source_info)
		return EINVAL;
	const struct ac97_source_info *si = &as->source_info[cp->dev];
	if (cp->type != si->type)
		return EINVAL;
	if (si->req_feature == AC97_CHECK_SPDIF && si->reg == AC97_REG_EXT_AUDIO_CTRL &&
	    as->lock_counter >= 0)
		return EBUSY;
	uint16_t val;
	ac97_read(as, si->reg, &val);
	const u_int mask = (1u << si->bits) - 1;
	uint16_t newval;
	switch (cp->type) {
	case AUDIO_MIXER_ENUM: {
		// The bound is the width of the field, not the member list; a one-bit port takes 0 or 1.
		if (cp->un.ord < 0 || (u_int)cp->un.ord > mask)
			return EINVAL;
		const u_int ord = (u_int)cp->un.ord;
		// The record source is set for both channels at once, so both three-bit fields are
		// replaced. Surround has a mute bit for each channel, 15 and 7, and they are switched
		// together; ac97_mixer_get_port reads bit 15 for it.
		if (si->reg == AC97_REG_RECORD_SELECT)
			newval = (uint16_t)((val & ~(mask << 8 | mask)) | ord << 8 | ord);
		else if (si->reg == AC97_REG_SURR_MASTER)
			newval = ord ? (uint16_t)(val | 0x8080) : (uint16_t)(val & ~0x8080);
		else
			newval = (uint16_t)((val & ~(mask << si->ofs)) | ord << si->ofs);
		break;
	}
	case AUDIO_MIXER_VALUE: {
		const int chans = port_channels(si);
		const int asked = cp->un.value.num_channels;
		if (asked <= 0 || asked > chans)
			return EINVAL;
		u_int l, r;
		// A single level given for a stereo port goes to both sides. A one-channel port uses r
		// alone in the end.
		if (asked == 1) {
			l = r = cp->un.value.level[AUDIO_MIXER_LEVEL_MONO];
		} else if (as->host_flags & AC97_HOST_SWAPPED_MIX) {
			l = cp->un.value.level[AUDIO_MIXER_LEVEL_RIGHT];
			r = cp->un.value.level[AUDIO_MIXER_LEVEL_LEFT];
		} else {
			l = cp->un.value.level[AUDIO_MIXER_LEVEL_LEFT];
			r = cp->un.value.level[AUDIO_MIXER_LEVEL_RIGHT];
		}
		// Inverted before the comparison with the old fields, so that field_for sees both on the
		// register's own scale.
		if (!si->polarity) {
			l = 255 - l;
			r = 255 - r;
		}
		const u_int oldl = (val >> (si->ofs + 8)) & mask, oldr = (val >> si->ofs) & mask;
		l = field_for(l, oldl, si, mask);
		r = field_for(r, oldr, si, mask);
		if (chans == 2)
			newval = (uint16_t)((val & ~(mask << (si->ofs + 8) | mask << si->ofs)) |
			    l << (si->ofs + 8) | r << si->ofs);
		else
			newval = (uint16_t)((val & ~(mask << si->ofs)) | r << si->ofs);
		break;
	}
	default:
		return EINVAL;
	}
	int error = ac97_write(as, si->reg, newval);
	if (error != 0)
		return error;
	// The host hears of an S/PDIF change only after the register write has succeeded.
	if (si->req_feature == AC97_CHECK_SPDIF && si->reg == AC97_REG_EXT_AUDIO_CTRL &&
	    as->host_if->spdif_event != nullptr)
		as->host_if->spdif_event(as->host_if->arg, cp->un.ord != 0);
	return 0;
}

// Describes a port by index; ENXIO past the last one lets a caller enumerate upwards from 0 until
// it fails.
int
ac97_query_devinfo(struct ac97_codec_if *codec_if, mixer_devinfo_t *dip)
{
	struct ac97_softc *as = as_of(codec_if);
	if (dip->index < 0 || dip->index >= as->num_source_info)
		return ENXIO;
	const struct ac97_source_info *si = &as->source_info[dip->index];
	dip->type = si->type;
	dip->mixer_class = si->mixer_class;
	dip->prev = si->prev;
	dip->next = si->next;
	// The most specific name becomes the label: the qualifier, else the device, else the class. A
	// volume's mute is thus shown as "mute", and its chain tells which device it belongs to.
	const char *label = si->qualifier ? si->qualifier : si->device ? si->device :
									   si->class_name;
	strlcpy(dip->label.name, label, sizeof(dip->label.name));
	if (si->type == AUDIO_MIXER_ENUM) {
		const struct ac97_enum_member *m = (const struct ac97_enum_member *)si->info;
		dip->un.e.num_mem = (int)si->info_size;
		for (size_t i = 0; i < si->info_size; i++) {
			strlcpy(dip->un.e.member[i].label.name, m[i].label,
			    sizeof(dip->un.e.member[i].label.name));
			dip->un.e.member[i].ord = m[i].ord;
		}
	} else if (si->type == AUDIO_MIXER_VALUE) {
		const struct ac97_value_desc *v = (const struct ac97_value_desc *)si->info;
		strlcpy(dip->un.v.units.name, v->units, sizeof(dip->un.v.units.name));
		dip->un.v.num_channels = v->num_channels;
		// The smallest level step the field can show: 8 for five bits, 4 for six, 16 for four.
		dip->un.v.delta = 1 << (8 - si->bits);
	}
	return 0;
}

// All three names must match, and null matches only null, so a null qualifier finds the device's
// main port and not its mute. Returns -1 if there is none.
int
ac97_get_portnum_by_name(struct ac97_codec_if *codec_if, const char *cls, const char *dev,
    const char *qual)
{
	struct ac97_softc *as = as_of(codec_if);
	KASSERTMSG(mutex_owned(as->lock), "mutex_owned(as->lock)");
	for (int i = 0; i < as->num_source_info; i++) {
		const struct ac97_source_info *si = &as->source_info[i];
		if (ac97_str_equal(si->class_name, cls) && ac97_str_equal(si->device, dev) &&
		    ac97_str_equal(si->qualifier, qual))
			return i;
	}
	return -1;
}

// Replays the shadow after a power loss. Power has to come back first, and the waits end after a
// bounded number of polls, after which the restore goes ahead. The codec lock is held throughout,
// delays included.
void
ac97_restore_shadow(struct ac97_codec_if *codec_if)
{
	struct ac97_softc *as = as_of(codec_if);
	KASSERTMSG(mutex_owned(as->lock), "mutex_owned(as->lock)");
	if (as->type == AC97_CODEC_TYPE_AUDIO) {
		uint16_t v;
		ac97_write(as, AC97_REG_POWER, as->power_reg);
		for (int i = 0; i < 50000; i++) {
			ac97_read(as, AC97_REG_POWER, &v);
			if ((v & as->power_all) == as->power_all)
				break;
			delay(10);
		}
		// The mixer answers only once the codec is up again. The probe
		// goes past the shadow, which still holds the setting to restore.
		for (int i = 0; i < 50000; i++) {
			as->host_if->write(as->host_if->arg, AC97_REG_MASTER_VOLUME, 0x1010);
			ac97_read(as, AC97_REG_MASTER_VOLUME, &v);
			if (v == 0x1010)
				break;
			delay(10);
		}
	}
	const struct ac97_source_info *tbl = audio_source_info;
	size_t n = __arraycount(audio_source_info);
	if (as->type == AC97_CODEC_TYPE_MODEM) {
		tbl = modem_source_info;
		n = __arraycount(modem_source_info);
	}
	// Registers shared by several rows are written repeatedly with the same value, which
	// ac97_write also stores back unchanged in the shadow.
	for (size_t i = 0; i < n; i++)
		if (tbl[i].type != AUDIO_MIXER_CLASS)
			ac97_write(as, tbl[i].reg, as->shadow_reg[tbl[i].reg >> 1]);
	if (as->ext_id & 0x1cf)
		ac97_write(as, AC97_REG_EXT_AUDIO_CTRL, as->shadow_reg[AC97_REG_EXT_AUDIO_CTRL >> 1]);
	if (as->ext_mid & 0xc01f)
		ac97_write(as, AC97_REG_EXT_MODEM_CTRL, as->shadow_reg[AC97_REG_EXT_MODEM_CTRL >> 1]);
}

// Returns the ID as kept by the attach, which is 0 if the 44100 test in ac97_setup_ext_audio
// failed.
uint16_t
ac97_get_extcaps(struct ac97_codec_if *codec_if)
{
	struct ac97_softc *as = as_of(codec_if);
	KASSERTMSG(mutex_owned(as->lock), "mutex_owned(as->lock)");
	return as->ext_id;
}

// Sets a converter's rate and stores the rate really obtained in *rate, so callers must look at it
// even on success. Without variable rate support it just reports 48000 and returns 0.
int
ac97_set_rate(struct ac97_codec_if *codec_if, int target, u_int *rate)
{
	struct ac97_softc *as = as_of(codec_if);
	KASSERTMSG(mutex_owned(as->lock), "mutex_owned(as->lock)");
	// The microphone ADC has a capability bit of its own; the other converters depend on VRA.
	const uint16_t need = target == AC97_REG_PCM_MIC_ADC_RATE ? AC97_EXT_AUDIO_VRM :
								     AC97_EXT_AUDIO_VRA;
	if (!(as->ext_id & need)) {
		*rate = AC97_STANDARD_CLOCK;
		return 0;
	}
	// The register counts as if the codec ran at the standard clock. At a real clock of 50000, a
	// request for 48000 is written as 46080, and reading that back gives 48000 again.
	uint64_t value = (uint64_t)*rate * AC97_STANDARD_CLOCK / as->ac97_clock;
	bool dra = false;
	uint16_t power_bit;
	switch (target) {
	case AC97_REG_PCM_FRONT_DAC_RATE:
	case AC97_REG_PCM_SURR_DAC_RATE:
	case AC97_REG_PCM_LFE_DAC_RATE:
		power_bit = AC97_POWER_OUT;
		// The rate register has 16 bits. With double rate, values from 0x10000 to 0x1ffff are
		// halved and the DRA bit is set: 96000 is written as 48000 and reported as 96000. Lower
		// values clear the bit, so an earlier double rate does not linger.
		if (as->ext_id & AC97_EXT_AUDIO_DRA) {
			if (value > 0x1ffff)
				return EINVAL;
			dra = value >= 0x10000;
			if (dra)
				value /= 2;
			uint16_t ctl;
			ac97_read(as, AC97_REG_EXT_AUDIO_CTRL, &ctl);
			ctl = dra ? (uint16_t)(ctl | AC97_EXT_AUDIO_DRA) :
				    (uint16_t)(ctl & ~AC97_EXT_AUDIO_DRA);
			ac97_write(as, AC97_REG_EXT_AUDIO_CTRL, ctl);
		} else if (value >= 0x10000) {
			return EINVAL;
		}
		break;
	case AC97_REG_PCM_LR_ADC_RATE:
		if (value >= 0x10000)
			return EINVAL;
		power_bit = AC97_POWER_IN;
		break;
	case AC97_REG_PCM_MIC_ADC_RATE:
		if (value > 0xffff)
			return EINVAL;
		power_bit = AC97_POWER_IN;
		break;
	default:
		printf("%s: Unknown register: 0x%x\n", "ac97_set_rate", target);
		return EINVAL;
	}
	// The converter's power bit is set while its rate changes, and the previous power value is put
	// back afterwards. The rate is read back because the codec may settle on another one than was
	// written.
	uint16_t power, actual;
	ac97_read(as, AC97_REG_POWER, &power);
	ac97_write(as, AC97_REG_POWER, (uint16_t)(power | power_bit));
	ac97_write(as, (uint8_t)target, (uint16_t)value);
	ac97_read(as, (uint8_t)target, &actual);
	ac97_write(as, AC97_REG_POWER, power);
	u_int got = (u_int)((uint64_t)actual * as->ac97_clock / AC97_STANDARD_CLOCK);
	*rate = dra ? got * 2 : got;
	return 0;
}

// Tells ac97_set_rate the codec's real clock in Hz. It must not be 0, as rates are divided by it,
// and it affects only later calls.
void
ac97_set_clock(struct ac97_codec_if *codec_if, unsigned int clock)
{
	struct ac97_softc *as = as_of(codec_if);
	KASSERTMSG(mutex_owned(as->lock), "mutex_owned(as->lock)");
	as->ac97_clock = clock;
}

// Takes the codec lock itself, unlike the other entry points that assert it, so the caller must
// not hold it. The softc is freed here and codec_if is invalid afterwards; the lock remains the
// caller's.
void
ac97_detach(struct ac97_codec_if *codec_if)
{
	struct ac97_softc *as = as_of(codec_if);
	mutex_enter(as->lock);
	// The two power-down values differ only in bit 15, whose sense is reversed on hosts with an
	// inverted amplifier bit.
	ac97_write(as, AC97_REG_POWER,
	    (as->host_flags & AC97_HOST_INVERTED_EAMP) ? 0x7f00 : 0xff00);
	mutex_exit(as->lock);
	ac97_modem_detach(as);
	ac97_free(as);
}

// Calls nest: each adds one and needs a matching ac97_unlock. This is a counter and not the codec
// mutex, which must already be held.
void
ac97_lock(struct ac97_codec_if *codec_if)
{
	struct ac97_softc *as = as_of(codec_if);
	KASSERTMSG(mutex_owned(as->lock), "mutex_owned(as->lock)");
	as->lock_counter++;
}

void
ac97_unlock(struct ac97_codec_if *codec_if)
{
	struct ac97_softc *as = as_of(codec_if);
	KASSERTMSG(mutex_owned(as->lock), "mutex_owned(as->lock)");
	as->lock_counter--;
}

// The initialisers are positional, so their order must follow the members of ac97_codec_if_vtbl.
const struct ac97_codec_if_vtbl ac97civ = {
	ac97_mixer_get_port,
	ac97_mixer_set_port,
	ac97_query_devinfo,
	ac97_get_portnum_by_name,
	ac97_restore_shadow,
	ac97_get_extcaps,
	ac97_set_rate,
	ac97_set_clock,
	ac97_detach,
	ac97_lock,
	ac97_unlock,
};
