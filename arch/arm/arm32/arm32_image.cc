// The image's extent, for a board whose image is loaded arm32_image_off
// bytes above the start of its RAM.

#include "sys/types.h"
#include "arch/arm/arm32/arm32_boot.h"

vaddr_t
kernel_text_end(void)
{
	return arm32_text_end(arm32_image_off);
}

vaddr_t
kernel_image_end(void)
{
	return arm32_image_end(arm32_image_off);
}
