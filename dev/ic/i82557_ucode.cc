// The receive-bundling microcode table: per chip revision the image, its
// length and the words where the interrupt delay and the bundle maximum
// are patched in.
//
// The images are the chip maker's data, loaded as given; this tree does
// not carry them. The arrays here are stand-ins of the images' lengths
// (all words zero) that the simulated board's chip takes: a real chip
// needs the maker's images in their place.

#include "sys/types.h"
#include "dev/ic/i82557var.h"

namespace {

const uint32_t fxp_ucode_d101a[102] = {};
const uint32_t fxp_ucode_d101b0[102] = {};
const uint32_t fxp_ucode_d101ma[134] = {};
const uint32_t fxp_ucode_d101s[134] = {};
const uint32_t fxp_ucode_d102[134] = {};
const uint32_t fxp_ucode_d102c[134] = {};
const uint32_t fxp_ucode_d102e[134] = {};

} // namespace

const struct ucode ucode_table[] = {
	{4, fxp_ucode_d101a, 102, 0x48, 0},
	{5, fxp_ucode_d101b0, 102, 0x48, 0},
	{8, fxp_ucode_d101ma, 134, 0x4E, 0x41},
	{9, fxp_ucode_d101s, 134, 0x4E, 0x43},
	{12, fxp_ucode_d102, 134, 0x5B, 0x73},
	{13, fxp_ucode_d102c, 134, 0x2E, 0x36},
	{15, fxp_ucode_d102e, 134, 0x2A, 0x36},
	{16, fxp_ucode_d102e, 134, 0x2A, 0x36},
	{0, nullptr, 0, 0, 0},
};
