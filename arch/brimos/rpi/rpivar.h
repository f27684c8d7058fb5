#ifndef _BRIMOS_RPI_RPIVAR_H_
#define _BRIMOS_RPI_RPIVAR_H_

// The Raspberry Pi board: where its start-up puts things, the boot
// property request and what the firmware answered to it.

#include "sys/types.h"
#include "sys/device.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/arm32/arm32_boot.h"
#include "arch/arm/broadcom/vcprop.h"

inline constexpr uint32_t RPI_KERNEL_BASE_PHYS = 0x00008000;
// The boot request lies in RAM below the image, which the VM system is
// never given (the hosted image's own statics are not in RAM, and the
// firmware reads the buffer there).
inline constexpr uint32_t RPI_VB_PA = 0x00001000;

// The boot property request: tags at the offsets the firmware is asked
// them in.
struct rpi_boot_request {
	struct vcprop_buffer_hdr vb_hdr;
	struct vcprop_tag_fwrev vbt_fwrev;
	struct vcprop_tag_boardmodel vbt_boardmodel;
	struct vcprop_tag_boardrev vbt_boardrev;
	struct vcprop_tag_macaddr vbt_macaddr;
	struct vcprop_tag_armmemory vbt_memory;
	struct vcprop_tag_boardserial vbt_serial;
	struct vcprop_tag_cmdline vbt_cmdline;
	struct vcprop_tag_clockrate vbt_emmcclockrate;
	struct vcprop_tag_clockrate vbt_armclockrate;
	uint32_t end;		// the end tag
	uint32_t pad[2];
};
static_assert(sizeof(struct rpi_boot_request) == 460, "the boot request's size");
static_assert(__builtin_offsetof(struct rpi_boot_request, vbt_memory) == 76, "memory tag");
static_assert(__builtin_offsetof(struct rpi_boot_request, vbt_cmdline) == 140, "command line");
static_assert(__builtin_offsetof(struct rpi_boot_request, vbt_emmcclockrate) == 408, "EMMC clock");
static_assert(__builtin_offsetof(struct rpi_boot_request, vbt_armclockrate) == 428, "ARM clock");
static_assert(__builtin_offsetof(struct rpi_boot_request, end) == 448, "end tag");

// The request as the firmware answered it, in RAM below the image.
extern struct rpi_boot_request *vb;
extern uint32_t rpi_boot_regs[4];
extern char bootargs[255];

struct cpu_info;

// Fills a request with what initarm asks.
void	rpi_boot_request_init(struct rpi_boot_request *r);
// The memory the answer gives: the blocks of bootconfig (at most two
// copied), the first used; 128 MiB when the buffer went unanswered.
void	rpi_memory_from_answer(const struct rpi_boot_request *r);
// Sections of the start-up map's kernel span for an image ending at
// end_va: its size in MiB rounded up, and one more.
uint32_t rpi_kernel_span_sections(vaddr_t end_va);
// The command line the answer carries, into bootargs (at most 254
// characters).
void	rpi_bootargs_from_answer(const struct rpi_boot_request *r);
// The ARM clock's rate from the answer, as the cycle counter's rate of
// the CPU ci; unanswered, the rate stays as it was.
void	rpi_cpu_freq_from_answer(const struct rpi_boot_request *r, struct cpu_info *ci);

void	rpi_device_register(device_t dev, void *aux);
// The display's preferred size from the firmware's EDID: 1 (the sizes set
// only when there is a preferred mode), or 0 leaving them alone.
int	rpi_fb_get_edid_mode(uint32_t *width, uint32_t *height);

#endif
