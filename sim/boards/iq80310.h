// IQ80310: Intel's evaluation board for the i80200 core and the i80312
// companion chip. SDRAM at 0xA0000000, sized through the i80312's memory
// controller; board logic in the 1 MiB at 0xFE800000: the 16550s, the
// interrupt status and mask of five sources (three more read at
// 0xFE850000), the two display digits and a 33 MHz up-counter, all on the
// core's external IRQ; PCI slots on the i80312's secondary bus, behind
// which a bridge at device 7 stands.
#pragma once

#include <cstdint>

namespace sim {

inline constexpr uint32_t IQ80310_RAM_BASE = 0xA0000000u;
inline constexpr uint32_t IQ80310_IMAGE_PA = 0xA0200000u;
inline constexpr uint32_t IQ80310_UART1 = 0xFE800000u;
inline constexpr uint32_t IQ80310_UART2 = 0xFE810000u;
inline constexpr uint64_t IQ80310_UART_HZ = 1843200;
inline constexpr uint32_t IQ80310_LOGIC_BASE = 0xFE820000u;
inline constexpr uint32_t IQ80310_LOGIC_SIZE = 0x000B0000u;
inline constexpr uint64_t IQ80310_COUNTER_HZ = 33000000;
// Board sources: the counter 0, the console UART 3; the IDE chip in slot
// 4 of the secondary bus, pin A on source 5 (bit 0 of the second byte).
inline constexpr unsigned IQ80310_SRC_TIMER = 0;
inline constexpr unsigned IQ80310_SRC_UART2 = 3;
inline constexpr unsigned IQ80310_SRC_SLOT_A = 5;
inline constexpr unsigned IQ80310_IDE_SLOT = 4;
inline constexpr unsigned IQ80310_PPB_SLOT = 7;
// With their host links: the SCSI adapter in slot 5, the Ethernet card in
// slot 6, both on pin A; the TEAMASA_NPWR's SCSI adapter at device 5, on
// source 2.
inline constexpr unsigned IQ80310_SCSI_SLOT = 5;
inline constexpr unsigned IQ80310_NET_SLOT = 6;
inline constexpr unsigned NPWR_SCSI_DEV = 5;
inline constexpr unsigned NPWR_NET_DEV = 6;
inline constexpr uint32_t IQ80310_IMAGE_MAX = 0x00D00000u;

struct BoardDesc;
BoardDesc board_iq80310();
// The same family's TEAMASA_NPWR.
BoardDesc board_teamasa_npwr();

} // namespace sim
