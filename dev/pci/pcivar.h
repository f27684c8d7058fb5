// The PCI vocabulary every host bridge, bus and function driver shares:
// the chipset operation table, the attach records, the quirk table and the
// bus driver's services.
#ifndef _DEV_PCI_PCIVAR_H_
#define _DEV_PCI_PCIVAR_H_

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/device.h"
#include "dev/pci/pcireg.h"

// Declares the types and calls that host bridges, the PCI bus driver and function drivers share. A
// host bridge fills a pci_chipset_tag, and a pointer to it travels in both the bus attach record
// and the function attach record. A driver passes that pointer, with a pci_tag naming the
// function, to the configuration, power, capability and window calls. Interrupts take their own
// path: intr_map turns an attach record into a handle, and intr_establish takes that handle. State
// kept per function, such as saved registers and windows, sits in the bus driver's pci_softc.
typedef uint32_t pci_tag;
typedef int pci_intr_handle;
struct evcnt;
struct lwp;

// Filled by a host-bridge driver; passed by pointer and never copied.
struct pci_chipset_tag {
	void	*conf_cookie;
	void	(*attach_hook)(device_t, device_t, struct pcibus_attach_record *);
	int	(*bus_maxdevs)(void *, int);
	pci_tag	(*make_tag)(void *, int, int, int);
	void	(*decompose_tag)(void *, pci_tag, int *, int *, int *);
	pcireg_t (*conf_read)(void *, pci_tag, int);
	void	(*conf_write)(void *, pci_tag, int, pcireg_t);
	// First argument to the interrupt hooks below, except intr_map, which gets the whole attach
	// record instead.
	void	*intr_cookie;
	// Zero means the handle was filled in. A bridge may leave interrupt hooks null, so
	// pdcsata_chip_map tests each one before calling it.
	int	(*intr_map)(const struct pci_attach_record *, pci_intr_handle *);
	const char *(*intr_string)(void *, pci_intr_handle);
	const struct evcnt *(*intr_evcnt)(void *, pci_intr_handle);
	// The returned pointer is what intr_disestablish later takes back; callers treat null as
	// failure.
	void	*(*intr_establish)(void *, pci_intr_handle, int, int (*)(void *), void *);
	void	(*intr_disestablish)(void *, void *);
	u_long	spare;
};
typedef struct pci_chipset_tag *pci_chipset_tag_t;
// Thirteen pointers plus the u_long spare make 14 pointer-sized slots, given a u_long as wide as a
// pointer. Adding or dropping a member stops the build until this count is changed with it.
static_assert(sizeof(struct pci_chipset_tag) == 14 * sizeof(void *));

enum : int {
	PCI_ATTACH_IO = 0x01,
	PCI_ATTACH_MEM = 0x02,
	PCI_ATTACH_RDLINE = 0x04,
	PCI_ATTACH_RDMULT = 0x08,
	PCI_ATTACH_WRINV = 0x10,
};

struct pcibus_attach_record {
	const char	*busname;
	bus_space_tag_t	 iot;
	bus_space_tag_t	 memt;
	bus_dma_tag_t	 dmat;
	bus_dma_tag_t	 dmat64;
	pci_chipset_tag_t pc;
	int		 flags;
	int		 bus;
	int		 sub;
	pci_tag		*bridgetag;
	u_long		 intrswiz;
	pci_tag		 intrtag;
};

// Function drivers receive this as the void pointer of their match and attach routines and cast it
// back. They pick a driver by id and read class_ for details such as a RAID subclass.
struct pci_attach_record {
	bus_space_tag_t	 iot;
	bus_space_tag_t	 memt;
	bus_dma_tag_t	 dmat;
	bus_dma_tag_t	 dmat64;
	pci_chipset_tag_t pc;
	int		 flags;
	u_int		 bus;
	u_int		 device;
	u_int		 function;
	pci_tag		 tag;
	pcireg_t	 id;
	pcireg_t	 class_;
	u_long		 intrswiz;
	pci_tag		 intrtag;
	uint8_t		 intrpin;
	uint8_t		 intrline;
	uint8_t		 rawintrpin;
	uint8_t		 pad;
};

// Device quirks.
enum : int {
	PCI_QUIRK_MULTIFUNCTION = 0x001,
	PCI_QUIRK_MONOFUNCTION = 0x002,
};
// One bit per function, placed above the two flags in bits 0 and 1: function 0 gives 0x004 and
// function 7 gives 0x200.
inline constexpr int PCI_QUIRK_SKIP_FUNC(int n) { return 0x004 << n; }
struct pci_quirkdata {
	uint16_t vendor;
	uint16_t product;
	int	 quirks;
};
const struct pci_quirkdata *pci_lookup_quirkdata(pcireg_t vendor, pcireg_t product);
// The quirk bits by name, as the verbose print lists them.
void	pci_quirks_snprint(char *, size_t, int);

int	pci_bus_devorder(pci_chipset_tag_t, int bus, uint8_t *devs, int maxdevs);
int	default_pci_bus_devorder(pci_chipset_tag_t, int, uint8_t *, int);
int	pci_chipset_tag_create(pci_chipset_tag_t, uint64_t, const void *, void *,
	    pci_chipset_tag_t *);
void	pci_chipset_tag_destroy(pci_chipset_tag_t);

// What the bus knows of each function.
struct pci_child_window {
	bus_addr_t	 offset;
	bus_size_t	 size;
	int		 flags;
};
enum : int { PCI_CHILD_WINDOWS = 8 };
struct pci_child {
	device_t	 c_dev;
	uint8_t		 c_pm_ok;
	int		 c_pm_state;
	// Sixteen 32-bit registers, which is the 64-byte standard configuration header.
	pcireg_t	 c_saved_conf[16];
	struct pci_child_window c_windows[PCI_CHILD_WINDOWS];
};

struct pci_softc {
	device_t	 dev;
	bus_space_tag_t	 iot, memt;
	bus_dma_tag_t	 dmat, dmat64;
	pci_chipset_tag_t pc;
	int		 bus;
	int		 maxndevs;
	pci_tag		*bridgetag;
	u_long		 intrswiz;
	pci_tag		 intrtag;
	int		 flags;
	// Room for 32 devices of 8 functions, 256 entries held inside the softc itself, so any growth
	// of pci_child is multiplied by 256.
	struct pci_child children[32 * 8];
};

// Two separate index sets share this enum: PCICF_DEV and PCICF_FUNCTION go with the count
// PCICF_NLOCS, while PCIBUSCF_BUS starts again at 0 for a different locator array.
enum : int {
	PCICF_DEV = 0,
	PCICF_FUNCTION = 1,
	PCICF_NLOCS = 2,
	PCIBUSCF_BUS = 0,
};

extern struct cfdriver pci_cd;
extern struct cfattach pci_ca;
extern struct cfdriver ppb_cd;
extern struct cfattach ppb_ca;
extern int pci_config_dump;

int	pcimatch(device_t, cfdata_t, void *);
void	pciattach(device_t, device_t, void *);
int	pcidetach(device_t, int);
int	pcirescan(device_t, const char *, const int *);
void	pcidevdetached(device_t, device_t);
int	pciprint(void *, const char *);
int	pcibusprint(void *, const char *);
int	pci_modcmd(int, void *);

typedef int (*pci_match_fn)(const struct pci_attach_record *);
int	pci_probe_device(struct pci_softc *, pci_tag, pci_match_fn, struct pci_attach_record *);
int	pci_enumerate_bus(struct pci_softc *, const int *, pci_match_fn,
	    struct pci_attach_record *);
int	pci_find_device(struct pci_attach_record *, pci_match_fn);
int	pci_get_capability(pci_chipset_tag_t, pci_tag, int, int *, pcireg_t *);
int	pci_get_powerstate(pci_chipset_tag_t, pci_tag, int *);
int	pci_set_powerstate(pci_chipset_tag_t, pci_tag, int);
typedef int (*pci_wake_fn)(pci_chipset_tag_t, pci_tag, device_t, int);
int	pci_activate(pci_chipset_tag_t, pci_tag, device_t, pci_wake_fn);
// Has the pci_wake_fn signature, so it can be passed to pci_activate as the wake callback.
int	pci_activate_null(pci_chipset_tag_t, pci_tag, device_t, int);
int	pci_vpd_read(pci_chipset_tag_t, pci_tag, int, int, pcireg_t *);
int	pci_vpd_write(pci_chipset_tag_t, pci_tag, int, int, const pcireg_t *);
// Neither this nor pci_conf_restore takes a length, so the caller's array must already be large
// enough.
void	pci_conf_capture(pci_chipset_tag_t, pci_tag, pcireg_t *);
void	pci_conf_restore(pci_chipset_tag_t, pci_tag, const pcireg_t *);
bool	pci_dma64_available(const struct pci_attach_record *);
bool	pci_child_register(device_t);

// Register windows.
int	pci_mapreg_type(pci_chipset_tag_t, pci_tag, int);
int	pci_mapreg_probe(pci_chipset_tag_t, pci_tag, int, pcireg_t *);
int	pci_mapreg_info(pci_chipset_tag_t, pci_tag, int, pcireg_t, bus_addr_t *, bus_size_t *,
	    int *);
// Returns nonzero on failure. The type argument normally comes from pci_mapreg_type on the same
// register, and a caller with no use for the bus address may pass null for it, as pdcsata does.
// Keep the returned size, because bus_space_unmap needs it.
int	pci_mapreg_map(const struct pci_attach_record *, int, pcireg_t, int, bus_space_tag_t *,
	    bus_space_handle_t *, bus_addr_t *, bus_size_t *);
int	pci_io_find(pci_chipset_tag_t, pci_tag, int, bus_addr_t *, bus_size_t *, int *);
int	pci_mem_find(pci_chipset_tag_t, pci_tag, int, pcireg_t, bus_addr_t *, bus_size_t *,
	    int *);
int	pci_find_rom(const struct pci_attach_record *, bus_space_tag_t, bus_space_handle_t,
	    int, bus_space_handle_t *, bus_size_t *);

// Descriptions.
void	pci_devinfo(pcireg_t id, pcireg_t class_, int showclass, char *, size_t);
void	pci_aprint_devinfo_fancy(const struct pci_attach_record *, const char *naive,
	    const char *known, int showrev);

// Bus configuration.
struct extent;
int	pci_configure_bus(pci_chipset_tag_t, struct extent *io, struct extent *mem,
	    struct extent *pmem, int firstbus, int cacheline);
extern int pci_conf_debug;
void	pci_conf_interrupt(pci_chipset_tag_t, int bus, int dev, int pin, int swiz, int *line);

// The user device.
int	pciopen(dev_t, int, int, struct lwp *);
int	pciioctl(dev_t, u_long, void *, int, struct lwp *);
paddr_t	pcimmap(dev_t, off_t, int);
int	pci_devioctl(pci_chipset_tag_t, pci_tag, u_long, void *, int, struct lwp *);
extern const struct cdevsw pci_cdevsw;

// The configuration dump.
typedef void (*pci_conf_printer)(pci_chipset_tag_t, pci_tag, const pcireg_t *);
void	pci_conf_print(pci_chipset_tag_t, pci_tag, pci_conf_printer);
void	pci_conf_print_regs(const pcireg_t *, int first, int end);
int	pci_conf_print_bar(pci_chipset_tag_t, pci_tag, const pcireg_t *, int reg, const char *,
	    int sizebar);
void	pci_conf_print_ssr(pcireg_t);
// The type 0, 1 and 2 printers take an extra int, so they cannot be passed directly as a
// pci_conf_printer.
void	pci_conf_print_type0(pci_chipset_tag_t, pci_tag, const pcireg_t *, int);
void	pci_conf_print_type1(pci_chipset_tag_t, pci_tag, const pcireg_t *, int);
void	pci_conf_print_type2(pci_chipset_tag_t, pci_tag, const pcireg_t *, int);

#endif
