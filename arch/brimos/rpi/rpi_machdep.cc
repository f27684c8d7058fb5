// The Raspberry Pi's start-up code and initarm: the firmware's hand-off,
// the one boot property request (memory, clocks, command line), the
// console on the PL011, the kernel's tables over the port's start-up
// (arm32_boot.h); and the board's way out through the power manager.

#include "sys/types.h"
#include "sys/param.h"
#include "arch/arm/include/param.h"
#include "sys/systm.h"
#include "sys/reboot.h"
#include "sys/hw.h"
#include "sys/bus.h"
#include "sys/lwp.h"
#include "sys/device.h"
#include "sys/hook.h"
#include "kern/kern_subr.h"
#include "dev/cons.h"
#include "lib/libkern/libkern.h"
#include "common/lib/libprop/proplib.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/include/intr.h"
#include "arch/arm/include/bootconfig.h"
#include "arch/arm/include/machdep.h"
#include "arch/arm/arm32/arm32_board.h"
#include "arch/arm/include/trap.h"
#include "arch/arm/broadcom/bcm2835reg.h"
#include "arch/arm/broadcom/bcm2835var.h"
#include "arch/arm/broadcom/vcprop.h"
#include "dev/ic/plcomvar.h"
#include "dev/videomode/edidvar.h"
#include "arch/brimos/rpi/rpivar.h"

// Takes the board from the firmware's jump to a kernel on its own page tables, then feeds firmware
// data to drivers as they attach. The entry point saves the registers, maps memory and calls
// start; initarm brings up the console, makes one property exchange and derives the memory size
// from it before building the final tables. The answer buffer behind vb outlives initarm, because
// the device hook later reads the clock rate and the MAC address from it. The frame buffer and
// EDID requests are separate static buffers, sent when a genfb device registers.
uint32_t rpi_boot_regs[4];
struct rpi_boot_request *vb;

extern "C" char end[];

namespace {

// The peripheral window, at the same address in every table.
const struct pmap_devmap rpi_devmap[] = {
	{BCM2835_PERIPHERALS_VBASE, BCM2835_PERIPHERALS_BASE, BCM2835_PERIPHERALS_SIZE,
	    VM_PROT_READ | VM_PROT_WRITE, PTE_NOCACHE},
	{0, 0, 0, 0, 0},
};

// The longest wait for the firmware's answer, in system-timer counts:
// one second, after which the buffer counts as unanswered.
constexpr uint32_t RPI_FIRMWARE_WAIT_US = 1000000;

uint32_t
peri_read(uint32_t pa)
{
	// The register is reached through the peripheral window, so a table mapping that window must
	// be active.
	return bus_space_read_4(&bcm2835_bs_tag, BCM2835_IOPHYSTOVIRT(pa), 0);
}

// One exchange on the property channel with a bounded wait: true when
// the firmware answered on that channel.
bool
rpi_boot_exchange(uint32_t pa)
{
	const bus_space_tag_t iot = &bcm2835_bs_tag;
	const bus_space_handle_t ioh = BCM2835_IOPHYSTOVIRT(BCM2835_ARMMBOX_BASE);
	// The CPU works on the buffer through vb while the mailbox is given pa; both must name the
	// same memory.
	const vaddr_t va = (vaddr_t)vb;

	// The kernel window is cached: the firmware must see the request
	// in RAM, and the kernel its answer.
	cpu_dcache_wbinv_range(va, sizeof(*vb));
	// Drains the written-back lines to memory before the mailbox write tells the firmware to look.
	cpu_drain_writebuf();
	bcm2835_mbox_write(iot, ioh, BCM2835_MBOX_CHAN_TAGS_ARM, pa);
	const uint32_t start = peri_read(BCM2835_STIMER_BASE + BCM2835_STIMER_CLO);
	bool answered = false;
	for (;;) {
		if ((bus_space_read_4(iot, ioh, BCM2835_MBOX_STATUS) & BCM2835_MBOX_STATUS_EMPTY) == 0) {
			const uint32_t m = bus_space_read_4(iot, ioh, BCM2835_MBOX_READ);
			// The low four bits of a mailbox word are its channel. Words for other channels are
			// read and dropped, such as a reply to the power request that initarm sends without
			// waiting.
			if ((m & 0xf) == BCM2835_MBOX_CHAN_TAGS_ARM) {
				answered = true;
				break;
			}
			continue;
		}
		// Unsigned subtraction stays right when the counter wraps: from 0xFFFFFFF0 to 0x10 is 0x20
		// counts.
		if (peri_read(BCM2835_STIMER_BASE + BCM2835_STIMER_CLO) - start >
		    RPI_FIRMWARE_WAIT_US)
			break;
	}
	// Drops lines the cache may have picked up during the wait, so later reads see what the
	// firmware wrote to RAM.
	cpu_dcache_inv_range(va, sizeof(*vb));
	return answered;
}

} // namespace

// The image's entry point, where the firmware jumps with the MMU off.
extern "C" void
hw_kernel_start(uint32_t r0, uint32_t r1, uint32_t r2, uint32_t r3)
{
	rpi_boot_regs[0] = r0;
	rpi_boot_regs[1] = r1;
	rpi_boot_regs[2] = r2;
	rpi_boot_regs[3] = r3;
	// Low memory identity-mapped and the kernel window over it for the
	// image and one MiB more, the peripherals at their window.
	const uint32_t span = rpi_kernel_span_sections(kernel_image_end());
	// Each entry is a count of 1 MiB sections, a byte offset into the first-level table and the
	// first descriptor. A table entry is 4 bytes, so an address of 0xC0000000 would sit at 0xC00 *
	// 4 = 0x3000. The identity entry keeps the running code mapped when the MMU comes on; the
	// kernel window's descriptor adds bits 2 and 3, ARM's bufferable and cacheable bits. The zero
	// entry ends the list.
	const struct mmu_init_entry table[] = {
		{span, 0x0000, 0x00000412},
		{span, (KERNEL_BASE >> 20) * 4, 0x0000041E},
		{BCM2835_PERIPHERALS_SIZE >> 20, (BCM2835_PERIPHERALS_VBASE >> 20) * 4,
		    BCM2835_PERIPHERALS_BASE | 0x412},
		{0, 0, 0},
	};
	arm32_mmu_init(table);
	start();
}

const paddr_t arm32_image_off = RPI_KERNEL_BASE_PHYS;

// The order matters: CPU functions first, then the device window, the console that needs it, the
// firmware's answer, and the tables sized from that answer. Returns the top of the kernel stack,
// which grows down.
vaddr_t
initarm(void *arg)
{
	if (set_cpufuncs() != 0)
		panic("cpu not recognized!");
	// The translation base register holds the active table's physical address; clearing the low 14
	// bits leaves its 16 KiB aligned base. RAM starts at physical 0 here, so adding KERNEL_BASE
	// gives the table's address in the kernel window.
	pmap_devmap_bootstrap(KERNEL_BASE + (hw_cp15_read(2, 0, 0, 0) & ~0x3fffu), rpi_devmap);
	cpu_domains(0x40000001);

	consinit();
	printf("\nZorvex/brimos (rpi) booting ...\n");

	// Power on the SD card, UART0, the USB host, both I2C units and SPI.
	bcm2835_mbox_write(&bcm2835_bs_tag, BCM2835_IOPHYSTOVIRT(BCM2835_ARMMBOX_BASE),
	    BCM2835_MBOX_CHAN_PM, 0xBB0);

	vb = (struct rpi_boot_request *)(KERNEL_BASE + RPI_VB_PA);
	rpi_boot_request_init(vb);
	if (!rpi_boot_exchange(RPI_VB_PA))
		vb->vb_hdr.vpb_rcode = 0;	// as an unanswered buffer
	// Cleared before the answer is read, since rpi_memory_from_answer fills in just the blocks it
	// was given.
	memset(&bootconfig, 0, sizeof(bootconfig));
	rpi_memory_from_answer(vb);
	rpi_cpu_freq_from_answer(vb, curcpu());

	// Memory is taken from the first block alone, starting at 0, whatever number the firmware
	// reported. The fallback's 0x8000 pages of 4 KiB put physical_end at 0x8000000.
	bootconfig.dram_block_count = 1;
	physical_start = 0;
	physical_end = (paddr_t)bootconfig.dram_blocks[0].page_count * PAGE_SIZE;
	physmem = (int)bootconfig.dram_blocks[0].page_count;
	arm32_alloc_owner = "setup_real_page_tables";
	// Set ahead of arm32_alloc_tables, which makes the boot allocations.
	arm32_want_fiqstack = true;
	arm32_alloc_tables(kernel_image_end());
	arm32_build_kernel_tables(rpi_devmap);
	arm32_boot_vm();
	cpu_reset_needs_v4_MMU_disable = 0;

	// When the command line wasn't answered, bootargs remains the empty string it was at load, and
	// that is what gets parsed.
	rpi_bootargs_from_answer(vb);
	arm32_boot_args(bootargs);
	arm_device_register = rpi_device_register;
	return kernelstack.pv_va + USPACE;
}

namespace {

// The frame buffer's set-up: physical and virtual size, 32 bits, pixel
// order, alpha ignored, the allocation, unblanked, and its pitch.
struct rpi_setfb_request {
	struct vcprop_buffer_hdr hdr;
	struct vcprop_tag phys_tag;
	uint32_t phys_w, phys_h;
	struct vcprop_tag virt_tag;
	uint32_t virt_w, virt_h;
	struct vcprop_tag depth_tag;
	uint32_t depth;
	struct vcprop_tag order_tag;
	uint32_t order;
	struct vcprop_tag alpha_tag;
	uint32_t alpha;
	struct vcprop_tag alloc_tag;
	// base goes out holding the wanted alignment, 4096, and comes back as the buffer's address,
	// with its length in size.
	uint32_t base, size;
	struct vcprop_tag blank_tag;
	uint32_t blank;
	struct vcprop_tag pitch_tag;
	uint32_t pitch;
	uint32_t end;
	uint32_t pad[2];
};
// The firmware reads this as raw words, so no field may move. The header is 8 bytes and a tag 12,
// which puts phys_w at 8 + 12 = 20 and virt_w at 20 + 8 + 12 = 40; the padding after end brings
// the total to 160, a multiple of 16.
static_assert(sizeof(struct rpi_setfb_request) == 160, "the frame-buffer request");
static_assert(__builtin_offsetof(struct rpi_setfb_request, phys_w) == 20);
static_assert(__builtin_offsetof(struct rpi_setfb_request, virt_w) == 40);
static_assert(__builtin_offsetof(struct rpi_setfb_request, depth) == 60);
static_assert(__builtin_offsetof(struct rpi_setfb_request, base) == 108);
static_assert(__builtin_offsetof(struct rpi_setfb_request, blank) == 128);
static_assert(__builtin_offsetof(struct rpi_setfb_request, pitch) == 144);
static_assert(__builtin_offsetof(struct rpi_setfb_request, end) == 148);

// The second word of each tag is the size of its value area: 8 for a pair of words, 4 for a single
// one.
struct rpi_setfb_request vb_setfb = {
	{sizeof(struct rpi_setfb_request), VCPROP_PROCESS_REQUEST},
	{0x00048003, 8, 0}, 0, 0,
	{0x00048004, 8, 0}, 0, 0,
	{0x00048005, 4, 0}, 32,
	{0x00048006, 4, 0}, 0,
	{0x00048007, 4, 0}, 2,
	{0x00040001, 8, 0}, 4096, 0,
	{0x00040002, 4, 0}, 0,
	{0x00040008, 4, 0}, 0,
	VCPROPTAG_NULL, {0, 0},
};

struct rpi_edid_request {
	struct vcprop_buffer_hdr hdr;
	struct vcprop_tag tag;
	uint32_t block, status;
	uint8_t data[128];
	uint32_t end;
	uint32_t pad[2];
};
static_assert(sizeof(struct rpi_edid_request) == 168, "the EDID request");

// The tag's 136 bytes are the block number, the status and 128 bytes of EDID data.
struct rpi_edid_request vb_edid = {
	{sizeof(struct rpi_edid_request), VCPROP_PROCESS_REQUEST},
	{0x00030020, 136, 0}, 0, 0, {}, VCPROPTAG_NULL, {0, 0},
};

// Stops at the first character that isn't a digit, so "1024x768" gives 1024. No digits give 0,
// which rpi_fb_init treats as no size.
uint32_t
decimal(const char *p)
{
	uint32_t v = 0;
	for (; *p >= '0' && *p <= '9'; p++)
		v = v * 10 + (uint32_t)(*p - '0');
	return v;
}

// The option's value (it runs to the next blank), or none.
bool
boot_option(const char *name, const char **valp)
{
	if (boot_args == nullptr)
		return false;
	// The value points into the boot arguments and isn't terminated at the option's end, so
	// callers compare prefixes.
	return get_bootconf_option(boot_args, name, BOOTOPT_TYPE_STRING, (void *)valp) != 0;
}

// Picks a mode, asks the firmware for a frame buffer and describes the result in dict. The size
// comes from the fb option, then the monitor's EDID, then 1280x720. Failures return before a
// property is set.
void
rpi_fb_init(prop_dictionary_t dict)
{
	uint32_t width = 0, height = 0;
	const char *opt;
	if (boot_option("fb", &opt)) {
		// A value not starting with "fb" leaves the frame buffer alone.
		if (strncmp(opt, "fb", 2) != 0)
			return;
		if (strncmp(opt, "fb:", 3) == 0) {
			const char *x = opt + 3;
			// Stopping at a blank keeps an x in a later option from being taken as the separator.
			// "fb:1024x768" gives 1024 and 768, while "fb:1024" leaves both sizes zero and falls
			// through to the EDID.
			while (*x != '\0' && *x != ' ' && *x != '\t' && *x != 'x')
				x++;
			if (*x == 'x') {
				width = decimal(opt + 3);
				height = decimal(x + 1);
			}
		}
	}
	if (width == 0 || height == 0) {
		(void)rpi_fb_get_edid_mode(&width, &height);
		if (width == 0 || height == 0) {
			width = 1280;
			height = 720;
		}
	}
	struct rpi_setfb_request *r = &vb_setfb;
	// The firmware overwrites the result codes in place, so the buffer's and every tag's are reset
	// before sending.
	r->hdr.vpb_rcode = VCPROP_PROCESS_REQUEST;
	r->phys_w = r->virt_w = width;
	r->phys_h = r->virt_h = height;
	struct vcprop_tag *tags[] = {&r->phys_tag, &r->virt_tag, &r->depth_tag, &r->order_tag,
	    &r->alpha_tag, &r->alloc_tag, &r->blank_tag, &r->pitch_tag};
	for (struct vcprop_tag *t : tags)
		t->vpt_rcode = VCPROPTAG_PROCESS_REQUEST_TAG;
	uint32_t res;
	const int error = bcmmbox_request(BCM2835_MBOX_CHAN_TAGS_ARM, r, sizeof(*r), &res);
	if (error != 0) {
		printf("%s: mbox request failed (%d)\n", "rpi_fb_init", error);
		return;
	}
	// The alpha tag is left out of the check: a firmware that refuses it doesn't stop the set-up.
	if (!vcprop_buffer_success_p(&r->hdr) || !vcprop_tag_success_p(&r->phys_tag) ||
	    !vcprop_tag_success_p(&r->virt_tag) || !vcprop_tag_success_p(&r->depth_tag) ||
	    !vcprop_tag_success_p(&r->order_tag) || !vcprop_tag_success_p(&r->alloc_tag) ||
	    !vcprop_tag_success_p(&r->blank_tag) || !vcprop_tag_success_p(&r->pitch_tag)) {
		printf("%s: prop tag failed\n", "rpi_fb_init");
		return;
	}
	// Tags can report success and still carry zeros, which would describe no usable buffer.
	if (r->base == 0 || r->size == 0 || r->phys_w == 0 || r->phys_h == 0 ||
	    r->virt_w == 0 || r->virt_h == 0 || r->pitch == 0) {
		printf("%s: failed to set mode %ux%u\n", "rpi_fb_init", width, height);
		return;
	}
	// The properties take the size the firmware returned, which may differ from the one asked for.
	prop_dictionary_set_uint32(dict, "width", r->phys_w);
	prop_dictionary_set_uint32(dict, "height", r->phys_h);
	prop_dictionary_set_uint8(dict, "depth", (uint8_t)r->depth);
	prop_dictionary_set_uint16(dict, "linebytes", (uint16_t)r->pitch);
	prop_dictionary_set_uint32(dict, "address", r->base);
	if (r->order == 0)
		prop_dictionary_set_bool(dict, "is_bgr", true);
	int type;
	if (boot_args != nullptr &&
	    get_bootconf_option(boot_args, "genfb.type", BOOTOPT_TYPE_INT, &type))
		prop_dictionary_set_uint32(dict, "wsdisplay_type", (uint32_t)type);
	const char *cons;
	// Set either way: true when the console option begins with "fb", false when it is absent or
	// names something else.
	prop_dictionary_set_bool(dict, "is_console",
	    boot_option("console", &cons) && strncmp(cons, "fb", 2) == 0);
}

} // namespace

// Reads EDID block 0 and stores the preferred mode's size. It returns 1 once the EDID parses, even
// with no preferred mode and the arguments untouched, so the caller tests the sizes instead of the
// result.
int
rpi_fb_get_edid_mode(uint32_t *width, uint32_t *height)
{
	struct rpi_edid_request *r = &vb_edid;
	r->hdr.vpb_rcode = VCPROP_PROCESS_REQUEST;
	r->tag.vpt_rcode = VCPROPTAG_PROCESS_REQUEST_TAG;
	r->block = 0;
	uint32_t res;
	const int error = bcmmbox_request(BCM2835_MBOX_CHAN_TAGS_ARM, r, sizeof(*r), &res);
	if (error != 0) {
		printf("%s: mbox request failed (%d)\n", "rpi_fb_get_edid_mode", error);
		return 0;
	}
	if (!vcprop_buffer_success_p(&r->hdr) || !vcprop_tag_success_p(&r->tag) ||
	    r->status != 0)
		return 0;
	static uint8_t edid[128];
	static struct edid_info ei;
	memcpy(edid, r->data, sizeof(edid));
	memset(&ei, 0, sizeof(ei));
	if (edid_parse(edid, &ei) != 0)
		return 0;
	if (ei.edid_preferred_mode != nullptr) {
		*width = (uint32_t)ei.edid_preferred_mode->hdisplay;
		*height = (uint32_t)ei.edid_preferred_mode->vdisplay;
	}
	return 1;
}

// Properties the firmware's answers give drivers as they attach.
void
rpi_device_register(device_t dev, void *aux)
{
	prop_dictionary_t dict = device_properties(dev);

	// A missing or zero rate sets no property, so a driver never sees a frequency of 0 from here.
	if (device_is_a(dev, "sdhc") && vcprop_buffer_success_p(&vb->vb_hdr) &&
	    vcprop_tag_success_p(&vb->vbt_emmcclockrate.tag) && vb->vbt_emmcclockrate.rate > 0)
		prop_dictionary_set_uint32(dict, "frequency", vb->vbt_emmcclockrate.rate);
	// The firmware loaded the kernel from the card, so the card's disk
	// is where the system booted from.
	if (booted_device == nullptr && device_is_a(dev, "ld") &&
	    device_is_a(device_parent(dev), "sdmmc")) {
		// The first matching disk wins, since booted_device is no longer null for the next.
		booted_device = dev;
		booted_partition = 0;
	}
	if (device_is_a(dev, "usmsc") && vcprop_buffer_success_p(&vb->vb_hdr) &&
	    vcprop_tag_success_p(&vb->vbt_macaddr.tag)) {
		const uint32_t lo = vb->vbt_macaddr.addr[0], hi = vb->vbt_macaddr.addr[1];
		// The address is packed lowest byte first: lo 0x33221100 and hi 0x5544 give
		// 00:11:22:33:44:55. The upper half of hi is unused.
		const uint8_t enaddr[6] = {
			(uint8_t)lo, (uint8_t)(lo >> 8), (uint8_t)(lo >> 16), (uint8_t)(lo >> 24),
			(uint8_t)hi, (uint8_t)(hi >> 8),
		};
		prop_data_t pd = prop_data_create_data(enaddr, sizeof(enaddr));
		KASSERT(pd != nullptr);
		if (pd == nullptr || !prop_dictionary_set(dict, "mac-address", pd))
			aprint_error_dev(dev, "WARNING: Unable to set mac-address property\n");
		// The dictionary holds its own reference, so the one from creation is dropped whether or
		// not the set worked.
		if (pd != nullptr)
			prop_object_release(pd);
	}
	if (device_is_a(dev, "genfb"))
		rpi_fb_init(dict);
}

namespace {

// Attaches the PL011 by its physical base. Failure panics, so a return means the console works.
int
rpi_cons_attach(void)
{
	static struct plcom_instance rpi_pi = {
		PLCOM_TYPE_PL011, PLC_FLAG_32BIT_ACCESS, 0, &bcm2835_bs_tag, 0,
		BCM2835_UART0_BASE, BCM2835_UART0_SIZE,
	};
	if (plcomcnattach(&rpi_pi, plcomcnspeed, BCM2835_UART0_CLK, plcomcnmode, -1) != 0)
		panic("can't init serial console");
	return 0;
}

// Ties the board's name to its device map, console attach and reset routines; the prompt flag and
// both messages use CR LF line ends for the serial console.
const struct arm32_board rpi_board = {"rpi", rpi_devmap, nullptr, rpi_cons_attach,
    nullptr, nullptr, bcm2835_system_reset, ARM32_BOARD_PROMPT_CRLF,
    nullptr, "rebooting...\r\n", "rebooting...\r\n"};
ARM32_BOARD(rpi_board);

} // namespace
