// The TEAMASA_NPWR: five board sources, three PCI devices on the
// secondary bus, a 19-bit preload, no snake.

#include "sys/types.h"
#include "arch/brimos/iq80310/iq80310var.h"

const struct iq80310_board iq80310_board = {
	"TEAMASA_NPWR", 0x1f, 0x7ffff, false, iq80310_pci_intr_map_npwr,
};
