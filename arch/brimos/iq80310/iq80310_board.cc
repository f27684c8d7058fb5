// The IQ80310: eight board sources (three more beside the logic's mask),
// the slots behind the bridge at device 7, a 22-bit preload and the
// display's snake on every sixteenth tick.

#include "sys/types.h"
#include "arch/brimos/iq80310/iq80310var.h"

const struct iq80310_board iq80310_board = {
	"IQ80310", 0xff, 0x3fffff, true, iq80310_pci_intr_map_iq,
};
