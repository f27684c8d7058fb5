#ifndef _DEV_MARVELL_MVUARTVAR_H_
#define _DEV_MARVELL_MVUARTVAR_H_

// The com attachment on the Marvell SoC bus: 16550 registers at a 4-byte
// stride, 32 bytes per unit.

#include "sys/types.h"
#include "sys/bus.h"
#include "dev/ic/comvar.h"

inline constexpr bus_size_t MVUART_SIZE = 0x20;
inline constexpr bus_size_t MVUART_REG_STRIDE = 4;

int	mvuart_cnattach(bus_space_tag_t, bus_addr_t, int, uint32_t, tcflag_t);

#endif
