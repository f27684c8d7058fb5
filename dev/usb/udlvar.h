// The DisplayLink adapter's state: the picture lives in the adapter's
// memory, changed only by blocks of commands sent over one bulk-out pipe
// from a ring of command buffers.
#ifndef _DEV_USB_UDLVAR_H_
#define _DEV_USB_UDLVAR_H_

#include "sys/types.h"
#include "sys/device.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/queue.h"
#include "dev/rasops/rasops.h"
#include "dev/videomode/edidvar.h"
#include "dev/wscons/wsdisplayvar.h"
#include "dev/usb/usb.h"
#include "dev/usb/usbdi.h"

enum : uint32_t { UDL_NCMDQ = 32, UDL_CMD_MAX_XFER = 0x10000 };

// Command words: a command starts with 0xaf then its code.
enum : uint8_t {
	UDL_BULK_SOC = 0xaf,
	UDL_BULK_CMD_REG_WRITE_1 = 0x20,
	UDL_BULK_CMD_EOC = 0xa0,
	UDL_BULK_CMD_FB_WRITE = 0x60,
	UDL_BULK_CMD_FB_WORD = 0x08,
	UDL_BULK_CMD_FB_COPY = 0x02,
	UDL_BULK_CMD_FB_RLE = 0x01,
	UDL_BULK_CMD_DECOMP = 0xe0,
};

// Vendor requests.
enum : uint8_t {
	UDL_CTRL_CMD_READ_EDID = 0x02,
	UDL_CTRL_CMD_WRITE_1 = 0x03,
	UDL_CTRL_CMD_READ_1 = 0x04,
	UDL_CTRL_CMD_POLL = 0x06,
	UDL_CTRL_CMD_SET_KEY = 0x12,
};

enum : uint32_t { UDL_HUFFMAN_RECORDS = 65537, UDL_HUFFMAN_RECORD_SIZE = 8 };

// tbl_flags.
enum : int { UDL_DECOMPRDY = 0x1, UDL_COMPRDY = 0x2 };

struct udl_state;

struct udl_cmdq {
	TAILQ_ENTRY(udl_cmdq) cq_chain;
	struct udl_state *cq_sc;
	struct usb_xfer *cq_xfer;
	uint8_t *cq_buf;
};

TAILQ_HEAD(udl_cmdq_head, udl_cmdq);

struct udl_state {
	device_t sc_dev;
	struct usb_device *sc_udev;
	struct usb_interface *sc_iface;
	struct usb_pipe *sc_tx_pipeh;

	struct udl_cmdq sc_cmdq[UDL_NCMDQ];
	struct udl_cmdq_head sc_freecmd;
	struct udl_cmdq_head sc_xfercmd;
	struct udl_cmdq *sc_cmd_cur;
	uint8_t *sc_cmd_buf;		// the write position in the current buffer

	struct edid_info sc_ei;
	struct wsscreen_descr sc_defaultscreen;
	const struct wsscreen_descr *sc_scrlist[1];
	struct wsscreen_list sc_screenlist;
	struct rasops_info sc_ri;
	int	sc_width, sc_height;
	int	sc_offscreen;		// the scratch line, below the picture
	int	sc_depth;
	device_t sc_wsdisplay;
	int	sc_mode;		// the display mode: text or dumb frame buffer
	int	sc_blank;		// the video state: on or off
	uint8_t	*sc_huffman;
	size_t	sc_huffman_size;
	uint8_t	*sc_huffman_base;	// its middle record
	int	sc_nscreens;
	kcondvar_t sc_cv;
	kmutex_t sc_mtx;
	int	sc_tbl_flags;
	uint8_t	*sc_fbmem;		// the shadow frame buffer, made by the first mmap
	size_t	sc_fbmemsize;
	int	sc_cursor_on;
	int	sc_cursor_row, sc_cursor_col;
};

extern struct cfattach udl_ca;
extern const struct wsdisplay_accessops udl_accessops;

int	udl_match(device_t, cfdata_t, void *);
void	udl_attach(device_t, device_t, void *);
int	udl_detach(device_t, int);

uint16_t udl_lfsr(uint16_t count);

// Command buffers.
struct udl_cmdq *udl_cmdq_get(struct udl_state *);
void	udl_cmdq_flush(struct udl_state *);
void	udl_cmd_send_async(struct udl_state *);
int	udl_cmd_send(struct udl_state *);
// Bytes written in the current buffer.
size_t	udl_cmd_len(const struct udl_state *);

// Commands appended to the current buffer.
void	udl_reg_write_1(struct udl_state *, uint8_t reg, uint32_t val);
void	udl_reg_write_2(struct udl_state *, uint8_t reg, uint32_t val);
void	udl_reg_write_3(struct udl_state *, uint8_t reg, uint32_t val);
void	udl_fill_rect(struct udl_state *, uint16_t rgb16, int x, int y, int w, int h);
void	udl_copy_rect(struct udl_state *, int sx, int sy, int dx, int dy, int w, int h);

int	udl_ioctl(void *, void *, u_long, void *, int, struct lwp *);
paddr_t	udl_mmap(void *, void *, off_t, int);
int	udl_alloc_screen(void *, const struct wsscreen_descr *, void **, int *, int *, long *);
void	udl_free_screen(void *, void *);
int	udl_show_screen(void *, void *, int, void (*)(void *, int, int), void *);

// The painting operations.
void	udl_cursor(void *, int on, int row, int col);
void	udl_putchar(void *, int row, int col, u_int uc, long attr);
void	udl_copycols(void *, int row, int src, int dst, int num);
void	udl_erasecols(void *, int row, int col, int num, long attr);
void	udl_copyrows(void *, int src, int dst, int num);
void	udl_eraserows(void *, int row, int num, long attr);

// A firmware file of directory "udl" read whole.
int	udl_firmware_load(const char *name, uint8_t **img, size_t *size);

#endif
