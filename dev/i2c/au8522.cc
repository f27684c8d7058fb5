// The Auvitek AU8522: a modulation is a fixed table of register writes,
// its status and signal-to-noise ratio a register or two decoded through
// the chip's tables. Its analog side picks the video input and sound path.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/module.h"
#include "lib/libkern/libkern.h"
#include "dev/dtv/dtvio.h"
#include "dev/i2c/au8522var.h"

// Runs the chip as a stateful handle: open allocates it and probes the chip, and close frees it.
// Each register access goes through a pair of helpers that build the chip's command bytes for
// iic_exec. Setting a modulation replays a register table and records the choice in
// current_modulation, and the digital status and signal-to-noise readers use that field to pick
// their register and decoding, so they report zero until a modulation is set. The analog calls
// (input, audio, signal, enable) don't consult it. Nothing here acquires the I2C bus, so that is
// left to the caller.
struct au8522 {
	device_t parent;
	i2c_tag_t i2c;
	i2c_addr_t i2c_addr;
	unsigned int if_freq;
	int current_modulation;		// -1 until set
};

namespace {

// One step of a register sequence. Tables are replayed from first entry to last, and a register
// may appear more than once.
struct reg_value {
	uint16_t reg;
	uint8_t val;
};

constexpr reg_value vsb8_table[] = {
	{0x090, 0x84}, {0x4092, 0x11}, {0x2005, 0x00}, {0x091, 0x80}, {0x0a3, 0x0c},
	{0x0a4, 0xe8}, {0x081, 0xc4}, {0x0a5, 0x40}, {0x0a7, 0x40}, {0x0a6, 0x67},
	{0x262, 0x20}, {0x21c, 0x30}, {0x0d8, 0x1a}, {0x227, 0xa0}, {0x121, 0xff},
	{0x0a8, 0xf0}, {0x0a9, 0x05}, {0x0aa, 0x77}, {0x0ab, 0xf0}, {0x0ac, 0x05},
	{0x0ad, 0x77}, {0x0ae, 0x41}, {0x0af, 0x66}, {0x21b, 0xcc}, {0x21d, 0x80},
	{0x0a4, 0xe8}, {0x231, 0x13},
};
// The count guards against a line lost or added while editing the table. Register 0x0a4 is listed
// twice on purpose of the count, so removing the repeat also trips this.
static_assert(sizeof(vsb8_table) / sizeof(vsb8_table[0]) == 27, "27 writes for 8-VSB");

// The two QAM sequences share these writes and differ in just four values: registers 0x210, 0x211,
// 0x212 and 0x502. Order matters, since 0x0a4 gets 0x00 near the start and 0xca near the end, and
// the later value must be the one that stays.
#define QAM_TABLE(r210, r211, r212, r502)                                          \
	{                                                                          \
		{0x0a3, 0x09}, {0x0a4, 0x00}, {0x081, 0xc4}, {0x0a5, 0x40},        \
		{0x0aa, 0x77}, {0x0ad, 0x77}, {0x0a6, 0x67}, {0x262, 0x20},        \
		{0x21c, 0x30}, {0x0b8, 0x3e}, {0x0b9, 0xf0}, {0x0ba, 0x01},        \
		{0x0bb, 0x18}, {0x0bc, 0x50}, {0x0bd, 0x00}, {0x0be, 0xea},        \
		{0x0bf, 0xef}, {0x0c0, 0xfc}, {0x0c1, 0xbd}, {0x0c2, 0x1f},        \
		{0x0c3, 0xfc}, {0x0c4, 0xdd}, {0x0c5, 0xaf}, {0x0c6, 0x00},        \
		{0x0c7, 0x38}, {0x0c8, 0x30}, {0x0c9, 0x05}, {0x0ca, 0x4a},        \
		{0x0cb, 0xd0}, {0x0cc, 0x01}, {0x0cd, 0xd9}, {0x0ce, 0x6f},        \
		{0x0cf, 0xf9}, {0x0d0, 0x70}, {0x0d1, 0xdf}, {0x0d2, 0xf7},        \
		{0x0d3, 0xc2}, {0x0d4, 0xdf}, {0x0d5, 0x02}, {0x0d6, 0x9a},        \
		{0x0d7, 0xd0}, {0x250, 0x0d}, {0x251, 0xcd}, {0x252, 0xe0},        \
		{0x253, 0x05}, {0x254, 0xa7}, {0x255, 0xff}, {0x256, 0xed},        \
		{0x257, 0x5b}, {0x258, 0xae}, {0x259, 0xe6}, {0x25a, 0x3d},        \
		{0x25b, 0x0f}, {0x25c, 0x0d}, {0x25d, 0xea}, {0x25e, 0xf2},        \
		{0x25f, 0x51}, {0x260, 0xf5}, {0x261, 0x06}, {0x21a, 0x00},        \
		{0x546, 0x40}, {0x210, r210}, {0x211, r211}, {0x212, r212},        \
		{0x213, 0x02}, {0x502, r502}, {0x121, 0x04}, {0x122, 0x04},        \
		{0x52e, 0x10}, {0x0a4, 0xca}, {0x0a7, 0x40}, {0x526, 0x01},        \
	}

constexpr reg_value qam64_table[] = QAM_TABLE(0xc7, 0xaa, 0xab, 0x00);
constexpr reg_value qam256_table[] = QAM_TABLE(0x26, 0xf6, 0x84, 0x01);
#undef QAM_TABLE
// Checking one table is enough, because both come from the same macro and so have the same length.
static_assert(sizeof(qam64_table) / sizeof(qam64_table[0]) == 72, "72 writes for QAM");

// A row applies to readings below its threshold and at or above the threshold of the row before
// it.
struct snr_step {
	uint16_t threshold;
	uint16_t snr;			// tenths of a dB
};

// Rows must stay in ascending threshold order, since the lookup stops at the first match. The
// closing 256 is above anything a uint8_t can hold, so a reading past the other rows still finds
// one.
constexpr snr_step vsb8_snr[] = {
	{0, 270}, {2, 250}, {3, 240}, {5, 230}, {7, 220}, {9, 210}, {12, 200}, {13, 195},
	{15, 190}, {17, 185}, {19, 180}, {21, 175}, {24, 170}, {27, 165}, {31, 160}, {32, 158},
	{33, 156}, {36, 152}, {37, 150}, {39, 148}, {40, 146}, {41, 144}, {43, 142}, {44, 140},
	{48, 135}, {50, 130}, {53, 125}, {56, 120}, {256, 115},
};

// Here a low reading is not a good one: anything under 15 gives 0, and the best figure, 29.0 dB,
// belongs to a reading of 15.
constexpr snr_step qam64_snr[] = {
	{15, 0}, {16, 290}, {17, 288}, {18, 286}, {19, 284}, {20, 282}, {21, 281}, {22, 279},
	{23, 277}, {24, 275}, {25, 273}, {26, 271}, {27, 269}, {28, 268}, {29, 266}, {30, 264},
	{31, 262}, {32, 260}, {33, 259}, {34, 258}, {35, 256}, {36, 255}, {37, 254}, {38, 252},
	{39, 251}, {40, 250}, {41, 249}, {42, 248}, {43, 246}, {44, 245}, {45, 244}, {46, 242},
	{47, 241}, {48, 240}, {50, 239}, {51, 238}, {53, 237}, {54, 236}, {56, 235}, {57, 234},
	{59, 233}, {60, 232}, {62, 231}, {63, 230}, {65, 229}, {67, 228}, {68, 227}, {70, 226},
	{71, 225}, {73, 224}, {74, 223}, {76, 222}, {78, 221}, {80, 220}, {82, 219}, {85, 218},
	{88, 217}, {90, 216}, {92, 215}, {93, 214}, {94, 212}, {95, 211}, {97, 210}, {99, 209},
	{101, 208}, {102, 207}, {104, 206}, {107, 205}, {111, 204}, {114, 203}, {118, 202},
	{122, 201}, {125, 200}, {128, 199}, {130, 198}, {132, 197}, {256, 190},
};

// Readings under 16 give 0, and 16 itself gives 40.0 dB. QAM-64 and QAM-256 read the same
// register, so the recorded modulation decides which table gives the right answer.
constexpr snr_step qam256_snr[] = {
	{16, 0}, {17, 400}, {18, 398}, {19, 396}, {20, 394}, {21, 392}, {22, 390}, {23, 388},
	{24, 386}, {25, 384}, {26, 382}, {27, 380}, {28, 379}, {29, 378}, {30, 377}, {31, 376},
	{32, 375}, {33, 374}, {34, 373}, {35, 372}, {36, 371}, {37, 370}, {38, 362}, {39, 354},
	{40, 346}, {41, 338}, {42, 330}, {43, 328}, {44, 326}, {45, 324}, {46, 322}, {47, 320},
	{48, 319}, {49, 318}, {50, 317}, {51, 316}, {52, 315}, {53, 314}, {54, 313}, {55, 312},
	{56, 311}, {57, 310}, {58, 308}, {59, 306}, {60, 304}, {61, 302}, {62, 300}, {63, 298},
	{65, 295}, {68, 294}, {70, 293}, {73, 292}, {76, 291}, {78, 290}, {79, 289}, {81, 288},
	{82, 287}, {83, 286}, {84, 285}, {85, 284}, {86, 283}, {88, 282}, {89, 281}, {256, 280},
};

int
au8522_write_1(struct au8522 *au, uint16_t reg, uint8_t val)
{
	// The register's high byte goes first with bit 0x80 marking a write, then the low byte, then
	// the value. Writing 0x20 to 0x0a4 sends 0x80, 0xa4, 0x20.
	const uint8_t cmd[3] = {(uint8_t)((reg >> 8) | 0x80), (uint8_t)reg, val};
	return iic_exec(au->i2c, I2C_OP_WRITE_WITH_STOP, au->i2c_addr, cmd, sizeof(cmd),
	    nullptr, 0, 0);
}

int
au8522_read_1(struct au8522 *au, uint16_t reg, uint8_t *val)
{
	// Reads mark the high byte with 0x40 instead. Register 0x4311 already has that bit, so it goes
	// out as 0x43, 0x11, while register 0x000 becomes 0x40, 0x00.
	const uint8_t cmd[2] = {(uint8_t)((reg >> 8) | 0x40), (uint8_t)reg};
	// The register address is sent without a stop, so the one-byte read that follows belongs to
	// the same exchange. If this part fails the read is not tried and *val is not filled in, so
	// callers test the error before using it.
	int error = iic_exec(au->i2c, I2C_OP_WRITE, au->i2c_addr, cmd, sizeof(cmd), nullptr, 0, 0);
	if (error == 0)
		error = iic_exec(au->i2c, I2C_OP_READ_WITH_STOP, au->i2c_addr, nullptr, 0, val, 1, 0);
	return error;
}

template <size_t N>
void
au8522_write_table(struct au8522 *au, const reg_value (&t)[N])
{
	// Taking the array by reference lets the length come from the table itself. A failed write
	// does not end the sequence.
	for (const reg_value &rv : t)
		(void)au8522_write_1(au, rv.reg, rv.val);
}

template <size_t N>
uint16_t
snr_lookup(const snr_step (&t)[N], uint8_t v)
{
	// With vsb8_snr, a reading of 10 passes thresholds 0 to 9 and stops at 12, giving 200, or 20.0
	// dB.
	for (const snr_step &s : t)
		if (s.threshold > v)
			return s.snr;
	return 0;
}

} // namespace

struct au8522 *
au8522_open(device_t parent, i2c_tag_t i2c, i2c_addr_t addr, unsigned int if_freq)
{
	struct au8522 *au = (struct au8522 *)kmem_alloc(sizeof(*au), KM_SLEEP);
	if (au == nullptr)
		return nullptr;
	au->parent = parent;
	au->i2c = i2c;
	au->i2c_addr = addr;
	au->if_freq = if_freq;
	// No modulation matches -1, so the status and signal-to-noise functions take their default
	// branch and return 0.
	au->current_modulation = -1;
	// These two writes double as a presence test: if either fails, the handle is freed and the
	// caller gets nullptr. The second is the same write as au8522_set_gate with true, so the gate
	// starts open.
	if (au8522_write_1(au, 0x0a4, 0x20) != 0 || au8522_write_1(au, 0x106, 0x01) != 0) {
		kmem_free(au, sizeof(*au));
		return nullptr;
	}
	return au;
}

void
au8522_close(struct au8522 *au)
{
	kmem_free(au, sizeof(*au));
}

int
au8522_set_modulation(struct au8522 *au, uint32_t modulation)
{
	switch (modulation) {
	case VSB_8:
		au8522_write_table(au, vsb8_table);
		break;
	case QAM_64:
		au8522_write_table(au, qam64_table);
		break;
	case QAM_256:
		au8522_write_table(au, qam256_table);
		break;
	// An unknown modulation is refused before any register is written, leaving the earlier setting
	// and current_modulation as they were.
	default:
		return EINVAL;
	}
	// Register values exist here for a 6 MHz intermediate frequency alone. Any other frequency is
	// logged, and the modulation is still recorded and 0 returned.
	if (au->if_freq == 6000000) {
		(void)au8522_write_1(au, 0x80b5, 0xfb);
		(void)au8522_write_1(au, 0x80b6, 0x8e);
		(void)au8522_write_1(au, 0x80b7, 0x39);
	} else {
		aprint_error_dev(au->parent, "au8522: unsupported if freq %dHz\n", (int)au->if_freq);
	}
	// Recorded after the table has been sent. From here on the status and signal-to-noise readers
	// decode for this modulation.
	au->current_modulation = (int)modulation;
	return 0;
}

int
au8522_set_gate(struct au8522 *au, bool open)
{
	return au8522_write_1(au, 0x106, open ? 1 : 0);
}

uint32_t
au8522_get_dtv_status(struct au8522 *au)
{
	uint8_t v;
	uint32_t status = 0;
	switch (au->current_modulation) {
	case QAM_64:
	case QAM_256:
		// A failed read is reported as no status bits, the same as no signal.
		if (au8522_read_1(au, 0x4541, &v) != 0)
			return 0;
		// The two bits are independent: 0x80 gives Viterbi, 0x20 gives signal and carrier. A
		// reading of 0xa0 sets both groups, and 0x20 alone shows a carrier without lock.
		if (v & 0x80)
			status |= FE_HAS_VITERBI;
		if (v & 0x20)
			status |= FE_HAS_SIGNAL | FE_HAS_CARRIER;
		break;
	case VSB_8:
		if (au8522_read_1(au, 0x4088, &v) != 0)
			return 0;
		// For 8-VSB both low bits must be set before anything is reported. A reading of 0x01 gives
		// 0, and 0x03 gives signal, carrier and Viterbi together.
		if ((v & 0x03) == 0x03)
			status |= FE_HAS_SIGNAL | FE_HAS_CARRIER | FE_HAS_VITERBI;
		break;
	default:
		return 0;
	}
	// Sync and lock have no bits of their own here; they are derived from Viterbi for both kinds
	// of modulation.
	if (status & FE_HAS_VITERBI)
		status |= FE_HAS_SYNC | FE_HAS_LOCK;
	return status;
}

uint16_t
au8522_get_snr(struct au8522 *au)
{
	uint8_t v;
	switch (au->current_modulation) {
	case VSB_8:
		// Zero stands for a failed read as well as for the lowest table result, so callers can't
		// tell the two apart.
		return au8522_read_1(au, 0x4311, &v) == 0 ? snr_lookup(vsb8_snr, v) : 0;
	case QAM_64:
		return au8522_read_1(au, 0x4522, &v) == 0 ? snr_lookup(qam64_snr, v) : 0;
	case QAM_256:
		return au8522_read_1(au, 0x4522, &v) == 0 ? snr_lookup(qam256_snr, v) : 0;
	default:
		return 0;
	}
}

int
au8522_set_input(struct au8522 *au, int vinput, int ainput)
{
	int error = au8522_write_1(au, 0x0a4, 0x20);
	switch (vinput) {
	case AU8522_VINPUT_CVBS:
	case AU8522_VINPUT_CVBS_TUNER:
		(void)au8522_write_1(au, 0x0a3, 0x12);
		(void)au8522_write_1(au, 0x082, 0x00);
		(void)au8522_write_1(au, 0x083, 0x0e);
		(void)au8522_write_1(au, 0x082, 0x10);
		// Composite from the connector and from the tuner share the whole setup except this
		// register, which gets 0xa2 or 0x28.
		error = au8522_write_1(au, 0x081, vinput == AU8522_VINPUT_CVBS ? 0xa2 : 0x28);
		break;
	case AU8522_VINPUT_SVIDEO:
		(void)au8522_write_1(au, 0x0a3, 0x02);
		(void)au8522_write_1(au, 0x081, 0x23);
		error = au8522_write_1(au, 0x083, 0x00);
		break;
	// An unconfigured or unknown video input ends here with the result of the first write, before
	// the sound path is touched.
	default:
		return error;
	}
	(void)au8522_write_1(au, 0x010, 0x00);
	(void)au8522_write_1(au, 0x011, vinput == AU8522_VINPUT_SVIDEO ? 0x04 : 0x00);
	(void)au8522_write_1(au, 0x012, 0x0f);
	error = au8522_write_1(au, 0x0a4, 0x9d);
	// Without a sound input the video setup is complete, and the audio registers keep their
	// values.
	if (ainput == AU8522_AINPUT_NONE)
		return error;
	(void)au8522_write_1(au, 0x0f2, 0x00);
	(void)au8522_write_1(au, 0x0f3, 0x00);
	// These three zeros are what au8522_set_audio writes to switch sound off, so the path is
	// changed while muted. An unknown sound input leaves it so.
	error = au8522_write_1(au, 0x0f4, 0x00);
	static constexpr reg_value sif[] = {{0x0a4, 0x9d}, {0x0f1, 0x82}, {0x0a5, 0x09},
		{0x606, 0x03}, {0x112, 0xc2}, {0x0f2, 0x7f}, {0x0f3, 0x7f}, {0x0f4, 0xff}};
	static constexpr reg_value line[] = {{0x101, 0x00}, {0x0f2, 0x7f}, {0x0f3, 0x7f},
		{0x0f1, 0x40}, {0x0a5, 0x04}, {0x606, 0x03}, {0x112, 0x02}, {0x0a4, 0x9d}};
	const reg_value *t = ainput == AU8522_AINPUT_SIF ? sif :
	    ainput == AU8522_AINPUT_LINE ? line : nullptr;
	if (t == nullptr)
		return error;
	// The bound is written out because t is a plain pointer. Both tables have eight entries and
	// must keep that length. The value returned is the result of the last write.
	for (int i = 0; i < 8; i++)
		error = au8522_write_1(au, t[i].reg, t[i].val);
	return error;
}

int
au8522_set_audio(struct au8522 *au, bool on)
{
	(void)au8522_write_1(au, 0x0f2, on ? 0x7f : 0x00);
	(void)au8522_write_1(au, 0x0f3, on ? 0x7f : 0x00);
	// The result reported is that of this last write.
	return au8522_write_1(au, 0x0f4, on ? 0xff : 0x00);
}

int
au8522_get_signal(struct au8522 *au)
{
	uint8_t v;
	if (au8522_read_1(au, 0x000, &v) != 0)
		return 0;
	// Both 0x80 and 0x20 must be set: 0xa0 or 0xff gives 1, 0x80 alone gives 0. A failed read also
	// counts as no signal.
	return (v & 0xa0) == 0xa0 ? 1 : 0;
}

void
au8522_enable(struct au8522 *au, bool on)
{
	if (on) {
		(void)au8522_write_1(au, 0x0a4, 0x01);
		// The chip gets a millisecond between the 0x01 write and 0x9d, the value au8522_set_input
		// also leaves in this register.
		delay(1000);
		(void)au8522_write_1(au, 0x0a4, 0x9d);
	} else {
		(void)au8522_write_1(au, 0x0a4, 0x10);
	}
}

int
au8522_modcmd(int cmd, void *)
{
	return module_cmd_nothing(cmd);
}

// Names iic as a required module, since the register helpers call iic_exec.
MODULE(MODULE_CLASS_DRIVER, au8522, "iic");
