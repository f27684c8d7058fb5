// The DisplayLink DL-1x0 adapter as a wscons display: the monitor's EDID
// read through the adapter, the preferred mode's timing written into its
// registers, and text painted by commands (fills, copies, raw pixel rows)
// sent in blocks over the bulk-out pipe, never by touching memory.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/firmload.h"
#include "sys/kmem.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/timevar.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_pmap.h"
#include "lib/libkern/libkern.h"
#include "dev/rasops/rasops.h"
#include "dev/videomode/edidvar.h"
#include "dev/videomode/videomode.h"
#include "dev/wscons/wsconsio.h"
#include "dev/wscons/wsdisplayvar.h"
#include "dev/usb/usb.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usb_event.h"
#include "dev/usb/udlvar.h"

namespace {

// Each row is a vendor id and a product id. udl_match looks an arriving device up here, so an
// adapter that isn't listed is left to other drivers.
const struct usb_dev_entry udl_devs[] = {
	{0x17e9, 0x0059}, {0x17e9, 0x0100}, {0x17e9, 0x0102}, {0x17e9, 0x0103},
	{0x17e9, 0x0136}, {0x17e9, 0x0138}, {0x17e9, 0x0141}, {0x17e9, 0x0150},
	{0x17e9, 0x0153}, {0x17e9, 0x0156}, {0x17e9, 0x015a}, {0x17e9, 0x0198},
	{0x17e9, 0x019b}, {0x17e9, 0x01ac}, {0x17e9, 0x01ba}, {0x17e9, 0x01bb},
	{0x17e9, 0x01d4}, {0x17e9, 0x01d7}, {0x17e9, 0x01e2}, {0x17e9, 0x0215},
	{0x17e9, 0x024c}, {0x17e9, 0x02a9}, {0x17e9, 0x02b8}, {0x17e9, 0x02e3},
	{0x17e9, 0x03e0}, {0x17e9, 0x401a},
};
// An entry is two 16-bit ids, 4 bytes, so 26 rows make 104 bytes. Adding or removing a row means
// changing the 26 as well.
static_assert(sizeof(udl_devs) == 26 * 4, "the device table");

// The key the adapter expects before it takes commands.
const uint8_t udl_key[16] = {
	0x57, 0xcd, 0xdc, 0xa7, 0x1c, 0x88, 0x5e, 0x15,
	0x60, 0xfe, 0xc6, 0x97, 0x16, 0x3d, 0x47, 0xf2,
};

// The decompression table load: its words after the command.
constexpr uint32_t UDL_DECOMP_MAGIC = 0x263871cd, UDL_DECOMP_WORD = 0x00000200;
// Two bytes of command start and code, then two 4-byte words: 2 + 4 + 4 = 10. udl_switch_mode uses
// this to judge whether a table fits one buffer.
constexpr size_t UDL_DECOMP_HEADER = 10;

// The end-of-block command every block gets.
constexpr size_t UDL_EOC_LEN = 2;

// Room left in the current buffer before a fill or copy must send.
constexpr size_t UDL_CMD_FILL_ROOM = 0xfff5, UDL_CMD_LINE_ROOM = 0xfffe;

struct udl_state *
state_of(void *v)
{
	return (struct udl_state *)v;
}

// The lowest append: it stores at sc_cmd_buf and moves it on. None of the udl_cmd_add functions
// checks the space left; the fill, copy and line painters test it before they append.
void
udl_cmd_add_1(struct udl_state *sc, uint8_t v)
{
	*sc->sc_cmd_buf++ = v;
}

// Multi-byte values go high byte first whatever the host's byte order, so 0x1234 is sent as 12 34.
// The 3- and 4-byte forms build on this one.
void
udl_cmd_add_2(struct udl_state *sc, uint16_t v)
{
	udl_cmd_add_1(sc, (uint8_t)(v >> 8));
	udl_cmd_add_1(sc, (uint8_t)v);
}

// Carries the low 24 bits; bits 24 to 31 of the value are dropped. Pixel addresses are sent in
// this form.
void
udl_cmd_add_3(struct udl_state *sc, uint32_t v)
{
	udl_cmd_add_1(sc, (uint8_t)(v >> 16));
	udl_cmd_add_2(sc, (uint16_t)v);
}

void
udl_cmd_add_4(struct udl_state *sc, uint32_t v)
{
	udl_cmd_add_2(sc, (uint16_t)(v >> 16));
	udl_cmd_add_2(sc, (uint16_t)v);
}

void
udl_cmd_add_buf(struct udl_state *sc, const void *buf, size_t len)
{
	if (len == 0)
		return;
	memcpy(sc->sc_cmd_buf, buf, len);
	sc->sc_cmd_buf += len;
}

void
udl_cmd_insert_int(struct udl_state *sc, uint8_t cmd)
{
	udl_cmd_add_1(sc, UDL_BULK_SOC);
	udl_cmd_add_1(sc, cmd);
}

uint8_t *
udl_cmd_start(const struct udl_state *sc)
{
	return sc->sc_cmd_cur->cq_buf;
}

// Drops whatever the current buffer holds. It is also needed after sc_cmd_cur changes, because
// sc_cmd_buf would otherwise still point into the previous buffer.
void
udl_cmd_rewind(struct udl_state *sc)
{
	sc->sc_cmd_buf = udl_cmd_start(sc);
}

// A pixel address: the byte offset of the pixel in device memory.
uint32_t
udl_addr(const struct udl_state *sc, int x, int y)
{
	// Two bytes a pixel, rows packed without padding: at width 640, pixel (10, 2) is at (2 * 640 +
	// 10) * 2 = 2580. A y beyond the picture's height addresses the memory after it, which is how
	// the scratch line is reached.
	return (uint32_t)((y * sc->sc_width + x) * 2);
}

// Appends one run of a single colour, 9 bytes: 2 of command, 3 of address, 2 counts and 2 of
// colour. The count must be 1 to 256, and udl_fill_rect cuts its rows to suit.
void
udl_fill_run(struct udl_state *sc, uint32_t addr, int count, uint16_t rgb16)
{
	udl_cmd_insert_int(sc, UDL_BULK_CMD_FB_WRITE | UDL_BULK_CMD_FB_WORD | UDL_BULK_CMD_FB_RLE);
	udl_cmd_add_3(sc, addr);
	udl_cmd_add_1(sc, (uint8_t)count);	// 256 goes as 0
	udl_cmd_add_1(sc, (uint8_t)count);
	udl_cmd_add_2(sc, rgb16);
}

// Has the adapter copy pixels within its own memory, so no pixel data crosses the bus. The command
// is 9 bytes like a fill, which lets udl_copy_rect use the same room test, and a count of 256
// again goes as 0.
void
udl_copy_run(struct udl_state *sc, uint32_t dst, int count, uint32_t src)
{
	udl_cmd_insert_int(sc, UDL_BULK_CMD_FB_WRITE | UDL_BULK_CMD_FB_WORD | UDL_BULK_CMD_FB_COPY);
	udl_cmd_add_3(sc, dst);
	udl_cmd_add_1(sc, (uint8_t)count);
	udl_cmd_add_3(sc, src);
}

void
udl_draw_line(struct udl_state *sc, const uint16_t *pixels, int x, int y, int width)
{
	// The command takes 2 + 3 + 1 bytes and 2 for each pixel, which is 2 * (width + 3): 22 bytes
	// for 8 pixels. Stopping at 0xfffe leaves the last 2 bytes of the 0x10000 buffer for the
	// end-of-block command.
	if (udl_cmd_len(sc) + 2 * (size_t)(width + 3) > UDL_CMD_LINE_ROOM)
		udl_cmd_send_async(sc);
	udl_cmd_insert_int(sc, UDL_BULK_CMD_FB_WRITE | UDL_BULK_CMD_FB_WORD);
	udl_cmd_add_3(sc, udl_addr(sc, x, y));
	udl_cmd_add_1(sc, (uint8_t)width);
	for (int i = 0; i < width; i++)
		udl_cmd_add_2(sc, pixels[i]);
}

// A console colour as RGB565.
uint16_t
udl_colour(int c)
{
	// The map holds three bytes per colour, and the mask keeps the index within 256 entries. Red,
	// green and blue keep their top 5, 6 and 5 bits, so ff 00 00 becomes 0xf800. The layout
	// matches the one udl_alloc_screen gives rasops.
	const uint8_t *p = &rasops_cmap[(c & 0xff) * 3];
	return (uint16_t)((p[0] >> 3) << 11 | (p[1] >> 2) << 5 | (p[2] >> 3));
}

const char *
udl_status_name(usb_status err)
{
	return usbd_errstr(err);
}

// One vendor request on the control pipe, apart from the command buffers. Mind the argument order:
// index comes before value. It returns 0 or -1 and prints the error itself, so callers just give
// up.
int
udl_ctrl_msg(struct udl_state *sc, uint8_t rt, uint8_t r, uint16_t index, uint16_t value,
    uint8_t *buf, uint16_t len)
{
	struct usb_device_request req;
	req.bmRequestType = rt;
	req.bRequest = r;
	// USETW stores the request's 16-bit fields low byte first, as USB requires, the opposite of
	// the order used in the command stream.
	USETW(req.wIndex, index);
	USETW(req.wValue, value);
	USETW(req.wLength, len);
	const usb_status err = usbd_do_request(sc->sc_udev, &req, buf);
	if (err != NORMAL_COMPLETION) {
		printf("%s: %s!\n", "udl_ctrl_msg", udl_status_name(err));
		return -1;
	}
	return 0;
}

// Runs the start-up requests in a fixed order and stops at the first failure. The bytes read back
// are not examined; what counts is that the requests succeed. udl_attach calls this before it
// queues any command.
int
udl_init(struct udl_state *sc)
{
	uint8_t buf[16];
	if (udl_ctrl_msg(sc, UT_READ_VENDOR_DEVICE, UDL_CTRL_CMD_POLL, 0, 0, buf, 4) != 0)
		return -1;
	if (udl_ctrl_msg(sc, UT_READ_VENDOR_DEVICE, UDL_CTRL_CMD_READ_1, 0xc484, 0, buf, 1) != 0)
		return -1;
	buf[0] = 1;
	if (udl_ctrl_msg(sc, UT_WRITE_VENDOR_DEVICE, UDL_CTRL_CMD_WRITE_1, 0xc41f, 0, buf, 1) != 0)
		return -1;
	// The key goes through the local buffer because udl_ctrl_msg takes a writable pointer. Its 16
	// bytes are what sets the size of buf.
	memcpy(buf, udl_key, sizeof(udl_key));
	if (udl_ctrl_msg(sc, UT_WRITE_VENDOR_DEVICE, UDL_CTRL_CMD_SET_KEY, 0, 0, buf, 16) != 0)
		return -1;
	buf[0] = 0;
	if (udl_ctrl_msg(sc, UT_WRITE_VENDOR_DEVICE, UDL_CTRL_CMD_WRITE_1, 0xc40b, 0, buf, 1) != 0)
		return -1;
	return 0;
}

// The EDID in three reads, each answer led by a status byte.
void
udl_read_edid(struct udl_state *sc)
{
	static const struct {
		// The parts cover the 128 bytes without a gap: 0 to 62, 63 to 125, then 126 and 127. With
		// the status byte in front, the longest answer is 64 bytes, exactly the size of buf.
		uint8_t offset, len;
	} parts[] = {{0x00, 63}, {0x3f, 63}, {0x7e, 2}};
	uint8_t edid[128], buf[64];
	// Cleared first so that a failed read, a non-zero status or a failed parse leaves no modes
	// behind, and udl_pick_mode then takes its fallback.
	memset(&sc->sc_ei, 0, sizeof(sc->sc_ei));
	for (const auto &p : parts) {
		if (udl_ctrl_msg(sc, UT_READ_VENDOR_DEVICE, UDL_CTRL_CMD_READ_EDID, 0xa1,
		    (uint16_t)(p.offset << 8), buf, (uint16_t)(p.len + 1)) != 0 || buf[0] != 0)
			return;
		memcpy(edid + p.offset, buf + 1, p.len);
	}
	if (edid_parse(edid, &sc->sc_ei) != 0)
		memset(&sc->sc_ei, 0, sizeof(sc->sc_ei));
}

// The monitor's preferred mode if the EDID gave one, otherwise 640x480 at 60 Hz from the built-in
// list. Null means that the list lacks that mode too, and udl_attach then stops. The result may
// point into sc_ei, so it lasts no longer than that record's contents.
const struct videomode *
udl_pick_mode(struct udl_state *sc)
{
	if (sc->sc_ei.edid_nmodes > 0 && sc->sc_ei.edid_preferred_mode != nullptr)
		return sc->sc_ei.edid_preferred_mode;
	for (int i = 0; i < videomode_count; i++)
		if (strcmp(videomode_list[i].name, "640x480x60") == 0)
			return &videomode_list[i];
	return nullptr;
}

// Appends the whole mode as register writes and sends nothing; udl_attach sends the block
// afterwards. Most timing values pass through udl_lfsr, while the memory layout, the visible width
// and height and the clock go as plain numbers.
void
udl_set_mode(struct udl_state *sc, const struct videomode *vmp)
{
	const int w = vmp->hdisplay, h = vmp->vdisplay;
	udl_reg_write_1(sc, 0xff, 0x00);
	udl_reg_write_3(sc, 0x20, 0);			// the 16-bit picture's base
	udl_reg_write_3(sc, 0x23, (uint32_t)(w * 2));	// the 8-bit plane's base
	// This is the first byte past the 16-bit picture, 614400 for 640x480. The w * 2 written before
	// it is one picture row in bytes, 1280.
	udl_reg_write_3(sc, 0x26, (uint32_t)(w * h * 2));
	udl_reg_write_3(sc, 0x29, (uint32_t)w);
	udl_reg_write_1(sc, 0xff, 0xff);
	udl_reg_write_1(sc, 0xff, 0x00);
	udl_reg_write_1(sc, 0x00, 0x00);
	// Counted from the start of sync, so hs and vs are the sync pulse plus the back porch. With
	// the standard 640x480 timing (sync from 656 to 752 of 800, and 490 to 492 of 525) hs is 144
	// and vs is 35, and the picture spans 144 to 784 across and 35 to 515 down.
	const int hs = vmp->htotal - vmp->hsync_start, vs = vmp->vtotal - vmp->vsync_start;
	const int hpulse = vmp->hsync_end - vmp->hsync_start + 1;
	const int vpulse = vmp->vsync_end - vmp->vsync_start;
	const bool ph = (vmp->flags & VID_PHSYNC) != 0, pv = (vmp->flags & VID_PVSYNC) != 0;
	udl_reg_write_2(sc, 0x01, udl_lfsr((uint16_t)hs));
	udl_reg_write_2(sc, 0x03, udl_lfsr((uint16_t)(hs + vmp->hdisplay)));
	udl_reg_write_2(sc, 0x05, udl_lfsr((uint16_t)vs));
	udl_reg_write_2(sc, 0x07, udl_lfsr((uint16_t)(vs + vmp->vdisplay)));
	udl_reg_write_2(sc, 0x09, udl_lfsr((uint16_t)(vmp->htotal - 1)));
	// Polarity is expressed by swapping the two ends of the pulse: the same pair of values is
	// written in the other order when the mode's sync is positive. The vertical pair below works
	// likewise, with 0 in place of 1.
	udl_reg_write_2(sc, 0x0b, udl_lfsr((uint16_t)(ph ? 1 : hpulse)));
	udl_reg_write_2(sc, 0x0d, udl_lfsr((uint16_t)(ph ? hpulse : 1)));
	udl_reg_write_2(sc, 0x0f, (uint32_t)vmp->hdisplay);
	udl_reg_write_2(sc, 0x11, udl_lfsr((uint16_t)vmp->vtotal));
	udl_reg_write_2(sc, 0x13, udl_lfsr((uint16_t)(pv ? 0 : vpulse)));
	udl_reg_write_2(sc, 0x15, udl_lfsr((uint16_t)(pv ? vpulse : 0)));
	udl_reg_write_2(sc, 0x17, (uint32_t)vmp->vdisplay);
	// The dot clock is in kHz, so this counts steps of 5 kHz: 25175 gives 5035, or 0x13ab. The low
	// byte goes to the lower register, the reverse of udl_reg_write_2, hence the two single
	// writes.
	const uint32_t clock = (uint32_t)vmp->dot_clock / 5;
	udl_reg_write_1(sc, 0x1b, clock & 0xff);
	udl_reg_write_1(sc, 0x1c, (clock >> 8) & 0xff);
	udl_reg_write_1(sc, 0xff, 0xff);
}

// Despite the name, a non-zero argument turns the picture on, by writing 0 to register 0x1f. It
// only appends, so the caller has to send the block.
void
udl_blank(struct udl_state *sc, int on)
{
	udl_reg_write_1(sc, 0x1f, on ? 0 : 1);
	udl_reg_write_1(sc, 0xff, 0xff);
}

void
udl_cmdq_free(struct udl_state *sc)
{
	// Walks the array and not the queues, so the current buffer, which is on neither queue, is
	// released too. Entries without a transfer are skipped, which lets udl_cmdq_alloc call this
	// when it is half done.
	for (uint32_t i = 0; i < UDL_NCMDQ; i++) {
		struct udl_cmdq *cmdq = &sc->sc_cmdq[i];
		if (cmdq->cq_xfer != nullptr) {
			usbd_free_xfer(cmdq->cq_xfer);
			cmdq->cq_xfer = nullptr;
			cmdq->cq_buf = nullptr;
		}
	}
}

// Gives each of the 32 entries a transfer with its own 64 KB buffer and puts it on the free queue.
// Any failure releases what was already made and returns -1, so the caller has nothing to undo
// here.
int
udl_cmdq_alloc(struct udl_state *sc)
{
	TAILQ_INIT(&sc->sc_freecmd);
	TAILQ_INIT(&sc->sc_xfercmd);
	for (uint32_t i = 0; i < UDL_NCMDQ; i++) {
		struct udl_cmdq *cmdq = &sc->sc_cmdq[i];
		cmdq->cq_sc = sc;
		cmdq->cq_xfer = usbd_alloc_xfer(sc->sc_udev);
		if (cmdq->cq_xfer == nullptr) {
			printf("%s: can't allocate xfer handle!\n", "udl_cmdq_alloc");
			udl_cmdq_free(sc);
			return -1;
		}
		cmdq->cq_buf = (uint8_t *)usbd_alloc_buffer(cmdq->cq_xfer, UDL_CMD_MAX_XFER);
		if (cmdq->cq_buf == nullptr) {
			printf("%s: can't allocate xfer buffer!\n", "udl_cmdq_alloc");
			udl_cmdq_free(sc);
			return -1;
		}
		TAILQ_INSERT_TAIL(&sc->sc_freecmd, cmdq, cq_chain);
	}
	return 0;
}

// Runs when a block sent by udl_cmd_send_async finishes, whether well or badly. It moves the entry
// from the busy queue to the free one, so a failed block is reported and lost, not sent again.
void
udl_cmd_send_async_cb(struct usb_xfer *, void *priv, usb_status status)
{
	struct udl_cmdq *cmdq = (struct udl_cmdq *)priv;
	struct udl_state *sc = cmdq->cq_sc;
	if (status != NORMAL_COMPLETION) {
		printf("%s: %s!\n", "udl_cmd_send_async_cb", udl_status_name(status));
		// A stalled endpoint would refuse later blocks as well. The asynchronous form is used
		// because a completion callback must not sleep.
		if (status == STALLED)
			usbd_clear_endpoint_stall_async(sc->sc_tx_pipeh);
	}
	// A cancelled or never-started buffer goes back to the free queue
	// too: the flush that detach does would otherwise wait for it forever.
	mutex_enter(&sc->sc_mtx);
	TAILQ_REMOVE(&sc->sc_xfercmd, cmdq, cq_chain);
	TAILQ_INSERT_TAIL(&sc->sc_freecmd, cmdq, cq_chain);
	// The flush and the senders wait on the one condition: wake all.
	cv_broadcast(&sc->sc_cv);
	mutex_exit(&sc->sc_mtx);
}

void
udl_set_video(struct udl_state *sc, int on)
{
	udl_blank(sc, on);
	udl_cmd_send_async(sc);
	udl_cmdq_flush(sc);
	sc->sc_blank = on;
}

// Changes between text and the dumb frame buffer. Entering the latter loads two tables, one sent
// to the adapter and one kept in host memory. A table that can't be loaded is reported but doesn't
// stop the change, and its flag stays clear so that the next switch tries again.
int
udl_switch_mode(struct udl_state *sc, int mode)
{
	if (mode == WSDISPLAYIO_MODE_DUMBFB) {
		// Pushes out pending text commands and waits for the busy queue to empty, so the table
		// starts in a fresh block and its synchronous send has nothing ahead of it.
		udl_cmd_send_async(sc);
		udl_cmdq_flush(sc);
		bool tables = true;
		if (!(sc->sc_tbl_flags & UDL_DECOMPRDY)) {
			uint8_t *img = nullptr;
			size_t size = 0;
			int error = udl_firmware_load("udl-decomp", &img, &size);
			// The table, its header and the end of block fit one buffer.
			if (error == 0 && size > UDL_CMD_MAX_XFER - UDL_DECOMP_HEADER - UDL_EOC_LEN) {
				firmware_free(img, size);
				error = EFBIG;
			}
			if (error != 0) {
				printf("error %d, could not read decomp table %s!\n", error, "udl-decomp");
				tables = false;
			} else {
				udl_cmd_insert_int(sc, UDL_BULK_CMD_DECOMP);
				udl_cmd_add_4(sc, UDL_DECOMP_MAGIC);
				udl_cmd_add_4(sc, UDL_DECOMP_WORD);
				udl_cmd_add_buf(sc, img, size);
				firmware_free(img, size);
				if (udl_cmd_send(sc) != 0)
					tables = false;
				else
					sc->sc_tbl_flags |= UDL_DECOMPRDY;
			}
		}
		if (tables && !(sc->sc_tbl_flags & UDL_COMPRDY)) {
			uint8_t *img = nullptr;
			size_t size = 0;
			const int error = udl_firmware_load("udl-comp", &img, &size);
			if (error != 0) {
				printf("error %d, could not read huffman table %s!\n", error, "udl-comp");
			} else {
				// Reverses the second 4 bytes of each 8-byte record, so 01 02 03 04 becomes 04 03
				// 02 01; the first 4 are left alone. The bound skips an incomplete record at the
				// end.
				for (size_t i = 0; i + UDL_HUFFMAN_RECORD_SIZE <= size;
				    i += UDL_HUFFMAN_RECORD_SIZE) {
					uint8_t *w = img + i + 4;
					const uint8_t b0 = w[0], b1 = w[1];
					w[0] = w[3];
					w[1] = w[2];
					w[2] = b1;
					w[3] = b0;
				}
				sc->sc_huffman = img;
				sc->sc_huffman_size = size;
				// Record 32768, at byte 262144, is the middle of 65537 records, with 32768 on
				// either side. A shorter table that doesn't reach it gets a null base.
				const size_t mid = (size_t)0x8000 * UDL_HUFFMAN_RECORD_SIZE;
				sc->sc_huffman_base = mid < size ? img + mid : nullptr;
				sc->sc_tbl_flags |= UDL_COMPRDY;
			}
		}
		sc->sc_mode = mode;
		return 0;
	}
	// Back to text: the picture is cleared to black before the console paints again. sc_mode still
	// holds the old mode here, so udl_cmd_send_async waits for a buffer instead of dropping the
	// block.
	udl_fill_rect(sc, 0, 0, 0, sc->sc_width, sc->sc_height);
	udl_cmd_send_async(sc);
	udl_cmdq_flush(sc);
	// Only the host's table is freed, and its flag is cleared so the next switch loads it again.
	// UDL_DECOMPRDY stays set, since that table was sent to the adapter.
	if (sc->sc_huffman != nullptr) {
		firmware_free(sc->sc_huffman, sc->sc_huffman_size);
		sc->sc_huffman = sc->sc_huffman_base = nullptr;
		sc->sc_huffman_size = 0;
		sc->sc_tbl_flags &= ~UDL_COMPRDY;
	}
	sc->sc_mode = mode;
	return 0;
}

void
udl_copy_cell(struct udl_state *sc, int sx, int sy, int dx, int dy)
{
	const struct rasops_info *ri = &sc->sc_ri;
	udl_copy_rect(sc, sx, sy, dx, dy, (int)ri->ri_font->fontwidth, (int)ri->ri_font->fontheight);
}

} // namespace

// Turns a count into the state a 16-bit shift register reaches after that many steps from 0xffff,
// the form in which the timing registers are written. Each step shifts left and feeds in the
// exclusive or of bits 15, 4, 2 and 1: counts 0 to 3 give 0xffff, 0xfffe, 0xfffc and 0xfff9.
uint16_t
udl_lfsr(uint16_t count)
{
	uint16_t v = 0xffff;
	while (count-- > 0) {
		const uint16_t bit = (uint16_t)(((v >> 15) ^ (v >> 4) ^ (v >> 2) ^ (v >> 1)) & 1);
		v = (uint16_t)(v << 1 | bit);
	}
	return v;
}

size_t
udl_cmd_len(const struct udl_state *sc)
{
	return (size_t)(sc->sc_cmd_buf - udl_cmd_start(sc));
}

void
udl_reg_write_1(struct udl_state *sc, uint8_t reg, uint32_t val)
{
	udl_cmd_insert_int(sc, UDL_BULK_CMD_REG_WRITE_1);
	udl_cmd_add_1(sc, reg);
	udl_cmd_add_1(sc, (uint8_t)val);
}

// The high byte goes to reg and the low byte to reg + 1: 640 (0x0280) written at 0x0f puts 0x02
// there and 0x80 in 0x10. Each byte is a register command of its own, 4 bytes long.
void
udl_reg_write_2(struct udl_state *sc, uint8_t reg, uint32_t val)
{
	udl_reg_write_1(sc, reg, (val >> 8) & 0xff);
	udl_reg_write_1(sc, (uint8_t)(reg + 1), val & 0xff);
}

void
udl_reg_write_3(struct udl_state *sc, uint8_t reg, uint32_t val)
{
	udl_reg_write_1(sc, reg, (val >> 16) & 0xff);
	udl_reg_write_1(sc, (uint8_t)(reg + 1), (val >> 8) & 0xff);
	udl_reg_write_1(sc, (uint8_t)(reg + 2), val & 0xff);
}

// Takes the oldest free buffer, or returns null if there is none. Callers hold sc_mtx once
// transfers can complete, because the completion callback changes the same queue.
struct udl_cmdq *
udl_cmdq_get(struct udl_state *sc)
{
	struct udl_cmdq *cmdq = TAILQ_FIRST(&sc->sc_freecmd);
	if (cmdq != nullptr)
		TAILQ_REMOVE(&sc->sc_freecmd, cmdq, cq_chain);
	return cmdq;
}

// Sleeps until no block is in flight. It doesn't send the current buffer, so callers that want
// their latest commands finished call udl_cmd_send_async first.
void
udl_cmdq_flush(struct udl_state *sc)
{
	mutex_enter(&sc->sc_mtx);
	while (!TAILQ_EMPTY(&sc->sc_xfercmd))
		cv_wait(&sc->sc_cv, &sc->sc_mtx);
	mutex_exit(&sc->sc_mtx);
}

// Closes the current block, starts it and moves on to another buffer without waiting for the
// transfer to end. The current buffer is on neither queue; it joins the busy queue here and the
// callback returns it to the free one. Commands can be lost, to a full queue in text mode or to a
// failed start, and the caller isn't told.
void
udl_cmd_send_async(struct udl_state *sc)
{
	mutex_enter(&sc->sc_mtx);
	const bool none_free = TAILQ_EMPTY(&sc->sc_freecmd);
	mutex_exit(&sc->sc_mtx);
	// Painting text never waits for the device: the block is dropped.
	if (sc->sc_mode == WSDISPLAYIO_MODE_EMUL && none_free) {
		udl_cmd_rewind(sc);
		return;
	}
	udl_cmd_insert_int(sc, UDL_BULK_CMD_EOC);
	struct udl_cmdq *cmdq = sc->sc_cmd_cur;
	usbd_setup_xfer(cmdq->cq_xfer, sc->sc_tx_pipeh, cmdq, cmdq->cq_buf,
	    (uint32_t)udl_cmd_len(sc), XFER_NO_COPY, USBD_NO_TIMEOUT, udl_cmd_send_async_cb);
	// On the busy queue before it starts: its completion may come first.
	mutex_enter(&sc->sc_mtx);
	TAILQ_INSERT_TAIL(&sc->sc_xfercmd, cmdq, cq_chain);
	mutex_exit(&sc->sc_mtx);
	const usb_status err = usbd_transfer(cmdq->cq_xfer);
	mutex_enter(&sc->sc_mtx);
	// The transfer didn't start, so the entry comes off the busy queue, where udl_cmdq_flush would
	// otherwise wait for it. It stays the current buffer, emptied for reuse.
	if (err != NORMAL_COMPLETION && err != IN_PROGRESS) {
		TAILQ_REMOVE(&sc->sc_xfercmd, cmdq, cq_chain);
		mutex_exit(&sc->sc_mtx);
		printf("%s: %s!\n", "udl_cmd_send_async", udl_status_name(err));
		udl_cmd_rewind(sc);
		return;
	}
	struct udl_cmdq *next;
	// The block just started belongs to the device until its callback, so writing can't go on
	// without another buffer. The wait releases sc_mtx, which the callback needs, and looks again
	// after about a tenth of a second at the latest.
	while ((next = udl_cmdq_get(sc)) == nullptr)
		(void)cv_timedwait(&sc->sc_cv, &sc->sc_mtx, hz / 10 > 0 ? hz / 10 : 1);
	sc->sc_cmd_cur = next;
	mutex_exit(&sc->sc_mtx);
	udl_cmd_rewind(sc);
}

// Sends the current block and waits for it, so the same buffer can be reused at once and no queue
// is touched. It is for callers that must know the result; the buffer is emptied even on failure,
// so nothing is left to retry.
int
udl_cmd_send(struct udl_state *sc)
{
	udl_cmd_insert_int(sc, UDL_BULK_CMD_EOC);
	uint32_t len = (uint32_t)udl_cmd_len(sc);
	struct udl_cmdq *cmdq = sc->sc_cmd_cur;
	const usb_status err = usbd_bulk_transfer(cmdq->cq_xfer, sc->sc_tx_pipeh, XFER_NO_COPY,
	    USBD_NO_TIMEOUT, cmdq->cq_buf, &len, "udlcmds");
	udl_cmd_rewind(sc);
	if (err != NORMAL_COMPLETION) {
		printf("%s: %s!\n", "udl_cmd_send", udl_status_name(err));
		return -1;
	}
	return 0;
}

// Splits the area into strips at most 256 pixels wide, one command per strip and line. Clearing
// 640x480 takes 3 * 480 commands of 9 bytes, 12960 in all, and fits one block; 1920x1080 needs 8 *
// 1080, 77760 bytes, so a block is sent on the way. An empty width or height appends nothing.
void
udl_fill_rect(struct udl_state *sc, uint16_t rgb16, int x, int y, int w, int h)
{
	for (int sx = x; sx < x + w; sx += 256) {
		const int n = x + w - sx < 256 ? x + w - sx : 256;
		for (int line = y; line < y + h; line++) {
			// A command of 9 bytes begun at 0xfff5 or lower ends by 0xfffe, which leaves 2 bytes
			// for the end of block.
			if (udl_cmd_len(sc) > UDL_CMD_FILL_ROOM)
				udl_cmd_send_async(sc);
			udl_fill_run(sc, udl_addr(sc, sx, line), n, rgb16);
		}
	}
}

// Copies strip by strip, each from top to bottom, and takes no account of overlap. Callers whose
// source and destination may overlap choose the order themselves, as udl_copyrows does, or go
// through the scratch line, as udl_copycols does.
void
udl_copy_rect(struct udl_state *sc, int sx, int sy, int dx, int dy, int w, int h)
{
	for (int off = 0; off < w; off += 256) {
		const int n = w - off < 256 ? w - off : 256;
		for (int line = 0; line < h; line++) {
			if (udl_cmd_len(sc) > UDL_CMD_FILL_ROOM)
				udl_cmd_send_async(sc);
			udl_copy_run(sc, udl_addr(sc, dx + off, dy + line), n,
			    udl_addr(sc, sx + off, sy + line));
		}
	}
}

void
udl_eraserows(void *cookie, int row, int num, long attr)
{
	struct rasops_info *ri = (struct rasops_info *)cookie;
	struct udl_state *sc = state_of(ri->ri_hw);
	int fg, bg;
	rasops_unpack_attr(attr, &fg, &bg, nullptr);
	const int fh = (int)ri->ri_font->fontheight;
	udl_fill_rect(sc, udl_colour(bg), 0, row * fh, sc->sc_width, num * fh);
}

void
udl_erasecols(void *cookie, int row, int col, int num, long attr)
{
	struct rasops_info *ri = (struct rasops_info *)cookie;
	struct udl_state *sc = state_of(ri->ri_hw);
	int fg, bg;
	rasops_unpack_attr(attr, &fg, &bg, nullptr);
	const int fw = (int)ri->ri_font->fontwidth, fh = (int)ri->ri_font->fontheight;
	udl_fill_rect(sc, udl_colour(bg), col * fw, row * fh, num * fw, fh);
}

void
udl_copyrows(void *cookie, int src, int dst, int num)
{
	struct rasops_info *ri = (struct rasops_info *)cookie;
	struct udl_state *sc = state_of(ri->ri_hw);
	const int fh = (int)ri->ri_font->fontheight;
	// Rows are copied in the order that reads each one before it is overwritten. Scrolling up (src
	// 1, dst 0) runs from the top; moving down runs from the bottom, or row 0 would be repeated
	// all the way down.
	if (dst < src) {
		for (int i = 0; i < num; i++)
			udl_copy_rect(sc, 0, (src + i) * fh, 0, (dst + i) * fh, sc->sc_width, fh);
	} else {
		for (int i = num - 1; i >= 0; i--)
			udl_copy_rect(sc, 0, (src + i) * fh, 0, (dst + i) * fh, sc->sc_width, fh);
	}
}

void
udl_copycols(void *cookie, int row, int src, int dst, int num)
{
	struct rasops_info *ri = (struct rasops_info *)cookie;
	struct udl_state *sc = state_of(ri->ri_hw);
	const int fw = (int)ri->ri_font->fontwidth, fh = (int)ri->ri_font->fontheight;
	// Source and destination share a row and may overlap, so the cells first go to the scratch
	// line below the picture and are copied back from there.
	udl_copy_rect(sc, src * fw, row * fh, 0, sc->sc_offscreen, num * fw, fh);
	udl_copy_rect(sc, 0, sc->sc_offscreen, dst * fw, row * fh, num * fw, fh);
}

// Paints one character cell as rows of raw pixels, with the glyph's bits choosing between the two
// colours. A space is a plain fill, which needs far fewer bytes.
void
udl_putchar(void *cookie, int row, int col, u_int uc, long attr)
{
	struct rasops_info *ri = (struct rasops_info *)cookie;
	struct udl_state *sc = state_of(ri->ri_hw);
	int fg, bg, ul;
	rasops_unpack_attr(attr, &fg, &bg, &ul);
	const struct wsdisplay_font *font = ri->ri_font;
	const int fw = (int)font->fontwidth, fh = (int)font->fontheight;
	const int x = col * fw, y = row * fh;
	const uint16_t fgc = udl_colour(fg), bgc = udl_colour(bg);
	if (uc == ' ') {
		udl_fill_rect(sc, bgc, x, y, fw, fh);
		return;
	}
	const uint8_t *glyph = rasops_glyph(ri, uc, &font);
	uint16_t line[256];
	// Both the local line and the one-byte count of the pixel command stop at 256 pixels.
	const int width = fw < 256 ? fw : 256;
	// Read after rasops_glyph, which was given the address of the font pointer and so may have
	// changed it.
	const u_int stride = font->stride;
	for (int i = 0; i < fh; i++) {
		// The row's bytes are gathered and shifted so that the leftmost pixel is bit 31: a 2-byte
		// row 80 01 becomes 0x80010000 and lights pixels 0 and 15. With no glyph, or a stride
		// outside 1 to 4, bits stays 0 and the cell is painted as background.
		uint32_t bits = 0;
		if (glyph != nullptr && stride >= 1 && stride <= 4) {
			const uint8_t *g = glyph + (size_t)i * stride;
			for (u_int b = 0; b < stride; b++)
				bits = bits << 8 | g[b];
			bits <<= 8 * (4 - stride);
		}
		for (int j = 0; j < width; j++)
			line[j] = j < 32 && (bits & (0x80000000u >> j)) ? fgc : bgc;
		udl_draw_line(sc, line, x, y + i, width);
	}
	if (ul)
		udl_fill_rect(sc, fgc, x, y + fh - 1, fw, 1);
}

void
udl_cursor(void *cookie, int on, int row, int col)
{
	struct rasops_info *ri = (struct rasops_info *)cookie;
	struct udl_state *sc = state_of(ri->ri_hw);
	const int fw = (int)ri->ri_font->fontwidth, fh = (int)ri->ri_font->fontheight;
	// The cell under a shown cursor was saved in the scratch line; copying it back erases the
	// cursor before the position changes.
	if (sc->sc_cursor_on)
		udl_copy_cell(sc, 0, sc->sc_offscreen, sc->sc_cursor_col * fw,
		    sc->sc_cursor_row * fh);
	sc->sc_cursor_row = row;
	sc->sc_cursor_col = col;
	ri->ri_cursor_row = row;
	ri->ri_cursor_col = col;
	if (on) {
		const int x = col * fw, y = row * fh;
		// Saved before the outline is drawn, since the picture lives in the adapter and can't be
		// read back by the host. The four fills make a hollow white box one pixel thick.
		udl_copy_cell(sc, x, y, 0, sc->sc_offscreen);
		udl_fill_rect(sc, 0xffff, x, y, fw, 1);
		udl_fill_rect(sc, 0xffff, x, y + 1, 1, fh - 2);
		udl_fill_rect(sc, 0xffff, x + fw - 1, y + 1, 1, fh - 2);
		udl_fill_rect(sc, 0xffff, x, y + fh - 1, fw, 1);
		// The painters above send a block just when it runs out of room. Sending here brings a
		// partly filled block, with the text painted since the last send, to the screen.
		udl_cmd_send_async(sc);
		sc->sc_cursor_on = 1;
		ri->ri_flags |= RI_CURSOR_SHOWN;
	} else {
		sc->sc_cursor_on = 0;
		ri->ri_flags &= ~RI_CURSOR_SHOWN;
	}
}

// On success the caller owns the image and must give it to firmware_free with the same size. On
// failure the error is returned, everything taken here is released, and img and size are left as
// they were.
int
udl_firmware_load(const char *name, uint8_t **img, size_t *size)
{
	firmware_handle_t fh;
	int error = firmware_open("udl", name, &fh);
	if (error != 0)
		return error;
	const size_t n = (size_t)firmware_get_size(fh);
	uint8_t *p = (uint8_t *)firmware_malloc(n);
	if (p == nullptr) {
		firmware_close(fh);
		return ENOMEM;
	}
	error = firmware_read(fh, 0, p, n);
	firmware_close(fh);
	if (error != 0) {
		firmware_free(p, n);
		return error;
	}
	*img = p;
	*size = n;
	return 0;
}

// Answers the display requests; unknown ones return WSDISPLAY_PASSTHROUGH so that wscons can
// handle them. Asking for the video state or mode already in force returns 0 without touching the
// device.
int
udl_ioctl(void *v, void *, u_long cmd, void *data, int, struct lwp *)
{
	struct udl_state *sc = state_of(v);
	switch (cmd) {
	case WSDISPLAYIO_GTYPE:
		*(u_int *)data = WSDISPLAY_TYPE_DL;
		return 0;
	case WSDISPLAYIO_GVIDEO:
		*(u_int *)data = (u_int)sc->sc_blank;
		return 0;
	case WSDISPLAYIO_LINEBYTES:
		*(u_int *)data = (u_int)(sc->sc_width * 2);
		return 0;
	case WSDISPLAYIO_GINFO: {
		struct wsdisplay_fbinfo *fb = (struct wsdisplay_fbinfo *)data;
		fb->height = (u_int)sc->sc_height;
		fb->width = (u_int)sc->sc_width;
		fb->depth = (u_int)sc->sc_depth;
		fb->cmsize = 0;
		return 0;
	}
	case WSDISPLAYIO_SVIDEO: {
		const int want = *(const int *)data;
		if (want == sc->sc_blank)
			return 0;
		if (want != WSDISPLAYIO_VIDEO_OFF && want != WSDISPLAYIO_VIDEO_ON)
			return EINVAL;
		udl_set_video(sc, want);
		return 0;
	}
	case WSDISPLAYIO_SMODE: {
		const int mode = *(const int *)data;
		if (mode == sc->sc_mode)
			return 0;
		if (mode != WSDISPLAYIO_MODE_EMUL && mode != WSDISPLAYIO_MODE_DUMBFB)
			return EINVAL;
		return udl_switch_mode(sc, mode);
	}
	default:
		return WSDISPLAY_PASSTHROUGH;
	}
}

// Maps host memory, not the adapter's. The whole frame buffer is allocated zeroed on the first
// call and kept until detach. Offsets up to the page-rounded size are accepted: with 4096-byte
// pages, 800x600 needs 960000 bytes and gets 962560.
paddr_t
udl_mmap(void *v, void *, off_t off, int)
{
	struct udl_state *sc = state_of(v);
	const size_t size = (size_t)sc->sc_width * (size_t)sc->sc_height * 2;
	if (off < 0 || (size_t)off >= round_page(size))
		return (paddr_t)-1;
	if (sc->sc_fbmem == nullptr) {
		const vaddr_t va = uvm_km_alloc(kernel_map, round_page(size), 0,
		    UVM_KMF_WIRED | UVM_KMF_ZERO | UVM_KMF_CANFAIL);
		if (va == 0)
			return (paddr_t)-1;
		sc->sc_fbmem = (uint8_t *)va;
		sc->sc_fbmemsize = round_page(size);
	}
	paddr_t pa;
	// Looked up for each page, because memory that is contiguous in kernel addresses need not be
	// so physically. The caller gets a page number, hence the shift.
	if (!pmap_extract(pmap_kernel(), (vaddr_t)(sc->sc_fbmem + off), &pa))
		return (paddr_t)-1;
	return (paddr_t)(pa >> PGSHIFT);
}

int
udl_alloc_screen(void *v, const struct wsscreen_descr *, void **cookiep, int *curxp,
    int *curyp, long *attrp)
{
	struct udl_state *sc = state_of(v);
	// There is a single rasops record in the state, so a second screen would overwrite the first
	// one's.
	if (sc->sc_nscreens > 0)
		return ENOMEM;
	struct rasops_info *ri = &sc->sc_ri;
	memset(ri, 0, sizeof(*ri));
	ri->ri_depth = sc->sc_depth;
	ri->ri_width = sc->sc_width;
	ri->ri_height = sc->sc_height;
	ri->ri_stride = sc->sc_width * 2;
	ri->ri_rnum = 5;
	ri->ri_gnum = 6;
	ri->ri_bnum = 5;
	ri->ri_rpos = 11;
	ri->ri_gpos = 5;
	ri->ri_bpos = 0;
	ri->ri_hw = sc;
	ri->ri_flags = 0;
	// rasops_init chooses the font, works out the rows and columns and fills in ri_ops, so the
	// painters have to be installed after it. Its own would draw into memory, and ri_bits is null
	// here.
	rasops_init(ri, sc->sc_height / 8, sc->sc_width / 8);
	ri->ri_ops.cursor = udl_cursor;
	ri->ri_ops.putchar = udl_putchar;
	ri->ri_ops.copycols = udl_copycols;
	ri->ri_ops.erasecols = udl_erasecols;
	ri->ri_ops.copyrows = udl_copyrows;
	ri->ri_ops.eraserows = udl_eraserows;
	long attr = 0;
	if (ri->ri_ops.allocattr != nullptr)
		ri->ri_ops.allocattr(ri, 0, 0, 0, &attr);
	// The screen's size and font are known only after rasops_init; until then the description made
	// by udl_attach has just its name.
	sc->sc_defaultscreen.ncols = ri->ri_cols;
	sc->sc_defaultscreen.nrows = ri->ri_rows;
	sc->sc_defaultscreen.textops = &ri->ri_ops;
	sc->sc_defaultscreen.fontwidth = ri->ri_font != nullptr ? (int)ri->ri_font->fontwidth : 0;
	sc->sc_defaultscreen.fontheight = ri->ri_font != nullptr ? (int)ri->ri_font->fontheight : 0;
	sc->sc_defaultscreen.capabilities = ri->ri_capabilities;
	*cookiep = ri;
	*curxp = 0;
	*curyp = 0;
	*attrp = attr;
	sc->sc_nscreens++;
	return 0;
}

// Lowers the count so that a screen can be allocated again. The rasops record is part of the
// state, so there is nothing to free.
void
udl_free_screen(void *v, void *)
{
	struct udl_state *sc = state_of(v);
	if (sc->sc_nscreens > 0)
		sc->sc_nscreens--;
}

int
udl_show_screen(void *, void *, int, void (*)(void *, int, int), void *)
{
	return 0;
}

int
udl_match(device_t, cfdata_t, void *aux)
{
	const struct usb_device_attach_args *uaa = (const struct usb_device_attach_args *)aux;
	if (usb_match_device(udl_devs, __arraycount(udl_devs), sizeof(udl_devs[0]),
	    (uint16_t)uaa->vendor, (uint16_t)uaa->product) != nullptr)
		return UMATCH_VENDOR_PRODUCT;
	return UMATCH_NONE;
}

// Brings the adapter up step by step and simply returns on failure. A null sc_tx_pipeh tells
// udl_detach that there is nothing to undo; from the moment the condition and mutex exist the pipe
// stays open, so detach cleans up after later failures too.
void
udl_attach(device_t, device_t self, void *aux)
{
	struct udl_state *sc = (struct udl_state *)device_private(self);
	const struct usb_device_attach_args *uaa = (const struct usb_device_attach_args *)aux;
	sc->sc_dev = self;
	sc->sc_udev = uaa->device;
	char *devinfo = usbd_devinfo_alloc(sc->sc_udev, 0);
	aprint_naive("\n");
	aprint_normal(": %s\n", devinfo);
	usbd_devinfo_free(devinfo);

	if (usbd_set_config_no(sc->sc_udev, 1, 0) != NORMAL_COMPLETION)
		return;
	if (usbd_device2interface_handle(sc->sc_udev, 0, &sc->sc_iface) != NORMAL_COMPLETION)
		return;
	if (usbd_open_pipe(sc->sc_iface, 0x01, OPEN_EXCLUSIVE, &sc->sc_tx_pipeh) !=
	    NORMAL_COMPLETION) {
		sc->sc_tx_pipeh = nullptr;
		return;
	}
	if (udl_cmdq_alloc(sc) != 0) {
		// Closed and cleared so that udl_detach returns early; otherwise it would use the mutex
		// and condition, which aren't initialised yet.
		usbd_close_pipe(sc->sc_tx_pipeh);
		sc->sc_tx_pipeh = nullptr;
		return;
	}
	cv_init(&sc->sc_cv, device_xname(self));
	mutex_init(&sc->sc_mtx, MUTEX_DEFAULT, IPL_VM);
	// No lock is needed, as no transfer has been started. The painters and register writes all
	// need a current buffer, so this comes before the first of them.
	sc->sc_cmd_cur = udl_cmdq_get(sc);
	udl_cmd_rewind(sc);
	sc->sc_mode = WSDISPLAYIO_MODE_EMUL;

	if (udl_init(sc) != 0)
		return;
	udl_read_edid(sc);
	const struct videomode *vmp = udl_pick_mode(sc);
	if (vmp == nullptr)
		return;
	sc->sc_width = vmp->hdisplay;
	sc->sc_height = vmp->vdisplay;
	sc->sc_offscreen = sc->sc_height * 3 / 2;
	sc->sc_depth = 16;

	// The start-up blocks end in synchronous sends, so an adapter that refuses them is noticed
	// here and no display is attached to it.
	udl_set_mode(sc, vmp);
	if (udl_cmd_send(sc) != 0)
		return;
	udl_fill_rect(sc, 0, 0, 0, sc->sc_width, sc->sc_height);
	if (udl_cmd_send(sc) != 0)
		return;
	udl_blank(sc, 1);
	if (udl_cmd_send(sc) != 0)
		return;

	sc->sc_blank = WSDISPLAYIO_VIDEO_ON;
	sc->sc_defaultscreen.name = "default";
	sc->sc_scrlist[0] = &sc->sc_defaultscreen;
	sc->sc_screenlist.nscreens = 1;
	sc->sc_screenlist.screens = sc->sc_scrlist;
	struct wsemuldisplaydev_attach_args aa;
	aa.console = 0;
	aa.scrdata = &sc->sc_screenlist;
	aa.accessops = &udl_accessops;
	aa.accesscookie = sc;
	sc->sc_wsdisplay = config_found(self, &aa, wsemuldisplaydevprint);
	usbd_add_drv_event(USB_EVENT_DRIVER_ATTACH, sc->sc_udev, self);
}

// Undoes the attachment in an order that matters: first the display that paints, then the pipe,
// then the buffers, and last the condition and mutex that the flush and the callbacks use.
int
udl_detach(device_t self, int)
{
	struct udl_state *sc = (struct udl_state *)device_private(self);
	if (sc->sc_tx_pipeh == nullptr)
		return 0;
	// The display goes first: its screens paint into the command buffers
	// freed below.
	if (sc->sc_wsdisplay != nullptr) {
		config_detach(sc->sc_wsdisplay, DETACH_FORCE);
		sc->sc_wsdisplay = nullptr;
	}
	// Aborting completes the blocks in flight with an error, and their callbacks put them on the
	// free queue. That is what lets the flush below finish.
	usbd_abort_pipe(sc->sc_tx_pipeh);
	usbd_close_pipe(sc->sc_tx_pipeh);
	sc->sc_tx_pipeh = nullptr;
	udl_cmdq_flush(sc);
	udl_cmdq_free(sc);
	cv_destroy(&sc->sc_cv);
	mutex_destroy(&sc->sc_mtx);
	if (sc->sc_huffman != nullptr) {
		firmware_free(sc->sc_huffman, sc->sc_huffman_size);
		sc->sc_huffman = nullptr;
	}
	if (sc->sc_fbmem != nullptr) {
		uvm_km_free(kernel_map, (vaddr_t)sc->sc_fbmem, sc->sc_fbmemsize, UVM_KMF_WIRED);
		sc->sc_fbmem = nullptr;
	}
	usbd_add_drv_event(USB_EVENT_DRIVER_DETACH, sc->sc_udev, self);
	return 0;
}

const struct wsdisplay_accessops udl_accessops = {
	udl_ioctl, udl_mmap, udl_alloc_screen, udl_free_screen, udl_show_screen,
	nullptr, nullptr, nullptr,
};

// With DEV_PRIV_SEPARATE, autoconf allocates the udl_state apart from the device itself, which is
// why attach and detach get it through device_private.
struct cfattach udl_ca = {
	"udl", {nullptr, nullptr}, sizeof(struct udl_state), DEV_PRIV_SEPARATE,
	udl_match, udl_attach, udl_detach, nullptr, nullptr, nullptr,
};
