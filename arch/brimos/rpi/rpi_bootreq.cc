// The Raspberry Pi's boot property request: what initarm asks the
// firmware, and what it takes from the answer (memory, command line), with
// the start-up map's kernel span.

#include "sys/types.h"
#include "sys/param.h"
#include "arch/arm/include/param.h"
#include "sys/systm.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/bootconfig.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/broadcom/vcprop.h"
#include "arch/brimos/rpi/rpivar.h"

// Prepares the boot-time property request and turns the firmware's answer into the kernel's memory
// layout, command line and CPU clock rate. The request is initialized before it is sent, and the
// readers run afterwards, checking the buffer's result and then the tag's before using a value. It
// also sizes the start-up mapping of the kernel.
char bootargs[255];

namespace {

template <class T>
void
tag_init(T *t, uint32_t tag)
{
	t->tag.vpt_tag = tag;
	// The length covers the value area after the tag header, so it follows the size of the tag's
	// own structure.
	t->tag.vpt_len = (uint32_t)(sizeof(*t) - sizeof(t->tag));
	t->tag.vpt_rcode = VCPROPTAG_PROCESS_REQUEST_TAG;
}

} // namespace

void
rpi_boot_request_init(struct rpi_boot_request *r)
{
	memset(r, 0, sizeof(*r));
	r->vb_hdr.vpb_len = sizeof(*r);
	r->vb_hdr.vpb_rcode = VCPROP_PROCESS_REQUEST;
	tag_init(&r->vbt_fwrev, VCPROPTAG_GET_FIRMWAREREV);
	tag_init(&r->vbt_boardmodel, VCPROPTAG_GET_BOARDMODEL);
	tag_init(&r->vbt_boardrev, VCPROPTAG_GET_BOARDREVISION);
	tag_init(&r->vbt_macaddr, VCPROPTAG_GET_MACADDRESS);
	tag_init(&r->vbt_memory, VCPROPTAG_GET_ARMMEMORY);
	tag_init(&r->vbt_serial, VCPROPTAG_GET_BOARDSERIAL);
	tag_init(&r->vbt_cmdline, VCPROPTAG_GET_CMDLINE);
	tag_init(&r->vbt_emmcclockrate, VCPROPTAG_GET_CLOCKRATE);
	// The two clock tags share one tag number; the id tells the firmware which clock is meant.
	r->vbt_emmcclockrate.id = VCPROP_CLK_EMMC;
	tag_init(&r->vbt_armclockrate, VCPROPTAG_GET_CLOCKRATE);
	r->vbt_armclockrate.id = VCPROP_CLK_ARM;
	r->end = VCPROPTAG_NULL;
}

// An unanswered buffer gives one assumed block at address 0. If just the memory tag failed,
// bootconfig is left as the caller had it.
void
rpi_memory_from_answer(const struct rpi_boot_request *r)
{
	if (!vcprop_buffer_success_p(&r->vb_hdr)) {
		bootconfig.dram_block_count = 1;
		bootconfig.dram_blocks[0].address = 0;
		bootconfig.dram_blocks[0].page_count = 0x8000;	// 128 MiB
		return;
	}
	if (!vcprop_tag_success_p(&r->vbt_memory.tag))
		return;
	// The response length gives the number of blocks, and the loop stops at DRAM_BLOCKS so the
	// table can't overflow.
	const uint32_t n = vcprop_tag_resplen(&r->vbt_memory.tag) / sizeof(struct vcprop_memory);
	bootconfig.dram_block_count = 0;
	for (uint32_t i = 0; i < n && i < DRAM_BLOCKS; i++) {
		bootconfig.dram_blocks[i].address = r->vbt_memory.mem[i].base;
		bootconfig.dram_blocks[i].page_count = r->vbt_memory.mem[i].size / PAGE_SIZE;
		bootconfig.dram_block_count++;
	}
}

uint32_t
rpi_kernel_span_sections(vaddr_t end_va)
{
	// Rounds up to whole MiB and adds one: an end 0x350000 past KERNEL_BASE gives 0x54FFFF >> 20 =
	// 5, and exactly 0x300000 gives 4.
	return (uint32_t)((end_va - KERNEL_BASE + 2 * 0x100000 - 1) >> 20);
}

void
rpi_bootargs_from_answer(const struct rpi_boot_request *r)
{
	if (vcprop_buffer_success_p(&r->vb_hdr) && vcprop_tag_success_p(&r->vbt_cmdline.tag)) {
		char text[VCPROP_MAXCMDLINE + 1];
		memcpy(text, r->vbt_cmdline.cmdline, VCPROP_MAXCMDLINE);
		// strlcpy reads its source up to a terminator, so text that fills the field needs one
		// added. Text beyond 254 characters is cut.
		text[VCPROP_MAXCMDLINE] = '\0';
		strlcpy(bootargs, text, sizeof(bootargs));
	}
}


void
rpi_cpu_freq_from_answer(const struct rpi_boot_request *r, struct cpu_info *ci)
{
	if (vcprop_buffer_success_p(&r->vb_hdr) && vcprop_tag_success_p(&r->vbt_armclockrate.tag))
		ci->ci_data.cpu_cc_freq = r->vbt_armclockrate.rate;
}
