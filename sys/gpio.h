/*
 * Fixes the byte layout of the records that programs pass through the GPIO ioctls; the
 * static_asserts hold that layout to the sizes the command words carry.
 */
#ifndef _SYS_GPIO_H_
#define _SYS_GPIO_H_

// General-purpose I/O pins as programs reach them through /dev/gpio: pin
// flags and values, and the ioctl records and commands.

#include "sys/types.h"

constexpr int GPIO_PIN_LOW = 0, GPIO_PIN_HIGH = 1;
constexpr int GPIO_PIN_INPUT = 0x0001, GPIO_PIN_OUTPUT = 0x0002, GPIO_PIN_INVIN = 0x0100,
    GPIO_PIN_PULSATE = 0x0800, GPIO_PIN_SET = 0x8000;

constexpr size_t GPIOMAXNAME = 64;

struct gpio_info {
	int32_t gpio_npins;
};
static_assert(sizeof(struct gpio_info) == 4);

struct gpio_req {
	char	gp_name[GPIOMAXNAME];
	int32_t	gp_pin;
	int32_t	gp_value;
};
static_assert(sizeof(struct gpio_req) == 72);
static_assert(offsetof(struct gpio_req, gp_value) == 68);

struct gpio_set {
	char	gp_name[GPIOMAXNAME];
	int32_t	gp_pin;
	int32_t	gp_caps;
	int32_t	gp_flags;
	char	gp_name2[GPIOMAXNAME];
};
static_assert(sizeof(struct gpio_set) == 140);
static_assert(offsetof(struct gpio_set, gp_name2) == 76);

struct gpio_attach {
	char	ga_dvname[16];
	int32_t	ga_offset;
	uint32_t ga_mask;
	uint32_t ga_flags;
};
static_assert(sizeof(struct gpio_attach) == 28);

// Bits 16 and up of a command carry its record's size: 0x8C is 140 for gpio_set, 0x48 is 72 for
// gpio_req, 0x1C is 28 for gpio_attach. Resizing a record means changing its command words too.
constexpr u_long GPIOINFO = 0x40044700, GPIOSET = 0xC08C4705, GPIOUNSET = 0xC08C4706,
    GPIOREAD = 0xC0484707, GPIOWRITE = 0xC0484708, GPIOTOGGLE = 0xC0484709,
    GPIOATTACH = 0xC01C470A;

#endif
