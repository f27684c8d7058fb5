// The S3C2410's SPI set-up and the SMDK2410's keyboard on the model's SPI
// block: key code bytes queued on the model's keyboard raise external
// interrupt 1, are read one per attention and reach wskbd (a recorder
// here) as key events from the soft interrupt; the codes dropped, a
// disabled keyboard, the ring's limit, the keymap and the access
// operations.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/intr.h"
#include "sys/hw.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/s3c2xx0/s3c2410reg.h"
#include "arch/arm/s3c2xx0/s3c2xx0var.h"
#include "arch/arm/s3c2xx0/s3c2410_spivar.h"
#include "arch/brimos/smdk2410/sskbdvar.h"
#include "dev/wscons/wskbdvar.h"
#include "dev/wscons/wsksymvar.h"
#include "dev/wscons/wseventvar.h"
#include "tests/arch/arm/s3c2xx0/s3c2xx0_env.h"
#include "tests/runner/ktest.h"

namespace {

struct event {
	u_int type;
	int value;
};
struct event events[64];
int nevents;

} // namespace

void
wskbd_input(struct device *, u_int type, int value)
{
	if (nevents < (int)__arraycount(events))
		events[nevents++] = {type, value};
}

namespace {

struct ssspi_softc spi;
struct sskbd_softc kbd;
constexpr uint32_t SPI1 = 0x59000020;

void
attach(void)
{
	s3c_env_attach();
	spi = {};
	spi.sc_iot = s3c2xx0_softc->sc_iot;
	spi.sc_ioh = SPI1;
	spi.sc_gpio_ioh = s3c2xx0_softc->sc_gpio_ioh;
	spi.sc_index = 1;
	spi.sc_pclk = 50000000;
	kbd = {};
	kbd.iot = spi.sc_iot;
	kbd.spi = &spi;
	kbd.gpio_ioh = spi.sc_gpio_ioh;
	kbd.soft_ih = softint_establish(SOFTINT_SERIAL, sskbd_soft_intr, &kbd);
	KT_EXPECT_EQ(sskbd_init(&kbd), 0);
	nevents = 0;
}

uint32_t
srcpnd(void)
{
	return s3c_env_reg(0x4a000000);
}

// What the interrupts do for each attention the keyboard raised: the
// attention handler clocks a byte, the SPI handler takes it.
int
serve(void)
{
	int n = 0;
	while (srcpnd() & 0x2) {
		bus_space_write_4(kbd.iot, 0x4a000000, 0, 0x2);	// SRCPND: clear EINT1
		if (sskbd_atn_intr(&kbd) == 0)
			break;
		KT_EXPECT(srcpnd() & (1u << 29));
		bus_space_write_4(kbd.iot, 0x4a000000, 0, 1u << 29);
		KT_EXPECT_EQ(sskbd_spi_intr(&kbd), 1);
		n++;
	}
	return n;
}

} // namespace

KTEST(sskbd, init_sets_the_pins_and_the_channel)
{
	attach();
	KT_EXPECT_EQ(s3c_env_reg(SPI1 + SPPRE), 249u);
	KT_EXPECT_EQ(s3c_env_reg(SPI1 + SPCON), 0x38u);
	KT_EXPECT_EQ(s3c_env_reg(S3C2410_GPIO_BASE + GPBCON) & 0x3003, 0x1001u);
	KT_EXPECT_EQ(s3c_env_reg(S3C2410_GPIO_BASE + GPBDAT) & 0x41, 0x41u);
	KT_EXPECT_EQ(s3c_env_reg(S3C2410_GPIO_BASE + GPFCON) & 0xc, 0x8u);
	KT_EXPECT_EQ(s3c_env_reg(S3C2410_GPIO_BASE + GPGCON) & 0xfcc0, 0xfc00u);
	// The prescaler's range, PCLK 50 MHz.
	static const struct {
		int hz, result;
		uint32_t sppre;
	} rates[] = {
		{100000, 0, 249}, {12500000, 0, 1}, {97656, 0, 255}, {25000000, -1, 255},
		{97000, -1, 255}, {1, 0, 255},
	};
	for (const auto &r : rates) {
		KT_EXPECT_EQ(s3c24x0_spi_setup(&spi, 0x18, r.hz, 0), r.result);
		KT_EXPECT_EQ(s3c_env_reg(SPI1 + SPPRE), r.sppre);
	}
	// Channel 0 with its slave select.
	struct ssspi_softc c0 = spi;
	c0.sc_index = 0;
	c0.sc_ioh = 0x59000000;
	KT_EXPECT_EQ(s3c24x0_spi_setup(&c0, 0x18, 100000, 1), 0);
	KT_EXPECT_EQ(s3c_env_reg(S3C2410_GPIO_BASE + GPGCON) & 0x30, 0x30u);
	KT_EXPECT_EQ(s3c_env_reg(S3C2410_GPIO_BASE + GPECON) & 0x0fc00000, 0x0fc00000u);
	KT_EXPECT_EQ(s3c_env_reg(0x59000000 + SPPRE), 249u);
}

KTEST(sskbd, bytes_become_key_events_and_bad_codes_none)
{
	attach();
	KT_EXPECT_EQ(sskbd_accessops.enable(&kbd, 1), 0);
	// 13: code 12 down, 0x8d: its release; 0x00, 0x80, 0x72 and 0xf5
	// (bit 7 aside above 0x71) give nothing; 0x71 is code 112.
	static const uint8_t bytes[] = {13, 0x8d, 0x00, 0x80, 0x72, 0xf5, 0x71};
	for (uint8_t b : bytes)
		hw_test_hook("s3c_key", b);
	KT_EXPECT_EQ(serve(), 7);
	KT_EXPECT_EQ(hw_test_hook("s3c_kbd_held", 0), 0);
	// Chip select back high after each byte.
	KT_EXPECT_EQ(s3c_env_reg(S3C2410_GPIO_BASE + GPBDAT) & 0x40, 0x40u);
	KT_EXPECT_EQ(nevents, 0);
	s3c_env_run_softints();
	KT_ASSERT_EQ(nevents, 3);
	KT_EXPECT_EQ(events[0].type, WSCONS_EVENT_KEY_DOWN);
	KT_EXPECT_EQ(events[0].value, 12);
	KT_EXPECT_EQ(events[1].type, WSCONS_EVENT_KEY_UP);
	KT_EXPECT_EQ(events[1].value, 12);
	KT_EXPECT_EQ(events[2].value, 112);
	// A spurious SPI interrupt reads nothing.
	KT_EXPECT_EQ(sskbd_spi_intr(&kbd), 0);
}

KTEST(sskbd, disabled_bytes_are_read_and_dropped)
{
	attach();
	const int64_t shifts = hw_test_hook("s3c_spi_shifts", 0);
	hw_test_hook("s3c_key", 13);
	hw_test_hook("s3c_key", 14);
	KT_EXPECT_EQ(serve(), 2);
	KT_EXPECT_EQ(hw_test_hook("s3c_spi_shifts", 0) - shifts, 2);
	s3c_env_run_softints();
	KT_EXPECT_EQ(nevents, 0);
}

KTEST(sskbd, a_16th_byte_waits_until_the_ring_drains)
{
	attach();
	KT_EXPECT_EQ(sskbd_accessops.enable(&kbd, 1), 0);
	for (int i = 0; i < 16; i++)
		hw_test_hook("s3c_key", 13);
	KT_EXPECT_EQ(serve(), 15);
	KT_EXPECT_EQ(hw_test_hook("s3c_kbd_held", 0), 1);
	s3c_env_run_softints();
	KT_EXPECT_EQ(nevents, 15);
	// The keyboard signals again; now there is room.
	hw_test_hook("s3c_extint", 1);
	KT_EXPECT_EQ(serve(), 1);
	KT_EXPECT_EQ(hw_test_hook("s3c_kbd_held", 0), 0);
	s3c_env_run_softints();
	KT_EXPECT_EQ(nevents, 16);
}

KTEST(sskbd, keymap_and_access_operations)
{
	const struct wscons_keydesc *d = sskbd_keymapdata.keydesc;
	KT_EXPECT_EQ(d[0].name, 0x80u);
	KT_EXPECT_EQ(d[0].map_size, 192);
	KT_EXPECT_EQ(d[1].name, 0u);
	// Code, plain, shifted for a few keys of the table.
	static const keysym_t want[][3] = {
		{12, 'a', 'A'}, {0, 0xf107, 0xf107}, {56, '2', '@'}, {89, 0x0d, 0x0d},
		{105, 0xf385, 0xf383}, {110, 0xf387, 0xf388}, {109, ' ', ' '},
	};
	for (const auto &w : want) {
		int found = 0;
		for (int i = 0; i < d[0].map_size; i += 3)
			if (d[0].map[i] == KS_KEYCODE(w[0]) && d[0].map[i + 1] == w[1] &&
			    d[0].map[i + 2] == w[2])
				found++;
		KT_EXPECT_EQ(found, 1);
	}
	u_int type = 0;
	KT_EXPECT_EQ(sskbd_accessops.ioctl(nullptr, 0x40045700, &type, 0, nullptr), 0);
	KT_EXPECT_EQ(type, 7u);
	KT_EXPECT_EQ(sskbd_accessops.ioctl(nullptr, WSKBDIO_COMPLEXBELL, nullptr, 0, nullptr), 0);
	KT_EXPECT_EQ(sskbd_accessops.ioctl(nullptr, 0x40045701, &type, 0, nullptr), EPASSTHROUGH);
}
