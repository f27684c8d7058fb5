#ifndef _ARM_XSCALE_PXA2X0_LCD_H_
#define _ARM_XSCALE_PXA2X0_LCD_H_

// The PXA2x0's LCD controller as a wscons display: a panel's timing from
// its geometry record, one DMA frame buffer a screen (with its frame,
// second-panel and palette descriptors), the controller's DMA switched
// between screens, text painted through the raster operations.

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "sys/device.h"
#include "dev/rasops/rasops.h"
#include "dev/wscons/wsconsio.h"
#include "dev/wscons/wsdisplayvar.h"

inline constexpr bus_addr_t PXA2X0_LCDC_BASE = 0x44000000u;
inline constexpr bus_size_t PXA2X0_LCDC_SIZE = 0x220;
inline constexpr int PXA2X0_INT_LCD = 17;
inline constexpr u_int WSDISPLAY_TYPE_PXALCD = 47;

enum : bus_size_t {
	LCDC_LCCR0 = 0x000, LCDC_LCCR1 = 0x004, LCDC_LCCR2 = 0x008, LCDC_LCCR3 = 0x00C,
	LCDC_LCCR4 = 0x010, LCDC_LCSR = 0x038, LCDC_FDADR0 = 0x200, LCDC_FDADR1 = 0x210,
};

enum : uint32_t {
	LCCR0_ENB = 1u << 0, LCCR0_CMS = 1u << 1, LCCR0_SDS = 1u << 2, LCCR0_LDM = 1u << 3,
	LCCR0_PAS = 1u << 7, LCCR0_DIS = 1u << 10,
	LCCR0_IMASK = 0x300878,
	LCSR_LDD = 1u << 0,
	LCCR3_BPP_MASK = 7u << 24, LCCR3_BPP3 = 1u << 29, LCCR3_DPC = 1u << 27,
	LDCMD_PAL = 0x4000000,
};

// A panel: 13 signed 16-bit fields.
struct lcd_panel_geometry {
	short	panel_width;
	short	panel_height;
	short	extra_lines;
	short	panel_info;	// bits 0-3 polarities, 0x10 double clock, LCDPANEL_*
	short	pixel_clock_div;
	short	ac_bias;
	short	hsync_pulse_width;
	short	beg_line_wait;
	short	end_line_wait;
	short	vsync_pulse_width;
	short	beg_frame_wait;
	short	end_frame_wait;
	short	lccr4;
};
static_assert(sizeof(struct lcd_panel_geometry) == 26);

inline constexpr short LCDPANEL_DPC = 0x10, LCDPANEL_DUAL = 0x20, LCDPANEL_ACTIVE = 0x40,
	LCDPANEL_MONOCHROME = 0x80;

// The hardware's frame descriptor.
struct lcd_dma_descriptor {
	uint32_t fdadr;		// next
	uint32_t fsadr;		// source
	uint32_t fidr;
	uint32_t ldcmd;		// length, LDCMD_PAL
};
static_assert(sizeof(struct lcd_dma_descriptor) == 16);

struct pxa2x0_lcd_screen {
	LIST_ENTRY(pxa2x0_lcd_screen) link;
	bus_dmamap_t	 dma;
	bus_dma_segment_t segs[1];
	int		 nsegs;
	size_t		 buf_size;	// the frame's length
	size_t		 map_size;	// the whole allocation
	uint8_t		*buf_va;
	int		 depth;
	struct lcd_dma_descriptor *dma_desc;
	paddr_t		 dma_desc_pa;
	struct rasops_info rinfo;
};

struct pxa2x0_lcd_softc {
	device_t	 dev;
	bus_space_tag_t	 iot;
	bus_space_handle_t ioh;
	bus_dma_tag_t	 dma_tag;
	int		 flags;		// 1: leave pin 77 alone
	const struct lcd_panel_geometry *geometry;
	int		 n_screens;
	LIST_HEAD(, pxa2x0_lcd_screen) screens;
	struct pxa2x0_lcd_screen *active;
	void		*ih;
};

// A screen type's depth rides in its mode cookie.
struct pxa2x0_lcd_console {
	int	is_console;
	struct wsscreen_descr *descr;
	const struct lcd_panel_geometry *geom;
};
extern struct pxa2x0_lcd_console pxa2x0_lcd_console;

extern const struct wsdisplay_emulops pxa2x0_lcd_emulops;
extern const uint16_t basic_color_map[16];
extern const struct lcd_panel_geometry toshiba_LTM035;
extern int pxa2x0_lcd_writethrough;

// The attachment's parts: the physical address to map.
struct pxa2x0_lcd_attach {
	bus_space_tag_t iot;
	bus_addr_t	 addr;
	int		 intr;
};

void	pxa2x0_lcd_attach_sub(struct pxa2x0_lcd_softc *, const struct pxa2x0_lcd_attach *,
	    const struct lcd_panel_geometry *);
void	pxa2x0_lcd_initialize(struct pxa2x0_lcd_softc *, const struct lcd_panel_geometry *);
void	pxa2x0_lcd_geometry(struct pxa2x0_lcd_softc *, const struct lcd_panel_geometry *);
int	pxa2x0_lcd_cnattach(struct wsscreen_descr *, const struct lcd_panel_geometry *);
int	pxa2x0_lcd_new_screen(struct pxa2x0_lcd_softc *, int depth,
	    struct pxa2x0_lcd_screen **);
void	pxa2x0_lcd_start_dma(struct pxa2x0_lcd_softc *, struct pxa2x0_lcd_screen *);
void	pxa2x0_lcd_stop_dma(struct pxa2x0_lcd_softc *);
int	pxa2x0_lcd_show_screen(void *, void *, int, void (*)(void *, int, int), void *);
int	pxa2x0_lcd_setup_wsscreen(struct wsscreen_descr *, const struct lcd_panel_geometry *,
	    const char *fontname);
int	pxa2x0_lcd_alloc_screen(void *, const struct wsscreen_descr *, void **, int *, int *,
	    long *);
void	pxa2x0_lcd_free_screen(void *, void *);
int	pxa2x0_lcd_ioctl(void *, void *, u_long, void *, int, struct lwp *);
paddr_t	pxa2x0_lcd_mmap(void *, void *, off_t, int);
void	pxa2x0_lcd_power(int why, void *);
void	pxa2x0_lcd_suspend(struct pxa2x0_lcd_softc *);
void	pxa2x0_lcd_resume(struct pxa2x0_lcd_softc *);
int	lcdintr(void *);
// The depth code control 3 takes.
uint32_t pxa2x0_lcd_depth_code(int depth);

#endif
