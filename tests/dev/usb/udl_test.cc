// The DisplayLink driver against its adapter model (sim/dev/usb/udl_dev.*):
// the set-up requests, the mode from the monitor's EDID or the built-in
// 640x480, the command runs the model decodes, the display requests, the
// screen and its painting, the firmware tables and the command buffers'
// ring.

#include "sys/types.h"
#include "sys/hw.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/firmload.h"
#include "sys/kmem.h"
#include "sys/proc.h"
#include "sys/timevar.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_pmap.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/udlvar.h"
#include "dev/wscons/wsconsio.h"
#include "tests/dev/usb/usb_test_env.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_allocfail.h"
#include "machine/intr.h"

// Firmware files served from memory: "udl-decomp" of fw_decomp_size
// bytes (0: none) and "udl-comp", the Huffman table, when fw_comp.
namespace {

size_t fw_decomp_size;
bool fw_comp;
const char *fw_name;

uint8_t
fw_byte(const char *name, size_t i)
{
	return strcmp(name, "udl-comp") == 0 ? (uint8_t)(i * 7 + i / 8) : (uint8_t)(i ^ 0x5a);
}

} // namespace

int
firmware_open(const char *dir, const char *name, firmware_handle_t *fh)
{
	if (strcmp(dir, "udl") != 0)
		return ENOENT;
	if (strcmp(name, "udl-decomp") == 0 && fw_decomp_size > 0) {
		fw_name = "udl-decomp";
		*fh = (firmware_handle_t)&fw_decomp_size;
		return 0;
	}
	if (strcmp(name, "udl-comp") == 0 && fw_comp) {
		fw_name = "udl-comp";
		*fh = (firmware_handle_t)&fw_comp;
		return 0;
	}
	return ENOENT;
}

int
firmware_close(firmware_handle_t)
{
	return 0;
}

uint64_t
firmware_get_size(firmware_handle_t fh)
{
	return (void *)fh == &fw_decomp_size ? fw_decomp_size :
	    (uint64_t)UDL_HUFFMAN_RECORDS * UDL_HUFFMAN_RECORD_SIZE;
}

int
firmware_read(firmware_handle_t fh, uint64_t off, void *buf, size_t len)
{
	const char *name = (void *)fh == &fw_decomp_size ? "udl-decomp" : "udl-comp";
	for (size_t i = 0; i < len; i++)
		((uint8_t *)buf)[i] = fw_byte(name, (size_t)off + i);
	return 0;
}

void *
firmware_malloc(size_t n)
{
	return kmem_alloc(n, KM_SLEEP);
}

void
firmware_free(void *p, size_t n)
{
	kmem_free(p, n);
}

// Kernel memory for the shadow frame buffer, mapped one to one.
namespace {

alignas(4096) uint8_t shadow_pages[1 << 20];
int shadow_allocs;

} // namespace

vaddr_t
uvm_km_alloc(struct vm_map *, vsize_t size, vsize_t, uvm_flag_t)
{
	if (size > sizeof(shadow_pages))
		return 0;
	shadow_allocs++;
	return (vaddr_t)shadow_pages;
}

void
uvm_km_free(struct vm_map *, vaddr_t, vsize_t, uvm_flag_t)
{
}

bool
pmap_extract(pmap_t, vaddr_t va, paddr_t *pa)
{
	*pa = (paddr_t)va;
	return true;
}

namespace {

constexpr int ADDR = 9;
struct usb_device dev;
uint8_t cdesc[256];
struct usb_interface ifc;
struct usb_port port;
struct device self;
struct udl_state sc;
device_t units[1] = {&self};

} // namespace

struct cfdriver udl_cd = {{nullptr, nullptr}, {nullptr}, units, "udl", DV_DULL, 1, nullptr};

// No display class here: the child is reported unconfigured.
int
wsemuldisplaydevprint(void *, const char *pnp)
{
	if (pnp != nullptr)
		printf("wsdisplay at %s", pnp);
	return UNCONF;
}

namespace {

int64_t
hook(const char *name, int64_t arg = 0)
{
	char full[48];
	snprintf(full, sizeof(full), "udldev.%s", name);
	return hw_test_hook(full, arg);
}

// The adapter plugged (edid: its EDID readable) and the driver attached.
const char *
attach(bool edid, int64_t refuse = -1, int stall_after = -1, u_int failnth = 0)
{
	KT_EXPECT(usbenv_take_model(&dev, "udldev.plug", edid ? 0 : 1, "udldev.addr", ADDR, cdesc,
	    sizeof(cdesc), &ifc, 1));
	if (refuse >= 0)
		(void)hw_test_hook("udldev.refuse", refuse);
	if (stall_after >= 0)
		(void)hw_test_hook("udldev.stall_after", stall_after);
	// The driver selects its configuration itself, within a port's budget.
	memset(&port, 0, sizeof(port));
	port.power = 500;
	dev.power_port = &port;
	memset(&self, 0, sizeof(self));
	memset(&sc, 0, sizeof(sc));
	strlcpy(self.dv_xname, "udl0", sizeof(self.dv_xname));
	self.dv_flags = DVF_ACTIVE;
	self.dv_private = &sc;
	self.dv_cfdriver = &udl_cd;
	struct usb_device_attach_args uaa;
	memset(&uaa, 0, sizeof(uaa));
	uaa.device = &dev;
	uaa.vendor = 0x17e9;
	uaa.product = 0x0141;
	KT_EXPECT_EQ(udl_ca.ca_match(nullptr, nullptr, &uaa), UMATCH_VENDOR_PRODUCT);
	const int s = splvm();
	if (failnth != 0)
		ktest_allocfail_nth(failnth);
	udl_ca.ca_attach(nullptr, &self, &uaa);
	splx(s);
	return usbenv_console();
}

void
detach()
{
	KT_EXPECT_EQ(udl_ca.ca_detach(&self, 0), 0);
}

int
nfree()
{
	int n = 0;
	struct udl_cmdq *q;
	TAILQ_FOREACH(q, &sc.sc_freecmd, cq_chain)
		n++;
	return n;
}

int
ioctl(u_long cmd, int arg, int *out = nullptr)
{
	u_int buf[4] = {(u_int)arg, 0, 0, 0};
	const int r = udl_ioctl(&sc, nullptr, cmd, buf, 0, nullptr);
	if (out != nullptr)
		*out = (int)buf[0];
	return r;
}

// The run i as op, pixels and address.
struct run {
	int op, count;
	uint32_t addr, arg;
};

struct run
run_at(int64_t i)
{
	const int64_t v = hook("run", i);
	return {(int)(v >> 48), (int)((v >> 32) & 0xffff), (uint32_t)v,
	    (uint32_t)hook("run_arg", i)};
}

// What the attachment's timing registers hold, as 16-bit values.
uint16_t
reg16(int r)
{
	return (uint16_t)(hook("reg", r) << 8 | hook("reg", r + 1));
}

} // namespace

KTEST(udl, the_table_matches_its_adapters_only)
{
	static const struct {
		uint16_t vendor, product;
		int match;
	} cases[] = {
		{0x17e9, 0x0059, UMATCH_VENDOR_PRODUCT},	// the first entry
		{0x17e9, 0x0141, UMATCH_VENDOR_PRODUCT},
		{0x17e9, 0x03e0, UMATCH_VENDOR_PRODUCT},
		{0x17e9, 0x401a, UMATCH_VENDOR_PRODUCT},	// the last
		{0x17e9, 0x0142, UMATCH_NONE},
		{0x17e8, 0x0141, UMATCH_NONE},
	};
	for (const auto &c : cases) {
		struct usb_device_attach_args uaa;
		memset(&uaa, 0, sizeof(uaa));
		uaa.vendor = c.vendor;
		uaa.product = c.product;
		KT_EXPECT_EQ(udl_ca.ca_match(nullptr, nullptr, &uaa), c.match);
	}
}

KTEST(udl, lfsr_counts_from_all_ones)
{
	KT_EXPECT_EQ(udl_lfsr(0), 0xffff);
	KT_EXPECT_EQ(udl_lfsr(1), 0xfffe);
	KT_EXPECT_EQ(udl_lfsr(2), 0xfffc);
	// Bits 15, 4, 2 and 1 of 0xfffc are 1, 1, 1 and 0: bit 0 becomes 1.
	KT_EXPECT_EQ(udl_lfsr(3), 0xfff9);
}

KTEST(udl, attach_sets_up_the_adapter_and_the_edid_mode)
{
	const char *out = attach(true);
	KT_EXPECT(strstr(out, "udl_ctrl_msg") == nullptr);
	// The set-up writes and the key.
	KT_EXPECT_EQ(hook("byte", 0xc41f), 1);
	KT_EXPECT_EQ(hook("byte", 0xc40b), 0);
	KT_EXPECT_EQ(hook("key", 0), 0x57);
	KT_EXPECT_EQ(hook("key", 15), 0xf2);
	// The monitor's 800x600 at 40 MHz, both syncs positive.
	KT_EXPECT_EQ(sc.sc_width, 800);
	KT_EXPECT_EQ(sc.sc_height, 600);
	KT_EXPECT_EQ(sc.sc_offscreen, 900);
	KT_EXPECT_EQ(hook("reg", 0x1b), 8000 & 0xff);
	KT_EXPECT_EQ(hook("reg", 0x1c), 8000 >> 8);
	KT_EXPECT_EQ(reg16(0x0b), udl_lfsr(1));
	KT_EXPECT_EQ(reg16(0x0d), udl_lfsr(968 - 840 + 1));
	KT_EXPECT_EQ(reg16(0x13), udl_lfsr(0));
	KT_EXPECT_EQ(reg16(0x15), udl_lfsr(605 - 601));
	KT_EXPECT_EQ(reg16(0x0f), 800);
	KT_EXPECT_EQ(reg16(0x17), 600);
	KT_EXPECT_EQ(hook("reg", 0x26) << 16 | hook("reg", 0x27) << 8 | hook("reg", 0x28),
	    800 * 600 * 2);
	// The picture cleared, the video on, three blocks, nothing undecoded.
	KT_EXPECT_EQ(hook("reg", 0x1f), 0);
	KT_EXPECT_EQ(hook("reg", 0xff), 0xff);
	KT_EXPECT_EQ(hook("blocks"), 3);
	KT_EXPECT_EQ(hook("bad"), 0);
	KT_EXPECT_EQ(hook("nruns"), 600 * 4);
	KT_EXPECT_EQ(nfree(), 31);
	detach();
}

KTEST(udl, without_an_edid_the_builtin_640x480_is_programmed)
{
	const char *out = attach(false);
	KT_EXPECT(usbenv_has_line(out, "udl_ctrl_msg: STALLED!"));
	KT_EXPECT_EQ(sc.sc_width, 640);
	KT_EXPECT_EQ(sc.sc_height, 480);
	KT_EXPECT_EQ(hook("reg", 0x1b), 0xab);
	KT_EXPECT_EQ(hook("reg", 0x1c), 0x13);
	// Negative syncs: the pulse goes in the first register of each pair.
	KT_EXPECT_EQ(reg16(0x01), udl_lfsr(800 - 656));
	KT_EXPECT_EQ(reg16(0x03), udl_lfsr(800 - 656 + 640));
	KT_EXPECT_EQ(reg16(0x09), udl_lfsr(799));
	KT_EXPECT_EQ(reg16(0x0b), udl_lfsr(752 - 656 + 1));
	KT_EXPECT_EQ(reg16(0x0d), udl_lfsr(1));
	KT_EXPECT_EQ(reg16(0x11), udl_lfsr(525));
	KT_EXPECT_EQ(reg16(0x13), udl_lfsr(492 - 490));
	KT_EXPECT_EQ(reg16(0x15), udl_lfsr(0));
	// The vertical pair, the sizes, the planes' bases and register 0.
	KT_EXPECT_EQ(reg16(0x05), udl_lfsr(525 - 490));
	KT_EXPECT_EQ(reg16(0x07), udl_lfsr(525 - 490 + 480));
	KT_EXPECT_EQ(reg16(0x0f), 640);
	KT_EXPECT_EQ(reg16(0x17), 480);
	KT_EXPECT_EQ(hook("reg", 0x00), 0);
	static const struct {
		int reg;
		uint32_t value;
	} bases[] = {{0x20, 0}, {0x23, 640 * 2}, {0x26, 640 * 480 * 2}, {0x29, 640}};
	for (const auto &b : bases)
		KT_EXPECT_EQ(hook("reg", b.reg) << 16 | hook("reg", b.reg + 1) << 8 |
		    hook("reg", b.reg + 2), (int64_t)b.value);
	detach();
}

KTEST(udl, fills_and_copies_are_cut_into_runs_of_256)
{
	(void)attach(true);
	hook("clear");
	udl_fill_rect(&sc, 0x1234, 10, 20, 300, 1);
	udl_copy_rect(&sc, 10, 20, 0, 30, 300, 2);
	udl_cmd_send_async(&sc);
	udl_cmdq_flush(&sc);
	KT_ASSERT_EQ(hook("nruns"), 2 + 4);
	const struct run want[] = {
		{0x69, 256, (20 * 800 + 10) * 2, 0x1234},
		{0x69, 44, (20 * 800 + 266) * 2, 0x1234},
		{0x6a, 256, (30 * 800) * 2, (20 * 800 + 10) * 2},
		{0x6a, 256, (31 * 800) * 2, (21 * 800 + 10) * 2},
		{0x6a, 44, (30 * 800 + 256) * 2, (20 * 800 + 266) * 2},
		{0x6a, 44, (31 * 800 + 256) * 2, (21 * 800 + 266) * 2},
	};
	for (int i = 0; i < 6; i++) {
		const struct run r = run_at(i);
		KT_EXPECT_EQ(r.op, want[i].op);
		KT_EXPECT_EQ(r.count, want[i].count);
		KT_EXPECT_EQ(r.addr, want[i].addr);
		KT_EXPECT_EQ(r.arg, want[i].arg);
	}
	KT_EXPECT_EQ(hook("pixel", (30 * 800 + 299) * 2), 0x1234);
	KT_EXPECT_EQ(hook("pixel", (30 * 800 + 300) * 2), 0);
	detach();
}

KTEST(udl, display_requests)
{
	(void)attach(true);
	int v = -1;
	KT_EXPECT_EQ(ioctl(WSDISPLAYIO_GTYPE, 0, &v), 0);
	KT_EXPECT_EQ(v, 49);
	KT_EXPECT_EQ(ioctl(WSDISPLAYIO_LINEBYTES, 0, &v), 0);
	KT_EXPECT_EQ(v, 1600);
	struct wsdisplay_fbinfo fb;
	memset(&fb, 0xff, sizeof(fb));
	KT_EXPECT_EQ(udl_ioctl(&sc, nullptr, WSDISPLAYIO_GINFO, &fb, 0, nullptr), 0);
	KT_EXPECT_EQ(fb.height, 600u);
	KT_EXPECT_EQ(fb.width, 800u);
	KT_EXPECT_EQ(fb.depth, 16u);
	KT_EXPECT_EQ(fb.cmsize, 0u);
	KT_EXPECT_EQ(ioctl(WSDISPLAYIO_GVIDEO, 0, &v), 0);
	KT_EXPECT_EQ(v, 1);
	// The same video state sends nothing.
	const int64_t before = hook("bulk_bytes");
	KT_EXPECT_EQ(ioctl(WSDISPLAYIO_SVIDEO, 1), 0);
	KT_EXPECT_EQ(hook("bulk_bytes"), before);
	KT_EXPECT_EQ(ioctl(WSDISPLAYIO_SVIDEO, 2), EINVAL);
	KT_EXPECT_EQ(ioctl(WSDISPLAYIO_SVIDEO, 0), 0);
	KT_EXPECT_EQ(hook("reg", 0x1f), 1);
	KT_EXPECT_EQ(ioctl(WSDISPLAYIO_GVIDEO, 0, &v), 0);
	KT_EXPECT_EQ(v, 0);
	KT_EXPECT_EQ(ioctl(WSDISPLAYIO_SVIDEO, 1), 0);
	KT_EXPECT_EQ(hook("reg", 0x1f), 0);
	KT_EXPECT_EQ(ioctl(WSDISPLAYIO_SMODE, 1), EINVAL);
	KT_EXPECT_EQ(ioctl(WSDISPLAYIO_SMODE, 0), 0);
	KT_EXPECT_EQ(ioctl(WSDISPLAYIO_GMODE, 0), WSDISPLAY_PASSTHROUGH);
	// mmap: the shadow buffer's pages, nothing past its last.
	KT_EXPECT_EQ(udl_mmap(&sc, nullptr, -1, 0), (paddr_t)-1);
	KT_EXPECT_EQ(udl_mmap(&sc, nullptr, (off_t)round_page(800 * 600 * 2), 0), (paddr_t)-1);
	shadow_allocs = 0;
	const paddr_t first = (paddr_t)shadow_pages >> PGSHIFT;
	KT_EXPECT_EQ(udl_mmap(&sc, nullptr, 0, 0), first);
	KT_EXPECT_EQ(udl_mmap(&sc, nullptr, 4096 + 12, 0), first + 1);
	KT_EXPECT_EQ(udl_mmap(&sc, nullptr, 800 * 600 * 2 - 1, 0),
	    first + (800 * 600 * 2 - 1) / 4096);
	KT_EXPECT_EQ(shadow_allocs, 1);
	detach();
}

KTEST(udl, the_dumb_frame_buffer_mode_loads_the_tables)
{
	static const struct {
		size_t decomp;
		bool comp;
		const char *line;	// the message, or none
		int flags;		// the tables held after the switch
		int64_t table;		// the table the adapter took
	} cases[] = {
		{1000, true, nullptr, UDL_DECOMPRDY | UDL_COMPRDY, 1000},
		{0, true, "error 2, could not read decomp table udl-decomp!", 0, 0},
		// With its header and the end of block the table must fit a buffer.
		// (The model finds a table's end at a short packet: 13 short of
		// the buffer is the largest it can see end.)
		{UDL_CMD_MAX_XFER - 13, false, "error 2, could not read huffman table udl-comp!",
		    UDL_DECOMPRDY, UDL_CMD_MAX_XFER - 13},
		{UDL_CMD_MAX_XFER - 11, true, "error 27, could not read decomp table udl-decomp!", 0,
		    0},
	};
	for (const auto &c : cases) {
		fw_decomp_size = c.decomp;
		fw_comp = c.comp;
		(void)attach(true);
		KT_EXPECT_EQ(ioctl(WSDISPLAYIO_SMODE, WSDISPLAYIO_MODE_DUMBFB), 0);
		const char *out = usbenv_console();
		if (c.line != nullptr)
			KT_EXPECT(usbenv_has_line(out, c.line));
		else
			KT_EXPECT(strstr(out, "error") == nullptr);
		KT_EXPECT_EQ(sc.sc_mode, WSDISPLAYIO_MODE_DUMBFB);
		KT_EXPECT_EQ(sc.sc_tbl_flags, c.flags);
		KT_EXPECT_EQ(hook("decomp"), c.table);
		KT_EXPECT_EQ(hook("bad"), 0);
		if (c.flags & UDL_COMPRDY) {
			// The second word of each record reversed; the middle is 0x8000.
			KT_ASSERT(sc.sc_huffman != nullptr);
			KT_EXPECT_EQ(sc.sc_huffman[0], fw_byte("udl-comp", 0));
			KT_EXPECT_EQ(sc.sc_huffman[4], fw_byte("udl-comp", 7));
			KT_EXPECT_EQ(sc.sc_huffman[7], fw_byte("udl-comp", 4));
			KT_EXPECT(sc.sc_huffman_base == sc.sc_huffman + 0x8000 * 8);
		}
		// Back to text: the picture cleared, the Huffman table let go.
		hook("clear");
		KT_EXPECT_EQ(ioctl(WSDISPLAYIO_SMODE, WSDISPLAYIO_MODE_EMUL), 0);
		KT_EXPECT(sc.sc_huffman == nullptr);
		KT_EXPECT_EQ(sc.sc_tbl_flags & UDL_COMPRDY, 0);
		KT_EXPECT_EQ(hook("nruns"), 600 * 4);
		KT_EXPECT_EQ(hook("pixel", 0), 0);
		KT_EXPECT_EQ(hook("pixel", (599 * 800 + 799) * 2), 0);
		detach();
	}
	fw_decomp_size = 0;
	fw_comp = false;
}

KTEST(udl, one_screen_painted_by_commands)
{
	(void)attach(true);
	void *cookie = nullptr;
	int cx = -1, cy = -1;
	long attr = -1;
	KT_ASSERT_EQ(udl_alloc_screen(&sc, nullptr, &cookie, &cx, &cy, &attr), 0);
	void *again;
	KT_EXPECT_EQ(udl_alloc_screen(&sc, nullptr, &again, &cx, &cy, &attr), ENOMEM);
	struct rasops_info *ri = (struct rasops_info *)cookie;
	KT_ASSERT(ri == &sc.sc_ri);
	KT_EXPECT_EQ(cx, 0);
	KT_EXPECT_EQ(cy, 0);
	KT_EXPECT(ri->ri_ops.putchar == udl_putchar);
	KT_EXPECT(ri->ri_ops.cursor == udl_cursor);
	const int fw = (int)ri->ri_font->fontwidth, fh = (int)ri->ri_font->fontheight;
	KT_EXPECT_EQ(sc.sc_defaultscreen.ncols, ri->ri_cols);
	// RGB565: red in the top five bits, green six, blue five.
	KT_EXPECT_EQ(ri->ri_rnum, 5);
	KT_EXPECT_EQ(ri->ri_gnum, 6);
	KT_EXPECT_EQ(ri->ri_bnum, 5);
	KT_EXPECT_EQ(ri->ri_rpos, 11);
	KT_EXPECT_EQ(ri->ri_gpos, 5);
	KT_EXPECT_EQ(ri->ri_bpos, 0);
	KT_EXPECT_EQ(ri->ri_depth, 16);
	KT_EXPECT_EQ(ri->ri_stride, 1600);
	// The 800x600 monitor in the 8x16 font: 100 columns, 37 rows.
	KT_EXPECT_EQ(fw, 8);
	KT_EXPECT_EQ(fh, 16);
	KT_EXPECT_EQ(ri->ri_cols, 100);
	KT_EXPECT_EQ(ri->ri_rows, 37);
	KT_EXPECT_EQ(sc.sc_defaultscreen.nrows, 37);
	KT_EXPECT_EQ(sc.sc_defaultscreen.fontwidth, 8);
	KT_EXPECT_EQ(sc.sc_defaultscreen.fontheight, fh);
	// White on blue, underlined: each glyph line one raw run of a cell's
	// width, then the last line filled.
	long a;
	KT_ASSERT_EQ(ri->ri_ops.allocattr(ri, 7, 4, WSATTR_WSCOLORS | WSATTR_UNDERLINE, &a), 0);
	hook("clear");
	ri->ri_ops.putchar(ri, 1, 2, 'A', a);
	udl_cmd_send_async(&sc);
	udl_cmdq_flush(&sc);
	KT_ASSERT_EQ(hook("nruns"), fh + 1);
	const struct wsdisplay_font *font;
	const uint8_t *glyph = rasops_glyph(ri, 'A', &font);
	KT_ASSERT(glyph != nullptr);
	const uint16_t white = (uint16_t)((rasops_cmap[21] >> 3) << 11 |
	    (rasops_cmap[22] >> 2) << 5 | rasops_cmap[23] >> 3);
	const uint16_t blue = (uint16_t)((rasops_cmap[12] >> 3) << 11 |
	    (rasops_cmap[13] >> 2) << 5 | rasops_cmap[14] >> 3);
	int wrong = 0;
	for (int y = 0; y < fh; y++) {
		const struct run r = run_at(y);
		if (r.op != 0x68 || r.count != fw || r.addr != (uint32_t)(((fh + y) * 800 + 2 * fw) * 2))
			wrong++;
		for (int x = 0; x < fw; x++) {
			const bool on = glyph[y * font->stride + x / 8] & (0x80 >> (x % 8));
			const uint16_t want = y == fh - 1 ? white : on ? white : blue;
			if (hook("pixel", ((fh + y) * 800 + 2 * fw + x) * 2) != want)
				wrong++;
		}
	}
	KT_EXPECT_EQ(wrong, 0);
	KT_EXPECT_EQ(run_at(fh).op, 0x69);
	// copycols goes through the scratch line; the cell lands two columns on.
	ri->ri_ops.copycols(ri, 1, 2, 4, 1);
	ri->ri_ops.cursor(ri, 1, 0, 0);
	udl_cmdq_flush(&sc);
	wrong = 0;
	for (int y = 0; y < fh; y++)
		for (int x = 0; x < fw; x++)
			if (hook("pixel", ((fh + y) * 800 + 4 * fw + x) * 2) !=
			    hook("pixel", ((fh + y) * 800 + 2 * fw + x) * 2))
				wrong++;
	KT_EXPECT_EQ(wrong, 0);
	// The cursor's hollow box at 0,0 and the cell saved below the picture.
	KT_EXPECT_EQ(hook("pixel", 0), 0xffff);
	KT_EXPECT_EQ(hook("pixel", (1 * 800 + 1) * 2), 0);
	KT_EXPECT_EQ(hook("pixel", ((fh - 1) * 800 + fw - 1) * 2), 0xffff);
	ri->ri_ops.cursor(ri, 0, 0, 0);
	udl_cmd_send_async(&sc);
	udl_cmdq_flush(&sc);
	KT_EXPECT_EQ(hook("pixel", 0), 0);
	// eraserows in the background colour over whole rows.
	ri->ri_ops.eraserows(ri, 1, 1, a);
	udl_cmd_send_async(&sc);
	udl_cmdq_flush(&sc);
	KT_EXPECT_EQ(hook("pixel", (fh * 800 + 799) * 2), blue);
	KT_EXPECT_EQ(hook("pixel", (2 * fh * 800) * 2), 0);
	udl_free_screen(&sc, cookie);
	KT_EXPECT_EQ(udl_alloc_screen(&sc, nullptr, &again, &cx, &cy, &attr), 0);
	KT_EXPECT_EQ(udl_show_screen(&sc, again, 0, nullptr, nullptr), 0);
	detach();
}

KTEST(udl, text_blocks_drop_while_every_buffer_is_in_flight)
{
	(void)attach(true);
	// Every free buffer taken: in text mode the block goes nowhere.
	struct udl_cmdq *held[UDL_NCMDQ];
	int n = 0;
	while ((held[n] = udl_cmdq_get(&sc)) != nullptr)
		n++;
	KT_EXPECT_EQ(n, 31);
	const int64_t before = hook("bulk_bytes");
	udl_fill_rect(&sc, 0xffff, 0, 0, 8, 8);
	udl_cmd_send_async(&sc);
	KT_EXPECT_EQ(udl_cmd_len(&sc), 0u);
	KT_EXPECT_EQ(hook("bulk_bytes"), before);
	for (int i = 0; i < n; i++)
		TAILQ_INSERT_TAIL(&sc.sc_freecmd, held[i], cq_chain);
	detach();
}

KTEST(udl, failed_and_cancelled_blocks_come_back_to_the_free_queue)
{
	(void)attach(true);
	// A stalled block: its message, the stall cleared, its buffer free.
	hook("stall");
	udl_fill_rect(&sc, 0xffff, 0, 0, 8, 8);
	udl_cmd_send_async(&sc);
	udl_cmdq_flush(&sc);
	KT_EXPECT(usbenv_has_line(usbenv_console(), "udl_cmd_send_async_cb: STALLED!"));
	KT_EXPECT_EQ(nfree(), 31);
	// The stall is cleared by a request of its own, which ends later.
	for (int i = 0; i < 1000 && hook("halted") != 0; i++) {
		int chan;
		(void)tsleep(&chan, 22, "udlwt", 1);
	}
	KT_EXPECT_EQ(hook("halted"), 0);
	udl_fill_rect(&sc, 0x0f0f, 0, 0, 8, 8);
	udl_cmd_send_async(&sc);
	udl_cmdq_flush(&sc);
	KT_EXPECT_EQ(hook("pixel", 0), 0x0f0f);
	// Blocks queued, then the pipe aborted under them: all come back, so
	// the detach's wait ends.
	const int s = splvm();
	for (int i = 0; i < 8; i++) {
		udl_fill_rect(&sc, (uint16_t)i, 0, 0, 800, 600);
		udl_cmd_send_async(&sc);
	}
	usbd_abort_pipe(sc.sc_tx_pipeh);
	splx(s);
	udl_cmdq_flush(&sc);
	KT_EXPECT_EQ(nfree(), 31);
	KT_EXPECT(TAILQ_EMPTY(&sc.sc_xfercmd));
	detach();
}

// A set-up request the adapter refuses ends the attach there: no mode,
// no command block, no screen; a command block it refuses ends it too,
// with the blocks after it unsent. The detach still undoes what was made.
KTEST(udl, a_refused_set_up_step_ends_the_attach)
{
	struct C {
		const char *name;
		int64_t refuse;		// skip << 16 | type << 8 | request, or -1
		int stall_after;	// bulk packets before the adapter halts, or -1
		const char *line;
		int width;		// the mode taken, or 0
	};
	static const C cases[] = {
		{"poll", 0xc006, -1, "udl_ctrl_msg: STALLED!", 0},
		{"read 0xc484", 0xc004, -1, "udl_ctrl_msg: STALLED!", 0},
		{"write 0xc41f", 0x4003, -1, "udl_ctrl_msg: STALLED!", 0},
		{"key", 0x4012, -1, "udl_ctrl_msg: STALLED!", 0},
		{"write 0xc40b", 1 << 16 | 0x4003, -1, "udl_ctrl_msg: STALLED!", 0},
		{"the mode's block", -1, 0, "udl_cmd_send: STALLED!", 800},
		{"the clearing block", -1, 1, "udl_cmd_send: STALLED!", 800},
	};
	for (const C &c : cases) {
		const char *out = attach(true, c.refuse, c.stall_after);
		// One refusal, said once: nothing was tried after it.
		int said = 0;
		for (const char *p = out; (p = strstr(p, c.line)) != nullptr; p++)
			said++;
		KT_EXPECT_EQ(said, 1);
		KT_EXPECT_EQ(sc.sc_width, c.width);
		KT_EXPECT(sc.sc_blank != WSDISPLAYIO_VIDEO_ON);
		KT_EXPECT_EQ(sc.sc_screenlist.nscreens, 0);
		if (c.width == 0)
			KT_EXPECT_EQ(hook("bulk_bytes"), 0);
		if (sc.sc_width != c.width || sc.sc_blank == WSDISPLAYIO_VIDEO_ON)
			printf("case %s\n", c.name);
		detach();
		KT_EXPECT(sc.sc_tx_pipeh == nullptr);
	}
	// Each step alone passed: the whole attach.
	(void)attach(true);
	KT_EXPECT_EQ(sc.sc_blank, WSDISPLAYIO_VIDEO_ON);
	KT_EXPECT_EQ(sc.sc_screenlist.nscreens, 1);
	detach();
}

// Rows and columns moved and erased on the adapter, checked by the model's
// pixels: erasecols paints its cells only, copyrows moves whole rows in
// either direction over overlapping ones as a copy through a spare row
// would.
KTEST(udl, erased_columns_and_copied_rows_land_where_asked)
{
	(void)attach(true);
	void *cookie = nullptr;
	int cx, cy;
	long attr;
	KT_ASSERT_EQ(udl_alloc_screen(&sc, nullptr, &cookie, &cx, &cy, &attr), 0);
	struct rasops_info *ri = (struct rasops_info *)cookie;
	const int fw = (int)ri->ri_font->fontwidth, fh = (int)ri->ri_font->fontheight;
	auto rgb = [](int c) {
		return (int64_t)(uint16_t)((rasops_cmap[3 * c] >> 3) << 11 |
		    (rasops_cmap[3 * c + 1] >> 2) << 5 | rasops_cmap[3 * c + 2] >> 3);
	};
	auto bg = [&](int c) {
		long a;
		KT_EXPECT_EQ(ri->ri_ops.allocattr(ri, 7, c, WSATTR_WSCOLORS, &a), 0);
		return a;
	};
	auto flush = [&]() {
		udl_cmd_send_async(&sc);
		udl_cmdq_flush(&sc);
	};
	auto px = [&](int row, int x, int y) { return hook("pixel", ((row * fh + y) * 800 + x) * 2); };
	// Rows 0 to 4 in colours 1, 2, 3, 5, 6.
	static const int colour[5] = {1, 2, 3, 5, 6};
	for (int r = 0; r < 5; r++)
		ri->ri_ops.eraserows(ri, r, 1, bg(colour[r]));
	flush();
	for (int r = 0; r < 5; r++) {
		KT_EXPECT_EQ(px(r, 0, 0), rgb(colour[r]));
		KT_EXPECT_EQ(px(r, 799, fh - 1), rgb(colour[r]));
	}
	// Columns 3 and 4 of row 1 in colour 4.
	ri->ri_ops.erasecols(ri, 1, 3, 2, bg(4));
	flush();
	KT_EXPECT_EQ(px(1, 3 * fw, 0), rgb(4));
	KT_EXPECT_EQ(px(1, 5 * fw - 1, fh - 1), rgb(4));
	KT_EXPECT_EQ(px(1, 3 * fw - 1, 0), rgb(2));
	KT_EXPECT_EQ(px(1, 5 * fw, fh - 1), rgb(2));
	KT_EXPECT_EQ(px(0, 3 * fw, fh - 1), rgb(1));
	KT_EXPECT_EQ(px(2, 3 * fw, 0), rgb(3));
	// Rows 0 and 1 down onto 1 and 2: row 1 must be read before it is
	// written, so the move starts from the last row.
	ri->ri_ops.copyrows(ri, 0, 1, 2);
	flush();
	KT_EXPECT_EQ(px(0, 0, 0), rgb(1));
	KT_EXPECT_EQ(px(1, 0, 0), rgb(1));
	KT_EXPECT_EQ(px(1, 799, fh - 1), rgb(1));
	KT_EXPECT_EQ(px(1, 3 * fw, 0), rgb(1));
	KT_EXPECT_EQ(px(2, 0, 0), rgb(2));
	KT_EXPECT_EQ(px(2, 3 * fw, 0), rgb(4));
	KT_EXPECT_EQ(px(2, 5 * fw - 1, fh - 1), rgb(4));
	KT_EXPECT_EQ(px(2, 799, fh - 1), rgb(2));
	KT_EXPECT_EQ(px(3, 0, 0), rgb(5));
	// Rows 2 to 4 up onto 1 to 3: from the first row on.
	ri->ri_ops.copyrows(ri, 2, 1, 3);
	flush();
	KT_EXPECT_EQ(px(0, 0, 0), rgb(1));
	KT_EXPECT_EQ(px(1, 0, 0), rgb(2));
	KT_EXPECT_EQ(px(1, 3 * fw, fh - 1), rgb(4));
	KT_EXPECT_EQ(px(2, 0, 0), rgb(5));
	KT_EXPECT_EQ(px(2, 799, fh - 1), rgb(5));
	KT_EXPECT_EQ(px(3, 0, 0), rgb(6));
	KT_EXPECT_EQ(px(3, 799, fh - 1), rgb(6));
	KT_EXPECT_EQ(px(4, 0, 0), rgb(6));
	udl_free_screen(&sc, cookie);
	detach();
}

// Each no-wait allocation of the attach failed in turn on a fresh adapter
// (the configuration, the pipe, the command blocks' transfers): an attach
// stopped before its pipe leaves none open and sends nothing; the detach
// takes whatever was made.
KTEST(udl, each_failed_allocation_of_the_attach_leaves_no_pipe)
{
	int stopped = 0;
	u_int nth = 1;
	for (; nth < 64; nth++) {
		const char *out = attach(true, -1, -1, nth);
		const u_int failed = ktest_allocfail_off();
		if (failed != 0 && sc.sc_tx_pipeh == nullptr) {
			stopped++;
			KT_EXPECT_EQ(hook("bulk_bytes"), 0);
			KT_EXPECT_EQ(sc.sc_width, 0);
			if (sc.sc_iface != nullptr)
				for (int i = 0; i < sc.sc_iface->desc->bNumEndpoints; i++)
					KT_EXPECT_EQ(sc.sc_iface->endpoints[i].open_count, 0);
			(void)out;
		} else if (failed == 0) {
			KT_EXPECT_EQ(sc.sc_width, 800);
			KT_EXPECT_EQ(sc.sc_screenlist.nscreens, 1);
		}
		detach();
		if (failed == 0)
			break;
	}
	KT_EXPECT(stopped > 0);
	KT_EXPECT(nth < 64);
}
