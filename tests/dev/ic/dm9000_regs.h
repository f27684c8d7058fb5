#pragma once

// Where the DM9000 core's tests find the chip's model.
enum : unsigned { TDME_BASE = 0xE0300000u };
