#ifndef _ARM_S3C2XX0_S3C24X0_LCD_H_
#define _ARM_S3C2XX0_S3C24X0_LCD_H_

// The S3C24x0's LCD controller as a wscons display: a panel's register
// values, one DMA frame buffer a screen, the controller's DMA pointed at
// the screen shown, text painted through the raster operations. A board
// attachment gives the panel and its screen types.

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "sys/device.h"
#include "dev/rasops/rasops.h"
#include "dev/wscons/wsconsio.h"
#include "dev/wscons/wsdisplayvar.h"

inline constexpr bus_addr_t S3C24X0_LCDC_BASE = 0x4d000000u;
inline constexpr bus_size_t S3C24X0_LCDC_SIZE = 0x800;

enum : bus_size_t {
	LCDC_LCDCON1 = 0x00, LCDC_LCDCON2 = 0x04, LCDC_LCDCON3 = 0x08, LCDC_LCDCON4 = 0x0c,
	LCDC_LCDCON5 = 0x10, LCDC_LCDSADDR1 = 0x14, LCDC_LCDSADDR2 = 0x18,
	LCDC_LCDSADDR3 = 0x1c, LCDC_LCDINTMSK = 0x5c, LCDC_LPCSEL = 0x60, LCDC_PALETTE = 0x400,
};

enum : uint32_t {
	LCDCON1_ENVID = 1u << 0,
	LCDCON1_BPPMODE = 0x1eu,
	LCDCON1_PNRMODE = 0x60u,
	LCDCON1_PNRMODE_DUALSTN4 = 0x00u,
	LCDCON1_PNRMODE_TFT = 0x60u,
	LCDCON1_CLKVAL_SHIFT = 8,
	LCDCON1_CLKVAL = 0x3ffu << 8,
	LCDCON3_HOZVAL_SHIFT = 8,
	LCDCON3_HOZVAL = 0x7ffu << 8,
	LCDCON5_HWSWP = 1u << 0,
	LCDCON5_BSWP = 1u << 1,
	LCDCON5_PWREN = 1u << 3,
	LCDSADDR3_OFFSIZE_SHIFT = 11,
};

struct s3c24x0_lcd_panel_info {
	uint16_t panel_width;
	uint16_t panel_height;
	uint32_t pixel_clock;	// Hz
	uint32_t lcdcon1;	// the panel type bits
	uint32_t lcdcon2, lcdcon3, lcdcon4, lcdcon5;
	uint32_t lpcsel;
};

struct s3c24x0_lcd_screen {
	LIST_ENTRY(s3c24x0_lcd_screen) link;
	bus_dmamap_t	 dma;
	bus_dma_segment_t segs[1];
	int		 nsegs;
	size_t		 buf_size;
	uint8_t		*buf_va;
	int		 depth;
	int		 stride;	// bytes
	struct rasops_info rinfo;
};

// wsdisplay hands back the description; the depth rides behind it.
struct s3c24x0_wsscreen_descr {
	struct wsscreen_descr c;
	int	depth;
};

struct s3c24x0_lcd_softc {
	device_t	 dev;
	bus_space_tag_t	 iot;
	bus_space_handle_t ioh;
	bus_dma_tag_t	 dma_tag;
	const struct s3c24x0_lcd_panel_info *panel_info;
	LIST_HEAD(, s3c24x0_lcd_screen) screens;
	struct s3c24x0_lcd_screen *active;
	int		 n_screens;
	int		 lcd_on;
};

extern const struct wsdisplay_emulops s3c24x0_lcd_emulops;
extern const struct s3c24x0_lcd_panel_info samsung_LTS350Q1;
extern const struct s3c24x0_lcd_panel_info nec_NL2432HC22;	// the MINI2440's
extern const struct s3c24x0_wsscreen_descr s3c24x0_lcd_bpp8_30x32, s3c24x0_lcd_bpp8_40x25,
    s3c24x0_lcd_bpp16_30x32, s3c24x0_lcd_bpp16_30x20;
extern const struct wsdisplay_accessops s3c24x0_lcd_accessops;

// The attachment's parts: the registers' tag and address, the DMA tag.
struct s3c24x0_lcd_attach_args {
	bus_space_tag_t iot;
	bus_addr_t	 addr;
	bus_dma_tag_t	 dmat;
};

void	s3c24x0_lcd_attach_sub(struct s3c24x0_lcd_softc *, const struct s3c24x0_lcd_attach_args *,
	    const struct s3c24x0_lcd_panel_info *);
void	s3c24x0_set_lcd_panel_info(struct s3c24x0_lcd_softc *,
	    const struct s3c24x0_lcd_panel_info *);
struct s3c24x0_lcd_screen *s3c24x0_lcd_new_screen(struct s3c24x0_lcd_softc *, int width,
	    int height, int depth);
int	s3c24x0_lcd_start_dma(struct s3c24x0_lcd_softc *, struct s3c24x0_lcd_screen *);
void	s3c24x0_lcd_stop_dma(struct s3c24x0_lcd_softc *);
void	s3c24x0_lcd_power(struct s3c24x0_lcd_softc *, int on);
// Every pin of ports C and D to its LCD function (the SoC's GPIO window).
void	s3c24x0_lcd_take_pins(bus_space_tag_t, bus_space_handle_t);
// A board's attachment at the SoC bus, once its pins are set: the panel
// on the controller, then the display child with the board's screen types.
struct s3c2xx0_attach_args;
void	s3c24x0_lcd_attach_ssio(device_t self, const struct s3c2xx0_attach_args *,
	    const struct s3c24x0_lcd_panel_info *, const struct wsscreen_list *);

int	s3c24x0_lcd_ioctl(void *, void *, u_long, void *, int, struct lwp *);
paddr_t	s3c24x0_lcd_mmap(void *, void *, off_t, int);
int	s3c24x0_lcd_alloc_screen(void *, const struct wsscreen_descr *, void **, int *, int *,
	    long *);
void	s3c24x0_lcd_free_screen(void *, void *);
int	s3c24x0_lcd_show_screen(void *, void *, int, void (*)(void *, int, int), void *);

// The frame-buffer configuration request and its 264-byte record.
inline constexpr u_long S3C24X0_LCD_GCONF = 0xc1084800;
struct s3c24x0_lcd_fbconf {
	uint16_t index;		// 0 or 0xffff: the current one
	uint16_t nconfs;
	uint16_t klass;
	char	 name[32];
	char	 conf_name[32];
	uint16_t height;
	uint16_t width;
	uint16_t pad0;
	uint32_t baseaddr;
	uint32_t offset;
	uint16_t bytes_per_line;
	uint16_t pad1;
	uint16_t reserved0;
	uint16_t pad2;
	uint16_t bits_per_pixel;
	uint16_t pixels_per_unit;
	uint16_t pack_width;
	uint16_t pad3;
	uint32_t unit;
	uint16_t access;
	uint16_t pad4;
	uint32_t swap;
	uint8_t	 pad5[20];
	uint16_t rgb[6];	// red, green, blue: width and shift
	uint8_t	 pad6[112];
	uint32_t ext_size;
	uint32_t ext_data;
};
static_assert(sizeof(struct s3c24x0_lcd_fbconf) == 264);
static_assert(offsetof(struct s3c24x0_lcd_fbconf, conf_name) == 38);
static_assert(offsetof(struct s3c24x0_lcd_fbconf, height) == 70);
static_assert(offsetof(struct s3c24x0_lcd_fbconf, baseaddr) == 76);
static_assert(offsetof(struct s3c24x0_lcd_fbconf, bytes_per_line) == 84);
static_assert(offsetof(struct s3c24x0_lcd_fbconf, bits_per_pixel) == 92);
static_assert(offsetof(struct s3c24x0_lcd_fbconf, unit) == 100);
static_assert(offsetof(struct s3c24x0_lcd_fbconf, access) == 104);
static_assert(offsetof(struct s3c24x0_lcd_fbconf, swap) == 108);
static_assert(offsetof(struct s3c24x0_lcd_fbconf, rgb) == 132);
static_assert(offsetof(struct s3c24x0_lcd_fbconf, ext_size) == 256);

#endif
