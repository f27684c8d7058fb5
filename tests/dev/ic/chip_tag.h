#ifndef _TESTS_DEV_IC_CHIP_TAG_H_
#define _TESTS_DEV_IC_CHIP_TAG_H_

// A bus-space tag whose accesses reach a chip model through its two test
// hooks: a read calls the first with width << 16 | offset, a write the
// second with width << 48 | offset << 32 | value. The tag's cookie
// holds the hooks' names.

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/hw.h"
#include "lib/libkern/libkern.h"

struct chip_hooks {
	const char	*ch_rd;
	const char	*ch_wr;
};

inline int64_t
chip_tag_read(void *c, bus_size_t o, int64_t width)
{
	return hw_test_hook(((const struct chip_hooks *)c)->ch_rd, width << 16 | (int64_t)o);
}

inline void
chip_tag_write(void *c, bus_size_t o, uint32_t v, int64_t width)
{
	(void)hw_test_hook(((const struct chip_hooks *)c)->ch_wr,
	    width << 48 | (int64_t)o << 32 | v);
}

inline uint8_t
chip_tag_r_1(void *c, bus_space_handle_t, bus_size_t o)
{
	return (uint8_t)chip_tag_read(c, o, 1);
}

inline uint16_t
chip_tag_r_2(void *c, bus_space_handle_t, bus_size_t o)
{
	return (uint16_t)chip_tag_read(c, o, 2);
}

inline uint32_t
chip_tag_r_4(void *c, bus_space_handle_t, bus_size_t o)
{
	return (uint32_t)chip_tag_read(c, o, 4);
}

inline void
chip_tag_w_1(void *c, bus_space_handle_t, bus_size_t o, uint8_t v)
{
	chip_tag_write(c, o, v, 1);
}

inline void
chip_tag_w_2(void *c, bus_space_handle_t, bus_size_t o, uint16_t v)
{
	chip_tag_write(c, o, v, 2);
}

inline void
chip_tag_w_4(void *c, bus_space_handle_t, bus_size_t o, uint32_t v)
{
	chip_tag_write(c, o, v, 4);
}

// The tag for hooks (which must outlive it); 4-byte accesses only with
// wide, a chip on a 16-bit bus leaving them unset.
inline struct bus_space
chip_tag_for(const struct chip_hooks *hooks, bool wide)
{
	struct bus_space t;
	memset(&t, 0, sizeof(t));
	t.bs_cookie = (void *)hooks;
	t.bs_r_1 = chip_tag_r_1;
	t.bs_r_2 = chip_tag_r_2;
	t.bs_w_1 = chip_tag_w_1;
	t.bs_w_2 = chip_tag_w_2;
	if (wide) {
		t.bs_r_4 = chip_tag_r_4;
		t.bs_w_4 = chip_tag_w_4;
	}
	return t;
}

#endif
