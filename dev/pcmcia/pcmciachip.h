#ifndef _DEV_PCMCIA_PCMCIACHIP_H_
#define _DEV_PCMCIA_PCMCIACHIP_H_

// What a PC Card socket driver hands its card bus: the socket's
// operations, in a fixed slot order, and the window records they fill.

#include "sys/types.h"
#include "sys/bus.h"

struct pcmcia_function;

typedef void *pcmcia_chipset_handle_t;
typedef struct pcmcia_chip_functions *pcmcia_chipset_tag_t;

struct pcmcia_io_handle {
	bus_space_tag_t	 iot;
	bus_space_handle_t ioh;
	uint32_t	 addr;
	uint32_t	 size;
	int		 flags;
	void		*ihc;
};

struct pcmcia_mem_handle {
	bus_space_tag_t	 memt;
	bus_space_handle_t memh;
	uint32_t	 addr;
	uint32_t	 size;
	void		*mhc;
	uint32_t	 realsize;
};

// Memory-map kinds and I/O-map widths.
enum : int {
	PCMCIA_MEM_ATTR = 0x01,
	PCMCIA_MEM_COMMON = 0x02,
	PCMCIA_WIDTH_MEM8 = 0x08,
	PCMCIA_WIDTH_MEM16 = 0x10,
	PCMCIA_WIDTH_MEM_MASK = 0x18,
	PCMCIA_WIDTH_AUTO = 0,
	PCMCIA_WIDTH_IO8 = 1,
	PCMCIA_IFTYPE_MEMORY = 0,
	PCMCIA_IFTYPE_IO = 1,
};

struct pcmcia_chip_functions {
	int	(*mem_alloc)(pcmcia_chipset_handle_t, bus_size_t, struct pcmcia_mem_handle *);
	void	(*mem_free)(pcmcia_chipset_handle_t, struct pcmcia_mem_handle *);
	int	(*mem_map)(pcmcia_chipset_handle_t, int, bus_addr_t, bus_size_t,
		    struct pcmcia_mem_handle *, bus_size_t *, int *);
	void	(*mem_unmap)(pcmcia_chipset_handle_t, int);
	int	(*io_alloc)(pcmcia_chipset_handle_t, bus_addr_t, bus_size_t, bus_size_t,
		    struct pcmcia_io_handle *);
	void	(*io_free)(pcmcia_chipset_handle_t, struct pcmcia_io_handle *);
	int	(*io_map)(pcmcia_chipset_handle_t, int, bus_addr_t, bus_size_t,
		    struct pcmcia_io_handle *, int *);
	void	(*io_unmap)(pcmcia_chipset_handle_t, int);
	void	*(*intr_establish)(pcmcia_chipset_handle_t, struct pcmcia_function *, int,
		    int (*)(void *), void *);
	void	(*intr_disestablish)(pcmcia_chipset_handle_t, void *);
	void	(*socket_enable)(pcmcia_chipset_handle_t);
	void	(*socket_disable)(pcmcia_chipset_handle_t);
	void	(*socket_settype)(pcmcia_chipset_handle_t, int);
	void	(*spare)(void);
};

struct pcmciabus_attach_args {
	const char	*paa_busname;
	pcmcia_chipset_tag_t pct;
	pcmcia_chipset_handle_t pch;
};

// The card-memory windows a socket's back end has mapped, by handle, so
// that each unmap gives back every page its map took.
constexpr int PCMCIA_MEM_WINDOWS = 8;
struct pcmcia_mem_windows {
	struct {
		bus_space_handle_t h;
		bus_size_t	 size;		// 0: a free slot
	} w[PCMCIA_MEM_WINDOWS];
};

// Remembers a window just mapped; with every slot taken it is not
// remembered, and its unmap gives back the size it is told.
inline void
pcmcia_mem_windows_note(struct pcmcia_mem_windows *mw, bus_space_handle_t h, bus_size_t size)
{
	for (auto &w : mw->w) {
		if (w.size == 0) {
			w.h = h;
			w.size = size;
			return;
		}
	}
}

// The size a window was mapped with, forgotten now; unknown: the size
// given. Handles are matched on their low 32 bits, all that the window
// number the bus layer hands back keeps of them.
inline bus_size_t
pcmcia_mem_windows_take(struct pcmcia_mem_windows *mw, bus_space_handle_t h, bus_size_t unknown)
{
	for (auto &w : mw->w) {
		if (w.size != 0 && (u_int)w.h == (u_int)h) {
			const bus_size_t size = w.size;
			w.size = 0;
			return size;
		}
	}
	return unknown;
}

#endif
