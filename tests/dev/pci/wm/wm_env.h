// The wm tests' kernel side: a bus-space tag onto the controller model's
// windows (handles are physical addresses), a device record filled as
// attach would fill it for a chip, waits summed instead of spent, and the
// console's text.
#ifndef _TESTS_DEV_PCI_WM_WM_ENV_H_
#define _TESTS_DEV_PCI_WM_WM_ENV_H_

#include "sys/types.h"
#include "common/lib/libprop/proplib.h"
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
// The value of the last register write to reg from the from-th write on,
// or -1.
int64_t	twm_last_write(uint32_t reg, int64_t from = 0);

// The management line on CTRL's pins: a PHY model at addr, and the
// levels it sampled on rising clock edges as a string of '0' and '1'.
void	twm_phy(unsigned addr);
const char *twm_mdio_log(void);
void	twm_mdio_clear(void);
uint16_t twm_phyreg(unsigned reg);

// An attachment on the model as a PCI bus gives it: the model made as
// twm_make makes it, a fresh record named wm0 with an empty property
// dictionary, the attach record (configuration cycles through the host
// model, an interrupt map, a DMA tag of kernel memory). Verbose boot.
struct wm_softc *twm_attach_make(unsigned product, unsigned kind, int addrbits,
	    uint32_t status = 0);
struct pci_attach_record *twm_attach_args(void);
int	twm_attach_run(void);	// wm_attach_chip's result
prop_dictionary_t twm_props(void);

// The DMA tag's operations; the n-th (from 0) of one kind fails with
// ENOMEM, -1 never. Live: segments, mappings and maps not yet released.
enum : int { TWM_DMA_ALLOC = 0, TWM_DMA_MAP = 1, TWM_DMA_CREATE = 2, TWM_DMA_LOAD = 3 };
void	twm_dma_fail(int op, int nth);
int	twm_dma_live(void);
int	twm_dma_count(int op);
void	twm_intr_fail(bool);		// establishing returns null
int	twm_intr_live(void);		// interrupts established, not yet released
void	twm_set_rev(int);
int	twm_add_pcix(uint32_t command, uint32_t status);
uint32_t twm_conf(int reg);
void	twm_stat(unsigned reg, uint32_t v);
// Sets an NVM word and word 0x3f so the sum stays 0xbaba.
void	twm_word_summed(unsigned i, uint16_t v);

const char *twm_console(void);
bool	twm_console_has(const char *);
void	twm_console_reset(void);

#endif
