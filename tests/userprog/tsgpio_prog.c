// The TS-7200's GPIO devices from a program, as the first program of a
// root image: port F's one offered pin (gpio2 pin 0, the chip's pin 1) is
// the line the TS-ETH10's interrupt comes in on, claimed by its driver,
// so it reads 0 and ignores a write of 1; port A's pin 2 (gpio0), which
// no driver holds, set as an output and driven high reads 1. One line
// each, then it halts the board.
#include "lib.h"

#define CALL(name, num)							\
__attribute__((naked)) static int					\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_open, 5)
CALL(u_ioctl, 54)
CALL(u_dup2, 90)
CALL(u_reboot, 208)
CALL(u_mount, 410)
CALL(u_mknod, 450)

#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu
#define S_IFCHR 0020000
#define MNT_UPDATE 0x10000
#define GPIO_MAJOR 173
#define GPIOSET 0xC08C4705u
#define GPIOREAD 0xC0484707u
#define GPIOWRITE 0xC0484708u
#define GPIO_PIN_OUTPUT 0x2

struct gpio_req {
	char gp_name[64];
	int32_t gp_pin;
	int32_t gp_value;
};
_Static_assert(sizeof(struct gpio_req) == 72, "the kernel's request");

struct gpio_set {
	char gp_name[64];
	int32_t gp_pin;
	int32_t gp_caps;
	int32_t gp_flags;
	char gp_name2[64];
};
_Static_assert(sizeof(struct gpio_set) == 140, "the kernel's request");

// The pin's value read through the device (or the error).
static int
pin_read(int fd, int pin)
{
	static struct gpio_req req;
	memset(&req, 0, sizeof(req));
	req.gp_pin = pin;
	const int r = u_ioctl(fd, GPIOREAD, U(&req), 0, 0, 0);
	return r < 0 ? r : req.gp_value;
}

static int
pin_write(int fd, int pin, int value)
{
	static struct gpio_req req;
	memset(&req, 0, sizeof(req));
	req.gp_pin = pin;
	req.gp_value = value;
	return u_ioctl(fd, GPIOWRITE, U(&req), 0, 0, 0);
}

// The unit's node made and opened (or the error of either).
static int
open_unit(const char *path, int unit)
{
	const int r = u_mknod(U(path), S_IFCHR | 0600, GPIO_MAJOR << 8 | unit, 0, 0, 0);
	return r < 0 ? r : u_open(U(path), 2, 0, 0, 0, 0);
}

static void
say(const char *what, int v)
{
	out_str(what);
	out_dec(v);
	out_nl();
}

int
main(uint32_t ps_strings)
{
	(void)ps_strings;
	if (u_open(U("/dev/console"), 2, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	// The root comes up read-only; the nodes are made on it.
	static uint32_t args[32];
	u_mount(U("ext2fs"), U("/"), MNT_UPDATE, U(args), 0, 0);
	const int f = open_unit("/dev/gpio2", 2);
	say("gpio: gpio2 open ", f < 0 ? f : 0);
	if (f >= 0) {
		say("gpio: gpio2 pin 0 reads ", pin_read(f, 0));
		say("gpio: gpio2 pin 0 write 1 ", pin_write(f, 0, 1));
		say("gpio: gpio2 pin 0 then reads ", pin_read(f, 0));
	}
	const int a = open_unit("/dev/gpio0", 0);
	say("gpio: gpio0 open ", a < 0 ? a : 0);
	if (a >= 0) {
		static struct gpio_set set;
		memset(&set, 0, sizeof(set));
		set.gp_pin = 2;
		set.gp_flags = GPIO_PIN_OUTPUT;
		say("gpio: gpio0 pin 2 set output ", u_ioctl(a, GPIOSET, U(&set), 0, 0, 0));
		say("gpio: gpio0 pin 2 write 1 ", pin_write(a, 2, 1));
		say("gpio: gpio0 pin 2 then reads ", pin_read(a, 2));
	}
	out_flush();
	// Out on the line before the kernel's own lines.
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(8, 0, 0, 0, 0, 0);
	sys_exit(0);
}
