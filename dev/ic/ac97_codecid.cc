// The codec identification table and the per-codec quirks its rows name.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/audioio.h"
#include "lib/libkern/libkern.h"
#include "dev/ic/ac97reg.h"
#include "dev/ic/ac97var.h"
#include "dev/ic/ac97_internal.h"

namespace {

// Maps a codec's 32-bit id to a row of a masked table and holds the setup routines that some rows
// point to. ac97_codec_lookup yields the row; a row's init pointer, when not null, takes the
// softc. The routines work in three ways: one retargets mixer entries already in source_info, two
// append ports through ac97_add_port, and one only writes registers. Register access goes through
// ac97_read and ac97_write, so the host's lock must be held. The routines return 0 whatever
// happened to their register or port calls.
int	ac97_ad198x_init(struct ac97_softc *);
int	ac97_alc650_init(struct ac97_softc *);
int	ac97_vt1616_init(struct ac97_softc *);
int	ac97_ucb1400_init(struct ac97_softc *);

// Order matters, because the scan takes the first match: a vendor's "unknown" row, with mask
// 0xffffff00, must stay below that vendor's specific rows or it would hide them. A row's id must
// have zeros wherever its mask does, or it can never match. For example 0x414c4723 & 0xfffffff0 is
// 0x414c4720, the ALC650 row, while 0x414c4711 fits no specific row and falls to 0x414c4700.
const struct ac97_codecid ac97codecid[] = {
	{0x41445303, 0xffffffff, "Analog Devices AD1819B", nullptr},
	{0x41445340, 0xffffffff, "Analog Devices AD1881", nullptr},
	{0x41445348, 0xffffffff, "Analog Devices AD1881A", nullptr},
	{0x41445360, 0xffffffff, "Analog Devices AD1885", nullptr},
	{0x41445361, 0xffffffff, "Analog Devices AD1886", nullptr},
	{0x41445363, 0xffffffff, "Analog Devices AD1886A", nullptr},
	{0x41445368, 0xffffffff, "Analog Devices AD1888", ac97_ad198x_init},
	{0x41445370, 0xffffffff, "Analog Devices AD1980", ac97_ad198x_init},
	{0x41445371, 0xffffffff, "Analog Devices AD1981A", nullptr},
	{0x41445374, 0xffffffff, "Analog Devices AD1981B", nullptr},
	{0x41445375, 0xffffffff, "Analog Devices AD1985", ac97_ad198x_init},
	{0x41445300, 0xffffff00, "Analog Devices unknown", nullptr},
	{0x414b4d00, 0xffffffff, "Asahi Kasei AK4540", nullptr},
	{0x414b4d01, 0xffffffff, "Asahi Kasei AK4542", nullptr},
	{0x414b4d02, 0xffffffff, "Asahi Kasei AK4541/AK4543", nullptr},
	{0x414b4d03, 0xffffffff, "Asahi Kasei AK4544", nullptr},
	{0x414b4d06, 0xffffffff, "Asahi Kasei AK4544A", nullptr},
	{0x414b4d07, 0xffffffff, "Asahi Kasei AK4545", nullptr},
	{0x414b4d00, 0xffffff00, "Asahi Kasei unknown", nullptr},
	{0x414c4300, 0xfffffff0, "Realtek RL5306", nullptr},
	{0x414c4310, 0xfffffff0, "Realtek RL5382", nullptr},
	{0x414c4320, 0xfffffff0, "Realtek RL5383/RL5522/ALC100", nullptr},
	{0x414c4710, 0xffffffff, "Avance Logic ALC200/ALC201", nullptr},
	{0x414c4720, 0xfffffff0, "Avance Logic ALC650", ac97_alc650_init},
	{0x414c4730, 0xffffffff, "Avance Logic ALC101", nullptr},
	{0x414c4740, 0xffffffff, "Avance Logic ALC202", nullptr},
	{0x414c4750, 0xffffffff, "Avance Logic ALC250", nullptr},
	{0x414c4760, 0xfffffff0, "Avance Logic ALC655", nullptr},
	{0x414c4770, 0xffffffff, "Avance Logic ALC203", nullptr},
	{0x414c4780, 0xfffffff0, "Avance Logic ALC658", nullptr},
	{0x414c4790, 0xfffffff0, "Avance Logic ALC850", nullptr},
	{0x414c4300, 0xffffff00, "Realtek unknown", nullptr},
	{0x414c4700, 0xffffff00, "Avance Logic unknown", nullptr},
	{0x434d4961, 0xffffffff, "C-Media CMI9739", nullptr},
	{0x434d4900, 0xffffff00, "C-Media unknown", nullptr},
	{0x43525900, 0xfffffff8, "Crystal CS4297", nullptr},
	{0x43525910, 0xfffffff8, "Crystal CS4297A", nullptr},
	{0x43525920, 0xfffffff8, "Crystal CS4298", nullptr},
	{0x43525928, 0xfffffff8, "Crystal CS4294", nullptr},
	{0x43525930, 0xfffffff8, "Crystal CS4299", nullptr},
	{0x43525948, 0xfffffff8, "Crystal CS4201", nullptr},
	{0x43525958, 0xfffffff8, "Crystal CS4205", nullptr},
	{0x43525960, 0xfffffff8, "Crystal CS4291", nullptr},
	{0x43525970, 0xfffffff8, "Crystal CS4202", nullptr},
	{0x43525900, 0xffffff00, "Cirrus Logic unknown", nullptr},
	{0x45535308, 0xffffffff, "ESS Technology ES1921", nullptr},
	{0x45535300, 0xffffff00, "ESS Technology unknown", nullptr},
	{0x48525300, 0xffffffff, "Intersil HMP9701", nullptr},
	{0x48525300, 0xffffff00, "Intersil unknown", nullptr},
	{0x49434501, 0xffffffff, "ICEnsemble ICE1230/VT1611", nullptr},
	{0x49434511, 0xffffffff, "ICEnsemble ICE1232/VT1611A", nullptr},
	{0x49434514, 0xffffffff, "ICEnsemble ICE1232A", nullptr},
	{0x49434551, 0xffffffff, "VIA Technologies VT1616", ac97_vt1616_init},
	{0x49434552, 0xffffffff, "VIA Technologies VT1616i", ac97_vt1616_init},
	{0x49434500, 0xffffff00, "ICEnsemble/VIA unknown", nullptr},
	{0x4e534300, 0xffffffff, "National Semiconductor LM454[03568]", nullptr},
	{0x4e534350, 0xffffffff, "National Semiconductor LM4549", nullptr},
	{0x4e534300, 0xffffff00, "National Semiconductor unknown", nullptr},
	{0x50534304, 0xffffffff, "Philips Semiconductor UCB1400", ac97_ucb1400_init},
	{0x50534300, 0xffffff00, "Philips Semiconductor unknown", nullptr},
	{0x53494c22, 0xffffffff, "Silicon Laboratory Si3036", nullptr},
	{0x53494c23, 0xffffffff, "Silicon Laboratory Si3038", nullptr},
	{0x53494c00, 0xffffff00, "Silicon Laboratory unknown", nullptr},
	{0x54524102, 0xffffffff, "TriTech TR28022", nullptr},
	{0x54524103, 0xffffffff, "TriTech TR28023", nullptr},
	{0x54524106, 0xffffffff, "TriTech TR28026", nullptr},
	{0x54524108, 0xffffffff, "TriTech TR28028", nullptr},
	{0x54524123, 0xffffffff, "TriTech TR28602", nullptr},
	{0x54524100, 0xffffff00, "TriTech unknown", nullptr},
	{0x54584e20, 0xffffffff, "Texas Instruments TLC320AD9xC", nullptr},
	{0x54584e00, 0xffffff00, "Texas Instruments unknown", nullptr},
	{0x56494161, 0xffffffff, "VIA Technologies VT1612A", nullptr},
	{0x56494100, 0xffffff00, "VIA Technologies unknown", nullptr},
	{0x57454301, 0xffffffff, "Winbond W83971D", nullptr},
	{0x57454300, 0xffffff00, "Winbond unknown", nullptr},
	{0x574d4c00, 0xffffffff, "Wolfson WM9701A", nullptr},
	{0x574d4c03, 0xffffffff, "Wolfson WM9703/WM9707/WM9708", nullptr},
	{0x574d4c04, 0xffffffff, "Wolfson WM9704", nullptr},
	{0x574d4c05, 0xffffffff, "Wolfson WM9705/WM9710", nullptr},
	{0x574d4c00, 0xffffff00, "Wolfson unknown", nullptr},
	{0x594d4800, 0xffffffff, "Yamaha YMF743-S", nullptr},
	{0x594d4803, 0xffffffff, "Yamaha YMF753-S", nullptr},
	{0x594d4800, 0xffffff00, "Yamaha unknown", nullptr},
	{0x83847600, 0xffffffff, "SigmaTel STAC9700", nullptr},
	{0x83847601, 0xffffffff, "SigmaTel STAC9701/3/4/5", nullptr},
	{0x83847604, 0xffffffff, "SigmaTel STAC9704", nullptr},
	{0x83847608, 0xffffffff, "SigmaTel STAC9708", nullptr},
	{0x83847609, 0xffffffff, "SigmaTel STAC9721/23", nullptr},
	{0x83847644, 0xffffffff, "SigmaTel STAC9744/45", nullptr},
	{0x83847650, 0xffffffff, "SigmaTel STAC9750/51", nullptr},
	{0x83847652, 0xffffffff, "SigmaTel STAC9752/53", nullptr},
	{0x83847656, 0xffffffff, "SigmaTel STAC9756/57", nullptr},
	{0x83847658, 0xffffffff, "SigmaTel STAC9758/59", nullptr},
	{0x83847666, 0xffffffff, "SigmaTel STAC9766/67", nullptr},
	{0x83847684, 0xffffffff, "SigmaTel STAC9783/84", nullptr},
	{0x83847600, 0xffffff00, "SigmaTel unknown", nullptr},
	{0x43585428, 0xffffffff, "Conexant HSD11246", nullptr},
	{0x43585429, 0xffffffff, "Conexant D480 MDC V.92 Modem", nullptr},
	{0x43585430, 0xffffffff, "Conexant CXT48", nullptr},
	{0x43585400, 0xffffff00, "Conexant unknown", nullptr},
	{0, 0, nullptr, nullptr},
};
// Counts the terminating row as well, so it stands for 100 codec rows. Adding or removing a row
// means changing this number too.
static_assert(__arraycount(ac97codecid) == 101);

// The info of the quirk ports below: ordinal 0 clears the port's single bit and 1 sets it.
const struct ac97_enum_member on_off[] = {{"off", 0}, {"on", 1}};

// Fills ac97_source_info by position, so a field moved or added in that struct shifts these
// values. It describes a one-bit enumeration at bit o of register r, with no default value (-1),
// no mute, and links and class still unset (-1). The ofs field is four bits wide, so o must lie in
// 0 to 15.
#define QUIRK_PORT(d, q, r, o, f) \
	{"outputs", d, q, AUDIO_MIXER_ENUM, on_off, __arraycount(on_off), r, -1, 1, o, 0, 0, \
	    0, f, -1, -1, -1}

// Register offsets private to one chip. ALC650 and UCB1400 both use 0x6a for different registers,
// so a routine may run only for a codec whose row names it.
constexpr uint8_t VT1616_REG_IO_CONTROL = 0x5a, ALC650_REG_MULTI_CHANNEL = 0x6a;
constexpr uint8_t AD198X_REG_MISC = 0x76, UCB1400_REG_FEATURE_CSR1 = 0x6a,
		  UCB1400_REG_FEATURE_CSR2 = 0x6c;

// Center and lfe share bit 12 (mask 0x1000), so setting either switch changes both. They are
// separate rows because each depends on its own feature.
const struct ac97_source_info vt1616_ports[] = {
	QUIRK_PORT("surround", "mixtofront", VT1616_REG_IO_CONTROL, 11, AC97_CHECK_SURROUND),
	QUIRK_PORT("center", "mixtofront", VT1616_REG_IO_CONTROL, 12, AC97_CHECK_CENTER),
	QUIRK_PORT("lfe", "mixtofront", VT1616_REG_IO_CONTROL, 12, AC97_CHECK_LFE),
};

// Two switches per channel: one for the jack, one for the front mix. Center and lfe again share
// their bits, 10 for the jack and 2 for the mix, while surround has bits 9 and 1 to itself.
const struct ac97_source_info alc650_ports[] = {
	QUIRK_PORT("surround", "lineinjack", ALC650_REG_MULTI_CHANNEL, 9, AC97_CHECK_SURROUND),
	QUIRK_PORT("surround", "mixtofront", ALC650_REG_MULTI_CHANNEL, 1, AC97_CHECK_SURROUND),
	QUIRK_PORT("center", "micjack", ALC650_REG_MULTI_CHANNEL, 10, AC97_CHECK_CENTER),
	QUIRK_PORT("lfe", "micjack", ALC650_REG_MULTI_CHANNEL, 10, AC97_CHECK_LFE),
	QUIRK_PORT("center", "mixtofront", ALC650_REG_MULTI_CHANNEL, 2, AC97_CHECK_CENTER),
	QUIRK_PORT("lfe", "mixtofront", ALC650_REG_MULTI_CHANNEL, 2, AC97_CHECK_LFE),
};

// On these codecs the master and surround volume registers trade places.
int
ac97_ad198x_init(struct ac97_softc *as)
{
	uint16_t misc;
	// Read, then write back with bits 5 and 10 (0x0420) added, so the register's other bits
	// survive.
	ac97_read(as, AD198X_REG_MISC, &misc);
	ac97_write(as, AD198X_REG_MISC, (uint16_t)(misc | 0x0420));
	// The swap is done in one pass over the entries already present, so source_info must be filled
	// in before this runs. A second run would swap them back.
	for (int i = 0; i < as->num_source_info; i++) {
		struct ac97_source_info *si = &as->source_info[i];
		// Entries of other types keep their register, even when it is one of the two being
		// exchanged.
		if (si->type != AUDIO_MIXER_VALUE)
			continue;
		// The else matters: with two independent tests, an entry just moved to the surround
		// register would match the second one and be moved straight back.
		if (si->reg == AC97_REG_MASTER_VOLUME)
			si->reg = AC97_REG_SURR_MASTER;
		else if (si->reg == AC97_REG_SURR_MASTER)
			si->reg = AC97_REG_MASTER_VOLUME;
	}
	return 0;
}

int
ac97_alc650_init(struct ac97_softc *as)
{
	// A port that ac97_add_port cannot append (-1) is passed over and the remaining rows are still
	// tried.
	for (const struct ac97_source_info &p : alc650_ports)
		ac97_add_port(as, &p);
	return 0;
}

int
ac97_vt1616_init(struct ac97_softc *as)
{
	// Same handling as for the ALC650: a refused port does not stop the others.
	for (const struct ac97_source_info &p : vt1616_ports)
		ac97_add_port(as, &p);
	return 0;
}

int
ac97_ucb1400_init(struct ac97_softc *as)
{
	// Both registers are written whole, not merged with their old contents, so bits outside these
	// two values become 0.
	ac97_write(as, UCB1400_REG_FEATURE_CSR1, 0x0059);
	ac97_write(as, UCB1400_REG_FEATURE_CSR2, 0x1030);
	return 0;
}

} // namespace

// Returns a pointer into the static table, which the caller must not free, or null when not even a
// vendor row fits. An id such as 0x41445399 has no row of its own and comes back as the "Analog
// Devices unknown" row.
const struct ac97_codecid *
ac97_codec_lookup(uint32_t id)
{
	if (id == ac97codecid[0].id)
		return &ac97codecid[0];
	// The name test has to end the loop before the last row is compared: its id and mask are both
	// 0, so it would match every id.
	for (const struct ac97_codecid *c = ac97codecid; c->name != nullptr; c++)
		if (c->id == (id & c->mask))
			return c;
	return nullptr;
}
