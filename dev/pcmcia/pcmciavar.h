/*
 * Holds the model of a PC Card that the bus, socket drivers and card drivers share: a socket's
 * softc embeds one card, the card heads a list of functions, and a function heads a list of
 * configuration entries. A card driver gets the card and one function in its attach arguments,
 * settles on an entry, and takes its bus handles from there. It then establishes its interrupt and
 * enables the function, and goes back in the opposite order. The inline readers fetch tuple bytes
 * for CIS callbacks and hide the memory stride from them.
 */
#ifndef _DEV_PCMCIA_PCMCIAVAR_H_
#define _DEV_PCMCIA_PCMCIAVAR_H_

// The PC Card bus: the card in a socket as its CIS describes it (version
// strings, codes, functions with their configuration entries), what card
// drivers receive and call, and the CIS walker.

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/bus.h"
#include "sys/device.h"
#include "dev/pcmcia/pcmciachip.h"

enum : int {
	PCMCIA_CFE_MWAIT_REQUIRED = 0x001,
	PCMCIA_CFE_RDYBSY_ACTIVE = 0x002,
	PCMCIA_CFE_WP_ACTIVE = 0x004,
	PCMCIA_CFE_BVD_ACTIVE = 0x008,
	PCMCIA_CFE_IO8 = 0x010,
	PCMCIA_CFE_IO16 = 0x020,
	PCMCIA_CFE_IRQSHARE = 0x040,
	PCMCIA_CFE_IRQPULSE = 0x080,
	PCMCIA_CFE_IRQLEVEL = 0x100,
	PCMCIA_CFE_POWERDOWN = 0x200,
	PCMCIA_CFE_READONLY = 0x400,
	PCMCIA_CFE_AUDIO = 0x800,
};

// One way the card can be set up. The counts say how many slots of the arrays below are in use, so
// they must stay within 8 and 2. A driver's validate routine may lower a count to give up spaces
// it does not want, as the ATA driver does.
struct pcmcia_config_entry {
	int		 number;
	uint32_t	 flags;
	int		 iftype;
	int		 num_iospace;
	uint32_t	 iomask;
	struct {
		uint32_t length;
		uint32_t start;
		struct pcmcia_io_handle handle;
		int	 window;
	} iospace[8];		// a multi-port serial card has one per port
	uint16_t	 irqmask;
	int		 num_memspace;
	struct {
		uint32_t length;
		uint32_t cardaddr;
		uint32_t hostaddr;
		struct pcmcia_mem_handle handle;
		uint32_t offset;
		int	 window;
	} memspace[2];
	int		 maxtwins;
	SIMPLEQ_ENTRY(pcmcia_config_entry) cfe_list;
};

// Function types (CISTPL_FUNCID).
enum : int {
	PCMCIA_FUNCTION_UNSPEC = -1,
	PCMCIA_FUNCTION_MULTIFUNCTION = 0,
	PCMCIA_FUNCTION_MEMORY = 1,
	PCMCIA_FUNCTION_SERIAL = 2,
	PCMCIA_FUNCTION_PARALLEL = 3,
	PCMCIA_FUNCTION_DISK = 4,
	PCMCIA_FUNCTION_VIDEO = 5,
	PCMCIA_FUNCTION_NETWORK = 6,
	PCMCIA_FUNCTION_AIMS = 7,
	PCMCIA_FUNCTION_SCSI = 8,
	PCMCIA_FUNCTION_SECURITY = 9,
	PCMCIA_FUNCTION_INSTRUMENT = 10,
};

enum : int {
	PFF_ENABLED = 0x1,
	PFF_DETACHED = 0x2,
	PCMCIA_DISKINTERFACE_ATA = 1,
};

struct pcmcia_softc;

struct pcmcia_function {
	int		 number;
	int		 function;
	int		 last_config_index;
	uint32_t	 ccr_base;
	uint32_t	 ccr_mask;
	SIMPLEQ_HEAD(, pcmcia_config_entry) cfe_head;
	SIMPLEQ_ENTRY(pcmcia_function) pf_list;
	// Run time.
	struct pcmcia_softc *sc;
	device_t	 child;
	// The entry in force. Drivers read it once pcmcia_function_configure has succeeded, to find
	// the handles of their spaces.
	struct pcmcia_config_entry *cfe;
	struct pcmcia_mem_handle pf_pcmh;
	uint32_t	 pf_ccr_offset;
	int		 pf_ccr_window;
	uint32_t	 pf_mfc_iobase, pf_mfc_iomax;
	void		*pf_ih;
	int		 pf_flags;
	// The members share storage, so test the function type before reading one: on a network card
	// the disk interface field would overlay the node ID length.
	union {
		struct {
			int	 pf_funce_disk_interface;
		} disk;
		struct {
			int	 pf_funce_lan_nidlen;
			uint8_t	 pf_funce_lan_nid[8];
		} network;
	} pf_funce;
};
// These let callers write pf->pf_funce_disk_interface and the like. They must stay below the
// struct, since above it they would rewrite the member declarations themselves.
#define pf_funce_disk_interface pf_funce.disk.pf_funce_disk_interface
#define pf_funce_lan_nidlen pf_funce.network.pf_funce_lan_nidlen
#define pf_funce_lan_nid pf_funce.network.pf_funce_lan_nid

SIMPLEQ_HEAD(pcmcia_function_head, pcmcia_function);

struct pcmcia_card {
	int		 cis1_major, cis1_minor;
	char		 cis1_info_buf[256];
	char		*cis1_info[4];
	int32_t		 manufacturer, product;
	uint16_t	 error;
	struct pcmcia_function_head pf_head;
};

struct pcmcia_softc {
	device_t	 dev;
	pcmcia_chipset_tag_t pct;
	pcmcia_chipset_handle_t pch;
	struct pcmcia_card card;
	int		 sc_enabled_count;
};

struct pcmcia_attach_args {
	int32_t		 manufacturer, product;
	struct pcmcia_card *card;
	struct pcmcia_function *pf;
};

// A driver may put this first in a larger record and pass the larger size to
// pcmcia_product_lookup, then cast the result back to its own type.
struct pcmcia_product {
	int32_t		 pp_vendor, pp_product;
	const char	*pp_cisinfo[4];
};
// IDs are kept in signed 32-bit fields, so -1 cannot equal a 16-bit ID.
#define PCMCIA_VENDOR_INVALID (-1)
#define PCMCIA_PRODUCT_INVALID (-1)

struct pcmcia_tuple {
	int		 code;
	int		 length;
	int		 mult;		// stride: 2 in attribute memory, 1 in common
	uint32_t	 ptr;
	bus_space_tag_t	 memt;
	bus_space_handle_t memh;
};

// Reads byte i of the tuple's body, the 2 stepping over the code and length bytes. With ptr 16, i
// 1 and a stride of 2 the bus offset is 2 * 19 = 38. The index is not compared with length here,
// so callers test length first.
inline uint8_t
pcmcia_tuple_read_1(const struct pcmcia_tuple *t, uint32_t i)
{
	return bus_space_read_1(t->memt, t->memh, t->mult * (t->ptr + 2 + i));
}

// Low byte first: bytes 0x05, 0x01 give 0x0105.
inline uint16_t
pcmcia_tuple_read_2(const struct pcmcia_tuple *t, uint32_t i)
{
	return (uint16_t)(pcmcia_tuple_read_1(t, i) | pcmcia_tuple_read_1(t, i + 1) << 8);
}

// Little-endian value of n bytes, where n is 0 to 4; a larger n would shift past the 32-bit
// result. Bytes 0x34, 0x12, 0x01 with n 3 give 0x011234, and n 0 gives 0.
inline uint32_t
pcmcia_tuple_read_n(const struct pcmcia_tuple *t, int n, uint32_t i)
{
	uint32_t v = 0;
	for (int k = 0; k < n; k++)
		v |= (uint32_t)pcmcia_tuple_read_1(t, i + (uint32_t)k) << (8 * k);
	return v;
}

// Configuration registers (byte offset 2 x index from the CCR base).
enum : int {
	PCMCIA_CCR_OPTION = 0,
	PCMCIA_CCR_STATUS = 1,
	PCMCIA_CCR_PIN = 2,
	PCMCIA_CCR_SOCKETCOPY = 3,
	PCMCIA_CCR_EXTSTATUS = 4,
	PCMCIA_CCR_IOBASE0 = 5,
	PCMCIA_CCR_IOSIZE = 9,
	// In bytes: indexes 0 to 9 at two bytes apiece.
	PCMCIA_CCR_SIZE = 20,
	PCMCIA_CCR_OPTION_LEVIREQ = 0x40,
	PCMCIA_CCR_OPTION_FUNC_ENABLE = 0x01,
	PCMCIA_CCR_OPTION_ADDR_DECODE = 0x02,
	PCMCIA_CCR_OPTION_IREQ_ENABLE = 0x04,
	// Overlaps the three low option bits above, so those bits are either part of the index or
	// separate switches, not both at once.
	PCMCIA_CCR_OPTION_CFINDEX = 0x3F,
	PCMCIA_CCR_STATUS_AUDIO = 0x08,
	PCMCIACF_FUNCTION = 0,
	PCMCIA_CIS_WINDOW = 1024,
};

extern int pcmcia_verbose;
extern int pcmcia_debug;
extern int pcmciacis_debug;

// The bus, for socket drivers.
int	pcmcia_card_attach(device_t);
void	pcmcia_card_detach(device_t, int);
void	pcmcia_card_deactivate(device_t);
int	pcmcia_print(void *, const char *);

// For card drivers.
const void *pcmcia_product_lookup(struct pcmcia_attach_args *, const void *, size_t, size_t,
    int (*)(struct pcmcia_attach_args *, const void *, int));
// The callback returns 0 to accept an entry or an errno to refuse it, and may edit the entry.
// After a failure the call can be made again with a looser callback.
int	pcmcia_function_configure(struct pcmcia_function *,
    int (*)(struct pcmcia_config_entry *));
void	pcmcia_function_unconfigure(struct pcmcia_function *);
// For a driver that picks the entry and claims its spaces itself, in place of
// pcmcia_function_configure.
void	pcmcia_function_init(struct pcmcia_function *, struct pcmcia_config_entry *);
int	pcmcia_function_enable(struct pcmcia_function *);
void	pcmcia_function_disable(struct pcmcia_function *);
int	pcmcia_io_map(struct pcmcia_function *, int, struct pcmcia_io_handle *, int *);
void	pcmcia_io_unmap(struct pcmcia_function *, int);
void	*pcmcia_intr_establish(struct pcmcia_function *, int, int (*)(void *), void *);
void	pcmcia_intr_disestablish(struct pcmcia_function *, void *);
uint8_t	pcmcia_ccr_read(struct pcmcia_function *, int);
void	pcmcia_ccr_write(struct pcmcia_function *, int, uint8_t);
void	pcmcia_socket_enable(device_t);
void	pcmcia_socket_disable(device_t);
void	pcmcia_socket_settype(device_t, int);

inline struct pcmcia_softc *
pcmcia_function_bus(struct pcmcia_function *pf)
{
	return pf->sc;
}

// The socket's own allocation and mapping, through the function.
int	pcmcia_io_alloc(struct pcmcia_function *, bus_addr_t, bus_size_t, bus_size_t,
    struct pcmcia_io_handle *);
void	pcmcia_io_free(struct pcmcia_function *, struct pcmcia_io_handle *);
int	pcmcia_mem_alloc(struct pcmcia_function *, bus_size_t, struct pcmcia_mem_handle *);
void	pcmcia_mem_free(struct pcmcia_function *, struct pcmcia_mem_handle *);
int	pcmcia_mem_map(struct pcmcia_function *, int, bus_addr_t, bus_size_t,
    struct pcmcia_mem_handle *, bus_size_t *, int *);
void	pcmcia_mem_unmap(struct pcmcia_function *, int);

// The CIS.
int	pcmcia_scan_cis(device_t, int (*)(struct pcmcia_tuple *, void *), void *);
void	pcmcia_read_cis(struct pcmcia_softc *);
void	pcmcia_check_cis_quirks(struct pcmcia_softc *);
void	pcmcia_print_cis(struct pcmcia_softc *);
void	pcmcia_free_pf(struct pcmcia_function_head *);
// Parses one tuple into the card a state names (the walker's routine for
// pcmcia_read_cis).
struct pcmcia_cis_state;
int	pcmcia_parse_cis_tuple(struct pcmcia_tuple *, void *);

#endif
