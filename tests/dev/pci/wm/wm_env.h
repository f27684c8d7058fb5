// The wm tests' kernel side: a bus-space tag onto the controller model's
// windows (handles are physical addresses), a device record filled as
// attach would fill it for a chip, waits summed instead of spent, and the
// console's text.
#ifndef _TESTS_DEV_PCI_WM_WM_ENV_H_
#define _TESTS_DEV_PCI_WM_WM_ENV_H_

#include "sys/types.h"
#include "dev/pci/if_wmvar.h"
#include "tests/dev/pci/wm/wm_regs.h"

extern struct wm_softc twm_sc;
extern struct bus_space twm_bst;
extern uint64_t twm_waited_us;	// every delay() since the last boot

void	twm_boot(void);
// The model's function with this product and NVM, and the record set up
// for chip with flags (NVM address width addrbits).
struct wm_softc *twm_make(unsigned product, unsigned kind, int addrbits, int chip,
	    uint32_t flags, uint32_t status = 0);

void	twm_set(unsigned field, uint32_t v);
int64_t	twm_get(unsigned field);
void	twm_word(unsigned i, uint16_t v);
void	twm_flash(unsigned i, uint8_t v);
// The i-th NVM command as op << 32 | address, or -1.
int64_t	twm_cmd(int i);
void	twm_clear(void);

// The management line on CTRL's pins: a PHY model at addr, and the
// levels it sampled on rising clock edges as a string of '0' and '1'.
void	twm_phy(unsigned addr);
const char *twm_mdio_log(void);
void	twm_mdio_clear(void);
uint16_t twm_phyreg(unsigned reg);

const char *twm_console(void);
bool	twm_console_has(const char *);
void	twm_console_reset(void);

#endif
