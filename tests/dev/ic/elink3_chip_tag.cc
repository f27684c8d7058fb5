// The EtherLink III tests' bus-space tag: each access a hook call.

#include "sys/types.h"
#include "sys/hw.h"
#include "lib/libkern/libkern.h"
#include "tests/dev/ic/elink3_chip_tag.h"

namespace {

uint8_t
chip_r_1(void *, bus_space_handle_t, bus_size_t o)
{
	return (uint8_t)hw_test_hook("ep_rd", 1 << 16 | (int64_t)o);
}

uint16_t
chip_r_2(void *, bus_space_handle_t, bus_size_t o)
{
	return (uint16_t)hw_test_hook("ep_rd", 2 << 16 | (int64_t)o);
}

uint32_t
chip_r_4(void *, bus_space_handle_t, bus_size_t o)
{
	return (uint32_t)hw_test_hook("ep_rd", 4 << 16 | (int64_t)o);
}

void
chip_w(bus_size_t o, uint32_t v, int64_t width)
{
	(void)hw_test_hook("ep_wr", width << 48 | (int64_t)o << 32 | v);
}

void
chip_w_1(void *, bus_space_handle_t, bus_size_t o, uint8_t v)
{
	chip_w(o, v, 1);
}

void
chip_w_2(void *, bus_space_handle_t, bus_size_t o, uint16_t v)
{
	chip_w(o, v, 2);
}

void
chip_w_4(void *, bus_space_handle_t, bus_size_t o, uint32_t v)
{
	chip_w(o, v, 4);
}

} // namespace

struct bus_space elink3_chip_tag = [] {
	struct bus_space t;
	memset(&t, 0, sizeof(t));
	t.bs_r_1 = chip_r_1;
	t.bs_r_2 = chip_r_2;
	t.bs_r_4 = chip_r_4;
	t.bs_w_1 = chip_w_1;
	t.bs_w_2 = chip_w_2;
	t.bs_w_4 = chip_w_4;
	return t;
}();

