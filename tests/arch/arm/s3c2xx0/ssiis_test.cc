// The MINI2440's sound on the I2S controller's model: the glue's attach
// sets the L3 pins, one open at a time, rates outside the codec's list
// refused, and a playback set-up writes the controller's words.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/device.h"
#include "sys/audioio.h"
#include "sys/kmem.h"
#include "sys/hw.h"
#include "lib/libkern/libkern.h"
#include "dev/audio_if.h"
#include "arch/arm/s3c2xx0/s3c2440_i2s.h"
#include "arch/brimos/mini2440/udassiovar.h"
#include "tests/arch/arm/s3c2xx0/s3c2440_units_env.h"
#include "tests/arch/arm/s3c2xx0/s3c2xx0_env.h"
#include "tests/runner/ktest.h"

extern struct cfattach ssiis_ca;
extern struct cfattach udassio_ca;

namespace {

constexpr uint32_t IISCON = 0x55000000, IISMOD = 0x55000004, IISPSR = 0x55000008,
    IISFCON = 0x5500000C, GPBCON = 0x56000010, GPBDAT = 0x56000014, CLKCON = 0x4C00000C;

struct s3c2440_i2s_softc i2s;
struct uda_ssio_softc glue;
struct device glue_dev;
const struct audio_hw_if *hw;
void *hdl;

void
attach(void)
{
	units_attach(&ssiis_ca, &i2s, sizeof(i2s), "ssiis0");
	memset(&glue, 0, sizeof(glue));
	glue_dev = {};
	glue_dev.dv_private = &glue;
	strlcpy(glue_dev.dv_xname, "udassio0", sizeof(glue_dev.dv_xname));
	hw = nullptr;
	udassio_ca.ca_attach(nullptr, &glue_dev, &i2s);
}

} // namespace

// The audio layer's side, as the glue hands it over.
device_t
audio_attach_mi(const struct audio_hw_if *h, void *handle, device_t)
{
	hw = h;
	hdl = handle;
	return nullptr;
}

// The glue's locks, buffers and transfers: no test here allocates,
// waits or moves samples, so reaching one is a fault.
void
mutex_init(kmutex_t *, kmutex_type_t, int)
{
}

void
mutex_spin_enter(kmutex_t *)
{
	panic("mutex_spin_enter: not in these tests");
}

void
mutex_spin_exit(kmutex_t *)
{
	panic("mutex_spin_exit: not in these tests");
}

void *
kmem_alloc(size_t, km_flag_t)
{
	panic("kmem_alloc: not in these tests");
}

void *
kmem_zalloc(size_t, km_flag_t)
{
	panic("kmem_zalloc: not in these tests");
}

void
kmem_free(void *, size_t)
{
	panic("kmem_free: not in these tests");
}

struct dmac_xfer *
s3c2440_dmac_allocate_xfer(int)
{
	panic("s3c2440_dmac_allocate_xfer: not in these tests");
}

void
s3c2440_dmac_free_xfer(struct dmac_xfer *)
{
	panic("s3c2440_dmac_free_xfer: not in these tests");
}

int
s3c2440_dmac_start_xfer(struct dmac_xfer *)
{
	panic("s3c2440_dmac_start_xfer: not in these tests");
}

void
s3c2440_dmac_abort_xfer(struct dmac_xfer *)
{
	panic("s3c2440_dmac_abort_xfer: not in these tests");
}

KTEST(udassio, attach_sets_the_l3_pins_and_offers_the_codec)
{
	attach();
	KT_ASSERT(hw == &uda1341_hw_if);
	KT_EXPECT(hdl == &glue.sc_uda1341);
	KT_EXPECT_EQ(s3c_env_reg(CLKCON) & 0x20000u, 0x20000u);
	KT_EXPECT_EQ(s3c_env_reg(GPBCON) & 0x3F0u, 0x150u);
	// After the codec's start-up bytes the bus rests with clock and mode
	// high, data low.
	KT_EXPECT_EQ(s3c_env_reg(GPBDAT) & 0x1Cu, 0x14u);
	struct audio_device d;
	KT_EXPECT_EQ(hw->getdev(hdl, &d), 0);
	KT_EXPECT_EQ(memcmp(d.name, "MINI2240-UDA1341", 16), 0);
	KT_EXPECT_EQ(strcmp(d.config, "uda_ssio"), 0);
}

// Each L3 write is one byte on the bus as the codec reads it, least
// significant bit first, the address bytes with the mode pin low, and no
// clock edge left over.
KTEST(udassio, an_l3_write_clocks_out_its_byte_in_its_mode)
{
	attach();
	KT_ASSERT_EQ(hw_test_hook("s3c_l3", -2), 0);
	static const struct {
		int mode;
		uint8_t value;
	} writes[] = {{UDA1341_L3_ADDR, UDA1341_L3_ADDR_STATUS}, {UDA1341_L3_DATA, 0xA5},
	    {UDA1341_L3_DATA, 0x01}, {UDA1341_L3_DATA, 0x80}, {UDA1341_L3_ADDR, UDA1341_L3_ADDR_DATA0},
	    {UDA1341_L3_DATA, 0xFF}, {UDA1341_L3_DATA, 0x00}};
	for (const auto &w : writes)
		uda_ssio_l3_write(nullptr, w.mode, w.value);
	int i = 0;
	for (const auto &w : writes)
		KT_EXPECT_EQ(hw_test_hook("s3c_l3", i++), (w.mode == UDA1341_L3_DATA ? 0x100 : 0) | w.value);
	KT_EXPECT_EQ(hw_test_hook("s3c_l3", i), -1);
	KT_EXPECT_EQ(hw_test_hook("s3c_l3", -1), 0);
}

KTEST(udassio, a_second_open_is_busy_until_closed)
{
	attach();
	KT_EXPECT_EQ(hw->open(hdl, 0), EINVAL);
	KT_EXPECT_EQ(hw->open(hdl, FWRITE), 0);
	KT_EXPECT_EQ(hw->open(hdl, FWRITE), EBUSY);
	KT_EXPECT_EQ(hw->open(hdl, FREAD), EBUSY);
	hw->close(hdl);
	KT_EXPECT_EQ(hw->open(hdl, FREAD), 0);
}

KTEST(udassio, rates_outside_the_list_are_refused)
{
	attach();
	const u_int rates[] = {96000, 44099, 7999, 0};
	for (u_int r : rates) {
		audio_params_t p = {r, AUDIO_ENCODING_SLINEAR_LE, 16, 16, 2};
		audio_params_t rec = p;
		stream_filter_list_t pf = {}, rf = {};
		KT_EXPECT_EQ(hw->set_params(hdl, AUMODE_PLAY, AUMODE_PLAY, &p, &rec, &pf, &rf),
		    EINVAL);
	}
	KT_EXPECT_EQ(s3c_env_reg(IISCON), 0u);
}

KTEST(udassio, playback_at_44100_sets_up_the_controller)
{
	attach();
	audio_params_t p = {44100, AUDIO_ENCODING_SLINEAR_LE, 16, 16, 2};
	audio_params_t rec = p;
	stream_filter_list_t pf = {}, rf = {};
	KT_ASSERT_EQ(hw->set_params(hdl, AUMODE_PLAY, AUMODE_PLAY, &p, &rec, &pf, &rf), 0);
	// PCLK 50 MHz / (44100 x 384) = 2, in both prescaler fields.
	KT_EXPECT_EQ(s3c_env_reg(IISPSR), 2u * 33);
	KT_EXPECT_EQ(s3c_env_reg(IISFCON), 0xA000u);
	// Transmit, MSB-justified, 384 fs, 48 fs bit clock, 16 bits.
	KT_EXPECT_EQ(s3c_env_reg(IISMOD), 0x80u | 0x10 | 0x4 | 0x2 | 0x8);
	KT_EXPECT_EQ(s3c_env_reg(IISCON), 0x23u);
	KT_EXPECT_EQ(glue.sc_uda1341.sc_system_clock, UDA1341_CLOCK_384);
}

KTEST(ssiis, commit_without_a_direction_or_with_a_bad_clock_is_refused)
{
	units_attach(&ssiis_ca, &i2s, sizeof(i2s), "ssiis0");
	KT_EXPECT_EQ(s3c2440_i2s_commit(&i2s), EINVAL);
	s3c2440_i2s_set_direction(&i2s, S3C2440_I2S_OUT);
	KT_EXPECT_EQ(s3c2440_i2s_commit(&i2s), EINVAL);	// no master clock yet
	s3c2440_i2s_set_sample_rate(&i2s, 8000);
	KT_EXPECT_EQ(s3c2440_i2s_commit(&i2s), 0);
}

namespace {

constexpr uint32_t GPECON = 0x56000040, GPEUP = 0x56000048;

void
pins_preset(void)
{
	(void)hw_reg_write(GPECON, 4, 0xffffffffu);
	(void)hw_reg_write(GPEUP, 4, 0x100u);
}

} // namespace

// Attachment: the controller's clock on, port E pins 0-4 given to the
// controller (function 2) with their pull-ups off, the other pins and
// clocks left; a 48 fs bit clock and no master clock until a rate is set.
KTEST(ssiis, attach_takes_port_e_pins_0_to_4_and_the_clock)
{
	s3c_env_attach();
	const uint32_t clkcon = s3c_env_reg(CLKCON);
	units_attach(&ssiis_ca, &i2s, sizeof(i2s), "ssiis0", pins_preset);
	KT_EXPECT_EQ(s3c_env_reg(CLKCON), clkcon | 0x20000u);
	KT_EXPECT_EQ(s3c_env_reg(GPECON), 0xfffffeaau);
	KT_EXPECT_EQ(s3c_env_reg(GPEUP), 0x11fu);
	KT_EXPECT_EQ(s3c2440_i2s_get_serial_clock(&i2s), 48);
	KT_EXPECT_EQ(s3c2440_i2s_get_master_clock(&i2s), 0);
	KT_EXPECT_EQ(i2s.sc_dr.ds_addr, (bus_addr_t)0x55000010);
	KT_EXPECT_EQ(i2s.sc_dr.ds_len, (bus_size_t)4);
}

// The words a commit writes for each direction, bus format, master and
// bit clock and sample width; a clock the controller has not, or no
// direction, is refused with nothing written.
KTEST(ssiis, commit_writes_the_words_of_each_setting)
{
	units_attach(&ssiis_ca, &i2s, sizeof(i2s), "ssiis0");
	const struct {
		int dir, format;
		u_int mclk, sclk, width;
		int error;
		uint32_t fcon, mod, con;
	} rows[] = {
		{S3C2440_I2S_OUT, 0, 256, 16, 8, 0, 0xA000, 0x80, 0x23},
		{S3C2440_I2S_IN, 0, 256, 16, 8, 0, 0x5000, 0x40, 0x13},
		{S3C2440_I2S_OUT | S3C2440_I2S_IN, 0, 256, 16, 8, 0, 0xF000, 0xC0, 0x33},
		{S3C2440_I2S_OUT | 0x4, 0, 256, 16, 8, 0, 0xA000, 0x80, 0x23},
		{S3C2440_I2S_IN, S3C2440_I2S_BUS_MSB, 256, 16, 8, 0, 0x5000, 0x50, 0x13},
		{S3C2440_I2S_IN, 2, 256, 16, 8, 0, 0x5000, 0x40, 0x13},
		{S3C2440_I2S_IN, 0, 384, 16, 8, 0, 0x5000, 0x44, 0x13},
		{S3C2440_I2S_IN, 0, 256, 32, 8, 0, 0x5000, 0x41, 0x13},
		{S3C2440_I2S_IN, 0, 256, 48, 8, 0, 0x5000, 0x42, 0x13},
		{S3C2440_I2S_IN, 0, 256, 16, 16, 0, 0x5000, 0x48, 0x13},
		{S3C2440_I2S_OUT, S3C2440_I2S_BUS_MSB, 384, 48, 16, 0, 0xA000, 0x9e, 0x23},
		{S3C2440_I2S_IN, 0, 512, 16, 8, EINVAL, 0, 0, 0},
		{S3C2440_I2S_IN, 0, 255, 16, 8, EINVAL, 0, 0, 0},
		{S3C2440_I2S_IN, 0, 256, 64, 8, EINVAL, 0, 0, 0},
		{S3C2440_I2S_IN, 0, 256, 17, 8, EINVAL, 0, 0, 0},
		{0x4, 0, 256, 16, 8, EINVAL, 0, 0, 0},
	};
	for (const auto &r : rows) {
		(void)hw_reg_write(IISFCON, 4, 0);
		(void)hw_reg_write(IISMOD, 4, 0);
		(void)hw_reg_write(IISCON, 4, 0);
		s3c2440_i2s_set_direction(&i2s, r.dir);
		s3c2440_i2s_set_bus_format(&i2s, r.format);
		s3c2440_i2s_set_sample_width(&i2s, (int)r.width);
		i2s.sc_master_clock = r.mclk;
		i2s.sc_serial_clock = r.sclk;
		KT_EXPECT_EQ(s3c2440_i2s_commit(&i2s), r.error);
		KT_EXPECT_EQ(s3c_env_reg(IISFCON) & 0xf000, r.fcon);
		KT_EXPECT_EQ(s3c_env_reg(IISMOD) & 0x1ff, r.mod);
		KT_EXPECT_EQ(s3c_env_reg(IISCON) & 0x3f, r.con);
	}
}

// A rate's prescaler: the peripheral clock over the rate times 384 (the
// master clock a rate sets), the same 5-bit value in both fields.
KTEST(ssiis, each_rate_sets_its_prescaler_in_both_fields)
{
	units_attach(&ssiis_ca, &i2s, sizeof(i2s), "ssiis0");
	const struct {
		int rate;
		uint32_t psr;
	} rows[] = {{44100, 2 * 33}, {8000, 16 * 33}, {22050, 5 * 33}, {4000, 0},
	    {130208, 1 * 33}, {130209, 0}};
	for (const auto &r : rows) {
		s3c2440_i2s_set_sample_rate(&i2s, r.rate);
		KT_EXPECT_EQ(s3c2440_i2s_get_master_clock(&i2s), 384);
		KT_EXPECT_EQ(s3c_env_reg(IISPSR) & 0x3ff, r.psr);
	}
}
