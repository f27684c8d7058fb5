#ifndef _ARM_ARM32_BUS_SPACE_DEVMAP_H_
#define _ARM_ARM32_BUS_SPACE_DEVMAP_H_

// The map routines of a SoC's bus-space tags whose registers lie in the
// board's static device map: a range the map covers is reached through
// it, any other is entered page by page, uncached unless asked otherwise.
// And the accessors of registers 2 and 4 bytes apart: register n at
// handle + 2n or 4n, read and written with the asked width.

#include "sys/types.h"
#include "sys/bus.h"

int	devmap_bs_map(void *, bus_addr_t, bus_size_t, int, bus_space_handle_t *);
void	devmap_bs_unmap(void *, bus_space_handle_t, bus_size_t);
int	devmap_bs_subregion(void *, bus_space_handle_t, bus_size_t, bus_size_t,
	    bus_space_handle_t *);
void	*devmap_bs_vaddr(void *, bus_space_handle_t);
void	devmap_bs_barrier(void *, bus_space_handle_t, bus_size_t, bus_size_t, int);

uint8_t	 a2x_bs_r_1(void *, bus_space_handle_t, bus_size_t);
uint16_t a2x_bs_r_2(void *, bus_space_handle_t, bus_size_t);
uint32_t a2x_bs_r_4(void *, bus_space_handle_t, bus_size_t);
void	a2x_bs_w_1(void *, bus_space_handle_t, bus_size_t, uint8_t);
void	a2x_bs_w_2(void *, bus_space_handle_t, bus_size_t, uint16_t);
void	a2x_bs_w_4(void *, bus_space_handle_t, bus_size_t, uint32_t);
void	a2x_bs_rm_1(void *, bus_space_handle_t, bus_size_t, uint8_t *, bus_size_t);
void	a2x_bs_rm_2(void *, bus_space_handle_t, bus_size_t, uint16_t *, bus_size_t);
void	a2x_bs_rm_4(void *, bus_space_handle_t, bus_size_t, uint32_t *, bus_size_t);
void	a2x_bs_wm_1(void *, bus_space_handle_t, bus_size_t, const uint8_t *, bus_size_t);
void	a2x_bs_wm_2(void *, bus_space_handle_t, bus_size_t, const uint16_t *, bus_size_t);
void	a2x_bs_wm_4(void *, bus_space_handle_t, bus_size_t, const uint32_t *, bus_size_t);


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
