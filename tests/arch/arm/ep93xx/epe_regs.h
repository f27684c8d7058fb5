#pragma once

// Where the Ethernet MAC driver's tests find the MAC's model.
enum : unsigned { TEPE_BASE = 0xE0400000u };
