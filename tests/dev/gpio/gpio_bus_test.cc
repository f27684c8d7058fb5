// The gpio bus as the board's tree attaches it: pins a child driver maps
// are busy to /dev/gpio (attach, write, unset) until unmapped.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/hw.h"
#include "sys/device.h"
#include "sys/lwp.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/marvell/mvsocvar.h"
#include "dev/cons.h"
#include "dev/gpio/gpiovar.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/kern/autoconf/autoconf_env.h"

KTEST(gpio_bus, mapped_pins_are_busy_to_the_device)
{
	autoconf_boot();
	set_cpufuncs();
	mvsoc_bootstrap(0xF1000000);
	orion_intr_bootstrap();
	nwindow = 8;
	nremap = 2;
	orion_getclks(0xF1000000);
	consinit();
	cpu_configure();
	device_t gpio0 = device_find_by_xname("gpio0");
	KT_ASSERT(gpio0 != nullptr);
	void *bus = device_private(gpio0);

	int pins[2], other[1];
	struct gpio_pinmap map = {pins, 0}, map2 = {other, 0};
	KT_EXPECT_EQ(gpio_pin_can_map(bus, 2, 0x3), 1);
	KT_ASSERT_EQ(gpio_pin_map(bus, 2, 0x3, &map), 0);
	KT_EXPECT_EQ(map.pm_size, 2);
	KT_EXPECT_EQ(pins[1], 3);
	KT_EXPECT_EQ(gpio_pin_can_map(bus, 3, 0x1), 0);
	KT_EXPECT_EQ(gpio_pin_map(bus, 3, 0x1, &map2), 1);
	KT_EXPECT_EQ(gpio_pin_map(bus, 40, 0x1, &map2), 1);	// no such pin

	const dev_t dev = makedev(173, 0);
	struct gpio_set set;
	memset(&set, 0, sizeof(set));
	set.gp_pin = 2;
	set.gp_flags = GPIO_PIN_OUTPUT;
	KT_EXPECT_EQ(gpioioctl(dev, GPIOSET, &set, FREAD | FWRITE, curlwp), 0);
	struct gpio_attach at;
	memset(&at, 0, sizeof(at));
	strlcpy(at.ga_dvname, "gpioled", sizeof(at.ga_dvname));
	at.ga_offset = 2;
	at.ga_mask = 0x1;
	KT_EXPECT_EQ(gpioioctl(dev, GPIOATTACH, &at, FREAD | FWRITE, curlwp), EBUSY);
	struct gpio_req req;
	memset(&req, 0, sizeof(req));
	req.gp_pin = 2;
	req.gp_value = 1;
	KT_EXPECT_EQ(gpioioctl(dev, GPIOWRITE, &req, FREAD | FWRITE, curlwp), EBUSY);
	KT_EXPECT_EQ(gpioioctl(dev, GPIOUNSET, &set, FREAD | FWRITE, curlwp), EBUSY);

	// The child's own writes go through and are recorded.
	gpio_pin_write(bus, &map, 0, 1);
	KT_EXPECT_EQ(gpio_pin_caps(bus, &map, 0),
	    GPIO_PIN_INPUT | GPIO_PIN_OUTPUT | GPIO_PIN_INVIN | GPIO_PIN_PULSATE);
	gpio_pin_unmap(bus, &map);
	req.gp_value = 0;
	KT_EXPECT_EQ(gpioioctl(dev, GPIOWRITE, &req, FREAD | FWRITE, curlwp), 0);
	KT_EXPECT_EQ(req.gp_value, 1);	// the state the child wrote
	// No driver of that name exists: no candidate.
	KT_EXPECT_EQ(gpioioctl(dev, GPIOATTACH, &at, FREAD | FWRITE, curlwp), EINVAL);
}
