// Screen 0 of wsdisplay0 with the VT100 emulation, for a freestanding
// program on the RPI's frame buffer that has defined u_open, u_ioctl and
// u_mknod before including this: the device nodes made, the screen added
// and opened.
#pragma once
#include <stdint.h>

struct fbscreen_add { int32_t idx; uint32_t type, emul; };

// The screen's descriptor or a negative errno; *cfg gets the control
// node's open (0 or a negative errno), *added the add's result.
static int
fbscreen_open(int *cfg, int *added)
{
	enum { O_RDWR_ = 2, S_IFCHR_ = 0x2000 };
	static struct fbscreen_add as;
	u_mknod((uint32_t)"/dev/fbcfg", S_IFCHR_ | 0600, 60 << 8 | 255, 0, 0, 0);
	u_mknod((uint32_t)"/dev/fbscr0", S_IFCHR_ | 0600, 60 << 8 | 0, 0, 0, 0);
	const int fd = u_open((uint32_t)"/dev/fbcfg", O_RDWR_, 0, 0, 0, 0);
	*cfg = fd < 0 ? fd : 0;
	as.idx = 0;
	as.type = (uint32_t)"default";
	as.emul = (uint32_t)"vt100";
	*added = u_ioctl((uint32_t)fd, 0x800c574eu, (uint32_t)&as, 0, 0, 0);
	return u_open((uint32_t)"/dev/fbscr0", O_RDWR_, 0, 0, 0, 0);
}
