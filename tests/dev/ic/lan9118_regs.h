#pragma once

// Where the LAN9118 core's tests place the chip's model.
enum : unsigned { TSMSH_BASE = 0xE0400000u };
