#ifndef _ARM_XSCALE_PXA2X0_SPACE_H_
#define _ARM_XSCALE_PXA2X0_SPACE_H_

// The PXA2x0's bus-space tags: plain, and registers 4 bytes apart.

#include "sys/types.h"
#include "sys/bus.h"

extern struct bus_space pxa2x0_bs_tag;
extern struct bus_space pxa2x0_a4x_bs_tag;
extern struct arm32_bus_dma_tag pxa2x0_bus_dma_tag;

int	pxa2x0_bs_map(void *, bus_addr_t, bus_size_t, int, bus_space_handle_t *);
void	pxa2x0_bs_unmap(void *, bus_space_handle_t, bus_size_t);
int	pxa2x0_bs_subregion(void *, bus_space_handle_t, bus_size_t, bus_size_t,
	    bus_space_handle_t *);
int	pxa2x0_bs_alloc(void *, bus_addr_t, bus_addr_t, bus_size_t, bus_size_t, bus_size_t, int,
	    bus_addr_t *, bus_space_handle_t *);
void	pxa2x0_bs_free(void *, bus_space_handle_t, bus_size_t);
void	*pxa2x0_bs_vaddr(void *, bus_space_handle_t);
void	pxa2x0_bs_barrier(void *, bus_space_handle_t, bus_size_t, bus_size_t, int);

uint8_t	 a4x_bs_r_1(void *, bus_space_handle_t, bus_size_t);
uint16_t a4x_bs_r_2(void *, bus_space_handle_t, bus_size_t);
uint32_t a4x_bs_r_4(void *, bus_space_handle_t, bus_size_t);
void	a4x_bs_w_1(void *, bus_space_handle_t, bus_size_t, uint8_t);
void	a4x_bs_w_2(void *, bus_space_handle_t, bus_size_t, uint16_t);
void	a4x_bs_w_4(void *, bus_space_handle_t, bus_size_t, uint32_t);
void	a4x_bs_rm_1(void *, bus_space_handle_t, bus_size_t, uint8_t *, bus_size_t);
void	a4x_bs_rm_2(void *, bus_space_handle_t, bus_size_t, uint16_t *, bus_size_t);
void	a4x_bs_rm_4(void *, bus_space_handle_t, bus_size_t, uint32_t *, bus_size_t);
void	a4x_bs_wm_1(void *, bus_space_handle_t, bus_size_t, const uint8_t *, bus_size_t);
void	a4x_bs_wm_2(void *, bus_space_handle_t, bus_size_t, const uint16_t *, bus_size_t);
void	a4x_bs_wm_4(void *, bus_space_handle_t, bus_size_t, const uint32_t *, bus_size_t);

#endif
