// A driver's bus and console for kernel tests of a chip on the simulated
// board: a bus space whose accesses go straight to the board's registers
// (one no device answers stops the test), and what the kernel prints
// while a test listens, kept to be searched.
#ifndef _TESTS_SUPPORT_TSUP_REGS_H_
#define _TESTS_SUPPORT_TSUP_REGS_H_

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/bus.h"
#include "kern/subr_prf.h"
#include "lib/libkern/libkern.h"

inline uint32_t
tsup_reg_read(bus_space_handle_t h, bus_size_t o, int width)
{
	uint32_t v = 0;
	if (hw_reg_read((uint32_t)(h + o), (uint32_t)width, &v) != 0)
		panic("test bus: read %#x", (unsigned)(h + o));
	return v;
}

inline void
tsup_reg_write(bus_space_handle_t h, bus_size_t o, int width, uint32_t v)
{
	if (hw_reg_write((uint32_t)(h + o), (uint32_t)width, v) != 0)
		panic("test bus: write %#x", (unsigned)(h + o));
}

inline struct bus_space tsup_reg_bst = [] {
	struct bus_space t;
	memset(&t, 0, sizeof t);
	t.bs_r_1 = [](void *, bus_space_handle_t h, bus_size_t o) {
		return (uint8_t)tsup_reg_read(h, o, 1);
	};
	t.bs_r_2 = [](void *, bus_space_handle_t h, bus_size_t o) {
		return (uint16_t)tsup_reg_read(h, o, 2);
	};
	t.bs_r_4 = [](void *, bus_space_handle_t h, bus_size_t o) {
		return tsup_reg_read(h, o, 4);
	};
	t.bs_w_1 = [](void *, bus_space_handle_t h, bus_size_t o, uint8_t v) {
		tsup_reg_write(h, o, 1, v);
	};
	t.bs_w_2 = [](void *, bus_space_handle_t h, bus_size_t o, uint16_t v) {
		tsup_reg_write(h, o, 2, v);
	};
	t.bs_w_4 = [](void *, bus_space_handle_t h, bus_size_t o, uint32_t v) {
		tsup_reg_write(h, o, 4, v);
	};
	t.bs_barrier = [](void *, bus_space_handle_t, bus_size_t, bus_size_t, int) {};
	return t;
}();

struct tsup_heard {
	char text[8192];
	size_t len;
	void (*saved)(int);
};
inline struct tsup_heard tsup_heard;

inline void
tsup_hear_putc(int c)
{
	if (tsup_heard.len + 1 < sizeof tsup_heard.text) {
		tsup_heard.text[tsup_heard.len++] = (char)c;
		tsup_heard.text[tsup_heard.len] = '\0';
	}
}

// Starts keeping what the kernel prints, from nothing.
inline void
tsup_hear(void)
{
	tsup_heard.len = 0;
	tsup_heard.text[0] = '\0';
	tsup_heard.saved = v_putc;
	v_putc = tsup_hear_putc;
}

// Stops keeping it; what was kept stays to be searched.
inline void
tsup_hear_end(void)
{
	v_putc = tsup_heard.saved;
}

inline bool
tsup_heard_line(const char *s)
{
	return strstr(tsup_heard.text, s) != nullptr;
}

#endif
