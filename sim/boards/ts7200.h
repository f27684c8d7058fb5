// TS7200: Technologic Systems' board around the Cirrus Logic EP93xx
// (ARM920T). SDRAM in four 8 MiB banks at 0, 0x01000000, 0x04000000 and
// 0x05000000; the board PLD's registers in chip-select window 2 (model,
// revision, features, options, the watchdog); the jumpers, the clock
// chip's index and data ports and the CompactFlash's task file in
// chip-select window 1; the console on the SoC's first UART.
#pragma once

#include <cstdint>

#include "sim/machine/machine.h"
#include "sim/soc/ep93xx/ep93xx.h"

namespace sim {

inline constexpr uint32_t TS7200_IMAGE_PA = 0x00200000u;
inline constexpr uint32_t TS7200_PLD_MODEL = 0x22000000u;
inline constexpr uint32_t TS7200_PLD_FEATURES = 0x22400000u;
inline constexpr uint32_t TS7200_PLD_OPTIONS = 0x22800000u;
inline constexpr uint32_t TS7200_PLD_REV = 0x23400000u;
inline constexpr uint32_t TS7200_WDOG_CTRL = 0x23800000u;
inline constexpr uint32_t TS7200_WDOG_FEED = 0x23C00000u;
inline constexpr uint32_t TS7200_JUMPERS = 0x10800000u;
inline constexpr uint32_t TS7200_CF_CMD = 0x11000000u;
inline constexpr uint32_t TS7200_CF_CTL = 0x10400006u;
inline constexpr uint32_t TS7200_CF_DATA = 0x21000000u;
inline constexpr unsigned TS7200_CF_SOURCE = 32;
inline constexpr uint32_t TS7200_RTC_INDEX = 0x10B00000u;
inline constexpr uint32_t TS7200_RTC_DATA = 0x11700000u;
// The address the boot loader leaves in the Ethernet MAC's filter.
inline constexpr uint8_t TS7200_MAC[6] = {0x00, 0xd0, 0x69, 0x00, 0x72, 0x00};

BoardDesc board_ts7200();

ep93xx::Soc *ts7200_soc(Machine &m);

} // namespace sim
