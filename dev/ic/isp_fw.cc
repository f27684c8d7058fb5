// Stand-in RISC firmware images in the chips' download layout: 16-bit
// words loaded at 0x1000, word 3 the length in words, words 4-6 the
// revision, the last word making the 16-bit sum of all words 0. They
// carry no RISC code: a real board needs the chip maker's images.

#include "sys/types.h"
#include "dev/ic/ispvar.h"

namespace {

constexpr int ISP_FW_WORDS = 64;

struct isp_fw_image {
	uint16_t w[ISP_FW_WORDS];
};

constexpr isp_fw_image
make_image(uint16_t major, uint16_t minor, uint16_t micro, uint16_t tag)
{
	isp_fw_image f{};
	f.w[0] = 0x0478;
	f.w[1] = tag;
	f.w[2] = 0x0000;
	f.w[3] = ISP_FW_WORDS;
	f.w[4] = major;
	f.w[5] = minor;
	f.w[6] = micro;
	const char text[] = "ZORVEX STAND-IN ISP FIRMWARE, NO RISC CODE";
	for (int i = 0; text[2 * i] != 0 && 7 + i < ISP_FW_WORDS - 1; i++)
		f.w[7 + i] = (uint16_t)(text[2 * i] | (text[2 * i + 1] << 8));
	uint16_t sum = 0;
	for (int i = 0; i < ISP_FW_WORDS - 1; i++)
		sum = (uint16_t)(sum + f.w[i]);
	f.w[ISP_FW_WORDS - 1] = (uint16_t)(0x10000 - sum);
	return f;
}

constexpr isp_fw_image fw_1040 = make_image(4, 66, 0, 0x1040);
constexpr isp_fw_image fw_1080 = make_image(8, 15, 0, 0x1080);
constexpr isp_fw_image fw_12160 = make_image(10, 4, 32, 0x1216);

} // namespace

const uint16_t *const isp_1040_risc_code = fw_1040.w;
const uint16_t *const isp_1080_risc_code = fw_1080.w;
const uint16_t *const isp_12160_risc_code = fw_12160.w;
