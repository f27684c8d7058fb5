// The PXA2x0's bus-space tag for registers 4 bytes apart (the UARTs):
// register n is at handle + 4n, read and written with the asked width.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/bus.h"
#include "arch/arm/arm32/bus_space_access.h"
#include "arch/arm/xscale/pxa2x0_space.h"

uint8_t
a4x_bs_r_1(void *, bus_space_handle_t h, bus_size_t o)
{
	return (uint8_t)bs_reg_read(h + 4 * o, 1);
}

uint16_t
a4x_bs_r_2(void *, bus_space_handle_t h, bus_size_t o)
{
	return (uint16_t)bs_reg_read(h + 4 * o, 2);
}

uint32_t
a4x_bs_r_4(void *, bus_space_handle_t h, bus_size_t o)
{
	return bs_reg_read(h + 4 * o, 4);
}

void
a4x_bs_w_1(void *, bus_space_handle_t h, bus_size_t o, uint8_t v)
{
	bs_reg_write(h + 4 * o, 1, v);
}

void
a4x_bs_w_2(void *, bus_space_handle_t h, bus_size_t o, uint16_t v)
{
	bs_reg_write(h + 4 * o, 2, v);
}

void
a4x_bs_w_4(void *, bus_space_handle_t h, bus_size_t o, uint32_t v)
{
	bs_reg_write(h + 4 * o, 4, v);
}

void
a4x_bs_rm_1(void *t, bus_space_handle_t h, bus_size_t o, uint8_t *p, bus_size_t n)
{
	generic_bs_rm_1(t, h, 4 * o, p, n);
}

void
a4x_bs_rm_2(void *t, bus_space_handle_t h, bus_size_t o, uint16_t *p, bus_size_t n)
{
	generic_armv4_bs_rm_2(t, h, 4 * o, p, n);
}

void
a4x_bs_rm_4(void *t, bus_space_handle_t h, bus_size_t o, uint32_t *p, bus_size_t n)
{
	generic_bs_rm_4(t, h, 4 * o, p, n);
}

void
a4x_bs_wm_1(void *t, bus_space_handle_t h, bus_size_t o, const uint8_t *p, bus_size_t n)
{
	generic_bs_wm_1(t, h, 4 * o, p, n);
}

void
a4x_bs_wm_2(void *t, bus_space_handle_t h, bus_size_t o, const uint16_t *p, bus_size_t n)
{
	generic_armv4_bs_wm_2(t, h, 4 * o, p, n);
}

void
a4x_bs_wm_4(void *t, bus_space_handle_t h, bus_size_t o, const uint32_t *p, bus_size_t n)
{
	generic_bs_wm_4(t, h, 4 * o, p, n);
}

// Multiple 4-byte accesses stay out of the tag, as the UARTs never make
// them.
struct bus_space pxa2x0_a4x_bs_tag = {
	nullptr,
	pxa2x0_bs_map, pxa2x0_bs_unmap, pxa2x0_bs_subregion, pxa2x0_bs_alloc, pxa2x0_bs_free,
	pxa2x0_bs_vaddr, bs_notimpl_bs_mmap, pxa2x0_bs_barrier,
	a4x_bs_r_1, a4x_bs_r_2, a4x_bs_r_4, bs_notimpl_bs_r_8,
	a4x_bs_rm_1, a4x_bs_rm_2, bs_notimpl_bs_rm_4, bs_notimpl_bs_rm_8,
	bs_notimpl_bs_rr_1, bs_notimpl_bs_rr_2, bs_notimpl_bs_rr_4, bs_notimpl_bs_rr_8,
	a4x_bs_w_1, a4x_bs_w_2, a4x_bs_w_4, bs_notimpl_bs_w_8,
	a4x_bs_wm_1, a4x_bs_wm_2, bs_notimpl_bs_wm_4, bs_notimpl_bs_wm_8,
	bs_notimpl_bs_wr_1, bs_notimpl_bs_wr_2, bs_notimpl_bs_wr_4, bs_notimpl_bs_wr_8,
	bs_notimpl_bs_sm_1, bs_notimpl_bs_sm_2, bs_notimpl_bs_sm_4, bs_notimpl_bs_sm_8,
	bs_notimpl_bs_sr_1, bs_notimpl_bs_sr_2, bs_notimpl_bs_sr_4, bs_notimpl_bs_sr_8,
	bs_notimpl_bs_c_1, bs_notimpl_bs_c_2, bs_notimpl_bs_c_4, bs_notimpl_bs_c_8,
};
