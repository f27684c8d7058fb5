#ifndef _DEV_GPIO_GPIOVAR_H_
#define _DEV_GPIO_GPIOVAR_H_

// The GPIO framework: what a controller driver supplies, what the gpio
// bus gives the drivers attached to groups of its pins.

#include "sys/types.h"
#include "sys/device.h"
#include "sys/gpio.h"

struct gpio_pin {
	int	pin_num;
	int	pin_caps;
	int	pin_flags;
	int	pin_state;	// last value written, or read at attach
	int	pin_mapped;	// taken by a child driver
};

struct gpio_pin_controller {
	void	*gp_cookie;
	int	(*gp_gc_open)(void *, device_t);
	void	(*gp_gc_close)(void *, device_t);
	int	(*gp_pin_read)(void *, int);
	void	(*gp_pin_write)(void *, int, int);
	void	(*gp_pin_ctl)(void *, int, int);
};
typedef struct gpio_pin_controller *gpio_chipset_tag_t;

struct gpiobus_attach_args {
	gpio_chipset_tag_t gba_gc;
	struct gpio_pin *gba_pins;
	int	gba_npins;
};

struct gpio_attach_args {
	void	*ga_gpio;
	int	ga_offset;
	uint32_t ga_mask;
	const char *ga_dvname;
	uint32_t ga_flags;
};

constexpr int GPIO_PINMAP_MAX = 32;
struct gpio_pinmap {
	int	*pm_map;
	int	pm_size;
};

// The locators of a child of the bus.
enum : int { GPIOCF_OFFSET = 0, GPIOCF_MASK = 1, GPIOCF_FLAG = 2 };

int	gpiobus_print(void *, const char *);
int	gpio_pin_can_map(void *, int, uint32_t);
int	gpio_pin_map(void *, int, uint32_t, struct gpio_pinmap *);
void	gpio_pin_unmap(void *, struct gpio_pinmap *);
int	gpio_pin_read(void *, struct gpio_pinmap *, int);
void	gpio_pin_write(void *, struct gpio_pinmap *, int, int);
void	gpio_pin_ctl(void *, struct gpio_pinmap *, int, int);
int	gpio_pin_caps(void *, struct gpio_pinmap *, int);
int	gpio_npins(uint32_t);
int	gpio_modcmd(int, void *);

struct lwp;
struct cdevsw;
extern const struct cdevsw gpio_cdevsw;
int	gpioopen(dev_t, int, int, struct lwp *);
int	gpioclose(dev_t, int, int, struct lwp *);
int	gpioioctl(dev_t, u_long, void *, int, struct lwp *);

#endif
