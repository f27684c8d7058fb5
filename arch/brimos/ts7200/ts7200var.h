#ifndef _BRIMOS_TS7200_TS7200VAR_H_
#define _BRIMOS_TS7200_TS7200VAR_H_

// The TS-7200 board: its memory, the static device windows and the board
// PLD's registers.

#include "sys/types.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/callout.h"
#include "arch/arm/include/pmap.h"

inline constexpr uint32_t TS7200_IMAGE_PA = 0x00200000u;
inline constexpr int TS7200_DRAM_BLOCKS = 4;
inline constexpr uint32_t TS7200_BANK_PAGES = 2048;	// 8 MiB
inline constexpr uint32_t TS7200_BANKS[TS7200_DRAM_BLOCKS] = {
	0x00000000u, 0x01000000u, 0x04000000u, 0x05000000u,
};

// Chip-select windows 1 and 2 and their virtual bases.
inline constexpr uint32_t TS7200_CS1_BASE = 0x10000000u;
inline constexpr vaddr_t TS7200_CS1_VBASE = 0xF0300000u;
inline constexpr uint32_t TS7200_CS2_BASE = 0x20000000u;
inline constexpr vaddr_t TS7200_CS2_VBASE = 0xF4300000u;
inline constexpr uint32_t TS7200_CS_SIZE = 0x04000000u;

// The board PLD's registers.
inline constexpr uint32_t TS7200_MODEL = 0x22000000u;
inline constexpr uint32_t TS7200_FEATURES = 0x22400000u;
inline constexpr uint32_t TS7200_OPTIONS = 0x22800000u;
inline constexpr uint32_t TS7200_PLDREV = 0x23400000u;
inline constexpr uint32_t TS7200_WDOG_CTRL = 0x23800000u;
inline constexpr uint32_t TS7200_WDOG_FEED = 0x23C00000u;
inline constexpr uint32_t TS7200_JUMPERS = 0x10800000u;
inline constexpr uint16_t TS7200_WDOG_FEED_MAGIC = 5;
// The clock chip's register index and data ports.
inline constexpr uint32_t TS7200_RTC_INDEX = 0x10B00000u;
inline constexpr uint32_t TS7200_RTC_DATA = 0x11700000u;

// The CompactFlash socket: byte-wide command block, control register,
// the 16-bit data port, and its interrupt.
inline constexpr uint32_t TS7200_CF_CMD = 0x11000000u;
inline constexpr uint32_t TS7200_CF_CTL = 0x10400006u;
inline constexpr uint32_t TS7200_CF_DATA = 0x21000000u;
inline constexpr int TS7200_CF_IRQ = 32;

extern const struct pmap_devmap tsarm_devmap[];
// The top of bank 0's memory below the boot allocations.
extern paddr_t physical_freeend_low;

#include "dev/sysmon/sysmonvar.h"

struct sysctllog;

struct tspld_softc {
	device_t	 sc_dev;
	bus_space_tag_t	 sc_iot;
	bus_space_handle_t sc_wdogfeed_ioh, sc_wdogctrl_ioh;
	struct sysmon_wdog sc_wdog;
	bus_space_handle_t sc_ssph, sc_gpioh;
	const char	*sc_model;
	char		 sc_pldrev[2];
	const char	*sc_com2mode;
	int		 sc_rs485, sc_adc, sc_jp[6];
	int		 sc_blaster_present, sc_blaster_boot;
	int		 sc_board_temp, sc_board_temp_5s, sc_board_temp_30s;
	callout_t	 sc_boardtemp_callout;
	struct sysctllog *sc_log;
};

int	tspld_wdog_setmode(struct sysmon_wdog *smw);
int	tspld_wdog_tickle(struct sysmon_wdog *smw);
// The jumper value J from the jumper and option registers: bits 0-1 the
// jumper register's, 2-3 its bits 3-4 inverted, 5-6 the options' bits 1-2.
inline u_int
tspld_jumpers(uint8_t jumpers, uint16_t options)
{
	return (jumpers & 3u) | ((~(u_int)jumpers >> 1) & 0xCu) | (((options >> 1) & 3u) << 5);
}

// A word of the sensor (a signed 13-bit count of sixteenths of a degree
// in bits 3-15) as millionths of a degree Celsius.
inline int
tspld_temp_from_word(uint32_t w)
{
	return ((int32_t)(w << 16) >> 19) * 62500;
}

#endif
